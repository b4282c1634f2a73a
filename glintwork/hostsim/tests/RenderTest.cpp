// Render hooks: render buffers, the final-render driver's call order, plug-in tags, scene hooks and
// libraries, volume grids, and the render-filter framework with its identity denoiser.
#include <hostsim/views.h>

#include <algorithm>
#include <hostsim/docbuilder.h>
#include <hostsim/scenefile.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <numeric>

using namespace brevix;

namespace
{
// Runs each test between a host start and a host stop. The static counters and logs of the
// recording classes below live outside the host, so a test that relies on them clears them or is
// the only one to use them.
class HostSimRenderTest : public ::testing::Test
{
protected:
  void SetUp() override { hostsim::StartHost(); }
  void TearDown() override { hostsim::StopHost(); }
};

TEST_F(HostSimRenderTest, RenderBufferRowsRoundTrip)
{
  BaseContainer settings;
  Render render(settings, 5, 3, RENDERFLAGS_EXTERNAL);
  // The colour buffer is there as soon as the render is made, and it is addressed with index -1.
  VPBuffer* main = render.GetBuffer(VPBUFFER_RGBA, -1);
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->GetInfo(VPGETINFO_XRESOLUTION), 5);
  EXPECT_EQ(main->GetInfo(VPGETINFO_YRESOLUTION), 3);
  EXPECT_EQ(main->GetInfo(VPGETINFO_CPP), 4);

  std::vector<Float32> row(3 * 4);
  std::iota(row.begin(), row.end(), 1.0f);
  // The span starts at pixel 2 and is three pixels long, so it ends exactly at the width of 5. The
  // last argument counts floats, not pixels.
  ASSERT_TRUE(main->SetLine(2, 1, 3, row.data(), Int(row.size())));
  // Filled with -1 so that the zeros found below must have been read from the buffer.
  std::vector<Float32> back(5 * 4, -1.0f);
  ASSERT_TRUE(main->GetLine(0, 1, 5, back.data(), Int(back.size())));
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(back[size_t(i)], 0.0f);  // pixels 0 and 1 untouched
  // Two pixels of four channels come before the span, hence the shift by 8 floats.
  for (int i = 0; i < 12; ++i)
    EXPECT_EQ(back[size_t(8 + i)], row[size_t(i)]);

  // Spans outside the buffer and short arrays are refused without touching anything.
  EXPECT_FALSE(main->SetLine(3, 1, 3, row.data(), Int(row.size())));
  EXPECT_FALSE(main->SetLine(0, 3, 1, row.data(), Int(row.size())));
  // Five pixels need 20 floats and the caller offers 8, so nothing may be read into the array.
  EXPECT_FALSE(main->GetLine(0, 0, 5, back.data(), 8));
  EXPECT_FALSE(main->GetLine(-1, 0, 1, back.data(), Int(back.size())));

  // The returned id is the key for fetching the buffer later; the last argument is its visibility.
  const Int32 id = render.AllocateBuffer("Depth", 32, false);
  VPBuffer* mp = render.GetBuffer(VPBUFFER_MULTIPASS, id);
  ASSERT_NE(mp, nullptr);
  EXPECT_EQ(mp->GetName(), "Depth");
  EXPECT_FALSE(mp->IsVisible());
  EXPECT_EQ(render.GetBuffer(VPBUFFER_MULTIPASS, id + 1), nullptr);
  // The index matters for the colour buffer too: only -1 was answered above, and 0 gives null.
  EXPECT_EQ(render.GetBuffer(VPBUFFER_RGBA, 0), nullptr);
  main->SetData(1015, Data(Int32(42)));
  EXPECT_EQ(main->GetDataContainer().GetInt32(1015), 42);
}

// A video post that records what the host asks of it.
std::vector<String> g_vpLog;
// The phase whose opening call is to report a user break; with 0 no phase breaks.
Int32 g_failPhase = 0;

