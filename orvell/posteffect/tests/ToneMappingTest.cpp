// Tone mapping: the operators against their formulas on constant images, the reduction on small
// and large images, the host and the device against each other, and simple tone mapping.
#include "PostEffectTestUtil.h"

#include <orvell/posteffect/ToneMapping.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace posttest;

namespace
{
typedef WithStandInGl ToneMappingTest;

const float kGrey = 0.4627451f;  // 118/255

// The three weights add up to 1, so a white pixel of value 1 has luminance 1. For the (1, 2, 3)
// used below the result is about 1.8595.
float luminance(float r, float g, float b)
{
    return 0.212671f * r + 0.715160f * g + 0.072169f * b;
}

using posttest::set;

// Only picks the class. The caller has to pair it with frame buffers of the matching side, as the
// tests do with the same flag.
std::unique_ptr<ToneMappingBase> makeToneMapping(bool device)
{
    if (device)
        return std::unique_ptr<ToneMappingBase>(new ToneMappingGpu());
    return std::unique_ptr<ToneMappingBase>(new ToneMappingCpu());
}

// The tolerance is relative to the wanted value above 1 and absolute below it; with relTol 0 the
// values must be equal.
void expectNear4(const float4& got, const float4& want, float relTol, const std::string& what)
{
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], want[k], relTol * std::max(1.f, std::fabs(want[k]))) << what << " channel " << k;
}

// Returns n pixels of colour times weight with the weight in alpha. About emptyShare of them are
// unsampled and zero in all four channels; a share of 0 yields none, since the draw is never below
// 0.
std::vector<float4> randomAccumulated(int n, unsigned seed, float emptyShare)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> c(0.f, 5.f);
    std::uniform_real_distribution<float> wt(0.5f, 8.f);
    std::uniform_real_distribution<float> u(0.f, 1.f);
    std::vector<float4> out(static_cast<size_t>(n));
    for (auto& p : out)
    {
        const float w = u(rng) < emptyShare ? 0.f : wt(rng);
        p = float4(c(rng) * w, c(rng) * w, c(rng) * w, w);
    }
    return out;
}
}  // namespace

TEST(ToneMappingParameters, NamesConversionsAndDefaults)
{
    ToneMappingCpu tm;
    // A live reference: the checks below see each later parameter change through it without asking
    // again.
    const auto& s = tm.getSettings();
    EXPECT_EQ(s.m_type, TM_NONE);
    EXPECT_FLOAT_EQ(s.m_photoSensitivity, 100.f);
    EXPECT_FLOAT_EQ(s.m_photoFstop, 2.8f);
    EXPECT_FLOAT_EQ(s.m_reinhardPostscale, 1.2f);
    set(tm, "tonemapping.type", 2.7f);
    // The number is truncated to a type: 2.7 selects 2, where rounding would select 3.
    EXPECT_EQ(s.m_type, TM_PHOTO_LINEAR);
    set(tm, "tonemapping.exponential.intensity", 1.5f);
    // The intensity is clamped to the range 0 to 1, so 1.5 becomes 1 and -0.5 becomes 0.
    EXPECT_FLOAT_EQ(s.m_expIntensity, 1.f);
    set(tm, "tonemapping.exponential.intensity", -0.5f);
    EXPECT_FLOAT_EQ(s.m_expIntensity, 0.f);
    set(tm, "Tonemapping.Type", 4.f);  // names are exact
    tm.setParameter("tonemapping.type", nullptr);
    set(tm, "tonemapping.unknown", 4.f);
    // Covers the three calls before it: a name in the wrong case, a null value and an unknown name
    // all leave the type as it was.
    EXPECT_EQ(s.m_type, TM_PHOTO_LINEAR);
    // Switching operators keeps every operator's settings.
    set(tm, "tonemapping.linear.scale", 3.f);
    set(tm, "tonemapping.type", 5.f);
    set(tm, "tonemapping.type", 1.f);
    // The scale was set while another operator was active and has survived the switches to 5 and
    // 1.
    EXPECT_FLOAT_EQ(s.m_linearScale, 3.f);
    // Zero stays 0 and a power of two stays itself; 257 is the first value past 256 and goes to
    // 512.
    EXPECT_EQ(nextPowerOfTwo(0), 0);
    EXPECT_EQ(nextPowerOfTwo(1), 1);
    EXPECT_EQ(nextPowerOfTwo(257), 512);
    EXPECT_EQ(nextPowerOfTwo(1024), 1024);
    // Rounds up to a multiple of the second argument; an exact multiple is not raised.
    EXPECT_EQ(roundUp(1, 256), 256);
    EXPECT_EQ(roundUp(512, 256), 512);
}

