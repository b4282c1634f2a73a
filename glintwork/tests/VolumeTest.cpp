// Volumes from the host: the volume tag's grid list and picks, the function library of its grids,
// the volume node's grids, value maps, change tracking and lookup tables, and a volume rendered
// through its scene on the CPU path.
#include "ContextTestSupport.h"
#include "NodeMaterialSupport.h"
#include "SceneRenderSupport.h"

#include "core/scene.h"
#include "settingskeys.h"
#include "nodematerial/node_material.h"
#include "nodematerial/previews/previewprovider.h"
#include "nodematerial/previews/previewscenecache.h"
#include "sceneresources/volume_node.h"
#include "objects/volumetag.h"

#include <hostsim/docbuilder.h>
#include <hostsim/evaluation.h>
#include <hostsim/files.h>
#include <hostsim/hyperfile.h>
#include <hostsim/testing.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include <unistd.h>

using namespace brevix;
using namespace brevix::glintwork;

namespace glintwork_test
{
namespace
{

std::shared_ptr<VolumeGrid> ScalarGrid(const String& name)
{
  return std::make_shared<VolumeGrid>(name, GRIDVALUE_FLOAT);
}

// A generator whose cache holds the grid objects under a null named "Grids".
BaseObject* AddGenerator(hostsim::DocBuilder& doc, const String& name, std::vector<std::shared_ptr<BaseObject>> grids,
                         const Matrix& mg = {})
{
  auto generator = AllocObject(TYPE_NULL);
  generator->SetName(name);
  generator->SetMl(mg);
  auto holder = AllocObject(TYPE_NULL);
  holder->SetName("Grids");
  for (auto& g : grids)
    EXPECT_TRUE(holder->InsertUnderLast(g).IsSuccess());
  generator->SetCache(holder);
  doc.GetDocument()->InsertObject(generator);
  return generator.get();
}

VolumeTagData* DataOf(BaseTag* tag) { return dynamic_cast<VolumeTagData*>(GetTagData(tag)); }

void Evaluate(BaseTag* tag)
{
  BaseObject* op = tag->GetObject();
  ASSERT_TRUE(op);
  DataOf(tag)->Execute(tag, op->GetDocument(), op);
}

BaseTag* AddVolumeTag(BaseObject* object)
{
  Result<std::shared_ptr<BaseTag>> tag = MakePluginTag(*object, VOLUME_TAG_ID);
  EXPECT_TRUE(tag.IsSuccess()) << (tag.IsError() ? tag.GetError().ToString() : "");
  return tag.IsSuccess() ? tag.GetValue().get() : nullptr;
}

// A density grid of one tile of value 1.
std::shared_ptr<VolumeGrid> TileGrid()
{
  auto g = ScalarGrid("density");
  EXPECT_TRUE(g->SetTile({0, 0, 0}, {1.0f}).IsSuccess());
  return g;
}

// A generator holding one grid object, with a volume tag that picked it as density.
BaseTag* AddPickedVolume(hostsim::DocBuilder& doc, const std::shared_ptr<VolumeGrid>& grid, const Matrix& mg = {})
{
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject(grid->GetName(), grid)}, mg);
  BaseTag* tag = AddVolumeTag(generator);
  if (!tag)
    return nullptr;
  EXPECT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr));
  Evaluate(tag);
  return tag;
}

const VolumeGridLibrary* Library()
{
  return static_cast<const VolumeGridLibrary*>(CheckLibrary(VOLUME_GRID_LIBRARY_ID, sizeof(VolumeGridLibrary)));
}

template <typename T>
std::vector<T> GridBytes(vlm_grid grid, vlm_uint key)
{
  size_t size = 0;
  EXPECT_EQ(vlmGridGetInfo(grid, key, 0, nullptr, &size), VLM_SUCCESS);
  std::vector<T> out(size / sizeof(T));
  EXPECT_EQ(vlmGridGetInfo(grid, key, size, out.data(), nullptr), VLM_SUCCESS);
  return out;
}

std::vector<Float32> Lookup(vlm_hetero_volume volume, vlm_uint key)
{
  size_t size = 0;
  EXPECT_EQ(vlmHeteroVolumeGetInfo(volume, key, 0, nullptr, &size), VLM_SUCCESS);
  std::vector<Float32> out(size / sizeof(Float32));
  EXPECT_EQ(vlmHeteroVolumeGetInfo(volume, key, size, out.data(), nullptr), VLM_SUCCESS);
  return out;
}

vlm_grid VolumeGridOf(vlm_hetero_volume volume, vlm_uint key)
{
  vlm_grid grid = nullptr;
  EXPECT_EQ(vlmHeteroVolumeGetInfo(volume, key, sizeof(grid), &grid, nullptr), VLM_SUCCESS);
  return grid;
}

class VolumeTest : public SharedHostTest
{
protected:
  static void SetUpTestSuite()
  {
    SharedHostTest::SetUpTestSuite();
    ASSERT_TRUE(RegisterVolumeTag());
    ASSERT_TRUE(RegisterVolumeGridLibrary());
  }
  static void TearDownTestSuite()
  {
    UninstallLibrary(VOLUME_GRID_LIBRARY_ID);
    UnregisterTagPlugin(VOLUME_TAG_ID);
    SharedHostTest::TearDownTestSuite();
  }
  void SetUp() override
  {
    _manager = Manager();
    ASSERT_TRUE(_manager);
  }
  void TearDown() override
  {
    _scene.reset();
    if (_manager)
      _manager->GetSceneManager().ClearDelayedScenes();
    _context.reset();
    _manager.reset();
  }

  // Builds the document's scene (first pass).
  void Build(hostsim::DocBuilder& doc)
  {
    Result<RenderContextRef> c = _manager->GetContextForDocument(doc.GetDocument().get(), RENDERTYPE_FINAL, 0, false);
    ASSERT_TRUE(c.IsSuccess()) << c.GetError().ToString();
    _context = c.GetValue();
    Result<SceneRef> s = _manager->GetSceneManager().GetScene(_context, doc.GetDocument().get(), nullptr, false, nullptr, true);
    ASSERT_TRUE(s.IsSuccess()) << s.GetError().ToString();
    _scene = s.GetValue();
    ASSERT_TRUE(_scene);
  }
  // One more translation pass (forced: no job thread asks it to go on); answers whether it changed
  // the scene.
  bool Pass()
  {
    Result<bool> r = _scene->Update(nullptr, false, true, SCENE_UPDATE_ALL, false);
    EXPECT_TRUE(r.IsSuccess()) << (r.IsError() ? r.GetError().ToString() : "");
    return r.IsSuccess() && r.GetValue();
  }
  std::shared_ptr<VolumeNode> NodeOf(const BaseTag* tag)
  {
    return std::dynamic_pointer_cast<VolumeNode>(_scene->FindResource(tag));
  }
  size_t VolumeCount()
  {
    size_t n = 0;
    EXPECT_EQ(vlmSceneGetInfo(_scene->_vlmScene, VLM_SCENE_HETEROVOLUME_COUNT, sizeof(n), &n, nullptr), VLM_SUCCESS);
    return n;
  }

  double SlabTransmission(const std::function<void(hostsim::DocBuilder&, BaseTag*)>& prepare,
                          const std::function<void(VolumeNode&)>& shade);

  ContextManagerRef _manager;
  RenderContextRef _context;
  SceneRef _scene;
};

// ---------------------------------------------------------------------------------------------
// The tag
// ---------------------------------------------------------------------------------------------

