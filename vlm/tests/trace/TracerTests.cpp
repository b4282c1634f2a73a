// The tracer's texts, files and switches, on private tracer objects writing into fresh folders.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace/HxApiTracer.h"

// Drives tracer objects directly, with no rendering context, and compares the C++ source text they
// write to disk with the text expected. The main fixture starts a trace in a fresh folder and
// remembers how long the first play file is, so a test sees just what its own calls added. Tests
// write between Lock() and Unlock(), mostly through helpers that wrap arguments into one recorded
// statement and return the new text. Others end the trace first and then read the play, data,
// variable and list files. A second, smaller fixture covers starting a trace through an
// environment variable.
struct HxApiTracerAccess {
  static HxApiTracer* Make() { return new HxApiTracer(); }
  static void Destroy(HxApiTracer* t) { delete t; }
};

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// True for folders as well as files; a failing stat, whatever its reason, counts as absent.
bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

std::string MakeTempFolder() {
  // mkdtemp replaces the X characters in place, so the pattern has to be a writable array and not
  // a string constant.
  char pattern[] = "/tmp/vlm_trace_test_XXXXXX";
  const char* made = mkdtemp(pattern);
  // An empty string reports failure; the TracerTest fixture stops on it before it makes a tracer.
  return made != nullptr ? std::string(made) : std::string();
}

// Holds one running trace per test. The folder has to be set before StartTrace(), since the play
// file is looked for there right after the start.
class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = MakeTempFolder();
    ASSERT_FALSE(m_folder.empty());
    t = HxApiTracerAccess::Make();
    t->SetTraceDirectory(m_folder.c_str());
    t->StartTrace();
    ASSERT_TRUE(t->IsStarted());
    // The start has already written the includes and the head of play1(). Skipping that prologue
    // lets NewPlayText() return just the text a test causes.
    m_seen = ReadFile(PlayFile(1)).size();
  }
  // Runs even if SetUp stopped early. Then t is still null, which delete accepts, and the folder
  // name is empty, so rm is given nothing to remove. The tracer goes first so that its files are
  // finished with before the folder disappears.
  void TearDown() override {
    HxApiTracerAccess::Destroy(t);
    std::system(("rm -rf '" + m_folder + "'").c_str());
  }

  // Play files are numbered from 1; a later trace or a full file takes the next number.
  std::string PlayFile(int n) const { return m_folder + "/vlmTrace_play" + std::to_string(n) + ".cpp"; }

  // What the play file gained since the last look.
  std::string NewPlayText() {
    const std::string all = ReadFile(PlayFile(1));
    // Works because the play file just grows, so m_seen is at most its size; with nothing new the
    // result is empty. Text still buffered in the tracer is not seen here: a finished call needs
    // no Flush(), but a test that writes no call flushes before it looks.
    const std::string added = all.substr(m_seen);
    m_seen = all.size();
    return added;
  }

  // One recorded call "status = f(<arguments>);" written by `arguments`.
  std::string Call(const std::function<void(HxApiTracer&)>& arguments) {
    t->Lock();
    // Written before the arguments, yet declarations that the arguments ask for come out ahead of
    // it. The tracer therefore has to hold the statement back until the call is complete.
    t->Write("status = ");
    t->BeginCall("f");
    arguments(*t);
    // Supplies the closing bracket, the check macro and the line end that Argument() cuts off
    // again.
    t->EndCall();
    t->Unlock();
    return NewPlayText();
  }

  // The argument text of a one-argument call.
  std::string Argument(const std::function<void(HxApiTracer&)>& argument) {
    const std::string line = Call(argument);
    const std::string head = "status = f(";
    const std::string tail = ");  VLMTRACE_CHECK\r\n";
    // A declaration in front of the statement fails the head test, and the whole text comes back
    // in angle brackets so that the mismatch shows it. The size test keeps the subtraction below
    // from wrapping around.
    if (line.compare(0, head.size(), head) != 0 || line.size() < head.size() + tail.size()) {
      return "<" + line + ">";
    }
    // For a null handle the line has 35 characters, the head 11 and the tail 20, so the 4
    // characters "NULL" remain.
    return line.substr(head.size(), line.size() - head.size() - tail.size());
  }

  std::string m_folder;
  HxApiTracer* t = nullptr;
  std::size_t m_seen = 0;
};

