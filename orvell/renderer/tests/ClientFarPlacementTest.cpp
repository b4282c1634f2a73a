// Scenes far from the origin through the public interface on both render paths: each scene is
// built at the origin and again with every point moved by (D, D / 2, -D) for D = 1e3, 1e4 and
// 1e5 (the camera too; directions stay), at unit size. The moved scene must render as the one at
// the origin (the largest difference of 8 x 8-pixel block means as a share of the mean), a point
// light over a wall and a two-sided emissive card before it as their closed forms, and a closed box
// with a light inside black from outside; every value of every picture is finite. (A lamp close
// to a wall is held to its closed form out to where its light arrives below a degree over the
// wall, at the origin and moved.) The far camera's rows keep the scene at the origin and put the
// camera D away, against an orthographic camera near the scene that sees the same view. The rows
// of meshes modelled far keep the scene at the origin too: its meshes are modelled at
// (D, D / 2, -D) and placed back by their instances.

#include <Vlm/VelkorLumetra.h>
#include "ClientStage.h"
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace
{
using clienttest::Geometry;
using clienttest::lastError;
using clienttest::RenderPath;
using clienttest::Stage;
using clienttest::Vec3;

constexpr unsigned kSize = 32;
constexpr int kPasses = 64;

enum class Scene
{
    PointLitWall,     // a point light close over a wall, seen straight on (closed form)
    ClosedBox,        // a box of walls 0.03 thick, a point light 0.01 inside one, seen from outside
    InsideBox,        // the inside of a closed box, a point light at its centre
    TwoSheets,        // a floor under two see-through sheets 0.02 apart
    CubeShadow,       // a cube on a floor under a low directional light
    SlabShadow,       // a slab 0.02 thick, 0.03 over a floor, under a directional light
    MediumBox,        // a box of homogeneous medium 0.02 over a floor
    SphereOnFloor,    // a sphere resting on a floor
    PanelUnderCeiling, // an emissive panel 0.05 under a ceiling over a wall, direct light only
    PanelBack,         // the same panel facing up: the wall below it sees its back only
    CutOutCard,        // a card with holes cut out by its texture standing on a floor, a point light behind it
    PortalRoom,        // a room lit through a ceiling window by a portal 0.02 above it, a sphere on its floor
    TransmittingWall,  // a wall 0.03 thick of a diffuse-transmitting material between a point light and the camera
    FarCamera,         // a sphere and a box on a floor at the origin, seen from afar (against an orthographic twin)
    SunContact,        // a sphere resting on a floor under a directional light: its contact shadow
    BumpMapped,        // a sphere on a floor whose bump map leans its normals past its terminator, a point light
    GlossyCorner,      // a glossy corner of two walls and a floor under a point light
    Instances,         // instances of a sphere and a box placed on a floor, their base shapes far below it
    TwoSidedCard,      // a card emitting from both sides standing out of a wall, seen edge-on (closed form)
    BlackBackCard,     // the same card, the emission of its back black
    MediumBehindCard,  // a box of homogeneous medium lit by the back of the two-sided card
    MediumBeforeCard,  // the same lit by the front of the card turned round, its front's emission the back's
    LightInWall,       // a point light in the plane of a wall, a sphere before it
    LightInWallClose,  // the wall about that light, seen straight on and close up (black)
    LampNearWall,      // a point light 0.001 in front of a wall, beside the picture (closed form)
    LampCloseToWall,   // the same light 0.01 in front of the wall (closed form)
    EmitterOverPane,   // an emissive card over a glass pane 0.01 thick over a floor
    EmitterOverPaneBounce, // the same with one bounce: the camera's paths pass the pane themselves
    // Meshes modelled at (D, D / 2, -D) and placed back at the origin by their instances: a floor,
    // a box and a sphere on it.
    ModelledFar,
    // A tuft of thin bent blades in one curve shape over a floor under a point light: its control
    // points given at (D, D / 2, -D) with the scene there; given there and placed back by the
    // curve's placement into the scene at the origin; given at the origin and placed there.
    CurveTuft,
    CurveTuftModelledFar,
    CurveTuftPlacedFar,
    // Seen from afar as FarCamera: a floor under two see-through sheets 0.005 apart; 0.02 apart; a
    // slab over a floor and see-through sheets 0.01 apart beside it, seen steeply from above.
    FarCameraSheets,
    FarCameraWideSheets,
    FarCameraSteep,
    // The medium box beside the card turned round (MediumBeforeCard) with the light's every path
    // through the medium traced (MediumCardDeep), and the same with a clear sheet before the card
    // (MediumCardSheet): the sheet changes nothing of what the medium receives. The same for a
    // floor under a card emitting from both sides (CardOverFloor, CardOverFloorSheet).
    MediumCardDeep,
    MediumCardSheet,
    CardOverFloor,
    CardOverFloorSheet,
    // Unit scenes whose features lie within the offset there is far out: a sphere on a floor lit
    // by a spot light from low on one side (the lit edge), and one whose normal map (an image of
    // bands) leans its normals, under a point light.
    SpotSphere,
    NormalMapped,
    // A floor whose colour is an image of bands projected onto it from a point of the world (a
    // texture in world space), under a point light.
    ProjectedBands,
    // Light and shape kinds at 1e5: a sphere on a floor under a profile light, a subdivided cube
    // and a sphere on a floor under the sky, and a box on a floor spinning over the open shutter.
    IesLit,
    SubdividedCube,
    SkyLit,
    SpinningBox,
    // Colours of lookups that leave the engine in world or object space, each a wave of period
    // about 1.3 taken about the scene's own origin: spheres on a floor under a low directional
    // light, each placed by its placement, coloured by the object's position (ObjectWaves) and by
    // the hit's position through a user texture (UserWaves; the CPU path runs no user code, its
    // spheres take the constant part alone); and meshes modelled at (D, D / 2, -D), placed back by
    // their own placements (LocalWaves) or by instances of them (InstanceLocalWaves), coloured by
    // the point in their own space less that offset. Instances of a sphere and a box on a floor
    // coloured by the point taken to their bases' placements (ParentWaves). The bands projected onto
    // the floor from the centre of its bounds (ShapeProjectedBands), and a box on the floor whose
    // colour is an image of bands projected along its axes about that centre (TriplanarBox).
    ObjectWaves,
    UserWaves,
    LocalWaves,
    InstanceLocalWaves,
    ParentWaves,
    ShapeProjectedBands,
    TriplanarBox,
    // Thick blades in four curve shapes modelled at (D, D / 2, -D), each placed back by its own
    // placement onto a floor at the origin, coloured by the point in the curve's own space less
    // that offset (CurveLocalWaves) and by the curve's position (CurveObjectWaves).
    CurveLocalWaves,
    CurveObjectWaves,
    // A sphere on a floor whose colour is a wave over the world position (its period about 1.6,
    // taken about the scene's own origin), under a point light.
    WorldWaves
};

const char* sceneName(Scene s)
{
    switch (s)
    {
    case Scene::PointLitWall: return "PointLitWall";
    case Scene::ClosedBox: return "ClosedBox";
    case Scene::InsideBox: return "InsideBox";
    case Scene::TwoSheets: return "TwoSheets";
    case Scene::CubeShadow: return "CubeShadow";
    case Scene::SlabShadow: return "SlabShadow";
    case Scene::MediumBox: return "MediumBox";
    case Scene::SphereOnFloor: return "SphereOnFloor";
    case Scene::PanelUnderCeiling: return "PanelUnderCeiling";
    case Scene::PanelBack: return "PanelBack";
    case Scene::CutOutCard: return "CutOutCard";
    case Scene::PortalRoom: return "PortalRoom";
    case Scene::TransmittingWall: return "TransmittingWall";
    case Scene::FarCamera: return "FarCamera";
    case Scene::SunContact: return "SunContact";
    case Scene::BumpMapped: return "BumpMapped";
    case Scene::GlossyCorner: return "GlossyCorner";
    case Scene::Instances: return "Instances";
    case Scene::TwoSidedCard: return "TwoSidedCard";
    case Scene::BlackBackCard: return "BlackBackCard";
    case Scene::MediumBehindCard: return "MediumBehindCard";
    case Scene::MediumBeforeCard: return "MediumBeforeCard";
    case Scene::LightInWall: return "LightInWall";
    case Scene::LightInWallClose: return "LightInWallClose";
    case Scene::LampNearWall: return "LampNearWall";
    case Scene::LampCloseToWall: return "LampCloseToWall";
    case Scene::EmitterOverPane: return "EmitterOverPane";
    case Scene::EmitterOverPaneBounce: return "EmitterOverPaneBounce";
    case Scene::ModelledFar: return "ModelledFar";
    case Scene::CurveTuft: return "CurveTuft";
    case Scene::CurveTuftModelledFar: return "CurveTuftModelledFar";
    case Scene::CurveTuftPlacedFar: return "CurveTuftPlacedFar";
    case Scene::FarCameraSheets: return "FarCameraSheets";
    case Scene::FarCameraWideSheets: return "FarCameraWideSheets";
    case Scene::FarCameraSteep: return "FarCameraSteep";
    case Scene::MediumCardDeep: return "MediumCardDeep";
    case Scene::MediumCardSheet: return "MediumCardSheet";
    case Scene::CardOverFloor: return "CardOverFloor";
    case Scene::CardOverFloorSheet: return "CardOverFloorSheet";
    case Scene::SpotSphere: return "SpotSphere";
    case Scene::NormalMapped: return "NormalMapped";
    case Scene::ProjectedBands: return "ProjectedBands";
    case Scene::IesLit: return "IesLit";
    case Scene::SubdividedCube: return "SubdividedCube";
    case Scene::SkyLit: return "SkyLit";
    case Scene::SpinningBox: return "SpinningBox";
    case Scene::ObjectWaves: return "ObjectWaves";
    case Scene::UserWaves: return "UserWaves";
    case Scene::LocalWaves: return "LocalWaves";
    case Scene::InstanceLocalWaves: return "InstanceLocalWaves";
    case Scene::ParentWaves: return "ParentWaves";
    case Scene::ShapeProjectedBands: return "ShapeProjectedBands";
    case Scene::TriplanarBox: return "TriplanarBox";
    case Scene::CurveLocalWaves: return "CurveLocalWaves";
    case Scene::CurveObjectWaves: return "CurveObjectWaves";
    case Scene::WorldWaves: return "WorldWaves";
    }
    return "?";
}

struct Row
{
    Scene scene;
    float distance;
    const char* distanceName;
};

std::string rowName(const Row& row) { return std::string(sceneName(row.scene)) + "_at" + row.distanceName; }

// The point light's height over the wall and its intensity (what the light's power sets), the wall's albedo
// and the width the orthographic camera sees of the wall. 0.125 and the pixel centres are floats
// exact at every distance of the table.
constexpr float kWallLightHeight = 0.125f;
constexpr float kWallLightPower = 0.3f;
constexpr float kWallAlbedo = 0.7f;
constexpr float kWallView = 1.0f;

// The two-sided card before the wall: in the plane x = 0, over y in [-kCardHalfHeight,
// kCardHalfHeight] and z in [kCardNear, kCardFar], its front facing +x; the radiances its front and
// back emit (the black-backed card's back 0).
constexpr float kCardHalfHeight = 0.25f;
constexpr float kCardNear = 0.1f;
constexpr float kCardFar = 0.35f;
constexpr float kCardFront = 3.0f;
constexpr float kCardBack = 1.5f;

// The lamp before a wall: its heights over the wall (the lamp rows' order), its intensity, and the
// square of the wall the orthographic camera sees, beside the lamp's foot at the origin (the
// pixels about the foot gather a light of up to I / h^2 from a few samples each).
constexpr float kLampHeights[] = {0.001f, 0.01f};
constexpr float kLampPower = 1.0f;
constexpr float kLampViewLeft = 0.05f;
constexpr float kLampView = 0.8f;

// A scene of the table moved by 'at', built in the context's scene; the far camera's scene stays
// at the origin, its camera 'cameraDistance' away (0: the orthographic twin near the scene).
class FarScene
{
public:
    FarScene(vlm_context context, Scene scene, Vec3 at, float cameraDistance = 0.0f)
        : m_stage(context), m_at(at), m_cameraDistance(cameraDistance)
    {
        switch (scene)
        {
        case Scene::PointLitWall: pointLitWall(); break;
        case Scene::ClosedBox: closedBox(); break;
        case Scene::InsideBox: insideBox(); break;
        case Scene::TwoSheets: twoSheets(); break;
        case Scene::CubeShadow: cubeShadow(); break;
        case Scene::SlabShadow: slabShadow(); break;
        case Scene::MediumBox: mediumBox(); break;
        case Scene::SphereOnFloor: sphereOnFloor(); break;
        case Scene::PanelUnderCeiling: panelUnderCeiling(true); break;
        case Scene::PanelBack: panelUnderCeiling(false); break;
        case Scene::CutOutCard: cutOutCard(); break;
        case Scene::PortalRoom: portalRoom(); break;
        case Scene::TransmittingWall: transmittingWall(); break;
        case Scene::FarCamera: farCamera(); break;
        case Scene::SunContact: sunContact(); break;
        case Scene::BumpMapped: bumpMappedSphere(); break;
        case Scene::GlossyCorner: glossyCorner(); break;
        case Scene::Instances: instances(); break;
        case Scene::TwoSidedCard: twoSidedCard(kCardBack); break;
        case Scene::BlackBackCard: twoSidedCard(0.0f); break;
        case Scene::MediumBehindCard: mediumBesideCard(true); break;
        case Scene::MediumBeforeCard: mediumBesideCard(false); break;
        case Scene::LightInWall: lightInWall(); break;
        case Scene::LightInWallClose: lightInWall(true); break;
        case Scene::LampNearWall: lampNearWall(kLampHeights[0]); break;
        case Scene::LampCloseToWall: lampNearWall(kLampHeights[1]); break;
        case Scene::EmitterOverPane:
        case Scene::EmitterOverPaneBounce: emitterOverPane(); break;
        case Scene::ModelledFar: modelledFar(); break;
        case Scene::CurveTuft:
        case Scene::CurveTuftModelledFar:
        case Scene::CurveTuftPlacedFar: curveTuft(scene); break;
        case Scene::FarCameraSheets: farCameraSheets(0.005f); break;
        case Scene::FarCameraWideSheets: farCameraSheets(0.02f); break;
        case Scene::FarCameraSteep: farCameraSteep(); break;
        case Scene::MediumCardDeep: mediumBesideCard(false); break;
        case Scene::MediumCardSheet: mediumBesideCard(false, true); break;
        case Scene::CardOverFloor: cardOverFloor(false); break;
        case Scene::CardOverFloorSheet: cardOverFloor(true); break;
        case Scene::SpotSphere: spotSphere(); break;
        case Scene::NormalMapped: normalMappedSphere(); break;
        case Scene::ProjectedBands: projectedBands(); break;
        case Scene::IesLit: iesLit(); break;
        case Scene::SubdividedCube: subdividedCube(); break;
        case Scene::SkyLit: skyLit(); break;
        case Scene::SpinningBox: spinningBox(); break;
        case Scene::ObjectWaves: objectWaves(false); break;
        case Scene::UserWaves: objectWaves(true); break;
        case Scene::LocalWaves: localWaves(false); break;
        case Scene::InstanceLocalWaves: localWaves(true); break;
        case Scene::ParentWaves: parentWaves(); break;
        case Scene::ShapeProjectedBands: projectedBands(true); break;
        case Scene::TriplanarBox: triplanarBox(); break;
        case Scene::CurveLocalWaves: curveWaves(false); break;
        case Scene::CurveObjectWaves: curveWaves(true); break;
        case Scene::WorldWaves: worldWaves(); break;
        }
    }

private:
    vlm_context context() const { return m_stage.context(); }

    void look(Vec3 eye, Vec3 target)
    {
        const Vec3 e = eye + m_at, t = target + m_at;
        EXPECT_EQ(vlmCameraLookAt(m_stage.camera, e.x, e.y, e.z, t.x, t.y, t.z, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraSetNearPlane(m_stage.camera, 0.01f), VLM_SUCCESS) << lastError(context());
    }

    // An orthographic camera seeing a square of side 'width'.
    void orthographic(Vec3 eye, Vec3 target, float width)
    {
        look(eye, target);
        EXPECT_EQ(vlmCameraSetMode(m_stage.camera, VLM_CAMERA_MODE_ORTHOGRAPHIC), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmCameraSetOrthoWidth(m_stage.camera, width), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraSetOrthoHeight(m_stage.camera, width), VLM_SUCCESS);
    }

    void add(const Geometry& g, vlm_material_node material) { addShape(g, material); }

    vlm_shape addShape(const Geometry& g, vlm_material_node material)
    {
        return m_stage.attachShape(m_stage.mesh(g.transformed(clienttest::translate(m_at)), material));
    }

    void pointLight(Vec3 p, float power)
    {
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreatePointLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, power, power, power), VLM_SUCCESS);
        const clienttest::Affine m = clienttest::translate(p + m_at);
        m_stage.attachLight(light, &m);
    }

    // A directional light whose light travels along 'travel'.
    void directionalLight(Vec3 travel, float power)
    {
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreateDirectionalLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmDirectionalLightSetRadiantPower3f(light, power, power, power), VLM_SUCCESS);
        const clienttest::Affine m = aimedFrame(travel);
        m_stage.attachLight(light, &m);
    }

    // The faces of the box [lo, hi], facing out or in.
    static Geometry box(Vec3 lo, Vec3 hi, bool outward)
    {
        const Vec3 dx = {hi.x - lo.x, 0, 0}, dy = {0, hi.y - lo.y, 0}, dz = {0, 0, hi.z - lo.z};
        const std::vector<Geometry> faces = {
            clienttest::quad(lo, dy, dx),      clienttest::quad(lo + dz, dx, dy), clienttest::quad(lo, dz, dy),
            clienttest::quad(lo + dx, dy, dz), clienttest::quad(lo, dx, dz),      clienttest::quad(lo + dy, dz, dx)};
        Geometry g;
        for (const Geometry& f : faces)
        {
            const vlm_int base = vlm_int(g.positions.size());
            for (std::size_t i = 0; i < f.positions.size(); ++i)
            {
                g.positions.push_back(f.positions[i]);
                g.normals.push_back(outward ? f.normals[i] : -1.0f * f.normals[i]);
            }
            g.uvs.insert(g.uvs.end(), f.uvs.begin(), f.uvs.end());
            for (std::size_t i = 0; i < f.indices.size(); i += 3)
            {
                g.indices.push_back(base + f.indices[i]);
                g.indices.push_back(base + (outward ? f.indices[i + 1] : f.indices[i + 2]));
                g.indices.push_back(base + (outward ? f.indices[i + 2] : f.indices[i + 1]));
            }
        }
        return g;
    }

    // A floor of side 8 about the origin at y = 0, facing up.
    void floor(float albedo = 0.6f)
    {
        add(clienttest::quad({-4, 0, 4}, {8, 0, 0}, {0, 0, -8}), m_stage.diffuse(albedo, albedo, albedo));
    }

    void pointLitWall()
    {
        // The wall z = 0 facing +z, seen straight on by an orthographic camera.
        add(clienttest::quad({-2, -2, 0}, {4, 0, 0}, {0, 4, 0}),
            m_stage.diffuse(kWallAlbedo, kWallAlbedo, kWallAlbedo));
        pointLight({0, 0, kWallLightHeight}, kWallLightPower);
        orthographic({0, 0, 2}, {0, 0, 0}, kWallView);
    }

    void closedBox()
    {
        floor();
        const vlm_material_node wall = m_stage.diffuse(0.7f, 0.7f, 0.7f);
        add(box({-0.5f, 0.05f, -0.5f}, {0.5f, 1.05f, 0.5f}, true), wall);
        add(box({-0.47f, 0.08f, -0.47f}, {0.47f, 1.02f, 0.47f}, false), wall);
        // 0.01 inside the wall x = 0.47, low: the floor outside that wall would see it through the wall.
        pointLight({0.46f, 0.12f, 0.0f}, 10.0f);
        look({2.0f, 0.9f, 1.4f}, {0.5f, 0.1f, 0.0f});
    }

    void insideBox()
    {
        add(box({-1, -1, -1}, {1, 1, 1}, false), m_stage.diffuse(0.6f, 0.6f, 0.6f));
        pointLight({0, 0, 0}, 10.0f);
        look({0, 0.25f, 0.75f}, {0, 0, -1});
    }

    void twoSheets()
    {
        floor();
        vlm_material_node clear = m_stage.node(VLM_MATERIAL_NODE_TRANSPARENT);
        EXPECT_EQ(vlmMaterialNodeSetInputF(clear, "color", 0.5f, 0.5f, 0.5f, 1.0f), VLM_SUCCESS);
        add(clienttest::quad({-0.6f, 0.3f, 0.6f}, {1.2f, 0, 0}, {0, 0, -1.2f}), clear);
        add(clienttest::quad({-0.6f, 0.32f, 0.6f}, {1.2f, 0, 0}, {0, 0, -1.2f}), clear);
        pointLight({0.2f, 2.0f, 0.3f}, 20.0f);
        look({0, 2.2f, 1.2f}, {0, 0, 0});
    }

    void cubeShadow()
    {
        floor();
        add(box({-0.3f, 0, -0.3f}, {0.3f, 0.6f, 0.3f}, true), m_stage.diffuse(0.7f, 0.4f, 0.3f));
        directionalLight({0.8f, -0.45f, 0.3f}, 3.0f);
        look({0, 2.4f, 2.4f}, {0.5f, 0, 0});
    }

    void slabShadow()
    {
        floor();
        add(box({-0.4f, 0.03f, -0.4f}, {0.4f, 0.05f, 0.4f}, true), m_stage.diffuse(0.7f, 0.4f, 0.3f));
        directionalLight({0.35f, -1.0f, 0.2f}, 3.0f);
        look({0, 1.2f, 1.6f}, {0, 0, 0});
    }

    void mediumBox()
    {
        floor();
        addMediumBox({-0.4f, 0.02f, -0.4f}, {0.4f, 0.62f, 0.4f});
        pointLight({0.6f, 2.0f, 0.8f}, 20.0f);
        look({0, 1.0f, 2.0f}, {0, 0.25f, 0});
    }

    // A box [lo, hi] of a homogeneous medium behind see-through faces.
    void addMediumBox(Vec3 lo, Vec3 hi)
    {
        vlm_material_node clear = m_stage.node(VLM_MATERIAL_NODE_TRANSPARENT);
        EXPECT_EQ(vlmMaterialNodeSetInputF(clear, "color", 1, 1, 1, 1), VLM_SUCCESS);
        vlm_material_node medium = m_stage.node(VLM_MATERIAL_NODE_VOLUME);
        EXPECT_EQ(vlmMaterialNodeSetInputF(medium, "sigmas", 2.4f, 2.4f, 2.4f, 1.f), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialNodeSetInputF(medium, "sigmaa", 0.6f, 0.6f, 0.6f, 1.f), VLM_SUCCESS);
        const vlm_shape shape = addShape(box(lo, hi, true), clear);
        EXPECT_EQ(vlmShapeSetVolumeMaterial(shape, medium), VLM_SUCCESS) << lastError(context());
    }

    void sphereOnFloor()
    {
        floor();
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.4f, 0.4f, 0.4f) *
                                                     clienttest::translate({0, 0.4f, 0})),
            m_stage.diffuse(0.7f, 0.7f, 0.7f));
        pointLight({-0.8f, 1.6f, 0.9f}, 20.0f);
        look({0, 0.5f, 1.6f}, {0, 0.15f, 0});
    }

    // The panel 0.05 under the ceiling facing down, its edge at the wall below it; facing up
    // (down false), with the wall ending in the panel's plane and no ceiling, so that nothing the
    // panel lights is in view.
    void panelUnderCeiling(bool down)
    {
        const vlm_material_node white = m_stage.diffuse(0.7f, 0.7f, 0.7f);
        // The ceiling y = 2 facing down, the back wall z = -1 facing the camera.
        if (down)
            add(clienttest::quad({-2, 2, -1}, {0, 0, 2}, {4, 0, 0}), white);
        add(clienttest::quad({-2, 0, -1}, {4, 0, 0}, {0, down ? 2.0f : 1.95f, 0}), white);
        const Vec3 u = {0.8f, 0, 0}, v = {0, 0, 0.6f};
        add(down ? clienttest::quad({-0.4f, 1.95f, -1.0f}, u, v) : clienttest::quad({-0.4f, 1.95f, -1.0f}, v, u),
            m_stage.emissive(4, 4, 4));
        // The wall's top rows, up to the panel's plane, seen straight on (the panel edge-on).
        orthographic({0, 1.7f, 1.0f}, {0, 1.7f, -1.0f}, 0.5f);
    }

    // A card standing on the floor whose texture cuts square holes out of it (a checker of 8 x 8
    // texels, every other one a hole); the light behind it draws the holes on the floor in front.
    void cutOutCard()
    {
        floor();
        vlm_material_node texture = m_stage.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
        const vlm_image holes = m_stage.image(8, 8, [](float u, float v) {
            const float solid = (int(u * 8.0f) + int(v * 8.0f)) % 2 == 0 ? 1.0f : 0.0f;
            return Vec3{solid, solid, solid};
        });
        EXPECT_EQ(vlmMaterialNodeSetInputImageData(texture, "data", holes), VLM_SUCCESS) << lastError(context());
        vlm_material_node clear = m_stage.node(VLM_MATERIAL_NODE_TRANSPARENT);
        EXPECT_EQ(vlmMaterialNodeSetInputF(clear, "color", 1, 1, 1, 1), VLM_SUCCESS);
        vlm_material_node card = m_stage.node(VLM_MATERIAL_NODE_BLEND);
        EXPECT_EQ(vlmMaterialNodeSetInputN(card, "weight", texture), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputN(card, "color1", m_stage.diffuse(0.7f, 0.4f, 0.3f)), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialNodeSetInputN(card, "color0", clear), VLM_SUCCESS) << lastError(context());
        add(clienttest::quad({-0.4f, 0, 0}, {0.8f, 0, 0}, {0, 0.6f, 0}), card);
        pointLight({0.3f, 1.4f, -1.2f}, 20.0f);
        look({0, 1.6f, 1.6f}, {0, 0.1f, 0.4f});
    }

    // A room of side 2 and height 1.5 whose ceiling has a window of 0.8 x 0.8, a sphere resting on
    // its floor; a uniform environment lights it through the portal 0.02 over the window, facing down.
    void portalRoom()
    {
        const vlm_material_node white = m_stage.diffuse(0.7f, 0.7f, 0.7f);
        const float h = 1.5f, w = 0.4f;
        // The floor, the four walls facing in, the ceiling round the window facing down.
        add(clienttest::quad({-1, 0, 1}, {2, 0, 0}, {0, 0, -2}), white);
        add(clienttest::quad({-1, 0, -1}, {2, 0, 0}, {0, h, 0}), white);
        add(clienttest::quad({-1, 0, 1}, {0, 0, -2}, {0, h, 0}), white);
        add(clienttest::quad({1, 0, -1}, {0, 0, 2}, {0, h, 0}), white);
        add(clienttest::quad({1, 0, 1}, {-2, 0, 0}, {0, h, 0}), white);
        add(clienttest::quad({-1, h, -1}, {2, 0, 0}, {0, 0, 1 - w}), white);
        add(clienttest::quad({-1, h, w}, {2, 0, 0}, {0, 0, 1 - w}), white);
        add(clienttest::quad({-1, h, -w}, {1 - w, 0, 0}, {0, 0, 2 * w}), white);
        add(clienttest::quad({w, h, -w}, {1 - w, 0, 0}, {0, 0, 2 * w}), white);
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) *
                                                     clienttest::translate({0.1f, 0.35f, -0.1f})),
            white);
        const vlm_light environment = uniformEnvironment();
        const vlm_shape portal =
            addShape(clienttest::quad({-w, h + 0.02f, -w}, {2 * w, 0, 0}, {0, 0, 2 * w}), white);
        EXPECT_EQ(vlmEnvironmentLightAttachPortal(m_stage.scene, environment, portal), VLM_SUCCESS)
            << lastError(context());
        look({-0.3f, 0.9f, 0.95f}, {0.1f, 0.2f, -0.1f});
    }

    vlm_light uniformEnvironment()
    {
        const vlm_image image = m_stage.image(4, 2, [](float, float) { return Vec3{1, 1, 1}; });
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreateEnvironmentLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmEnvironmentLightSetImage(light, image), VLM_SUCCESS) << lastError(context());
        return m_stage.attachLight(light);
    }

    // A wall 0.03 thick of a material that transmits diffusely, a point light 0.3 behind it; the
    // camera sees the wall's front and the light coming through it.
    void transmittingWall()
    {
        vlm_material_node through = m_stage.node(VLM_MATERIAL_NODE_DIFFUSE_REFRACTION);
        EXPECT_EQ(vlmMaterialNodeSetInputF(through, "color", 0.8f, 0.8f, 0.8f, 1), VLM_SUCCESS) << lastError(context());
        add(box({-1, -1, -0.03f}, {1, 1, 0}, true), through);
        pointLight({0.1f, 0.05f, -0.33f}, 10.0f);
        look({0, 0, 1.2f}, {0, 0, 0});
    }

    // A sphere and a box on the floor, a point light, seen from afar (viewFromAfar).
    void farCamera()
    {
        floor();
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.3f, 0.3f, 0.3f) *
                                                     clienttest::translate({-0.25f, 0.3f, 0.1f})),
            m_stage.diffuse(0.7f, 0.7f, 0.7f));
        add(box({0.1f, 0, -0.35f}, {0.45f, 0.35f, 0.0f}, true), m_stage.diffuse(0.7f, 0.4f, 0.3f));
        pointLight({-0.6f, 1.8f, 0.9f}, 20.0f);
        viewFromAfar({0, 0.2f, 0}, {0.5f, 0.7f, 1.0f}, kFarCameraView);
    }

    // The target seen along -toEye by an orthographic camera 2 from it or by a perspective camera
    // m_cameraDistance away whose view is 'width' wide at the target (the far clip 4 times the
    // distance).
    void viewFromAfar(Vec3 target, Vec3 toEye, float width)
    {
        const Vec3 back = clienttest::normalize(toEye);
        if (m_cameraDistance == 0.0f)
        {
            orthographic(target + 2.0f * back, target, width);
            return;
        }
        look(target + m_cameraDistance * back, target);
        // The 24 mm image height at this focal length sees 'width' at the target.
        EXPECT_EQ(vlmCameraSetFocalLength(m_stage.camera, 24.0f * m_cameraDistance / width), VLM_SUCCESS)
            << lastError(context());
        EXPECT_EQ(vlmCameraSetFarPlane(m_stage.camera, 4.0f * m_cameraDistance), VLM_SUCCESS) << lastError(context());
    }

    // The sphere of SphereOnFloor under a steep directional light: the shadow's dark core where
    // the sphere meets the floor.
    void sunContact()
    {
        floor();
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.4f, 0.4f, 0.4f) *
                                                     clienttest::translate({0, 0.4f, 0})),
            m_stage.diffuse(0.7f, 0.7f, 0.7f));
        directionalLight({0.3f, -1.0f, -0.2f}, 3.0f);
        look({0, 0.6f, 1.3f}, {0, 0.1f, 0});
    }

    // A floor of side 2 and a sphere on it whose bump map (an image of bands) tilts their
    // normals, lit from low on one side: the bumps lean the sphere's shading normals past the line
    // where its surface turns from the light.
    void bumpMappedSphere()
    {
        const vlm_image bands = m_stage.image(32, 32, [](float u, float v) {
            const Vec3 n = clienttest::normalize(Vec3{0.35f * std::sin(2.0f * 3.14159265f * 4.0f * u),
                                                      0.35f * std::cos(2.0f * 3.14159265f * 3.0f * v), 1.0f});
            return 0.5f * (n + Vec3{1, 1, 1});
        });
        vlm_material_node texture = m_stage.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
        EXPECT_EQ(vlmMaterialNodeSetInputImageData(texture, "data", bands), VLM_SUCCESS) << lastError(context());
        vlm_material_node map = m_stage.node(VLM_MATERIAL_NODE_BUMP_MAP, {{"bumpscale", 2.0f}});
        EXPECT_EQ(vlmMaterialNodeSetInputN(map, "color", texture), VLM_SUCCESS) << lastError(context());
        vlm_material_node material = m_stage.diffuse(0.8f, 0.8f, 0.8f);
        EXPECT_EQ(vlmMaterialNodeSetInputN(material, "normal", map), VLM_SUCCESS) << lastError(context());
        add(clienttest::quad({-1, 0, 1}, {2, 0, 0}, {0, 0, -2}), material);
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) *
                                                     clienttest::translate({0, 0.35f, 0})),
            material);
        pointLight({-1.2f, 0.6f, 0.3f}, 10.0f);
        look({0, 1.6f, 1.2f}, {0, 0, -0.1f});
    }

    // Two walls and the floor of a corner, glossy, a point light in it; the camera looks into the corner.
    void glossyCorner()
    {
        vlm_material_node glossy = m_stage.node(VLM_MATERIAL_NODE_MICROFACET, {{"roughness", 0.3f}, {"ior", 1.5f}});
        EXPECT_EQ(vlmMaterialNodeSetInputF(glossy, "color", 0.9f, 0.8f, 0.6f, 1), VLM_SUCCESS);
        add(clienttest::quad({-1, 0, 1}, {2, 0, 0}, {0, 0, -2}), glossy);
        add(clienttest::quad({-1, 0, -1}, {2, 0, 0}, {0, 1.5f, 0}), glossy);
        add(clienttest::quad({-1, 0, 1}, {0, 0, -2}, {0, 1.5f, 0}), glossy);
        pointLight({-0.3f, 0.8f, -0.2f}, 10.0f);
        look({0.6f, 0.9f, 1.2f}, {-0.5f, 0.3f, -0.5f});
    }

    // Instances of the bases placed at m_at (each by its placement), the bases 20 under the floor,
    // out of sight and out of the light, lit by a point light and seen from above the floor.
    template <std::size_t N>
    void placeInstancesOnFloor(const std::pair<vlm_shape, clienttest::Affine> (&placed)[N], vlm_shape sphere,
                               vlm_shape cube)
    {
        for (const auto& p : placed)
        {
            vlm_shape instance = nullptr;
            EXPECT_EQ(vlmContextCreateInstance(context(), p.first, &instance), VLM_SUCCESS) << lastError(context());
            m_stage.keep(instance);
            m_stage.setTransform(instance, p.second * clienttest::translate(m_at));
            m_stage.attachShape(instance);
        }
        const clienttest::Affine below = clienttest::translate(Vec3{0, -20, 0} + m_at);
        m_stage.setTransform(sphere, below);
        m_stage.setTransform(cube, below);
        pointLight({-0.8f, 1.6f, 0.9f}, 20.0f);
        look({0, 0.9f, 1.6f}, {0, 0.15f, 0});
    }

    // A sphere and a box modelled at the origin and placed on the floor by instances, the base
    // shapes 20 under the floor, out of sight and out of the light.
    void instances()
    {
        floor();
        const vlm_shape sphere = m_stage.mesh(clienttest::uvSphere(32, 16), m_stage.diffuse(0.7f, 0.7f, 0.7f));
        const vlm_shape cube = m_stage.mesh(box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true),
                                            m_stage.diffuse(0.7f, 0.4f, 0.3f));
        const std::pair<vlm_shape, clienttest::Affine> placed[] = {
            {sphere, clienttest::scale(0.3f, 0.3f, 0.3f) * clienttest::translate({-0.35f, 0.3f, 0.1f})},
            {sphere, clienttest::scale(0.15f, 0.15f, 0.15f) * clienttest::translate({0.1f, 0.15f, 0.45f})},
            {cube, clienttest::scale(0.4f, 0.4f, 0.4f) * clienttest::translate({0.35f, 0.2f, -0.25f})}};
        placeInstancesOnFloor(placed, sphere, cube);
    }

    // The frame whose -z row is along 'direction'.
    static clienttest::Affine aimedFrame(Vec3 direction)
    {
        const Vec3 r = clienttest::normalize(-1.0f * direction);
        const Vec3 a = clienttest::normalize(clienttest::cross(Vec3{1, 0, 0}, r));
        const Vec3 b = clienttest::cross(r, a);
        return clienttest::fromRows(a, b, r);
    }

    static constexpr float kFarCameraView = 1.2f;

    // The wall of the point-lit wall and the card standing out of it, its two sides emitting
    // differently, seen edge-on by the camera: the wall's right half sees the card's front, its
    // left half its back. The back's closure is the material's last emissive one.
    void twoSidedCard(float back)
    {
        add(clienttest::quad({-2, -2, 0}, {4, 0, 0}, {0, 4, 0}),
            m_stage.diffuse(kWallAlbedo, kWallAlbedo, kWallAlbedo));
        add(clienttest::quad({0, -kCardHalfHeight, kCardNear}, {0, 2 * kCardHalfHeight, 0},
                             {0, 0, kCardFar - kCardNear}),
            twoSidedEmitter(kCardFront, back));
        orthographic({0, 0, 2}, {0, 0, 0}, kWallView);
    }

    // The medium box with a card beside it (no other surface), the card's back facing the box
    // (behind) or, turned round with the two emissions swapped, its front: the same light either
    // way. A sheet: a clear sheet between the box and the card, wider than the card, 0.03 before it.
    void mediumBesideCard(bool behind, bool sheet = false)
    {
        addMediumBox({-0.4f, -0.3f, -0.3f}, {0.2f, 0.3f, 0.3f});
        const Vec3 corner = {0.35f, -0.4f, -0.4f}, y = {0, 0.8f, 0}, z = {0, 0, 0.8f};
        add(behind ? clienttest::quad(corner, y, z) : clienttest::quad(corner, z, y),
            behind ? twoSidedEmitter(kCardFront, kCardBack) : twoSidedEmitter(kCardBack, kCardFront));
        if (sheet)
            clearSheet(clienttest::quad({0.32f, -0.5f, -0.5f}, {0, 0, 1.0f}, {0, 1.0f, 0}));
        look({-0.6f, 0.3f, 1.4f}, {-0.05f, 0, 0});
    }

    // A card 0.3 over the floor emitting from both sides, with a clear sheet 0.02 under it or not.
    void cardOverFloor(bool sheet)
    {
        floor();
        add(clienttest::quad({-0.3f, 0.3f, 0.3f}, {0.6f, 0, 0}, {0, 0, -0.6f}), twoSidedEmitter(kCardBack, kCardBack));
        if (sheet)
            clearSheet(clienttest::quad({-0.5f, 0.28f, 0.5f}, {1.0f, 0, 0}, {0, 0, -1.0f}));
        look({0, 1.2f, 1.8f}, {0, 0, 0});
    }

    void clearSheet(const Geometry& g)
    {
        vlm_material_node clear = m_stage.node(VLM_MATERIAL_NODE_TRANSPARENT);
        EXPECT_EQ(vlmMaterialNodeSetInputF(clear, "color", 1, 1, 1, 1), VLM_SUCCESS);
        add(g, clear);
    }

    // The card's material: its front and back emitting the given radiances.
    vlm_material_node twoSidedEmitter(float front, float back)
    {
        vlm_material_node card = m_stage.node(VLM_MATERIAL_NODE_TWOSIDED);
        EXPECT_EQ(vlmMaterialNodeSetInputN(card, "frontface", m_stage.emissive(front, front, front)), VLM_SUCCESS)
            << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputN(card, "backface", m_stage.emissive(back, back, back)), VLM_SUCCESS)
            << lastError(context());
        return card;
    }

    // The wall z = 0 facing +z with a point light in its plane and a sphere before it, seen from
    // the side the light lights (the wall sees the light edge-on and stays black); close up, the
    // square of side 0.02 of the wall about the light seen straight on, where far from the origin
    // many of the wall's points round onto the light's own position.
    void lightInWall(bool closeUp = false)
    {
        add(clienttest::quad({-2, -2, 0}, {4, 0, 0}, {0, 4, 0}), m_stage.diffuse(0.7f, 0.7f, 0.7f));
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.25f, 0.25f, 0.25f) *
                                                     clienttest::translate({0.25f, 0.1f, 0.35f})),
            m_stage.diffuse(0.7f, 0.7f, 0.7f));
        pointLight({0, 0, 0}, 3.0f);
        if (closeUp)
            orthographic({0, 0, 0.05f}, {0, 0, 0}, 0.02f);
        else
            look({-0.5f, 0.3f, 0.1f}, {0.2f, 0.08f, 0.25f});
    }

    // The wall z = 0 facing +z with a point light the height h before it over the origin, seen
    // straight on beside the light's foot (x from kLampViewLeft on), lit at ever lower angles.
    void lampNearWall(float h)
    {
        add(clienttest::quad({-2, -2, 0}, {4, 0, 0}, {0, 4, 0}),
            m_stage.diffuse(kWallAlbedo, kWallAlbedo, kWallAlbedo));
        pointLight({0, 0, h}, kLampPower);
        const float x = kLampViewLeft + 0.5f * kLampView;
        orthographic({x, 0, 1}, {x, 0, 0}, kLampView);
    }

    // A glass pane 0.01 thick 0.2 over the floor and an emissive card 0.05 over it facing down:
    // the floor is lit through the pane by shadow rays (glass without caustics passes them).
    void emitterOverPane()
    {
        floor();
        vlm_material_node glass =
            m_stage.node(VLM_MATERIAL_NODE_REFRACTION, {{"ior", 1.5f}, {"caustics", 0.0f}});
        EXPECT_EQ(vlmMaterialNodeSetInputF(glass, "color", 0.9f, 0.9f, 0.9f, 1), VLM_SUCCESS)
            << lastError(context());
        add(box({-0.4f, 0.2f, -0.4f}, {0.4f, 0.21f, 0.4f}, true), glass);
        add(clienttest::quad({-0.2f, 0.26f, -0.2f}, {0.4f, 0, 0}, {0, 0, 0.4f}), m_stage.emissive(4, 4, 4));
        look({0, 1.2f, 1.6f}, {0, 0.1f, 0});
    }

    // A mesh modelled at m_at (its points as given plus m_at), placed back by an instance of it;
    // the base itself stands under the floor, out of sight.
    void addModelledFar(const Geometry& g, vlm_material_node material)
    {
        const vlm_shape base = m_stage.attachShape(m_stage.mesh(g.transformed(clienttest::translate(m_at)), material));
        m_stage.setTransform(base, clienttest::translate(-1.0f * m_at) * clienttest::translate({0, -20, 0}));
        vlm_shape instance = nullptr;
        EXPECT_EQ(vlmContextCreateInstance(context(), base, &instance), VLM_SUCCESS) << lastError(context());
        m_stage.keep(instance);
        m_stage.setTransform(m_stage.attachShape(instance), clienttest::translate(-1.0f * m_at));
    }

    // The point light and the camera of the scenes of shapes modelled far (ModelledFar and its
    // lookups), where the shapes are placed back to.
    void lightAndViewOfModelledFar()
    {
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreatePointLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 80.0f, 80.0f, 80.0f), VLM_SUCCESS);
        const clienttest::Affine m = clienttest::translate({-1.6f, 3.2f, 1.8f});
        m_stage.attachLight(light, &m);
        const Vec3 e = {0, 2.4f, 3.6f}, t = {0, 0.4f, 0};
        EXPECT_EQ(vlmCameraLookAt(m_stage.camera, e.x, e.y, e.z, t.x, t.y, t.z, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraSetNearPlane(m_stage.camera, 0.01f), VLM_SUCCESS) << lastError(context());
    }

    // Twice the size of the other scenes: at 1e5 the offsets of points modelled there (a bound of
    // the rounding in the meshes' own space, 0.095) are a sixth of the sphere's radius.
    void modelledFar()
    {
        const clienttest::Affine twice = clienttest::scale(2.0f, 2.0f, 2.0f);
        addModelledFar(clienttest::quad({-4, 0, 4}, {8, 0, 0}, {0, 0, -8}).transformed(twice),
                       m_stage.diffuse(0.6f, 0.6f, 0.6f));
        addModelledFar(box({-0.7f, 0, -0.5f}, {-0.1f, 0.6f, 0.1f}, true).transformed(twice),
                       m_stage.diffuse(0.7f, 0.4f, 0.3f));
        addModelledFar(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.3f, 0.3f, 0.3f) *
                                                                 clienttest::translate({0.4f, 0.3f, 0.2f}) * twice),
                       m_stage.diffuse(0.7f, 0.7f, 0.7f));
        // The light and the camera stand where the instances are.
        lightAndViewOfModelledFar();
    }

    // 8 x 8 blades 0.005 wide and 0.25 tall standing 0.039 apart on a floor, each a cubic segment
    // leaning by up to 0.094, lit from above on one side. Every point given (control points, the
    // light, the camera) is a multiple of 2^-7, so that it is exact in float at every distance of
    // the table: the twins differ by what rendering does with them, not by the input's rounding.
    void curveTuft(Scene kind)
    {
        const Vec3 zero = {0, 0, 0};
        const Vec3 data = kind == Scene::CurveTuftPlacedFar ? zero : m_at;
        const Vec3 scene = kind == Scene::CurveTuftModelledFar ? zero : m_at;
        const float step = 1.0f / 128.0f;
        std::vector<float> points;
        std::vector<vlm_uint> indices;
        for (int i = 0; i < 8; ++i)
        {
            for (int j = 0; j < 8; ++j)
            {
                const float x = float(5 * i - 18) * step, z = float(5 * j - 18) * step;
                const int k = (i + 2 * j) % 3 + 1;
                const float sx = (i + j) % 2 == 0 ? 1.0f : -1.0f, sz = i % 2 == 0 ? 1.0f : -1.0f;
                const float lean[4] = {0.0f, float(k) * step, float(2 * k) * step, float(4 * k) * step};
                const float leanZ[4] = {0.0f, 0.0f, float(k) * step, float(2 * k) * step};
                const float height[4] = {0.0f, 11.0f * step, 21.0f * step, 32.0f * step};
                const vlm_uint first = vlm_uint(points.size() / 3);
                for (int c = 0; c < 4; ++c)
                {
                    const Vec3 p = Vec3{x + sx * lean[c], height[c], z + sz * leanZ[c]} + data;
                    points.insert(points.end(), {p.x, p.y, p.z});
                    indices.push_back(first + vlm_uint(c));
                }
            }
        }
        const std::vector<float> radius(64, 0.0025f);
        const std::vector<vlm_int> segments(64, 1);
        vlm_curve curve = nullptr;
        ASSERT_EQ(vlmContextCreateCurve(context(), &curve, points.size() / 3, points.data(), 12, indices.size(), 64,
                                        indices.data(), radius.data(), nullptr, segments.data()),
                  VLM_SUCCESS)
            << lastError(context());
        m_stage.keep(curve);
        if (kind != Scene::CurveTuft)
        {
            const clienttest::Affine placed =
                clienttest::translate(kind == Scene::CurveTuftModelledFar ? -1.0f * m_at : m_at);
            EXPECT_EQ(vlmCurveSetTransform(curve, 0, placed.floats().data()), VLM_SUCCESS) << lastError(context());
        }
        EXPECT_EQ(vlmCurveSetMaterial(curve, m_stage.diffuse(0.4f, 0.7f, 0.3f)), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmSceneAttachCurve(m_stage.scene, curve), VLM_SUCCESS) << lastError(context());
        m_stage.attachShape(m_stage.mesh(clienttest::quad({-1, 0, 1}, {2, 0, 0}, {0, 0, -2})
                                             .transformed(clienttest::translate(scene)),
                                         m_stage.diffuse(0.5f, 0.5f, 0.5f)));
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreatePointLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 6.0f, 6.0f, 6.0f), VLM_SUCCESS);
        const clienttest::Affine lightAt = clienttest::translate(Vec3{0.25f, 0.75f, 0.375f} + scene);
        m_stage.attachLight(light, &lightAt);
        const Vec3 e = Vec3{0, 0.375f, 0.625f} + scene, t = Vec3{0, 0.125f, 0} + scene;
        EXPECT_EQ(vlmCameraLookAt(m_stage.camera, e.x, e.y, e.z, t.x, t.y, t.z, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraSetNearPlane(m_stage.camera, 0.01f), VLM_SUCCESS) << lastError(context());
    }

    // Four curve shapes of three blades each (radius 1/32, 0.5 tall, one cubic segment leaning by
    // up to 0.19) on a floor under a point light, their control points given at (D, D / 2, -D) and
    // each shape placed back by its own placement onto its spot of the floor at the origin;
    // coloured by the point in the curve's own space less that offset, or by the curve's position
    // (p - (D, D / 2, -D), its wave taken about the point 0.3125 below -(D, D / 2, -D), so that
    // the spots' heights, all 0, do not sit on a zero of the wave). Every point given is a
    // multiple of 2^-7 (exact in float at every distance of the table).
    void curveWaves(bool objectPosition)
    {
        const float step = 1.0f / 128.0f;
        vlm_material_node material =
            objectPosition ? wavesOf(arithmeticOf(0, lookupOf(15), 2.0f * m_at + Vec3{0, 40 * step, 0}))
                           : wavesOf(lookupOf(6));
        const Vec3 spots[] = {{-48 * step, 0, 8 * step}, {-8 * step, 0, -40 * step}, {40 * step, 0, 16 * step},
                              {8 * step, 0, 56 * step}};
        for (int s = 0; s < 4; ++s)
        {
            std::vector<float> points;
            std::vector<vlm_uint> indices;
            for (int b = 0; b < 3; ++b)
            {
                const float x = float(12 * (b - 1)) * step, sx = (b + s) % 2 == 0 ? 1.0f : -1.0f;
                const float k = float((b + s) % 3 + 1) * 2.0f * step;
                const float lean[4] = {0.0f, k, 2.0f * k, 4.0f * k}, leanZ[4] = {0.0f, 0.0f, k, 2.0f * k};
                const float height[4] = {0.0f, 21.0f * step, 43.0f * step, 64.0f * step};
                const vlm_uint first = vlm_uint(points.size() / 3);
                for (int c = 0; c < 4; ++c)
                {
                    const Vec3 p = Vec3{x + sx * lean[c], height[c], leanZ[c]} + m_at;
                    points.insert(points.end(), {p.x, p.y, p.z});
                    indices.push_back(first + vlm_uint(c));
                }
            }
            const std::vector<float> radius(3, 4.0f * step);
            const std::vector<vlm_int> segments(3, 1);
            vlm_curve curve = nullptr;
            ASSERT_EQ(vlmContextCreateCurve(context(), &curve, points.size() / 3, points.data(), 12, indices.size(), 3,
                                            indices.data(), radius.data(), nullptr, segments.data()),
                      VLM_SUCCESS)
                << lastError(context());
            m_stage.keep(curve);
            const clienttest::Affine placed = clienttest::translate(spots[s] - m_at);
            EXPECT_EQ(vlmCurveSetTransform(curve, 0, placed.floats().data()), VLM_SUCCESS) << lastError(context());
            EXPECT_EQ(vlmCurveSetMaterial(curve, material), VLM_SUCCESS) << lastError(context());
            EXPECT_EQ(vlmSceneAttachCurve(m_stage.scene, curve), VLM_SUCCESS) << lastError(context());
        }
        m_stage.attachShape(m_stage.mesh(clienttest::quad({-1, 0, 1}, {2, 0, 0}, {0, 0, -2}),
                                         m_stage.diffuse(0.5f, 0.5f, 0.5f)));
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreatePointLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmPointLightSetRadiantPower3f(light, 12.0f, 12.0f, 12.0f), VLM_SUCCESS);
        const clienttest::Affine lightAt = clienttest::translate({0.5f, 1.25f, 0.75f});
        m_stage.attachLight(light, &lightAt);
        const Vec3 e = {0, 0.625f, 1.375f}, t = {0, 0.25f, 0};
        EXPECT_EQ(vlmCameraLookAt(m_stage.camera, e.x, e.y, e.z, t.x, t.y, t.z, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraSetNearPlane(m_stage.camera, 0.01f), VLM_SUCCESS) << lastError(context());
    }

    // Two see-through sheets 'gap' apart over a floor, under a point light.
    void farCameraSheets(float gap)
    {
        floor();
        vlm_material_node clear = m_stage.node(VLM_MATERIAL_NODE_TRANSPARENT);
        EXPECT_EQ(vlmMaterialNodeSetInputF(clear, "color", 0.5f, 0.5f, 0.5f, 1.0f), VLM_SUCCESS);
        add(clienttest::quad({-0.6f, 0.3f, 0.6f}, {1.2f, 0, 0}, {0, 0, -1.2f}), clear);
        add(clienttest::quad({-0.6f, 0.3f + gap, 0.6f}, {1.2f, 0, 0}, {0, 0, -1.2f}), clear);
        pointLight({0.2f, 2.0f, 0.3f}, 20.0f);
        viewFromAfar({0, 0.3f, 0}, {0, 2.2f, 1.2f}, 1.6f);
    }

    // A slab 0.02 thick 0.03 over a floor under a directional light, and beside it four
    // see-through sheets 0.01 apart, seen steeply from above.
    void farCameraSteep()
    {
        floor();
        add(box({-0.7f, 0.03f, -0.4f}, {0.0f, 0.05f, 0.4f}, true), m_stage.diffuse(0.7f, 0.4f, 0.3f));
        vlm_material_node clear = m_stage.node(VLM_MATERIAL_NODE_TRANSPARENT);
        EXPECT_EQ(vlmMaterialNodeSetInputF(clear, "color", 0.7f, 0.7f, 0.7f, 1.0f), VLM_SUCCESS);
        for (int k = 0; k < 4; ++k)
            add(clienttest::quad({0.1f, 0.1f + 0.01f * float(k), 0.4f}, {0.6f, 0, 0}, {0, 0, -0.8f}), clear);
        directionalLight({0.35f, -1.0f, 0.2f}, 3.0f);
        viewFromAfar({0, 0, 0}, {0, 1.0f, 0.15f}, 1.6f);
    }

    // A sphere on a floor in the cone of a spot light low on its left, aimed at it.
    void spotSphere()
    {
        floor();
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) *
                                                     clienttest::translate({0, 0.35f, 0})),
            m_stage.diffuse(0.7f, 0.7f, 0.7f));
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreateSpotLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmSpotLightSetRadiantPower3f(light, 20.0f, 20.0f, 20.0f), VLM_SUCCESS);
        EXPECT_EQ(vlmSpotLightSetConeShape(light, 0.35f, 0.5f), VLM_SUCCESS) << lastError(context());
        const Vec3 at = {-1.2f, 0.6f, 0.3f};
        const clienttest::Affine m = aimedFrame(Vec3{0, 0.3f, 0} - at) * clienttest::translate(at + m_at);
        m_stage.attachLight(light, &m);
        look({0, 1.2f, 1.4f}, {0, 0.2f, 0});
    }

    // The bump-mapped sphere's scene with the bands read as a normal map.
    void normalMappedSphere()
    {
        const vlm_image bands = m_stage.image(32, 32, [](float u, float v) {
            const Vec3 n = clienttest::normalize(Vec3{0.35f * std::sin(2.0f * 3.14159265f * 4.0f * u),
                                                      0.35f * std::cos(2.0f * 3.14159265f * 3.0f * v), 1.0f});
            return 0.5f * (n + Vec3{1, 1, 1});
        });
        vlm_material_node texture = m_stage.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
        EXPECT_EQ(vlmMaterialNodeSetInputImageData(texture, "data", bands), VLM_SUCCESS) << lastError(context());
        vlm_material_node map = m_stage.node(VLM_MATERIAL_NODE_NORMAL_MAP);
        EXPECT_EQ(vlmMaterialNodeSetInputN(map, "color", texture), VLM_SUCCESS) << lastError(context());
        vlm_material_node material = m_stage.diffuse(0.8f, 0.8f, 0.8f);
        EXPECT_EQ(vlmMaterialNodeSetInputN(material, "normal", map), VLM_SUCCESS) << lastError(context());
        add(clienttest::quad({-1, 0, 1}, {2, 0, 0}, {0, 0, -2}), m_stage.diffuse(0.7f, 0.7f, 0.7f));
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) *
                                                     clienttest::translate({0, 0.35f, 0})),
            material);
        pointLight({-1.2f, 0.6f, 0.3f}, 10.0f);
        look({0, 1.6f, 1.2f}, {0, 0, -0.1f});
    }

    // The projection's origin moves with the scene; its scale is no whole number of bands per
    // unit, so that a projection read about another origin shows other bands.
    void projectedBands(bool aboutShapeCentre = false)
    {
        const vlm_image bands = m_stage.image(32, 32, [](float u, float v) {
            const float a = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 3.0f * u);
            const float b = 0.5f + 0.5f * std::cos(2.0f * 3.14159265f * 2.0f * v);
            return Vec3{0.2f + 0.7f * a, 0.2f + 0.7f * b, 0.5f};
        });
        vlm_material_node projection = m_stage.node(VLM_MATERIAL_NODE_UV_PROCEDURAL);
        EXPECT_EQ(vlmMaterialNodeSetInputU(projection, "uv_type", 0), VLM_SUCCESS) << lastError(context());
        if (!aboutShapeCentre)
        {
            EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "origin", m_at.x, m_at.y, m_at.z, 0), VLM_SUCCESS)
                << lastError(context());
        }
        EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "zaxis", 0, 1, 0, 0), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "xaxis", 1, 0, 0, 0), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "uv_scale", 0.37f, 0.37f, 0, 0), VLM_SUCCESS)
            << lastError(context());
        vlm_material_node texture = m_stage.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
        EXPECT_EQ(vlmMaterialNodeSetInputImageData(texture, "data", bands), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputN(texture, "uv", projection), VLM_SUCCESS) << lastError(context());
        vlm_material_node material = m_stage.node(VLM_MATERIAL_NODE_DIFFUSE);
        EXPECT_EQ(vlmMaterialNodeSetInputN(material, "color", texture), VLM_SUCCESS) << lastError(context());
        add(clienttest::quad({-4, 0, 4}, {8, 0, 0}, {0, 0, -8}), material);
        pointLight({0.3f, 1.5f, 0.2f}, 10.0f);
        look({0, 1.4f, 1.6f}, {0, 0, -0.2f});
    }

    // The colour 0.45 + 0.3 sin(4 (P - at)) of the hit's world position P, per channel: the graph
    // reads the same points of the scene wherever it stands, rounded to the float spacing there.
    void worldWaves()
    {
        auto arithmetic = [this](vlm_uint op, vlm_material_node a) {
            vlm_material_node n = m_stage.node(VLM_MATERIAL_NODE_ARITHMETIC);
            EXPECT_EQ(vlmMaterialNodeSetInputU(n, "op", op), VLM_SUCCESS) << lastError(context());
            EXPECT_EQ(vlmMaterialNodeSetInputN(n, "color0", a), VLM_SUCCESS) << lastError(context());
            return n;
        };
        auto operand = [this](vlm_material_node n, float x, float y, float z) {
            EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color1", x, y, z, 0), VLM_SUCCESS) << lastError(context());
        };
        vlm_material_node position = m_stage.node(VLM_MATERIAL_NODE_INPUT_LOOKUP);
        EXPECT_EQ(vlmMaterialNodeSetInputU(position, "value", 2), VLM_SUCCESS) << lastError(context());
        vlm_material_node local = arithmetic(1, position);  // subtraction
        operand(local, m_at.x, m_at.y, m_at.z);
        vlm_material_node phase = arithmetic(2, local);  // product
        operand(phase, 4, 4, 4);
        vlm_material_node wave = arithmetic(4, phase);  // sine
        vlm_material_node scaled = arithmetic(2, wave);
        operand(scaled, 0.3f, 0.3f, 0.3f);
        vlm_material_node colour = arithmetic(0, scaled);  // sum
        operand(colour, 0.45f, 0.45f, 0.45f);
        vlm_material_node material = m_stage.node(VLM_MATERIAL_NODE_DIFFUSE);
        EXPECT_EQ(vlmMaterialNodeSetInputN(material, "color", colour), VLM_SUCCESS) << lastError(context());
        add(clienttest::quad({-4, 0, 4}, {8, 0, 0}, {0, 0, -8}), material);
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) *
                                                     clienttest::translate({0, 0.35f, 0})),
            material);
        pointLight({-0.6f, 1.5f, 0.8f}, 10.0f);
        look({0, 1.4f, 1.6f}, {0, 0.1f, -0.2f});
    }

    // A lookup of the hit (vlm_material_node_lookup_value).
    vlm_material_node lookupOf(vlm_uint value)
    {
        vlm_material_node n = m_stage.node(VLM_MATERIAL_NODE_INPUT_LOOKUP);
        EXPECT_EQ(vlmMaterialNodeSetInputU(n, "value", value), VLM_SUCCESS) << lastError(context());
        return n;
    }

    // An arithmetic node of 'op' taking a and the constant b.
    vlm_material_node arithmeticOf(vlm_uint op, vlm_material_node a, Vec3 b)
    {
        vlm_material_node n = m_stage.node(VLM_MATERIAL_NODE_ARITHMETIC);
        EXPECT_EQ(vlmMaterialNodeSetInputU(n, "op", op), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputN(n, "color0", a), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputF(n, "color1", b.x, b.y, b.z, 0), VLM_SUCCESS) << lastError(context());
        return n;
    }

    // A diffuse material of colour 0.45 + 0.3 sin(5 (v - m_at)), lane by lane.
    vlm_material_node wavesOf(vlm_material_node v)
    {
        vlm_material_node phase = arithmeticOf(2, arithmeticOf(1, v, m_at), {5, 5, 5});  // product of a difference
        vlm_material_node colour = arithmeticOf(0, arithmeticOf(2, arithmeticOf(4, phase, {0, 0, 0}), {0.3f, 0.3f, 0.3f}),
                                                {0.45f, 0.45f, 0.45f});  // sum of a scaled sine
        vlm_material_node material = m_stage.node(VLM_MATERIAL_NODE_DIFFUSE);
        EXPECT_EQ(vlmMaterialNodeSetInputN(material, "color", colour), VLM_SUCCESS) << lastError(context());
        return material;
    }

    // Four spheres of radius 0.2 on a floor under a low directional light, coloured by the
    // object's position (placed by their placements, their meshes about their own origins) or by
    // a user texture of the hit's position (modelled where they stand).
    void objectWaves(bool userTexture)
    {
        floor();
        vlm_material_node material = nullptr;
        if (userTexture)
        {
            EXPECT_EQ(vlmContextSetParameterString(context(), "usertexture0",
                                                   "out = (float4)(0.25f) + 0.3f * sin(5.f * (in0 - in1));"),
                      VLM_SUCCESS)
                << lastError(context());
            vlm_material_node user = m_stage.node(VLM_MATERIAL_NODE_USER_TEXTURE_0);
            EXPECT_EQ(vlmMaterialNodeSetInputN(user, "input0", lookupOf(2)), VLM_SUCCESS) << lastError(context());
            EXPECT_EQ(vlmMaterialNodeSetInputF(user, "input1", m_at.x, m_at.y, m_at.z, 0), VLM_SUCCESS)
                << lastError(context());
            material = m_stage.node(VLM_MATERIAL_NODE_DIFFUSE);
            EXPECT_EQ(vlmMaterialNodeSetInputN(material, "color", arithmeticOf(0, user, {0.2f, 0.2f, 0.2f})),
                      VLM_SUCCESS)
                << lastError(context());
        }
        else
        {
            material = wavesOf(lookupOf(15));  // the object's position
        }
        const Geometry sphere =
            clienttest::uvSphere(24, 12).transformed(clienttest::scale(0.2f, 0.2f, 0.2f) * clienttest::translate({0, 0.2f, 0}));
        for (const Vec3 p : {Vec3{-0.5f, 0, 0.1f}, Vec3{-0.1f, 0, -0.35f}, Vec3{0.3f, 0, 0.15f}, Vec3{0.05f, 0, 0.5f}})
        {
            if (userTexture)
                add(sphere.transformed(clienttest::translate(p)), material);
            else
                m_stage.setTransform(m_stage.attachShape(m_stage.mesh(sphere, material)), clienttest::translate(p + m_at));
        }
        directionalLight({0.3f, -1.0f, -0.2f}, 3.0f);
        look({0, 0.9f, 1.5f}, {0, 0.1f, 0});
    }

    // The scene of the meshes modelled far (modelledFar) coloured by the point in their own space
    // less the offset they are modelled at; each placed back by its own placement or by an
    // instance of it.
    void localWaves(bool instanced)
    {
        vlm_material_node material = wavesOf(lookupOf(6));  // the point in the shape's own space
        const auto place = [&](const Geometry& g) {
            if (instanced)
            {
                addModelledFar(g, material);
                return;
            }
            const vlm_shape s = m_stage.attachShape(m_stage.mesh(g.transformed(clienttest::translate(m_at)), material));
            m_stage.setTransform(s, clienttest::translate(-1.0f * m_at));
        };
        const clienttest::Affine twice = clienttest::scale(2.0f, 2.0f, 2.0f);
        place(clienttest::quad({-4, 0, 4}, {8, 0, 0}, {0, 0, -8}).transformed(twice));
        place(box({-0.7f, 0, -0.5f}, {-0.1f, 0.6f, 0.1f}, true).transformed(twice));
        place(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.3f, 0.3f, 0.3f) *
                                                       clienttest::translate({0.4f, 0.3f, 0.2f}) * twice));
        lightAndViewOfModelledFar();
    }

    // Instances of a sphere and a box on the floor (as Instances), coloured by the point taken to
    // their bases' placements (the bases far below the floor).
    void parentWaves()
    {
        floor();
        vlm_material_node material = wavesOf(lookupOf(8));  // the point in the base's placement
        // The bases are in the scene too (their instances take their material).
        const vlm_shape sphere = m_stage.attachShape(m_stage.mesh(clienttest::uvSphere(32, 16), material));
        const vlm_shape cube =
            m_stage.attachShape(m_stage.mesh(box({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}, true), material));
        const std::pair<vlm_shape, clienttest::Affine> placed[] = {
            {sphere, clienttest::scale(0.3f, 0.3f, 0.3f) * clienttest::translate({-0.35f, 0.3f, 0.1f})},
            {cube, clienttest::scale(0.4f, 0.4f, 0.4f) * clienttest::translate({0.35f, 0.2f, -0.25f})}};
        placeInstancesOnFloor(placed, sphere, cube);
    }

    // A box on the floor whose colour is an image of bands projected along its axes, about the
    // centre of its bounds (a triplanar projection), under a point light.
    void triplanarBox()
    {
        floor();
        const vlm_image bands = m_stage.image(32, 32, [](float u, float v) {
            const float a = 0.5f + 0.5f * std::sin(2.0f * 3.14159265f * 2.0f * u);
            const float b = 0.5f + 0.5f * std::cos(2.0f * 3.14159265f * 3.0f * v);
            return Vec3{0.2f + 0.7f * a, 0.2f + 0.7f * b, 0.5f};
        });
        vlm_material_node projection = m_stage.node(VLM_MATERIAL_NODE_UV_TRIPLANAR);
        EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "zaxis", 0, 0, 1, 0), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "xaxis", 1, 0, 0, 0), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "uv_scale", 1.3f, 1.3f, 0, 0), VLM_SUCCESS)
            << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputF(projection, "weight", 0, 0, 0, 0), VLM_SUCCESS) << lastError(context());
        vlm_material_node texture = m_stage.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
        EXPECT_EQ(vlmMaterialNodeSetInputImageData(texture, "data", bands), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmMaterialNodeSetInputN(texture, "uv", projection), VLM_SUCCESS) << lastError(context());
        vlm_material_node material = m_stage.node(VLM_MATERIAL_NODE_DIFFUSE);
        EXPECT_EQ(vlmMaterialNodeSetInputN(material, "color", texture), VLM_SUCCESS) << lastError(context());
        add(box({-0.4f, 0, -0.4f}, {0.4f, 0.8f, 0.4f}, true), material);
        pointLight({-0.6f, 1.5f, 0.8f}, 10.0f);
        look({0.2f, 1.2f, 1.8f}, {0, 0.3f, 0});
    }

    // A sphere on a floor under a profile light over it, aimed down along its negative y axis: the
    // profile, the same at every horizontal angle, is brightest along the axis and lights a little
    // above the horizontal.
    void iesLit()
    {
        floor();
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) *
                                                     clienttest::translate({0, 0.35f, 0})),
            m_stage.diffuse(0.7f, 0.7f, 0.7f));
        static const char profile[] =
            "IESNA:LM-63-2002\n[TEST] far lamp\n[MANUFAC] Quillfeather Lamps\nTILT=NONE\n"
            "1 1000 1 5 1 1 2 0 0 0\n1 1 10\n0 45 90 135 180\n0\n300 200 90 30 0\n";
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreateIESLight(context(), &light), VLM_SUCCESS);
        EXPECT_EQ(vlmIESLightSetImageFromIESdata(light, profile, 64, 32), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmIESLightSetRadiantPower3f(light, 10.0f, 10.0f, 10.0f), VLM_SUCCESS);
        const clienttest::Affine m = clienttest::translate(Vec3{-0.5f, 1.2f, 0.3f} + m_at);
        m_stage.attachLight(light, &m);
        look({0, 1.2f, 1.4f}, {0, 0.2f, 0});
    }

    // A cube of eight shared corners and six quads, subdivided three times (rounded), on a floor
    // under a point light.
    void subdividedCube()
    {
        floor();
        Geometry g;
        const float h = 0.35f, y = 0.3f;
        for (int k = 0; k < 8; ++k)
        {
            g.positions.push_back({(k & 1) != 0 ? h : -h, y + ((k & 2) != 0 ? h : -h), (k & 4) != 0 ? h : -h});
            g.uvs.insert(g.uvs.end(), {(k & 1) != 0 ? 1.0f : 0.0f, (k & 2) != 0 ? 1.0f : 0.0f});
        }
        // Counter-clockwise seen from outside.
        g.indices = {0, 4, 6, 2, 1, 3, 7, 5, 0, 1, 5, 4, 2, 6, 7, 3, 0, 2, 3, 1, 4, 5, 7, 6};
        g.faceSizes = {4, 4, 4, 4, 4, 4};
        const vlm_shape cube = addShape(g, m_stage.diffuse(0.7f, 0.4f, 0.3f));
        EXPECT_EQ(vlmShapeSetSubdivisionFactor(cube, 3), VLM_SUCCESS) << lastError(context());
        pointLight({-0.8f, 1.6f, 0.9f}, 20.0f);
        look({0, 1.0f, 1.5f}, {0, 0.2f, 0});
    }

    // A sphere on a floor under the sky, its sun high on one side (a sky has no place: only its
    // frame counts, and that stays).
    void skyLit()
    {
        floor();
        add(clienttest::uvSphere(32, 16).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) *
                                                     clienttest::translate({0, 0.35f, 0})),
            m_stage.diffuse(0.7f, 0.7f, 0.7f));
        vlm_light sky = nullptr;
        EXPECT_EQ(vlmContextCreateSkyLight(context(), &sky), VLM_SUCCESS);
        EXPECT_EQ(vlmSkyLightSetTurbidity(sky, 3.0f), VLM_SUCCESS) << lastError(context());
        EXPECT_EQ(vlmSkyLightSetDirection(sky, -0.4f, 1.0f, 0.3f), VLM_SUCCESS) << lastError(context());
        m_stage.attachLight(sky);
        look({0, 1.2f, 1.4f}, {0, 0.2f, 0});
    }

    // A box modelled about its centre and placed on a floor, spinning about the vertical through
    // its centre by 1.2 radians over the shutter (the stage's exposure of 1), under a point light.
    void spinningBox()
    {
        floor();
        const vlm_shape spun = m_stage.attachShape(
            m_stage.mesh(box({-0.3f, -0.2f, -0.2f}, {0.3f, 0.2f, 0.2f}, true), m_stage.diffuse(0.7f, 0.4f, 0.3f)));
        m_stage.setTransform(spun, clienttest::translate(Vec3{0, 0.2f, 0} + m_at));
        EXPECT_EQ(vlmShapeSetAngularMotion(spun, 0, 1, 0, 1.2f), VLM_SUCCESS) << lastError(context());
        pointLight({-0.8f, 1.6f, 0.9f}, 20.0f);
        look({0, 1.0f, 1.5f}, {0, 0.15f, 0});
    }

    Stage m_stage;
    Vec3 m_at;
    float m_cameraDistance;
};