// Logs creation, buffer allocation and release. Execute calls are not logged here, because the
// driver keeps its own record of them.
class RecordingVideoPost : public VideoPostData
{
public:
  bool Init(VideoPostNode* node) override
  {
    // A default value set during Init; the test reads it back from the node to show that Init has
    // run by then.
    node->SetParameter(1000, Data(Int32(7)));
    g_vpLog.push_back("Init");
    return true;
  }
  void Free(VideoPostNode*) override { g_vpLog.push_back("Free"); }
  void AllocateBuffers(VideoPostNode*, Render* render, BaseDocument* doc) override
  {
    // A missing document would change the logged text and so fail the comparison of the whole log
    // at the end of the test.
    g_vpLog.push_back(doc && render ? "AllocateBuffers" : "AllocateBuffers without render");
    render->AllocateBuffer("Normal", 32, true);
  }
  Int32 Execute(VideoPostNode* node, VideoPostStruct* vps) override
  {
    // Pixels are written only while INNER is open, and only if the host supplies both the render
    // and the volume data.
    if (vps->vp == VIDEOPOSTCALL_INNER && vps->open && vps->vd && vps->render)
    {
      Float32 px[4] = {1, 2, 3, 4};
      vps->render->GetBuffer(VPBUFFER_RGBA, -1)->SetLine(0, 0, 1, px, 4);
      vps->vd->SetRenderProgress(1.0, 0);
    }
    (void)node;
    // Only the opening call of the chosen phase breaks. Its closing call returns OK, so the
    // driver's record shows one 6 and then zeros.
    return vps->vp == g_failPhase && vps->open ? RENDERRESULT_USERBREAK : RENDERRESULT_OK;
  }
};

constexpr Int32 kTestVideoPost = 1037639;

TEST_F(HostSimRenderTest, FinalRenderDriverCallsTheVideoPostInHostOrder)
{
  g_vpLog.clear();
  g_failPhase = 0;
  VideoPostRegistration reg;
  reg.id = kTestVideoPost;
  reg.name = "Test";
  reg.alloc = []() -> VideoPostData* { return new RecordingVideoPost; };
  ASSERT_TRUE(RegisterVideoPostPlugin(reg));
  // A second registration under the same id is refused and the first one stays in force.
  EXPECT_FALSE(RegisterVideoPostPlugin(reg));  // the id is taken
  {
    // The inner block ends the life of the document, its nodes and the driver before the log is
    // compared; "Free" is expected in it by then.
    hostsim::DocBuilder b;
    b.SetRenderSize(4, 2);
    auto vp = b.AddVideoPost(kTestVideoPost);
    ASSERT_TRUE(vp);
    EXPECT_EQ(vp.GetValue()->GetData().GetInt32(1000), 7);  // the plug-in's defaults
    EXPECT_EQ(vp.GetValue()->GetDocument(), b.GetDocument().get());
    // Its id appears in none of the expected calls, although the node sits in the same document.
    auto hostOwn = b.AddVideoPost(1001010);  // a host video post: no plug-in instance, not called
    ASSERT_TRUE(hostOwn);

    hostsim::FinalRenderDriver driver;
    ASSERT_EQ(driver.Render(*b.GetDocument()), RENDERRESULT_OK);
    // Phases nest: FRAMESEQUENCE, FRAME, SUBFRAME, RENDER and INNER open in this order and close
    // in reverse. Buffers are allocated before the first of them opens.
    const std::vector<String> expected = {
      "AllocateBuffers 1037639",
      "Execute 1037639 FRAMESEQUENCE open -> 0", "Execute 1037639 FRAME open -> 0",
      "Execute 1037639 SUBFRAME open -> 0", "Execute 1037639 RENDER open -> 0",
      "Execute 1037639 INNER open -> 0", "Execute 1037639 INNER close -> 0",
      "Execute 1037639 RENDER close -> 0", "Execute 1037639 SUBFRAME close -> 0",
      "Execute 1037639 FRAME close -> 0", "Execute 1037639 FRAMESEQUENCE close -> 0"};
    EXPECT_EQ(driver.GetCalls(), expected);
    ASSERT_NE(driver.GetRender(), nullptr);
    EXPECT_EQ(driver.GetRender()->GetWidth(), 4);
    // The "Normal" buffer made by the plug-in, which shows that the driver's render is the one the
    // plug-in was given.
    EXPECT_NE(driver.GetRender()->GetBuffer(VPBUFFER_MULTIPASS, 1), nullptr);
    Float32 px[4];
    ASSERT_TRUE(driver.GetRender()->GetBuffer(VPBUFFER_RGBA, -1)->GetLine(0, 0, 1, px, 4));
    // The third channel of the pixel that Execute wrote while INNER was open.
    EXPECT_EQ(px[2], 3.0f);
    EXPECT_EQ(driver.GetVolumeData().GetProgress().size(), 1u);

    // A break in RENDER: INNER never opens, the opened phases close.
    g_failPhase = VIDEOPOSTCALL_RENDER;
    EXPECT_EQ(driver.Render(*b.GetDocument()), RENDERRESULT_USERBREAK);
    // The record starts anew with each Render. RENDER gets its closing call although its opening
    // call broke, so a plug-in can release there what it set up before.
    const std::vector<String> broken = {
      "AllocateBuffers 1037639",
      "Execute 1037639 FRAMESEQUENCE open -> 0", "Execute 1037639 FRAME open -> 0",
      "Execute 1037639 SUBFRAME open -> 0", "Execute 1037639 RENDER open -> 6",
      "Execute 1037639 RENDER close -> 0", "Execute 1037639 SUBFRAME close -> 0",
      "Execute 1037639 FRAME close -> 0", "Execute 1037639 FRAMESEQUENCE close -> 0"};
    EXPECT_EQ(driver.GetCalls(), broken);

    // A disabled video post is not called.
    vp.GetValue()->SetBit(4, true);
    EXPECT_EQ(driver.Render(*b.GetDocument()), RENDERRESULT_OK);
    // Not even AllocateBuffers is called for a disabled video post.
    EXPECT_TRUE(driver.GetCalls().empty());
  }
  // Three renders with the same node give one Init, two AllocateBuffers, since the disabled run
  // adds none, and one Free at the end.
  EXPECT_EQ(g_vpLog, (std::vector<String>{"Init", "AllocateBuffers", "AllocateBuffers", "Free"}));
  UnregisterVideoPostPlugin(kTestVideoPost);
  // A node can still be created for an unknown id, but it carries no plug-in data.
  EXPECT_FALSE(VideoPostNode::Create(kTestVideoPost).GetValue()->GetNodeData());
}

