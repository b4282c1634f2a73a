// Framework core of the headless host: formatter, ids, data types, dictionaries, enumerations,
// errors, configuration keys, string resources, host queries and the self-test facility.
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <new>
#include <unistd.h>

using namespace brevix;

namespace
{
// Starts the host before each TEST_F case and stops it afterwards. GoogleTest calls TearDown even
// when a fatal assertion leaves the test body early, so a failed case doesn't pass a running host
// on to the next one. The plain TEST cases here don't start a host themselves.
class HostTest : public ::testing::Test
{
protected:
  void SetUp() override { hostsim::StartHost(); }
  void TearDown() override { hostsim::StopHost(); }
};

using HostSimCoreTest = HostTest;

struct FormatCase
{
  const char* format;
  FormatArg arg;
  const char* expected;
};

TEST(HostSimFormatTest, FormatSpecsAndPlaceholders)
{
  // With .2'0' the number is rounded to two decimals and filled with zeros: 12.5 gives 12.50, and
  // 99.999 carries over into 100.00. With 2'0'.-0 it is rounded to a whole number of at least two
  // characters: 5 gives 05, 7.6 gives 08, 123 is not cut, and -3 stays as it is because the sign
  // counts towards the width. A Float32 prints the short 0.1, not the digits of its widened value,
  // and @@ prints one @ without using the argument.
  const FormatCase cases[] = {
    {"@{.2'0'}", Float64(12.5), "12.50"},
    {"@{.2'0'}", Float64(99.999), "100.00"},
    {"@{.2'0'}", Float64(0.0), "0.00"},
    {"@{.2'0'}%", Int64(42), "42.00%"},
    {"@{.3'0'}", Float64(0.25), "0.250"},
    {"@{.3'0'}", Float64(1.23456), "1.235"},
    {"@{2'0'.-0}", Int64(5), "05"},
    {"@{2'0'.-0}", Int64(0), "00"},
    {"@{2'0'.-0}", Int64(123), "123"},
    {"@{2'0'.-0}", Float64(7.6), "08"},
    {"@{2'0'.-0}", Float64(7.4), "07"},
    {"@{2'0'.-0}", Int64(-3), "-3"},
    {"@", Float64(0.1), "0.1"},
    {"@", Float32(0.1f), "0.1"},
    {"@", Int64(-7), "-7"},
    {"@", UInt64(18446744073709551615ull), "18446744073709551615"},
    {"@", true, "true"},
    {"@", String("x"), "x"},
    {"@", std::vector<Float64>{0.5, 0, 0.25, 1}, "(0.5,0,0.25,1)"},
    {"a@@b", Int64(1), "a@b"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FormatStringArgs(c.format, {c.arg}), c.expected) << c.format;
}

TEST(HostSimFormatTest, ArgumentsFillPlaceholdersInOrder)
{
  EXPECT_EQ(FormatString("@: @/@. ", "Bucket", 3, 12), "Bucket: 3/12. ");
  EXPECT_EQ(FormatString("Test: \"@\"", Id("checker")), "Test: \"checker\"");
  // An empty id prints as nullptr, not as empty text.
  EXPECT_EQ(FormatString("[NodeAsset] @,", Id()), "[NodeAsset] nullptr,");
  // One pair of parentheses comes from the format, the other from the printed vector.
  EXPECT_EQ(FormatString("(@)", Vec4{{1, 0.5, 0, 1}}), "((1,0.5,0,1))");
  // Missing arguments print nothing, surplus ones are ignored.
  EXPECT_EQ(FormatString("@ and @", 1), "1 and ");
  EXPECT_EQ(FormatString("none", 1, 2), "none");
  // A malformed spec is no spec: the argument prints plainly and the text stays.
  EXPECT_EQ(FormatString("@{x}", 2), "2{x}");
}

TEST(HostSimIdTest, EqualTextsInternToOneId)
{
  const String text = "brevix.glintwork.node.image.result";
  Id a(text);
  // Built from a C string instead of a String, to show that identity depends on the text alone.
  Id b(text.c_str());
  Id alpha("brevix.glintwork.node.image.result.alpha");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, alpha);
  EXPECT_EQ(a.GetString(), text);
  EXPECT_TRUE(Id("").IsEmpty());
  EXPECT_EQ(Id(), Id(""));
}

TEST(HostSimDataTypeTest, ParametricInstancesAreIdenticalPerBaseAndCount)
{
  const DataType* f32 = FindDataType(Id("float32"));
  const DataType* f64 = FindDataType(Id("float64"));
  ASSERT_NE(f32, nullptr);
  // float and float64 name the same type object, which is why the instance ids below say float for
  // a float64 base.
  ASSERT_EQ(f64, FindDataType(Id("float")));
  auto vec = GetParametricType(Id("brevix.parametrictype.vec"));
  auto col = GetParametricType(Id("brevix.parametrictype.col"));
  ASSERT_TRUE(vec && col);

  auto v3a = vec.GetValue()->Instantiate(f64, 3);
  auto v3b = vec.GetValue()->Instantiate(f64, 3);
  auto v3f = vec.GetValue()->Instantiate(f32, 3);
  auto v2 = vec.GetValue()->Instantiate(f64, 2);
  auto c3 = col.GetValue()->Instantiate(f64, 3);
  ASSERT_TRUE(v3a && v3b && v3f && v2 && c3);
  // Types are compared by address. The same base and count give the same object; another base,
  // another count or another family gives a different one.
  EXPECT_EQ(v3a.GetValue(), v3b.GetValue());
  EXPECT_NE(v3a.GetValue(), v3f.GetValue());
  EXPECT_NE(v3a.GetValue(), v2.GetValue());
  EXPECT_NE(v3a.GetValue(), c3.GetValue());
  EXPECT_EQ(v3a.GetValue()->GetId().GetString(), "brevix.parametrictype.vec<3,float>");
  EXPECT_EQ(v3f.GetValue()->GetId().GetString(), "brevix.parametrictype.vec<3,float32>");
  // An instance can also be found by its composed id, which is the family id followed by the count
  // and the base name.
  EXPECT_EQ(FindDataType(Id("brevix.parametrictype.col<3,float>")), c3.GetValue());
  EXPECT_EQ(v3a.GetValue()->GetBaseType(), f64);
  EXPECT_EQ(v3a.GetValue()->GetCount(), 3);

  // Instances only over float32 and float64, and only for the type's counts.
  EXPECT_FALSE(vec.GetValue()->Instantiate(FindDataType(Id("int32")), 3));
  EXPECT_FALSE(vec.GetValue()->Instantiate(f64, 5));
  // The allowed counts differ by family: vec accepted 2 above, col refuses it.
  EXPECT_FALSE(col.GetValue()->Instantiate(f64, 2));
  EXPECT_FALSE(vec.GetValue()->Instantiate(nullptr, 3));
  auto missing = GetParametricType(Id("brevix.parametrictype.matrix"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.GetError().GetKind(), ErrorKind::UNREGISTERED_TYPE);
}

TEST(HostSimDataTypeTest, CustomTypesRegisterOnce)
{
  auto a = RegisterCustomDataType(Id("hostsim.test.emptytype"), 1, 1);
  // Repeating a registration with the same size and alignment succeeds and returns the existing
  // type. Other sizes under that id, or the id of a built-in type, are refused below.
  auto b = RegisterCustomDataType(Id("hostsim.test.emptytype"), 1, 1);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a.GetValue(), b.GetValue());
  EXPECT_EQ(FindDataType(Id("hostsim.test.emptytype")), a.GetValue());
  EXPECT_FALSE(RegisterCustomDataType(Id("hostsim.test.emptytype"), 8, 8));
  EXPECT_FALSE(RegisterCustomDataType(Id("float64"), 1, 1));
  UnregisterDataType(Id("hostsim.test.emptytype"));
  EXPECT_EQ(FindDataType(Id("hostsim.test.emptytype")), nullptr);
  // Registered again, the type keeps its identity.
  auto c = RegisterCustomDataType(Id("hostsim.test.emptytype"), 1, 1);
  ASSERT_TRUE(c);
  // The address from before the unregistration still matches, so type pointers kept by callers
  // compare equal to the new registration.
  EXPECT_EQ(c.GetValue(), a.GetValue());
}

// A custom type with operations holds values: made by its construction, copied with the data through
// its copy, compared and printed by its own operations, destroyed once per value.
namespace
{
// live rises with each construction and falls with each destruction, so a leaked value leaves it
// above zero and a double destruction below.
struct Counted
{
  static inline int live = 0;
  Int32 value;
};
// The entries are positional: construct, destroy, copy, equal, compare, hash, print and a last one
// that reports not implemented. Copy writes into an already constructed object, so it doesn't
// touch live, and it adds 1 to the value so that every copy step shows up in the result. Equal
// values give equal hashes, and compare returns a difference whose sign is the order.
const CustomTypeOperations COUNTED_OPERATIONS{
  [](void* v) { new (v) Counted{7}; ++Counted::live; },
  [](void* v) { static_cast<Counted*>(v)->~Counted(); --Counted::live; },
  [](void* d, const void* s) { static_cast<Counted*>(d)->value = static_cast<const Counted*>(s)->value + 1; },
  [](const void* a, const void* b) { return static_cast<const Counted*>(a)->value == static_cast<const Counted*>(b)->value; },
  [](const void* a, const void* b) { return static_cast<const Counted*>(a)->value - static_cast<const Counted*>(b)->value; },
  [](const void* v) { return static_cast<UInt64>(static_cast<const Counted*>(v)->value); },
  [](const DataType*, const void* v) { return v ? FormatString("counted @", static_cast<const Counted*>(v)->value) : String("none"); },
  [](void*, const Data&) -> Result<void> { return NotImplementedError(BREVIX_SOURCE_POS); }};
}  // namespace

TEST(HostSimDataTypeTest, CustomTypesWithOperationsHoldValues)
{
  // Size and alignment must be those of Counted, because the construct operation places a Counted
  // directly into the storage made for the type.
  auto type = RegisterCustomDataType(Id("hostsim.test.counted"), sizeof(Counted), alignof(Counted), &COUNTED_OPERATIONS);
  ASSERT_TRUE(type);
  EXPECT_EQ(type.GetValue()->GetOperations(), &COUNTED_OPERATIONS);
  {
    Result<Data> made = Data::MakeCustom(type.GetValue());
    ASSERT_TRUE(made);
    const Data& value = made.GetValue();
    EXPECT_EQ(value.GetType(), type.GetValue());
    ASSERT_NE(value.GetCustomValue(), nullptr);
    EXPECT_EQ(static_cast<const Counted*>(value.GetCustomValue())->value, 7);
    EXPECT_EQ(value.ToString(), "counted 7");
    // The new value is first constructed as 7 and then overwritten by the copy operation with 7 +
    // 1 = 8. The assignment below copies once more and gives 9. An extra hidden copy would show as
    // a higher number.
    const Data copy = value;  // the type's copy: a value of its own
    EXPECT_NE(copy.GetCustomValue(), value.GetCustomValue());
    EXPECT_EQ(copy.ToString(), "counted 8");
    EXPECT_NE(copy, value);
    EXPECT_EQ(value, value);
    Data assigned;
    assigned = copy;
    EXPECT_EQ(assigned.ToString(), "counted 9");
    // The three are the value inside made, copy and assigned.
    EXPECT_EQ(Counted::live, 3);
  }
  // Checked after the inner scope has ended, when the destructors of all three have run.
  EXPECT_EQ(Counted::live, 0);
  // The same declaration with other operations is refused while registered; a type without
  // operations (or another type) makes no values.
  EXPECT_FALSE(RegisterCustomDataType(Id("hostsim.test.counted"), sizeof(Counted), alignof(Counted)));
  // Works whether or not an earlier test left this id registered, as the size and alignment are
  // the same.
  auto empty = RegisterCustomDataType(Id("hostsim.test.emptytype"), 1, 1);
  ASSERT_TRUE(empty);
  EXPECT_FALSE(Data::MakeCustom(empty.GetValue()));
  EXPECT_FALSE(Data::MakeCustom(GetDataType(DataKind::INT32)));
  EXPECT_EQ(Data(Int32(1)).GetCustomValue(), nullptr);
  // A full table with one operation removed, so the refusal can be put down to the missing hash.
  CustomTypeOperations incomplete = COUNTED_OPERATIONS;
  incomplete.hash = nullptr;
  EXPECT_FALSE(RegisterCustomDataType(Id("hostsim.test.incomplete"), 4, 4, &incomplete));
  UnregisterDataType(Id("hostsim.test.counted"));
}

TEST(HostSimDataTest, ValuesReadOnlyAsTheirType)
{
  Data i(Int32(7));
  ASSERT_TRUE(i.Get<Int32>());
  EXPECT_EQ(i.Get<Int32>().GetValue(), 7);
  // Reading doesn't convert, not even from int32 to the wider float64; the error names both the
  // held and the requested type.
  auto wrong = i.Get<Float64>();
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.GetError().ToString(), "Illegal argument: Data of type int32 read as float64");
  EXPECT_FALSE(Data().Get<Int32>());

