// The engine interface's object functions: creation, setters and readers by name, links, scene
// attachment, ownership and read-back.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/light/AnalyticLights.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/posteffect/SmallEffects.h>
#include <orvell/posteffect/BloomColorSpace.h>
#include <orvell/posteffect/ToneMapping.h>
#include <orvell/scene/Camera.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/scene/Scene.h>

#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;
using OrvellApiTest::CountingObserver;

namespace
{
// Supplies only an engine on the CPU, without a scene or context. Each test makes the objects it
// needs and ends its own hold on them with releaseObject.
struct ObjectApiTest : OrvellApiTest::CpuApiTest {};
}  // namespace

TEST_F(ObjectApiTest, CameraIsCreatedWithItsDefaultsAndName)
{
    Camera* camera = CreateCamera(api.get(), "cam0");
    ASSERT_NE(camera, nullptr);
    EXPECT_STREQ(camera->getName(), "cam0");
    // The count leaves out the creator's hold: a new object stands at 0, and a single
    // releaseObject ends it.
    EXPECT_EQ(camera->getRefCount(), 0);
    Camera reference;
    const CameraData a = camera->getCameraData();
    const CameraData b = reference.getCameraData();
    // The comparison covers every byte of the struct, so a field added to CameraData is checked
    // without a change here.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    releaseObject(camera);

    // A name of 256 characters or more is replaced.
    Camera* longName = CreateCamera(api.get(), std::string(300, 'x').c_str());
    // The whole name gives way to the marker text; the 300 characters are not cut to a shorter
    // name.
    EXPECT_STREQ(longName->getName(), "NAME_LENGTH_ERROR");
    releaseObject(longName);
}

TEST_F(ObjectApiTest, LightKindsMakeTheirClasses)
{
    struct Case
    {
        // The number CreateLight takes. It is the interface's own numbering and is mapped to a
        // light type, so the two fields need not agree.
        s32 m_kind;
        s32 m_lightType;
    };
    for (const Case c : {Case{0, LIGHT_POINT}, Case{1, LIGHT_SPOT}, Case{2, LIGHT_DIRECTIONAL}, Case{6, LIGHT_GONIOPHOTO}})
    {
        LightBase* light = CreateLight(api.get(), "l", c.m_kind);
        ASSERT_NE(light, nullptr) << c.m_kind;
        EXPECT_EQ(light->getLightType(), c.m_lightType);
        EXPECT_EQ(light->getNodeType(), NODE_LIGHT);
        EXPECT_STREQ(light->getName(), "l");
        releaseObject(light);
    }
    // These kinds answer null with code 0, so the null pointer is a caller's only sign of failure.
    // Environment and sky lights have creation functions of their own.
    for (s32 kind : {3, 4, 5, 7, -1, 99})
    {
        EXPECT_EQ(CreateLight(api.get(), "l", kind), nullptr) << kind;
        EXPECT_EQ(getLastError(api.get()), 0) << kind;
    }
}

