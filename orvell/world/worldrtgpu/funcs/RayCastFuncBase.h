#pragma once
// Ray casting against a compiled GPU scene. A ray-cast function finds, for every ray of a ray
// set, the closest hit and writes one hit record per ray; its acceleration data lives on the
// device in a holder (RayCastAccelBase) that the world owns, so that worlds of several devices
// share one function and each keep their own copy of the data.
//
// Two functions exist: the two-level hierarchy over the in-place BVH nodes (DefaultRayCastFunc)
// and the fat-node hierarchy with its curve pass (FatNodeRayCastFunc). A world picks one when it
// is constructed (chooseRayCastFunc).

#include <cmx/Buffer.h>
#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace cmx
{
class Kernel;
}

namespace Orvell
{
class CompileContext;
class CompiledSceneData;
class ShapeBase;
class ThreadPool;
class WorldRTGpu;
struct LaunchSize;

// Ray depth that marks a shadow-ray cast: only shapes visible to shadow rays stop such rays.
constexpr s32 RAY_DEPTH_SHADOW = -123;

// What the caller of a cast sets per cast.
struct RayCastParams
{
    s32 m_rayDepth = 0;           // bounce index; RAY_DEPTH_SHADOW for shadow rays
    float4 m_clipPlane;           // normal xyz, offset w; xyz all 0: no plane
    s32 m_maxMultiHits = 1;       // hits wanted per ray (the kernels keep the closest)
    u32 m_renderLayerMask = ~0u;  // only shapes sharing a layer bit are hit
    cmx::Buffer<u32>* m_stack = nullptr;  // work buffer for traversal stacks
    bool m_hitUv = true;          // the hit-normal records get the texture coordinates (else 0)
    // Indexed casts: where given, the hit normals of the curve hits (a curve has no face the
    // stages could read its surface from); other hits leave their records as they were.
    cmx::Buffer<cl::HitNormal>* m_curveHitNormals = nullptr;

    RayCastParams() : m_clipPlane(make_float4(0.f, 0.f, 0.f, 0.f)) {}
};

// Acceleration data of a ray-cast function on one device.
class RayCastAccelBase
{
public:
    virtual ~RayCastAccelBase() = default;
    // Bytes of device memory the data takes.
    virtual u64 getMemorySize() const { return 0; }
    // A new holder (owned by the caller) with the same contents on device.
    virtual RayCastAccelBase* cloneToDevice(cmx::Device* device) const = 0;
};

// The holder both functions use: one byte buffer of node data (memory tag "bvh").
class DefaultRayCastAccel : public RayCastAccelBase
{
public:
    OV_DECLARE_ALLOCATOR(DefaultRayCastAccel)

    // An empty node buffer on device.
    explicit DefaultRayCastAccel(cmx::Device* device);
    ~DefaultRayCastAccel() override;
    DefaultRayCastAccel(const DefaultRayCastAccel&) = delete;
    DefaultRayCastAccel& operator=(const DefaultRayCastAccel&) = delete;

    u64 getMemorySize() const override;
    // Copies the node bytes through host memory onto the other device.
    RayCastAccelBase* cloneToDevice(cmx::Device* device) const override;

    cmx::Buffer<char>* m_nodeBuffer;

protected:
    // Makes dst (on device) a copy of the bytes of src, through host memory.
    static void copyDeviceBytes(cmx::Buffer<char>& src, cmx::Buffer<char>* dst, cmx::Device* device);
};

// The buffers of a shadow walk through surfaces that all block shadow rays, which an occlusion
// cast answers in one launch over the path wave.
struct OcclusionCast
{
    cmx::Buffer<char>* m_shadowRays = nullptr;         // one shadow ray per path slot
    cmx::Buffer<char>* m_shadowShadingData = nullptr;  // their throughputs (light value, pdf in w)
    cmx::Buffer<cl::Hit>* m_pathHits = nullptr;        // the wave's hits: a path without one has no shadow ray
    cmx::Buffer<s32>* m_nRays = nullptr;               // the wave's count (element 0)
    cmx::Buffer<s32>* m_zero[2] = {nullptr, nullptr};  // counts the launch zeroes
};

class RayCastFuncBase : public ReferencedObject
{
public:
    ~RayCastFuncBase() override = default;