// A constant image (weighted value (1, 2, 3)) with one unsampled pixel, on the host and on the
// device, small (one reduction group) and large (several), against each operator's formula.
TEST_F(ToneMappingTest, ConstantImageThroughEveryOperator)
{
    const float gamma = 2.2f;
    struct Case
    {
        const char* name;
        std::function<void(PostEffectBase&)> setup;
        // scale of red, green and blue for mean luminance meanY (the empty pixel counts as black)
        std::function<float4(float meanY)> expected;
    };
    // The image holds (2, 4, 6) with weight 2, so this is its value after division by the weight.
    const float4 w = float4(1.f, 2.f, 3.f, 1.f);
    // Scales colour only. Apart from the exponential case, the operators are expected to leave
    // alpha at 1.
    auto scaled = [w](float k) { return float4(w.x * k, w.y * k, w.z * k, 1.f); };
    // Where a case sets only the type, its formula relies on the default settings: 1.25 in
    // autolinear, for instance, or the postscale 1.2 in reinhard. Changing a default breaks these
    // rows. Maxwhite divides by the brightest component, 3.
    const Case cases[] = {
        {"none", [](PostEffectBase&) {}, [&](float) { return w; }},
        {"linear", [](PostEffectBase& e) { set(e, "tonemapping.type", 1.f); set(e, "tonemapping.linear.scale", 0.5f); },
         [&](float) { return scaled(0.5f); }},
        {"photolinear", [](PostEffectBase& e) { set(e, "tonemapping.type", 2.f); },
         [&](float) { return scaled(0.45169497f); }},
        {"autolinear", [](PostEffectBase& e) { set(e, "tonemapping.type", 3.f); },
         [&](float meanY) { return scaled(1.25f / meanY * std::pow(kGrey, gamma)); }},
        {"maxwhite", [](PostEffectBase& e) { set(e, "tonemapping.type", 4.f); },
         [&](float) { return scaled(1.f / 3.f); }},
        {"reinhard", [](PostEffectBase& e) { set(e, "tonemapping.type", 5.f); },
         [&](float meanY) {
             // With the defaults yw is 0.375, so yw * yw is 0.140625.
             const float yw = 1.f * 0.1f * 3.75f;
             // The mean luminance enters only here. For 35 pixels meanY is about 1.8064 and pScale
             // about 0.0664.
             const float pScale = 1.2f * 1.f * 0.1f / meanY;
             // This is the pixel's own luminance before any scaling. With y = 1.8595 the last
             // factor is 14.223 / 2.8595 = 4.974, so the 35 pixel image is scaled by about 0.330.
             const float y = luminance(1.f, 2.f, 3.f);
             return scaled(pScale * (1.f + y / (yw * yw)) / (1.f + y));
         }},
        {"exponential", [](PostEffectBase& e) {
             set(e, "tonemapping.type", 6.f);
             set(e, "tonemapping.exponential.exposure", 1.f);
             set(e, "tonemapping.exponential.intensity", 0.5f);
         },
         [&](float) {
             // q = w * 2, then q / (q * 0.5 + 1), alpha included.
             auto f = [](float v) { return 2.f * v / (2.f * v * 0.5f + 1.f); };
             // An exposure of 1 doubles the input. The results are 2 / 2 = 1, 4 / 3 and 6 / 4 =
             // 1.5, and alpha comes out as 1 because the curve maps 1 to 1 at these settings.
             return float4(f(1.f), f(2.f), f(3.f), f(1.f));
         }},
    };
    for (int2 size : {int2{7, 5}, int2{40, 30}})
    {
        const int n = size.x * size.y;
        std::vector<float4> input(size_t(n), float4(2.f, 4.f, 6.f, 2.f));
        // A weight of 0 checks that the division by the weight is avoided and that the pixel still
        // counts in the mean.
        input[3] = float4(0.f, 0.f, 0.f, 0.f);
        // The sum covers n - 1 lit pixels but is divided by all n: for 35 pixels the factor is 34
        // / 35, about 0.971.
        const float meanY = luminance(1.f, 2.f, 3.f) * float(n - 1) / float(n);
        for (const Case& c : cases)
            for (bool device : {false, true})
            {
                SCOPED_TRACE(std::string(c.name) + (device ? " device " : " host ") + std::to_string(n));
                FbPtr src = make(device ? DEV_F4 : HOST_F4, size.x, size.y, &input);
                FbPtr dst = make(device ? DEV_F4 : HOST_F4, size.x, size.y);
                auto tm = makeToneMapping(device);
                // The operator is chosen before the run, so each case starts from a new effect
                // with default settings.
                c.setup(*tm);
                run(*tm, src.get(), dst.get(), gamma);
                const std::vector<float4> out = readAll(dst.get());
                // The first and the last pixel are checked, so an operator pass that stops short
                // of the end of the image is noticed.
                expectNear4(out[0], c.expected(meanY), 2e-6f, c.name);
                expectNear4(out[size_t(n - 1)], c.expected(meanY), 2e-6f, c.name);
                // An unsampled pixel stays empty under every operator.
                expectNear4(out[3], float4(0.f, 0.f, 0.f, 0.f), 0.f, c.name);
            }
    }
}