TEST_F(VolumeTest, TagListsCacheGridsAndPicksTheFirstAfterMessage22)
{
  hostsim::DocBuilder doc;
  auto vector = std::make_shared<VolumeGrid>("velocity", GRIDVALUE_VECTOR32);
  auto level = ScalarGrid("surface");
  level->SetGridClass(2);
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", ScalarGrid("density")),
                                                      MakeVolumeGridObject("velocity", vector),
                                                      MakeVolumeGridObject("surface", level)});
  BaseTag* tag = AddVolumeTag(generator);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->GetData().GetFloat(VOLUMETAG_DENSITY_MAX), 1.0);
  EXPECT_EQ(tag->GetData().GetInt32(VOLUMETAG_DENSITY_GRID, -5), 0);

  Evaluate(tag);
  VolumeTagData* data = DataOf(tag);
  EXPECT_EQ(data->GetGridNames(), (std::vector<String>{"Grids > density", "Grids > velocity", "Grids > surface"}));
  EXPECT_EQ(data->GetGridIcons(), (std::vector<Int32>{1039858, 1040742, 1040741}));
  EXPECT_EQ(tag->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), 0);
  EXPECT_EQ(GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY), nullptr);

  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr));
  // The pick is made when the list is built, so a hierarchy change brings it.
  generator->GetCache()->GetDown()->SetDirty(DIRTY_DATA);
  Evaluate(tag);
  EXPECT_EQ(tag->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), 1);
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).name, "Grids > density");
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).link.lock().get(), generator);
  BaseObject* density = GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY);
  ASSERT_TRUE(density);
  EXPECT_EQ(density->GetName(), "density");
  // The albedo left at 0 follows the density grid, and its range stays disabled.
  EXPECT_EQ(GetVolumeGrid(tag, VOLUMECHANNEL::ALBEDO), density);
  EXPECT_FALSE(data->GetDEnabling(tag, VOLUMETAG_ALBEDO_MAX));
  EXPECT_TRUE(data->IsParameterEnabled(tag, doc.GetDocument().get(), VOLUMETAG_DENSITY_MAX));
  // An albedo picked as the same grid as the density still leaves its range disabled.
  tag->SetParameter(VOLUMETAG_ALBEDO_GRID, Data(Int32(1)));
  EXPECT_FALSE(data->IsParameterEnabled(tag, doc.GetDocument().get(), VOLUMETAG_ALBEDO_MIN));
  tag->SetParameter(VOLUMETAG_ALBEDO_GRID, Data(Int32(3)));
  EXPECT_TRUE(data->IsParameterEnabled(tag, doc.GetDocument().get(), VOLUMETAG_ALBEDO_MIN));
  EXPECT_EQ(GetVolumeGrid(tag, VOLUMECHANNEL::EMISSION), nullptr);
  EXPECT_EQ(GetVolumeGrid(tag, static_cast<VOLUMECHANNEL>(7)), nullptr);
}

TEST_F(VolumeTest, PicksFollowTheirGridThroughRebuildsAndRenames)
{
  hostsim::DocBuilder doc;
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("heat", ScalarGrid("heat")),
                                                      MakeVolumeGridObject("density.001", ScalarGrid("density"))});
  BaseTag* tag = AddVolumeTag(generator);
  VolumeTagData* data = DataOf(tag);
  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr));
  Evaluate(tag);
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).name, "Grids > heat");
  // The user picks the second grid: the remembered first one is forgotten, also when the next
  // evaluation rebuilds the list.
  Int32 flags = 0;
  ASSERT_TRUE(data->SetDParameter(tag, VOLUMETAG_DENSITY_GRID, Data(Int32(2)), flags));
  EXPECT_EQ(flags, 2);
  EXPECT_TRUE(data->GetSelection(VOLUMECHANNEL::DENSITY).name.empty());
  generator->GetCache()->SetDirty(DIRTY_DATA);
  Evaluate(tag);
  EXPECT_EQ(tag->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), 2);
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).name, "Grids > density.001");
  EXPECT_FALSE(data->SetDParameter(tag, VOLUMETAG_DENSITY_MIN, Data(0.5), flags));

  // The generator rebuilds its cache: the density grid comes first and its suffix changed.
  auto holder = AllocObject(TYPE_NULL);
  holder->SetName("Grids");
  ASSERT_TRUE(holder->InsertUnderLast(MakeVolumeGridObject("density.002", ScalarGrid("density"))).IsSuccess());
  ASSERT_TRUE(holder->InsertUnderLast(MakeVolumeGridObject("heat", ScalarGrid("heat"))).IsSuccess());
  generator->SetCache(holder);
  Evaluate(tag);
  EXPECT_EQ(tag->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), 1);
  ASSERT_TRUE(GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY));
  EXPECT_EQ(GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY)->GetName(), "density.002");

  // The grid goes: the parameter becomes -1, and the pick returns with the grid.
  auto heatOnly = AllocObject(TYPE_NULL);
  heatOnly->SetName("Grids");
  ASSERT_TRUE(heatOnly->InsertUnderLast(MakeVolumeGridObject("heat", ScalarGrid("heat"))).IsSuccess());
  generator->SetCache(heatOnly);
  Evaluate(tag);
  EXPECT_EQ(tag->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), -1);
  EXPECT_EQ(GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY), nullptr);
  auto back = AllocObject(TYPE_NULL);
  back->SetName("Grids");
  ASSERT_TRUE(back->InsertUnderLast(MakeVolumeGridObject("heat", ScalarGrid("heat"))).IsSuccess());
  ASSERT_TRUE(back->InsertUnderLast(MakeVolumeGridObject("density.003", ScalarGrid("density"))).IsSuccess());
  generator->SetCache(back);
  Evaluate(tag);
  EXPECT_EQ(tag->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), 2);

  EXPECT_EQ(VolumeTagData::StripLastDot("a.b.c"), "a.b");
  EXPECT_EQ(VolumeTagData::StripLastDot("plain"), "plain");
}

TEST_F(VolumeTest, FillButtonsTakeTheGridsValueRange)
{
  hostsim::DocBuilder doc;
  auto grid = ScalarGrid("density");
  ASSERT_TRUE(grid->SetVoxel({0, 0, 0}, {0.25f}).IsSuccess());
  ASSERT_TRUE(grid->SetVoxel({1, 0, 0}, {3.5f}).IsSuccess());
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", grid)});
  BaseTag* tag = AddVolumeTag(generator);
  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr));
  Evaluate(tag);
  Int32 button = VOLUMETAG_DENSITY_FILL;
  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_BUTTON, &button));
  EXPECT_EQ(tag->GetData().GetFloat(VOLUMETAG_DENSITY_MIN), 0.25);
  EXPECT_EQ(tag->GetData().GetFloat(VOLUMETAG_DENSITY_MAX), 3.5);
  // Without an emission grid nothing changes; a missing message payload is ignored.
  button = VOLUMETAG_EMISSION_FILL;
  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_BUTTON, &button));
  EXPECT_EQ(tag->GetData().GetFloat(VOLUMETAG_EMISSION_MAX), 1.0);
  EXPECT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_BUTTON, nullptr));

  // Only node materials may be dropped on the material parameter.
  auto classic = BaseMaterial::Alloc(TYPE_MATERIAL);
  VolumeTagDropQuery query{VOLUMETAG_MATERIAL, classic.get()};
  EXPECT_FALSE(SendTagMessage(tag, VOLUMETAG_MSG_DROP_QUERY, &query));
  EXPECT_FALSE(query.accept);
}

