// A traced session of the example program, compiled with the system compiler against the public
// header and replayed against the fake engine plug-in, makes the same calls as the session.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include "trace/HxApiTracer.h"

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs a shell command; its exit status, or -1.
int RunShell(const std::string& command) {
  const int status = std::system(command.c_str());
  return (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
}

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

#ifdef VLM_REPLAY_SANITIZE
// The first line a shell command prints.
std::string FirstLineOf(const std::string& command) {
  std::string line;
  if (std::FILE* p = popen(command.c_str(), "r")) {
    char buffer[4096];
    if (std::fgets(buffer, sizeof buffer, p) != nullptr) {
      line = buffer;
    }
    pclose(p);
  }
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
    line.pop_back();
  }
  return line;
}
#endif

// The environment that loads the session hook into a program. In a sanitizer build the sanitizer
// runtime has to be the first library of the process.
std::string WithHook() {
#ifdef VLM_REPLAY_SANITIZE
  return "LD_PRELOAD=" + Quoted(FirstLineOf("c++ -print-file-name=libasan.so") + " " + VLM_TRACE_HOOK_PATH);
#else
  return "LD_PRELOAD=" + Quoted(VLM_TRACE_HOOK_PATH);
#endif
}

// Options of the replay program's build: those of the library's own build where they matter.
std::string ReplayBuildOptions() {
#ifdef VLM_REPLAY_SANITIZE
  return "-std=c++17 -fsanitize=address,undefined";
#else
  return "-std=c++17";
#endif
}

// The lines of a record file, without the changes of object names: the replay names every object
// after its variable, which the session did not do.
std::vector<std::string> RecordedCalls(const std::string& path) {
  std::vector<std::string> lines;
  std::istringstream in(ReadFile(path));
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(" key 7829367") == std::string::npos) {
      lines.push_back(line);
    }
  }
  return lines;
}

int Count(const std::vector<std::string>& lines, const std::string& start) {
  int n = 0;
  for (const std::string& l : lines) {
    n += l.compare(0, start.size(), start) == 0 ? 1 : 0;
  }
  return n;
}

class ReplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vlm_replay_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    ASSERT_NE(made, nullptr);
    m_root = made;
    m_trace = m_root + "/trace";
  }
  void TearDown() override {
    if (!HasFailure()) {
      RunShell("rm -rf " + Quoted(m_root));
    }
  }

  std::string m_root;
  std::string m_trace;
};

// Traces a session of `program` (given the engine plug-in `plugin` and then `arguments`), run in
// `root`, builds the replay program with the system compiler against the public header, runs it in
// the trace folder, and answers the calls both runs made.
void TraceAndReplay(const std::string& root, const std::string& program, const std::string& plugin,
                    const std::string& arguments, std::vector<std::string>& session,
                    std::vector<std::string>& replay) {
  const std::string trace = root + "/trace";
  const std::string sessionRecord = root + "/session.txt";
  const std::string replayRecord = root + "/replay.txt";

  // 1. The session, traced into a folder that does not exist yet.
  ASSERT_EQ(RunShell("cd " + Quoted(root) + " && " + WithHook() + " VLM_TEST_TRACE_FOLDER=" + Quoted(trace) +
                     " VLM_TEST_RECORD_FILE=" + Quoted(sessionRecord) + " " + Quoted(program) + " " + Quoted(plugin) +
                     " " + arguments + " > " + Quoted(root + "/session.log") + " 2>&1"),
            0)
      << ReadFile(root + "/session.log");
  EXPECT_NE(ReadFile(trace + "/vlmTrace_play1.cpp").find("//End of trace."), std::string::npos);

  // 2. The replay program, built by the system compiler against the public header.
  const std::string player = root + "/player";
  ASSERT_EQ(RunShell("cd " + Quoted(trace) + " && c++ " + ReplayBuildOptions() + " -I" + Quoted(VLM_PUBLIC_INCLUDE_DIR) +
                     " vlmTrace_player.cpp vlmTrace_play[0-9]*.cpp -L" + Quoted(VLM_LIBRARY_DIR) +
                     " -lVelkorLumetra64 -Wl,-rpath," + Quoted(VLM_LIBRARY_DIR) + " -o " + Quoted(player) + " > " +
                     Quoted(root + "/compile.log") + " 2>&1"),
            0)
      << ReadFile(root + "/compile.log");

  // 3. The replay, run in the trace folder (it opens its data file by name), not traced itself.
  ASSERT_EQ(RunShell("cd " + Quoted(trace) + " && " + WithHook() + " VLM_TEST_RECORD_FILE=" + Quoted(replayRecord) +
                     " " + Quoted(player) + " > " + Quoted(root + "/replay.log") + " 2>&1"),
            0)
      << ReadFile(root + "/replay.log");

  session = RecordedCalls(sessionRecord);
  replay = RecordedCalls(replayRecord);
}

