// The texture kernel text on the OpenCL device against its host build: header layout, a table of
// lookups over every texel type, wrap mode, filter and mip level, and the rules of the lookups
// checked on the host build.
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/tests/RandomTextures.h>
#include <orvell/texture/tests/FilterModes.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Compiled after Math.cl and Texture.cl, whose types and macros it uses. The mode numbers and the
// order of the floats must stay in step with Query, hostLookup() and deviceLookups(). Work items
// at or beyond n write nothing.
const char* const kTestKernels = R"CL(
__kernel void headerLayout(__global int* out)
{
    TextureHeader h;
    char* base = (char*)&h;
    out[0] = (int)sizeof(TextureHeader);
    out[1] = (int)((char*)&h.m_type - base);
    out[2] = (int)((char*)&h.m_gamma - base);
    out[3] = (int)((char*)&h.m_maxLodLevel - base);
    out[4] = (int)((char*)&h.m_lodOffset - base);
    out[5] = (int)((char*)&h.m_lodOffsetTable - base);
}

// Per query three float4: (texture, mode, u, v), (lod, dTdx.x, dTdx.y, dTdy.x), (dTdy.y, 0, 0, 0).
// Modes: 0 fetch, 1 fetchRaw, 2 fetchLod, 3 fetchLodRaw, 4 computeLod.
__kernel void lookups(TEXTURE_ARGS, __global const float4* queries, int n, __global float4* out)
{
    int g = get_global_id(0);
    if (g >= n)
        return;
    float4 q0 = queries[3 * g], q1 = queries[3 * g + 1], q2 = queries[3 * g + 2];
    int tex = (int)q0.x, mode = (int)q0.y;
    float4 r = f4_zero;
    if (mode == 0)
        r = Texture_fetch(tex, q0.z, q0.w, TEXTURE_ARGS_PASS);
    else if (mode == 1)
        r = Texture_fetchRaw(tex, q0.z, q0.w, TEXTURE_ARGS_PASS);
    else if (mode == 2)
        r = Texture_fetchLod(tex, q0.z, q0.w, q1.x, TEXTURE_ARGS_PASS);
    else if (mode == 3)
        r = Texture_fetchLodRaw(tex, q0.z, q0.w, q1.x, TEXTURE_ARGS_PASS);
    else
        r.x = Texture_computeLod(tex, (float2)(q1.y, q1.z), (float2)(q1.w, q2.x), TEXTURE_ARGS_PASS);
    out[g] = r;
}
)CL";

cmx::Kernel* getTestKernel(const char* name)
{
    // The order matters: the test kernels come last because they refer to names from the two texts
    // before them.
    static const char* sources[3] = {getClKernelText("Math.cl"), getClKernelText("Texture.cl"), kTestKernels};
    return cmxtest::buildKernel(name, baseCompileOptions, sources, 3);
}

// Texel data and headers of a set of textures, laid out as the kernels read them.
struct TextureSet
{
    // Texel data of all textures of the set, one after another; m_offset in a header tells where
    // its texture starts. Adding a texture can move the storage, so take pointers into it only
    // after the last add().
    std::vector<unsigned char> bytes;
    std::vector<GpuTextureHeader> headers;

    // Returns the index of the new header, which is the texture number a query uses. One texture
    // may be added several times with different options, each time with a header of its own.
    int add(TextureBase& t, s32 options, float gamma = 1.f)
    {
        headers.push_back(texturetest::packTexture(t, options, gamma, bytes));
        return int(headers.size() - 1);
    }
};

struct Query
{
    // The mode decides which of the other fields count: u and v for modes 0 to 3, lod for 2 and 3,
    // and the derivatives for 4 alone.
    int tex, mode;
    float u, v, lod;
    // The derivative of the coordinate pair along x (dx0, dx1) and along y (dy0, dy1).
    float dx0, dx1, dy0, dy1;
};

