// Loaded into a client process (LD_PRELOAD) by the replay tests:
//  - VLM_TEST_TRACE_FOLDER: the session is traced into that folder, from load to exit (with
//    VLM_TEST_TRACE_LEFT_OPEN set, the trace is not ended by the hook but by the library's unload);
//  - VLM_TEST_RECORD_FILE: at exit, the calls and scene-graph events that the fake engine plug-in
//    received are written to that file, with nodes numbered in order of appearance, so that two
//    sessions can be compared.

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include <Vlm/VelkorLumetra.h>

#include "FakeEngine.h"

namespace {

bool g_tracing = false;

class NodeNumbers {
 public:
  int Of(const void* node) {
    if (node == nullptr) {
      return -1;
    }
    auto it = m_numbers.emplace(node, static_cast<int>(m_numbers.size()));
    return it.first->second;
  }

 private:
  std::map<const void*, int> m_numbers;
};

void WriteRecord(const char* path) {
  fake::Recorder* recorder = fake::FindRecorder(VLM_FAKE_PLUGIN_PATH);
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr) {
    return;
  }
  if (recorder == nullptr) {
    std::fprintf(out, "no recorder\n");
    std::fclose(out);
    return;
  }
  NodeNumbers numbers;
  std::fprintf(out, "renderers created %d deleted %d\n", recorder->renderersCreated, recorder->renderersDeleted);
  for (const fake::Event& e : recorder->events) {
    std::fprintf(out, "event %d node %d type %d key %u\n", static_cast<int>(e.kind), numbers.Of(e.node),
                 static_cast<int>(e.type), e.key);
  }
  for (const fake::Call& c : recorder->calls) {
    std::fprintf(out, "call %s nodes %d %d %d", c.op.c_str(), numbers.Of(c.nodes[0]), numbers.Of(c.nodes[1]),
                 numbers.Of(c.nodes[2]));
    for (std::int64_t v : c.values) {
      std::fprintf(out, " %lld", static_cast<long long>(v));
    }
    std::fprintf(out, " text '%s'\n", c.text.c_str());
  }
  std::fclose(out);
}

void AtExit() {
  if (g_tracing && std::getenv("VLM_TEST_TRACE_LEFT_OPEN") == nullptr) {
    vlmContextSetParameter1u(nullptr, "tracing", 0);
  }
  if (const char* record = std::getenv("VLM_TEST_RECORD_FILE")) {
    WriteRecord(record);
  }
}

__attribute__((constructor)) void OnLoad() {
  if (const char* folder = std::getenv("VLM_TEST_TRACE_FOLDER")) {
    vlmContextSetParameterString(nullptr, "tracingfolder", folder);
    vlmContextSetParameter1u(nullptr, "tracing", 1);
    g_tracing = true;
  }
  std::atexit(AtExit);
}

}  // namespace