  const DataType* col4 = GetParametricType(Id("brevix.parametrictype.col")).GetValue()->Instantiate(FindDataType(Id("float32")), 4).GetValue();
  auto c = Data::MakeVector(col4, Vec4{{0.1, 0.2, 0.3, 1.0}});
  ASSERT_TRUE(c);
  EXPECT_EQ(c.GetValue().GetType(), col4);
  // Components take the precision of the base type: 0.1 is stored as a float32 and read back as
  // the widened 0.1f, which differs from the double 0.1. The text form still prints 0.1.
  EXPECT_EQ(c.GetValue().GetVector().GetValue()[0], static_cast<Float64>(0.1f));
  EXPECT_EQ(c.GetValue().ToString(), "(0.1,0.2,0.3,1)");
  EXPECT_FALSE(Data::MakeVector(FindDataType(Id("float64")), Vec4{}));
}

TEST(HostSimDataDictionaryTest, CopyOnWriteLeavesTheSharerUnchanged)
{
  DataDictionary a;
  ASSERT_TRUE(a.Set(Id("brevix.moduleversioninfo.modulename"), Data("quorvanelumetra")));
  ASSERT_TRUE(a.Set(Id("count"), Data(Int32(1))));
  // The copy shares its storage with a until one of them is written to.
  DataDictionary b = a;
  EXPECT_TRUE(b.SharesWith(a));

  // The first write gives b storage of its own, so a keeps count at 1 and never sees extra.
  ASSERT_TRUE(b.Set(Id("count"), Data(Int32(2))));
  ASSERT_TRUE(b.Set(Id("extra"), Data(true)));
  EXPECT_FALSE(b.SharesWith(a));
  EXPECT_EQ(a.Get(Id("count"))->Get<Int32>().GetValue(), 1);
  EXPECT_EQ(a.Get(Id("extra")), nullptr);
  EXPECT_EQ(a.GetCount(), 2);
  EXPECT_EQ(b.Get(Id("count"))->Get<Int32>().GetValue(), 2);

  DataDictionary c = a;
  // Erasing detaches the copy just as setting does. The result tells whether the key was there, so
  // the second erase returns false.
  EXPECT_TRUE(c.Erase(Id("count")));
  EXPECT_NE(a.Get(Id("count")), nullptr);
  EXPECT_FALSE(c.Erase(Id("count")));

  // A dictionary held as a value stays the copy it was when stored.
  DataDictionary outer;
  ASSERT_TRUE(outer.Set(Id("inner"), Data(a)));
  ASSERT_TRUE(a.Set(Id("count"), Data(Int32(3))));
  EXPECT_EQ(outer.Get(Id("inner"))->Get<DataDictionary>().GetValue().Get(Id("count"))->Get<Int32>().GetValue(), 1);

  // Keys keep their order of insertion; an empty key is refused.
  std::vector<Id> keys = b.GetKeys();
  // The keys are the module name, count and extra. Setting count again replaced its value in place
  // and added no second key.
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[2], Id("extra"));
  EXPECT_FALSE(b.Set(Id(), Data(1)));
}

