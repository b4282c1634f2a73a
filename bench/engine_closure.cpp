// Host shading with closures: samples and evaluations per second of the lobes the CPU path
// tracer uses most (Lambert, GGX reflection and refraction, anisotropic GGX, Ward), and runs of a
// small material program (a choice between two lobes with constant inputs) and of a textured one
// (an image texture at triplanar coordinates over a bump map).
#include <orvell/shading/Closure.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

using namespace Orvell;

namespace
{
// Measures host shading at two levels: single lobes sampled or evaluated directly, and whole
// material programs run through hostClosureEval. The lobe benchmarks take the type from the
// benchmark argument and share one helper for its parameters, while the program benchmarks spell
// out their node lists by hand and run them at a fixed shading point. Where random numbers are
// needed, a small deterministic generator is created afresh in the benchmark function, so repeated
// runs draw the same sequence. Results are summed and passed to DoNotOptimize, which keeps the
// compiler from dropping the work.
class XorRandom : public RandomNumberGenBase
{
public:
    // The lowest bit is forced on because a zero state would stay zero through every shift and xor
    // below. Seeds 4 and 5 therefore give the same sequence.
    void setState(u64 s) override { m_s = s | 1u; }
    float getFloat() override
    {
        m_s ^= m_s << 13;
        m_s ^= m_s >> 7;
        m_s ^= m_s << 17;
        // The top 24 bits divided by 2^24 fit a float exactly, so the result lies in [0, 1) and
        // its largest value is 16777215 / 16777216.
        return float(m_s >> 40) * (1.f / 16777216.f);
    }

private:
    u64 m_s = 88172645463325252ull;
};

ClosureParams lobe(int type)
{
    ClosureParams p;
    // Clearing the whole structure gives a defined value to every field that is not set below.
    std::memset(&p, 0, sizeof(p));
    p.m_type = type;
    p.m_pdf = 1.f;
    cl::shading::setCoeffAndN(&p, float4(0.8f), make_float4(0.f, 0.f, 1.f, 0.f));
    // Only one parameter block is written. Every type other than Ward takes the microfacet values,
    // Lambert included.
    if (type == BRDF_WARD)
    {
        p.m_params.m_ward.m_tangent = make_float4(1.f, 0.f, 0.f, 0.f);
        p.m_params.m_ward.m_roughnessX = 0.2f;
        p.m_params.m_ward.m_roughnessY = 0.4f;
    }
    else
    {
        p.m_params.m_microfacet.m_ior = 1.5f;
        p.m_params.m_microfacet.m_roughness = 0.3f;
        p.m_params.m_microfacet.m_anisotropic = 0.5f;
        p.m_params.m_microfacet.m_tangent = make_float4(1.f, 0.f, 0.f, 0.f);
    }
    return p;
}

void BM_ClosureSample(benchmark::State& state)
{
    ClosureParams p = lobe(int(state.range(0)));
    XorRandom rnd;
    // The incoming vector points along the travel of the ray, towards the surface and against the
    // normal at +z.
    const float4 in = normalize3(make_float4(0.3f, 0.1f, -1.f, 0.f));
    const float4 ng = make_float4(0.f, 0.f, 1.f, 0.f);
    float4 sum(0.f);
    for (auto _ : state)
    {
        float4 out;
        float pdf;
        sum = sum + hostClosureParamsSample(p, in, &out, &pdf, &rnd, ng);
        benchmark::DoNotOptimize(pdf);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosureSample)
    ->Arg(BRDF_LAMBERT)
    ->Arg(BRDF_MICROFACET)
    ->Arg(BRDF_MICROFACET_REFRACTION)
    ->Arg(BRDF_MICROFACET_ANISOTROPIC_REFLECTION)
    ->Arg(BRDF_WARD);

void BM_ClosureEvaluate(benchmark::State& state)
{
    ClosureParams p = lobe(int(state.range(0)));
    ShaderInputs si;
    si.m_n = make_float4(0.f, 0.f, 1.f, 1.f);
    si.m_ng = si.m_n;
    si.m_inVec = normalize3(make_float4(0.3f, 0.1f, -1.f, 0.f));
    // The outgoing vector lies on the normal's side, so reflection is what gets evaluated here;
    // the refraction lobe is registered for sampling only.
    si.m_outVec = normalize3(make_float4(-0.2f, 0.3f, 1.f, 0.f));
    float4 sum(0.f);
    for (auto _ : state)
    {
        float pdf;
        sum = sum + evaluateClosure(p, si, &pdf);
        benchmark::DoNotOptimize(pdf);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ClosureEvaluate)
    ->Arg(BRDF_LAMBERT)
    ->Arg(BRDF_MICROFACET)
    ->Arg(BRDF_MICROFACET_ANISOTROPIC_REFLECTION)
    ->Arg(BRDF_WARD);

void BM_ProgramEvaluation(benchmark::State& state)
{
    const u32 null = 0xFFFFFFFFu;
    // Program words are integers, so a float is stored by its bit pattern: 1.5f becomes
    // 0x3FC00000, where a plain cast would give 1. The two child operands of the ADD entry are
    // positions in the list, 1 for the microfacet part and 7 for the diffuse part, so inserting or
    // removing an entry means renumbering them.
    auto bits = [](float f) {
        u32 u;
        std::memcpy(&u, &f, 4);
        return u;
    };
    // ADD -> (microfacet with constant ior and roughness) or (diffuse with a constant colour).
    const std::vector<uint4> program = {
        uint4{NODE_ADD_CLOSURE, 1u, 7u, null},
        uint4{NODE_CONSTANT_TEXTURE, bits(1.5f), 0u, 0u},  uint4{0u, 0u, null, null},
        uint4{NODE_CONSTANT_TEXTURE, bits(0.3f), 0u, 0u},  uint4{0u, 0u, null, null},
        uint4{NODE_CLOSURE_MICROFACET, null, null, 0u},    uint4{0u, 0u, null, null},
        uint4{NODE_CONSTANT_TEXTURE, bits(0.8f), bits(0.5f), bits(0.2f)}, uint4{0u, 0u, null, null},
        uint4{NODE_CLOSURE_DIFFUSE, 0u, null, null},
    };
    XorRandom rnd;
    ShaderInputs si;
    si.m_n = make_float4(0.f, 0.f, 1.f, 1.f);
    si.m_ng = si.m_n;
    si.m_inVec = normalize3(make_float4(0.3f, 0.1f, -1.f, 0.f));
    si.m_dpdu = make_float4(1.f, 0.f, 0.f, 0.f);
    // The generator keeps its state across iterations, so draws made by the program continue one
    // sequence instead of repeating the same one.
    si.m_random = &rnd;
    float sum = 0.f;
    for (auto _ : state)
    {
        float4 mul;
        const ClosureParams c = hostClosureEval(program.data(), u32(program.size()), 0u, si, nullptr, 1, 0.f, &mul);
        sum += c.m_pdf;
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ProgramEvaluation);

// A diffuse closure whose colour is a 256 x 256 bilinear image texture at triplanar coordinates
// and whose normal bumps over the same texture (three texture passes per run).
void BM_TexturedProgramEvaluation(benchmark::State& state)
{
    const u32 null = 0xFFFFFFFFu;
    std::vector<float4> pixels(256 * 256);
    // Red follows the column and green the row, each from 0 to 1: pixel 257 is column 1, row 1 and
    // gets 1/255 in both.
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = float4(float(i % 256) / 255.f, float(i / 256) / 255.f, 0.5f, 1.f);
    auto* texture = new Texture2D<float4, f4_f4>();
    texture->setTexels(pixels.data(), make_int2(256, 256));
    texture->setOptions(cl::TEXTURE_FILTER_LINEAR | cl::TEXTURE_WRAP_REPEAT);
    texture->compile();
    {
        // The inner scope destroys the texture system before the texture is released at the end of
        // the function, so the system never outlives the texture it was given.
        DefaultTextureSystem system;
        // The texture must be added before the program is written, since both image entries carry
        // the returned index.
        const u32 index = u32(system.addTexture(texture));
        HostTextureArgs textures;
        textures.textureSystem = &system;
        const std::vector<uint4> program = {
            uint4{NODE_UV_TRIPLANAR, null, null, null}, uint4{0u, null, null, null},
            uint4{NODE_IMAGE_TEXTURE, index, 0u, null},
            uint4{NODE_IMAGE_TEXTURE, index, null, null},
            uint4{NODE_BUMP_MAP, 0u, null, 3u},
            uint4{NODE_CLOSURE_DIFFUSE, 0u, 0u, null},
        };
        XorRandom rnd;
        ShaderInputs si;
        si.m_p = make_float4(0.3f, 0.7f, 0.2f, 1.f);
        si.m_n = make_float4(0.f, 0.f, 1.f, 1.f);
        si.m_ng = si.m_n;
        si.m_inVec = normalize3(make_float4(0.3f, 0.1f, -1.f, 0.f));
        si.m_dpdu = make_float4(1.f, 0.f, 0.f, 0.f);
        si.m_dpdv = make_float4(0.f, 1.f, 0.f, 0.f);
        si.m_uv = float3{0.4f, 0.6f, 0.f};
        si.m_random = &rnd;
        float sum = 0.f;
        for (auto _ : state)
        {
            float4 mul;
            const ClosureParams c =
                hostClosureEval(program.data(), u32(program.size()), 0u, si, &textures, 1, 0.f, &mul);
            // One colour component and one normal component are summed, so that both the image
            // lookup and the bump contribute to the kept result.
            sum += c.m_coeffx + c.m_nx;
        }
        benchmark::DoNotOptimize(sum);
        state.SetItemsProcessed(state.iterations());
    }
    texture->release();
}
BENCHMARK(BM_TexturedProgramEvaluation);
}  // namespace
BENCHMARK_MAIN();
