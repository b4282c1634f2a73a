// Textures in the out-of-core cache: attaching and detaching with their exact indices, texels
// read through a disk and a memory cache against the resident texels, and the texture system in
// out-of-core mode (removal, data for upload, mode changes).
#include <orvell/ooc/FileCacheDisk.h>
#include <orvell/ooc/FileCacheMem.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>

#include "ClTestEnvironment.h"
#include "OocTestHelpers.h"

#include <orvell/orvell/Api.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Orvell;

namespace
{
// A cache of `lines` lines of 512 bytes with its memory: on disk under dir, or in memory.
struct TestCache
{
    TestCache(bool disk, const std::string& dir, u64 lines)
    {
        if (disk)
            cache.reset(new FileCacheDisk());
        else
            cache.reset(new FileCacheMem());
        cache->init(lines * 512, disk ? dir.c_str() : "", 512);
        memory.assign(cache->getCacheSize(), 0);
        cache->setCacheData(memory.data());
    }
    std::unique_ptr<FileCache> cache;
    std::vector<u8> memory;
};

// A texture of the format over w x h pixels of a pattern that differs per texel and seed.
TextureBase* makeTexture(s32 format, int w, int h, unsigned seed, bool mipmap = false)
{
    // One-channel formats are made from one channel.
    const int channels = (format == TextureBase::TYPE_R8 || format == TextureBase::TYPE_R16F) ? 1 : 4;
    std::vector<float> px(size_t(w) * size_t(h) * size_t(channels));
    for (size_t k = 0; k < px.size(); ++k)
        px[k] = float((k * 37u + seed * 11u) % 251u) / 250.f;
    int status = 0;
    TextureBase* t = createTextureFromF32(format, px.data(), make_int2(w, h), channels, &status);
    EXPECT_EQ(status, 0);
    if (t != nullptr)
    {
        t->setMipmap(mipmap);
        EXPECT_EQ(t->compile(), 0);
    }
    return t;
}

std::vector<u8> bytesOf(const TextureBase* t)
{
    std::vector<u8> bytes(t->getDataSize());
    t->copyData(bytes.data());
    return bytes;
}

// Everything a host reader sees of a texture: every texel of every level after each wrap mode,
// filtered lookups in and between levels, the mean and the data bytes.
struct Reads
{
    std::vector<float4> values;
    std::vector<u8> bytes;
};

Reads readAll(TextureBase* t)
{
    Reads r;
    const s32 modes[] = {cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_REPEAT,
                         cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_MIRRORED_REPEAT,
                         cl::TEXTURE_FILTER_NEAREST | cl::TEXTURE_WRAP_CLAMP_TO_EDGE,
                         cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_CLAMP_TO_BORDER | cl::TEX_WRAP_CLAMP_ONE,
                         cl::TEXTURE_FILTER_LINEAR | cl::TEX_WRAP_CLAMP_ONE,
                         cl::TEXTURE_FILTER_NEAREST | cl::TEX_WRAP_CLAMP_ZERO};
    const s32 kept = t->getOptions();
    for (s32 mode : modes)
    {
        t->setOptions(mode);
        for (int l = 0; l < t->getMaxLodLevel(); ++l)
        {
            const int w = t->getRes().x >> l, h = t->getRes().y >> l;
            for (int j = -1; j <= h; ++j)
                for (int i = -1; i <= w; ++i)
                    r.values.push_back(t->fetch(i, j, l));
        }
        for (float v = -0.3f; v < 1.4f; v += 0.173f)
            for (float u = -0.2f; u < 1.3f; u += 0.131f)
            {
                r.values.push_back(t->sample(u, v, 0));
                r.values.push_back(t->sampleLod(u, v, 0.6f));
                r.values.push_back(t->sampleLod(u, v, 1.25f));
            }
    }
    t->setOptions(kept);
    r.values.push_back(t->getAverage());
    r.bytes = bytesOf(t);
    return r;
}

void expectSameReads(const Reads& a, const Reads& b, const char* what)
{
    ASSERT_EQ(a.values.size(), b.values.size()) << what;
    for (size_t k = 0; k < a.values.size(); ++k)
        ASSERT_EQ(std::memcmp(&a.values[k], &b.values[k], sizeof(float4)), 0) << what << " read " << k;
    EXPECT_EQ(a.bytes, b.bytes) << what;
}

struct CacheKind
{
    bool disk;
    const char* name;
};
const CacheKind kKinds[] = {{true, "disk"}, {false, "memory"}};
}  // namespace

