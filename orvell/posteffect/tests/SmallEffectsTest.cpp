// The small post effects: analytic results, and the same image on the host and on the device
// for a table of inputs and storages.
#include "PostEffectTestUtil.h"

#include <orvell/posteffect/SmallEffects.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace posttest;

namespace
{
// The alias is what TEST_F uses as the suite name, so these tests are reported as SmallEffects
// while sharing the common fixture.
typedef WithStandInGl SmallEffects;

// Builds pixels shaped like a running sum: a mean colour below 3 multiplied by the weight, and the
// weight itself in alpha. The compiler may evaluate the three colour draws in any order, so
// compare two results made from one returned vector instead of hard coding values for a seed.
std::vector<float4> accumulated(int w, int h, unsigned seed, float weightMin, float weightMax)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> c(0.f, 3.f);
    std::uniform_real_distribution<float> wt(weightMin, weightMax);
    std::vector<float4> out(size_t(w) * size_t(h));
    for (auto& p : out)
    {
        // One weight serves the whole pixel, so dividing the colour by alpha gives back the drawn
        // mean.
        const float weight = wt(rng);
        p = float4(c(rng) * weight, c(rng) * weight, c(rng) * weight, weight);
    }
    return out;
}

// Here b is the reference. The tolerance is absolute up to a magnitude of 1 and relative above it:
// with tol 1e-6 a reference of 24 allows 2.4e-5 and one of 0.1 allows 1e-6. A tol of 0 demands
// equal values.
void expectNear(const float4& a, const float4& b, float tol, const char* what)
{
    for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(a[k], b[k], tol * std::max(1.f, std::fabs(b[k]))) << what << " channel " << k;
}