// The same choice by mode as the lookups kernel, run on the host build of the same functions. A
// new mode has to be added in both places.
float4 hostLookup(const TextureSet& set, const Query& q)
{
    const unsigned char* tex = set.bytes.data();
    const GpuTextureHeader* hdr = set.headers.data();
    // The lookups take four pointers, but the textures of a set use only the texel bytes and
    // headers; the last two arguments just need something to point at.
    const float dummy = 0.f;
    const int4 dummyHeader = {0, 0, 0, 0};
    switch (q.mode)
    {
        case 0: return cl::Texture_fetch(q.tex, q.u, q.v, tex, hdr, &dummy, &dummyHeader);
        case 1: return cl::Texture_fetchRaw(q.tex, q.u, q.v, tex, hdr, &dummy, &dummyHeader);
        case 2: return cl::Texture_fetchLod(q.tex, q.u, q.v, q.lod, tex, hdr, &dummy, &dummyHeader);
        case 3: return cl::Texture_fetchLodRaw(q.tex, q.u, q.v, q.lod, tex, hdr, &dummy, &dummyHeader);
        default:
            // The level goes into x with the rest zero, as in the kernel, so that all four
            // channels can be compared for this mode too.
            return float4(cl::Texture_computeLod(q.tex, make_float2(q.dx0, q.dx1), make_float2(q.dy0, q.dy1), tex, hdr,
                                                 &dummy, &dummyHeader),
                          0.f, 0.f, 0.f);
    }
}

// Runs all queries in one launch and returns one float4 per query, in the same order. Without a
// device or a built kernel the result is empty, which the caller detects by its size.
std::vector<float4> deviceLookups(const TextureSet& set, const std::vector<Query>& queries)
{
    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("lookups");
    if (device == nullptr || kernel == nullptr)
        return {};
    std::vector<float4> q;
    for (const Query& x : queries)
    {
        // Three float4 per query, in the layout the kernel unpacks. Texture number and mode travel
        // as floats and are cast back, which is exact for such small integers.
        q.push_back(float4(float(x.tex), float(x.mode), x.u, x.v));
        q.push_back(float4(x.lod, x.dx0, x.dx1, x.dy0));
        q.push_back(float4(x.dy1, 0.f, 0.f, 0.f));
    }
    const int n = int(queries.size());
    cmx::Buffer<unsigned char> bytes(device, set.bytes.size());
    bytes.write(set.bytes.data(), set.bytes.size());
    cmx::Buffer<GpuTextureHeader> headers(device, set.headers.size());
    headers.write(set.headers.data(), set.headers.size());
    // Bound only because the kernel's argument list contains them.
    cmx::Buffer<float> dataBuffers(device, 4);
    cmx::Buffer<int4> dataHeaders(device, 1);
    // The buffers follow the order of the texture arguments: texel bytes, headers, data buffers,
    // data headers.
    return cmxtest::runFormulaKernel(device, kernel, q, n, 1,
                                     {cmx::BufferInfo(&bytes, true), cmx::BufferInfo(&headers, true),
                                      cmx::BufferInfo(&dataBuffers, true), cmx::BufferInfo(&dataHeaders, true)});
}

// The tolerance is absolute for references up to 1 and relative above: with tol 2e-6 and b = 50, a
// may be off by 1e-4. A NaN on either side makes the comparison false.
bool near(float a, float b, float tol)
{
    return std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b));
}

using texturetest::makeBc;
using texturetest::makeTexture;

using texturetest::LINEAR;
using texturetest::NEAREST;
constexpr s32 REPEAT = cl::TEXTURE_WRAP_REPEAT;
constexpr s32 MIRROR = cl::TEXTURE_WRAP_MIRRORED_REPEAT;
constexpr s32 EDGE = cl::TEXTURE_WRAP_CLAMP_TO_EDGE;
// Coordinates outside the image give the border value, which is 0 unless ONE is set as well.
constexpr s32 BORDER = cl::TEXTURE_WRAP_CLAMP_TO_BORDER;
constexpr s32 ZERO = cl::TEX_WRAP_CLAMP_ZERO;
// Not a wrap mode but a bit added to one; it turns the border value into 1.
constexpr s32 ONE = cl::TEX_WRAP_CLAMP_ONE;
}  // namespace