class CountingTag : public TagData
{
public:
  // Static, because the count is read after the tag it belongs to has been destroyed.
  static inline int frees = 0;
  std::vector<Int32> messages;
  // Succeeds only for a tag that already sits on an object, so the host has to attach the tag
  // before it calls Init.
  bool Init(BaseTag* tag) override { return tag->GetObject() != nullptr; }
  void Free(BaseTag*) override { ++frees; }
  bool Message(BaseTag*, Int32 type, void*) override
  {
    messages.push_back(type);
    return true;
  }
};

class CountingHook : public SceneHookData
{
public:
  static inline int calls = 0;
  // Counts the call and answers true in one expression.
  bool Message(BaseDocument*, Int32, void*) override { return ++calls > 0; }
};

// Descriptions are the files of a resource folder's "description" folder; a plug-in registered with
// one files it under its id, and a registration naming none fails without registering anything.
TEST_F(HostSimRenderTest, DescriptionsAreFiledUnderTheirPluginIds)
{
  // An array and not a pointer to a literal: mkdtemp writes the final name over the X characters.
  char pattern[] = "/tmp/hostsim-res-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path folder = pattern;
  std::filesystem::create_directory(folder / "description");
  std::ofstream(folder / "strings.txt") << "1 \"one\"\n";
  std::ofstream(folder / "description" / "Vtest.txt") << "# a test description\n";
  std::ofstream(folder / "description" / "Vother.txt") << "# another one\n";
  // Lies in the right folder but has another extension, so it must not become a description.
  std::ofstream(folder / "description" / "notes.md") << "not a description\n";
  ASSERT_TRUE(InitPluginResource(Url::FromPath(folder.string())).IsSuccess());
  // The folder is deleted before the lookups, so the names must have been taken in by
  // InitPluginResource.
  std::filesystem::remove_all(folder);
  // A description is known by its file name without the extension: Vtest.txt becomes "Vtest".
  EXPECT_TRUE(IsDescriptionResource("Vtest"));
  EXPECT_FALSE(IsDescriptionResource("notes"));
  EXPECT_FALSE(IsDescriptionResource(""));

  VideoPostRegistration missing;
  missing.id = 1099101;
  missing.alloc = []() -> VideoPostData* { return new VideoPostData; };
  missing.description = "Vmissing";
  // The description "Vmissing" has no file, so the registration fails and leaves neither a plug-in
  // nor a filed description under the id.
  EXPECT_FALSE(RegisterVideoPostPlugin(missing));
  EXPECT_FALSE(FindVideoPostPlugin(missing.id));
  EXPECT_EQ(FindDescription(missing.id), "");

  // The same id is used again on purpose: it works only if the failed attempt did not occupy it.
  VideoPostRegistration vp = missing;
  vp.description = "Vtest";
  ASSERT_TRUE(RegisterVideoPostPlugin(vp));
  EXPECT_EQ(FindDescription(vp.id), "Vtest");
  // Another description cannot take the id, the same one may be filed again.
  EXPECT_TRUE(IsDescriptionResource("Vother"));
  // "Vother" exists, so the refusal comes from the id being bound to "Vtest" already.
  EXPECT_FALSE(RegisterDescription(vp.id, "Vother"));
  TagRegistration tag;
  // A tag and a video post may share an id, and filing the same description again under it is no
  // conflict.
  tag.id = vp.id;
  tag.alloc = []() -> TagData* { return new TagData; };
  tag.description = "Vtest";
  EXPECT_TRUE(RegisterTagPlugin(tag));
  UnregisterTagPlugin(tag.id);
  UnregisterVideoPostPlugin(vp.id);
  // The description is filed apart from the two plug-ins, so it is taken back with a call of its
  // own.
  UnregisterDescription(vp.id);
  EXPECT_EQ(FindDescription(vp.id), "");
}