// What the point light gives the wall at pixel (i, j): the radiance albedo / pi I h / (h^2 + r^2)^1.5
// (I the light's intensity), averaged over 4 x 4 points of the pixel.
double wallClosedForm(unsigned i, unsigned j)
{
    const double pi = 3.14159265358979;
    const double intensity = kWallLightPower;
    const double h = kWallLightHeight;
    double sum = 0.0;
    for (int a = 0; a < 4; ++a)
    {
        for (int b = 0; b < 4; ++b)
        {
            const double x = ((double(i) + (a + 0.5) / 4.0) / kSize - 0.5) * kWallView;
            const double y = ((double(j) + (b + 0.5) / 4.0) / kSize - 0.5) * kWallView;
            sum += kWallAlbedo / pi * intensity * h / std::pow(h * h + x * x + y * y, 1.5);
        }
    }
    return sum / 16.0;
}

// The radiance the two-sided card gives the wall at pixel (i, j), averaged over 4 x 4 points of
// the pixel: albedo / pi L E, L the radiance of the side the point sees (the back's given) and E
// the irradiance of a card of unit radiance, the integral of |x| z / d^4 over the card (d the
// distance to the point (x, y) of the wall), in closed form along y and by the midpoint rule along
// z.
double cardClosedForm(unsigned i, unsigned j, float back)
{
    const double pi = 3.14159265358979;
    constexpr int kSteps = 256;
    const double dz = (double(kCardFar) - kCardNear) / kSteps;
    double sum = 0.0;
    for (int a = 0; a < 4; ++a)
    {
        for (int b = 0; b < 4; ++b)
        {
            const double x = ((double(i) + (a + 0.5) / 4.0) / kSize - 0.5) * kWallView;
            const double y = (0.5 - (double(j) + (b + 0.5) / 4.0) / kSize) * kWallView;
            double e = 0.0;
            for (int k = 0; k < kSteps; ++k)
            {
                const double z = kCardNear + (k + 0.5) * dz;
                const double a2 = x * x + z * z, r = std::sqrt(a2);
                // The integral of 1 / (a2 + u^2)^2 over u.
                auto along = [&](double u) { return u / (2 * a2 * (a2 + u * u)) + std::atan(u / r) / (2 * a2 * r); };
                e += std::fabs(x) * z * (along(kCardHalfHeight - y) - along(-kCardHalfHeight - y)) * dz;
            }
            sum += kWallAlbedo / pi * (x > 0 ? kCardFront : back) * e;
        }
    }
    return sum / 16.0;
}