// Makes a handle from a bare number. Nothing lies at such an address, so the tracer may print and
// compare it but not read through it.
const void* Address(std::uintptr_t value) { return reinterpret_cast<const void*>(value); }

// The writers are std::function because each lambda has its own type and they have to share one
// vector.
struct TextCase {
  const char* what;
  std::function<void(HxApiTracer&)> write;
  std::string expected;
};

// The cases run one after another on the same tracer, so the handle cases use different addresses:
// a registration in one must not change the text of another.
TEST_F(TracerTest, ScalarHandleAndEnumerationTexts) {
  // Some texts look odd but compile to the right value. 0x80000000 is written as -2147483648, and
  // the cast to unsigned adds 2^32 and gives 2147483648 again. The flags 0x10001 are bits 0 and
  // 16; the closing "0" keeps the expression valid when no known flag is set, as for bit 17.
  // Enumeration values without a name appear as the number between question marks.
  const std::vector<TextCase> cases = {
      {"int", [](HxApiTracer& w) { w.WriteInt(-7); }, "(vlm_int)-7"},
      {"uint from 2^31 is signed and cast back", [](HxApiTracer& w) { w.WriteUInt(0x80000000u); },
       "(vlm_uint)-2147483648"},
      {"size_t small", [](HxApiTracer& w) { w.WriteSizeT(8); }, "(size_t)8"},
      {"size_t 64-bit", [](HxApiTracer& w) { w.WriteSizeT(std::numeric_limits<std::size_t>::max()); },
       "(size_t)18446744073709551615ULL"},
      {"bool", [](HxApiTracer& w) { w.WriteBool(true); }, "true"},
      {"int hex", [](HxApiTracer& w) { w.WriteIntHex(-1); }, "(vlm_int)0xFFFFFFFFFFFFFFFF"},
      {"status pointer", [](HxApiTracer& w) { w.WriteStatusPointer(); }, "(vlm_int*)&status"},
      {"null handle", [](HxApiTracer& w) { w.WriteHandle(nullptr); }, "NULL"},
      {"typed null handle", [](HxApiTracer& w) { w.WriteTypedHandle("vlm_camera", nullptr); }, "(vlm_camera)NULL"},
      {"unknown handle", [](HxApiTracer& w) { w.WriteHandle(Address(0xABC0)); }, "(" + std::string(4, '?') + ")" + std::string(4, '?') + "_0x000000000000ABC0"},
      {"registered handle",
       [](HxApiTracer& w) {
         // The registration supplies the "camera" prefix; the address alone would give the
         // question marks of the case before.
         w.RegisterHandle(HxApiTracer::kCamera, Address(0x10));
         w.WriteHandle(Address(0x10));
       },
       "camera_0x0000000000000010"},
      {"handle of an unknown kind",
       [](HxApiTracer& w) {
         // 99 is not a known kind. Three question marks, not four, tell a handle registered under
         // such a kind from one that was not registered.
         w.RegisterHandle(99, Address(0x20));
         w.WriteHandle(Address(0x20));
       },
       "(" + std::string(3, '?') + ")" + std::string(3, '?') + "_0x0000000000000020"},
      {"plug-in id 0", [](HxApiTracer& w) { w.WritePluginId(0); }, "orvellPluginID_0x0000"},
      {"plug-in id 2", [](HxApiTracer& w) { w.WritePluginId(2); }, "orvellPluginID_0x0000000000000002"},
      {"AOV colour", [](HxApiTracer& w) { w.WriteAov(0); }, "VLM_AOV_COLOR"},
      {"AOV 29", [](HxApiTracer& w) { w.WriteAov(29); }, "?29?"},
      {"wrap type 4", [](HxApiTracer& w) { w.WriteImageWrapType(4); }, "?4?"},
      {"wrap type 1", [](HxApiTracer& w) { w.WriteImageWrapType(1); }, "VLM_IMAGE_WRAP_TYPE_REPEAT"},
      {"material node type is not an operation", [](HxApiTracer& w) { w.WriteMaterialNodeType(1); },
       "VLM_MATERIAL_NODE_DIFFUSE"},
      {"material node type 26", [](HxApiTracer& w) { w.WriteMaterialNodeType(26); }, "?26?"},
      {"composite type", [](HxApiTracer& w) { w.WriteCompositeType(1); }, "VLM_COMPOSITE_ARITHMETIC"},
      {"composite type 14", [](HxApiTracer& w) { w.WriteCompositeType(14); }, "?14?"},
      {"shape key", [](HxApiTracer& w) { w.WriteShapeInfo(0x401); }, "VLM_SHAPE_TYPE"},
      {"post effect", [](HxApiTracer& w) { w.WritePostEffectType(5); }, "VLM_POST_EFFECT_BLOOM"},
      {"creation flags", [](HxApiTracer& w) { w.WriteCreationFlags(0x10001); },
       "VLM_CREATION_FLAGS_ENABLE_GPU0 | VLM_CREATION_FLAGS_ENABLE_CPU | 0"},
      {"creation flag bit 17 is dropped", [](HxApiTracer& w) { w.WriteCreationFlags(1u << 17); }, "0"},
      {"float array", [](HxApiTracer& w) { w.WriteArrayArgument(HxApiTracer::ArrayType::kFloat, "pData1"); },
       "(const vlm_float*)(pData1)"},
      {"array without expression", [](HxApiTracer& w) { w.WriteArrayArgument(HxApiTracer::ArrayType::kVoid, nullptr); },
       "(const void*)(" + std::string(3, '?') + ")"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(Argument(c.write), c.expected) << c.what;
  }
}

// Six decimals are used where they read back to the same float, as for 0.1f. 1e-7f would become
// 0.000000 that way and 1/3 would lose digits, so these get another form. Infinity and NaN have no
// literal in C++ and are written through numeric_limits.
TEST_F(TracerTest, FloatsAreWrittenSoThatTheyReadBackExactly) {
  const struct {
    float value;
    const char* expected;
  } cases[] = {
      {1.5f, "(vlm_float)1.500000f"},
      {0.1f, "(vlm_float)0.100000f"},
      {-2.0f, "(vlm_float)-2.000000f"},
      {1e-7f, "(vlm_float)1e-07f"},
      {1.0f / 3.0f, "(vlm_float)0.33333334f"},
      {std::numeric_limits<float>::infinity(), "(vlm_float)std::numeric_limits<float>::infinity()"},
      {-std::numeric_limits<float>::infinity(), "(vlm_float)-std::numeric_limits<float>::infinity()"},
      {std::numeric_limits<float>::quiet_NaN(), "(vlm_float)std::numeric_limits<float>::quiet_NaN()"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Argument([&](HxApiTracer& w) { w.WriteFloat(c.value); }), c.expected);
  }
}

// Switches LC_NUMERIC to a locale with a decimal comma: an installed one, or one built for the test.
bool UseDecimalCommaLocale(const std::string& scratch) {
  for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
    // For a locale that is not installed, setlocale returns null and changes nothing, so the next
    // name can be tried.
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      return true;
    }
  }
  const std::string folder = scratch + "/locales";
  // An output name with a slash makes localedef write into that folder instead of the system's
  // locale store, so no special rights are needed. The folder lies in the test's own and goes with
  // it.
  if (mkdir(folder.c_str(), 0700) != 0 ||
      std::system(("localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' > /dev/null 2>&1").c_str()) != 0) {
    return false;
  }
  // The C library searches this folder when a locale is loaded, so it has to be set before
  // setlocale. The caller clears it again.
  setenv("LOCPATH", folder.c_str(), 1);
  return std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
}

