// Composites through the public interface with the engine plug-in: a rendered frame buffer read
// through composite nodes (normalisation, gamma, arithmetic, constants, LUTs) and resolved into
// another frame buffer; refused inputs; deletion in any order.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using clienttest::lastError;
using clienttest::pluginId;

const unsigned W = 4, H = 4;
// Radiance of the emissive quad that fills the view.
const float R = 4.0f, G = 1.0f, B = 0.25f;

// A 2 x 2 x 2 table mapping every colour to itself inside [0, 1].
const char* kCube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";

// A context whose colour frame buffer holds two frames of an emissive quad filling the view.
struct RenderedScene
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_shape quad = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node emissive = nullptr;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer out = nullptr;

    void build()
    {
        ASSERT_NO_FATAL_FAILURE(clienttest::openScene(&context, &scene, &camera, 0, 1));
        ASSERT_NO_FATAL_FAILURE(clienttest::addEmissiveSquare(context, scene, R, G, B, &quad, &materials, &emissive));
        const vlm_framebuffer_desc size = {W, H};
        ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &colour), VLM_SUCCESS);
        ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &out), VLM_SUCCESS);
        ASSERT_EQ(vlmContextSetAOV(context, VLM_AOV_COLOR, colour), VLM_SUCCESS);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    }

    std::vector<void*> objects() const
    {
        return {scene, camera, quad, emissive, materials, colour, out};
    }

    std::vector<float> read(vlm_framebuffer fb) const
    {
        std::vector<float> px(W * H * 4, -1.0f);
        EXPECT_EQ(vlmFrameBufferGetInfo(fb, VLM_FRAMEBUFFER_DATA, px.size() * sizeof(float), px.data(), nullptr),
                  VLM_SUCCESS);
        return px;
    }

    vlm_composite make(vlm_uint type)
    {
        vlm_composite c = nullptr;
        EXPECT_EQ(vlmContextCreateComposite(context, type, &c), VLM_SUCCESS) << lastError(context);
        return c;
    }
};