// Three textures attached in turn take indices 0, 1 and 2; detaching one closes the gap (the
// later ones take the next lower index); a re-attached texture goes to the end; attaching a
// texture to the cache it is in changes nothing.
TEST(TextureOoc, AttachDetachAndReattachWithExactIndices)
{
    for (const CacheKind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        ooctest::ScratchDir dir;
        TestCache c(kind.disk, dir.sub("c"), 64);
        TextureBase* a = makeTexture(TextureBase::TYPE_RGBA8, 8, 8, 1);
        TextureBase* b = makeTexture(TextureBase::TYPE_RGBA8, 4, 4, 2);
        TextureBase* d = makeTexture(TextureBase::TYPE_RGBA8, 12, 4, 3);
        const std::vector<u8> bBytes = bytesOf(b);

        a->setFileCache(c.cache.get());
        b->setFileCache(c.cache.get());
        d->setFileCache(c.cache.get());
        EXPECT_EQ(a->getFileCacheIdx(), 0);
        EXPECT_EQ(b->getFileCacheIdx(), 1);
        EXPECT_EQ(d->getFileCacheIdx(), 2);
        EXPECT_EQ(a->getFileCache(), c.cache.get());
        EXPECT_EQ(c.cache->getFileOffsets(), (std::vector<u64>{0, 256, 320}));
        EXPECT_EQ(c.cache->getTotalSize(), 512u);
        // A disk cache keeps its own copy: the resident texels are given up, the size stays. The
        // memory cache reads the texture's own memory, which stays.
        EXPECT_EQ(a->isEmpty(), kind.disk);
        EXPECT_EQ(a->getData() == nullptr, kind.disk);
        EXPECT_EQ(a->getDataSize(), 256u);

        b->setFileCache(nullptr);
        EXPECT_EQ(b->getFileCacheIdx(), -1);
        EXPECT_EQ(b->getFileCache(), nullptr);
        EXPECT_FALSE(b->isEmpty());
        EXPECT_EQ(bytesOf(b), bBytes);
        EXPECT_EQ(a->getFileCacheIdx(), 0);
        EXPECT_EQ(d->getFileCacheIdx(), 1);
        EXPECT_EQ(c.cache->getFileOffsets(), (std::vector<u64>{0, 256}));
        EXPECT_EQ(c.cache->getTotalSize(), 448u);

        b->setFileCache(c.cache.get());
        EXPECT_EQ(b->getFileCacheIdx(), 2);
        b->setFileCache(c.cache.get());
        EXPECT_EQ(b->getFileCacheIdx(), 2);
        EXPECT_EQ(c.cache->getFileOffsets(), (std::vector<u64>{0, 256, 448}));

        a->setFileCache(nullptr);
        EXPECT_EQ(d->getFileCacheIdx(), 0);
        EXPECT_EQ(b->getFileCacheIdx(), 1);
        EXPECT_EQ(bytesOf(b), bBytes);
        // A texture that goes away leaves the cache, and the one after it moves down.
        d->release();
        EXPECT_EQ(b->getFileCacheIdx(), 0);
        EXPECT_EQ(c.cache->getFileOffsets(), (std::vector<u64>{0}));
        EXPECT_EQ(bytesOf(b), bBytes);
        a->release();
        b->release();
    }
}

// Detaching a texture that was never attached leaves it unattached and its texels untouched;
// moving an attached texture to another cache takes it out of the first one.
TEST(TextureOoc, DetachingANeverAttachedTextureAndMovingBetweenCaches)
{
    ooctest::ScratchDir dir;
    TextureBase* t = makeTexture(TextureBase::TYPE_RGBA32F, 5, 3, 4);
    const std::vector<u8> before = bytesOf(t);
    t->setFileCache(nullptr);
    EXPECT_EQ(t->getFileCacheIdx(), -1);
    EXPECT_EQ(t->getFileCache(), nullptr);
    EXPECT_EQ(bytesOf(t), before);

    TestCache first(true, dir.sub("one"), 16);
    TestCache second(true, dir.sub("two"), 16);
    TextureBase* other = makeTexture(TextureBase::TYPE_R8, 4, 4, 5);
    other->setFileCache(second.cache.get());
    t->setFileCache(first.cache.get());
    EXPECT_EQ(first.cache->getFileOffsets().size(), 1u);
    t->setFileCache(second.cache.get());
    EXPECT_EQ(t->getFileCacheIdx(), 1);
    EXPECT_TRUE(first.cache->getFileOffsets().empty());
    EXPECT_EQ(bytesOf(t), before);
    t->release();
    other->release();
}