TEST_F(TracerTest, NumbersDoNotDependOnTheProcessLocale) {
  if (!UseDecimalCommaLocale(m_folder)) {
    // The helper can fail after it has set the variable, so it is cleared on this path too.
    unsetenv("LOCPATH");
    GTEST_SKIP() << "no locale with a decimal comma is available";
  }
  const std::string line = Argument([](HxApiTracer& w) { w.WriteFloat(0.1f); });
  // Copied into a string because the next setlocale may overwrite what localeconv points to. The
  // locale belongs to the whole process, so it is put back before the expectations and later tests
  // do not inherit it.
  const std::string decimalPoint = std::localeconv()->decimal_point;
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ(line, "(vlm_float)0.100000f");
  EXPECT_EQ(decimalPoint, ",") << "the process locale is left as it was";
}

TEST_F(TracerTest, CallerTextStaysInsideItsStringLiteral) {
  // Quotes, backslashes and line ends are escaped, while a tab may stand in a literal as it is.
  // The percent signs come through unchanged, which shows that the text is not used as a format.
  EXPECT_EQ(Argument([](HxApiTracer& w) { w.WriteString("a\"b\\c\r\nd\te%s%n"); }),
            "(vlm_char*)\"a\\\"b\\\\c\\r\\nd\te%s%n\"");
  // The first quote would end the literal and turn the rest into code of the replay program;
  // escaped, it all remains one string.
  EXPECT_EQ(Argument([](HxApiTracer& w) { w.WriteString("\"); system(\"x\"); //"); }),
            "(vlm_char*)\"\\\"); system(\\\"x\\\"); //\"");
  EXPECT_EQ(Argument([](HxApiTracer& w) { w.WriteString(nullptr); }), "(vlm_char*)NULL");
}

