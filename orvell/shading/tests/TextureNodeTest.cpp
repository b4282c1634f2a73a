// The texture, node-data and coordinate nodes of the material program evaluator, run through
// the host build and the OpenCL device with the same textures and data: a table of cases with
// their expected values (texels, buffer elements, noise, gradients, the Fresnel colour,
// procedural and triplanar coordinates, the ambient-occlusion map), the image texture's one-texel
// bump step, the tangent-frame turn of a projected UV, the host's shape lookups, the kernel
// lookups of the scene's shape records (against the host's for the same placement), and user
// texture code on the device.
#include "LobeTestUtil.h"

#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/ooc/FileCacheMem.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/shading/Closure.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>

namespace Orvell
{
namespace cl
{
namespace shading
{
#include <orvell/shading/tests/TextureNodeTestKernels.cl>
}  // namespace shading
}  // namespace cl
}  // namespace Orvell

#include "ShadingTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

using namespace Orvell;
using lobetest::ListRandom;
using shadingtest::kDeviceRandom;
using shadingtest::kRandoms;
using shadingtest::sameLanes;
using shadingtest::str;
namespace sh = Orvell::cl::shading;

namespace
{
using shadingtest::kNull;
constexpr u32 kIn = 0u;  // a connected input

u32 floatBits(float f)
{
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

// userText: text placed before the kernel texts (the user texture defines); userOptions: what
// tells the programs of different user texts apart.
cmx::Kernel* deviceKernel(const char* name = "textureNodeCases", const std::string& userText = std::string(),
                          const std::string& userOptions = std::string())
{
    static const std::string tests = shadingtest::readText(TEXTURE_NODE_TEST_KERNELS);
    std::vector<const char*> sources = {getClKernelText("Math.cl"),
                             getClKernelText("MaterialCmp.cl"),
                             getClKernelText("GpuData.cl"),
                             getClKernelText("Directions.cl"),
                             getClKernelText("Types.cl"),
                             getClKernelText("Scene.cl"),
                             getClKernelText("GraphMaterialSystem.cl"),
                             getClKernelText("BrevixColorConversion.cl"),
                             getClKernelText("BrevixMath.cl"),
                             getClKernelText("BrevixImplicitConversion.cl"),
                             getClKernelText("BrevixBlendModes.cl"),
                             getClKernelText("BrevixBlend.cl"),
                             getClKernelText("ArithmeticNode.cl"),
                             getClKernelText("ShaderInputs.cl"),
                             kDeviceRandom,
                             getClKernelText("Brdf1.cl"),
                             getClKernelText("ConductorFresnel.cl"),
                             getClKernelText("Texture.cl"),
                             getClKernelText("TextureOoc.cl"),
                             getClKernelText("BrevixUtils.cl"),
                             getClKernelText("Noise.cl"),
                             getClKernelText("ProceduralTexture.cl"),
                             getClKernelText("BrevixPlacement.cl"),
                             getClKernelText("BrevixReproject.cl"),
                             getClKernelText("BrevixProjection.cl"),
                             getClKernelText("BrevixNoiseCore.cl"),
                             getClKernelText("BrevixNoiseImpl.cl"),
                             getClKernelText("BrevixNoiseImpl1.cl"),
                             getClKernelText("BrevixGradientCore.cl"),
                             getClKernelText("BrevixGradientImpl.cl"),
                             getClKernelText("BrevixFresnel.cl"),
                             getClKernelText("GraphMaterialSystemClosureEval.cl"),
                             tests.c_str()};
    if (!userText.empty())
        sources.insert(sources.begin(), userText.c_str());
    std::string options = baseCompileOptions;
    options += " -D STACK_SIZE=32 -D USE_NOISE -D USE_NOISE_NBM -D USE_GRADIENT -D USE_FRESNEL -D HAS_NODE_UV_PROCEDURAL";
    options += userOptions;
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, options.c_str(), sources.data(), int(sources.size()),
                                              nullptr, 0, true);
    }
    catch (const Exception&)
    {
        ADD_FAILURE() << "evaluator texts do not build on the device: " << getLastErrorMessage();
        return nullptr;
    }
}

// Releases the test's own reference of each texture after the texture system let go of it.
struct HeldTextures
{
    std::vector<TextureBase*> textures;
    ~HeldTextures()
    {
        for (TextureBase* t : textures)
            t->release();
    }
};

// Textures and node data as both builds take them: the host's texture system and data-buffer
// list, and the device's texel bytes, texture headers, data words and data headers.
struct Resources
{
    HeldTextures held;
    DefaultTextureSystem system;
    std::vector<unsigned char> texels;
    std::vector<GpuTextureHeader> textureHeaders;
    std::vector<std::unique_ptr<DataBuffer>> buffers;
    std::vector<const DataBuffer*> bufferList;
    std::vector<float> words;
    std::vector<int4> dataHeaders;

    // A w x h RGBA32F texture of the given row-major texels, with or without mip levels.
    int addTexture(int w, int h, const std::vector<float4>& pixels, s32 options, bool mipmap = false)
    {
        auto* t = new Texture2D<float4, f4_f4>();
        EXPECT_EQ(t->setTexels(pixels.data(), make_int2(w, h)), 0);
        t->setOptions(options);
        t->setMipmap(mipmap);
        t->compile();
        held.textures.push_back(t);
        const s32 index = system.addTexture(t);
        GpuTextureHeader hd;
        std::memset(&hd, 0, sizeof(hd));
        texels.resize((texels.size() + 15) / 16 * 16);
        hd.m_offset = texels.size();
        hd.m_type = u16(t->getType());
        hd.m_options = u16(options);
        hd.m_gamma = 1.f;
        hd.m_width = u32(w);
        hd.m_height = u32(h);
        hd.m_maxLodLevel = u8(mipmap ? t->getMaxLodLevel() : 1);
        hd.m_lodMax = u8(t->getLodMax());
        hd.m_lodOffset = t->getLodOffset();
        for (int l = 0; l < t->getMaxLodLevel(); ++l)
            hd.m_lodOffsetTable[l] = t->getLodOffset(l) * TextureBase::getElementBytes(t->getType());
        texels.resize(texels.size() + t->getDataSize());
        t->copyData(texels.data() + hd.m_offset);
        textureHeaders.push_back(hd);
        EXPECT_EQ(index, int(textureHeaders.size()) - 1);
        return index;
    }

    int addData(u32 channels, u32 type, const std::vector<u8>& bytes)
    {
        auto b = std::make_unique<DataBuffer>(channels, type);
        b->resize(bytes.size());
        if (!bytes.empty())
            b->setData(bytes.data(), bytes.size());
        bufferList.push_back(b.get());
        buffers.push_back(std::move(b));
        const int offset = int(words.size());
        words.resize(words.size() + (bytes.size() + 3) / 4, 0.f);
        if (!bytes.empty())
            std::memcpy(words.data() + offset, bytes.data(), bytes.size());
        dataHeaders.push_back(make_int4(offset, int(channels), int((bytes.size() + 3) / 4 / channels), int(type)));
        return int(dataHeaders.size()) - 1;
    }

    HostTextureArgs hostArgs() const
    {
        HostTextureArgs a;
        a.textureSystem = &system;
        a.dataBuffer = bufferList.data();
        a.numDataBuffers = u32(bufferList.size());
        return a;
    }
};

template <typename T>
std::vector<u8> bytesOf(const std::vector<T>& v)
{
    std::vector<u8> b(v.size() * sizeof(T));
    if (!b.empty())
        std::memcpy(b.data(), v.data(), b.size());
    return b;
}

template <typename T>
void put(std::vector<u8>& b, size_t at, const T& v)
{
    if (b.size() < at + sizeof(T))
        b.resize(at + sizeof(T), 0);
    std::memcpy(b.data() + at, &v, sizeof(T));
}

// A two-knot ramp from `from` to `to`, linear, as the knot buffer of the ramp nodes.
std::vector<sh::GradientKnot> ramp(const float4& from, const float4& to)
{
    std::vector<sh::GradientKnot> k(2);
    std::memset(k.data(), 0, k.size() * sizeof(sh::GradientKnot));
    const float4 c[2] = {from, to};
    for (int i = 0; i < 2; i++)
    {
        k[size_t(i)]._colorR = c[i].x;
        k[size_t(i)]._colorG = c[i].y;
        k[size_t(i)]._colorB = c[i].z;
        k[size_t(i)]._colorA = c[i].w;
        k[size_t(i)]._brightness = 1.f;
        k[size_t(i)]._pos = float(i);
        k[size_t(i)]._bias = 0.5f;
        k[size_t(i)]._index = i;
        k[size_t(i)]._interpolationType = sh::GRADIENT_INTERPOLATION_LINEAR;
    }
    return k;
}

std::vector<u8> knotBuffer(const std::vector<sh::GradientKnot>& knots)
{
    std::vector<u8> b;
    put(b, 0, s32(12));
    put(b, 4, 1.f);
    put(b, 8, s32(knots.size()));
    for (size_t i = 0; i < knots.size(); i++)
        put(b, 12 + i * sizeof(sh::GradientKnot), knots[i]);
    return b;
}

