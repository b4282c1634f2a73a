// A traced session of the example program, compiled with the system compiler against the public
// header and replayed against the fake engine plug-in, makes the same calls as the session.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

TEST_F(ReplayTest, TheReplayOfAnExampleSessionMakesTheSameCalls) {
  const std::string hook = VLM_TRACE_HOOK_PATH;
  const std::string plugin = VLM_FAKE_PLUGIN_PATH;
  const std::string sessionRecord = m_root + "/session.txt";
  const std::string replayRecord = m_root + "/replay.txt";

  // 1. The session, traced into a folder that does not exist yet.
  ASSERT_EQ(RunShell("LD_PRELOAD=" + Quoted(hook) +
                " VLM_TEST_TRACE_FOLDER=" + Quoted(m_trace) + " VLM_TEST_RECORD_FILE=" + Quoted(sessionRecord) + " " +
                Quoted(VLM_EXAMPLE_PATH) + " " + Quoted(plugin) + " > " + Quoted(m_root + "/session.log") + " 2>&1"),
            0)
      << ReadFile(m_root + "/session.log");
  EXPECT_NE(ReadFile(m_trace + "/vlmTrace_play1.cpp").find("//End of trace."), std::string::npos);

  // 2. The replay program, built by the system compiler against the public header.
  const std::string player = m_root + "/player";
  ASSERT_EQ(RunShell("cd " + Quoted(m_trace) + " && c++ -std=c++17 -I" + Quoted(VLM_PUBLIC_INCLUDE_DIR) +
                " vlmTrace_player.cpp vlmTrace_play[0-9]*.cpp -L" + Quoted(VLM_LIBRARY_DIR) +
                " -lVelkorLumetra64 -Wl,-rpath," + Quoted(VLM_LIBRARY_DIR) + " -o " + Quoted(player) + " > " +
                Quoted(m_root + "/compile.log") + " 2>&1"),
            0)
      << ReadFile(m_root + "/compile.log");

  // 3. The replay, run in the trace folder (it opens its data file by name), not traced itself.
  ASSERT_EQ(RunShell("cd " + Quoted(m_trace) + " && LD_PRELOAD=" + Quoted(hook) + " VLM_TEST_RECORD_FILE=" +
                Quoted(replayRecord) + " " + Quoted(player) + " > " + Quoted(m_root + "/replay.log") + " 2>&1"),
            0)
      << ReadFile(m_root + "/replay.log");

  const std::vector<std::string> session = RecordedCalls(sessionRecord);
  const std::vector<std::string> replay = RecordedCalls(replayRecord);
  ASSERT_FALSE(session.empty());
  EXPECT_EQ(Count(session, "call Render "), 4);
  EXPECT_EQ(Count(session, "call ResolveFrameBuffer "), 1);
  EXPECT_EQ(session, replay);
}

}  // namespace
