/*
 * Builds and refits a two-level hierarchy of wide nodes for ray casts on the device, and launches
 * the kernels that walk it. A build copies each needed mesh tree into its own block, appends a top
 * level over shapes and over the faces of some unmoving meshes, and uploads the array to the
 * holder's node buffer. A refit rewrites just that top level in mapped device memory, trusting the
 * root index and slot count of the last build. Casts share those fields too, so a build must come
 * first. Curve shapes go through a separate function object after the triangle work.
 */
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrtgpu/KernelPrograms.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/CurveRayCastFunc.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/sort/RadixSort.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Orvell
{
namespace
{
const char* const kFatNodeProgram = "Orvell/ClKernels/RayCastFatNodeKernels";

// The words of an inner node's two slots.
float* innerWords(FatNode* first)
{
    // The words run on into the slot after first, so the caller must own both. A leaf owns one
    // slot, and reading it this way would run into its neighbour.
    return reinterpret_cast<float*>(first);
}

const float* innerWords(const FatNode* first)
{
    return reinterpret_cast<const float*>(first);
}

// Where the link of child k sits among an inner node's words.
int linkWord(int k)
{
    // Words 0 to 11 hold the box minima and 16 to 27 the maxima, so the links fill the gaps:
    // children 0, 1 and 2 at 12, 13 and 14, child 3 at 28. Word 15 is skipped and stays zero as
    // makeInner() left it.
    return k < 3 ? 12 + k : 28;
}

// The children of inner node j of a binary tree as one collapsed node: j's two, then, while fewer
// than FatNode::WIDTH, the inner child with the largest box surface replaced by its two children.
int collapsedChildren(const InplaceBVH& bvh, u32 j, u32* out)
{
    // Node j must be an inner node. The result depends on the tree alone, so fatNodeSlots() and
    // layoutFatNodes() open the same nodes and agree on the slot count. The return value lies
    // between 2 and FatNode::WIDTH.
    const InplaceBVH::Node& src = bvh.getNode(j);
    out[0] = src.getChild(0);
    out[1] = src.getChild(1);
    int n = 2;
    while (n < FatNode::WIDTH)
    {
        int best = -1;
        // Starting below zero lets an inner child with a flat box of area 0 still be opened. On
        // equal areas the strict comparison keeps the earlier child.
        float bestArea = -1.f;
        for (int k = 0; k < n; ++k)
        {
            if (bvh.getNode(out[k]).isLeaf())
                continue;
            const float area = bvh.getNodeAabb(out[k]).getSurfaceArea();
            if (area > bestArea)
            {
                bestArea = area;
                best = k;
            }
        }
        // Just leaves are left, so the node stays narrower than WIDTH and its other child places
        // remain missing.
        if (best < 0)
            break;
        const InplaceBVH::Node& open = bvh.getNode(out[best]);
        // The first grandchild takes the opened child's place and the second goes to the end. With
        // inner children A (area 10) and B (area 6), opening A gives A0, B, A1; if B then has the
        // largest box among the inner ones, the result is A0, B0, A1, B1.
        out[best] = open.getChild(0);
        out[n++] = open.getChild(1);
    }
    return n;
}

// Copies a mesh's tree into its block of fat nodes.
struct CopyTransformJob
{
    static void run(InplaceBVH* bvh, ShapeBase* shape, FatNode* dst, unsigned int offset, WorldBase const* world)
    {
        (void)offset;
        ProfScope scope(world != nullptr ? world->getProfData() : nullptr, "CopyTransformJob");
        (void)copyTreeToFatNodes(*bvh, shape, dst);
    }
};

// The box of a leaf's triangle or quad.
Aabb faceLeafBox(const FatNode& leaf)
{
    Aabb box;
    box.setEmpty();
    // The box must start empty, or the origin could be counted in. A triangle stops at three
    // corners because its fourth is zero in the leaf and would stretch the box to the origin.
    for (int c = 0; c < (leaf.getPrimType() == FACE_QUAD ? 4 : 3); ++c)
        box.includePoint(leaf.getVertex(c));
    return box;
}

// Faces (triangles and quads) of a tree: its leaves.
u64 countTreeFaces(const InplaceBVH& bvh)
{
    // Leaves with other face types are counted as well, although placeFacesInWorld() skips them.
    // The count is therefore an upper bound, which is what the sizing of the world-space leaf
    // array needs.
    u64 count = 0;
    for (u64 j = 0; j < bvh.getNumNodes(); ++j)
        count += bvh.getNode(j).isLeaf() ? 1 : 0;
    return count;
}

// Sets the corners of the world-space leaf d of face faceIdx of shape, placed as the kernels place
// the shape at rest (Scene_transform) by placement.
void placeCornersInWorld(ShapeBase& shape, u32 faceIdx, const ShapeMotion& placement, FatNode& d)
{
    // Touches just the corners and leaves the leaf's indices and type alone, so it serves both a
    // new leaf in placeFacesInWorld() and an existing one that update() moves.
    const Face* face = shape.getFace(int(faceIdx));
    OV_ASSERT(face != nullptr, "face of a hierarchy leaf", 5);
    const float4* vertices = shape.getVertices();
    const u64 nVertices = shape.getNumVertices();
    const int corners = face->m_type == FACE_QUAD ? 4 : 3;
    for (int k = 0; k < corners; ++k)
    {
        const s32 v = face->m_v[k];
        OV_ASSERT(vertices != nullptr && v >= 0 && u64(v) < nVertices, "face vertex index", 5);
        // The order matters: the local rotation comes first, then the scale along the axes it
        // leads to, then the shape's rotation and last the translation. Swapping scale and
        // rotation would give another shape when the scale is not uniform.
        d.setVertex(k, qtRotate(placement.m_rotation, placement.localRotate(vertices[v]) * placement.m_scale) +
                           placement.m_translation);
    }
}

// Writes the world-space leaves of a mesh without motion into dst: one per triangle or quad of its
// tree, placed by its record. Returns how many it wrote.
u64 placeFacesInWorld(ShapeBase& shape, u32 shapeIdx, const cl::ShapeData& record, FatNode* dst)
{
    // The shape needs a tree, and dst needs room for as many leaves as countTreeFaces() reports.
    // The placement is read once, which is enough because these meshes do not move.
    const InplaceBVH& bvh = *shape.getBvh();
    const ShapeMotion placement = motionOf(record);
    u64 count = 0;
    for (u64 j = 0; j < bvh.getNumNodes(); ++j)
    {
        const InplaceBVH::Node& src = bvh.getNode(j);
        if (!src.isLeaf())
            continue;
        const u32 faceIdx = src.getLeafData();
        const Face* face = shape.getFace(int(faceIdx));
        OV_ASSERT(face != nullptr, "face of a hierarchy leaf", 5);
        if (face->m_type != FACE_TRIANGLE && face->m_type != FACE_QUAD)
            continue;
        FatNode& d = dst[count++];
        // Clearing first gives a triangle a zero fourth corner instead of leftovers from the
        // array.
        std::memset(static_cast<void*>(&d), 0, sizeof(d));
        d.m_child0 = faceIdx;
        d.m_child1 = u32(face->m_type);
        // The shape index travels with the face, since a world-space leaf sits directly in the top
        // level with no shape leaf above it. update() reads it back to find the shape whose
        // placement it must apply.
        d.m_xx2 = s32(shapeIdx);
        d.m_isLeaf = FatNode::WORLD_FACE;
        placeCornersInWorld(shape, faceIdx, placement, d);
    }
    return count;
}
// The work items of a cast and their group size: the traversal keeps a stack slice per work item
// in local memory, for groups of at most 64, and the rest of each item's stack (stackSize
// entries) in the work buffer.
struct CastLaunch
{
    int nThreads;
    int localSize;
};

CastLaunch castLaunch(const LaunchSize& launchSize, const cmx::Buffer<u32>* stack, u32 stackSize)
{
    // A launch of 64 by 32 with groups of 8 by 8 gives 2048 work items in groups of 64. Groups of
    // 16 by 16 would be 256 and are cut to 64.
    const CastLaunch c = {launchSize.m_globalX * launchSize.m_globalY,
                          std::min(launchSize.m_localX * launchSize.m_localY, 64)};
    OV_ASSERT(c.nThreads >= 0, "launch size", 4);
    OV_ASSERT(c.localSize > 0, "ray casts need a group size", 4);
    OV_ASSERT(stack != nullptr, 14);
    // The buffer must hold stackSize entries per work item plus one more per item. For 2048 items
    // and a stackSize of 32 that is 65536 + 2048 = 67584. The product is formed in 64 bits so that
    // large launches do not wrap.
    OV_ASSERT(stack->getSize() >= (u64(c.nThreads) * stackSize + u64(c.nThreads)), 5);
    return c;
}

// The nine scene buffers, read only, as the cast kernels take them after the hierarchy.
void bindSceneBuffers(cmx::Launcher& launcher, WorldRTGpu* world)
{
    // Callers bind the node buffer before this and the ray buffers after it. Kernel arguments are
    // matched by position, so that sequence must stay in step with the kernels.
    cmx::BufferInfo scene[9];
    for (int k = 0; k < 9; ++k)
    {
        OV_ASSERT(world->m_sceneBuffers[k] != nullptr, "scene buffer", 14);
        scene[k] = cmx::BufferInfo(world->m_sceneBuffers[k], true);
    }
    launcher.setBuffers(scene, 9);
}
}  // namespace

// ---------------------------------------------------------------------------------------------

void FatNode::makeInner()
{
    // Clears this slot and the one after it, so the node must have two slots reserved. The zeros
    // also leave m_isLeaf at 0, which is how the walks here tell an inner node from a leaf.
    std::memset(static_cast<void*>(this), 0, 2 * sizeof(FatNode));
    for (int k = 0; k < WIDTH; ++k)
    {
        Aabb empty;
        empty.setEmpty();
        // Zeroed words would read as a box at the origin with a link to node 0, so the child
        // places are explicitly marked missing until setChild() fills them.
        setChild(k, empty, FatNodeRayCastFunc::INVALID);
    }
}

void FatNode::setChild(int k, const Aabb& box, u32 link)
{
    // The node must have gone through makeInner() or already be an inner node, as the writes reach
    // into its second slot.
    OV_ASSERT(k >= 0 && k < WIDTH, "inner node child", 4);
    float* w = innerWords(this);
    // A child counts as missing for an INVALID link or for an empty box, even if its link was
    // valid. The two parts of the record thus agree: a missing child has neither planes nor a
    // link.
    const bool missing = link == FatNodeRayCastFunc::INVALID || box.m_min.x > box.m_max.x;
    // Ordered comparisons with NaN are false, so a box test built on them cannot report a hit for
    // a missing child.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (int a = 0; a < 3; ++a)
    {
        // Planes are grouped by axis, with the children side by side. For child 2 the y minimum
        // goes to word 4 + 2 = 6 and the y maximum to word 16 + 4 + 2 = 22.
        w[4 * a + k] = missing ? nan : box.m_min.s[a];
        w[16 + 4 * a + k] = missing ? nan : box.m_max.s[a];
    }
    const u32 l = missing ? FatNodeRayCastFunc::INVALID : link;
    // The bits are copied, not converted: turning a u32 into a float would round large links.
    // getLink() undoes this with the same copy.
    std::memcpy(&w[linkWord(k)], &l, sizeof(l));
}

Aabb FatNode::getChildBox(int k) const
{
    OV_ASSERT(k >= 0 && k < WIDTH, "inner node child", 4);
    const float* w = innerWords(this);
    // For a missing child the planes come back as NaN, not as an empty box, so test getLink()
    // against INVALID before using the result.
    return Aabb(make_float4(w[k], w[4 + k], w[8 + k], 0.f), make_float4(w[16 + k], w[20 + k], w[24 + k], 0.f));
}

u32 FatNode::getLink(int k) const
{
    OV_ASSERT(k >= 0 && k < WIDTH, "inner node child", 4);
    u32 l = 0;
    std::memcpy(&l, &innerWords(this)[linkWord(k)], sizeof(l));
    return l;
}

float4 FatNode::getVertex(int k) const
{
    // The four corner arrays hold corners 0 to 3 in this order, and setVertex() uses the same
    // mapping. Just x, y and z are stored; w is set to 1 on reading.
    const float* v = k == 0 ? m_mi0 : k == 1 ? m_mi1 : k == 2 ? m_ma0 : m_ma1;
    return make_float4(v[0], v[1], v[2], 1.f);
}

void FatNode::setVertex(int k, const float4& v)
{
    float* d = k == 0 ? m_mi0 : k == 1 ? m_mi1 : k == 2 ? m_ma0 : m_ma1;
    d[0] = v.x;
    d[1] = v.y;
    d[2] = v.z;
}

// Counts what layoutFatNodes() will write without writing it: one slot per leaf, two per collapsed
// inner node. A root over two inner nodes with two leaves each collapses to one inner node with
// four leaves, so 2 + 4 = 6 slots. A tree that is a single leaf takes 1, an empty one 0.
u64 fatNodeSlots(const InplaceBVH& bvh)
{
    if (bvh.getNumNodes() == 0)
        return 0;
    u64 slots = 0;
    // An explicit list replaces recursion, so a deep, unbalanced tree cannot exhaust the call
    // stack.
    std::vector<u32> pending{0u};
    u32 children[FatNode::WIDTH];
    while (!pending.empty())
    {
        const u32 j = pending.back();
        pending.pop_back();
        if (bvh.getNode(j).isLeaf())
        {
            ++slots;
            continue;
        }
        slots += 2;
        const int n = collapsedChildren(bvh, j, children);
        pending.insert(pending.end(), children, children + n);
    }
    return slots;
}

// Writes the collapsed tree from slot 0 of fatNodes, which must have room for fatNodeSlots(bvh)
// slots, and returns the slots used. linkBase is added to each link: mesh blocks pass 0 and get
// links relative to the block, the top level passes its root index and gets links into the whole
// array. The leaf callback receives the binary node's index and a zeroed slot.
u64 layoutFatNodes(const InplaceBVH& bvh, FatNode* fatNodes, u32 linkBase,
                   const std::function<void(u32, FatNode&)>& leaf)
{
    if (bvh.getNumNodes() == 0)
        return 0;
    // (binary node, its slot): a node's children get their slots when it is written.
    std::vector<std::pair<u32, u64>> pending{{0u, 0u}};
    // The first free slot after the root. For an inner root over four leaves the root takes slots
    // 0 and 1, the leaves 2 to 5, and 6 is returned.
    u64 next = bvh.getNode(0).isLeaf() ? 1 : 2;
    u32 children[FatNode::WIDTH];
    while (!pending.empty())
    {
        const std::pair<u32, u64> at = pending.back();
        pending.pop_back();
        FatNode& d = fatNodes[at.second];
        if (bvh.getNode(at.first).isLeaf())
        {
            std::memset(static_cast<void*>(&d), 0, sizeof(d));
            leaf(at.first, d);
            continue;
        }
        d.makeInner();
        const int n = collapsedChildren(bvh, at.first, children);
        for (int k = 0; k < n; ++k)
        {
            // Checked before the narrowing to u32, so a link can neither wrap nor equal the
            // INVALID marker, which would make a real child look missing.
            OV_ASSERT(linkBase + next < u64(FatNodeRayCastFunc::INVALID), "too many hierarchy nodes", 4);
            d.setChild(k, bvh.getNodeAabb(children[k]), u32(linkBase + next));
            pending.push_back({children[k], next});
            // Slots are handed out while the parent is written, so siblings lie in sequence and a
            // child's slot is larger than its parent's. update() asserts this order.
            next += bvh.getNode(children[k]).isLeaf() ? 1 : 2;
        }
    }
    return next;
}

u64 copyTreeToFatNodes(const InplaceBVH& bvh, ShapeBase* shape, FatNode* fatNodes)
{
    const float4* vertices = shape->getVertices();
    const u64 nVertices = shape->getNumVertices();
    // Vertices stay in the shape's own space, and links count from the start of the block. The
    // block therefore depends on neither the shape's placement nor its position in the array, and
    // instances can share it.
    return layoutFatNodes(bvh, fatNodes, 0u, [&](u32 j, FatNode& d) {
        const u32 faceIdx = bvh.getNode(j).getLeafData();
        const Face* face = shape->getFace(int(faceIdx));
        OV_ASSERT(face != nullptr, "face of a hierarchy leaf", 5);
        d.m_child0 = faceIdx;
        d.m_child1 = u32(face->m_type);
        d.m_isLeaf = 1;
        // Only triangles and quads are ever hit; other faces keep no vertices.
        if (face->m_type != FACE_TRIANGLE && face->m_type != FACE_QUAD)
            return;
        const int corners = face->m_type == FACE_QUAD ? 4 : 3;
        for (int k = 0; k < corners; ++k)
        {
            const s32 v = face->m_v[k];
            OV_ASSERT(vertices != nullptr && v >= 0 && u64(v) < nVertices, "face vertex index", 5);
            d.setVertex(k, vertices[v]);
        }
    });
}

// Finds the largest number of nodes that can wait on a traversal stack on the way to a leaf. Links
// are relative to base: callers pass the block's start for a mesh block and 0 for the top level,
// whose links are already absolute.
u32 fatNodePending(const FatNode* nodes, u32 root, u32 base)
{
    u32 deepest = 0;
    std::vector<std::pair<u32, u32>> pending{{root, 0u}};
    while (!pending.empty())
    {
        const std::pair<u32, u32> at = pending.back();
        pending.pop_back();
        const FatNode& f = nodes[at.first];
        if (f.m_isLeaf != 0)
        {
            deepest = std::max(deepest, at.second);
            continue;
        }
        u32 n = 0;
        for (int k = 0; k < FatNode::WIDTH; ++k)
            n += f.getLink(k) != FatNodeRayCastFunc::INVALID ? 1 : 0;
        for (int k = 0; k < FatNode::WIDTH; ++k)
            if (f.getLink(k) != FatNodeRayCastFunc::INVALID)
                pending.push_back({f.getLink(k) + base, at.second + n - 1});
    }
    return deepest;
}

// Counts the inner nodes on the longest path from root to leaf. The callback returns false for a
// leaf, and otherwise writes both child indices. A lone leaf gives 0, a root over two leaves gives
// 1.
u32 treeInnerDepth(u32 root, const std::function<bool(u32, u32*, u32*)>& children)
{
    u32 deepest = 0;
    std::vector<std::pair<u32, u32>> pending{{root, 0u}};
    while (!pending.empty())
    {
        const std::pair<u32, u32> at = pending.back();
        pending.pop_back();
        u32 c0 = 0, c1 = 0;
        if (!children(at.first, &c0, &c1))
        {
            deepest = std::max(deepest, at.second);
            continue;
        }
        pending.push_back({c0, at.second + 1});
        pending.push_back({c1, at.second + 1});
    }
    return deepest;
}

// ---------------------------------------------------------------------------------------------

FatNodeRayCastAccel::FatNodeRayCastAccel(cmx::Device* device)
    : DefaultRayCastAccel(device), m_curveBuffer(new cmx::Buffer<char>(device, 0, cmx::BUFFER, cmx::MEMTAG_UNTAGGED))
{
}

FatNodeRayCastAccel::~FatNodeRayCastAccel()
{
    // The constructor creates this buffer, and it belongs to the holder alone; clones get a buffer
    // of their own.
    delete m_curveBuffer;
}

u64 FatNodeRayCastAccel::getMemorySize() const
{
    return DefaultRayCastAccel::getMemorySize() + m_curveBuffer->getByteSize();
}

RayCastAccelBase* FatNodeRayCastAccel::cloneToDevice(cmx::Device* device) const
{
    // Held by a unique_ptr until both copies are done, so an exception from either frees the
    // half-filled holder. After release() the caller owns it.
    std::unique_ptr<FatNodeRayCastAccel> copy(new FatNodeRayCastAccel(device));
    copyDeviceBytes(*m_nodeBuffer, copy->m_nodeBuffer, device);
    copyDeviceBytes(*m_curveBuffer, copy->m_curveBuffer, device);
    return copy.release();
}

// ---------------------------------------------------------------------------------------------

// The function is the curve function's creator: its release in the destructor is the last.
FatNodeRayCastFunc::FatNodeRayCastFunc() : m_curveFunc(new CurveRayCastFunc()) {}

FatNodeRayCastFunc::~FatNodeRayCastFunc()
{
    m_curveFunc->release();
}

int FatNodeRayCastFunc::build(CompileContext* context, WorldRTGpu* world, CompiledSceneData* sceneData,
                              ThreadPool* threadPool, cmx::Device* device, RayCastAccelBase** accelSlot)
{
    const RayCastBuildInput in = getRayCastBuildInput(context, sceneData);
    return buildShapes(*in.m_shapes, in.m_shutterInterval, in.m_shapeData, world, threadPool, device, accelSlot);
}

// The steps depend on each other: choose the world-space meshes, fix the offset of each block,
// fill the blocks, hand the offsets to the records, then build the top level behind the blocks,
// size the stack and upload. The world-space choice comes first because it decides which meshes
// need no block.
int FatNodeRayCastFunc::buildShapes(const Array<ShapeBase*>& shapes, float shutterInterval, cl::ShapeData* shapeData,
                                    WorldRTGpu* world, ThreadPool* threadPool, cmx::Device* device,
                                    RayCastAccelBase** accelSlot)
{
    OV_ASSERT(accelSlot != nullptr, "accel", 14);
    // The holder of this function keeps the curve data too; any other holder is replaced.
    if (dynamic_cast<FatNodeRayCastAccel*>(*accelSlot) == nullptr)
    {
        // The slot is nulled between delete and new, so if the allocation throws the caller is not
        // left with a pointer to a freed holder.
        delete *accelSlot;
        *accelSlot = nullptr;
        *accelSlot = new FatNodeRayCastAccel(device);
    }
    FatNodeRayCastAccel* dst = static_cast<FatNodeRayCastAccel*>(*accelSlot);
    OV_ASSERT(dst->m_nodeBuffer != nullptr && dst->m_curveBuffer != nullptr, "dst", 14);
    const u64 n = shapes.getSize();
    OV_ASSERT(n == 0 || shapeData != nullptr, "shapeData", 14);

    if (n == 0)
    {
        // Resets what casts and update() read, so nothing of an earlier scene is used. With
        // m_nTopLeaves at 0 a later update() skips the refit.
        m_worldShapes.clear();
        m_rootIdx = 0;
        m_nTopLeaves = 0;
        m_nTopSlots = 0;
        m_stackDepth = 1;
        m_globalStackSize = FAT_NODE_STACK_SIZE;
        // A fresh holder starts with an empty node buffer, which cast() answers with misses. From
        // here dst points to freed memory, so the curve build is given *accelSlot.
        delete *accelSlot;
        *accelSlot = nullptr;
        *accelSlot = new FatNodeRayCastAccel(device);
        m_curveFunc->build(shapes, shapeData, *accelSlot);
        return 0;
    }

    ProfData* prof = world != nullptr ? world->getProfData() : nullptr;
    // Meshes without motion whose faces go into the top level in world space; those that an
    // instance shares still get their block.
    Array<u8> inWorld;
    Array<u8> shared;
    inWorld.resize(n, false);
    shared.resize(n, false);
    m_worldShapes.clear();
    for (u64 i = 0; i < n; ++i)
    {
        inWorld[i] = 0;
        shared[i] = 0;
    }
    for (u64 i = 0; i < n; ++i)
        if (shapes[i]->getShapeType() == SHAPE_INSTANCED)
        {
            // A base outside the list marks nothing; the loop that shares offsets handles that
            // case.
            const s64 base = shapes[i]->getBaseShapeIdx();
            if (base >= 0 && u64(base) < n)
                shared[u64(base)] = 1;
        }
    u64 worldFaces = 0;
    // Meshes are taken in list order while they fit the budget, and one that does not fit is
    // passed over without ending the loop. With a budget of 100 and meshes of 60, 50 and 40 faces,
    // the first and third are taken.
    for (u64 i = 0; m_meshesInWorld && i < n; ++i)
    {
        const InplaceBVH* bvh = shapes[i]->getBvh();
        const int type = shapes[i]->getShapeType();
        if (bvh == nullptr || bvh->getNumNodes() == 0 || type == SHAPE_CURVE || type == SHAPE_INSTANCED ||
            motionOf(shapeData[i]).isMoving() || shapes[i]->getVertices() == nullptr)
            continue;
        const u64 faces = countTreeFaces(*bvh);
        if (worldFaces + faces > WORLD_FACES_BUDGET)
            continue;
        worldFaces += faces;
        // The budget counter, this flag and m_worldShapes change together: the flag steers this
        // build, the list is what canRefit() and the casts consult later.
        inWorld[i] = 1;
        m_worldShapes.pushBack(u32(i));
    }

    Array<u32> offsets;
    offsets.resize(n, false);
    {
        ProfScope scope(prof, "allocate");
        u64 total = 0;
        for (u64 i = 0; i < n; ++i)
        {
            offsets[i] = INVALID;
            const InplaceBVH* bvh = shapes[i]->getBvh();
            // A mesh whose faces go into the top level needs no block unless an instance refers to
            // it. INVALID then marks the shape as having nothing to walk.
            if (bvh == nullptr || bvh->getNumNodes() == 0 || (inWorld[i] != 0 && shared[i] == 0))
                continue;
            const u64 slots = fatNodeSlots(*bvh);
            OV_ASSERT(total + slots + 3 * n < u64(INVALID), "too many hierarchy nodes", 4);
            offsets[i] = u32(total);
            total += slots;
        }
        // The top level: a slot per leaf, two per inner node (fewer than leaves).
        OV_ASSERT(total + 3 * (n + worldFaces) < u64(INVALID), "too many hierarchy nodes", 4);
        // Reserves the worst case, since the real top level is not known yet. Four leaves need at
        // most 4 slots plus two for each of 3 inner nodes, 10 in total and below 3 * 4. The array
        // is cut to the used size after the layout.
        m_fatNodes.resize(total + 3 * (n + worldFaces), false);
        // The top level begins right after the last block, so this is both its root and the number
        // of slots taken by blocks.
        m_rootIdx = u32(total);
    }

    {
        ProfScope scope(prof, "transform");
        Array<SortData> order;
        order.resize(n, false);
        // The sort key is unsigned, so a negative face count is raised to 0; otherwise -1 would
        // become 4294967295 and sort as the largest mesh.
        for (u64 i = 0; i < n; ++i)
            order[i] = SortData{u32(std::max(shapes[i]->getNumFaces(), 0)), u32(i)};
        radixSort32(order.begin(), int(n));
        for (u64 k = 0; k < n; ++k)
        {
            const u32 i = order[k].m_value;
            if (offsets[i] == INVALID)
                continue;
            InplaceBVH* bvh = shapes[i]->getBvh();
            // The offsets are settled and the array has its size, so the jobs write to separate
            // ranges and need no lock. The array must not be resized before they are done, as that
            // could move the memory under these pointers.
            FatNode* block = m_fatNodes.begin() + offsets[i];
            const WorldBase* owner = world;
            if (threadPool != nullptr)
                threadPool->pushJob(makeJob<CopyTransformJob>(bvh, shapes[i], block, offsets[i], owner),
                                    ThreadPool::GLOBAL_QUEUE);
            else
                CopyTransformJob::run(bvh, shapes[i], block, offsets[i], owner);
        }
        if (threadPool != nullptr)
        {
            threadPool->start(threadPool->getNumThreads());
            // The blocks must be complete here, because the stack depth is measured on them and
            // they are uploaded further down.
            threadPool->wait();
        }
    }

    // Instances share the block of the shape they instance.
    for (u64 i = 0; i < n; ++i)
    {
        if (shapes[i]->getShapeType() == SHAPE_INSTANCED)
        {
            // A base of -1 leaves the instance with whatever block it has itself. Other indices
            // outside the list give INVALID, and the top level then leaves the instance out.
            const s64 base = shapes[i]->getBaseShapeIdx();
            if (base != -1)
                offsets[i] = base >= 0 && u64(base) < n ? offsets[u64(base)] : INVALID;
        }
        // The records of curve shapes are left alone here, as the curve build at the end fills in
        // their m_rootIdx.
        if (shapes[i]->getShapeType() != SHAPE_CURVE)
            shapeData[i].m_rootIdx = offsets[i];
    }

    // Top level over the shapes that have a block to walk and over the faces placed in world
    // space; curves go to the curve pass. Leaf k of the tree is entry k of the lists: a shape
    // (face INVALID) or a face of a shape.
    struct TopLeaf
    {
        u32 m_shape;
        u32 m_face;
    };
    Array<TopLeaf> leaves;
    Array<u32> leafData;
    Array<Aabb> leafBoxes;
    Array<FatNode> worldLeaves;
    leaves.resize(n + worldFaces, false);
    leafData.resize(n + worldFaces, false);
    leafBoxes.resize(n + worldFaces, false);
    worldLeaves.resize(worldFaces, false);
    u64 nLeaves = 0;
    u64 nWorldLeaves = 0;
    for (u64 i = 0; i < n; ++i)
    {
        if (shapes[i]->getShapeType() == SHAPE_CURVE)
            continue;
        // This test must come before the offset test: a mesh that is also instanced has a valid
        // block, and would otherwise enter the top level twice, as faces and as a shape.
        if (inWorld[i] != 0)
        {
            nWorldLeaves += placeFacesInWorld(*shapes[i], u32(i), shapeData[i], worldLeaves.begin() + nWorldLeaves);
            continue;
        }
        if (offsets[i] == INVALID)
            continue;
        const cl::ShapeData& s = shapeData[i];
        const ShapeMotion motion = motionOf(s);
        leaves[nLeaves] = TopLeaf{u32(i), INVALID};
        leafData[nLeaves] = u32(nLeaves);
        // update() computes this box with the same call, but takes the motion from the shape
        // instead of its record.
        leafBoxes[nLeaves] = sweepShapeBox(shapes[i]->getLocalAabb(), motion, shutterInterval);
        ++nLeaves;
    }
    for (u64 k = 0; k < nWorldLeaves; ++k)
    {
        leaves[nLeaves] = TopLeaf{INVALID, u32(k)};
        leafData[nLeaves] = u32(nLeaves);
        leafBoxes[nLeaves] = faceLeafBox(worldLeaves[k]);
        ++nLeaves;
    }
    u32 depth = 1;
    if (nLeaves > 0)
    {
        InplaceBVH top;
        // The leaf data is the entry's own position in the lists, so getLeafData() leads back to
        // the right TopLeaf after the tree has reordered them.
        top.build(leafData.begin(), leafBoxes.begin(), u32(nLeaves));
        m_nTopSlots = layoutFatNodes(top, m_fatNodes.begin() + m_rootIdx, m_rootIdx, [&](u32 j, FatNode& d) {
            const TopLeaf& leaf = leaves[top.getNode(j).getLeafData()];
            if (leaf.m_face != INVALID)
                d = worldLeaves[leaf.m_face];
            else
            {
                d.m_isLeaf = 1;
                d.m_child0 = leaf.m_shape;
            }
        });
        // Drops the unused part of the worst-case reservation, so the upload is no larger than
        // needed.
        m_fatNodes.resize(m_rootIdx + m_nTopSlots, true);
        // The deepest walk: the top level's pending nodes, then those of the deepest block below
        // it, and one entry to spare.
        // Each block once (instances share their base's), found in constant time: a scene of many
        // shapes has as many blocks.
        u32 deepestBlock = 0;
        std::unordered_set<u32> seen;
        for (u64 k = 0; k < nLeaves; ++k)
        {
            if (leaves[k].m_face != INVALID)
                continue;
            const u32 base = offsets[leaves[k].m_shape];
            if (!seen.insert(base).second)
                continue;
            deepestBlock = std::max(deepestBlock, fatNodePending(m_fatNodes.begin(), base, base));
        }
        // With 5 nodes waiting in the top level and 9 in the deepest block the result is 1 + 5 + 9
        // = 15. The sum is needed because the top level's waiting nodes stay on the stack while a
        // block is walked.
        depth = 1 + fatNodePending(m_fatNodes.begin(), m_rootIdx, 0u) + deepestBlock;
    }
    else
        m_nTopSlots = 0;
    m_nTopLeaves = nLeaves;
    m_stackDepth = depth;
    // Just the part that does not fit in local memory goes to the work buffer, with
    // FAT_NODE_STACK_SIZE as the minimum. The comparison guards the unsigned subtraction, which
    // would wrap for a shallow tree. The casts assert that the caller's stack buffer matches this
    // size.
    m_globalStackSize = std::max(FAT_NODE_STACK_SIZE, depth > LOCAL_STACK_SIZE ? depth - LOCAL_STACK_SIZE : 0u);

    {
        ProfScope scope(prof, "copy2gpu");
        // Without top-level leaves the array is not cut down, so a list of curves alone still
        // uploads at least 3 * n slots. cast() needs that: it returns before the curve pass when
        // the node buffer is empty.
        const u64 bytes = m_fatNodes.getSize() * sizeof(FatNode);
        cmx::Buffer<char>* buffer = dst->m_nodeBuffer;
        buffer->resize(bytes, false);
        if (!buffer->hasMemory() || buffer->getSize() < bytes)
            OV_ASSERT(0, "BVH GPU memory allocation failed", 2);
        buffer->write(reinterpret_cast<const char*>(m_fatNodes.begin()), bytes);
        cmx::finishDevice(buffer->m_device);
    }

    m_curveFunc->build(shapes, shapeData, dst);
    return 0;
}

// Tells whether update() may be used in place of a new build. World-space faces hold one fixed
// placement, so a mesh that has begun to move, or whose index is no longer in the list, rules it
// out. Without world-space meshes the answer is true.
bool FatNodeRayCastFunc::canRefit(const Array<ShapeBase*>& shapes) const
{
    for (u64 k = 0; k < m_worldShapes.getSize(); ++k)
    {
        const u32 i = m_worldShapes[k];
        if (i >= shapes.getSize() || motionOf(*shapes[i]).isMoving())
            return false;
    }
    return true;
}

// Refits boxes and world-space corners but keeps the tree's structure and the mesh blocks, so
// changed vertices of a mesh with a block are not picked up. The shapes must be in the order of
// the last build, because leaves store positions in that list.
void FatNodeRayCastFunc::update(const Array<ShapeBase*>& shapes, RayCastAccelBase* accel, float shutterInterval)
{
    FatNodeRayCastAccel* holder = dynamic_cast<FatNodeRayCastAccel*>(accel);
    OV_ASSERT(holder != nullptr && holder->m_nodeBuffer != nullptr, "dst", 14);
    // Without a top level (no shapes, or none with a block) there is nothing to refit; curves
    // still follow their shapes.
    if (m_nTopLeaves > 0 && holder->m_nodeBuffer->getSize() > 0)
    {
        const u64 n = shapes.getSize();
        const u64 nTop = m_nTopSlots;
        cmx::Buffer<char>* buffer = holder->m_nodeBuffer;
        OV_ASSERT(buffer->getSize() >= (u64(m_rootIdx) + nTop) * sizeof(FatNode), "node buffer of the last build",
                  4);
        char* mapped = buffer->map(buffer->getSize(), true);
        cmx::finishDevice(buffer->m_device);
        OV_ASSERT(mapped != nullptr, "acceleration data could not be mapped", 13);
        // The assertions and vector allocations in here can throw, and the buffer must not stay
        // mapped when they do. The handler unmaps it and passes the exception on.
        try
        {
            FatNode* top = reinterpret_cast<FatNode*>(mapped) + m_rootIdx;
            // The nodes' first slots from the root, every parent before its children: from the
            // last back, every child's box is known when its parent is refitted.
            std::vector<u64> order{0u};
            // The list grows while it is walked, so the size is read again on each round.
            for (u64 at = 0; at < order.size(); ++at)
            {
                const FatNode& node = top[order[at]];
                if (node.m_isLeaf != 0)
                    continue;
                for (int c = 0; c < FatNode::WIDTH; ++c)
                {
                    const u32 link = node.getLink(c);
                    if (link == INVALID)
                        continue;
                    // Top-level links are absolute: with a root index of 100, link 102 is slot 2
                    // of the top level.
                    const u64 k = u64(link) - m_rootIdx;
                    // Requiring a child to lie behind its parent also rules out cycles, so the
                    // walk ends, and the upper limit keeps accesses inside the top level.
                    OV_ASSERT(link >= m_rootIdx && k > order[at] && k < nTop, "top-level links", 4);
                    order.push_back(k);
                }
            }
            // Indexed by slot, not by position in order. The entries for the second slots of inner
            // nodes go unused.
            std::vector<Aabb> boxes(nTop);
            for (u64 at = order.size(); at-- > 0;)
            {
                const u64 k = order[at];
                FatNode& node = top[k];
                // Must be tested before the general leaf case, since WORLD_FACE leaves also have a
                // nonzero m_isLeaf but keep a face index, not a shape index, in m_child0.
                if (node.m_isLeaf == FatNode::WORLD_FACE)
                {
                    // A mesh in world space still without motion (canRefit): its face where the
                    // shape stands now.
                    const u32 s = u32(node.m_xx2);
                    OV_ASSERT(s < n, "world-space face of the last build's shape list", 4);
                    // Rewrites the corners in the mapped buffer itself. Refitting the box alone
                    // would leave the face to be hit at its old place.
                    placeCornersInWorld(*shapes[s], node.getLeafData(), motionOf(*shapes[s]), node);
                    boxes[k] = faceLeafBox(node);
                    continue;
                }
                if (node.m_isLeaf != 0)
                {
                    const u32 s = node.m_child0;
                    OV_ASSERT(s < n, "top-level leaf of the last build's shape list", 4);
                    const ShapeBase* shape = shapes[s];
                    const ShapeMotion motion = motionOf(*shape);
                    boxes[k] = sweepShapeBox(shape->getLocalAabb(), motion, shutterInterval);
                    continue;
                }
                boxes[k].setEmpty();
                for (int c = 0; c < FatNode::WIDTH; ++c)
                {
                    const u32 link = node.getLink(c);
                    if (link == INVALID)
                        continue;
                    const Aabb& box = boxes[u64(link) - m_rootIdx];
                    // The parent stores its children's boxes, so the new box goes into this node
                    // as well as into the union passed further up. The link is handed back
                    // unchanged.
                    node.setChild(c, box, link);
                    boxes[k].includeAabb(box);
                }
            }
        }
        catch (...)
        {
            buffer->unmap(mapped);
            cmx::finishDevice(buffer->m_device);
            throw;
        }
        buffer->unmap(mapped);
        cmx::finishDevice(buffer->m_device);
    }
    m_curveFunc->update(shapes, holder);
}

// ---------------------------------------------------------------------------------------------

void FatNodeRayCastFunc::castRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                                  cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays,
                                  const LaunchSize& launchSize, const RayCastParams& params,
                                  cmx::Buffer<s32>* rayFlags)
{
    cast(world, rays, hits, hitNormals, nRays, rayFlags, launchSize, params, 0, params.m_rayDepth,
         params.m_clipPlane, nullptr);
}

