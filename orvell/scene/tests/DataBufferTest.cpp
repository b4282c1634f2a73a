// Data buffers: element access by channel count and type, sizes in checked 64-bit arithmetic,
// refused creation; the manager's set, notifications, enumeration order and destruction.
#include <orvell/scene/DataBuffer.h>

#include "ClTestEnvironment.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <vector>

using namespace Orvell;

namespace
{
// Returns a buffer with no references, which the caller must delete or release. The words are raw
// 32-bit patterns, for both element types. Resizing comes first because setData refuses more bytes
// than the buffer holds.
DataBuffer* makeBuffer(u32 channels, u32 type, const std::vector<u32>& words)
{
    DataBuffer* b = new DataBuffer(channels, type);
    b->resize(words.size() * 4);
    b->setData(words.data(), words.size() * 4);
    return b;
}

std::vector<u32> floatWords(const std::vector<float>& v)
{
    std::vector<u32> w(v.size());
    // Copies the bit patterns; assigning the floats to u32 would convert their values instead.
    std::memcpy(w.data(), v.data(), v.size() * 4);
    return w;
}

void expectF4(const float4& v, float x, float y, float z, float w)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

class CountingObserver : public Observer
{
public:
    CountingObserver() : Observer(NODE_SCENE) {}
    void update(s32 flags) override { m_flags.push_back(flags); }
    std::vector<s32> m_flags;
};

// Counts its own destruction through a pointer, so the counter must outlive the buffer.
class DyingBuffer : public DataBuffer
{
public:
    DyingBuffer(int* deaths) : DataBuffer(1, TYPE_FLOAT32), m_deaths(deaths) {}
    ~DyingBuffer() override { ++*m_deaths; }
    int* m_deaths;
};
}  // namespace

TEST(DataBuffer, GetReadsTheFirstFourChannelsOfAnElement)
{
    std::vector<float> nine(9), twelve(12);
    for (int i = 0; i < 9; ++i)
        nine[i] = float(i) + 0.5f;
    for (int i = 0; i < 12; ++i)
        twelve[i] = float(i) * 2.f;
    std::unique_ptr<DataBuffer> f3(makeBuffer(3, DataBuffer::TYPE_FLOAT32, floatWords(nine)));
    // Element 1 starts at word 3. The missing fourth channel reads as 0.
    expectF4(f3->get(1), 3.5f, 4.5f, 5.5f, 0.f);
    EXPECT_EQ(f3->getNElems(), 3u);

    std::unique_ptr<DataBuffer> f6(makeBuffer(6, DataBuffer::TYPE_FLOAT32, floatWords(twelve)));
    expectF4(f6->get(1), 12.f, 14.f, 16.f, 18.f);  // stride 6: element 1 starts at word 6

    std::unique_ptr<DataBuffer> i1(makeBuffer(1, DataBuffer::TYPE_INT32, {u32(-7), 3}));
    // Integers are converted by value: the stored bits of -7 come back as -7.0, not reinterpreted
    // as a float.
    expectF4(i1->get(0), -7.f, 0.f, 0.f, 0.f);
    expectF4(i1->get(1), 3.f, 0.f, 0.f, 0.f);

    std::unique_ptr<DataBuffer> i4(makeBuffer(4, DataBuffer::TYPE_INT32, std::vector<u32>(40, 9)));
    EXPECT_EQ(i4->getSize(), 160u);
    // 40 words are 160 bytes, and one element takes 4 channels * 4 bytes, which leaves 10.
    EXPECT_EQ(i4->getNElems(), 10u);
    EXPECT_EQ(i4->getNodeType(), NODE_DATA_BUFFER);
    // A new buffer starts at 0, so a single release without any addRef destroys it.
    EXPECT_EQ(i4->getRefCount(), 0);
}

TEST(DataBuffer, ResizeKeepsBytesAndSetDataIsBounded)
{
    std::unique_ptr<DataBuffer> b(makeBuffer(2, DataBuffer::TYPE_INT32, {1, 2, 3, 4}));
    b->resize(1000);
    EXPECT_EQ(b->getSize(), 1000u);
    expectF4(b->get(1), 3.f, 4.f, 0.f, 0.f);
    // 251 words are 1004 bytes, 4 more than the buffer holds. The call must fail before it copies
    // anything, so element 0 is checked again afterwards.
    const std::vector<u32> tooMuch(251, 1);
    EXPECT_OV_ERROR(b->setData(tooMuch.data(), 1004), 1);
    expectF4(b->get(0), 1.f, 2.f, 0.f, 0.f);
}

