/*
 * Builds a hierarchy over the scene's shapes, refits it when they move, and casts rays through it
 * on the device. buildShapes copies each mesh's own tree into one node array, appends an upper
 * tree over the shapes' swept boxes and uploads the result, leaving the root position and upper
 * leaf count in m_rootIdx and m_nUpperLeaves. update rewrites just the upper tree inside that
 * buffer, and cast picks its kernel by m_rootIdx, so both need a finished build. m_node32B sets
 * the node format and must stay the same from a build to the calls that use its buffer.
 */
#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrtgpu/KernelPrograms.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvellcommon/acc/tree/InplaceBVH.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

namespace Orvell
{
namespace
{

// Copies a mesh's own tree into the scene's node array from offset on, moving its links.
struct LowerBuildJob
{
    // Jobs write disjoint ranges of the scene array, so they need no lock, but the array must keep
    // its size until the last one is done.
    static void run(ShapeBase* shape, u32 offset, InplaceBVH* scene, ProfData* prof)
    {
        ProfScope scope(prof, "buildJob");
        const InplaceBVH* bvh = shape->getBvh();
        OV_ASSERT(bvh != nullptr, "bvh", 5);
        const u64 n = bvh->getNumNodes();
        InplaceBVH::Node* dst = scene->getNodes().begin() + offset;
        std::memcpy(static_cast<void*>(dst), bvh->getNodes().begin(), n * sizeof(InplaceBVH::Node));
        if (offset == 0)
            return;
        for (u64 i = 0; i < n; ++i)
        {
            InplaceBVH::Node& node = dst[i];
            // Node 0 is the root and no node's child, so a first child of 0 is no link and the
            // pair stays as it is. With offset 100, children 1 and 2 become 101 and 102.
            if (node.m_child[0] != 0)
            {
                node.m_child[0] += offset;
                node.m_child[1] += offset;
            }
            // The end marker must keep its value; moved by the offset it would read as a link.
            if (node.m_next != InplaceBVH::Node::INVALID_NODE)
                node.m_next += offset;
        }
    }
};

// Position of the shape whose tree shape i uses: itself for a mesh, the instanced shape for an
// instance (when that is a mesh of the list), -1 for curves and anything else.
s64 treeOwner(const Array<ShapeBase*>& shapes, u64 i)
{
    const ShapeBase* shape = shapes[i];
    if (shape->getShapeType() == SHAPE_POLYGON_MESH)
        return s64(i);
    if (shape->getShapeType() != SHAPE_INSTANCED)
        return -1;
    const s64 base = shape->getBaseShapeIdx();
    // Only one step is followed: an instance whose base is itself an instance or a curve has no
    // tree here, nor has one whose index lies outside the list.
    if (base < 0 || u64(base) >= shapes.getSize() || shapes[u64(base)]->getShapeType() != SHAPE_POLYGON_MESH)
        return -1;
    return base;
}

Aabb scaleBox(const Aabb& b, const float4& s)
{
    // A negative factor swaps the corners, so they are sorted again per axis: x from 1 to 2 scaled
    // by -1 is -2 to -1.
    const float4 lo = b.m_min * s;
    const float4 hi = b.m_max * s;
    Aabb r;
    for (int k = 0; k < 4; ++k)
    {
        r.m_min.s[k] = std::fmin(lo.s[k], hi.s[k]);
        r.m_max.s[k] = std::fmax(lo.s[k], hi.s[k]);
    }
    return r;
}

// Largest distance of a corner of b from the origin.
float cornerRadius(const Aabb& b)
{
    float r = 0.f;
    // The three bits of c pick the corner: c = 5 takes the largest x, the smallest y and the
    // largest z. No point of a box is farther from the origin than its farthest corner, so r
    // bounds the whole box.
    for (int c = 0; c < 8; ++c)
    {
        const float4 p = make_float4((c & 1) ? b.m_max.x : b.m_min.x, (c & 2) ? b.m_max.y : b.m_min.y,
                                     (c & 4) ? b.m_max.z : b.m_min.z, 0.f);
        r = std::fmax(r, std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z));
    }
    return r;
}

void finishQuietly(cmx::Device* device) { cmx::finishDevice(device); }
}  // namespace