// The mean of the first three channels over the left (the card's back) or right half of a picture.
double halfMean(const std::vector<float>& p, bool right)
{
    double sum = 0.0;
    for (unsigned j = 0; j < kSize; ++j)
    {
        for (unsigned i = right ? kSize / 2 : 0; i < (right ? kSize : kSize / 2); ++i)
        {
            const float* q = &p[(j * kSize + i) * 4];
            sum += (q[0] + q[1] + q[2]) / 3.0;
        }
    }
    return sum / (kSize * kSize / 2);
}

// The mean of the first three channels over the pixel columns whose centres lie within 0.125 of
// the card's plane, on both its sides: the wall that sees the card's near edge at a short distance.
double cardBandMean(const std::vector<float>& p)
{
    double sum = 0.0;
    unsigned n = 0;
    for (unsigned i = 0; i < kSize; ++i)
    {
        if (std::fabs(((i + 0.5) / kSize - 0.5) * kWallView) >= 0.125)
            continue;
        for (unsigned j = 0; j < kSize; ++j, ++n)
        {
            const float* q = &p[(j * kSize + i) * 4];
            sum += (q[0] + q[1] + q[2]) / 3.0;
        }
    }
    return sum / n;
}

double cardClosedFormHalfMean(bool right, float back)
{
    double sum = 0.0;
    for (unsigned j = 0; j < kSize; ++j)
        for (unsigned i = right ? kSize / 2 : 0; i < (right ? kSize : kSize / 2); ++i)
            sum += cardClosedForm(i, j, back);
    return sum / (kSize * kSize / 2);
}