// Every texel type, the block-compressed one included, with a mip chain, reads exactly as it did
// resident through a disk cache and through a memory cache small enough to evict lines all the
// time; so does the stream record.
TEST(TextureOoc, TexelsThroughTheCacheEqualTheResidentTexels)
{
    const s32 types[] = {TextureBase::TYPE_RGBA32F, TextureBase::TYPE_RGBA16F, TextureBase::TYPE_RGBA8,
                         TextureBase::TYPE_R8,      TextureBase::TYPE_R16F,    TextureBase::TYPE_RGBA8_BC};
    for (const CacheKind& kind : kKinds)
        for (s32 type : types)
        {
            SCOPED_TRACE(std::string(kind.name) + " type " + std::to_string(type));
            ooctest::ScratchDir dir;
            TestCache c(kind.disk, dir.sub("c"), 8);
            TextureBase* t = makeTexture(type, 37, 21, unsigned(type) + 7, true);
            ASSERT_NE(t, nullptr);
            ASSERT_GT(t->getMaxLodLevel(), 2);
            const Reads resident = readAll(t);
            DataStream residentRecord;
            t->write(&residentRecord);

            t->setFileCache(c.cache.get());
            ASSERT_EQ(t->getFileCacheIdx(), 0);
            EXPECT_EQ(t->isEmpty(), kind.disk);
            expectSameReads(resident, readAll(t), "attached");
            DataStream cachedRecord;
            t->write(&cachedRecord);
            // Same size, count and texels; only the stored capacity word may differ.
            ASSERT_EQ(cachedRecord.getSize(), residentRecord.getSize());
            EXPECT_EQ(std::memcmp(cachedRecord.getData(), residentRecord.getData(), 16), 0);
            EXPECT_EQ(std::memcmp(cachedRecord.getData() + 24, residentRecord.getData() + 24,
                                  residentRecord.getSize() - 24),
                      0);

            // Detached, the texels are back in memory.
            t->setFileCache(nullptr);
            EXPECT_FALSE(t->isEmpty());
            expectSameReads(resident, readAll(t), "detached");
            t->release();
        }
}

// A file the cache can no longer read gives an error, never invented texels.
TEST(TextureOoc, AnUnreadableCacheFileIsAnError)
{
    for (s32 type : {TextureBase::TYPE_RGBA32F, TextureBase::TYPE_RGBA8_BC})
    {
        SCOPED_TRACE(type);
        ooctest::ScratchDir dir;
        TestCache c(true, dir.sub("c"), 8);
        TextureBase* t = makeTexture(type, 8, 8, 9);
        t->setFileCache(c.cache.get());
        const std::string path = static_cast<FileCacheDisk*>(c.cache.get())->getPath(0);
        ASSERT_FALSE(path.empty());
        {
            std::FILE* f = std::fopen(path.c_str(), "r+b");
            ASSERT_NE(f, nullptr);
            const unsigned char junk[4] = {1, 2, 3, 4};
            std::fwrite(junk, 1, 4, f);
            std::fclose(f);
        }
        EXPECT_OV_ERROR(t->fetch(0, 0, 0), 3);
        std::vector<u8> out(t->getDataSize());
        EXPECT_OV_ERROR(t->copyData(out.data()), 3);
        DataStream record;
        EXPECT_OV_ERROR(t->write(&record), 3);
        // Detaching cannot bring the texels back: the texture stays attached.
        EXPECT_OV_ERROR(t->setFileCache(nullptr), 3);
        EXPECT_EQ(t->getFileCacheIdx(), 0);
        t->release();
    }
}

