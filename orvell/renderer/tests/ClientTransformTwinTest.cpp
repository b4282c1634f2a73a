// Transforms through the public interface on both render paths: every light kind, shape kind and
// material that reads a tangent frame, turned with a non-uniform scale, mirrored, and moving
// (angular, linear and scale motion), rendered against its twin, the same world scene built with
// the points, directions or image already transformed. A motion is compared with the mean of
// static twins at the middles of equal parts of the shutter, or, where it leaves the picture as it
// is (a body spinning about its axis of symmetry), with the static twin. Pictures are compared by
// the means of 8 x 8-pixel blocks.

#include <Vlm/VelkorLumetra.h>
#include "ClientStage.h"
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using clienttest::lastError;
using clienttest::RenderPath;

constexpr unsigned kSize = 32;
constexpr float kPi = 3.14159265f;

// ---------------------------------------------------------------------------------------------
// Transforms (ClientTestUtil.h): a point is a row vector, A * B is A, then B.

using Mat = clienttest::Affine;
using clienttest::cross;
using clienttest::determinant;
using clienttest::dot;
using clienttest::inverse;
using clienttest::normalize;
using clienttest::point;
using clienttest::scale;
using clienttest::translate;
using clienttest::turn;
using clienttest::Vec3;
using clienttest::vector;
using clienttest::Geometry;
using clienttest::quad;
using clienttest::Stage;
using clienttest::uvSphere;

// A turn whose row 'k' (the image of axis k) is the direction of v.
Mat frameWithRow(int k, Vec3 v)
{
    const Vec3 r = normalize(v);
    const Vec3 helper = std::fabs(r.y) < 0.9f ? Vec3{0, 1, 0} : Vec3{1, 0, 0};
    const Vec3 a = normalize(cross(helper, r));
    const Vec3 b = cross(r, a);
    // (a, b, r) is right-handed; rotate it so that r lands in row k.
    Vec3 rows[3];
    rows[k] = r;
    rows[(k + 1) % 3] = a;
    rows[(k + 2) % 3] = b;
    return clienttest::fromRows(rows[0], rows[1], rows[2]);
}

// ---------------------------------------------------------------------------------------------
// What a row is rendered under, and on which side.

enum class Case
{
    TurnScale,      // a turn with a non-uniform scale
    Mirror,         // a mirror (determinant -1)
    Shear,          // a shear (x += 0.8 y), then a turn
    ScaleAfterTurn, // a turn, then a non-uniform scale along the world's axes (axes no longer at
                    // right angles, as a parent's scale over a turned child gives)
    Angular,        // a static turn, then a spin about the body's own axis of symmetry
    Linear,         // a static turn, then a linear motion
    ScaleMotion,    // a static turn, then a uniform scale motion
    StretchMotion,  // a static turn, then a scale motion growing along x, shrinking along z
};

const char* caseName(Case c)
{
    switch (c)
    {
    case Case::TurnScale: return "TurnScale";
    case Case::Mirror: return "Mirror";
    case Case::Shear: return "Shear";
    case Case::ScaleAfterTurn: return "ScaleAfterTurn";
    case Case::Angular: return "Angular";
    case Case::Linear: return "Linear";
    case Case::ScaleMotion: return "ScaleMotion";
    case Case::StretchMotion: return "StretchMotion";
    }
    return "?";
}

void PrintTo(Case c, std::ostream* os) { *os << caseName(c); }

bool averagesTheShutter(Case c) { return c == Case::Linear || c == Case::ScaleMotion || c == Case::StretchMotion; }

// The side of a comparison a builder makes: the transformed scene (twin false), or its twin at
// shutter time 'time' (the mean over the shutter for a motion is the mean of twins at several
// times).
struct Side
{
    Case c;
    bool twin;
    float time;
};

// The shutter (the camera's exposure) of every scene of the table: a motion runs for one unit of
// time. Static scenes have it too, so both sides of a comparison draw their samples alike.
constexpr float kShutter = 1.0f;
// Static twins whose mean stands for a motion over the shutter.
constexpr int kShutterParts = 4;

// The static placement of moving bodies, and their motions per unit of time.
const Mat kStaticTurn = turn({1, 0, 0.5f}, 0.6f) * translate({0.1f, 0.55f, 0.0f});
constexpr Vec3 kLinearMotion = {0.45f, 0.0f, 0.25f};
constexpr float kScaleMotion = 0.6f;
constexpr Vec3 kStretchMotion = {1.2f, 0.0f, -0.5f};
constexpr float kSpin = 1.5f;  // radians per unit of time

// The placement at a time of a body that the case moves, as its twin bakes it into the data.
Mat placementAt(Case c, float time)
{
    switch (c)
    {
    case Case::Linear: return kStaticTurn * translate(time * kLinearMotion);
    case Case::ScaleMotion:
    {
        // About the body's origin, the static translation.
        const Vec3 origin = kStaticTurn.translation();
        const float s = 1.0f + kScaleMotion * time;
        return kStaticTurn * translate(-1.0f * origin) * scale(s, s, s) * translate(origin);
    }
    case Case::StretchMotion:
    {
        // Along the world's axes about the body's origin.
        const Vec3 origin = kStaticTurn.row(3);
        const Vec3 s = Vec3{1, 1, 1} + time * kStretchMotion;
        return kStaticTurn * translate(-1.0f * origin) * scale(s.x, s.y, s.z) * translate(origin);
    }
    default: return kStaticTurn;
    }
}

// The shear of the shear case: x += 0.8 y.
const Mat kShear = clienttest::fromRows(Vec3{1, 0, 0}, Vec3{0.8f, 1, 0}, Vec3{0, 0, 1});

// ---------------------------------------------------------------------------------------------
// Lights. The light's linear parts for the static transform cases, around a frame f that points
// the light where it should; the shear and the scale after the turn act in the world's axes, so
// that they move the light's axis.

Mat lightLinear(Case c, const Mat& f)
{
    switch (c)
    {
    case Case::TurnScale: return scale(0.5f, 1.5f, 0.8f) * f;
    case Case::Shear: return f * kShear;
    case Case::ScaleAfterTurn: return f * scale(0.6f, 1.3f, 0.9f);
    default: return scale(-1, 1, 1) * f;
    }
}

const Vec3 kLightPosition = {-0.4f, 1.3f, 0.6f};
const Vec3 kLightAim = {0.5f, -1.0f, -0.6f};

// A diffuse ball in the room, to give shadows that show where a light stands and points.
void ballInRoom(Stage& s)
{
    s.room();
    s.attachShape(s.mesh(uvSphere(16, 8).transformed(scale(0.3f, 0.3f, 0.3f) * translate({0.35f, 0.3f, -0.2f})),
                    s.diffuse(0.7f, 0.7f, 0.7f)));
}

// A point light carries only its position: the twin is the bare translation.
void pointLight(Stage& s, const Side& side)
{
    ballInRoom(s);
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreatePointLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 6, 6, 6), VLM_SUCCESS);
    const Mat m = side.twin ? translate(kLightPosition)
                            : lightLinear(side.c, turn({0.3f, 1, 0.2f}, 0.9f)) * translate(kLightPosition);
    s.attachLight(light, &m);
}

// The transform of a light that shines down the negative of axis 'axis' (1 or 2) of its linear part
// 'linear': that part, or for the twin the pure turn with the same axis (a spot's cone, a
// directional light and an IES profile the same at every horizontal angle look alike round their
// axis, and a scale means nothing to them); placed at the light position unless 'placed' is false.
Mat aimedLight(const Side& side, int axis, const Mat& linear, bool placed = true)
{
    const Mat m = side.twin ? frameWithRow(axis, linear.row(axis)) : linear;
    return placed ? m * translate(kLightPosition) : m;
}

void spotLight(Stage& s, const Side& side)
{
    ballInRoom(s);
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreateSpotLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmSpotLightSetRadiantPower3f(light, 8, 8, 8), VLM_SUCCESS);
    EXPECT_EQ(vlmSpotLightSetConeShape(light, 0.35f, 0.6f), VLM_SUCCESS);
    const Mat m = aimedLight(side, 2, lightLinear(side.c, frameWithRow(2, -1.0f * kLightAim)));
    s.attachLight(light, &m);
}

void directionalLight(Stage& s, const Side& side)
{
    ballInRoom(s);
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreateDirectionalLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmDirectionalLightSetRadiantPower3f(light, 2, 2, 2), VLM_SUCCESS);
    const Mat m = aimedLight(side, 2, lightLinear(side.c, frameWithRow(2, -1.0f * kLightAim)), false);
    s.attachLight(light, &m);
}

