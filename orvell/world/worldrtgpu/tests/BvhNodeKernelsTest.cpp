// The kernels' box, node and quantized-node texts on the OpenCL device against the host: the
// host hierarchy's nodes are walked by a kernel and by the host, and the box functions run in
// both builds of the same text.
#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvellcommon/acc/tree/AabbKernel.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// Program text of three kernels, appended after the library texts whose types it uses.
// NodeWalkKernel needs no stack: a missed box follows its node's next link and so skips the whole
// subtree, a hit inner node goes to child 0, and a hit leaf is recorded before following its next
// link, until 0xFFFFFFFF ends the walk. An axis along which the segment does not move gets FLT_MAX
// as its inverse instead of a division by zero. The count keeps growing past maxHits although
// nothing more is stored.
const char* const kNodeWalk = R"CL(
// Walks the hierarchy from root for every segment, as the ray casts do, and records the leaves
// in walk order (at most maxHits per segment; the count is the full number).
__kernel void NodeWalkKernel(__global const Node* nodes, __global const float4* segments, __global u32* hits,
                             __global int* counts, int nSegments, int maxHits, u32 root)
{
    const int gid = get_global_id(0);
    if (gid >= nSegments)
        return;
    const float4 from = segments[2 * gid];
    const float4 to = segments[2 * gid + 1];
    const float4 d = to - from;
    const float4 inv = make_float4(to.x == from.x ? FLT_MAX : 1.f / d.x, to.y == from.y ? FLT_MAX : 1.f / d.y,
                                   to.z == from.z ? FLT_MAX : 1.f / d.z, to.w == from.w ? FLT_MAX : 1.f / d.w);
    u32 i = root;
    int n = 0;
    while (i != 0xFFFFFFFFu)
    {
        const Node node = nodes[i];
        i = NodeNext(node);
        if (!AabbIntersect(NodeGetAabb(node), &from, &to, &inv))
            continue;
        if (NodeIsLeaf(node))
        {
            if (n < maxHits)
                hits[gid * maxHits + n] = NodeGetLeafData(node);
            ++n;
        }
        else
        {
            i = NodeGetChild(node, 0);
        }
    }
    counts[gid] = n;
}

// Per pair of boxes and segment: the box functions of the box text.
// out: 4 floats per case: entry fraction, AabbIntersect, AabbOverlaps(a, b), AabbOverlapsPoint(a, from);
// boxes: 4 per case: the union (a grown by b), a grown by the point from, a expanded by 0.5, a set empty.
__kernel void BoxKernel(__global const Aabb* a, __global const Aabb* b, __global const float4* segments,
                        __global float4* out, __global Aabb* boxes, int n)
{
    const int gid = get_global_id(0);
    if (gid >= n)
        return;
    const float4 from = segments[2 * gid];
    const float4 to = segments[2 * gid + 1];
    const float4 inv = make_float4(1.f, 1.f, 1.f, 1.f) / (to - from);
    const Aabb boxA = a[gid];
    const Aabb boxB = b[gid];
    out[gid] = make_float4(AabbIntersectSlow(boxA, &from, &to), AabbIntersect(boxA, &from, &to, &inv) ? 1.f : 0.f,
                           AabbOverlaps(boxA, boxB) ? 1.f : 0.f, AabbOverlapsPoint(&boxA, from) ? 1.f : 0.f);
    Aabb u = boxA;
    AabbIncludeVolume(&u, &boxB);
    Aabb p = boxA;
    AabbIncludePoint(&p, from);
    Aabb e = boxA;
    AabbExpandBy(&e, make_float4(0.5f, 0.5f, 0.5f, 0.5f));
    Aabb z = boxA;
    AabbSetEmpty(&z);
    boxes[4 * gid] = u;
    boxes[4 * gid + 1] = p;
    boxes[4 * gid + 2] = e;
    boxes[4 * gid + 3] = z;
}