TEST(ClientCompositeTest, CompositeNodesOverAFrameBufferResolveToTheExpectedPixels)
{
    RenderedScene s;
    ASSERT_NO_FATAL_FAILURE(s.build());

    // (colour / weight)^(1/2.2) * (0.5, 2, 1, 1).
    vlm_composite source = s.make(VLM_COMPOSITE_FRAMEBUFFER);
    vlm_composite normalize = s.make(VLM_COMPOSITE_NORMALIZE);
    vlm_composite gamma = s.make(VLM_COMPOSITE_GAMMA_CORRECTION);
    vlm_composite scale = s.make(VLM_COMPOSITE_CONSTANT);
    vlm_composite product = s.make(VLM_COMPOSITE_ARITHMETIC);
    ASSERT_EQ(vlmCompositeSetInputFb(source, "framebuffer.input", s.colour), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmCompositeSetInputC(normalize, "normalize.color", source), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmCompositeSetInput1u(normalize, "normalize.aovtype", 1), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmCompositeSetInputC(gamma, "gammacorrection.color", normalize), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInput4f(scale, "constant.input", 0.5f, 2.0f, 1.0f, 1.0f), VLM_SUCCESS)
        << lastError(s.context);
    ASSERT_EQ(vlmCompositeSetInputC(product, "arithmetic.color0", gamma), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputC(product, "arithmetic.color1", scale), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputOp(product, "arithmetic.op", 2), VLM_SUCCESS) << lastError(s.context);

    ASSERT_EQ(vlmCompositeCompute(product, s.out), VLM_SUCCESS) << lastError(s.context);
    const std::vector<float> px = s.read(s.out);
    const float g = 1.0f / 2.2f;
    for (unsigned p = 0; p < W * H; ++p)
    {
        EXPECT_NEAR(px[4 * p + 0], std::pow(R, g) * 0.5f, 2e-4f) << p;
        EXPECT_NEAR(px[4 * p + 1], std::pow(G, g) * 2.0f, 2e-4f) << p;
        EXPECT_NEAR(px[4 * p + 2], std::pow(B, g) * 1.0f, 2e-4f) << p;
        EXPECT_NEAR(px[4 * p + 3], 1.0f, 1e-6f) << p;
    }

    // The frame buffer itself, unchanged: the two frames' sum with their weight.
    ASSERT_EQ(vlmCompositeCompute(source, s.out), VLM_SUCCESS) << lastError(s.context);
    const std::vector<float> raw = s.read(s.out);
    EXPECT_NEAR(raw[0] / raw[3], R, 1e-4f);

    // A LUT from .cube text clamps the normalised colour into its cube: red and green read the
    // last entries, blue 0.25 a quarter of the way from the first entry to the second.
    vlm_lut lut = nullptr;
    ASSERT_EQ(vlmContextCreateLUTFromData(s.context, kCube, &lut), VLM_SUCCESS) << lastError(s.context);
    vlm_composite lookup = s.make(VLM_COMPOSITE_LUT);
    ASSERT_EQ(vlmCompositeSetInputLUT(lookup, "lut.lut", lut), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmCompositeSetInputC(lookup, "lut.color", normalize), VLM_SUCCESS) << lastError(s.context);
    ASSERT_EQ(vlmCompositeCompute(lookup, s.out), VLM_SUCCESS) << lastError(s.context);
    const std::vector<float> mapped = s.read(s.out);
    EXPECT_NEAR(mapped[0], 1.0f, 1e-3f);
    EXPECT_NEAR(mapped[1], 1.0f, 1e-3f);
    EXPECT_NEAR(mapped[2], 0.25f, 1e-3f);
    EXPECT_NEAR(mapped[3], 1.0f, 1e-6f);

    for (void* o : {static_cast<void*>(lookup), static_cast<void*>(lut), static_cast<void*>(product),
                    static_cast<void*>(scale), static_cast<void*>(gamma), static_cast<void*>(normalize),
                    static_cast<void*>(source)})
        EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
    for (void* o : s.objects())
        EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(s.context), VLM_SUCCESS);
}

TEST(ClientCompositeTest, RefusedInputsAndCompositesWithoutSource)
{
    RenderedScene s;
    ASSERT_NO_FATAL_FAILURE(s.build());
    vlm_composite source = s.make(VLM_COMPOSITE_FRAMEBUFFER);
    vlm_composite other = s.make(VLM_COMPOSITE_INVERSE);
    vlm_composite constant = s.make(VLM_COMPOSITE_CONSTANT);
    // A frame-buffer composite takes no composite; an inverse composite takes nothing.
    EXPECT_NE(vlmCompositeSetInputC(source, "framebuffer.input", other), VLM_SUCCESS);
    EXPECT_NE(vlmCompositeSetInputC(other, "normalize.color", constant), VLM_SUCCESS);
    // A graph that reads no frame buffer computes nothing and says so; the destination keeps its
    // pixels.
    const std::vector<float> before = s.read(s.out);
    EXPECT_NE(vlmCompositeCompute(constant, s.out), VLM_SUCCESS);
    EXPECT_NE(lastError(s.context).find("executeComp error"), std::string::npos) << lastError(s.context);
    EXPECT_EQ(s.read(s.out), before);
    // A LUT that is no table.
    vlm_lut lut = nullptr;
    EXPECT_EQ(vlmContextCreateLUTFromData(s.context, "LUT_3D_SIZE 2\n0 0 0\n", &lut), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vlmContextCreateLUTFromFile(s.context, "/nonexistent/table.cube", &lut), VLM_ERROR_INVALID_PARAMETER);

    // Once its frame buffer is gone the composite reads nothing: refused, no dangling read.
    ASSERT_EQ(vlmCompositeSetInputFb(source, "framebuffer.input", s.colour), VLM_SUCCESS);
    ASSERT_EQ(vlmObjectDelete(s.colour), VLM_SUCCESS);
    s.colour = nullptr;
    EXPECT_NE(vlmCompositeCompute(source, s.out), VLM_SUCCESS);

    for (void* o : {static_cast<void*>(source), static_cast<void*>(other), static_cast<void*>(constant)})
        EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
    for (void* o : s.objects())
    {
        if (o != nullptr)
        {
            EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
        }
    }
    EXPECT_EQ(vlmObjectDelete(s.context), VLM_SUCCESS);
}

