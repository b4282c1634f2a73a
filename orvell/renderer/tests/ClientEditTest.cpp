// Edits between renders through the public interface on both render paths, as an interactive
// client makes them: each row builds a scene A, renders it, edits it into B, clears the frame
// buffer and renders again, against B built directly in a fresh scene. Both sides restart the
// sampler, so they differ by roundings only. Pictures are compared
// by the means of 8 x 8-pixel blocks. Then call sequences that delete the holders of shared
// objects (an image shared by a node and a scene's background, environment overrides, the camera)
// in every order.

#include <Vlm/VelkorLumetra.h>
#include "ClientStage.h"
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace
{
using clienttest::Geometry;
using clienttest::lastError;
using clienttest::quad;
using clienttest::RenderPath;
using clienttest::Stage;
using clienttest::translate;
using clienttest::uvSphere;
using clienttest::Vec3;
using Mat = clienttest::Affine;

constexpr unsigned kSize = 32;
constexpr int kPasses = 16;

// The objects a row's build makes and its edit changes or deletes.
struct Held
{
    vlm_shape shape = nullptr;
    vlm_shape base = nullptr;
    vlm_material_node material = nullptr;
    vlm_material_node node = nullptr;
    vlm_material_node other = nullptr;
    vlm_light light = nullptr;
    vlm_light otherLight = nullptr;
    vlm_image image = nullptr;
    vlm_image otherImage = nullptr;
    vlm_buffer buffer = nullptr;
    vlm_buffer otherBuffer = nullptr;
};

Geometry ball() { return uvSphere(16, 8).transformed(clienttest::scale(0.35f, 0.35f, 0.35f) * translate({0.2f, 0.35f, 0.0f})); }

// The room, lit dimly from above, and a ball in it wearing 'material'.
vlm_shape ballInRoom(Stage& s, vlm_material_node material, bool keyLight = true)
{
    s.room();
    if (keyLight)
        s.keyLight();
    return s.attachShape(s.mesh(ball(), material));
}

// ---------------------------------------------------------------------------------------------
// Emission.

void emissiveBall(Stage& s, Held& h)
{
    h.material = s.emissive(3, 3, 3);
    h.other = s.diffuse(0.7f, 0.6f, 0.5f);
    h.shape = ballInRoom(s, h.material);
}
void diffuseBall(Stage& s, Held& h)
{
    h.material = s.diffuse(0.7f, 0.6f, 0.5f);
    h.other = s.emissive(3, 3, 3);
    h.shape = ballInRoom(s, h.material);
}
void onlyDiffuseBall(Stage& s, Held& h) { h.shape = ballInRoom(s, s.diffuse(0.7f, 0.6f, 0.5f)); }
void onlyEmissiveBall(Stage& s, Held& h) { h.shape = ballInRoom(s, s.emissive(3, 3, 3)); }
void wearOther(Stage& s, Held& h) { EXPECT_EQ(vlmShapeSetMaterial(h.shape, h.other), VLM_SUCCESS) << lastError(s.context()); }

// The ball wears an add node of (emissive, diffuse) or (diffuse, diffuse); the edit rewires its
// first input to the other kind.
void addNodeBall(Stage& s, Held& h, bool emitting)
{
    h.material = s.node(VLM_MATERIAL_NODE_ADD);
    vlm_material_node emissive = s.emissive(3, 3, 3);
    vlm_material_node diffuse = s.diffuse(0.7f, 0.6f, 0.5f);
    h.other = emitting ? s.diffuse(0.3f, 0.3f, 0.6f) : emissive;
    EXPECT_EQ(vlmMaterialNodeSetInputN(h.material, "color0", emitting ? emissive : s.diffuse(0.3f, 0.3f, 0.6f)),
              VLM_SUCCESS);
    EXPECT_EQ(vlmMaterialNodeSetInputN(h.material, "color1", diffuse), VLM_SUCCESS);
    h.shape = ballInRoom(s, h.material);
}
void emittingAddNode(Stage& s, Held& h) { addNodeBall(s, h, true); }
void dullAddNode(Stage& s, Held& h) { addNodeBall(s, h, false); }
// The same ball brought into view only as an instance of a base kept out of the scene: an
// instance that starts or stops emitting has its faces laid out anew.
void addNodeInstance(Stage& s, Held& h, bool emitting)
{
    addNodeBall(s, h, emitting);
    EXPECT_EQ(vlmSceneDetachShape(s.scene, h.shape), VLM_SUCCESS) << lastError(s.context());
    h.base = h.shape;
    EXPECT_EQ(vlmContextCreateInstance(s.context(), h.base, &h.shape), VLM_SUCCESS) << lastError(s.context());
    s.keep(h.shape);
    s.setTransform(h.shape, translate({-0.5f, 0.0f, 0.2f}));
    s.attachShape(h.shape);
}
void emittingAddNodeInstance(Stage& s, Held& h) { addNodeInstance(s, h, true); }
void dullAddNodeInstance(Stage& s, Held& h) { addNodeInstance(s, h, false); }
void rewireAddNode(Stage& s, Held& h)
{
    EXPECT_EQ(vlmMaterialNodeSetInputN(h.material, "color0", h.other), VLM_SUCCESS) << lastError(s.context());
}

// ---------------------------------------------------------------------------------------------
// Light data.

// Profiles the same at every horizontal angle: one brightest along the lamp's axis (its negative
// y axis), one brightest sideways.
const char kDownProfile[] =
    "IESNA:LM-63-2002\n[TEST] edit lamp\n[MANUFAC] Quillfeather Lamps\nTILT=NONE\n"
    "1 1000 1 5 1 1 2 0 0 0\n1 1 10\n0 45 90 135 180\n0\n300 200 90 30 0\n";
const char kSideProfile[] =
    "IESNA:LM-63-2002\n[TEST] edit lamp, wide\n[MANUFAC] Quillfeather Lamps\nTILT=NONE\n"
    "1 1000 1 5 1 1 2 0 0 0\n1 1 10\n0 45 90 135 180\n0\n40 150 320 60 0\n";

void iesLamp(Stage& s, Held& h, const char* profile)
{
    ballInRoom(s, s.diffuse(0.7f, 0.7f, 0.7f), false);
    EXPECT_EQ(vlmContextCreateIESLight(s.context(), &h.light), VLM_SUCCESS);
    EXPECT_EQ(vlmIESLightSetImageFromIESdata(h.light, profile, 64, 32), VLM_SUCCESS) << lastError(s.context());
    EXPECT_EQ(vlmIESLightSetRadiantPower3f(h.light, 4, 4, 4), VLM_SUCCESS);
    const Mat at = translate({-0.3f, 1.6f, 0.8f});
    s.attachLight(h.light, &at);
}
void downLamp(Stage& s, Held& h) { iesLamp(s, h, kDownProfile); }
void sideLamp(Stage& s, Held& h) { iesLamp(s, h, kSideProfile); }
void replaceProfile(Stage& s, Held& h)
{
    EXPECT_EQ(vlmIESLightSetImageFromIESdata(h.light, kSideProfile, 64, 32), VLM_SUCCESS) << lastError(s.context());
}

// An environment light of a sky-like image, seen above the back wall.
vlm_image skyImage(Stage& s, float warmth)
{
    return s.image(16, 8, [warmth](float u, float v) {
        return Vec3{0.4f + warmth * u, 0.5f, 0.9f - 0.6f * v};
    });
}
void environmentOf(Stage& s, Held& h, bool warm)
{
    ballInRoom(s, s.diffuse(0.7f, 0.7f, 0.7f));
    h.image = skyImage(s, 0.0f);
    h.otherImage = skyImage(s, 0.8f);
    EXPECT_EQ(vlmContextCreateEnvironmentLight(s.context(), &h.light), VLM_SUCCESS);
    EXPECT_EQ(vlmEnvironmentLightSetImage(h.light, warm ? h.otherImage : h.image), VLM_SUCCESS) << lastError(s.context());
    s.attachLight(h.light);
}
void environment(Stage& s, Held& h) { environmentOf(s, h, false); }
void warmEnvironment(Stage& s, Held& h) { environmentOf(s, h, true); }
// Two environment lights in the scene's list, the warm one attached last; the edit takes one out.
void twoEnvironments(Stage& s, Held& h)
{
    environmentOf(s, h, false);
    EXPECT_EQ(vlmContextCreateEnvironmentLight(s.context(), &h.otherLight), VLM_SUCCESS);
    EXPECT_EQ(vlmEnvironmentLightSetImage(h.otherLight, h.otherImage), VLM_SUCCESS) << lastError(s.context());
    s.attachLight(h.otherLight);
}
void detachFirstEnvironment(Stage& s, Held& h)
{
    EXPECT_EQ(vlmSceneDetachLight(s.scene, h.light), VLM_SUCCESS) << lastError(s.context());
}
void detachLastEnvironment(Stage& s, Held& h)
{
    EXPECT_EQ(vlmSceneDetachLight(s.scene, h.otherLight), VLM_SUCCESS) << lastError(s.context());
}
void replaceEnvironmentImage(Stage& s, Held& h)
{
    EXPECT_EQ(vlmEnvironmentLightSetImage(h.light, h.otherImage), VLM_SUCCESS) << lastError(s.context());
}

// A second environment light, brighter and warmer, as the background override.
void addBackgroundOverride(Stage& s, Held& h)
{
    EXPECT_EQ(vlmContextCreateEnvironmentLight(s.context(), &h.otherLight), VLM_SUCCESS);
    s.keep(h.otherLight);
    EXPECT_EQ(vlmEnvironmentLightSetImage(h.otherLight, h.otherImage), VLM_SUCCESS) << lastError(s.context());
    EXPECT_EQ(vlmEnvironmentLightSetIntensityScale(h.otherLight, 2.0f), VLM_SUCCESS) << lastError(s.context());
    EXPECT_EQ(vlmSceneSetEnvironmentOverride(s.scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND, h.otherLight),
              VLM_SUCCESS)
        << lastError(s.context());
}
void backgroundOverride(Stage& s, Held& h)
{
    environment(s, h);
    addBackgroundOverride(s, h);
}
void deleteOverrideLight(Stage& s, Held& h) { s.deleteObject(h.otherLight); }
// The override light alone (no environment light among the scene's lights), or also among the
// scene's lights; the edit takes it out of the list only.
void onlyBackgroundOverride(Stage& s, Held& h)
{
    ballInRoom(s, s.diffuse(0.7f, 0.7f, 0.7f));
    h.otherImage = skyImage(s, 0.8f);
    addBackgroundOverride(s, h);
}
void listedBackgroundOverride(Stage& s, Held& h)
{
    onlyBackgroundOverride(s, h);
    EXPECT_EQ(vlmSceneAttachLight(s.scene, h.otherLight), VLM_SUCCESS) << lastError(s.context());
}
void unlistOverrideLight(Stage& s, Held& h)
{
    EXPECT_EQ(vlmSceneDetachLight(s.scene, h.otherLight), VLM_SUCCESS) << lastError(s.context());
}

// ---------------------------------------------------------------------------------------------
// Instances. The base is made off to the side; the instance brings a copy of it into view.

const Mat kIntoView = translate({-0.75f, 0.0f, 0.3f});

const Mat kBaseMoved = translate({-0.4f, 0.0f, 0.5f});

void instanceWithLateBase(Stage& s, Held& h, bool baseAttached, bool baseMoved = false)
{
    s.room();
    s.keyLight();
    h.base = s.mesh(uvSphere(16, 8).transformed(clienttest::scale(0.3f, 0.3f, 0.3f) * translate({0.6f, 0.3f, -0.2f})),
                    s.diffuse(0.3f, 0.6f, 0.8f));
    if (baseMoved)
        s.setTransform(h.base, kBaseMoved);
    if (baseAttached)
        s.attachShape(h.base);
    EXPECT_EQ(vlmContextCreateInstance(s.context(), h.base, &h.shape), VLM_SUCCESS) << lastError(s.context());
    s.keep(h.shape);
    s.setTransform(h.shape, kIntoView);
    s.attachShape(h.shape);
    // Another shape made after both, so that the base's place in the compiled list matters.
    s.attachShape(s.mesh(uvSphere(12, 6).transformed(clienttest::scale(0.2f, 0.2f, 0.2f) * translate({0.0f, 0.2f, 0.9f})),
                         s.diffuse(0.8f, 0.4f, 0.3f)));
}
void instanceBaseApart(Stage& s, Held& h) { instanceWithLateBase(s, h, false); }
void instanceBaseAttached(Stage& s, Held& h) { instanceWithLateBase(s, h, true); }
void instanceBaseMovedAndAttached(Stage& s, Held& h) { instanceWithLateBase(s, h, true, true); }
void attachBase(Stage& s, Held& h) { s.attachShape(h.base); }
void moveAndAttachBase(Stage& s, Held& h)
{
    s.setTransform(h.base, kBaseMoved);
    s.attachShape(h.base);
}
void detachBase(Stage& s, Held& h)
{
    EXPECT_EQ(vlmSceneDetachShape(s.scene, h.base), VLM_SUCCESS) << lastError(s.context());
}

// ---------------------------------------------------------------------------------------------
// Data the materials read: buffers and images.

vlm_buffer colourBuffer(Stage& s, float r, float g, float b)
{
    const float values[] = {r, g, b, 1.0f, 0.1f, 0.1f, 0.1f, 1.0f};
    const vlm_buffer_desc desc = {2, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 4};
    vlm_buffer buffer = nullptr;
    EXPECT_EQ(vlmContextCreateBuffer(s.context(), &desc, values, &buffer), VLM_SUCCESS) << lastError(s.context());
    return s.keep(buffer);
}

// A diffuse whose colour is element 0 of a buffer (none: a sampler without a buffer).
vlm_material_node bufferDiffuse(Stage& s, vlm_buffer buffer, vlm_material_node* sampler)
{
    *sampler = s.node(VLM_MATERIAL_NODE_BUFFER_SAMPLER, {{"uv", 0.0f}});
    if (buffer != nullptr)
    {
        EXPECT_EQ(vlmMaterialNodeSetInputBufferData(*sampler, "data", buffer), VLM_SUCCESS) << lastError(s.context());
    }
    vlm_material_node diffuse = s.node(VLM_MATERIAL_NODE_DIFFUSE);
    EXPECT_EQ(vlmMaterialNodeSetInputN(diffuse, "color", *sampler), VLM_SUCCESS) << lastError(s.context());
    return diffuse;
}

// Which of the two data the node reads: the first, the other or none.
enum class Data
{
    First,
    Other,
    None,
};

void bufferBallOf(Stage& s, Held& h, Data data)
{
    h.buffer = colourBuffer(s, 0.9f, 0.3f, 0.2f);
    h.otherBuffer = colourBuffer(s, 0.2f, 0.4f, 0.9f);
    h.material = bufferDiffuse(s, data == Data::First ? h.buffer : data == Data::Other ? h.otherBuffer : nullptr,
                               &h.node);
    h.shape = ballInRoom(s, h.material);
}
void bufferBall(Stage& s, Held& h) { bufferBallOf(s, h, Data::First); }
void otherBufferBall(Stage& s, Held& h) { bufferBallOf(s, h, Data::Other); }
void bufferlessBall(Stage& s, Held& h) { bufferBallOf(s, h, Data::None); }
// Two balls, each coloured by a buffer of its own (the first ball's maybe none).
void twoBufferBallsOf(Stage& s, Held& h, Data data)
{
    bufferBallOf(s, h, data);
    vlm_material_node sampler = nullptr;
    s.attachShape(s.mesh(uvSphere(12, 6).transformed(clienttest::scale(0.25f, 0.25f, 0.25f) * translate({-0.6f, 0.25f, 0.4f})),
                         bufferDiffuse(s, h.otherBuffer, &sampler)));
}
void twoBufferBalls(Stage& s, Held& h) { twoBufferBallsOf(s, h, Data::First); }
void oneBufferOfTwoBalls(Stage& s, Held& h) { twoBufferBallsOf(s, h, Data::None); }
void deleteBuffer(Stage& s, Held& h) { s.deleteObject(h.buffer); }
void nullBuffer(Stage& s, Held& h)
{
    EXPECT_EQ(vlmMaterialNodeSetInputBufferData(h.node, "data", nullptr), VLM_SUCCESS) << lastError(s.context());
}
void replaceBuffer(Stage& s, Held& h)
{
    EXPECT_EQ(vlmMaterialNodeSetInputBufferData(h.node, "data", h.otherBuffer), VLM_SUCCESS) << lastError(s.context());
}

vlm_image checkerImage(Stage& s, unsigned n, float tint)
{
    return s.image(n, n, [n, tint](float u, float v) {
        const bool odd = (int(u * float(n) / 2.0f) + int(v * float(n) / 2.0f)) % 2 != 0;
        return odd ? Vec3{0.9f, 0.8f - tint, 0.2f + tint} : Vec3{0.1f, 0.2f, 0.3f};
    });
}

// A ball whose diffuse colour is an image texture.
void imageBallOf(Stage& s, Held& h, Data data)
{
    h.image = checkerImage(s, 8, 0.0f);
    h.otherImage = checkerImage(s, 4, 0.5f);
    h.node = s.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
    if (data != Data::None)
    {
        EXPECT_EQ(vlmMaterialNodeSetInputImageData(h.node, "data", data == Data::First ? h.image : h.otherImage),
                  VLM_SUCCESS)
            << lastError(s.context());
    }
    h.material = s.node(VLM_MATERIAL_NODE_DIFFUSE);
    EXPECT_EQ(vlmMaterialNodeSetInputN(h.material, "color", h.node), VLM_SUCCESS) << lastError(s.context());
    h.shape = ballInRoom(s, h.material);
}
void imageBall(Stage& s, Held& h) { imageBallOf(s, h, Data::First); }
void otherImageBall(Stage& s, Held& h) { imageBallOf(s, h, Data::Other); }
void imagelessBall(Stage& s, Held& h) { imageBallOf(s, h, Data::None); }
// What is left when the node and the image went: a diffuse of its own colour.
void plainBall(Stage& s, Held& h) { h.shape = ballInRoom(s, s.node(VLM_MATERIAL_NODE_DIFFUSE)); }
void deleteImage(Stage& s, Held& h) { s.deleteObject(h.image); }
void nullImage(Stage& s, Held& h)
{
    EXPECT_EQ(vlmMaterialNodeSetInputImageData(h.node, "data", nullptr), VLM_SUCCESS) << lastError(s.context());
}
void replaceImage(Stage& s, Held& h)
{
    EXPECT_EQ(vlmMaterialNodeSetInputImageData(h.node, "data", h.otherImage), VLM_SUCCESS) << lastError(s.context());
}

// One image both in an image-texture node and as the scene's background, the node taking it
// first or the background.
void setBackground(Stage& s, vlm_image image)
{
    EXPECT_EQ(vlmSceneSetBackgroundImage(s.scene, image), VLM_SUCCESS) << lastError(s.context());
}
void sharedImageNodeFirst(Stage& s, Held& h)
{
    imageBall(s, h);
    setBackground(s, h.image);
}
void sharedImageBackgroundFirst(Stage& s, Held& h)
{
    h.image = checkerImage(s, 8, 0.0f);
    setBackground(s, h.image);
    h.node = s.node(VLM_MATERIAL_NODE_IMAGE_TEXTURE);
    EXPECT_EQ(vlmMaterialNodeSetInputImageData(h.node, "data", h.image), VLM_SUCCESS) << lastError(s.context());
    h.material = s.node(VLM_MATERIAL_NODE_DIFFUSE);
    EXPECT_EQ(vlmMaterialNodeSetInputN(h.material, "color", h.node), VLM_SUCCESS) << lastError(s.context());
    h.shape = ballInRoom(s, h.material);
}
void deleteNodeThenImage(Stage& s, Held& h)
{
    s.deleteObject(h.node);
    s.deleteObject(h.image);
}
void deleteImageThenNode(Stage& s, Held& h)
{
    s.deleteObject(h.image);
    s.deleteObject(h.node);
}
void clearBackground(Stage& s, Held&) { setBackground(s, nullptr); }

// ---------------------------------------------------------------------------------------------
// The table.

using Step = void (*)(Stage&, Held&);

struct Row
{
    const char* name;
    Step build;  // scene A
    Step edit;   // A into B
    Step fresh;  // B built directly
};

const Row kRows[] = {
    {"EmissiveMaterialTakenOff", emissiveBall, wearOther, onlyDiffuseBall},
    {"EmissiveMaterialPutOn", diffuseBall, wearOther, onlyEmissiveBall},
    {"AddNodeRewiredToStopEmitting", emittingAddNode, rewireAddNode, dullAddNode},
    {"AddNodeRewiredToEmit", dullAddNode, rewireAddNode, emittingAddNode},
    {"InstanceAddNodeRewiredToStopEmitting", emittingAddNodeInstance, rewireAddNode, dullAddNodeInstance},
    {"InstanceAddNodeRewiredToEmit", dullAddNodeInstance, rewireAddNode, emittingAddNodeInstance},
    {"IesProfileReplaced", downLamp, replaceProfile, sideLamp},
    {"EnvironmentImageReplaced", environment, replaceEnvironmentImage, warmEnvironment},
    {"FirstOfTwoEnvironmentLightsLeaves", twoEnvironments, detachFirstEnvironment, warmEnvironment},
    {"LastOfTwoEnvironmentLightsLeaves", twoEnvironments, detachLastEnvironment, environment},
    {"BackgroundOverrideLightDeleted", backgroundOverride, deleteOverrideLight, environment},
    {"BackgroundOverrideLightLeavesTheLightList", listedBackgroundOverride, unlistOverrideLight, onlyBackgroundOverride},
    {"InstanceBaseJoinsLater", instanceBaseApart, attachBase, instanceBaseAttached},
    {"InstanceBaseMovedAndJoinsLater", instanceBaseApart, moveAndAttachBase, instanceBaseMovedAndAttached},
    {"InstanceBaseLeaves", instanceBaseAttached, detachBase, instanceBaseApart},
    {"BufferDeletedWhileWorn", bufferBall, deleteBuffer, bufferlessBall},
    {"BufferSetToNullWhileWorn", bufferBall, nullBuffer, bufferlessBall},
    {"BufferReplacedWhileWorn", bufferBall, replaceBuffer, otherBufferBall},
    {"OneOfTwoBuffersDeleted", twoBufferBalls, deleteBuffer, oneBufferOfTwoBalls},
    {"ImageDeletedWhileWorn", imageBall, deleteImage, imagelessBall},
    {"ImageSetToNullWhileWorn", imageBall, nullImage, imagelessBall},
    {"ImageReplacedByAnotherSize", imageBall, replaceImage, otherImageBall},
    {"SharedImageNodeFirstNodeThenImageDeleted", sharedImageNodeFirst, deleteNodeThenImage, plainBall},
    {"SharedImageNodeFirstImageThenNodeDeleted", sharedImageNodeFirst, deleteImageThenNode, plainBall},
    {"SharedImageBackgroundFirstNodeThenImageDeleted", sharedImageBackgroundFirst, deleteNodeThenImage, plainBall},
    {"SharedImageBackgroundCleared", sharedImageNodeFirst, clearBackground, imageBall},
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// Both sides draw the same samples: they differ by roundings only.
constexpr double kSameSamples = 0.01;

using clienttest::PathContext;

// One context per path for both tables; the scenes come and go.
clienttest::PathContexts& contexts()
{
    static clienttest::PathContexts all(kSize, kSize);
    return all;
}

class ClientEditTest : public ::testing::TestWithParam<std::tuple<Row, RenderPath>>
{
public:
    static void TearDownTestSuite() { contexts().release(); }
    static PathContext* contextFor(const RenderPath& path) { return contexts().contextFor(path); }

protected:
    static std::vector<float> render(PathContext& p)
    {
        // The light a surface takes directly and in one bounce.
        EXPECT_EQ(vlmContextSetParameter1u(p.context, "maxRecursion", 2), VLM_SUCCESS) << lastError(p.context);
        return clienttest::renderFromClear(p.context, p.colour, p.resolved, kSize, kSize, kPasses);
    }
};

TEST_P(ClientEditTest, EditedSceneRendersAsBuiltFresh)
{
    const Row& row = std::get<0>(GetParam());
    const RenderPath& path = std::get<1>(GetParam());
    PathContext* p = contextFor(path);
    ASSERT_NE(p, nullptr);
    std::vector<float> edited, fresh;
    {
        Stage stage(p->context);
        Held held;
        row.build(stage, held);
        render(*p);
        row.edit(stage, held);
        edited = render(*p);
    }
    {
        Stage stage(p->context);
        Held held;
        row.fresh(stage, held);
        fresh = render(*p);
    }
    ASSERT_GT(clienttest::imageMean(fresh), 0.0) << "the fresh scene is black";
    const double difference = clienttest::blockDifference(fresh, edited, kSize, kSize);
    RecordProperty("blockDifference", std::to_string(difference));
    EXPECT_LT(difference, kSameSamples) << row.name << " on the " << path.name << " path: fresh mean "
                                        << clienttest::imageMean(fresh) << ", edited mean "
                                        << clienttest::imageMean(edited);
}

// ---------------------------------------------------------------------------------------------
// Holders of shared objects deleted in every order: an image in an image-texture node and as the
// scene's background, an environment light in the scene and as its overrides, the camera. Every
// call succeeds, the renders between them too, and nothing is used after it went (the leak and
// address checkers of the sanitizer builds see the rest).

enum class Call
{
    NodeTakesImage,     // the image-texture node (worn by the ball) takes the image
    BackgroundIsImage,  // the scene's background image
    BackgroundCleared,
    Overrides,          // the environment light becomes all four environment overrides
    AttachLight,        // the environment light joins the scene's lights
    Render,
    DeleteNode,
    DeleteImage,
    DeleteLight,
    DeleteLightImage,   // the environment light's own image
    DeleteCamera,
    NewCamera,          // a camera in place of the deleted one
    DeleteScene,
};

struct Sequence
{
    const char* name;
    std::vector<Call> calls;
};

const Sequence kSequences[] = {
    {"NodeThenBackgroundNodeDeletedFirst",
     {Call::NodeTakesImage, Call::BackgroundIsImage, Call::Render, Call::DeleteNode, Call::DeleteImage, Call::Render}},
    {"NodeThenBackgroundNoRender", {Call::NodeTakesImage, Call::BackgroundIsImage, Call::DeleteNode, Call::DeleteImage}},
    {"NodeThenBackgroundImageDeletedFirst",
     {Call::NodeTakesImage, Call::BackgroundIsImage, Call::Render, Call::DeleteImage, Call::Render, Call::DeleteNode}},
    {"BackgroundThenNodeNodeDeletedFirst",
     {Call::BackgroundIsImage, Call::NodeTakesImage, Call::Render, Call::DeleteNode, Call::DeleteImage, Call::Render}},
    {"BackgroundThenNodeImageDeletedFirst",
     {Call::BackgroundIsImage, Call::NodeTakesImage, Call::Render, Call::DeleteImage, Call::DeleteNode, Call::Render}},
    {"BackgroundClearedNodeKeepsImage",
     {Call::NodeTakesImage, Call::BackgroundIsImage, Call::Render, Call::BackgroundCleared, Call::Render,
      Call::DeleteImage, Call::Render, Call::DeleteNode}},
    {"SceneDeletedBeforeImage",
     {Call::NodeTakesImage, Call::BackgroundIsImage, Call::Render, Call::DeleteNode, Call::DeleteScene,
      Call::DeleteImage}},
    {"SceneDeletedBeforeNodeAndImage",
     {Call::NodeTakesImage, Call::BackgroundIsImage, Call::DeleteScene, Call::DeleteImage, Call::DeleteNode}},
    {"OverrideLightInTheSceneDeleted",
     {Call::AttachLight, Call::Overrides, Call::Render, Call::DeleteLight, Call::Render, Call::DeleteLightImage}},
    {"OverrideLightOutsideTheSceneDeleted", {Call::Overrides, Call::Render, Call::DeleteLight, Call::Render}},
    {"OverrideLightImageDeletedFirst",
     {Call::Overrides, Call::Render, Call::DeleteLightImage, Call::Render, Call::DeleteLight, Call::Render}},
    {"SceneDeletedBeforeOverrideLight", {Call::AttachLight, Call::Overrides, Call::Render, Call::DeleteScene,
                                         Call::DeleteLight, Call::DeleteLightImage}},
    {"CameraDeletedAndReplaced", {Call::Render, Call::DeleteCamera, Call::NewCamera, Call::Render}},
    {"SceneDeletedBeforeCamera", {Call::Render, Call::DeleteScene, Call::DeleteCamera}},
};

void PrintTo(const Sequence& sequence, std::ostream* os) { *os << sequence.name; }

// One sequence on one path, in a scene of its own in the shared context of the path.
class SequenceRun
{
public:
    SequenceRun(PathContext& p) : m_p(p)
    {
        EXPECT_EQ(vlmContextCreateScene(p.context, &m_scene), VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetScene(p.context, m_scene), VLM_SUCCESS) << lastError(p.context);
        newCamera();
        EXPECT_EQ(vlmContextCreateMaterialSystem(p.context, 0, &m_materials), VLM_SUCCESS);
        const Geometry g = ball();
        const std::vector<vlm_int> faces(g.indices.size() / 3, 3);
        EXPECT_EQ(vlmContextCreateMesh(p.context, &g.positions[0].x, g.positions.size(), 12, &g.normals[0].x,
                                       g.normals.size(), 12, g.uvs.data(), g.uvs.size() / 2, 8, g.indices.data(), 4,
                                       g.indices.data(), 4, g.indices.data(), 4, faces.data(), faces.size(), &m_ball),
                  VLM_SUCCESS)
            << lastError(p.context);
        EXPECT_EQ(vlmSceneAttachShape(m_scene, m_ball), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_DIFFUSE, &m_diffuse), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_IMAGE_TEXTURE, &m_node), VLM_SUCCESS);
        EXPECT_EQ(vlmMaterialNodeSetInputN(m_diffuse, "color", m_node), VLM_SUCCESS);
        EXPECT_EQ(vlmShapeSetMaterial(m_ball, m_diffuse), VLM_SUCCESS);
        m_image = image(0.8f);
        m_lightImage = image(0.3f);
        EXPECT_EQ(vlmContextCreateEnvironmentLight(p.context, &m_light), VLM_SUCCESS);
        EXPECT_EQ(vlmEnvironmentLightSetImage(m_light, m_lightImage), VLM_SUCCESS) << lastError(p.context);
    }

    ~SequenceRun()
    {
        EXPECT_EQ(vlmContextSetScene(m_p.context, nullptr), VLM_SUCCESS);
        for (void* o : {static_cast<void*>(m_scene), static_cast<void*>(m_ball), static_cast<void*>(m_node),
                        static_cast<void*>(m_diffuse), static_cast<void*>(m_image), static_cast<void*>(m_light),
                        static_cast<void*>(m_lightImage), static_cast<void*>(m_camera),
                        static_cast<void*>(m_materials)})
        {
            if (o != nullptr)
            {
                EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS) << lastError(m_p.context);
            }
        }
    }

    void run(Call call)
    {
        vlm_context c = m_p.context;
        switch (call)
        {
        case Call::NodeTakesImage:
            EXPECT_EQ(vlmMaterialNodeSetInputImageData(m_node, "data", m_image), VLM_SUCCESS) << lastError(c);
            break;
        case Call::BackgroundIsImage:
            EXPECT_EQ(vlmSceneSetBackgroundImage(m_scene, m_image), VLM_SUCCESS) << lastError(c);
            break;
        case Call::BackgroundCleared:
            EXPECT_EQ(vlmSceneSetBackgroundImage(m_scene, nullptr), VLM_SUCCESS) << lastError(c);
            break;
        case Call::Overrides:
            for (vlm_uint slot : {VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFRACTION,
                                  VLM_SCENE_ENVIRONMENT_OVERRIDE_TRANSPARENCY, VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND})
                EXPECT_EQ(vlmSceneSetEnvironmentOverride(m_scene, slot, m_light), VLM_SUCCESS) << lastError(c);
            break;
        case Call::AttachLight:
            EXPECT_EQ(vlmSceneAttachLight(m_scene, m_light), VLM_SUCCESS) << lastError(c);
            break;
        case Call::Render:
            if (m_scene != nullptr)
                clienttest::renderFromClear(c, m_p.colour, m_p.resolved, kSize, kSize, 1);
            break;
        case Call::DeleteNode: drop(m_node); break;
        case Call::DeleteImage: drop(m_image); break;
        case Call::DeleteLight: drop(m_light); break;
        case Call::DeleteLightImage: drop(m_lightImage); break;
        case Call::DeleteCamera: drop(m_camera); break;
        case Call::NewCamera: newCamera(); break;
        case Call::DeleteScene: drop(m_scene); break;
        }
    }

