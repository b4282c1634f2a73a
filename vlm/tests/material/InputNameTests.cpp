/*
 * Checks the tables that turn input names of materials and post effects into numeric keys, the
 * reverse lookup for material keys, and the map that routes a standard material's key to a
 * component and that component's own key. The tests need no context: they call the table functions
 * directly and compare with literal numbers, so a change to a table has to be matched here.
 * Material names are matched by case, post effect names are not.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>

#include "tables/InputNames.h"

namespace {

TEST(InputNamesTest, MaterialInputNamesMatchExactly) {
  struct Case {
    const char* name;
    bool found;
    std::uint32_t key;
  };
  const Case cases[] = {
      {"diffuse.color", true, 274},
      {"raster.sheenTint", true, 2312},
      {"raster.sheentint", false, 0},
      {"Color", false, 0},
      {"color", true, 0},
      {"absorption", true, 41},
      {"sigmaa", true, 19},
      {"bumpscale", true, 17},
      {"glossy.roughness_y", true, 291},
      {"schlickapprox", true, 74},
      {"", false, 0},
  };
  for (const Case& c : cases) {
    // Starts at a value no case expects: "color" has key 0, so a zero start could not show that
    // the key was written.
    std::uint32_t key = 12345;
    EXPECT_EQ(VlmTables::FindMaterialInputKey(c.name, key), c.found) << c.name;
    if (c.found) {
      EXPECT_EQ(key, c.key) << c.name;
    }
  }
  std::uint32_t key = 0;
  EXPECT_FALSE(VlmTables::FindMaterialInputKey(nullptr, key));
}

TEST(InputNamesTest, TablesHaveTheirSizesAndReverseLookupChangesNothing) {
  EXPECT_EQ(VlmTables::MaterialInputNameMap().size(), 84u);
  EXPECT_EQ(VlmTables::MaterialInputKeyNameMap().size(), 84u);
  EXPECT_EQ(VlmTables::PostEffectParameterNameMap().size(), 8u);
  EXPECT_EQ(VlmTables::StandardMaterialInputMap().size(), 17u);
  // Keys 50 and 283 have no name. The size is read again below because a lookup that inserted
  // missing keys would grow the map to 86.
  EXPECT_EQ(VlmTables::MaterialInputName(50), "");
  EXPECT_EQ(VlmTables::MaterialInputName(283), "");
  EXPECT_EQ(VlmTables::MaterialInputKeyNameMap().size(), 84u);
  EXPECT_EQ(VlmTables::MaterialInputName(41), "absorption");
  // Every name maps back to itself.
  for (const auto& entry : VlmTables::MaterialInputNameMap()) {
    EXPECT_EQ(VlmTables::MaterialInputName(entry.second), entry.first);
  }
}

TEST(InputNamesTest, PostEffectNamesIgnoreCase) {
  for (const char* name : {"exposure", "Exposure", "EXPOSURE"}) {
    std::uint32_t key = 0;
    ASSERT_TRUE(VlmTables::FindPostEffectParameterKey(name, key)) << name;
    EXPECT_EQ(key, 6u);
  }
  std::uint32_t key = 0;
  EXPECT_FALSE(VlmTables::FindPostEffectParameterKey("exposures", key));
  EXPECT_FALSE(VlmTables::FindPostEffectParameterKey(nullptr, key));
}

TEST(InputNamesTest, StandardMaterialMapRoutesToComponents) {
  const auto& map = VlmTables::StandardMaterialInputMap();
  EXPECT_EQ(map.begin()->first, 274u);
  EXPECT_EQ(map.rbegin()->first, 291u);
  EXPECT_EQ(map.count(283), 0u);
  EXPECT_EQ(map.at(290).component, Refraction);
  EXPECT_EQ(map.at(290).inputKey, 6u);
  EXPECT_EQ(map.at(288).component, TransparencyWeight);
  EXPECT_EQ(map.at(288).inputKey, 11u);
  // Key 283 is absent, so nine steps on from 274 reach 284.
  EXPECT_EQ(std::next(map.begin(), 9)->first, 284u);  // input 9: "refraction.ior"
}

}  // namespace
