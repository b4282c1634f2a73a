// Bloom (device only) against the Gaussian it adds, and the colour-space effect: its matrices,
// its neutral white, its refusals and the host against the device.
#include "PostEffectTestUtil.h"

#include <orvell/posteffect/BloomColorSpace.h>

#include <orvellcommon/math/Color.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>

using namespace posttest;

namespace
{
// Each bloom and colour-space case fills a source frame buffer, applies one effect through the
// fixture's run helper and compares the pixels read back with a formula, a reference storage or
// the source itself. Refusal cases also check that an old setting or destination pixel survives
// the error. The fixture installs the display layer that image storage depends on, so cases that
// make frame buffers use it, while the settings test needs only an effect object. Random input
// comes from fixed seeds, which makes a failing pixel reproducible.
typedef WithStandInGl BloomTest;
typedef WithStandInGl ColorSpaceTest;

using posttest::set;

// Colours lie between 0 and maxValue, and alpha is scaled back to the range 0 to 1. The four draws
// are constructor arguments, whose evaluation order C++ leaves open, so a test must not rely on
// which draw lands in which channel.
std::vector<float4> randomImage(int n, unsigned seed, float maxValue)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> c(0.f, maxValue);
    std::vector<float4> out(static_cast<size_t>(n));
    for (auto& p : out)
        p = float4(c(rng), c(rng), c(rng), c(rng) / maxValue);
    return out;
}
}  // namespace

TEST_F(BloomTest, WithoutGlowTheSourceIsCopiedWithAlphaOne)
{
    // A maximum of 0.9 keeps every channel below a threshold of 1, so no pixel can feed the glow.
    const std::vector<float4> input = randomImage(13 * 7, 1, 0.9f);
    for (Storage storage : {DEV_F4, DEV_H4, DEV_IMAGE})
        for (int variant = 0; variant < 2; ++variant)
        {
            FbPtr src = make(storage, 13, 7, &input);
            FbPtr dst = make(storage, 13, 7);
            BloomFilter bloom;
            if (variant == 0)
                set(bloom, "radius", 0.f);
            else
                set(bloom, "threshold", 1.f);  // above every channel of the image
            run(bloom, src.get(), dst.get());
            // The expected values are read back from the source rather than taken from input. Any
            // rounding done by half storage is then already in them, and the comparison can be
            // exact.
            const std::vector<float4> in = readAll(src.get());
            const std::vector<float4> out = readAll(dst.get());
            for (size_t i = 0; i < out.size(); ++i)
            {
                EXPECT_EQ(out[i].x, in[i].x);
                EXPECT_EQ(out[i].y, in[i].y);
                EXPECT_EQ(out[i].z, in[i].z);
                EXPECT_EQ(out[i].w, 1.f);
            }
        }
}

// One bright pixel in a black 300 x 300 image with the defaults (r = 30, sigma = 10): the glow is
// the separable Gaussian cut at 30 pixels in each direction.
TEST_F(BloomTest, SingleBrightPixelSpreadsAsTheCutGaussian)
{
    // The default radius of 0.1 is a fraction of the image size: 0.1 * 300 gives the 30 pixels.
    // With the bright pixel at 150, the whole glow stays clear of the borders.
    const int size = 300;
    const int cx = 150, cy = 150;
    std::vector<float4> input(size_t(size * size), float4(0.f, 0.f, 0.f, 1.f));
    input[size_t(cx + cy * size)] = float4(5.f, 0.f, 0.f, 1.f);
    FbPtr src = make(DEV_F4, size, size, &input);
    FbPtr dst = make(DEV_F4, size, size);
    BloomFilter bloom;
    run(bloom, src.get(), dst.get());
    const std::vector<float4> out = readAll(dst.get());
    // Normalisation of one Gaussian pass with sigma 10, about 25.07. Two passes divide by its
    // square, about 628.3.
    const float norm = std::sqrt(2.f * 3.1415f) * 10.f;
    // The offsets straddle the cut: 29 is the last distance that still glows and 30 the first that
    // does not. The pair (29, 29) is about 41 pixels away yet must glow, which shows that the cut
    // is a square applied per axis and not a circle.
    const int offsets[][2] = {{0, 0}, {1, 0}, {0, 1}, {5, -7}, {-29, 0}, {0, 29}, {-20, 20},
                              {30, 0}, {0, -30}, {31, 3}, {-40, -40}, {29, 29}};
    for (const auto& o : offsets)
    {
        const int dx = o[0], dy = o[1];
        const float4 p = out[size_t((cx + dx) + (cy + dy) * size)];
        // Worked example for (5, -7): the squared distance is 74, exp(-0.37) is about 0.691, and 5
        // * 0.1 * 0.691 / 628.3 gives about 5.5e-4. Outside the cut the expected value stays 0.
        float expected = 0.f;
        if (std::abs(dx) < 30 && std::abs(dy) < 30)
            expected = 5.f * 0.1f * std::exp(-float(dx * dx + dy * dy) / 200.f) / (norm * norm);
        // The glow is added on top of the source, so the centre keeps its own 5.
        if (dx == 0 && dy == 0)
            expected += 5.f;
        // The vertical pass is kept in half precision.
        EXPECT_NEAR(p.x, expected, 2e-3f * expected + 1e-9f) << dx << "," << dy;
        // Channels are blurred separately, so a purely red pixel must leave green at exactly zero.
        EXPECT_EQ(p.y, 0.f);
        EXPECT_EQ(p.w, 1.f);
    }
}