// The build reads a shape's motion from its device record, update from the shape itself through
// the overload below; both must fill ShapeMotion's fields in the same order, since they are given
// by position.
ShapeMotion motionOf(const cl::ShapeData& s)
{
    return ShapeMotion{s.m_scale,         s.m_quaternion,    s.m_translation, s.m_linearMotion,
                       s.m_angularMotion, s.m_scaleMotion, s.m_localQuaternion};
}

ShapeMotion motionOf(const ShapeBase& s)
{
    return ShapeMotion{s.getScale(),        s.getRotation(),      s.getTranslation(),   s.getLinearMotion(),
                       s.getAngularMotion(), s.getScaleMotion(), s.getLocalRotation()};
}

// The angular part is an axis with its rate in w, so an axis without a rate counts as standing
// still.
bool ShapeMotion::isMoving() const
{
    const bool linear = m_linearMotion.x != 0.f || m_linearMotion.y != 0.f || m_linearMotion.z != 0.f ||
                        m_linearMotion.w != 0.f;
    const bool scale = m_scaleMotion.x != 0.f || m_scaleMotion.y != 0.f || m_scaleMotion.z != 0.f ||
                       m_scaleMotion.w != 0.f;
    return linear || scale || m_angularMotion.w != 0.f;
}

// Bounds the shape over the whole shutter interval: it joins the box at rest with boxes taken at
// evenly spaced angles of the turn, each widened by what can stick out between two of them. step
// is the largest turn in radians between samples and must be above zero, as it is a divisor.
Aabb sweepShapeBox(const Aabb& unturned, const ShapeMotion& motion, float shutterInterval, float step)
{
    const float4 zero = make_float4(0.f, 0.f, 0.f, 0.f);
    const float4 one = make_float4(1.f, 1.f, 1.f, 1.f);
    // An empty box has its corners the wrong way round; sorting and padding them would turn it
    // into a real volume.
    if (unturned.m_max.x < unturned.m_min.x || unturned.m_max.y < unturned.m_min.y ||
        unturned.m_max.z < unturned.m_min.z)
        return ShapeBase::transformAabb(unturned, motion.m_scale, motion.m_rotation, motion.m_translation);
    const Aabb local =
        motion.hasLocalRotation() ? ShapeBase::transformAabb(unturned, one, motion.m_localRotation, zero) : unturned;
    // The geometry turned by the rest rotation, about the shape's position.
    const Aabb rest = ShapeBase::transformAabb(local, motion.m_scale, motion.m_rotation, zero);
    Aabb out = ShapeBase::transformAabb(rest, one, make_float4(0.f, 0.f, 0.f, 1.f), motion.m_translation);
    // Written as a negated test so that a NaN interval ends here too.
    if (!motion.isMoving() || !(shutterInterval > 0.f))
        return out;

    const float tau = shutterInterval;
    const float rate = motion.m_angularMotion.w;
    const float angle = rate * tau;
    const float absAngle = std::fabs(angle);
    // An angle of 1.0 with a step of 0.4 gives 3 samples, at 0, 0.4 and 0.8; the end at 1.0 is
    // added after the loop.
    const u64 count = u64(absAngle / step) + 1;
    // Between two samples the rotation moves a point of radius r at most r (1 - cos(h / 2)) off
    // the chord, and a changing scale adds at most sin(h / 2) |du| / 2 (du: the point's scale
    // change over the interval). Rounding gets a relative margin.
    const float h = std::fmin(step, absAngle);
    const float4 endScale = one + motion.m_scaleMotion * tau;
    const float radius = std::fmax(cornerRadius(scaleBox(rest, one)), cornerRadius(scaleBox(rest, endScale)));
    const float dt = absAngle > 0.f ? tau * h / absAngle : tau;
    float maxScaleRate = 0.f;
    for (int k = 0; k < 3; ++k)
        maxScaleRate = std::fmax(maxScaleRate, std::fabs(motion.m_scaleMotion.s[k]));
    const float du = cornerRadius(rest) * maxScaleRate * dt;
    const float4 endMove = motion.m_linearMotion * tau;
    // Float error grows with the size of the coordinates, so the rounding margin is taken from the
    // farthest reach, position and travel included.
    const float reach = radius + std::sqrt(dot3F4(motion.m_translation, motion.m_translation)) +
                        std::sqrt(dot3F4(endMove, endMove));
    // For a radius of 10 and h = 0.4 the first term is 10 * (1 - cos 0.2), about 0.2. The last one
    // keeps the padding above zero when everything else is zero.
    const float pad =
        radius * (1.f - std::cos(0.5f * h)) + 0.5f * std::sin(0.5f * h) * du + 1e-5f * reach + 1e-30f;
    const float4 padding = make_float4(pad, pad, pad, 0.f);

    // Scale and turn act on the geometry around the origin and the translation comes last; moving
    // it first would make the shape orbit the origin.
    auto boxAt = [&](float t) {
        const Aabb scaled = scaleBox(rest, one + motion.m_scaleMotion * t);
        const Quaternion turn = qtSet(motion.m_angularMotion, rate * t);
        Aabb b = ShapeBase::transformAabb(scaled, one, turn, motion.m_translation + motion.m_linearMotion * t);
        b.m_min = b.m_min - padding;
        b.m_max = b.m_max + padding;
        return b;
    };
    for (u64 k = 0; k < count; ++k)
    {
        const float t = absAngle > 0.f ? tau * (float(k) * step / absAngle) : 0.f;
        out.includeAabb(boxAt(std::fmin(t, tau)));
    }
    out.includeAabb(boxAt(tau));
    return out;
}

