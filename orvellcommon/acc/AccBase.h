#pragma once
// What an acceleration structure over element boxes offers, and the receivers of the leaves that
// a segment query crosses.

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <cstddef>

namespace Orvell
{
// Receives every leaf that a segment crosses. push returns the fraction t of the whole segment
// that the walk keeps searching (1 keeps all of it). Collectors are plain objects on the
// caller's stack.
class RayCastCollectorBase
{
public:
    virtual void clear() = 0;
    virtual float push(u32 leafData) = 0;

protected:
    ~RayCastCollectorBase() = default;
};

// Keeps every reported leaf in report order.
class RayCastCollectorAll final : public RayCastCollectorBase
{
public:
    // Leaves the list as it is.
    void clear() override {}
    float push(u32 leafData) override
    {
        m_list.pushBack(leafData);
        return 1.f;
    }

    Array<u32> m_list;
};

// Stores into the caller's buffer up to its capacity; later leaves are dropped and count tells
// how many were kept.
class RayCastCollectorFixed final : public RayCastCollectorBase
{
public:
    RayCastCollectorFixed(u32* items, s32 capacity) : m_items(items), m_count(0), m_capacity(capacity) {}

    void clear() override { m_count = 0; }
    float push(u32 leafData) override
    {
        if (m_count < m_capacity)
            m_items[m_count++] = leafData;
        return 1.f;
    }

    u32* m_items;
    s32 m_count;
    s32 m_capacity;
};

// One node of the in-place hierarchy (InplaceBVH::Node), 48 bytes, uploaded unchanged to the
// kernels (struct Node of InplaceBvh.cl). A leaf has m_child[0] == 0 and its data word in
// m_child[1]; links are absolute node indices; m_next == INVALID_NODE ends a walk.
struct InplaceBVHNode
{
    static constexpr u32 INVALID_NODE = 0xFFFFFFFFu;

    Aabb m_volume;
    u32 m_next;
    u32 m_child[2];
    u32 m_padding;

    bool isLeaf() const { return m_child[0] == 0; }
    u32 getChild(int idx) const
    {
        OV_ASSERT(!isLeaf(), 15);
        return m_child[idx];
    }
    u32 getLeafData() const
    {
        OV_ASSERT(isLeaf(), 15);
        return m_child[1];
    }
    void setChild(int idx, u32 value)
    {
        OV_ASSERT(idx < 2, 4);
        m_child[idx] = value;
    }
    void setLeaf(u32 data)
    {
        m_child[1] = data;
        m_child[0] = 0;
    }
};
static_assert(sizeof(InplaceBVHNode) == 48, "hierarchy node size");
static_assert(alignof(InplaceBVHNode) == 16, "hierarchy node alignment");
static_assert(offsetof(InplaceBVHNode, m_volume) == 0 && offsetof(InplaceBVHNode, m_next) == 32 &&
                  offsetof(InplaceBVHNode, m_child) == 36 && offsetof(InplaceBVHNode, m_padding) == 44,
              "hierarchy node layout");

// An acceleration structure over element boxes, each element carrying a caller's data word.
class AccBase : public SerializableNode
{
public:
    OV_DECLARE_ALLOCATOR(AccBase)

    AccBase() : SerializableNode(NODE_OTHER) {}
    ~AccBase() override = default;

    virtual void build(const u32* leafData, const Aabb* aabbs, u32 n) = 0;
    virtual void clear() = 0;
    // Data of the leaves whose box overlaps box, at most maxOut of them; returns how many.
    virtual int queryBox(const Aabb& box, u32* out, int maxOut) const;
    // Appends the data of every leaf whose box overlaps box.
    virtual void queryBox(const Aabb& box, Array<u32>& out) const;
    // Data of the leaves whose box the segment from -> to crosses, walking from rootNodeIdx.
    virtual int castRay(const float4& from, const float4& to, u32* out, int maxOut, u32 rootNodeIdx) const = 0;
    virtual void castRay(const float4& from, const float4& to, Array<u32>& out, u32 rootNodeIdx) const = 0;
    virtual void castRay(const float4& from, const float4& to, RayCastCollectorBase& collector,
                         u32 rootNodeIdx) const = 0;
};

// An acceleration structure that holds lower trees and a top tree over them in one node array.
class TwoLevelAccBase : public AccBase
{
public:
    OV_DECLARE_ALLOCATOR(TwoLevelAccBase)

    // Per-instance record of a two-level structure (defined with the two-level ray cast).
    struct NodeData;

    explicit TwoLevelAccBase(s32 kind) : m_kind(kind) {}
    ~TwoLevelAccBase() override = default;

    // Both return a node whose volume is the box of the new root; its other fields carry nothing.
    virtual InplaceBVHNode appendTree(const u32* leafData, const Aabb* aabbs, u32 n) = 0;
    virtual InplaceBVHNode buildTopLevel(const u32* leafData, const Aabb* aabbs, u32 n) = 0;
    virtual void finalize() = 0;
    virtual int getRootIdx() const = 0;
    virtual Aabb getNodeAabb(u32 idx) const = 0;
    // The box of the whole scene; kept for implementations that want it.
    virtual void setWorldAabb(const Aabb& box) { (void)box; }

protected:
    s32 m_kind;
};
}  // namespace Orvell