// A profile that is the same at every horizontal angle, brightest along the lamp's axis (its
// negative y axis) and lighting a little above the horizontal.
const char kIesProfile[] =
    "IESNA:LM-63-2002\n[TEST] twin lamp\n[MANUFAC] Quillfeather Lamps\nTILT=NONE\n"
    "1 1000 1 5 1 1 2 0 0 0\n1 1 10\n0 45 90 135 180\n0\n300 200 90 30 0\n";

// The lamp's axis is its negative y axis. 'acrossAxis' mirrors the axis itself (the lamp then
// points up) instead of a plane holding it.
void iesLight(Stage& s, const Side& side, bool acrossAxis)
{
    ballInRoom(s);
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreateIESLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmIESLightSetImageFromIESdata(light, kIesProfile, 64, 32), VLM_SUCCESS) << lastError(s.context());
    EXPECT_EQ(vlmIESLightSetRadiantPower3f(light, 4, 4, 4), VLM_SUCCESS);
    const Mat aim = frameWithRow(1, -1.0f * Vec3{0.5f, -1.0f, -0.3f});
    const Mat m =
        aimedLight(side, 1, side.c == Case::Mirror && acrossAxis ? scale(1, -1, 1) * aim : lightLinear(side.c, aim));
    s.attachLight(light, &m);
}

void iesLightInPlane(Stage& s, const Side& side) { iesLight(s, side, false); }
void iesLightAcrossAxis(Stage& s, const Side& side) { iesLight(s, side, true); }

// The sky's zenith is the y axis. Only its frame counts: a turn about the zenith (with a scale, or
// a shear that tilts the other axes towards the zenith, which mean nothing to it) or a mirror in a
// plane holding the zenith carries the sun's direction, and the twin gives that direction
// untransformed.
void skyLight(Stage& s, const Side& side)
{
    ballInRoom(s);
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreateSkyLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmSkyLightSetTurbidity(light, 3.0f), VLM_SUCCESS);
    const Mat carry = side.c == Case::Mirror ? scale(-1, 1, 1) : turn({0, 1, 0}, 0.9f);
    const Mat tiltTowardsZenith = clienttest::fromRows(Vec3{1, 0.6f, 0}, Vec3{0, 1, 0}, Vec3{0, 0.3f, 1});
    const Mat m = side.c == Case::TurnScale ? scale(0.6f, 1.3f, 0.9f) * carry
                  : side.c == Case::Shear   ? carry * tiltTowardsZenith
                                            : carry;
    const Vec3 sun = normalize(Vec3{0.7f, 0.5f, 0.3f});
    const Vec3 d = side.twin ? vector(carry, sun) : sun;
    EXPECT_EQ(vlmSkyLightSetDirection(light, d.x, d.y, d.z), VLM_SUCCESS);
    s.attachLight(light, side.twin ? nullptr : &m);
}

// An environment image of 64 x 32 texels in latitude and longitude (row 0 at the zenith, u = 0
// towards +z, a quarter turn towards +x) of the directions 'radiance' gives.
template <class F>
vlm_image latLongImage(Stage& s, F radiance)
{
    return s.image(64, 32, [&](float u, float v) {
        const float theta = kPi * v, phi = 2.0f * kPi * u;
        return radiance(Vec3{std::sin(theta) * std::sin(phi), std::cos(theta), std::sin(theta) * std::cos(phi)});
    });
}

// An environment of two soft lobes of different colours over a dim ground, turned (mirror false)
// or turned and mirrored; the twin's image holds the environment already carried.
void environmentPattern(Stage& s, const Side& side, bool mirror)
{
    ballInRoom(s);
    const Mat turned = turn({0.2f, 1, 0.4f}, 1.1f);
    const Mat m = mirror ? scale(-1, 1, 1) * turned : side.c == Case::Shear ? turned * kShear : turned;
    const Mat back = inverse(m);
    auto local = [](Vec3 d) {
        const float a = std::max(0.0f, dot(d, normalize(Vec3{0.8f, 0.6f, 0.4f})));
        const float b = std::max(0.0f, dot(d, normalize(Vec3{-0.6f, 0.5f, -0.3f})));
        const float ground = d.y < 0.0f ? 0.15f : 0.35f;
        return Vec3{ground + 3.0f * a * a * a, ground + 1.5f * a * a * a + 1.2f * b * b, ground + 2.0f * b * b};
    };
    vlm_image image = side.twin ? latLongImage(s, [&](Vec3 d) { return local(normalize(vector(back, d))); })
                                : latLongImage(s, local);
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreateEnvironmentLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmEnvironmentLightSetImage(light, image), VLM_SUCCESS) << lastError(s.context());
    s.attachLight(light, side.twin ? nullptr : &m);
}

void environmentTurned(Stage& s, const Side& side) { environmentPattern(s, side, false); }
void environmentMirrored(Stage& s, const Side& side) { environmentPattern(s, side, true); }

// An environment light of a uniform white image over the ball in the room (not attached).
vlm_light uniformEnvironment(Stage& s)
{
    ballInRoom(s);
    vlm_image image = latLongImage(s, [](Vec3) { return Vec3{1, 1, 1}; });
    vlm_light light = nullptr;
    EXPECT_EQ(vlmContextCreateEnvironmentLight(s.context(), &light), VLM_SUCCESS);
    EXPECT_EQ(vlmEnvironmentLightSetImage(light, image), VLM_SUCCESS) << lastError(s.context());
    return light;
}

// A uniform environment stays uniform under any change of directions: turned with a strong
// non-uniform scale it must light the room as the untransformed one does.
void environmentUniformScaled(Stage& s, const Side& side)
{
    vlm_light light = uniformEnvironment(s);
    const Mat turned = turn({0.3f, 1, 0.1f}, 0.7f);
    const Mat m = side.c == Case::Shear ? scale(5.0f, 0.3f, 1.0f) * turned * kShear : scale(5.0f, 0.3f, 1.0f) * turned;
    s.attachLight(light, side.twin ? nullptr : &m);
}

// ---------------------------------------------------------------------------------------------
// Shapes. Each builder places a body by the case: its transform, or the data carried by it.

// The transform of a body for the static cases.
Mat bodyTransform(Case c)
{
    const Mat t = translate({0.15f, 0.6f, 0.0f});
    switch (c)
    {
    case Case::TurnScale: return scale(0.6f, 1.0f, 1.4f) * turn({1, 2, 0.5f}, 0.7f) * t;
    case Case::Shear: return kShear * turn({0.4f, 1, -0.3f}, 0.8f) * t;
    case Case::ScaleAfterTurn: return turn({1, 2, 0.5f}, 0.7f) * scale(0.6f, 1.0f, 1.4f) * t;
    default: return scale(-1, 1, 1) * turn({0.4f, 1, -0.3f}, 0.8f) * t;
    }
}

bool isStatic(Case c) { return c == Case::TurnScale || c == Case::Mirror || c == Case::Shear || c == Case::ScaleAfterTurn; }

// Sets the case's transform or motion on 'shape'; the twin gets nothing.
void placeShape(Stage& s, vlm_shape shape, const Side& side)
{
    if (side.twin)
        return;
    switch (side.c)
    {
    case Case::TurnScale:
    case Case::Mirror:
    case Case::Shear:
    case Case::ScaleAfterTurn: s.setTransform(shape, bodyTransform(side.c)); break;
    case Case::Angular:
    {
        s.setTransform(shape, kStaticTurn);
        // The body's axis of symmetry is its local y axis.
        const Vec3 axis = normalize(kStaticTurn.row(1));
        EXPECT_EQ(vlmShapeSetAngularMotion(shape, axis.x, axis.y, axis.z, kSpin), VLM_SUCCESS);
        break;
    }
    case Case::Linear:
        s.setTransform(shape, kStaticTurn);
        EXPECT_EQ(vlmShapeSetLinearMotion(shape, kLinearMotion.x, kLinearMotion.y, kLinearMotion.z), VLM_SUCCESS);
        break;
    case Case::ScaleMotion:
        s.setTransform(shape, kStaticTurn);
        EXPECT_EQ(vlmShapeSetScaleMotion(shape, kScaleMotion, kScaleMotion, kScaleMotion), VLM_SUCCESS);
        break;
    case Case::StretchMotion:
        s.setTransform(shape, kStaticTurn);
        EXPECT_EQ(vlmShapeSetScaleMotion(shape, kStretchMotion.x, kStretchMotion.y, kStretchMotion.z), VLM_SUCCESS);
        break;
    }
}

