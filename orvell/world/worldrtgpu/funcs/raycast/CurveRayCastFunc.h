#pragma once
// The curve pass of the fat-node cast. Curve shapes (hair, fibres) are kept out of the fat-node
// hierarchy: their segments (cubic Bezier curves of constant radius, in half precision about their
// shape's origin and their group's offset) go with the group offsets, a tree per curve shape and a
// top level over the curve shapes into one curve buffer per device,
// kept in the device's holder. The pass runs after the triangle cast and keeps a curve hit only
// when it is closer.

#include <orvell/world/worldrtgpu/funcs/RayCastFuncBase.h>

#include <string>
#include <vector>

namespace Orvell
{
class CurveRayCastFunc : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(CurveRayCastFunc)

    static constexpr u32 MAX_SEGMENTS = 0xFFFFFFu;
    // Stack entries per ray of the curve walk unless the trees need more.
    static constexpr u32 STACK_SIZE = 32;

    CurveRayCastFunc() = default;
    ~CurveRayCastFunc() override = default;

    // Puts the curve shapes of the list (shape i at position i, record shapeData[i]) into the
    // curve buffer of the holder (a fat-node holder), and writes m_rootIdx of their records.
    // Without curves the holder keeps an empty curve buffer and the pass does nothing.
    void build(const Array<ShapeBase*>& shapes, cl::ShapeData* shapeData, RayCastAccelBase* accel);
    // Rebuilds the top level from the curve shapes' current transforms (the set of curve shapes
    // must be that of the last build).
    void update(const Array<ShapeBase*>& shapes, RayCastAccelBase* accel);
    // The curve pass over the hits of the triangle cast (options: its build options).
    void castRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                  cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                  cmx::Buffer<u32>* idxMap, std::string options);

    u32 getNumCurves() const { return m_nCurves; }
    u32 getNumSegments() const { return m_nSegs; }
    u32 getRootIdx() const { return m_cbRoot; }
    u32 getStackSize() const { return m_stackSize; }

private:
    // Header entries (one per shape of the list; 0 without curves), group offsets (every curve
    // shape's groups, shape by shape), segments, top-level root.
    u32 m_nCurves = 0;
    u32 m_nGroups = 0;
    u32 m_nSegs = 0;
    u32 m_cbRoot = 0;
    u32 m_stackSize = STACK_SIZE;
    // Inner levels of the deepest curve shape's tree.
    u32 m_deepestCurve = 0;
    // Positions of the curve shapes of the last build, in list order.
    std::vector<u32> m_curvePositions;

    void reset();
    // Stack entries for a top level of that many inner levels over the curve trees.
    void setStackSize(u32 topDepth);
};
}  // namespace Orvell