TEST_F(ToneMappingTest, PhotoLinearUsesTheDisplayGammaOnlyInItsScale)
{
    // White with weight 1 makes the output equal to the operator's scale, which can then be read
    // directly from red.
    std::vector<float4> input(4, float4(1.f, 1.f, 1.f, 1.f));
    for (bool device : {false, true})
        for (float gamma : {1.f, 2.2f})
        {
            FbPtr src = make(device ? DEV_F4 : HOST_F4, 2, 2, &input);
            FbPtr dst = make(device ? DEV_F4 : HOST_F4, 2, 2);
            auto tm = makeToneMapping(device);
            set(*tm, "tonemapping.type", 2.f);
            run(*tm, src.get(), dst.get(), gamma);
            // Only the gamma passed to run differs between the two expected scales. The value for
            // 2.2 is the one the photolinear case above uses.
            EXPECT_NEAR(readAll(dst.get())[0].x, gamma == 1.f ? 0.17916594f : 0.45169497f, 1e-6f);
        }
}

// Images without light: the statistics are 0 and every operator still gives finite black.
TEST_F(ToneMappingTest, BlackImagesStayBlackAndFinite)
{
    // The weight of 3 marks these pixels as sampled, so they must come out with alpha 1, unlike
    // unsampled ones. At 300 pixels the image is also larger than 256, which takes the device
    // reduction past a single group.
    std::vector<float4> input(300, float4(0.f, 0.f, 0.f, 3.f));
    for (bool device : {false, true})
        for (float type : {3.f, 4.f, 5.f})
        {
            SCOPED_TRACE(std::to_string(type) + (device ? " device" : " host"));
            FbPtr src = make(device ? DEV_F4 : HOST_F4, 20, 15, &input);
            FbPtr dst = make(device ? DEV_F4 : HOST_F4, 20, 15);
            auto tm = makeToneMapping(device);
            set(*tm, "tonemapping.type", type);
            run(*tm, src.get(), dst.get());
            // NaN compares unequal to everything, so this check catches it as well as infinities
            // and stray light.
            for (const float4& p : readAll(dst.get()))
                ASSERT_TRUE(p.x == 0.f && p.y == 0.f && p.z == 0.f && p.w == 1.f);
        }
}

