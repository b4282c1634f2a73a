#pragma once

// The fake render-engine plug-in used by the library's tests. Its renderers record the calls and
// scene-graph events they receive in one process-wide Recorder and can be told to fail. Tests
// reach the recorder of the loaded plug-in with FindRecorder(VLM_FAKE_PLUGIN_PATH) after the
// plug-in has been registered (vlmRegisterPlugin(VLM_FAKE_PLUGIN_PATH)).
//
// Link the CMake target vlm_fakeplugin_client to get this header, the plug-in paths
// VLM_FAKE_PLUGIN_PATH and VLM_FAKE_PLUGIN_CREATE_ONLY_PATH (a library that exports only
// "CreateRendererInstance") and the plug-ins built before the test.

#include <dlfcn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <Vlm/Math/mathutils.h>
#include <scenegraph/Node.h>
#include <scenegraph/Types.h>

namespace HalvexSG {
class SceneGraph;
}

namespace fake {

// One renderer operation as called: its name, the nodes it got (in argument order, up to three)
// and its other arguments as numbers (flags as 0/1).
struct Call {
  std::string op;
  HalvexSG::Node* nodes[3] = {nullptr, nullptr, nullptr};
  std::vector<std::int64_t> values;
  std::string text;  // FrameBufferSaveToFile: the path
};

// One scene-graph event heard by a renderer's callbacks.
struct Event {
  SceneGraphEvent kind;
  HalvexSG::Node* node;
  NodeTypes type;
  unsigned key;
  void* change;
};

// How an operation or callback fails: HxException(code, message) naming the node it concerns, or
// a std::runtime_error(message) when stdException is set.
struct Failure {
  std::int32_t code = 0;
  std::string message;
  bool stdException = false;
};

struct Recorder {
  // ---- What happened (cleared by Reset) ----
  std::vector<Call> calls;
  std::vector<Event> events;
  int renderersCreated = 0;
  int renderersDeleted = 0;
  HalvexSG::Node* lastContext = nullptr;  // context node of the last CreateContext
  // The scene graph of every CreateContext, watched (not held), to tell whether it was freed.
  std::vector<std::weak_ptr<HalvexSG::SceneGraph>> graphs;
  // Values Render read from its context with typed reads: "iterations" (key 0x10B, unsigned)
  // and "radianceclamp" (key 0x11D, float).
  unsigned int renderIterations = 0;
  float renderRadianceClamp = 0.0f;

  // ---- What the renderers do (reset by Reset) ----
  bool createReturnsNull = false;      // CreateRendererInstance returns null
  std::int32_t createContextResult = 0;  // result of CreateContext
  bool readIterationsAsFloat = false;  // Render reads key 0x10B as float (another value type)
  // Failures by operation name ("Render", "CreateContext", ...) or by event
  // ("NodeCreated", "NodeDeleted", "PropertyChanged"; a change of the context's last-error
  // text, key 319, is never refused).
  std::map<std::string, Failure> failures;
  // When not 0, a "PropertyChanged" failure refuses only changes of this key.
  unsigned refusedPropertyKey = 0;
  // Answers of the query operations.
  std::map<std::uint32_t, std::string> contextInfo;  // GetContextInfoSize/GetContextInfo: text keys
  std::uint64_t statistics[4] = {0, 0, 0, 0};        // GetRenderStatistics
  float aabb[6] = {0, 0, 0, 0, 0, 0};                // SceneGetAABB
  std::vector<unsigned char> data;                   // ImageGetData, FrameBufferGetData: bytes written
  std::uint64_t objectInfo = 0;                      // GetObjectInfo of key 0x4001 (8 bytes)
  std::uint32_t inputUint = 0;                       // MaterialNodeGetInputUint
  VelkorLumetra::float3 inputFloat4;                 // MaterialNodeGetInputFloat4
  // When set, the two reads above answer what the node holds instead: the unsigned input of the
  // key, and a constant node's value.
  bool inputsFromNodes = false;
  std::int32_t materialSystemSize = 0;               // MaterialSystemGetSize
  std::int32_t bakeResult = 0;                       // MaterialNodeBake

  void Reset() { *this = Recorder(); }

  void FailWith(const std::string& op, std::int32_t code, const std::string& message) {
    failures[op] = Failure{code, message, false};
  }
  void ThrowStd(const std::string& op, const std::string& message) { failures[op] = Failure{0, message, true}; }

  int Count(const std::string& op) const {
    int n = 0;
    for (const Call& c : calls) {
      n += c.op == op ? 1 : 0;
    }
    return n;
  }
  const Call* Last(const std::string& op) const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
      if (it->op == op) {
        return &*it;
      }
    }
    return nullptr;
  }
  // Scene graphs of the contexts made since Reset that are still alive.
  int LiveGraphs() const {
    int n = 0;
    for (const auto& graph : graphs) {
      n += graph.expired() ? 0 : 1;
    }
    return n;
  }
  int CountEvents(SceneGraphEvent kind) const {
    int n = 0;
    for (const Event& e : events) {
      n += e.kind == kind ? 1 : 0;
    }
    return n;
  }
};

using RecorderFunction = Recorder* (*)();

// The recorder of the fake plug-in loaded from 'path', or null when that file is not loaded.
inline Recorder* FindRecorder(const char* path) {
  void* module = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
  if (module == nullptr) {
    return nullptr;
  }
  auto function = reinterpret_cast<RecorderFunction>(dlsym(module, "FakeEngineRecorder"));
  dlclose(module);  // drops only the reference taken here
  return function != nullptr ? function() : nullptr;
}

}  // namespace fake