TEST_F(HostSimRenderTest, PluginTagsSceneHooksAndLibraries)
{
  TagRegistration tr;
  tr.id = 1036910;
  tr.alloc = []() -> TagData* { return new CountingTag; };
  ASSERT_TRUE(RegisterTagPlugin(tr));
  {
    // The object is declared before the tag and both end with the block, so the release can be
    // counted right after it.
    auto op = AllocObject(TYPE_VOLUME);
    auto tag = MakePluginTag(*op, tr.id);
    ASSERT_TRUE(tag);
    EXPECT_TRUE(SendTagMessage(tag.GetValue().get(), 22, nullptr));
    EXPECT_EQ(static_cast<CountingTag*>(GetTagData(tag.GetValue().get()))->messages, (std::vector<Int32>{22}));
    // An unknown id gives no tag and must also leave the object's list alone, which still has one
    // entry below.
    EXPECT_FALSE(MakePluginTag(*op, 99));  // not registered
    EXPECT_EQ(op->GetTags().size(), 1u);
  }
  EXPECT_EQ(CountingTag::frees, 1);
  UnregisterTagPlugin(tr.id);

  SceneHookRegistration sr;
  sr.id = 1038569;
  sr.priority = 2000;
  sr.alloc = []() -> SceneHookData* { return new CountingHook; };
  ASSERT_TRUE(RegisterSceneHookPlugin(sr));
  hostsim::DocBuilder b;
  EXPECT_EQ(SendSceneHookMessage(b.GetDocument().get(), 1, nullptr), 1);
  EXPECT_EQ(CountingHook::calls, 1);
  UnregisterSceneHookPlugin(sr.id);
  // With the hook gone the same message reaches nobody, and the result drops from 1 to 0.
  EXPECT_EQ(SendSceneHookMessage(b.GetDocument().get(), 1, nullptr), 0);

  // Static storage, since the host hands out this very address later and does not work on a copy.
  static const struct
  {
    int (*f)(int);
  } table = {[](int x) { return x + 1; }};
  ASSERT_TRUE(InstallLibrary(1050997, &table, 1, sizeof(table)));
  EXPECT_FALSE(InstallLibrary(1050997, &table, 1, sizeof(table)));
  EXPECT_EQ(CheckLibrary(1050997, sizeof(table)), &table);
  // A caller expecting eight bytes more than were installed gets null, so it can't read past the
  // end of a shorter table.
  EXPECT_EQ(CheckLibrary(1050997, sizeof(table) + 8), nullptr);  // older, smaller table
  UninstallLibrary(1050997);
  EXPECT_EQ(CheckLibrary(1050997, sizeof(table)), nullptr);
  EXPECT_FALSE(InstallLibrary(MULTI_INSTANCE_LIBRARY_ID, &table, 1, sizeof(table)));  // the host's own
}

// The hooks hear of a closed document while it still exists: the document's name is read in the
// handler, and the host has let go of it once the close returns.
class ClosingHook : public SceneHookData
{
public:
  static inline std::vector<String> closed;
  bool Message(BaseDocument* doc, Int32 type, void* data) override
  {
    // The data is read as an Int32 only after the message type has been matched and the pointer
    // found to be set.
    if (type == MSG_DOCUMENT_INFO && data && *static_cast<Int32*>(data) == DOCUMENT_INFO_CLOSED)
      closed.push_back(doc->GetName());
    return true;
  }
};

