// The preferences page: defaults, the device rows, enabling, and the kernel-cache buttons.
#include "ContextTestSupport.h"

#include "core/prefs.h"
#include "utility.h"

#include <filesystem>

namespace glintwork_test
{
namespace
{
using namespace brevix::glintwork;

// Fields not set here keep the defaults of DeviceEntry.
DeviceEntry Device(UInt32 flag, UInt32 nameKey, const String& name, bool offline, bool preview)
{
  DeviceEntry e;
  e.flag = flag;
  e.nameKey = nameKey;
  e.name = name;
  e.useOffline = offline;
  e.usePreview = preview;
  return e;
}

// The device list and the preferences container are global state, so SetUp replaces both for each
// test, while TearDown puts back only the device list.
class PrefsTest : public SharedHostTest
{
protected:
  void SetUp() override
  {
    ASSERT_TRUE(Manager());
    _saved = GetDevices();
    SetDevices({Device(1, 295, "GPU A", true, false), Device(2, 296, "GPU B", false, true),
                Device(VLM_CREATION_FLAGS_ENABLE_CPU, DeviceEntry::CPU_NAME_KEY, "CPU", false, true)});
    // Starts each test from an empty container; values left by an earlier test could otherwise
    // pass for defaults that were just registered.
    SetWorldContainer(PREFS_CONTAINER_ID, BaseContainer(PREFS_CONTAINER_ID));
  }
  void TearDown() override { SetDevices(_saved); }

