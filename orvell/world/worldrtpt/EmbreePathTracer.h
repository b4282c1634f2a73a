#pragma once
// The CPU path tracer over the ray-tracing layer: compiles the scene's graph materials for the
// host, keeps the light sampler of the scene's lights, and renders each row of its jobs through
// the path integrator with the host material code.

#include <orvell/material/graphmaterialsystem/GraphMaterialCompiler.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrtpt/PathTracer.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

#include <atomic>
#include <memory>

namespace Orvell
{
class ERandomLightSampler;
class GraphMaterialSystem;

class RtEmbreePathTracer : public RtEmbree
{
public:
    OV_DECLARE_ALLOCATOR(RtEmbreePathTracer)

    explicit RtEmbreePathTracer(bool noPoolWait);
    ~RtEmbreePathTracer() override;

    // Takes the scene's data buffers and lights and sets up the light samplers, then renders the
    // passes.
    int render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option) override;
    void renderImpl(CpuPtJobArgs& args) override;
    // Readies the pair table for the pass's sample index (m_passPairs).
    void beginPass() override;

    // The scene's graph material system, null when it has another one (or none).
    GraphMaterialSystem* materialSystem() const;

    // The scene's data buffers, by data id, taken at the start of every render call.
    gm::DataBufferList m_dataBuffers;
    // The sampler of the kind the options ask for (replaced when the kind changes) and a uniform
    // one over the same lights.
    ERandomLightSampler* m_sampler = nullptr;
    ERandomLightSampler* m_randomLightSampler = nullptr;
    // How the paths reach emitters; the balance of both strategies unless a check asks otherwise.
    DirectLightStrategy m_directStrategy = DIRECT_LIGHT_MIS;

    // The multi-jittered pairs of the pass's sample index for every pattern, worked out by the
    // pass's jobs together: each takes chunks until none is left (kPairChunks of them, counted in
    // m_pairChunksTaken), and the pixels' generators read the table once every chunk is done
    // (m_pairChunksDone); until then they work the pairs out themselves (the same numbers).
    static constexpr u32 kPairChunks = 64;
    std::unique_ptr<CmjSamplePairs> m_passPairs;
    std::atomic<u32> m_pairChunksTaken{0};
    std::atomic<u32> m_pairChunksDone{0};
    // Takes and works out chunks of the table while some are left; the table once it is complete.
    const CmjSamplePairs* helpWithPassPairs();

    // What the hits on each shape read of it and of its material, worked out by render for all
    // shapes when the scene was updated since (m_shapeTableRevision behind m_sceneRevision) and
    // read by the jobs of every pass.
    struct ShapeTable;
    std::unique_ptr<ShapeTable> m_shapeTable;
    u64 m_shapeTableRevision = ~u64(0);
};

// The CPU path tracer for a render context's world factory; flag non-zero: no wait on the pool.
RtAlgorithmBase* createEmbreePathTracer(int flag);
}  // namespace Orvell
