// The out-of-core cache through the engine interface: the render context's cache parameters
// reconfigure the texture system's cache, names that merely contain "ooc" do not, and a cache
// directory that cannot be used is refused without losing the cache in place.
#include <orvell/orvell/tests/ApiTestHelpers.h>

#include <orvell/ooc/FileCacheDisk.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/rendercontext/RenderContextApi.h>
#include <orvell/rendercontext/RenderContextNode.h>
#include <orvell/texture/TextureSystem.h>

#include "OocTestHelpers.h"

#include <gtest/gtest.h>

#include <string>

using namespace Orvell;
using OrvellApiTest::ApiHolder;

namespace
{
struct OocCacheApiTest : ::testing::Test
{
    OocCacheApiTest() : api(create(DEVICE_CPU, 64, 64, 0))
    {
        context = CreateRenderContext(api.get(), "rc");
        setCurrent(api.get(), context);
    }
    DefaultTextureSystem* textures() const { return api.impl()->getTextureSystem(); }

    ooctest::ScratchDir dir;
    ApiHolder api;
    RenderContextNode* context = nullptr;
};
}  // namespace

TEST_F(OocCacheApiTest, CachePathSwitchesTheTextureSystemsDiskCache)
{
    ASSERT_NE(textures(), nullptr);
    EXPECT_EQ(textures()->getFileCache(), nullptr);
    const std::string path = dir.sub("ooc");
    setString(api.get(), context, "ooccachepath", path.c_str());
    EXPECT_EQ(getLastError(api.get()), 0);
    ASSERT_TRUE(textures()->getOocMode());
    auto* cache = dynamic_cast<FileCacheDisk*>(textures()->getFileCache());
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(cache->getCacheSize(), 134217728u);
    EXPECT_EQ(cache->getCacheLineSize(), 512u);
    EXPECT_EQ(std::string(cache->getStoragePath()), path);
    EXPECT_NE(cache->getCacheData(), nullptr);

    setString(api.get(), context, "ooccachepath", "");
    EXPECT_FALSE(textures()->getOocMode());
    EXPECT_EQ(textures()->getFileCache(), nullptr);
}

TEST_F(OocCacheApiTest, OnlyTheCacheParametersReconfigureIt)
{
    const std::string path = dir.sub("ooc");
    setString(api.get(), context, "ooccachepath", path.c_str());
    FileCache* first = textures()->getFileCache();
    ASSERT_NE(first, nullptr);

    // Other names that contain "ooc" leave the cache alone.
    for (const char* name : {"ooctexcacheusage", "oocx", "nooc", "ooctexcache2"})
    {
        set1u(api.get(), context, name, 1);
        EXPECT_EQ(textures()->getFileCache(), first) << name;
    }
    // The cache's own names rebuild it from the context's settings.
    set1u(api.get(), context, "ooctexcache", 256);
    EXPECT_EQ(getLastError(api.get()), 0);
    EXPECT_NE(textures()->getFileCache(), nullptr);
    EXPECT_TRUE(textures()->getOocMode());
    set1u(api.get(), context, "ooctexcachedisk", 0);
    EXPECT_EQ(textures()->getFileCache(), nullptr);
    set1u(api.get(), context, "ooctexcachedisk", 1);
    ASSERT_NE(textures()->getFileCache(), nullptr);
    EXPECT_EQ(std::string(textures()->getFileCache()->getStoragePath()), path);
}

// A directory that cannot be used: the error is reported and the working cache stays.
TEST_F(OocCacheApiTest, UnusableDirectoryKeepsTheCacheInPlace)
{
    setString(api.get(), context, "ooccachepath", dir.sub("ooc").c_str());
    FileCache* working = textures()->getFileCache();
    ASSERT_NE(working, nullptr);

    const std::string file = dir.sub("plain");
    std::fclose(std::fopen(file.c_str(), "wb"));
    setString(api.get(), context, "ooccachepath", file.c_str());
    EXPECT_EQ(getLastError(api.get()), 4);
    EXPECT_EQ(textures()->getFileCache(), working);
    EXPECT_TRUE(textures()->getOocMode());
}