// The texture system in out-of-core mode: registration attaches in order, removal lowers the
// cache indices of the textures attached after the removed one (also once the registry's order
// differs from the cache's), host reads and upload data equal the resident ones, and turning the
// mode off brings every texel back.
TEST(TextureOoc, TextureSystemInOutOfCoreMode)
{
    ooctest::ScratchDir dir;
    DefaultTextureSystem ts;
    TextureBase* early = makeTexture(TextureBase::TYPE_RGBA16F, 9, 6, 10, true);
    ts.addTexture(early);
    early->release();
    const Reads earlyResident = readAll(early);

    ts.setOocCache(true, dir.sub("ooc").c_str());
    ASSERT_TRUE(ts.getOocMode());
    FileCache* cache = ts.getFileCache();
    ASSERT_NE(cache, nullptr);
    // Registered before: attached by the mode change.
    EXPECT_EQ(early->getFileCacheIdx(), 0);
    EXPECT_TRUE(early->isEmpty());

    std::vector<TextureBase*> t;
    std::vector<Reads> resident;
    for (int k = 0; k < 3; ++k)
    {
        t.push_back(makeTexture(TextureBase::TYPE_RGBA8, 8 + 4 * k, 8, unsigned(20 + k), true));
        resident.push_back(readAll(t.back()));
        EXPECT_EQ(ts.addTexture(t.back()), k + 1);
        t.back()->release();
        EXPECT_EQ(t.back()->getFileCacheIdx(), k + 1);
        EXPECT_TRUE(t.back()->isEmpty());
    }
    expectSameReads(earlyResident, readAll(ts.getTexture(0)), "early");
    for (int k = 0; k < 3; ++k)
        expectSameReads(resident[size_t(k)], readAll(ts.getTexture(k + 1)), "registered");

    // Upload data: a copy read from the cache, to be given back.
    bool mustFree = false;
    const void* data = ts.getTextureData(t[1], &mustFree);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(mustFree);
    EXPECT_EQ(std::memcmp(data, resident[1].bytes.data(), resident[1].bytes.size()), 0);
    ts.freeTextureData(data);

    // Registry [early, t0, t1, t2]; removing early moves t2 to index 0, and every attached texture
    // takes the next lower cache index.
    t[2]->addRef();
    ts.removeTexture(early);
    EXPECT_EQ(ts.getTexture(0), t[2]);
    EXPECT_EQ(t[0]->getFileCacheIdx(), 0);
    EXPECT_EQ(t[1]->getFileCacheIdx(), 1);
    EXPECT_EQ(t[2]->getFileCacheIdx(), 2);
    // Now remove t0 (registry index 1, cache index 0): t2 lies before it in the registry but after
    // it in the cache.
    ts.removeTexture(t[0]);
    EXPECT_EQ(t[1]->getFileCacheIdx(), 0);
    EXPECT_EQ(t[2]->getFileCacheIdx(), 1);
    for (int k : {1, 2})
    {
        const void* d = ts.getTextureData(t[size_t(k)], &mustFree);
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(mustFree);
        EXPECT_EQ(std::memcmp(d, resident[size_t(k)].bytes.data(), resident[size_t(k)].bytes.size()), 0) << k;
        ts.freeTextureData(d);
        expectSameReads(resident[size_t(k)], readAll(t[size_t(k)]), "after removals");
    }
    // A removed texture that someone still holds keeps its texels.
    ts.removeTexture(t[2]);
    EXPECT_EQ(t[2]->getFileCacheIdx(), -1);
    EXPECT_FALSE(t[2]->isEmpty());
    expectSameReads(resident[2], readAll(t[2]), "removed");
    t[2]->release();

    // A texture attached elsewhere moves to the system's cache when it is registered.
    TestCache own(false, "", 8);
    TextureBase* loose = makeTexture(TextureBase::TYPE_R8, 4, 4, 30);
    const std::vector<u8> looseBytes = bytesOf(loose);
    loose->setFileCache(own.cache.get());
    EXPECT_EQ(ts.addTexture(loose), 1);
    loose->release();
    EXPECT_EQ(loose->getFileCache(), ts.getFileCache());
    EXPECT_EQ(loose->getFileCacheIdx(), 1);
    EXPECT_TRUE(own.cache->getFileOffsets().empty());
    EXPECT_EQ(bytesOf(loose), looseBytes);

    // Off: every texture leaves the cache with its texels.
    ts.setOocCache(false, "");
    EXPECT_EQ(ts.getFileCache(), nullptr);
    EXPECT_EQ(t[1]->getFileCacheIdx(), -1);
    EXPECT_FALSE(t[1]->isEmpty());
    expectSameReads(resident[1], readAll(t[1]), "mode off");
    const void* d = ts.getTextureData(t[1], &mustFree);
    EXPECT_FALSE(mustFree);
    EXPECT_EQ(d, t[1]->getData());
    ts.freeTextureData(d);
    EXPECT_EQ(bytesOf(t[1]), resident[1].bytes);
}