TEST_F(TracerTest, DeclarationsStandBeforeTheStatementThatNamesThem) {
  const float m[16] = {1, 0, 0, 2, 0, 1, 0, 3, 0, 0, 1, 4, 0, 0, 0, 1};
  EXPECT_EQ(Call([&](HxApiTracer& w) {
              // This argument is written before the matrix asks for its array, and the array still
              // has to land in front of the whole statement.
              w.WriteHandle(nullptr);
              w.WriteSeparator();
              w.WriteMatrixArgument(m);
            }),
            "vlm_float float_P16_0[] = { 1.000000f,0.000000f,0.000000f,2.000000f,0.000000f,1.000000f,0.000000f,"
            "3.000000f,0.000000f,0.000000f,1.000000f,4.000000f,0.000000f,0.000000f,0.000000f,1.000000f };\r\n"
            "status = f(NULL,(vlm_float*)&float_P16_0);  VLMTRACE_CHECK\r\n");
  // A null matrix needs no array, so the line begins with the statement and Argument() accepts it.
  EXPECT_EQ(Argument([](HxApiTracer& w) { w.WriteMatrixArgument(nullptr); }), "(vlm_float*)0");

  // Three frame-buffer creations: each statement names the descriptor declared just before it.
  for (unsigned i = 0; i < 3; ++i) {
    // The descriptors are declared under one lock and named under the next, so the argument
    // writers have to refer to the latest declaration. In the second pass that is
    // framebuffer_desc1 with { 11, 20 }.
    t->Lock();
    t->DeclareFrameBufferFormat(_vlm_image_format{4, 3});
    t->DeclareFrameBufferDesc(_vlm_framebuffer_desc{10 + i, 20});
    t->Unlock();
    const std::string n = std::to_string(i);
    EXPECT_EQ(Call([](HxApiTracer& w) {
                w.WriteFrameBufferFormatArgument();
                w.WriteSeparator();
                w.WriteFrameBufferDescArgument();
              }),
              "vlm_framebuffer_format framebuffer_format" + n + " = { 4, VLM_COMPONENT_TYPE_FLOAT32 };\r\n" +
                  "vlm_framebuffer_desc framebuffer_desc" + n + " = { " + std::to_string(10 + i) + ", 20 };\r\n" +
                  "status = f((vlm_framebuffer_format)framebuffer_format" + n +
                  ",(vlm_framebuffer_desc*)&framebuffer_desc" + n + ");  VLMTRACE_CHECK\r\n");
  }

  // The list ends at its first 0, which is declared as well: two values give an array of 3.
  // 5000000000 does not fit 32 bits and needs the LL suffix.
  const vlm_context_properties props[] = {0x600, static_cast<vlm_context_properties>(5000000000LL), 0};
  EXPECT_EQ(Call([&](HxApiTracer& w) {
              w.DeclareContextProperties(props);
              w.WriteContextPropertiesArgument(props);
            }),
            "vlm_context_properties context_properties1[3];\r\n"
            "context_properties1[0] =  (vlm_context_properties)1536 ;\r\n"
            "context_properties1[1] =  (vlm_context_properties)5000000000LL ;\r\n"
            "context_properties1[2] =  (vlm_context_properties)0 ;\r\n"
            "status = f((vlm_context_properties*)context_properties1);  VLMTRACE_CHECK\r\n");

  const vlm_int ids[] = {0, 1};
  EXPECT_EQ(Call([&](HxApiTracer& w) {
              w.DeclarePluginIdList(ids, 2);
              w.WritePluginIdListArgument();
            }),
            "vlm_int orvellPluginIDlist_0[2] = { orvellPluginID_0x0000,orvellPluginID_0x0000000000000001};\r\n"
            "status = f((vlm_int*)&orvellPluginIDlist_0);  VLMTRACE_CHECK\r\n");

  t->Lock();
  t->DeclareBufferDesc(_vlm_buffer_desc{6, 3, 1});
  // No call follows that would bring the declaration to disk, so it is flushed by hand.
  t->Flush();
  t->Unlock();
  // The middle value 3 has no name and becomes question marks, while the plain numbers beside it
  // stay as they are.
  EXPECT_EQ(NewPlayText(), "vlm_buffer_desc buffer_desc0 = { 6, " + std::string(3, '?') + ", 1 };\r\n");
}

