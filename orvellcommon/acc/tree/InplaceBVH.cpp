/*
 * Builds, walks and serializes binary box trees that share one node array. A build splits ranges
 * of element indices from a work stack, by binned cost or in the middle, and writes each child at
 * a node number computed from the range sizes; two sweeps then fill the m_next links and the inner
 * boxes. Box queries and segment casts follow those links from a root until INVALID_NODE, so they
 * rely on both sweeps. Lower trees have to be appended before the top tree, since m_rootIdx marks
 * where rebuilding the top tree cuts the array off.
 */
#include <orvellcommon/acc/tree/InplaceBVH.h>

#include <orvellcommon/acc/tree/AabbKernel.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
// Every point of the left positions lies in leftSpace, every point of the right ones in
// rightSpace.
void checkSplit(const Aabb& leftSpace, const Aabb& rightSpace, u32 start, const float4* points,
                const u32* indices, int n, int numLeft)
{
    for (int i = 0; i < n; ++i)
    {
        const float4& c = points[indices[start + static_cast<u32>(i)]];
        if (i < numLeft)
            OV_ASSERT(leftSpace.overlaps( c ), 4);
        else
            OV_ASSERT(rightSpace.overlaps( c ), 4);
    }
}

// Moves the positions [start, start + n) whose point lies below pos on axis to the front (two
// cursors, swapping the pairs they stop at) and returns how many there are. leftSpace and
// rightSpace grow by the points of each side.
int partition(int axis, float pos, u32 start, const float4* points, u32* indices, int n, Aabb& leftSpace,
              Aabb& rightSpace)
{
    // Positions as signed 64-bit values: the bounds below only matter for a space that is
    // not the box of the points, which the checks then report.
    const s64 first = start;
    // With start 0 and every point at or above pos, hi ends at -1, which an unsigned position
    // could not hold.
    const s64 last = first + n - 1;
    s64 lo = first;
    s64 hi = last;
    auto coord = [&](s64 at) -> const float4& { return points[indices[at]]; };
    for (;;)
    {
        // For x = 3, 0, 2, 1, 0.5 and pos = 1.5 the first stop swaps 3 with 0.5 and the second 2
        // with 1, which gives 0.5, 0, 1, 2, 3 and a result of 3.
        while (hi >= first && coord(hi).s[axis] >= pos)
        {
            rightSpace.includePoint(coord(hi));
            --hi;
        }
        while (lo <= last && coord(lo).s[axis] < pos)
        {
            leftSpace.includePoint(coord(lo));
            ++lo;
        }
        if (lo >= hi)
            break;
        const u32 t = indices[lo];
        indices[lo] = indices[hi];
        indices[hi] = t;
        // The swapped pair enters the boxes here because both cursors step over it without testing
        // it again.
        rightSpace.includePoint(coord(hi));
        leftSpace.includePoint(coord(lo));
        ++lo;
        --hi;
    }
    return static_cast<int>(lo - first);
}

}  // namespace

int InplaceBVH::split(const Aabb& space, u32 start, const float4* points, u32* indices, int n, Aabb& leftSpace,
                      Aabb& rightSpace)
{
    OV_ASSERT(n >= 2, "a split needs at least two elements", 4);
    leftSpace.setEmpty();
    rightSpace.setEmpty();
    // Both halves are single elements and become leaves, whose boxes the build takes from the
    // elements, so the empty spaces are not used.
    if (n == 2)
        return 1;

    const int axis = space.getMaxExtentAxis();
    const float pos = space.getCenter().s[axis];
    const float extent = space.getExtent().s[axis];
    // A middle that rounds onto a side could leave one half empty: 16777216 and 16777218, for
    // instance, have no float between them. Such a range, or one shorter than about 1.2e-5, is cut
    // by count instead.
    const bool degenerate = extent < 100.f * 1.1920928955078125e-07f || pos == space.m_max.s[axis] ||
                            pos == space.m_min.s[axis];

    int numLeft;
    if (degenerate)
    {
        numLeft = n / 2;
        for (int i = 0; i < n; ++i)
        {
            const float4& p = points[indices[start + static_cast<u32>(i)]];
            if (i < numLeft)
                leftSpace.includePoint(p);
            else
                rightSpace.includePoint(p);
        }
    }
    else
    {
        numLeft = partition(axis, pos, start, points, indices, n, leftSpace, rightSpace);
    }

    const int numRight = n - numLeft;
    // partition returns 0 or n when all points lie on one side of the cut, and the build cannot
    // make a child from an empty range.
    OV_ASSERT(numLeft > 0, 4);
    OV_ASSERT(numRight > 0, 4);
    checkSplit(leftSpace, rightSpace, start, points, indices, n, numLeft);
    return numLeft;
}