// A new cache path moves the textures from the old cache to the new one; a path that cannot be
// used leaves them where they are.
TEST(TextureOoc, ChangingTheCachePathMovesTheTextures)
{
    ooctest::ScratchDir dir;
    DefaultTextureSystem ts;
    ts.setOocCache(true, dir.sub("a").c_str());
    TextureBase* t = makeTexture(TextureBase::TYPE_RGBA32F, 8, 4, 40, true);
    const Reads resident = readAll(t);
    ts.addTexture(t);
    t->release();
    FileCache* first = ts.getFileCache();
    EXPECT_EQ(t->getFileCache(), first);

    const std::string blocker = dir.sub("file");
    std::fclose(std::fopen(blocker.c_str(), "wb"));
    EXPECT_OV_ERROR(ts.setOocCache(true, blocker.c_str()), 4);
    EXPECT_EQ(ts.getFileCache(), first);
    EXPECT_EQ(t->getFileCache(), first);

    ts.setOocCache(true, dir.sub("b").c_str());
    EXPECT_NE(ts.getFileCache(), nullptr);
    EXPECT_EQ(t->getFileCache(), ts.getFileCache());
    EXPECT_EQ(t->getFileCacheIdx(), 0);
    EXPECT_TRUE(t->isEmpty());
    expectSameReads(resident, readAll(t), "moved");
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::is_empty(dir.sub("a"), ec));
}

// Threads sampling one texture through a small disk cache at the same time each read exactly the
// resident values (line loads and evictions happen under the lock).
TEST(TextureOoc, ConcurrentReadersThroughTheCache)
{
    for (s32 type : {TextureBase::TYPE_RGBA32F, TextureBase::TYPE_RGBA8_BC})
    {
        SCOPED_TRACE(type);
        ooctest::ScratchDir dir;
        TestCache c(true, dir.sub("c"), 8);
        TextureBase* t = makeTexture(type, 32, 32, 50, true);
        std::vector<float4> expected;
        for (int k = 0; k < 2000; ++k)
            expected.push_back(t->sampleLod(float(k % 97) / 97.f, float(k % 89) / 89.f, float(k % 5) * 0.5f));
        t->setFileCache(c.cache.get());
        ASSERT_TRUE(t->isEmpty());
        std::vector<int> mismatches(4, 0);
        std::vector<std::thread> threads;
        for (int n = 0; n < 4; ++n)
            threads.emplace_back([&, n] {
                for (int k = n; k < 2000; k += 1)
                {
                    const float4 v = t->sampleLod(float(k % 97) / 97.f, float(k % 89) / 89.f, float(k % 5) * 0.5f);
                    mismatches[size_t(n)] += std::memcmp(&v, &expected[size_t(k)], sizeof(float4)) != 0 ? 1 : 0;
                }
            });
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(mismatches, std::vector<int>(4, 0));
        t->release();
    }
}

// A cache that cannot write the texture's file (its directory is gone) refuses the texture with
// code 3 and the texture keeps its texels; the texture system then keeps it resident.
TEST(TextureOoc, AFailedStoreKeepsTheTextureResident)
{
    ooctest::ScratchDir dir;
    TestCache c(true, dir.sub("c"), 8);
    std::error_code ec;
    std::filesystem::remove_all(dir.sub("c"), ec);
    TextureBase* t = makeTexture(TextureBase::TYPE_RGBA8, 8, 8, 60);
    const Reads resident = readAll(t);
    EXPECT_OV_ERROR(t->setFileCache(c.cache.get()), 3);
    EXPECT_EQ(t->getFileCacheIdx(), -1);
    EXPECT_EQ(t->getFileCache(), nullptr);
    EXPECT_TRUE(c.cache->getFileOffsets().empty());
    expectSameReads(resident, readAll(t), "refused");

    DefaultTextureSystem ts;
    ts.setOocCache(true, dir.sub("ts").c_str());
    std::filesystem::remove_all(dir.sub("ts"), ec);
    EXPECT_EQ(ts.addTexture(t), 0);
    t->release();
    EXPECT_EQ(t->getFileCache(), nullptr);
    bool mustFree = true;
    EXPECT_EQ(ts.getTextureData(t, &mustFree), t->getData());
    EXPECT_FALSE(mustFree);
    expectSameReads(resident, readAll(t), "registered");
}

