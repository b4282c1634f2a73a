/*
 * Tests whole hierarchies: building, linking, box queries, segment casts, several trees in one
 * array, and the stream record. Generated meshes supply element boxes and leaf data, and results
 * are compared with loops over all elements that use the same box tests as the walks. checkTree
 * verifies the shape and links of one tree and is shared by the build tests. Error tests look at
 * the code and the message and then confirm that the hierarchy has not changed.
 */
#include <orvellcommon/acc/tree/AabbKernel.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/serialization/stream/StreamBase.h>
#include <orvellcommon/tests/TestHelpers.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellTest::errorCodeOf;

namespace
{
constexpr u32 INVALID = InplaceBVHNode::INVALID_NODE;

// Entry t of boxes and data belongs to vertices 3t to 3t + 2. The offset in data exposes code that
// returns an element index where leaf data is expected.
struct Mesh
{
    std::vector<float4> v;  // three vertices per triangle
    std::vector<Aabb> boxes;
    std::vector<u32> data;  // leaf data: the triangle index plus an offset, so data != index
    u32 size() const { return static_cast<u32>(boxes.size()); }
};

Aabb boxOfTriangle(const float4& a, const float4& b, const float4& c)
{
    Aabb box;
    box.setEmpty();
    box.includePoint(a);
    box.includePoint(b);
    box.includePoint(c);
    return box;
}

// Appends to boxes and data, so it is called once per mesh, after all its vertices are in place.
void finish(Mesh& m)
{
    for (size_t t = 0; t * 3 < m.v.size(); ++t)
    {
        m.boxes.push_back(boxOfTriangle(m.v[3 * t], m.v[3 * t + 1], m.v[3 * t + 2]));
        m.data.push_back(static_cast<u32>(t) + 1000u);
    }
}

// Small triangles scattered through a cube.
Mesh randomSoup(u32 n, u32 seed)
{
    // The seed is fixed by the caller, so a failing mesh can be produced again.
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> pos(-10.f, 10.f), off(-0.8f, 0.8f);
    Mesh m;
    for (u32 i = 0; i < n; ++i)
    {
        const float4 c(pos(rng), pos(rng), pos(rng), 0.f);
        for (int k = 0; k < 3; ++k)
            m.v.push_back(c + float4(off(rng), off(rng), off(rng), 0.f));
    }
    finish(m);
    return m;
}

// A flat grid in the plane y = 1: every box has zero thickness on y.
Mesh flatGrid(int cells)
{
    Mesh m;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j)
        {
            const float4 a(float(i), 1.f, float(j), 0.f), b(float(i + 1), 1.f, float(j), 0.f),
                c(float(i), 1.f, float(j + 1), 0.f), d(float(i + 1), 1.f, float(j + 1), 0.f);
            // Both triangles of a cell span the whole cell, so their boxes and centres are equal.
            // A grid of 30 cells a side gives 1800 triangles in 900 such pairs.
            m.v.insert(m.v.end(), {a, b, c, b, d, c});
        }
    finish(m);
    return m;
}

// Many copies of the same triangle: every centre coincides.
Mesh stacked(u32 n)
{
    // The box of the centres has no area, so even 45 elements take the middle split, which halves
    // them by count.
    Mesh m;
    for (u32 i = 0; i < n; ++i)
        m.v.insert(m.v.end(), {float4(0.f, 0.f, 0.f, 0.f), float4(1.f, 0.f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f)});
    finish(m);
    return m;
}

// Triangles along a line on x whose spacing doubles: a deep, unbalanced tree.
Mesh skewed(u32 n)
{
    Mesh m;
    float x = 0.f;
    for (u32 i = 0; i < n; ++i)
    {
        m.v.insert(m.v.end(), {float4(x, 0.f, 0.f, 0.f), float4(x + 0.5f, 0.f, 0.f, 0.f), float4(x, 0.5f, 0.5f, 0.f)});
        // The positions run 0, 1, 2.5, 4.75, so each step is one and a half times the one before.
        // A cut in the middle of the range therefore leaves only a few far elements on the right
        // and most on the left.
        x = x * 1.5f + 1.f;
    }
    finish(m);
    return m;
}

bool segmentCrossesBox(const Aabb& box, const float4& from, const float4& to)
{
    // The inverse direction is formed as in castRay, including FLT_MAX for an axis without
    // movement. With the same arithmetic on both sides, borderline boxes give the same answer in
    // the loop and in the walk.
    float4 inv;
    for (int c = 0; c < 4; ++c)
        inv.s[c] = to.s[c] == from.s[c] ? FLT_MAX : 1.f / (to.s[c] - from.s[c]);
    return box.intersectSegment(from, inv);
}

