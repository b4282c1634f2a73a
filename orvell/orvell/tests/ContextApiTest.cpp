// The render context through the engine interface: parameters by name, AOV slots, attachments,
// frame-buffer creation, rendering, resolving and normalisation.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/posteffect/BloomColorSpace.h>
#include <orvell/posteffect/SmallEffects.h>
#include <orvell/posteffect/ToneMapping.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;

namespace
{
// Adds shortcuts for reading one value, building uniform host frame buffers and sampling them. The
// handle and the current context come from the base fixture.
struct ContextApiTest : OrvellApiTest::CurrentContextTest
{
    // get4f returns how many components it wrote, so this also checks that the name stands for a
    // single value. A failed read yields 0 from the cleared array.
    float read1(const char* name)
    {
        float out[4] = {};
        EXPECT_EQ(get4f(api.get(), context, name, out), 1) << name;
        return out[0];
    }

    // The frame buffer is created without the engine handle and attached to nothing, so the test
    // is its only holder and has to release it.
    FrameBufferBase* hostFrameBuffer(int w, int h, const float4& fill)
    {
        FrameBufferBase* fb = createFrameBuffer(FB_RGBA32, nullptr);
        fb->resize(w, h);
        std::vector<float4> pixels(size_t(w * h), fill);
        fb->writeRect(0, w, 0, h, pixels.data());
        return fb;
    }

    // One pixel is enough, since the tests fill their frame buffers with a single colour.
    float4 pixel(FrameBufferBase* fb)
    {
        float4 p;
        fb->readRect(0, 1, 0, 1, &p);
        return p;
    }
};
}  // namespace

TEST_F(ContextApiTest, IterationsAlsoSetAntiAliasing)
{
    // Zero iterations are raised to 1, while anti-aliasing is switched off; 16 iterations switch
    // it on.
    set1f(api.get(), context, "iterations", 0.0f);
    EXPECT_EQ(context->getOptions().m_aa, 0);
    EXPECT_EQ(context->getOptions().m_iterations, 1);
    // Float names match whatever their case, unlike the integer and text names tested further
    // down.
    set1f(api.get(), context, "Iterations", 16.0f);
    EXPECT_EQ(context->getOptions().m_aa, 1);
    EXPECT_EQ(read1("iterations"), 16.0f);
    set4f(api.get(), context, "clippingplane", 0, 1, 0, 3);
    float out[4] = {};
    // The result is the number of components written: 4 for a plane, where a single value gives 1.
    EXPECT_EQ(get4f(api.get(), context, "clippingplane", out), 4);
    EXPECT_EQ(out[3], 3.0f);
    set1f(api.get(), context, "randomnumberoffset", 12.0f);
    EXPECT_EQ(context->getRandomNumberOffset(), 12u);
}

