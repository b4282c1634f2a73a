/*
 * Tests how vlm::RunExport turns the outcome of an export's body into a status and a last-error
 * text on the context. Small sample exports check their handles first and then call the active
 * renderer or access a node's properties. A body without a result gives VLM_SUCCESS, a returned
 * value becomes the status, and an exception becomes an error code. The fixture supplies a context
 * on the fake engine, whose recorder injects failures and shows which calls reached the plug-in.
 */
#include <cfloat>
#include <functional>
#include <stdexcept>

#include "FakeContext.h"

namespace {

using vlm::AsNode;
using vlm::Optional;
using vlm::Required;

// Exports written the way the library writes them.
vlm_int RenderExport(void* context) {
  return vlm::RunExport({"testRender", context}, [&] {
    // The check precedes AsNode, so a null handle or one of another kind ends the export before
    // the pointer is used as a context.
    vlm::CheckHandles({Required(context, NodeTypes::Context)});
    vlm::RequireActiveRenderer(AsNode(context))->Render();
  }, context);
}

vlm_int ClearMemoryExport(void* context) {
  return vlm::RunExport({"testClearMemory", context}, [&] {
    vlm::CheckHandles({Required(context, NodeTypes::Context)});
    // The second argument replaces the status given when no renderer is active; RenderExport
    // leaves it out and gets VLM_ERROR_INVALID_PARAMETER.
    vlm::RequireActiveRenderer(AsNode(context), VLM_ERROR_INVALID_OBJECT)->ClearMemory();
  }, context);
}

vlm_int SceneCameraExport(void* scene, void* camera) {
  return vlm::RunExport({"testSceneCamera", scene}, [&] {
    // Nothing follows the check, so the status shows the outcome of the handle checks alone.
    vlm::CheckHandles({Required(scene, NodeTypes::Scene), Required(camera, NodeTypes::Camera)});
  }, scene, camera);
}

vlm_int OptionalExport(void* shape, void* material) {
  return vlm::RunExport({"testOptional", shape}, [&] {
    // The first handle may be either of two kinds; the second may be null but, if given, must be a
    // material node.
    vlm::CheckHandles({Required(shape, {NodeTypes::Mesh, NodeTypes::Instance}),
                       Optional(material, NodeTypes::MaterialNode)});
  }, shape, material);
}

// The value read is the status. With kPropertyErrorsAsStatus in 'options', a missing property or
// one of another type gives a status of its own and leaves the last-error text alone.
vlm_int ReadUintExport(void* node, vlm_uint key, unsigned options) {
  return vlm::RunExport({"testReadUint", node, options}, [&] {
    vlm::CheckHandles({vlm::RequiredAnyKind(node)});
    return static_cast<vlm_int>(AsNode(node)->GetProperty<unsigned int>(key));
  }, node, key);
}

vlm_int SetFloatExport(void* node, vlm_uint key, float value) {
  return vlm::RunExport({"testSetFloat", node}, [&] {
    vlm::CheckHandles({vlm::RequiredAnyKind(node)});
    AsNode(node)->SetProperty<float>(key, value);
  }, node, key, value);
}

class ExportFrame : public FakeContextTest {};

// Two rules are tested: a null handle anywhere is reported before a wrong kind, and only the wrong
// kind leaves a text. In {camera, nullptr} the first handle is of the wrong kind, yet the text
// stays empty because the null in second place wins.
TEST_F(ExportFrame, HandleChecksNullBeforeKindInArgumentOrder) {
  HalvexSG::Node* scene = MakeNode(NodeTypes::Scene);
  HalvexSG::Node* camera = MakeNode(NodeTypes::Camera);
  struct Case {
    void* scene;
    void* camera;
    vlm_int status;
    const char* lastError;  // the start of the context's last-error text afterwards
  };
  const Case cases[] = {
      {scene, camera, VLM_SUCCESS, ""},
      {nullptr, camera, VLM_ERROR_INVALID_PARAMETER, ""},  // "null object" names no node
      {camera, nullptr, VLM_ERROR_INVALID_PARAMETER, ""},  // every null check comes first
      {nullptr, nullptr, VLM_ERROR_INVALID_PARAMETER, ""},
      {camera, camera, VLM_ERROR_INVALID_PARAMETER, "invalid argument type  //// HXEXCEPTION : FILE="},
      {scene, scene, VLM_ERROR_INVALID_PARAMETER, "invalid argument type  //// HXEXCEPTION : FILE="},
      {context, camera, VLM_ERROR_INVALID_PARAMETER, "invalid argument type  //// HXEXCEPTION : FILE="},
  };
  for (const Case& c : cases) {
    // The text outlasts a call, so without this a case that expects none would see the one from
    // the case before.
    context->SetProperty<std::string>(HxKey::LastError, "");
    EXPECT_EQ(SceneCameraExport(c.scene, c.camera), c.status);
    // rfind(text, 0) == 0 means "starts with". It holds for any string when the text is "", hence
    // the exact comparison in the else branch below.
    EXPECT_EQ(LastError().rfind(c.lastError, 0), 0u) << LastError();
    if (c.lastError[0] != '\0') {
      EXPECT_NE(LastError().find(" ERROR=-12 ////"), std::string::npos) << LastError();
    } else {
      EXPECT_EQ(LastError(), "");
    }
  }
}

TEST_F(ExportFrame, OptionalHandleIsKindCheckedOnlyWhenGiven) {
  HalvexSG::Node* mesh = MakeNode(NodeTypes::Mesh);
  HalvexSG::Node* instance = MakeNode(NodeTypes::Instance);
  HalvexSG::Node* material = MakeNode(NodeTypes::MaterialNode);
  EXPECT_EQ(OptionalExport(mesh, nullptr), VLM_SUCCESS);
  EXPECT_EQ(OptionalExport(instance, material), VLM_SUCCESS);
  // A mesh given as the material is refused although the handle is optional: leaving it out is
  // allowed, a wrong kind is not.
  EXPECT_EQ(OptionalExport(mesh, mesh), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(OptionalExport(nullptr, material), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(ExportFrame, NoActiveRendererGivesTheExportsStatusAndCallsNothing) {
  // An empty holder stands for "no active renderer".
  context->SetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin, vlm::SharedRenderer());
  // Drops the CreateContext call logged during SetUp, so the final check sees only what the two
  // exports caused.
  recorder->calls.clear();
  EXPECT_EQ(RenderExport(context), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError().rfind("No active compute API set  //// HXEXCEPTION : FILE=", 0), 0u) << LastError();
  EXPECT_EQ(ClearMemoryExport(context), VLM_ERROR_INVALID_OBJECT);
  EXPECT_NE(LastError().find(" ERROR=-11 ////"), std::string::npos) << LastError();
  EXPECT_TRUE(recorder->calls.empty());
}

// The plug-in reads what the test side wrote, so both must agree on the property types. Key 0x11D
// is not set here: FLT_MAX is the value the context already holds, and differs from the recorder's
// initial 0.
TEST_F(ExportFrame, RendererReadsTypedPropertiesAcrossTheLibraryBoundary) {
  context->SetProperty<unsigned int>(0x10B, 7u);
  EXPECT_EQ(RenderExport(context), VLM_SUCCESS);
  EXPECT_EQ(recorder->Count("Render"), 1);
  EXPECT_EQ(recorder->renderIterations, 7u);
  EXPECT_EQ(recorder->renderRadianceClamp, FLT_MAX);
}

TEST_F(ExportFrame, HxExceptionThrownInThePluginIsCaughtByTypeAndBecomesTheStatus) {
  recorder->FailWith("Render", VLM_ERROR_OUT_OF_VIDEO_MEMORY, "device memory exhausted");
  // Calls the renderer directly, without RunExport, to show that the exception type is recognised
  // when thrown in another library.
  try {
    Renderer()->Render();
    ADD_FAILURE() << "no exception";
  } catch (const HxException& e) {
    EXPECT_EQ(e.GetErrorCode(), VLM_ERROR_OUT_OF_VIDEO_MEMORY);
    EXPECT_STREQ(e.what(), "device memory exhausted");
  }
  // The direct call has already left the same text; clearing it makes the check below depend on
  // the export.
  context->SetProperty<std::string>(HxKey::LastError, "");
  EXPECT_EQ(RenderExport(context), VLM_ERROR_OUT_OF_VIDEO_MEMORY);
  // The plug-in's exception recorded its text in the context it named.
  EXPECT_EQ(LastError().rfind("device memory exhausted  //// HXEXCEPTION : FILE=", 0), 0u) << LastError();
  EXPECT_NE(LastError().find(" ERROR=-3 ////"), std::string::npos);
}

TEST_F(ExportFrame, ListenerFailureInThePluginFailsThePropertyWrite) {
  HalvexSG::Node* camera = MakeNode(NodeTypes::Camera);
  recorder->FailWith("PropertyChanged", VLM_ERROR_INVALID_PARAMETER, "OnPropertyChanged on unlisted node");
  EXPECT_EQ(SetFloatExport(camera, 0x206, 50.0f), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(camera->GetProperty<float>(0x206), 50.0f);  // stored before the listeners were told
  // Failures persist until removed, so the second write would be refused as well.
  recorder->failures.clear();
  EXPECT_EQ(SetFloatExport(camera, 0x206, 24.0f), VLM_SUCCESS);
  ASSERT_FALSE(recorder->events.empty());
  // The last event belongs to the accepted write; the refused one and its last-error text were
  // recorded earlier.
  EXPECT_EQ(recorder->events.back().kind, SceneGraphEvent::PropertyChanged);
  EXPECT_EQ(recorder->events.back().key, 0x206u);
}

TEST_F(ExportFrame, NoOtherExceptionLeavesAnExport) {
  HalvexSG::Node* camera = MakeNode(NodeTypes::Camera);
  struct Case {
    const char* name;
    // Held as a function so that each call runs inside the loop, after the recorder and the
    // last-error text are reset.
    std::function<vlm_int()> call;
    vlm_int status;
    const char* lastError;  // start of the context's last-error text, or "" for unchanged
  };
  const Case cases[] = {
      {"plug-in throws std::runtime_error",
       [&] {
         recorder->ThrowStd("Render", "engine crashed");
         return RenderExport(context);
       },
       VLM_ERROR_INTERNAL_ERROR, "engine crashed  //// HXEXCEPTION : FILE="},
      {"plug-in reads a property with another type",
       [&] {
         recorder->readIterationsAsFloat = true;
         return RenderExport(context);
       },
       VLM_ERROR_INTERNAL_ERROR, "Property read with another type  //// HXEXCEPTION : FILE="},
      {"missing property, no mapping",
       [&] { return ReadUintExport(camera, 0x999, 0); }, VLM_ERROR_INTERNAL_ERROR,
       "Property not found  //// HXEXCEPTION : FILE="},
      {"missing property, mapped", [&] { return ReadUintExport(camera, 0x999, vlm::kPropertyErrorsAsStatus); },
       VLM_ERROR_INVALID_PARAMETER, ""},
      {"other value type, mapped", [&] { return ReadUintExport(camera, 0x206, vlm::kPropertyErrorsAsStatus); },
       VLM_ERROR_INVALID_PARAMETER_TYPE, ""},
      {"write of another value type, no mapping",
       [&] {
         return vlm::RunExport({"testWrite", camera}, [&] {
           vlm::CheckHandles({Required(camera, NodeTypes::Camera)});
           // Key 0x206 holds a float on a camera, so an unsigned write is refused.
           camera->SetProperty<unsigned int>(0x206, 1u);
         });
       },
       VLM_ERROR_INTERNAL_ERROR, "Property type does not match  //// HXEXCEPTION : FILE="},
      {"unknown exception",
       [&] {
         return vlm::RunExport({"testThrowInt", camera}, [&] {
           vlm::CheckHandles({Required(camera, NodeTypes::Camera)});
           // An int is neither an HxException nor a std::exception, so only a catch-all can stop
           // it.
           throw 42;
         });
       },
       VLM_ERROR_INTERNAL_ERROR, "Unknown exception  //// HXEXCEPTION : FILE="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder->failures.clear();
    recorder->readIterationsAsFloat = false;
    context->SetProperty<std::string>(HxKey::LastError, "");
    EXPECT_EQ(c.call(), c.status);
    if (c.lastError[0] == '\0') {
      EXPECT_EQ(LastError(), "");
    } else {
      EXPECT_EQ(LastError().rfind(c.lastError, 0), 0u) << LastError();
      // -18 is VLM_ERROR_INTERNAL_ERROR, the status of every case here that expects a text.
      EXPECT_NE(LastError().find(" ERROR=-18 ////"), std::string::npos) << LastError();
    }
  }
  // A value computed by the export is its status.
  EXPECT_EQ(ReadUintExport(camera, 0x208, 0), 1);
}

// The inner export fails on a null scene, so it has no node to report to. If its node stayed
// current after it returned, the outer failure could not write its text to the context, which the
// last check looks for.
TEST_F(ExportFrame, NestedExportRestoresTheOuterExportsNode) {
  HalvexSG::Node* camera = MakeNode(NodeTypes::Camera);
  const vlm_int status = vlm::RunExport({"testOuter", context}, [&] {
    vlm::CheckHandles({Required(context, NodeTypes::Context)});
    {
      // Lives only in this block, so the nested state has ended before the outer body throws.
      vlm::NestedCall nested;
      EXPECT_EQ(SceneCameraExport(nullptr, camera), VLM_ERROR_INVALID_PARAMETER);
    }
    throw std::runtime_error("outer failed");
  });
  EXPECT_EQ(status, VLM_ERROR_INTERNAL_ERROR);
  EXPECT_EQ(LastError().rfind("outer failed", 0), 0u) << LastError();
}

}  // namespace
