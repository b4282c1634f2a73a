/*
 * Packs the segments of the scene's curve shapes into one device buffer, with a tree per shape and
 * an upper tree over the shapes, and launches the kernel that casts rays against them. build
 * gathers everything on the host, stores each curve's first node in its shape record and keeps the
 * table sizes in members. update uses those sizes to find and overwrite the upper tree, and
 * castRays hands them to the kernel, so both depend on the last build. The bytes belong to a
 * holder per device, while the sizes belong to this object.
 */
#include <orvell/world/worldrtgpu/funcs/raycast/CurveRayCastFunc.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/shape/CurveShape.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/Assert.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

namespace Orvell
{
namespace
{
const char* const kCurveProgram = "Orvell/ClKernels/RayCastCurveKernels";
// The first four half4s hold a segment's points in x, y, z. The fifth holds the radius in its
// third half (index 18) and the group in its fourth (index 19, thus byte 38).
constexpr u32 N_HALF4_PER_SEG = 5;
constexpr u64 HEADER_BYTES = 16;
constexpr u64 GROUP_BYTES = 16;
constexpr u64 SEGMENT_BYTES = 8 * N_HALF4_PER_SEG;
static_assert(SEGMENT_BYTES == sizeof(CurveShape::Curve) && offsetof(CurveShape::Curve, m_group) == 38,
              "the curve kernel reads a segment's group as the u16 at byte 38");
static_assert(sizeof(float4) == GROUP_BYTES, "the curve kernel reads a group's offset as a float4");

// A null accel also fails here, since dynamic_cast of null gives null.
FatNodeRayCastAccel* curveHolder(RayCastAccelBase* accel)
{
    FatNodeRayCastAccel* holder = dynamic_cast<FatNodeRayCastAccel*>(accel);
    OV_ASSERT(holder != nullptr && holder->m_curveBuffer != nullptr, "curve data holder", 14);
    return holder;
}

// Feeds the tree to treeInnerDepth through a callback that returns false at a leaf and otherwise
// reports both children. An empty tree has no root to start from, hence the early 0.
u32 innerDepth(const InplaceBVH& bvh)
{
    if (bvh.getNumNodes() == 0)
        return 0;
    return treeInnerDepth(u32(bvh.getRootIdx()), [&bvh](u32 node, u32* c0, u32* c1) {
        const InplaceBVH::Node& n = bvh.getNode(node);
        if (n.isLeaf())
            return false;
        *c0 = n.getChild(0);
        *c1 = n.getChild(1);
        return true;
    });
}

// The group check made here is what lets build index getGroups() with a segment's m_group without
// testing it again.
const CurveShape& curveOf(const ShapeBase& shape)
{
    const CurveShape* curve = dynamic_cast<const CurveShape*>(&shape);
    OV_ASSERT(curve != nullptr, "curve shape of another class", 5);
    OV_ASSERT(curve->segmentGroupsHeld(), "curve segment of a group the shape does not hold", 5);
    return *curve;
}

// World box of a curve shape's object box at its rest transform.
Aabb placeBox(const Aabb& local, const ShapeBase& shape)
{
    return ShapeBase::placeAabb(local, shape);
}
}  // namespace

// Leaves m_nCurves at 0, the state in which update and castRays return at once.
void CurveRayCastFunc::reset()
{
    m_nCurves = 0;
    m_nGroups = 0;
    m_nSegs = 0;
    m_cbRoot = 0;
    m_stackSize = STACK_SIZE;
    m_deepestCurve = 0;
    m_curvePositions.clear();
}

void CurveRayCastFunc::build(const Array<ShapeBase*>& shapes, cl::ShapeData* shapeData, RayCastAccelBase* accel)
{
    FatNodeRayCastAccel* holder = curveHolder(accel);
    const u64 n = shapes.getSize();
    std::vector<char> segments;
    // One header per shape, not per curve, so a shape's position indexes the table directly;
    // shapes without segments keep a zero entry.
    std::vector<float4> headers(n, make_float4(0.f, 0.f, 0.f, 0.f));
    std::vector<float4> groups;
    std::vector<std::unique_ptr<InplaceBVH>> trees;
    std::vector<u32> topData;
    std::vector<Aabb> topBoxes;
    std::vector<u32> positions;
    u64 total = 0;
    u32 segIdx = 0;
    u32 deepest = 0;
    for (u64 p = 0; p < n; ++p)
    {
        ShapeBase* shape = shapes[p];
        if (shape->getShapeType() != SHAPE_CURVE)
            continue;
        // A negative face count is clamped to 0, as the cast to u64 would otherwise make it huge.
        const u64 nSegs = u64(std::max(shape->getNumFaces(), 0));
        OV_ASSERT(shape->getNumVertices() == nSegs * N_HALF4_PER_SEG, "curve segment data", 5);
        if (nSegs == 0)
        {
            // Marks a curve without a tree. update skips such shapes by the same test, which keeps
            // its position list equal to the one stored here.
            shapeData[p].m_rootIdx = 0xFFFFFFFFu;
            continue;
        }
        const half* data = reinterpret_cast<const half*>(shape->getVertices());
        OV_ASSERT(data != nullptr, "curve segment data", 5);
        const CurveShape& curve = curveOf(*shape);
        const u64 first = segments.size();
        segments.resize(first + nSegs * SEGMENT_BYTES);
        std::memcpy(segments.data() + first, data, nSegs * SEGMENT_BYTES);
        const u64 firstGroup = groups.size();
        // Keeps the shape's group range within u32, as its start is stored in the header in 32
        // bits.
        OV_ASSERT(firstGroup + u64(curve.getNumGroups()) <= u64(0xFFFFFFFFu), "overflow", 5);
        groups.insert(groups.end(), curve.getGroups(), curve.getGroups() + curve.getNumGroups());

        std::vector<Aabb> boxes(nSegs);
        std::vector<u32> ids(nSegs);
        for (u64 s = 0; s < nSegs; ++s)
        {
            const half* seg = data + s * N_HALF4_PER_SEG * 4;
            // Stored points are relative to their group's offset. With an offset x of 100 and
            // stored x values from 0.5 to 2, the points span 100.5 to 102, and a radius of 0.25
            // widens the box to 100.25 to 102.25.
            const float4 g = curve.getGroups()[curve.getCurves()[s].m_group];
            Aabb box;
            box.setEmpty();
            for (int k = 0; k < 4; ++k)
                box.includePoint(make_float4(g.x + float(seg[4 * k]), g.y + float(seg[4 * k + 1]),
                                             g.z + float(seg[4 * k + 2]), 0.f));
            const float r = float(seg[4 * 4 + 2]);
            box.m_min = box.m_min - make_float4(r, r, r, 0.f);
            box.m_max = box.m_max + make_float4(r, r, r, 0.f);
            boxes[s] = box;
            // Ids run on across shapes in the order the segments are appended, so an id is also
            // the index into the packed segment table: after a shape with 3 segments the next one
            // starts at id 3. The largest id let through is 0xfffffe.
            OV_ASSERT(segIdx < 0xffffff, "overflow", 5);
            ids[s] = segIdx++;
        }
        // The tree is built over the stored points plus their groups' offsets, in the frame of the
        // shape's origin; the kernel takes a ray there (less the header's x, y, z) before it enters
        // the tree, and to a segment's group before testing it. The header's w is the shape's first
        // entry of the group table.
        const float4 origin = make_float4(curve.getOrigin().x, curve.getOrigin().y, curve.getOrigin().z, 0.f);
        const u32 groupStart = u32(firstGroup);
        headers[p] = make_float4(origin.x, origin.y, origin.z, 0.f);
        // The index is copied as raw bits. Converting it to float would round values above 2^24,
        // such as 16777217, to a neighbouring entry.
        std::memcpy(reinterpret_cast<char*>(&headers[p]) + 3 * sizeof(float), &groupStart, sizeof(groupStart));
        std::unique_ptr<InplaceBVH> tree(new InplaceBVH());
        tree->build(ids.data(), boxes.data(), u32(nSegs));
        deepest = std::max(deepest, innerDepth(*tree));
        // The tree's boxes leave out the shape's origin, so it is added back before the box is
        // placed in the world for the upper tree.
        Aabb root = tree->getNodeAabb(u32(tree->getRootIdx()));
        root.m_min = root.m_min + origin;
        root.m_max = root.m_max + origin;
        topBoxes.push_back(placeBox(root, *shape));
        topData.push_back(u32(p));
        positions.push_back(u32(p));
        // Roots count nodes, not bytes, from the start of the node section. Two trees of 7 and 5
        // nodes get roots 0 and 7, and the upper tree follows at m_cbRoot 12.
        shapeData[p].m_rootIdx = u32(total);
        total += tree->getNumNodes();
        trees.push_back(std::move(tree));
    }

    // The members of the previous build are dropped only here, so a check that throws in the loop
    // above leaves them and the device buffer untouched.
    reset();
    cmx::Buffer<char>* buffer = holder->m_curveBuffer;
    if (segments.empty())
    {
        // No curves: the holder gives back what an earlier build left.
        if (buffer->getSize() > 0)
        {
            cmx::Device* device = buffer->m_device;
            // The replacement is created before the old buffer is deleted, so the holder still has
            // a valid buffer if the allocation throws.
            holder->m_curveBuffer = new cmx::Buffer<char>(device, 0, cmx::BUFFER, cmx::MEMTAG_UNTAGGED);
            delete buffer;
        }
        return;
    }
    InplaceBVH top;
    top.build(topData.data(), topBoxes.data(), u32(topData.size()));
    m_cbRoot = u32(total);
    total += top.getNumNodes();
    // This is the length of the header table and so of the whole shape list: 5 shapes with 2
    // curves among them give 5.
    m_nCurves = u32(n);
    m_nGroups = u32(groups.size());
    m_nSegs = segIdx;
    // Has to be set before setStackSize, which adds it to the depth of the upper tree.
    m_deepestCurve = deepest;
    m_curvePositions = positions;
    setStackSize(innerDepth(top));

    // The buffer holds headers, groups, segments, the shapes' trees and then the upper tree. With
    // 3 shapes, 2 groups and 10 segments, the nodes start at byte 48 + 32 + 400 = 480.
    const u64 headerBytes = m_nCurves * HEADER_BYTES + m_nGroups * GROUP_BYTES;
    const u64 bytes = headerBytes + segments.size() + total * sizeof(InplaceBVH::Node);
    buffer->resize(bytes, false);
    OV_ASSERT(buffer->hasMemory() && buffer->getSize() >= bytes, "no device memory for the curve data", 2);
    buffer->write(reinterpret_cast<const char*>(headers.data()), m_nCurves * HEADER_BYTES);
    buffer->write(reinterpret_cast<const char*>(groups.data()), m_nGroups * GROUP_BYTES, m_nCurves * HEADER_BYTES);
    buffer->write(segments.data(), segments.size(), headerBytes);
    u64 at = headerBytes + segments.size();
    for (const std::unique_ptr<InplaceBVH>& tree : trees)
    {
        const u64 size = tree->getNumNodes() * sizeof(InplaceBVH::Node);
        buffer->write(reinterpret_cast<const char*>(tree->getNodes().begin()), size, at);
        at += size;
    }
    buffer->write(reinterpret_cast<const char*>(top.getNodes().begin()), top.getNumNodes() * sizeof(InplaceBVH::Node),
                  at);
    // The writes read from local vectors and trees that are destroyed on return, so the device
    // finishes first.
    cmx::finishDevice(buffer->m_device);
}

void CurveRayCastFunc::setStackSize(u32 topDepth)
{
    // The end marker, one entry per level above, and both children of the deepest inner node.
    const u32 need = topDepth + m_deepestCurve + 2;
    // Sizes above STACK_SIZE are rounded up to a multiple of 8, so a need of 73 gives 80. Small
    // changes in depth then often keep the same size and the same kernel options.
    m_stackSize = need <= STACK_SIZE ? STACK_SIZE : (need + 7u) / 8u * 8u;
}

// Follows moved shapes by rebuilding only the upper tree. The shapes' own trees hold no placement,
// so they stay valid on the device while the segments are unchanged.
void CurveRayCastFunc::update(const Array<ShapeBase*>& shapes, RayCastAccelBase* accel)
{
    if (m_nCurves == 0)
        return;
    FatNodeRayCastAccel* holder = curveHolder(accel);
    std::vector<u32> topData;
    std::vector<Aabb> topBoxes;
    for (u64 p = 0; p < shapes.getSize(); ++p)
    {
        const ShapeBase* shape = shapes[p];
        if (shape->getShapeType() != SHAPE_CURVE || shape->getNumFaces() <= 0)
            continue;
        const Aabb* boxes = shape->getAabbsForElements();
        OV_ASSERT(boxes != nullptr, "curve segment boxes", 5);
        Aabb local;
        local.setEmpty();
        // The trees of the build are not kept on the host, so the shape's box is put together
        // again from its segment boxes.
        for (int s = 0; s < shape->getNumFaces(); ++s)
            local.includeAabb(boxes[s]);
        topBoxes.push_back(placeBox(local, *shape));
        topData.push_back(u32(p));
    }
    // The leaves of the new tree name shapes by position, and the headers and roots on the device
    // are those of the last build, so the same curves must sit at the same positions.
    OV_ASSERT(topData == m_curvePositions,
              "the curve shapes of the last build", 4);
    InplaceBVH top;
    top.build(topData.data(), topBoxes.data(), u32(topData.size()));
    // The new tree can be deeper or shallower than the old one, so the stack size is worked out
    // again and the next cast may use another kernel variant.
    setStackSize(innerDepth(top));
    cmx::Buffer<char>* buffer = holder->m_curveBuffer;
    // Must follow the layout that build writes: the three tables, then m_cbRoot nodes of the
    // shapes' trees.
    const u64 offset = u64(m_nCurves) * HEADER_BYTES + u64(m_nGroups) * GROUP_BYTES + u64(m_nSegs) * SEGMENT_BYTES +
                       u64(m_cbRoot) * sizeof(InplaceBVH::Node);
    const u64 size = top.getNumNodes() * sizeof(InplaceBVH::Node);
    OV_ASSERT(buffer->getSize() >= offset + size, "curve data of the last build", 4);
    buffer->write(reinterpret_cast<const char*>(top.getNodes().begin()), size, offset);
    cmx::finishDevice(buffer->m_device);
}

void CurveRayCastFunc::castRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                                cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays,
                                const LaunchSize& launchSize, cmx::Buffer<u32>* idxMap, std::string options)
{
    if (m_nCurves == 0)
        return;
    OV_ASSERT(world != nullptr, "world", 14);
    cmx::Device* device = world->getDevice();
    // This device's own copy of the curve data.
    FatNodeRayCastAccel* holder = curveHolder(world->m_rayCastAccel);
    OV_ASSERT(holder->m_curveBuffer->getSize() > 0 && holder->m_curveBuffer->m_device == device,
              "curve data on this device", 14);
    if (hitNormals != nullptr)
        options += " -D OV_HITNORMAL=1";
    // The default size adds no option, so only unusually deep trees need a kernel variant of their
    // own.
    if (m_stackSize != STACK_SIZE)
        options += " -D CURVE_STACK_SIZE=" + std::to_string(m_stackSize);
    char path[KERNEL_PATH_SIZE];
    getKernelPath(kCurveProgram, path);
    cmx::Kernel* kernel = device->getKernel(path, "RayCastCurveKernel", options.c_str(), clprograms::RayCastCurveKernels,
                                            clprograms::RayCastCurveKernelsCount, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "curve kernel not available", 13);

    cmx::Launcher launcher(device, kernel);
    cmx::BufferInfo scene[9];
    for (int k = 0; k < 9; ++k)
        scene[k] = cmx::BufferInfo(world->m_sceneBuffers[k], true);
    launcher.setBuffers(scene, 9);
    cmx::BufferInfo io[] = {cmx::BufferInfo(rays, true), cmx::BufferInfo(hits), cmx::BufferInfo(nRays, true),
                            cmx::BufferInfo(holder->m_curveBuffer, true)};
    launcher.setBuffers(io, 4);
    // The optional buffers bind after the fixed ones, hit normals before the index map. Only the
    // hit normals add an option in this method; for the map, the caller's options have to cover
    // it.
    if (hitNormals != nullptr)
    {
        cmx::BufferInfo hn[] = {cmx::BufferInfo(hitNormals)};
        launcher.setBuffers(hn, 1);
    }
    if (idxMap != nullptr)
    {
        cmx::BufferInfo map[] = {cmx::BufferInfo(idxMap, true)};
        launcher.setBuffers(map, 1);
    }
    launcher.setConst(m_nCurves);
    launcher.setConst(m_nGroups);
    launcher.setConst(m_nSegs);
    launcher.setConst(m_cbRoot);
    // The two-dimensional launch is flattened: 1920 by 1080 in groups of 8 by 8 becomes 2073600
    // work items in groups of 64.
    launcher.launch1D(launchSize.m_globalX * launchSize.m_globalY, launchSize.m_localX * launchSize.m_localY);
}
}  // namespace Orvell