TEST_F(HostSimRenderTest, ClosingADocumentTellsTheSceneHooksFirst)
{
  SceneHookRegistration sr;
  sr.id = 1038570;
  sr.alloc = []() -> SceneHookData* { return new ClosingHook; };
  ASSERT_TRUE(RegisterSceneHookPlugin(sr));
  // The builder is a temporary and is gone after this line; the shared pointer alone carries the
  // document on.
  std::shared_ptr<BaseDocument> doc = hostsim::DocBuilder().GetDocument();
  doc->SetName("closing");
  // Watches the document without owning it, so that the test itself does not keep it alive.
  std::weak_ptr<BaseList2D> watch = doc->GetShared();
  hostsim::SetActiveDocument(doc);
  BaseDraw* view = hostsim::OpenView(doc.get(), 8, 8);
  ASSERT_NE(view, nullptr);
  // Takes the caller's pointer by reference and clears it. The test's own share has to go too, or
  // the document would outlive the close.
  hostsim::CloseDocument(doc);
  EXPECT_EQ(ClosingHook::closed, std::vector<String>{"closing"});
  const std::vector<BaseDraw*> open = hostsim::GetViews();
  // The view is compared by address only and never dereferenced, because it may no longer exist.
  EXPECT_EQ(std::find(open.begin(), open.end(), view), open.end());
  EXPECT_EQ(doc, nullptr);
  EXPECT_EQ(GetActiveDocument(), nullptr);
  EXPECT_TRUE(watch.expired());
  hostsim::CloseDocument(doc);  // nothing left to close
  // The second call got a null pointer and sent no message, so the count stays at one.
  EXPECT_EQ(ClosingHook::closed.size(), 1u);
  UnregisterSceneHookPlugin(sr.id);
}

TEST_F(HostSimRenderTest, MultiInstanceAndCacheCounterLibraries)
{
  // The size of the struct is passed along, so a table shorter than this code expects comes back
  // as null.
  auto* mi = static_cast<const MultiInstanceLibrary*>(CheckLibrary(MULTI_INSTANCE_LIBRARY_ID, sizeof(MultiInstanceLibrary)));
  auto* cc = static_cast<const CacheCounterLibrary*>(CheckLibrary(CACHE_COUNTER_LIBRARY_ID, sizeof(CacheCounterLibrary)));
  ASSERT_NE(mi, nullptr);
  ASSERT_NE(cc, nullptr);

  hostsim::DocBuilder b;
  BaseObject* inst = b.AddInstance(nullptr);
  // Starts at -1 to show that the length is written, as 0, even when the returned pointer is null.
  Int64 n = -1;
  EXPECT_FALSE(mi->IsMultiInstance(inst));
  EXPECT_EQ(mi->GetCount(inst, b.GetDocument().get()), 0);
  EXPECT_EQ(mi->GetMatrices(inst, &n), nullptr);
  EXPECT_EQ(n, 0);

  // A count larger than the matrix array: readers get both and must take the smaller.
  MultiInstanceData data;
  data.enabled = true;
  data.count = 5;
  data.matrices = {MatrixMove(Vec3{{1, 2, 3}}), MatrixMove(Vec3{{4, 5, 6}})};
  data.colors = {Vec3{{1, 0, 0}}};
  const UInt32 d0 = inst->GetDirty(DIRTY_MATRIX | DIRTY_DATA);
  SetMultiInstanceData(*inst, data);
  EXPECT_GT(inst->GetDirty(DIRTY_MATRIX | DIRTY_DATA), d0);
  EXPECT_TRUE(mi->IsMultiInstance(inst));
  EXPECT_EQ(mi->GetCount(inst, b.GetDocument().get()), 5);
  const Matrix* m = mi->GetMatrices(inst, &n);
  // The length reported is that of the matrix array, 2, and not the count of 5. A reader that
  // looped to 5 would run past the end.
  ASSERT_EQ(n, 2);
  // A matrix is four vectors of three doubles, 12 doubles or 96 bytes, with the offset first.
  // Index 12 is therefore the second matrix's offset x.
  EXPECT_EQ(reinterpret_cast<const double*>(m)[12], 4.0);  // the second entry's offset x, 96 bytes on
  EXPECT_EQ(mi->GetColors(inst, &n)[0], (Vec3{{1, 0, 0}}));
  EXPECT_EQ(mi->GetValues(inst, &n), nullptr);
  // The length goes back to 0 for an array that was not given, after the colours had set it to
  // something else.
  EXPECT_EQ(n, 0);

  // The counter moves with anything below the container, caches included.
  BaseObject* container = b.AddPrimitive(TYPE_NULL, "Container");
  ASSERT_TRUE(container->InsertUnderLast(AllocObject(TYPE_SPHERE)));
  const Int32 c0 = cc->GetCounter(container);
  BaseObject* sphere = container->GetDown();
  // The change is made on the child, yet it is the container's counter that has to move.
  sphere->SetParameter(PRIM_SPHERE_RADIUS, Data(50.0));
  const Int32 c1 = cc->GetCounter(container);
  EXPECT_NE(c1, c0);
  b.GetDocument()->ExecutePasses();
  const Int32 c2 = cc->GetCounter(container);
  EXPECT_NE(c2, c1);
  // The cache exists only after the passes have run. Changing its geometry directly must count as
  // well, without any parameter being touched.
  static_cast<PolygonObject*>(sphere->GetCache())->SetGeometry({}, {});
  EXPECT_NE(cc->GetCounter(container), c2);
  EXPECT_EQ(cc->GetCounter(nullptr), -1);
}