// Every quantized node of the tree: leaf flag, leaf data, next, first child, decoded box; the
// node count goes into the first record's w.
__kernel void QNodeKernel(__global const u8* tree, __global uint4* info, __global Aabb* boxes)
{
    const int gid = get_global_id(0);
    if (gid >= QBvh_getSize(tree))
        return;
    const QNode node = QBvh_getNode(gid, tree);
    info[gid] = make_uint4(QNodeIsLeaf(node) != 0 ? 1u : 0u, QNodeGetLeafData(node), QNodeNext(node),
                           QNodeGetChild(gid, node));
    boxes[gid] = QBvh_getVolume(node, tree);
    if (gid == 0)
        info[QBvh_getSize(tree)] = make_uint4(QBvh_getSize(tree), 0u, 0u, 0u);
}
)CL";

// Kept apart from the walk program because it uses the same names, Node and its functions, for a
// different node layout; one program could not hold both node texts.
const char* const kCompactNodes = R"CL(
// The five node functions of the 32-byte node: leaf flag, leaf data, next, child 0, child 1, box.
__kernel void CompactNodeKernel(__global const Node* nodes, __global uint4* info, __global u32* child1,
                                __global Aabb* boxes, int n)
{
    const int gid = get_global_id(0);
    if (gid >= n)
        return;
    const Node node = nodes[gid];
    info[gid] = make_uint4(NodeIsLeaf(node) != 0 ? 1u : 0u, NodeGetLeafData(node), NodeNext(node),
                           NodeGetChild(node, 0));
    child1[gid] = NodeGetChild(node, 1);
    boxes[gid] = NodeGetAabb(node);
}
)CL";

// The 32-byte node on the host side of the test.
struct CompactNode
{
    // Three floats per corner, with no w stored; the box read back on the device is expected to
    // have w = 0.
    float m_mi[3];
    float m_ma[3];
    // The top bit marks a leaf and the other bits carry its data: 0x80000005 is a leaf with data
    // 5, while a plain 5 is an inner node whose child is node 5.
    u32 m_child;
    // Read back unchanged by NodeNext, including the end marker 0xFFFFFFFF.
    u32 m_next;
};
// The array is copied to the device as raw bytes, so its stride must equal the kernel's node size:
// six floats and two u32 make 24 + 8 = 32.
static_assert(sizeof(CompactNode) == 32, "32-byte node");

// Builds the named kernel from the texts in the given order. Order matters: a text may use only
// what the texts before it declare, so the test's own kernels come last.
cmx::Kernel* buildKernel(const char* program, const char* name, std::vector<const char*> sources)
{
    // A library text that was not found makes the result null, which the callers catch with
    // ASSERT_NE before launching anything.
    for (const char* s : sources)
        if (s == nullptr)
            return nullptr;
    return cmxtest::clDevice()->getKernel(program, name, baseCompileOptions, sources.data(), int(sources.size()),
                                          nullptr, 0, true);
}

// The three kernels of kNodeWalk share one program name and one source list, so only the kernel
// name differs between calls. A change to this list affects all three tests that use it.
cmx::Kernel* walkProgramKernel(const char* name)
{
    return buildKernel("Orvell/ClKernels/BvhNodeWalkTest", name,
                       {getClKernelText("Math.cl"), getClKernelText("Aabb.cl"), getClKernelText("InplaceBvh.cl"),
                        getClKernelText("Qbvh.cl"), kNodeWalk});
}

// A box with its minimum corner in [lo, hi) and an extent below size along x, y and z, so the
// maximum corner may lie beyond hi. A size of 0 collapses it to a point.
Aabb randomBox(std::mt19937& rng, float lo, float hi, float size)
{
    std::uniform_real_distribution<float> pos(lo, hi), ext(0.f, size);
    // The w of the minimum is random as well; the extent's w is 0, so both corners carry the same
    // w.
    const float4 m(pos(rng), pos(rng), pos(rng), pos(rng));
    return Aabb(m, m + float4(ext(rng), ext(rng), ext(rng), 0.f));
}

