// Curves far from the origin through the public interface on both render paths: a tuft of 8 x 8
// thin strands built with its control points 1e2, 1e3 and 1e4 away from the origin (the camera and
// the light moved with it) must render as the same tuft built at the origin, and a patch of thin
// blades at the edge of a wide field of blades held by one curve shape must render as the same
// blades in shapes of their own. Pictures are compared by the means of 8 x 8-pixel blocks.

#include "ClientStage.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using clienttest::lastError;
using clienttest::PathContext;
using clienttest::RenderPath;
using clienttest::Vec3;

constexpr unsigned kFarCurveSize = 64;
constexpr int kFarCurvePasses = 16;
// The shading normal AOV (0.5 n + 0.5 at a hit): where the strands are seen and how they face.
constexpr unsigned kFarCurveNormalAov = 6;

struct FarCurveRow
{
    const char* name;
    float distance;
    // The largest block differences from the tuft at the origin: of the shading normal AOV, and of
    // the lit picture (negative: not compared).
    double normalTolerance;
    double colourTolerance;
};

void PrintTo(const FarCurveRow& row, std::ostream* os) { *os << row.name; }

// 1e2 already puts neighbouring strands (0.05 apart) within a few steps of a 16-bit float, 1e3 on
// the same step; at 1e4 the float spacing (1e-3) is a twelfth of a strand's radius. At 1e4 the
// scene renders about an origin near it and the control points go about a centre near them, so
// the rays leaving a strand keep the offsets they have at the origin, and its shadows on the
// others stay where they were: the lit picture is compared there too.
const FarCurveRow kFarCurveRows[] = {
    {"1e2", 1e2f, 0.08, 0.08},
    {"1e3", 1e3f, 0.08, 0.08},
    {"1e4", 1e4f, 0.08, 0.08},
};

// The tuft, its camera and its light, all moved by `at`: 8 x 8 strands of one cubic segment each,
// radius 0.012, standing 0.05 apart, slightly bent, lit by a point light over a black background.
void farCurveTuft(clienttest::Stage& s, Vec3 at)
{
    EXPECT_EQ(vlmCameraLookAt(s.camera, at.x, at.y + 0.55f, at.z + 0.9f, at.x, at.y + 0.25f, at.z, 0, 1, 0),
              VLM_SUCCESS);
    std::vector<float> points;
    std::vector<vlm_uint> indices;
    for (int i = 0; i < 8; ++i)
    {
        for (int j = 0; j < 8; ++j)
        {
            const float x = -0.175f + 0.05f * float(i);
            const float z = -0.175f + 0.05f * float(j);
            const float bend = 0.01f * float((i + 2 * j) % 3 - 1);
            const Vec3 cps[4] = {{x, 0.0f, z}, {x + bend, 0.17f, z + 0.01f}, {x - bend, 0.34f, z - 0.01f},
                                 {x + 0.5f * bend, 0.5f, z}};
            const vlm_uint first = vlm_uint(points.size() / 3);
            for (const Vec3& p : cps)
                points.insert(points.end(), {p.x + at.x, p.y + at.y, p.z + at.z});
            indices.insert(indices.end(), {first, first + 1, first + 2, first + 3});
        }
    }
    const std::vector<float> radius(64, 0.012f);
    const std::vector<vlm_int> segments(64, 1);
    vlm_curve curve = nullptr;
    ASSERT_EQ(vlmContextCreateCurve(s.context(), &curve, points.size() / 3, points.data(), 12, indices.size(), 64,
                                    indices.data(), radius.data(), nullptr, segments.data()),
              VLM_SUCCESS)
        << lastError(s.context());
    s.keep(curve);
    EXPECT_EQ(vlmCurveSetMaterial(curve, s.diffuse(0.8f, 0.6f, 0.4f)), VLM_SUCCESS) << lastError(s.context());
    EXPECT_EQ(vlmSceneAttachCurve(s.scene, curve), VLM_SUCCESS) << lastError(s.context());
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreatePointLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 6, 6, 6), VLM_SUCCESS);
    const clienttest::Affine lightAt = clienttest::translate({at.x + 0.5f, at.y + 1.0f, at.z + 0.6f});
    s.attachLight(light, &lightAt);
}