TEST_F(ObjectApiTest, PostEffectKinds)
{
    PostEffectBase* down = CreatePostEffect(api.get(), "name", 1);
    // A dynamic_cast of null is null, so this covers a failed creation as well. It is fatal
    // because the next line reads the name through the pointer.
    ASSERT_NE(dynamic_cast<DownSamplerGpu*>(down), nullptr);
    // The name argument is not given to the effect, unlike those for cameras and lights.
    EXPECT_STRNE(down->getName(), "name");
    releaseObject(down);
    PostEffectBase* norm = CreatePostEffect(api.get(), "", 2);
    EXPECT_NE(dynamic_cast<NormalizationFilterGpu*>(norm), nullptr);
    releaseObject(norm);
    PostEffectBase* gamma = CreatePostEffect(api.get(), "", 4);
    EXPECT_NE(dynamic_cast<GammaCorrectionFilterGpu*>(gamma), nullptr);
    releaseObject(gamma);
    PostEffectBase* shadow = CreatePostEffect(api.get(), "", 6);
    EXPECT_NE(dynamic_cast<NormalizationFilterShadow*>(shadow), nullptr);
    releaseObject(shadow);

    PostEffectBase* colorSpace = CreatePostEffect(api.get(), "", 3);
    EXPECT_NE(dynamic_cast<ColorSpaceFilterGpu*>(colorSpace), nullptr);
    releaseObject(colorSpace);
    PostEffectBase* simple = CreatePostEffect(api.get(), "", 5);
    EXPECT_NE(dynamic_cast<SimpleToneMapping*>(simple), nullptr);
    releaseObject(simple);
    PostEffectBase* bloom = CreatePostEffect(api.get(), "", 7);
    EXPECT_NE(dynamic_cast<BloomFilter*>(bloom), nullptr);
    releaseObject(bloom);
    // Tone mapping on the host without compute devices, on the device with one.
    PostEffectBase* hostTone = CreatePostEffect(api.get(), "", 0);
    EXPECT_NE(dynamic_cast<ToneMappingCpu*>(hostTone), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    releaseObject(hostTone);
    {
        // The same kind 0 makes a different class on this engine, so the result depends on the
        // engine's devices as well as on the kind. The effect is released before the block ends
        // the engine's holder.
        ApiHolder gpuApi(create(DEVICE_CPU | 1u, 64, 64, 0));
        ASSERT_NE(gpuApi.impl(), nullptr);
        PostEffectBase* deviceTone = CreatePostEffect(gpuApi.get(), "", 0);
        EXPECT_NE(dynamic_cast<ToneMappingGpu*>(deviceTone), nullptr);
        releaseObject(deviceTone);
    }

    // Kinds run from 0 to 7, so these are the first values outside on either side. As with lights,
    // an unknown kind is null with code 0.
    for (s32 kind : {8, -1})
    {
        EXPECT_EQ(CreatePostEffect(api.get(), "", kind), nullptr);
        EXPECT_EQ(getLastError(api.get()), 0);
    }
}

TEST_F(ObjectApiTest, DataBufferCopiesTheDataAndIsRegistered)
{
    const float data[6] = {1, 2, 3, 4, 5, 6};
    DataBufferManager* manager = getDataBufferManager(api.get());
    ASSERT_NE(manager, nullptr);
    // The count is in elements, not floats: 3 elements of 2 channels take up the six values, and 3
    // * 2 * 4 bytes gives the size of 24 checked below.
    DataBuffer* buffer = CreateDataBuffer(api.get(), "b", data, 3, DataBuffer::TYPE_FLOAT32, 2);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->getSize(), 24u);
    EXPECT_EQ(buffer->getChannels(), 2u);
    EXPECT_EQ(std::memcmp(buffer->begin(), data, sizeof(data)), 0);
    EXPECT_EQ(manager->getNumDataBuffers(), 1u);
    // Creation registered the buffer with the manager, so it is taken out before its release. The
    // refused cases below rely on the number being back at zero.
    manager->remove(buffer);
    releaseObject(buffer);

    struct Bad
    {
        const void* m_data;
        s32 m_count;
        s32 m_type;
        s32 m_channels;
        // The error code expected: 1 for a count, type or channel number out of range, 14 for data
        // that is missing although the count is above zero.
        int m_code;
    };
    const Bad bad[] = {
        {data, -1, DataBuffer::TYPE_FLOAT32, 1, 1},
        {data, 1, DataBuffer::TYPE_FLOAT32, 0, 1},
        {data, 1, DataBuffer::TYPE_FLOAT32, -2, 1},
        {data, 1, 7, 1, 1},
        {data, 1, -1, 1, 1},
        {nullptr, 2, DataBuffer::TYPE_INT32, 1, 14},
    };
    for (const Bad& b : bad)
    {
        EXPECT_EQ(CreateDataBuffer(api.get(), "b", b.m_data, b.m_count, b.m_type, b.m_channels), nullptr);
        EXPECT_EQ(getLastError(api.get()), b.m_code);
        // A refused call must leave no half-made buffer behind in the manager.
        EXPECT_EQ(manager->getNumDataBuffers(), 0u);
    }
    // Large counts stay exact: 2^30 elements of 4 channels is 16 GiB, beyond 32 bits; the size is
    // computed without truncation (the allocation itself may be refused, but nothing is registered
    // at a wrong size).
    u64 bytes = 0;
    // The bytes are 2^30 elements * 4 channels * 4 bytes each = 2^34. Reduced to 32 bits that
    // product would be 0, so a cut would pass for an empty buffer.
    ASSERT_TRUE(DataBuffer::computeByteCount(u64(1) << 30, 4, &bytes));
    EXPECT_EQ(bytes, u64(1) << 34);

    // An empty buffer needs no data.
    DataBuffer* empty = CreateDataBuffer(api.get(), "e", nullptr, 0, DataBuffer::TYPE_INT32, 1);
    // Null data is accepted here because the count is 0; with a count of 2 it gave code 14 above.
    // The empty buffer is registered too, so it has to be removed like a full one.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->getSize(), 0u);
    manager->remove(empty);
    releaseObject(empty);
}

