// Public values -> engine values and back, with the texts and statuses of the refusals.

#include <orvell/renderer/Renderer.h>

#include <scenegraph/HxException.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace Orvell
{
namespace
{
// Runs f and returns the status and text of the HxException it raises ("" and 0 when none).
std::pair<int, std::string> refusal(const std::function<void()>& f)
{
    // Only HxException is turned into a result; any other exception escapes and fails the test. A
    // call that wrongly accepts its input yields the empty text, which matches none of the
    // expected messages.
    try
    {
        f();
    }
    catch (const HxException& e)
    {
        return {e.GetErrorCode(), e.what()};
    }
    return {0, ""};
}

TEST(TranslationTest, DeviceMask)
{
    // In these pairs the low 16 bits pass through unchanged, 0x10000 becomes 0x40000000 and
    // 0x80000 becomes 0x80000000. The bits 0x20000 and 0x40000 add nothing: 0x50001 gives
    // 0x40000001 and 0x2FFFF gives 0xFFFF.
    EXPECT_EQ(Renderer::ToDeviceMask(0x10003u), 0x40000003u);
    EXPECT_EQ(Renderer::ToDeviceMask(0x50001u), 0x40000001u);
    EXPECT_EQ(Renderer::ToDeviceMask(0x80001u), 0x80000001u);
    EXPECT_EQ(Renderer::ToDeviceMask(0x2FFFFu), 0xFFFFu);
    EXPECT_EQ(Renderer::ToDeviceMask(0u), 0u);
}

TEST(TranslationTest, FrameBufferFormat)
{
    EXPECT_EQ(Renderer::ToFrameBufferFormat({4, VLM_COMPONENT_TYPE_FLOAT32}, nullptr), 0u);
    EXPECT_EQ(Renderer::ToFrameBufferFormat({4, VLM_COMPONENT_TYPE_FLOAT16}, nullptr), 1u);
    // Each refused format breaks one rule only: this one has a float type with three components,
    // the next has four components with a non-float type. The text therefore shows which check
    // raised the error.
    auto r = refusal([] { Renderer::ToFrameBufferFormat({3, VLM_COMPONENT_TYPE_FLOAT32}, nullptr); });
    EXPECT_EQ(r.first, VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);
    EXPECT_EQ(r.second, "OrvellFrameBuffer: Cannot use non-4 component format as a framebuffer");
    r = refusal([] { Renderer::ToFrameBufferFormat({4, VLM_COMPONENT_TYPE_UINT8}, nullptr); });
    EXPECT_EQ(r.first, VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT);
    EXPECT_EQ(r.second, "OrvellFrameBuffer: Cannot use non-float image types as a framebuffer");
}

// Each converter: accepted (public, engine) pairs and refused public values.
TEST(TranslationTest, ConvertersAcceptTheirTablesAndRefuseTheRest)
{
    using Conv = std::function<std::uint32_t(std::int32_t)>;
    // One row per converter. The lambdas bring the static functions to a common signature, so a
    // single loop can run them all.
    struct Case
    {
        const char* name;
        Conv conv;
        // Public value first, engine value second. Several tables neither keep the number nor
        // shift it evenly: composite 12 maps to 14 while 14 maps to 13, so a plain cast or a fixed
        // offset would fail.
        std::vector<std::pair<std::int32_t, std::uint32_t>> accepted;
        // Values just outside a table, and gaps inside one: shader nodes 21, 26, 55 and 79 lie
        // between accepted values and must still be refused.
        std::vector<std::int32_t> refused;
    } cases[] = {
        {"stage", [](std::int32_t v) { return Renderer::ToRenderStage(v, nullptr); },
         {{1, 0xFFFF}, {2, 256}, {3, 255}, {4, 6}, {5, 5}, {6, 2}, {7, 3}, {8, 4}, {9, 0x10000}, {10, 258}},
         {0, 11, -1}},
        {"colour space", [](std::int32_t v) { return Renderer::ToColorSpace(v, nullptr); },
         {{1, 0}, {2, 1}, {3, 2}, {4, 3}},
         {0, 5}},
        {"composite", [](std::int32_t v) { return Renderer::ToCompositeType(v, nullptr); },
         {{1, 0}, {8, 7}, {9, 10}, {11, 12}, {12, 14}, {13, 15}, {14, 13}},
         {0, 15}},
        {"image filter", [](std::int32_t v) { return Renderer::ToContextImageFilter(v, nullptr); },
         {{0, 0}, {6, 6}},
         {-1, 7}},
        {"tone map", [](std::int32_t v) { return Renderer::ToToneMapType(v, nullptr); }, {{0, 0}, {6, 6}}, {7}},
        {"post effect", [](std::int32_t v) { return Renderer::ToPostEffectType(v, nullptr); },
         {{0, 0}, {1, 3}, {2, 5}, {3, 2}, {4, 4}, {5, 7}},
         {-1, 6}},
        {"shader node", [](std::int32_t v) { return Renderer::ToShaderNodeType(v, nullptr); },
         {{1, 255}, {19, 1279}, {22, 512}, {42, 774}, {54, 778}, {80, 525}, {95, 540}},
         {0, 21, 26, 55, 79, 96}},
    };
    for (const Case& c : cases)
    {
        for (const auto& a : c.accepted)
            EXPECT_EQ(c.conv(a.first), a.second) << c.name << " " << a.first;
        for (std::int32_t v : c.refused)
        {
            // These converters share one error code and one text whatever the value, unlike the
            // translators of a Renderer object, whose texts name what was being looked up.
            const auto r = refusal([&] { c.conv(v); });
            EXPECT_EQ(r.first, VLM_ERROR_INTERNAL_ERROR) << c.name << " " << v;
            EXPECT_EQ(r.second, "invalid VLM value") << c.name << " " << v;
        }
    }
}

TEST(TranslationTest, SamplerTypeLeavesTheBufferOnRefusal)
{
    char text[16];
    const char* names[] = {"sobol", "random", "cmj"};
    for (int v = 1; v <= 3; ++v)
    {
        // Refilling the buffer before each call keeps the name from the previous round from
        // satisfying the comparison, and means the terminating zero has to come from the call
        // itself.
        std::memset(text, 'x', sizeof(text));
        Renderer::GetSamplerType(v, nullptr, text);
        // The public sampler values start at 1, hence the shift when indexing the names.
        EXPECT_STREQ(text, names[v - 1]);
    }
    // The value has to be checked before anything is copied, so a refused call leaves the caller's
    // text as it was.
    std::strcpy(text, "keep");
    const auto r = refusal([&] { Renderer::GetSamplerType(4, nullptr, text); });
    EXPECT_EQ(r.first, VLM_ERROR_INTERNAL_ERROR);
    EXPECT_EQ(r.second, "invalid VLM value");
    EXPECT_STREQ(text, "keep");
}

TEST(TranslationTest, RendererTranslators)
{
    // The lambdas below capture this object by reference, so it is declared before the table and
    // outlives it.
    Renderer renderer;
    using Conv = std::function<std::uint32_t(std::int32_t)>;
    struct Case
    {
        const char* name;
        Conv conv;
        // Input first, expected result second. In the rows named public the input is the engine
        // value, so they run the tables backwards: arithmetic takes 76 to 21 and public arithmetic
        // takes 21 to 76.
        std::vector<std::pair<std::int32_t, std::uint32_t>> accepted;
        // The text is stored per value because one translator can raise different ones: aov 0 has
        // its own message, and lookup 4 is refused with another text than lookup 22.
        std::vector<std::pair<std::int32_t, const char*>> refused;
    } cases[] = {
        {"aov", [&](std::int32_t v) { return renderer.GetAovKey(v); },
         {{1, 0}, {4, 3}, {5, 5}, {10, 11}, {12, 16}, {16, 10}, {26, 27}, {27, 4}, {28, 14}},
         {{0, "no Orvell key for VLM_AOV_COLOR."}, {29, "no Orvell key for aov."}, {-1, "no Orvell key for aov."}}},
        {"arithmetic", [&](std::int32_t v) { return renderer.GetArithmeticOp(v); },
         {{0, 0}, {10, 11}, {30, 10}, {66, 42}, {75, 76}, {76, 21}, {77, 77}},
         {{78, "no Orvell key for vlm_material_node_arithmetic_operation"},
          {-1, "no Orvell key for vlm_material_node_arithmetic_operation"}}},
        {"public arithmetic", [&](std::int32_t v) { return renderer.GetPublicArithmeticOp(v); },
         {{76, 75}, {10, 30}, {21, 76}, {42, 66}},
         {{78, "no Orvell key for ArithmeticOps"}}},
        {"lookup", [&](std::int32_t v) { return renderer.GetLookupValue(v); },
         {{0, 0}, {3, 3}, {5, 4}, {7, 6}, {21, 20}},
         {{4, "no Orvell key for VLM_MATERIAL_NODE_LOOKUP_OUTVEC"},
          {22, "no Orvell key for vlm_material_node_lookup_value"}}},
        {"public lookup", [&](std::int32_t v) { return renderer.GetPublicLookupValue(v); },
         {{3, 3}, {4, 5}, {6, 7}, {20, 21}},
         {{21, "no Orvell key for InputLookups"}}},
        {"subdivision boundary", [&](std::int32_t v) { return renderer.GetSubdivBoundary(v); },
         {{1, 1}, {2, 2}},
         {{0, "no Orvell key for vlm_subdiv_boundary_interfop_type"}}},
        {"image filter", [&](std::int32_t v) { return renderer.GetImageFilterType(v); },
         {{1, 1}, {2, 2}},
         {{3, "no Orvell key for vlm_image_filter_type"}}},
        {"wrap", [&](std::int32_t v) { return renderer.GetImageWrapType(v); },
         {{1, 4}, {2, 8}, {3, 16}, {5, 64}, {6, 128}},
         {{4, "no Orvell key for vlm_image_wrap_type"}, {7, "no Orvell key for vlm_image_wrap_type"}}},
        {"uv", [&](std::int32_t v) { return renderer.GetUvType(v); },
         {{0, 0}, {3, 3}},
         {{4, "no Orvell key for vlm_material_node_uvtype_value"}}},
        {"public uv", [&](std::int32_t v) { return renderer.GetPublicUvType(v); },
         {{2, 2}},
         {{-1, "no Orvell key for uvtype"}}},
    };
    for (const Case& c : cases)
    {
        for (const auto& a : c.accepted)
            EXPECT_EQ(c.conv(a.first), a.second) << c.name << " " << a.first;
        for (const auto& f : c.refused)
        {
            const auto r = refusal([&] { c.conv(f.first); });
            EXPECT_EQ(r.first, VLM_ERROR_INTERNAL_ERROR) << c.name << " " << f.first;
            EXPECT_EQ(r.second, f.second) << c.name << " " << f.first;
        }
    }
}

TEST(TranslationTest, ArithmeticOperationsRoundTrip)
{
    Renderer renderer;
    // Getting every operation from 0 to 77 back unchanged also proves that no two public
    // operations share an engine value, which spot checks of single pairs could not show.
    for (std::int32_t op = 0; op < 78; ++op)
        EXPECT_EQ(renderer.GetPublicArithmeticOp(static_cast<std::int32_t>(renderer.GetArithmeticOp(op))),
                  static_cast<std::uint32_t>(op));
    // This loop starts from the engine side because engine lookups 0 to 20 have no gap, while
    // public value 4 is refused: engine 3 pairs with public 3 and engine 4 with public 5.
    for (std::int32_t v = 0; v <= 20; ++v)
        EXPECT_EQ(renderer.GetLookupValue(static_cast<std::int32_t>(renderer.GetPublicLookupValue(v))),
                  static_cast<std::uint32_t>(v));
}

// The slot depends on the type and key together: key 6 is slot 3 for type 2 but slot 2 for type 1.
// A pair without a slot returns NO_INPUT_SLOT and raises nothing, whether the type holds no
// inputs, has no row at all, or has a row that lacks the key, as with type 1 and key 7.
TEST(TranslationTest, InputSlots)
{
    struct Case
    {
        std::uint32_t type, key, slot;
    } cases[] = {
        {2, 6, 3},      // microfacet roughness
        {1, 6, 2},      // diffuse roughness
        {19, 15, Renderer::NO_INPUT_SLOT},  // constant texture holds nothing
        {21, 0, Renderer::NO_INPUT_SLOT},   // standard material holds nothing
        {26, 0, Renderer::NO_INPUT_SLOT},   // type without a row
        {11, 12, 4},    // arithmetic operation
        {33, 31, 5},    // procedural uv threshold
        {84, 4, 5},
        {95, 68, 2},
        {1, 7, Renderer::NO_INPUT_SLOT},
    };
    // The type and key are printed on failure because the rows carry no names.
    for (const Case& c : cases)
        EXPECT_EQ(Renderer::GetInputSlot(c.type, c.key), c.slot) << c.type << " " << c.key;
}
}  // namespace
}  // namespace Orvell