TEST_F(ToneMappingTest, MaxWhiteScalesTheBrightestComponentToOne)
{
    // The sizes lie on both sides of the 256 element step of the reduction: one pixel, exactly
    // 256, one more, and several times as many.
    for (int n : {1, 256, 257, 1000})
        for (bool device : {false, true})
        {
            std::vector<float4> input(size_t(n), float4(0.5f, 0.25f, 1.f, 1.f));
            // Divided by its weight of 2 the pixel is (4, 1, 0.5). If the maximum were taken
            // before that division it would be 8, and this pixel's red would come out as 0.5.
            input[size_t(n / 2)] = float4(8.f, 2.f, 1.f, 2.f);  // weighted brightest component 4
            FbPtr src = make(device ? DEV_F4 : HOST_F4, n, 1, &input);
            FbPtr dst = make(device ? DEV_F4 : HOST_F4, n, 1);
            auto tm = makeToneMapping(device);
            set(*tm, "tonemapping.type", 4.f);
            run(*tm, src.get(), dst.get());
            const std::vector<float4> out = readAll(dst.get());
            EXPECT_FLOAT_EQ(out[size_t(n / 2)].x, 1.f) << n << (device ? " device" : " host");
            // With a single pixel the bright one is the whole image. Otherwise pixel 0 has blue 1,
            // which becomes 1 / 4.
            if (n > 1)
            {
                EXPECT_FLOAT_EQ(out[0].z, 0.25f) << n << (device ? " device" : " host");
            }
        }
}

// The device reduction's work buffers: small images are padded to one full group, larger ones
// reduce over a power of two; they are kept and only grow.
TEST_F(ToneMappingTest, ReductionWorkBuffersAreSizedAndReused)
{
    // One effect goes through all the steps, because the test is about what it keeps from one run
    // to the next.
    ToneMappingGpu tm;
    set(tm, "tonemapping.type", 3.f);
    struct Step
    {
        int w, h;
        u64 weighted, partial;
    };
    // The steps depend on their order. 1, 256 and 257 pixels all need 512 elements, 1000 need 1024
    // and 4096 need 4096. The partial buffer has one element for every 256 weighted ones. The last
    // step needs little but must still see the sizes left by 64 x 64.
    const Step steps[] = {{1, 1, 512, 2}, {16, 16, 512, 2}, {257, 1, 512, 2}, {40, 25, 1024, 4},
                          {64, 64, 4096, 16}, {10, 10, 4096, 16}};
    const cmx::Buffer<float4>* weighted = nullptr;
    for (const Step& st : steps)
    {
        std::vector<float4> input(size_t(st.w * st.h), float4(1.f, 1.f, 1.f, 1.f));
        FbPtr src = make(DEV_F4, st.w, st.h, &input);
        FbPtr dst = make(DEV_F4, st.w, st.h);
        run(tm, src.get(), dst.get());
        // Has to end the test when there is no buffer, since the next lines dereference it.
        ASSERT_NE(tm.getWeightedBuffer(), nullptr);
        EXPECT_EQ(tm.getWeightedBuffer()->getSize(), st.weighted) << st.w << "x" << st.h;
        EXPECT_EQ(tm.getPartialBuffer()->getSize(), st.partial) << st.w << "x" << st.h;
        // Width 10 identifies the last step, the only one that is smaller than its predecessor.
        if (st.w == 10)
        {
            EXPECT_EQ(tm.getWeightedBuffer(), weighted);  // the larger buffers stay
        }
        // Stored only after the comparison, so in the next step it still names the buffer of the
        // previous run.
        weighted = tm.getWeightedBuffer();
        // A white image maps to 1.25 * grey everywhere.
        EXPECT_NEAR(readAll(dst.get())[0].x, 1.25f * kGrey, 1e-6f) << st.w << "x" << st.h;
    }
}