// ---------------------------------------------------------------------------------------------

int DefaultRayCastFunc::build(CompileContext* context, WorldRTGpu* world, CompiledSceneData* sceneData,
                              ThreadPool* threadPool, cmx::Device* device, RayCastAccelBase** accelSlot)
{
    const RayCastBuildInput in = getRayCastBuildInput(context, sceneData);
    return buildShapes(*in.m_shapes, in.m_shutterInterval, in.m_shapeData, world, threadPool, device, accelSlot);
}

// Returns 0, or 2 when the node buffer gets no memory. For two or more shapes it also writes
// m_rootIdx into each shape's record in shapeData, so a copy of the records made before this call
// lacks the roots. world and threadPool may be null: there is then no profiling, and the trees are
// copied on the calling thread.
int DefaultRayCastFunc::buildShapes(const Array<ShapeBase*>& shapes, float shutterInterval, cl::ShapeData* shapeData,
                                    WorldRTGpu* world, ThreadPool* threadPool, cmx::Device* device,
                                    RayCastAccelBase** accelSlot)
{
    OV_ASSERT(accelSlot != nullptr, "accel", 14);
    if (*accelSlot == nullptr)
        *accelSlot = new DefaultRayCastAccel(device);
    DefaultRayCastAccel* accel = dynamic_cast<DefaultRayCastAccel*>(*accelSlot);
    OV_ASSERT(accel != nullptr && accel->m_nodeBuffer != nullptr, "dst", 14);
    const u64 n = shapes.getSize();
    OV_ASSERT(n == 0 || shapeData != nullptr, "shapeData", 14);

    ProfData* prof = world != nullptr ? world->getProfData() : nullptr;
    InplaceBVH bvh;
    u32 newRoot = NO_TREE;
    u64 nLeaves = 0;
    if (n > 0)
    {
        ProfScope buildScope(prof, "BvhBuild");
        std::unique_ptr<ProfScope> allocScope(new ProfScope(prof, "alloc"));
        u64 nFaces = 0;
        for (u64 i = 0; i < n; ++i)
        {
            const ShapeBase* s = shapes[i];
            if (s->getShapeType() == SHAPE_CURVE)
                continue;
            if (s->getShapeType() == SHAPE_INSTANCED && !s->hasPerFaceMaterials())
                continue;
            nFaces += u64(s->getNumFaces());
        }
        Array<InplaceBVH::Node>& nodes = bvh.getNodes();
        nodes.resize(2 * n + 2 * nFaces, true);
        Array<u32> roots;
        roots.resize(n, false);
        u64 total = 0;
        for (u64 i = 0; i < n; ++i)
        {
            // Roots are running sums of the tree sizes. A mesh of 5 nodes, a curve and a mesh of 7
            // nodes get 0, NO_TREE and 5, with a total of 12.
            roots[i] = NO_TREE;
            if (shapes[i]->getShapeType() != SHAPE_POLYGON_MESH)
                continue;
            const InplaceBVH* own = shapes[i]->getBvh();
            OV_ASSERT(own != nullptr, "bvh", 5);
            OV_ASSERT(total + own->getNumNodes() < u64(NO_TREE), "too many hierarchy nodes", 4);
            roots[i] = u32(total);
            total += own->getNumNodes();
        }
        nodes.resize(total, true);
        for (u64 i = 0; i < n; ++i)
        {
            if (roots[i] == NO_TREE)
                continue;
            if (threadPool != nullptr)
                threadPool->pushJob(makeJob<LowerBuildJob>(shapes[i], roots[i], &bvh, prof), ThreadPool::GLOBAL_QUEUE);
            else
                LowerBuildJob::run(shapes[i], roots[i], &bvh, prof);
        }
        // The jobs write into the local bvh, and the upper tree needs the root boxes they copy, so
        // all must be done before going on.
        if (threadPool != nullptr)
        {
            threadPool->start(threadPool->getNumThreads());
            threadPool->wait();
        }
        allocScope.reset();

        // One shape gets no upper tree, its mesh tree being the whole hierarchy. shapeData is left
        // untouched and no box is swept.
        if (n == 1)
        {
            bvh.finalize();
            // A single shape without a tree of its own (a curve) has nothing to walk.
            newRoot = total > 0 ? u32(bvh.getRootIdx()) : NO_TREE;
        }
        else
        {
            ProfScope upperScope(prof, "BuildUpperTree");
            Array<u32> leafData;
            Array<Aabb> leafBoxes;
            leafData.resize(n, false);
            leafBoxes.resize(n, false);
            for (u64 i = 0; i < n; ++i)
            {
                const s64 owner = treeOwner(shapes, i);
                const u32 root = owner < 0 ? NO_TREE : roots[u64(owner)];
                shapeData[i].m_rootIdx = root;
                if (root == NO_TREE)
                    continue;
                // Leaves are packed: shapes without a tree leave no gap, and a leaf holds the
                // shape's index, not its own. For mesh, curve, mesh leafData is 0, 2.
                leafData[nLeaves] = u32(i);
                leafBoxes[nLeaves] = sweepShapeBox(bvh.getNodeAabb(root), motionOf(shapeData[i]), shutterInterval);
                ++nLeaves;
            }
            // Shapes none of which has a tree (curves only): no upper tree, every ray misses.
            if (nLeaves > 0)
            {
                // Appends 2 * nLeaves - 1 nodes behind the lower trees. With 12 lower nodes and 3
                // leaves the root is node 12 and the array ends at 17, a layout that update relies
                // on.
                bvh.buildTopLevel(leafData.begin(), leafBoxes.begin(), u32(nLeaves));
                newRoot = u32(bvh.getRootIdx());
            }
        }
    }

    const u64 count = bvh.getNumNodes();
    Logger::getInstance()->print(LOG_GPU, "%3.2fMB\t: BVH (%3.2fM nodes)\n", double(count * 48) / double(1 << 20),
                                 double(count) / double(1 << 20));

    if (count > 0)
    {
        const u64 stride = m_node32B ? sizeof(Node32B) : sizeof(InplaceBVH::Node);
        const u64 bytes = count * stride;
        cmx::Buffer<char>* buffer = accel->m_nodeBuffer;
        buffer->resize(bytes, false);
        if (!buffer->hasMemory() || buffer->getSize() < bytes)
            return 2;
        if (m_node32B)
        {
            Array<char> packed;
            packed.resize(bytes, false);
            packNodes(bvh, 0, count, packed.begin());
            buffer->write(packed.begin(), bytes);
        }
        else
        {
            buffer->write(reinterpret_cast<const char*>(bvh.getNodes().begin()), bytes);
        }
        finishQuietly(buffer->m_device);
    }
    m_rootIdx = newRoot;
    m_nUpperLeaves = nLeaves;
    return 0;
}