int InplaceBVH::splitSah(const Aabb& space, u32 start, const Aabb* aabbs, const float4* centers, u32* indices, int n,
                         Aabb& leftSpace, Aabb& rightSpace)
{
    OV_ASSERT(n >= 2, "a split needs at least two elements", 4);
    constexpr int NUM_BINS = 32;
    const float areaC = space.getSurfaceArea();
    // The negated comparison also sends a NaN area to the middle split. Centres on a line along
    // one axis span no area and go there too, however many they are.
    if (n < 20 || !(areaC > FLT_EPSILON))
        return split(space, start, centers, indices, n, leftSpace, rightSpace);

    struct SplitBin
    {
        Aabb m_box;
        int m_count;
    };

    // The area of the centre box divides every candidate's cost alike, so it scales the costs
    // without favouring a plane.
    const float invArea = 1.f / areaC;
    float bestCost = FLT_MAX;
    int bestAxis = -1;
    float bestPos = 0.f;
    for (int a = 0; a < 3; ++a)
    {
        const float e = space.m_max.s[a] - space.m_min.s[a];
        if (e < FLT_EPSILON)
            continue;
        const float invE = 1.f / e;
        SplitBin bins[NUM_BINS];
        for (SplitBin& b : bins)
        {
            b.m_box.setEmpty();
            b.m_count = 0;
        }
        for (int i = 0; i < n; ++i)
        {
            const u32 idx = indices[start + static_cast<u32>(i)];
            // Truncated towards zero and clamped to the bins (a NaN centre goes to bin 0).
            const float f = (centers[idx].s[a] - space.m_min.s[a]) * float(NUM_BINS) * invE;
            // With minimum 0, e = 8 and a centre at 3, f is 3 * 32 / 8 = 12, so bin 12. A centre
            // on the far side gives f near 32 and is clamped to bin 31.
            const int b = f > 0.f ? (f < float(NUM_BINS - 1) ? static_cast<int>(f) : NUM_BINS - 1) : 0;
            // The centre chooses the bin but the whole element box fills it, so the boxes on the
            // two sides of a plane may overlap.
            bins[b].m_box.includeAabb(aabbs[idx]);
            bins[b].m_count++;
        }

        // right[j]: the bins after plane j.
        Aabb right[NUM_BINS - 1];
        // Filled from the far end, each entry adds one bin to its successor: right[30] is bin 31,
        // right[29] is bins 30 and 31. The sweep below can then cost all 31 planes without
        // visiting the elements again.
        right[NUM_BINS - 2] = bins[NUM_BINS - 1].m_box;
        for (int j = NUM_BINS - 3; j >= 0; --j)
        {
            right[j] = right[j + 1];
            right[j].includeAabb(bins[j + 1].m_box);
        }

        Aabb left;
        left.setEmpty();
        int numLeft = 0;
        for (int j = 0; j < NUM_BINS - 1; ++j)
        {
            left.includeAabb(bins[j].m_box);
            numLeft += bins[j].m_count;
            const int numRight = n - numLeft;
            if (numLeft == 0 || numRight == 0)
                continue;
            const float cost =
                1.f + (float(numLeft) * left.getSurfaceArea() + float(numRight) * right[j].getSurfaceArea()) * invArea;
            // Written this way, an infinite or NaN cost is passed over, so overflowing areas leave
            // bestAxis at -1. Equal costs keep the earlier plane.
            if (!(cost < bestCost))
                continue;
            // Plane j is the lower side of bin j + 1. With minimum 0 and e = 8, plane 11 lies at
            // 12 / 32 * 8 = 3, and a centre at 3 goes right both by its bin and in partition.
            const float pos = space.m_min.s[a] + (float(j + 1) / float(NUM_BINS)) * e;
            // A plane rounded onto the minimum would have no centre below it.
            if (pos == space.m_min.s[a])
                continue;
            bestCost = cost;
            bestAxis = a;
            bestPos = pos;
        }
    }

    if (bestAxis >= 0)
    {
        leftSpace.setEmpty();
        rightSpace.setEmpty();
        // partition compares coordinates, not bin numbers, so rounding can carry a centre across
        // the plane. If one side comes out empty, no swap has taken place and the middle split
        // below starts from the same order.
        const int numLeft = partition(bestAxis, bestPos, start, centers, indices, n, leftSpace, rightSpace);
        if (numLeft > 0 && numLeft < n)
        {
            checkSplit(leftSpace, rightSpace, start, centers, indices, n, numLeft);
            return numLeft;
        }
    }
    Logger::getInstance()->print(LOG_DEBUG, "fallback to median split (%d leaves)\n", n);
    return split(space, start, centers, indices, n, leftSpace, rightSpace);
}