TEST_F(TracerTest, HandleVariablesAreDeclaredOnce) {
  const void* camera = Address(0x1234);
  auto creation = [&] {
    t->Lock();
    t->DeclareHandleVariable("vlm_camera", "camera_0x", camera);
    t->Write("status = ");
    t->BeginCall("f");
    t->WriteHandle(camera);
    t->EndCall();
    t->Unlock();
    return NewPlayText();
  };
  EXPECT_EQ(creation(), "status = f(camera_0x0000000000001234);  VLMTRACE_CHECK\r\n");
  // An address can return once its object is gone. The variable exists by then, so it is reset to
  // NULL in the play file and not declared again, which would not compile.
  EXPECT_EQ(creation(), "camera_0x0000000000001234 = NULL;status = f(camera_0x0000000000001234);  VLMTRACE_CHECK\r\n");
  // The header has a single declaration after two creations.
  EXPECT_EQ(ReadFile(m_folder + "/vlmTrace_variables.h"),
            "//variables list\r\nvlm_camera camera_0x0000000000001234 = NULL;\r\n");
}

TEST_F(TracerTest, DataBlocksFollowEachOtherInTheDataFile) {
  const char first[] = "abcd";
  const char second[] = "XYZ";
  t->Lock();
  // The blocks are appended without gaps: "abcd" takes offsets 0 to 3 and "XYZ" 4 to 6. The empty
  // and the null block add nothing, so the array starts at 7 with "ab", and its second block is at
  // 9.
  t->WriteDataBlock(first, 4, "pData1");
  t->WriteDataBlock(second, 3, "pData2");
  t->WriteDataBlock(first, 0, "pData3");
  t->WriteDataBlock(nullptr, 4, "pData4");
  const void* blocks[] = {first, second, nullptr};
  // The 5 belongs to a null block, so no bytes are read for it and its entry is set to NULL.
  const std::size_t sizes[] = {2, 3, 5};
  t->WriteDataBlockArray(blocks, sizes, 3, "ppData1");
  t->Unlock();
  // Ending the trace first makes sure that both files are complete when they are read.
  t->EndTrace();
  EXPECT_EQ(ReadFile(m_folder + "/vlmTrace_data.bin"), "abcdXYZabXYZ");
  const std::string play = NewPlayText();
  // The replay reuses one variable for many blocks, hence realloc, and leaves the play function if
  // memory runs out.
  EXPECT_NE(play.find("pData1 = realloc(pData1,4);\r\nif ( pData1 == NULL ) { CheckHxStatus(VLM_ERROR_INTERNAL_ERROR); "
                      "return VLM_ERROR_INTERNAL_ERROR; }\r\nSeekFStream_64(dataFile, 0);\r\n"
                      "dataFile.read((char*)pData1, 4);\r\n"),
            std::string::npos);
  EXPECT_NE(play.find("SeekFStream_64(dataFile, 4);\r\ndataFile.read((char*)pData2, 3);\r\n"), std::string::npos);
  EXPECT_NE(play.find("// WARNING : pData3 has no size.\r\nif ( pData3 ) { free(pData3); pData3=NULL; }\r\n"),
            std::string::npos);
  EXPECT_NE(play.find("// pData4 not used - null argument.\r\n"), std::string::npos);
  EXPECT_NE(play.find("ppData1.assign(3,nullptr);\r\nppData1[0] = malloc(2);\r\n"), std::string::npos);
  EXPECT_NE(play.find("SeekFStream_64(dataFile, 9);\r\ndataFile.read((char*)ppData1[1], 3);\r\nppData1[2] = NULL;\r\n"),
            std::string::npos);
}

