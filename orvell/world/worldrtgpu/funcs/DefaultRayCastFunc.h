#pragma once
// The two-level ray cast over in-place BVH nodes. Every polygon mesh brings its own tree (faces in
// object space), copied side by side into one node array; an upper tree over the shapes follows
// them, its leaves boxing each shape over the shutter interval. One device buffer holds the
// array (48-byte nodes, or the 32-byte form), and the casts walk it without a stack.

#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

namespace Orvell
{
class InplaceBVH;

class DefaultRayCastFunc : public RayCastFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(DefaultRayCastFunc)

    static constexpr u32 NO_TREE = 0xFFFFFFFFu;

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

    // The build proper, on the compiled shape list (shape i at position i, with ShapeData record
    // shapeData[i]; an instance's getBaseShapeIdx is the position of the shape it instances) and
    // the shutter interval of the scene camera (0 without one). Writes m_rootIdx of the records.
    // 0, or 2 when the node buffer cannot hold the nodes (the previous hierarchy then stays).
    // The world (may be null) receives the profile sections.
    int buildShapes(const Array<ShapeBase*>& shapes, float shutterInterval, cl::ShapeData* shapeData,
                    WorldRTGpu* world, ThreadPool* threadPool, cmx::Device* device, RayCastAccelBase** accelSlot);

    // Root of the upper tree in the node array; 0: one shape, walked flat from node 0; NO_TREE:
    // nothing to hit.
    u32 getRootIdx() const { return m_rootIdx; }

    u32 m_rootIdx = NO_TREE;
    // Node layout on the device: 32-byte nodes when set (the casts then build the 32-byte variant).
    bool m_node32B = false;

private:
    // Leaves of the upper tree of the last build; a refit must find as many.
    u64 m_nUpperLeaves = 0;

    // Writes nodes [first, end) of bvh into the device layout at dst (bytes of node first).
    void packNodes(const InplaceBVH& bvh, u64 first, u64 end, char* dst) const;
    void cast(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
              cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays, cmx::Buffer<s32>* rayFlags,
              const LaunchSize& launchSize, int isShadow, int rayDepth, float4 clipPlane, int maxMultiHits,
              u32 renderLayerMask, bool hitUv, cmx::Buffer<u32>* idxMap);
};

// The 32-byte node of the device layout.
struct Node32B
{
    float m_mi[3];
    float m_ma[3];
    u32 m_child;  // bit 31: leaf, whose data word is bits 0-30; else the first child
    u32 m_next;

    u32 getNext() const { return m_next; }
    bool isLeaf() const { return (m_child & 0x80000000u) != 0; }
    u32 getLeafData() const { return m_child & 0x7FFFFFFFu; }
    u32 getChild() const { return m_child; }
    Aabb getAabb() const
    {
        return Aabb(make_float4(m_mi[0], m_mi[1], m_mi[2], 0.f), make_float4(m_ma[0], m_ma[1], m_ma[2], 0.f));
    }
};
static_assert(sizeof(Node32B) == 32 && offsetof(Node32B, m_child) == 24 && offsetof(Node32B, m_next) == 28,
              "32-byte node layout");

// Motion of a shape as the kernels apply it at time t: the local point scaled by scale and turned
// by rotation, then scaled by 1 + scaleMotion t, turned by angularMotion (axis xyz, angle per unit
// of time in w) times t and moved by translation + linearMotion t.
struct ShapeMotion
{
    float4 m_scale;
    Quaternion m_rotation;
    float4 m_translation;
    float4 m_linearMotion;
    float4 m_angularMotion;
    float4 m_scaleMotion;
    // Turns the local box before the scale (placements whose axes are not at right angles).
    Quaternion m_localRotation = make_float4(0.f, 0.f, 0.f, 1.f);

    bool isMoving() const;
    bool hasLocalRotation() const
    {
        const Quaternion& l = m_localRotation;
        return !(l.x == 0.f && l.y == 0.f && l.z == 0.f);
    }
    // v turned by the local rotation (v itself where there is none).
    float4 localRotate(const float4& v) const { return hasLocalRotation() ? qtRotate(m_localRotation, v) : v; }
};

// The motion of a shape record as the kernels read it, and of a shape as the scene holds it.
ShapeMotion motionOf(const cl::ShapeData& s);
ShapeMotion motionOf(const ShapeBase& s);

// Angle between the rotation samples of the motion sweep (pi / 256).
constexpr float MOTION_SWEEP_STEP = 0.012271847f;

// World box that holds the local box under the motion over [0, shutterInterval]: boxes at rotation
// samples step apart, each padded by the most the arc between two samples leaves its chord.
Aabb sweepShapeBox(const Aabb& local, const ShapeMotion& motion, float shutterInterval,
                   float step = MOTION_SWEEP_STEP);
}  // namespace Orvell
