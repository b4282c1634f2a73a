#pragma once

#include <orvellcommon/acc/AccBase.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class StreamBase;

// Binary bounding volume hierarchy over element boxes, one element per leaf. A tree over n
// elements fills 2n - 1 consecutive nodes in depth-first pre-order: the left child of node r
// is r + 1, the right child follows the left subtree, and every node's m_next is the node to
// visit after its subtree, so walks need no stack. Several trees can share the node array (the
// lower trees first, a top tree last from getRootIdx() on). Links are absolute indices: a tree
// moves by k nodes when k is added to the children of its inner nodes and to every m_next that
// is not INVALID_NODE.
class InplaceBVH : public TwoLevelAccBase
{
public:
    OV_DECLARE_ALLOCATOR(InplaceBVH)

    typedef InplaceBVHNode Node;

    // Largest node count that readNodes accepts from a stream.
    static constexpr u64 MAX_STREAM_NODES = u64(1) << 27;
    // readNodes without a known stream length.
    static constexpr u64 UNKNOWN_STREAM_LENGTH = ~u64(0);

    // Work record of the build: one range of elements and the node it becomes.
    struct BuildStruct
    {
        u32 m_nodeIdx;
        u32 m_leafStart;
        u32 m_nLeaves;
        u32 m_depth;
        Aabb m_space;
    };
    static_assert(sizeof(BuildStruct) == 48, "build record");

    InplaceBVH();
    ~InplaceBVH() override;

    // Writes the root index (4 bytes), the node count and capacity (8 bytes each), then the nodes.
    void write(StreamBase* stream) const override;

    // One tree over the n elements at nodes 0 .. 2n - 2 (nothing happens for n = 0).
    void build(const u32* leafData, const Aabb* aabbs, u32 n) override;
    // No nodes, root index -1; the storage is kept.
    void clear() override;
    // Walks the tree from node 0; boxes touching on a face overlap.
    int queryBox(const Aabb& box, u32* out, int maxOut) const override;
    void queryBox(const Aabb& box, Array<u32>& out) const override;
    // Leaves crossed by the segment, in walk order (depth first, left child first).
    int castRay(const float4& from, const float4& to, u32* out, int maxOut, u32 rootNodeIdx) const override;
    // Replaces the contents of out by the hits.
    void castRay(const float4& from, const float4& to, Array<u32>& out, u32 rootNodeIdx) const override;
    void castRay(const float4& from, const float4& to, RayCastCollectorBase& collector,
                 u32 rootNodeIdx) const override;

    // Builds a tree after the present nodes; its root index is the node count before the call.
    Node appendTree(const u32* leafData, const Aabb* aabbs, u32 n) override;
    // (Re)builds the top tree at getRootIdx() (the node count when still unset), dropping any
    // earlier top tree and keeping the nodes before it.
    Node buildTopLevel(const u32* leafData, const Aabb* aabbs, u32 n) override;
    // An unset root index becomes 0.
    void finalize() override;
    int getRootIdx() const override { return m_rootIdx; }
    // The index is not checked.
    Aabb getNodeAabb(u32 idx) const override { return m_nodes[idx].m_volume; }

    // Reads back what write wrote. streamBytes bounds the bytes the stream still holds. Counts
    // above MAX_STREAM_NODES, a count above the capacity, a record longer than the stream, a
    // root index outside the nodes and links that do not point forward inside the array are
    // refused with code 5 and a message; the hierarchy is then left as it was.
    virtual void readNodes(StreamBase* stream);
    void readNodes(StreamBase* stream, u64 streamBytes);

    u64 getNumNodes() const { return m_nodes.getSize(); }
    Node& getNode(u64 idx) { return m_nodes[idx]; }
    const Node& getNode(u64 idx) const { return m_nodes[idx]; }
    // The node array itself (count, elements, raw storage for upload and relocation).
    Array<Node>& getNodes() { return m_nodes; }
    const Array<Node>& getNodes() const { return m_nodes; }

    // Splits the elements at positions [start, start + n) of indices (ids into points) in the
    // middle of the longest axis of space, which must be the box of those points. Reorders
    // only those positions and returns numLeft: [start, start + numLeft) is the left child.
    // leftSpace and rightSpace receive the boxes of the two halves (n = 2 returns 1 at once
    // and leaves them empty). Elements on the cut go right. A node that cannot be cut
    // (extent below 100 ulp of 1, or a centre equal to a side) is halved in order.
    // An inconsistent space raises code 4; n below 2 raises code 4.
    static int split(const Aabb& space, u32 start, const float4* points, u32* indices, int n, Aabb& leftSpace,
                     Aabb& rightSpace);

    // The split of the hierarchy's build: a binned surface-area split over the element boxes for
    // ranges of 20 or more elements whose centre box has an area, else (or when that fails) the
    // middle split above. centers[i] is the centre of aabbs[i]; space is the box of the centres
    // of the range.
    static int splitSah(const Aabb& space, u32 start, const Aabb* aabbs, const float4* centers, u32* indices, int n,
                        Aabb& leftSpace, Aabb& rightSpace);

private:
    // Grows the node array by 2 nElems - 1 nodes and returns the first new index.
    u32 allocateNodes(u32 nElems);
    // Builds one tree into the existing nodes rootKey .. rootKey + 2 nElems - 2.
    Node buildAt(u32 rootKey, const u32* leafData, const Aabb* aabbs, u32 nElems);

    s32 m_rootIdx;
    Array<Node> m_nodes;
};
}  // namespace Orvell
