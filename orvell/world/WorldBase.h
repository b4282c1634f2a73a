#pragma once
// The render world interface: the compiled, renderable form of one scene on one set of compute
// devices. The GPU, multi-GPU and CPU worlds implement it; a world factory creates the worlds of a
// render context and keeps them up to date. The render context drives every world once per
// rendered tile.

#include <orvell/orvell/RenderOptions.h>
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
class ProfData;
class Scene;

// Engine AOV indices used by the worlds. AOV_MAX stands for the main colour buffer in readAov.
enum WorldAov : s32
{
    AOV_VARIANCE = 14,
    AOV_MAX = 32,
};

enum WorldKind : s32
{
    WORLD_GPU = 0,
    WORLD_MULTI_GPU = 1,
    WORLD_CPU = 2,
};

class WorldBase : public ReferencedObject
{
public:
    explicit WorldBase(s32 kind);
    ~WorldBase() override;
    WorldBase(const WorldBase&) = delete;
    WorldBase& operator=(const WorldBase&) = delete;

    // Keeps one reference to the profiling data (null switches profiling off).
    void setProfData(ProfData* profData);
    ProfData* getProfData() const { return m_profData; }
    s32 getKind() const { return m_kind; }

    // True when at least one AOV frame-buffer slot of the options is set.
    static bool hasAov(const Option& option);

    virtual void setCamera(Camera* camera) = 0;
    virtual int prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option);
    // Renders the region into the world's own render buffer and AOV tile buffers.
    virtual int renderToRenderBuffer(int2 xRange, int2 yRange, int2 frameSize, Option* option, bool flag) = 0;
    // Renders the region and adds the result into target.
    virtual int render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option) = 0;
    virtual void setSamplerType(const char* type) { (void)type; }
    virtual void setRandomNumberOffset(int offset) { (void)offset; }
    virtual void setProfile(int profile) { m_profile = profile; }
    virtual int getProfile() { return m_profile; }
    virtual void updateLightSampler() {}
    virtual void clearRenderBuffer(int2 size) = 0;
    // n pixels of one AOV as half4; aov AOV_MAX reads the render buffer itself.
    virtual void readAov(half4* out, int n, int aov) = 0;
    // The same as float4: the AOV's sum over every pass of the last renderToRenderBuffer, as far
    // as the world keeps it in float (by default readAov's values).
    virtual void readAovSum(float4* out, int n, int aov);
    virtual void readRenderBuffer(float4* out, int n) = 0;
    virtual void finish() {}
    virtual void resetFrameCount() {}
    virtual cmx::Device* getDevice() { return nullptr; }
    virtual float getWorkShare(int deviceIdx) { return deviceIdx == 0 ? 1.0f : 0.0f; }
    virtual void printKernelStatistics() {}
    virtual s64 getCacheUsage() { return 0; }
    // Sample offset of the coming frame.
    virtual void setFrameCount(int frameCount) { (void)frameCount; }

protected:
    s32 m_kind;
    s32 m_profile = 0;
    ProfData* m_profData = nullptr;
};

// Creates the worlds of a render context and brings them in line with the scene's change flags.
class WorldFactoryBase : public ReferencedObject
{
public:
    ~WorldFactoryBase() override = default;
    // Makes the world or worlds for the scene, appends each to worlds with one reference and
    // compiles the whole scene into them. 0 on success. On failure every world appended so far
    // must still be in the array with its reference: the render context releases them all,
    // keeps the scene's change flags and calls create again at the next render, so a half-built
    // set of worlds is never rendered.
    virtual int create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings* settings) = 0;
    // Brings the existing worlds up to date for the scene's change flags; 17 when the scene's
    // abort flag is set. 0 on success.
    virtual int update(int changeFlags, Scene* scene, Array<WorldBase*>& worlds,
                       RenderContextSettings* settings) = 0;
};
}  // namespace Orvell