TEST(TextureKernel, HeaderHasTheSameLayoutOnTheDevice)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = getTestKernel("headerLayout");
    ASSERT_NE(kernel, nullptr) << "Texture.cl does not build on the device";
    cmx::Buffer<int> out(device, 6);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo info(&out);
        launcher.setBuffers(&info, 1);
        launcher.launch1D(1, 1);
    }
    std::vector<int> got(6);
    // The device is finished before the values are looked at, so the copy into got is complete
    // even if the read was only queued.
    out.read(got.data(), 6);
    cmx::finishDevice(device);
    // The size is a fixed number, while the offsets come from the host struct. Headers are
    // uploaded byte for byte, so a field at another offset would make the kernels read the wrong
    // values.
    EXPECT_EQ(got, (std::vector<int>{96, int(offsetof(GpuTextureHeader, m_type)), int(offsetof(GpuTextureHeader, m_gamma)),
                                     int(offsetof(GpuTextureHeader, m_maxLodLevel)),
                                     int(offsetof(GpuTextureHeader, m_lodOffset)),
                                     int(offsetof(GpuTextureHeader, m_lodOffsetTable))}));
}

// One table of textures (every texel type, wrap mode and filter, mip chains, BC3) and lookups:
// the device and the host build agree; with a gamma the device result is the host's raised to it.
TEST(TextureKernel, DeviceAndHostBuildAgreeOnATableOfLookups)
{
    // A fixed seed repeats the same textures and queries on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(7);
    TextureSet set;
    auto f32 = makeTexture<float4, f4_f4>(8, 8, rng, false);
    auto f32b = makeTexture<float4, f4_f4>(8, 8, rng, false);
    auto h16 = makeTexture<half4, half4_f4>(12, 12, rng, true);
    auto u8 = makeTexture<u8x4, u8x4_f4>(5, 7, rng, false);
    auto r8 = makeTexture<unsigned char, u8_f4>(8, 4, rng, false);
    auto r16 = makeTexture<half, half_f4>(4, 4, rng, false);
    auto big = makeTexture<u8x4, u8x4_f4>(64, 32, rng, true);
    auto bc = makeBc(16, 16, rng, true);
    // Neither side is a multiple of 4, so 6 x 5 takes 2 x 2 blocks and the last ones are only
    // partly covered by the image.
    auto bcSmall = makeBc(6, 5, rng, false);
    auto gammaTex = makeTexture<float4, f4_f4>(8, 8, rng, false);

    struct Entry
    {
        // Borrowed from the owning pointers above, which stay alive to the end of the test.
        TextureBase* t;
        s32 options;
        float gamma;
    };
    // Besides the usual pairs, the table has a texture without a wrap bit (NEAREST alone) and one
    // without a filter bit (REPEAT alone), since the device must agree on those as well.
    const Entry entries[] = {
        {f32.get(), NEAREST | REPEAT, 1.f},          {f32.get(), LINEAR | MIRROR, 1.f},
        {f32.get(), LINEAR | EDGE, 1.f},             {f32b.get(), LINEAR | BORDER | ONE, 1.f},
        {f32b.get(), LINEAR | ZERO, 1.f},            {f32b.get(), NEAREST, 1.f},
        {f32b.get(), REPEAT, 1.f},                   {h16.get(), LINEAR | REPEAT, 1.f},
        {u8.get(), LINEAR | EDGE, 1.f},              {r8.get(), NEAREST | MIRROR, 1.f},
        {r16.get(), LINEAR | REPEAT, 1.f},           {big.get(), LINEAR | REPEAT, 1.f},
        {bc.get(), LINEAR | REPEAT, 1.f},            {bcSmall.get(), NEAREST | EDGE, 1.f},
        {bcSmall.get(), LINEAR | BORDER, 1.f},
    };
    for (const Entry& e : entries)
        set.add(*e.t, e.options, e.gamma);
    // Its index is kept because the expected values of this texture are worked out differently
    // below.
    const int gammaIdx = set.add(*gammaTex, LINEAR | REPEAT, 2.2f);

    std::vector<Query> queries;
    // Reaches more than one full period to either side of the image, so that repeating, mirroring
    // and clamping all come into play.
    std::uniform_real_distribution<float> coord(-1.5f, 2.5f);
    // Goes below 0 and, for the smaller chains, beyond the last level, to cover the clamping of
    // the level.
    std::uniform_real_distribution<float> lod(-0.5f, 6.f);
    std::uniform_real_distribution<float> deriv(-0.2f, 0.2f);
    // Corners, the middle, points just inside the border and one outside; 1/16 is the centre of
    // the first column in a texture 8 wide.
    const float edges[][2] = {{0.f, 0.f}, {1.f, 1.f}, {0.5f, 0.5f}, {-0.25f, 0.75f}, {0.999f, 0.001f}, {1.f / 16, 0.3f}};
    for (int tex = 0; tex < int(set.headers.size()); ++tex)
    {
        for (const auto& c : edges)
        {
            for (int mode = 0; mode < 4; ++mode)
                queries.push_back({tex, mode, c[0], c[1], 1.5f, 0, 0, 0, 0});
        }
        for (int k = 0; k < 40; ++k)
            queries.push_back({tex, k % 4, coord(rng), coord(rng), lod(rng), 0, 0, 0, 0});
        // Zero derivatives are the edge case of the level computation, where the logarithm meets
        // zero.
        queries.push_back({tex, 4, 0, 0, 0, 0.f, 0.f, 0.f, 0.f});
        for (int k = 0; k < 6; ++k)
            queries.push_back({tex, 4, 0, 0, 0, deriv(rng), deriv(rng), deriv(rng), deriv(rng)});
    }

    const std::vector<float4> device = deviceLookups(set, queries);
    // Stops here when the device gave no results, before the loop indexes them.
    ASSERT_EQ(device.size(), queries.size());
    int compared = 0;
    for (size_t k = 0; k < queries.size(); ++k)
    {
        const Query& q = queries[k];
        float4 host = hostLookup(set, q);
        // Gamma applies to fetch and fetchLod only. The raw lookups and the level computation skip
        // it, so they are compared without the power.
        const bool gamma = q.tex == gammaIdx && (q.mode == 0 || q.mode == 2);
        if (gamma)
            host = float4(std::pow(host.x, 2.2f), std::pow(host.y, 2.2f), std::pow(host.z, 2.2f), std::pow(host.w, 2.2f));
        // The device's log2 and pow may differ from the host's in the last bits.
        const float tol = (q.mode == 4 || gamma) ? 1e-4f : 2e-6f;
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_TRUE(near(device[k].s[c], host.s[c], tol))
                << "texture " << q.tex << " mode " << q.mode << " (" << q.u << ", " << q.v << ") lod " << q.lod
                << " channel " << c << ": device " << device[k].s[c] << " host " << host.s[c];
        }
        ++compared;
    }
    // Guards against a table that has shrunk unnoticed: 16 textures with 24 edge, 40 random and 7
    // level queries each make 1136.
    EXPECT_GT(compared, 700);
}