// Compares bytes, not values: w counts too, and 0 and -0 would differ. It suits only boxes whose
// expected coordinates come out exactly.
void expectSameBox(const Aabb& a, const Aabb& b, const char* what, int i)
{
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(Aabb)), 0) << what << " " << i;
}
}  // namespace

// Uploads the host hierarchy's nodes as they are and requires the device walk to report the same
// leaves in the same order as castRay, which checks the skip links as well as the box test.
TEST(BvhNodeKernels, AKernelWalkOfTheHostNodesFindsTheHostHitsInOrder)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = walkProgramKernel("NodeWalkKernel");
    ASSERT_NE(kernel, nullptr);

    // Two lower trees and a top tree in one array, as the two-level casts lay them out.
    std::mt19937 rng(7);
    std::vector<Aabb> boxesA, boxesB, boxesTop;
    // The data ranges do not overlap (0 to 699, 5000 to 5039, 9000 to 9008), so a walk that strays
    // into another tree shows up in the values it reports.
    std::vector<u32> dataA, dataB, dataTop;
    for (u32 i = 0; i < 700; ++i)
    {
        boxesA.push_back(randomBox(rng, -10.f, 10.f, 1.5f));
        dataA.push_back(i);
    }
    for (u32 i = 0; i < 40; ++i)
    {
        boxesB.push_back(randomBox(rng, 0.f, 5.f, 0.5f));
        dataB.push_back(5000 + i);
    }
    for (u32 i = 0; i < 9; ++i)
    {
        boxesTop.push_back(randomBox(rng, -10.f, 10.f, 4.f));
        dataTop.push_back(9000 + i);
    }
    std::unique_ptr<InplaceBVH> bvh(new InplaceBVH());
    bvh->appendTree(dataA.data(), boxesA.data(), u32(boxesA.size()));
    // Must be read before the append: the node count at this moment is the index where the second
    // tree starts, and it serves as that tree's root below.
    const u32 rootB = u32(bvh->getNumNodes());
    bvh->appendTree(dataB.data(), boxesB.data(), u32(boxesB.size()));
    bvh->buildTopLevel(dataTop.data(), boxesTop.data(), u32(boxesTop.size()));
    bvh->finalize();
    // The top tree's root is asked for after finalize, as are the node count and the nodes that
    // get uploaded. Each root starts a separate walk over the same array.
    const u32 roots[] = {0u, rootB, u32(bvh->getRootIdx())};

    const int nSegments = 256;
    std::vector<float4> segments(2 * nSegments);
    std::uniform_real_distribution<float> pos(-14.f, 14.f);
    for (int s = 0; s < nSegments; ++s)
    {
        float4 from(pos(rng), pos(rng), pos(rng), 0.f), to(pos(rng), pos(rng), pos(rng), 0.f);
        // Every fifth segment keeps one component constant, with the axis varying: s = 2 fixes z,
        // s = 7 fixes y, s = 12 fixes x. These reach the kernel's FLT_MAX branch for x, y and z; w
        // always takes it, being 0 at both ends.
        if (s % 5 == 2)
            to.s[s % 3] = from.s[s % 3];  // parallel to an axis
        segments[2 * s] = from;
        segments[2 * s + 1] = to;
    }

    const u64 nNodes = bvh->getNumNodes();
    // The buffer holds the host's node type directly, so the kernel's Node must have the same size
    // and field layout.
    cmx::Buffer<InplaceBVH::Node> nodes(device, nNodes);
    nodes.write(bvh->getNodes().begin(), nNodes);
    cmx::Buffer<float4> segs(device, segments.size());
    segs.write(segments.data(), segments.size());
    // More than the 749 boxes of all three trees together, so no segment's list is cut short. With
    // a smaller value the count could exceed the stored hits, and the comparison below would read
    // into the next segment's slots.
    const int maxHits = 800;
    cmx::Buffer<u32> hits(device, u64(nSegments) * maxHits);
    cmx::Buffer<int> counts(device, nSegments);

    for (u32 root : roots)
    {
        {
            cmx::Launcher launcher(device, kernel);
            // Buffers first and then constants, in the order of the kernel's parameters; the
            // entries marked true are those the kernel declares as __global const.
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&nodes, true), cmx::BufferInfo(&segs, true),
                                       cmx::BufferInfo(&hits), cmx::BufferInfo(&counts)};
            launcher.setBuffers(infos, 4);
            // The constants must also match the parameter types: two ints, then the u32 root.
            launcher.setConst(nSegments);
            launcher.setConst(maxHits);
            launcher.setConst(root);
            launcher.launch1D(nSegments, 64);
        }
        // The device buffer is reused for each root, so entries beyond a segment's count may be
        // left from an earlier walk; only the first deviceCounts[s] entries are compared.
        std::vector<u32> deviceHits(u64(nSegments) * maxHits);
        std::vector<int> deviceCounts(nSegments);
        hits.read(deviceHits.data(), deviceHits.size());
        counts.read(deviceCounts.data(), deviceCounts.size());
        cmx::finishDevice(device);

        int total = 0;
        for (int s = 0; s < nSegments; ++s)
        {
            Array<u32> host;
            bvh->castRay(segments[2 * s], segments[2 * s + 1], host, root);
            // The counts are asserted first because the loop below indexes the device hits by the
            // host's count.
            ASSERT_EQ(u64(deviceCounts[s]), host.getSize()) << "root " << root << " segment " << s;
            for (u64 h = 0; h < host.getSize(); ++h)
                ASSERT_EQ(deviceHits[u64(s) * maxHits + h], host[h]) << "root " << root << " segment " << s;
            total += deviceCounts[s];
        }
        // Guards against passing on nothing: two walks that both find no leaf would agree too.
        EXPECT_GT(total, 0) << "root " << root;
    }
}