// Selects the looser tolerance for half floats; image storage counts as full precision here.
bool isHalfStorage(Storage s)
{
    return s == HOST_H4 || s == DEV_H4;
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Analytic results (host and device)

TEST_F(SmallEffects, DownSamplingAveragesBlocksAndEdges)
{
    // Red holds the pixel's own index, y * 5 + x, so each block mean reveals which source pixels
    // went into it. The other channels are constant.
    std::vector<float4> src(25);
    for (int i = 0; i < 25; ++i)
        src[size_t(i)] = float4(float(i), 1.f, 2.f, 1.f);
    for (auto storage : {HOST_F4, DEV_F4})
    {
        FbPtr s = make(storage, 5, 5, &src);
        // At scale 2 the 5 x 5 source gives 3 blocks each way, the last ones cut by the edge. The
        // fourth column is there to show what a pixel without any source gets.
        FbPtr d = make(storage, 4, 3);
        DownSamplerGpu down;
        // The fraction is cut off, not rounded: 2.9 gives 2.
        const float two = 2.9f;
        down.setParameter("downsample.scale", &two);
        EXPECT_EQ(down.getScale(), 2);
        run(down, s.get(), d.get());
        std::vector<float4> out = readAll(d.get());
        // Edge blocks are divided by the number of pixels that exist, not by 4: the right one is
        // (4 + 9) / 2 = 6.5, where a fixed divisor would give 3.25.
        EXPECT_FLOAT_EQ(out[0].x, (0 + 1 + 5 + 6) / 4.f);
        EXPECT_FLOAT_EQ(out[2].x, (4 + 9) / 2.f);              // right edge: 2 pixels
        EXPECT_FLOAT_EQ(out[4 * 2 + 0].x, (20 + 21) / 2.f);    // bottom edge: 2 pixels
        EXPECT_FLOAT_EQ(out[4 * 2 + 2].x, 24.f);               // corner: 1 pixel
        EXPECT_FLOAT_EQ(out[4 * 2 + 2].w, 1.f);
        // Column 3 would start at source column 6 of 5, so nothing is averaged and the pixel
        // becomes opaque black.
        EXPECT_TRUE(out[3].x == 0.f && out[3].w == 1.f);       // wholly outside
    }
}

TEST_F(SmallEffects, DownSamplingScaleIsAtLeastOne)
{
    std::vector<float4> src(6, float4(2.f, 4.f, 6.f, 1.f));
    // All of these must end up as 1: fractions below 1, zero, negatives and NaN as well as 1
    // itself.
    for (float v : {0.5f, 0.f, -3.f, std::numeric_limits<float>::quiet_NaN(), 1.f})
    {
        DownSamplerGpu down;
        // Setting 5 first makes sure the 1 comes from the tested value. If a bad value were merely
        // ignored, getScale() would still return 5.
        const float big = 5.f;
        down.setParameter("downsample.scale", &big);
        down.setParameter("downsample.scale", &v);
        EXPECT_EQ(down.getScale(), 1) << v;
        for (auto storage : {HOST_F4, DEV_F4})
        {
            FbPtr s = make(storage, 3, 2, &src);
            FbPtr d = make(storage, 3, 2);
            run(down, s.get(), d.get());
            EXPECT_EQ(readAll(d.get())[5].y, 4.f);  // scale 1 copies
        }
    }
    DownSamplerGpu down;
    // 3e9 is beyond the largest 32 bit int, 2147483647. The one block then covers the whole
    // source, and destination pixel 1 must still count as outside it.
    const float huge = 3e9f;
    down.setParameter("downsample.scale", &huge);
    FbPtr s = make(DEV_F4, 3, 2, &src);
    FbPtr d = make(DEV_F4, 2, 2);
    run(down, s.get(), d.get());
    std::vector<float4> out = readAll(d.get());
    EXPECT_FLOAT_EQ(out[0].x, 2.f);
    EXPECT_TRUE(out[1].x == 0.f && out[1].w == 1.f);
}

TEST_F(SmallEffects, GammaIsAPowerCurveOnColour)
{
    std::vector<float4> src(4, float4(0.5f, 0.25f, 1.f, 0.5f));
    // This pixel adds an arbitrary fraction, a value above 1 and a zero to the exact copy check
    // below.
    src[3] = float4(0.1234567f, 3.f, 0.f, 0.7f);
    for (auto storage : {HOST_F4, DEV_F4})
    {
        FbPtr s = make(storage, 2, 2, &src);
        FbPtr d = make(storage, 2, 2);
        GammaCorrectionFilterGpu gamma;
        run(gamma, s.get(), d.get(), 1.f);
        std::vector<float4> same = readAll(d.get());
        // Gamma 1 has to return the same bits, so a power that is off in the last digit would fail
        // here.
        EXPECT_EQ(std::memcmp(same.data(), src.data(), sizeof(float4) * 4), 0);
        run(gamma, s.get(), d.get(), 2.2f);
        std::vector<float4> out = readAll(d.get());
        // 0.5 to the power 1 / 2.2 is about 0.7297. Alpha is left out of the curve, and 1 maps to
        // exactly 1.
        EXPECT_NEAR(out[0].x, 0.7297f, 1e-4f);
        EXPECT_EQ(out[0].w, 0.5f);
        EXPECT_EQ(out[0].z, 1.f);
    }
    // The free function has to agree with the effect for the same input.
    EXPECT_NEAR(applyGamma(2.2f, float4(0.5f)).x, 0.7297f, 1e-4f);
}

TEST_F(SmallEffects, NormalizationAveragesAndFillsSparseBlocks)
{
    // 8 x 4: the left 4 x 4 block is dense (weight 4 each), the right one sparse (weights
    // 1, 2 and 0 elsewhere).
    std::vector<float4> src(32, float4(4.f, 8.f, 12.f, 4.f));
    // Clears the right block first, so that the two pixels set below are its only samples.
    for (int y = 0; y < 4; ++y)
        for (int x = 4; x < 8; ++x)
            src[size_t(y * 8 + x)] = float4(0.f);
    // The block sums are (9, 3, 6) with a total weight of 3, which gives (3, 1, 2). All 16 pixels
    // receive that mean, including those without a sample of their own.
    src[5] = float4(3.f, 3.f, 3.f, 1.f);
    src[8 + 6] = float4(6.f, 0.f, 3.f, 2.f);
    for (auto storage : {HOST_F4, DEV_F4})
    {
        FbPtr s = make(storage, 8, 4, &src);
        FbPtr d = make(storage, 8, 4);
        NormalizationFilterGpu norm;
        run(norm, s.get(), d.get());
        std::vector<float4> out = readAll(d.get());
        expectNear(out[0], float4(1.f, 2.f, 3.f, 1.f), 1e-6f, "dense");
        for (int y = 0; y < 4; ++y)
            for (int x = 4; x < 8; ++x)
                expectNear(out[size_t(y * 8 + x)], float4(3.f, 1.f, 2.f, 1.f), 1e-6f, "sparse");

        // A block without any weight keeps its pixels, alpha 1.
        std::vector<float4> zero(16, float4(0.5f, 0.f, 0.f, 0.f));
        FbPtr zs = make(storage, 4, 4, &zero);
        FbPtr zd = make(storage, 4, 4);
        run(norm, zs.get(), zd.get());
        // The zero tolerance shows that the colour passes through without a division by the empty
        // weight sum.
        expectNear(readAll(zd.get())[7], float4(0.5f, 0.f, 0.f, 1.f), 0.f, "empty block");
    }
}

TEST_F(SmallEffects, VarianceShowsTheDifferenceOfTwoMeans)
{
    // Two running sums with their counts in a dense block: the same result on both paths.
    std::vector<float4> src(16, float4(2.f, 4.f, 1.f, 8.f));
    // The two means are 0.5 and 0.125. Each goes through the power 1 / 2.2 before the subtraction,
    // so the result is about 0.7297 - 0.3886 = 0.341. The curve belongs to this output: the run
    // below passes gamma 1 and still expects it.
    const float expected = std::fabs(std::pow(0.5f, 0.45454544f) - std::pow(0.125f, 0.45454544f));
    for (auto storage : {HOST_F4, DEV_F4})
    {
        FbPtr s = make(storage, 4, 4, &src);
        FbPtr d = make(storage, 4, 4);
        NormalizationFilterGpu norm;
        run(norm, s.get(), d.get(), 1.f, NormalizationFilterGpu::kAovVariance);
        expectNear(readAll(d.get())[9], float4(expected, expected, expected, 1.f), 1e-5f, "variance");
    }
}

TEST_F(SmallEffects, ShadowOpacityIsOneFormulaOnBothPaths)
{
    struct Case
    {
        float4 in;
        float4 out;
    };
    // The expected colour is (1 - min(1, x / y)) * z / w with alpha 1. For (1, 2, 1, 2) that is
    // 0.5 * 0.5 = 0.25. A zero y means no shadow, while a zero z or w makes the whole pixel 0,
    // alpha included.
    const Case cases[] = {
        {float4(1.f, 2.f, 1.f, 1.f), float4(0.5f, 0.5f, 0.5f, 1.f)},
        {float4(3.f, 2.f, 1.f, 1.f), float4(0.f, 0.f, 0.f, 1.f)},     // more light than unoccluded: no shadow
        {float4(1.f, 2.f, 1.f, 2.f), float4(0.25f, 0.25f, 0.25f, 1.f)},  // half of the samples on the catcher
        {float4(0.f, 4.f, 2.f, 2.f), float4(1.f, 1.f, 1.f, 1.f)},
        {float4(0.f, 0.f, 1.f, 1.f), float4(0.f, 0.f, 0.f, 1.f)},     // no light at all
        {float4(1.f, 2.f, 0.f, 1.f), float4(0.f, 0.f, 0.f, 0.f)},     // no catcher hit
        {float4(1.f, 2.f, 1.f, 0.f), float4(0.f, 0.f, 0.f, 0.f)},     // no sample
    };
    const int n = int(sizeof(cases) / sizeof(cases[0]));
    std::vector<float4> src;
    for (const Case& c : cases)
        src.push_back(c.in);
    for (auto storage : {HOST_F4, DEV_F4})
    {
        FbPtr s = make(storage, n, 1, &src);
        FbPtr d = make(storage, n + 1, 1);  // one pixel past the source
        NormalizationFilterShadow shadow;
        run(shadow, s.get(), d.get());
        std::vector<float4> out = readAll(d.get());
        for (int i = 0; i < n; ++i)
            expectNear(out[size_t(i)], cases[i].out, 1e-6f, "shadow");
        // Outside the source the result is opaque black, unlike a pixel without a catcher hit,
        // whose alpha is 0.
        expectNear(out[size_t(n)], float4(0.f, 0.f, 0.f, 1.f), 0.f, "outside the source");
    }
}

TEST_F(SmallEffects, LineWritesOnlyInsideTheDestination)
{
    struct Case
    {
        int2 offset, dim;
    };
    // On the 8 x 6 image these are a rectangle cut at the right and bottom, one cut at the left, a
    // column of full height, one wholly outside and one of zero width. The first may touch only x
    // 6 to 7 and y 4 to 5.
    const Case cases[] = {{{6, 4}, {5, 5}}, {{-2, 1}, {4, 2}}, {{3, 0}, {1, 6}}, {{9, 9}, {2, 2}}, {{1, 1}, {0, 3}}};
    const float color[4] = {0.f, 1.f, 0.f, 1.f};
    for (const Case& c : cases)
    {
        std::vector<float4> results[2];
        int k = 0;
        for (auto storage : {HOST_F4, DEV_F4})
        {
            std::vector<float4> base(48, float4(0.25f));
            FbPtr d = make(storage, 8, 6, &base);
            RenderLine line;
            // The offset and dim parameters travel as integer bits behind a float pointer. Passing
            // real floats here would give the effect different numbers.
            line.setParameter("offset", reinterpret_cast<const float*>(&c.offset));
            line.setParameter("dim", reinterpret_cast<const float*>(&c.dim));
            line.setParameter("color", color);
            // The line draws over what the destination already holds, so it runs without a source.
            run(line, nullptr, d.get());
            // Index 0 is the host and 1 the device, which is how to read "path" in the failure
            // message.
            results[k++] = readAll(d.get());
        }
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 8; ++x)
            {
                // The rectangle is half open, so the pixel at offset + dim is already outside.
                // Pixels outside must keep the exact bits of the base image.
                const bool in = x >= c.offset.x && x < c.offset.x + c.dim.x && y >= c.offset.y &&
                                y < c.offset.y + c.dim.y;
                const float4 expected = in ? float4(0.f, 1.f, 0.f, 1.f) : float4(0.25f);
                for (int p = 0; p < 2; ++p)
                    EXPECT_EQ(std::memcmp(&results[p][size_t(y * 8 + x)], &expected, sizeof(float4)), 0)
                        << "path " << p << " pixel " << x << "," << y << " offset " << c.offset.x;
            }
    }
}