TEST_F(HostSimRenderTest, VolumeTilesIterateAs512Voxels)
{
  auto grid = std::make_shared<VolumeGrid>("density", GRIDVALUE_FLOAT);
  // Tile corners are multiples of 8, negative ones included. One value fills all 512 voxels.
  ASSERT_TRUE(grid->SetTile({8, 0, -8}, {0.5f}));
  ASSERT_TRUE(grid->SetVoxel({20, 1, 2}, {2.0f}));
  EXPECT_FALSE(grid->SetTile({4, 0, 0}, {1.0f}));  // not 8-aligned
  EXPECT_FALSE(grid->SetVoxel({0, 0, 0}, {1.0f, 2.0f, 3.0f}));  // a vector in a float grid
  // 512 voxels of the tile and the single one; the two refused items add nothing.
  EXPECT_EQ(grid->GetActiveVoxelCount(), 513);

  // Expanding the items as a reader does: a tile is 8 x 8 x 8 voxels from its corner.
  Int64 voxels = 0;
  Int32 maxX = INT32_MIN;
  for (const auto& item : grid->GetItems())
  {
    if (item.leaf == GRIDLEAF_TILE)
    {
      voxels += 512;
      // The last voxel of a tile lies 7 past its corner: 8 + 7 = 15 here, so the single voxel at
      // 20 stays the largest.
      maxX = std::max(maxX, item.coord.x + 7);
    }
    else
    {
      voxels += 1;
      maxX = std::max(maxX, item.coord.x);
    }
  }
  EXPECT_EQ(voxels, 513);
  EXPECT_EQ(maxX, 20);
  EXPECT_EQ(grid->GetMinIndex(), (IntVector3{8, 0, -8}));
  // Sizes count both ends: x runs from 8 to 20, which is 13, y from 0 to 7, which is 8, and z from
  // -8 to 2, which is 11.
  EXPECT_EQ(grid->GetDimensions(), (IntVector3{13, 8, 11}));
  EXPECT_EQ(grid->GetValueRange(), (std::pair<Float32, Float32>(0.5f, 2.0f)));
  grid->SetGridTransform(MatrixScale(Vec3{{0.5, 0.5, 0.5}}));
  Box3 box = grid->GetWorldBounds();
  EXPECT_EQ(box.minimum, (Vec3{{4, 0, -4}}));
  // The box ends at the far side of the last voxel: (20 + 1) * 0.5 = 10.5, (7 + 1) * 0.5 = 4 and
  // (2 + 1) * 0.5 = 1.5.
  EXPECT_EQ(box.maximum, (Vec3{{10.5, 4, 1.5}}));

  // Resampling into a transform twice as coarse keeps the values, voxel by voxel.
  auto coarse = grid->Resample(MatrixScale(Vec3{{1, 1, 1}}), 2);
  ASSERT_TRUE(coarse);
  EXPECT_EQ(coarse.GetValue()->GetGridTransform(), MatrixScale(Vec3{{1, 1, 1}}));
  EXPECT_EQ(coarse.GetValue()->GetValueRange(), (std::pair<Float32, Float32>(0.5f, 2.0f)));
  EXPECT_FALSE(grid->Resample(MatrixScale(Vec3{{1, 1, 1}}), 1));
  // A scale of zero flattens the grid along x and can't be inverted, so it is refused.
  EXPECT_FALSE(grid->Resample(MatrixScale(Vec3{{0, 1, 1}}), 2));

  auto vec = std::make_shared<VolumeGrid>("velocity", GRIDVALUE_VECTOR32);
  ASSERT_TRUE(vec->SetVoxel({0, 0, 0}, {3.0f, 4.0f, 0.0f}));
  // The range of a vector grid is one of lengths: (3, 4, 0) has length 5.
  EXPECT_EQ(vec->GetValueRange().second, 5.0f);

  hostsim::DocBuilder b;
  BaseObject* vol = b.AddVolumeObject("Volume", {grid, vec});
  ASSERT_EQ(GetVolumeGrids(*vol).size(), 2u);
  // The grids come back in the order in which they were given.
  EXPECT_EQ(GetVolumeGrids(*vol)[1]->GetName(), "velocity");
  EXPECT_TRUE(GetVolumeGrids(*AllocObject(TYPE_NULL)).empty());
}

