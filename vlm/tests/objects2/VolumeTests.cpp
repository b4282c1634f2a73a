/*
 * Checks the heterogeneous volume exports and the grids they link to. The Volume tests share one
 * node made in SetUp, change it through the setters and read it back through
 * vlmHeteroVolumeGetInfo, by Stored or from inside a property listener. The Grid tests build their
 * own nodes with MakeGrid and check how sizes are derived and which keys are refused. Lookup
 * tables get the closest look, since a table and its count are two separate properties that have
 * to agree.
 */
#include <cstring>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

#include "ObjectsFixture.h"

using VelkorLumetra::matrix;

namespace {

class Volume : public ObjectsTest {
 protected:
  void SetUp() override {
    // This override replaces the inherited set-up, which would not run without this call; it goes
    // first because MakeNode works on what it prepares.
    ObjectsTest::SetUp();
    volume = MakeNode(NodeTypes::HeteroVolume);
  }
  // Only for keys answered with a fixed size, as sizeof(T) is the size passed; tables and arrays
  // call the export directly.
  template <class T>
  vlm_int Info(vlm_uint key, T& out, size_t* sizeRet = nullptr) {
    return vlmHeteroVolumeGetInfo(volume, key, sizeof(T), &out, sizeRet);
  }

  HalvexSG::Node* volume = nullptr;
};

TEST_F(Volume, NewVolumeReadsBackItsDefaults) {
  matrix m(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  ASSERT_EQ(Info(VLM_HETERO_VOLUME_TRANSFORM, m), VLM_SUCCESS);
  EXPECT_TRUE(SameMatrix(m, matrix()));
  // The outputs start with values that differ from the expected defaults, so a query that writes
  // nothing fails the test.
  void* grid = &m;
  ASSERT_EQ(Info(VLM_HETERO_VOLUME_DENSITY_GRID, grid), VLM_SUCCESS);
  EXPECT_EQ(grid, nullptr);
  vlm_uint count = 7;
  ASSERT_EQ(Info(VLM_HETERO_VOLUME_EMISSION_LOOKUP_COUNT, count), VLM_SUCCESS);
  EXPECT_EQ(count, 0u);
  float scale = 0;
  ASSERT_EQ(Info(VLM_HETERO_VOLUME_ALBEDO_SCALE, scale), VLM_SUCCESS);
  EXPECT_EQ(scale, 1.0f);
  EXPECT_EQ(Info(0x736, scale), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(Volume, LookupIsACopyReadBackWholly) {
  std::vector<float> values = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  ASSERT_EQ(vlmHeteroVolumeSetAlbedoLookup(volume, values.data(), 3), VLM_SUCCESS);
  values.assign(values.size(), -1.0f);  // the caller may reuse its memory

  size_t size = 0;
  ASSERT_EQ(vlmHeteroVolumeGetInfo(volume, VLM_HETERO_VOLUME_ALBEDO_LOOKUP, 0, nullptr, &size), VLM_SUCCESS);
  // 3 entries * 3 floats * 4 bytes = 36. The count given to the setter is in entries and not in
  // floats.
  EXPECT_EQ(size, 36u);
  float back[9] = {};
  ASSERT_EQ(vlmHeteroVolumeGetInfo(volume, VLM_HETERO_VOLUME_ALBEDO_LOOKUP, sizeof(back), back, nullptr),
            VLM_SUCCESS);
  EXPECT_EQ(back[0], 1.0f);
  EXPECT_EQ(back[8], 9.0f);
  // One byte less than the table is refused; a table is not returned in part.
  EXPECT_EQ(vlmHeteroVolumeGetInfo(volume, VLM_HETERO_VOLUME_ALBEDO_LOOKUP, 35, back, nullptr),
            VLM_ERROR_INVALID_PARAMETER);

  // Null is accepted together with a count of 0 and empties the table, while null with a count of
  // 2 is refused below.
  ASSERT_EQ(vlmHeteroVolumeSetAlbedoLookup(volume, nullptr, 0), VLM_SUCCESS);
  ASSERT_EQ(vlmHeteroVolumeGetInfo(volume, VLM_HETERO_VOLUME_ALBEDO_LOOKUP, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(vlmHeteroVolumeSetAlbedoLookup(volume, nullptr, 2), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("null argument"));
}

// Whatever a listener reads while a lookup changes, the stored count never exceeds the stored
// table: both are in place before the first of the two announcements.
TEST_F(Volume, ListenersNeverSeeACountLargerThanTheTable) {
  std::vector<std::pair<unsigned char*, vlm_uint>> seen;
  Graph().RegisterCallback(SceneGraphEvent::PropertyChanged,
                           HalvexSG::SceneGraph::PropertyCallback([&](HalvexSG::Node* node, const unsigned& key, void*) {
                             if (node == volume && (key == VLM_HETERO_VOLUME_DENSITY_LOOKUP ||
                                                    key == VLM_HETERO_VOLUME_DENSITY_LOOKUP_COUNT)) {
                               // Reads both properties from the node during the announcement,
                               // because the test is about what a listener can see at that moment.
                               seen.emplace_back(node->GetProperty<vlm::SharedBytes>(VLM_HETERO_VOLUME_DENSITY_LOOKUP).get(),
                                                 node->GetProperty<vlm_uint>(VLM_HETERO_VOLUME_DENSITY_LOOKUP_COUNT));
                             }
                           }));
  const std::vector<float> small(3 * 3, 0.5f);
  const std::vector<float> large(10 * 3, 0.25f);
  // Grows from 3 to 10 entries and shrinks back to 3. Shrinking is the dangerous direction: a
  // listener that saw the new table with the old count would read 10 entries from a table of 3.
  for (const std::vector<float>* values : {&small, &large, &small}) {
    seen.clear();
    const vlm_uint count = static_cast<vlm_uint>(values->size() / 3);
    ASSERT_EQ(vlmHeteroVolumeSetDensityLookup(volume, values->data(), count), VLM_SUCCESS);
    unsigned char* table = volume->GetProperty<vlm::SharedBytes>(VLM_HETERO_VOLUME_DENSITY_LOOKUP).get();
    // One announcement for the table and one for its count. The list is cleared in each round, so
    // it holds only this call's two.
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& state : seen) {
      // Both announcements must already show the final table and count, including the first one.
      EXPECT_EQ(state.first, table);
      EXPECT_EQ(state.second, count);
    }
  }
  // Three calls with two announcements each; no other property of the volume was announced.
  EXPECT_EQ(ChangedKeys(volume).size(), 6u);
}

TEST_F(Volume, GridLinksAcceptGridsOrNull) {
  HalvexSG::Node* grid = MakeNode(NodeTypes::Grid);
  ASSERT_EQ(vlmHeteroVolumeSetDensityGrid(volume, grid), VLM_SUCCESS);
  void* linked = nullptr;
  ASSERT_EQ(Info(VLM_HETERO_VOLUME_DENSITY_GRID, linked), VLM_SUCCESS);
  EXPECT_EQ(linked, grid);
  // Null removes the link and is not an error.
  ASSERT_EQ(vlmHeteroVolumeSetDensityGrid(volume, nullptr), VLM_SUCCESS);
  ASSERT_EQ(Info(VLM_HETERO_VOLUME_DENSITY_GRID, linked), VLM_SUCCESS);
  EXPECT_EQ(linked, nullptr);
  HalvexSG::Node* frameBuffer = MakeNode(NodeTypes::FrameBuffer);
  EXPECT_EQ(vlmHeteroVolumeSetAlbedoGrid(volume, frameBuffer), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
  // The scale is stored as given: a negative value is neither refused nor clamped.
  EXPECT_EQ(vlmHeteroVolumeSetEmissionScale(volume, -2.0f), VLM_SUCCESS);
  EXPECT_EQ(Stored<float>(volume, VLM_HETERO_VOLUME_EMISSION_SCALE), -2.0f);
}

TEST_F(Volume, TransformRefusesNonFiniteValuesAndTransposes) {
  float values[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  ASSERT_EQ(vlmHeteroVolumeSetTransform(volume, 1, values), VLM_SUCCESS);
  float back[16] = {};
  ASSERT_EQ(vlmHeteroVolumeGetInfo(volume, VLM_HETERO_VOLUME_TRANSFORM, sizeof(back), back, nullptr), VLM_SUCCESS);
  EXPECT_EQ(back[4], 2.0f);  // the value given second is read back fifth

  values[5] = std::numeric_limits<float>::infinity();
  EXPECT_EQ(vlmHeteroVolumeSetTransform(volume, 0, values), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Infinite float"));
  EXPECT_EQ(vlmHeteroVolumeSetTransform(volume, 0, nullptr), VLM_ERROR_INVALID_PARAMETER);
  ASSERT_EQ(vlmHeteroVolumeGetInfo(volume, VLM_HETERO_VOLUME_TRANSFORM, sizeof(back), back, nullptr), VLM_SUCCESS);
  // Still the transposed value from the first call, so the refused matrices changed nothing.
  EXPECT_EQ(back[4], 2.0f);
}

class Grid : public ObjectsTest {
 protected:
  // Stores an index count and topology but no index data, which is enough for size queries because
  // the size is computed from these two.
  HalvexSG::Node* MakeGrid(std::uint64_t indices, vlm_uint topology) {
    return Graph().CreateNode(NodeTypes::Grid, [&](HalvexSG::Node* n) {
      n->SetProperty<vlm::NodeRef>(HxKey::Context, context);
      n->SetProperty<vlm::UInt64>(VLM_GRID_INDICES_COUNT, indices);
      n->SetProperty<vlm_uint>(VLM_GRID_INDICES_TOPOLOGY, topology);
      // The bytes come from new[], so the pointer needs the array form of the deleter.
      vlm::SharedBytes values(new unsigned char[8]{1, 2, 3, 4, 5, 6, 7, 8}, std::default_delete<unsigned char[]>());
      n->SetProperty<vlm::SharedBytes>(VLM_GRID_DATA, values);
      // Has to match the length of the array above, since the data is read back by this size.
      n->SetProperty<vlm::UInt64>(VLM_GRID_DATA_SIZE, 8);
    });
  }
};

TEST_F(Grid, IndexSizeFollowsTheTopology) {
  struct Case {
    vlm_uint topology;
    size_t expected;
  } cases[] = {{VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, 12000}, {VLM_GRID_INDICES_TOPOLOGY_I_S64, 8000},
               {VLM_GRID_INDICES_TOPOLOGY_I_U64, 8000}, {VLM_GRID_INDICES_TOPOLOGY_XYZ_S32, 12000}};
  for (const Case& c : cases) {
    size_t size = 0;
    ASSERT_EQ(vlmGridGetInfo(MakeGrid(1000, c.topology), VLM_GRID_INDICES, 0, nullptr, &size), VLM_SUCCESS);
    EXPECT_EQ(size, c.expected);
  }
  size_t size = 0;
  // A topology the size rule does not know is an error even when only the size is asked for.
  EXPECT_EQ(vlmGridGetInfo(MakeGrid(1000, 0x954), VLM_GRID_INDICES, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("wrong indicesListTopology"));
}

TEST_F(Grid, DataAndScalarsReadBack) {
  HalvexSG::Node* grid = MakeGrid(2, VLM_GRID_INDICES_TOPOLOGY_I_U64);
  unsigned char data[8] = {};
  size_t size = 0;
  ASSERT_EQ(vlmGridGetInfo(grid, VLM_GRID_DATA, sizeof(data), data, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 8u);
  EXPECT_EQ(data[7], 8);
  std::uint64_t count = 0;
  ASSERT_EQ(vlmGridGetInfo(grid, VLM_GRID_INDICES_COUNT, sizeof(count), &count, nullptr), VLM_SUCCESS);
  EXPECT_EQ(count, 2u);
  // The unknown key is refused both as a size query and as a read.
  EXPECT_EQ(vlmGridGetInfo(grid, 0x935, 0, nullptr, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmGridGetInfo(grid, 0x935, sizeof(count), &count, nullptr), VLM_ERROR_INVALID_PARAMETER);
  void* owner = nullptr;
  EXPECT_EQ(vlmGridGetInfo(grid, HxKey::Context, sizeof(owner), &owner, nullptr), VLM_ERROR_INVALID_PARAMETER);
}

}  // namespace