// A gradient shader along u over the ramp.
std::vector<u8> gradientShaderBuffer(const std::vector<sh::GradientKnot>& knots)
{
    sh::GradientShaderParameters p;
    std::memset(&p, 0, sizeof(p));
    p._offsetToKnots = 76;
    p._knotMaxColor = 1.f;
    p._knotsCount = int(knots.size());
    p._gradientShaderType = sh::GRADIENT_TYPE_2D_U;
    p._cosAngle = 1.f;
    std::vector<u8> b;
    put(b, 0, p);
    for (size_t i = 0; i < knots.size(); i++)
        put(b, 76 + i * sizeof(sh::GradientKnot), knots[i]);
    return b;
}

// A noise data block (record, offset words, tables) of the shapes the host application writes.
std::vector<u8> noiseBlock(const void* record, int recordBytes, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<u16> perm(1024);
    std::vector<u16> perms;
    std::iota(perm.begin(), perm.end(), u16(0));
    for (int half = 0; half < 2; half++)
    {
        std::shuffle(perm.begin(), perm.end(), rng);
        perms.insert(perms.end(), perm.begin(), perm.end());
    }
    std::normal_distribution<float> normal;
    auto unitVectors = [&](int n, int lanes) {
        std::vector<float> t(size_t(n) * 4, 0.f);
        for (int e = 0; e < n; e++)
        {
            float l = 0.f;
            for (int k = 0; k < lanes; k++)
            {
                t[size_t(e) * 4 + size_t(k)] = normal(rng);
                l += t[size_t(e) * 4 + size_t(k)] * t[size_t(e) * 4 + size_t(k)];
            }
            l = std::sqrt(std::max(l, 1e-6f));
            for (int k = 0; k < lanes; k++)
                t[size_t(e) * 4 + size_t(k)] /= l;
        }
        return t;
    };
    const std::vector<float> g3 = unitVectors(NOISE_GRADIENT3D_ENTRIES, 3);
    const std::vector<float> g4 = unitVectors(NOISE_GRADIENT4D_ENTRIES, 4);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    std::vector<float> rnd(size_t(NOISE_RANDOM_ENTRIES) * 4);
    for (float& v : rnd)
        v = unit(rng);
    std::vector<float> fbm(NOISE_FBM_WORDS);
    fbm[0] = 2.f;
    for (int k = 1; k < NOISE_FBM_WORDS; k++)
        fbm[size_t(k)] = std::pow(0.5f, float(k - 1));
    u32 offsets[8] = {};
    u32 at = u32(recordBytes) + 32u;
    offsets[0] = at;
    at += u32(4 * fbm.size());
    offsets[1] = at;
    at += u32(2 * perms.size());
    offsets[2] = at;
    at += u32(4 * g3.size());
    offsets[3] = at;
    at += u32(4 * g4.size());
    offsets[4] = at;
    at += u32(4 * rnd.size());
    std::vector<u8> b(at, 0);
    std::memcpy(b.data(), record, size_t(recordBytes));
    std::memcpy(b.data() + recordBytes, offsets, sizeof(offsets));
    std::memcpy(b.data() + offsets[0], fbm.data(), 4 * fbm.size());
    std::memcpy(b.data() + offsets[1], perms.data(), 2 * perms.size());
    std::memcpy(b.data() + offsets[2], g3.data(), 4 * g3.size());
    std::memcpy(b.data() + offsets[3], g4.data(), 4 * g4.size());
    std::memcpy(b.data() + offsets[4], rnd.data(), 4 * rnd.size());
    return b;
}

// The shading point of a case.
struct Point
{
    float4 p = float4(1.f, 2.f, 3.f, 1.f);
    float4 n = float4(0.f, 0.f, 1.f, 0.f);
    float4 in = float4(0.f, 0.f, -1.f, 0.f);
    float4 origin = float4(0.f, 0.f, 0.f, 0.f);
    float4 dpdu = float4(2.f, 0.f, 0.f, 0.f);
    float4 dpdv = float4(0.f, 3.f, 0.f, 0.f);
    float4 uv = float4(0.3125f, 0.375f, 0.f, 0.f);
    float4 rayDiff = float4(0.f, 0.f, 0.f, 0.f);
    float4 extra = float4(0.25f, 0.75f, 3.f, 2.f);  // aoDist, aoInvDist, face, sub-shape
    float4 renderOrigin = float4(0.f, 0.f, 0.f, 0.f);

    std::vector<float4> record() const { return {p, n, in, origin, dpdu, dpdv, uv, rayDiff, extra, renderOrigin}; }
};

// Program text: nodes are appended in order; constants push a value.
struct Program
{
    std::vector<uint4> w;
    Program& constant(const float4& v)
    {
        w.push_back(uint4{NODE_CONSTANT_TEXTURE, floatBits(v.x), floatBits(v.y), floatBits(v.z)});
        w.push_back(uint4{0u, floatBits(v.w), kNull, kNull});
        return *this;
    }
    Program& node(u32 type, u32 y = kNull, u32 z = kNull, u32 ww = kNull)
    {
        w.push_back(uint4{type, y, z, ww});
        return *this;
    }
    Program& second(u32 y = kNull, u32 z = kNull, u32 ww = kNull) { return node(0u, y, z, ww); }
    // The top of the stack as a diffuse colour (x, y, z).
    Program& colour() { return node(NODE_CLOSURE_DIFFUSE, kIn); }
    // The top of the stack as a diffuse normal.
    Program& normal() { return node(NODE_CLOSURE_DIFFUSE, kNull, kIn); }
    // Lanes (w, x, y) of the top of the stack as a diffuse colour.
    Program& colourW()
    {
        node(NODE_ARITHMETIC, kIn);
        second(kNull, OP_SHUFFLE_WXYZ);
        return colour();
    }
};

struct Result
{
    float4 out[TEX_CASE_OUT];
};

Result runHost(const Resources& res, const Program& prog, const Point& pt, const std::vector<float>& randoms,
               size_t* draws = nullptr)
{
    ListRandom r(randoms);
    const HostTextureArgs args = res.hostArgs();
    const std::vector<float4> rec = pt.record();
    Result out;
    sh::textureNodeCase(prog.w.data(), u32(prog.w.size()), rec.data(), &args, &r, out.out);
    if (draws)
        *draws = r.draws();
    return out;
}

// v, grown with default values to at least n elements (a device buffer is never empty).
template <typename T>
std::vector<T> atLeast(std::vector<T> v, size_t n)
{
    v.resize(std::max<size_t>(v.size(), n));
    return v;
}

// The device copies of a case's inputs, in the order the case kernels take them: program,
// shading point, random numbers, texels, texture headers, data words and data headers.
struct DeviceInputs
{
    DeviceInputs(cmx::Device* dev, const Resources& res, const Program& prog, const Point& pt,
                 const std::vector<float>& randoms, const std::vector<unsigned char>& texels,
                 const std::vector<GpuTextureHeader>& headers)
        : m_programSize(u32(prog.w.size())), rec(pt.record()), rands(randoms), words(atLeast(res.words, 4)),
          dataHeaders(atLeast(res.dataHeaders, 1)), bp(dev, prog.w.size()), bpt(dev, rec.size()), br(dev, kRandoms),
          bt(dev, texels.size()), bth(dev, headers.size()), bw(dev, words.size()), bdh(dev, dataHeaders.size())
    {
        rands.resize(kRandoms, 0.5f);
        bp.write(prog.w.data(), prog.w.size());
        bpt.write(rec.data(), rec.size());
        br.write(rands.data(), rands.size());
        bt.write(texels.data(), texels.size());
        bth.write(headers.data(), headers.size());
        bw.write(words.data(), words.size());
        bdh.write(dataHeaders.data(), dataHeaders.size());
    }

    // The program, its length and the other inputs as the launcher's next arguments.
    void setArgs(cmx::Launcher& launcher)
    {
        cmx::BufferInfo first(&bp, true);
        launcher.setBuffers(&first, 1);
        launcher.setConst(m_programSize);
        cmx::BufferInfo rest[] = {cmx::BufferInfo(&bpt, true), cmx::BufferInfo(&br, true),
                                  cmx::BufferInfo(&bt, true),  cmx::BufferInfo(&bth, true),
                                  cmx::BufferInfo(&bw, true),  cmx::BufferInfo(&bdh, true)};
        launcher.setBuffers(rest, 6);
    }

    u32 m_programSize;
    const std::vector<float4> rec;
    std::vector<float> rands;
    const std::vector<float> words;
    const std::vector<int4> dataHeaders;
    cmx::Buffer<uint4> bp;
    cmx::Buffer<float4> bpt;
    cmx::Buffer<float> br;
    cmx::Buffer<unsigned char> bt;
    cmx::Buffer<GpuTextureHeader> bth;
    cmx::Buffer<float> bw;
    cmx::Buffer<int4> bdh;
};