TEST_F(ContextApiTest, ImageFilterNames)
{
    // A reference into the live options, so the effect of each set call below is seen without
    // fetching them again.
    const ImageFilterDesc& f = context->getOptions().m_imageFilter;
    // Kind 0: the radius name changes nothing, the per-kind names do.
    set1f(api.get(), context, "imagefilter.radius", 5.0f);
    EXPECT_EQ(f.m_radius, 1.0f);
    EXPECT_EQ(read1("imagefilter.radius"), 0.0f);
    set1f(api.get(), context, "imagefilter.gaussian.radius", 2.5f);
    EXPECT_EQ(f.m_radius, 2.5f);

    // A filter kind and the values that selecting it must leave behind. A 9 marks a parameter the
    // kind does not touch.
    struct Kind
    {
        float m_type;
        float m_radius, m_p0, m_p1;
    };
    for (const Kind k : {Kind{1, 1.0f, 9, 9}, Kind{2, 1.5f, 9, 9}, Kind{3, 2.0f, 2.0f, 9}, Kind{4, 2.0f, 1 / 3.f, 1 / 3.f},
                         Kind{5, 2.0f, 3.0f, 9}, Kind{6, 2.0f, 9, 9}})
    {
        // Both parameters get the marker 9 before each selection. Kind 3, for example, then has to
        // end with 2 in the first and 9 still in the second, while kind 4 overwrites both with
        // 1/3.
        context->getOptions().m_imageFilter.m_param1 = 9;
        context->getOptions().m_imageFilter.m_param2 = 9;
        set1f(api.get(), context, "imagefilter.type", k.m_type);
        EXPECT_EQ(f.m_type, u32(k.m_type));
        EXPECT_FLOAT_EQ(f.m_radius, k.m_radius) << k.m_type;
        EXPECT_FLOAT_EQ(f.m_param1, k.m_p0) << k.m_type;
        EXPECT_FLOAT_EQ(f.m_param2, k.m_p1) << k.m_type;
        // For these kinds the general radius name reads the stored radius, where kind 0 reported
        // 0.
        EXPECT_EQ(read1("imagefilter.radius"), f.m_radius);
    }
    // With a kind that has a radius, the general name does write it, and the kind's two parameters
    // keep their defaults.
    set1f(api.get(), context, "imagefilter.type", 4.0f);
    set1f(api.get(), context, "imagefilter.radius", 3.0f);
    EXPECT_EQ(f.m_radius, 3.0f);
    EXPECT_FLOAT_EQ(f.m_param1, 1 / 3.f);
    set1f(api.get(), context, "imagefilter.mitchell.b", 0.5f);
    set1f(api.get(), context, "imagefilter.mitchell.c", 0.25f);
    // The per-kind names are aliases of shared fields: what was written as mitchell.b is read back
    // as lanczos.tau, whichever kind is selected. Setting a value for one kind therefore changes
    // it for the others.
    EXPECT_EQ(read1("imagefilter.lanczos.tau"), 0.5f);
    EXPECT_EQ(read1("imagefilter.mitchell.c"), 0.25f);
    EXPECT_EQ(read1("imagefilter.blackmanharris.radius"), 3.0f);
    EXPECT_EQ(read1("imagefilter.type"), 4.0f);

    // An unknown kind stays stored and is reported.
    set1f(api.get(), context, "imagefilter.type", 9.0f);
    EXPECT_EQ(getLastError(api.get()), 5);
    EXPECT_EQ(f.m_type, 9u);
    // The sevens show that a refused read leaves the caller's array untouched.
    float out[4] = {7, 7, 7, 7};
    EXPECT_EQ(get4f(api.get(), context, "imagefilter.radius", out), 0);
    EXPECT_EQ(getLastError(api.get()), 5);
    EXPECT_EQ(out[0], 7.0f);
    set1f(api.get(), context, "imagefilter.radius", 1.0f);
    EXPECT_EQ(getLastError(api.get()), 5);
}

TEST_F(ContextApiTest, NamedContextValues)
{
    // The index is kept in 16 bits, so 70000 wraps to 70000 - 65536 = 4464. The floats are stored
    // as bytes, with 0.5 becoming 128.
    set4f(api.get(), context, "colortable70000", 1.0f, 0.5f, 0.0f, 1.0f);
    const u8x4 c = context->getSettings().getColor(4464);
    EXPECT_EQ(c.x, 255);
    EXPECT_EQ(c.y, 128);
    EXPECT_EQ(c.z, 0);
    // A negative cap is clamped to 0.
    set1f(api.get(), context, "roughnesscap", -0.5f);
    EXPECT_EQ(read1("roughnesscap"), 0.0f);
    // The depth is an integer: 5.7 is cut to 5, not rounded to 6.
    set1f(api.get(), context, "rr.depth", 5.7f);
    EXPECT_EQ(read1("rr.depth"), 5.0f);
    set1f(api.get(), context, "rr.minthreshold", 0.125f);
    EXPECT_EQ(read1("rr.minthreshold"), 0.125f);
    float out[4] = {};
    // The context accepts this name in set1f but does not read it back. Like an unknown name it
    // returns 0 components and leaves code 0, so only the returned count tells a caller that
    // nothing was read.
    EXPECT_EQ(get4f(api.get(), context, "tonemapping.type", out), 0);
    EXPECT_EQ(get4f(api.get(), context, "nosuchname", out), 0);
    EXPECT_EQ(getLastError(api.get()), 0);

    // Out-of-range integers are corrected without an error: a count of 0 becomes 1, and 3 is
    // stored as 1 in the setting that acts as a switch.
    set1u(api.get(), context, "aoraycount", 0);
    EXPECT_EQ(context->getOptions().m_aoRayCount, 1);
    set1u(api.get(), context, "mps", 3);
    EXPECT_EQ(context->getSettings().m_mps, 1);
    set1u(api.get(), context, "ooctexcache", 512);
    EXPECT_EQ(get1u(api.get(), context, "ooctexcache"), 512u);
    // Integer names have to match in case. A miss returns 0, which a caller cannot tell from a
    // stored 0.
    EXPECT_EQ(get1u(api.get(), context, "OocTexCache"), 0u);
    EXPECT_EQ(get1u(api.get(), context, "ooctexcacheusage"), 0u);
    EXPECT_EQ(get1u(api.get(), context, "type"), u32(NODE_RENDER_CONTEXT));
}