// Packs nodes first to end - 1 so that node first lands at dst; the links inside stay positions in
// the full array. The second child is dropped, which leaves m_next as the only link besides the
// first child.
void DefaultRayCastFunc::packNodes(const InplaceBVH& bvh, u64 first, u64 end, char* dst) const
{
    Node32B* out = reinterpret_cast<Node32B*>(dst);
    for (u64 i = first; i < end; ++i)
    {
        const InplaceBVH::Node& src = bvh.getNode(i);
        Node32B& d = out[i - first];
        for (int k = 0; k < 3; ++k)
        {
            d.m_mi[k] = src.m_volume.m_min.s[k];
            d.m_ma[k] = src.m_volume.m_max.s[k];
        }
        d.m_next = src.m_next;
        if (src.isLeaf())
        {
            // The top bit marks a leaf, which leaves 31 bits for its data: 5 is stored as
            // 0x80000005.
            OV_ASSERT(src.getLeafData() < (1u << 31), "leafData < (1<<31)", 0);
            d.m_child = src.getLeafData() | 0x80000000u;
        }
        else
        {
            d.m_child = src.getChild(0);
        }
    }
    // Reads every packed node back through its accessors. The comparison can be exact because the
    // box values are copied, not computed.
    for (u64 i = first; i < end; ++i)
    {
        const InplaceBVH::Node& src = bvh.getNode(i);
        const Node32B& d = out[i - first];
        Aabb a = d.getAabb();
        Aabb b = src.m_volume;
        b.m_max.w = 0.f;
        b.m_min.w = 0.f;
        OV_ASSERT(d.getNext() == src.m_next, "dst.getNext() == src.m_next", 0);
        OV_ASSERT(a.m_max.x == b.m_max.x && a.m_max.y == b.m_max.y && a.m_max.z == b.m_max.z && a.m_max.w == b.m_max.w,
                  "all(a.m_max == b.m_max)", 0);
        OV_ASSERT(a.m_min.x == b.m_min.x && a.m_min.y == b.m_min.y && a.m_min.z == b.m_min.z && a.m_min.w == b.m_min.w,
                  "all(a.m_min == b.m_min)", 0);
        OV_ASSERT(d.isLeaf() == src.isLeaf(), "(dst.isLeaf()?true:false) == src.isLeaf()", 0);
        if (src.isLeaf())
            OV_ASSERT(d.getLeafData() == src.getLeafData(), "dst.getLeafData() == src.getLeafData()", 0);
        else
            OV_ASSERT(d.getChild() == src.getChild(0), "dst.getChild() == src.getChild(0)", 0);
    }
}