// A grid keeps to the index range of Int32 with room for its box's end and size: items beyond are
// refused and leave the grid as it was; at the limits its box and bounds are exact.
TEST_F(HostSimRenderTest, VolumeGridsKeepToTheIndexRange)
{
  auto grid = std::make_shared<VolumeGrid>("density", GRIDVALUE_FLOAT);
  // 2147483640 + 7 is INT32_MAX itself, and the end of the box, one further, would no longer fit.
  EXPECT_FALSE(grid->SetTile({2147483640, 0, 0}, {1.0f}));  // its last voxel at INT32_MAX
  EXPECT_FALSE(grid->SetVoxel({0, INT32_MAX, 0}, {1.0f}));
  // The last voxel is 2147483632 + 7 = 2147483639, so the end of the box, 2147483640, still fits.
  ASSERT_TRUE(grid->SetTile({2147483632, 0, -8}, {1.0f}));
  ASSERT_TRUE(grid->SetVoxel({0, 0, -8}, {1.0f}));
  // From -8 to 2147483639 there are 2147483648 voxels, one more than an Int32 can hold. Either end
  // alone would be allowed.
  EXPECT_FALSE(grid->SetVoxel({-8, 0, -8}, {1.0f}));  // 2147483648 voxels wide
  EXPECT_FALSE(grid->SetTile({INT32_MIN, 0, 0}, {1.0f}));
  // The count is unchanged after the refused items, so they were turned down before anything was
  // stored.
  EXPECT_EQ(grid->GetActiveVoxelCount(), 513);
  EXPECT_EQ(grid->GetMinIndex(), (IntVector3{0, 0, -8}));
  EXPECT_EQ(grid->GetDimensions(), (IntVector3{2147483640, 8, 8}));
  const Box3 box = grid->GetWorldBounds();
  EXPECT_EQ(box.minimum, (Vec3{{0, 0, -8}}));
  EXPECT_EQ(box.maximum, (Vec3{{2147483640.0, 8, 0}}));

  auto low = std::make_shared<VolumeGrid>("density", GRIDVALUE_FLOAT);
  // The lowest index is allowed when the grid holds nothing else; it is the width that limits a
  // grid at this end.
  ASSERT_TRUE(low->SetVoxel({INT32_MIN, INT32_MIN, INT32_MIN}, {1.0f}));
  EXPECT_EQ(low->GetDimensions(), (IntVector3{1, 1, 1}));
  EXPECT_EQ(low->GetWorldBounds().maximum[0], -2147483647.0);
}

// Scene files whose tiles leave the index range are refused with the line of the tile.
TEST_F(HostSimRenderTest, SceneFilesWithTilesBeyondTheIndexRangeAreRefused)
{
  const std::pair<const char*, const char*> files[] = {
    {"tile-corner-int-max.cvx", ":2: "},
    {"tile-span-whole-int-range.cvx", ":3: "},
  };
  for (const auto& file : files)
  {
    const String path = String(HOSTSIM_TEST_DATA) + "/" + file.first;
    Result<std::shared_ptr<BaseDocument>> doc = LoadSceneFile(Url::FromPath(path));
    ASSERT_TRUE(doc.IsError()) << path;
    const String message = doc.GetError().GetMessage();
    // The colons belong to the search text, so that ":2: " can't match a line such as 12.
    EXPECT_NE(message.find(file.second), String::npos) << message;
    EXPECT_NE(message.find("leave the grid's index range"), String::npos) << message;
  }
}

