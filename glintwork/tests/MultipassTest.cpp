// The AOV list of a final-frame render from the multipass settings and the denoiser's inputs.
#include "ContextTestSupport.h"

#include "core/multipass.h"
#include "utility.h"

#include <hostsim/docbuilder.h>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

// Gives each test a fresh document whose only video post is the Glintwork one, so parameters set
// by one test do not reach the next.
class MultipassTest : public ContextTest
{
protected:
  void SetUp() override
  {
    ContextTest::SetUp();
    Result<VideoPostNode*> vp = _doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID);
    ASSERT_TRUE(vp.IsSuccess());
    _settings = vp.GetValue();
  }
  void Enable(Int32 id, bool on = true) { _settings->SetParameter(id, Data(on)); }

  hostsim::DocBuilder _doc;
  VideoPostNode* _settings = nullptr;
};

// The passes are enabled in another order than they are expected in, and the list is compared by
// position, so the order has to come from the table and not from the calls.
TEST_F(MultipassTest, ChosenPassesInTableOrder)
{
  // Parameter 5000 switches multipass output; with 0 the chosen passes are left out, as the cases
  // of DenoiserInputs show.
  _settings->SetParameter(5000, Data(Int32(1)));
  Enable(10008);  // volume
  Enable(5055);   // depth, resolved
  // This resolves 5055, which is therefore expected with noResolve false. 5053 gets no such switch
  // and is expected with noResolve true.
  Enable(5155);
  Enable(5053);   // geometric normal, raw
  Enable(5011);   // direct illumination: always resolved
  Result<std::vector<glintwork::MultipassEntry>> r = SetupMultipass(_doc.GetDocument().get());
  ASSERT_TRUE(r.IsSuccess());
  const std::vector<glintwork::MultipassEntry>& list = r.GetValue();
  struct Expected
  {
    Int32 parameter, aov;
    bool noResolve;
    Int32 name;
  };
  const Expected expected[] = {{5053, 5, true, 10034}, {5055, 7, false, 10036}, {5011, 14, false, 10028}, {10008, 22, false, 10051}};
  // Fatal on purpose: the loop below indexes the four expected rows by the size of the list.
  ASSERT_EQ(list.size(), 4u);
  for (size_t i = 0; i < list.size(); ++i)
  {
    EXPECT_EQ(list[i].parameterId, expected[i].parameter) << i;
    EXPECT_EQ(list[i].aov, expected[i].aov) << i;
    EXPECT_EQ(list[i].noResolve, expected[i].noResolve) << i;
    EXPECT_EQ(list[i].name, LoadResourceString(expected[i].name)) << i;
    EXPECT_EQ(list[i].index, -1);
    EXPECT_FALSE(list[i].unused);
  }
}

TEST_F(MultipassTest, DenoiserInputs)
{
  struct Case
  {
    const char* what;
    Int32 multipass;
    std::vector<Int32> enabled;
    bool denoiser, inputs, disabled;
    std::vector<const char*> unused;
  };
  // In the second row the resolved albedo pass 10009 already delivers what the denoiser needs, so
  // only the normal is added. In the third row the normal is chosen without 5154 and stays raw, so
  // both inputs are added.
  const Case cases[] = {
    {"multipass off: only the denoiser's inputs", 0, {10009, 5054, 5154}, true, true, false, {"UnusedAlbedo", "UnusedNormal"}},
    {"a resolved albedo suppresses its input", 1, {10009}, true, true, false, {"UnusedNormal"}},
    {"a raw normal does not", 1, {5054}, true, true, false, {"UnusedAlbedo", "UnusedNormal"}},
    {"a resolved normal does", 1, {5054, 5154}, true, true, false, {"UnusedAlbedo"}},
    {"disabled denoiser", 1, {}, true, true, true, {}},
    {"denoiser without inputs", 1, {}, true, false, false, {}},
    {"no denoiser", 1, {}, false, false, false, {}},
  };
  // Every case builds its own document instead of using the fixture's, so parameters and the
  // denoiser post do not carry over.
  for (const Case& c : cases)
  {
    hostsim::DocBuilder doc;
    VideoPostNode* settings = doc.AddVideoPost(GLINTWORK_VIDEOPOST_ID).GetValue();
    settings->SetParameter(5000, Data(c.multipass));
    for (Int32 id : c.enabled)
      settings->SetParameter(id, Data(true));
    if (c.denoiser)
    {
      VideoPostNode* vp = doc.AddVideoPost(HOST_VIDEOPOST_ID).GetValue();
      vp->SetParameter(2002, Data(c.inputs));
      vp->SetBit(4, c.disabled);
    }
    Result<std::vector<glintwork::MultipassEntry>> r = SetupMultipass(doc.GetDocument().get());
    ASSERT_TRUE(r.IsSuccess()) << c.what;
    std::vector<String> unused;
    for (const glintwork::MultipassEntry& e : r.GetValue())
      if (e.unused)
      {
        unused.push_back(e.name);
        // The added inputs are resolved ones, under the AOV and parameter numbers of the albedo
        // and normal passes they stand in for.
        EXPECT_FALSE(e.noResolve);
        EXPECT_EQ(e.aov, e.name == "UnusedAlbedo" ? 27 : 6);
        EXPECT_EQ(e.parameterId, e.name == "UnusedAlbedo" ? 10009 : 5054);
      }
    EXPECT_EQ(unused, std::vector<String>(c.unused.begin(), c.unused.end())) << c.what;
    // With multipass off, the three passes enabled in the first case must not be listed: two
    // entries are expected, both denoiser inputs.
    if (c.multipass != 1)
    {
      EXPECT_EQ(r.GetValue().size(), c.unused.size()) << c.what;
    }
  }
}

// A document without any video post has no render settings to read, which is an error and not an
// empty list. A null document is an error as well.
TEST_F(MultipassTest, WithoutRenderSettings)
{
  hostsim::DocBuilder bare;
  Result<std::vector<glintwork::MultipassEntry>> r = SetupMultipass(bare.GetDocument().get());
  ASSERT_TRUE(r.IsError());
  EXPECT_EQ(r.GetError().ToString(), "Illegal argument: Condition renderSettings not fulfilled. ");
  EXPECT_TRUE(SetupMultipass(nullptr).IsError());
}

}  // namespace
}  // namespace glintwork_test
