// The texture system: registration and references, lookup and removal with deletion callbacks,
// iteration, loading image files by path, texture data for upload and the stream record.
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureSystem.h>

#include "ClTestEnvironment.h"

#include <orvell/orvell/Api.h>
#include <orvellcommon/base/PathManager.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// Counts its invocations and ignores the texture it is given, so a test can tell called once from
// called twice or not at all.
class CountingCallback : public CallbackBase
{
public:
    void invoke(TextureBase*) override { ++m_calls; }
    int m_calls = 0;
};

// Makes a 1x1 float texture whose texel is built from value. Its reference count starts at 0 and
// it belongs to the test: the texture system only adds and drops references, so the test ends with
// a release() of its own. Without a name, setName is not called.
TextureRgba32f* makeTexture(float value, const char* name = nullptr)
{
    TextureRgba32f* t = new TextureRgba32f();
    const float4 px(value);
    t->setTexels(&px, make_int2(1, 1));
    if (name != nullptr)
        t->setName(name);
    return t;
}
}  // namespace

// Traces the reference count 0, 1, 1, 2, 1, 0 through two plain adds, one add by reference and two
// releases.
TEST(TextureSystem, AddingTakesOneReferenceAndAddingARefTakesAnother)
{
    DefaultTextureSystem ts;
    TextureRgba32f* a = makeTexture(1.f);
    EXPECT_EQ(ts.addTexture(a), 0);
    // The second add finds the texture registered, returns the same index 0 and leaves the count
    // at 1.
    EXPECT_EQ(ts.addTexture(a), 0);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(ts.addTextureRef(a), 0);
    EXPECT_EQ(a->getRefCount(), 2);
    // Gives back one of two references. The texture stays registered until the count reaches 0,
    // which the second call brings about.
    ts.releaseTexture(a);
    EXPECT_EQ(a->getRefCount(), 1);
    EXPECT_EQ(ts.getNumTextures(), 1);
    ts.releaseTexture(a);
    EXPECT_EQ(ts.getNumTextures(), 0);
    EXPECT_EQ(a->getRefCount(), 0);
    // Dropping out of the registry at count 0 did not destroy the texture, since getRefCount could
    // still be read; this release is the test's own.
    a->release();
}

TEST(TextureSystem, RemovalMovesTheLastTextureAndCallsEachCallbackOnce)
{
    DefaultTextureSystem ts;
    TextureRgba32f* t[3] = {makeTexture(0.f, "a"), makeTexture(1.f, "b"), makeTexture(2.f, "c")};
    for (TextureRgba32f* x : t)
        ts.addTexture(x);
    // Registering keeps every index; a removal moves one.
    EXPECT_EQ(ts.getIndexVersion(), 0u);
    // Two callbacks on one texture show that the whole list is run, not just its first entry.
    CountingCallback one, two;
    t[1]->addDeleteCallback(&one);
    t[1]->addDeleteCallback(&two);
    // Removing index 1 from [a, b, c] moves c from 2 to 1 and gives [a, c]. An index kept from
    // before is then stale, which the raised index version tells its holder.
    ts.removeTexture(t[1]);
    EXPECT_EQ(ts.getIndexVersion(), 1u);
    EXPECT_EQ(one.m_calls, 1);
    EXPECT_EQ(two.m_calls, 1);
    // The removal also empties the texture's callback list, so a later removal or deletion cannot
    // call the same callbacks again.
    EXPECT_EQ(t[1]->getNumDeleteCallbacks(), 0u);
    EXPECT_EQ(ts.getTextureIndex(t[1]), -1);
    EXPECT_EQ(ts.getTextureIndex(t[2]), 1);
    EXPECT_EQ(ts.getTexture(1), t[2]);
    EXPECT_EQ(ts.findTexture("c"), 1);
    EXPECT_EQ(ts.findTexture("b"), -1);
    // Indices on either side of the valid range 0..1 give null and no error.
    EXPECT_EQ(ts.getTexture(-1), nullptr);
    EXPECT_EQ(ts.getTexture(2), nullptr);
    ts.removeTexture(t[1]);  // not registered: nothing
    EXPECT_EQ(ts.getNumTextures(), 2);
    // A removal that finds nothing moves no index, so the version must stay at 1.
    EXPECT_EQ(ts.getIndexVersion(), 1u);
    for (TextureRgba32f* x : t)
    {
        ts.releaseTexture(x);
        x->release();
    }
}

