/*
 * Covers the spin lock, the logger, the last-error text and the assert path that joins them: a
 * failed check stores its message, logs it as an error and throws an Exception with the given
 * code. The logger is one shared instance whose directory and mask outlast a test, so the tests
 * that compare a whole log set both first. setLogDir also empties the log file, which is what
 * makes such exact comparisons possible.
 */
#include "TestHelpers.h"

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/SpinLock.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Orvell;
using OrvellTest::readFile;
using OrvellTest::TempDir;

TEST(SpinLock, TwoThreadsCountWithoutLoss)
{
    long counter = 0;
    auto work = [&counter] {
        for (int i = 0; i < 1000000; ++i)
        {
            // Held for one pass and released at the closing brace. Without it the two increments
            // would race and some could be lost.
            SpinLock lock;
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2000000);
    // The lock value is shared by all SpinLock objects, which is why two separate locals exclude
    // each other; 0 means that nobody holds it.
    EXPECT_EQ(SpinLock::getLockValue(), 0);
}

TEST(Logger, NothingIsWrittenBeforeSetLogDirOrWithMaskZero)
{
    TempDir dir;
    Logger* log = Logger::getInstance();
    // Fresh process: logging is off until setLogDir.
    log->addFilter(0xFFFF);
    // All sixteen low mask bits are set, so the mask is not what holds this message back.
    log->print(LOG_ERROR, "early\n");
    EXPECT_EQ(readFile(log->getLogPath()).find("early"), std::string::npos);

    log->setLogDir(dir.path().c_str());
    log->clearFilter();
    // Writing has been switched on by setLogDir, so only the empty mask can stop this one.
    log->print(LOG_ERROR, "masked\n");
    EXPECT_EQ(readFile(dir.path() + "/Lumetra.log"), "");
}

TEST(Logger, CategoryPrefixesAreRightAlignedInFiveColumns)
{
    TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_ERROR);
    Logger* log = Logger::getInstance();
    EXPECT_EQ(std::string(log->getLogPath()), dir.path() + "/Lumetra.log");
    EXPECT_EQ(std::string(log->getLogDir()), dir.path());

    log->print(LOG_ERROR, "e %d\n", 1);
    log->print(LOG_BASE, "filtered\n");
    log->addFilter(LOG_DEBUG | LOG_IO | LOG_VOLUME);
    log->print(LOG_DEBUG, "d\n");
    log->print(LOG_IO, "i\n");
    log->print(LOG_VOLUME, "v\n");
    // Short names are padded on the left to five columns, as in "   Io". Volume has six letters
    // and is written whole, which pushes its colon one column further.
    EXPECT_EQ(readFile(log->getLogPath()), "Error:\te 1\nDebug:\td\n   Io:\ti\nVolume:\tv\n");
}

TEST(Logger, SetLogDirEmptiesTheLogAndMissingDirectoryDropsMessages)
{
    TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_BASE);
    Logger* log = Logger::getInstance();
    log->print(LOG_BASE, "old\n");
    // Naming the same directory again still empties the file, so "old" is gone.
    log->setLogDir(dir.path().c_str());
    log->print(LOG_BASE, "new\n");
    EXPECT_EQ(readFile(log->getLogPath()), " Base:\tnew\n");

    const std::string missing = dir.path() + "/does/not/exist";
    log->setLogDir(missing.c_str());
    log->print(LOG_BASE, "dropped\n");  // must not crash, nothing to read
    EXPECT_FALSE(std::ifstream(missing + "/Lumetra.log").good());
}

TEST(Logger, LongDirectoryIsCutToFitThePath)
{
    const std::string longDir(700, 'd');
    Logger* log = Logger::getInstance();
    log->setLogDir(longDir.c_str());
    // 499 of the 700 characters are kept, and the path is built from the cut directory, so the two
    // agree.
    EXPECT_EQ(std::string(log->getLogDir()), std::string(499, 'd'));
    EXPECT_EQ(std::string(log->getLogPath()), std::string(499, 'd') + "/Lumetra.log");
}

