// Baking a material node into an image: the node feeds the colour of a temporary diffuse
// material, which is compiled once and evaluated on the host at a regular grid of subsamples in
// every pixel of the unit square of texture coordinates. Rows are jobs of the engine's bake pool.

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ObjectApi.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/scene/Scene.h>
#include <orvell/shading/HostNodeColour.h>
#include <orvell/shading/ShaderInputs.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/thread/Job.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
constexpr s32 GRAPH_MATERIAL_SYSTEM = 2;

// What every row of one bake shares, read-only.
struct BakeShaderJobInput
{
    s32 m_sampleCount = 0;
    u32 m_width = 0;
    u32 m_height = 0;
    s32 m_channels = 0;
    s32 m_bytesPerChannel = 0;
    float m_invWidth = 0.f;
    float m_invHeight = 0.f;
    u8 m_bytesPerPixel = 0;
    // The node as the colour of a diffuse closure, with the scene's textures and node data.
    HostNodeColour m_colour;
    std::vector<float> m_uOffsets;
    std::vector<float> m_vOffsets;
};

struct BakeShaderJob
{
    static void run(s32 row, const BakeShaderJobInput* input, ShaderInputs inputs, u8* output, Scene* scene,
                    bool flipU, bool flipV)
    {
        if (scene->isAbortRequested() != 0)
            return;
        // Rows of 4 GiB and more are addressed in 64 bits.
        u8* pixel = output + u64(u32(row)) * input->m_width * input->m_bytesPerPixel;
        for (u32 i = 0; i < input->m_width; ++i)
        {
            float sum[3] = {0.f, 0.f, 0.f};
            for (s32 j = 0; j < input->m_sampleCount; ++j)
            {
                const float v = (float(row) + input->m_vOffsets[u64(j)]) * input->m_invHeight;
                const float u = (float(i) + input->m_uOffsets[u64(j)]) * input->m_invWidth;
                inputs.m_uv = make_float3(flipU ? 1.f - u : u, flipV ? 1.f - v : v, 0.f);
                const float4 c = input->m_colour.evaluate(inputs);
                sum[0] += c.x;
                sum[1] += c.y;
                sum[2] += c.z;
            }
            if (input->m_sampleCount > 1)
            {
                for (float& s : sum)
                    s /= float(input->m_sampleCount);
            }
            if (input->m_bytesPerChannel == 4)
            {
                const float rgba[4] = {sum[0], sum[1], sum[2], 1.f};
                std::memcpy(pixel, rgba, std::size_t(input->m_channels) * 4);
            }
            else
            {
                for (s32 c = 0; c < std::min(input->m_channels, 3); ++c)
                    pixel[c] = u8(s32(std::clamp(sum[c], 0.f, 1.f) * 255.0f));
                if (input->m_channels == 4)
                    pixel[3] = 255;
            }
            pixel += input->m_bytesPerPixel;
        }
    }
};
}  // namespace

void bakeMaterial(Api* api, Node* node, Node* sceneNode, s32 threads, u32 width, u32 height, s32 channels,
                  s32 bytesPerChannel, u32 samplesPerAxis, bool flipU, bool flipV, void* output)
{
    callGuarded([&] {
        ApiImpl* impl = getImpl(api);
        OV_ASSERT(impl != nullptr, "engine has no state", OV_ERROR_NO_OBJECT);
        auto* shader = dynamic_cast<gm::ShaderNodeBase*>(node);
        auto* scene = dynamic_cast<Scene*>(sceneNode);
        OV_ASSERT(shader != nullptr && scene != nullptr && output != nullptr, "bake without node, scene or output",
                  OV_ERROR_NULL);
        if ((channels != 1 && channels != 4) || (bytesPerChannel != 1 && bytesPerChannel != 4))
        {
            setLastError(OV_ERROR_NOT_SUPPORTED);
            return;
        }
        MaterialSystemBase* materials = scene->getMaterialSystem();
        auto* graph = dynamic_cast<GraphMaterialSystem*>(materials);
        if (graph == nullptr || materials->getKind() != GRAPH_MATERIAL_SYSTEM)
        {
            setLastError(OV_ERROR_NOT_SUPPORTED);
            return;
        }
        BakeShaderJobInput input;
        input.m_width = width;
        input.m_height = height;
        input.m_channels = channels;
        input.m_bytesPerChannel = bytesPerChannel;

        // The temporary material: a diffuse closure coloured by the node.
        input.m_colour.compile(materials, scene->getTextureSystem(), scene, shader);
        const ShaderInputs inputs = HostNodeColour::defaultInputs();

        const u64 f = samplesPerAxis;
        input.m_sampleCount = s32(f * f);
        input.m_uOffsets.resize(f * f);
        input.m_vOffsets.resize(f * f);
        for (u64 i = 0; i < f; ++i)
        {
            for (u64 j = 0; j < f; ++j)
            {
                input.m_uOffsets[f * i + j] = float(j + 1) / float(f + 1);
                input.m_vOffsets[f * i + j] = float(i + 1) / float(f + 1);
            }
        }
        input.m_bytesPerPixel = u8(channels * bytesPerChannel);
        input.m_invHeight = 1.f / float(height);
        input.m_invWidth = 1.f / float(width);

        // A pool needs at least one worker, or its wait would never end.
        if (impl->m_bakeThreadPool == nullptr)
            impl->m_bakeThreadPool =
                new ThreadPool(std::max(1, std::min(threads, ThreadPool::getHardwareConcurrency())), 0);
        ThreadPool* pool = impl->m_bakeThreadPool;
        for (u32 row = 0; row < height; ++row)
            pool->pushJob(new Job<BakeShaderJob, s32, const BakeShaderJobInput*, ShaderInputs, u8*, Scene*, bool, bool>(
                              s32(row), &input, inputs, static_cast<u8*>(output), scene, flipU, flipV),
                          ThreadPool::GLOBAL_QUEUE);
        pool->start(ThreadPool::ALL_THREADS);
        pool->wait();
        if (scene->isAbortRequested() != 0)
            scene->clearAbortRequest();
    });
}
}  // namespace Orvell