double wallClosedFormMean()
{
    double sum = 0.0;
    for (unsigned j = 0; j < kSize; ++j)
        for (unsigned i = 0; i < kSize; ++i)
            sum += wallClosedForm(i, j);
    return sum / (kSize * kSize);
}

// What the lamp of height h gives the wall at pixel (i, j) (rows from the top), averaged over 8 x 8
// points of the pixel, and the distance of the pixel's centre from the lamp's foot.
double lampClosedForm(float h, unsigned i, unsigned j)
{
    const double pi = 3.14159265358979;
    double sum = 0.0;
    for (int a = 0; a < 8; ++a)
    {
        for (int b = 0; b < 8; ++b)
        {
            const double x = kLampViewLeft + (double(i) + (a + 0.5) / 8.0) / kSize * kLampView;
            const double y = (0.5 - (double(j) + (b + 0.5) / 8.0) / kSize) * kLampView;
            sum += kWallAlbedo / pi * kLampPower * h / std::pow(double(h) * h + x * x + y * y, 1.5);
        }
    }
    return sum / 64.0;
}

double lampPixelDistance(unsigned i, unsigned j)
{
    const double x = kLampViewLeft + (i + 0.5) / kSize * kLampView, y = (0.5 - (j + 0.5) / kSize) * kLampView;
    return std::sqrt(x * x + y * y);
}