TEST(HostSimEnumTest, TextFormsOfPlainListsAndFlagSets)
{
  EnumInfo verbosity{"HOSTSIM_TEST_VERBOSITY", 4, false, {{0, "INFO"}, {1, "ERR"}, {2, "DEBUG"}, {3, "NONE"}}};
  EnumInfo updates{"HOSTSIM_TEST_UPDATEFLAGS", 4, true, {{1, "CAMERA"}, {2, "MATERIALS"}, {4, "LIGHTS"}, {8, "GEOMETRY"}, {0xffff, "ALL"}}};
  auto type = DeclareEnum(verbosity);
  ASSERT_TRUE(type);
  EXPECT_EQ(type.GetValue()->GetKind(), DataKind::ENUM);
  EXPECT_FALSE(DeclareEnum(verbosity));  // a name is declared once
  ASSERT_TRUE(DeclareEnum(updates));

  EXPECT_EQ(EnumValueToString(verbosity, 3), "NONE");
  // A value without a name falls back to its number.
  EXPECT_EQ(EnumValueToString(verbosity, 7), "7");
  // An exact match of the whole value wins, so this prints ALL and not the list of single flags.
  EXPECT_EQ(EnumValueToString(updates, 0xffff), "ALL");
  // 5 is 1 + 4, so the names of both flags are joined in the order of declaration.
  EXPECT_EQ(EnumValueToString(updates, 5), "CAMERA|LIGHTS");
  // Bit 16 lies within the mask of ALL, but that name needs the full value, and no single flag
  // covers the bit.
  EXPECT_EQ(EnumValueToString(updates, 16), "16");
  auto v = Data::MakeEnum(type.GetValue(), 2);
  ASSERT_TRUE(v);
  EXPECT_EQ(v.GetValue().ToString(), "DEBUG");
}

