/*
 * Loads at most one plug-in library and keeps its handle together with the object its entry
 * function made. The constructor stops at the first step that fails and keeps what it has reached,
 * so a holder can own a library without an object. unload() clears both members as it gives them
 * back, which lets the destructor, move assignment and direct callers use it repeatedly.
 */
#include <orvell/orvell/PluginHolder.h>

#include <orvellcommon/base/Log.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <utility>

namespace Orvell
{
PluginHolder::PluginHolder(const char* path)
{
    if (path == nullptr)
        return;
    Logger* log = Logger::getInstance();
    if (path[0] != '/')
    {
        log->print(LOG_ERROR, "Plugin path is not absolute, not loaded: %s\n", path);
        return;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of in a later plug-in call, and
    // RTLD_LOCAL keeps the library's symbols from resolving references of libraries loaded later.
    m_module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (m_module == nullptr)
        return;
    log->print(LOG_BASE, "Plugin library %s\n", path);
    void* entry = dlsym(m_module, PLUGIN_ENTRY_NAME);
    if (entry == nullptr)
        return;
    Plugin* plugin = reinterpret_cast<CreatePluginFunc>(entry)();
    if (plugin == nullptr)
        return;
    m_plugin = plugin;
    log->print(LOG_BASE, "Plugin Loaded: %s\n", plugin->getName());
}

PluginHolder::~PluginHolder()
{
    unload();
}

PluginHolder& PluginHolder::operator=(PluginHolder&& other) noexcept
{
    if (this != &other)
    {
        // The old pair goes first, because the next two lines overwrite the only pointers to it.
        unload();
        m_plugin = std::exchange(other.m_plugin, nullptr);
        m_module = std::exchange(other.m_module, nullptr);
    }
    return *this;
}

void PluginHolder::unload()
{
    if (m_plugin != nullptr)
    {
        // The object is released before dlclose, since its code lives in the library.
        Plugin* plugin = std::exchange(m_plugin, nullptr);
        plugin->release(1);
    }
    if (m_module != nullptr)
        dlclose(std::exchange(m_module, nullptr));
}

std::string PluginHolder::resolveEnginePluginPath()
{
    const char* enabled = std::getenv(PLUGIN_ENABLE_VARIABLE);
    if (enabled == nullptr || std::strcmp(enabled, "1") != 0)
        return std::string();
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PluginHolder::resolveEnginePluginPath), &info) == 0 ||
        info.dli_fname == nullptr)
        return std::string();
    // The module's own path; the program itself may be named relative to the start directory, so
    // its path comes from the kernel rather than from the current directory.
    char resolved[PATH_MAX];
    if (info.dli_fname[0] == '/')
    {
        if (realpath(info.dli_fname, resolved) == nullptr)
            return std::string();
    }
    else
    {
        // readlink writes no terminator, so one byte is kept back for it.
        const ssize_t n = readlink("/proc/self/exe", resolved, sizeof(resolved) - 1);
        if (n <= 0)
            return std::string();
        resolved[n] = '\0';
    }
    std::string directory(resolved);
    const size_t slash = directory.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // The slash stays: "/opt/a/lib.so" is cut to "/opt/a/".
    directory.resize(slash + 1);
    return directory + PLUGIN_FILE_NAME;
}
}  // namespace Orvell