// A second device: the work buffers of the first are let go and made anew on it.
TEST_F(ToneMappingTest, AnotherDeviceGetsNewWorkBuffers)
{
    ToneMappingGpu tm;
    set(tm, "tonemapping.type", 4.f);
    // 4096 pixels make the first buffers large, so a later size of 512 can only come from new
    // ones. The brightest component is 4.
    std::vector<float4> big(64 * 64, float4(1.f, 2.f, 4.f, 1.f));
    FbPtr src = make(DEV_F4, 64, 64, &big);
    FbPtr dst = make(DEV_F4, 64, 64);
    run(tm, src.get(), dst.get());
    ASSERT_EQ(tm.getWeightedBuffer()->m_device, cmxtest::clDevice());

    cmx::DeviceConfig config;
    cmx::Device* other = cmx::createDevice(cmx::TYPE_CL, &config);
    ASSERT_NE(other, nullptr);
    {
        std::vector<float4> small(4, float4(2.f, 1.f, 0.5f, 1.f));
        // Created by hand, because make takes no device. The inner scope releases both frame
        // buffers before the device is deleted.
        FbPtr s(createFrameBuffer(FB_RGBA32, other));
        FbPtr d(createFrameBuffer(FB_RGBA32, other));
        s->resize(2, 2);
        d->resize(2, 2);
        s->writeRect(0, 2, 0, 2, small.data());
        tm.setSrc(s.get());
        tm.setDst(d.get());
        // The parameters have to name the same device as the frame buffers, so apply is called
        // directly here and not through run.
        PostEffectParams params;
        params.m_device = other;
        tm.apply(params);
        // Waits for the queued work on this device before the results are examined.
        cmx::finishDevice(other);
        EXPECT_EQ(tm.getWeightedBuffer()->m_device, other);
        // Buffers otherwise only grow, so 512 instead of 4096 shows that the old size was not
        // carried over to the new device.
        EXPECT_EQ(tm.getWeightedBuffer()->getSize(), 512u);
        EXPECT_EQ(tm.getPartialBuffer()->m_device, other);
        EXPECT_FLOAT_EQ(readAll(d.get())[0].x, 1.f);
        // The brightest component is 2, so 0.5 becomes 0.25.
        EXPECT_FLOAT_EQ(readAll(d.get())[0].z, 0.25f);
    }
    // The effect still holds buffers on `other`; they go before the device does.
    {
        // The 2 x 2 image takes just the first four pixels of the large vector.
        FbPtr s = make(DEV_F4, 2, 2, &big);
        FbPtr d = make(DEV_F4, 2, 2);
        run(tm, s.get(), d.get());
    }
    // Confirms that the run above has moved the effect back, which must have happened before the
    // other device is deleted.
    EXPECT_EQ(tm.getWeightedBuffer()->m_device, cmxtest::clDevice());
    cmx::deleteDevice(other);
}

TEST_F(ToneMappingTest, HostAndDeviceAgree)
{
    struct StoragePair
    {
        Storage hostSrc, hostDst, devSrc, devDst;
        float tol;
    };
    // The half row has the widest tolerance because of the coarser storage. Image rows are
    // compared with a host run in plain floats.
    const StoragePair pairs[] = {{HOST_F4, HOST_F4, DEV_F4, DEV_F4, 1e-5f},
                                 {HOST_H4, HOST_H4, DEV_H4, DEV_H4, 2e-3f},
                                 {HOST_F4, HOST_F4, DEV_F4, DEV_IMAGE, 1e-5f},
                                 {HOST_F4, HOST_F4, DEV_IMAGE, DEV_F4, 1e-5f}};
    // 16 x 16 is exactly 256 pixels and 17 x 16 just over, so both sides of the group size are
    // compared; 13 x 7 is the size that also runs with the other storages.
    const int2 sizes[] = {{1, 1}, {13, 7}, {16, 16}, {17, 16}, {40, 30}};
    unsigned seed = 11;
    for (int type = 0; type <= 6; ++type)
        for (int pi = 0; pi < 4; ++pi)
            for (int2 size : sizes)
            {
                // Leaves 5 sizes for the first pair and one for each of the other three, 8 runs
                // per operator.
                if (pi > 0 && size.x != 13)
                    continue;  // storages once per operator
                const StoragePair& p = pairs[pi];
                SCOPED_TRACE("type " + std::to_string(type) + " pair " + std::to_string(pi) + " size " +
                             std::to_string(size.x) + "x" + std::to_string(size.y));
                // About a tenth of the pixels are unsampled, so their handling is compared under
                // every operator too.
                const std::vector<float4> input = randomAccumulated(size.x * size.y, seed++, 0.1f);
                FbPtr hs = make(p.hostSrc, size.x, size.y, &input);
                FbPtr hd = make(p.hostDst, size.x, size.y);
                FbPtr ds = make(p.devSrc, size.x, size.y, &input);
                FbPtr dd = make(p.devDst, size.x, size.y);
                ToneMappingCpu host;
                ToneMappingGpu dev;
                // Both effects get identical settings through their common base. Parameters of
                // operators that are not selected do no harm, so one list serves all types.
                for (PostEffectBase* e : {static_cast<PostEffectBase*>(&host), static_cast<PostEffectBase*>(&dev)})
                {
                    set(*e, "tonemapping.type", float(type));
                    set(*e, "tonemapping.linear.scale", 0.7f);
                    set(*e, "tonemapping.exponential.exposure", -0.5f);
                    set(*e, "tonemapping.reinhard02.burn", 2.f);
                }
                run(host, hs.get(), hd.get(), 1.8f);
                run(dev, ds.get(), dd.get(), 1.8f);
                const std::vector<float4> h = readAll(hd.get());
                const std::vector<float4> d = readAll(dd.get());
                for (size_t i = 0; i < h.size(); ++i)
                    expectNear4(d[i], h[i], p.tol, "pixel " + std::to_string(i));
            }
}

