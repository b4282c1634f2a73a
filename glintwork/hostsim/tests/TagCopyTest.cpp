// Copies of plug-in tags: the alias translator of a clone, the link copy through it, and the tag
// data copied with the copy flags and the translator.
#include <hostsim/aliastranslator.h>
#include <hostsim/docbuilder.h>
#include <hostsim/render.h>
#include <hostsim/testing.h>

#include <gtest/gtest.h>

using namespace brevix;

namespace
{
// A tag keeping one link in its data; its copy records what it was given.
class LinkTag : public TagData
{
public:
  std::weak_ptr<BaseObject> link;
  Int32 copyFlags = -1;
  const AliasTranslator* translator = nullptr;
  bool failCopy = false;
  bool CopyTo(TagData* dest, const BaseTag* src, BaseTag* dst, Int32 flags, AliasTranslator* trn) override
  {
    auto* d = dynamic_cast<LinkTag*>(dest);
    if (!d || failCopy || !TagData::CopyTo(dest, src, dst, flags, trn))
      return false;
    d->link = CopyLink(link, flags, trn);
    d->copyFlags = flags;
    d->translator = trn;
    return true;
  }
};
constexpr Int32 LINK_TAG = 1036912;
constexpr Int32 OTHER_LINK_TAG = 1036913;

class HostSimTagCopyTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    hostsim::StartHost();
    for (Int32 id : {LINK_TAG, OTHER_LINK_TAG})
    {
      TagRegistration r;
      r.id = id;
      r.alloc = []() -> TagData* { return new LinkTag; };
      ASSERT_TRUE(RegisterTagPlugin(r));
    }
  }
  void TearDown() override
  {
    UnregisterTagPlugin(LINK_TAG);
    UnregisterTagPlugin(OTHER_LINK_TAG);
    hostsim::StopHost();
  }
  static LinkTag* Data(const BaseTag* tag) { return dynamic_cast<LinkTag*>(GetTagData(tag)); }
};

std::shared_ptr<BaseObject> Named(const String& name)
{
  auto op = AllocObject(TYPE_NULL);
  op->SetName(name);
  return op;
}

TEST_F(HostSimTagCopyTest, LinkCopyAnswersTheCopyOfACopiedNodeElseTheOriginal)
{
  auto original = Named("original");
  auto copy = Named("copy");
  auto uncopied = Named("uncopied");
  auto material = std::make_shared<BaseMaterial>(TYPE_MATERIAL);
  AliasTranslator translator;
  translator.Add(original.get(), copy);
  auto notAMaterial = Named("object made from a material");
  translator.Add(material.get(), notAMaterial);
  translator.Add(nullptr, copy);
  translator.Add(uncopied.get(), nullptr);
  EXPECT_EQ(translator.GetCount(), 2);
  EXPECT_EQ(translator.Find(original.get()), copy);
  EXPECT_EQ(translator.Find(uncopied.get()), nullptr);

  {
    // (The cases hold their nodes only for the table's lifetime.)
    struct Case
    {
      const char* what;
      std::shared_ptr<BaseList2D> link;
      const AliasTranslator* translator;
      std::shared_ptr<BaseList2D> expected;
    };
    const Case cases[] = {
      {"copied node", original, &translator, copy},
      {"node not copied", uncopied, &translator, uncopied},
      {"no translator", original, nullptr, original},
      {"empty link", nullptr, &translator, nullptr},
    };
    for (const Case& c : cases)
    {
      EXPECT_EQ(CopyLink(c.link, 0, c.translator), c.expected) << c.what;
      std::weak_ptr<BaseList2D> weak = c.link;
      EXPECT_EQ(CopyLink(weak, 0, c.translator).lock(), c.expected) << c.what;
    }
  }
  // A link to a kind of node stays empty when the copy is of another kind.
  std::weak_ptr<BaseMaterial> materialLink = material;
  EXPECT_FALSE(CopyLink(materialLink, 0, &translator).lock());
  // A copy that is gone is not answered; the link keeps its original.
  copy.reset();
  EXPECT_EQ(translator.Find(original.get()), nullptr);
  EXPECT_EQ(CopyLink(std::shared_ptr<BaseList2D>(original), 0, &translator), original);
}