TEST_F(BloomTest, ThresholdIsInclusive)
{
    // The second value is the largest float below 2, so the two runs differ by a single
    // representable step around the threshold.
    for (float value : {2.f, std::nextafter(2.f, 0.f)})
    {
        std::vector<float4> input(size_t(20 * 20), float4(0.f, 0.f, 0.f, 1.f));
        input[size_t(10 + 10 * 20)] = float4(0.f, value, 0.f, 1.f);
        FbPtr src = make(DEV_F4, 20, 20, &input);
        FbPtr dst = make(DEV_F4, 20, 20);
        BloomFilter bloom;
        set(bloom, "threshold", 2.f);
        set(bloom, "radius", 0.2f);
        set(bloom, "weight", 1.f);
        run(bloom, src.get(), dst.get());
        // The pixel just right of the bright one is black in the source, so whatever it holds came
        // from the glow. A radius of 0.2 on 20 pixels reaches 4 pixels, well past this neighbour.
        const float neighbour = readAll(dst.get())[size_t(11 + 10 * 20)].y;
        if (value == 2.f)
            EXPECT_GT(neighbour, 0.f);
        else
            EXPECT_EQ(neighbour, 0.f);
    }
}

TEST_F(BloomTest, RefusedFrameBuffers)
{
    BloomFilter bloom;
    EXPECT_FLOAT_EQ(bloom.getRadius(), 0.1f);
    EXPECT_FLOAT_EQ(bloom.getThreshold(), 1.f);
    EXPECT_FLOAT_EQ(bloom.getWeight(), 0.1f);
    // A null value and a name in the wrong case are both ignored without an error, so the default
    // radius must still be there.
    bloom.setParameter("radius", nullptr);
    set(bloom, "Radius", 4.f);
    EXPECT_FLOAT_EQ(bloom.getRadius(), 0.1f);

    const std::vector<float4> marker(12, float4(7.f, 7.f, 7.f, 7.f));
    FbPtr devSrc = make(DEV_F4, 4, 3, &marker);
    // Unlike effects that fall back to the host for mixed storage, bloom refuses a host
    // destination outright.
    FbPtr hostDst = make(HOST_F4, 4, 3, &marker);
    EXPECT_OV_ERROR(run(bloom, devSrc.get(), hostDst.get()), 5);
    EXPECT_NE(std::strstr(getLastErrorMessage(), "[BloomFilter isn't implemented on the CPU]"), nullptr);
    // The marker value proves that the refusal came before anything was written.
    EXPECT_EQ(readAll(hostDst.get())[0].x, 7.f);

    const std::vector<float4> wideMarker(15, float4(7.f));
    // One column more is enough for code 4, and both directions are tried because a larger
    // destination is refused just like a smaller one.
    FbPtr wider = make(DEV_F4, 5, 3, &wideMarker);
    EXPECT_OV_ERROR(run(bloom, devSrc.get(), wider.get()), 4);
    EXPECT_OV_ERROR(run(bloom, wider.get(), devSrc.get()), 4);
    EXPECT_EQ(readAll(wider.get())[0].x, 7.f);

    // The size matches here, so code 5 can only come from the eight-bit storage, tried first as
    // source and then as destination.
    FbPtr u8 = make(DEV_U8, 4, 3);
    EXPECT_OV_ERROR(run(bloom, u8.get(), devSrc.get()), 5);
    EXPECT_OV_ERROR(run(bloom, devSrc.get(), u8.get()), 5);
}