// The remembered picks go into the file with the tag and come back with it: a read tag follows its
// grids through a cache rebuilt with the grids in another order.
TEST_F(VolumeTest, TagPicksRoundTripThroughAFile)
{
  hostsim::DocBuilder doc;
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", ScalarGrid("density")),
                                                      MakeVolumeGridObject("heat", ScalarGrid("heat"))});
  BaseTag* tag = AddVolumeTag(generator);
  ASSERT_TRUE(tag);
  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr));
  Evaluate(tag);
  tag->SetParameter(VOLUMETAG_EMISSION_GRID, Data(Int32(2)));
  tag->SetParameter(VOLUMETAG_EMISSION_MAX, Data(4.0));
  Evaluate(tag);
  ASSERT_EQ(DataOf(tag)->GetSelection(VOLUMECHANNEL::EMISSION).name, "Grids > heat");
  BaseMaterial* material = doc.AddClassicMaterial("smoke", Vec3{{1, 1, 1}});
  tag->SetParameterLink(VOLUMETAG_MATERIAL, material->GetShared());
  HyperFile file(doc.GetDocument().get());
  ASSERT_TRUE(WritePluginTag(tag, &file));

  auto holder = AllocObject(TYPE_NULL);
  holder->SetName("Grids");
  ASSERT_TRUE(holder->InsertUnderLast(MakeVolumeGridObject("heat", ScalarGrid("heat"))).IsSuccess());
  ASSERT_TRUE(holder->InsertUnderLast(MakeVolumeGridObject("density", ScalarGrid("density"))).IsSuccess());
  generator->SetCache(holder);
  BaseTag* read = AddVolumeTag(generator);
  ASSERT_TRUE(read);
  ASSERT_TRUE(ReadPluginTag(read, &file));
  const VolumeTagData* data = DataOf(read);
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).name, "Grids > density");
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).link.lock().get(), generator);
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::EMISSION).name, "Grids > heat");
  EXPECT_TRUE(data->GetSelection(VOLUMECHANNEL::ALBEDO).name.empty());
  EXPECT_FALSE(data->GetSelection(VOLUMECHANNEL::ALBEDO).link.lock());
  EXPECT_EQ(read->GetData().GetFloat(VOLUMETAG_EMISSION_MAX), 4.0);
  EXPECT_EQ(read->GetData().GetLink(VOLUMETAG_MATERIAL).get(), material);
  Evaluate(read);
  ASSERT_TRUE(GetVolumeGrid(read, VOLUMECHANNEL::DENSITY));
  EXPECT_EQ(GetVolumeGrid(read, VOLUMECHANNEL::DENSITY)->GetName(), "density");
  EXPECT_EQ(read->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), 2);
  ASSERT_TRUE(GetVolumeGrid(read, VOLUMECHANNEL::EMISSION));
  EXPECT_EQ(GetVolumeGrid(read, VOLUMECHANNEL::EMISSION)->GetName(), "heat");
  EXPECT_EQ(read->GetData().GetInt32(VOLUMETAG_EMISSION_GRID), 1);

  // A file that ends inside the picks, or holds another tag, fails the read; one of disk level 0
  // holds no picks.
  auto base = [](HyperFile& f, Int32 type, Int32 level) {
    f.WriteInt32(type);
    f.WriteInt32(level);
    f.WriteInt32(0);
    f.WriteInt32(0);
  };
  HyperFile truncated;
  base(truncated, VOLUME_TAG_ID, 1);
  truncated.WriteString("Grids > density");
  EXPECT_FALSE(ReadPluginTag(read, &truncated));
  HyperFile other;
  base(other, TYPE_TAG_TEXTURE, 1);
  EXPECT_FALSE(ReadPluginTag(read, &other));
  HyperFile old;
  base(old, VOLUME_TAG_ID, 0);
  EXPECT_TRUE(ReadPluginTag(read, &old));
  EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).name, "Grids > density");
}

// A cloned document's tag picks the copies of its grids; a tag copied alone into another document
// keeps the grids it picked.
TEST_F(VolumeTest, CopiedTagFollowsTheCopiesOfItsGrids)
{
  hostsim::DocBuilder doc;
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", ScalarGrid("density")),
                                                      MakeVolumeGridObject("heat", ScalarGrid("heat"))});
  BaseTag* tag = AddVolumeTag(generator);
  ASSERT_TRUE(tag);
  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr));
  Evaluate(tag);
  tag->SetParameter(VOLUMETAG_EMISSION_GRID, Data(Int32(2)));
  Evaluate(tag);
  BaseObject* density = GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY);
  BaseObject* heat = GetVolumeGrid(tag, VOLUMECHANNEL::EMISSION);
  ASSERT_TRUE(density && heat);

  std::shared_ptr<BaseDocument> copy = doc.GetDocument()->Clone();
  BaseObject* generatorCopy = copy->SearchObject("Smoke");
  ASSERT_TRUE(generatorCopy && generatorCopy->GetCache());
  ASSERT_EQ(generatorCopy->GetCache()->GetChildren().size(), 2u);
  BaseObject* densityCopy = generatorCopy->GetCache()->GetChildren()[0].get();
  BaseObject* heatCopy = generatorCopy->GetCache()->GetChildren()[1].get();
  ASSERT_NE(densityCopy, density);
  BaseTag* tagCopy = generatorCopy->GetTag(VOLUME_TAG_ID);
  ASSERT_TRUE(tagCopy);
  const VolumeTagData* data = DataOf(tagCopy);
  ASSERT_TRUE(data);
  EXPECT_NE(data, DataOf(tag));
  EXPECT_EQ(data->GetGridNames(), DataOf(tag)->GetGridNames());
  EXPECT_EQ(data->GetGridIcons(), DataOf(tag)->GetGridIcons());
  // Before and after the copy's first evaluation.
  for (int evaluated = 0; evaluated < 2; ++evaluated)
  {
    SCOPED_TRACE(evaluated ? "evaluated" : "as copied");
    EXPECT_EQ(GetVolumeGrid(tagCopy, VOLUMECHANNEL::DENSITY), densityCopy);
    EXPECT_EQ(GetVolumeGrid(tagCopy, VOLUMECHANNEL::ALBEDO), densityCopy);
    EXPECT_EQ(GetVolumeGrid(tagCopy, VOLUMECHANNEL::EMISSION), heatCopy);
    EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).name, "Grids > density");
    EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::DENSITY).link.lock().get(), generatorCopy);
    EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::EMISSION).name, "Grids > heat");
    EXPECT_EQ(data->GetSelection(VOLUMECHANNEL::EMISSION).link.lock().get(), generatorCopy);
    EXPECT_EQ(tagCopy->GetData().GetInt32(VOLUMETAG_DENSITY_GRID), 1);
    EXPECT_EQ(tagCopy->GetData().GetInt32(VOLUMETAG_EMISSION_GRID), 2);
    Evaluate(tagCopy);
  }
  // The original keeps its own grids.
  EXPECT_EQ(GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY), density);
  EXPECT_EQ(DataOf(tag)->GetSelection(VOLUMECHANNEL::DENSITY).link.lock().get(), generator);

  // Copied alone onto an object of another document, with no translator, the links stay.
  hostsim::DocBuilder other;
  auto holder = AllocObject(TYPE_NULL);
  other.GetDocument()->InsertObject(holder);
  BaseTag* alone = AddVolumeTag(holder.get());
  ASSERT_TRUE(alone);
  ASSERT_TRUE(CopyTag(*tag, *alone, 0, nullptr).IsSuccess());
  EXPECT_EQ(GetVolumeGrid(alone, VOLUMECHANNEL::DENSITY), density);
  EXPECT_EQ(GetVolumeGrid(alone, VOLUMECHANNEL::EMISSION), heat);
  EXPECT_EQ(DataOf(alone)->GetSelection(VOLUMECHANNEL::DENSITY).link.lock().get(), generator);
  // A tag of another type takes no volume-tag data.
  BaseTag* texture = holder->MakeTag(TYPE_TAG_TEXTURE).get();
  EXPECT_TRUE(CopyTag(*tag, *texture, 0, nullptr).IsError());
}

// The three grid cycles offer "none" (or, for the albedo, the density grid) and the listed grids
// with their icons.
TEST_F(VolumeTest, DescriptionListsTheGridsInItsCycles)
{
  hostsim::DocBuilder doc;
  auto vector = std::make_shared<VolumeGrid>("velocity", GRIDVALUE_VECTOR32);
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", ScalarGrid("density")),
                                                      MakeVolumeGridObject("velocity", vector)});
  BaseTag* tag = AddVolumeTag(generator);
  ASSERT_TRUE(tag);
  Evaluate(tag);
  Description description;
  Int32 flags = 0;
  ASSERT_TRUE(DataOf(tag)->GetDDescription(tag, &description, flags));
  EXPECT_EQ(description.GetLoaded(), "tvolume");
  EXPECT_EQ(flags & 2, 2);
  auto items = [&](Int32 id) {
    std::vector<std::tuple<Int32, String, Int32>> out;
    if (const auto* cycle = description.GetCycle(id))
      for (const Description::CycleItem& item : *cycle)
        out.emplace_back(item.value, item.name, item.icon);
    return out;
  };
  using Item = std::tuple<Int32, String, Int32>;
  EXPECT_EQ(items(VOLUMETAG_DENSITY_GRID),
            (std::vector<Item>{{0, "None", 0}, {1, "Grids > density", 1039858}, {2, "Grids > velocity", 1040742}}));
  EXPECT_EQ(items(VOLUMETAG_ALBEDO_GRID),
            (std::vector<Item>{{0, "Same as Density", 0}, {1, "Grids > density", 1039858}, {2, "Grids > velocity", 1040742}}));
  EXPECT_EQ(items(VOLUMETAG_EMISSION_GRID), items(VOLUMETAG_DENSITY_GRID));
}

