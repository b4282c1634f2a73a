#pragma once
// The fat-node ray cast: a two-level hierarchy of 64-byte slots. An inner node takes two slots and
// holds the boxes of up to four children (collapsed from the binary trees the shapes and the top
// level are built as), a leaf one slot with its triangle or quad inline. A mesh without motion puts
// its faces straight into the top level in world space (see setMeshesInWorld); every other mesh has
// a block of nodes laid out from its own tree (vertices in object space, child links relative to
// the block), instances share the block of the shape they instance, and the top level over the
// shapes (boxed over the shutter interval) and the world-space faces follows all blocks. The casts
// walk it with a stack per ray, then run the curve pass of the function's CurveRayCastFunc.

#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

#include <cstddef>
#include <functional>

namespace Orvell
{
class CurveRayCastFunc;
class InplaceBVH;

// The slot record the kernels read (RayCastFatNodeKernels.cl). A leaf (m_isLeaf 1) keeps its
// vertices x, y, z (m_mi0 = v0, m_mi1 = v1, m_ma0 = v2, m_ma1 = v3), its face or shape index
// (m_child0) and its face type (m_child1). A world-space face of the top level (m_isLeaf
// WORLD_FACE) has its vertices in world space and its shape's index in m_xx2. An inner node fills
// two slots, read as words: the lower x of its four children (words 0 to 3), their lower y (4 to
// 7) and z (8 to 11), the links of children 0 to 2 (12 to 14) and 0 (15, m_isLeaf of the first
// slot), then their upper x, y and z (16 to 27), the link of child 3 (28) and 0 (29 to 31). A
// missing child has not-a-number corners and the link INVALID.
struct alignas(16) FatNode
{
    float m_mi0[3];
    u32 m_child0;
    float m_mi1[3];
    u32 m_child1;
    float m_ma0[3];
    s32 m_xx2;
    float m_ma1[3];
    u32 m_isLeaf;

    static constexpr u32 WORLD_FACE = 2;
    static constexpr int WIDTH = 4;

    u32 getLeafData() const { return m_child0; }
    s32 getPrimType() const { return s32(m_child1); }
    // Vertex k (0 to 3) of a leaf.
    float4 getVertex(int k) const;
    void setVertex(int k, const float4& v);
    // Child k (0 to WIDTH - 1) of the inner node whose first slot this is: its box and link. An
    // empty box or the link INVALID marks it missing (box and link both ignored when read back).
    void setChild(int k, const Aabb& box, u32 link);
    Aabb getChildBox(int k) const;
    u32 getLink(int k) const;
    // An inner node's first slot with no children yet.
    void makeInner();
};
static_assert(sizeof(FatNode) == 64 && alignof(FatNode) == 16, "fat node size");
static_assert(offsetof(FatNode, m_child0) == 12 && offsetof(FatNode, m_child1) == 28 &&
                  offsetof(FatNode, m_xx2) == 44 && offsetof(FatNode, m_isLeaf) == 60,
              "fat node layout");

// The holder of the fat-node function on one device: the node buffer and the curve buffer.
class FatNodeRayCastAccel : public DefaultRayCastAccel
{
public:
    OV_DECLARE_ALLOCATOR(FatNodeRayCastAccel)

    // Both buffers empty on device.
    explicit FatNodeRayCastAccel(cmx::Device* device);
    ~FatNodeRayCastAccel() override;

    u64 getMemorySize() const override;
    // Copies nodes and curve data onto the other device.
    RayCastAccelBase* cloneToDevice(cmx::Device* device) const override;

    // All curve data of the scene (headers, segments, trees); empty without curves.
    cmx::Buffer<char>* m_curveBuffer;
};

class FatNodeRayCastFunc : public RayCastFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(FatNodeRayCastFunc)

    static constexpr u32 INVALID = 0xFFFFFFFFu;
    // Stack entries per ray that live in local memory and, at the least, in the work buffer.
    static constexpr u32 LOCAL_STACK_SIZE = 16;
    static constexpr u32 FAT_NODE_STACK_SIZE = 16;
    // Faces of meshes that one build puts into the top level in world space at most; the meshes
    // past it keep their blocks. (The top level's build takes about 0.25 s for as many faces.)
    static constexpr u64 WORLD_FACES_BUDGET = u64(1) << 18;

    FatNodeRayCastFunc();
    ~FatNodeRayCastFunc() override;
    FatNodeRayCastFunc(const FatNodeRayCastFunc&) = delete;
    FatNodeRayCastFunc& operator=(const FatNodeRayCastFunc&) = delete;