TEST(HostSimErrorTest, TextsByKind)
{
  Error e = ConditionError(ErrorKind::ILLEGAL_ARGUMENT, BREVIX_SOURCE_POS, "doc != nullptr");
  // The kind supplies the prefix and the condition text is wrapped in a sentence; the trailing
  // space is part of the message.
  EXPECT_EQ(e.ToString(), "Illegal argument: Condition doc != nullptr not fulfilled. ");
  EXPECT_EQ(ConditionError(ErrorKind::ILLEGAL_STATE, {}, "this->PrivateGetGraph()").ToString(),
            "Illegal state: Condition this->PrivateGetGraph() not fulfilled. ");
  EXPECT_EQ(UnknownError({}, "").GetKind(), ErrorKind::UNKNOWN);
  // Pins the numeric value, so a kind inserted before UNKNOWN fails here.
  EXPECT_EQ(static_cast<int>(ErrorKind::UNKNOWN), 6);
  EXPECT_EQ(e.WithMessage("x").GetPosition().line, e.GetPosition().line);

  SetCurrentError(e);
  auto taken = TakeCurrentError();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->GetMessage(), e.GetMessage());
  // Taking the current error also clears it, so a second take comes back empty.
  EXPECT_FALSE(TakeCurrentError());
}

TEST_F(HostSimCoreTest, ConfigKeysTakeConfiguredValuesAtRegistration)
{
  // The variables start with values that differ from the ones expected later, so a match proves
  // that the declaration wrote them.
  Int64 cacheSec = -1;
  Float64 threshold = -1;
  String verbosity;
  Bool flag = true;
  hostsim::ClearConsole();
  // Set before the keys exist: the text is kept by name and applied when a key of that name is
  // registered.
  hostsim::SetConfigValue("hostsim_cacheSec", "20000");  // clamped to the range
  hostsim::SetConfigValue("hostsim_threshold", "abc");   // refused: default kept
  hostsim::SetConfigValue("hostsim_verbosity", "debug");
  {
    // Each declaration registers its key on construction and removes it at the end of the scope.
    // The key stores the variable's address, so the variable has to outlive the declaration.
    ConfigKeyDeclaration a(&cacheSec, "hostsim_cacheSec", 10, 0, 10000, 1, "Seconds.");
    ConfigKeyDeclaration b(&threshold, "hostsim_threshold", 0.05, 0.0, 1.0, 1, "Threshold.");
    ConfigKeyDeclaration c(&verbosity, "hostsim_verbosity", "none", 1, "Verbosity.");
    ConfigKeyDeclaration d(&flag, "hostsim_flag", false, 1, "Flag.");
    EXPECT_EQ(cacheSec, 10000);
    EXPECT_EQ(threshold, 0.05);
    EXPECT_EQ(verbosity, "debug");
    EXPECT_FALSE(flag);
    EXPECT_TRUE(hostsim::IsConfigKeyRegistered("hostsim_flag"));
    auto key = hostsim::FindConfigKey("hostsim_cacheSec");
    ASSERT_TRUE(key);
    EXPECT_EQ(key->type, ConfigType::INT);
    // The default stays 10 although the current value was clamped to 10000.
    EXPECT_EQ(key->defaultValue, Data(Int64(10)));
    EXPECT_EQ(key->maximum, 10000);
    EXPECT_EQ(key->category, 1);
    EXPECT_EQ(key->help, "Seconds.");
    EXPECT_EQ(key->address, &cacheSec);
    const auto lines = hostsim::GetConsoleTexts();
    // The refused abc is the one thing reported; clamping 20000 writes no line. The count is exact
    // because the console was cleared first.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("hostsim_threshold"), String::npos);

    // A value configured later reaches the registered key.
    hostsim::SetConfigValue("hostsim_flag", "true");
    EXPECT_TRUE(flag);
    // A second registration of a name is refused and leaves the first one's variable alone.
    Bool other = false;
    EXPECT_FALSE(RegisterConfigKey({"hostsim_flag", &other, ConfigType::BOOL, Data(false), 0, 0, 1, ""}));
  }
  EXPECT_FALSE(hostsim::IsConfigKeyRegistered("hostsim_flag"));
  // Configured values outlast the declarations and would otherwise be applied to a later key of
  // the same name.
  hostsim::ClearConfigValues();
}