// The nodes are allocated by the build (a small mesh needs few of them).
InplaceBVH::InplaceBVH() : TwoLevelAccBase(0), m_rootIdx(-1), m_nodes(0) {}

InplaceBVH::~InplaceBVH()
{
    clear();
}

void InplaceBVH::clear()
{
    m_nodes.clear();
    m_rootIdx = -1;
}

void InplaceBVH::build(const u32* leafData, const Aabb* aabbs, u32 n)
{
    if (n == 0)
        return;
    // Unsetting the root index makes buildTopLevel start at node 0; lower trees in the array are
    // dropped as well.
    clear();
    buildTopLevel(leafData, aabbs, n);
    finalize();
}

u32 InplaceBVH::allocateNodes(u32 nElems)
{
    OV_ASSERT(nElems > 0, 4);
    const u64 start = m_nodes.getSize();
    // The sum is formed in 64 bits, where 2 * nElems cannot wrap. The bound keeps the last new
    // index, start + 2 nElems - 2, below INVALID_NODE, so no real node is mistaken for the end of
    // a walk.
    OV_ASSERT(start + 2 * u64(nElems) - 1 < u64(InplaceBVHNode::INVALID_NODE), "too many hierarchy nodes", 4);
    m_nodes.resize(start + 2 * u64(nElems) - 1, true);
    return static_cast<u32>(start);
}

InplaceBVH::Node InplaceBVH::appendTree(const u32* leafData, const Aabb* aabbs, u32 nElems)
{
    // Zero elements pass here and are refused by allocateNodes with code 4; missing arrays raise
    // code 5 before any node is added.
    OV_ASSERT(nElems == 0 || (leafData != nullptr && aabbs != nullptr), "no element data", 5);
    const u32 rootKey = allocateNodes(nElems);
    try
    {
        return buildAt(rootKey, leafData, aabbs, nElems);
    }
    catch (...)
    {
        // No half-built tree stays behind.
        if (rootKey == 0)
            m_nodes.clear();
        else
            m_nodes.resize(rootKey, true);
        throw;
    }
}

InplaceBVH::Node InplaceBVH::buildTopLevel(const u32* leafData, const Aabb* aabbs, u32 nElems)
{
    // Refused before anything changes, so a failed call keeps the present top tree.
    OV_ASSERT(nElems > 0, 4);
    // An unset root takes the present node count: lower trees of 59 and 13 nodes put the top tree
    // at 72. A root that is set cuts the array there, which also drops a tree appended after the
    // top tree.
    if (m_rootIdx == -1)
        m_rootIdx = static_cast<s32>(m_nodes.getSize());
    if (m_rootIdx == 0)
        m_nodes.clear();
    else
        m_nodes.resize(static_cast<u64>(m_rootIdx), true);
    return appendTree(leafData, aabbs, nElems);
}

void InplaceBVH::finalize()
{
    // Once this has set 0, a later buildTopLevel starts at node 0 and keeps none of the nodes
    // present.
    if (m_rootIdx == -1)
        m_rootIdx = 0;
}