Result runDevice(const Resources& res, const Program& prog, const Point& pt, const std::vector<float>& randoms,
                 cmx::Kernel* kernel = deviceKernel())
{
    Result out;
    for (float4& o : out.out)
        o = float4(-777.f);
    if (kernel == nullptr)
        return out;
    cmx::Device* dev = cmxtest::clDevice();
    DeviceInputs inputs(dev, res, prog, pt, randoms, atLeast(res.texels, 16), atLeast(res.textureHeaders, 1));
    cmx::Buffer<float4> bo(dev, TEX_CASE_OUT);
    {
        cmx::Launcher launcher(dev, kernel);
        inputs.setArgs(launcher);
        cmx::BufferInfo o(&bo);
        launcher.setBuffers(&o, 1);
        launcher.launch1D(1, 1);
    }
    bo.read(out.out, TEX_CASE_OUT);
    cmx::finishDevice(dev);
    return out;
}

// A case of the table: a program, its shading point and random numbers; what its closure's
// colour (x, y, z) or normal should be.
struct Case
{
    std::string name;
    Program program;
    Point point;
    std::vector<float> randoms;
    int output = 1;  // 1 colour, 2 normal
    float4 expected = float4(0.f);
    float tolerance = 1e-5f;
    float deviceTolerance = 1e-4f;
};

void runCases(const Resources& res, const std::vector<Case>& cases)
{
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Result host = runHost(res, c.program, c.point, c.randoms);
        const Result device = runDevice(res, c.program, c.point, c.randoms);
        EXPECT_EQ(host.out[0].x, float(BRDF_LAMBERT)) << "no lobe on the host";
        EXPECT_TRUE(sameLanes(host.out[c.output], c.expected, c.tolerance, 3))
            << "host " << str(host.out[c.output]) << " expected " << str(c.expected);
        for (int k = 0; k < TEX_CASE_OUT; k++)
            EXPECT_TRUE(sameLanes(host.out[k], device.out[k], c.deviceTolerance, 3))
                << "output " << k << ": host " << str(host.out[k]) << " device " << str(device.out[k]);
    }
}

// Texel (col, row) of the test image: (col / 8, row / 4, 0.5, 1 - col / 16).
float4 texel(int col, int row) { return float4(float(col) / 8.f, float(row) / 4.f, 0.5f, 1.f - float(col) / 16.f); }

std::vector<float4> testImage(int w, int h)
{
    std::vector<float4> px;
    for (int row = 0; row < h; row++)
        for (int col = 0; col < w; col++)
            px.push_back(texel(col, row));
    return px;
}

constexpr s32 kNearestRepeat = cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_REPEAT;
constexpr s32 kLinearEdge = cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_CLAMP_TO_EDGE;
}  // namespace

TEST(TextureNodes, ImageTextureReadsKnownTexelsOnBothBuilds)
{
    Resources res;
    const int nearest = res.addTexture(8, 4, testImage(8, 4), kNearestRepeat);
    const int linear = res.addTexture(8, 4, testImage(8, 4), kLinearEdge);
    std::vector<Case> cases;
    // Texture coordinate v runs up the image: v in row r from the top reads stored row 3 - r.
    const int cols[] = {0, 2, 7, 5};
    const int rows[] = {0, 1, 3, 2};
    for (int k = 0; k < 4; k++)
    {
        Case c;
        c.name = "nearest texel " + std::to_string(k);
        c.point.uv = float4((float(cols[k]) + 0.5f) / 8.f, (float(rows[k]) + 0.5f) / 4.f, 0.f, 0.f);
        c.program.node(NODE_IMAGE_TEXTURE, u32(nearest)).colour();
        c.expected = texel(cols[k], 3 - rows[k]);
        cases.push_back(c);
        Case a = c;
        a.name += " alpha";
        a.program = Program();
        a.program.node(NODE_IMAGE_TEXTURE, u32(nearest)).colourW();
        const float4 t = texel(cols[k], 3 - rows[k]);
        a.expected = float4(t.w, t.x, t.y, 0.f);
        cases.push_back(a);
    }
    {
        // Coordinates from an input, repeated beyond [0, 1).
        Case c;
        c.name = "connected coordinates";
        c.program.constant(float4(1.0625f + 0.25f, -0.875f, 0.f, 0.f)).node(NODE_IMAGE_TEXTURE, u32(nearest), kIn).colour();
        c.expected = texel(2, 3 - 0);
        cases.push_back(c);
    }
    {
        // Bilinear between the four texels around a texel corner.
        Case c;
        c.name = "linear corner";
        c.point.uv = float4(3.f / 8.f, 2.f / 4.f, 0.f, 0.f);
        c.program.node(NODE_IMAGE_TEXTURE, u32(linear)).colour();
        c.expected = (texel(2, 1) + texel(3, 1) + texel(2, 2) + texel(3, 2)) * 0.25f;
        cases.push_back(c);
    }
    {
        // Ray differentials of two texels along u choose mip level 1 on both builds.
        const int mipmapped = res.addTexture(8, 4, testImage(8, 4), kNearestRepeat, true);
        const TextureBase* t = res.system.getTexture(mipmapped);
        Case c;
        c.name = "ray differentials choose a level";
        c.point.rayDiff = float4(0.25f, 0.f, 0.f, 0.f);
        c.program.node(NODE_IMAGE_TEXTURE, u32(mipmapped)).colour();
        EXPECT_GT(t->getMaxLodLevel(), 1);
        EXPECT_FLOAT_EQ(t->computeLod(make_float2(0.25f, 0.f), make_float2(0.f, 0.f)), 1.f);
        c.expected = t->sample(c.point.uv.x, 1.f - c.point.uv.y, 1);
        EXPECT_FALSE(sameLanes(c.expected, t->sample(c.point.uv.x, 1.f - c.point.uv.y, 0), 1e-3f, 3));
        cases.push_back(c);
    }
    {
        Case c;
        c.name = "no texture";
        c.program.node(NODE_IMAGE_TEXTURE, u32(-1)).colour();
        c.expected = float4(0.f);
        cases.push_back(c);
        c.name = "coordinates outside a decal";
        c.program = Program();
        c.program.constant(float4(0.3125f, 0.375f, 0.f, -2.f)).node(NODE_IMAGE_TEXTURE, u32(nearest), kIn).colour();
        cases.push_back(c);
    }
    runCases(res, cases);
}

TEST(TextureNodes, HostImageTextureWithoutItsTextureIsBlack)
{
    Resources res;
    Program p;
    p.node(NODE_IMAGE_TEXTURE, 3u).colour();
    const Result r = runHost(res, p, Point(), {});
    EXPECT_TRUE(sameLanes(r.out[1], float4(0.f), 0.f, 3)) << str(r.out[1]);
    // Without any texture arguments at all.
    ShaderInputs si;
    si.m_n = make_float4(0.f, 0.f, 1.f, 0.f);
    si.m_ng = si.m_n;
    si.m_inVec = make_float4(0.f, 0.f, -1.f, 0.f);
    si.m_uv = float3{0.5f, 0.5f, 0.f};
    si.setSide(true);
    float4 mul;
    const ClosureParams c = hostClosureEval(p.w.data(), u32(p.w.size()), 0u, si, nullptr, 1, 0.f, &mul);
    EXPECT_EQ(c.m_type, BRDF_LAMBERT);
    EXPECT_EQ(c.m_coeffx, 0.f);
}

// The bump passes over an image texture step one texel: over an image whose red grows by 1/8
// per column and is constant along a column, the u pass sees the next column and the v pass the
// same red, so the normal tilts along u only (a 1/512 step would stay inside the texel).
TEST(TextureNodes, ImageTextureBumpStepsOneTexel)
{
    Resources res;
    const int tex = res.addTexture(8, 4, testImage(8, 4), kNearestRepeat);
    Case c;
    c.name = "one-texel bump";
    c.output = 2;
    c.program.node(NODE_IMAGE_TEXTURE, u32(tex)).node(NODE_BUMP_MAP, kIn, kNull, 0u).normal();
    const float step = 0.001953125f;
    const float4 tu(1.f, 0.f, 0.02f * (1.f / 8.f) / step, 0.f);
    const float4 tv(0.f, 1.f, 0.f, 0.f);
    c.expected = normalize3(cross3(tu, tv));
    c.deviceTolerance = 1e-4f;
    runCases(res, {c});
}