private:
    template <class T>
    void drop(T& object)
    {
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS) << lastError(m_p.context);
        object = nullptr;
    }

    void newCamera()
    {
        EXPECT_EQ(vlmContextCreateCamera(m_p.context, &m_camera), VLM_SUCCESS);
        EXPECT_EQ(vlmCameraLookAt(m_camera, 0, 1.6f, 3.2f, 0, 0.45f, 0, 0, 1, 0), VLM_SUCCESS);
        EXPECT_EQ(vlmSceneSetCamera(m_scene, m_camera), VLM_SUCCESS) << lastError(m_p.context);
    }

    vlm_image image(float tint)
    {
        const float texels[] = {tint, 0.5f, 0.2f, 1.0f, 0.2f, tint, 0.5f, 1.0f,
                                0.5f, 0.2f, tint, 1.0f, tint, tint, 0.2f, 1.0f};
        const vlm_image_desc desc = {2, 2, 1, 0, 0};
        vlm_image created = nullptr;
        EXPECT_EQ(vlmContextCreateImage(m_p.context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels, &created),
                  VLM_SUCCESS)
            << lastError(m_p.context);
        return created;
    }

    PathContext& m_p;
    vlm_scene m_scene = nullptr;
    vlm_camera m_camera = nullptr;
    vlm_material_system m_materials = nullptr;
    vlm_shape m_ball = nullptr;
    vlm_material_node m_diffuse = nullptr;
    vlm_material_node m_node = nullptr;
    vlm_image m_image = nullptr;
    vlm_image m_lightImage = nullptr;
    vlm_light m_light = nullptr;
};

class ClientHolderOrderTest : public ::testing::TestWithParam<std::tuple<Sequence, RenderPath>>
{
public:
    static void TearDownTestSuite() { contexts().release(); }
};

TEST_P(ClientHolderOrderTest, EveryCallSucceeds)
{
    const Sequence& sequence = std::get<0>(GetParam());
    PathContext* p = ClientEditTest::contextFor(std::get<1>(GetParam()));
    ASSERT_NE(p, nullptr);
    SequenceRun run(*p);
    for (Call call : sequence.calls)
        run.run(call);
}

INSTANTIATE_TEST_SUITE_P(Table, ClientHolderOrderTest,
                         ::testing::Combine(::testing::ValuesIn(kSequences), ::testing::ValuesIn(clienttest::kBothPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<Sequence, RenderPath>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

INSTANTIATE_TEST_SUITE_P(Table, ClientEditTest,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(clienttest::kBothPaths)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, RenderPath>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });
}  // namespace