TEST_F(ReplayTest, TheReplayOfAnExampleSessionMakesTheSameCalls) {
  std::vector<std::string> session, replay;
  ASSERT_NO_FATAL_FAILURE(TraceAndReplay(m_root, VLM_EXAMPLE_PATH, VLM_FAKE_PLUGIN_PATH, "", session, replay));
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Count(session, "call Render "), 4);
  EXPECT_EQ(Count(session, "call ResolveFrameBuffer "), 1);
  EXPECT_EQ(session, replay);
}

TEST_F(ReplayTest, TheReplayOfASessionOfManyKindsOfCallsMakesTheSameCalls) {
  std::vector<std::string> session, replay;
  ASSERT_NO_FATAL_FAILURE(TraceAndReplay(m_root, VLM_MANY_CALLS_PATH, VLM_FAKE_PLUGIN_PATH, "", session, replay));
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Count(session, "call Render "), 1);
  EXPECT_EQ(session, replay);
  // The refused calls are recorded with their status and the context's last error.
  const std::string play = ReadFile(m_root + "/trace/vlmTrace_play1.cpp");
  EXPECT_NE(play.find("// WARNING : vlmCreateContext FAILED with error : VLM_ERROR_INVALID_API_VERSION\r\n"),
            std::string::npos);
  EXPECT_NE(play.find("// WARNING : vlmShapeSetMaterial FAILED with error : VLM_ERROR_INVALID_PARAMETER\r\n"
                      "// CONTEXT_LAST_ERROR_MESSAGE = (vlm_char*)\"invalid argument type"),
            std::string::npos);
  // Every creation of the public header is recorded as a call (its replay compiled, with all its
  // arguments), and but for the refused context none failed.
  for (const char* creation :
       {"vlmCreateContext", "vlmContextCreateScene", "vlmContextCreateMaterialSystem", "vlmMaterialSystemCreateNode",
        "vlmContextCreateMesh", "vlmContextCreateMeshEx", "vlmContextCreateMeshEx2", "vlmContextCreateInstance",
        "vlmContextCreateCurve", "vlmContextCreateGrid", "vlmContextCreateHeteroVolume", "vlmContextCreatePointLight",
        "vlmContextCreateDirectionalLight", "vlmContextCreateSpotLight", "vlmContextCreateSkyLight",
        "vlmContextCreateIESLight", "vlmContextCreateEnvironmentLight", "vlmContextCreateLUTFromData",
        "vlmContextCreateLUTFromFile", "vlmContextCreateFramebufferFromGLTexture2D",
        "vlmContextCreateImageFromFile", "vlmContextCreateImage", "vlmContextCreateBuffer",
        "vlmContextCreatePostEffect", "vlmContextCreateCamera", "vlmContextCreateFrameBuffer",
        "vlmContextCreateComposite"}) {
    EXPECT_NE(play.find(std::string("status = ") + creation + "("), std::string::npos) << creation;
    if (std::strcmp(creation, "vlmCreateContext") != 0) {
      EXPECT_EQ(play.find(std::string("// WARNING : ") + creation + " FAILED"), std::string::npos) << creation;
    }
  }
}

// A session on the engine plug-in that renders meshes, an instance of one, curves and a grid
// volume: its replay renders the same picture, which it saves under the same name in the trace
// folder. Every bulk argument of the creations is in the trace's data file, the curves' control
// points included.
TEST_F(ReplayTest, TheReplayOfARenderedSceneOfEveryKindOfGeometryRendersTheSamePicture) {
  std::vector<std::string> session, replay;
  ASSERT_NO_FATAL_FAILURE(
      TraceAndReplay(m_root, VLM_RENDER_SESSION_PATH, ORVELL64_LIBRARY, "picture.exr", session, replay));
  const std::string play = ReadFile(m_trace + "/vlmTrace_play1.cpp");
  EXPECT_NE(play.find("vlmContextCreateCurve("), std::string::npos);
  // 12 strands of 4 control points of 16 bytes, the last one's unread 4 bytes left out; 48 indices;
  // 12 radii, 12 pairs of texture coordinates and 12 segment counts.
  const std::size_t curveBytes = (48 * 16 - 4) + 48 * 4 + 12 * 4 + 12 * 8 + 12 * 4;
  EXPECT_GE(ReadFile(m_trace + "/vlmTrace_data.bin").size(), curveBytes);

  using namespace Orvell::ImageDecode;
  const Result original = DecodeFile(m_root + "/picture.exr", FileFormat::Exr);
  const Result replayed = DecodeFile(m_trace + "/picture.exr", FileFormat::Exr);
  ASSERT_TRUE(original.ok()) << ErrorText(original.error);
  ASSERT_TRUE(replayed.ok()) << ErrorText(replayed.error);
  ASSERT_EQ(original.image.width, 48u);
  ASSERT_EQ(original.image.height, 48u);
  ASSERT_EQ(replayed.image.byteSize, original.image.byteSize);
  std::vector<float> a(original.image.byteSize / 4), b(a.size());
  std::memcpy(a.data(), original.image.texels.get(), original.image.byteSize);
  std::memcpy(b.data(), replayed.image.texels.get(), replayed.image.byteSize);
  // Something of the scene is lit, and every value is the same.
  EXPECT_GT(*std::max_element(a.begin(), a.end()), 0.05f);
  for (std::size_t i = 0; i < a.size(); ++i) {
    ASSERT_EQ(b[i], a[i]) << "texel " << i / 4 << ", component " << i % 4;
  }
}

