// Image savers: the host's own savers are listed among its plug-ins with the depths they write, and
// the save settings of render data pick one.
#include <hostsim/bitmapsavers.h>
#include <hostsim/docbuilder.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

using namespace brevix;

namespace
{

// The table is compared by index, so it fixes the order of the built-in savers as well as their
// ids, suffixes and depth masks. A saver that is added or moved has to change at the same place
// here.
TEST(HostSimBitmapSaversTest, TheHostListsItsOwnSaversWithTheirDepths)
{
  struct Case
  {
    Int32 id;
    const char* suffix;
    Int32 info;
  };
  const Case cases[] = {
    {BITMAPSAVER_PNG, "png", BITMAPSAVER_DEPTH8 | BITMAPSAVER_DEPTH16},
    {BITMAPSAVER_JPEG, "jpg", BITMAPSAVER_DEPTH8},
    {BITMAPSAVER_EXR, "exr", BITMAPSAVER_DEPTH16 | BITMAPSAVER_DEPTH32},
    {BITMAPSAVER_TIFF, "tif", BITMAPSAVER_DEPTH8 | BITMAPSAVER_DEPTH16 | BITMAPSAVER_DEPTH32},
  };
  // Checked before the loop, which indexes the host's list by the table's positions and would read
  // past the end of a shorter one.
  ASSERT_EQ(GetBuiltinBitmapSavers().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i)
  {
    const Case& c = cases[i];
    EXPECT_EQ(GetBuiltinBitmapSavers()[i].id, c.id);
    EXPECT_STREQ(GetBuiltinBitmapSavers()[i].suffix, c.suffix);
    std::optional<HostPluginInfo> listed = FindPlugin(c.id, PLUGIN_KIND_BITMAPSAVER);
    // Fatal on failure, since the next line dereferences the optional.
    ASSERT_TRUE(listed) << c.suffix;
    EXPECT_EQ(listed->info, c.info) << c.suffix;
    // Under their own kind only.
    EXPECT_FALSE(FindPlugin(c.id, PLUGIN_KIND_BITMAPSAVER + 1)) << c.suffix;
  }
}

TEST(HostSimBitmapSaversTest, SaveSettingsPickTheSaverAndTheDepth)
{
  hostsim::StartHost();
  {
    // The inner scope destroys the builder, and the document access through it, before StopHost
    // runs.
    hostsim::DocBuilder doc;
    RenderData* rd = doc.GetDocument()->GetActiveRenderData();
    ASSERT_TRUE(rd);
    SetSaveFormat(*rd, BITMAPSAVER_EXR, SAVEDEPTH_32);
    EXPECT_EQ(rd->GetData().GetInt32(RENDERSETTING_SAVER), BITMAPSAVER_EXR);
    EXPECT_EQ(rd->GetData().GetInt32(RENDERSETTING_SAVE_DEPTH), SAVEDEPTH_32);
  }
  hostsim::StopHost();
}

}  // namespace