TEST(TextureSystem, IteratorsWalkTheRegistry)
{
    DefaultTextureSystem ts;
    // begin() hands over an iterator the caller must free, hence the unique_ptr. On an empty
    // registry it is invalid from the start.
    std::unique_ptr<TextureSystemBase::IteratorBase> empty(ts.begin());
    EXPECT_FALSE(empty->isValid());
    TextureRgba32f* a = makeTexture(0.f);
    TextureRgba32f* b = makeTexture(1.f);
    ts.addTexture(a);
    ts.addTexture(b);
    std::vector<TextureBase*> seen;
    std::unique_ptr<TextureSystemBase::IteratorBase> it(ts.begin());
    for (; it->isValid(); it->next())
        seen.push_back(it->get());
    // The walk follows registration order as long as nothing has been removed.
    EXPECT_EQ(seen, (std::vector<TextureBase*>{a, b}));
    std::unique_ptr<TextureSystemBase::IteratorBase> end(ts.end());
    EXPECT_FALSE(end->isValid());
    // After two steps the walking iterator equals a fresh end(). The comparison is made on the
    // concrete iterator type, so both base pointers are cast first.
    EXPECT_TRUE(*static_cast<TextureArrayIterator*>(it.get()) == *static_cast<TextureArrayIterator*>(end.get()));
    // clear() unregisters both textures but leaves the objects alive; the two releases after it
    // are still due.
    ts.clear();
    EXPECT_EQ(ts.getNumTextures(), 0);
    a->release();
    b->release();
}

TEST(TextureSystem, TextureDataIsTheTexturesOwn)
{
    DefaultTextureSystem ts;
    TextureRgba32f* a = makeTexture(0.5f);
    // Set to true before each call so that the check for false proves the call wrote the flag.
    bool mustFree = true;
    // A texture that is not registered yields no data, even though it holds texels.
    EXPECT_EQ(ts.getTextureData(a, &mustFree), nullptr);
    EXPECT_FALSE(mustFree);
    ts.addTexture(a);
    mustFree = true;
    const void* data = ts.getTextureData(a, &mustFree);
    // The same pointer, not a copy. That is why the caller is told not to free it.
    EXPECT_EQ(data, a->getData());
    EXPECT_FALSE(mustFree);
    // Passing the pointer back must leave the texture's own texels alone, as the texture is still
    // registered here and released later.
    ts.freeTextureData(data);
    EXPECT_EQ(ts.getFileCache(), nullptr);
    ts.clear();
    a->release();
}

TEST(TextureSystem, LoadsImageFilesByPathOnce)
{
    OrvellTest::TempDir dir;
    // Two RGBA pixels in a row: (0.25, 0.5, 0.75, 1) and (1, 0, 0, 0.5).
    const std::vector<float> rgba = {0.25f, 0.5f, 0.75f, 1.f, 1.f, 0.f, 0.f, 0.5f};
    const std::string exr = dir.path() + "/image.exr";
    const std::string upper = dir.path() + "/other.EXR";
    ASSERT_TRUE(ImageDecode::WriteExrRgba(exr, rgba.data(), 2, 1, false));
    ASSERT_TRUE(ImageDecode::WriteExrRgba(upper, rgba.data(), 2, 1, false));

    // With the LDR format set to rgba8, the type of a loaded texture shows which way its file was
    // classed: RGBA32F for .exr, RGBA8 for .EXR.
    setOption("textureformatldr", "rgba8");
    DefaultTextureSystem ts;
    TextureBase* t = ts.loadTexture(exr.c_str());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->getType(), TextureBase::TYPE_RGBA32F);
    EXPECT_STREQ(t->getName(), exr.c_str());
    // Loading registers the texture without taking a reference, unlike addTexture, which raises
    // the count to 1.
    EXPECT_EQ(t->getRefCount(), 0);
    // Nearest filtering returns a stored texel unblended, so the fetches can be compared exactly:
    // y of the first pixel and w of the second are both 0.5.
    t->setOptions(cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_REPEAT);
    EXPECT_EQ(t->fetch(0, 0, 0).y, 0.5f);
    EXPECT_EQ(t->fetch(1, 0, 0).w, 0.5f);
    // The extension test is case-sensitive: upper case loads with the LDR type.
    TextureBase* u = ts.loadTexture(upper.c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->getType(), TextureBase::TYPE_RGBA8);
    // The option is set globally, not on this system, so it is changed again before the test goes
    // on.
    setOption("textureformatldr", "float");

    // Already registered under that name: the same texture, without touching the file.
    std::remove(exr.c_str());
    // The file is gone by now, so only the lookup by name can return t.
    EXPECT_EQ(ts.loadTexture(exr.c_str()), t);
    EXPECT_EQ(ts.getNumTextures(), 2);
    // A missing file, an undecodable one and a null path each give null and register nothing; the
    // count of 2 below confirms it.
    EXPECT_EQ(ts.loadTexture((dir.path() + "/missing.exr").c_str()), nullptr);
    OrvellTest::writeFile(dir.path() + "/broken.exr", "not an image");
    EXPECT_EQ(ts.loadTexture((dir.path() + "/broken.exr").c_str()), nullptr);
    EXPECT_EQ(ts.loadTexture(nullptr), nullptr);
    EXPECT_EQ(ts.getNumTextures(), 2);
}