    int build(CompileContext* context, WorldRTGpu* world, CompiledSceneData* sceneData, ThreadPool* threadPool,
              cmx::Device* device, RayCastAccelBase** accelSlot) override;
    void update(const Array<ShapeBase*>& shapes, RayCastAccelBase* accel, float shutterInterval) override;
    void castRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                  cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                  const RayCastParams& params, cmx::Buffer<s32>* rayFlags) override;
    void castRaysIndexed(WorldRTGpu* world, cmx::Buffer<u32>* idxMap, cmx::Buffer<char>* rays,
                         cmx::Buffer<cl::Hit>* hits, cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                         const RayCastParams& params, cmx::Buffer<s32>* rayFlags) override;
    void castShadowRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                        cmx::Buffer<s32>* nRays, const LaunchSize& launchSize, const RayCastParams& params) override;
    // The occlusion kernel of the two-level walk; none (false) for a scene with curves, with
    // nothing in the hierarchy or a single block without a top level.
    bool castOcclusion(WorldRTGpu* world, const OcclusionCast& cast, const LaunchSize& launchSize,
                       const RayCastParams& params) override;
    // Bytes per ray of the work buffer's stack part: 64, more when the last build's hierarchy is
    // deeper than the local part and 16 entries can hold.
    u32 getStackSizePerRay() const override { return 4 * m_globalStackSize; }

    // The build proper, on the compiled shape list (shape i at position i, record shapeData[i])
    // and the shutter interval of the scene camera (0 without one). Writes m_rootIdx of the
    // records. The world (may be null) receives the profile sections.
    int buildShapes(const Array<ShapeBase*>& shapes, float shutterInterval, cl::ShapeData* shapeData,
                    WorldRTGpu* world, ThreadPool* threadPool, cmx::Device* device, RayCastAccelBase** accelSlot);

    // First top-level node (the number of block nodes); 0 when no shape has a block.
    u32 getRootIdx() const { return m_rootIdx; }
    // Whether the last build made a top level (some shape with a block is in the scene).
    bool hasTopLevel() const { return m_nTopLeaves > 0; }
    // Stack entries the deepest walk of the last build needs (the initial end marker included).
    u32 getStackDepth() const { return m_stackDepth; }
    // Work-buffer stack entries per ray.
    u32 getGlobalStackSize() const { return m_globalStackSize; }
    CurveRayCastFunc* getCurveFunc() const { return m_curveFunc; }
    // Whether builds put the faces of meshes without motion (not instances, within
    // WORLD_FACES_BUDGET) into the top level in world space: rays then need no transform to
    // reach them and walk one tree over all of them. Off: every mesh is walked in its block. On
    // by default.
    void setMeshesInWorld(bool on) { m_meshesInWorld = on; }
    // Meshes of the last build placed in world space.
    u64 getNumMeshesInWorld() const { return m_worldShapes.getSize(); }
    // False when a mesh the last build placed in world space has got motion since (update moves
    // the faces of those that only moved).
    bool canRefit(const Array<ShapeBase*>& shapes) const override;
    const Array<FatNode>& getNodes() const { return m_fatNodes; }

private:
    u32 m_rootIdx = 0;
    u64 m_nTopLeaves = 0;
    u64 m_nTopSlots = 0;
    u32 m_stackDepth = 1;
    u32 m_globalStackSize = FAT_NODE_STACK_SIZE;
    Array<FatNode> m_fatNodes;
    CurveRayCastFunc* m_curveFunc;
    bool m_meshesInWorld = true;
    // Positions in the list of the meshes the last build placed in world space.
    Array<u32> m_worldShapes;

    void cast(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
              cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays, cmx::Buffer<s32>* rayFlags,
              const LaunchSize& launchSize, const RayCastParams& params, int isShadow, int rayDepth,
              float4 clipPlane, cmx::Buffer<u32>* idxMap);
};

// Slots the block of a tree takes: one per leaf, two per inner node of the collapsed tree.
u64 fatNodeSlots(const InplaceBVH& bvh);

// Lays out the collapsed tree of bvh (root node 0) from fatNodes[0], parents before their
// children, links relative to fatNodes plus linkBase; leaf(j, slot) fills the slot of bvh's leaf j.
// Returns the slots written (fatNodeSlots).
u64 layoutFatNodes(const InplaceBVH& bvh, FatNode* fatNodes, u32 linkBase,
                   const std::function<void(u32, FatNode&)>& leaf);

// A shape's block: its tree laid out with leaves of the faces' vertices (object space), types and
// indices, links relative to the block.
u64 copyTreeToFatNodes(const InplaceBVH& bvh, ShapeBase* shape, FatNode* fatNodes);

// Inner nodes on the longest root-to-leaf path of a tree: children(node, &c0, &c1) gives an inner
// node's children and returns true, or returns false for a leaf.
u32 treeInnerDepth(u32 root, const std::function<bool(u32, u32*, u32*)>& children);

// Stack entries a walk of the laid-out nodes from root can leave pending below a leaf at most: the
// sum over the inner nodes of a root-to-leaf path of their children but one. Links are relative to
// base.
u32 fatNodePending(const FatNode* nodes, u32 root, u32 base);
}  // namespace Orvell