TEST_F(HostSimCoreTest, StringResourcesFromTheResourceFolder)
{
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/hostsim_strings_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const Url folder = Url::FromPath(dir);
  EXPECT_FALSE(InitPluginResource(folder));  // no strings.txt
  {
    // The scope closes the stream, which flushes the text to disk before the folder is read.
    std::ofstream out(String(dir) + "/strings.txt");
    // Covers a comment, an empty line, several spaces between id and text, and escaped quotes,
    // which are read back as plain quotes.
    out << "# plug-in strings\n10001 \"Lumetra\"\n\n10003   \"Iteration \\\"n\\\"\"\n";
  }
  ASSERT_TRUE(InitPluginResource(folder));
  EXPECT_EQ(LoadResourceString(10001), "Lumetra");
  EXPECT_EQ(LoadResourceString(10003), "Iteration \"n\"");
  // An id without an entry yields empty text instead of an error.
  EXPECT_EQ(LoadResourceString(10002), "");
  {
    std::ofstream out(String(dir) + "/strings.txt");
    out << "10004 \"open\n";
  }
  auto bad = InitPluginResource(folder);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.GetError().GetMessage().find("line 1"), String::npos);
  EXPECT_EQ(LoadResourceString(10001), "Lumetra");  // a refused file changes nothing
  EXPECT_FALSE(InitPluginResource(Url("http://example.invalid/res")));
  // The folder still holds strings.txt, so DeleteFile is expected to remove a folder together with
  // its contents.
  ASSERT_TRUE(DeleteFile(folder));
}

