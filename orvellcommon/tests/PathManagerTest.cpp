/*
 * Checks the file search over an ordered list of path prefixes, the lifetime of the shared manager
 * that holds the list, and the processor name query. The fixture builds a small directory tree and
 * moves the process into its deepest folder, because the prefixes are relative to the working
 * directory. Tests give the manager up at their end, so that prefixes they added do not show up in
 * the next test.
 */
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
    // Runs before m_dir is destroyed, so the process has left the tree by the time it is removed.
    void TearDown() override { std::filesystem::current_path(m_oldCwd); }

    TempDir m_dir;
    std::string m_work;
    std::filesystem::path m_oldCwd;
};
}  // namespace

TEST_F(PathManagerTest, EarlierPrefixesWin)
{
    PathManager* pm = PathManager::acquire();
    std::string out;
    ASSERT_TRUE(pm->findFile("tex.png", &out));
    EXPECT_EQ(out, "tex.png");
    ASSERT_TRUE(pm->findFile("only-up.png", &out));
    // The empty prefix is tried first and fails here; "../../../" then leads from a/b/c back to
    // the temp folder.
    EXPECT_EQ(out, "../../../only-up.png");
    PathManager::releaseInstance();
}

TEST_F(PathManagerTest, MissingFileLeavesTheLastCombination)
{
    PathManager* pm = PathManager::getInstance();
    pm->addPath("../Resources/Textures/");
    pm->addPath("../Resources/Textures/");
    // Two built-in prefixes plus one: adding the same prefix again changes nothing.
    EXPECT_EQ(pm->getNumPaths(), 3u);
    std::string out;
    EXPECT_FALSE(pm->findFile("nothing.png", &out));
    EXPECT_EQ(out, "../Resources/Textures/nothing.png");
    PathManager::releaseInstance();
}

// Files are found under paths of any length the system opens, beyond the length of a prefix.
TEST_F(PathManagerTest, LongPathsAreFound)
{
    const std::string deep = m_work + "/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" +
                             std::string(200, 'f');
    std::filesystem::create_directories(deep);
    writeFile(deep + "/tex.png", "deep");
    PathManager* pm = PathManager::getInstance();
    pm->addPath((std::string(200, 'd') + "/").c_str());
    const std::string name = std::string(200, 'e') + "/" + std::string(200, 'f') + "/tex.png";
    std::string out;
    for (const std::string& n : {deep + "/tex.png", name})
    {
        // Makes sure the case really is too long for a prefix buffer. An absolute name counts by
        // itself, a relative one with the 201 characters of the added prefix: 409 + 201 = 610.
        ASSERT_GT(n.size() + (n[0] == '/' ? 0 : 201), std::size_t(PathManager::PATH_SIZE));
        ASSERT_TRUE(pm->findFile(n.c_str(), &out)) << n;
        EXPECT_EQ(OrvellTest::readFile(out), "deep");
    }
    EXPECT_EQ(out, std::string(200, 'd') + "/" + name);
    PathManager::releaseInstance();
}

TEST(PathManager, ReferencesAndRestart)
{
    PathManager* pm = PathManager::getInstance();
    pm->addPath("extra/");
    EXPECT_EQ(PathManager::acquire(), pm);
    // Only acquire on the existing instance counted; getInstance adds no reference. Hence two
    // releaseInstance calls end it.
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
    // Without the fill, a zero byte already in the buffer could hide a missing terminator.
    std::memset(name, 'x', sizeof(name));
    getCpuName(name);
    const size_t len = std::strlen(name);
    EXPECT_LE(len, 48u);
}
