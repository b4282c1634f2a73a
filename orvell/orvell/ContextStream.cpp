// Writing a render context's current scene as a record stream, and the engine's environment
// variables (debug dumps, out-of-core overrides, render stage, allocation limits, MPS flag).
#include <orvell/orvell/ObjectApi.h>

#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>

#include <cmx/Device.h>
#include <cmx/cl/DeviceCL.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Scene.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace Orvell
{
namespace
{
// The context's current scene and render options as a malloc'ed block; raises on failure.
void* writeContext(RenderContextNode* context, u64* size)
{
    // Raises instead of setting a code, so it needs a caller that catches: callGuarded in
    // serializeContext, the try block in dumpContext.
    Scene* scene = context->getSceneNode();
    OV_ASSERT(scene != nullptr, "the render context has no current scene", OV_ERROR_NO_OBJECT);
    DataStream stream;
    scene->write(&context->getOptions(), &stream);
    const u64 bytes = stream.getSize();
    // malloc(0) may return null, so an empty stream asks for one byte; null then means out of
    // memory and nothing else.
    void* block = std::malloc(bytes != 0 ? bytes : 1);
    OV_ASSERT(block != nullptr, "out of memory", OV_ERROR_NULL);
    std::memcpy(block, stream.getData(), bytes);
    // Written last, so the caller's variable keeps its old value when anything above raises.
    if (size != nullptr)
        *size = bytes;
    return block;
}

// Writes the context's stream to the file, replacing its contents. The path is used exactly as
// given. Failures are logged; they never reach the caller's last error.
void dumpContext(RenderContextNode* context, const char* path)
{
    Logger* log = Logger::getInstance();
    void* block = nullptr;
    u64 size = 0;
    try
    {
        block = writeContext(context, &size);
    }
    catch (const Exception& e)
    {
        log->print(LOG_ERROR, "The scene dump %s could not be built (%d)\n", path, e.getCode());
        return;
    }
    // Opened only after the block exists, because mode "wb" empties the file at once; a scene that
    // cannot be built leaves an earlier dump as it was.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr)
    {
        log->print(LOG_ERROR, "The scene dump %s could not be opened\n", path);
    }
    else
    {
        const bool written = std::fwrite(block, 1, size_t(size), file) == size_t(size);
        // fclose stands first in the condition so that it runs even after a short write. It also
        // flushes buffered data, so a full disk may show up only here.
        if (std::fclose(file) != 0 || !written)
            log->print(LOG_ERROR, "The scene dump %s could not be written\n", path);
    }
    std::free(block);
}

// Has to succeed before a node is cast to RenderContextNode, since that static_cast checks nothing
// by itself.
bool isRenderContext(const Node* node)
{
    return node != nullptr && node->getNodeType() == NODE_RENDER_CONTEXT;
}
}  // namespace

void* serializeContext(Api* /*api*/, Node* renderContext, u64* size)
{
    return callGuarded<void*>(nullptr, [&]() -> void* {
        // The missing scene is caught here as a plain refusal, before writeContext would raise for
        // it. The order matters: the cast on the right is reached only when the type test has
        // passed.
        if (!isRenderContext(renderContext) ||
            static_cast<RenderContextNode*>(renderContext)->getSceneNode() == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return nullptr;
        }
        // The block comes from malloc, so whoever receives it has to give it back with free.
        return writeContext(static_cast<RenderContextNode*>(renderContext), size);
    });
}

void setEnvironmentVariable(const char* name, const char* value)
{
    if (name == nullptr || value == nullptr)
        return;
    setenv(name, value, 1);
    // Read back from the environment, so the log shows the value that later getenv calls will see.
    if (const char* set = std::getenv(name))
        Logger::getInstance()->print(LOG_BASE, "Env. variable set %s %s\n", name, set);
}

void setDriverEnvironment()
{
    setEnvironmentVariable("GPU_ADD_QLMV_SIZE", "1");
}

bool isProfiling()
{
    // Only the presence of the variable counts; OV_PROFILE=0 turns profiling on as well.
    return std::getenv("OV_PROFILE") != nullptr;
}

// A null api or context switches off the parts that need it, and the rest still applies. The order
// of the blocks shows in the result: both dumps are written before OV_MODE is looked at, and
// OV_MODE replaces a stage set by OV_DEBUG=2.
void applyEnvironmentSettings(bool startup, Api* api, RenderContextNode* context)
{
    Logger* log = Logger::getInstance();

    if (const char* debug = std::getenv("OV_DEBUG"))
    {
        // Text that is no number gives 0, which matches none of the branches.
        const int value = std::atoi(debug);
        if (value == 1 && startup)
        {
            log->addFilter(0x7fffffffu);
            log->print(LOG_BASE, "Log filter set from env. variable.\n");
        }
        else if (value == 2 && context != nullptr)
        {
            context->getOptions().m_stage = 0xFFFF;
        }
        else if (value == 100 && api != nullptr && context != nullptr)
        {
            log->print(LOG_IO, "Serialized to ctxt.bin.\n");
            dumpContext(context, "./ctxt.bin");
        }
    }

    if (const char* path = std::getenv("OV_DUMP_BINARY"); path != nullptr && api != nullptr && context != nullptr)
    {
        log->print(LOG_IO, "Serialized to %s.\n", path);
        dumpContext(context, path);
    }

    // The remaining variables are read in this order; all but the allocation limit act on the
    // render context.
    RenderContextSettings* settingsOrNull = context != nullptr ? &context->getSettings() : nullptr;

    if (const char* path = std::getenv("OV_OOC_CACHE_PATH"); path != nullptr && context != nullptr)
    {
        RenderContextSettings& settings = *settingsOrNull;
        // A path too long for the settings is refused whole: nothing changes.
        if (settings.setOocCachePath(path))
        {
            settings.m_oocDiskCache = 1;
            // The default of 50 fills in only a size of 0. OV_OOC_TEX_CACHE is read afterwards and
            // replaces either value.
            if (settings.m_oocTexCacheSize == 0)
                settings.m_oocTexCacheSize = 50;
            log->print(LOG_BASE, "OocCachePath Overwritten: %s (%d%% cache)\n", settings.m_oocCachePath,
                       settings.m_oocTexCacheSize);
            log->addFilter(0x7fffffffu);
        }
        else
        {
            log->print(LOG_ERROR, "OV_OOC_CACHE_PATH is too long and was not used\n");
        }
    }

    if (const char* size = std::getenv("OV_OOC_TEX_CACHE"); size != nullptr && context != nullptr)
    {
        RenderContextSettings& settings = *settingsOrNull;
        // "-5" and "abc" both end as 0, and "9999" ends as 4096.
        settings.m_oocTexCacheSize = std::clamp(std::atoi(size), 0, 4096);
        log->print(LOG_BASE, "ooctexcache Overwritten: %dMB cache\n", settings.m_oocTexCacheSize);
    }

    if (const char* mode = std::getenv("OV_MODE"); mode != nullptr && context != nullptr)
    {
        static const struct
        {
            const char* m_name;
            s32 m_stage;
        } kModes[] = {{"normal", 3}, {"uv", 4}, {"ao", 0x10000}, {"diffuse", 0x102}, {"wireframe", 6}};
        for (const auto& m : kModes)
        {
            // The match is exact and case-sensitive, and a mode that is not in the table leaves
            // the stage unchanged.
            if (std::strcmp(mode, m.m_name) == 0)
                context->getOptions().m_stage = m.m_stage;
        }
    }

    if (const char* limit = std::getenv("OV_CMX_MAX_ALLOC_OVERRIDE"); limit != nullptr && api != nullptr)
    {
        const int mib = std::atoi(limit);
        // Widened before the multiplication: a limit of 4096 gives 4294967296 bytes, which a
        // 32-bit product could not hold.
        const s64 bytes = s64(mib) * 1048576;
        ApiImpl* impl = getImpl(api);
        for (u64 i = 0; impl != nullptr && i < impl->getNumDevices(); ++i)
        {
            cmx::Device* device = impl->getDevice(i);
            if (device == nullptr || device->getType() != cmx::TYPE_CL)
                continue;
            // A limit of zero or less would refuse every allocation: it is not applied.
            if (cmx::DeviceCL* cl = dynamic_cast<cmx::DeviceCL*>(device); cl != nullptr && bytes > 0)
                cl->lowerMaxAllocSize(std::min<u64>(cl->getMaxAllocSize(), u64(bytes)));
        }
        log->print(LOG_BASE, "cmx max alloc size overwritten: %dMB\n", mib);
    }

    if (const char* mps = std::getenv("OV_USE_MPS"); mps != nullptr && context != nullptr)
    {
        RenderContextSettings& settings = *settingsOrNull;
        // Base 0 accepts decimal, 0x hexadecimal and leading-zero octal. Text without a number
        // gives 0 and so switches the setting off.
        const long value = std::strtol(mps, nullptr, 0);
        settings.m_mps = value != 0 ? 1 : 0;
        log->print(LOG_BASE, "UseMPS set to %u via environment variable\n", unsigned(settings.m_mps));
    }
}
}  // namespace Orvell