namespace
{
// A record of a texture body: resolution, then `count` words (a count that fits no image of
// that size makes a damaged record).
std::vector<char> bodyRecord(int2 res, u64 count, u32 word)
{
    DataStream s;
    s.write(&res, sizeof(res));
    s.write(&count, sizeof(count));
    s.write(&count, sizeof(count));
    const std::vector<u32> words(count, word);
    if (count > 0)
        s.write(words.data(), count * 4);
    return std::vector<char>(s.getData(), s.getData() + s.getSize());
}

std::vector<u8> wordsOf(const TextureBc* t)
{
    const u8* p = reinterpret_cast<const u8*>(t->getWords());
    return std::vector<u8>(p, p + u64(t->getNumWords()) * 4);
}
}  // namespace

// The block-compressed texture gives up its blocks only to a cache with its own copy, keeps its
// word count, brings the blocks back on detaching and reads the same after re-attaching; compiling
// while attached changes nothing.
TEST(TextureOoc, BlockCompressedTextureLeavesAndRejoinsTheCache)
{
    for (const CacheKind& kind : kKinds)
    {
        SCOPED_TRACE(kind.name);
        ooctest::ScratchDir dir;
        TestCache c(kind.disk, dir.sub("c"), 8);
        TextureBase* first = makeTexture(TextureBase::TYPE_RGBA8, 4, 4, 1);
        auto* t = static_cast<TextureBc*>(makeTexture(TextureBase::TYPE_RGBA8_BC, 26, 20, 2, true));
        ASSERT_EQ(t->getType(), TextureBase::TYPE_RGBA8_BC);
        const u32 nWords = t->getNumWords();
        ASSERT_GT(nWords, 0u);
        const std::vector<u8> words = wordsOf(t);
        const Reads resident = readAll(t);

        first->setFileCache(c.cache.get());
        t->setFileCache(c.cache.get());
        EXPECT_EQ(t->getFileCacheIdx(), 1);
        EXPECT_EQ(c.cache->getFileOffsets(), (std::vector<u64>{0, 64}));
        EXPECT_EQ(c.cache->getTotalSize(), 64u + u64(nWords) * 4);
        EXPECT_EQ(t->isEmpty(), kind.disk);
        EXPECT_EQ(t->getData() == nullptr, kind.disk);
        EXPECT_EQ(t->getNumWords(), nWords);
        EXPECT_EQ(t->getDataSize(), u64(nWords) * 4);
        if (kind.disk)
        {
            // Out of core, the data's identity is the resolution alone.
            EXPECT_EQ(t->getDataKey(), (u64(26) << 32) | u64(20));
        }
        EXPECT_EQ(t->compile(), 0);
        EXPECT_EQ(t->getNumWords(), nWords);
        EXPECT_EQ(t->isEmpty(), kind.disk);
        expectSameReads(resident, readAll(t), "attached");

        t->setFileCache(nullptr);
        EXPECT_EQ(t->getFileCacheIdx(), -1);
        EXPECT_EQ(t->getFileCache(), nullptr);
        EXPECT_FALSE(t->isEmpty());
        EXPECT_EQ(wordsOf(t), words);
        EXPECT_EQ(c.cache->getFileOffsets(), (std::vector<u64>{0}));
        expectSameReads(resident, readAll(t), "detached");

        t->setFileCache(c.cache.get());
        EXPECT_EQ(t->getFileCacheIdx(), 1);
        EXPECT_EQ(t->isEmpty(), kind.disk);
        first->setFileCache(nullptr);
        EXPECT_EQ(t->getFileCacheIdx(), 0);
        expectSameReads(resident, readAll(t), "re-attached");
        t->setFileCache(nullptr);
        EXPECT_EQ(wordsOf(t), words);
        t->release();
        first->release();
    }
}

