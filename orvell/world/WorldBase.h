#pragma once
// The render world interface and the world factory interface. A world is the compiled, renderable
// form of one scene on one set of compute devices; a factory makes the worlds of a render context
// and brings them up to date after scene changes. The render context drives every world once per
// rendered tile.

#include <orvell/orvell/RenderOptions.h>

#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace cmx
{
struct Device;
}

namespace Orvell
{
class Camera;
class FrameBufferBase;
class Observer;

class WorldBase : public ReferencedObject
{
public:
    enum Kind : s32
    {
        KIND_GPU = 0,
        KIND_MULTI_GPU = 1,
        KIND_CPU = 2,
    };

    explicit WorldBase(s32 kind) : m_kind(kind) {}
    ~WorldBase() noexcept(false) override { setProfData(nullptr); }
    WorldBase(const WorldBase&) = delete;
    WorldBase& operator=(const WorldBase&) = delete;

    // Keeps a counted reference to the camera used for the next renders.
    virtual void setCamera(Camera* camera) = 0;
    // Per-frame preparation before render; 0 on success.
    virtual s32 prepare(int2 /*xRange*/, int2 /*yRange*/, int2 /*frameSize*/, const Option* /*option*/) { return 0; }
    // Renders the region into the world's own render buffer; 0 on success.
    virtual s32 renderToRenderBuffer(int2 xRange, int2 yRange, int2 frameSize, Option* option, bool flag) = 0;
    // Renders the region and adds the result into target; 0 on success.
    virtual s32 render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option) = 0;
    // Sampler-type text ("random", "cmj", "sobol") for the algorithm.
    virtual void setSamplerType(const char* /*samplerType*/) {}
    virtual void setRandomNumberOffset(s32 /*offset*/) {}
    virtual void setProfile(s32 profile) { m_profile = profile; }
    virtual s32 getProfile() const { return m_profile; }
    virtual void updateLightSampler() {}
    virtual void clearRenderBuffer(int2 size) = 0;
    virtual void readAov(half4* out, s32 n, s32 aov) = 0;
    virtual void readRenderBuffer(float4* out, s32 n) = 0;
    virtual void finish() {}
    virtual void resetFrameCount() {}
    virtual cmx::Device* getDevice() { return nullptr; }
    virtual float getWorkShare(s32 deviceIndex) { return deviceIndex == 0 ? 1.0f : 0.0f; }
    virtual void printKernelStatistics() {}
    virtual s64 getCacheUsage() { return 0; }
    // Sample offset of the coming frame.
    virtual void setFrameCount(s32 /*frameCount*/) {}

    // Holds one reference to the profiling data (null allowed).
    void setProfData(ProfData* data)
    {
        if (data != nullptr)
            data->addRef();
        if (m_profData != nullptr)
            m_profData->release();
        m_profData = data;
    }
    ProfData* getProfData() const { return m_profData; }

    // True when at least one AOV frame-buffer slot of the options is set.
    static bool hasAov(const Option& option)
    {
        for (FrameBufferBase* fb : option.m_aovs)
        {
            if (fb != nullptr)
                return true;
        }
        return false;
    }

    s32 getKind() const { return m_kind; }

protected:
    s32 m_kind;
    s32 m_profile = 0;
    ProfData* m_profData = nullptr;
};

// Makes the worlds of a render context for a scene and keeps them up to date. The scene is passed
// as the observer the render context holds; each factory knows the scene class it works on.
class WorldFactoryBase : public ReferencedObject
{
public:
    WorldFactoryBase() = default;
    WorldFactoryBase(const WorldFactoryBase&) = delete;
    WorldFactoryBase& operator=(const WorldFactoryBase&) = delete;

    // Makes the world or worlds for the scene, appends each to worlds with one reference and
    // compiles the whole scene into them. 0 on success. On failure every world appended so far
    // must still be in the array with its reference: the render context releases them all,
    // keeps the scene's change flags and calls create again at the next render, so a half-built
    // set of worlds is never rendered.
    virtual s32 create(Observer* scene, Array<WorldBase*>* worlds, RenderContextSettings* settings) = 0;
    // Brings the existing worlds up to date for the scene's change flags; 17 when the scene's
    // abort flag is set. 0 on success.
    virtual s32 compile(u32 changeFlags, Observer* scene, Array<WorldBase*>* worlds,
                        RenderContextSettings* settings) = 0;
};
}  // namespace Orvell