TEST_F(ContextApiTest, TextSettings)
{
    RenderContextSettings& s = context->getSettings();
    // Neither an unknown sampler nor a name in the wrong case changes the setting, so the default
    // stays until both match.
    setString(api.get(), context, "samplertype", "sobol");
    EXPECT_STREQ(s.m_samplerType, "cmj");
    setString(api.get(), context, "SamplerType", "random");
    EXPECT_STREQ(s.m_samplerType, "cmj");
    setString(api.get(), context, "samplertype", "random");
    EXPECT_STREQ(s.m_samplerType, "random");

    // A cache directory of the test's own (the path makes the texture system's disk cache there).
    const std::string oocDir = (std::filesystem::temp_directory_path() / ("ooc-ctx-" + std::to_string(::getpid()))).string();
    setString(api.get(), context, "ooccachepath", oocDir.c_str());
    EXPECT_STREQ(s.m_oocCachePath, oocDir.c_str());
    EXPECT_EQ(s.m_oocDiskCache, 1);
    // An overlong path is refused as a whole: the earlier path and the cache switch both survive.
    setString(api.get(), context, "ooccachepath", std::string(600, 'a').c_str());
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_STREQ(s.m_oocCachePath, oocDir.c_str());
    EXPECT_EQ(s.m_oocDiskCache, 1);
    // Switches the disk cache off again before its directory is removed.
    setString(api.get(), context, "ooccachepath", "");
    EXPECT_EQ(s.m_oocDiskCache, 0);
    std::error_code ec;
    // The overload with an error code does not throw when the directory cannot be removed, so
    // cleaning up cannot fail the test.
    std::filesystem::remove_all(oocDir, ec);
}

TEST_F(ContextApiTest, AovSlots)
{
    // The test does not release this frame buffer: the context attached it on creation and is its
    // only holder.
    FrameBufferBase* fb = CreateFrameBuffer(api.get(), "aov", 0);
    ASSERT_NE(fb, nullptr);
    setAov(api.get(), 3, fb);
    EXPECT_EQ(context->getOptions().m_aovs[3], fb);
    // The slot index is checked at both ends, so 32 and -1 are refused.
    setAov(api.get(), 32, fb);
    EXPECT_EQ(getLastError(api.get()), 1);
    setAov(api.get(), -1, fb);
    EXPECT_EQ(getLastError(api.get()), 1);
    Camera* camera = CreateCamera(api.get(), "c");
    // An object of the wrong type empties the slot instead of leaving the earlier frame buffer in
    // it.
    setAov(api.get(), 3, camera);
    EXPECT_EQ(context->getOptions().m_aovs[3], nullptr);
    releaseObject(camera);

    // A second handle has no current context and so no slots to write. Its error code is kept on
    // that handle, which is why it is read from there.
    ApiHolder other(create(DEVICE_CPU, 64, 64, 0));
    setAov(other.get(), 3, fb);
    EXPECT_EQ(getLastError(other.get()), 1);
}

