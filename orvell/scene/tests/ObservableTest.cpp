// Observer call order and changes to the observer list while a notification runs; the exact
// bytes of a node's base record through the data stream.
#include <orvellcommon/base/Node.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

using namespace Orvell;

namespace
{
// Records (name, flags) into a shared log and runs an optional action inside update.
class LoggingObserver : public Observer
{
public:
    LoggingObserver(char name, std::vector<std::pair<char, s32>>* log) : Observer(NODE_SCENE), m_tag(name), m_log(log) {}
    void update(s32 flags) override
    {
        m_log->push_back({m_tag, flags});
        if (m_action)
            m_action();
    }
    char m_tag;
    std::vector<std::pair<char, s32>>* m_log;
    std::function<void()> m_action;
};
}  // namespace

TEST(ObservableNotify, OrderFollowsRegistrationAndRemovalMovesTheLastEntry)
{
    std::vector<std::pair<char, s32>> log;
    LoggingObserver a('A', &log), b('B', &log), c('C', &log);
    Observable o(NODE_OTHER, "", CHANGE_DATA_BUFFER_MANAGER);
    o.addObserver(&a);
    o.addObserver(&b);
    o.addObserver(&c);
    o.notify(8);
    EXPECT_EQ(log, (std::vector<std::pair<char, s32>>{{'A', 8}, {'B', 8}, {'C', 8}}));
    log.clear();
    o.removeObserver(&a);
    o.removeObserver(&a);
    o.notify(-1);
    EXPECT_EQ(log, (std::vector<std::pair<char, s32>>{{'C', 256}, {'B', 256}}));
}

TEST(ObservableNotify, ListChangesDuringAPassAreSeenAtOnce)
{
    std::vector<std::pair<char, s32>> log;
    LoggingObserver a('A', &log), b('B', &log), c('C', &log), late('L', &log);
    {
        // A registers a newcomer: it is called in the same pass.
        Observable o(NODE_CAMERA, "", CHANGE_CAMERA);
        o.addObserver(&a);
        o.addObserver(&b);
        o.addObserver(&c);
        a.m_action = [&] { o.addObserver(&late); };
        o.notify(-1);
        EXPECT_EQ(log, (std::vector<std::pair<char, s32>>{{'A', 128}, {'B', 128}, {'C', 128}, {'L', 128}}));
        a.m_action = nullptr;
    }
    log.clear();
    {
        // B removes itself: C moves into B's slot and is not called in this pass.
        Observable o(NODE_CAMERA, "", CHANGE_CAMERA);
        o.addObserver(&a);
        o.addObserver(&b);
        o.addObserver(&c);
        b.m_action = [&] { o.removeObserver(&b); };
        o.notify(3);
        EXPECT_EQ(log, (std::vector<std::pair<char, s32>>{{'A', 3}, {'B', 3}}));
        EXPECT_EQ(o.getNumObservers(), 2u);
    }
}

static const SerializableNode& unnamedNode()
{
    static const SerializableNode node(NODE_OTHER);
    return node;
}

TEST(SerializableNodeRecord, BaseRecordIsTypeAndTheWholeNameBuffer)
{
    SerializableNode src(NODE_TEXTURE, "abc");
    DataStream out;
    src.write(&out);
    ASSERT_EQ(out.getPosition(), 260u);
    s32 type;
    std::memcpy(&type, out.getData(), 4);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(std::memcmp(out.getData() + 4, "abc", 4), 0);

    // Bytes after the name's terminating zero travel unchanged.
    std::vector<char> record(out.getData(), out.getData() + 260);
    record[4 + 10] = 'x';
    DataStream in(record.data(), record.size());
    SerializableNode dst(NODE_OTHER, "longer name");
    const s32 id = dst.getId();
    dst.read(&in, 12);
    EXPECT_EQ(in.getPosition(), 260u);
    EXPECT_EQ(dst.getNodeType(), NODE_TEXTURE);
    EXPECT_STREQ(dst.getName(), "abc");
    EXPECT_EQ(dst.getId(), id);
    DataStream again;
    dst.write(&again);
    // (the last name byte is always read back as a terminating zero)
    EXPECT_EQ(std::memcmp(again.getData(), record.data(), 259), 0);

    // A copy carries the same bytes; a new name drops them; a node without a name writes zeros.
    Observable read(NODE_TEXTURE, nullptr, CHANGE_NONE);
    DataStream in2(record.data(), record.size());
    read.read(&in2, 12);
    const Observable copy(read);
    DataStream copied;
    copy.write(&copied);
    EXPECT_EQ(std::memcmp(copied.getData(), record.data(), 259), 0);
    const std::vector<char> zeros(256, '\0');
    read.setName("");
    EXPECT_STREQ(read.getName(), "");
    for (const SerializableNode* node : {static_cast<const SerializableNode*>(&read), &unnamedNode()})
    {
        DataStream empty;
        node->write(&empty);
        ASSERT_EQ(empty.getPosition(), 260u);
        EXPECT_EQ(std::memcmp(empty.getData() + 4, zeros.data(), 256), 0);
    }

    // A record cut short is refused by the stream instead of being read past its end.
    DataStream cut(record.data(), 100);
    SerializableNode other(NODE_OTHER);
    int code = -1;
    try
    {
        other.read(&cut, 12);
    }
    catch (const Exception& e)
    {
        code = e.getCode();
    }
    EXPECT_EQ(code, 5);
}