// A tag that runs at the end of a document evaluation, after the other plug-in tags, whatever the
// order of the objects; it records whether the volume tag had listed its grids when it ran.
class ProbeTag : public TagData
{
public:
  static constexpr Int32 ID = 1099801;
  static inline BaseTag* volumeTag = nullptr;
  static inline std::vector<size_t> seen;
  Int32 Execute(BaseTag*, BaseDocument*, BaseObject*) override
  {
    seen.push_back(volumeTag ? dynamic_cast<VolumeTagData*>(GetTagData(volumeTag))->GetGridNames().size() : 99);
    return 0;
  }
};

TEST_F(VolumeTest, TagRunsLastInTheDocumentsEvaluation)
{
  TagRegistration probe;
  probe.id = ProbeTag::ID;
  probe.name = "probe";
  probe.alloc = [] { return static_cast<TagData*>(new ProbeTag); };
  ASSERT_TRUE(RegisterTagPlugin(probe));
  hostsim::DocBuilder doc;
  BaseTag* tag = AddVolumeTag(AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", ScalarGrid("density"))}));
  ASSERT_TRUE(tag);
  auto later = AllocObject(TYPE_NULL);
  doc.GetDocument()->InsertObject(later);
  ASSERT_TRUE(MakePluginTag(*later, ProbeTag::ID).IsSuccess());
  ProbeTag::volumeTag = tag;
  ProbeTag::seen.clear();
  doc.GetDocument()->ExecutePasses();
  ProbeTag::volumeTag = nullptr;
  UnregisterTagPlugin(ProbeTag::ID);
  EXPECT_EQ(ProbeTag::seen, (std::vector<size_t>{0}));
  EXPECT_EQ(DataOf(tag)->GetGridNames().size(), 1u);

  PriorityList list;
  ASSERT_TRUE(DataOf(tag)->AddToExecution(tag, &list));
  ASSERT_EQ(list.GetEntries().size(), 1u);
  EXPECT_EQ(list.GetEntries()[0].tag, tag);
  EXPECT_EQ(list.GetEntries()[0].priority, 2147483647);
  EXPECT_EQ(list.GetEntries()[0].flags, 0);
}

// The library answers only for volume tags (another plug-in may hand any tag), and an inactive tag
// (below a volume container) offers no grids.
TEST_F(VolumeTest, LibraryRefusesOtherAndInactiveTags)
{
  const VolumeGridLibrary* lib = Library();
  ASSERT_TRUE(lib);
  hostsim::DocBuilder doc;
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", ScalarGrid("density"))});
  BaseTag* tag = AddVolumeTag(generator);
  ASSERT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_SELECT_FIRST_GRID, nullptr));
  Evaluate(tag);
  EXPECT_EQ(lib->GetVolumeGridLinks(tag), &DataOf(tag)->GetGridLinks());
  ASSERT_TRUE(lib->GetVolumeGrid(tag, Int32(VOLUMECHANNEL::DENSITY)));
  EXPECT_EQ(lib->GetVolumeGridData(tag, Int32(VOLUMECHANNEL::DENSITY)),
            GetVolumeGrids(*lib->GetVolumeGrid(tag, Int32(VOLUMECHANNEL::DENSITY))).front().get());

  BaseTag* texture = generator->MakeTag(TYPE_TAG_TEXTURE).get();
  for (const BaseTag* other : {static_cast<const BaseTag*>(texture), static_cast<const BaseTag*>(nullptr)})
  {
    EXPECT_EQ(lib->GetVolumeGridLinks(other), nullptr);
    EXPECT_EQ(lib->GetVolumeGrid(other, Int32(VOLUMECHANNEL::DENSITY)), nullptr);
    EXPECT_EQ(lib->GetVolumeGridData(other, Int32(VOLUMECHANNEL::DENSITY)), nullptr);
  }

  // Below a container the tag is inactive.
  auto container = AllocObject(TYPE_VOLUME_CONTAINER);
  doc.GetDocument()->InsertObject(container);
  std::shared_ptr<BaseObject> moved = generator->Remove();
  ASSERT_TRUE(container->InsertUnderLast(moved).IsSuccess());
  Evaluate(tag);
  EXPECT_TRUE(DataOf(tag)->IsInactive());
  EXPECT_EQ(lib->GetVolumeGrid(tag, Int32(VOLUMECHANNEL::DENSITY)), nullptr);
  EXPECT_EQ(GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY), nullptr);
}

// ---------------------------------------------------------------------------------------------
// The node
// ---------------------------------------------------------------------------------------------

TEST_F(VolumeTest, TilesBecome512VoxelsAndValuesAreMappedAndClamped)
{
  hostsim::DocBuilder doc;
  auto density = ScalarGrid("density");
  ASSERT_TRUE(density->SetTile({0, 0, 0}, {2.0f}).IsSuccess());
  ASSERT_TRUE(density->SetVoxel({8, 0, 0}, {0.5f}).IsSuccess());
  ASSERT_TRUE(density->SetVoxel({9, 0, 0}, {7.0f}).IsSuccess());
  auto emission = std::make_shared<VolumeGrid>("heat", GRIDVALUE_VECTOR32);
  ASSERT_TRUE(emission->SetVoxel({1, 2, 3}, {3.0f, 4.0f, 0.0f}).IsSuccess());
  BaseObject* generator = AddGenerator(doc, "Smoke", {MakeVolumeGridObject("density", density),
                                                      MakeVolumeGridObject("heat", emission)});
  BaseTag* tag = AddVolumeTag(generator);
  tag->SetParameter(VOLUMETAG_DENSITY_GRID, Data(Int32(1)));
  tag->SetParameter(VOLUMETAG_EMISSION_GRID, Data(Int32(2)));
  tag->SetParameter(VOLUMETAG_DENSITY_MIN, Data(1.0));
  tag->SetParameter(VOLUMETAG_DENSITY_MAX, Data(3.0));
  // Equal minimum and maximum: scale 1, the values are only shifted.
  tag->SetParameter(VOLUMETAG_EMISSION_MIN, Data(4.5));
  tag->SetParameter(VOLUMETAG_EMISSION_MAX, Data(4.5));
  Evaluate(tag);
  doc.AddLight(0, Vec3{{1, 1, 1}}, 100);  // keeps the default environment out of the passes' changes
  Build(doc);
  std::shared_ptr<VolumeNode> node = NodeOf(tag);
  ASSERT_TRUE(node);
  ASSERT_TRUE(node->GetHeteroVolume());
  EXPECT_EQ(VolumeCount(), 1u);
  const BaseObject* d = GetVolumeGrid(tag, VOLUMECHANNEL::DENSITY);
  vlm_grid grid = node->GetGridOf(d);
  ASSERT_TRUE(grid);
  EXPECT_EQ(VolumeGridOf(node->GetHeteroVolume(), VLM_HETERO_VOLUME_DENSITY_GRID), grid);
  // The albedo follows the density grid.
  EXPECT_EQ(VolumeGridOf(node->GetHeteroVolume(), VLM_HETERO_VOLUME_ALBEDO_GRID), grid);

  std::vector<Int32> indices = GridBytes<Int32>(grid, VLM_GRID_INDICES);
  std::vector<Float32> values = GridBytes<Float32>(grid, VLM_GRID_DATA);
  ASSERT_EQ(values.size(), 514u);
  ASSERT_EQ(indices.size(), 3 * 514u);
  // The tile: 512 voxels of (2 - 1) / 2, z fastest from its corner. The albedo shares the grid
  // object, and its range (0 to 1) leaves the density's values alone.
  for (size_t i = 0; i < 512; ++i)
    ASSERT_EQ(values[i], 0.5f) << i;
  EXPECT_EQ((std::vector<Int32>(indices.begin(), indices.begin() + 6)), (std::vector<Int32>{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ((std::vector<Int32>(indices.begin() + 3 * 511, indices.begin() + 3 * 512)), (std::vector<Int32>{7, 7, 7}));
  // Below the minimum clamps to 0, above the maximum to 1.
  EXPECT_EQ(values[512], 0.0f);
  EXPECT_EQ(values[513], 1.0f);
  size_t sx = 0;
  EXPECT_EQ(vlmGridGetInfo(grid, VLM_GRID_SIZE_X, sizeof(sx), &sx, nullptr), VLM_SUCCESS);
  EXPECT_EQ(sx, 10u);

  // The vector grid: its length 5, shifted by -4.5, not scaled. It lies within the density's box.
  vlm_grid heat = node->GetGridOf(GetVolumeGrid(tag, VOLUMECHANNEL::EMISSION));
  ASSERT_TRUE(heat);
  EXPECT_EQ(VolumeGridOf(node->GetHeteroVolume(), VLM_HETERO_VOLUME_EMISSION_GRID), heat);
  EXPECT_EQ(GridBytes<Float32>(heat, VLM_GRID_DATA), (std::vector<Float32>{0.5f}));
  EXPECT_EQ(GridBytes<Int32>(heat, VLM_GRID_INDICES), (std::vector<Int32>{1, 2, 3}));

  // Without a volume shading the lookups are a density ramp, white albedo and black emission.
  std::vector<Float32> ramp = Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_DENSITY_LOOKUP);
  std::vector<Float32> albedo = Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_ALBEDO_LOOKUP);
  std::vector<Float32> glow = Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_EMISSION_LOOKUP);
  ASSERT_EQ(ramp.size(), 3 * 512u);
  ASSERT_EQ(albedo.size(), 3 * 512u);
  ASSERT_EQ(glow.size(), 3 * 512u);
  for (size_t k : {size_t(0), size_t(100), size_t(511)})
  {
    EXPECT_EQ(ramp[3 * k + 1], Float32(k) / 511.0f) << k;
    EXPECT_EQ(albedo[3 * k + 2], 1.0f) << k;
    EXPECT_EQ(glow[3 * k], 0.0f) << k;
  }

  // Removing the emission grid from the tag deletes its library grid at the next rebuild.
  EXPECT_FALSE(Pass());
  tag->SetParameter(VOLUMETAG_EMISSION_GRID, Data(Int32(0)));
  EXPECT_TRUE(Pass());
  EXPECT_EQ(node->GetGridRecords().size(), 1u);
  EXPECT_EQ(VolumeGridOf(node->GetHeteroVolume(), VLM_HETERO_VOLUME_EMISSION_GRID), nullptr);
  EXPECT_EQ(VolumeCount(), 1u);
}

