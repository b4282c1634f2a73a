// Plug-in tags in files and in the document's evaluation: typed items, links resolved in the
// document being read, the tag's parameters and plug-in items, and the order of the evaluation list.
#include <hostsim/docbuilder.h>
#include <hostsim/evaluation.h>
#include <hostsim/hyperfile.h>
#include <hostsim/materials.h>
#include <hostsim/render.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

using namespace brevix;

namespace
{
// A tag that writes one string, reads it back with the level it was given, and logs its runs.
class FileTag : public TagData
{
public:
  String text;
  Int32 readLevel = -1;
  Int32 priority = 0;  // 0: no place asked for
  static inline std::vector<String> runs;
  bool Write(const BaseTag*, HyperFile* file) const override { return file->WriteString(text); }
  bool Read(BaseTag*, HyperFile* file, Int32 level) override
  {
    readLevel = level;
    return file->ReadString(&text);
  }
  bool AddToExecution(BaseTag* tag, PriorityList* list) override { return priority != 0 && list->Add(tag, priority, 0); }
  Int32 Execute(BaseTag*, BaseDocument*, BaseObject* op) override
  {
    runs.push_back(op->GetName());
    return 0;
  }
};
constexpr Int32 FILE_TAG = 1036911;

class HostSimTagFilesTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::StartHost();
    TagRegistration r;
    r.id = FILE_TAG;
    r.alloc = []() -> TagData* { return new FileTag; };
    r.diskLevel = 3;
    ASSERT_TRUE(RegisterTagPlugin(r));
  }
  void TearDown() override
  {
    UnregisterTagPlugin(FILE_TAG);
    hostsim::StopHost();
  }
  static FileTag* Data(BaseTag* tag) { return static_cast<FileTag*>(GetTagData(tag)); }
};

TEST_F(HostSimTagFilesTest, ItemsAreReadBackOnlyAsTheirTypeAndLinksInTheirDocument)
{
  hostsim::DocBuilder doc;
  BaseMaterial* material = doc.AddClassicMaterial("m", Vec3{{1, 0, 0}});
  auto stray = AllocObject(TYPE_NULL);
  HyperFile file(doc.GetDocument().get());
  EXPECT_TRUE(file.WriteInt32(7));
  EXPECT_TRUE(file.WriteLink(material));
  EXPECT_TRUE(file.WriteLink(stray.get()));
  EXPECT_TRUE(file.WriteLink(nullptr));
  EXPECT_FALSE(file.WriteData(brevix::Data()));

  String s = "kept";
  Float64 f = 2;
  EXPECT_FALSE(file.ReadString(&s));
  EXPECT_FALSE(file.ReadFloat(&f));
  EXPECT_EQ(s, "kept");
  Int32 i = 0;
  EXPECT_TRUE(file.ReadInt32(&i));
  EXPECT_EQ(i, 7);
  EXPECT_FALSE(file.ReadInt32(&i));  // a link comes next
  std::shared_ptr<BaseList2D> node;
  EXPECT_TRUE(file.ReadLink(&node));
  EXPECT_EQ(node.get(), material);
  EXPECT_TRUE(file.ReadLink(&node));
  EXPECT_FALSE(node);  // not in the document
  EXPECT_TRUE(file.ReadLink(&node));
  EXPECT_FALSE(node);
  EXPECT_FALSE(file.ReadLink(&node));  // the file has ended

  // Without a document to read into, links come back as none.
  file.Rewind();
  file.SetDocument(nullptr);
  EXPECT_TRUE(file.ReadInt32(&i));
  EXPECT_TRUE(file.ReadLink(&node));
  EXPECT_FALSE(node);
}

TEST_F(HostSimTagFilesTest, PluginTagsKeepTheirParametersAndItems)
{
  hostsim::DocBuilder doc;
  BaseMaterial* material = doc.AddClassicMaterial("m", Vec3{{1, 0, 0}});
  auto op = AllocObject(TYPE_NULL);
  doc.GetDocument()->InsertObject(op);
  std::shared_ptr<BaseTag> tag = MakePluginTag(*op, FILE_TAG).GetValue();
  tag->SetParameter(1, brevix::Data(Int32(4)));
  tag->SetParameter(2, brevix::Data(0.5));
  tag->SetParameter(3, brevix::Data(String("name")));
  tag->SetParameterLink(4, material->GetShared());
  Data(tag.get())->text = "items";
  HyperFile file(doc.GetDocument().get());
  ASSERT_TRUE(WritePluginTag(tag.get(), &file));

  std::shared_ptr<BaseTag> read = MakePluginTag(*op, FILE_TAG).GetValue();
  ASSERT_TRUE(ReadPluginTag(read.get(), &file));
  EXPECT_EQ(read->GetData().GetInt32(1), 4);
  EXPECT_EQ(read->GetData().GetFloat(2), 0.5);
  EXPECT_EQ(read->GetData().GetString(3), "name");
  EXPECT_EQ(read->GetData().GetLink(4).get(), material);
  EXPECT_EQ(Data(read.get())->text, "items");
  EXPECT_EQ(Data(read.get())->readLevel, 3);

  // A plain tag has no plug-in part to read or write.
  auto plain = op->MakeTag(TYPE_TAG_TEXTURE);
  file.Rewind();
  EXPECT_FALSE(ReadPluginTag(plain.get(), &file));
  EXPECT_FALSE(WritePluginTag(plain.get(), &file));
}

TEST_F(HostSimTagFilesTest, TagsRunInTheOrderOfTheirPriorities)
{
  PriorityList list;
  BaseTag a(FILE_TAG), b(FILE_TAG), c(FILE_TAG);
  EXPECT_TRUE(list.Add(&a, 5, 0));
  EXPECT_TRUE(list.Add(&b, 1, 0));
  EXPECT_TRUE(list.Add(&c, 5, 1));
  EXPECT_FALSE(list.Add(nullptr, 0, 0));
  std::vector<BaseTag*> order;
  for (const PriorityList::Entry& e : list.GetOrder())
    order.push_back(e.tag);
  EXPECT_EQ(order, (std::vector<BaseTag*>{&b, &a, &c}));

  // Objects in document order; "late" asks for a place after the expressions, "early" before, and
  // "plain" runs at the expression priority.
  hostsim::DocBuilder doc;
  for (const auto& [name, priority] : {std::pair<const char*, Int32>{"late", 4000}, {"plain", 0}, {"early", 10}})
  {
    auto op = AllocObject(TYPE_NULL);
    op->SetName(name);
    doc.GetDocument()->InsertObject(op);
    Data(MakePluginTag(*op, FILE_TAG).GetValue().get())->priority = priority;
  }
  FileTag::runs.clear();
  doc.GetDocument()->ExecutePasses();
  EXPECT_EQ(FileTag::runs, (std::vector<String>{"early", "plain", "late"}));
}
}  // namespace