TEST(ClientCompositeTest, CompositesAndLutsGoInAnyOrder)
{
    for (int order = 0; order < 3; ++order)
    {
        RenderedScene s;
        ASSERT_NO_FATAL_FAILURE(s.build());
        vlm_composite source = s.make(VLM_COMPOSITE_FRAMEBUFFER);
        vlm_composite lookup = s.make(VLM_COMPOSITE_LUT);
        vlm_lut lut = nullptr;
        ASSERT_EQ(vlmContextCreateLUTFromData(s.context, kCube, &lut), VLM_SUCCESS) << lastError(s.context);
        ASSERT_EQ(vlmCompositeSetInputFb(source, "framebuffer.input", s.colour), VLM_SUCCESS);
        ASSERT_EQ(vlmCompositeSetInputLUT(lookup, "lut.lut", lut), VLM_SUCCESS);
        ASSERT_EQ(vlmCompositeSetInputC(lookup, "lut.color", source), VLM_SUCCESS);
        ASSERT_EQ(vlmCompositeCompute(lookup, s.out), VLM_SUCCESS) << lastError(s.context);

        std::vector<void*> all = {source, lookup, lut};
        const std::vector<void*> rest = s.objects();
        if (order == 0)
            all.insert(all.end(), rest.begin(), rest.end());
        else if (order == 1)
            all.insert(all.begin(), rest.begin(), rest.end());
        if (order == 2)
        {
            // The context first, then everything else.
            EXPECT_EQ(vlmObjectDelete(s.context), VLM_SUCCESS);
            for (void* o : {static_cast<void*>(lut), static_cast<void*>(source), static_cast<void*>(lookup)})
                EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
            for (void* o : rest)
                EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
            continue;
        }
        for (void* o : all)
            EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
        EXPECT_EQ(vlmObjectDelete(s.context), VLM_SUCCESS);
    }
}
}  // namespace