TEST_F(VolumeTest, ChangeKeysAndPlacementDecideWhatIsRebuilt)
{
  hostsim::DocBuilder doc;
  auto grid = [](const String& name) {
    auto g = ScalarGrid(name);
    EXPECT_TRUE(g->SetVoxel({0, 0, 0}, {1.0f}).IsSuccess());
    return MakeVolumeGridObject(name, g);
  };
  std::shared_ptr<BaseObject> density = grid("density"), albedo = grid("albedo"), heat = grid("heat");
  BaseObject* generator = AddGenerator(doc, "Smoke", {density, albedo, heat});
  BaseTag* tag = AddVolumeTag(generator);
  tag->SetParameter(VOLUMETAG_DENSITY_GRID, Data(Int32(1)));
  tag->SetParameter(VOLUMETAG_ALBEDO_GRID, Data(Int32(2)));
  tag->SetParameter(VOLUMETAG_EMISSION_GRID, Data(Int32(3)));
  Evaluate(tag);
  doc.AddLight(0, Vec3{{1, 1, 1}}, 100);
  Build(doc);
  std::shared_ptr<VolumeNode> node = NodeOf(tag);
  ASSERT_TRUE(node);
  EXPECT_FALSE(Pass());

  // The key takes the grid's identity, data count and the channel's range.
  const UInt32 key = VolumeNode::ChangeKey(density.get(), 0, 1);
  EXPECT_NE(key, VolumeNode::ChangeKey(density.get(), 0, 2));
  EXPECT_NE(key, VolumeNode::ChangeKey(albedo.get(), 0, 1));
  EXPECT_EQ(VolumeNode::ChangeKey(nullptr, 0, 1), 0u);
  density->SetDirty(DIRTY_DATA);
  EXPECT_EQ(VolumeNode::ChangeKey(density.get(), 0, 1), key + 1);

  // The density's data changed: only its channel is flagged.
  EXPECT_TRUE(node->IsGeometryDirty());
  EXPECT_TRUE(node->IsDensityChanged());
  EXPECT_FALSE(node->IsAlbedoChanged());
  EXPECT_FALSE(node->IsGeometryDirty());

  // Moving the density grid alone flags the albedo and emission grids for a rebuild.
  Matrix moved;
  moved.off = Vec3{{10, 0, 0}};
  density->SetMl(moved);
  EXPECT_TRUE(node->CheckTransformDirty(false));
  EXPECT_TRUE(node->IsGeometryDirty());
  EXPECT_TRUE(node->IsAlbedoChanged());
  EXPECT_TRUE(node->IsEmissionChanged());
  EXPECT_FALSE(node->CheckTransformDirty(false));
  EXPECT_FALSE(node->IsGeometryDirty());

  // Moving the generator moves all three together: no grid is flagged.
  generator->SetMl(moved);
  EXPECT_TRUE(node->CheckTransformDirty(false));
  EXPECT_FALSE(node->IsGeometryDirty());
  EXPECT_FALSE(node->IsAlbedoChanged());
  EXPECT_FALSE(node->IsEmissionChanged());

  // Moving the albedo grid alone flags it.
  albedo->SetMl(moved);
  EXPECT_FALSE(node->CheckTransformDirty(false));
  EXPECT_TRUE(node->IsGeometryDirty());
  EXPECT_TRUE(node->IsAlbedoChanged());
  EXPECT_FALSE(node->IsEmissionChanged());
}

// A removed tag takes its volume out of the library scene with it.
TEST_F(VolumeTest, RemovedTagRemovesItsVolume)
{
  hostsim::DocBuilder doc;
  BaseTag* tag = AddPickedVolume(doc, TileGrid());
  ASSERT_TRUE(tag);
  BaseObject* generator = tag->GetObject();
  Build(doc);
  ASSERT_TRUE(NodeOf(tag));
  EXPECT_EQ(VolumeCount(), 1u);
  const UInt32 key = Scene::ObjectKey(tag);
  generator->KillTag(VOLUME_TAG_ID);
  EXPECT_TRUE(Pass());
  EXPECT_EQ(VolumeCount(), 0u);
  EXPECT_EQ(_scene->_resources.count(key), 0u);
}

TEST_F(VolumeTest, VolumeRenderingSwitchAndBadUse)
{
  hostsim::DocBuilder doc;
  BaseTag* tag = AddPickedVolume(doc, TileGrid());
  ASSERT_TRUE(tag);
  BaseObject* generator = tag->GetObject();
  const bool saved = g_vlmEnableVolumeRendering;
  g_vlmEnableVolumeRendering = false;
  Build(doc);
  g_vlmEnableVolumeRendering = saved;
  EXPECT_FALSE(NodeOf(tag));
  EXPECT_EQ(VolumeCount(), 0u);

  // A node without scene or tag refuses to build; a null grid object has no record.
  VolumeNode orphan(_context.get(), nullptr, nullptr);
  Result<void> built = orphan.CreateShape(generator, nullptr, nullptr);
  ASSERT_TRUE(built.IsError());
  EXPECT_EQ(built.GetError().GetKind(), ErrorKind::ILLEGAL_STATE);
  Result<std::pair<size_t, bool>> record = orphan.FindOrAddGridRecord(nullptr);
  ASSERT_TRUE(record.IsError());
  EXPECT_EQ(record.GetError().GetMessage(), "cannot get grid from nullptr");
  EXPECT_FALSE(orphan.IsGeometryDirty());
}

// ---------------------------------------------------------------------------------------------
// Lookup tables
// ---------------------------------------------------------------------------------------------