InplaceBVH::Node InplaceBVH::buildAt(u32 rootKey, const u32* leafData, const Aabb* aabbs, u32 nElems)
{
    Node result{};
    if (nElems == 0)
    {
        result.m_volume.setEmpty();
        return result;
    }
    OV_ASSERT(m_nodes.getSize() >= rootKey + nElems * 2 - 1, 4);
    // Compared again at the end: the build fills existing nodes and must not resize the array.
    const u64 b = m_nodes.getSize();

    if (nElems == 1)
    {
        Node& leaf = m_nodes[rootKey];
        leaf.m_volume = aabbs[0];
        leaf.setLeaf(leafData[0]);
        leaf.m_next = InplaceBVHNode::INVALID_NODE;
    }
    else
    {
        // The splits permute leafIdx only; aabbs, leafData and centers keep their order and are
        // read through it.
        std::vector<u32> leafIdx(nElems);
        std::vector<float4> centers(nElems);
        // This box bounds the centres and only steers the splits. Node volumes come from the
        // element boxes.
        Aabb space;
        space.setEmpty();
        for (u32 i = 0; i < nElems; ++i)
        {
            leafIdx[i] = i;
            centers[i] = aabbs[i].getCenter();
            space.includePoint(centers[i]);
        }

        // Pre-order numbering: the left child of node r is r + 1, the right one r + 2 numLeft.
        std::vector<BuildStruct> stack;
        stack.push_back(BuildStruct{rootKey, 0, nElems, 0, space});
        while (!stack.empty())
        {
            const BuildStruct job = stack.back();
            stack.pop_back();
            const int nLeaves = static_cast<int>(job.m_nLeaves);
            Aabb leftSpace, rightSpace;
            const int numLeft = splitSah(job.m_space, job.m_leafStart, aabbs, centers.data(), leafIdx.data(), nLeaves,
                                         leftSpace, rightSpace);
            const int numRight = nLeaves - numLeft;
            OV_ASSERT(numLeft > 0, 4);
            OV_ASSERT(numRight > 0, 4);
            OV_ASSERT(numLeft <= nLeaves, 4);
            OV_ASSERT(numRight <= nLeaves, 4);

            const u32 left = job.m_nodeIdx + 1;
            // The left subtree takes 2 numLeft - 1 nodes. With numLeft = 22 at node 0 it fills
            // nodes 1 to 43, and the right child is 44.
            const u32 right = job.m_nodeIdx + 2 * static_cast<u32>(numLeft);
            m_nodes[job.m_nodeIdx].setChild(0, left);
            m_nodes[job.m_nodeIdx].setChild(1, right);
            const u32 rightStart = job.m_leafStart + static_cast<u32>(numLeft);
            // The right range goes on the stack first so that the left one is built first.
            if (numRight == 1)
            {
                // Single elements become leaves at once, so the stack holds only ranges of two or
                // more, as the split requires.
                const u32 e = leafIdx[rightStart];
                m_nodes[right].m_volume = aabbs[e];
                m_nodes[right].setLeaf(leafData[e]);
            }
            else
            {
                stack.push_back(BuildStruct{right, rightStart, static_cast<u32>(numRight), job.m_depth + 1, rightSpace});
            }
            if (numLeft == 1)
            {
                const u32 e = leafIdx[job.m_leafStart];
                m_nodes[left].m_volume = aabbs[e];
                m_nodes[left].setLeaf(leafData[e]);
            }
            else
            {
                stack.push_back(BuildStruct{left, job.m_leafStart, static_cast<u32>(numLeft), job.m_depth + 1, leftSpace});
            }
        }

        // Links top-down (a parent lies before its children), boxes bottom-up.
        const u32 end = rootKey + 2 * nElems - 1;
        m_nodes[rootKey].m_next = InplaceBVHNode::INVALID_NODE;
        // The left child continues at its sibling, the right child where its parent would. If the
        // root has children 1 and 4 and node 1 has 2 and 3, the links are 1 to 4, 4 to
        // INVALID_NODE, 2 to 3 and 3 to 4. A node's own link must be set before its right child
        // copies it, hence the ascending order.
        for (u32 i = rootKey; i < end; ++i)
        {
            const Node& node = m_nodes[i];
            if (node.isLeaf())
                continue;
            m_nodes[node.m_child[0]].m_next = node.m_child[1];
            m_nodes[node.m_child[1]].m_next = node.m_next;
        }
        // Testing before the decrement ends the loop at rootKey = 0 without wrapping the unsigned
        // index.
        for (u32 i = end; i-- > rootKey;)
        {
            Node& node = m_nodes[i];
            if (node.isLeaf())
                continue;
            node.m_volume = m_nodes[node.m_child[0]].m_volume;
            node.m_volume.includeAabb(m_nodes[node.m_child[1]].m_volume);
        }
    }

    OV_ASSERT(m_nodes.getSize() == b, 4);
    result.m_volume = m_nodes[rootKey].m_volume;
    return result;
}

