/*
 * Checks the light exports on all six light kinds: defaults, transforms, group ids, radiant power,
 * the info size protocol, portals and IES images. The tests write through the setters and read
 * back either through vlmLightGetInfo, wrapped by Info, or directly from the node with Stored,
 * which bypasses the export. Refused calls are followed by a read that shows the old value is
 * still there. The IES tests also make the recorder fail on graph events, to see what a light
 * keeps when a listener refuses a change or a deletion.
 */
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>

#include "ObjectsFixture.h"
#include "api/PortalListChange.h"

using VelkorLumetra::float3;
using VelkorLumetra::matrix;

namespace {

class Light : public ObjectsTest {
 protected:
  // Passes sizeof(T) as the buffer size, so T must have the type the key is answered in; a wrong T
  // shows up as a failed status rather than a partly filled value.
  template <class T>
  vlm_int Info(HalvexSG::Node* light, vlm_uint key, T& out, size_t* sizeRet = nullptr) {
    return vlmLightGetInfo(light, key, sizeof(T), &out, sizeRet);
  }
};

TEST_F(Light, SixKindsAnswerTheirKindAndDefaults) {
  // The order matters: the kind reported for key 0x801 is compared with a counter that runs from 1
  // for the point light to 6 for the IES light.
  const NodeTypes kinds[] = {NodeTypes::PointLight,       NodeTypes::DirectionalLight, NodeTypes::SpotLight,
                             NodeTypes::EnvironmentLight, NodeTypes::SkyLight,         NodeTypes::IESLight};
  vlm_uint expected = 1;
  for (NodeTypes kind : kinds) {
    HalvexSG::Node* light = MakeNode(kind);
    vlm_uint value = 0;
    ASSERT_EQ(Info(light, 0x801, value), VLM_SUCCESS);
    EXPECT_EQ(value, expected++);
    ASSERT_EQ(Info(light, 0x805, value), VLM_SUCCESS);
    // The default group id lies outside the small range of settable groups, yet the setter accepts
    // it too, as the group id test shows.
    EXPECT_EQ(value, 0xFFFFFFFFu);
    // Starts as all zeros so that a query that writes nothing cannot pass for the identity.
    matrix m(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(Info(light, 0x803, m), VLM_SUCCESS);
    EXPECT_TRUE(SameMatrix(m, matrix()));
  }
}

TEST_F(Light, TransformIsStoredTransposedOnRequestAndRefusesNonFinite) {
  HalvexSG::Node* light = MakeNode(NodeTypes::SpotLight);
  float values[16];
  for (int i = 0; i < 16; ++i) {
    values[i] = static_cast<float>(i + 1);
  }
  ASSERT_EQ(vlmLightSetTransform(light, 1, values), VLM_SUCCESS);
  const matrix stored = Stored<matrix>(light, 0x803);
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) {
      // With the transpose flag set, the value at row r and column c comes from index 4 * c + r:
      // stored.m[0][1] is values[4], which is 5.
      EXPECT_EQ(stored.m[r][c], values[4 * c + r]);
    }
  }

  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    int index;
    float value;
    const char* message;
  } cases[] = {{0, nan, "NAN float"}, {15, inf, "Infinite float"}, {7, -inf, "Infinite float"}};
  // The bad value is put first, last and in the middle, so a check that skips either end of the 16
  // floats would be noticed.
  for (const Case& c : cases) {
    float bad[16];
    std::memcpy(bad, values, sizeof(bad));
    bad[c.index] = c.value;
    EXPECT_EQ(vlmLightSetTransform(light, 0, bad), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LastErrorIs(c.message)) << LastError();
    // A refused matrix must leave the earlier one whole, with no elements copied before the bad
    // one was found.
    EXPECT_TRUE(SameMatrix(Stored<matrix>(light, 0x803), stored));
  }
  EXPECT_EQ(vlmLightSetTransform(light, 0, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("null argument"));
}

TEST_F(Light, GroupIdIsCheckedBeforeTheHandle) {
  HalvexSG::Node* light = MakeNode(NodeTypes::PointLight);
  EXPECT_EQ(vlmLightSetGroupId(light, 3), VLM_SUCCESS);
  EXPECT_EQ(vlmLightSetGroupId(light, 4), VLM_ERROR_INVALID_OBJECT);
  EXPECT_TRUE(LastErrorIs("invalid groupId"));
  // With a null handle, group 4 still gives the group error while group 2 gives the handle error,
  // which proves the order of the two checks.
  EXPECT_EQ(vlmLightSetGroupId(nullptr, 4), VLM_ERROR_INVALID_OBJECT);
  EXPECT_EQ(vlmLightSetGroupId(nullptr, 2), VLM_ERROR_INVALID_PARAMETER);
  // The refused 4 has not replaced the 3 set at the start.
  EXPECT_EQ(Stored<unsigned>(light, 0x805), 3u);
  EXPECT_EQ(vlmLightSetGroupId(light, 0xFFFFFFFFu), VLM_SUCCESS);
}

