/*
 * Turns pairs of option name and text into process-wide settings and answers queries about them.
 * setOption lowers the name, picks a branch and stores the result in an atomic or hands it to the
 * logger or the kernel path; getOption goes the other way for some of the names. The small getters
 * give the rest of the engine the stored values without any text. Each setting is its own atomic,
 * so a reader may see one option changed before another.
 */
#include <orvell/orvell/Api.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ProcessState.h>
#include <orvell/world/worldrt/KernelIncludePath.h>

#include <cmx/BuiltinKernels.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <atomic>
#include <cstring>
#include <sys/stat.h>

namespace Orvell
{
namespace
{
// Texel types of new textures.
enum : s32
{
    TEXTURE_FLOAT4 = 0,
    TEXTURE_HALF4 = 1,
    TEXTURE_RGBA8 = 2,
    TEXTURE_RGBA8_BC = 3,
    TEXTURE_R8 = 4,
    TEXTURE_R16F = 5,
};

// Process-wide options: every context's creation sets them (the last one wins), on any thread.
std::atomic<MaterialSystemCreator> g_materialSystemCreator{&createGraphMaterialSystem};
std::atomic<s32> g_textureFormatHdr{TEXTURE_FLOAT4};
std::atomic<s32> g_textureFormatLdr{TEXTURE_FLOAT4};
std::atomic<bool> g_semiStaticLoadBalancing{true};
// Set from the "acceleration" option: "automatic" gives 0, "default" 1 and "fatnode" 2, and other
// text keeps the previous value.
std::atomic<s32> g_accelerationKind{0};

void setLogDirectory(const char* value)
{
    // The length is checked before the directory is created or the logger sees the text.
    OV_ASSERT(std::strlen(value) <= size_t(Logger::MAX_DIR_LENGTH), "log directory text is too long", 4);
    // The log may live anywhere the client names; the kernel binary cache keeps its own directory.
    mkdir(value, 0700);
    // The result of mkdir is not consulted, so a directory that already exists is simply used.
    // Just the last path component is created, with access for the owner alone.
    Logger::getInstance()->setLogDir(value);
    detail::setLogDirectoryChosen();
}

// Unrecognised text leaves the format as it was and reports nothing.
void setTextureFormat(bool hdr, const char* value)
{
    std::atomic<s32>& format = hdr ? g_textureFormatHdr : g_textureFormatLdr;
    if (equals(value, "float"))
        format = TEXTURE_FLOAT4;
    else if (equals(value, "rgba16f"))
        format = TEXTURE_HALF4;
    else if (equals(value, "r16f"))
        format = TEXTURE_R16F;
    else if (equals(value, "rgba8") || equals(value, "rgba8bc") || equals(value, "r8"))
    {
        // The three 8-bit formats are accepted for the LDR setting only, and the check stands
        // before the store.
        OV_ASSERT(!hdr, "not implemented", OV_ERROR_BAD_VALUE);
        format = equals(value, "rgba8") ? TEXTURE_RGBA8 : equals(value, "rgba8bc") ? TEXTURE_RGBA8_BC : TEXTURE_R8;
    }
}

const char* textureFormatName(s32 format, bool hdr)
{
    // The HDR setting has no name for the 8-bit formats, in keeping with setTextureFormat, which
    // does not accept them there.
    switch (format)
    {
    case TEXTURE_FLOAT4:
        return "float";
    case TEXTURE_HALF4:
        return "rgba16f";
    case TEXTURE_RGBA8:
        return hdr ? "" : "rgba8";
    case TEXTURE_RGBA8_BC:
        return hdr ? "" : "rgba8bc";
    case TEXTURE_R8:
        return hdr ? "" : "r8";
    default:
        return "";
    }
}
}  // namespace

void setMaterialSystemCreator(MaterialSystemCreator creator)
{
    // Writes the same atomic as the "materialsystem" option, so whichever call comes last decides.
    g_materialSystemCreator = creator;
}

MaterialSystemCreator getMaterialSystemCreator()
{
    return g_materialSystemCreator;
}

s32 getTextureFormatHdr()
{
    return g_textureFormatHdr;
}

s32 getTextureFormatLdr()
{
    return g_textureFormatLdr;
}

bool isSemiStaticLoadBalancing()
{
    return g_semiStaticLoadBalancing;
}

s32 getAccelerationKind()
{
    return g_accelerationKind;
}

// Only the name goes through toLowerName; the value is compared as given. Unknown names are
// ignored. Names that have moved elsewhere keep a branch so that the caller gets OV_ERROR_MOVED
// instead of silence.
void setOption(const char* name, const char* value)
{
    callGuarded([&] {
        char key[NAME_BUFFER_SIZE];
        toLowerName(name, key);
        OV_ASSERT(value != nullptr, "option value is null", OV_ERROR_NULL);
        Logger* log = Logger::getInstance();
        if (equals(key, "logdir"))
            setLogDirectory(value);
        else if (equals(key, "samplertype"))
            assertFailed(__FILE__, __LINE__, "0", "moved to setString", OV_ERROR_MOVED);
        else if (equals(key, "materialsystem"))
        {
            // Any text other than "graph" selects the default system, whereas the load balancer
            // and acceleration options ignore text they do not know.
            if (equals(value, "graph"))
            {
                g_materialSystemCreator = &createGraphMaterialSystem;
                log->print(LOG_BASE, "GraphMaterialSystem enabled\n");
            }
            else
            {
                g_materialSystemCreator = &createDefaultMaterialSystem;
                log->print(LOG_BASE, "DefaultMaterialSystem enabled\n");
            }
        }
        else if (equals(key, "kernelroot"))
            setKernelIncludePath(value);
        else if (equals(key, "textureformathdr"))
            setTextureFormat(true, value);
        else if (equals(key, "textureformatldr"))
            setTextureFormat(false, value);
        else if (equals(key, "ooccachepath"))
            assertFailed(__FILE__, __LINE__, "0", "moved to setString()", OV_ERROR_MOVED);
        else if (equals(key, "globalmipmapenabled"))
            consolePrintf("deleted, use set1u(tex,mipmap,1);\n");
        else if (equals(key, "loadbalancer"))
        {
            if (equals(value, "static"))
                g_semiStaticLoadBalancing = false;
            else if (equals(value, "semistatic"))
                g_semiStaticLoadBalancing = true;
        }
        else if (equals(key, "acceleration"))
        {
            if (equals(value, "automatic"))
                g_accelerationKind = 0;
            else if (equals(value, "default"))
                g_accelerationKind = 1;
            else if (equals(value, "fatnode"))
                g_accelerationKind = 2;
        }
    });
}

// The caller must not free or modify the result, which may be a string literal.
const char* getOption(const char* name)
{
    return callGuarded<const char*>("", [&]() -> const char* {
        char key[NAME_BUFFER_SIZE];
        toLowerName(name, key);
        if (equals(key, "logdir"))
            return Logger::getInstance()->getLogPath();
        if (equals(key, "version"))
            return "";
        if (equals(key, "samplertype"))
        {
            consolePrintf("moved to setString()");
            assertFailed(__FILE__, __LINE__, "0", "", OV_ERROR_MOVED);
        }
        // The answer comes from comparing function pointers, so a creator installed through
        // setMaterialSystemCreator that is not the graph one is reported as "default".
        if (equals(key, "materialsystem"))
            return g_materialSystemCreator == &createGraphMaterialSystem ? "graph" : "default";
        if (equals(key, "textureformathdr"))
            return textureFormatName(g_textureFormatHdr, true);
        if (equals(key, "textureformatldr"))
            return textureFormatName(g_textureFormatLdr, false);
        if (equals(key, "globalmipmapenabled"))
            consolePrintf("deleted, use set1u(tex,mipmap,1);\n");
        return "";
    });
}

void setLogFilter(s32 mask)
{
    callGuarded([&] {
        Logger* log = Logger::getInstance();
        // Zero cannot add a bit to the filter, so it serves as the request to clear it.
        if (mask == 0)
            log->clearFilter();
        else
            log->addFilter(u32(mask));
    });
}

s32 checkLogFilter(s32 mask)
{
    // Returns the bits common to both masks, not a plain yes or no: with a filter of 6, a mask of
    // 3 gives 2.
    return callGuarded<s32>(0, [&]() -> s32 { return mask & s32(Logger::getInstance()->getFilter()); });
}
}  // namespace Orvell
