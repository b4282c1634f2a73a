#pragma once
// Frame buffers for post-effect tests: made, filled and read back in one call each.

#include "ClTestEnvironment.h"

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/glstandin/StandInGlInterop.h>
#include <orvell/posteffect/PostEffect.h>

#include <cmx/cl/GlInterop.h>

#include <memory>
#include <vector>

namespace posttest
{
using namespace Orvell;

// Sets a float parameter of the effect.
inline void set(PostEffectBase& e, const char* name, float v)
{
    e.setParameter(name, &v);
}

// Where a test frame buffer lives and how it stores its pixels.
enum Storage
{
    HOST_F4,
    HOST_H4,
    DEV_F4,
    DEV_H4,
    DEV_IMAGE,  // a shared texture (over the stand-in layer)
    DEV_U8,
};

struct FbDeleter
{
    void operator()(FrameBufferBase* fb) const { delete fb; }
};
typedef std::unique_ptr<FrameBufferBase, FbDeleter> FbPtr;

// The stand-in display layer, installed while a test runs.
class WithStandInGl : public ::testing::Test
{
protected:
    void SetUp() override { cmx::gl::setGlInterop(&m_gl); }
    void TearDown() override { cmx::gl::setGlInterop(nullptr); }

    FbPtr make(Storage storage, int w, int h, const std::vector<float4>* pixels = nullptr)
    {
        FbPtr fb;
        cmx::Device* device = cmxtest::clDevice();
        switch (storage)
        {
        case HOST_F4:
            fb.reset(createFrameBuffer(FB_RGBA32, nullptr));
            break;
        case HOST_H4:
            fb.reset(createFrameBuffer(FB_RGBA16, nullptr));
            break;
        case DEV_F4:
            fb.reset(createFrameBuffer(FB_RGBA32, device));
            break;
        case DEV_H4:
            fb.reset(createFrameBuffer(FB_RGBA16, device));
            break;
        case DEV_U8:
            fb.reset(createFrameBuffer(FB_RGBA8, device));
            break;
        case DEV_IMAGE:
            fb.reset(createFrameBufferFromTexture(device, m_gl.createTexture(w, h)));
            break;
        }
        if (storage != DEV_IMAGE)
            fb->resize(w, h);
        {
            FrameBufferInteropLock lock(fb.get());
            fb->clear();
        }
        if (pixels)
            fb->writeRect(0, w, 0, h, pixels->data());
        return fb;
    }

    static std::vector<float4> readAll(FrameBufferBase* fb)
    {
        const int2 s = fb->getSize();
        std::vector<float4> out(size_t(s.x) * size_t(s.y));
        fb->readRect(0, s.x, 0, s.y, out.data());
        return out;
    }

    // Applies `effect` from src to dst with the given parameters (the device is the test's
    // OpenCL device), holding the shared textures as the engine does.
    static void run(PostEffectBase& effect, FrameBufferBase* src, FrameBufferBase* dst, float gamma = 1.f,
                    int aov = 32)
    {
        effect.setSrc(src);
        effect.setDst(dst);
        PostEffectParams params;
        params.m_device = cmxtest::clDevice();
        params.m_displayGamma = gamma;
        params.m_aovIndex = aov;
        FrameBufferInteropLock dstLock(dst);
        FrameBufferInteropLock srcLock(src != dst ? src : nullptr);
        effect.apply(params);
        cmx::finishDevice(params.m_device);
    }

    StandInGlInterop m_gl;
};
}  // namespace posttest