namespace
{
// On a context over the OpenCL device the frame buffers live on the device and composites run
// as kernels.
TEST(ClientCompositeTest, DeviceContextComputesCompositesWithKernels)
{
    const vlm_int id = pluginId();
    vlm_context context = nullptr;
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_GPU0, nullptr, nullptr, &context),
              VLM_SUCCESS);
    const vlm_framebuffer_desc size = {W, H};
    vlm_framebuffer source = nullptr, out = nullptr;
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &source), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &out), VLM_SUCCESS);
    ASSERT_EQ(vlmFrameBufferClear(source), VLM_SUCCESS);

    vlm_composite fb = nullptr, constant = nullptr, sum = nullptr, lookup = nullptr, lookup2 = nullptr,
                  both = nullptr;
    ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_FRAMEBUFFER, &fb), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_CONSTANT, &constant), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_ARITHMETIC, &sum), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputFb(fb, "framebuffer.input", source), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInput4f(constant, "constant.input", 0.5f, 0.25f, 2.0f, 4.0f), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputC(sum, "arithmetic.color0", fb), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputC(sum, "arithmetic.color1", constant), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputOp(sum, "arithmetic.op", 0), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeCompute(sum, out), VLM_SUCCESS) << lastError(context);
    std::vector<float> px(W * H * 4, -1.0f);
    ASSERT_EQ(vlmFrameBufferGetInfo(out, VLM_FRAMEBUFFER_DATA, px.size() * sizeof(float), px.data(), nullptr),
              VLM_SUCCESS);
    for (unsigned p = 0; p < W * H; ++p)
    {
        EXPECT_EQ(px[4 * p + 0], 0.5f);
        EXPECT_EQ(px[4 * p + 1], 0.25f);
        EXPECT_EQ(px[4 * p + 2], 2.0f);
        EXPECT_EQ(px[4 * p + 3], 4.0f);
    }

    // One LUT per device execution: two distinct tables are refused and reported.
    vlm_lut lut = nullptr, lut2 = nullptr;
    ASSERT_EQ(vlmContextCreateLUTFromData(context, kCube, &lut), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextCreateLUTFromData(context, kCube, &lut2), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_LUT, &lookup), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_LUT, &lookup2), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateComposite(context, VLM_COMPOSITE_ARITHMETIC, &both), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputLUT(lookup, "lut.lut", lut), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputC(lookup, "lut.color", sum), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeCompute(lookup, out), VLM_SUCCESS) << lastError(context);
    ASSERT_EQ(vlmFrameBufferGetInfo(out, VLM_FRAMEBUFFER_DATA, px.size() * sizeof(float), px.data(), nullptr),
              VLM_SUCCESS);
    // (0.5, 0.25, 2) through the identity table: red and green map to themselves, blue beyond 1
    // reads the last entry; w passes through.
    EXPECT_EQ(px[0], 0.5f);
    EXPECT_EQ(px[1], 0.25f);
    EXPECT_EQ(px[2], 1.0f);
    EXPECT_EQ(px[3], 4.0f);

    ASSERT_EQ(vlmCompositeSetInputLUT(lookup2, "lut.lut", lut2), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputC(lookup2, "lut.color", fb), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputC(both, "arithmetic.color0", lookup), VLM_SUCCESS);
    ASSERT_EQ(vlmCompositeSetInputC(both, "arithmetic.color1", lookup2), VLM_SUCCESS);
    EXPECT_NE(vlmCompositeCompute(both, out), VLM_SUCCESS);
    EXPECT_NE(lastError(context).find("lut more than 1"), std::string::npos) << lastError(context);

    for (void* o : {static_cast<void*>(both), static_cast<void*>(lookup2), static_cast<void*>(lookup),
                    static_cast<void*>(lut2), static_cast<void*>(lut), static_cast<void*>(sum),
                    static_cast<void*>(constant), static_cast<void*>(fb), static_cast<void*>(out),
                    static_cast<void*>(source)})
        EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}
}  // namespace

namespace
{
// A context on one render path with a cleared frame buffer `source` (composites must read one)
// and a destination `out`.
struct CompositeBench
{
    vlm_context context = nullptr;
    vlm_framebuffer source = nullptr;
    vlm_framebuffer out = nullptr;
    std::vector<vlm_composite> made;