TEST(TextureNodes, BufferSamplerOnBothBuilds)
{
    Resources res;
    const int f3 = res.addData(3, DataBuffer::TYPE_FLOAT32,
                               bytesOf(std::vector<float>{1.f, 2.f, 3.f, 4.f, 5.f, 6.f, 7.f, 8.f, 9.f, 10.f, 11.f, 12.f}));
    const int i2 = res.addData(2, DataBuffer::TYPE_INT32, bytesOf(std::vector<s32>{-7, 3, 40, 41}));
    const int empty = res.addData(4, DataBuffer::TYPE_FLOAT32, {});
    struct Row
    {
        const char* name;
        int id;
        float coordinate;
        bool w;
        float4 expected;
    };
    const Row rows[] = {
        {"element 2", f3, 2.7f, false, float4(7.f, 8.f, 9.f, 0.f)},
        {"element 2, missing w", f3, 2.f, true, float4(0.f, 7.f, 8.f, 0.f)},
        {"below the first", f3, -3.f, false, float4(1.f, 2.f, 3.f, 0.f)},
        {"past the last", f3, 1e9f, false, float4(10.f, 11.f, 12.f, 0.f)},
        {"integers", i2, 0.5f, false, float4(-7.f, 3.f, 0.f, 0.f)},
        {"integers, last", i2, 1.f, true, float4(0.f, 40.f, 41.f, 0.f)},
        {"empty buffer", empty, 0.f, false, float4(0.f)},
        {"no data", -1, 0.f, false, float4(0.f)},
    };
    std::vector<Case> cases;
    for (const Row& r : rows)
    {
        Case c;
        c.name = r.name;
        c.program.constant(float4(r.coordinate, 0.f, 0.f, 0.f)).node(NODE_BUFFER_SAMPLER, u32(r.id), kIn);
        if (r.w)
            c.program.colourW();
        else
            c.program.colour();
        c.expected = r.expected;
        cases.push_back(c);
    }
    runCases(res, cases);
    // On the host, a data id past the material's buffers reads as no data.
    Program p;
    p.constant(float4(0.f)).node(NODE_BUFFER_SAMPLER, 9u, kIn).colour();
    const Result r = runHost(res, p, Point(), {});
    EXPECT_TRUE(sameLanes(r.out[1], float4(0.f), 0.f, 3)) << str(r.out[1]);
}

TEST(TextureNodes, NoiseGradientAndFresnelNodesOnBothBuilds)
{
    Resources res;
    NoiseParameters node;
    std::memset(&node, 0, sizeof(node));
    node._octaves = 3.f;
    node._highClip = 1.f;
    node._type = 8;  // fbm
    const int noise = res.addData(1, DataBuffer::TYPE_FLOAT32, noiseBlock(&node, NOISE_PARAMETERS_BYTES, 3));
    NoiseNBMParameters nbm;
    std::memset(&nbm, 0, sizeof(nbm));
    nbm._type = 8;
    nbm._lacunarity = 2.f;
    nbm._gain = 0.5f;
    const int nbmId = res.addData(1, DataBuffer::TYPE_FLOAT32, noiseBlock(&nbm, NOISE_NBM_PARAMETERS_BYTES, 4));
    const std::vector<sh::GradientKnot> knots = ramp(float4(0.f, 0.f, 0.f, 1.f), float4(1.f, 0.5f, 0.25f, 1.f));
    const int shader = res.addData(1, DataBuffer::TYPE_FLOAT32, gradientShaderBuffer(knots));
    const int knotBuf = res.addData(1, DataBuffer::TYPE_FLOAT32, knotBuffer(knots));

    // The node functions over the host's view of a buffer, for the expected values.
    const Point pt;
    auto block = [&](int id) { return reinterpret_cast<const unsigned char*>(res.bufferList[size_t(id)]->begin()); };
    auto view = [&](int id, int4* h) {
        *h = make_int4(0, 1, int(res.bufferList[size_t(id)]->getSize() / 4), 1);
        return reinterpret_cast<const float*>(res.bufferList[size_t(id)]->begin());
    };
    const float4 red(1.f, 0.f, 0.f, 1.f), blue(0.f, 0.f, 1.f, 1.f);
    const float n = sh::Noise(block(noise), float4(1.f), float4(pt.uv.x, pt.uv.y, 0.f, 0.f));
    const float v = sh::NbmNoise(block(nbmId), float4(pt.uv.x * 10.f, (1.f - pt.uv.y) * 10.f, 0.f, 0.f), 5.f, false,
                                 2.f, 0.f);
    int4 h;
    const float* words = view(shader, &h);
    const float4 gradient = sh::EvaluateGradient(0, float4(pt.uv.x, pt.uv.y, 0.f, 0.f), pt.p, nullptr, nullptr, words, &h);
    words = view(knotBuf, &h);
    const float4 nbmGradient = sh::EvaluateNbmGradient(0, make_float2(0.8f, 0.f), nullptr, nullptr, words, &h);
    EXPECT_GT(n, 0.f);
    EXPECT_LT(n, 1.f);
    EXPECT_NEAR(gradient.x, pt.uv.x, 1e-4f);
    EXPECT_NEAR(nbmGradient.y, 0.4f, 1e-4f);

    std::vector<Case> cases;
    Case c;
    c.name = "noise between two colours";
    c.program.constant(red).constant(blue).node(NODE_BREVIX_NOISE, u32(noise), kNull, kIn).second(kIn).colour();
    c.expected = red + (blue - red) * n;
    cases.push_back(c);
    c.name = "noise without data";
    c.program = Program();
    c.program.constant(red).constant(blue).node(NODE_BREVIX_NOISE, u32(-1), kNull, kIn).second(kIn).colour();
    c.expected = blue;
    cases.push_back(c);
    c.name = "node-material noise";
    c.program = Program();
    c.program.node(NODE_BREVIX_NOISENBM, u32(nbmId)).second().colourW();
    c.expected = float4(1.f, v, v, 0.f);
    cases.push_back(c);
    c.name = "node-material noise outside a decal";
    c.program = Program();
    c.program.constant(float4(0.3f, 0.3f, 0.f, -2.f)).node(NODE_BREVIX_NOISENBM, u32(nbmId)).second(kNull, kNull, kIn).colourW();
    c.expected = float4(0.f);
    cases.push_back(c);
    c.name = "node-material noise of an unknown kind";
    c.program = Program();
    c.program.constant(float4(5.f, 5.f, 999.f, 999.f)).node(NODE_BREVIX_NOISENBM, u32(nbmId), kIn).second().colour();
    c.expected = float4(0.f);
    cases.push_back(c);
    c.name = "gradient shader";
    c.program = Program();
    c.program.node(NODE_BREVIX_GRADIENT, u32(shader)).colour();
    c.expected = gradient;
    cases.push_back(c);
    c.name = "node-material gradient at a position";
    c.program = Program();
    c.program.constant(float4(0.8f, 0.f, 0.f, 0.f)).node(NODE_BREVIX_GRADIENTNBM, u32(knotBuf), kIn).colour();
    c.expected = nbmGradient;
    cases.push_back(c);
    c.name = "node-material gradient at the node's coordinates";
    c.program = Program();
    c.program.node(NODE_BREVIX_GRADIENTNBM, u32(knotBuf)).colour();
    words = view(knotBuf, &h);
    c.expected = sh::EvaluateNbmGradient(0, make_float2(pt.uv.x, pt.uv.y), nullptr, nullptr, words, &h);
    cases.push_back(c);
    c.name = "Fresnel colour without a ramp: the physical value";
    c.program = Program();
    c.program.constant(float4(0.3f, 0.2f, 0.1f, 1.f)).node(NODE_BREVIX_FRESNEL, u32(-1), kIn).colour();
    c.expected = float4(0.3f, 0.2f, 0.1f, 1.f);
    cases.push_back(c);
    c.name = "Fresnel colour inverted";
    c.program = Program();
    c.program.constant(float4(0.3f, 0.2f, 0.1f, 1.f))
        .constant(float4(2005.f, 3.f, 0.f, 0.f))
        .node(NODE_BREVIX_FRESNEL, u32(-1), kIn, kIn)
        .colour();
    c.expected = float4(0.7f, 0.8f, 0.9f, 0.f);
    cases.push_back(c);
    {
        // Ramp by the view: head-on (cosine 1) on the front.
        sh::FresnelShaderParameters prm;
        words = view(knotBuf, &h);
        sh::InitFresnelShaderParameters(&prm, 0, float4(0.f), float4(2005.f, 0.f, 0.f, 0.f), nullptr, nullptr, words, &h);
        c.name = "Fresnel colour from its ramp";
        c.program = Program();
        c.program.node(NODE_BREVIX_FRESNEL, u32(knotBuf)).colour();
        c.expected = sh::FresnelShader(&prm, pt.in, pt.n, pt.n);
        cases.push_back(c);
    }
    runCases(res, cases);
}