// The transform the twin bakes into its data.
Mat twinPlacement(const Side& side)
{
    return isStatic(side.c) ? bodyTransform(side.c) : placementAt(side.c, side.time);
}

// The body of the shape rows: an egg, symmetric about its local y axis only where a spin needs
// it, lopsided otherwise so that every turn and mirror shows.
Geometry body(Case c)
{
    const Geometry egg = uvSphere(24, 12).transformed(scale(0.28f, 0.42f, 0.28f));
    if (c == Case::Angular)
        return egg;
    return egg.transformed(turn({0, 0, 1}, 0.5f) * scale(1.0f, 1.0f, 0.7f) * translate({0.08f, 0.0f, 0.0f}));
}

void lit(Stage& s)
{
    s.room();
    s.keyLight();
}

void meshShape(Stage& s, const Side& side)
{
    lit(s);
    vlm_material_node m = s.diffuse(0.8f, 0.5f, 0.3f);
    const Geometry g = body(side.c);
    placeShape(s, s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, m)), side);
}

void meshWithoutNormalsShape(Stage& s, const Side& side)
{
    lit(s);
    vlm_material_node m = s.diffuse(0.8f, 0.5f, 0.3f);
    const Geometry g = body(side.c).withoutNormals();
    placeShape(s, s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, m)), side);
}

// Where the base shapes of instances stand: under the floor, out of the camera's and the light's
// sight.
const Mat kBelowTheFloor = translate({0.0f, -20.0f, 0.0f});

// An instance of 'base' (attached, wearing the base's materials), the base moved under the floor.
vlm_shape instanceBelow(Stage& s, vlm_shape base)
{
    s.setTransform(base, kBelowTheFloor);
    vlm_shape instance = nullptr;
    EXPECT_EQ(vlmContextCreateInstance(s.context(), base, &instance), VLM_SUCCESS) << lastError(s.context());
    s.keep(instance);
    return s.attachShape(instance);
}

// A coarse egg, subdivided twice (subdivision commutes with the transform); 'instanced' places an
// instance of it instead.
void subdivided(Stage& s, const Side& side, bool instanced)
{
    lit(s);
    vlm_material_node m = s.diffuse(0.8f, 0.5f, 0.3f);
    const Geometry g = uvSphere(8, 4)
                           .transformed(scale(0.28f, 0.42f, 0.2f) * turn({0, 0, 1}, 0.5f))
                           .withoutNormals();
    vlm_shape shape = s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, m));
    EXPECT_EQ(vlmShapeSetSubdivisionFactor(shape, 2), VLM_SUCCESS) << lastError(s.context());
    placeShape(s, instanced && !side.twin ? instanceBelow(s, shape) : shape, side);
}

void subdividedShape(Stage& s, const Side& side) { subdivided(s, side, false); }
void instanceOfSubdividedShape(Stage& s, const Side& side) { subdivided(s, side, true); }

// A sphere displaced along its normals by bands of a height image, after two subdivisions. A
// displacement is measured in the shape's own units, so under a non-uniform scale no data carries
// it: the turn row scales uniformly and the twin displaces by as much more.
void displaced(Stage& s, const Side& side, bool instanced)
{
    lit(s);
    constexpr float grow = 1.3f;
    const Mat m = side.c == Case::TurnScale ? scale(grow, grow, grow) * turn({1, 2, 0.5f}, 0.7f) *
                                                  translate({0.15f, 0.6f, 0.0f})
                                            : bodyTransform(side.c);
    const Geometry g = uvSphere(12, 6).transformed(scale(0.3f, 0.3f, 0.3f));
    vlm_shape shape = s.attachShape(s.mesh(side.twin ? g.transformed(m) : g, s.diffuse(0.8f, 0.5f, 0.3f)));
    EXPECT_EQ(vlmShapeSetSubdivisionFactor(shape, 2), VLM_SUCCESS) << lastError(s.context());
    vlm_material_node heights = s.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
    vlm_image image = s.image(8, 16, [](float, float v) {
        const float h = 0.5f + 0.5f * std::cos(2.0f * kPi * 3.0f * v);
        return Vec3{h, h, h};
    });
    EXPECT_EQ(vlmMaterialNodeSetInputImageData(heights, "data", image), VLM_SUCCESS) << lastError(s.context());
    EXPECT_EQ(vlmShapeSetDisplacementMaterial(shape, heights), VLM_SUCCESS) << lastError(s.context());
    const float height = side.twin && side.c == Case::TurnScale ? 0.06f * grow : 0.06f;
    EXPECT_EQ(vlmShapeSetDisplacementScale(shape, 0.0f, height), VLM_SUCCESS) << lastError(s.context());
    if (!side.twin)
        s.setTransform(instanced ? instanceBelow(s, shape) : shape, m);
}

void displacedShape(Stage& s, const Side& side) { displaced(s, side, false); }
// The base displaced in its own units, the instance scaling it.
void instanceOfDisplacedShape(Stage& s, const Side& side) { displaced(s, side, true); }
// A displacement material of one value: an image of one texel of 'value'.
vlm_material_node constantHeight(Stage& s, float value)
{
    vlm_material_node heights = s.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
    vlm_image image = s.image(1, 1, [value](float, float) { return Vec3{value, value, value}; });
    EXPECT_EQ(vlmMaterialNodeSetInputImageData(heights, "data", image), VLM_SUCCESS) << lastError(s.context());
    return heights;
}

// A material warm in front and cool behind: a normal turned inwards shows.
vlm_material_node twoSided(Stage& s)
{
    vlm_material_node n = s.node(VLM_MATERIAL_NODE_TWOSIDED);
    EXPECT_EQ(vlmMaterialNodeSetInputN(n, "frontface", s.diffuse(0.9f, 0.4f, 0.2f)), VLM_SUCCESS)
        << lastError(s.context());
    EXPECT_EQ(vlmMaterialNodeSetInputN(n, "backface", s.diffuse(0.2f, 0.4f, 0.9f)), VLM_SUCCESS)
        << lastError(s.context());
    return n;
}

// A sphere pushed out along its normals by a constant height, under any placement (a non-uniform
// scale too), wearing a two-sided material: the twin is the sphere pushed out by the client and
// then placed, its normals made from its faces as well (a displacement too small to show makes
// them).
void displacedByHand(Stage& s, const Side& side, bool instanced, bool inTheRoom = true)
{
    if (inTheRoom)
        lit(s);
    constexpr float kHeight = 0.05f;
    const Mat m = bodyTransform(side.c);
    Geometry g = uvSphere(12, 6).transformed(scale(0.3f, 0.3f, 0.3f));
    if (side.twin)
    {
        for (std::size_t i = 0; i < g.positions.size(); ++i)
            g.positions[i] = g.positions[i] + kHeight * g.normals[i];
        g = g.transformed(m);
    }
    vlm_shape shape = s.attachShape(s.mesh(g, twoSided(s)));
    EXPECT_EQ(vlmShapeSetDisplacementMaterial(shape, constantHeight(s, 1.0f)), VLM_SUCCESS) << lastError(s.context());
    const float height = side.twin ? 1e-6f : kHeight;
    EXPECT_EQ(vlmShapeSetDisplacementScale(shape, 0.0f, height), VLM_SUCCESS) << lastError(s.context());
    if (!side.twin)
        s.setTransform(instanced ? instanceBelow(s, shape) : shape, m);
}

void displacedByHandShape(Stage& s, const Side& side) { displacedByHand(s, side, false); }
// The same body alone, for its normal AOV.
void displacedByHandAlone(Stage& s, const Side& side) { displacedByHand(s, side, false, false); }
// The base displaced in its own units, the instance placing it.
void instanceOfDisplacedByHandShape(Stage& s, const Side& side) { displacedByHand(s, side, true); }

// A bent quad: corner 1 raised out of the plane of the others, facing +z (seen from the camera
// once placed). The variants give it no normals or one smooth normal per corner, in the winding
// of its corners or the other way round; the twin is its two triangles (0-1-2 and 2-3-0) given
// as triangles, already placed.
enum class BentQuad
{
    NoNormals,         // the engine makes the normals
    NoNormalsTurned,   // the same, the corners in the other winding
    AgainstWinding,    // smooth normals that point against the winding
    ZeroDisplacement,  // smooth normals and a displacement of height 0
};

