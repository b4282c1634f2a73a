/*
 * Checks the stopwatch, the recording of named and nested sections per thread, and the JSON trace
 * written from them. A scope object opens a section when constructed and closes it when destroyed,
 * and the entries land in the list of the thread index that ran it. The trace goes to the log
 * directory, so tests that write one first point the logger at a temp folder.
 */
#include "TestHelpers.h"

#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace Orvell;
using OrvellTest::readFile;
using OrvellTest::TempDir;

namespace
{
const char* const s_traceHead = "{\"traceEvents\": [\n";
// Every section event ends with a comma, so this dummy event closes the list and keeps the JSON
// valid, even with no sections at all.
const char* const s_traceTail =
    "{\"cat\": \"PERF\", \"pid\": 0, \"tid\": 0, \"ts\": 0, \"ph\": \"I\", \"name\": \"dummy\", \"args\": {}}\n]}\n";

struct ScopeWork
{
    static void run(ProfData* prof) { ProfScope scope(prof, "WorkerSection"); }
};
}  // namespace

TEST(Stopwatch, IntervalsFillOnlyWhatWasSampled)
{
    Stopwatch sw;
    sw.start();
    sw.split();
    sw.stop();
    // Three samples make two intervals. The -1 values show that the other two slots are really set
    // to 0 and not just left alone.
    float ms[4] = {-1.f, -1.f, -1.f, -1.f};
    sw.getMs(ms, 4);
    EXPECT_GE(ms[0], 0.f);
    EXPECT_GE(ms[1], 0.f);
    EXPECT_EQ(ms[2], 0.f);
    EXPECT_EQ(ms[3], 0.f);
    EXPECT_GE(sw.getElapsedMs(), sw.getMs());

    for (int i = 0; i < 20; ++i)
        sw.split();
    // Further splits are accepted, but the sample count stops at the limit.
    EXPECT_EQ(sw.getNumSamples(), Stopwatch::MAX_SAMPLES);
}

TEST(ProfData, NestedSectionsAndTheirTrace)
{
    TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_BASE);
    ProfData* prof = new ProfData();
    {
        ProfScope outer(prof, "Render");
        ProfScope inner(prof, "AVeryLongSectionNameThatIsCut");
    }
    const GlobalArray<ProfData::Entry>& e = prof->getEntries(0);
    // Stops the test here on a wrong size, as the lines below index both entries.
    ASSERT_EQ(e.getSize(), 2u);
    EXPECT_EQ(e[0].m_depth, 1);
    EXPECT_EQ(e[1].m_depth, 2);
    EXPECT_STREQ(e[0].m_name, "Render");
    // Names are cut to 21 characters.
    EXPECT_STREQ(e[1].m_name, "AVeryLongSectionNameT");
    EXPECT_LE(e[0].m_start, e[1].m_start);
    // Entries are stored in the order the sections open, while the inner scope is destroyed first
    // and so ends no later than the outer one.
    EXPECT_LE(e[1].m_end, e[0].m_end);
    EXPECT_EQ(prof->getDepth(0), 0);

    // Fixed times: 1.5 ms starting at 2.25 ms.
    prof->getEntries(0)[0].m_start = 2.25f;
    prof->getEntries(0)[0].m_end = 3.75f;
    prof->getEntries(0)[1].m_start = 2.5f;
    prof->getEntries(0)[1].m_end = 3.f;
    prof->writeTrace();
    // Times are written in microseconds, so 2.25 ms becomes 2250. Begin and end of one section
    // stand together, so the time stamps are not in ascending order.
    const std::string expected =
        std::string(s_traceHead) +
        "{\"cat\": \"PERF\", \"pid\": 0, \"tid\": 0, \"ts\": 2250, \"ph\": \"B\", \"name\": \"Render\", \"args\": {}},\n"
        "{\"cat\": \"PERF\", \"pid\": 0, \"tid\": 0, \"ts\": 3750, \"ph\": \"E\", \"name\": \"Render\", \"args\": {}},\n"
        "{\"cat\": \"PERF\", \"pid\": 0, \"tid\": 0, \"ts\": 2500, \"ph\": \"B\", \"name\": \"AVeryLongSectionNameT\", \"args\": {}},\n"
        "{\"cat\": \"PERF\", \"pid\": 0, \"tid\": 0, \"ts\": 3000, \"ph\": \"E\", \"name\": \"AVeryLongSectionNameT\", \"args\": {}},\n" +
        s_traceTail;
    EXPECT_EQ(readFile(dir.path() + "/orvell.json"), expected);
    EXPECT_EQ(readFile(dir.path() + "/Lumetra.log"), " Base:\tProfiled Data written to " + dir.path() + "/orvell.json\n");

    prof->reset();
    prof->writeTrace();
    // The second trace replaces the first file instead of adding to it, and the reset has dropped
    // both sections.
    EXPECT_EQ(readFile(dir.path() + "/orvell.json"), std::string(s_traceHead) + s_traceTail);
    prof->release();
}

// The size stays at the limit and the five extra sections overwrite the last slot one after
// another; the slot before it keeps its early entry.
TEST(ProfData, SectionsBeyondTheLastSlotReuseIt)
{
    ProfData prof;
    for (int i = 0; i < ProfData::MAX_ENTRIES + 5; ++i)
    {
        ProfScope scope(&prof, i < ProfData::MAX_ENTRIES ? "early" : "late");
    }
    EXPECT_EQ(prof.getEntries(0).getSize(), u64(ProfData::MAX_ENTRIES));
    EXPECT_STREQ(prof.getEntries(0)[ProfData::MAX_ENTRIES - 1].m_name, "late");
    EXPECT_STREQ(prof.getEntries(0)[ProfData::MAX_ENTRIES - 2].m_name, "early");
}

// Sections of the first pool's workers: checked in a fresh process, where this pool is the first.
int checkWorkerSections()
{
    ThreadPool* pool = new ThreadPool(2, 0);
    ProfData prof;
    pool->pushJob(makeJob<ScopeWork>(&prof), 1);
    pool->pushJob(makeJob<ScopeWork>(static_cast<ProfData*>(nullptr)), 0);
    pool->start();
    pool->wait();
    int result = 0;
    if (prof.getEntries(0).getSize() != 0 || prof.getEntries(1).getSize() != 0)
        result = 1;  // the null profiler records nothing
    else if (prof.getEntries(2).getSize() != 1)
        result = 2;  // worker 1 writes thread index 2
    else if (prof.getEntries(2)[0].m_threadIdx != 2 || std::string(prof.getEntries(2)[0].m_name) != "WorkerSection")
        result = 3;
    pool->release();
    return result;
}

TEST(ProfDataDeathTest, WorkerSectionsGoToTheirThreadIndexAndNullProfilerDoesNothing)
{
    // This style starts the test program again for the child, so no pool from another test has
    // taken the worker numbers.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(checkWorkerSections()), ::testing::ExitedWithCode(0), "");
}

TEST(ProfData, TraceFileThatCannotBeCreatedIsSkipped)
{
    TempDir dir;
    // The folder "missing" is not created, so the trace file cannot be opened.
    OrvellTest::setUpLog(dir.path() + "/missing", LOG_BASE);
    ProfData prof;
    prof.writeTrace();  // must not crash
    SUCCEED();
}