// The host build of the lookups against the texture's own host sampling at the kernels'
// coordinates (sampleFromBottom, sampleLodFromBottom): the same texels for images of any size, at
// every level, also for coordinates on the edges between texels.
TEST(TextureKernel, HostSamplingFromTheBottomMatchesTheHostBuild)
{
    std::mt19937 rng(3);
    auto t = makeTexture<float4, f4_f4>(12, 8, rng, false);
    auto uneven = makeTexture<float4, f4_f4>(6, 5, rng, false);
    auto chain = makeTexture<half4, half4_f4>(18, 13, rng, true);
    auto bc = makeBc(8, 8, rng, false);
    auto bcUneven = makeBc(7, 5, rng, false);
    struct Entry
    {
        TextureBase* t;
        s32 options;
        int w, h;  // level 0
    };
    const Entry entries[] = {{t.get(), LINEAR | REPEAT, 12, 8},        {t.get(), NEAREST | REPEAT, 12, 8},
                             {uneven.get(), NEAREST | REPEAT, 6, 5},   {uneven.get(), LINEAR | EDGE, 6, 5},
                             {uneven.get(), NEAREST | MIRROR, 6, 5},   {chain.get(), NEAREST | REPEAT, 18, 13},
                             {chain.get(), LINEAR | REPEAT, 18, 13},   {bc.get(), LINEAR | EDGE, 8, 8},
                             {bcUneven.get(), NEAREST | REPEAT, 7, 5}, {bcUneven.get(), LINEAR | BORDER, 7, 5}};
    std::uniform_real_distribution<float> coord(-1.f, 2.f);
    for (const Entry& e : entries)
    {
        // A set for each entry alone, so its only texture has index 0 and the byte array holds
        // nothing else.
        TextureSet set;
        const int idx = set.add(*e.t, e.options);
        std::vector<std::pair<float, float>> coords;
        // Walks over the borders between texels, where rounding is most likely to differ, for two
        // widths of the image. For 6 x 5 and k = 7 the point is (7/6, 1/5).
        for (int k = 0; k <= 2 * e.w; ++k)
            coords.push_back({float(k) / float(e.w), float(k % (e.h + 1)) / float(e.h)});
        for (int k = 0; k < 40; ++k)
            coords.push_back({coord(rng), coord(rng)});
        // Whole levels and one halfway between two, so that both single levels and the blend are
        // compared.
        for (float lod : {0.f, 1.f, 1.5f, 2.f})
        {
            for (const auto& c : coords)
            {
                const float4 dev = hostLookup(set, {idx, 2, c.first, c.second, lod, 0, 0, 0, 0});
                // Without a mip chain the texture is sampled at level 0, matching the kernels,
                // which stay at level 0 when there is just one level.
                const float4 own = e.t->sampleLodFromBottom(c.first, c.second, e.t->getMipmap() ? lod : 0.f);
                for (int ch = 0; ch < 4; ++ch)
                    EXPECT_NEAR(dev.s[ch], own.s[ch], 2e-5f)
                        << e.w << " x " << e.h << " options " << e.options << " at (" << c.first << ", " << c.second
                        << ") lod " << lod << " channel " << ch;
            }
        }
    }
}