// Runs each box function on the device and in the host build of the kernel text, over three
// hand-made cases followed by random ones.
TEST(BvhNodeKernels, BoxFunctionsAgreeWithTheHostBuild)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = walkProgramKernel("BoxKernel");
    ASSERT_NE(kernel, nullptr);

    std::mt19937 rng(3);
    std::vector<Aabb> a, b;
    std::vector<float4> segments;
    const Aabb unit(float4(0.f, 0.f, 0.f, 0.f), float4(1.f, 1.f, 1.f, 0.f));
    // Edge cases first: a segment ending exactly on a face, a box behind the segment, boxes
    // sharing only a face, a point on the boundary.
    a.push_back(unit);
    b.push_back(Aabb(float4(1.f, 0.f, 0.f, 0.f), float4(2.f, 1.f, 1.f, 0.f)));
    // Case 0: x runs from -1 to 0 and reaches the box's face at x = 0 only at its end, so the
    // entry fraction is 1. The second box begins at x = 1, where the first one ends.
    segments.insert(segments.end(), {float4(-1.f, 0.5f, 0.5f, 0.f), float4(0.f, 0.5f, 0.5f, 0.f)});
    a.push_back(unit);
    b.push_back(Aabb(float4(1.5f, 0.f, 0.f, 0.f), float4(2.f, 1.f, 1.f, 0.f)));
    // Case 1: x runs from -1 to -3, away from the box, and the second box begins at 1.5, leaving a
    // gap of 0.5.
    segments.insert(segments.end(), {float4(-1.f, 0.5f, 0.5f, 0.f), float4(-3.f, 0.5f, 0.5f, 0.f)});
    a.push_back(unit);
    b.push_back(unit);
    // Case 2: the start point has x = 1 and y = 0, so it lies on an edge of the unit box and must
    // count as inside.
    segments.insert(segments.end(), {float4(1.f, 0.f, 0.5f, 0.f), float4(2.f, 2.f, 2.f, 0.f)});
    // With the three cases above this makes 256, four full groups of 64.
    for (int i = 0; i < 253; ++i)
    {
        a.push_back(randomBox(rng, -2.f, 2.f, 2.f));
        b.push_back(randomBox(rng, -2.f, 2.f, 2.f));
        // Size 0 makes these boxes points; only their minimum corners are used, as the segment's
        // two ends.
        const Aabb s = randomBox(rng, -4.f, 4.f, 0.f), t = randomBox(rng, -4.f, 4.f, 0.f);
        segments.push_back(s.m_min);
        segments.push_back(t.m_min);
    }
    const int n = int(a.size());

    cmx::Buffer<Aabb> bufA(device, n), bufB(device, n), boxes(device, 4 * n);
    cmx::Buffer<float4> segs(device, segments.size()), out(device, n);
    bufA.write(a.data(), n);
    bufB.write(b.data(), n);
    segs.write(segments.data(), segments.size());
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&bufA, true), cmx::BufferInfo(&bufB, true),
                                   cmx::BufferInfo(&segs, true), cmx::BufferInfo(&out), cmx::BufferInfo(&boxes)};
        launcher.setBuffers(infos, 5);
        launcher.setConst(n);
        launcher.launch1D(n, 64);
    }
    std::vector<float4> deviceOut(n);
    std::vector<Aabb> deviceBoxes(4 * n);
    out.read(deviceOut.data(), n);
    boxes.read(deviceBoxes.data(), deviceBoxes.size());
    cmx::finishDevice(device);

    EXPECT_EQ(deviceOut[0].x, 1.f);  // ends on the face: entry at t = 1
    EXPECT_EQ(deviceOut[0].z, 1.f);  // shared face overlaps
    // FLT_MAX is what AabbIntersectSlow returns for a miss.
    EXPECT_EQ(deviceOut[1].x, FLT_MAX);
    EXPECT_EQ(deviceOut[1].y, 0.f);
    EXPECT_EQ(deviceOut[1].z, 0.f);
    EXPECT_EQ(deviceOut[2].w, 1.f);  // point on an edge of the box
    int hits = 0;
    for (int i = 0; i < n; ++i)
    {
        // The clk functions are the host build of the kernel text and take their own box type,
        // hence the conversion.
        const clk::Aabb ka = clk::toKernel(a[i]), kb = clk::toKernel(b[i]);
        const float4 from = segments[2 * i], to = segments[2 * i + 1];
        const float4 inv = float4(1.f) / (to - from);
        const float t = clk::AabbIntersectSlow(ka, &from, &to);
        // The device flushes denormals; entry fractions agree to a few ulp.
        if (t == FLT_MAX || deviceOut[i].x == FLT_MAX)
            EXPECT_EQ(deviceOut[i].x, t) << i;
        else
            EXPECT_NEAR(deviceOut[i].x, t, 1e-6f) << i;
        EXPECT_EQ(deviceOut[i].y, clk::AabbIntersect(ka, &from, &to, &inv) ? 1.f : 0.f) << i;
        EXPECT_EQ(deviceOut[i].z, clk::AabbOverlaps(ka, kb) ? 1.f : 0.f) << i;
        EXPECT_EQ(deviceOut[i].w, clk::AabbOverlapsPoint(&ka, from) ? 1.f : 0.f) << i;
        hits += deviceOut[i].y != 0.f;

        // Each function changes its box in place, so each starts from a fresh copy of a. The order
        // u, p, e, z in the array below must match the kernel's slots 4 * gid to 4 * gid + 3.
        clk::Aabb u = ka, p = ka, e = ka, z = ka;
        clk::AabbIncludeVolume(&u, &kb);
        clk::AabbIncludePoint(&p, from);
        clk::AabbExpandBy(&e, float4(0.5f));
        clk::AabbSetEmpty(&z);
        const clk::Aabb expected[] = {u, p, e, z};
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(std::memcmp(&deviceBoxes[4 * i + k], &expected[k], sizeof(Aabb)), 0) << i << " " << k;
    }
    // Requires 11 to 245 hits among the 256 cases, so that both outcomes of the intersection test
    // are well represented.
    EXPECT_GT(hits, 10);
    EXPECT_LT(hits, n - 10);
}