namespace
{
// Walks the threaded tree for the leaves whose volumes overlap `box`, calling leaf(leaf data)
// for each until it returns false.
template <typename LeafFn>
void forEachOverlappingLeaf(const Array<InplaceBVHNode>& nodes, const Aabb& box, LeafFn&& leaf)
{
    if (nodes.getSize() == 0)
        return;
    const clk::Aabb query = clk::toKernel(box);
    u32 i = 0;
    while (i != InplaceBVHNode::INVALID_NODE)
    {
        const InplaceBVHNode& node = nodes[i];
        if (clk::AabbOverlaps(query, clk::toKernel(node.m_volume)))
        {
            if (!node.isLeaf())
            {
                i = node.m_child[0];
                continue;
            }
            // In a leaf, m_child[1] holds the leaf data rather than a link.
            if (!leaf(node.m_child[1]))
                return;
        }
        // Reached after a missed box, whose whole subtree is skipped this way, and after a
        // reported leaf.
        i = node.m_next;
    }
}
}  // namespace

int InplaceBVH::queryBox(const Aabb& box, u32* out, int maxOut) const
{
    int count = 0;
    // Tested before the pointer, so a null out is accepted when nothing may be written.
    if (maxOut <= 0 || m_nodes.getSize() == 0)
        return 0;
    OV_ASSERT(out != nullptr, 5);
    // The walk stops as soon as the buffer is full, so a result equal to maxOut does not tell
    // whether more leaves overlap.
    forEachOverlappingLeaf(m_nodes, box, [&](u32 data) {
        out[count++] = data;
        return count < maxOut;
    });
    return count;
}

void InplaceBVH::queryBox(const Aabb& box, Array<u32>& out) const
{
    // Hits are appended and the present contents of out stay, unlike in the array form of castRay.
    forEachOverlappingLeaf(m_nodes, box, [&](u32 data) {
        out.pushBack(data);
        return true;
    });
}

void InplaceBVH::castRay(const float4& from, const float4& to, RayCastCollectorBase& collector,
                         u32 rootNodeIdx) const
{
    OV_ASSERT(rootNodeIdx < (u32)m_nodes.getSize(), 4);
    const float4 d = to - from;
    // An axis without movement gets FLT_MAX instead of 1 / 0, because a zero distance times
    // infinity is NaN while times FLT_MAX it stays 0.
    float4 inv;
    for (int c = 0; c < 4; ++c)
        inv.s[c] = to.s[c] == from.s[c] ? FLT_MAX : 1.f / d.s[c];

    float4 cur = inv;
    u32 i = rootNodeIdx;
    while (i != InplaceBVHNode::INVALID_NODE)
    {
        const Node& node = m_nodes[i];
        // The skip link serves a miss and a leaf; an inner node that is hit replaces it with its
        // left child.
        i = node.m_next;
        if (!clk::AabbIntersect(clk::toKernel(node.m_volume), &from, &to, &cur))
            continue;
        if (node.isLeaf())
        {
            // push returns the fraction of the whole segment to keep. A length of 10 with t = 0.5
            // gives 0.1 / 0.5 = 0.2, the inverse of 5. Dividing inv and not cur keeps successive
            // fractions from multiplying.
            const float t = collector.push(node.m_child[1]);
            cur = inv / t;
        }
        else
        {
            i = node.m_child[0];
        }
    }
}

int InplaceBVH::castRay(const float4& from, const float4& to, u32* out, int maxOut, u32 rootNodeIdx) const
{
    OV_ASSERT(out != nullptr || maxOut <= 0, 5);
    RayCastCollectorFixed collector(out, maxOut);
    castRay(from, to, collector, rootNodeIdx);
    return collector.m_count;
}