// Fraction of the segment at which it crosses the triangle, or -1.
float segmentTriangle(const float4& from, const float4& to, const float4& a, const float4& b, const float4& c)
{
    const float4 d = to - from;
    const float4 e1 = b - a, e2 = c - a;
    const float4 p = cross3(d, e2);
    const float det = dot3F4(e1, p);
    // det is close to zero when the segment runs parallel to the triangle or the triangle has no
    // area; dividing by it would give useless fractions. Taking the absolute value lets the
    // segment cross from either side.
    if (std::fabs(det) < 1e-12f)
        return -1.f;
    const float inv = 1.f / det;
    const float4 s = from - a;
    // u and v are the weights of b and c at the crossing point. Both must be at least 0 and their
    // sum at most 1 for the point to lie in the triangle.
    const float u = dot3F4(s, p) * inv;
    if (u < 0.f || u > 1.f)
        return -1.f;
    const float4 q = cross3(s, e1);
    const float v = dot3F4(d, q) * inv;
    if (v < 0.f || u + v > 1.f)
        return -1.f;
    const float t = dot3F4(e2, q) * inv;
    return (t >= 0.f && t <= 1.f) ? t : -1.f;
}

// Nearest triangle (its index) that the segment crosses among the candidates, or -1.
int nearest(const Mesh& m, const float4& from, const float4& to, const std::vector<u32>& candidates, float& tOut)
{
    int best = -1;
    // Any accepted fraction is at most 1, so 2 loses to the first hit.
    tOut = 2.f;
    for (u32 t : candidates)
    {
        const float f = segmentTriangle(from, to, m.v[3 * t], m.v[3 * t + 1], m.v[3 * t + 2]);
        // Equal fractions go to the lower index. Without that rule the result would depend on the
        // order of the candidates, which differs between the walk and the full list, for example
        // where two grid triangles share an edge.
        if (f >= 0.f && (f < tOut || (f == tOut && int(t) < best)))
        {
            tOut = f;
            best = int(t);
        }
    }
    return best;
}

// Checks the shape of the tree at root over n elements: 2n - 1 nodes in pre-order, links,
// boxes that are unions of their children, every element in exactly one leaf.
void checkTree(const InplaceBVH& bvh, u32 root, const Mesh& m)
{
    const u32 n = m.size();
    // One past the last node of this tree; other trees may follow in the array.
    const u32 end = root + 2 * n - 1;
    ASSERT_LE(end, bvh.getNumNodes());
    EXPECT_EQ(bvh.getNode(root).m_next, INVALID);
    // A multiset keeps repeats, so an element stored in two leaves shows up as a difference at the
    // end.
    std::multiset<u32> seen;
    Aabb all;
    all.setEmpty();
    for (u32 t = 0; t < n; ++t)
        all.includeAabb(m.boxes[t]);
    for (int c = 0; c < 3; ++c)
    {
        EXPECT_EQ(bvh.getNode(root).m_volume.m_max.s[c], all.m_max.s[c]);
        EXPECT_EQ(bvh.getNode(root).m_volume.m_min.s[c], all.m_min.s[c]);
    }
    for (u32 i = root; i < end; ++i)
    {
        const InplaceBVH::Node& node = bvh.getNode(i);
        if (node.isLeaf())
        {
            seen.insert(node.getLeafData());
            continue;
        }
        const u32 l = node.getChild(0), r = node.getChild(1);
        // These checks end the function when they fail, because the lines after them use l and r
        // as node indices.
        ASSERT_EQ(l, i + 1);
        ASSERT_GT(r, l);
        ASSERT_LT(r, end);
        EXPECT_EQ(bvh.getNode(l).m_next, r);
        // The right child inherits the parent's link. At the root that is INVALID, so a walk
        // cannot run on into the next tree.
        EXPECT_EQ(bvh.getNode(r).m_next, node.m_next);
        // Rebuilt from the two children, the box must match exactly, since the build forms it by
        // the same union.
        Aabb u = bvh.getNode(l).m_volume;
        u.includeAabb(bvh.getNode(r).m_volume);
        for (int c = 0; c < 3; ++c)
        {
            EXPECT_EQ(node.m_volume.m_max.s[c], u.m_max.s[c]);
            EXPECT_EQ(node.m_volume.m_min.s[c], u.m_min.s[c]);
        }
    }
    // Comparing with all leaf data finds missing, repeated and foreign entries at once.
    std::multiset<u32> expected(m.data.begin(), m.data.end());
    EXPECT_EQ(seen, expected);
}

// A stream over a byte vector that knows its end: reading past it raises code 5, as the
// engine's bounded streams do.
class TestStream : public StreamBase
{
public:
    void write(const void* data, u64 bytes) override
    {
        const u8* p = static_cast<const u8*>(data);
        m_bytes.insert(m_bytes.end(), p, p + bytes);
    }
    void read(void* data, u64 bytes) override
    {
        // The check comes before the copy and the position moves after it, so a refused read
        // changes neither data nor position.
        OV_ASSERT(bytes <= m_bytes.size() - m_pos, "read past the end", 5);
        std::memcpy(data, m_bytes.data() + m_pos, bytes);
        m_pos += bytes;
    }
    void skip(u64 bytes) override { m_pos += bytes; }
    void reset() override { m_pos = 0; }
    u64 getPosition() const override { return m_pos; }
    StreamBase* clone() const override { return nullptr; }
    // The tests pass this value to readNodes as the known stream length.
    u64 remaining() const { return m_bytes.size() - m_pos; }