// ---------------------------------------------------------------------------------------------
// Host and device agree, for every effect and storage combination

TEST_F(SmallEffects, HostAndDeviceGiveTheSameImage)
{
    struct EffectCase
    {
        const char* name;
        // A factory and not an object, because the host and the device each run their own instance
        // and share no state.
        std::function<PostEffectBase*()> make;
        float gamma;
        int aov;
        int2 srcSize, dstSize;
        // A minimum of 0 lets nearly empty pixels into the normalization and shadow cases.
        float weightMin;
        bool allStorages;  // else float4 and half storage only (each variant is a kernel build)
    };
    // Most sizes are 13 x 7, which is no multiple of the 4 x 4 normalization block, so cut blocks
    // at the right and bottom are compared too.
    const EffectCase effects[] = {
        {"down 1", [] { return new DownSamplerGpu(); }, 1.f, 32, {13, 7}, {13, 7}, 0.5f, false},
        {"down 3", [] {
             // At scale 3 the 13 x 7 source needs 5 x 3 blocks, rounded up. The last column
             // averages only source column 12 and the last row only source row 6.
             auto* e = new DownSamplerGpu();
             const float s = 3.f;
             e->setParameter("downsample.scale", &s);
             return e;
         }, 1.f, 32, {13, 7}, {5, 3}, 0.5f, true},
        {"gamma 2.2", [] { return new GammaCorrectionFilterGpu(); }, 2.2f, 32, {13, 7}, {13, 7}, 0.5f, true},
        {"gamma 0.8 larger dst", [] { return new GammaCorrectionFilterGpu(); }, 0.8f, 32, {5, 3}, {7, 4}, 0.5f, false},
        {"normalize", [] { return new NormalizationFilterGpu(); }, 1.f, 32, {13, 7}, {13, 7}, 0.f, true},
        {"normalize depth", [] { return new NormalizationFilterGpu(); }, 1.f, 7, {13, 7}, {13, 7}, 0.f, false},
        {"variance", [] { return new NormalizationFilterGpu(); }, 1.f, 14, {8, 8}, {8, 8}, 1.5f, false},
        {"shadow", [] { return new NormalizationFilterShadow(); }, 1.f, 11, {13, 7}, {13, 7}, 0.f, false},
    };
    struct StoragePair
    {
        Storage hostSrc, hostDst, devSrc, devDst;
    };
    // Order matters: cases without allStorages use just the first two rows. The loop below has the
    // row counts 6 and 2 written out, so a new row needs a new count. Where the device uses an
    // image, the host reference uses plain floats.
    const StoragePair pairs[] = {{HOST_F4, HOST_F4, DEV_F4, DEV_F4},
                                 {HOST_H4, HOST_H4, DEV_H4, DEV_H4},
                                 {HOST_F4, HOST_H4, DEV_F4, DEV_H4},
                                 {HOST_H4, HOST_F4, DEV_H4, DEV_F4},
                                 {HOST_F4, HOST_F4, DEV_F4, DEV_IMAGE},
                                 {HOST_F4, HOST_F4, DEV_IMAGE, DEV_F4}};
    unsigned seed = 5;
    for (const EffectCase& e : effects)
        for (int pi = 0; pi < (e.allStorages ? 6 : 2); ++pi)
        {
            const StoragePair& p = pairs[pi];
            // Both paths get the same vector, while seed++ gives each storage pair a new one. A
            // case inserted in the table shifts the seeds of all that follow.
            const std::vector<float4> input = accumulated(e.srcSize.x, e.srcSize.y, seed++, e.weightMin, 4.f);
            FbPtr hs = make(p.hostSrc, e.srcSize.x, e.srcSize.y, &input);
            FbPtr hd = make(p.hostDst, e.dstSize.x, e.dstSize.y);
            FbPtr ds = make(p.devSrc, e.srcSize.x, e.srcSize.y, &input);
            FbPtr dd = make(p.devDst, e.dstSize.x, e.dstSize.y);
            std::unique_ptr<PostEffectBase> hostEffect(e.make()), devEffect(e.make());
            run(*hostEffect, hs.get(), hd.get(), e.gamma, e.aov);
            run(*devEffect, ds.get(), dd.get(), e.gamma, e.aov);
            const std::vector<float4> hostOut = readAll(hd.get());
            const std::vector<float4> devOut = readAll(dd.get());
            // Must stop the test on a mismatch, because the loop below indexes devOut by the
            // host's size.
            ASSERT_EQ(hostOut.size(), devOut.size());
            // Half storage may round a power computed a few ulps apart to neighbouring halves.
            const float tol = isHalfStorage(p.hostDst) ? 1e-3f : 2e-6f;
            for (size_t i = 0; i < hostOut.size(); ++i)
            {
                SCOPED_TRACE(std::string(e.name) + " storage " + std::to_string(int(p.devSrc)) + "->" +
                             std::to_string(int(p.devDst)) + " pixel " + std::to_string(i));
                // The host result is the reference, so the tolerance scales with its magnitude.
                expectNear(devOut[i], hostOut[i], tol, e.name);
            }
        }
}