Geometry bentQuad(BentQuad kind, bool asTriangles)
{
    Geometry g;
    g.positions = {{-0.4f, -0.4f, 0.0f}, {0.4f, -0.4f, 0.4f}, {0.4f, 0.4f, 0.0f}, {-0.4f, 0.4f, 0.0f}};
    g.uvs = {0, 0, 1, 0, 1, 1, 0, 1};
    const bool turned = kind == BentQuad::NoNormalsTurned;
    if (asTriangles)
        g.indices = turned ? std::vector<vlm_int>{0, 2, 1, 2, 0, 3} : std::vector<vlm_int>{0, 1, 2, 2, 3, 0};
    else
    {
        g.indices = turned ? std::vector<vlm_int>{0, 3, 2, 1} : std::vector<vlm_int>{0, 1, 2, 3};
        g.faceSizes = {4};
    }
    if (kind == BentQuad::AgainstWinding || kind == BentQuad::ZeroDisplacement)
    {
        // Smooth: each corner's own tilt towards the raised corner.
        const float sign = kind == BentQuad::AgainstWinding ? -1.0f : 1.0f;
        g.normals = {normalize(Vec3{-0.3f, 0.1f, sign}), normalize(Vec3{-0.2f, 0.3f, sign}),
                     normalize(Vec3{-0.1f, 0.2f, sign}), normalize(Vec3{0.1f, -0.1f, sign})};
    }
    return g;
}

void bentQuadShape(Stage& s, const Side& side, BentQuad kind)
{
    lit(s);
    const Mat m = bodyTransform(side.c);
    vlm_shape shape = s.attachShape(
        s.mesh(side.twin ? bentQuad(kind, true).transformed(m) : bentQuad(kind, false), s.diffuse(0.8f, 0.5f, 0.3f)));
    if (side.twin)
        return;
    s.setTransform(shape, m);
    if (kind == BentQuad::ZeroDisplacement)
    {
        EXPECT_EQ(vlmShapeSetDisplacementMaterial(shape, constantHeight(s, 1.0f)), VLM_SUCCESS)
            << lastError(s.context());
        EXPECT_EQ(vlmShapeSetDisplacementScale(shape, 0.0f, 0.0f), VLM_SUCCESS) << lastError(s.context());
    }
}

void bentQuadNoNormals(Stage& s, const Side& side) { bentQuadShape(s, side, BentQuad::NoNormals); }
void bentQuadNoNormalsTurned(Stage& s, const Side& side) { bentQuadShape(s, side, BentQuad::NoNormalsTurned); }
void bentQuadAgainstWinding(Stage& s, const Side& side) { bentQuadShape(s, side, BentQuad::AgainstWinding); }
void bentQuadZeroDisplacement(Stage& s, const Side& side) { bentQuadShape(s, side, BentQuad::ZeroDisplacement); }

// An instance of a mesh, or (nested) an instance of an attached instance of a mesh, the outer one
// taking the mesh's geometry with its own transform. The base and the inner instance stand under
// the floor; all wear the same material.
void instanceShape(Stage& s, const Side& side, bool nested)
{
    lit(s);
    vlm_material_node m = s.diffuse(0.8f, 0.5f, 0.3f);
    if (side.twin)
    {
        s.attachShape(s.mesh(body(side.c).transformed(twinPlacement(side)), m));
        return;
    }
    vlm_shape shape = s.attachShape(s.mesh(body(side.c), m));
    s.setTransform(shape, kBelowTheFloor);
    for (int level = nested ? 2 : 1; level > 0; --level)
    {
        vlm_shape instance = nullptr;
        EXPECT_EQ(vlmContextCreateInstance(s.context(), shape, &instance), VLM_SUCCESS) << lastError(s.context());
        s.keep(instance);
        EXPECT_EQ(vlmShapeSetMaterial(instance, m), VLM_SUCCESS);
        shape = s.attachShape(instance);
        if (level > 1)
            s.setTransform(shape, kBelowTheFloor * translate({3.0f, 0.0f, 0.0f}));
    }
    placeShape(s, shape, side);
}

void singleInstanceShape(Stage& s, const Side& side) { instanceShape(s, side, false); }
void instanceOfInstanceShape(Stage& s, const Side& side) { instanceShape(s, side, true); }

// A tuft of curves: five strands of two cubic segments each. A curve's radius has no one meaning
// under a non-uniform scale, so its turn row keeps the scale at 1, and its shear row has a
// tolerance of its own; curves take no motion (the shape motion setters refuse them).
void curveShape(Stage& s, const Side& side)
{
    lit(s);
    const Mat place = translate({0.15f, 0.35f, 0.0f});
    const Mat m = side.c == Case::TurnScale ? turn({1, 2, 0.5f}, 0.7f) * place
                  : side.c == Case::Mirror  ? scale(-1, 1, 1) * turn({0.4f, 1, -0.3f}, 0.8f) * place
                                            : bodyTransform(side.c) * translate({0.0f, -0.25f, 0.0f});
    std::vector<float> points;
    std::vector<vlm_uint> indices;
    for (int k = 0; k < 5; ++k)
    {
        const float x = -0.4f + 0.2f * float(k);
        for (int i = 0; i < 7; ++i)
        {
            const float t = float(i) / 6.0f;
            Vec3 p = {x + 0.25f * t * t, 0.7f * t - 0.3f, 0.15f * std::sin(3.0f * t + float(k))};
            if (side.twin)
                p = point(m, p);
            points.insert(points.end(), {p.x, p.y, p.z});
        }
        const vlm_uint first = vlm_uint(k * 7);
        indices.insert(indices.end(), {first, first + 1, first + 2, first + 3, first + 3, first + 4, first + 5,
                                       first + 6});
    }
    const std::vector<float> radius(5, 0.035f);
    const std::vector<vlm_int> segments(5, 2);
    vlm_curve curve = nullptr;
    ASSERT_EQ(vlmContextCreateCurve(s.context(), &curve, points.size() / 3, points.data(), 12, indices.size(), 5,
                                    indices.data(), radius.data(), nullptr, segments.data()),
              VLM_SUCCESS)
        << lastError(s.context());
    s.keep(curve);
    EXPECT_EQ(vlmCurveSetMaterial(curve, s.diffuse(0.8f, 0.5f, 0.3f)), VLM_SUCCESS) << lastError(s.context());
    if (!side.twin)
    {
        EXPECT_EQ(vlmCurveSetTransform(curve, 0, m.floats().data()), VLM_SUCCESS) << lastError(s.context());
    }
    EXPECT_EQ(vlmSceneAttachCurve(s.scene, curve), VLM_SUCCESS) << lastError(s.context());
}

// An emissive body in the lit room.
void emissiveMesh(Stage& s, const Side& side)
{
    lit(s);
    s.attachShape(s.mesh(uvSphere(16, 8).transformed(scale(0.3f, 0.3f, 0.3f) * translate({-0.5f, 0.3f, 0.3f})),
                    s.diffuse(0.7f, 0.7f, 0.7f)));
    const Geometry g = body(side.c);
    placeShape(s, s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, s.emissive(1.2f, 1.0f, 0.9f))),
               side);
}

// What wears the emission of a lone emissive body.
enum class EmitterKind
{
    Mesh,              // the mesh itself
    InstanceOfBase,    // an instance of it, wearing the base's material
    InstanceWearsOwn,  // an instance of a diffuse base, wearing an emissive material of its own
};

// An emissive body, the room's only light, in direct light: the floor takes all its light from the
// samples of the body's faces and from the paths that meet them, so that where a face stands at the
// ray's time, its side and its density show on the floor. The instances' bases stand under the
// floor on both sides. The body wears the given emissive material, else a warm one.
void emissiveBodyAlone(Stage& s, const Side& side, const Geometry& g, EmitterKind kind,
                       vlm_material_node e = nullptr)
{
    s.room();
    if (e == nullptr)
        e = s.emissive(3.0f, 2.6f, 2.2f);
    if (kind == EmitterKind::Mesh)
    {
        placeShape(s, s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, e)), side);
        return;
    }
    const bool baseEmits = kind == EmitterKind::InstanceOfBase;
    vlm_shape base = s.attachShape(s.mesh(g, baseEmits ? e : s.diffuse(0.6f, 0.6f, 0.6f)));
    s.setTransform(base, kBelowTheFloor);
    if (side.twin)
    {
        s.attachShape(s.mesh(g.transformed(twinPlacement(side)), e));
        return;
    }
    vlm_shape instance = nullptr;
    EXPECT_EQ(vlmContextCreateInstance(s.context(), base, &instance), VLM_SUCCESS) << lastError(s.context());
    s.keep(instance);
    if (!baseEmits)
    {
        EXPECT_EQ(vlmShapeSetMaterial(instance, e), VLM_SUCCESS) << lastError(s.context());
    }
    placeShape(s, s.attachShape(instance), side);
}