    std::vector<u8> m_bytes;
    u64 m_pos = 0;
};

std::unique_ptr<InplaceBVH> makeBvh()
{
    return std::unique_ptr<InplaceBVH>(new InplaceBVH());
}
}  // namespace

TEST(InplaceBVH, NodeRecordMatchesTheKernelLayout)
{
    InplaceBVH::Node node{};
    node.setLeaf(7);
    EXPECT_TRUE(node.isLeaf());
    EXPECT_EQ(node.getLeafData(), 7u);
    // A record is either a leaf or an inner node, and the accessor of the other kind raises code
    // 15. Setting the children turns the leaf back into an inner node.
    EXPECT_EQ(errorCodeOf([&] { node.getChild(0); }), 15);
    node.setChild(0, 3);
    node.setChild(1, 9);
    EXPECT_FALSE(node.isLeaf());
    EXPECT_EQ(node.getChild(1), 9u);
    EXPECT_EQ(errorCodeOf([&] { node.getLeafData(); }), 15);
    // Only slots 0 and 1 exist, so index 2 is refused with code 4.
    EXPECT_EQ(errorCodeOf([&] { node.setChild(2, 1); }), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("idx < 2"), std::string::npos);
}

TEST(InplaceBVH, OneAndTwoElements)
{
    const Mesh m = randomSoup(2, 3);
    auto bvh = makeBvh();
    EXPECT_EQ(bvh->getRootIdx(), -1);
    // Only the first of the two elements is passed, which gives a tree whose root is a leaf.
    bvh->build(m.data.data(), m.boxes.data(), 1);
    ASSERT_EQ(bvh->getNumNodes(), 1u);
    EXPECT_EQ(bvh->getRootIdx(), 0);
    EXPECT_TRUE(bvh->getNode(0).isLeaf());
    EXPECT_EQ(bvh->getNode(0).getLeafData(), m.data[0]);
    EXPECT_EQ(bvh->getNode(0).m_next, INVALID);
    // The leaf stores the element box unchanged, so the bytes can be compared.
    EXPECT_EQ(std::memcmp(&bvh->getNode(0).m_volume, &m.boxes[0], sizeof(Aabb)), 0);

    // Building again replaces the single node; the count would be 4 if the new tree were appended.
    bvh->build(m.data.data(), m.boxes.data(), 2);
    ASSERT_EQ(bvh->getNumNodes(), 3u);
    EXPECT_EQ(bvh->getNode(0).getChild(0), 1u);
    EXPECT_EQ(bvh->getNode(0).getChild(1), 2u);
    // A range of two is split without comparing centres, so element 0 is on the left wherever the
    // boxes lie.
    EXPECT_EQ(bvh->getNode(1).getLeafData(), m.data[0]);
    EXPECT_EQ(bvh->getNode(2).getLeafData(), m.data[1]);
    EXPECT_EQ(bvh->getNode(1).m_next, 2u);
    EXPECT_EQ(bvh->getNode(2).m_next, INVALID);

    // n = 0 leaves the hierarchy as it was.
    bvh->build(m.data.data(), m.boxes.data(), 0);
    EXPECT_EQ(bvh->getNumNodes(), 3u);
    bvh->clear();
    EXPECT_EQ(bvh->getNumNodes(), 0u);
    EXPECT_EQ(bvh->getRootIdx(), -1);
}

TEST(InplaceBVH, TreesAreCompleteAndLinked)
{
    // The sizes 19 and 20 lie on either side of the limit for the binned split. The grid has no
    // extent on y, the stacked mesh has no extent between its centres at all, and the skewed one
    // produces very uneven halves.
    const Mesh meshes[] = {randomSoup(3, 1), randomSoup(19, 2), randomSoup(20, 3), randomSoup(3000, 4),
                           flatGrid(30), stacked(45), skewed(60)};
    for (const Mesh& m : meshes)
    {
        SCOPED_TRACE(m.size());
        auto bvh = makeBvh();
        bvh->build(m.data.data(), m.boxes.data(), m.size());
        EXPECT_EQ(bvh->getNumNodes(), 2u * m.size() - 1);
        checkTree(*bvh, 0, m);
    }
}

TEST(InplaceBVH, EqualCentresAreHalvedInElementOrder)
{
    const Mesh m = stacked(45);
    auto bvh = makeBvh();
    bvh->build(m.data.data(), m.boxes.data(), m.size());
    // The root's left subtree holds the first 22 elements: 43 nodes, so the right child is 44.
    EXPECT_EQ(bvh->getNode(0).getChild(1), 44u);
    // Nodes are numbered with the left subtree first, so reading the leaves by node index gives
    // their order from left to right. Halving by count never reorders, at the root or below, and
    // so this must be the input order.
    std::vector<u32> order;
    for (u64 i = 0; i < bvh->getNumNodes(); ++i)
        if (bvh->getNode(i).isLeaf())
            order.push_back(bvh->getNode(i).getLeafData());
    EXPECT_EQ(order, m.data);
}