TEST_F(ReplayTest, UnloadingTheLibraryEndsATraceStartedByTheClient) {
  ASSERT_EQ(RunShell(WithHook() + " VLM_TEST_TRACE_LEFT_OPEN=1 VLM_TEST_TRACE_FOLDER=" +
                     Quoted(m_trace) + " " + Quoted(VLM_EXAMPLE_PATH) + " " + Quoted(VLM_FAKE_PLUGIN_PATH) +
                     " > /dev/null 2>&1"),
            0);
  const std::string play = ReadFile(m_trace + "/vlmTrace_play1.cpp");
  EXPECT_NE(play.find("status = vlmObjectDelete("), std::string::npos);
  EXPECT_NE(play.find("\r\n//End of trace.\r\n\r\n"), std::string::npos);
}

// The number texts of the replay program compile and give back exactly the recorded values.
TEST_F(ReplayTest, NumberLiteralsCompileToTheRecordedValues) {
  const float floats[] = {0.0f,      -0.0f,         1.5f,          0.1f,     1e-7f,    1.0f / 3.0f,
                          FLT_MIN,   FLT_TRUE_MIN,  FLT_MAX,       -FLT_MAX, 1e30f,    123456.789f,
                          16777216.0f, -2.5e-12f,
                          std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity()};
  const std::int64_t signedValues[] = {0, -1, 2147483648LL, -2147483649LL, INT64_MAX, INT64_MIN};
  const std::uint64_t unsignedValues[] = {0, 2147483648ULL, UINT64_MAX};

  std::string source = "#include <cstdint>\n#include <cstring>\n#include <cmath>\n#include <limits>\nint main() {\n";
  source += "  const float floats[] = {";
  for (float f : floats) {
    source += HxApiTracer::FloatLiteral(f) + ", ";
  }
  source += "};\n  const std::uint32_t floatBits[] = {";
  for (float f : floats) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &f, sizeof bits);
    source += std::to_string(bits) + "u, ";
  }
  source += "};\n  for (unsigned i = 0; i < sizeof floats / sizeof floats[0]; ++i) {\n";
  source += "    std::uint32_t bits; std::memcpy(&bits, &floats[i], 4); if (bits != floatBits[i]) return 10 + i;\n  }\n";
  source += "  if (!std::isnan(" + HxApiTracer::FloatLiteral(std::numeric_limits<float>::quiet_NaN()) + ")) return 9;\n";
  int check = 100;
  for (std::int64_t v : signedValues) {
    source += "  if ((std::int64_t)" + HxApiTracer::Int64Literal(v) + " != (std::int64_t)" +
              std::to_string(static_cast<unsigned long long>(v)) + "ULL) return " + std::to_string(check++) + ";\n";
  }
  for (std::uint64_t v : unsignedValues) {
    source += "  if ((std::uint64_t)" + HxApiTracer::UInt64Literal(v) + " != " + std::to_string(v) +
              "ULL) return " + std::to_string(check++) + ";\n";
  }
  source += "  return 0;\n}\n";
  std::ofstream(m_root + "/numbers.cpp") << source;

  ASSERT_EQ(RunShell("cd " + Quoted(m_root) + " && c++ -std=c++17 -Werror numbers.cpp -o numbers > compile.log 2>&1"), 0)
      << ReadFile(m_root + "/compile.log") << source;
  EXPECT_EQ(RunShell(Quoted(m_root + "/numbers")), 0) << source;
}

}  // namespace