TEST_F(ObjectApiTest, CameraSettersNotifyWith128OnlyForKnownNames)
{
    Camera* camera = CreateCamera(api.get(), "c");
    CountingObserver observer;
    camera->addObserver(&observer);
    // The setter finds the parameter in any letter case.
    set1f(api.get(), camera, "FOV", 40.0f);
    EXPECT_EQ(camera->getFov(), 40.0f);
    set1f(api.get(), camera, "nosuchname", 1.0f);
    EXPECT_EQ(getLastError(api.get()), 0);
    // Two calls were made and one notification arrived, so the unknown name neither notified nor
    // set an error. Lights behave differently, as the next test shows.
    EXPECT_EQ(observer.m_flags, std::vector<s32>({CHANGE_CAMERA}));
    // The observer lives on the stack, so it is taken off before the camera is released and before
    // it goes out of scope itself.
    camera->removeObserver(&observer);
    releaseObject(camera);
}

TEST_F(ObjectApiTest, LightSettersAndNamedCases)
{
    LightBase* spot = CreateLight(api.get(), "s", 1);
    CountingObserver observer;
    spot->addObserver(&observer);

    set1f(api.get(), spot, "Intensity", 5.0f);
    float out[4] = {};
    // The answer is the number of floats, which is 4 even for a single value; that value stands in
    // the first place.
    ASSERT_EQ(get4f(api.get(), spot, "intensity", out), 4);
    EXPECT_EQ(out[0], 5.0f);
    EXPECT_EQ(out[1], 0.0f);

    // The cone is the same whichever order the angles come in.
    set4f(api.get(), spot, "falloffangle", 0.2f, 0.5f, 0.f, 0.f);
    // The light keeps cosines, and the smaller angle is the inner one. For 0.2 and 0.5 that gives
    // about 0.980 inside and 0.878 outside, so the inner cosine is the larger.
    const float inner = static_cast<SpotLight*>(spot)->getCosInner();
    const float outer = static_cast<SpotLight*>(spot)->getCosOuter();
    set4f(api.get(), spot, "falloffangle", 0.5f, 0.2f, 0.f, 0.f);
    EXPECT_EQ(static_cast<SpotLight*>(spot)->getCosInner(), inner);
    EXPECT_EQ(static_cast<SpotLight*>(spot)->getCosOuter(), outer);
    EXPECT_NEAR(inner, std::cos(0.2f), 1e-6f);

    set1f(api.get(), spot, "fallofftype", 1.0f);
    EXPECT_EQ(spot->getFallOffType(), 1);
    // The float becomes a whole number without rounding up, so 0.5 selects type 0.
    set1f(api.get(), spot, "fallofftype", 0.5f);
    EXPECT_EQ(spot->getFallOffType(), 0);

    // An unknown name: code 1 and the log line, after the light was notified.
    observer.m_flags.clear();
    OrvellApiTest::clearLog();
    set1f(api.get(), spot, "nosuchname", 1.0f);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_TRUE(OrvellApiTest::logContains("Not found nosuchname\n"));
    // A light notifies its observers even when the name is unknown, where a camera stays silent.
    EXPECT_EQ(observer.m_flags.size(), 1u);

    // "fov" is no light parameter.
    EXPECT_EQ(get4f(api.get(), spot, "fov", out), 0);
    EXPECT_EQ(getLastError(api.get()), 0);

    set1u(api.get(), spot, "lightgroup", 7);
    // Group numbers are held to an upper limit of 3, so 7 ends as 3. The value 0xFFFFFFFF below is
    // taken as -1 and kept, not limited to 3.
    EXPECT_EQ(spot->getGroupId(), 3);
    set1u(api.get(), spot, "lightgroup", 0xFFFFFFFFu);
    EXPECT_EQ(spot->getGroupId(), -1);
    observer.m_flags.clear();
    set1u(api.get(), spot, "other", 1);
    // The integer setter also notifies for a name it does not know.
    EXPECT_EQ(observer.m_flags.size(), 1u);

    spot->removeObserver(&observer);
    releaseObject(spot);

    LightBase* directional = CreateLight(api.get(), "d", 2);
    set1f(api.get(), directional, "angle", 5.0f);
    // The angle is limited to the range from 0 to pi: 5 ends as pi, and -1 below ends as 0.
    EXPECT_NEAR(static_cast<DirectionalLight*>(directional)->getSoftnessAngle(), 3.14159265f, 1e-6f);
    set1f(api.get(), directional, "angle", -1.0f);
    EXPECT_EQ(static_cast<DirectionalLight*>(directional)->getSoftnessAngle(), 0.0f);
    releaseObject(directional);
}