TEST(InplaceBVH, BinnedSplitsThatFindNoPlaneFallBackToTheMiddleWithAMessage)
{
    OrvellTest::TempDir dir;
    OrvellTest::setUpLog(dir.path(), LOG_DEBUG);
    // Boxes so tall that every candidate's cost overflows: no plane is taken. Ranges of 20 or
    // more say so once each; smaller ranges and ranges whose centres coincide split silently.
    struct Case
    {
        u32 n;
        bool spread;
        const char* expected;
    };
    const Case cases[] = {{20, true, "fallback to median split (20 leaves)"}, {19, true, nullptr}, {30, false, nullptr}};
    for (const Case& c : cases)
    {
        Mesh m;
        for (u32 i = 0; i < c.n; ++i)
        {
            // Without spread all centres coincide and the centre box has no area. With spread they
            // differ on x and y, which gives it an area and lets a range of 20 reach the binned
            // split.
            const float x = c.spread ? float(i) : 0.f, y = c.spread ? float(i % 3) : 0.f;
            // A side of 3e38 is still a finite float, but the surface area, which adds up such
            // faces, exceeds FLT_MAX. Each candidate cost is then infinite and none is below the
            // starting value.
            m.boxes.push_back(Aabb(float4(x, y, 0.f, 0.f), float4(x + 1.f, y + 1.f, 3e38f, 0.f)));
            m.data.push_back(i);
        }
        // Each case must see only its own messages, so the log of the case before is removed.
        std::remove((dir.path() + "/Lumetra.log").c_str());
        auto bvh = makeBvh();
        bvh->build(m.data.data(), m.boxes.data(), m.size());
        EXPECT_EQ(bvh->getNumNodes(), 2u * c.n - 1);
        const std::string log = OrvellTest::readFile(dir.path() + "/Lumetra.log");
        if (c.expected != nullptr)
        {
            EXPECT_NE(log.find(c.expected), std::string::npos) << log;
            // Searching on from just after the first match shows that there is no second one. The
            // 20 elements are cut into halves of fewer than 20, and those do not try the binned
            // split.
            EXPECT_EQ(log.find("fallback", log.find("fallback") + 1), std::string::npos) << log;
        }
        else
        {
            EXPECT_EQ(log.find("fallback"), std::string::npos) << log;
        }
    }
    // The logger is a single shared instance, so its settings would otherwise carry over to later
    // tests.
    Logger::getInstance()->clearFilter();
}

TEST(InplaceBVH, SegmentCastsFindTheBoxesAndTrianglesThatBruteForceFinds)
{
    struct Case
    {
        Mesh mesh;
        u32 seed;
    };
    // The sizes range from a single leaf to 2000 elements, and the grid, stacked and skewed meshes
    // add flat boxes, equal boxes and uneven trees.
    const Case cases[] = {{randomSoup(2000, 11), 1}, {randomSoup(150, 12), 2}, {flatGrid(24), 3},
                          {stacked(40), 4},          {skewed(40), 5},          {randomSoup(1, 6), 6}};
    for (const Case& c : cases)
    {
        const Mesh& m = c.mesh;
        auto bvh = makeBvh();
        bvh->build(m.data.data(), m.boxes.data(), m.size());
        std::mt19937 rng(c.seed);
        // The range covers the soup, which stays within 10.8 of the origin, as well as the grid
        // from 0 to 24, with room for segments that miss.
        std::uniform_real_distribution<float> pos(-14.f, 30.f);
        std::vector<u32> all(m.size());
        for (u32 t = 0; t < m.size(); ++t)
            all[t] = t;
        int triangleHits = 0;
        for (int r = 0; r < 400; ++r)
        {
            float4 from(pos(rng), pos(rng), pos(rng), 0.f), to(pos(rng), pos(rng), pos(rng), 0.f);
            // Every fourth segment runs parallel to an axis (and one in 16 along two axes).
            if (r % 4 == 1)
                to.s[r % 3] = from.s[r % 3];
            // These segments have already lost one axis above, since r % 16 == 5 implies r % 4 ==
            // 1. For r = 5 the axes 2 and 0 are both without movement, so two more components of
            // the inverse direction become FLT_MAX besides w.
            if (r % 16 == 5)
                to.s[(r + 1) % 3] = from.s[(r + 1) % 3];
            // The grid's boxes have no thickness on y, so here the segment runs within both of
            // their faces on that axis.
            if (r % 8 == 3)
                from.y = to.y = 1.f;  // inside the grid's plane

            std::set<u32> expected;
            for (u32 t = 0; t < m.size(); ++t)
                if (segmentCrossesBox(m.boxes[t], from, to))
                    expected.insert(m.data[t]);
            Array<u32> hits;
            bvh->castRay(from, to, hits, 0);
            // A set drops repeats, so a smaller size than that of the hit list means that a leaf
            // was visited twice.
            std::set<u32> got(hits.begin(), hits.begin() + hits.getSize());
            ASSERT_EQ(got.size(), hits.getSize()) << "a leaf reported twice";
            ASSERT_EQ(got, expected) << "segment " << r;

            std::vector<u32> candidates;
            for (u32 d : got)
                candidates.push_back(d - 1000u);
            // A triangle lies inside its box, so any triangle the segment crosses should be among
            // the leaves found. A box wrongly skipped by the walk can show here as a different
            // nearest triangle.
            float tBvh = 0.f, tBrute = 0.f;
            const int viaBvh = nearest(m, from, to, candidates, tBvh);
            const int brute = nearest(m, from, to, all, tBrute);
            ASSERT_EQ(viaBvh, brute) << "segment " << r;
            triangleHits += brute >= 0 ? 1 : 0;
        }
        // Guards against a comparison in which every result is -1. The small meshes are left out
        // because all 400 segments may miss them.
        if (m.size() > 100)
        {
            EXPECT_GT(triangleHits, 0);
        }
    }
}