// Decodes a tree assembled by hand, byte by byte, so the expected values follow from the layout
// and not from a builder.
TEST(BvhNodeKernels, QuantizedNodesDecode)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = walkProgramKernel("QNodeKernel");
    ASSERT_NE(kernel, nullptr);

    const int count = 3;
    // 80 bytes precede the nodes: four ints at 0, the tree's box at 16, the inverse scale at 64;
    // bytes 48 to 63 stay zero. Each node takes 16 bytes, 128 in total.
    std::vector<u8> tree(80 + 16 * count, 0);
    // The second int is the node count that QBvh_getSize returns; the kernel stops at it, so it
    // needs no count argument.
    const int header[4] = {0, count, 0, 0};
    const Aabb treeBox(float4(-1.f, 2.f, 3.f, 0.25f), float4(10.f, 10.f, 10.f, 0.f));
    const float4 invScale(0.5f, 0.25f, 2.f, 0.f);
    std::memcpy(&tree[0], header, 16);
    std::memcpy(&tree[16], &treeBox, 32);
    std::memcpy(&tree[64], &invScale, 16);
    // Three words pack six 16-bit coordinates, low half first: minimum x, y, z, then maximum x, y,
    // z. Node 0 has minimum (1, 2, 3) and maximum (65535, 4, 5). In the fourth word the top bit
    // marks a leaf; the rest is its data, or the skip index of an inner node.
    const u32 nodes[count][4] = {
        {0x00020001u, 0xFFFF0003u, 0x00050004u, 3u},                // inner, skip to 3
        {0x00000000u, 0x00010000u, 0xFFFFFFFFu, 0x80000007u},       // leaf 7
        {0x12345678u, 0x9ABCDEF0u, 0x0F0F0F0Fu, 0x80000000u | 42u},  // leaf 42
    };
    std::memcpy(&tree[80], nodes, sizeof(nodes));

    cmx::Buffer<u8> buf(device, tree.size());
    buf.write(tree.data(), tree.size());
    // One record more than there are nodes: work-item 0 writes the node count into the last one.
    cmx::Buffer<uint4> info(device, count + 1);
    cmx::Buffer<Aabb> boxes(device, count);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&buf, true), cmx::BufferInfo(&info), cmx::BufferInfo(&boxes)};
        launcher.setBuffers(infos, 3);
        // A full group of 64 for three nodes; work-items 3 to 63 return at the kernel's size
        // check.
        launcher.launch1D(64, 64);
    }
    std::vector<uint4> gotInfo(count + 1);
    std::vector<Aabb> gotBoxes(count);
    info.read(gotInfo.data(), gotInfo.size());
    boxes.read(gotBoxes.data(), gotBoxes.size());
    cmx::finishDevice(device);

    EXPECT_EQ(gotInfo[count].x, u32(count));
    // Leaf data and next are read from the same 31 bits, so both are expected to equal expectData:
    // 3 is a skip index for the inner node, while 7 and 42 are leaf data.
    const u32 expectLeaf[] = {0, 1, 1}, expectData[] = {3, 7, 42};
    for (int i = 0; i < count; ++i)
    {
        EXPECT_EQ(gotInfo[i].x, expectLeaf[i]) << i;
        EXPECT_EQ(gotInfo[i].y, expectData[i]) << i;
        EXPECT_EQ(gotInfo[i].z, expectData[i]) << i;
        // No child index is stored: the first child directly follows its node, so the function
        // gives i + 1, for leaves too.
        EXPECT_EQ(gotInfo[i].w, u32(i + 1)) << i;
        const u32* d = nodes[i];
        const float q[6] = {float(d[0] & 0xffff), float(d[0] >> 16), float(d[1] & 0xffff),
                            float(d[1] >> 16),    float(d[2] & 0xffff), float(d[2] >> 16)};
        // Coordinate times inverse scale plus the tree's minimum: node 0's minimum becomes (1 *
        // 0.5 - 1, 2 * 0.25 + 2, 3 * 2 + 3) = (-0.5, 2.5, 9). The scales are powers of two and the
        // offsets small integers, so nothing is rounded and the byte comparison holds.
        const float4 mn = float4(q[0] * invScale.x, q[1] * invScale.y, q[2] * invScale.z, 0.f) + treeBox.m_min;
        const float4 mx = float4(q[3] * invScale.x, q[4] * invScale.y, q[5] * invScale.z, 0.f) + treeBox.m_min;
        expectSameBox(gotBoxes[i], Aabb(mn, mx), "quantized box", i);
    }
    // 0xFFFF decodes to 65535 times the inverse scale plus the tree minimum; w is the minimum's w.
    EXPECT_EQ(gotBoxes[0].m_max.x, 65535.f * 0.5f - 1.f);
    EXPECT_EQ(gotBoxes[2].m_max.w, 0.25f);
}