TEST_F(ObjectApiTest, NamesAndObjectsThatAreRefused)
{
    Camera* camera = CreateCamera(api.get(), "c");
    // Null objects: setters do nothing with code 0; get4f code 14; get1u and getNode code 1.
    set1f(api.get(), nullptr, "fov", 1.0f);
    EXPECT_EQ(getLastError(api.get()), 0);
    set1u(api.get(), nullptr, "layer", 1);
    EXPECT_EQ(getLastError(api.get()), 0);
    // The nines make a write visible: after the refused call the array must still hold them.
    float out[4] = {9, 9, 9, 9};
    EXPECT_EQ(get4f(api.get(), nullptr, "fov", out), 0);
    EXPECT_EQ(getLastError(api.get()), 14);
    EXPECT_EQ(out[0], 9.0f);
    EXPECT_EQ(get1u(api.get(), nullptr, "type"), 0u);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_EQ(getNode(api.get(), nullptr, "envlight"), nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    // The text setter reports a null object with code 1, where the number setters above stay at 0.
    setString(api.get(), nullptr, "name", "x");
    EXPECT_EQ(getLastError(api.get()), 1);

    // Names of 128 characters or more are refused rather than cut, and change nothing.
    const std::string longName = "fov" + std::string(130, ' ');
    set1f(api.get(), camera, longName.c_str(), 12.0f);
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_NE(camera->getFov(), 12.0f);
    EXPECT_EQ(get4f(api.get(), camera, longName.c_str(), out), 0);
    EXPECT_EQ(getLastError(api.get()), 4);
    // A null name has its own code, 14, apart from the 4 for one that is too long.
    set1f(api.get(), camera, nullptr, 1.0f);
    EXPECT_EQ(getLastError(api.get()), 14);

    // get1u "type" answers any object's node type; the name is compared exactly.
    EXPECT_EQ(get1u(api.get(), camera, "type"), u32(NODE_CAMERA));
    // An unknown name gives 0, which can be told from the camera's type only if that type is not
    // 0.
    EXPECT_EQ(get1u(api.get(), camera, "Type"), 0u);

    setString(api.get(), camera, "name", "renamed");
    EXPECT_STREQ(camera->getName(), "renamed");
    // The text setter also compares names exactly, so this call changes nothing, although set1f
    // takes "FOV" for the same object.
    setString(api.get(), camera, "Name", "again");
    EXPECT_STREQ(camera->getName(), "renamed");
    releaseObject(camera);
}

TEST_F(ObjectApiTest, SceneLinksAndAttachment)
{
    // The scene is made directly, so it belongs to no context here, yet releaseObject ends it like
    // the objects made through the interface.
    Scene* scene = new Scene();
    LightBase* point = CreateLight(api.get(), "p", 0);

    // Only image-based and sky lights fill the environment slots.
    setNode(api.get(), scene, "envlight", point);
    EXPECT_EQ(getLastError(api.get()), 0);
    // The point light is passed over with code 0, so only the empty slot shows that it was not
    // taken. Index -1 is the main environment light that "envlight" stands for.
    EXPECT_EQ(scene->getEnvironmentLight(-1), nullptr);
    EXPECT_EQ(getNode(api.get(), scene, "envlight"), nullptr);
    setNode(api.get(), scene, "backgroundplane", nullptr);
    EXPECT_EQ(getNode(api.get(), scene, "backgroundplane"), nullptr);
    EXPECT_EQ(getNode(api.get(), scene, "Envlight"), nullptr);

    // Attach and detach: the scene must be a scene and the object present.
    Camera* camera = CreateCamera(api.get(), "c");
    sceneAttach(api.get(), scene, camera);
    EXPECT_EQ(getLastError(api.get()), 0);
    // Attaching a camera makes it the scene's camera.
    EXPECT_EQ(scene->getCamera(), camera);
    sceneAttach(api.get(), scene, nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    // The first argument must be a scene. Attaching checks this as detaching does below, and both
    // answer code 1.
    sceneAttach(api.get(), camera, point);
    EXPECT_EQ(getLastError(api.get()), 1);
    sceneAttach(api.get(), nullptr, point);
    EXPECT_EQ(getLastError(api.get()), 1);
    sceneDetach(api.get(), point, camera);
    EXPECT_EQ(getLastError(api.get()), 1);

    sceneAttach(api.get(), scene, point);
    EXPECT_TRUE(scene->contains(point));
    sceneDetach(api.get(), scene, point);
    EXPECT_FALSE(scene->contains(point));
    EXPECT_EQ(getLastError(api.get()), 0);

    // The scene gives back its hold on the camera; the creators' holds end last.
    releaseObject(scene);
    releaseObject(point);
    releaseObject(camera);
}

TEST_F(ObjectApiTest, PostEffectLinksAndParameters)
{
    PostEffectBase* effect = CreatePostEffect(api.get(), "", 1);
    FrameBufferBase* a = createFrameBuffer(0, nullptr);
    FrameBufferBase* b = createFrameBuffer(0, nullptr);
    // The link name is matched in any letter case.
    setNode(api.get(), effect, "IN", a);
    setNode(api.get(), effect, "out", b);
    EXPECT_EQ(effect->getSrc(), a);
    EXPECT_EQ(effect->getDst(), b);
    // A null buffer is refused and the old link stays. This differs from a scene's environment
    // light, where null clears the slot.
    setNode(api.get(), effect, "in", nullptr);
    EXPECT_EQ(getLastError(api.get()), 1);
    EXPECT_EQ(effect->getSrc(), a);
    setNode(api.get(), nullptr, "in", a);
    EXPECT_EQ(getLastError(api.get()), 1);

    set1f(api.get(), effect, "DownSample.Scale", 4.0f);
    // The parameter arrives as a float and is kept as a whole number.
    EXPECT_EQ(static_cast<DownSamplerGpu*>(effect)->getScale(), 4);

    // The effect still points to both buffers, so it is released before them.
    releaseObject(effect);
    releaseObject(a);
    releaseObject(b);
}

TEST_F(ObjectApiTest, FrameBufferResolutionClearAndReadBack)
{
    FrameBufferBase* fb = createFrameBuffer(0, nullptr);
    // Fractions are dropped, not rounded: 8.9 by 4.2 becomes 8 by 4, and the 32 pixels below fill
    // exactly that.
    set4f(api.get(), fb, "resolution", 8.9f, 4.2f, 0.f, 0.f);
    EXPECT_EQ(fb->getSize().x, 8);
    EXPECT_EQ(fb->getSize().y, 4);
    std::vector<float4> pixels(32, make_float4(1.f, 2.f, 3.f, 4.f));
    fb->writeRect(0, 8, 0, 4, pixels.data());

    std::vector<float4> out(2, make_float4(0.f, 0.f, 0.f, 0.f));
    // The bounds are the first and past-the-end column, then the same for rows. Columns 1 and 2 of
    // row 2 make two pixels, the size of the output, and out[1] is column 2.
    readFrameBuffer(api.get(), fb, 1, 3, 2, 3, out.data());
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(out[1].z, 3.0f);
    EXPECT_NE(getFrameBufferHandle(api.get(), fb), 0u);

    // A rectangle outside the frame is refused by the frame buffer.
    readFrameBuffer(api.get(), fb, 0, 9, 0, 1, out.data());
    EXPECT_EQ(getLastError(api.get()), 4);

    frameBufferClear(api.get(), fb);
    readFrameBuffer(api.get(), fb, 1, 3, 2, 3, out.data());
    EXPECT_EQ(out[1].z, 0.0f);

    // Other objects: nothing, code 0.
    Camera* camera = CreateCamera(api.get(), "c");
    // The sevens show whether the call wrote anything, since its code is 0 either way.
    out[0] = make_float4(7.f, 7.f, 7.f, 7.f);
    readFrameBuffer(api.get(), camera, 0, 1, 0, 1, out.data());
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_EQ(out[0].x, 7.0f);
    frameBufferClear(api.get(), camera);
    EXPECT_EQ(getLastError(api.get()), 0);
    // Zero means no handle; a real frame buffer gave a non-zero one above.
    EXPECT_EQ(getFrameBufferHandle(api.get(), camera), 0u);
    releaseObject(camera);
    releaseObject(fb);
}

TEST_F(ObjectApiTest, ReleaseObjectAndMatchNodeParameter)
{
    releaseObject(nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
    Camera* camera = CreateCamera(api.get(), "c");
    camera->addRef();
    releaseObject(camera);
    // The added reference raised the count to 1, and this release took it back to 0. The camera is
    // still alive, held by its creator until the last release.
    EXPECT_EQ(camera->getRefCount(), 0);
    // With no object, the name alone decides. With one, its node type must fit as well, so the
    // camera fails for a light parameter although the names agree.
    EXPECT_TRUE(matchNodeParameter(nullptr, "envlight", NODE_LIGHT, "envlight"));
    EXPECT_FALSE(matchNodeParameter(camera, "envlight", NODE_LIGHT, "envlight"));
    EXPECT_TRUE(matchNodeParameter(camera, "cam", NODE_CAMERA, "cam"));
    // The whole name must be equal; a common beginning is not enough.
    EXPECT_FALSE(matchNodeParameter(camera, "cam", NODE_CAMERA, "camera"));
    releaseObject(camera);
    freeData(api.get(), nullptr);
    EXPECT_EQ(getLastError(api.get()), 0);
}

TEST_F(ObjectApiTest, DeserialisingNeedsARenderContextAndMissingFilesAreOnlyLogged)
{
    const char bytes[8] = {};
    Camera* camera = CreateCamera(api.get(), "c");
    // The object is refused for its type, so the zero bytes never have to form a valid context.
    deserializeContext(api.get(), camera, bytes, sizeof(bytes));
    EXPECT_EQ(getLastError(api.get()), 1);
    deserializeContext(api.get(), nullptr, bytes, sizeof(bytes));
    EXPECT_EQ(getLastError(api.get()), 1);
    releaseObject(camera);

    // A missing file is only logged; the last error is left as it was.
    setLastError(42);
    OrvellApiTest::clearLog();
    loadContextFromFile(api.get(), "/nonexistent/context.bin", nullptr);
    EXPECT_EQ(getLastError(api.get()), 42);
    EXPECT_TRUE(OrvellApiTest::logContains("The file /nonexistent/context.bin was empty\n"));
    // The last error is set without an engine, so the marker is taken back here to keep it out of
    // later checks.
    setLastError(0);
}

TEST_F(ObjectApiTest, EnvironmentLightsFillTheSceneSlots)
{
    LightBase* ibl = CreateEnvLight(api.get(), "env");
    LightBase* sky = CreateSkyLight(api.get(), "sky");
    ASSERT_NE(ibl, nullptr);
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(ibl->getLightType(), LIGHT_IBL);
    EXPECT_EQ(sky->getLightType(), LIGHT_SKY);
    EXPECT_STREQ(sky->getName(), "sky");

    // The named cases reach their own kind only, with code 0.
    set1f(api.get(), sky, "turbidity", 4.0f);
    EXPECT_EQ(getLastError(api.get()), 0);
    set1f(api.get(), ibl, "useis", 0.0f);
    EXPECT_EQ(getLastError(api.get()), 0);
    // The name belongs to sky lights, so it has no effect here but still counts as known: code 0,
    // where a name no light has gives 1.
    set1f(api.get(), ibl, "turbidity", 4.0f);
    EXPECT_EQ(getLastError(api.get()), 0);

    Scene* scene = new Scene();
    setNode(api.get(), scene, "envlight", sky);
    EXPECT_EQ(getNode(api.get(), scene, "envlight"), sky);
    // This name fills the override slot 3 and leaves the main slot alone.
    setNode(api.get(), scene, "envlight.spec.refl", ibl);
    EXPECT_EQ(scene->getEnvironmentLight(3), ibl);
    // The main environment light is answered whatever the overrides.
    EXPECT_EQ(getNode(api.get(), scene, "envlight"), sky);
    setNode(api.get(), scene, "background", ibl);
    EXPECT_EQ(getNode(api.get(), scene, "background"), ibl);
    setNode(api.get(), scene, "envlight", nullptr);
    // Null clears the main slot, and the query then answers null; it does not fall back to the
    // override set above.
    EXPECT_EQ(getNode(api.get(), scene, "envlight"), nullptr);

    // The scene still refers to the lights, so it goes first.
    releaseObject(scene);
    releaseObject(ibl);
    releaseObject(sky);
}