// The rendered and closed-form means of the lamp's picture over the pixels whose centres lie
// within half a pixel of the distance r from the foot.
std::pair<double, double> lampRing(const std::vector<float>& p, float h, double r)
{
    double rendered = 0.0, closed = 0.0;
    for (unsigned j = 0; j < kSize; ++j)
    {
        for (unsigned i = 0; i < kSize; ++i)
        {
            if (std::fabs(lampPixelDistance(i, j) - r) > 0.5 * kLampView / kSize)
                continue;
            const float* q = &p[(j * kSize + i) * 4];
            rendered += (q[0] + q[1] + q[2]) / 3.0;
            closed += lampClosedForm(h, i, j);
        }
    }
    return {rendered, closed};
}

// Whether every value of a picture is finite.
bool pictureFinite(const std::vector<float>& p)
{
    return std::all_of(p.begin(), p.end(), [](float v) { return std::isfinite(v); });
}

// The largest value of a picture from its pixel row 'firstRow' on.
double pictureMax(const std::vector<float>& p, unsigned firstRow = 0)
{
    double m = 0.0;
    for (std::size_t i = std::size_t(firstRow) * kSize * 4; i + 3 < p.size(); i += 4)
        m = std::max({m, double(p[i]), double(p[i + 1]), double(p[i + 2])});
    return m;
}