TEST_F(TracerTest, AnEmptyTraceIsACompleteProgram) {
  t->EndTrace();
  EXPECT_FALSE(t->IsStarted());
  const std::string play = ReadFile(PlayFile(1));
  // Position 0 means that the file begins with this text, not just that it contains it.
  EXPECT_EQ(play.find("#include \"vlmTrace_player.h\"\r\nint VlmTracePlayer::play1()\r\n{\r\n\tdataFile.open("), 0u);
  EXPECT_NE(play.find("\tClearPPData();\r\n\tdataFile.close();\r\n\treturn VLM_SUCCESS;\r\n}\r\n\r\n//End of trace.\r\n\r\n"),
            std::string::npos);
  EXPECT_EQ(ReadFile(m_folder + "/vlmTrace_playList.h"),
            "//files list\r\n#undef VLMTRACINGMACRO__PLAYLIST\r\n#define VLMTRACINGMACRO__PLAYLIST "
            "\\\r\nVLMTRACINGMACRO__PLAYLIST_BEG play1(); VLMTRACINGMACRO__PLAYLIST_END ");
  const std::string source = ReadFile(m_folder + "/vlmTrace_player.cpp");
  EXPECT_NE(source.find("// API version of trace = 0x0000000010033300\r\n// VLM_API_VERSION_MINOR = 0x00000000AC4368B1\r\n"),
            std::string::npos);
  // Ended traces ignore further ends; a second trace continues the play-file numbering.
  t->EndTrace();
  t->StartTrace();
  EXPECT_TRUE(Exists(PlayFile(2)));
  t->StartTrace();  // ignored while the trace runs
  EXPECT_FALSE(Exists(PlayFile(3)));
}

TEST_F(TracerTest, TheTenThousandthCallOpensTheNextPlayFile) {
  for (int i = 0; i < HxApiTracer::kCallsPerPlayFile; ++i) {
    t->Lock();
    t->Write("status = ");
    t->BeginCall("f");
    t->EndCall();
    t->Unlock();
  }
  // The next file has to exist as soon as the last call that fits is finished, without waiting for
  // one more call.
  ASSERT_TRUE(Exists(PlayFile(2)));
  const std::string first = ReadFile(PlayFile(1));
  std::size_t calls = 0;
  for (std::size_t at = first.find("status = f();"); at != std::string::npos; at = first.find("status = f();", at + 1)) {
    ++calls;
  }
  EXPECT_EQ(calls, static_cast<std::size_t>(HxApiTracer::kCallsPerPlayFile));
  // The full file has to end as a complete function, or the replay program would not compile.
  EXPECT_NE(first.rfind("\treturn VLM_SUCCESS;\r\n}\r\n"), std::string::npos);
  EXPECT_NE(ReadFile(m_folder + "/vlmTrace_playList.h").find("play2(); VLMTRACINGMACRO__PLAYLIST_END "),
            std::string::npos);
}