    void build(vlm_uint creationFlags)
    {
        const vlm_int id = pluginId();
        ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, creationFlags, nullptr, nullptr, &context), VLM_SUCCESS);
        const vlm_framebuffer_desc size = {W, H};
        ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &source), VLM_SUCCESS);
        ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &out), VLM_SUCCESS);
        ASSERT_EQ(vlmFrameBufferClear(source), VLM_SUCCESS);
    }

    vlm_composite make(vlm_uint type)
    {
        vlm_composite c = nullptr;
        EXPECT_EQ(vlmContextCreateComposite(context, type, &c), VLM_SUCCESS) << lastError(context);
        made.push_back(c);
        return c;
    }

    // The value (x, y, z, w) at every pixel: the cleared source plus a constant.
    vlm_composite value(float x, float y, float z, float w)
    {
        vlm_composite fb = make(VLM_COMPOSITE_FRAMEBUFFER);
        vlm_composite constant = make(VLM_COMPOSITE_CONSTANT);
        vlm_composite sum = make(VLM_COMPOSITE_ARITHMETIC);
        EXPECT_EQ(vlmCompositeSetInputFb(fb, "framebuffer.input", source), VLM_SUCCESS);
        EXPECT_EQ(vlmCompositeSetInput4f(constant, "constant.input", x, y, z, w), VLM_SUCCESS);
        EXPECT_EQ(vlmCompositeSetInputC(sum, "arithmetic.color0", fb), VLM_SUCCESS);
        EXPECT_EQ(vlmCompositeSetInputC(sum, "arithmetic.color1", constant), VLM_SUCCESS);
        EXPECT_EQ(vlmCompositeSetInputOp(sum, "arithmetic.op", 0), VLM_SUCCESS);
        return sum;
    }

    // The first pixel of the composite computed into `out`.
    std::vector<float> compute(vlm_composite root)
    {
        EXPECT_EQ(vlmCompositeCompute(root, out), VLM_SUCCESS) << lastError(context);
        std::vector<float> px(W * H * 4, -1.0f);
        EXPECT_EQ(vlmFrameBufferGetInfo(out, VLM_FRAMEBUFFER_DATA, px.size() * sizeof(float), px.data(), nullptr),
                  VLM_SUCCESS);
        return {px[0], px[1], px[2], px[3]};
    }

    void destroy()
    {
        for (vlm_composite c : made)
            EXPECT_EQ(vlmObjectDelete(c), VLM_SUCCESS);
        for (void* o : {static_cast<void*>(out), static_cast<void*>(source)})
            EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
        EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
    }
};

// Steps of single precision between a and b (0 for two NaNs).
double floatSteps(float a, float b)
{
    if (std::isnan(a) && std::isnan(b))
        return 0.0;
    if (std::isnan(a) || std::isnan(b))
        return INFINITY;
    return std::fabs(double(a) - double(b)) / double(std::nextafter(std::fabs(a), INFINITY) - std::fabs(a));
}

// The arithmetic composite's operations 0 to 25 give the same four channels, alpha included, on
// both paths; normalising and the arc cosine also equal their formulas.
TEST(ClientCompositeTest, ArithmeticOperationsAgreeOnBothPaths)
{
    const float a[4] = {0.5f, 0.25f, 0.75f, 0.4f};
    const float b[4] = {0.25f, 2.0f, 0.5f, 0.75f};
    const int kOps = 26;
    std::vector<std::vector<float>> results[2];
    for (int path = 0; path < 2; ++path)
    {
        CompositeBench bench;
        ASSERT_NO_FATAL_FAILURE(bench.build(clienttest::kBothPaths[path].creationFlags));
        vlm_composite c0 = bench.value(a[0], a[1], a[2], a[3]);
        vlm_composite c1 = bench.value(b[0], b[1], b[2], b[3]);
        vlm_composite op = bench.make(VLM_COMPOSITE_ARITHMETIC);
        ASSERT_EQ(vlmCompositeSetInputC(op, "arithmetic.color0", c0), VLM_SUCCESS);
        ASSERT_EQ(vlmCompositeSetInputC(op, "arithmetic.color1", c1), VLM_SUCCESS);
        for (vlm_uint k = 0; k < kOps; ++k)
        {
            ASSERT_EQ(vlmCompositeSetInputOp(op, "arithmetic.op", k), VLM_SUCCESS) << lastError(bench.context);
            results[path].push_back(bench.compute(op));
        }
        bench.destroy();
    }
    for (int k = 0; k < kOps; ++k)
    {
        for (int c = 0; c < 4; ++c)
        {
            // Single-precision functions of the two builds may differ in their last bits.
            EXPECT_LE(floatSteps(results[0][k][c], results[1][k][c]), 4.0)
                << "op " << k << " channel " << c << ": " << results[0][k][c] << " against " << results[1][k][c];
        }
    }
    // Normalising: the unit vector of xyz, w = 0.
    const double length = std::sqrt(double(a[0]) * a[0] + double(a[1]) * a[1] + double(a[2]) * a[2]);
    for (int path = 0; path < 2; ++path)
    {
        const std::vector<float>& n = results[path][14];
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(n[c], a[c] / length, 1e-6) << clienttest::kBothPaths[path].name << " " << c;
        EXPECT_EQ(n[3], 0.0f) << clienttest::kBothPaths[path].name;
        // The arc cosine of x, y and z, w = 0.
        const std::vector<float>& ac = results[path][16];
        for (int c = 0; c < 3; ++c)
            EXPECT_LE(floatSteps(ac[c], float(std::acos(double(a[c])))), 4.0)
                << clienttest::kBothPaths[path].name << " " << c << ": " << ac[c];
        EXPECT_EQ(ac[3], 0.0f) << clienttest::kBothPaths[path].name;
    }
}