TEST(DataBuffer, ByteCountsAreCheckedAndBadBuffersRefused)
{
    u64 bytes = 0;
    EXPECT_TRUE(DataBuffer::computeByteCount(10, 4, &bytes));
    EXPECT_EQ(bytes, 160u);
    // More than 2^31 bytes: the count must not wrap in 32 bits.
    EXPECT_TRUE(DataBuffer::computeByteCount(u64(1) << 30, 3, &bytes));
    // 2^30 elements of 3 channels and 4 bytes are 12884901888 bytes, more than 32 bits can hold.
    EXPECT_EQ(bytes, (u64(1) << 30) * 12);
    // A quarter of the 64-bit range times 8 bytes per element overflows even 64 bits, which is
    // reported as false.
    EXPECT_FALSE(DataBuffer::computeByteCount(std::numeric_limits<u64>::max() / 4, 2, &bytes));
    EXPECT_FALSE(DataBuffer::computeByteCount(5, 0, &bytes));

    EXPECT_OV_ERROR(DataBuffer b(0, DataBuffer::TYPE_FLOAT32), 1);
    EXPECT_OV_ERROR(DataBuffer b(1, 2), 1);
    // The constructor throws, so the new expression frees the memory itself and the delete is not
    // reached.
    EXPECT_OV_ERROR(delete new DataBuffer(0, DataBuffer::TYPE_INT32), 1);
}

TEST(DataBufferManager, SetNotifiesOnEveryCallAndEnumeratesByAddress)
{
    DataBufferManager* m = new DataBufferManager();
    EXPECT_EQ(m->getNodeType(), NODE_OTHER);
    EXPECT_EQ(m->getChangeFlag(), 256);
    CountingObserver obs;
    m->addObserver(&obs);

    DataBuffer* pair = static_cast<DataBuffer*>(::operator new(0));  // keep the two buffers apart
    ::operator delete(pair);
    DataBuffer* x = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
    DataBuffer* y = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
    DataBuffer* lo = x < y ? x : y;
    DataBuffer* hi = x < y ? y : x;
    // The higher address goes in first, so insertion order would give the opposite of the expected
    // enumeration.
    m->add(hi);
    m->add(lo);
    m->add(lo);
    EXPECT_EQ(m->getNumDataBuffers(), 2u);
    DataBuffer* never = new DataBuffer(2, DataBuffer::TYPE_INT32);
    m->remove(never);
    // Three adds and one remove: the repeated add and the removal of an unregistered buffer change
    // nothing in the set, yet they notify too.
    EXPECT_EQ(obs.m_flags, (std::vector<s32>{256, 256, 256, 256}));

    // Filled with three stale entries to show that getDataBuffers replaces the content instead of
    // appending.
    Array<const DataBuffer*> out;
    out.pushBack(never);
    out.pushBack(never);
    out.pushBack(never);
    m->getDataBuffers(out);
    ASSERT_EQ(out.getSize(), 2u);
    EXPECT_EQ(out[0], lo);
    EXPECT_EQ(out[1], hi);

    m->remove(hi);
    m->getDataBuffers(out);
    ASSERT_EQ(out.getSize(), 1u);
    EXPECT_EQ(out[0], lo);
    // Removing a buffer does not release it, so the test must do so here. The buffer lo stays
    // registered and is left to the manager.
    hi->release();
    never->release();

    // The manager releases what is still registered; its observers hear nothing.
    obs.m_flags.clear();
    m->release();
    EXPECT_TRUE(obs.m_flags.empty());
}

TEST(DataBufferManager, DestructionReleasesEachRegisteredBufferOnce)
{
    int deaths = 0;
    DataBufferManager* m = new DataBufferManager();
    DyingBuffer* a = new DyingBuffer(&deaths);
    DyingBuffer* b = new DyingBuffer(&deaths);
    DyingBuffer* kept = new DyingBuffer(&deaths);
    kept->addRef();  // another holder
    m->add(a);
    m->add(b);
    // Registered twice but held once; a second release at destruction would count another death.
    m->add(a);
    m->add(kept);
    m->release();
    EXPECT_EQ(deaths, 2);
    // The manager's release took back the one extra reference, so this buffer is still alive and
    // the next release destroys it.
    EXPECT_EQ(kept->getRefCount(), 0);
    kept->release();
    EXPECT_EQ(deaths, 3);
}