TEST_F(TracerTest, FailuresNameTheirStatus) {
  t->Lock();
  // Without a context there is no last error message to ask for, so one warning line is all that
  // is written.
  t->TraceError(nullptr, "vlmContextRender", VLM_ERROR_INVALID_PARAMETER);
  t->TraceError(nullptr, "vlmContextRender", -4);
  t->Flush();
  t->Unlock();
  EXPECT_EQ(NewPlayText(),
            "// WARNING : vlmContextRender FAILED with error : VLM_ERROR_INVALID_PARAMETER\r\n"
            "// WARNING : vlmContextRender FAILED with error : -4\r\n");
  EXPECT_STREQ(HxApiTracer::StatusName(0), "VLM_SUCCESS");
  // An unknown status has no name, so a caller has to print the number itself, as the -4 above
  // shows.
  EXPECT_EQ(HxApiTracer::StatusName(-24), nullptr);
}

TEST_F(TracerTest, CopiedFilesStayInTheTraceFolder) {
  // The dot in the folder name matters: a search for the last dot in the whole path would take
  // "dir/noextension" for the extension of the second file below.
  const std::string source = m_folder + "/source.dir/picture.png";
  ASSERT_EQ(mkdir((m_folder + "/source.dir").c_str(), 0700), 0);
  std::ofstream(source, std::ios::binary) << "PNGDATA";
  t->Lock();
  EXPECT_EQ(t->CopyDataFile(source.c_str()), "vlmTrace_dataFile_0.png");
  EXPECT_EQ(t->CopyDataFile((m_folder + "/source.dir/noextension").c_str()), "vlmTrace_dataFile_1");
  // A source that cannot be read still uses up a number and leaves an empty file. Of the caller's
  // path just the extension survives, so the copy cannot land outside the trace folder.
  EXPECT_EQ(t->CopyDataFile("../../etc/missing.hdr"), "vlmTrace_dataFile_2.hdr");
  // An extension with a space in it is dropped altogether.
  EXPECT_EQ(t->CopyDataFile("picture.p ng"), "vlmTrace_dataFile_3");
  t->Unlock();
  EXPECT_EQ(ReadFile(m_folder + "/vlmTrace_dataFile_0.png"), "PNGDATA");
  EXPECT_TRUE(Exists(m_folder + "/vlmTrace_dataFile_2.hdr"));
  EXPECT_EQ(ReadFile(m_folder + "/vlmTrace_dataFile_2.hdr"), "");
}

TEST_F(TracerTest, ACallDecidesOnceWhetherItRecords) {
  // Ends the trace of SetUp, so the one started below writes to play file 2.
  t->EndTrace();
  // A call that began while no trace ran records nothing, even when a trace starts meanwhile.
  t->Lock();
  // This thread holds the lock while the other starts the trace, so join() would hang if
  // StartTrace() waited for that lock.
  std::thread starter([&] { t->StartTrace(); });
  starter.join();
  EXPECT_TRUE(t->IsStarted());
  // IsStarted() tells whether a trace runs; IsActive() tells whether the current call records,
  // which was settled at its Lock().
  EXPECT_FALSE(t->IsActive());
  t->Write("status = f();  VLMTRACE_CHECK\r\n");
  t->Unlock();
  EXPECT_TRUE(t->IsActive());
  EXPECT_EQ(ReadFile(PlayFile(2)).find("status = f();"), std::string::npos);

  // An Unlock() without its Lock() releases nothing: another thread still gets the lock.
  t->Unlock();
  std::thread other([&] {
    t->Lock();
    t->Unlock();
  });
  // Returns just if the lock can still be taken and released; a damaged one would block here.
  other.join();

  // Nested calls record nothing; the outer call records again afterwards.
  t->Lock();
  t->BeginNestedCall();
  EXPECT_FALSE(t->IsActive());
  t->EndNestedCall();
  EXPECT_TRUE(t->IsActive());
  t->Unlock();
}