    // Builds the acceleration data of the compiled shapes (shape i at position i): reads the
    // transforms of sceneData's ShapeData records and writes their m_rootIdx. Creates the holder
    // in *accelSlot when it is null (and may replace it). 0 on success.
    virtual int build(CompileContext* context, WorldRTGpu* world, CompiledSceneData* sceneData,
                      ThreadPool* threadPool, cmx::Device* device, RayCastAccelBase** accelSlot) = 0;
    // Refits the data of the last build after transform-only changes.
    virtual void update(const Array<ShapeBase*>& shapes, RayCastAccelBase* accel, float shutterInterval) = 0;
    // Whether update() can follow the shapes' present placements (the list of the last build);
    // false asks for a new build instead.
    virtual bool canRefit(const Array<ShapeBase*>& shapes) const
    {
        (void)shapes;
        return true;
    }
    // Casts ray i for every work item i below nRays[0] and writes hit i (and hit normal i when
    // hitNormals is given and the ray hit). rayFlags holds the rays' visibility masks; it may be
    // null only for shadow-ray casts.
    virtual void castRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                          cmx::Buffer<cl::HitNormal>* hitNormals, cmx::Buffer<s32>* nRays,
                          const LaunchSize& launchSize, const RayCastParams& params, cmx::Buffer<s32>* rayFlags) = 0;
    // As castRays for the ray idxMap[i] of work item i; no hit normals but those of curve hits
    // into params.m_curveHitNormals. A function without an indexed cast fails (code 0).
    virtual void castRaysIndexed(WorldRTGpu* world, cmx::Buffer<u32>* idxMap, cmx::Buffer<char>* rays,
                                 cmx::Buffer<cl::Hit>* hits, cmx::Buffer<s32>* nRays, const LaunchSize& launchSize,
                                 const RayCastParams& params, cmx::Buffer<s32>* rayFlags);
    // Rays that only shapes visible to shadow rays stop; no flags, plane or hit normals.
    virtual void castShadowRays(WorldRTGpu* world, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                                cmx::Buffer<s32>* nRays, const LaunchSize& launchSize, const RayCastParams& params) = 0;
    // Where the function has one and the world's shapes allow it, one launch that leaves the shadow
    // throughputs as the shadow walk over opaque surfaces would (0 for the rays of paths without
    // a hit and for dead rays; only the pdf in w for blocked rays; unchanged otherwise), writes no
    // hit records and zeroes the counts of cast.m_zero; returns false, having launched nothing,
    // otherwise. Only shapes visible to shadow rays block them (params: the render layers and the
    // work buffer for the stacks; no clipping plane).
    virtual bool castOcclusion(WorldRTGpu* world, const OcclusionCast& cast, const LaunchSize& launchSize,
                               const RayCastParams& params)
    {
        (void)world;
        (void)cast;
        (void)launchSize;
        (void)params;
        return false;
    }
    // Bytes of traversal stack per ray that the function keeps in the caller's work buffer.
    virtual u32 getStackSizePerRay() const { return 0; }
    // The function a world on another device uses: this one, shared.
    virtual RayCastFuncBase* getForDevice(cmx::Device* device)
    {
        (void)device;
        return this;
    }
};

// What a build reads of a compile: the compiled shape list (shape i at position i), its shape
// records and the scene camera's shutter interval (0 without a camera).
struct RayCastBuildInput
{
    const Array<ShapeBase*>* m_shapes;
    cl::ShapeData* m_shapeData;
    float m_shutterInterval;
};
// Checks that the compile has a shape list with one record per shape.
RayCastBuildInput getRayCastBuildInput(CompileContext* context, CompiledSceneData* sceneData);

// The functions a world can choose.
enum RayCastFuncKind : s32
{
    RAYCAST_FUNC_DEFAULT = 0,
    RAYCAST_FUNC_FATNODE = 1,
};

// Values of the engine option "acceleration".
enum AccelerationKind : s32
{
    ACCELERATION_AUTOMATIC = 0,
    ACCELERATION_DEFAULT = 1,
    ACCELERATION_FATNODE = 2,
};

// The function for a device of that name under the "acceleration" setting: the two-level
// function on devices whose name contains "Drennick" (whatever the setting) and when the setting
// is "default"; the fat-node function otherwise.
RayCastFuncKind chooseRayCastFunc(const char* deviceName, s32 accelerationKind);

// The hit-normal fill after a cast, with kernel (FillHitNormalKernel or FillHitNormalNoUvKernel
// of the two-level cast's program) over the cast's nThreads work items in groups of localSize:
// the surface records of the hits, and no material for the live rays that missed.
void fillHitNormalsOfCast(WorldRTGpu* world, cmx::Kernel* kernel, cmx::Buffer<char>* rays, cmx::Buffer<cl::Hit>* hits,
                          cmx::Buffer<s32>* nRays, cmx::Buffer<cl::HitNormal>* hitNormals, int nThreads,
                          int localSize);

// A new function of that kind, allocated under its class name (reference count 0: the caller
// is its first holder).
RayCastFuncBase* createRayCastFunc(RayCastFuncKind kind);
}  // namespace Orvell