TEST(InplaceBVH, CollectorsKeepWalkOrderAndCapacity)
{
    const Mesh m = randomSoup(3000, 61);
    auto bvh = makeBvh();
    bvh->build(m.data.data(), m.boxes.data(), m.size());
    const float4 from(-12.f, -12.f, -12.f, 0.f), to(12.f, 12.f, 12.f, 0.f);
    Array<u32> all;
    all.pushBack(12345u);  // overwritten
    bvh->castRay(from, to, all, 0);
    ASSERT_GT(all.getSize(), 4u);

    // The value 7 cannot be leaf data, which starts at 1000, so an entry that was not written can
    // be recognised.
    u32 buffer[4] = {7, 7, 7, 7};
    // With capacity 0 the cast returns 0 and leaves the buffer alone.
    EXPECT_EQ(bvh->castRay(from, to, buffer, 0, 0), 0);
    EXPECT_EQ(buffer[0], 7u);
    // The fixed buffer must hold the first three hits of the full list in the same order, and the
    // fourth entry must keep its marker.
    EXPECT_EQ(bvh->castRay(from, to, buffer, 3, 0), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(buffer[i], all[i]);
    EXPECT_EQ(buffer[3], 7u);

    // The same capacity of 0, now with a collector passed in directly rather than one made by the
    // cast.
    RayCastCollectorFixed fixed(buffer, 0);
    bvh->castRay(from, to, fixed, 0);
    EXPECT_EQ(fixed.m_count, 0);

    // A collector that shortens the segment culls the boxes beyond its fraction.
    struct FirstOnly : RayCastCollectorBase
    {
        std::vector<u32> seen;
        void clear() override { seen.clear(); }
        float push(u32 d) override
        {
            seen.push_back(d);
            // The segment covers 24 on each axis, so a twentieth is 1.2 and ends at -10.8, the
            // outermost place a vertex can reach.
            return 0.05f;  // keep only the first twentieth of the segment, outside the cloud
        }
    } first;
    bvh->castRay(from, to, first, 0);
    ASSERT_FALSE(first.seen.empty());
    // Until the first push both walks test the full segment, so the first leaf is the same. Later
    // boxes are tested against the shortened one, which leaves fewer hits.
    EXPECT_EQ(first.seen[0], all[0]);
    EXPECT_LT(first.seen.size(), all.getSize());

    // The node count is one past the last valid index and the smallest root that has to be
    // refused.
    EXPECT_EQ(errorCodeOf([&] { bvh->castRay(from, to, all, u32(bvh->getNumNodes())); }), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("rootNodeIdx < (u32)m_nodes.getSize()"), std::string::npos);
}

TEST(InplaceBVH, BoxQueriesMatchBruteForce)
{
    const Mesh m = randomSoup(500, 21);
    auto bvh = makeBvh();
    bvh->build(m.data.data(), m.boxes.data(), m.size());
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> pos(-12.f, 12.f), size(0.f, 4.f);
    for (int q = 0; q < 100; ++q)
    {
        const float4 lo(pos(rng), pos(rng), pos(rng), 0.f);
        const Aabb query(lo, lo + float4(size(rng), size(rng), size(rng), 0.f));
        // Queries can have no hits or many; the loop over all boxes decides what is expected, with
        // the same overlap test as the walk.
        std::multiset<u32> expected;
        for (u32 t = 0; t < m.size(); ++t)
            if (query.overlaps(m.boxes[t]))
                expected.insert(m.data[t]);
        Array<u32> out;
        out.pushBack(1u);  // appended to, not replaced
        bvh->queryBox(query, out);
        ASSERT_EQ(out.getSize(), expected.size() + 1);
        EXPECT_EQ(out[0], 1u);
        EXPECT_EQ(std::multiset<u32>(out.begin() + 1, out.begin() + out.getSize()), expected);

        // Both forms visit the leaves in the same order, so the fixed buffer must equal the first
        // entries that the array form appended after its initial 1.
        std::vector<u32> fixed(4, 0);
        const int n = bvh->queryBox(query, fixed.data(), 4);
        EXPECT_EQ(n, std::min<int>(4, int(expected.size())));
        for (int i = 0; i < n; ++i)
            EXPECT_EQ(fixed[i], out[i + 1]);
    }
    // No room for results means that the null pointer is never written to, so this is not an
    // error.
    EXPECT_EQ(bvh->queryBox(m.boxes[0], nullptr, 0), 0);

    // A query that only touches a leaf's box on a face finds it.
    const Mesh grid = flatGrid(2);
    auto g = makeBvh();
    g->build(grid.data.data(), grid.boxes.data(), grid.size());
    Array<u32> touching;
    // Cell (1, 0) spans 1 to 2 on x and 0 to 1 on z. The query starts at x = 2 and stays between
    // 0.2 and 0.3 on z, so it touches that cell's side and no other cell.
    g->queryBox(Aabb(float4(2.f, 0.f, 0.2f, 0.f), float4(3.f, 5.f, 0.3f, 0.f)), touching);
    EXPECT_EQ(touching.getSize(), 2u);  // the two triangles of cell (1, 0) reach x = 2

    // An empty hierarchy reports nothing.
    auto empty = makeBvh();
    Array<u32> none;
    empty->queryBox(m.boxes[0], none);
    EXPECT_EQ(none.getSize(), 0u);
    u32 one = 0;
    EXPECT_EQ(empty->queryBox(m.boxes[0], &one, 1), 0);
}

TEST(InplaceBVH, LowerTreesAndTopTreeShareTheArray)
{
    const Mesh a = randomSoup(30, 31), b = randomSoup(7, 32), top = randomSoup(5, 33);
    auto bvh = makeBvh();
    const InplaceBVH::Node ra = bvh->appendTree(a.data.data(), a.boxes.data(), a.size());
    // The 30 elements of the first tree fill nodes 0 to 58, so the second tree starts at 59.
    const u32 rootB = static_cast<u32>(bvh->getNumNodes());
    bvh->appendTree(b.data.data(), b.boxes.data(), b.size());
    // Each tree has one node less than twice its elements: 59 + 13 = 72, which is 2 * 37 - 2.
    EXPECT_EQ(bvh->getNumNodes(), 2u * (a.size() + b.size()) - 2);
    checkTree(*bvh, 0, a);
    checkTree(*bvh, rootB, b);
    EXPECT_EQ(std::memcmp(&ra.m_volume, &bvh->getNode(0).m_volume, sizeof(Aabb)), 0);
    // A copy is needed, because the array grows below and the comparison is with the nodes as they
    // were before.
    std::vector<InplaceBVH::Node> lower(bvh->getNodes().begin(), bvh->getNodes().begin() + bvh->getNumNodes());

    bvh->setWorldAabb(Aabb(float4(-1.f), float4(1.f)));
    bvh->buildTopLevel(top.data.data(), top.boxes.data(), top.size());
    const u64 afterFirst = bvh->getNumNodes();
    // The root index was unset, so the first top tree takes the node count of 72 as its root and
    // brings the total to 81.
    EXPECT_EQ(bvh->getRootIdx(), int(lower.size()));
    // The second call cuts the array back to 72 and builds again, so the count must not grow.
    bvh->buildTopLevel(top.data.data(), top.boxes.data(), top.size());
    EXPECT_EQ(bvh->getNumNodes(), afterFirst);
    // The root is already set and finalize must leave it; only an unset root becomes 0.
    bvh->finalize();
    EXPECT_EQ(bvh->getRootIdx(), int(lower.size()));
    checkTree(*bvh, u32(bvh->getRootIdx()), top);
    // The lower trees must survive both the growth of the array and the cut at the root, byte for
    // byte.
    EXPECT_EQ(std::memcmp(lower.data(), bvh->getNodes().begin(), lower.size() * sizeof(InplaceBVH::Node)), 0);
    Aabb whole = top.boxes[0];
    for (const Aabb& box : top.boxes)
        whole.includeAabb(box);
    EXPECT_EQ(bvh->getNodeAabb(u32(bvh->getRootIdx())).m_max.x, whole.m_max.x);

    // Each tree's walk ends with its own root.
    Array<u32> hits;
    // Starting at the second tree's root, the cast may report only leaf data from 1000 to 1006.
    bvh->castRay(float4(-20.f, -20.f, -20.f, 0.f), float4(20.f, 20.f, 20.f, 0.f), hits, rootB);
    for (u64 i = 0; i < hits.getSize(); ++i)
        EXPECT_LT(hits[i], 1000u + b.size());

    // A refused top tree keeps the present one.
    EXPECT_EQ(errorCodeOf([&] { bvh->buildTopLevel(top.data.data(), top.boxes.data(), 0); }), 4);
    EXPECT_EQ(bvh->getNumNodes(), afterFirst);
    EXPECT_EQ(errorCodeOf([&] { bvh->appendTree(top.data.data(), top.boxes.data(), 0); }), 4);
    EXPECT_NE(std::string(getLastErrorMessage()).find("nElems > 0"), std::string::npos);
}

TEST(InplaceBVH, RefusedInputLeavesTheNodesAsTheyWere)
{
    const Mesh a = randomSoup(30, 71);
    Mesh bad = randomSoup(40, 72);
    // The centre of this box is NaN on x. It belongs to no side of a cut on that axis, so the
    // checks of the split must raise an error.
    bad.boxes[17].m_min.x = bad.boxes[17].m_max.x = std::nanf("");
    auto bvh = makeBvh();
    bvh->appendTree(a.data.data(), a.boxes.data(), a.size());
    const u64 before = bvh->getNumNodes();
    // The error comes after the nodes for the new tree have been added, so the unchanged count
    // shows that appendTree takes them away again.
    EXPECT_EQ(errorCodeOf([&] { bvh->appendTree(bad.data.data(), bad.boxes.data(), bad.size()); }), 4);
    EXPECT_EQ(bvh->getNumNodes(), before);
    checkTree(*bvh, 0, a);
    // Here the missing leaf data is found before any node is added, hence code 5 and not 4.
    EXPECT_EQ(errorCodeOf([&] { bvh->appendTree(nullptr, a.boxes.data(), 3); }), 5);
    EXPECT_EQ(bvh->getNumNodes(), before);
    const float4 p(0.f);
    // A null buffer is refused as soon as maxOut promises room for results, in casts and in box
    // queries alike.
    EXPECT_EQ(errorCodeOf([&] { bvh->castRay(p, p + float4(1.f), nullptr, 4, 0); }), 5);
    EXPECT_EQ(errorCodeOf([&] { bvh->queryBox(a.boxes[0], nullptr, 4); }), 5);
}

TEST(InplaceBVH, AccBaseQueriesDefaultToNotImplemented)
{
    // Implements the building, clearing and casting methods but neither form of queryBox, so the
    // calls below reach the versions of the base class.
    struct Minimal : AccBase
    {
        void build(const u32*, const Aabb*, u32) override {}
        void clear() override {}
        int castRay(const float4&, const float4&, u32*, int, u32) const override { return 0; }
        void castRay(const float4&, const float4&, Array<u32>&, u32) const override {}
        void castRay(const float4&, const float4&, RayCastCollectorBase&, u32) const override {}
    } acc;
    EXPECT_EQ(acc.getNodeType(), 0xFFFF);
    Array<u32> out;
    u32 buf[1];
    const Aabb box(float4(0.f), float4(1.f));
    EXPECT_EQ(errorCodeOf([&] { acc.queryBox(box, out); }), 5);
    EXPECT_EQ(errorCodeOf([&] { acc.queryBox(box, buf, 1); }), 5);
    EXPECT_NE(std::string(getLastErrorMessage()).find("not implemented"), std::string::npos);
}

namespace
{
// Gives the whole record as bytes, so that one comparison covers the root index, count, capacity
// and nodes.
std::vector<u8> serialized(const InplaceBVH& bvh)
{
    TestStream s;
    bvh.write(&s);
    return s.m_bytes;
}

// Overwrites sizeof(T) bytes at the offset without growing the record. The copy works at any
// alignment, which matters because the 8-byte count starts at byte 4.
template <typename T>
void poke(std::vector<u8>& bytes, size_t at, T value)
{
    std::memcpy(bytes.data() + at, &value, sizeof(T));
}
}  // namespace

TEST(InplaceBVH, WritesAndReadsItsNodes)
{
    const Mesh a = randomSoup(40, 41), top = randomSoup(3, 42);
    auto bvh = makeBvh();
    bvh->appendTree(a.data.data(), a.boxes.data(), a.size());
    bvh->buildTopLevel(top.data.data(), top.boxes.data(), top.size());
    const std::vector<u8> bytes = serialized(*bvh);
    // The trees have 79 and 5 nodes, so the record is 20 + 48 * 84 = 4052 bytes long.
    ASSERT_EQ(bytes.size(), 4u + 8u + 8u + 48u * bvh->getNumNodes());
    u64 capacity = 0;
    std::memcpy(&capacity, bytes.data() + 12, 8);
    EXPECT_EQ(capacity, bvh->getNodes().getCapacity());

    // Both overloads must accept a good record: one is told the number of bytes left, the other
    // relies on the stream.
    for (const bool knownLength : {false, true})
    {
        TestStream in;
        in.m_bytes = bytes;
        auto back = makeBvh();
        if (knownLength)
            back->readNodes(&in, in.remaining());
        else
            back->readNodes(&in);
        EXPECT_EQ(back->getRootIdx(), bvh->getRootIdx());
        ASSERT_EQ(back->getNumNodes(), bvh->getNumNodes());
        EXPECT_GE(back->getNodes().getCapacity(), capacity);
        EXPECT_EQ(std::memcmp(back->getNodes().begin(), bvh->getNodes().begin(), 48 * bvh->getNumNodes()), 0);
        // Writing again gives the same bytes only if the capacity has been restored along with the
        // nodes.
        EXPECT_EQ(serialized(*back), bytes);
    }

    // An empty hierarchy round-trips too.
    auto empty = makeBvh();
    TestStream e;
    e.m_bytes = serialized(*empty);
    auto back = makeBvh();
    // The target already holds a tree, so this shows that reading an empty record removes the
    // present nodes and unsets the root.
    back->build(a.data.data(), a.boxes.data(), a.size());
    back->readNodes(&e, e.remaining());
    EXPECT_EQ(back->getNumNodes(), 0u);
    EXPECT_EQ(back->getRootIdx(), -1);
}

TEST(InplaceBVH, BadNodeRecordsAreRefusedAndChangeNothing)
{
    const Mesh a = randomSoup(10, 51);
    auto source = makeBvh();
    source->build(a.data.data(), a.boxes.data(), a.size());
    const std::vector<u8> good = serialized(*source);
    // In each 48-byte node the tests reach the next link at byte 32 and a child link at byte 36.
    const size_t nodes = 20;  // byte offset of node 0
    struct Case
    {
        const char* what;
        std::vector<u8> bytes;
        bool knownLength;
        const char* message;
    };
    std::vector<Case> cases;
    // Every case edits its own copy of the good record, so exactly one thing is wrong and the
    // message can be tied to it.
    auto with = [&](const char* what, auto edit, bool knownLength, const char* message) {
        std::vector<u8> b = good;
        edit(b);
        cases.push_back(Case{what, b, knownLength, message});
    };
    // Both values are below the node limit, so the capacity check passes and the comparison of the
    // two is what fails.
    with("count above capacity", [](std::vector<u8>& b) { poke<u64>(b, 4, 1000); poke<u64>(b, 12, 999); }, false,
         "count above its capacity");
    with("capacity above the limit", [](std::vector<u8>& b) { poke<u64>(b, 12, InplaceBVH::MAX_STREAM_NODES + 1); },
         false, "capacity above the limit");
    // Capacity is checked first, so the product of count and node size is never formed with such a
    // value.
    with("huge counts", [](std::vector<u8>& b) { poke<u64>(b, 4, ~u64(0)); poke<u64>(b, 12, ~u64(0)); }, false,
         "capacity above the limit");
    // 5000 nodes would need 240000 bytes while only 912 follow the header. The known length
    // refuses this before any node is read.
    with("longer than the stream", [](std::vector<u8>& b) { poke<u64>(b, 4, 5000); poke<u64>(b, 12, 5000); }, true,
         "stream shorter than its nodes");
    with("truncated stream", [](std::vector<u8>& b) { b.resize(b.size() - 10); }, true,
         "stream shorter than its nodes");
    // Ten bytes are fewer than the 20 of the header, so the record is refused before the first
    // read.
    with("no header", [](std::vector<u8>& b) { b.resize(10); }, true, "shorter than its header");
    with("root past the nodes", [](std::vector<u8>& b) { poke<s32>(b, 0, 50); }, false, "root index");
    with("root below -1", [](std::vector<u8>& b) { poke<s32>(b, 0, -7); }, false, "root index");
    // The tree of 10 elements has 19 nodes, so 19 is the first index past the end.
    with("child outside", [&](std::vector<u8>& b) { poke<u32>(b, nodes + 36, 19); }, false, "node link");
    // Node 1 gets itself as a child. Links must be strictly greater than the node's own index, or
    // a walk would not end.
    with("child pointing back", [&](std::vector<u8>& b) { poke<u32>(b, nodes + 48 + 36, 1); }, false, "node link");
    with("next pointing back", [&](std::vector<u8>& b) { poke<u32>(b, nodes + 48 * 2 + 32, 0); }, false, "node link");

    // The target differs from the source, so a record that had been taken over in part would show
    // in the comparison.
    const Mesh other = randomSoup(4, 52);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto bvh = makeBvh();
        bvh->build(other.data.data(), other.boxes.data(), other.size());
        const std::vector<u8> before = serialized(*bvh);
        TestStream in;
        in.m_bytes = c.bytes;
        const int code = errorCodeOf([&] {
            if (c.knownLength)
                bvh->readNodes(&in, in.remaining());
            else
                bvh->readNodes(&in);
        });
        EXPECT_EQ(code, 5);
        EXPECT_NE(std::string(getLastErrorMessage()).find(c.message), std::string::npos) << getLastErrorMessage();
        // The bytes include the root index and the capacity, so a change to those counts as well
        // as a change to the nodes.
        EXPECT_EQ(serialized(*bvh), before);
    }

    // A stream that ends inside the nodes, without a known length: the stream's own bound
    // stops the read and the hierarchy keeps its nodes.
    auto bvh = makeBvh();
    bvh->build(other.data.data(), other.boxes.data(), other.size());
    const std::vector<u8> before = serialized(*bvh);
    TestStream in;
    in.m_bytes = good;
    // Without its last node the record still has a valid header that announces 19 nodes, so the
    // failure comes while nodes are being read. They go into a separate array first, which is why
    // the present ones stay.
    in.m_bytes.resize(good.size() - 48);
    EXPECT_EQ(errorCodeOf([&] { bvh->readNodes(&in); }), 5);
    EXPECT_EQ(serialized(*bvh), before);
}