TEST_F(TracerTest, LinesOfCallsOnSeveralThreadsNeverMix) {
  auto calls = [&](const char* name) {
    for (int i = 0; i < 300; ++i) {
      t->Lock();
      t->Write("status = ");
      t->BeginCall(name);
      t->WriteInt(i);
      t->WriteSeparator();
      t->WriteString("text");
      t->EndCall();
      t->Unlock();
    }
  };
  // 600 short calls stay within one play file, so NewPlayText() sees them all. The order between
  // the threads is open, and the test counts lines instead of expecting a sequence.
  std::thread a(calls, "fa");
  std::thread b(calls, "fb");
  a.join();
  b.join();
  std::istringstream lines(NewPlayText());
  std::string line;
  int counts[2] = {0, 0};
  while (std::getline(lines, line)) {
    const bool isA = line.rfind("status = fa((vlm_int)", 0) == 0;
    const bool isB = line.rfind("status = fb((vlm_int)", 0) == 0;
    ASSERT_TRUE(isA || isB) << line;
    // getline removes the line feed but leaves the carriage return, so the expected ending stops
    // at \r.
    const std::string ending = ",(vlm_char*)\"text\");  VLMTRACE_CHECK\r";
    EXPECT_TRUE(line.size() > ending.size() && line.compare(line.size() - ending.size(), ending.size(), ending) == 0)
        << line;
    ++counts[isA ? 0 : 1];
  }
  EXPECT_EQ(counts[0], 300);
  EXPECT_EQ(counts[1], 300);
}

TEST_F(TracerTest, FolderNamesGetAFinalSlash) {
  t->SetTraceDirectory("some/folder");
  EXPECT_EQ(t->TraceDirectory(), "some/folder/");
  // A backslash counts as a final separator too, so no slash is added.
  t->SetTraceDirectory("other\\");
  EXPECT_EQ(t->TraceDirectory(), "other\\");
  // An empty name stays empty; with a slash added it would mean the root folder.
  t->SetTraceDirectory("");
  EXPECT_EQ(t->TraceDirectory(), "");
}

class TracerEnvironmentTest : public ::testing::Test {
 protected:
  // The variable belongs to the process and would otherwise be seen by tests that run later.
  void TearDown() override { unsetenv("VLMTRACEPATH"); }
};

TEST_F(TracerEnvironmentTest, OnlyAnExistingFolderStartsATrace) {
  const std::string folder = MakeTempFolder();
  const std::string file = folder + "/plain";
  std::ofstream(file) << "x";
  // Neither "0", an empty value, a plain file nor a missing folder may start a trace.
  for (const std::string& value : {std::string("0"), std::string(""), file, folder + "/missing"}) {
    setenv("VLMTRACEPATH", value.c_str(), 1);
    HxApiTracer* t = HxApiTracerAccess::Make();
    // The variable has to be set before this call, which is where the tracer takes it into
    // account.
    t->InitFromEnvironment();
    EXPECT_FALSE(t->IsStarted()) << value;
    HxApiTracerAccess::Destroy(t);
  }
  setenv("VLMTRACEPATH", folder.c_str(), 1);
  HxApiTracer* t = HxApiTracerAccess::Make();
  t->InitFromEnvironment();
  EXPECT_TRUE(t->IsStarted());
  // Such a trace can be neither ended nor moved.
  t->EndTrace();
  t->SetTraceDirectory("/elsewhere");
  EXPECT_TRUE(t->IsStarted());
  // The folder from the environment gets its final slash like one set by a call.
  EXPECT_EQ(t->TraceDirectory(), folder + "/");
  EXPECT_TRUE(Exists(folder + "/vlmTrace_play1.cpp"));
  HxApiTracerAccess::Destroy(t);
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