// Engine contexts made on several threads at once each set the log directory: the calls take
// turns, and a reader never sees a directory or path made of two.
TEST(Logger, SetLogDirFromSeveralThreadsAtOnceKeepsWholePaths)
{
    TempDir root;
    // Names of one length, so that a path torn between two would still look plausible.
    const std::string dirs[2] = {root.path() + "/aaaa", root.path() + "/bbbb"};
    for (const std::string& dir : dirs)
        ASSERT_TRUE(std::filesystem::create_directory(dir));
    const std::set<std::string> paths = {dirs[0] + "/Lumetra.log", dirs[1] + "/Lumetra.log"};
    const std::set<std::string> wholeDirs = {dirs[0], dirs[1]};
    Logger* log = Logger::getInstance();
    log->setLogDir(dirs[0].c_str());
    log->clearFilter();
    log->addFilter(LOG_BASE);

    constexpr int WRITERS = 4;
    constexpr int READERS = 2;
    constexpr int ROUNDS = 300;
    // Counts the started threads. All six spin until it reaches WRITERS + READERS, so that their
    // calls overlap instead of running one after the other.
    std::atomic<int> ready{0};
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < WRITERS; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < WRITERS + READERS)
                std::this_thread::yield();
            for (int round = 0; round < ROUNDS; ++round)
            {
                // The parity of t + round flips each round, so a writer keeps switching
                // directories, and in round 0 writers 0 and 1 aim at different ones.
                log->setLogDir(dirs[(t + round) % 2].c_str());
                log->print(LOG_BASE, "writer %d round %d\n", t, round);
            }
        });
    for (int t = 0; t < READERS; ++t)
        threads.emplace_back([&] {
            ready.fetch_add(1);
            while (ready.load() < WRITERS + READERS)
                std::this_thread::yield();
            while (!done.load())
            {
                const std::string path = log->getLogPath();
                const std::string dir = log->getLogDir();
                // Path and directory are judged separately: a writer may switch between the two
                // getter calls, so a mismatched pair is allowed, but a mixed string is not.
                if (paths.count(path) == 0 || wholeDirs.count(dir) == 0)
                    torn.fetch_add(1);
            }
        });
    // Writers are joined first because the readers loop until done is set; joining a reader before
    // that would wait forever.
    for (int t = 0; t < WRITERS; ++t)
        threads[static_cast<size_t>(t)].join();
    done = true;
    for (size_t t = WRITERS; t < threads.size(); ++t)
        threads[t].join();
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(paths.count(log->getLogPath()), 1u);
    // The last call's directory is the log's: its file was emptied and is written from then on.
    log->setLogDir(dirs[1].c_str());
    log->print(LOG_BASE, "last\n");
    // An exact match, so any line the writers left in this file would show if the last setLogDir
    // had not emptied it.
    EXPECT_EQ(readFile(dirs[1] + "/Lumetra.log"), " Base:\tlast\n");
    log->clearFilter();
}

TEST(LastError, MessageLengthLimit)
{
    struct Case
    {
        size_t length;
        bool kept;
    };
    // 2046 characters is the longest text that is kept; from 2047 on the whole text is replaced,
    // not cut.
    for (const Case& c : {Case{0, true}, Case{1, true}, Case{2046, true}, Case{2047, false}, Case{5000, false}})
    {
        const std::string text(c.length, 'x');
        // A known earlier text keeps a call that stores nothing from passing, which matters most
        // for length 0.
        setLastErrorMessage("previous");
        setLastErrorMessage(text.c_str());
        EXPECT_EQ(std::string(getLastErrorMessage()), c.kept ? text : "<Error Message Too Long>") << c.length;
    }
    setLastError(7);
    setLastErrorMessage("other");
    // Code and text are stored independently, so a new message leaves the 7 in place.
    EXPECT_EQ(getLastError(), 7);
}

namespace
{
// Runs OV_ASSERT with or without a message and returns the code it throws, or -1 if the check
// passes.
int throwingCheck(bool ok, const char* message)
{
    return OrvellTest::errorCodeOf([&] {
        if (message != nullptr)
            OV_ASSERT(ok, message, 13);
        else
            OV_ASSERT(ok, 13);
    });
}
}  // namespace

TEST(Assert, FailureStoresLogsAndThrowsWithItsCode)
{
    TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_ERROR);
    // Emptied first so that the passing check below can be shown to leave the text untouched.
    setLastErrorMessage("");

    EXPECT_EQ(throwingCheck(true, nullptr), -1);
    EXPECT_EQ(std::string(getLastErrorMessage()), "");

    EXPECT_EQ(throwingCheck(false, nullptr), 13);
    const std::string text = getLastErrorMessage();
    // The failing line is inside throwingCheck; check the shape instead of the number.
    EXPECT_EQ(text.rfind("OV_ASSERT failed: ", 0), 0u);
    EXPECT_NE(text.find(__FILE__ ":"), std::string::npos);
    // The expression is stored in parentheses within quotes; with the leading space that tail is
    // seven characters.
    EXPECT_EQ(text.substr(text.size() - 7), " \"(ok)\"");
    // Without a message the square-bracketed part is left out altogether.
    EXPECT_EQ(text.find('['), std::string::npos);
    EXPECT_EQ(readFile(dir.path() + "/Lumetra.log"), "Error:\t" + text);

    EXPECT_EQ(throwingCheck(false, "not implemented"), 13);
    const std::string withMessage = getLastErrorMessage();
    EXPECT_EQ(withMessage.substr(withMessage.size() - 24), "\"(ok)\" [not implemented]");
}

TEST(Assert, TextIsWrittenLiterallyAndLongTextsAreLoggedInFull)
{
    TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_ERROR);
    // Used as a printf format, these percent sequences would read arguments that do not exist. The
    // 3000 extra characters take the text past the last-error limit of 2046.
    const std::string expression = "100% %s %n " + std::string(3000, 'c');
    try
    {
        assertFailed("a%dfile.cpp", 12, expression.c_str(), "", 4);
        FAIL() << "assertFailed returned";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 4);
    }
    // Only the stored copy is subject to the limit; the log line below holds the full text.
    EXPECT_EQ(std::string(getLastErrorMessage()), "<Error Message Too Long>");
    EXPECT_EQ(readFile(dir.path() + "/Lumetra.log"), "Error:\tOV_ASSERT failed: a%dfile.cpp:12 \"(" + expression + ")\"");
}