void emissiveBody(Stage& s, const Side& side) { emissiveBodyAlone(s, side, body(side.c), EmitterKind::Mesh); }
void emissiveInstanceOfBase(Stage& s, const Side& side)
{
    emissiveBodyAlone(s, side, body(side.c), EmitterKind::InstanceOfBase);
}
void emissiveInstanceWearingOwn(Stage& s, const Side& side)
{
    emissiveBodyAlone(s, side, body(side.c), EmitterKind::InstanceWearsOwn);
}
// A sphere of quads between its polar rings: trapezoids, whose area is no parallelogram's of three
// of their corners, and which a mirror's twin winds the other way.
void emissiveQuadSphere(Stage& s, const Side& side)
{
    emissiveBodyAlone(s, side, uvSphere(16, 8, true).transformed(scale(0.3f, 0.3f, 0.3f)), EmitterKind::Mesh);
}

// A card whose material emits from both sides (warm in front, a cooler half as bright behind), as
// a lone emissive body: the floor before and behind it takes its light from the samples of each
// side and from the paths that meet them, and the camera sees one side. A placement or an instance
// must neither swap the sides nor lose the back's light.
void twoSidedEmitterCard(Stage& s, const Side& side, EmitterKind kind)
{
    vlm_material_node m = s.node(VLM_MATERIAL_NODE_TWOSIDED);
    EXPECT_EQ(vlmMaterialNodeSetInputN(m, "frontface", s.emissive(3.0f, 2.4f, 1.8f)), VLM_SUCCESS)
        << lastError(s.context());
    EXPECT_EQ(vlmMaterialNodeSetInputN(m, "backface", s.emissive(0.9f, 1.2f, 1.5f)), VLM_SUCCESS)
        << lastError(s.context());
    const Geometry g = quad({-0.3f, -0.25f, 0.0f}, {0.6f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.1f}).withoutNormals();
    emissiveBodyAlone(s, side, g, kind, m);
}

void twoSidedEmitter(Stage& s, const Side& side) { twoSidedEmitterCard(s, side, EmitterKind::Mesh); }
void instanceOfTwoSidedEmitter(Stage& s, const Side& side)
{
    twoSidedEmitterCard(s, side, EmitterKind::InstanceOfBase);
}

// An emissive card facing down high over the floor, the room's one light: the floor takes its
// light by the samples of the card, whose normal and area a motion carries.
void emissiveCard(Stage& s, const Side& side)
{
    s.room();
    const Geometry g = quad({-0.3f, 1.3f, -0.3f}, {0.6f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.6f});
    vlm_material_node m = s.emissive(3.0f, 2.6f, 2.2f);
    placeShape(s, s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, m)), side);
}

// Emissive cards facing down over the floor, the room's only lights, as instances of one emissive
// card under the floor (count of them) or, in the twin, as meshes of the card carried by the
// instances' placements beside the same card under the floor. The floor takes its light by the
// samples of the cards, whose normals, areas and motion the instances give. One card takes the
// case's placement or motion; more stand in a grid, each turned and scaled (mirrored in the
// mirror case) its own way.
// 'nested': the one card is an instance of an instance of the card under the floor (the inner one
// also under the floor, also a light), placing the card's geometry with its own transform.
void emissiveInstances(Stage& s, const Side& side, int count, bool nested = false)
{
    s.room();
    // A single card stands off its origin, so that the case's turn tilts it over the floor.
    const Geometry card = quad({-0.15f, 0.0f, -0.15f}, {0.3f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.3f});
    const Geometry g = count == 1 ? card.transformed(scale(1.6f, 1.0f, 1.6f) * translate({0.0f, 0.7f, 0.0f})) : card;
    vlm_material_node m = s.emissive(3.0f, 2.6f, 2.2f);
    vlm_shape base = s.attachShape(s.mesh(side.twin ? g.transformed(kBelowTheFloor) : g, m));
    if (!side.twin)
        s.setTransform(base, kBelowTheFloor);
    const Mat inner = kBelowTheFloor * translate({3.0f, 0.0f, 0.0f});
    if (nested && side.twin)
        s.attachShape(s.mesh(g.transformed(inner), m));
    else if (nested)
    {
        vlm_shape instance = nullptr;
        EXPECT_EQ(vlmContextCreateInstance(s.context(), base, &instance), VLM_SUCCESS) << lastError(s.context());
        s.keep(instance);
        s.setTransform(s.attachShape(instance), inner);
        base = instance;
    }
    for (int k = 0; k < count; ++k)
    {
        const float a = float(k) / float(count);
        const float sx = 0.7f + 0.5f * a;
        const Mat size = scale(side.c == Case::Mirror ? -sx : sx, 1.0f, 1.2f - 0.4f * a);
        const Mat tilt = turn({0.3f * a, 1.0f, 0.2f}, 0.4f + 2.0f * a);
        // Sheared or scaled along the world's axes after the turn, so that the card's own axes
        // leave right angles.
        const Mat linear = side.c == Case::Shear          ? size * tilt * kShear
                           : side.c == Case::ScaleAfterTurn ? tilt * size
                                                            : size * tilt;
        const Mat own = linear * translate({-0.9f + 0.6f * float(k % 4), 1.1f + 0.1f * float(k % 3),
                                            -0.7f + 0.5f * float(k / 4)});
        if (side.twin)
        {
            s.attachShape(s.mesh(g.transformed(count == 1 ? twinPlacement(side) : own), m));
            continue;
        }
        vlm_shape instance = nullptr;
        EXPECT_EQ(vlmContextCreateInstance(s.context(), base, &instance), VLM_SUCCESS) << lastError(s.context());
        s.keep(instance);
        s.attachShape(instance);
        if (count == 1)
            placeShape(s, instance, side);
        else
            s.setTransform(instance, own);
    }
}

void oneEmissiveInstance(Stage& s, const Side& side) { emissiveInstances(s, side, 1); }
void sixteenEmissiveInstances(Stage& s, const Side& side) { emissiveInstances(s, side, 16); }
void emissiveInstanceOfInstance(Stage& s, const Side& side) { emissiveInstances(s, side, 1, true); }

// A window over the room, facing down, the portal of a uniform environment: an instance of a quad
// placed by its transform, or in the twin the quad carried by the placement (the quad under the
// floor, the instance's base, stands in both). The environment then lights the room through the
// window alone, on both sides.
void portalInstance(Stage& s, const Side& side)
{
    vlm_light light = s.attachLight(uniformEnvironment(s));
    const Geometry g = quad({-0.4f, 0.0f, -0.3f}, {0.8f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.6f});
    const Mat size = scale(side.c == Case::Mirror ? -1.2f : 1.2f, 1.0f, 0.8f);
    const Mat tilt = turn({0.2f, 0.0f, 1.0f}, 0.3f);
    const Mat linear = side.c == Case::Shear          ? size * tilt * kShear
                       : side.c == Case::ScaleAfterTurn ? tilt * size
                                                        : size * tilt;
    const Mat at = linear * translate({0.3f, 1.2f, 0.2f});
    vlm_material_node m = s.diffuse(0.6f, 0.6f, 0.6f);
    vlm_shape base = s.attachShape(s.mesh(side.twin ? g.transformed(kBelowTheFloor) : g, m));
    vlm_shape window = side.twin ? s.attachShape(s.mesh(g.transformed(at), m)) : instanceBelow(s, base);
    if (!side.twin)
        s.setTransform(window, at);
    EXPECT_EQ(vlmEnvironmentLightAttachPortal(s.scene, light, window), VLM_SUCCESS) << lastError(s.context());
}

// ---------------------------------------------------------------------------------------------
// Materials that read the tangent frame, on a sphere whose texture coordinates give the frame: u
// runs round its axis of symmetry, so a spin about that axis leaves the frame as it is, and the
// patterns of the spinning rows depend on v alone.