// The lit picture and the shading normal AOV of one tuft.
struct FarCurvePictures
{
    std::vector<float> colour;
    std::vector<float> normals;
};

// The pictures of the scene `build` puts on a stage of the path's context.
FarCurvePictures renderPictures(PathContext& p, const std::function<void(clienttest::Stage&)>& build)
{
    const vlm_framebuffer_desc size = {kFarCurveSize, kFarCurveSize};
    vlm_framebuffer aov = nullptr, resolved = nullptr;
    EXPECT_EQ(vlmContextCreateFrameBuffer(p.context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &aov), VLM_SUCCESS);
    EXPECT_EQ(vlmContextCreateFrameBuffer(p.context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &resolved), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetAOV(p.context, kFarCurveNormalAov, aov), VLM_SUCCESS) << lastError(p.context);
    FarCurvePictures out;
    {
        clienttest::Stage stage(p.context);
        build(stage);
        out.colour =
            clienttest::renderFromClear(p.context, p.colour, p.resolved, kFarCurveSize, kFarCurveSize, kFarCurvePasses);
        out.normals = clienttest::renderResolved(p.context, aov, resolved, kFarCurveSize, kFarCurveSize, 0);
    }
    EXPECT_EQ(vlmContextSetAOV(p.context, kFarCurveNormalAov, nullptr), VLM_SUCCESS) << lastError(p.context);
    for (vlm_framebuffer f : {resolved, aov})
        EXPECT_EQ(vlmObjectDelete(f), VLM_SUCCESS);
    return out;
}

// The largest block differences of two renders' shading normals and lit pictures, recorded as the
// test's properties.
struct FarCurveDifferences
{
    double normals;
    double colour;
};

FarCurveDifferences compareRecorded(const FarCurvePictures& reference, const FarCurvePictures& other)
{
    const FarCurveDifferences d = {
        clienttest::blockDifference(reference.normals, other.normals, kFarCurveSize, kFarCurveSize),
        clienttest::blockDifference(reference.colour, other.colour, kFarCurveSize, kFarCurveSize)};
    ::testing::Test::RecordProperty("normalBlockDifference", std::to_string(d.normals));
    ::testing::Test::RecordProperty("colourBlockDifference", std::to_string(d.colour));
    return d;
}

// The tuft's pictures at the origin are the references, one per path.
class ClientFarCurvesTest : public clienttest::ReferenceTableTest<std::tuple<FarCurveRow, RenderPath>, vlm_context,
                                                                  FarCurvePictures, kFarCurveSize, kFarCurveSize>
{
protected:
    // Direct light and one bounce.
    static PathContext* contextFor(const RenderPath& path) { return contextWithDepth(path, 2); }

    static FarCurvePictures render(PathContext& p, Vec3 at)
    {
        return renderPictures(p, [at](clienttest::Stage& stage) { farCurveTuft(stage, at); });
    }

    static const FarCurvePictures& originTuft(PathContext& p)
    {
        auto it = references().find(p.context);
        if (it == references().end())
            it = references().emplace(p.context, render(p, {0.0f, 0.0f, 0.0f})).first;
        return it->second;
    }
};

