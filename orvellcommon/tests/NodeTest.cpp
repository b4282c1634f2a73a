/*
 * Checks intrusive reference counting, node naming and ids, serialization, and how change
 * notifications reach observers. Two helpers make hidden effects visible: one node type bumps an
 * outside counter when destroyed, and one observer stores the flags it is sent in order. Heap
 * nodes start with a count of 0 that stands for the creator's own hold, so the creator ends them
 * with one release more than there were addRef calls.
 */
#include "TestHelpers.h"

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace Orvell;
using OrvellTest::MemoryStream;

namespace
{
class CountedNode : public Node
{
public:
    explicit CountedNode(int* deaths) : Node(NODE_SHAPE), m_deaths(deaths) {}
    ~CountedNode() override { ++*m_deaths; }

private:
    int* m_deaths;
};

class RecordingObserver : public Observer
{
public:
    RecordingObserver() : Observer(NODE_SCENE) {}
    void update(s32 flags) override { m_flags.push_back(flags); }
    std::vector<s32> m_flags;
};
}  // namespace

// The count holds only the extra references: two addRef calls give 2, two releases bring it back
// to 0 with the object still alive, and the third release, made at 0, deletes it.
TEST(ReferencedObject, LastReleaseDeletes)
{
    int deaths = 0;
    CountedNode* n = new CountedNode(&deaths);
    EXPECT_EQ(n->getRefCount(), 0);
    n->addRef();
    n->addRef();
    EXPECT_EQ(n->getRefCount(), 2);
    n->release();
    n->release();
    EXPECT_EQ(deaths, 0);
    EXPECT_EQ(n->getRefCount(), 0);
    n->release();
    EXPECT_EQ(deaths, 1);
}

// Each thread adds before it releases, so the count cannot be 0 at any of the 40000 releases and
// none of them deletes. A lost update would leave a wrong final count or delete too early.
TEST(ReferencedObject, CountsFromManyThreads)
{
    int deaths = 0;
    CountedNode* n = new CountedNode(&deaths);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([n] {
            for (int i = 0; i < 10000; ++i)
            {
                n->addRef();
                n->release();
            }
        });
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(n->getRefCount(), 0);
    n->release();
    EXPECT_EQ(deaths, 1);
}

TEST(ReferencedObject, DeletingAHeldObjectRaisesCodeFour)
{
    int deaths = 0;
    CountedNode* n = new CountedNode(&deaths);
    n->addRef();
    try
    {
        delete n;
        FAIL();
    }
    catch (const Exception& e)
    {
        // The destructor raises the error because one added reference is still open; the message
        // must quote the failed condition.
        EXPECT_EQ(e.getCode(), 4);
        EXPECT_NE(std::string(getLastErrorMessage()).find("m_refCount == 0"), std::string::npos);
    }
}

TEST(Node, NamesAndIds)
{
    Node a(NODE_LIGHT);
    Node b(NODE_CAMERA, "camera");
    EXPECT_EQ(b.getId(), a.getId() + 1);
    EXPECT_STREQ(a.getName(), "");
    EXPECT_STREQ(b.getName(), "camera");
    EXPECT_EQ(b.getNodeType(), NODE_CAMERA);
    EXPECT_EQ(a.compile(), 0);

    // 255 characters are the longest name kept. One more and the whole name is replaced by an
    // error text, not cut.
    const std::string n255(255, 'n'), n256(256, 'n');
    a.setName(n255.c_str());
    EXPECT_EQ(std::string(a.getName()), n255);
    a.setName(n256.c_str());
    EXPECT_STREQ(a.getName(), "NAME_LENGTH_ERROR");
}

TEST(Node, TrackedWithItsClassTag)
{
    Node* n = new Node(NODE_TEXTURE);
    EXPECT_STREQ(MemCheckAllocator::getHeader(n)->m_file, "Node");
    n->release();
}

TEST(SerializableNode, WriteThenReadRestoresTypeAndNameButNotTheId)
{
    SerializableNode src(NODE_MATERIAL, "material");
    MemoryStream stream;
    src.write(&stream);
    // Four bytes of type plus a name field of fixed size, whatever the length of the name.
    EXPECT_EQ(stream.m_bytes.size(), 4u + 256u);

    SerializableNode dst(NODE_OTHER);
    const s32 id = dst.getId();
    dst.read(&stream, 12);
    EXPECT_EQ(dst.getNodeType(), NODE_MATERIAL);
    EXPECT_STREQ(dst.getName(), "material");
    EXPECT_EQ(dst.getId(), id);
}

TEST(Observable, NotifySendsTheRightFlags)
{
    // Sending -1 stands for the observable's own change flag, and if that is -1 too nobody is
    // called. An explicit value such as 5 replaces the own flag.
    struct Case
    {
        s32 changeFlag;
        s32 sent;
        std::vector<s32> received;
    };
    const std::vector<Case> cases = {{-1, -1, {}}, {CHANGE_CAMERA, -1, {128}}, {CHANGE_CAMERA, 5, {5}}};
    for (const Case& c : cases)
    {
        Observable o(NODE_CAMERA, "cam", c.changeFlag);
        RecordingObserver a, b;
        o.addObserver(&a);
        o.addObserver(&b);
        o.notify(c.sent);
        EXPECT_EQ(a.m_flags, c.received);
        EXPECT_EQ(b.m_flags, c.received);
    }
}

TEST(Observable, ObserverListHasNoDuplicatesAndRemovalMovesTheLast)
{
    Observable o(NODE_TEXTURE, nullptr, CHANGE_TEXTURE);
    RecordingObserver a, b, c;
    o.addObserver(&a);
    o.addObserver(&a);
    EXPECT_EQ(o.getNumObservers(), 1u);
    o.addObserver(&b);
    o.addObserver(&c);
    o.removeObserver(&a);
    o.removeObserver(&a);  // not registered any more: nothing happens
    EXPECT_EQ(o.getNumObservers(), 2u);
    o.notify(-1);
    EXPECT_TRUE(a.m_flags.empty());
    // c was last in the list when a left the first slot, so this shows the last entry survives the
    // removal.
    EXPECT_EQ(c.m_flags, std::vector<s32>{CHANGE_TEXTURE});

    // The copy has its own id and the same observers.
    Observable copy(o);
    EXPECT_NE(copy.getId(), o.getId());
    EXPECT_EQ(copy.getNodeType(), NODE_TEXTURE);
    EXPECT_EQ(copy.getNumObservers(), 2u);
    copy.notify(7);
    EXPECT_EQ(b.m_flags.back(), 7);
}

TEST(Observable, DestructionCallsNoObserver)
{
    RecordingObserver a;
    {
        // The change flag is set, so a notification from the destructor would be recorded in a,
        // which outlives this scope.
        Observable o(NODE_SHAPE, "shape", CHANGE_SHAPE);
        o.addObserver(&a);
    }
    EXPECT_TRUE(a.m_flags.empty());
}