// Half-precision and image storages give the float4 result within the half rounding.
TEST_F(BloomTest, StoragesAgree)
{
    // Values up to 3 put many pixels above the default threshold of 1, so the glow really
    // contributes.
    const std::vector<float4> input = randomImage(31 * 17, 4, 3.f);
    std::vector<float4> reference;
    for (Storage storage : {DEV_F4, DEV_H4, DEV_IMAGE})
    {
        FbPtr src = make(storage, 31, 17, &input);
        FbPtr dst = make(storage, 31, 17);
        BloomFilter bloom;
        set(bloom, "radius", 0.3f);
        set(bloom, "weight", 0.5f);
        run(bloom, src.get(), dst.get());
        const std::vector<float4> out = readAll(dst.get());
        // The first storage in the list, DEV_F4, becomes the reference for the other two. Moving
        // it would measure the errors against a rounded result.
        if (reference.empty())
        {
            reference = out;
            continue;
        }
        // The tolerance is absolute up to 1 and relative above it, since half rounding grows with
        // the value.
        for (size_t i = 0; i < out.size(); ++i)
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(out[i][k], reference[i][k], 4e-3f * std::max(1.f, reference[i][k]));
    }
}

// ---------------------------------------------------------------------------------------------

TEST(ColorSpaceSettings, ConstructionAndParameters)
{
    ColorSpaceFilterGpu cs;
    const Matrix3x3& m = cs.getRgbToXyz();
    // Linear RGB with the sRGB primaries to XYZ. The middle row holds the luminance weights and
    // sums to 1.
    const float rows[3][3] = {{0.412391f, 0.357584f, 0.180481f},
                              {0.212639f, 0.715169f, 0.072192f},
                              {0.019331f, 0.119195f, 0.950532f}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(m.m_row[i][j], rows[i][j], 2e-6f);
    EXPECT_NEAR(cs.getWhite().x, 0.3135f, 5e-5f);
    EXPECT_NEAR(cs.getWhite().y, 0.3237f, 5e-5f);
    EXPECT_EQ(cs.getColorSpace(), 0);

    set(cs, "colorspace", 2.9f);
    // The float is truncated, not rounded: 2.9 selects 2.
    EXPECT_EQ(cs.getColorSpace(), 2);
    set(cs, "colorspace", -0.5f);  // truncated toward zero
    EXPECT_EQ(cs.getColorSpace(), 0);
    set(cs, "colorspace", 3.f);
    // 1e10 does not fit a 32-bit integer and NaN has no integer value. C++ leaves such conversions
    // undefined, so the range has to be decided on the float before the cast.
    for (float bad : {4.f, -1.f, 1e10f, std::numeric_limits<float>::quiet_NaN()})
    {
        EXPECT_OV_ERROR(set(cs, "colorspace", bad), 4);
        EXPECT_EQ(cs.getColorSpace(), 3);
    }
    // Only the chromaticity is kept, so the level of 2 cancels out. Equal channels give the row
    // sums 0.9505, 1 and 1.0891, and 0.9505 / 3.0395 is x = 0.3127.
    const float white[3] = {2.f, 2.f, 2.f};
    cs.setParameter("whitergb", white);
    EXPECT_NEAR(cs.getWhite().x, 0.3127f, 1e-4f);
    EXPECT_NEAR(cs.getWhite().y, 0.329f, 1e-4f);
    const float black[3] = {0.f, 0.f, 0.f};
    // Black has X + Y + Z = 0 and therefore no chromaticity. It is refused and the previous white
    // stays in place.
    EXPECT_OV_ERROR(cs.setParameter("whitergb", black), 4);
    EXPECT_NEAR(cs.getWhite().x, 0.3127f, 1e-4f);
    cs.setParameter("whitergb", nullptr);
    EXPECT_NEAR(cs.getWhite().x, 0.3127f, 1e-4f);
}

TEST_F(ColorSpaceTest, TransformsOnBothPaths)
{
    struct Case
    {
        const char* name;
        float colorSpace;
        float4 white;  // "whitergb", or w < 0 for the initial white
        float4 in;
        // check on the output
        std::function<void(const float4& out, const float4& in)> check;
    };
    const Case cases[] = {
        {"identity", 0.f, float4(1.f, 1.f, 1.f, 0.f), float4(0.3f, 1.5f, -0.2f, 0.25f),
         [](const float4& out, const float4& in) {
             // The input has a channel above 1 and a negative one, so this also shows that nothing
             // is clamped.
             for (int k = 0; k < 4; ++k)
                 EXPECT_NEAR(out[k], in[k], 2e-3f) << k;
         }},
        {"6500K becomes grey", 0.f, float4(0.f, 0.f, 0.f, -1.f), float4(0.589964f, 0.556346f, 0.585168f, 0.7f),
         [](const float4& out, const float4&) {
             // Sent through the RGB to XYZ matrix, this input has the chromaticity (0.3135,
             // 0.3237), which is the initial white. Only equality of the channels is checked, not
             // their level.
             EXPECT_NEAR(out.x, out.y, 2e-3f);
             EXPECT_NEAR(out.z, out.y, 2e-3f);
             EXPECT_FLOAT_EQ(out.w, 0.7f);
         }},
        {"tungsten white in BT.2020", 2.f, float4(normalize3(kelvinToRgb(3000.f)).x, normalize3(kelvinToRgb(3000.f)).y,
                                                 normalize3(kelvinToRgb(3000.f)).z, 0.f),
         normalize3(kelvinToRgb(3000.f)) + float4(0.f, 0.f, 0.f, 1.f),
         [](const float4& out, const float4&) {
             // The same colour serves as white and as input, so it must come out neutral in the
             // chosen primaries too.
             EXPECT_NEAR(out.x, out.y, 2e-3f);
             EXPECT_NEAR(out.z, out.y, 2e-3f);
             EXPECT_FLOAT_EQ(out.w, 1.f);
         }},
    };
    for (const Case& c : cases)
        for (bool device : {false, true})
        {
            SCOPED_TRACE(std::string(c.name) + (device ? " device" : " host"));
            std::vector<float4> input(6, c.in);
            FbPtr src = make(device ? DEV_F4 : HOST_F4, 3, 2, &input);
            FbPtr dst = make(device ? DEV_F4 : HOST_F4, 3, 2);
            ColorSpaceFilterGpu cs;
            set(cs, "colorspace", c.colorSpace);
            // The address of x is passed as an array of three floats, which relies on x, y and z
            // lying next to each other in float4.
            if (c.white.w >= 0.f)
                cs.setParameter("whitergb", &c.white.x);
            run(cs, src.get(), dst.get());
            // All six pixels are equal; the last one is checked because it also depends on the far
            // corner being reached.
            c.check(readAll(dst.get())[5], c.in);
        }
}

TEST_F(ColorSpaceTest, HostDestinationLargerThanSourceIsPaddedOpaqueBlack)
{
    std::vector<float4> input(4, float4(0.2f, 0.4f, 0.6f, 0.5f));
    FbPtr src = make(HOST_F4, 2, 2, &input);
    FbPtr dst = make(HOST_F4, 3, 3);
    ColorSpaceFilterGpu cs;
    run(cs, src.get(), dst.get());
    const std::vector<float4> out = readAll(dst.get());
    EXPECT_FLOAT_EQ(out[0].w, 0.5f);
    // In a row-major 3 x 3 image, 2 and 5 are the right column and 6 to 8 the bottom row, the
    // pixels a 2 x 2 source does not cover.
    for (size_t i : {2u, 5u, 6u, 7u, 8u})
        EXPECT_TRUE(out[i].x == 0.f && out[i].y == 0.f && out[i].z == 0.f && out[i].w == 1.f) << i;
}

TEST_F(ColorSpaceTest, HostAndDeviceAgree)
{
    const std::vector<float4> input = randomImage(13 * 7, 9, 2.f);
    // Each row lists host source, host destination, device source and device destination.
    const Storage pairs[][4] = {{HOST_F4, HOST_F4, DEV_F4, DEV_F4},
                                {HOST_H4, HOST_H4, DEV_H4, DEV_H4},
                                {HOST_F4, HOST_F4, DEV_IMAGE, DEV_F4},
                                {HOST_F4, HOST_F4, DEV_F4, DEV_IMAGE}};
    for (int space = 0; space < NUM_COLOR_SPACES; ++space)
        for (int pi = 0; pi < 4; ++pi)
        {
            // The first pair runs through every colour space; the other storages run with space 1
            // only, which keeps the number of runs small.
            if (pi > 0 && space != 1)
                continue;
            const auto& p = pairs[pi];
            FbPtr hs = make(p[0], 13, 7, &input);
            FbPtr hd = make(p[1], 13, 7);
            FbPtr ds = make(p[2], 13, 7, &input);
            FbPtr dd = make(p[3], 13, 7);
            ColorSpaceFilterGpu host, dev;
            // A white with unequal channels makes the adaptation change the colours, so both paths
            // have to agree on more than a plain copy.
            const float white[3] = {1.f, 0.8f, 0.6f};
            for (ColorSpaceFilterGpu* e : {&host, &dev})
            {
                set(*e, "colorspace", float(space));
                e->setParameter("whitergb", white);
            }
            run(host, hs.get(), hd.get());
            run(dev, ds.get(), dd.get());
            const std::vector<float4> h = readAll(hd.get());
            const std::vector<float4> d = readAll(dd.get());
            // Half destinations round on both sides and get the wider tolerance. The image pairs
            // stay at 1e-5, a bound that half rounding would exceed.
            const float tol = p[1] == HOST_H4 ? 2e-3f : 1e-5f;
            for (size_t i = 0; i < h.size(); ++i)
                for (int k = 0; k < 4; ++k)
                    EXPECT_NEAR(d[i][k], h[i][k], tol * std::max(1.f, std::fabs(h[i][k])))
                        << "space " << space << " pair " << pi << " pixel " << i;
        }
}
