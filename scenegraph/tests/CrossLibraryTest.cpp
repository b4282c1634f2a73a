#include <gtest/gtest.h>

#include <dlfcn.h>

#include <exception>
#include <memory>
#include <string>

#include "TestSupport.h"

using HalvexSG::Node;
using namespace sgtest;

namespace {

// Loads the test plug-in the way the API library loads an engine: local symbols, bound now.
class Plugin {
 public:
  Plugin() : m_handle(dlopen(SCENEGRAPH_TEST_PLUGIN, RTLD_NOW | RTLD_LOCAL)) {}
  ~Plugin() {
    if (m_handle != nullptr) dlclose(m_handle);
  }
  template <class F>
  F* Get(const char* name) const {
    return reinterpret_cast<F*>(dlsym(m_handle, name));
  }
  bool Loaded() const { return m_handle != nullptr; }

 private:
  void* m_handle;
};

}  // namespace

TEST(ScenegraphCrossLibrary, TypesAgreeAcrossSharedLibraries) {
  Plugin plugin;
  ASSERT_TRUE(plugin.Loaded()) << dlerror();
  auto* attach = plugin.Get<unsigned(HalvexSG::SceneGraph*, Node*)>("PluginAttach");
  auto* raise = plugin.Get<void(int)>("PluginThrow");
  auto* make = plugin.Get<std::exception*()>("PluginMakeException");
  auto* makeProperty = plugin.Get<HalvexSG::IProperty*()>("PluginMakeProperty");
  ASSERT_TRUE(attach && raise && make && makeProperty);

  // Exceptions thrown in the plug-in are caught here by their own types.
  try {
    raise(0);
    FAIL() << "no exception";
  } catch (const HxException& e) {
    EXPECT_EQ(e.GetErrorCode(), -18);
  }
  EXPECT_THROW(raise(1), HalvexSG::property_not_found_error);
  EXPECT_THROW(raise(2), HalvexSG::property_type_error);
  EXPECT_THROW(raise(3), HalvexSG::property_key_exists_error);

  std::unique_ptr<std::exception> made(make());
  auto* hx = dynamic_cast<HxException*>(made.get());
  ASSERT_NE(hx, nullptr);
  EXPECT_EQ(hx->GetErrorCode(), -7);

  std::unique_ptr<HalvexSG::IProperty> property(makeProperty());
  EXPECT_EQ(property->GetTypeHash(), HalvexSG::TypeHashOf<unsigned>());

  // Typed properties written on one side are read by type on the other, and the plug-in's
  // listener failure reaches the writer here through the graph's notification.
  {
    auto graph = MakeGraph();
    Node* context = graph->CreateNode(NodeTypes::Context);
    context->AddProperty<unsigned>(267u, 64u);
    EXPECT_EQ(attach(graph.get(), context), 64u);
    EXPECT_EQ(context->GetProperty<float>(0xFFFFFF00u), 2.5f);
    try {
      context->SetProperty<unsigned>(267u, 65u);
      FAIL() << "no exception";
    } catch (const HxException& e) {
      EXPECT_EQ(e.GetErrorCode(), -12);
    }
    EXPECT_EQ(context->GetProperty<std::string>(kLastError).rfind("OnPropertyChanged on unlisted node  ////", 0), 0u);
  }  // the graph (with the plug-in's callback) goes before the plug-in is unloaded
}
