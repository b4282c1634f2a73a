#include "TestHelpers.h"

#include <orvellcommon/base/CpuName.h>
#include <orvellcommon/base/PathManager.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <unistd.h>

using namespace Orvell;
using OrvellTest::TempDir;
using OrvellTest::writeFile;

namespace
{
// Runs in <tmp>/a/b/c with "tex.png" there and three levels up.
class PathManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_work = m_dir.path() + "/a/b/c";
        std::filesystem::create_directories(m_work);
        writeFile(m_work + "/tex.png", "here");
        writeFile(m_dir.path() + "/tex.png", "up");
        writeFile(m_dir.path() + "/only-up.png", "up");
        m_oldCwd = std::filesystem::current_path();
        std::filesystem::current_path(m_work);
    }
    void TearDown() override { std::filesystem::current_path(m_oldCwd); }

    TempDir m_dir;
    std::string m_work;
    std::filesystem::path m_oldCwd;
};
}  // namespace

TEST_F(PathManagerTest, EarlierPrefixesWin)
{
    PathManager* pm = PathManager::acquire();
    char out[PathManager::PATH_SIZE];
    ASSERT_TRUE(pm->findFile("tex.png", out));
    EXPECT_STREQ(out, "tex.png");
    ASSERT_TRUE(pm->findFile("only-up.png", out));
    EXPECT_STREQ(out, "../../../only-up.png");
    PathManager::releaseInstance();
}

TEST_F(PathManagerTest, MissingFileLeavesTheLastCombination)
{
    PathManager* pm = PathManager::getInstance();
    pm->addPath("../Resources/Textures/");
    pm->addPath("../Resources/Textures/");
    EXPECT_EQ(pm->getNumPaths(), 3u);
    char out[PathManager::PATH_SIZE];
    EXPECT_FALSE(pm->findFile("nothing.png", out));
    EXPECT_STREQ(out, "../Resources/Textures/nothing.png");

    // A combination longer than the caller's buffer is never opened in cut form.
    char small[12];
    EXPECT_FALSE(pm->findFile("only-up.png", small, sizeof(small)));
    PathManager::releaseInstance();
}

TEST(PathManager, ReferencesAndRestart)
{
    PathManager* pm = PathManager::getInstance();
    pm->addPath("extra/");
    EXPECT_EQ(PathManager::acquire(), pm);
    EXPECT_EQ(pm->getRefCount(), 1);
    PathManager::releaseInstance();  // drops the extra reference only
    EXPECT_EQ(PathManager::getInstance(), pm);
    EXPECT_EQ(pm->getNumPaths(), 3u);
    PathManager::releaseInstance();  // destroys it
    PathManager* fresh = PathManager::getInstance();
    EXPECT_EQ(fresh->getNumPaths(), 2u);
    EXPECT_STREQ(fresh->getPath(0), "");
    EXPECT_STREQ(fresh->getPath(1), "../../../");
    PathManager::releaseInstance();
}

TEST(CpuName, GivesATerminatedBrandText)
{
    char name[64];
    std::memset(name, 'x', sizeof(name));
    getCpuName(name);
    const size_t len = std::strlen(name);
    EXPECT_LE(len, 48u);
}