vlm_image frameImage(Stage& s, Case c)
{
    // Tangent-space normals tilted, in bands, along the tangent and along the bitangent; the red
    // and green channels also serve as a height.
    const bool roundTheAxis = c != Case::Angular;
    return s.image(32, 32, [&](float u, float v) {
        const float alongU = roundTheAxis ? 0.35f * std::sin(2.0f * kPi * 4.0f * u) : 0.0f;
        const Vec3 n = normalize(Vec3{0.3f + alongU, 0.2f + 0.35f * std::cos(2.0f * kPi * 3.0f * v), 1.0f});
        return 0.5f * (n + Vec3{1, 1, 1});
    });
}

vlm_material_node texture(Stage& s, Case c)
{
    vlm_material_node t = s.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
    EXPECT_EQ(vlmMaterialNodeSetInputImageData(t, "data", frameImage(s, c)), VLM_SUCCESS) << lastError(s.context());
    return t;
}

vlm_material_node anisotropic(Stage& s, Case)
{
    vlm_material_node n = s.node(VLM_MATERIAL_NODE_MICROFACET_ANISOTROPIC_REFLECTION,
                                 {{"roughness", 0.6f}, {"anisotropic", 0.7f}, {"ior", 1.5f}});
    EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color", 0.9f, 0.8f, 0.6f, 1), VLM_SUCCESS);
    return n;
}

vlm_material_node ward(Stage& s, Case)
{
    vlm_material_node n = s.node(VLM_MATERIAL_NODE_WARD, {{"roughness_x", 0.15f}, {"roughness_y", 0.5f}});
    EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color", 0.9f, 0.8f, 0.6f, 1), VLM_SUCCESS);
    return n;
}

// Rough enough that the frame's small skew under a non-uniform scale (1.2 % at roughness 0.3 on
// both paths) stays below the tolerance; a wrong normal still shows.
vlm_material_node microfacet(Stage& s, Case)
{
    vlm_material_node n = s.node(VLM_MATERIAL_NODE_MICROFACET, {{"roughness", 0.6f}, {"ior", 1.5f}});
    EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color", 0.9f, 0.8f, 0.6f, 1), VLM_SUCCESS);
    return n;
}

vlm_material_node refraction(Stage& s, Case)
{
    vlm_material_node n = s.node(VLM_MATERIAL_NODE_REFRACTION, {{"ior", 1.4f}});
    EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color", 0.9f, 0.9f, 0.9f, 1), VLM_SUCCESS);
    return n;
}

// A diffuse material whose normal a map node of the type (with the given inputs) gives from the
// frame image.
vlm_material_node mappedDiffuse(Stage& s, Case c, vlm_uint mapType,
                                std::initializer_list<std::pair<const char*, float>> inputs)
{
    vlm_material_node map = s.node(mapType, inputs);
    EXPECT_EQ(vlmMaterialNodeSetInputN(map, "color", texture(s, c)), VLM_SUCCESS) << lastError(s.context());
    vlm_material_node n = s.diffuse(0.8f, 0.8f, 0.8f);
    EXPECT_EQ(vlmMaterialNodeSetInputN(n, "normal", map), VLM_SUCCESS) << lastError(s.context());
    return n;
}

vlm_material_node normalMapped(Stage& s, Case c) { return mappedDiffuse(s, c, VLM_MATERIAL_NODE_NORMAL_MAP, {}); }
vlm_material_node bumpMapped(Stage& s, Case c)
{
    return mappedDiffuse(s, c, VLM_MATERIAL_NODE_BUMP_MAP, {{"bumpscale", 2.0f}});
}

// A card, warm in front and cool behind: a mirror must not change the side it shows.
void twoSidedCard(Stage& s, const Side& side)
{
    lit(s);
    vlm_material_node n = twoSided(s);
    const Geometry g = quad({-0.3f, -0.25f, 0.0f}, {0.6f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.1f}).withoutNormals();
    placeShape(s, s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, n)), side);
}

template <vlm_material_node (*Material)(Stage&, Case)>
void materialSphere(Stage& s, const Side& side)
{
    lit(s);
    const Geometry g = uvSphere(24, 12).transformed(scale(0.4f, 0.4f, 0.4f));
    placeShape(s, s.attachShape(s.mesh(side.twin ? g.transformed(twinPlacement(side)) : g, Material(s, side.c))), side);
}

// ---------------------------------------------------------------------------------------------
// The table.

using Builder = void (*)(Stage&, const Side&);

struct Row
{
    const char* name;
    Builder build;
    Case c;
    double tolerance;  // largest block difference, a share of the picture's mean
    int passes;        // of each side
    vlm_uint depth = 1;  // the context's "maxRecursion"
};

// Lights take no motion: the motion cells of the light kinds are left out, but for the emissive
// mesh, which is a shape. A point light carries only its position, so its mirror is no more
// than its turn.
// Tolerances. A static scene and its twin draw the same samples, so where the twin is right they
// differ by roundings only; an environment's twin image is another image, sampled otherwise; a
// motion's twins are other scenes, whose noise adds to the moving scene's.
constexpr double kSameSamples = 0.01;
// A non-uniform scale of a surface that reads its tangents: the shape interpolates the tangents it
// was given and scales the result, its twin interpolates tangents scaled at its corners, which
// weighs the corners a little otherwise (about 1 % of the anisotropic and Ward highlights).
constexpr double kScaledFrame = 0.02;
constexpr double kResampled = 0.03;
// A sheared curve: its tube is the round one sheared (an oblique section), its twin's is round
// about the sheared centre line (a curve dropping its shear differs by 11-12 %).
constexpr double kShearedTube = 0.04;
constexpr double kOverTheShutter = 0.04;