void FatNodeRayCastFunc::castRaysIndexed(WorldRTGpu* world, cmx::Buffer<u32>* idxMap, cmx::Buffer<char>* rays,
                                         cmx::Buffer<cl::Hit>* hits, cmx::Buffer<s32>* nRays,
                                         const LaunchSize& launchSize, const RayCastParams& params,
                                         cmx::Buffer<s32>* rayFlags)
{
    OV_ASSERT(idxMap != nullptr, "idxMap", 14);
    cast(world, rays, hits, nullptr, nRays, rayFlags, launchSize, params, 0, params.m_rayDepth, params.m_clipPlane,
         idxMap);
}

void FatNodeRayCastFunc::castShadowRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                                        cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                                        const RayCastParams& params)
{
    // Shadow casts take neither ray flags nor a depth or clip plane from params: the depth is 0,
    // and the zero plane turns clipping off in cast().
    cast(world, rays, hits, nullptr, nRays, nullptr, launchSize, params, 1, 0, make_float4(0.f, 0.f, 0.f, 0.f),
         nullptr);
}

// Returns false without launching anything when this kernel cannot give the answer, and the caller
// must then cast the shadow rays another way. That is the case with curves in the scene, since the
// kernel is given just the triangle hierarchy and would miss what they block.
bool FatNodeRayCastFunc::castOcclusion(WorldRTGpu* world, const OcclusionCast& cast, const LaunchSize& launchSize,
                                       const RayCastParams& params)
{
    OV_ASSERT(world != nullptr && cast.m_shadowRays != nullptr && cast.m_shadowShadingData != nullptr &&
                  cast.m_pathHits != nullptr && cast.m_nRays != nullptr && cast.m_zero[0] != nullptr &&
                  cast.m_zero[1] != nullptr,
              "occlusion cast buffers", 14);
    const FatNodeRayCastAccel* accel = dynamic_cast<const FatNodeRayCastAccel*>(world->m_rayCastAccel);
    const bool flat = m_rootIdx == 0 && m_worldShapes.getSize() == 0;
    if (accel == nullptr || accel->m_nodeBuffer == nullptr || accel->m_nodeBuffer->getSize() == 0 ||
        m_nTopLeaves == 0 || flat || m_curveFunc->getNumCurves() != 0)
        return false;
    cmx::Device* device = world->getDevice();
    OV_ASSERT(device != nullptr, "device", 14);
    cmx::Buffer<u32>* stack = params.m_stack;
    const CastLaunch size = castLaunch(launchSize, stack, m_globalStackSize);

    // The options of the closest-hit casts of the path rays: the program is built once for both.
    std::string options = baseCompileOptions;
    if (m_globalStackSize != FAT_NODE_STACK_SIZE)
        options += " -D FAT_NODE_STACK_SIZE=" + std::to_string(m_globalStackSize);
    char path[KERNEL_PATH_SIZE];
    getKernelPath(kFatNodeProgram, path);
    cmx::Kernel* kernel = device->getKernel(path, "RayCastTwoLevelOcclusionKernel", options.c_str(),
                                            clprograms::RayCastFatNodeKernels, clprograms::RayCastFatNodeKernelsCount,
                                            nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "ray-cast kernel not available", 13);
    cmx::Launcher launcher(device, kernel);
    cmx::BufferInfo bvh[] = {cmx::BufferInfo(accel->m_nodeBuffer, true)};
    launcher.setBuffers(bvh, 1);
    bindSceneBuffers(launcher, world);
    cmx::BufferInfo io[] = {cmx::BufferInfo(cast.m_shadowRays, true), cmx::BufferInfo(cast.m_pathHits, true),
                            cmx::BufferInfo(cast.m_nRays, true), cmx::BufferInfo(cast.m_shadowShadingData),
                            cmx::BufferInfo(stack), cmx::BufferInfo(cast.m_zero[0]),
                            cmx::BufferInfo(cast.m_zero[1])};
    // These follow the node and scene buffers, and the two constants come last. The first three
    // are read only; shading data, stack and the two m_zero buffers are bound for writing.
    launcher.setBuffers(io, 7);
    launcher.setConst(m_rootIdx);
    launcher.setConst(params.m_renderLayerMask);
    const float ms = launcher.launch1D(size.nThreads, size.localSize);
    world->profileKernel("FatNode::RayCastTwoLevelOcclusionKernel", ms, launchSize.m_globalX, launchSize.m_globalY,
                         launchSize.m_localX, launchSize.m_localY, "RayCastFatNodeKernels.cl", options.c_str());
    return true;
}