TEST_P(ClientFarCurvesTest, RendersAsTheTuftAtTheOrigin)
{
    const FarCurveRow& row = std::get<0>(GetParam());
    const RenderPath& path = std::get<1>(GetParam());
    PathContext* p = contextFor(path);
    ASSERT_NE(p, nullptr);
    const FarCurvePictures& origin = originTuft(*p);
    const double originMean = clienttest::imageMean(origin.colour);
    ASSERT_GT(originMean, 0.0) << "the tuft at the origin is black";
    ASSERT_GT(clienttest::imageMean(origin.normals), 0.0) << "no shading normals at the origin";
    // Every coordinate far off, none of them on an axis.
    const float d = row.distance;
    const FarCurvePictures far = render(*p, {d, 0.5f * d, -0.75f * d});
    const FarCurveDifferences difference = compareRecorded(origin, far);
    EXPECT_LT(difference.normals, row.normalTolerance) << row.name << " on the " << path.name << " path";
    if (row.colourTolerance >= 0.0)
    {
        EXPECT_LT(difference.colour, row.colourTolerance)
            << row.name << " on the " << path.name << " path: mean at the origin " << originMean << ", far "
            << clienttest::imageMean(far.colour);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ClientFarCurvesTest,
                         ::testing::Combine(::testing::ValuesIn(kFarCurveRows),
                                            ::testing::ValuesIn(clienttest::kBothPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<FarCurveRow, RenderPath>>& info) {
                             return std::string("Far") + std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });

// One curve shape over a wide field: 1000 blades 0.005 wide, 64 of them in a patch near a corner
// of a field of the given size and the rest scattered over it, the camera close to the patch.
// The shape's box is as wide as the field while the patch's blades stand 0.035 apart and bend by
// 0.01-0.03; against the same blades each in a curve shape of its own.
struct WideFieldRow
{
    const char* name;
    float size;
};

void PrintTo(const WideFieldRow& row, std::ostream* os) { *os << row.name; }

const WideFieldRow kWideFieldRows[] = {
    {"100", 100.0f},
    {"1000", 1000.0f},
};

constexpr int kWideFieldBlades = 1000;
constexpr int kWideFieldPatch = 8;
constexpr float kWideFieldLimit = 0.08f;

// The four control points of every blade (x, y, z each), the patch's first.
std::vector<float> wideFieldBlades(float size, Vec3 patch)
{
    std::vector<float> points;
    auto blade = [&points](Vec3 base, float bendX, float bendZ) {
        const Vec3 cps[4] = {base,
                             {base.x + 0.3f * bendX, base.y + 0.07f, base.z + 0.3f * bendZ},
                             {base.x + 0.7f * bendX, base.y + 0.14f, base.z + 0.7f * bendZ},
                             {base.x + bendX, base.y + 0.2f, base.z + bendZ}};
        for (const Vec3& p : cps)
            points.insert(points.end(), {p.x, p.y, p.z});
    };
    for (int i = 0; i < kWideFieldPatch; ++i)
    {
        for (int j = 0; j < kWideFieldPatch; ++j)
        {
            const float bend = 0.01f + 0.01f * float((i + 2 * j) % 3);
            const float sx = (i + j) % 2 == 0 ? 1.0f : -1.0f;
            blade({patch.x - 0.1225f + 0.035f * float(i), patch.y, patch.z - 0.1225f + 0.035f * float(j)},
                  sx * bend, 0.5f * bend);
        }
    }
    // The rest over the whole field, none within 2 of the patch (out of the camera's view).
    std::uint32_t state = 12345u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    int placed = kWideFieldPatch * kWideFieldPatch;
    while (placed < kWideFieldBlades)
    {
        const float x = (next() - 0.5f) * size;
        const float z = (next() - 0.5f) * size;
        const float bend = 0.02f * (next() - 0.5f);
        if (std::fabs(x - patch.x) < 2.0f && std::fabs(z - patch.z) < 2.0f)
            continue;
        blade({x, 0.0f, z}, bend, -bend);
        ++placed;
    }
    return points;
}

class ClientWideCurveFieldTest
    : public clienttest::ReferenceTableTest<std::tuple<WideFieldRow, RenderPath>, vlm_context, FarCurvePictures,
                                            kFarCurveSize, kFarCurveSize>
{
protected:
    static PathContext* contextFor(const RenderPath& path) { return contextWithDepth(path, 2); }

    // The field seen from close to its patch: all blades in one curve shape, or each in its own.
    static FarCurvePictures render(PathContext& p, float size, bool oneShape)
    {
        const Vec3 patch = {0.45f * size, 0.0f, 0.45f * size};
        const std::vector<float> points = wideFieldBlades(size, patch);
        return renderPictures(p, [&](clienttest::Stage& s) {
            EXPECT_EQ(vlmCameraLookAt(s.camera, patch.x, 0.3f, patch.z + 0.3f, patch.x, 0.08f, patch.z, 0, 1, 0),
                      VLM_SUCCESS);
            vlm_material_node grass = s.diffuse(0.4f, 0.7f, 0.3f);
            const int shapes = oneShape ? 1 : kWideFieldBlades;
            const int blades = kWideFieldBlades / shapes;
            const std::vector<float> radius(std::size_t(blades), 0.0025f);
            const std::vector<vlm_int> segments(std::size_t(blades), 1);
            std::vector<vlm_uint> indices(std::size_t(4 * blades));
            for (std::size_t k = 0; k < indices.size(); ++k)
                indices[k] = vlm_uint(k);
            for (int k = 0; k < shapes; ++k)
            {
                vlm_curve curve = nullptr;
                EXPECT_EQ(vlmContextCreateCurve(s.context(), &curve, std::size_t(4 * blades),
                                                points.data() + std::size_t(12 * blades * k), 12, indices.size(),
                                                std::size_t(blades), indices.data(), radius.data(), nullptr,
                                                segments.data()),
                          VLM_SUCCESS)
                    << lastError(s.context());
                if (curve == nullptr)
                    break;
                s.keep(curve);
                EXPECT_EQ(vlmCurveSetMaterial(curve, grass), VLM_SUCCESS) << lastError(s.context());
                EXPECT_EQ(vlmSceneAttachCurve(s.scene, curve), VLM_SUCCESS) << lastError(s.context());
            }
            vlm_light light = nullptr;
            EXPECT_EQ(vlmContextCreatePointLight(s.context(), &light), VLM_SUCCESS);
            EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 2, 2, 2), VLM_SUCCESS);
            const clienttest::Affine lightAt = clienttest::translate({patch.x + 0.25f, 0.6f, patch.z + 0.2f});
            s.attachLight(light, &lightAt);
        });
    }
};

