// A render-engine plug-in for tests: renderers that record what they receive.

#include "FakeEngine.h"

#include <Vlm/VelkorLumetra.h>

#include <cstring>
#include <memory>
#include <stdexcept>

#include <scenegraph/HxException.h>
#include <scenegraph/SceneGraph.h>

#include "PropertyTypes.h"
#include "renderer/HxRenderer.h"

// Implements a renderer whose operations each log their arguments in one process-wide recorder,
// throw if the test has set a failure for that operation, and otherwise answer from values the
// test stored there. CreateContext has to run first: it keeps the context node that the
// context-wide operations log and read, and subscribes to the node and property events of the
// context's scene graph. Those callbacks write to the same recorder and can be made to throw too.
// The destructor ends the subscriptions. Three exported C functions create a renderer, delete it
// and give tests the recorder's address.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The recorder is made on first use and never deleted, so a renderer destroyed late in process
// exit can still count itself. Its address never changes, because Reset assigns to the object in
// place; a pointer a test has fetched therefore stays usable.
fake::Recorder& TheRecorder() {
  static fake::Recorder* const recorder = new fake::Recorder();
  return *recorder;
}

// Throws when 'failures' has an entry for 'op'. The entry stays in the map, so the operation fails
// on every call until the test removes it.
void MaybeFail(const std::string& op, HalvexSG::Node* node) {
  auto& failures = TheRecorder().failures;
  auto it = failures.find(op);
  if (it == failures.end()) {
    return;
  }
  // This form carries only the message; the code and the node are dropped.
  if (it->second.stdException) {
    throw std::runtime_error(it->second.message);
  }
  throw HxException(__FILE__, __LINE__, it->second.code, it->second.message, node);
}

class FakeRenderer final : public HxRenderer {
 public:
  FakeRenderer() { ++TheRecorder().renderersCreated; }

  // A graph can outlive its renderer. The callbacks capture nothing and write to the recorder, so
  // if they stayed registered, events would still be recorded after the renderer's end.
  ~FakeRenderer() override {
    ++TheRecorder().renderersDeleted;
    // An expired graph, or none because CreateContext failed early, leaves nothing to unregister.
    if (auto graph = m_graph.lock()) {
      for (HalvexSG::CallbackId id : m_callbacks) {
        graph->UnregisterCallback(id);
      }
    }
  }

