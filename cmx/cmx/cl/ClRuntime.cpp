/*
 * Opens the OpenCL loader at run time and shares one table of entry points among counted users.
 * The first loadOpenCL fills the table, and the unloadOpenCL that brings the count to zero empties
 * it and closes the library. Both run under one lock, while api() hands out the table without
 * locking, so callers must hold a user count while they use it.
 */
#include <cmx/cl/ClRuntime.h>

#include <dlfcn.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace cmx
{
namespace cl
{
namespace
{
const char* const kRuntimeLibrary = "libOpenCL.so.1";
const char* const kWorkerCountVariable = "POCL_MAX_PTHREAD_COUNT";

struct Runtime
{
    std::mutex lock;
    void* library = nullptr;
    int users = 0;
    Api api;
};

Runtime& runtime()
{
    static Runtime r;
    return r;
}

// Binds into a local table first, so one missing symbol leaves out untouched.
bool bindAll(void* lib, Api& out)
{
    Api api;
    bool ok = true;
#define CMX_CL_BIND_ENTRY(name)                                                  \
    api.name = reinterpret_cast<decltype(api.name)>(dlsym(lib, #name));         \
    ok = ok && api.name != nullptr;
    CMX_CL_ENTRY_POINTS(CMX_CL_BIND_ENTRY)
#undef CMX_CL_BIND_ENTRY
    if (ok)
        out = api;
    return ok;
}
} // namespace

const Api& api()
{
    return runtime().api;
}

bool isLoaded()
{
    Runtime& r = runtime();
    std::lock_guard<std::mutex> guard(r.lock);
    return r.library != nullptr;
}

void matchRuntimeWorkersToAffinity()
{
    if (getenv(kWorkerCountVariable))
        return;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0)
        return;
    const int count = CPU_COUNT(&allowed);
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    if (count <= 0 || online <= 0 || count >= online)
        return;
    // With 4 allowed cores of 16 online the variable becomes "4".
    setenv(kWorkerCountVariable, std::to_string(count).c_str(), 0);
}

void* getExtensionFunction(cl_platform_id platform, const char* name)
{
    const Api& a = api();
    if (!a.clGetExtensionFunctionAddressForPlatform || !platform || !name)
        return nullptr;
    return a.clGetExtensionFunctionAddressForPlatform(platform, name);
}

} // namespace cl

bool loadOpenCL()
{
    cl::Runtime& r = cl::runtime();
    std::lock_guard<std::mutex> guard(r.lock);
    // Counted even when loading fails below, so a failed call is also balanced by unloadOpenCL.
    r.users++;
    if (r.library)
        return true;
    cl::matchRuntimeWorkersToAffinity();
    void* lib = dlopen(cl::kRuntimeLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    if (!cl::bindAll(lib, r.api))
    {
        dlclose(lib);
        return false;
    }
    r.library = lib;
    return true;
}

void unloadOpenCL()
{
    cl::Runtime& r = cl::runtime();
    std::lock_guard<std::mutex> guard(r.lock);
    if (r.users <= 0)
        return;
    r.users--;
    if (r.users == 0 && r.library)
    {
        // Cleared before dlclose so that no pointer into the closed library stays in the table.
        r.api = cl::Api();
        dlclose(r.library);
        r.library = nullptr;
    }
}

} // namespace cmx