TEST(TextureSystem, RecordRoundTripOfEveryType)
{
    DefaultTextureSystem ts;
    // The textures are listed in the order of their type codes 0 to 5, so the loop further down
    // can compare each type with its index.
    std::vector<TextureBase*> made;
    const float4 f4(0.25f);
    auto* t0 = new TextureRgba32f();
    t0->setTexels(&f4, make_int2(1, 1));
    auto* t1 = new TextureRgba16f();
    const half4 h4 = make_half4(1.f, 2.f, 3.f, 4.f);
    t1->setTexels(&h4, make_int2(1, 1));
    auto* t2 = new TextureRgba8();
    const u8x4 b4 = {1, 2, 3, 4};
    t2->setTexels(&b4, make_int2(1, 1));
    auto* t3 = new TextureBc();
    // 16 pixels fill the 4x4 size set on the next line; compile() then has to run before the
    // texture is written.
    const std::vector<u8x4> px(16, u8x4{9, 9, 9, 9});
    t3->setPixels(px.data(), make_int2(4, 4));
    t3->compile();
    auto* t4 = new TextureR8();
    const unsigned char b = 77;
    t4->setTexels(&b, make_int2(1, 1));
    auto* t5 = new TextureR16f();
    // -2 is exactly representable as a half, so the value fetched after the round trip can be
    // compared without a tolerance.
    const half h = floatToHalf(-2.f);
    t5->setTexels(&h, make_int2(1, 1));
    made = {t0, t1, t2, t3, t4, t5};
    for (TextureBase* t : made)
        ts.addTexture(t);

    DataStream out;
    ts.write(&out);
    DataStream in(out.getData(), out.getSize());
    DefaultTextureSystem back;
    Array<u64, 0> keys;
    // The keys come back in texture order and hold the addresses the textures had when written,
    // which lets a reader map stored pointers to the new objects.
    back.read(&in, 2, &keys);
    ASSERT_EQ(back.getNumTextures(), 6);
    ASSERT_EQ(keys.getSize(), 6u);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(back.getTexture(i)->getType(), i);
        EXPECT_EQ(keys[u64(i)], reinterpret_cast<u64>(made[size_t(i)]));
        EXPECT_EQ(back.getTexture(i)->getDataSize(), made[size_t(i)]->getDataSize());
    }
    EXPECT_EQ(back.getTexture(5)->fetch(0, 0, 0).x, -2.f);
    ts.clear();
    for (TextureBase* t : made)
        t->release();
}

TEST(TextureSystem, OldTypeCodesAndUnknownCodes)
{
    // Builds a record of one texture by hand: count (4 bytes), type code (4), key (8), then a
    // compressed texture's own data. Only the type code varies, so a failure can be put down to
    // it.
    auto stream = [](s32 type) {
        DataStream s;
        const s32 count = 1;
        s.write(&count, 4);
        s.write(&type, 4);
        const u64 key = 42;
        s.write(&key, 8);
        TextureBc bc;
        const std::vector<u8x4> px(16, u8x4{1, 2, 3, 4});
        bc.setPixels(px.data(), make_int2(4, 4));
        bc.compile();
        bc.write(&s);
        return std::vector<char>(s.getData(), s.getData() + s.getSize());
    };
    const std::vector<char> four = stream(4);
    DataStream in(four.data(), four.size());
    DefaultTextureSystem ts;
    // Read as version 0, code 4 means the compressed type; in version 2 records code 4 is the R8
    // texture of the round trip test. The null says that no keys are wanted.
    ts.read(&in, 0, nullptr);
    ASSERT_EQ(ts.getNumTextures(), 1);
    EXPECT_EQ(ts.getTexture(0)->getType(), TextureBase::TYPE_RGBA8_BC);

    for (s32 code : {3, 9})
    {
        const std::vector<char> bad = stream(code);
        DataStream badIn(bad.data(), bad.size());
        // Code 3 is tried under version 0, where the compressed type is 4, and code 9 under
        // version 2, whose known codes here end at 5. Both fail with code 5.
        EXPECT_OV_ERROR(ts.read(&badIn, code == 3 ? 0 : 2, nullptr), 5);
        EXPECT_NE(std::string(getLastErrorMessage()).find("not implemented"), std::string::npos);
    }
    // The registry is as it was.
    ASSERT_EQ(ts.getNumTextures(), 1);
    EXPECT_EQ(ts.getTexture(0)->getType(), TextureBase::TYPE_RGBA8_BC);
}