TEST_F(ToneMappingTest, RefusedApplicationsWriteNothing)
{
    std::vector<float4> input(6, float4(1.f, 1.f, 1.f, 1.f));
    // A value that none of the runs would produce from white input, so any write to the
    // destination shows.
    const std::vector<float4> marker(6, float4(9.f, 9.f, 9.f, 9.f));
    for (bool device : {false, true})
    {
        FbPtr src = make(device ? DEV_F4 : HOST_F4, 3, 2, &input);
        FbPtr dst = make(device ? DEV_F4 : HOST_F4, 3, 2, &marker);
        FbPtr other = make(device ? DEV_F4 : HOST_F4, 2, 3);
        auto tm = makeToneMapping(device);
        set(*tm, "tonemapping.type", 7.f);
        // Setting type 7 is accepted; the error, code 5, comes only when the effect is applied.
        // NaN behaves the same way.
        EXPECT_OV_ERROR(run(*tm, src.get(), dst.get()), 5);
        set(*tm, "tonemapping.type", std::numeric_limits<float>::quiet_NaN());
        EXPECT_OV_ERROR(run(*tm, src.get(), dst.get()), 5);
        EXPECT_EQ(readAll(dst.get())[0].x, 9.f);
        set(*tm, "tonemapping.type", 1.f);
        // The type is valid again, so only the size is left to refuse, with code 4. 3 x 2 and 2 x
        // 3 have the same number of pixels: width and height are compared, not the count.
        EXPECT_OV_ERROR(run(*tm, src.get(), other.get()), 4);
    }
    ToneMappingGpu gpu;
    FbPtr src = make(DEV_U8, 3, 2);
    FbPtr dst = make(DEV_F4, 3, 2);
    // A new effect has type none, so it is the 8 bit source that is refused here, not the
    // operator.
    EXPECT_OV_ERROR(run(gpu, src.get(), dst.get()), 5);
}

// ---------------------------------------------------------------------------------------------