TEST(TextureKernel, WrapModesPlaceCoordinatesAsSpecified)
{
    const int2 res = make_int2(8, 4);
    struct Case
    {
        s32 options;
        int x, y;
        int ex, ey;
    };
    // Repeat takes -9 to 7 and -5 to 3. Mirror doubles the edge texel, so 8 goes to 7 and 16
    // starts over at 0. Border maps anything outside to -1 or to the size, such as 20 to 8, which
    // marks it as outside for the lookup. Without a wrap bit the border rule applies.
    const Case cases[] = {
        {REPEAT, -1, 0, 7, 0},      {REPEAT, 8, 5, 0, 1},      {REPEAT, -9, -5, 7, 3},
        {MIRROR, -1, 0, 0, 0},      {MIRROR, 8, 0, 7, 0},      {MIRROR, 16, 4, 0, 3},
        {EDGE, -3, 9, 0, 3},        {EDGE, 12, -1, 7, 0},      {BORDER, -5, 2, -1, 2},
        {BORDER | ONE, 20, 9, 8, 4}, {0, -2, 7, -1, 4},
    };
    for (const Case& c : cases)
    {
        const int2 r = cl::Texture_getTexelCoord(res, c.options, make_int2(c.x, c.y));
        EXPECT_EQ(r.x, c.ex) << c.options << " " << c.x;
        EXPECT_EQ(r.y, c.ey) << c.options << " " << c.y;
    }
    // The result is never negative here, unlike the % operator of C++, which gives -1 for -1 % 8.
    // An exact multiple gives 0, not the size.
    EXPECT_EQ(cl::Texture_coordMod(-1, 8), 7);
    EXPECT_EQ(cl::Texture_coordMod(-16, 8), 0);
}