TEST(TextureNodes, ProceduralAndTriplanarCoordinatesOnBothBuilds)
{
    Resources res;
    std::vector<Case> cases;
    auto procedural = [](u32 mode, const Point& p, const float4& expected, const std::string& name, float tol) {
        Case c;
        c.name = name;
        c.point = p;
        c.program.node(NODE_UV_PROCEDURAL, mode).second().colour();
        c.expected = expected;
        c.tolerance = tol;
        c.deviceTolerance = 2e-3f;
        return c;
    };
    Point p;
    p.p = float4(1.f, 2.f, 3.f, 1.f);
    cases.push_back(procedural(UV_PLANAR, p, float4(1.5f, 2.5f, 0.f, 0.f), "planar", 1e-6f));
    p.p = float4(0.f, 0.f, 1.f, 1.f);
    cases.push_back(procedural(UV_SPHERICAL, p, float4(0.5f, 0.5f, 0.f, 0.f), "spherical", 1e-6f));
    p.p = float4(1.f, 0.5f, 0.f, 1.f);
    cases.push_back(procedural(UV_CYLINDICAL, p, float4(0.75f, 0.75f, 0.f, 0.f), "cylindrical", 1e-6f));
    p.p = float4(0.2f, 0.1f, 3.f, 1.f);
    cases.push_back(procedural(UV_PROJECT, p, float4(-1.f), "projected beyond the threshold", 0.f));
    p.p = float4(0.2f, 0.1f, 0.5f, 1.f);
    cases.push_back(procedural(UV_PROJECT, p, float4(0.7f, 0.6f, 0.f, 0.f), "projected", 1e-6f));
    cases.push_back(procedural(9u, p, float4(0.f), "unknown mode", 0.f));
    {
        // Origin and scale connected: planar about (1, 1, 0), twice as dense.
        Case c = procedural(UV_PLANAR, p, float4(0.f), "planar about an origin", 1e-6f);
        c.point.p = float4(1.25f, 0.5f, 0.f, 1.f);
        c.program = Program();
        c.program.constant(float4(1.f, 1.f, 0.f, 0.f))
            .constant(float4(2.f, 2.f, 1.f, 1.f))
            .node(NODE_UV_PROCEDURAL, UV_PLANAR, kIn)
            .second(kNull, kIn)
            .colour();
        c.expected = float4(1.f, -0.5f, 0.f, 0.f);
        cases.push_back(c);
    }
    // Triplanar: the axis of the largest projected extent, coordinates in [0, 1).
    auto triplanar = [](const float4& at, float width, std::vector<float> randoms, const float4& expected,
                        const std::string& name) {
        Case c;
        c.name = name;
        c.point.p = at;
        c.randoms = std::move(randoms);
        c.program.constant(float4(width)).node(NODE_UV_TRIPLANAR).second(kNull, kIn).colour();
        c.expected = expected;
        return c;
    };
    cases.push_back(triplanar(float4(0.3f, -0.2f, 5.f, 1.f), 0.f, {}, float4(0.8f, 0.3f, 0.f, 0.f), "along z"));
    cases.push_back(triplanar(float4(-4.f, 0.25f, 0.5f, 1.f), 0.f, {}, float4(0.75f, 0.f, 0.f, 0.f), "along x"));
    cases.push_back(
        triplanar(float4(0.3f, 0.2f, 0.35f, 1.f), 0.5f, {0.9f}, float4(0.8f, 0.7f, 0.f, 0.f), "blend keeps z"));
    cases.push_back(
        triplanar(float4(0.3f, 0.2f, 0.35f, 1.f), 0.5f, {0.2f}, float4(0.7f, 0.85f, 0.f, 0.f), "blend takes x"));
    runCases(res, cases);

    // Without a blend width no random number is drawn; with one, one is.
    size_t draws = 99;
    const Case still = triplanar(float4(0.3f, 0.2f, 0.35f, 1.f), 0.f, {0.1f}, float4(0.f), "");
    runHost(res, still.program, still.point, still.randoms, &draws);
    EXPECT_EQ(draws, 0u);
    const Case blending = triplanar(float4(0.3f, 0.2f, 0.35f, 1.f), 0.5f, {0.1f}, float4(0.f), "");
    runHost(res, blending.program, blending.point, blending.randoms, &draws);
    EXPECT_EQ(draws, 1u);
}

// A projected UV turns the tangent frame of a later normal map; a texture node that reads the
// hit's own coordinates turns it back.
TEST(TextureNodes, ProjectedUvTurnsTheNormalMapFrame)
{
    Resources res;
    const int tex = res.addTexture(8, 4, testImage(8, 4), kNearestRepeat);
    Point pt;
    pt.p = float4(0.1f, 0.1f, 0.f, 1.f);
    // The projection's x axis is the surface's v direction: a quarter turn.
    auto program = [&](bool reset) {
        Program p;
        p.constant(float4(0.f, 1.f, 0.f, 0.f)).node(NODE_UV_PROCEDURAL, UV_PROJECT).second(kIn);
        if (reset)
            p.node(NODE_IMAGE_TEXTURE, u32(tex));
        p.constant(float4(1.f, 0.5f, 0.5f, 1.f)).node(NODE_NORMAL_MAP, kIn).normal();
        return p;
    };
    Case turned;
    turned.name = "turned";
    turned.output = 2;
    turned.point = pt;
    turned.program = program(false);
    turned.expected = float4(0.f, std::sqrt(0.5f), std::sqrt(0.5f), 0.f);
    turned.tolerance = 1e-5f;
    turned.deviceTolerance = 2e-3f;
    Case back = turned;
    back.name = "turned back";
    back.program = program(true);
    back.expected = float4(std::sqrt(0.5f), 0.f, std::sqrt(0.5f), 0.f);
    runCases(res, {turned, back});
}

TEST(TextureNodes, AmbientOcclusionMapAndPolygonIdOnBothBuilds)
{
    Resources res;
    std::vector<Case> cases;
    Case c;
    c.name = "no falloff";
    c.program.node(NODE_AO_MAP).colour();
    c.expected = float4(1.f);
    cases.push_back(c);
    c.name = "side of the normal";
    c.program = Program();
    c.program.constant(float4(2.f)).constant(float4(1.f)).node(NODE_AO_MAP, kIn, kIn).colour();
    c.expected = float4(0.25f);
    cases.push_back(c);
    c.name = "opposite side";
    c.program = Program();
    c.program.constant(float4(2.f)).constant(float4(0.f)).node(NODE_AO_MAP, kIn, kIn).colour();
    c.expected = float4(0.75f);
    cases.push_back(c);
    c.name = "polygon id";
    c.program = Program();
    c.program.node(NODE_INPUT_LOOKUP, INPUT_POLYGON_ID).colour();
    int state = sh::FastHash(3);
    c.expected.x = sh::PseudoRandom01(&state);
    c.expected.y = sh::PseudoRandom01(&state);
    c.expected.z = sh::PseudoRandom01(&state);
    cases.push_back(c);
    // Neither build has a shape or face records here: seed 0, no colour.
    c.name = "material id without a scene";
    c.program = Program();
    c.program.node(NODE_INPUT_LOOKUP, INPUT_MATERIAL_ID).colour();
    state = 0;
    c.expected.x = sh::PseudoRandom01(&state);
    c.expected.y = sh::PseudoRandom01(&state);
    c.expected.z = sh::PseudoRandom01(&state);
    cases.push_back(c);
    c.name = "object colour without a scene";
    c.program = Program();
    c.program.node(NODE_INPUT_LOOKUP, INPUT_OBJECT_COLOR).colour();
    c.expected = float4(0.f);
    cases.push_back(c);
    runCases(res, cases);
}

namespace
{
// A shape for the lookups: placed by a translation, optionally an instance of another shape.
class LookupShape : public ShapeBase
{
public:
    LookupShape() : ShapeBase(SHAPE_POLYGON_MESH)
    {
        setScale(make_float4(1.f, 1.f, 1.f, 0.f));
        setRotation(make_float4(0.f, 0.f, 0.f, 1.f));
    }
    int getNumFaces() const override { return 0; }
    ShapeBase* getBaseShape() const override { return m_base; }
    ShapeBase* m_base = nullptr;
};

float4 hostLookup(u32 kind, ShapeBase* shape, const float4& renderOrigin = float4(0.f))
{
    ShaderInputs si;
    sh::setRenderOrigin(&si, renderOrigin);
    si.m_p = make_float4(1.f, 2.f, 3.f, 1.f);
    si.m_n = make_float4(0.f, 0.f, 1.f, 0.f);
    si.m_ng = si.m_n;
    si.m_inVec = make_float4(0.f, 0.f, -1.f, 0.f);
    si.m_faceIdx = 0;
    si.m_shape = shape;
    si.setSide(true);
    Program p;
    p.node(NODE_INPUT_LOOKUP, kind).colour();
    float4 mul;
    const ClosureParams c = hostClosureEval(p.w.data(), u32(p.w.size()), 0u, si, nullptr, 1, 0.f, &mul);
    return make_float4(c.m_coeffx, c.m_coeffy, c.m_coeffz, 0.f);
}

float4 randomColour(int state)
{
    float4 r;
    r.x = sh::PseudoRandom01(&state);
    r.y = sh::PseudoRandom01(&state);
    r.z = sh::PseudoRandom01(&state);
    r.w = 0.f;
    return r;
}
}  // namespace