TEST_F(HostSimCoreTest, HostQueriesDialogsAndStatusBar)
{
  hostsim::HostOptions options;
  options.edition = 5;
  options.forbidGui = false;
  // The fixture has already started a host; this second start applies the options, with edition 5
  // and the user interface allowed.
  hostsim::StartHost(options);
  EXPECT_EQ(GetHostEdition(), 5);
  EXPECT_EQ(GetHostInfo(HOST_INFO_FORBID_GUI), 0);
  // Sets the answer in advance, as nobody is there to click.
  hostsim::SetQuestionAnswer(true);
  ASSERT_TRUE(MessageDialog("hello"));
  auto yes = QuestionDialog("compile?");
  ASSERT_TRUE(yes);
  EXPECT_TRUE(yes.GetValue());
  EXPECT_EQ(hostsim::GetShownMessages(), std::vector<String>{"hello"});
  ASSERT_TRUE(StatusSetText("Compiling"));
  ASSERT_TRUE(StatusSetSpin());
  EXPECT_EQ(hostsim::GetStatusBar().text, "Compiling");
  EXPECT_TRUE(hostsim::GetStatusBar().spinning);
  // Percentages above the range are accepted and clamped, here from 150 to 100.
  ASSERT_TRUE(StatusSetBar(150));
  EXPECT_EQ(hostsim::GetStatusBar().percent, 100);
  ASSERT_TRUE(StatusClear());
  EXPECT_EQ(hostsim::GetStatusBar().text, "");

  // Dialogs and the status bar belong to the main thread.
  Result<void> fromWorker;
  // The lambda writes to a local through a reference, so the thread has to be joined before the
  // result is read.
  std::thread([&] { fromWorker = MessageDialog("from a worker"); }).join();
  ASSERT_FALSE(fromWorker);
  EXPECT_EQ(fromWorker.GetError().GetKind(), ErrorKind::ILLEGAL_STATE);

  // Without user interface nothing is shown and questions answer no.
  hostsim::SetHostInfo(HOST_INFO_FORBID_GUI, 1);
  ASSERT_TRUE(MessageDialog("quiet"));
  EXPECT_FALSE(QuestionDialog("compile?").GetValue());
  // Still just hello: neither the worker's refused message nor the quiet one was recorded,
  // although the latter returned success.
  EXPECT_EQ(hostsim::GetShownMessages().size(), 1u);

  PostEvent(200000099, 42, 0);
  ASSERT_EQ(hostsim::GetPostedEvents().size(), 1u);
  EXPECT_EQ(hostsim::GetPostedEvents()[0].p1, 42);

  DebugStop(BREVIX_SOURCE_POS, "inconsistent");
  // In this host a debug stop is counted and execution goes on.
  EXPECT_EQ(hostsim::GetDebugStopCount(), 1);
  BREVIX_DIAGNOSTIC_OUTPUT("Shape cnt @", 3);
  const auto lines = hostsim::GetConsoleLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "Shape cnt 3");
  EXPECT_EQ(lines.back().flags, OUTPUT_DIAGNOSTIC);
  // The macro records the source file by itself. The name is searched for, not compared, because
  // the path in front of it depends on the build.
  EXPECT_NE(lines.back().file.find("CoreTest.cpp"), String::npos);
}