// Data replaced while attached: a damaged record is refused and the texture keeps its place in the
// cache and its texels; a sound record or new pixels take the texture out of the cache first.
TEST(TextureOoc, NewDataWhileAttached)
{
    for (s32 type : {TextureBase::TYPE_RGBA8, TextureBase::TYPE_RGBA8_BC})
    {
        SCOPED_TRACE(type);
        ooctest::ScratchDir dir;
        TestCache c(true, dir.sub("c"), 8);
        TextureBase* t = makeTexture(type, 16, 8, 3);
        const Reads resident = readAll(t);
        t->setFileCache(c.cache.get());
        ASSERT_TRUE(t->isEmpty());

        const std::vector<char> damaged = bodyRecord(make_int2(8, 8), 5, 0x11223344u);
        DataStream bad(damaged.data(), damaged.size());
        EXPECT_OV_ERROR(t->read(&bad, 2), 5);
        EXPECT_EQ(t->getFileCache(), c.cache.get());
        EXPECT_EQ(t->getFileCacheIdx(), 0);
        expectSameReads(resident, readAll(t), "after a damaged record");

        // 4 x 4 texels (BC: one block) of one word.
        const std::vector<char> sound = bodyRecord(make_int2(4, 4), type == TextureBase::TYPE_RGBA8_BC ? 4 : 16,
                                                   type == TextureBase::TYPE_RGBA8_BC ? 0u : 0xFF804020u);
        DataStream good(sound.data(), sound.size());
        t->read(&good, 2);
        EXPECT_EQ(t->getFileCache(), nullptr);
        EXPECT_EQ(t->getFileCacheIdx(), -1);
        EXPECT_TRUE(c.cache->getFileOffsets().empty());
        EXPECT_EQ(t->getRes().x, 4);
        EXPECT_FALSE(t->isEmpty());
        t->fetch(1, 2, 0);

        if (type == TextureBase::TYPE_RGBA8_BC)
        {
            auto* bc = static_cast<TextureBc*>(t);
            bc->setFileCache(c.cache.get());
            const u8x4 px[4] = {{10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}, {10, 20, 30, 40}};
            bc->setPixels(px, make_int2(2, 2));
            EXPECT_EQ(bc->getFileCache(), nullptr);
            EXPECT_TRUE(c.cache->getFileOffsets().empty());
            EXPECT_EQ(bc->compile(), 0);
            const float4 v = bc->fetch(1, 1, 0);
            EXPECT_NEAR(v.x * 255.f, 10.f, 4.f);
            EXPECT_EQ(v.w * 255.f, 40.f);
        }
        t->release();
    }
}

// The texture system in out-of-core mode hands out a block-compressed texture's upload data as a
// copy read from the cache file, and writes its record from the cache.
TEST(TextureOoc, BlockCompressedTextureDataFromTheTextureSystem)
{
    ooctest::ScratchDir dir;
    DefaultTextureSystem ts;
    TextureBase* t = makeTexture(TextureBase::TYPE_RGBA8_BC, 20, 12, 4, true);
    const Reads resident = readAll(t);
    ts.addTexture(t);
    t->release();
    DataStream residentRecord;
    ts.write(&residentRecord);
    ts.setOocCache(true, dir.sub("ooc").c_str());
    ASSERT_EQ(t->getFileCache(), ts.getFileCache());
    ASSERT_TRUE(t->isEmpty());

    bool mustFree = false;
    const void* data = ts.getTextureData(t, &mustFree);
    ASSERT_NE(data, nullptr);
    EXPECT_TRUE(mustFree);
    ASSERT_EQ(t->getDataSize(), resident.bytes.size());
    EXPECT_EQ(std::memcmp(data, resident.bytes.data(), resident.bytes.size()), 0);
    ts.freeTextureData(data);

    DataStream cachedRecord;
    ts.write(&cachedRecord);
    ASSERT_EQ(cachedRecord.getSize(), residentRecord.getSize());
    DataStream in(cachedRecord.getData(), cachedRecord.getSize());
    DefaultTextureSystem back;
    back.read(&in, 2, nullptr);
    ASSERT_EQ(back.getNumTextures(), 1);
    // Read back as one level over the whole block array.
    EXPECT_EQ(back.getTexture(0)->getType(), TextureBase::TYPE_RGBA8_BC);
    EXPECT_EQ(bytesOf(back.getTexture(0)), resident.bytes);
    expectSameReads(resident, readAll(t), "registered");
}