// A failed read leaves the registry as it was; a successful one replaces it and releases the
// textures it held.
TEST(TextureSystem, ReadCommitsOnlyAWholeRecord)
{
    // Declared outside the block because it is read after the source system and its textures are
    // gone; the record holds the texels themselves.
    DataStream good;
    {
        DefaultTextureSystem src;
        TextureRgba32f* a = makeTexture(1.f);
        TextureRgba32f* b = makeTexture(2.f);
        src.addTexture(a);
        src.addTexture(b);
        src.write(&good);
        src.clear();
        a->release();
        b->release();
    }
    DefaultTextureSystem ts;
    TextureRgba32f* held = makeTexture(5.f);
    ts.addTexture(held);
    ASSERT_EQ(held->getRefCount(), 1);

    // The same record cut short in its second texture.
    const std::vector<char> cut(good.getData(), good.getData() + good.getSize() - 10);
    DataStream cutIn(cut.data(), cut.size());
    EXPECT_OV_ERROR(ts.read(&cutIn, 2, nullptr), 5);
    ASSERT_EQ(ts.getNumTextures(), 1);
    EXPECT_EQ(ts.getTexture(0), held);
    // A count still at 1 shows that the failed read neither dropped the registry's reference nor
    // took another.
    EXPECT_EQ(held->getRefCount(), 1);

    // A count beyond what the stream holds.
    std::vector<char> bigCount(good.getData(), good.getData() + good.getSize());
    const s32 many = 1000000;
    // The texture count is the first 4 bytes of the record; the rest still describes two textures.
    std::memcpy(bigCount.data(), &many, 4);
    DataStream bigIn(bigCount.data(), bigCount.size());
    EXPECT_OV_ERROR(ts.read(&bigIn, 2, nullptr), 5);
    EXPECT_EQ(ts.getTexture(0), held);

    DataStream goodIn(good.getData(), good.getSize());
    ts.read(&goodIn, 2, nullptr);
    ASSERT_EQ(ts.getNumTextures(), 2);
    // The registry's reference went from 1 to 0 when the new textures replaced the old one. The
    // object itself lives on until the test's release.
    EXPECT_EQ(held->getRefCount(), 0);
    EXPECT_EQ(ts.getTexture(1)->fetch(0, 0, 0).x, 2.f);
    held->release();
}

// A texture record of width or height 0 (a crafted stream: byte 0 the stream version, then the
// record) is refused for every kind of texture, the registry left as it was.
TEST(TextureSystem, RecordsOfAZeroSideAreRefused)
{
    std::ifstream file(std::string(LUMETRA_TEXTURE_DATA) + "/texture-stream-zero-size.bin", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // A file that could not be opened leaves bytes empty, so this also stops the test before
    // bytes[0] is read.
    ASSERT_GT(bytes.size(), 25u);
    // The cast keeps a byte of 128 or more from turning negative where char is signed.
    const s32 version = static_cast<unsigned char>(bytes[0]);
    std::vector<char> record(bytes.begin() + 1, bytes.end());
    DefaultTextureSystem ts;
    TextureRgba32f* held = makeTexture(5.f);
    ts.addTexture(held);
    s32 fileType = 0;
    // The type code follows the 4-byte texture count, hence offset 4.
    std::memcpy(&fileType, record.data() + 4, 4);
    // The same record is read three times, first with the type it came with, then with two others
    // written over it. The zero size stays in place, so each kind of texture has to refuse it.
    for (s32 type : {fileType, s32(TextureBase::TYPE_RGBA8_BC), s32(TextureBase::TYPE_RGBA32F)})
    {
        std::memcpy(record.data() + 4, &type, 4);
        DataStream in(record.data(), record.size());
        EXPECT_OV_ERROR(ts.read(&in, version, nullptr), 5);
        EXPECT_NE(std::string(getLastErrorMessage()).find("stored texture size out of range"), std::string::npos)
            << type << ": " << getLastErrorMessage();
        ASSERT_EQ(ts.getNumTextures(), 1);
        EXPECT_EQ(ts.getTexture(0), held);
        EXPECT_EQ(held->getRefCount(), 1);
    }
    ts.clear();
    held->release();
}