// Rebuilds the upper tree from the shapes' present positions and motions and writes it over the
// old one in the mapped buffer. The lower trees stay, so changed mesh geometry needs a new build.
void DefaultRayCastFunc::update(const Array<ShapeBase*>& shapes, RayCastAccelBase* accel, float shutterInterval)
{
    // No upper tree (no shapes, one shape, or none with a tree): nothing to refit.
    if (m_rootIdx == NO_TREE || m_rootIdx == 0 || m_nUpperLeaves == 0)
        return;
    DefaultRayCastAccel* holder = dynamic_cast<DefaultRayCastAccel*>(accel);
    OV_ASSERT(holder != nullptr && holder->m_nodeBuffer != nullptr, "dst", 14);
    cmx::Buffer<char>* buffer = holder->m_nodeBuffer;
    const u64 stride = m_node32B ? sizeof(Node32B) : sizeof(InplaceBVH::Node);

    Array<u32> leafData;
    Array<Aabb> leafBoxes;
    const u64 n = shapes.getSize();
    leafData.resize(n == 0 ? 1 : n, false);
    leafBoxes.resize(n == 0 ? 1 : n, false);
    u64 nLeaves = 0;
    for (u64 j = 0; j < n; ++j)
    {
        if (treeOwner(shapes, j) < 0)
            continue;
        const ShapeBase* s = shapes[j];
        // The same sweep as the build's: about the shape's own position, as the kernels move it.
        leafData[nLeaves] = u32(j);
        leafBoxes[nLeaves] = sweepShapeBox(s->getLocalAabb(), motionOf(*s), shutterInterval);
        ++nLeaves;
    }
    // The new tree has to fill the old one's place exactly. With a root of 12 and 3 leaves it
    // takes nodes 12 to 16, so end is 17; another leaf count needs a new build.
    OV_ASSERT(nLeaves == m_nUpperLeaves, "newBvh.m_nodes.getSize()-m_rootIdx == nLeaves*2-1", 4);
    const u64 end = u64(m_rootIdx) + 2 * nLeaves - 1;
    OV_ASSERT(buffer->getSize() >= end * stride, "newBvh.m_nodes.getSize()-m_rootIdx == nLeaves*2-1", 4);

    char* mapped = buffer->map(end * stride, true);
    finishQuietly(buffer->m_device);
    OV_ASSERT(mapped != nullptr, "acceleration data could not be mapped", 13);
    try
    {
        InplaceBVH newBvh;
        Array<InplaceBVH::Node>& nodes = newBvh.getNodes();
        // buildTopLevel appends, so the lower nodes are put back first to bring the new root to
        // m_rootIdx again. Packed nodes give back just their boxes; the rest is zeroed, and none
        // of these nodes is written to the buffer.
        nodes.resize(m_rootIdx, false);
        for (u64 i = 0; i < m_rootIdx; ++i)
        {
            if (m_node32B)
            {
                std::memset(static_cast<void*>(&nodes[i]), 0, sizeof(InplaceBVH::Node));
                nodes[i].m_volume = reinterpret_cast<const Node32B*>(mapped)[i].getAabb();
            }
            else
            {
                std::memcpy(static_cast<void*>(&nodes[i]), mapped + i * stride, stride);
            }
        }
        newBvh.buildTopLevel(leafData.begin(), leafBoxes.begin(), u32(nLeaves));
        OV_ASSERT(newBvh.getNumNodes() - m_rootIdx == nLeaves * 2 - 1,
                  "newBvh.m_nodes.getSize()-m_rootIdx == nLeaves*2-1", 4);
        if (m_node32B)
            packNodes(newBvh, m_rootIdx, end, mapped + u64(m_rootIdx) * stride);
        else
            std::memcpy(mapped + u64(m_rootIdx) * stride, newBvh.getNodes().begin() + m_rootIdx,
                        (end - m_rootIdx) * stride);
    }
    catch (...)
    {
        // A failed build or check must not leave the buffer mapped; the exception then goes on to
        // the caller.
        buffer->unmap(mapped);
        finishQuietly(buffer->m_device);
        throw;
    }
    buffer->unmap(mapped);
    finishQuietly(buffer->m_device);
}