TEST(VolumeLookupTest, SplineDensityIsSampledAt512PointsAndScaled)
{
  std::vector<Float64> positions;
  Result<std::vector<SampleEntry>> s = SampleDensityCurve([&](Float64 p) -> Result<Float64> {
    positions.push_back(p);
    return 2.0 * p - 0.5;  // negative below 0.25, above 1 near the end
  });
  ASSERT_TRUE(s.IsSuccess());
  ASSERT_EQ(positions.size(), 512u);
  EXPECT_EQ(positions.front(), 0.0);
  EXPECT_NEAR(positions.back(), 1.0, 1e-12);
  EXPECT_EQ(s.GetValue()[0], (SampleEntry{0, 0, 0, 0}));
  EXPECT_FLOAT_EQ(s.GetValue()[511][0], 1.5f);

  VolumeShading shading;
  shading.densityStrength = 2;
  shading.albedoStrength = 0.25;
  shading.emissionStrength = 3;
  shading.densitySamples = [&] { return s; };
  Result<VolumeLookups> t = BuildVolumeLookups(&shading);
  ASSERT_TRUE(t.IsSuccess());
  EXPECT_FLOAT_EQ(t.GetValue().density[511][2], 3.0f);
  EXPECT_EQ(t.GetValue().density[0][0], 0.0f);
  // Unconnected colours: the albedo is its strength, the emission black.
  EXPECT_EQ(t.GetValue().albedo[300], (LookupEntry{0.25f, 0.25f, 0.25f}));
  EXPECT_EQ(t.GetValue().emission[300], (LookupEntry{0, 0, 0}));

  // Baked colours are scaled by their strengths; a density strength of 0 zeroes the density.
  shading.densityStrength = 0;
  shading.densitySamples = nullptr;
  shading.emissionBake = [] { return Result<std::vector<SampleEntry>>(std::vector<SampleEntry>(512, {0.5f, 1, 0, 1})); };
  t = BuildVolumeLookups(&shading);
  ASSERT_TRUE(t.IsSuccess());
  for (const LookupEntry& e : t.GetValue().density)
    ASSERT_EQ(e, (LookupEntry{0, 0, 0}));
  EXPECT_EQ(t.GetValue().emission[7], (LookupEntry{1.5f, 3, 0}));

  // Errors of the sampling end the computation; a short bake is refused.
  shading.densitySamples = [] { return Result<std::vector<SampleEntry>>(IllegalStateError(BREVIX_SOURCE_POS, "bad graph")); };
  EXPECT_TRUE(BuildVolumeLookups(&shading).IsError());
  shading.densitySamples = nullptr;
  shading.albedoBake = [] { return Result<std::vector<SampleEntry>>(std::vector<SampleEntry>(3)); };
  EXPECT_TRUE(BuildVolumeLookups(&shading).IsError());
  EXPECT_TRUE(SampleDensityCurve([](Float64 p) -> Result<Float64> {
                if (p > 0.5)
                  return IllegalStateError(BREVIX_SOURCE_POS, "stop");
                return p;
              }).IsError());
}

// ---------------------------------------------------------------------------------------------
// Rendering
// ---------------------------------------------------------------------------------------------

// A 15 x 15 x 25 cm slab of density 1 between the camera and a square lit by the default
// environment, rendered on the CPU path: the ratio of the light through the slab's middle to the
// light beside it on the square. `prepare` may give the tag a material before the scene is built;
// `shade` may set the volume's lookup tables after it.
double VolumeTest::SlabTransmission(const std::function<void(hostsim::DocBuilder&, BaseTag*)>& prepare,
                                    const std::function<void(VolumeNode&)>& shade)
{
  hostsim::DocBuilder doc;
  doc.AddPolygonObject("square", {Vec3{{-100, -100, 0}}, Vec3{{-100, 100, 0}}, Vec3{{100, 100, 0}}, Vec3{{100, -100, 0}}},
                       {CPolygon{0, 1, 2, 3}});
  Matrix cameraPlace;
  cameraPlace.off = Vec3{{0, 0, -300}};
  BaseObject* cameraObject = doc.AddCamera(cameraPlace);
  std::shared_ptr<VolumeGrid> g = TileGrid();
  Matrix voxel = MatrixScale(Vec3{{15.0 / 8, 15.0 / 8, 25.0 / 8}});
  voxel.off = Vec3{{-7.5, -7.5, -12.5}};
  g->SetGridTransform(voxel);
  Matrix slabPlace;
  slabPlace.off = Vec3{{0, 0, -250}};
  BaseTag* tag = AddPickedVolume(doc, g, slabPlace);
  EXPECT_TRUE(tag);
  if (!tag)
    return -1;
  if (prepare)
    prepare(doc, tag);
  Build(doc);
  std::shared_ptr<VolumeNode> node = NodeOf(tag);
  EXPECT_TRUE(node);
  if (!node)
    return -1;
  if (shade)
    shade(*node);

  // The camera rays cross the carrier box's two faces before they reach the square.
  constexpr Int32 SIZE = 16;
  std::vector<float> pixels = RenderSceneColour(doc.GetDocument().get(), _context, *_scene, cameraObject, SIZE, 256, 8);
  EXPECT_EQ(pixels.size(), size_t(SIZE * SIZE * 4));
  if (pixels.size() != size_t(SIZE * SIZE * 4))
    return -1;

  // Luminance sums (radiance sums over the sample counts) of pixel sets.
  auto mean = [&](auto inSet) {
    double sum = 0, samples = 0;
    for (int y = 0; y < SIZE; ++y)
      for (int x = 0; x < SIZE; ++x)
        if (inSet(x, y))
        {
          const size_t i = (static_cast<size_t>(y) * SIZE + x) * 4;
          sum += (pixels[i] + pixels[i + 1] + pixels[i + 2]) / 3.0;
          samples += pixels[i + 3];
        }
    return samples > 0 ? sum / samples : -1.0;
  };
  // Through the slab's middle, and around it on the square where no ray meets the slab.
  const double through = mean([](int x, int y) { return x >= 7 && x <= 8 && y >= 7 && y <= 8; });
  const double beside = mean([](int x, int y) {
    const bool ring = x == 3 || x == 12 || y == 3 || y == 12;
    return ring && x >= 3 && x <= 12 && y >= 3 && y <= 12;
  });
  EXPECT_GT(beside, 0.05);
  return through / beside;
}

// With the density strength 4 per metre and a black albedo the slab absorbs exp(-1) of the square's
// light along the view axis.
TEST_F(VolumeTest, AbsorbingSlabTransmitsExpMinusTau)
{
  const double ratio = SlabTransmission(nullptr, [](VolumeNode& node) {
    VolumeShading absorbing;
    absorbing.densityStrength = 4;
    ASSERT_TRUE(node.UpdateVolumeLookups(&absorbing).IsSuccess());
  });
  EXPECT_NEAR(ratio, std::exp(-1.0), 0.06);
}

// ---------------------------------------------------------------------------------------------
// The volume's node material
// ---------------------------------------------------------------------------------------------

// A density source the plug-in does not translate (the spline mapper is one of the host's core nodes).
const char* const VOLUME_TEST_NODES = "node glintworktest.node.density pattern\nin in float 0\nout result float\nend\n";

const Id SPLINE_NODE{"brevix.pattern.node.generator.spline"};
const String VOLUME_INPUT = "brevix.glintwork.node.materialend.volume";

// A graph whose end node "material" takes its volume from the heterogeneous volume node "volume".
NodeGraph MakeVolumeGraph(Float64 densityStrength, Float64 albedoStrength, Float64 emissionStrength)
{
  NodeGraph graph = NodeGraph::Create();
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "material", ids::NODE_MATERIALEND);
  AddNode(graph, "volume", ids::NODE_VOLUME_HETEROGENOUS);
  Connect(graph, "volume", "result", "material", VOLUME_INPUT);
  EXPECT_TRUE(graph.Commit().IsSuccess());
  SetPortValue(graph, "volume", "density.strength", Data(densityStrength));
  SetPortValue(graph, "volume", "diffuse.strength", Data(albedoStrength));
  SetPortValue(graph, "volume", "emission.strength", Data(emissionStrength));
  return graph;
}

// Feeds "density.value" from a new node of the template (a spline mapper gets the curve).
void ConnectDensity(NodeGraph& graph, const char* id, const Id& templateId, const String& curve = {})
{
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, id, templateId);
  Connect(graph, id, "result", "volume", "density.value");
  EXPECT_TRUE(graph.Commit().IsSuccess());
  if (!curve.empty())
    SetPortValue(graph, id, "spline", Data(curve));
}

// Entry k of a lookup table (three floats per entry).
LookupEntry EntryAt(const std::vector<Float32>& table, size_t k)
{
  return 3 * k + 2 < table.size() ? LookupEntry{table[3 * k], table[3 * k + 1], table[3 * k + 2]} : LookupEntry{-1, -1, -1};
}

