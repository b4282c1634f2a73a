// The mesh reader registry: extension matching, reference handling and the registry's lifetime.
#include <orvell/io/meshio/MeshIo.h>

#include "ClTestEnvironment.h"

#include <gtest/gtest.h>

using namespace Orvell;

namespace
{
// Stands in for a real reader: the status it hands back tells which reader the registry picked,
// and the call count shows how often it ran.
class StubReader : public MeshIoFuncBase
{
public:
    explicit StubReader(int status) : m_status(status) {}
    int read(const char*, Api*, Scene*, float, int) override
    {
        ++m_calls;
        return m_status;
    }
    int m_status;
    int m_calls = 0;
};
}  // namespace

TEST(MeshIo, PicksTheFirstReaderWhoseExtensionOccursInThePath)
{
    MeshIo* io = MeshIo::acquireInstance();
    ASSERT_EQ(io, MeshIo::getInstance());
    EXPECT_EQ(io->getRefCount(), 0);
    MeshIo::acquireInstance();
    EXPECT_EQ(io->getRefCount(), 1);
    auto* first = new StubReader(0);
    auto* second = new StubReader(7);
    // The test's own reference keeps each reader alive after the registry drops its own. Counts
    // start at 0, so one addRef and one registration give 2 for first, and two registrations give
    // 3 for second.
    first->addRef();
    second->addRef();
    io->registerFunc(".obj", first);
    io->registerFunc(".obj", second);
    io->registerFunc(".ply", second);
    EXPECT_EQ(first->getRefCount(), 2);
    EXPECT_EQ(second->getRefCount(), 3);

    struct Case
    {
        const char* path;
        // Matching is a case-sensitive substring search in registration order: ".obj" occurs
        // inside "x.objects", so first answers 0 although the file ends in ".ply". Status 1 means
        // no reader matched.
        int status;
    } cases[] = {{"a/b.obj", 0}, {"a/b.obj.gz", 0}, {"x.objects/b.ply", 0}, {"b.ply", 7}, {"b.OBJ", 1}, {"b.fbx", 1}};
    for (const Case& c : cases)
        EXPECT_EQ(io->read(c.path, nullptr, nullptr, 0.f, -1), c.status) << c.path;
    EXPECT_EQ(io->read(nullptr, nullptr, nullptr, 0.f, -1), 1);
    EXPECT_EQ(io->process("b.obj", nullptr, 0, nullptr), 1);
    EXPECT_EQ(io->process("b.fbx", nullptr, 0, nullptr), 1);
    // Only "b.ply" gets here; the duplicate ".obj" entry stays behind first.
    EXPECT_EQ(second->m_calls, 1);

    // One extra reference: the first release only decrements, the second deletes and forgets.
    MeshIo::releaseInstance();
    EXPECT_EQ(MeshIo::getInstance(), io);
    EXPECT_EQ(io->getNumEntries(), 3u);
    MeshIo::releaseInstance();
    EXPECT_EQ(first->getRefCount(), 1);
    EXPECT_EQ(second->getRefCount(), 1);
    MeshIo* fresh = MeshIo::getInstance();
    EXPECT_EQ(fresh->getNumEntries(), 0u);
    MeshIo::releaseInstance();
    // With the count at 1, the first release brings it to 0 and the second deletes the reader.
    first->release();
    first->release();
    second->release();
    second->release();
}