// The rows: the scenes at 1e3 and 1e4; at 1e5 (a float spacing of 0.008 there) the scenes whose
// features are far more than 20 spacings across; the camera 2e4 and 5e4 from its scene.
const Row kRows[] = {
    {Scene::PointLitWall, 1e3f, "1e3"},      {Scene::PointLitWall, 1e4f, "1e4"},
    {Scene::PointLitWall, 1e5f, "1e5"},      {Scene::ClosedBox, 1e3f, "1e3"},
    {Scene::ClosedBox, 1e4f, "1e4"},         {Scene::InsideBox, 1e4f, "1e4"},
    {Scene::InsideBox, 1e5f, "1e5"},         {Scene::TwoSheets, 1e3f, "1e3"},
    {Scene::TwoSheets, 1e4f, "1e4"},         {Scene::CubeShadow, 1e3f, "1e3"},
    {Scene::CubeShadow, 1e4f, "1e4"},        {Scene::SlabShadow, 1e4f, "1e4"},
    {Scene::MediumBox, 1e3f, "1e3"},         {Scene::MediumBox, 1e4f, "1e4"},
    {Scene::SphereOnFloor, 1e4f, "1e4"},     {Scene::PanelUnderCeiling, 1e3f, "1e3"},
    {Scene::PanelUnderCeiling, 1e4f, "1e4"},  {Scene::PanelBack, 1e4f, "1e4"},
    {Scene::CutOutCard, 1e3f, "1e3"},        {Scene::CutOutCard, 1e4f, "1e4"},
    {Scene::PortalRoom, 1e3f, "1e3"},        {Scene::PortalRoom, 1e4f, "1e4"},
    {Scene::TransmittingWall, 1e3f, "1e3"},  {Scene::TransmittingWall, 1e4f, "1e4"},
    {Scene::FarCamera, 2e4f, "2e4"},         {Scene::FarCamera, 5e4f, "5e4"},
    {Scene::SunContact, 1e4f, "1e4"},        {Scene::BumpMapped, 1e4f, "1e4"},
    {Scene::GlossyCorner, 1e5f, "1e5"},      {Scene::Instances, 1e5f, "1e5"},
    {Scene::PortalRoom, 1e5f, "1e5"},
    {Scene::TwoSidedCard, 1e3f, "1e3"},      {Scene::BlackBackCard, 1e3f, "1e3"},
    {Scene::MediumBehindCard, 1e3f, "1e3"},
    {Scene::LightInWall, 1e3f, "1e3"},       {Scene::LightInWall, 1e4f, "1e4"},
    {Scene::LightInWallClose, 1e4f, "1e4"},  {Scene::LampNearWall, 1e2f, "1e2"},
    {Scene::LampCloseToWall, 1e3f, "1e3"},   {Scene::EmitterOverPane, 1e3f, "1e3"},
    {Scene::EmitterOverPane, 1e4f, "1e4"},
    {Scene::ModelledFar, 1e4f, "1e4"},       {Scene::ModelledFar, 1e5f, "1e5"},
    // The tuft of blades in one curve shape given far from its own origin: in a scene there, and
    // placed back into a scene at the origin; given at the origin and placed far.
    {Scene::CurveTuft, 1e4f, "1e4"},         {Scene::CurveTuft, 1e5f, "1e5"},
    {Scene::CurveTuftModelledFar, 1e4f, "1e4"}, {Scene::CurveTuftModelledFar, 1e5f, "1e5"},
    {Scene::CurveTuftPlacedFar, 1e5f, "1e5"},
    {Scene::FarCameraSheets, 1e4f, "1e4"},   {Scene::FarCameraWideSheets, 1e5f, "1e5"},
    {Scene::FarCameraSteep, 1e4f, "1e4"},
    {Scene::MediumBeforeCard, 1e3f, "1e3"},  {Scene::MediumCardSheet, 1e3f, "1e3"},
    {Scene::CardOverFloorSheet, 1e3f, "1e3"},
    {Scene::EmitterOverPaneBounce, 1e3f, "1e3"}, {Scene::EmitterOverPaneBounce, 1e4f, "1e4"},
    // The two-sided card at 1e4, where the offset (about 0.01) is a tenth of the card's distance
    // from the wall: an emitter hit is weighed against the light sample drawn at the wall's point.
    {Scene::TwoSidedCard, 1e4f, "1e4"},
    // Unit scenes at 1e5 rendered about an origin near the camera: those whose features lie within
    // the offset there, a texture in world space (at 1e4 too), and the scenes above whose features
    // the input's own rounding there keeps (not a lamp 0.001 or 0.01 from a wall, nor a pane 0.01
    // thick: about a float spacing at 1e5).
    {Scene::SunContact, 1e5f, "1e5"},        {Scene::SpotSphere, 1e5f, "1e5"},
    {Scene::NormalMapped, 1e5f, "1e5"},      {Scene::ProjectedBands, 1e4f, "1e4"},
    {Scene::ProjectedBands, 1e5f, "1e5"},
    {Scene::CubeShadow, 1e5f, "1e5"},        {Scene::SlabShadow, 1e5f, "1e5"},
    {Scene::TwoSheets, 1e5f, "1e5"},         {Scene::MediumBox, 1e5f, "1e5"},
    {Scene::PanelUnderCeiling, 1e5f, "1e5"}, {Scene::CutOutCard, 1e5f, "1e5"},
    {Scene::TransmittingWall, 1e5f, "1e5"},  {Scene::TwoSidedCard, 1e5f, "1e5"},
    {Scene::FarCamera, 1e5f, "1e5"},  // the camera 1e5 from its scene
    // A profile light, a subdivided cube, the sky and a box spinning over the shutter.
    {Scene::IesLit, 1e3f, "1e3"},            {Scene::IesLit, 1e4f, "1e4"},
    {Scene::IesLit, 1e5f, "1e5"},            {Scene::SubdividedCube, 1e3f, "1e3"},
    {Scene::SubdividedCube, 1e4f, "1e4"},    {Scene::SubdividedCube, 1e5f, "1e5"},
    {Scene::SkyLit, 1e3f, "1e3"},            {Scene::SkyLit, 1e4f, "1e4"},
    {Scene::SkyLit, 1e5f, "1e5"},            {Scene::SpinningBox, 1e3f, "1e3"},
    {Scene::SpinningBox, 1e4f, "1e4"},       {Scene::SpinningBox, 1e5f, "1e5"},
    // A colour over the world position at 1e5, where the scene renders about an origin near it.
    {Scene::WorldWaves, 1e5f, "1e5"},
    // Lookups of the object's position, of the hit's through a user texture, of the point in the
    // shape's own space (meshes modelled far, placed back by themselves or by instances) and in
    // its base's placement, and projections about the centre of a shape's bounds.
    {Scene::ObjectWaves, 1e4f, "1e4"},       {Scene::ObjectWaves, 1e5f, "1e5"},
    {Scene::UserWaves, 1e4f, "1e4"},         {Scene::UserWaves, 1e5f, "1e5"},
    {Scene::LocalWaves, 1e4f, "1e4"},        {Scene::LocalWaves, 1e5f, "1e5"},
    {Scene::InstanceLocalWaves, 1e4f, "1e4"}, {Scene::InstanceLocalWaves, 1e5f, "1e5"},
    {Scene::ParentWaves, 1e4f, "1e4"},       {Scene::ParentWaves, 1e5f, "1e5"},
    {Scene::ShapeProjectedBands, 1e4f, "1e4"}, {Scene::ShapeProjectedBands, 1e5f, "1e5"},
    {Scene::TriplanarBox, 1e4f, "1e4"},      {Scene::TriplanarBox, 1e5f, "1e5"},
    // The same lookups on curves modelled far from their own origin and placed back.
    {Scene::CurveLocalWaves, 1e4f, "1e4"},   {Scene::CurveLocalWaves, 1e5f, "1e5"},
    {Scene::CurveObjectWaves, 1e4f, "1e4"},  {Scene::CurveObjectWaves, 1e5f, "1e5"},
};