// The volume node of the tag's material gives the tables: its strengths, its density input (ramp
// when unconnected, a spline mapper sampled from 0 to 1, the ramp again when the bake of a
// translated node fails), never the constant colours of unconnected colour inputs.
TEST_F(VolumeTest, TheTagsNodeMaterialGivesTheLookupTables)
{
  ASSERT_TRUE(hostsim::LoadCoreNodes().IsSuccess());
  NodeRegistration nodes(VOLUME_TEST_NODES);
  ASSERT_TRUE(nodes.ok);
  hostsim::DocBuilder doc;
  BaseTag* tag = AddPickedVolume(doc, TileGrid());
  ASSERT_TRUE(tag);
  NodeGraph graph = MakeVolumeGraph(2, 0.5, 3);
  SetPortValue(graph, "volume", "diffuse.color", Color(0.1, 0.2, 0.3));
  SetPortValue(graph, "volume", "emission.color", Color(1, 1, 1));
  BaseMaterial* material = doc.AddNodeMaterial("smoke", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  tag->SetParameterLink(VOLUMETAG_MATERIAL, material->GetShared());
  Build(doc);
  std::shared_ptr<VolumeNode> node = NodeOf(tag);
  ASSERT_TRUE(node);
  ASSERT_EQ(node->GetTextureTagMaterials().size(), 1u);
  ASSERT_TRUE(node->GetMaterialTag());
  EXPECT_EQ(node->GetMaterialTag()->GetData().GetLink(TEXTURE_MATERIAL).get(), material);
  auto tables = [&] {
    return std::array<std::vector<Float32>, 3>{Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_DENSITY_LOOKUP),
                                               Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_ALBEDO_LOOKUP),
                                               Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_EMISSION_LOOKUP)};
  };
  auto t = tables();
  ASSERT_EQ(t[0].size(), 3u * 512);
  for (size_t k : {size_t(0), size_t(100), size_t(511)})
  {
    const Float32 d = static_cast<Float32>(k) / 511.0f * 2.0f;
    EXPECT_EQ(EntryAt(t[0], k), (LookupEntry{d, d, d})) << k;
    EXPECT_EQ(EntryAt(t[1], k), (LookupEntry{0.5f, 0.5f, 0.5f})) << k;
    EXPECT_EQ(EntryAt(t[2], k), (LookupEntry{0, 0, 0})) << k;
  }

  // A spline mapper on the density: negative values become 0, values above 1 pass.
  ConnectDensity(graph, "curve", SPLINE_NODE, "0 -1 0.5 0 1 2");
  EXPECT_TRUE(Pass());
  t = tables();
  EXPECT_EQ(EntryAt(t[0], 0), (LookupEntry{0, 0, 0}));
  EXPECT_EQ(EntryAt(t[0], 200), (LookupEntry{0, 0, 0}));
  const Float32 at383 = static_cast<Float32>(std::max(0.0, (383.0 / 511.0 - 0.5) / 0.5 * 2.0)) * 2.0f;
  EXPECT_NEAR(EntryAt(t[0], 383)[1], at383, 1e-5f);
  EXPECT_NEAR(EntryAt(t[0], 511)[2], 4.0f, 1e-5f);
  // The user's graph keeps its own value on the mapper's input.
  Result<Data> input = Port(graph, "curve", '<', "input").GetDefaultValue();
  ASSERT_TRUE(input.IsSuccess());
  EXPECT_EQ(input.GetValue().Get<Float64>().GetValue(), 0.0);

  // Another translated node is baked; where no bake can be made the density is the plain ramp.
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  EXPECT_TRUE(Port(graph, "curve", '>', "result").Connect(Port(graph, "volume", '<', "density.value"), WIRES_REMOVE).IsSuccess());
  EXPECT_TRUE(graph.Commit().IsSuccess());
  ConnectDensity(graph, "sum", Id("brevix.node.arithmetic"));
  EXPECT_TRUE(Pass());
  t = tables();
  EXPECT_EQ(EntryAt(t[0], 511), (LookupEntry{2, 2, 2}));
  EXPECT_NEAR(EntryAt(t[0], 200)[0], 200.0f / 511.0f * 2.0f, 1e-6f);

  // A translated node on a colour input is baked along the range and scaled by the strength.
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "checker", ids::NODE_CHECKERBOARD);
  Connect(graph, "checker", "brevix.glintwork.node.checkerboard.result", "volume", "diffuse.color");
  EXPECT_TRUE(graph.Commit().IsSuccess());
  SetPortValue(graph, "checker", "brevix.glintwork.node.checkerboard.color0", Color(1, 0.5, 0));
  SetPortValue(graph, "checker", "brevix.glintwork.node.checkerboard.color1", Color(0, 0, 1));
  EXPECT_TRUE(Pass());
  t = tables();
  // The checkerboard's two halves along u, each colour times the strength 0.5.
  EXPECT_EQ(EntryAt(t[1], 10), (LookupEntry{0.5f, 0.25f, 0}));
  EXPECT_EQ(EntryAt(t[1], 500), (LookupEntry{0, 0, 0.5f}));
  EXPECT_EQ(EntryAt(t[2], 500), (LookupEntry{0, 0, 0}));

  // Without the material the tables are the defaults again.
  tag->SetParameterLink(VOLUMETAG_MATERIAL, nullptr);
  EXPECT_TRUE(Pass());
  EXPECT_TRUE(node->GetTextureTagMaterials().empty());
  t = tables();
  EXPECT_EQ(EntryAt(t[0], 511), (LookupEntry{1, 1, 1}));
  EXPECT_EQ(EntryAt(t[1], 7), (LookupEntry{1, 1, 1}));
}

// With the preview provider there, a translated node on the density is baked along the range:
// the checkerboard's two halves, their first channel times the density strength.
TEST_F(VolumeTest, DensityOfATranslatedNodeIsItsBake)
{
  ASSERT_TRUE(hostsim::LoadCoreNodes().IsSuccess());
  NodeRegistration nodes(VOLUME_TEST_NODES);
  ASSERT_TRUE(nodes.ok);
  ASSERT_TRUE(RegisterPreviewImageProvider().IsSuccess());
  hostsim::DocBuilder doc;
  BaseTag* tag = AddPickedVolume(doc, TileGrid());
  ASSERT_TRUE(tag);
  NodeGraph graph = MakeVolumeGraph(2, 0.5, 3);
  EXPECT_TRUE(graph.BeginTransaction().IsSuccess());
  AddNode(graph, "checker", ids::NODE_CHECKERBOARD);
  Connect(graph, "checker", "brevix.glintwork.node.checkerboard.result", "volume", "density.value");
  EXPECT_TRUE(graph.Commit().IsSuccess());
  SetPortValue(graph, "checker", "brevix.glintwork.node.checkerboard.color0", Color(0.25, 0.5, 0.75));
  SetPortValue(graph, "checker", "brevix.glintwork.node.checkerboard.color1", Color(1, 0, 0.5));
  BaseMaterial* material = doc.AddNodeMaterial("smoke", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
  tag->SetParameterLink(VOLUMETAG_MATERIAL, material->GetShared());
  Build(doc);
  std::shared_ptr<VolumeNode> node = NodeOf(tag);
  ASSERT_TRUE(node);
  const std::vector<Float32> density = Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_DENSITY_LOOKUP);
  UnregisterPreviewImageProvider();
  ASSERT_EQ(density.size(), 3u * 512);
  // The red channel of each half times 2 in all three components, one half each end of the range
  // (the flat bake runs along u the way previews show it).
  const LookupEntry low = EntryAt(density, 10), high = EntryAt(density, 500);
  EXPECT_TRUE((low == LookupEntry{0.5f, 0.5f, 0.5f} && high == LookupEntry{2, 2, 2}) ||
              (low == LookupEntry{2, 2, 2} && high == LookupEntry{0.5f, 0.5f, 0.5f}))
    << low[0] << " " << high[0];
}