// ---------------------------------------------------------------------------------------------

void DefaultRayCastFunc::castRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                                  cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays,
                                  const LaunchSize& launchSize, const RayCastParams& params,
                                  cmx::Buffer<s32>* rayFlags)
{
    cast(world, rays, hits, hitNormals, nRays, rayFlags, launchSize, 0, params.m_rayDepth, params.m_clipPlane,
         params.m_maxMultiHits, params.m_renderLayerMask, params.m_hitUv, nullptr);
}

void DefaultRayCastFunc::castRaysIndexed(WorldRTGpu* world, cmx::Buffer<u32>* idxMap, cmx::Buffer<char>* rays,
                                         cmx::Buffer<cl::Hit>* hits, cmx::Buffer<s32>* nRays,
                                         const LaunchSize& launchSize, const RayCastParams& params,
                                         cmx::Buffer<s32>* rayFlags)
{
    OV_ASSERT(idxMap != nullptr, "idxMap", 14);
    cast(world, rays, hits, nullptr, nRays, rayFlags, launchSize, 0, params.m_rayDepth, params.m_clipPlane,
         params.m_maxMultiHits, params.m_renderLayerMask, true, idxMap);
}

void DefaultRayCastFunc::castShadowRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                                        cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                                        const RayCastParams& params)
{
    cast(world, rays, hits, nullptr, nRays, nullptr, launchSize, 1, 0, make_float4(0.f, 0.f, 0.f, 0.f),
         params.m_maxMultiHits, params.m_renderLayerMask, true, nullptr);
}