using clienttest::PathContext;

// Each scene's picture at the origin, per path, is the reference of its far rows.
class ClientFarPlacementTest
    : public clienttest::ReferenceTableTest<std::tuple<Row, RenderPath>, std::pair<vlm_context, Scene>,
                                            std::vector<float>, kSize, kSize>
{
protected:
    static std::vector<float> render(PathContext& p, Scene scene, float distance)
    {
        // Direct light only where a closed form or direct light alone is compared, else one bounce.
        const bool direct = scene == Scene::PointLitWall || scene == Scene::PanelUnderCeiling ||
                            scene == Scene::PanelBack || scene == Scene::TwoSidedCard ||
                            scene == Scene::BlackBackCard || scene == Scene::LightInWall ||
                            scene == Scene::LightInWallClose || scene == Scene::LampNearWall ||
                            scene == Scene::LampCloseToWall || scene == Scene::EmitterOverPane;
        // The far camera's sheets stand over the floor up to four deep: each one passed is a step.
        const bool sheets = scene == Scene::FarCameraSheets || scene == Scene::FarCameraWideSheets ||
                            scene == Scene::FarCameraSteep;
        // The card's light reaches the medium's scattering points on every path: the clear sheet
        // and the box's faces passed are steps too.
        const bool deep = scene == Scene::MediumCardDeep || scene == Scene::MediumCardSheet ||
                          scene == Scene::CardOverFloor || scene == Scene::CardOverFloorSheet;
        EXPECT_EQ(vlmContextSetParameter1u(p.context, "maxRecursion", direct ? 1 : (sheets || deep ? 6 : 2)),
                  VLM_SUCCESS)
            << lastError(p.context);
        if (scene == Scene::FarCamera || sheets)
        {
            FarScene s(p.context, scene, {0, 0, 0}, distance);
            return clienttest::renderFromClear(p.context, p.colour, p.resolved, kSize, kSize, kPasses);
        }
        FarScene s(p.context, scene, {distance, 0.5f * distance, -distance});
        return clienttest::renderFromClear(p.context, p.colour, p.resolved, kSize, kSize, kPasses);
    }

    static const std::vector<float>& atOrigin(PathContext& p, Scene scene)
    {
        const auto key = std::make_pair(p.context, scene);
        auto it = references().find(key);
        if (it == references().end())
            it = references().emplace(key, render(p, scene, 0.0f)).first;
        return it->second;
    }
};