TEST_F(Light, RadiantPowerRefusesNanButKeepsInfinity) {
  HalvexSG::Node* point = MakeNode(NodeTypes::PointLight);
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(vlmPointLightSetRadiantPower3f(point, 1, std::numeric_limits<float>::quiet_NaN(), 1),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("NAN float"));
  // Only y was NaN, but x must not have taken the valid 1 either: the three values are stored
  // together or not at all.
  EXPECT_EQ(Stored<float3>(point, 0x804).x, 0.0f);
  EXPECT_EQ(vlmPointLightSetRadiantPower3f(point, 1, inf, 1), VLM_SUCCESS);
  // Unlike a transform, radiant power may hold an infinite value.
  EXPECT_EQ(Stored<float3>(point, 0x804).y, inf);
  EXPECT_EQ(vlmSpotLightSetRadiantPower3f(point, 1, 1, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
}

TEST_F(Light, InfoFollowsTheSizeProtocol) {
  HalvexSG::Node* point = MakeNode(NodeTypes::PointLight);
  size_t size = 0;
  ASSERT_EQ(vlmLightGetInfo(point, 0x804, 0, nullptr, &size), VLM_SUCCESS);
  // A float3 carries a fourth component w, so it takes 4 * 4 = 16 bytes and not 12.
  EXPECT_EQ(size, 16u);
  // A key of another kind fails, also as a size query.
  EXPECT_EQ(vlmLightGetInfo(point, 0x808, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);

  unsigned char buffer[16];
  // The fill pattern and the 99 are markers: a refused call must touch neither the buffer nor the
  // returned size.
  std::memset(buffer, 0xAB, sizeof(buffer));
  size = 99;
  // 15 is one byte less than the value needs.
  EXPECT_EQ(vlmLightGetInfo(point, 0x804, 15, buffer, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Invalid light info size requested"));
  EXPECT_EQ(buffer[0], 0xAB);
  EXPECT_EQ(size, 99u);

  // A held key that the query does not answer (the owning context).
  void* owner = nullptr;
  EXPECT_EQ(vlmLightGetInfo(point, HxKey::Context, sizeof(owner), &owner, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Invalid light info requested"));
  // The portal count of another kind's set.
  size_t count = 0;
  EXPECT_EQ(Info(point, 0x819, count), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(Light, PortalsAreAnnouncedOnceWithTheScene) {
  HalvexSG::Node* scene = MakeNode(NodeTypes::Scene);
  HalvexSG::Node* env = MakeNode(NodeTypes::EnvironmentLight);
  HalvexSG::Node* shape = MakeNode(NodeTypes::Mesh);

  std::vector<PortalListChange> heard;
  Graph().RegisterCallback(SceneGraphEvent::PropertyChanged,
                           HalvexSG::SceneGraph::PropertyCallback([&](HalvexSG::Node* node, const unsigned& key, void* change) {
                             // The node and key are tested before the cast because the payload
                             // arrives as an untyped pointer.
                             if (node == env && key == 0x818) {
                               heard.push_back(*static_cast<PortalListChange*>(change));
                             }
                           }));

  ASSERT_EQ(vlmEnvironmentLightAttachPortal(scene, env, shape), VLM_SUCCESS);
  // Attaching the same portal again succeeds but changes nothing, so the count stays 1 and no
  // second announcement is made.
  ASSERT_EQ(vlmEnvironmentLightAttachPortal(scene, env, shape), VLM_SUCCESS);
  size_t count = 0;
  ASSERT_EQ(Info(env, 0x819, count), VLM_SUCCESS);
  EXPECT_EQ(count, 1u);
  void* portal = nullptr;
  ASSERT_EQ(Info(env, 0x818, portal), VLM_SUCCESS);
  EXPECT_EQ(portal, shape);

  ASSERT_EQ(vlmEnvironmentLightDetachPortal(scene, env, shape), VLM_SUCCESS);
  // Detaching a portal that is already gone succeeds silently as well.
  ASSERT_EQ(vlmEnvironmentLightDetachPortal(scene, env, shape), VLM_SUCCESS);
  // Four calls lead to two announcements: action 0 for the first attach and action 1 for the first
  // detach.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].change.action, 0);
  EXPECT_EQ(heard[0].change.node, shape);
  EXPECT_EQ(heard[0].scene, scene);
  EXPECT_EQ(heard[1].change.action, 1);

  // The sky light's own set; an environment light is not a sky light, a camera not a portal.
  HalvexSG::Node* camera = MakeNode(NodeTypes::Camera);
  EXPECT_EQ(vlmSkyLightAttachPortal(scene, env, shape), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmEnvironmentLightAttachPortal(scene, env, camera), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmEnvironmentLightAttachPortal(nullptr, env, shape), VLM_ERROR_INVALID_PARAMETER);
}

class IesLight : public Light {
 protected:
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value; if the query
  // fails, the caller gets a zeroed description. The data and filename pointers refer to strings
  // owned by the light, so the tests fetch a new description after each change.
  _vlm_ies_image_desc Desc(HalvexSG::Node* light) {
    _vlm_ies_image_desc desc{};
    EXPECT_EQ(Info(light, 0x817, desc), VLM_SUCCESS);
    return desc;
  }
};

TEST_F(IesLight, TextAndFileAreCopiesOwnedByTheLight) {
  HalvexSG::Node* light = MakeNode(NodeTypes::IESLight);
  std::string text = "IESNA:LM-63-1995";
  ASSERT_EQ(vlmIESLightSetImageFromIESdata(light, text.c_str(), 4, 5), VLM_SUCCESS);
  text.assign(text.size(), 'x');  // the caller's memory is not kept
  _vlm_ies_image_desc desc = Desc(light);
  EXPECT_EQ(desc.w, 4);
  EXPECT_EQ(desc.h, 5);
  EXPECT_STREQ(desc.data, "IESNA:LM-63-1995");
  // A light filled from memory has no file name.
  EXPECT_EQ(desc.filename, nullptr);

  const std::string path = testing::TempDir() + "objects2_light.ies";
  {
    FILE* f = std::fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("TILT=NONE\n1 2 3\n", f);
    // The file has to be closed before the light reads it by path, or the text could still sit in
    // the stream's buffer.
    std::fclose(f);
  }
  ASSERT_EQ(vlmIESLightSetImageFromFile(light, path.c_str(), 7, 8), VLM_SUCCESS);
  desc = Desc(light);
  EXPECT_STREQ(desc.data, "TILT=NONE\n1 2 3\n");
  EXPECT_EQ(std::string(desc.filename), path);
  EXPECT_EQ(desc.w, 7);
  std::remove(path.c_str());

  const std::string missing = testing::TempDir() + "objects2_missing.ies";
  // A file that cannot be opened is not an error here: the light keeps the path and answers with
  // empty data.
  ASSERT_EQ(vlmIESLightSetImageFromFile(light, missing.c_str(), 1, 1), VLM_SUCCESS);
  desc = Desc(light);
  EXPECT_STREQ(desc.data, "");
  EXPECT_EQ(std::string(desc.filename), missing);

  EXPECT_EQ(vlmIESLightSetImageFromIESdata(light, nullptr, 1, 1), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("null argument"));
  EXPECT_EQ(vlmIESLightSetImageFromFile(light, nullptr, 1, 1), VLM_ERROR_INVALID_PARAMETER);
  // Neither of the refused null arguments has disturbed the image set before them.
  EXPECT_EQ(std::string(Desc(light).filename), missing);
}

// The strings live exactly as long as the light: a deletion that a listener refuses leaves them
// readable, a deletion that succeeds frees them (the sanitizer builds check both ways).
TEST_F(IesLight, StringsOutliveARefusedDeletionAndGoWithTheNode) {
  HalvexSG::Node* light = MakeNode(NodeTypes::IESLight);
  ASSERT_EQ(vlmIESLightSetImageFromIESdata(light, "first", 1, 1), VLM_SUCCESS);
  // The second image replaces the first, so the strings of a replaced image are covered as well.
  ASSERT_EQ(vlmIESLightSetImageFromIESdata(light, "second", 1, 1), VLM_SUCCESS);
  // Taken before the deletion attempt, so its pointers show whether the same strings survive, and
  // not just equal ones.
  const _vlm_ies_image_desc desc = Desc(light);

  recorder->FailWith("NodeDeleted", VLM_ERROR_INTERNAL_ERROR, "refused");
  EXPECT_THROW(Graph().DeleteNode(light), HxException);
  EXPECT_STREQ(desc.data, "second");
  EXPECT_STREQ(Desc(light).data, "second");

  // Without this the next deletion would be refused and throw again.
  recorder->failures.clear();
  Graph().DeleteNode(light);
}

// Announcement failures keep the new description and its strings.
TEST_F(IesLight, AFailedAnnouncementKeepsTheNewStrings) {
  HalvexSG::Node* light = MakeNode(NodeTypes::IESLight);
  recorder->FailWith("PropertyChanged", VLM_ERROR_INVALID_PARAMETER, "engine refused");
  // The caller sees the listener's error although the new image is already in place; a failed
  // status here does not mean that nothing changed.
  EXPECT_EQ(vlmIESLightSetImageFromIESdata(light, "kept", 2, 3), VLM_ERROR_INVALID_PARAMETER);
  recorder->failures.clear();
  EXPECT_STREQ(Desc(light).data, "kept");
}

}  // namespace