TEST_F(ContextApiTest, FrameBuffersBelongToTheCurrentContext)
{
    FrameBufferBase* fb = CreateFrameBuffer(api.get(), "fb", 1);
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->getRefCount(), 0);  // the context is its only holder
    EXPECT_STREQ(fb->getName(), "fb");
    EXPECT_FALSE(fb->isGpu());
    EXPECT_EQ(context->getAttachedObjects().count(fb), 1u);
    // A refused creation returns null and attaches nothing, so the set still has one entry.
    EXPECT_EQ(CreateFrameBuffer(api.get(), "fb", 5), nullptr);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_EQ(context->getAttachedObjects().size(), 1u);

    // The current context would be the only holder of a new frame buffer, so without one the
    // creation is refused.
    ApiHolder other(create(DEVICE_CPU, 64, 64, 0));
    EXPECT_EQ(CreateFrameBuffer(other.get(), "fb", 0), nullptr);
    EXPECT_EQ(getLastError(other.get()), 1);

    // Attaching twice keeps one entry; deleting gives the context's reference back.
    fb->addRef();
    attachToContext(api.get(), fb);
    EXPECT_EQ(fb->getRefCount(), 1);
    deleteObject(api.get(), fb);
    EXPECT_EQ(fb->getRefCount(), 0);
    EXPECT_EQ(context->getAttachedObjects().count(fb), 0u);
    // Gives back the test's hold, the last one after the context let go.
    releaseObject(fb);
}

TEST_F(ContextApiTest, PostEffectsAttachPerEntryAndDetachTogether)
{
    // Effects form a list, not a set: each attach adds an entry and a reference, so two attaches
    // take the count from 0 to 2.
    PostEffectBase* effect = CreatePostEffect(api.get(), "", 2);
    attachToContext(api.get(), effect);
    attachToContext(api.get(), effect);
    EXPECT_EQ(context->getPostEffects().getSize(), 2u);
    EXPECT_EQ(effect->getRefCount(), 2);

    // Detaching another kind of object succeeds and leaves the effects alone.
    detachAllFromContext(api.get(), context, NODE_FRAME_BUFFER);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(context->getPostEffects().getSize(), 2u);
    Camera* camera = CreateCamera(api.get(), "c");
    detachAllFromContext(api.get(), camera, NODE_POST_EFFECT);
    EXPECT_EQ(getLastError(api.get()), 1);
    releaseObject(camera);
    // Both entries go with their references, 2 back to 0. What remains is the creator's hold,
    // released below.
    detachAllFromContext(api.get(), context, NODE_POST_EFFECT);
    EXPECT_EQ(context->getPostEffects().getSize(), 0u);
    EXPECT_EQ(effect->getRefCount(), 0);
    releaseObject(effect);
}

TEST_F(ContextApiTest, WithoutCurrentContext)
{
    // The fixture's context is current for its own handle only, so calls through this handle find
    // none.
    ApiHolder other(create(DEVICE_CPU, 64, 64, 0));
    compile(other.get());
    EXPECT_EQ(getLastError(other.get()), 1);
    Camera* camera = CreateCamera(other.get(), "c");
    attachToContext(other.get(), camera);
    EXPECT_EQ(getLastError(other.get()), 1);
    deleteObject(other.get(), camera);
    EXPECT_EQ(getLastError(other.get()), 1);
    FrameBufferBase* fb = hostFrameBuffer(4, 4, make_float4(1.f));
    renderTile(other.get(), 0, 4, 0, 4, fb);
    EXPECT_EQ(getLastError(other.get()), 1);
    resolve(other.get(), fb, fb, 33);
    EXPECT_EQ(getLastError(other.get()), 1);
    markDirty(other.get(), 1);
    // This call throws to its caller instead of storing a code, so C++ callers have to be ready
    // for the exception.
    EXPECT_THROW(getCurrentWorlds(other.get()), Exception);
    releaseObject(camera);
    releaseObject(fb);

    // The counterpart: with a current context compile succeeds, even though no scene has been
    // attached.
    compile(api.get());
    EXPECT_EQ(getLastError(api.get()), 0);
}