const Row kRows[] = {
    {"PointLight", pointLight, Case::TurnScale, kSameSamples, 16},
    {"PointLight", pointLight, Case::Mirror, kSameSamples, 16},
    {"SpotLight", spotLight, Case::TurnScale, kSameSamples, 16},
    {"SpotLight", spotLight, Case::Mirror, kSameSamples, 16},
    {"DirectionalLight", directionalLight, Case::TurnScale, kSameSamples, 16},
    {"DirectionalLight", directionalLight, Case::Mirror, kSameSamples, 16},
    {"IesLight", iesLightInPlane, Case::TurnScale, kSameSamples, 16},
    {"IesLightPlaneHoldingAxis", iesLightInPlane, Case::Mirror, kSameSamples, 16},
    {"IesLightAcrossAxis", iesLightAcrossAxis, Case::Mirror, kSameSamples, 16},
    {"SkyLight", skyLight, Case::TurnScale, kSameSamples, 16},
    {"SkyLight", skyLight, Case::Mirror, kSameSamples, 16},
    {"EnvironmentLightUniform", environmentUniformScaled, Case::TurnScale, kResampled, 64},
    {"EnvironmentLightTurned", environmentTurned, Case::TurnScale, kResampled, 64},
    {"EnvironmentLight", environmentMirrored, Case::Mirror, kResampled, 64},
    {"PointLight", pointLight, Case::Shear, kSameSamples, 16},
    {"SpotLight", spotLight, Case::Shear, kSameSamples, 16},
    {"SpotLight", spotLight, Case::ScaleAfterTurn, kSameSamples, 16},
    {"DirectionalLight", directionalLight, Case::Shear, kSameSamples, 16},
    {"DirectionalLight", directionalLight, Case::ScaleAfterTurn, kSameSamples, 16},
    {"IesLight", iesLightInPlane, Case::Shear, kSameSamples, 16},
    {"IesLight", iesLightInPlane, Case::ScaleAfterTurn, kSameSamples, 16},
    {"SkyLight", skyLight, Case::Shear, kSameSamples, 16},
    {"EnvironmentLightUniform", environmentUniformScaled, Case::Shear, kResampled, 64},
    {"EnvironmentLightTurned", environmentTurned, Case::Shear, kResampled, 64},
    {"EmissiveMesh", emissiveMesh, Case::TurnScale, kSameSamples, 16},
    {"EmissiveMesh", emissiveMesh, Case::Mirror, kSameSamples, 16},
    {"EmissiveMesh", emissiveMesh, Case::Angular, kOverTheShutter, 256},
    {"EmissiveMesh", emissiveMesh, Case::Linear, kOverTheShutter, 256},
    {"EmissiveMesh", emissiveMesh, Case::ScaleMotion, kOverTheShutter, 256},
    {"EmissiveCard", emissiveCard, Case::ScaleMotion, kOverTheShutter, 256},
    {"EmissiveCard", emissiveCard, Case::StretchMotion, kOverTheShutter, 256},
    {"EmissiveInstance", oneEmissiveInstance, Case::TurnScale, kSameSamples, 16},
    {"EmissiveInstance", oneEmissiveInstance, Case::Mirror, kResampled, 16},
    {"EmissiveInstance", oneEmissiveInstance, Case::Linear, kOverTheShutter, 256},
    {"SixteenEmissiveInstances", sixteenEmissiveInstances, Case::TurnScale, kSameSamples, 16},
    {"EmissiveInstanceOfInstance", emissiveInstanceOfInstance, Case::TurnScale, kSameSamples, 16},
    {"SixteenEmissiveInstances", sixteenEmissiveInstances, Case::Mirror, kResampled, 16},
    {"EmissiveInstance", oneEmissiveInstance, Case::Shear, kSameSamples, 16},
    {"EmissiveInstance", oneEmissiveInstance, Case::ScaleAfterTurn, kSameSamples, 16},
    {"SixteenEmissiveInstances", sixteenEmissiveInstances, Case::Shear, kSameSamples, 16},
    {"SixteenEmissiveInstances", sixteenEmissiveInstances, Case::ScaleAfterTurn, kSameSamples, 16},
    {"EmissiveBodyAlone", emissiveBody, Case::Angular, kOverTheShutter, 256},
    {"EmissiveInstanceAlone", emissiveInstanceOfBase, Case::Angular, kOverTheShutter, 256},
    {"EmissiveInstanceWearingOwnAlone", emissiveInstanceWearingOwn, Case::Angular, kOverTheShutter, 256},
    {"EmissiveQuadSphereAlone", emissiveQuadSphere, Case::Mirror, kSameSamples, 64},
    {"TwoSidedEmitter", twoSidedEmitter, Case::TurnScale, kSameSamples, 16},
    {"TwoSidedEmitter", twoSidedEmitter, Case::Mirror, kResampled, 64},
    {"InstanceOfTwoSidedEmitter", instanceOfTwoSidedEmitter, Case::TurnScale, kSameSamples, 16},
    {"InstanceOfTwoSidedEmitter", instanceOfTwoSidedEmitter, Case::Mirror, kResampled, 64},

    {"Mesh", meshShape, Case::TurnScale, kSameSamples, 16},
    {"Mesh", meshShape, Case::Mirror, kSameSamples, 16},
    {"Mesh", meshShape, Case::Angular, kOverTheShutter, 64},
    {"Mesh", meshShape, Case::Linear, kOverTheShutter, 64},
    {"Mesh", meshShape, Case::ScaleMotion, kOverTheShutter, 64},
    {"Instance", singleInstanceShape, Case::TurnScale, kSameSamples, 16},
    {"Instance", singleInstanceShape, Case::Mirror, kSameSamples, 16},
    {"Instance", singleInstanceShape, Case::Angular, kOverTheShutter, 64},
    {"Instance", singleInstanceShape, Case::Linear, kOverTheShutter, 64},
    {"Instance", singleInstanceShape, Case::ScaleMotion, kOverTheShutter, 64},
    {"InstanceOfInstance", instanceOfInstanceShape, Case::TurnScale, kSameSamples, 16},
    {"InstanceOfInstance", instanceOfInstanceShape, Case::Mirror, kSameSamples, 16},
    {"InstanceOfInstance", instanceOfInstanceShape, Case::Angular, kOverTheShutter, 64},
    {"InstanceOfInstance", instanceOfInstanceShape, Case::Linear, kOverTheShutter, 64},
    {"InstanceOfInstance", instanceOfInstanceShape, Case::ScaleMotion, kOverTheShutter, 64},
    {"Curve", curveShape, Case::TurnScale, kSameSamples, 16},
    {"Curve", curveShape, Case::Mirror, kSameSamples, 16},
    {"Curve", curveShape, Case::Shear, kShearedTube, 16},
    {"Mesh", meshShape, Case::Shear, kSameSamples, 16},
    {"Mesh", meshShape, Case::ScaleAfterTurn, kSameSamples, 16},
    {"MeshWithoutNormals", meshWithoutNormalsShape, Case::Shear, kSameSamples, 16},
    {"Instance", singleInstanceShape, Case::Shear, kSameSamples, 16},
    {"Instance", singleInstanceShape, Case::ScaleAfterTurn, kSameSamples, 16},
    {"InstanceOfInstance", instanceOfInstanceShape, Case::Shear, kSameSamples, 16},
    {"InstanceOfInstance", instanceOfInstanceShape, Case::ScaleAfterTurn, kSameSamples, 16},
    {"EmissiveMesh", emissiveMesh, Case::Shear, kSameSamples, 16},
    {"EmissiveMesh", emissiveMesh, Case::ScaleAfterTurn, kSameSamples, 16},
    {"SubdividedMesh", subdividedShape, Case::Shear, kSameSamples, 16},
    {"NormalMap", materialSphere<normalMapped>, Case::Shear, kScaledFrame, 16},
    {"MeshWithoutNormals", meshWithoutNormalsShape, Case::TurnScale, kSameSamples, 16},
    {"MeshWithoutNormals", meshWithoutNormalsShape, Case::Mirror, kSameSamples, 16},
    {"SubdividedMesh", subdividedShape, Case::TurnScale, kSameSamples, 16},
    {"SubdividedMesh", subdividedShape, Case::Mirror, kSameSamples, 16},
    {"DisplacedMesh", displacedShape, Case::TurnScale, kSameSamples, 16},
    {"DisplacedMesh", displacedShape, Case::Mirror, kSameSamples, 16},
    {"InstanceOfSubdividedMesh", instanceOfSubdividedShape, Case::TurnScale, kSameSamples, 16},
    {"InstanceOfSubdividedMesh", instanceOfSubdividedShape, Case::Mirror, kSameSamples, 16},
    {"InstanceOfDisplacedMesh", instanceOfDisplacedShape, Case::TurnScale, kSameSamples, 16},
    {"InstanceOfDisplacedMesh", instanceOfDisplacedShape, Case::Mirror, kSameSamples, 16},
    {"DisplacedByHand", displacedByHandShape, Case::TurnScale, kSameSamples, 16},
    {"DisplacedByHand", displacedByHandShape, Case::Mirror, kSameSamples, 16},
    {"DisplacedByHand", displacedByHandShape, Case::Shear, kSameSamples, 16},
    {"InstanceOfSubdividedMesh", instanceOfSubdividedShape, Case::Shear, kSameSamples, 16},
    {"InstanceOfDisplacedByHand", instanceOfDisplacedByHandShape, Case::Shear, kSameSamples, 16},
    {"BentQuadNoNormals", bentQuadNoNormals, Case::TurnScale, kSameSamples, 16},
    {"BentQuadNoNormalsTurned", bentQuadNoNormalsTurned, Case::TurnScale, kSameSamples, 16},
    {"BentQuadAgainstWinding", bentQuadAgainstWinding, Case::TurnScale, kSameSamples, 16},
    {"BentQuadZeroDisplacement", bentQuadZeroDisplacement, Case::TurnScale, kSameSamples, 16},

    {"Anisotropic", materialSphere<anisotropic>, Case::TurnScale, kScaledFrame, 16},
    {"Anisotropic", materialSphere<anisotropic>, Case::Mirror, kSameSamples, 16},
    {"Anisotropic", materialSphere<anisotropic>, Case::Angular, kOverTheShutter, 128},
    {"Anisotropic", materialSphere<anisotropic>, Case::Linear, kOverTheShutter, 128},
    {"Anisotropic", materialSphere<anisotropic>, Case::ScaleMotion, kOverTheShutter, 128},
    {"Ward", materialSphere<ward>, Case::TurnScale, kScaledFrame, 16},
    {"Ward", materialSphere<ward>, Case::Mirror, kSameSamples, 16},
    {"Ward", materialSphere<ward>, Case::Angular, kOverTheShutter, 128},
    {"Ward", materialSphere<ward>, Case::Linear, kOverTheShutter, 128},
    {"Ward", materialSphere<ward>, Case::ScaleMotion, kOverTheShutter, 128},
    {"NormalMap", materialSphere<normalMapped>, Case::TurnScale, kScaledFrame, 16},
    {"NormalMap", materialSphere<normalMapped>, Case::Mirror, kSameSamples, 16},
    {"NormalMap", materialSphere<normalMapped>, Case::Angular, kOverTheShutter, 128},
    {"NormalMap", materialSphere<normalMapped>, Case::Linear, kOverTheShutter, 128},
    {"NormalMap", materialSphere<normalMapped>, Case::ScaleMotion, kOverTheShutter, 128},
    {"BumpMap", materialSphere<bumpMapped>, Case::TurnScale, kScaledFrame, 16},
    {"BumpMap", materialSphere<bumpMapped>, Case::Mirror, kSameSamples, 16},
    {"BumpMap", materialSphere<bumpMapped>, Case::Angular, kOverTheShutter, 128},
    {"BumpMap", materialSphere<bumpMapped>, Case::Linear, kOverTheShutter, 128},
    {"BumpMap", materialSphere<bumpMapped>, Case::ScaleMotion, kOverTheShutter, 128},
    {"Microfacet", materialSphere<microfacet>, Case::TurnScale, kSameSamples, 16},
    {"Microfacet", materialSphere<microfacet>, Case::Mirror, kSameSamples, 16},
    {"Refraction", materialSphere<refraction>, Case::TurnScale, kSameSamples, 16, 4},
    {"Refraction", materialSphere<refraction>, Case::Mirror, kSameSamples, 16, 4},
    {"TwoSided", twoSidedCard, Case::TurnScale, kSameSamples, 16},
    {"TwoSided", twoSidedCard, Case::Mirror, kSameSamples, 16},
    {"PortalInstance", portalInstance, Case::TurnScale, kSameSamples, 16},
    {"PortalInstance", portalInstance, Case::Mirror, kResampled, 64},
    {"PortalInstance", portalInstance, Case::Shear, kSameSamples, 16},
    {"PortalInstance", portalInstance, Case::ScaleAfterTurn, kSameSamples, 16},
};