// Checks the 32-byte layout on two nodes written by hand; no hierarchy is built or walked.
TEST(BvhNodeKernels, CompactNodesReadBack)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* kernel = buildKernel("Orvell/ClKernels/BvhCompactNodeTest", "CompactNodeKernel",
                                      {getClKernelText("Math.cl"), getClKernelText("Aabb.cl"),
                                       getClKernelText("InplaceBvhCompact.cl"), kCompactNodes});
    ASSERT_NE(kernel, nullptr);

    // The first node is a leaf with data 5 and the end marker as its next link; the second is an
    // inner node with child 5 and next 9.
    const CompactNode nodes[] = {
        {{-1.f, -2.f, -3.f}, {1.f, 2.f, 3.f}, 0x80000005u, 0xFFFFFFFFu},
        {{0.f, 0.5f, 1.f}, {4.f, 5.f, 6.f}, 5u, 9u},
    };
    const int n = 2;
    cmx::Buffer<CompactNode> buf(device, n);
    buf.write(nodes, n);
    cmx::Buffer<uint4> info(device, n);
    cmx::Buffer<u32> child1(device, n);
    cmx::Buffer<Aabb> boxes(device, n);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&buf, true), cmx::BufferInfo(&info), cmx::BufferInfo(&child1),
                                   cmx::BufferInfo(&boxes)};
        launcher.setBuffers(infos, 4);
        launcher.setConst(n);
        // Only two work-items are needed; the kernel's check of gid against n keeps extra ones
        // from touching the two-element buffers.
        launcher.launch1D(n, 64);
    }
    std::vector<uint4> gotInfo(n);
    std::vector<u32> gotChild1(n);
    std::vector<Aabb> gotBoxes(n);
    info.read(gotInfo.data(), n);
    child1.read(gotChild1.data(), n);
    boxes.read(gotBoxes.data(), n);
    cmx::finishDevice(device);

    EXPECT_EQ(gotInfo[0].x, 1u);
    // The leaf bit is stripped: 0x80000005 gives 5.
    EXPECT_EQ(gotInfo[0].y, 5u);
    EXPECT_EQ(gotInfo[0].z, 0xFFFFFFFFu);
    EXPECT_EQ(gotInfo[1].x, 0u);
    EXPECT_EQ(gotInfo[1].w, 5u);
    EXPECT_EQ(gotChild1[1], 5u);  // one child link whatever the index
    EXPECT_EQ(gotInfo[1].z, 9u);
    // The expected w of 0 is supplied by NodeGetAabb, since the node stores none; the byte
    // comparison covers it.
    expectSameBox(gotBoxes[1], Aabb(float4(0.f, 0.5f, 1.f, 0.f), float4(4.f, 5.f, 6.f, 0.f)), "compact box", 1);
}