TEST_F(ContextApiTest, ScenesBecomeCurrentOnlyWhenTheContextHoldsThem)
{
    // Creating a scene for a context attaches it and makes it the current one, so the later scene
    // wins.
    Scene* a = CreateScene(api.get(), "a", context);
    Scene* b = CreateScene(api.get(), "b", context);
    EXPECT_EQ(context->getSceneNode(), b);
    setCurrent(api.get(), a);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(context->getSceneNode(), a);

    // A scene the context does not hold is refused, and the current one stays as it was.
    Scene* stranger = new Scene();
    setCurrent(api.get(), stranger);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_EQ(context->getSceneNode(), a);
    releaseObject(stranger);

    // Cleared first so that the values read below come from markDirty alone. It has to reach the
    // scene that is not current, b, as well as a.
    a->getDirtyFlags() = 0;
    b->getDirtyFlags() = 0;
    markDirty(api.get(), 0x20);
    EXPECT_EQ(a->getDirtyFlags(), 0x20u);
    EXPECT_EQ(b->getDirtyFlags(), 0x20u);

    // The test holds each scene besides the context, so each is detached and then released.
    context->detach(a);
    context->detach(b);
    releaseObject(a);
    releaseObject(b);
}

TEST_F(ContextApiTest, RenderTileChecksAndAppliesTheEnvironmentOnce)
{
    FrameBufferBase* fb = hostFrameBuffer(4, 4, make_float4(0.f));
    renderTile(api.get(), 0, 4, 0, 4, nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    Camera* camera = CreateCamera(api.get(), "c");
    renderTile(api.get(), 0, 4, 0, 4, camera);
    EXPECT_EQ(getLastError(api.get()), 1);
    releaseObject(camera);

    // The flag belongs to no handle, so an earlier test may have raised it. Lowering it here makes
    // the next render prove that it applies the environment itself.
    setEnvironmentApplied(false);
    renderTile(api.get(), 0, 4, 0, 4, fb);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_TRUE(isEnvironmentApplied());
    releaseObject(fb);
}

TEST_F(ContextApiTest, ResolveRunsTheChain)
{
    FrameBufferBase* src = hostFrameBuffer(4, 4, make_float4(2.f, 4.f, 6.f, 2.f));
    FrameBufferBase* dst = hostFrameBuffer(4, 4, make_float4(-1.f));
    FrameBufferBase* other = hostFrameBuffer(4, 5, make_float4(0.f));

    // No effects: nothing written, code 0.
    resolve(api.get(), src, dst, 33);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(pixel(dst).x, -1.f);
    // Frame buffers of different sizes, and objects that are no frame buffers.
    resolve(api.get(), src, other, 33);
    EXPECT_EQ(getLastError(api.get()), 1);
    normalize(api.get(), src, other, 33);
    EXPECT_EQ(getLastError(api.get()), 1);
    resolve(api.get(), nullptr, dst, 33);
    EXPECT_EQ(getLastError(api.get()), 1);

    // One effect: source to destination.
    PostEffectBase* norm = CreatePostEffect(api.get(), "", 2);
    attachToContext(api.get(), norm);
    releaseObject(norm);  // the context holds it now
    resolve(api.get(), src, dst, 33);
    EXPECT_EQ(getLastError(api.get()), 0);
    // The fourth component is the weight: 4 / 2 = 2.
    EXPECT_FLOAT_EQ(pixel(dst).y, 2.0f);

    // Three effects, the middle one without input: the first runs, then code 4.
    FrameBufferBase* scratch = hostFrameBuffer(4, 4, make_float4(-3.f));
    PostEffectBase* middle = CreatePostEffect(api.get(), "", 4);
    PostEffectBase* last = CreatePostEffect(api.get(), "", 4);
    attachToContext(api.get(), middle);
    attachToContext(api.get(), last);
    releaseObject(middle);
    releaseObject(last);
    // Resolve supplies the input of the first effect and the output of the last; everything
    // between has to be connected by the caller. Here the middle effect has an output but no
    // input, so the chain stops there, after the first effect has written 4 / 2 = 2 to the scratch
    // buffer.
    norm->setDst(scratch);
    middle->setDst(dst);
    last->setSrc(dst);
    resolve(api.get(), src, dst, 33);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_FLOAT_EQ(pixel(scratch).y, 2.0f);
    // The last effect never ran, yet its output is set: the ends of the chain are connected before
    // any effect runs, and stay so after a failure.
    EXPECT_EQ(last->getDst(), dst);

    // AOV key 11: only the shadow-catcher normalisation runs.
    FrameBufferBase* shadowSrc = hostFrameBuffer(4, 4, make_float4(1.f, 4.f, 2.f, 2.f));
    // Cleared so that a null output afterwards shows that the key 11 path did not touch the
    // attached effect.
    norm->setDst(nullptr);
    // The incomplete chain is still attached, and still the call succeeds, because key 11 goes
    // round the attached effects.
    resolve(api.get(), shadowSrc, dst, 11);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_FLOAT_EQ(pixel(dst).x, 0.75f);  // clamp(1 - 1/4, 0, 1) * 2/2
    EXPECT_EQ(norm->getDst(), nullptr);

    // Normalising does not use the attached effects either, so the incomplete chain does not
    // matter here. Key 11 selects the same shadow-catcher formula as in resolve.
    normalize(api.get(), src, scratch, 33);
    EXPECT_EQ(getLastError(api.get()), 0);
    normalize(api.get(), shadowSrc, scratch, 11);
    EXPECT_FLOAT_EQ(pixel(scratch).x, 0.75f);

    // The effects point at these frame buffers, so they go first. The test has released its own
    // holds on them, which makes the context's references the last.
    detachAllFromContext(api.get(), context, NODE_POST_EFFECT);
    for (FrameBufferBase* fb : {src, dst, other, scratch, shadowSrc})
        releaseObject(fb);
}

// The context's tone-mapping settings reach every attached effect; a resolve applies them.
TEST_F(ContextApiTest, ToneMappingSettingsReachAttachedEffects)
{
    FrameBufferBase* src = hostFrameBuffer(4, 4, make_float4(8.f, 4.f, 2.f, 2.f));
    FrameBufferBase* scratch = hostFrameBuffer(4, 4, make_float4(0.f));
    FrameBufferBase* dst = hostFrameBuffer(4, 4, make_float4(0.f));
    PostEffectBase* tone = CreatePostEffect(api.get(), "", 0);
    PostEffectBase* gamma = CreatePostEffect(api.get(), "", 4);  // ignores tone-mapping names
    // An ASSERT, since the casts below rely on this type.
    ASSERT_NE(dynamic_cast<ToneMappingCpu*>(tone), nullptr);
    // Attach order is running order: tone mapping first, then gamma.
    for (PostEffectBase* e : {tone, gamma})
    {
        attachToContext(api.get(), e);
        releaseObject(e);  // the context holds them now
    }
    // Set on the context after attaching. The values are visible in the effect at once, before any
    // resolve.
    set1f(api.get(), context, "tonemapping.type", 4.f);
    set1f(api.get(), context, "tonemapping.linear.scale", 0.5f);
    EXPECT_EQ(static_cast<ToneMappingBase*>(tone)->getSettings().m_type, TM_MAX_WHITE);
    EXPECT_FLOAT_EQ(static_cast<ToneMappingBase*>(tone)->getSettings().m_linearScale, 0.5f);
    // The scratch buffer joins the two effects; resolve adds src at the front and dst at the end.
    tone->setDst(scratch);
    gamma->setSrc(scratch);

    resolve(api.get(), src, dst, 33);
    EXPECT_EQ(getLastError(api.get()), 0);
    // Dividing by the weight 2 gives (4, 2, 1), and dividing by the brightest, 4, gives x = 1 and
    // y = 0.5. A uniform scale would cancel out here, so the scale of 0.5 is checked in the
    // settings above. The gamma effect passes these values on unchanged.
    const float4 p = pixel(dst);
    EXPECT_FLOAT_EQ(p.x, 1.f);  // weighted (4, 2, 1), brightest 4
    EXPECT_FLOAT_EQ(p.y, 0.5f);
    EXPECT_FLOAT_EQ(p.w, 1.f);

    // An operator the effect does not have fails the resolve with code 5.
    set1f(api.get(), context, "tonemapping.type", 9.f);
    resolve(api.get(), src, dst, 33);
    EXPECT_EQ(getLastError(api.get()), 5);
    // The tone-mapping effect fails with code 5 too, so it has to go before bloom is tested for
    // the same code.
    detachAllFromContext(api.get(), context, NODE_POST_EFFECT);

    // Bloom has no host path.
    PostEffectBase* bloom = CreatePostEffect(api.get(), "", 7);
    attachToContext(api.get(), bloom);
    releaseObject(bloom);
    resolve(api.get(), src, dst, 33);
    EXPECT_EQ(getLastError(api.get()), 5);
    detachAllFromContext(api.get(), context, NODE_POST_EFFECT);

    // The colour-space index is checked where it is set.
    PostEffectBase* colorSpace = CreatePostEffect(api.get(), "", 3);
    // Parameters can also be set on an effect that is attached to nothing. A refused index leaves
    // the earlier value, 0.
    set4f(api.get(), colorSpace, "colorspace", 7.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_EQ(static_cast<ColorSpaceFilterGpu*>(colorSpace)->getColorSpace(), 0);
    set4f(api.get(), colorSpace, "colorspace", 3.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(static_cast<ColorSpaceFilterGpu*>(colorSpace)->getColorSpace(), 3);
    releaseObject(colorSpace);
    for (FrameBufferBase* fb : {src, scratch, dst})
        releaseObject(fb);
}

namespace
{
// Makes no worlds and reports success; the test follows only its reference count.
class CountingFactory : public WorldFactoryBase
{
public:
    int create(Scene*, Array<WorldBase*>&, RenderContextSettings*) override { return 0; }
    int update(int, Scene*, Array<WorldBase*>&, RenderContextSettings*) override { return 0; }
};
}  // namespace

TEST_F(ContextApiTest, WorldFactoryOfTheCurrentContext)
{
    CountingFactory* factory = new CountingFactory();
    // The test's additional hold takes the count to 1, and the context's makes it 2.
    factory->addRef();
    setWorldFactory(api.get(), factory);
    EXPECT_EQ(context->getWorldFactory(), factory);
    EXPECT_EQ(factory->getRefCount(), 2);
    // Null does not remove the factory: the context keeps the one it has.
    setWorldFactory(api.get(), nullptr);
    EXPECT_EQ(context->getWorldFactory(), factory);

    ApiHolder other(create(DEVICE_CPU, 64, 64, 0));
    // Without a current context nobody keeps the factory, so no reference may be taken.
    setWorldFactory(other.get(), factory);
    EXPECT_EQ(factory->getRefCount(), 2);

    // A later factory lets this one go.
    CountingFactory* next = new CountingFactory();
    setWorldFactory(api.get(), next);
    EXPECT_EQ(factory->getRefCount(), 1);
    EXPECT_EQ(context->getWorldFactory(), next);
    // Two releases match the two holds of the test: the one from creation and the one from addRef.
    factory->release();
    factory->release();
    next->release();  // the context is its last holder
}

namespace
{
// A world that renders nothing but answers the abort test as a render's passes do: 17 when the
// scene's flag is up when its last pass ends. With `requestAfterLastTest` it asks for an abort
// itself through the engine's interface after that test, as another thread may do while the
// call returns.
struct AbortJournal
{
    // The handle through which the world raises its own request; the test has to set it before
    // rendering.
    Api* api = nullptr;
    bool requestAfterLastTest = false;
    // Counts the renders that reached a world, including aborted ones. Calls that end earlier
    // leave it alone.
    int renders = 0;
};

// Only render does anything. The scene and the journal are borrowed through plain pointers, so
// both have to be alive whenever it runs.
class AbortTestingWorld : public WorldBase
{
public:
    AbortTestingWorld(Scene* scene, AbortJournal* journal) : WorldBase(WORLD_CPU), m_scene(scene), m_journal(journal)
    {
    }
    void setCamera(Camera*) override {}
    s32 prepare(int2, int2, int2, const Option*) override { return 0; }
    s32 renderToRenderBuffer(int2, int2, int2, Option*, bool) override { return 0; }
    s32 render(int2, int2, FrameBufferBase*, Option*) override
    {
        ++m_journal->renders;
        // The flag is only read here. Taking the request back is left to the engine, and the test
        // checks that it happens exactly once.
        if (m_scene->isAbortRequested() != 0)
            return 17;
        // Comes after the flag test, so this request cannot end the render that raises it: the
        // call still returns 0, and the request is left for the next render.
        if (m_journal->requestAfterLastTest)
            abortRender(m_journal->api);
        return 0;
    }
    void setSamplerType(const char*) override {}
    void setFrameCount(s32) override {}
    void clearRenderBuffer(int2) override {}
    void readAov(half4*, s32, s32) override {}
    void readRenderBuffer(float4*, s32) override {}

private:
    Scene* m_scene;
    AbortJournal* m_journal;
};

// Passes the journal on to the worlds it makes, so the test can steer and count their renders
// without reaching the worlds themselves.
class AbortTestingFactory : public WorldFactoryBase
{
public:
    explicit AbortTestingFactory(AbortJournal* journal) : m_journal(journal) {}
    int create(Scene* scene, Array<WorldBase*>& worlds, RenderContextSettings*) override
    {
        worlds.pushBack(new AbortTestingWorld(scene, m_journal));
        return 0;
    }
    int update(int, Scene*, Array<WorldBase*>&, RenderContextSettings*) override { return 0; }

private:
    AbortJournal* m_journal;
};
}  // namespace

// Every abort request is answered by exactly one render, with status 17: the running one when it
// comes before the render's last test, otherwise the next one, whether the context has a scene
// then or not; the render after that is not aborted.
TEST_F(ContextApiTest, EachAbortRequestEndsExactlyOneRender)
{
    AbortJournal journal;
    journal.api = api.get();
    AbortTestingFactory* factory = new AbortTestingFactory(&journal);
    setWorldFactory(api.get(), factory);
    factory->release();  // the context holds it
    FrameBufferBase* fb = hostFrameBuffer(4, 4, make_float4(0.f));
    // Reads the code straight after the render, before another call on the handle can replace it.
    auto render = [&] {
        renderTile(api.get(), 0, 4, 0, 4, fb);
        return getLastError(api.get());
    };

    // No scene, none ever set: nothing renders, but the request ends the call.
    abortRender(api.get());
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(render(), 17);
    EXPECT_EQ(render(), 0);
    // Neither call reached a world, so the 17 came from the engine itself.
    EXPECT_EQ(journal.renders, 0);

    Scene* scene = CreateScene(api.get(), "scene", context);
    Camera* camera = CreateCamera(api.get(), "camera");
    setCurrent(api.get(), camera);
    // The table below means something only if a render reaches the world, so this is asserted
    // first: code 0 and one counted render.
    ASSERT_EQ(render(), 0);
    ASSERT_EQ(journal.renders, 1);

    // When the request is made, and the status of the two renders that follow. In the last case
    // the first render passes its flag test and returns 0, the second finds the flag up and
    // returns 17, and the third is back at 0.
    struct Case
    {
        const char* what;
        bool requestBefore;
        bool requestAfterLastTest;
        s32 first;   // the render's status
        s32 second;  // the next render's
    } cases[] = {
        {"no request", false, false, 0, 0},
        {"a request before the render", true, false, 17, 0},
        {"a request after the render's last test", false, true, 0, 17},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        if (c.requestBefore)
            abortRender(api.get());
        journal.requestAfterLastTest = c.requestAfterLastTest;
        EXPECT_EQ(render(), c.first);
        // Has to be off again before the next renders: the third one would pass its flag test and
        // raise a new request that stays pending after the case.
        journal.requestAfterLastTest = false;
        EXPECT_EQ(render(), c.second);
        EXPECT_EQ(render(), 0) << "a request outlived the render it ended";
    }

    // The scene goes (the context has none again): the request waits for the next call all the
    // same, and goes with it.
    context->detach(scene);
    releaseObject(scene);
    ASSERT_EQ(context->getSceneNode(), nullptr);
    // Remembered to show that the 17 below comes without any world being run, as it did before the
    // scene existed.
    const int renders = journal.renders;
    abortRender(api.get());
    EXPECT_EQ(render(), 17);
    EXPECT_EQ(render(), 0);
    EXPECT_EQ(journal.renders, renders);
    releaseObject(camera);
    releaseObject(fb);
}