  GlintworkPrefs _page;
  BaseContainer _hostContainer;
  DeviceList _saved;
};

// The CPU entry gets no rows: three devices are set, but only the two GPUs add four elements each,
// which makes 2 + 2 * 4 = 10. GPU A starts at element 2, GPU B at element 6.
TEST_F(PrefsTest, DescriptionListsTheGpusAndRegistersTheirDefaults)
{
  Description description;
  Int32 flags = 0;
  ASSERT_TRUE(_page.GetDDescription(&description, flags));
  EXPECT_EQ(flags & 2, 2);
  EXPECT_EQ(description.GetLoaded(), "PrefsGlintwork");
  // Two static headers, then per GPU two check boxes and two notice texts.
  const std::vector<Description::Element>& elements = description.GetElements();
  ASSERT_EQ(elements.size(), 2u + 2u * 4u);
  EXPECT_EQ(elements[2].id, 1000);
  EXPECT_EQ(elements[2].group, 2000);
  EXPECT_EQ(elements[2].label, "GPU A");
  EXPECT_EQ(elements[3].id, 1050);
  EXPECT_EQ(elements[3].group, 2001);
  EXPECT_EQ(elements[6].id, 1001);
  EXPECT_EQ(elements[6].label, "GPU B");
  EXPECT_EQ(elements[8].id, 1204);
  ASSERT_EQ(description.GetParameters().size(), 1u);
  EXPECT_EQ(description.GetParameters()[0].id, 2002);

  BaseContainer prefs = GetPreferencesContainer();
  // Ids are a base plus the GPU's row: 1000 + row holds useOffline, 1050 + row holds usePreview.
  // GPU B is row 1, so 1001 is false and 1051 is true. Each fallback is the opposite of the
  // expected value, so a missing entry fails too.
  EXPECT_TRUE(prefs.GetBool(1000, false));
  EXPECT_FALSE(prefs.GetBool(1050, true));
  EXPECT_FALSE(prefs.GetBool(1001, true));
  EXPECT_TRUE(prefs.GetBool(1051, false));
  EXPECT_EQ(prefs.GetString(4000), "GPU A");
  EXPECT_EQ(prefs.GetInt32(4050, -1), 2);
  EXPECT_TRUE(prefs.GetBool(1251, false));
  EXPECT_FALSE(prefs.GetBool(2002, true));

  // Described again: the defaults are registered again only when the caller asks for them.
  SetWorldContainer(PREFS_CONTAINER_ID, BaseContainer(PREFS_CONTAINER_ID));
  Description again;
  // The call also writes to flags (bit 2 above), so it is set anew before each call.
  flags = 0;
  ASSERT_TRUE(_page.GetDDescription(&again, flags));
  // Key 4050 stands for all defaults here. The first call filled an equally empty container with
  // flags 0, so emptiness alone does not bring the defaults back; bit 0x20 does.
  EXPECT_FALSE(GetPreferencesContainer().GetDataPointer(4050));
  flags = 0x20;
  ASSERT_TRUE(_page.GetDDescription(&again, flags));
  EXPECT_EQ(GetPreferencesContainer().GetInt32(4050, -1), 2);

  // Without devices there is nothing to describe.
  SetDevices({});
  Description none;
  EXPECT_FALSE(_page.GetDDescription(&none, flags));
}

TEST_F(PrefsTest, CpuChoicesDisableTheGpuBoxes)
{
  // cpuFinal is written to 1100 and governs 1000 + row, cpuViewport to 1101 and governs 1050 +
  // row, customOoc to 2003 and governs 2004. Thus 1050 stays enabled with only cpuFinal set. 2002
  // and 5001 depend on none of them.
  struct Case
  {
    Int32 id;
    bool cpuFinal, cpuViewport, customOoc;
    bool enabled;
  };
  const Case cases[] = {
    {1000, true, false, false, false}, {1001, true, false, false, false}, {1000, false, false, false, true},
    {1050, true, false, false, true},  {1051, false, true, false, false}, {2004, false, false, false, false},
    {2004, false, false, true, true},  {2002, false, false, false, true}, {5001, true, true, false, true},
    // Not a GPU row: GPU 2 does not exist.
    {1002, true, false, false, true},
  };
  for (const Case& c : cases)
  {
    // All three values are written every round because the container outlives a case: the third
    // case finds 1000 enabled only because 1100 goes back to false.
    ASSERT_TRUE(_page.SetDParameter(_hostContainer, 1100, Data(Bool(c.cpuFinal))));
    ASSERT_TRUE(_page.SetDParameter(_hostContainer, 1101, Data(Int32(c.cpuViewport ? 1 : 0))));
    ASSERT_TRUE(_page.SetDParameter(_hostContainer, 2003, Data(Bool(c.customOoc))));
    EXPECT_EQ(_page.GetDEnabling(_hostContainer, c.id), c.enabled) << c.id;
  }
  EXPECT_TRUE(_page.IsTouched());
  Data value;
  ASSERT_TRUE(_page.GetDParameter(_hostContainer, 1100, value));
  // True comes from the last row of the table, which sets cpuFinal; a new last row must keep that
  // or change this check.
  EXPECT_EQ(value, Data(Bool(true)));
  // Another id is the host's.
  EXPECT_FALSE(_page.GetDParameter(_hostContainer, 7777, value));
}

TEST_F(PrefsTest, CleanButtonDeletesTheKernelCacheAndForgetsTheHashes)
{
  namespace fs = std::filesystem;
  const fs::path cache = GetKernelCacheFolder().GetSystemPath();
  // The subfolder makes the cache non-empty, so the button has to delete recursively.
  fs::create_directories(cache / "kernels");
  BaseContainer prefs = GetPreferencesContainer();
  // All three start at values other than those expected afterwards, so each check proves a write
  // by the command.
  prefs.SetData(PREF_KERNEL_HASH, Data(Int32{1234}));
  prefs.SetData(PREF_DEVICE_HASH, Data(Int32{5678}));
  prefs.SetData(PREF_COMPILE_PROMPT, Data(Int32{0}));
  SetPreferencesContainer(prefs);
  EXPECT_TRUE(_page.Command(_hostContainer, 5001));
  EXPECT_FALSE(fs::exists(cache));
  // With -1 as fallback, 0 shows that the key is still stored and was reset, not removed.
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_KERNEL_HASH, -1), 0);
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_DEVICE_HASH, -1), 0);
  EXPECT_EQ(GetPreferencesContainer().GetInt32(PREF_COMPILE_PROMPT, -1), 1);
}

// These defaults ignore the device entries: 1050 becomes 1 although GPU A has usePreview off. They
// land in the preferences container, not in the host container passed in.
TEST_F(PrefsTest, InitialiseWritesTheDefaults)
{
  ASSERT_TRUE(_page.InitValues(_hostContainer));
  const BaseContainer prefs = GetPreferencesContainer();
  EXPECT_EQ(prefs.GetInt32(1000, 0), 1);
  EXPECT_EQ(prefs.GetInt32(1050, 0), 1);
  EXPECT_EQ(prefs.GetInt32(2003, -1), 0);
  // Asserted first because the next line dereferences the pointer.
  ASSERT_TRUE(prefs.GetDataPointer(2004));
  EXPECT_EQ(prefs.GetDataPointer(2004)->Get<Url>().GetValue().GetName(), "ooc");
  EXPECT_FALSE(prefs.GetBool(3000, true));
  ASSERT_TRUE(prefs.GetDataPointer(3000));
}

}  // namespace
}  // namespace glintwork_test