void InplaceBVH::castRay(const float4& from, const float4& to, Array<u32>& out, u32 rootNodeIdx) const
{
    OV_ASSERT(rootNodeIdx < (u32)m_nodes.getSize(), 4);
    RayCastCollectorAll collector;
    castRay(from, to, collector, rootNodeIdx);
    const u64 n = collector.m_list.getSize();
    if (n == 0)
    {
        out.clear();
        return;
    }
    out.resize(n, false);
    std::memcpy(out.begin(), collector.m_list.begin(), n * sizeof(u32));
}

void InplaceBVH::write(StreamBase* stream) const
{
    OV_ASSERT(stream != nullptr, 5);
    const u64 count = m_nodes.getSize();
    const u64 capacity = m_nodes.getCapacity();
    // The root index lies at byte 0, the count at 4, the capacity at 12 and the nodes from 20 on,
    // all as raw memory.
    stream->write(&m_rootIdx, sizeof(m_rootIdx));
    stream->write(&count, sizeof(count));
    stream->write(&capacity, sizeof(capacity));
    if (count > 0)
        stream->write(m_nodes.begin(), count * sizeof(Node));
}

void InplaceBVH::readNodes(StreamBase* stream)
{
    readNodes(stream, UNKNOWN_STREAM_LENGTH);
}

void InplaceBVH::readNodes(StreamBase* stream, u64 streamBytes)
{
    constexpr u64 HEADER_BYTES = sizeof(s32) + 2 * sizeof(u64);
    OV_ASSERT(stream != nullptr, 5);
    // UNKNOWN_STREAM_LENGTH is the largest u64 and passes. The check also keeps the subtraction of
    // HEADER_BYTES below from wrapping.
    OV_ASSERT(streamBytes >= HEADER_BYTES, "hierarchy record: stream shorter than its header", 5);

    s32 rootIdx = 0;
    u64 count = 0;
    u64 capacity = 0;
    stream->read(&rootIdx, sizeof(rootIdx));
    stream->read(&count, sizeof(count));
    stream->read(&capacity, sizeof(capacity));
    // Capacity is bounded first and count by capacity, so count * sizeof(Node) cannot overflow in
    // the check after them.
    OV_ASSERT(capacity <= MAX_STREAM_NODES, "hierarchy record: node capacity above the limit", 5);
    OV_ASSERT(count <= capacity, "hierarchy record: node count above its capacity", 5);
    OV_ASSERT(streamBytes == UNKNOWN_STREAM_LENGTH || count * sizeof(Node) <= streamBytes - HEADER_BYTES,
              "hierarchy record: stream shorter than its nodes", 5);
    // A root equal to the count is accepted: finalize on an empty hierarchy leaves root 0 and no
    // nodes.
    OV_ASSERT(rootIdx >= -1 && s64(rootIdx) <= s64(count), "hierarchy record: root index outside the nodes", 5);

    // Read into storage of our own, growing it only as the nodes arrive, so that a failing
    // stream neither leaves a half-read hierarchy nor makes a large block for missing data.
    Array<Node> nodes;
    constexpr u64 CHUNK = 1 << 16;
    for (u64 done = 0; done < count;)
    {
        const u64 n = count - done < CHUNK ? count - done : CHUNK;
        nodes.resize(done + n, true);
        stream->read(&nodes[done], n * sizeof(Node));
        done += n;
    }

    // Links point forward inside the array: every walk ends.
    for (u64 i = 0; i < count; ++i)
    {
        const Node& node = nodes[i];
        const bool nextOk = node.m_next == InplaceBVHNode::INVALID_NODE || (node.m_next > i && node.m_next < count);
        // The child slots of a leaf are not links, so only its m_next is checked.
        const bool childrenOk = node.isLeaf() || (node.m_child[0] > i && node.m_child[0] < count &&
                                                  node.m_child[1] > i && node.m_child[1] < count);
        OV_ASSERT(nextOk && childrenOk, "hierarchy record: node link outside the array", 5);
    }

    if (count == 0)
    {
        m_nodes.clear();
    }
    else
    {
        // Passing through the recorded capacity first lets a later write give the same capacity
        // back.
        m_nodes.resize(capacity, true);
        m_nodes.resize(count, true);
        std::memcpy(static_cast<void*>(m_nodes.begin()), static_cast<const void*>(nodes.begin()), count * sizeof(Node));
    }
    m_rootIdx = rootIdx;
}
}  // namespace Orvell