// The denoiser as the render-filter framework gives it: sizes from the description, an identity
// filter, and every call recorded in order.
TEST_F(HostSimRenderTest, IdentityDenoiserKeepsSizesAndCallOrder)
{
  // The record of calls is shared by the whole host, so it is emptied before the order is checked.
  hostsim::ClearRenderFilterCalls();
  EXPECT_FALSE(FilterContext::Create(Id("brevix.renderfilter.filterclass.other")));
  auto ctx = FilterContext::Create(Id(renderfilter::CONTEXT_CLASS));
  ASSERT_TRUE(ctx);
  FilterContext& c = *ctx.GetValue();
  // The queue is refused until Init has run, and the refused call leaves no entry in the record.
  EXPECT_FALSE(c.CreateCommandQueue());  // before Init
  ASSERT_TRUE(c.Init(DataDictionary()));
  auto queue = c.CreateCommandQueue();
  ASSERT_TRUE(queue);
  auto filter = c.CreateFilter(Id(renderfilter::FILTER_CLASS));
  ASSERT_TRUE(filter);
  EXPECT_FALSE(c.CreateFilter(Id("brevix.renderfilter.filterclass.other")));

  // A caller with a render size of 191.7 x 108.2 truncates it to 32-bit integers.
  const double width = 191.7, height = 108.2;
  DataDictionary desc;
  ASSERT_TRUE(desc.Set(Id(renderfilter::DESCRIPTION_WIDTH), Data(static_cast<Int32>(width))));
  ASSERT_TRUE(desc.Set(Id(renderfilter::DESCRIPTION_HEIGHT), Data(static_cast<Int32>(height))));
  auto color = c.CreateImage(desc);
  auto output = c.CreateImage(desc);
  ASSERT_TRUE(color && output);
  EXPECT_EQ(color.GetValue()->GetWidth(), 191);
  EXPECT_EQ(color.GetValue()->GetHeight(), 108);

  DataDictionary floats;  // sizes as reals are refused
  // Set accepts the reals; it is CreateImage that turns them down, since it wants integer sizes.
  ASSERT_TRUE(floats.Set(Id(renderfilter::DESCRIPTION_WIDTH), Data(width)));
  ASSERT_TRUE(floats.Set(Id(renderfilter::DESCRIPTION_HEIGHT), Data(height)));
  EXPECT_FALSE(c.CreateImage(floats));

  // The images are attached before they hold any pixels. The filter reads them when the queue is
  // executed, so filling the input later is fine.
  ASSERT_TRUE(queue.GetValue()->AttachFilter(filter.GetValue(), color.GetValue(), output.GetValue()));
  filter.GetValue()->SetParameter(Id(renderfilter::PARAMETER_HDR), Data(true));

  std::vector<Float32> pixels(size_t(191) * 108 * 4);
  // A step of 7 shares no factor with the 4 channels, so all of them get values. These are
  // quarters up to 3.0, which an identity filter has to keep exactly, also above 1.
  for (size_t i = 0; i < pixels.size(); i += 7)
    pixels[i] = Float32(i % 13) * 0.25f;
  ASSERT_TRUE(color.GetValue()->CopyFrom(pixels.data(), Int(pixels.size())));
  // Four floats short, one pixel, is refused: the array has to match the image size of 191 * 108 *
  // 4 = 82512.
  EXPECT_FALSE(color.GetValue()->CopyFrom(pixels.data(), Int(pixels.size()) - 4));
  ASSERT_TRUE(c.ExecuteCommandQueue(queue.GetValue()));
  // Prefilled with -1, so a float that was not copied would differ from the input.
  std::vector<Float32> result(pixels.size(), -1.0f);
  ASSERT_TRUE(output.GetValue()->CopyTo(result.data(), Int(result.size())));
  EXPECT_EQ(result, pixels);

  // Refused calls are missing here, such as the queue before Init, the unknown classes and the
  // image with real sizes. Setting parameters and copying pixels are not recorded either.
  const std::vector<String> expected = {"Create brevix.renderfilter.filterclass.oidncontext",
                                        "Init",
                                        "CreateCommandQueue",
                                        "CreateFilter brevix.renderfilter.filterclass.oidn.rt",
                                        "CreateImage 191x108",
                                        "CreateImage 191x108",
                                        "AttachFilter",
                                        "Execute"};
  EXPECT_EQ(hostsim::GetRenderFilterCalls(), expected);
}

class TestPrefs : public PrefsDialogObject
{
public:
  bool InitValues(BaseContainer& prefs) override
  {
    // Writes the default only if the entry is absent, so a stored false is not turned back to true
    // the next time the page opens.
    if (!prefs.GetDataPointer(1251))
      prefs.SetBool(1251, true);
    return true;
  }
};

TEST_F(HostSimRenderTest, PreferencesPageKeepsItsContainer)
{
  PrefsRegistration pr;
  pr.id = 1038912;
  pr.alloc = []() -> PrefsDialogObject* { return new TestPrefs; };
  ASSERT_TRUE(RegisterPrefsPage(pr));
  auto reg = FindPrefsPage(pr.id);
  ASSERT_TRUE(reg.has_value());
  // The allocated page belongs to the caller, and the unique pointer deletes it.
  std::unique_ptr<PrefsDialogObject> page(reg->alloc());
  BaseContainer prefs = GetWorldContainer(pr.id);
  ASSERT_TRUE(page->InitValues(prefs));
  ASSERT_TRUE(page->SetDParameter(prefs, 1252, Data(Int32(3))));
  // The page works on the local container; this call files the result under the page's id, where
  // the checks below look for it.
  SetWorldContainer(pr.id, prefs);
  EXPECT_TRUE(GetWorldContainer(pr.id).GetBool(1251));
  EXPECT_EQ(GetWorldContainer(pr.id).GetInt32(1252), 3);
  UnregisterPrefsPage(pr.id);
  EXPECT_FALSE(FindPrefsPage(pr.id).has_value());
}

}  // namespace