// Without a link on the tag the last texture tag of the object with a node material gives the
// volume's material; the link wins over the texture tags. Node materials may be dropped on the link.
TEST_F(VolumeTest, MaterialComesFromTheLinkElseTheObjectsLastNodeMaterialTag)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  hostsim::DocBuilder doc;
  BaseTag* tag = AddPickedVolume(doc, TileGrid());
  ASSERT_TRUE(tag);
  BaseObject* object = tag->GetObject();
  BaseMaterial* first = doc.AddNodeMaterial("first", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(MakeVolumeGraph(2, 1, 0)));
  BaseMaterial* second = doc.AddNodeMaterial("second", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(MakeVolumeGraph(3, 1, 0)));
  BaseMaterial* linked = doc.AddNodeMaterial("linked", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(MakeVolumeGraph(5, 1, 0)));
  BaseMaterial* classic = doc.AddClassicMaterial("classic", Vec3{{1, 0, 0}});
  doc.AddTextureTag(object, first);
  doc.AddTextureTag(object, second);
  doc.AddTextureTag(object, classic);
  Build(doc);
  std::shared_ptr<VolumeNode> node = NodeOf(tag);
  ASSERT_TRUE(node);
  auto densityTop = [&] { return EntryAt(Lookup(node->GetHeteroVolume(), VLM_HETERO_VOLUME_DENSITY_LOOKUP), 511)[0]; };
  EXPECT_EQ(densityTop(), 3.0f);

  tag->SetParameterLink(VOLUMETAG_MATERIAL, linked->GetShared());
  EXPECT_TRUE(Pass());
  EXPECT_EQ(densityTop(), 5.0f);

  // Only node materials are offered for the link.
  VolumeTagDropQuery query{VOLUMETAG_MATERIAL, linked};
  EXPECT_TRUE(SendTagMessage(tag, VOLUMETAG_MSG_DROP_QUERY, &query));
  EXPECT_TRUE(query.accept);
  query = VolumeTagDropQuery{VOLUMETAG_MATERIAL, classic};
  EXPECT_FALSE(SendTagMessage(tag, VOLUMETAG_MSG_DROP_QUERY, &query));
}

// The errors of a graph whose volume node cannot be read, with their texts; without a volume node
// the defaults.
TEST_F(VolumeTest, LookupErrorsOfTheGraph)
{
  NodeRegistration nodes(VOLUME_TEST_NODES);
  ASSERT_TRUE(nodes.ok);
  hostsim::DocBuilder doc;
  Build(doc);
  NodeGraph graph = MakeVolumeGraph(1, 1, 0);
  ConnectDensity(graph, "source", Id("glintworktest.node.density"));
  NodeMaterial material(_context.get(), graph);
  auto translatorAt = [](const char* path) {
    VlmGraphNodeRef t = VlmGraphNodeInterface::CreateVlmGraphNodeFromID(ids::NODE_VOLUME_HETEROGENOUS);
    if (t)
      t->Init(path);
    return t;
  };
  struct Case
  {
    const char* path;
    bool withMaterial;
    const char* text;
  };
  const Case cases[] = {
    {"volume", false, "Illegal state: Invalid Node Material"},
    {"gone", true, "Illegal state: Condition volumeGraphNode.IsValid() not fulfilled. "},
    {"material", true, "Illegal state: Condition densityInputPort.IsValid() not fulfilled. "},
    {"volume", true, "Illegal state: Condition isSplineMapperNode not fulfilled. "},
  };
  for (const Case& c : cases)
  {
    VlmGraphNodeRef translator = translatorAt(c.path);
    ASSERT_TRUE(translator);
    Result<VolumeLookups> t = BuildVolumeLookups(c.withMaterial ? &material : nullptr, translator.get());
    ASSERT_TRUE(t.IsError()) << c.path;
    EXPECT_EQ(t.GetError().ToString(), c.text);
  }
  Result<VolumeLookups> defaults = BuildVolumeLookups(&material, nullptr);
  ASSERT_TRUE(defaults.IsSuccess());
  EXPECT_EQ(defaults.GetValue().density[511], (LookupEntry{1, 1, 1}));
  EXPECT_EQ(defaults.GetValue().albedo[0], (LookupEntry{1, 1, 1}));
  EXPECT_EQ(defaults.GetValue().emission[0], (LookupEntry{0, 0, 0}));
}

// The slab takes its density from the material's graph: a spline mapping the grid's value 1 to 0.5,
// times the density strength 8 per metre, absorbs exp(-1) along the view axis.
TEST_F(VolumeTest, SlabWithANodeMaterialTransmitsExpMinusTau)
{
  ASSERT_TRUE(hostsim::LoadCoreNodes().IsSuccess());
  NodeRegistration nodes(VOLUME_TEST_NODES);
  ASSERT_TRUE(nodes.ok);
  const double ratio = SlabTransmission(
    [](hostsim::DocBuilder& doc, BaseTag* tag) {
      NodeGraph graph = MakeVolumeGraph(8, 0, 0);
      ConnectDensity(graph, "curve", SPLINE_NODE, "0 0 1 0.5");
      BaseMaterial* material = doc.AddNodeMaterial("smoke", ids::NODESPACE, std::make_shared<NodeMaterialGraph>(graph));
      tag->SetParameterLink(VOLUMETAG_MATERIAL, material->GetShared());
    },
    nullptr);
  EXPECT_NEAR(ratio, std::exp(-1.0), 0.06);
}

// A material preview of a heterogeneous volume on a preview scene whose object carries a volume
// tag: the volume takes the previewed material's tables (density strength 2, albedo strength 0.5),
// not the defaults of its own, material-less tag.
TEST_F(VolumeTest, PreviewOfAVolumeTagObjectAppliesTheVolumesMaterial)
{
  NodeRegistration nodes;
  ASSERT_TRUE(nodes.ok);
  const std::filesystem::path application =
    std::filesystem::temp_directory_path() / ("glintwork_volume_preview_" + std::to_string(::getpid()));
  const std::filesystem::path scenes = application / "modules" / "xtensions" / "preview_scenes";
  std::filesystem::create_directories(scenes);
  const Url savedApplication = GetFolder(FolderKind::APPLICATION);
  const Int64 savedIterations = g_vlmPreviewIterations;
  struct Restore
  {
    std::filesystem::path folder;
    Url application;
    Int64 iterations;
    ~Restore()
    {
      ReleasePreviewSceneCache();
      hostsim::SetFolder(FolderKind::APPLICATION, application);
      g_vlmPreviewIterations = iterations;
      std::filesystem::remove_all(folder);
    }
  } restore{application, savedApplication, savedIterations};
  {
    std::ofstream file(scenes / "volume.cvx");
    file << "object camera Camera\nposition 0 0 -450\nend\n"
            "object null Object\ntag texture\ntag plugin "
         << VOLUME_TAG_ID << "\ntagparam " << VOLUMETAG_DENSITY_GRID
         << " int 1\nend\n"
            "object volumegrid density\nparent Object\ntile 0 0 0 1\nend\n";
  }
  ReleasePreviewSceneCache();
  hostsim::SetFolder(FolderKind::APPLICATION, Url::FromPath(application.string()));
  g_vlmPreviewIterations = 1;

  NodeGraph graph = MakeVolumeGraph(2, 0.5, 3);
  DataDictionary request;
  ASSERT_TRUE(request.Set(Id(PREVIEWREQUEST_TEXTURESIZE), MakePreviewSize(8, 8).GetValue()));
  ASSERT_TRUE(SetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH), graph));
  GlintworkPreviewImageProvider provider;
  ASSERT_TRUE(provider.Initialize(request, 0).IsSuccess());
  Result<void> step = provider.ComputeIteration();
  ReleaseRequestGraph(request, Id(PREVIEWREQUEST_GRAPH));
  ASSERT_TRUE(step.IsSuccess()) << step.GetError().ToString();
  const PreviewJob& job = *provider.GetJob();
  EXPECT_EQ(job._nodeType, VLMNODETYPE::VOLUME);
  ASSERT_TRUE(job._previewDocument && job._previewScene);
  BaseObject* object = job._previewDocument->SearchObject("Object");
  ASSERT_TRUE(object);
  std::shared_ptr<VolumeNode> volume =
    std::dynamic_pointer_cast<VolumeNode>(job._previewScene->FindResource(object->GetTag(VOLUME_TAG_ID)));
  ASSERT_TRUE(volume);
  ASSERT_TRUE(volume->GetHeteroVolume());
  const std::vector<Float32> density = Lookup(volume->GetHeteroVolume(), VLM_HETERO_VOLUME_DENSITY_LOOKUP);
  const std::vector<Float32> albedo = Lookup(volume->GetHeteroVolume(), VLM_HETERO_VOLUME_ALBEDO_LOOKUP);
  EXPECT_EQ(EntryAt(density, 511), (LookupEntry{2, 2, 2}));
  EXPECT_EQ(EntryAt(albedo, 7), (LookupEntry{0.5f, 0.5f, 0.5f}));
}

}  // namespace
}  // namespace glintwork_test