  // A requested failure throws before anything is stored or registered. A non-zero
  // createContextResult, by contrast, is returned after the callbacks are in place, so the
  // destructor has to remove them for a renderer refused that way.
  std::int32_t CreateContext(Node* context) override {
    Record("CreateContext", context);
    MaybeFail("CreateContext", context);
    m_context = context;
    TheRecorder().lastContext = context;
    vlm::SharedSceneGraph graph = context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph);
    m_graph = graph;
    // Stored as a weak pointer, like m_graph, so neither the recorder nor the renderer keeps the
    // graph alive and LiveGraphs can tell when it is freed.
    TheRecorder().graphs.push_back(graph);
    m_callbacks.push_back(graph->RegisterCallback(
        SceneGraphEvent::NodeCreated,
        HalvexSG::SceneGraph::NodeCallback([](Node* node) { OnNodeEvent(SceneGraphEvent::NodeCreated, node); })));
    m_callbacks.push_back(graph->RegisterCallback(
        SceneGraphEvent::NodeDeleted,
        HalvexSG::SceneGraph::NodeCallback([](Node* node) { OnNodeEvent(SceneGraphEvent::NodeDeleted, node); })));
    m_callbacks.push_back(graph->RegisterCallback(
        SceneGraphEvent::PropertyChanged,
        HalvexSG::SceneGraph::PropertyCallback([](Node* node, const unsigned& key, void* change) {
          // Recorded before a possible refusal, so a refused change also appears in 'events'.
          TheRecorder().events.push_back({SceneGraphEvent::PropertyChanged, node, node->GetType(), key, change});
          // A refused change raises an HxException, whose last-error text is itself a change:
          // that one is always accepted, as by a real engine.
          const unsigned refused = TheRecorder().refusedPropertyKey;
          // With refusedPropertyKey 0x206, a change of 0x208 passes and one of 0x206 reaches
          // MaybeFail; with 0, every key but the last-error text does.
          if (key != HxKey::LastError && (refused == 0 || key == refused)) {
            MaybeFail("PropertyChanged", node);
          }
        })));
    return TheRecorder().createContextResult;
  }

  void Render() override {
    Record("Render", m_context);
    fake::Recorder& r = TheRecorder();
    // The mistyped read throws, which ends Render here: the reads below and MaybeFail are not
    // reached.
    if (r.readIterationsAsFloat) {
      r.renderRadianceClamp = m_context->GetProperty<float>(0x10B);  // refused: stored as unsigned
    }
    r.renderIterations = m_context->GetProperty<unsigned int>(0x10B);
    r.renderRadianceClamp = m_context->GetProperty<float>(0x11D);
    MaybeFail("Render", m_context);
  }

  // The copy comes last, so a failing call leaves the caller's buffer untouched.
  void ImageGetData(Node* image, void* data) override {
    Record("ImageGetData", image);
    MaybeFail("ImageGetData", image);
    CopyData(data);
  }

  void RenderTile(std::uint32_t xmin, std::uint32_t xmax, std::uint32_t ymin, std::uint32_t ymax) override {
    // The values keep the argument order, both x bounds before both y bounds: a call with (0, 64,
    // 0, 32) is logged as {0, 64, 0, 32}.
    Record("RenderTile", m_context, nullptr, nullptr, {xmin, xmax, ymin, ymax});
    MaybeFail("RenderTile", m_context);
  }

  void ClearMemory() override {
    Record("ClearMemory", m_context);
    MaybeFail("ClearMemory", m_context);
  }

  void FrameBufferClear(Node* frameBuffer) override {
    Record("FrameBufferClear", frameBuffer);
    MaybeFail("FrameBufferClear", frameBuffer);
  }

  void FrameBufferSaveToFile(Node* frameBuffer, const char* path) override {
    Record("FrameBufferSaveToFile", frameBuffer);
    // back() is the call Record has just added. The path is set before MaybeFail so that a failing
    // save still shows it; a null path is logged as "".
    TheRecorder().calls.back().text = path != nullptr ? path : "";
    MaybeFail("FrameBufferSaveToFile", frameBuffer);
  }

  void FrameBufferGetData(Node* frameBuffer, void* data) override {
    Record("FrameBufferGetData", frameBuffer);
    MaybeFail("FrameBufferGetData", frameBuffer);
    CopyData(data);
  }

  void ResolveFrameBuffer(Node* source, Node* destination, bool normalizeOnly) override {
    Record("ResolveFrameBuffer", source, destination, nullptr, {normalizeOnly ? 1 : 0});
    MaybeFail("ResolveFrameBuffer", source);
  }

  void ResolveComposite(Node* composite, Node* frameBuffer) override {
    Record("ResolveComposite", composite, frameBuffer);
    MaybeFail("ResolveComposite", composite);
  }

  void GetRenderStatistics(void* statistics) override {
    Record("GetRenderStatistics", m_context);
    MaybeFail("GetRenderStatistics", m_context);
    // Writes all four 64-bit values, so the caller's buffer must hold 32 bytes.
    std::memcpy(statistics, TheRecorder().statistics, sizeof(TheRecorder().statistics));
  }

  // Only key 0x4001 on a frame buffer has a size, the 8 bytes that GetObjectInfo writes for the
  // same pair; anything else gives 0.
  std::size_t GetObjectInfoSize(Node* object, std::uint32_t key) override {
    Record("GetObjectInfoSize", object, nullptr, nullptr, {key});
    MaybeFail("GetObjectInfoSize", object);
    return key == 0x4001 && object->GetType() == NodeTypes::FrameBuffer ? 8 : 0;
  }

  std::size_t GetContextInfoSize(std::uint32_t key) override {
    Record("GetContextInfoSize", m_context, nullptr, nullptr, {key});
    MaybeFail("GetContextInfoSize", m_context);
    auto it = TheRecorder().contextInfo.find(key);
    // Counts the terminating null: "abc" gives 4 and a stored empty text gives 1, which keeps it
    // apart from an absent key's 0.
    return it == TheRecorder().contextInfo.end() ? 0 : it->second.size() + 1;
  }

  void GetObjectInfo(Node* object, std::uint32_t key, void* data) override {
    Record("GetObjectInfo", object, nullptr, nullptr, {key});
    MaybeFail("GetObjectInfo", object);
    if (key == 0x4001 && object->GetType() == NodeTypes::FrameBuffer) {
      std::memcpy(data, &TheRecorder().objectInfo, sizeof(std::uint64_t));
    }
  }

  void GetContextInfo(std::uint32_t key, void* data) override {
    Record("GetContextInfo", m_context, nullptr, nullptr, {key});
    MaybeFail("GetContextInfo", m_context);
    auto it = TheRecorder().contextInfo.find(key);
    if (it != TheRecorder().contextInfo.end()) {
      // Copies the terminator too, exactly the size GetContextInfoSize reports. For an absent key
      // nothing is written.
      std::memcpy(data, it->second.c_str(), it->second.size() + 1);
    }
  }

  std::uint32_t MaterialNodeGetInputUint(Node* materialNode, std::uint32_t input) override {
    Record("MaterialNodeGetInputUint", materialNode, nullptr, nullptr, {input});
    MaybeFail("MaterialNodeGetInputUint", materialNode);
    if (TheRecorder().inputsFromNodes) {
      // Here 'input' serves directly as the property key on the node.
      return materialNode->GetProperty<unsigned int>(input);
    }
    return TheRecorder().inputUint;
  }

  VelkorLumetra::float3 MaterialNodeGetInputFloat4(Node* materialNode, std::uint32_t input) override {
    Record("MaterialNodeGetInputFloat4", materialNode, nullptr, nullptr, {input});
    MaybeFail("MaterialNodeGetInputFloat4", materialNode);
    if (TheRecorder().inputsFromNodes) {
      // Reads one fixed key whatever 'input' is; 'input' is only logged.
      return materialNode->GetProperty<VelkorLumetra::float3>(VLM_MATERIAL_INPUT_VALUE);
    }
    return TheRecorder().inputFloat4;
  }

  void SceneGetAABB(float* box) override {
    Record("SceneGetAABB", m_context);
    MaybeFail("SceneGetAABB", m_context);
    std::memcpy(box, TheRecorder().aabb, sizeof(TheRecorder().aabb));
  }

  std::int32_t MaterialSystemGetSize() override {
    Record("MaterialSystemGetSize", m_context);
    MaybeFail("MaterialSystemGetSize", m_context);
    return TheRecorder().materialSystemSize;
  }

  void ShapeAutoAdaptSubdivisionFactor(Node* shape, Node* camera, Node* frameBuffer, std::int32_t factor) override {
    Record("ShapeAutoAdaptSubdivisionFactor", shape, camera, frameBuffer, {factor});
    MaybeFail("ShapeAutoAdaptSubdivisionFactor", shape);
    // The one operation that changes a node. It follows MaybeFail, so a failing call leaves the
    // property as it was.
    shape->SetProperty<unsigned int>(0x409, static_cast<unsigned int>(factor));
  }

  void SetAOVindexLookup(std::int32_t key, const float& x, const float& y, const float& z, const float& w) override {
    Record("SetAOVindexLookup", m_context, nullptr, nullptr, {key});
    // Call::values holds integers only, so the floats go into the text, with six decimals each:
    // 0.5, 0, 0, 1 becomes "0.500000 0.000000 0.000000 1.000000".
    TheRecorder().calls.back().text =
        std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + " " + std::to_string(w);
    MaybeFail("SetAOVindexLookup", m_context);
  }

  void AbortRender() override {
    Record("AbortRender", m_context);
    MaybeFail("AbortRender", m_context);
  }

  std::int32_t MaterialNodeBake(Node* materialNode, std::uint32_t a1, std::uint32_t a2, std::int32_t a3,
                                std::int32_t a4, std::int32_t a5, std::int32_t a6, std::int32_t a7, std::int32_t a8,
                                void* output) override {
    // The output pointer is logged as a number, the ninth value (index 8), and nothing is written
    // through it.
    Record("MaterialNodeBake", materialNode, nullptr, nullptr,
           {a1, a2, a3, a4, a5, a6, a7, a8, static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(output))});
    MaybeFail("MaterialNodeBake", materialNode);
    return TheRecorder().bakeResult;
  }

 private:
  static void OnNodeEvent(SceneGraphEvent kind, Node* node) {
    // The type is copied into the event so that a test can check it later without touching the
    // node, which may be deleted by then.
    TheRecorder().events.push_back({kind, node, node->GetType(), 0u, nullptr});
    MaybeFail(kind == SceneGraphEvent::NodeCreated ? "NodeCreated" : "NodeDeleted", node);
  }

  // Operations call this before MaybeFail, so Count and Last also see calls that failed.
  static void Record(const char* op, Node* a, Node* b = nullptr, Node* c = nullptr,
                     std::vector<std::int64_t> values = {}) {
    fake::Call call;
    call.op = op;
    call.nodes[0] = a;
    call.nodes[1] = b;
    call.nodes[2] = c;
    call.values = std::move(values);
    TheRecorder().calls.push_back(std::move(call));
  }

  static void CopyData(void* data) {
    const auto& bytes = TheRecorder().data;
    // An empty vector may have a null data(), which memcpy must not get even for zero bytes.
    // Otherwise the whole vector is copied, so the caller's buffer must be at least that long.
    if (data != nullptr && !bytes.empty()) {
      std::memcpy(data, bytes.data(), bytes.size());
    }
  }

  // Not owned, and null until CreateContext succeeds in getting past its failure check.
  Node* m_context = nullptr;
  std::weak_ptr<HalvexSG::SceneGraph> m_graph;
  std::vector<HalvexSG::CallbackId> m_callbacks;
};

}  // namespace

FAKE_EXPORT HxRenderer* CreateRendererInstance() {
  // No renderer is constructed in this case, so renderersCreated does not rise.
  if (TheRecorder().createReturnsNull) {
    return nullptr;
  }
  return new FakeRenderer();
}

// Deletes in the library that allocated the object; a null renderer is ignored.
FAKE_EXPORT void DeleteRendererInstance(HxRenderer* renderer) { delete renderer; }

// FindRecorder looks this function up by its exact name.
FAKE_EXPORT fake::Recorder* FakeEngineRecorder() { return &TheRecorder(); }
