// The library's dynamic symbol table against the public header: exactly the declared C interface
// is exported, and every "vlm" function but the device probes has its legacy "hx" twin.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include <Vlm/VelkorLumetra.h>

#include "HeaderExports.h"

namespace {

std::set<std::string> HeaderNames() {
  std::set<std::string> names;
  for (const exports_test::DeclaredFunction& f : exports_test::ReadHeaderExports(VLM_PUBLIC_HEADER)) {
    EXPECT_TRUE(names.insert(f.name).second) << f.name << " is declared twice";
  }
  return names;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// The probes are the only "vlm" functions without a legacy twin.
bool HasLegacyTwin(const std::string& vlmName) {
  return vlmName != "vlmIsDeviceCompatible" && vlmName != "vlmAreDevicesCompatible";
}

TEST(ExportList, DynamicSymbolsAreExactlyTheHeaderFunctions) {
  const std::set<std::string> declared = HeaderNames();
  const std::vector<std::string> listed = exports_test::ReadDynamicSymbols(VLM_NM, VLM_LIBRARY_PATH);
  const std::set<std::string> exported(listed.begin(), listed.end());

  for (const std::string& name : declared) {
    EXPECT_TRUE(exported.count(name) == 1) << name << " is declared but not exported";
  }
  for (const std::string& name : exported) {
    EXPECT_TRUE(declared.count(name) == 1) << name << " is exported but not declared";
  }
}

TEST(ExportList, EveryFunctionButTheProbesHasItsLegacyTwin) {
  const std::set<std::string> declared = HeaderNames();
  std::size_t vlmCount = 0;
  std::size_t hxCount = 0;
  for (const std::string& name : declared) {
    if (StartsWith(name, "vlm")) {
      ++vlmCount;
      const std::string twin = "hx" + name.substr(3);
      EXPECT_EQ(declared.count(twin), HasLegacyTwin(name) ? 1u : 0u) << twin;
    } else if (StartsWith(name, "hx")) {
      ++hxCount;
      EXPECT_EQ(declared.count("vlm" + name.substr(2)), 1u) << name << " has no vlm function";
    } else {
      EXPECT_EQ(name, "IsDeviceNameWhitelisted") << "unexpected export";
    }
  }
  // The complete interface: 190 functions, 188 legacy names and the device-name test.
  EXPECT_EQ(vlmCount, 190u);
  EXPECT_EQ(hxCount, 188u);
  EXPECT_EQ(declared.size(), 379u);
}

// A call through a legacy name reaches its twin: the same object, the same result, the same
// failure.
TEST(ExportList, LegacyNamesForwardToTheirTwins) {
  const vlm_int pluginId = hxRegisterPlugin(VLM_FAKE_PLUGIN_PATH);
  ASSERT_GE(pluginId, 0);
  vlm_context context = nullptr;
  ASSERT_EQ(hxCreateContext(VLM_API_VERSION, &pluginId, 1, 0, nullptr, nullptr, &context), VLM_SUCCESS);
  ASSERT_NE(context, nullptr);

  vlm_scene scene = nullptr;
  ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
  ASSERT_EQ(hxObjectSetName(scene, "legacy"), VLM_SUCCESS);
  char name[16] = {};
  size_t size = 0;
  ASSERT_EQ(vlmSceneGetInfo(scene, VLM_OBJECT_NAME, sizeof(name), name, &size), VLM_SUCCESS);
  EXPECT_STREQ(name, "legacy");
  EXPECT_EQ(size, 7u);

  EXPECT_EQ(hxCreateContext(VLM_API_VERSION + 1, &pluginId, 1, 0, nullptr, nullptr, &context),
            vlmCreateContext(VLM_API_VERSION + 1, &pluginId, 1, 0, nullptr, nullptr, &context));
  EXPECT_EQ(hxSceneGetInfo(scene, 0xFFFF, 0, nullptr, &size), vlmSceneGetInfo(scene, 0xFFFF, 0, nullptr, &size));

  EXPECT_EQ(hxObjectDelete(scene), VLM_SUCCESS);
  EXPECT_EQ(hxObjectDelete(context), VLM_SUCCESS);
}

}  // namespace