TEST_F(ToneMappingTest, SimpleToneMappingFormulas)
{
    struct Case
    {
        float exposure, contrast, tonemap;
        float4 in, out;
    };
    // The curve's value at 1: (2.51 + 0.03) / (2.43 + 0.59 + 0.14), about 0.804.
    const float aces1 = 2.54f / 3.16f;
    // Contrast works around 0.5 and comes before exposure: ((c - 0.5) * contrast + 0.5) *
    // 2^exposure. In the last row 1 becomes 1.5 * 0.5 = 0.75 and 0 becomes -0.25, as negatives
    // survive while the curve is off. With the curve on, -2 must be cut to 0 before it, because
    // the formula alone gives about 1.15 there. Large values are limited to 1. Alpha is set to 1
    // and does not divide the colour.
    const Case cases[] = {
        {1.f, 1.f, 0.f, float4(0.25f, 1.f, 3.f, 0.5f), float4(0.5f, 2.f, 6.f, 1.f)},
        {2.f, 0.f, 0.f, float4(0.25f, 1.f, 3.f, 0.5f), float4(2.f, 2.f, 2.f, 1.f)},
        {0.f, 1.f, 1.f, float4(1.f, -2.f, 0.f, 1.f), float4(aces1, 0.f, 0.f, 1.f)},
        {0.f, 1.f, 1.f, float4(100.f, 0.5f, 0.f, 1.f), float4(1.f, 0.5f * (2.51f * 0.5f + 0.03f) / (0.5f * (2.43f * 0.5f + 0.59f) + 0.14f), 0.f, 1.f)},
        {-1.f, 2.f, 0.f, float4(1.f, 0.5f, 0.f, 1.f), float4(0.75f, 0.25f, -0.25f, 1.f)},
    };
    for (const Case& c : cases)
        for (bool device : {false, true})
        {
            std::vector<float4> input(4, c.in);
            FbPtr src = make(device ? DEV_F4 : HOST_F4, 2, 2, &input);
            FbPtr dst = make(device ? DEV_F4 : HOST_F4, 2, 2);
            SimpleToneMapping stm;
            set(stm, "exposure", c.exposure);
            set(stm, "contrast", c.contrast);
            set(stm, "tonemap", c.tonemap);
            run(stm, src.get(), dst.get());
            expectNear4(readAll(dst.get())[3], c.out, 1e-5f, device ? "device" : "host");
        }
    SimpleToneMapping stm;
    set(stm, "tonemap", 0.5f);  // truncated: off
    EXPECT_EQ(stm.getApplyToneMap(), 0);
    set(stm, "tonemap", -2.f);
    // The switch is stored as 0 or 1: any number that is not 0 after truncation, even a negative
    // one, turns the curve on.
    EXPECT_EQ(stm.getApplyToneMap(), 1);
    stm.setParameter("exposure", nullptr);
    // A null value is ignored, so the exposure keeps its default of 0.
    EXPECT_EQ(stm.getExposure(), 0.f);
}

TEST_F(ToneMappingTest, SimpleToneMappingHostAndDeviceAgree)
{
    // No empty pixels are needed here, as this effect does not treat alpha as a weight. The
    // products reach up to 40, well into the flat part of the curve.
    const std::vector<float4> input = randomAccumulated(13 * 7, 3, 0.f);
    // Each row lists host source, host destination, device source and device destination, in that
    // order.
    const Storage pairs[][4] = {{HOST_F4, HOST_F4, DEV_F4, DEV_F4},
                                {HOST_H4, HOST_H4, DEV_H4, DEV_H4},
                                {HOST_F4, HOST_F4, DEV_IMAGE, DEV_IMAGE}};
    for (float curve : {0.f, 1.f})
        for (const auto& p : pairs)
        {
            FbPtr hs = make(p[0], 13, 7, &input);
            FbPtr hd = make(p[1], 13, 7);
            FbPtr ds = make(p[2], 13, 7, &input);
            FbPtr dd = make(p[3], 13, 7);
            SimpleToneMapping host, dev;
            // One loop sets both effects, so their parameters cannot drift apart.
            for (SimpleToneMapping* e : {&host, &dev})
            {
                set(*e, "exposure", -1.5f);
                set(*e, "contrast", 1.3f);
                set(*e, "tonemap", curve);
            }
            run(host, hs.get(), hd.get());
            run(dev, ds.get(), dd.get());
            const std::vector<float4> h = readAll(hd.get());
            const std::vector<float4> d = readAll(dd.get());
            // The host destination decides: the half row is the only one with H4 there.
            const float tol = p[1] == HOST_H4 ? 2e-3f : 1e-5f;
            for (size_t i = 0; i < h.size(); ++i)
                expectNear4(d[i], h[i], tol, "pixel " + std::to_string(i));
        }
}