TEST_P(ClientWideCurveFieldTest, RendersAsTheBladesInShapesOfTheirOwn)
{
    const WideFieldRow& row = std::get<0>(GetParam());
    const RenderPath& path = std::get<1>(GetParam());
    PathContext* p = contextFor(path);
    ASSERT_NE(p, nullptr);
    const FarCurvePictures own = render(*p, row.size, false);
    const double ownMean = clienttest::imageMean(own.colour);
    ASSERT_GT(ownMean, 0.0) << "the blades in shapes of their own are black";
    ASSERT_GT(clienttest::imageMean(own.normals), 0.0) << "no shading normals";
    const FarCurvePictures one = render(*p, row.size, true);
    const FarCurveDifferences difference = compareRecorded(own, one);
    EXPECT_LT(difference.normals, kWideFieldLimit) << row.name << " on the " << path.name << " path";
    EXPECT_LT(difference.colour, kWideFieldLimit)
        << row.name << " on the " << path.name << " path: mean of the blades apart " << ownMean << ", in one shape "
        << clienttest::imageMean(one.colour);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientWideCurveFieldTest,
                         ::testing::Combine(::testing::ValuesIn(kWideFieldRows),
                                            ::testing::ValuesIn(clienttest::kBothPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<WideFieldRow, RenderPath>>& info) {
                             return std::string("Field") + std::get<0>(info.param).name + "_" +
                                    std::get<1>(info.param).name;
                         });
}  // namespace