// The common path of the three public casts: launch the hierarchy kernel or clear the hits, fill
// the surface records, then run the curve pass on the same hits. A null idxMap means a cast that
// is not indexed, and a null hitNormals means no surface records are filled here.
void FatNodeRayCastFunc::cast(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                              cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays,
                              cmx::Buffer<s32>* rayFlags, const LaunchSize& launchSize, const RayCastParams& params,
                              int isShadow, int rayDepth, float4 clipPlane, cmx::Buffer<u32>* idxMap)
{
    OV_ASSERT(world != nullptr && rays != nullptr && hits != nullptr && nRays != nullptr, "cast buffers", 14);
    cmx::Device* device = world->getDevice();
    OV_ASSERT(device != nullptr, "device", 14);
    cmx::Buffer<u32>* stack = params.m_stack;
    const CastLaunch size = castLaunch(launchSize, stack, m_globalStackSize);
    const int nThreads = size.nThreads;
    const int localSize = size.localSize;

    auto getKernel = [&](const char* program, const char* const* texts, int nTexts, const char* name,
                         const char* options) {
        char path[KERNEL_PATH_SIZE];
        getKernelPath(program, path);
        cmx::Kernel* kernel = device->getKernel(path, name, options, texts, nTexts, nullptr, 0, true);
        OV_ASSERT(kernel != nullptr, "ray-cast kernel not available", 13);
        return kernel;
    };
    auto twoLevelKernel = [&](const char* name) {
        return getKernel(kTwoLevelProgram, clprograms::RayTraceWorldGpuKernels_RayCastTwoLevel,
                         clprograms::RayTraceWorldGpuKernels_RayCastTwoLevelCount, name, baseCompileOptions);
    };
    // Misses for every live ray; an indexed cast clears the slots its map names.
    auto clearHits = [&]() {
        const std::string clearOptions = std::string(baseCompileOptions) + (idxMap != nullptr ? " -D OV_INDEXED=1" : "");
        cmx::Launcher launcher(device, getKernel(kTwoLevelProgram, clprograms::RayTraceWorldGpuKernels_RayCastTwoLevel,
                                                 clprograms::RayTraceWorldGpuKernels_RayCastTwoLevelCount,
                                                 "ClearHitKernel", clearOptions.c_str()));
        cmx::BufferInfo infos[] = {cmx::BufferInfo(hits), cmx::BufferInfo(nRays, true)};
        launcher.setBuffers(infos, 2);
        if (idxMap != nullptr)
        {
            // The extra buffer must go together with the OV_INDEXED define above; one without the
            // other would leave the argument list out of step with the kernel.
            cmx::BufferInfo map[] = {cmx::BufferInfo(idxMap, true)};
            launcher.setBuffers(map, 1);
        }
        launcher.launch1D(nThreads, localSize);
    };

    // The surface records of the hits, and no material for the live rays that missed.
    auto fillHitNormals = [&]() {
        // Indexed and shadow casts pass no record buffer, so for them this does nothing.
        if (hitNormals != nullptr)
            fillHitNormalsOfCast(world, twoLevelKernel(params.m_hitUv ? "FillHitNormalKernel" : "FillHitNormalNoUvKernel"), rays, hits, nRays, hitNormals,
                                 nThreads, localSize);
    };

    FatNodeRayCastAccel* accel = dynamic_cast<FatNodeRayCastAccel*>(world->m_rayCastAccel);
    // Without a hierarchy on the device the live rays are still written as misses, so callers do
    // not read hits of an earlier cast. The curve pass is not reached on this path.
    if (accel == nullptr || accel->m_nodeBuffer == nullptr || accel->m_nodeBuffer->getSize() == 0)
    {
        clearHits();
        fillHitNormals();
        return;
    }

    std::string options = baseCompileOptions;
    if (rayDepth == RAY_DEPTH_SHADOW)
        options += " -D IS_SHADOW_RAY=1";
    if (isShadow != 0)
        options += " -D IS_SHADOW_RAY=1";
    // Just the normal decides: a plane with x, y and z at 0 means no clipping, whatever its w.
    if (clipPlane.x != 0.f || clipPlane.y != 0.f || clipPlane.z != 0.f)
        options += " -D OV_CLIPPING_PLANE=1";
    if (idxMap != nullptr)
        options += " -D OV_INDEXED=1";
    // A hierarchy deeper than the usual stack gets a work-buffer part to match.
    if (m_globalStackSize != FAT_NODE_STACK_SIZE)
        options += " -D FAT_NODE_STACK_SIZE=" + std::to_string(m_globalStackSize);

    if (m_nTopLeaves == 0)
    {
        // Nothing in the hierarchy to hit (a scene of curves only): misses, then the curve pass.
        clearHits();
    }
    else
    {
        // One block at node 0 and no top level to speak of; faces in world space need the top level.
        const bool flat = m_rootIdx == 0 && m_worldShapes.getSize() == 0;
        cmx::Launcher launcher(device,
                               getKernel(kFatNodeProgram, clprograms::RayCastFatNodeKernels,
                                         clprograms::RayCastFatNodeKernelsCount,
                                         flat ? "RayCastFlatKernel" : "RayCastTwoLevelMultiHitKernel", options.c_str()));
        cmx::BufferInfo bvh[] = {cmx::BufferInfo(accel->m_nodeBuffer, true)};
        launcher.setBuffers(bvh, 1);
        bindSceneBuffers(launcher, world);
        cmx::BufferInfo io[] = {cmx::BufferInfo(rays, true), cmx::BufferInfo(hits), cmx::BufferInfo(nRays, true)};
        launcher.setBuffers(io, 3);
        // The two-level kernel has a flags argument in either case, so an empty buffer stands in
        // when the caller gives none. It is declared here, outside the block below, to stay alive
        // until after the launch.
        cmx::Buffer<s32> noFlags(device, 0);
        if (!flat)
        {
            cmx::BufferInfo flags[] = {cmx::BufferInfo(rayFlags != nullptr ? rayFlags : &noFlags, true)};
            launcher.setBuffers(flags, 1);
        }
        cmx::BufferInfo work[] = {cmx::BufferInfo(stack)};
        launcher.setBuffers(work, 1);
        if (idxMap != nullptr)
        {
            cmx::BufferInfo map[] = {cmx::BufferInfo(idxMap, true)};
            launcher.setBuffers(map, 1);
        }
        if (flat)
        {
            launcher.setConst(s32(isShadow));
            launcher.setConst(s32(params.m_maxMultiHits));
        }
        else
        {
            // The two kernels take different constants, so this list and its order belong to the
            // two-level kernel alone.
            launcher.setConst(m_rootIdx);
            launcher.setConst(s32(rayDepth));
            launcher.setConst(clipPlane);
            launcher.setConst(s32(params.m_maxMultiHits));
            launcher.setConst(params.m_renderLayerMask);
        }
        const float ms = launcher.launch1D(nThreads, localSize);
        const char* const name = flat                          ? "FatNode::RayCastFlatKernel"
                                 : params.m_maxMultiHits == 1 ? "FatNode::RayCastTwoLevelMultiHitKernel"
                                                              : "FatNode::RayCastTwoLevelMultiHitKernel(M)";
        world->profileKernel(name, ms, launchSize.m_globalX, launchSize.m_globalY, launchSize.m_localX,
                             launchSize.m_localY, "RayCastFatNodeKernels.cl", options.c_str());
    }

    // Has to run before the curve pass, while the hits are still those of the triangle cast. The
    // curve pass then gets the filled records along with the hits.
    fillHitNormals();

    // Gets the same options string, so the defines for shadow rays, clipping, indexing and stack
    // size carry over. When the caller passed no records, the buffer from params, if set, takes
    // their place for curve hits.
    m_curveFunc->castRays(world, rays, hits, hitNormals != nullptr ? hitNormals : params.m_curveHitNormals, nRays,
                          launchSize, idxMap, options);
}
}  // namespace Orvell