// Texture coordinate y reads the stored rows bottom-up; nearest repeat at u = -0.25 of a width-8
// texture reads column 6; without a filter bit every lookup is zero; the border value follows the
// clamp-value bits.
TEST(TextureKernel, LookupRulesOnTheHostBuild)
{
    std::vector<float4> pixels(8 * 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x)
            pixels[y * 8 + x] = float4(float(x), float(y), 0.5f, 0.25f);
    TextureRgba32f t;
    ASSERT_EQ(t.setTexels(pixels.data(), make_int2(8, 4)), 0);
    TextureSet set;
    // The same texture goes in five times, once for each set of options under test.
    const int nearest = set.add(t, NEAREST | REPEAT);
    const int none = set.add(t, REPEAT);
    const int one = set.add(t, LINEAR | BORDER | ONE);
    const int zero = set.add(t, LINEAR | BORDER);
    const int raw = set.add(t, NEAREST | EDGE);

    // -0.25 * 8 = -2, which repeats to column 6.
    float4 r = hostLookup(set, {nearest, 0, -0.25f, 0.f, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.x, 6.f);
    EXPECT_EQ(r.y, 3.f);  // v = 0: the last stored row
    r = hostLookup(set, {none, 0, 0.3f, 0.3f, 0, 0, 0, 0, 0});
    EXPECT_EQ(r.x + r.y + r.z + r.w, 0.f);
    // Bilinear at u = 0 (v at a row centre): half the weight from the border value.
    r = hostLookup(set, {one, 0, 0.f, 0.375f, 0, 0, 0, 0, 0});
    // u = 0 is at -0.5 in texel units, halfway between column 0 and the border, and v = 0.375 is
    // at row centre 1.5. So x is half of 0 plus half of the border's 1, and z is 0.25 + 0.5 =
    // 0.75.
    EXPECT_FLOAT_EQ(r.x, 0.5f * 0.f + 0.5f);
    EXPECT_FLOAT_EQ(r.z, 0.5f * 0.5f + 0.5f);
    r = hostLookup(set, {zero, 0, 0.f, 0.375f, 0, 0, 0, 0, 0});
    // The same point with a border of 0: only half of the stored 0.5 remains.
    EXPECT_FLOAT_EQ(r.z, 0.25f);
    r = hostLookup(set, {raw, 1, 0.1f, 0.1f, 0, 0, 0, 0, 0});
    // The raw fetch returns 1 in w although the texels store 0.25.
    EXPECT_EQ(r.w, 1.f);
}

TEST(TextureKernel, LevelBlendingFollowsLodMaxAndLevelCount)
{
    // 16 x 16 with mip-mapping: 4 levels of constant colours 0, 1, 2, 3 (set after the chain).
    TextureRgba32f t;
    std::vector<float4> pixels(16 * 16, float4(0.f));
    ASSERT_EQ(t.setTexels(pixels.data(), make_int2(16, 16)), 0);
    // Set before compile(), which builds the chain.
    t.setMipmap(true);
    t.compile();
    // This is a count, not the highest index: levels 0 to 3 measure 16, 8, 4 and 2 texels a side.
    ASSERT_EQ(t.getMaxLodLevel(), 4);
    TextureSet set;
    const int idx = set.add(t, LINEAR | REPEAT);
    // Points into the packed copy, so the colours written below change what the lookups read but
    // not the texture itself. Valid as long as nothing more is added to the set.
    float4* texels = reinterpret_cast<float4*>(set.bytes.data() + set.headers[idx].m_offset);
    for (int l = 0; l < 4; ++l)
    {
        const int2 s = t.getLevelSize(l);
        // The level offset counts texels, not bytes, which is why it indexes a float4 pointer.
        for (int k = 0; k < s.x * s.y; ++k)
            texels[t.getLodOffset(l) + k] = float4(float(l));
    }
    struct Case
    {
        int levels, lodMax;
        float lod, expected;
    };
    // Each level's colour is its number, so the result is the level actually read. With 3 levels,
    // lod 7 stops at 2; lodMax 1 allows level 0 only; lod 2.25 blends 0.75 * 2 + 0.25 * 3; a
    // negative lod gives level 0.
    const Case cases[] = {{3, 16, 1.5f, 1.5f}, {3, 16, 7.f, 2.f}, {3, 1, 1.5f, 0.f},
                          {4, 16, 2.25f, 2.25f}, {1, 16, 2.5f, 0.f}, {4, 16, -3.f, 0.f}};
    for (const Case& c : cases)
    {
        // Only the header changes between cases; the texels of all four levels stay in place.
        set.headers[idx].m_maxLodLevel = u8(c.levels);
        set.headers[idx].m_lodMax = u8(c.lodMax);
        EXPECT_FLOAT_EQ(hostLookup(set, {idx, 2, 0.3f, 0.6f, c.lod, 0, 0, 0, 0}).x, c.expected)
            << c.levels << " levels, lodMax " << c.lodMax << ", lod " << c.lod;
    }
}

// Equal colour endpoints select the three-colour mode: index 3 decodes to black, keeping alpha.
TEST(TextureKernel, BcBlockWithEqualEndpointsUsesThreeColourMode)
{
    // The block has the alpha endpoints in bytes 0 and 1, alpha indices in 2 to 7, two 16-bit
    // colour endpoints from byte 8 and the colour indices in the last four bytes.
    unsigned char block[16] = {};
    block[0] = 200;  // alpha endpoints; all alpha indices 0
    block[1] = 10;
    // White in 5-6-5 bits, written to both endpoints so that they compare equal.
    const u16 e = u16((31 << 11) | (63 << 5) | 31);
    std::memcpy(block + 8, &e, 2);
    std::memcpy(block + 10, &e, 2);
    // Two bits per texel, so all ones select index 3 for each of the 16 texels.
    const u32 idx = 0xFFFFFFFFu;  // colour index 3 everywhere
    std::memcpy(block + 12, &idx, 4);
    u32 words[4];
    std::memcpy(words, block, 16);
    // The result is packed with colour in the low 24 bits and alpha in the top byte. Alpha index 0
    // picks the first alpha endpoint, 200, whatever the colour mode does.
    const u32 texel = cl::TextureBc_fetchTexel(reinterpret_cast<const u8*>(words), make_int2(4, 4), 1, 2);
    EXPECT_EQ(texel & 0xFFFFFFu, 0u);
    EXPECT_EQ(texel >> 24, 200u);
    // Four-colour mode (e0 > e1): index 3 is (c0 + 2 c1) / 3 per channel.
    const u16 e1 = 0;
    std::memcpy(block + 10, &e1, 2);
    // The words are a copy, so the changed endpoint has to be copied over again before the second
    // lookup.
    std::memcpy(words, block, 16);
    const u32 four = cl::TextureBc_fetchTexel(reinterpret_cast<const u8*>(words), make_int2(4, 4), 0, 0);
    // The blend is done in 5 bits and widened afterwards: 31 / 3 gives 10, and (10 << 3) | (10 >>
    // 2) = 82. Widening first would give 255 / 3 = 85.
    EXPECT_EQ(four & 255u, (10u << 3) | (10u >> 2));
}