TEST(TextureNodes, HostShapeLookups)
{
    std::unique_ptr<LookupShape> base(new LookupShape());
    std::unique_ptr<LookupShape> shape(new LookupShape());
    shape->setTranslation(make_float4(1.f, 1.f, 1.f, 0.f));
    shape->setShapeIdx(5);
    shape->setObjectColor(float3{float(0x102030), float(0xFF0000), float(0x000080)});
    shape->setObjectGroupId(0x0A0B0Cu);
    base->setTranslation(make_float4(10.f, 0.f, 0.f, 0.f));
    struct Row
    {
        u32 kind;
        bool withShape;
        float4 expected;
    };
    const Row rows[] = {
        {INPUT_LOCAL_P, true, float4(0.f, 1.f, 2.f, 0.f)},
        {INPUT_LOCAL_P, false, float4(1.f, 2.f, 3.f, 0.f)},
        {INPUT_OBJECT_ID, true, randomColour(sh::FastHash(5))},
        {INPUT_OBJECT_ID, false, randomColour(0)},
        {INPUT_MATERIAL_ID, true, randomColour(sh::FastHash(5))},
        {INPUT_OBJECT_COLOR, true, float4(16.f / 255.f, 32.f / 255.f, 48.f / 255.f, 0.f)},
        {INPUT_OBJECT_COLOR, false, float4(0.f)},
        {INPUT_KINETRIX_COLOR, true, float4(1.f, 0.f, 0.f, 0.f)},
        {INPUT_KINETRIX_INDEX_RATIO, true, float4(0.f, 0.f, 128.f / 255.f, 0.f)},
        {INPUT_OBJECT_P, true, float4(1.f, 1.f, 1.f, 0.f)},
        {INPUT_OBJECT_P, false, float4(0.f)},
        {INPUT_OBJECT_GROUP_ID, true, float4(10.f / 255.f, 11.f / 255.f, 12.f / 255.f, 0.f)},
        {INPUT_PARENT_P, true, float4(1.f, 2.f, 3.f, 0.f)},
    };
    for (const Row& r : rows)
    {
        const float4 got = hostLookup(r.kind, r.withShape ? shape.get() : nullptr);
        EXPECT_TRUE(sameLanes(got, r.expected, 1e-6f, 3))
            << "kind " << r.kind << (r.withShape ? " with" : " without") << " a shape: " << str(got);
    }
    // An instance: the point taken from the instance to the placement of its source shape.
    shape->m_base = base.get();
    const float4 parent = hostLookup(INPUT_PARENT_P, shape.get());
    EXPECT_TRUE(sameLanes(parent, float4(10.f, 1.f, 2.f, 0.f), 1e-6f, 3)) << str(parent);
}


namespace
{
// Scene buffers filled by hand: shape records (buffer 5) and faces (buffer 4).
struct SceneRecords
{
    std::vector<cl::ShapeData> shapes;
    std::vector<cl::Face> faces;

    cl::ShapeData& addShape()
    {
        cl::ShapeData s;
        std::memset(static_cast<void*>(&s), 0, sizeof(s));
        s.m_translation = float4(0.f);
        s.m_quaternion = make_float4(0.f, 0.f, 0.f, 1.f);
        s.m_origin = float4(0.f);
        cl::ShapeDataClear(&s);
        shapes.push_back(s);
        return shapes.back();
    }
    char* shapeBytes() { return reinterpret_cast<char*>(shapes.data()); }
    char* faceBytes() { return reinterpret_cast<char*>(faces.data()); }
};

Result runSceneDevice(SceneRecords& scene, const Program& prog, const Point& pt)
{
    Result out;
    for (float4& o : out.out)
        o = float4(-777.f);
    cmx::Kernel* kernel = deviceKernel("sceneLookupCases");
    if (kernel == nullptr)
        return out;
    cmx::Device* dev = cmxtest::clDevice();
    const std::vector<float4> rec = pt.record();
    std::vector<float> rands(kRandoms, 0.5f);
    cmx::Buffer<uint4> bp(dev, prog.w.size());
    bp.write(prog.w.data(), prog.w.size());
    cmx::Buffer<float4> bpt(dev, rec.size());
    bpt.write(rec.data(), rec.size());
    cmx::Buffer<float> br(dev, rands.size());
    br.write(rands.data(), rands.size());
    cmx::Buffer<cl::Face> bf(dev, scene.faces.size());
    bf.write(scene.faces.data(), scene.faces.size());
    cmx::Buffer<cl::ShapeData> bs(dev, scene.shapes.size());
    bs.write(scene.shapes.data(), scene.shapes.size());
    cmx::Buffer<float4> unused(dev, 4);
    cmx::Buffer<float4> bo(dev, TEX_CASE_OUT);
    {
        cmx::Launcher launcher(dev, kernel);
        cmx::BufferInfo first(&bp, true);
        launcher.setBuffers(&first, 1);
        launcher.setConst(u32(prog.w.size()));
        cmx::BufferInfo rest[] = {cmx::BufferInfo(&bpt, true),    cmx::BufferInfo(&br, true),
                                  cmx::BufferInfo(&unused, true), cmx::BufferInfo(&unused, true),
                                  cmx::BufferInfo(&unused, true), cmx::BufferInfo(&unused, true),
                                  cmx::BufferInfo(&bf, true),     cmx::BufferInfo(&bs, true),
                                  cmx::BufferInfo(&unused, true), cmx::BufferInfo(&unused, true),
                                  cmx::BufferInfo(&unused, true), cmx::BufferInfo(&bo)};
        launcher.setBuffers(rest, 12);
        launcher.launch1D(1, 1);
    }
    bo.read(out.out, TEX_CASE_OUT);
    cmx::finishDevice(dev);
    return out;
}

// The lookup of `kind` at the shading point, as the closure's colour (x, y, z).
float4 deviceLookup(SceneRecords& scene, u32 kind, const Point& pt)
{
    Program p;
    p.node(NODE_INPUT_LOOKUP, kind).colour();
    return runSceneDevice(scene, p, pt).out[1];
}

float4 packedColourOf(float r, float g, float b) { return float4(r, g, b, 0.f); }
}  // namespace

// Kernel programs read the hit sub-shape's record: the same answers as the host gives for a
// shape placed the same way, with the parent named by the record.
TEST(TextureNodes, SceneLookupsMatchTheHostShape)
{
    const Quaternion q = qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.5f * float(M_PI));
    SceneRecords scene;
    cl::ShapeData& parentRecord = scene.addShape();
    parentRecord.m_translation = make_float4(10.f, 0.f, 0.f, 0.f);
    cl::ShapeData& record = scene.addShape();
    record.m_translation = make_float4(1.f, 1.f, 1.f, 0.f);
    record.m_quaternion = q;
    record.m_scale = make_float4(2.f, 2.f, 2.f, 1.f);
    record.m_color = make_float4(float(0x102030), float(0xFF0000), float(0x000080), 0.f);
    record.m_objectGroupId_R = 0x0A;
    record.m_objectGroupId = 0x0B0C;
    cl::Face face;
    cl::FaceClear(&face);
    cl::FaceSetMaterial(&face, 4);
    scene.faces.assign(4, face);

    std::unique_ptr<LookupShape> base(new LookupShape());
    base->setTranslation(make_float4(10.f, 0.f, 0.f, 0.f));
    std::unique_ptr<LookupShape> shape(new LookupShape());
    shape->setTranslation(make_float4(1.f, 1.f, 1.f, 0.f));
    shape->setRotation(q);
    shape->setScale(make_float4(2.f, 2.f, 2.f, 1.f));
    shape->setShapeIdx(1);
    shape->setObjectColor(float3{float(0x102030), float(0xFF0000), float(0x000080)});
    shape->setObjectGroupId(0x0A0B0Cu);
    shape->m_base = base.get();

    Point pt;
    pt.extra = float4(0.25f, 0.75f, 3.f, 1.f);  // face 3 of sub-shape 1, time 0
    const u32 kinds[] = {INPUT_LOCAL_P,      INPUT_LOCAL_N,        INPUT_PARENT_P,
                         INPUT_PARENT_N,     INPUT_OBJECT_ID,      INPUT_OBJECT_COLOR,
                         INPUT_KINETRIX_COLOR, INPUT_KINETRIX_INDEX_RATIO, INPUT_OBJECT_P,
                         INPUT_OBJECT_GROUP_ID};
    for (u32 kind : kinds)
    {
        const float4 host = hostLookup(kind, shape.get());
        const float4 device = deviceLookup(scene, kind, pt);
        EXPECT_TRUE(sameLanes(host, device, 1e-5f, 3)) << "kind " << kind << ": host " << str(host) << " device "
                                                       << str(device);
    }
    // Local point: (1, 2, 3) - (1, 1, 1) turned back a quarter about z, halved.
    EXPECT_TRUE(sameLanes(deviceLookup(scene, INPUT_LOCAL_P, pt), float4(0.5f, 0.f, 1.f, 0.f), 1e-5f, 3));
    EXPECT_TRUE(sameLanes(deviceLookup(scene, INPUT_OBJECT_COLOR, pt),
                          packedColourOf(16.f / 255.f, 32.f / 255.f, 48.f / 255.f), 1e-6f, 3));
    // The material id is the face's material when the shape has none, else the shape's.
    EXPECT_TRUE(sameLanes(deviceLookup(scene, INPUT_MATERIAL_ID, pt), randomColour(sh::FastHash(4)), 1e-6f, 3));
    scene.shapes[1].m_materialIdx = 7u;
    EXPECT_TRUE(sameLanes(deviceLookup(scene, INPUT_MATERIAL_ID, pt), randomColour(sh::FastHash(7)), 1e-6f, 3));
    // A record naming itself as parent has none.
    scene.shapes[1].m_color.w = 1.f;
    EXPECT_TRUE(sameLanes(deviceLookup(scene, INPUT_PARENT_P, pt), pt.p, 1e-6f, 3));
}