// Works in three stages: choose the options, run one of the clear, flat or two-level kernels over
// the rays, then fill the hit normals where a buffer for them was given. The kernels are launched
// in one dimension, with the products of launchSize as global and group size.
void DefaultRayCastFunc::cast(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                              cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays,
                              cmx::Buffer<s32>* rayFlags, const LaunchSize& launchSize, int isShadow, int rayDepth,
                              float4 clipPlane, int maxMultiHits, u32 renderLayerMask, bool hitUv,
                              cmx::Buffer<u32>* idxMap)
{
    OV_ASSERT(world != nullptr && rays != nullptr && hits != nullptr && nRays != nullptr, "cast buffers", 14);
    cmx::Device* device = world->getDevice();
    OV_ASSERT(device != nullptr, "device", 14);
    // A missing holder and one of another type both give null here, and the cast then just clears
    // the hits.
    DefaultRayCastAccel* accel = dynamic_cast<DefaultRayCastAccel*>(world->m_rayCastAccel);
    char path[KERNEL_PATH_SIZE];
    getKernelPath(kTwoLevelProgram, path);
    const int nThreads = launchSize.m_globalX * launchSize.m_globalY;
    const int localSize = launchSize.m_localX * launchSize.m_localY;
    OV_ASSERT(localSize > 0, "ray casts need a group size", 4);

    auto getKernel = [&](const char* name, const char* options) {
        cmx::Kernel* kernel =
            device->getKernel(path, name, options, clprograms::RayTraceWorldGpuKernels_RayCastTwoLevel,
                              clprograms::RayTraceWorldGpuKernels_RayCastTwoLevelCount, nullptr, 0, true);
        OV_ASSERT(kernel != nullptr, "ray-cast kernel not available", 13);
        return kernel;
    };

    // The process-wide options and this world's own defines.
    const std::string base = std::string(baseCompileOptions) + world->m_deviceOptions;

    // The surface records of the hits, and no material for the live rays that missed.
    auto fillHitNormals = [&]() {
        // Runs after the cast or the clear, since it reads the hits they write. It is built with
        // the base options, without the defines of the cast.
        if (hitNormals != nullptr)
            fillHitNormalsOfCast(world, getKernel(hitUv ? "FillHitNormalKernel" : "FillHitNormalNoUvKernel", base.c_str()), rays, hits, nRays, hitNormals,
                                 nThreads, localSize);
    };

    // Nothing to hit: no holder, no nodes, or a hierarchy without a tree.
    if (accel == nullptr || accel->m_nodeBuffer == nullptr || accel->m_nodeBuffer->getSize() == 0 ||
        m_rootIdx == NO_TREE)
    {
        // An indexed cast clears the slots its map names.
        const std::string clearOptions = idxMap != nullptr ? base + " -D OV_INDEXED=1" : base;
        cmx::Launcher launcher(device, getKernel("ClearHitKernel", clearOptions.c_str()));
        cmx::BufferInfo infos[] = {cmx::BufferInfo(hits), cmx::BufferInfo(nRays, true)};
        launcher.setBuffers(infos, 2);
        if (idxMap != nullptr)
        {
            cmx::BufferInfo map[] = {cmx::BufferInfo(idxMap, true)};
            launcher.setBuffers(map, 1);
        }
        launcher.launch1D(nThreads, localSize);
        fillHitNormals();
        return;
    }

    std::string options = base;
    // A shadow cast is recognised by its depth or by isShadow; both lead to the same define.
    if (rayDepth == RAY_DEPTH_SHADOW)
        options += " -D IS_SHADOW_RAY=1";
    if (isShadow != 0)
        options += " -D IS_SHADOW_RAY=1";
    if (m_node32B)
        options += " -D OV_NODE32B=1";
    // Only the normal decides: a plane with x, y and z at zero is no plane, whatever its w.
    if (clipPlane.x != 0.f || clipPlane.y != 0.f || clipPlane.z != 0.f)
        options += " -D OV_CLIPPING_PLANE=1";
    if (idxMap != nullptr)
        options += " -D OV_INDEXED=1";

    cmx::BufferInfo scene[9];
    for (int k = 0; k < 9; ++k)
    {
        OV_ASSERT(world->m_sceneBuffers[k] != nullptr, "scene buffer", 14);
        scene[k] = cmx::BufferInfo(world->m_sceneBuffers[k], true);
    }
    {
        // A root of 0 means a single tree, because an upper tree has at least one lower node
        // before it.
        const bool flat = m_rootIdx == 0;
        cmx::Launcher launcher(device,
                               getKernel(flat ? "RayCast1FlatKernel" : "RayCast2TwoLevelMultiHitKernel", options.c_str()));
        cmx::BufferInfo bvh[] = {cmx::BufferInfo(accel->m_nodeBuffer, true)};
        launcher.setBuffers(bvh, 1);
        launcher.setBuffers(scene, 9);
        cmx::BufferInfo io[] = {cmx::BufferInfo(rays, true), cmx::BufferInfo(hits), cmx::BufferInfo(nRays, true)};
        launcher.setBuffers(io, 3);
        // Stands in for missing ray flags, as the two-level kernel's slot has to be filled.
        // Declared out here so that it outlives the launch.
        cmx::Buffer<s32> noFlags(device, 0);
        if (!flat)
        {
            cmx::BufferInfo flags[] = {cmx::BufferInfo(rayFlags != nullptr ? rayFlags : &noFlags, true)};
            launcher.setBuffers(flags, 1);
        }
        if (idxMap != nullptr)
        {
            cmx::BufferInfo map[] = {cmx::BufferInfo(idxMap, true)};
            launcher.setBuffers(map, 1);
        }
        // The flat kernel takes neither depth, clip plane nor layer mask as constants; each list
        // follows its own kernel's argument order.
        if (flat)
        {
            launcher.setConst(s32(isShadow));
            launcher.setConst(s32(maxMultiHits));
        }
        else
        {
            launcher.setConst(s32(m_rootIdx));
            launcher.setConst(s32(rayDepth));
            launcher.setConst(clipPlane);
            launcher.setConst(s32(maxMultiHits));
            launcher.setConst(renderLayerMask);
        }
        const float ms = launcher.launch1D(nThreads, localSize);
        const char* const name = flat                ? "RayCast1FlatKernel"
                                 : maxMultiHits == 1 ? "RayCast2TwoLevelMultiHitKernel"
                                                     : "RayCast2TwoLevelMultiHitKernel(M)";
        world->profileKernel(name, ms, launchSize.m_globalX, launchSize.m_globalY, launchSize.m_localX,
                             launchSize.m_localY, "RayTraceWorldGpuKernels_RayCastTwoLevel.cl", options.c_str());
    }

    fillHitNormals();
}
}  // namespace Orvell