TEST_F(HostSimTagCopyTest, DocumentCloneCopiesTagDataThroughItsTranslator)
{
  hostsim::DocBuilder doc;
  auto generator = Named("generator");
  auto holder = Named("holder");
  auto cached = Named("cached");
  ASSERT_TRUE(holder->InsertUnderLast(cached).IsSuccess());
  generator->SetCache(holder);
  auto outside = Named("outside");
  doc.GetDocument()->InsertObject(generator);
  BaseTag* toCache = MakePluginTag(*generator, LINK_TAG).GetValue().get();
  Data(toCache)->link = cached;
  toCache->SetParameterLink(2, cached);
  BaseTag* toOutside = MakePluginTag(*generator, LINK_TAG).GetValue().get();
  Data(toOutside)->link = outside;
  BaseTag* plain = generator->MakeTag(TYPE_TAG_TEXTURE).get();
  plain->SetParameterLink(1, cached);

  auto copy = doc.GetDocument()->Clone(9256);
  BaseObject* generatorCopy = copy->SearchObject("generator");
  ASSERT_TRUE(generatorCopy);
  ASSERT_EQ(generatorCopy->GetTags().size(), 3u);
  BaseObject* cachedCopy = generatorCopy->GetCache()->GetDown();
  ASSERT_TRUE(cachedCopy);
  ASSERT_NE(cachedCopy, cached.get());
  const LinkTag* a = Data(generatorCopy->GetTags()[0].get());
  const LinkTag* b = Data(generatorCopy->GetTags()[1].get());
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, Data(toCache));
  // The flags of the clone are passed on; links to what was copied (here inside a generator's
  // cache) follow the copies, others keep the original.
  EXPECT_EQ(a->copyFlags, 9256);
  EXPECT_NE(a->translator, nullptr);
  EXPECT_EQ(a->link.lock().get(), cachedCopy);
  EXPECT_EQ(generatorCopy->GetTags()[0]->GetData().GetLink(2).get(), cachedCopy);
  EXPECT_EQ(b->link.lock(), outside);
  EXPECT_EQ(GetTagData(generatorCopy->GetTags()[2].get()), nullptr);
  EXPECT_EQ(generatorCopy->GetTags()[2]->GetData().GetLink(1).get(), cachedCopy);
  // The original is untouched.
  EXPECT_EQ(Data(toCache)->link.lock(), cached);
  EXPECT_EQ(Data(toCache)->copyFlags, -1);
}

TEST_F(HostSimTagCopyTest, TagDataCopyMakesTheDataAndRefusesBadPairs)
{
  auto op = Named("op");
  auto target = Named("target");
  BaseTag* source = MakePluginTag(*op, LINK_TAG).GetValue().get();
  Data(source)->link = target;

  // A tag of the same type without data gets them, with the original link (no translator).
  BaseTag bare(LINK_TAG);
  ASSERT_TRUE(CopyTag(*source, bare, 4, nullptr).IsSuccess());
  ASSERT_TRUE(Data(&bare));
  EXPECT_EQ(Data(&bare)->link.lock(), target);
  EXPECT_EQ(Data(&bare)->copyFlags, 4);
  EXPECT_EQ(Data(&bare)->translator, nullptr);

  BaseTag plainSource(LINK_TAG);  // no plug-in data
  BaseTag other(OTHER_LINK_TAG);
  BaseTag unregistered(1036999);
  BaseTag fresh(LINK_TAG);
  EXPECT_TRUE(CopyTag(plainSource, fresh, 0, nullptr).IsError());
  EXPECT_TRUE(CopyTag(*source, other, 0, nullptr).IsError());
  EXPECT_EQ(GetTagData(&other), nullptr);
  EXPECT_TRUE(CopyTag(*source, unregistered, 0, nullptr).IsError());
  // A failed copy leaves no new data behind, and existing data in place.
  Data(source)->failCopy = true;
  Result<void> failed = CopyTag(*source, fresh, 0, nullptr);
  ASSERT_TRUE(failed.IsError());
  EXPECT_NE(failed.GetError().ToString().find("failed to copy"), String::npos);
  EXPECT_EQ(GetTagData(&fresh), nullptr);
  EXPECT_TRUE(CopyTag(*source, bare, 0, nullptr).IsError());
  EXPECT_NE(Data(&bare), nullptr);
}
}  // namespace