std::string rowName(const Row& row) { return std::string(row.name) + caseName(row.c); }

void PrintTo(const Row& row, std::ostream* os) { *os << rowName(row); }


using clienttest::PathContext;

// One context per path for the tests of this file; the scenes come and go.
clienttest::PathContexts& contexts()
{
    static clienttest::PathContexts all(kSize, kSize);
    return all;
}

PathContext* contextFor(const RenderPath& path) { return contexts().contextFor(path); }

class ClientTransformTwinTest : public ::testing::TestWithParam<std::tuple<Row, RenderPath>>
{
public:
    static void TearDownTestSuite() { contexts().release(); }

protected:

    // The picture of one side after 'passes' passes.
    static std::vector<float> render(PathContext& p, const Row& row, const Side& side, int passes)
    {
        // Transforms show in the light a surface takes directly and in one bounce (more only
        // through a refracting body); the shortest paths keep the noise low.
        EXPECT_EQ(vlmContextSetParameter1u(p.context, "maxRecursion", row.depth), VLM_SUCCESS) << lastError(p.context);
        Stage stage(p.context, kShutter);
        row.build(stage, side);
        return clienttest::renderFromClear(p.context, p.colour, p.resolved, kSize, kSize, passes);
    }

    static std::vector<float> renderTwin(PathContext& p, const Row& row)
    {
        if (!averagesTheShutter(row.c))
            return render(p, row, {row.c, true, 0.0f}, row.passes);
        std::vector<float> mean(std::size_t(kSize) * kSize * 4, 0.0f);
        for (int k = 0; k < kShutterParts; ++k)
        {
            const float time = kShutter * (float(k) + 0.5f) / float(kShutterParts);
            const std::vector<float> part = render(p, row, {row.c, true, time}, row.passes / kShutterParts);
            for (std::size_t i = 0; i < mean.size() && i < part.size(); ++i)
                mean[i] += part[i] / float(kShutterParts);
        }
        return mean;
    }
};

TEST_P(ClientTransformTwinTest, RendersAsItsTwin)
{
    const Row& row = std::get<0>(GetParam());
    const RenderPath& path = std::get<1>(GetParam());
    PathContext* p = contextFor(path);
    ASSERT_NE(p, nullptr);
    const std::vector<float> transformed = render(*p, row, {row.c, false, 0.0f}, row.passes);
    const std::vector<float> twin = renderTwin(*p, row);
    ASSERT_GT(clienttest::imageMean(twin), 0.0) << "the twin is black";
    const double difference = clienttest::blockDifference(twin, transformed, kSize, kSize);
    RecordProperty("blockDifference", std::to_string(difference));
    EXPECT_LT(difference, row.tolerance) << rowName(row) << " on the " << path.name << " path: twin mean "
                                         << clienttest::imageMean(twin) << ", transformed mean "
                                         << clienttest::imageMean(transformed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientTransformTwinTest, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(clienttest::kBothPaths)),
    [](const ::testing::TestParamInfo<std::tuple<Row, RenderPath>>& info) {
        return rowName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });

// The shading normal AOV of a sphere pushed out by a constant displacement under a mirror, a turn
// with a non-uniform scale and a shear, against its twin pushed out by hand and placed (its normals
// made from its faces as well): per pixel of the body the two normals agree. A displaced mesh whose
// normals the placement carries wrongly shows at once, an inward normal as the exact negative.
class ClientDisplacedNormalAovTest : public ::testing::TestWithParam<std::tuple<Case, RenderPath>>
{
public:
    static void TearDownTestSuite() { contexts().release(); }

protected:
    // The resolved shading normal AOV (encoded as 0.5 n + 0.5) of one side after a few passes.
    static std::vector<float> normals(PathContext& p, const Side& side)
    {
        constexpr unsigned kShadingNormalAov = 6;
        const vlm_framebuffer_desc size = {kSize, kSize};
        vlm_framebuffer aov = nullptr, resolved = nullptr;
        EXPECT_EQ(vlmContextCreateFrameBuffer(p.context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &aov), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateFrameBuffer(p.context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &resolved),
                  VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetAOV(p.context, kShadingNormalAov, aov), VLM_SUCCESS) << lastError(p.context);
        EXPECT_EQ(vlmContextSetParameter1u(p.context, "maxRecursion", 1), VLM_SUCCESS) << lastError(p.context);
        std::vector<float> out;
        {
            Stage stage(p.context, kShutter);
            displacedByHandAlone(stage, side);
            (void)clienttest::renderFromClear(p.context, p.colour, p.resolved, kSize, kSize, 4);
            out = clienttest::renderResolved(p.context, aov, resolved, kSize, kSize, 0);
        }
        EXPECT_EQ(vlmContextSetAOV(p.context, kShadingNormalAov, nullptr), VLM_SUCCESS) << lastError(p.context);
        for (vlm_framebuffer f : {resolved, aov})
            EXPECT_EQ(vlmObjectDelete(f), VLM_SUCCESS);
        return out;
    }
};

TEST_P(ClientDisplacedNormalAovTest, NormalsAreTheTwins)
{
    const Case c = std::get<0>(GetParam());
    const RenderPath& path = std::get<1>(GetParam());
    PathContext* p = contextFor(path);
    ASSERT_NE(p, nullptr);
    const std::vector<float> placed = normals(*p, {c, false, 0.0f});
    const std::vector<float> twin = normals(*p, {c, true, 0.0f});
    ASSERT_EQ(placed.size(), twin.size());
    // The pixels where the twin's AOV holds a unit normal: the body (the background decodes to
    // no unit vector).
    double agreement = 0.0;
    int pixels = 0;
    for (std::size_t i = 0; i + 3 < twin.size(); i += 4)
    {
        const Vec3 a = {2.0f * placed[i] - 1.0f, 2.0f * placed[i + 1] - 1.0f, 2.0f * placed[i + 2] - 1.0f};
        const Vec3 b = {2.0f * twin[i] - 1.0f, 2.0f * twin[i + 1] - 1.0f, 2.0f * twin[i + 2] - 1.0f};
        if (std::fabs(std::sqrt(dot(b, b)) - 1.0f) > 0.05f)
            continue;
        agreement += dot(a, b);
        ++pixels;
    }
    ASSERT_GT(pixels, 40) << "the twin's body covers too few pixels";
    agreement /= pixels;
    RecordProperty("meanNormalCosine", std::to_string(agreement));
    EXPECT_GT(agreement, 0.98) << caseName(c) << " on the " << path.name << " path over " << pixels << " pixels";
}

INSTANTIATE_TEST_SUITE_P(
    Placements, ClientDisplacedNormalAovTest,
    ::testing::Combine(::testing::Values(Case::Mirror, Case::TurnScale, Case::Shear),
                       ::testing::ValuesIn(clienttest::kBothPaths)),
    [](const ::testing::TestParamInfo<std::tuple<Case, RenderPath>>& info) {
        return std::string(caseName(std::get<0>(info.param))) + "_" + std::get<1>(info.param).name;
    });
}  // namespace