// The .cube text of an identity table of n entries per axis, red fastest.
std::string identityCube(int n)
{
    std::string text = "LUT_3D_SIZE " + std::to_string(n) + "\n";
    for (int b = 0; b < n; ++b)
        for (int g = 0; g < n; ++g)
            for (int r = 0; r < n; ++r)
                text += std::to_string(double(r) / (n - 1)) + " " + std::to_string(double(g) / (n - 1)) + " " +
                        std::to_string(double(b) / (n - 1)) + "\n";
    return text;
}

// Entry i of a table of n entries per axis stands for i / (n - 1), as in .cube files: identity
// tables map colours inside the cube to themselves on both paths.
TEST(ClientCompositeTest, IdentityLutsMapColoursToThemselves)
{
    const float colours[][4] = {{0.5f, 0.25f, 0.9f, 0.5f}, {0.0f, 1.0f, 0.125f, 1.0f}, {0.7f, 0.33f, 0.01f, 0.0f}};
    for (const clienttest::RenderPath& path : clienttest::kBothPaths)
    {
        for (int n : {2, 3, 17})
        {
            CompositeBench bench;
            ASSERT_NO_FATAL_FAILURE(bench.build(path.creationFlags));
            vlm_lut lut = nullptr;
            ASSERT_EQ(vlmContextCreateLUTFromData(bench.context, identityCube(n).c_str(), &lut), VLM_SUCCESS)
                << lastError(bench.context);
            for (const float* colour : colours)
            {
                vlm_composite lookup = bench.make(VLM_COMPOSITE_LUT);
                ASSERT_EQ(vlmCompositeSetInputLUT(lookup, "lut.lut", lut), VLM_SUCCESS);
                ASSERT_EQ(vlmCompositeSetInputC(lookup, "lut.color",
                                                bench.value(colour[0], colour[1], colour[2], colour[3])),
                          VLM_SUCCESS);
                const std::vector<float> px = bench.compute(lookup);
                // The table's entries are half precision.
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(px[c], colour[c], 1e-3) << path.name << " size " << n << " channel " << c;
                EXPECT_EQ(px[3], colour[3]) << path.name << " size " << n;
            }
            EXPECT_EQ(vlmObjectDelete(lut), VLM_SUCCESS);
            bench.destroy();
        }
    }
}

// A display gamma that is not finite and above 0 is refused, as the post effects divide by it,
// and the gamma set before stays.
TEST(ClientCompositeTest, DisplayGammaMustBeFiniteAndAboveZero)
{
    const vlm_int id = pluginId();
    vlm_context context = nullptr;
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, nullptr, &context),
              VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetParameter1f(context, "displaygamma", 2.2f), VLM_SUCCESS) << lastError(context);
    const float refused[] = {0.0f, -0.0f, -1.0f, NAN, INFINITY, -INFINITY};
    for (float gamma : refused)
    {
        EXPECT_EQ(vlmContextSetParameter1f(context, "displaygamma", gamma), VLM_ERROR_INVALID_PARAMETER) << gamma;
        float kept = 0.0f;
        ASSERT_EQ(vlmContextGetInfo(context, 292, sizeof(kept), &kept, nullptr), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(kept, 2.2f) << gamma;
    }
    EXPECT_EQ(vlmContextSetParameter1f(context, "DisplayGamma", 1e-3f), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}
}  // namespace