// A mesh whose data are rebased about a centre c (its placement and its instance's take up the
// centre turned by them), in a scene rendered about an origin o: both builds give the point in the
// caller's object space, the caller's translation and the point in the base's placement, in world
// space, the same as the world position of the hit.
TEST(TextureNodes, SceneLookupsAboutADataCentreAndARenderingOrigin)
{
    const float4 c = make_float4(1024.f, -512.f, 2048.f, 0.f);
    const float4 o = make_float4(4096.f, 0.f, -8192.f, 0.f);
    const float4 t = make_float4(1.f, 1.f, 1.f, 0.f), tb = make_float4(10.f, 0.f, 0.f, 0.f);
    const Quaternion q = qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.5f * float(M_PI));
    // The base placed at tb (no turn), its instance at t turned a quarter about z and scaled 2, as
    // the engine holds them.
    std::unique_ptr<LookupShape> base(new LookupShape());
    base->setDataCentre(c);
    base->setTranslation(tb + c - o);
    std::unique_ptr<LookupShape> shape(new LookupShape());
    shape->setRotation(q);
    shape->setScale(make_float4(2.f, 2.f, 2.f, 1.f));
    shape->setShapeIdx(1);
    shape->m_base = base.get();
    shape->setTranslation(t + shape->transformVector(c) - o);
    SceneRecords scene;
    cl::ShapeData& parentRecord = scene.addShape();
    parentRecord.m_translation = base->getTranslation();
    parentRecord.m_dataCentre = c;
    cl::ShapeData& record = scene.addShape();
    record.m_translation = shape->getTranslation();
    record.m_quaternion = q;
    record.m_scale = shape->getScale();
    record.m_dataCentre = c;
    record.m_color = make_float4(0.f, 0.f, 0.f, 0.f);  // parent: record 0
    cl::Face face;
    cl::FaceClear(&face);
    scene.faces.assign(4, face);
    Point pt;  // at (1, 2, 3) of the rendered scene
    pt.extra = float4(0.25f, 0.75f, 3.f, 1.f);
    pt.renderOrigin = o;
    // The rendered point less the instance's translation, (0, 1, 2) + o - Mc, turned back a
    // quarter and halved, plus c: (0.5, 0, 1) + (0, -2048, -4096).
    // (Points rounded at the magnitudes of o and c: within a few of their float spacings.)
    const float4 local = make_float4(0.5f, -2048.f, -4095.f, 0.f);
    struct Row
    {
        u32 kind;
        float4 expected;
        float tol;
    };
    const Row rows[] = {
        {INPUT_P, make_float4(4097.f, 2.f, -8189.f, 0.f), 1e-6f},
        {INPUT_LOCAL_P, local, 4e-4f},
        {INPUT_OBJECT_P, t, 4e-3f},
        {INPUT_PARENT_P, local + tb, 4e-4f},
    };
    for (const Row& r : rows)
    {
        const float4 host = hostLookup(r.kind, shape.get(), o);
        const float4 device = deviceLookup(scene, r.kind, pt);
        EXPECT_TRUE(sameLanes(host, r.expected, r.tol, 3)) << "kind " << r.kind << ": host " << str(host);
        EXPECT_TRUE(sameLanes(device, r.expected, r.tol, 3)) << "kind " << r.kind << ": device " << str(device);
        EXPECT_TRUE(sameLanes(host, device, 1e-6f, 3)) << "kind " << r.kind << ": host " << str(host) << " device "
                                                       << str(device);
    }
}

TEST(TextureNodes, SceneLookupsWithoutASubShape)
{
    SceneRecords scene;
    cl::ShapeData& record = scene.addShape();
    record.m_translation = make_float4(5.f, 5.f, 5.f, 0.f);
    record.m_color = make_float4(float(0xFFFFFF), 0.f, 0.f, -1.f);
    record.m_objectGroupId = 0xFFFF;
    cl::Face face;
    cl::FaceClear(&face);
    cl::FaceSetMaterial(&face, 9);
    scene.faces.assign(4, face);
    Point pt;
    pt.extra = float4(0.25f, 0.75f, 3.f, -1.f);
    struct Row
    {
        u32 kind;
        float4 expected;
    } rows[] = {
        {INPUT_LOCAL_P, float4(1.f, 2.f, 3.f, 0.f)},
        {INPUT_PARENT_N, float4(0.f, 0.f, 1.f, 0.f)},
        {INPUT_OBJECT_COLOR, float4(0.f)},
        {INPUT_OBJECT_P, float4(0.f)},
        {INPUT_OBJECT_GROUP_ID, float4(0.f)},
        // The face index is then global.
        {INPUT_MATERIAL_ID, randomColour(sh::FastHash(9))},
    };
    for (const Row& r : rows)
    {
        const float4 got = deviceLookup(scene, r.kind, pt);
        EXPECT_TRUE(sameLanes(got, r.expected, 1e-6f, 3)) << "kind " << r.kind << ": " << str(got);
    }
}

// A moving shape at the ray time (the w lane of the incoming direction): the local point is the
// one the motion carried to the hit, on the host build of the scene functions and on the device.
TEST(TextureNodes, SceneLookupsUndoTheMotionAtTheRayTime)
{
    SceneRecords scene;
    cl::ShapeData& parentRecord = scene.addShape();
    parentRecord.m_translation = make_float4(10.f, 0.f, 0.f, 0.f);
    cl::ShapeData& moving = scene.addShape();
    moving.m_translation = make_float4(1.f, -2.f, 0.5f, 0.f);
    moving.m_quaternion = qtSet(make_float4(1.f, 1.f, 0.f, 0.f), 0.7f);
    moving.m_scale = make_float4(1.5f, 0.5f, 2.f, 1.f);
    moving.m_linearMotion = make_float4(3.f, 0.f, -1.f, 0.f);
    moving.m_angularMotion = make_float4(0.f, 0.f, 1.f, 1.2f);
    moving.m_scaleMotion = make_float4(0.5f, 0.f, 0.25f, 0.f);
    moving.m_color = make_float4(0.f, 0.f, 0.f, 0.f);  // parent: shape 0
    cl::Face face;
    cl::FaceClear(&face);
    scene.faces.assign(1, face);
    char* s = scene.shapeBytes();
    char* f = scene.faceBytes();

    const float4 local = make_float4(0.5f, 0.25f, -1.f, 1.f);
    for (float time : {0.f, 0.5f, 1.f})
    {
        SCOPED_TRACE(time);
        const float4 world = cl::Scene_transformT(1, local, time, nullptr, nullptr, nullptr, nullptr, f, s, nullptr,
                                                  nullptr, nullptr);
        const float4 back = cl::Scene_invTransformT(1, world, time, nullptr, nullptr, nullptr, nullptr, f, s,
                                                    nullptr, nullptr, nullptr);
        EXPECT_TRUE(sameLanes(back, local, 1e-5f, 3)) << str(back);
        const float4 rest = cl::Scene_invertMotion(1, world, time, nullptr, nullptr, nullptr, nullptr, f, s, nullptr,
                                                   nullptr, nullptr);
        const float4 atZero = cl::Scene_transform(1, local, nullptr, nullptr, nullptr, nullptr, f, s, nullptr,
                                                  nullptr, nullptr);
        EXPECT_TRUE(sameLanes(rest, atZero, 1e-5f, 3)) << str(rest);

        Point pt;
        pt.p = world;
        pt.in = make_float4(0.f, 0.f, -1.f, time);
        pt.extra = float4(0.25f, 0.75f, 0.f, 1.f);
        // The device builds the motion's rotation with its fast sine and cosine.
        const float deviceTolerance = 4e-3f;
        const float4 deviceLocal = deviceLookup(scene, INPUT_LOCAL_P, pt);
        EXPECT_TRUE(sameLanes(deviceLocal, local, deviceTolerance, 3)) << str(deviceLocal);
        // In the parent's placement: the local point placed by shape 0, once.
        const float4 deviceParent = deviceLookup(scene, INPUT_PARENT_P, pt);
        EXPECT_TRUE(sameLanes(deviceParent, local + make_float4(10.f, 0.f, 0.f, 0.f), deviceTolerance, 3))
            << str(deviceParent);
    }
}