// Produces one passed result, one failed result and an error returned from Run itself, so the test
// below can check that the runner keeps named results apart from the error of the run.
class CheckingTest : public UnitTestInterface
{
public:
  Result<void> Run() override
  {
    AddResult("Test Get Device List", OK());
    AddResult(FormatString("Testing input port count for: \"@\" | expected: @ was: @", "abs", 2, 1),
              MakeUnitTestError(BREVIX_SOURCE_POS, FormatString("Failed: Number of input ports does not match expected value: @", 2)));
    return IllegalStateError(BREVIX_SOURCE_POS, "graph failed");
  }
};

TEST_F(HostSimCoreTest, SelfTestsReportNamedResults)
{
  const Id id("brevix.unittest.hostsim.checking");
  // The registry holds a factory and not an instance; its result type lets creation fail as well.
  ASSERT_TRUE(UnitTestClasses().Insert(id, [] { return Result<std::unique_ptr<UnitTestInterface>>(std::make_unique<CheckingTest>()); }));
  auto run = hostsim::RunUnitTest(id);
  ASSERT_TRUE(run);
  // A reference into run, which therefore has to stay alive for the checks below.
  const auto& results = run.GetValue().results;
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].name, "Test Get Device List");
  EXPECT_FALSE(results[0].error);
  EXPECT_EQ(results[1].name, "Testing input port count for: \"abs\" | expected: 2 was: 1");
  ASSERT_TRUE(results[1].error);
  EXPECT_EQ(results[1].error->GetKind(), ErrorKind::UNIT_TEST);
  EXPECT_EQ(results[1].error->GetMessage(), "Failed: Number of input ports does not match expected value: 2");
  ASSERT_TRUE(run.GetValue().runError);
  EXPECT_EQ(run.GetValue().runError->GetMessage(), "graph failed");
  EXPECT_TRUE(UnitTestClasses().Erase(id));
  // With the class erased, the id can no longer be run.
  EXPECT_FALSE(hostsim::RunUnitTest(id));
}

TEST(HostSimUrlTest, OnlyLocalFilesHavePaths)
{
  EXPECT_EQ(Url("file:///tmp/a").GetSystemPath(), "/tmp/a");
  // One slash or three after the scheme name the same local path.
  EXPECT_EQ(Url("file:/tmp/a").GetSystemPath(), "/tmp/a");
  EXPECT_EQ(Url("/tmp/a").GetSystemPath(), "/tmp/a");
  EXPECT_EQ(Url("rel/a").GetSystemPath(), "rel/a");
  EXPECT_EQ(Url("http://host/a").GetSystemPath(), "");
  // A host name makes even a file URL non-local, so its path comes back empty.
  EXPECT_EQ(Url("file://host/a").GetSystemPath(), "");
  EXPECT_EQ(Url("/tmp").Append("Glintwork").Append("ooc").GetText(), "/tmp/Glintwork/ooc");
  EXPECT_EQ(Url("/tmp/a/b.txt").GetName(), "b.txt");
  EXPECT_EQ(Url("/tmp/a/b.txt").GetDirectory().GetText(), "/tmp/a");
}

}  // namespace