TEST_P(ClientFarPlacementTest, RendersAsAtTheOrigin)
{
    const Row& row = std::get<0>(GetParam());
    const RenderPath& path = std::get<1>(GetParam());
    PathContext* p = contexts().contextFor(path);
    ASSERT_NE(p, nullptr);
    const std::vector<float>& origin = atOrigin(*p, row.scene);
    const std::vector<float> far = render(*p, row.scene, row.distance);
    const double originMean = clienttest::imageMean(origin), farMean = clienttest::imageMean(far);
    RecordProperty("originMean", std::to_string(originMean));
    RecordProperty("farMean", std::to_string(farMean));
    const std::string what = rowName(row) + " on the " + path.name + " path";
    EXPECT_TRUE(pictureFinite(origin)) << what << ": at the origin";
    EXPECT_TRUE(pictureFinite(far)) << what;
    if (row.scene == Scene::ClosedBox || row.scene == Scene::PanelBack || row.scene == Scene::LightInWallClose)
    {
        // Nothing of the light inside gets out; the back of a panel gives nothing to the wall below
        // it. (The wall's points in the panel's plane, in the top pixel row, meet the panel's edge:
        // far away many of them lie in the plane, where a ray may start on the panel. They must
        // not make the back of the face emit for all others.) The wall sees the light in its
        // plane edge-on.
        const unsigned firstRow = row.scene == Scene::PanelBack ? 1u : 0u;
        RecordProperty("farMax", std::to_string(pictureMax(far, firstRow)));
        EXPECT_EQ(pictureMax(origin), 0.0) << what << ": at the origin";
        EXPECT_LT(pictureMax(far, firstRow), 1e-4) << what << ": mean " << farMean;
        return;
    }
    ASSERT_GT(originMean, 0.0) << what << ": black at the origin";
    const double difference = clienttest::blockDifference(origin, far, kSize, kSize);
    RecordProperty("blockDifference", std::to_string(difference));
    EXPECT_LT(difference, 0.08) << what << ": mean at the origin " << originMean << ", far " << farMean;
    if (row.scene == Scene::PortalRoom)
    {
        EXPECT_NEAR(farMean / originMean, 1.0, 0.05) << what << ": the room's mean";
    }
    if (row.scene == Scene::EmitterOverPane || row.scene == Scene::EmitterOverPaneBounce)
    {
        // The floor's light through the pane, as at the origin and as on the CPU path (a bias of
        // the whole image stays within the blocks' limit).
        PathContext* cpu = contexts().contextFor(clienttest::kCpuPath);
        ASSERT_NE(cpu, nullptr);
        const double cpuMean = clienttest::imageMean(atOrigin(*cpu, row.scene));
        RecordProperty("meanAgainstCpu", std::to_string(farMean / cpuMean));
        EXPECT_NEAR(farMean / originMean, 1.0, 0.01) << what << ": the mean";
        EXPECT_NEAR(farMean / cpuMean, 1.0, 0.01) << what << ": the mean against the CPU path's at the origin";
    }
    if (row.scene == Scene::PointLitWall)
    {
        const double expected = wallClosedFormMean();
        RecordProperty("closedFormRatio", std::to_string(farMean / expected));
        EXPECT_NEAR(originMean / expected, 1.0, 0.02) << what << ": at the origin";
        EXPECT_NEAR(farMean / expected, 1.0, 0.02) << what;
        // The pixels just off the light's foot (r about 0.1), where the wall went dark.
        double rendered = 0.0, closed = 0.0;
        for (unsigned j = kSize / 2 - 4; j < kSize / 2 + 4; ++j)
        {
            for (unsigned i = kSize / 2 - 4; i < kSize / 2 + 4; ++i)
            {
                const float* p = &far[(j * kSize + i) * 4];
                rendered += (p[0] + p[1] + p[2]) / 3.0;
                closed += wallClosedForm(i, j);
            }
        }
        RecordProperty("footRatio", std::to_string(rendered / closed));
        EXPECT_NEAR(rendered / closed, 1.0, 0.02) << what << ": about the light's foot";
    }
    if (row.scene == Scene::TwoSidedCard || row.scene == Scene::BlackBackCard)
    {
        // Each side of the card lights its half of the wall as its closed form has it (a black
        // back none of it), and the back as on the CPU path.
        const float back = row.scene == Scene::TwoSidedCard ? kCardBack : 0.0f;
        const double front = cardClosedFormHalfMean(true, back);
        RecordProperty("frontClosedFormRatio", std::to_string(halfMean(far, true) / front));
        EXPECT_NEAR(halfMean(origin, true) / front, 1.0, 0.03) << what << ": the front at the origin";
        EXPECT_NEAR(halfMean(far, true) / front, 1.0, 0.03) << what << ": the front";
        // Beside the card, where the light sample and the path's own direction both reach it,
        // the two are weighed as at the origin.
        RecordProperty("besideCardRatio", std::to_string(cardBandMean(far) / cardBandMean(origin)));
        EXPECT_NEAR(cardBandMean(far) / cardBandMean(origin), 1.0, 0.035) << what << ": beside the card";
        if (back == 0.0f)
        {
            // (Some rays of the pixels next to the middle fall on the front's half.)
            EXPECT_LT(halfMean(origin, false), 1e-3 * front) << what << ": the back at the origin";
            EXPECT_LT(halfMean(far, false), 1e-3 * front) << what << ": the back";
            return;
        }
        const double expected = cardClosedFormHalfMean(false, back);
        RecordProperty("backClosedFormRatio", std::to_string(halfMean(far, false) / expected));
        EXPECT_NEAR(halfMean(origin, false) / expected, 1.0, 0.03) << what << ": the back at the origin";
        EXPECT_NEAR(halfMean(far, false) / expected, 1.0, 0.03) << what << ": the back";
        PathContext* cpu = contexts().contextFor(clienttest::kCpuPath);
        ASSERT_NE(cpu, nullptr);
        const double cpuBack = halfMean(atOrigin(*cpu, row.scene), false);
        RecordProperty("backAgainstCpu", std::to_string(halfMean(far, false) / cpuBack));
        EXPECT_NEAR(halfMean(far, false) / cpuBack, 1.0, 0.05) << what << ": the back against the CPU path's";
    }
    if (row.scene == Scene::MediumBehindCard)
    {
        // The medium takes the light of the card's back as that of the front of the card turned
        // round.
        const std::vector<float>& before = atOrigin(*p, Scene::MediumBeforeCard);
        const double against = clienttest::blockDifference(before, far, kSize, kSize);
        RecordProperty("blockDifferenceAgainstFront", std::to_string(against));
        EXPECT_LT(against, 0.05) << what << ": against the card turned round at the origin, mean "
                                 << clienttest::imageMean(before);
    }
    if (row.scene == Scene::MediumBeforeCard || row.scene == Scene::MediumCardSheet ||
        row.scene == Scene::CardOverFloorSheet)
    {
        // A medium lit by an area light as on the CPU path (a light sample at a scattering point
        // weighed against the phase function's own density), and past a clear sheet as without it
        // (the emission a path reaches through the sheet weighed from the scattering vertex).
        PathContext* cpu = contexts().contextFor(clienttest::kCpuPath);
        ASSERT_NE(cpu, nullptr);
        const double againstCpu = clienttest::blockDifference(atOrigin(*cpu, row.scene), far, kSize, kSize);
        RecordProperty("blockDifferenceAgainstCpu", std::to_string(againstCpu));
        EXPECT_LT(againstCpu, 0.04) << what << ": against the CPU path's picture at the origin";
        if (row.scene != Scene::MediumBeforeCard)
        {
            const std::vector<float>& bare =
                atOrigin(*p, row.scene == Scene::MediumCardSheet ? Scene::MediumCardDeep : Scene::CardOverFloor);
            const double againstBare = clienttest::blockDifference(bare, far, kSize, kSize);
            RecordProperty("blockDifferenceAgainstBare", std::to_string(againstBare));
            EXPECT_LT(againstBare, 0.04) << what << ": against the card without the sheet, mean "
                                         << clienttest::imageMean(bare) << ", with it " << farMean;
        }
    }
    if (row.scene == Scene::LampNearWall || row.scene == Scene::LampCloseToWall)
    {
        // Rings from just off the foot out to where the light arrives below a degree over the wall.
        const float h = kLampHeights[row.scene == Scene::LampNearWall ? 0 : 1];
        for (const double r : {0.11, 0.21, 0.40, 0.69})
        {
            const std::string ring = "r" + std::to_string(int(r * 100 + 0.5));
            for (const auto& [picture, where] : {std::make_pair(&origin, "origin"), std::make_pair(&far, "far")})
            {
                const auto [rendered, closed] = lampRing(*picture, h, r);
                RecordProperty(std::string(where) + "_" + ring, std::to_string(rendered / closed));
                EXPECT_NEAR(rendered / closed, 1.0, 0.05) << what << ", " << where << ": the ring at r = " << r;
            }
        }
    }
}

// A sphere on a floor under a directional light rendered at the origin, then moved to
// (1e5, 5e4, -1e5) by the placements of its shapes (the camera with it) and rendered again in the
// same context, on both paths: the origin the context renders about follows the camera there and
// the placements go again relative to it, so that the moved scene renders as it did.
TEST(ClientFarPlacementEditTest, ASceneMovedFarByItsPlacementsRendersAsBefore)
{
    clienttest::PathContexts contexts(kSize, kSize);
    for (const RenderPath& path : clienttest::kBothPaths)
    {
        SCOPED_TRACE(path.name);
        PathContext* p = contexts.contextFor(path);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(vlmContextSetParameter1u(p->context, "maxRecursion", 2), VLM_SUCCESS) << lastError(p->context);
        Stage s(p->context);
        const vlm_shape floor = s.attachShape(
            s.mesh(clienttest::quad({-4, 0, 4}, {8, 0, 0}, {0, 0, -8}), s.diffuse(0.6f, 0.6f, 0.6f)));
        const vlm_shape ball = s.attachShape(s.mesh(clienttest::uvSphere(32, 16), s.diffuse(0.7f, 0.7f, 0.7f)));
        const clienttest::Affine ballAt = clienttest::scale(0.4f, 0.4f, 0.4f) * clienttest::translate({0, 0.4f, 0});
        s.setTransform(ball, ballAt);
        vlm_light light = nullptr;
        EXPECT_EQ(vlmContextCreateDirectionalLight(p->context, &light), VLM_SUCCESS);
        EXPECT_EQ(vlmDirectionalLightSetRadiantPower3f(light, 3.0f, 3.0f, 3.0f), VLM_SUCCESS);
        const Vec3 r = clienttest::normalize(Vec3{-0.3f, 1.0f, 0.2f});
        const Vec3 a = clienttest::normalize(clienttest::cross(Vec3{1, 0, 0}, r));
        const clienttest::Affine frame = clienttest::fromRows(a, clienttest::cross(r, a), r);
        s.attachLight(light, &frame);
        auto look = [&](Vec3 d) {
            EXPECT_EQ(vlmCameraLookAt(s.camera, d.x, 0.6f + d.y, 1.3f + d.z, d.x, 0.1f + d.y, d.z, 0, 1, 0),
                      VLM_SUCCESS);
            EXPECT_EQ(vlmCameraSetNearPlane(s.camera, 0.01f), VLM_SUCCESS) << lastError(p->context);
        };
        look({0, 0, 0});
        const std::vector<float> before = clienttest::renderFromClear(p->context, p->colour, p->resolved, kSize,
                                                                      kSize, kPasses);
        const Vec3 d = {1e5f, 5e4f, -1e5f};
        s.setTransform(floor, clienttest::translate(d));
        s.setTransform(ball, ballAt * clienttest::translate(d));
        look(d);
        const std::vector<float> after = clienttest::renderFromClear(p->context, p->colour, p->resolved, kSize,
                                                                     kSize, kPasses);
        ASSERT_GT(clienttest::imageMean(before), 0.0);
        EXPECT_TRUE(pictureFinite(after));
        const double difference = clienttest::blockDifference(before, after, kSize, kSize);
        RecordProperty(std::string("blockDifference_") + path.name, std::to_string(difference));
        EXPECT_LT(difference, 0.08) << "mean before " << clienttest::imageMean(before) << ", after "
                                    << clienttest::imageMean(after);
    }
    contexts.release();
}

// A mesh's points as given come back in the scene's bounds bit for bit: a card modelled at 1e5
// (whose points are sent about a centre of its own) and a strip reaching from near the origin out
// to 2e5 (whose points near the origin would round about its centre, so they are sent as given).
TEST(ClientFarMeshDataTest, MeshesModelledFarKeepTheirPointsExactly)
{
    clienttest::PathContexts contexts(kSize, kSize);
    PathContext* p = contexts.contextFor(clienttest::kCpuPath);
    ASSERT_NE(p, nullptr);
    const struct
    {
        const char* name;
        float lo[3], hi[3];
    } meshes[] = {{"card at 1e5", {1e5f + 0.3f, 5e4f - 0.7f, -1e5f}, {1e5f + 1.3f, 5e4f + 0.7f, -1e5f}},
                  {"strip from near the origin", {0.3f, 0.1f, 0.0f}, {2e5f, 1.1f, 0.0f}}};
    for (const auto& m : meshes)
    {
        Stage s(p->context);
        const Vec3 lo = {m.lo[0], m.lo[1], m.lo[2]}, hi = {m.hi[0], m.hi[1], m.hi[2]};
        Geometry g = clienttest::quad({0, 0, 0}, {1, 0, 0}, {0, 1, 0});
        g.positions = {lo, Vec3{hi.x, lo.y, lo.z}, hi, Vec3{lo.x, hi.y, lo.z}};
        s.attachShape(s.mesh(g, s.diffuse(0.5f, 0.5f, 0.5f)));
        float box[6] = {0, 0, 0, 0, 0, 0};
        ASSERT_EQ(vlmSceneGetInfo(s.scene, VLM_SCENE_AABB, sizeof(box), box, nullptr), VLM_SUCCESS)
            << lastError(p->context);
        const float expected[6] = {lo.x, lo.y, lo.z, hi.x, hi.y, hi.z};
        for (int k = 0; k < 6; ++k)
            EXPECT_EQ(box[k], expected[k]) << m.name << ", bound " << k;
    }
    contexts.release();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ClientFarPlacementTest,
    ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(clienttest::kBothPaths)),
    [](const ::testing::TestParamInfo<std::tuple<Row, RenderPath>>& info) {
        return rowName(std::get<0>(info.param)) + "_" + std::get<1>(info.param).name;
    });
}  // namespace