namespace
{
// The evaluator built with a material system's user textures.
cmx::Kernel* userTextureKernel(GraphMaterialSystem& system)
{
    std::string options;
    system.appendUserTextureOptions(options);
    return deviceKernel("textureNodeCases", system.getUserTextureSourceText(), options);
}

// User texture node n over the inputs pushed by `constants` (one per slot, kNull: unconnected).
Program userTextureProgram(u32 type, const std::vector<float4>& constants, size_t slots)
{
    Program p;
    u32 slot[6] = {kNull, kNull, kNull, kNull, kNull, kNull};
    for (size_t s = 0; s < constants.size() && s < slots; s++)
    {
        p.constant(constants[s]);
        slot[s] = kIn;
    }
    p.node(type, slot[0], slot[1], slot[2]);
    p.second(slot[3], slot[4], slot[5]);
    return p.colour();
}
}  // namespace

// User texture code runs on the device as the body of its node; the host has none and gives 0.
TEST(TextureNodes, UserTexturesRunTheirCodeOnTheDevice)
{
    Resources res;
    Point pt;
    pt.uv = float4(0.5f, 0.25f, 0.f, 0.f);
    GraphMaterialSystem* system = new GraphMaterialSystem();
    // The built-in code: a sine bump over the coordinates, then red, green and blue.
    {
        cmx::Kernel* kernel = userTextureKernel(*system);
        ASSERT_NE(kernel, nullptr);
        const float bump = std::sin(0.5f * 3.1415f) * std::sin(0.25f * 3.1415f);
        const struct
        {
            u32 type;
            float4 expected;
        } rows[] = {{NODE_USER_TEXTURE_0, float4(bump, 0.f, 0.f, 0.f)},
                    {NODE_USER_TEXTURE_1, float4(1.f, 0.f, 0.f, 0.f)},
                    {NODE_USER_TEXTURE_2, float4(0.f, 1.f, 0.f, 0.f)},
                    {NODE_USER_TEXTURE_3, float4(0.f, 0.f, 1.f, 0.f)}};
        for (const auto& r : rows)
        {
            const Program p = userTextureProgram(r.type, {}, 0);
            const float4 device = runDevice(res, p, pt, {}, kernel).out[1];
            EXPECT_TRUE(sameLanes(device, r.expected, 1e-3f, 3)) << r.type << ": " << str(device);
            const float4 host = runHost(res, p, pt, {}).out[1];
            EXPECT_TRUE(sameLanes(host, float4(0.f), 0.f, 3)) << r.type << ": " << str(host);
        }
    }
    // Code of the client's own, with blanks, reading inputs, the slot words and the coordinates.
    system->setUserTextureSource(0, "out = _uv + in5 + (float4)((float)_connections[1], _inputs[0].y, 0.f, 0.f);");
    system->setUserTextureSource(1, "float k = 2.f; out = in0 * k + in3;");
    // Code with a control character is refused and the previous code stays.
    system->setUserTextureSource(2, "out = (float4)(1.f);\n#include \"/etc/passwd\"");
    {
        cmx::Kernel* kernel = userTextureKernel(*system);
        ASSERT_NE(kernel, nullptr);
        // Slot 0 connected (word 0), slot 1 not (-1); in5 unconnected is 0.
        const Program p0 = userTextureProgram(NODE_USER_TEXTURE_0, {float4(0.f, 0.75f, 0.f, 0.f)}, 1);
        const float4 d0 = runDevice(res, p0, pt, {}, kernel).out[1];
        EXPECT_TRUE(sameLanes(d0, float4(0.5f - 1.f, 0.25f + 0.75f, 0.f, 0.f), 1e-6f, 3)) << str(d0);
        const Program p1 = userTextureProgram(
            NODE_USER_TEXTURE_1, {float4(0.1f, 0.2f, 0.3f, 0.f), float4(9.f), float4(9.f), float4(1.f, 2.f, 3.f, 0.f)},
            4);
        const float4 d1 = runDevice(res, p1, pt, {}, kernel).out[1];
        EXPECT_TRUE(sameLanes(d1, float4(1.2f, 2.4f, 3.6f, 0.f), 1e-6f, 3)) << str(d1);
        const float4 d2 = runDevice(res, userTextureProgram(NODE_USER_TEXTURE_2, {}, 0), pt, {}, kernel).out[1];
        EXPECT_TRUE(sameLanes(d2, float4(0.f, 1.f, 0.f, 0.f), 1e-6f, 3)) << str(d2);
    }
    system->release();
}

namespace
{
// The device run of a case in an out-of-core program: the textures are registered with a line
// cache in index order and reach the device only through its device copy, pass by pass, until the
// ray is served. The resident texel buffer is left empty. passes: the passes run.
Result runDeviceOoc(const Resources& res, const Program& prog, const Point& pt, const std::vector<float>& randoms,
                    cmx::Kernel* kernel, int* passes)
{
    Result out;
    for (float4& o : out.out)
        o = float4(-777.f);
    cmx::Device* dev = cmxtest::clDevice();
    FileCacheMem cache;
    cache.init(64 * 512, "", 512);
    std::vector<u8> lines(cache.getCacheSize());
    cache.setCacheData(lines.data());
    std::vector<TextureBase*> textures = res.held.textures;
    cache.setTextures(textures.data(), int(textures.size()));
    FileCacheDevice mirror;
    mirror.build(dev, &cache);
    mirror.setRequestCapacity(256);

    DeviceInputs inputs(dev, res, prog, pt, randoms, std::vector<unsigned char>(16, 0), res.textureHeaders);
    cmx::Buffer<float4> bo(dev, TEX_CASE_OUT);
    bo.write(out.out, TEX_CASE_OUT);
    int pass = 0;
    for (; pass < 20; ++pass)
    {
        mirror.resetRequests(pass == 0 ? 1 : 0);
        {
            cmx::Launcher launcher(dev, kernel);
            inputs.setArgs(launcher);
            mirror.setKernelArgs(launcher);
            cmx::BufferInfo o(&bo);
            launcher.setBuffers(&o, 1);
            launcher.launch1D(1, 1);
        }
        if (mirror.update() == 0)
            break;
    }
    *passes = pass;
    bo.read(out.out, TEX_CASE_OUT);
    cmx::finishDevice(dev);
    return out;
}
}  // namespace

// The image-texture node of an out-of-core program reads the same texels as the resident
// program: nearest, bilinear, connected coordinates, and two mip levels chosen by the ray
// differentials, on the device; the host build agrees with both.
TEST(TextureNodes, ImageTextureThroughTheOutOfCoreCacheEqualsResident)
{
    Resources res;
    const int nearest = res.addTexture(8, 4, testImage(8, 4), kNearestRepeat);
    const int linear = res.addTexture(8, 4, testImage(8, 4), kLinearEdge);
    const int mipmapped = res.addTexture(32, 16, testImage(32, 16), kLinearEdge, true);
    cmx::Kernel* kernel = deviceKernel("textureNodeCasesOoc", std::string(), " -D USE_OOC");
    ASSERT_NE(kernel, nullptr);

    std::vector<std::pair<std::string, Case>> cases;
    {
        Case c;
        c.point.uv = float4(5.5f / 8.f, 2.5f / 4.f, 0.f, 0.f);
        c.program.node(NODE_IMAGE_TEXTURE, u32(nearest)).colour();
        cases.push_back({"nearest", c});
        c.program = Program();
        c.program.node(NODE_IMAGE_TEXTURE, u32(nearest)).colourW();
        cases.push_back({"nearest alpha", c});
        c.program = Program();
        c.program.constant(float4(1.3125f, -0.875f, 0.f, 0.f)).node(NODE_IMAGE_TEXTURE, u32(nearest), kIn).colour();
        cases.push_back({"connected coordinates", c});
        c.program = Program();
        c.point.uv = float4(0.4f, 0.55f, 0.f, 0.f);
        c.program.node(NODE_IMAGE_TEXTURE, u32(linear)).colour();
        cases.push_back({"linear", c});
        c.program = Program();
        c.point.rayDiff = float4(0.09f, 0.f, 0.f, 0.03f);
        c.program.node(NODE_IMAGE_TEXTURE, u32(mipmapped)).colour();
        cases.push_back({"between two levels", c});
    }
    for (const auto& named : cases)
    {
        SCOPED_TRACE(named.first);
        const Case& c = named.second;
        const Result resident = runDevice(res, c.program, c.point, c.randoms);
        const Result host = runHost(res, c.program, c.point, c.randoms);
        int passes = 0;
        const Result ooc = runDeviceOoc(res, c.program, c.point, c.randoms, kernel, &passes);
        EXPECT_GE(passes, 1) << "the first pass finds no line on the device";
        EXPECT_LT(passes, 20);
        for (int k = 0; k < TEX_CASE_OUT; k++)
        {
            for (int lane = 0; lane < 4; lane++)
                EXPECT_EQ(ooc.out[k].s[lane], resident.out[k].s[lane]) << "output " << k << " lane " << lane;
            EXPECT_TRUE(sameLanes(host.out[k], ooc.out[k], 1e-4f, 3))
                << "output " << k << ": host " << str(host.out[k]) << " out-of-core " << str(ooc.out[k]);
        }
    }
}
