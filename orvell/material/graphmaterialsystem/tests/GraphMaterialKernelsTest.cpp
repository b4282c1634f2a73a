// The graph material system's device kernels: every kernel builds on the OpenCL device through
// the material system's own build path, with the options its compile produced, and has the
// argument list the path tracer binds.
#include "CompileTestUtil.h"

#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/ClKernels/host/IblKernel.h>
#include <orvell/ClKernels/host/LightKernel.h>
#include <orvell/shading/Closure.h>
#include <orvell/world/worldrtgpu/PathTraceArgs.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/Kernel.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <cmx/cl/ClRuntime.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace compiletest;

namespace
{
const char* const kKernelNames[6] = {"ShaderExecuteKernel",      "BrdfEvalKernel",
                                     "BrdfSampleKernel",         "ImplicitConnectionKernel",
                                     "PrepareImplicitConnectionKernel", "PrepareAndConnectImplicitKernel"};

cl_uint argumentCount(cmx::Kernel* kernel)
{
    cl_uint count = 0;
    EXPECT_EQ(cmx::cl::api().clGetKernelInfo(kernel->m_kernel, CL_KERNEL_NUM_ARGS, sizeof(count), &count, nullptr),
              CL_SUCCESS);
    return count;
}

cmx::Kernel* build(GraphMaterialSystem& system, int index, const std::string& options)
{
    cmx::Kernel* kernel = nullptr;
    try
    {
        kernel = system.buildKernels(cmxtest::clDevice(), index, options.c_str());
    }
    catch (const Exception&)
    {
        ADD_FAILURE() << getLastErrorMessage();
    }
    return kernel;
}

const std::string kBase = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1";
// A program of the material system: its registered texts after the system's user-texture text
// (then `extra`, where given), with the options `base` followed by the system's compile and
// user-texture options.
struct SystemKernelProgram
{
    SystemKernelProgram(GraphMaterialSystem& system, const char* const* texts, int count, const std::string& base = kBase,
                    const char* extra = nullptr)
        : userText(system.getUserTextureSourceText()), options(base)
    {
        sources.push_back(userText.c_str());
        for (int i = 0; i < count; ++i)
            sources.push_back(texts[i]);
        if (extra != nullptr)
            sources.push_back(extra);
        char scratch[512] = "";
        system.appendCompileOptions(scratch, sizeof(scratch));
        options += scratch;
        system.appendUserTextureOptions(options);
    }
    SystemKernelProgram(const SystemKernelProgram&) = delete;
    SystemKernelProgram& operator=(const SystemKernelProgram&) = delete;

    // Kernel `name` of the program, built with the options and then `more`.
    cmx::Kernel* build(const char* name, const std::string& more = std::string()) const
    {
        return cmxtest::buildKernel(name, (options + more).c_str(), sources.data(), int(sources.size()));
    }

    const std::string userText;
    std::vector<const char*> sources;
    std::string options;
};

const std::string kIllumination =
    " -D AOV_DIRECT_ILLUMINATION=15 -D AOV_EMISSION=16 -D AOV_INDIRECT_ILLUMINATION=17 -D AOV_DIRECT_DIFFUSE=18"
    " -D AOV_DIRECT_REFLECT=19 -D AOV_INDIRECT_DIFFUSE=20 -D AOV_INDIRECT_REFLECT=21 -D AOV_REFRACT=22"
    " -D AOV_VOLUME=23 -D AOV_LIGHT_GROUP0=24 -D AOV_LIGHT_GROUP1=25 -D AOV_LIGHT_GROUP2=26 -D AOV_LIGHT_GROUP3=27";

struct Variant
{
    const char* name;
    std::string options;
    cl_uint args[6];
    int kernels;  // the first `kernels` of the six are built
};

// Whether a text of the program names `word`.
bool programMentions(const char* const* texts, int count, const char* word)
{
    for (int i = 0; i < count; ++i)
        if (texts[i] != nullptr && std::strstr(texts[i], word) != nullptr)
            return true;
    return false;
}

// Every kernel under the plain options and with every optional define; with allVariants also the
// emission-only and volume-only shading variants. The emission-only define is read by the shading
// program alone (checked here): under it the other programs are their plain builds, so only the
// shading kernel is built for it.
void expectAllKernelsBuild(GraphMaterialSystem& system, const std::string& nodeDefines, bool allVariants)
{
    EXPECT_FALSE(programMentions(clprograms::GraphMaterialSystemKernels1, clprograms::GraphMaterialSystemKernels1Count,
                                 "EMISSIVE_ONLY"));
    EXPECT_FALSE(programMentions(clprograms::GraphMaterialSystemKernels2, clprograms::GraphMaterialSystemKernels2Count,
                                 "EMISSIVE_ONLY"));
    EXPECT_FALSE(programMentions(clprograms::GraphMaterialSystemKernels3, clprograms::GraphMaterialSystemKernels3Count,
                                 "EMISSIVE_ONLY"));
    const std::string base = kBase + nodeDefines;
    const Variant variants[] = {
        {"plain", base, {27, 28, 27, 26, 25, 28}, 6},
        {"every option", base + " -D OV_CMJ=1 -D MATERIAL_STACK=1 -D AOV_DIFFUSE_ALBEDO=4 -D AOV_SHADOW_CATCHER=11"
                             " -D BRDF16=1 -D FORCE_DIFFUSE=1 -D OV_ZERO_FALLOFF=1" + kIllumination,
         {28, 29, 27, 39, 25, 41}, 6},
        {"emission only", base + " -D EMISSIVE_ONLY=1", {28, 28, 27, 26, 25, 28}, 1},
        {"volume only", base + " -D VOLUME_ONLY=1 -D MATERIAL_STACK=1", {27, 28, 27, 26, 25, 28}, 6},
    };
    for (const Variant& v : variants)
        for (int k = 0; k < v.kernels; ++k)
        {
            if (!allVariants && &v - variants >= 2)
                break;
            cmx::Kernel* kernel = build(system, k, v.options);
            ASSERT_NE(kernel, nullptr) << kKernelNames[k] << " (" << v.name << ")";
            EXPECT_EQ(argumentCount(kernel), v.args[k]) << kKernelNames[k] << " (" << v.name << ")";
        }
}
}  // namespace

TEST(GraphMaterialKernels, ProgramsAreComplete)
{
    EXPECT_TRUE(isClProgramComplete(clprograms::GraphMaterialSystemKernels, clprograms::GraphMaterialSystemKernelsCount));
    EXPECT_TRUE(isClProgramComplete(clprograms::GraphMaterialSystemKernels1, clprograms::GraphMaterialSystemKernels1Count));
    EXPECT_TRUE(isClProgramComplete(clprograms::GraphMaterialSystemKernels2, clprograms::GraphMaterialSystemKernels2Count));
    EXPECT_TRUE(isClProgramComplete(clprograms::GraphMaterialSystemKernels3, clprograms::GraphMaterialSystemKernels3Count));
}

TEST(GraphMaterialKernels, BuildForASmallMaterial)
{
    Graph g;
    g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.constant(make_float4(0.5f, 0.25f, 0.125f, 0.f))}));
    g.compile();
    expectAllKernelsBuild(g.system(), "", true);
}

TEST(GraphMaterialKernels, BuildWithNoiseGradientAndTextureFeatures)
{
    Graph g;
    DataBuffer* buffer = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
    ShaderNodeBase* noise = g.node(NODE_BREVIX_NOISE);
    noise->setResource(buffer);
    ShaderNodeBase* uvProcedural = g.node(NODE_UV_PROCEDURAL);
    ShaderNodeBase* user = g.make(NODE_USER_TEXTURE_1, {uvProcedural});
    g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.arith(OP_ADD, noise, user)}));
    DataBufferList buffers;
    buffers.pushBack(buffer);
    g.compile(nullptr, &buffers);
    char scratch[512] = "";
    g.system().appendCompileOptions(scratch, sizeof(scratch));
    ASSERT_NE(std::string(scratch).find("USE_NOISE=1"), std::string::npos) << scratch;
    // The world's option text carries the node defines of the compiled program.
    expectAllKernelsBuild(g.system(), " -D HAS_NODE_UV_PROCEDURAL", false);
    buffer->release();
}

TEST(GraphMaterialKernels, IndexOutsideTheSixKernelsIsRefused)
{
    Graph g;
    EXPECT_OV_ERROR(g.system().buildKernels(cmxtest::clDevice(), 6, kBase.c_str()), 5);
    EXPECT_OV_ERROR(g.system().buildKernels(cmxtest::clDevice(), -1, kBase.c_str()), 5);
}

// ---------------------------------------------------------------------------------------------
// ShaderExecuteKernel on the device against the host evaluation of the same program.

namespace
{
// Kernel-side record of the world's image-based-light slots.
struct IblSlots
{
    s32 m_slots[5] = {-1, -1, -1, -1, -1};
};

// A structure-of-arrays buffer image of n elements with the given element sizes.
struct Soa
{
    std::vector<u32> sizes;
    u32 n;
    std::vector<char> bytes;

    Soa(u32 count, std::initializer_list<u32> elementSizes) : sizes(elementSizes), n(count)
    {
        u32 prefix = 0;
        u32 header[8] = {(32u << 24) | n, 0, 0, 0, 0, 0, 0, 0};
        for (size_t a = 0; a < sizes.size(); ++a)
        {
            header[a + 1] = (sizes[a] << 24) | prefix;
            prefix += sizes[a];
        }
        bytes.assign(32 + size_t(n) * prefix, 0);
        std::memcpy(bytes.data(), header, 32);
    }
    template <typename T>
    T* at(int array, u32 e)
    {
        u32 prefix = 0;
        for (int a = 0; a < array; ++a)
            prefix += sizes[a];
        return reinterpret_cast<T*>(bytes.data() + 32 + prefix * n + sizes[array] * e);
    }
};

struct HitCase
{
    bool alive;
    int face;         // -1: the ray missed
    int material;     // material index of the hit normal
    float4 normal;
    float2 uv;
};
}  // namespace

TEST(GraphMaterialKernels, ShaderExecuteTurnsHitsIntoTheHostsClosures)
{
    Graph g;
    // 1: diffuse coloured by the hit's uv; 2: GGX reflection; 3: emitter; 4: no surface program;
    // 5: a blend weighed by the hit's u, through a thick coloured layer (the throughput scales).
    g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.lookup(INPUT_UV)}));
    g.material(g.make(NODE_CLOSURE_MICROFACET,
                      {g.constant(make_float4(0.9f, 0.6f, 0.3f, 0.f)), g.constant(make_float4(0.35f, 0.f, 0.f, 0.f)),
                       g.constant(make_float4(1.5f, 0.f, 0.f, 0.f))}));
    g.material(g.make(NODE_CLOSURE_EMISSIVE, {g.constant(make_float4(4.f, 2.f, 1.f, 0.f))}));
    GraphMaterialDesc* empty = new GraphMaterialDesc();
    g.system().addMaterial(empty);
    g.material(g.make(NODE_BLEND_CLOSURE,
                      {g.lookup(INPUT_UV), g.node(NODE_CLOSURE_TRANSPARENT), g.node(NODE_CLOSURE_DIFFUSE),
                       g.constant(make_float4(0.5f, 1.f, 2.f, 0.f)), g.constant(make_float4(2.f, 2.f, 2.f, 0.f))}));
    g.compile();
    const std::vector<uint4> program = g.records();
    // The system's built-in material comes first.
    ASSERT_EQ(g.descCount(), 6u);
    std::vector<GraphMaterialDescCmp> descs;
    for (u32 i = 0; i < 6; ++i)
        descs.push_back(g.desc(i));

    const HitCase cases[] = {
        {true, 0, 1, make_float4(0.f, 0.f, 1.f, 0.f), make_float2(0.25f, 0.75f)},
        {true, 1, 1, normalize3(make_float4(0.3f, 0.f, 1.f, 0.f)), make_float2(0.9f, 0.1f)},
        {true, 2, 2, make_float4(0.f, 1.f, 0.f, 0.f), make_float2(0.5f, 0.5f)},
        {true, 3, 3, make_float4(0.f, 0.f, 1.f, 0.f), make_float2(0.f, 0.f)},
        {true, 4, 4, make_float4(0.f, 0.f, 1.f, 0.f), make_float2(0.f, 0.f)},
        {true, 2, 5, make_float4(0.f, 0.f, 1.f, 0.f), make_float2(0.f, 0.5f)},
        {false, 5, 1, make_float4(0.f, 0.f, 1.f, 0.f), make_float2(0.f, 0.f)},
        {true, -1, -1, make_float4(0.f, 0.f, 1.f, 0.f), make_float2(0.f, 0.f)},
    };
    const u32 n = u32(sizeof(cases) / sizeof(cases[0]));

    Soa rays(n, {32, 16});
    Soa shading(n, {16, 8, 4, 4});
    Soa paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> hits(n);
    std::vector<cl::HitNormal> hitNormals(n);
    std::vector<float2> aoDist(n, make_float2(0.f, 0.f));
    for (u32 i = 0; i < n; ++i)
    {
        const HitCase& c = cases[i];
        cl::Ray* ray = rays.at<cl::Ray>(0, i);
        ray->m_from = make_float4(0.1f * float(i), 0.f, 2.f, c.alive ? 1.f : 0.f);
        ray->m_to = make_float4(0.1f * float(i), 0.2f, -2.f, 0.f);
        *shading.at<float4>(0, i) = make_float4(1.f, 0.5f, 0.25f, 1.f);
        uint2* seeds = shading.at<uint2>(1, i);
        seeds->x = 12345u + i;
        seeds->y = 777u * (i + 1);
        *shading.at<u32>(2, i) = i;
        *shading.at<u32>(3, i) = 100 + i;
        cl::PathFlags* flags = paths.at<cl::PathFlags>(3, i);
        flags->m_currentVolMaterialIdx = 0xffffffffu;
        flags->m_prevPdf = 1.f;
        flags->m_rayType = flags->m_sampledBrdfType = flags->m_firstHitBrdf = 0xff;
        hits[i].m_fraction = 0.5f;
        hits[i].m_idx = c.face;
        hits[i].m_subShapeIdx = c.face < 0 ? -1 : -1;
        hitNormals[i].m_ns = c.normal;
        hitNormals[i].m_ng = c.normal;
        hitNormals[i].m_uv = make_float4(c.uv.x, c.uv.y, 0.f, 0.f);
        hitNormals[i].m_uv1 = make_float4(0.f, 0.f, 0.f, 0.f);
        hitNormals[i].m_materialIdx = u32(c.material);
        hitNormals[i].m_flags = 0;
    }

    // The program of kernel 0, its registered texts after the material's user-texture text.
    const SystemKernelProgram kernels(g.system(), clprograms::GraphMaterialSystemKernels,
                                  clprograms::GraphMaterialSystemKernelsCount);
    cmx::Kernel* kernel = kernels.build("ShaderExecuteKernel");
    ASSERT_NE(kernel, nullptr);

    std::vector<ClosureParams> device(n);
    std::memset(device.data(), 0xcd, sizeof(ClosureParams) * n);
    {
        cmx::Device* dev = cmxtest::clDevice();
        std::vector<cmx::Buffer<char>*> scene;
        for (int i = 0; i < 10; ++i)
            scene.push_back(new cmx::Buffer<char>(dev, 256));
        // The hit faces: one triangle in the plane z = 0 without texture coordinates.
        {
            std::vector<char> zeros(256, 0);
            for (int i = 0; i < 10; ++i)
                scene[i]->write(zeros.data(), zeros.size());
            const float4 vtx[3] = {make_float4(0.f, 0.f, 0.f, 1.f), make_float4(1.f, 0.f, 0.f, 1.f),
                                   make_float4(0.f, 1.f, 0.f, 1.f)};
            scene[0]->write(reinterpret_cast<const char*>(vtx), sizeof(vtx));
            std::vector<cl::Face> faces(5);
            for (cl::Face& f : faces)
            {
                std::memset(static_cast<void*>(&f), 0, sizeof(f));
                cl::FaceClear(&f);
                cl::FaceSetVertex(&f, 0, 1, 2, 2);
                cl::FaceSetNormal(&f, 0, 0, 0, 0);
            }
            delete scene[4];
            scene[4] = new cmx::Buffer<char>(dev, faces.size() * sizeof(cl::Face));
            scene[4]->write(reinterpret_cast<const char*>(faces.data()), faces.size() * sizeof(cl::Face));
        }
        delete scene[6];
        scene[6] = new cmx::Buffer<char>(dev, program.size() * sizeof(uint4));
        scene[6]->write(reinterpret_cast<const char*>(program.data()), program.size() * sizeof(uint4));
        delete scene[7];
        scene[7] = new cmx::Buffer<char>(dev, descs.size() * sizeof(GraphMaterialDescCmp));
        scene[7]->write(reinterpret_cast<const char*>(descs.data()), descs.size() * sizeof(GraphMaterialDescCmp));
        cmx::Buffer<char> texture(dev, 64), textureHeaders(dev, 256), dataBuffers(dev, 64), dataHeaders(dev, 64);
        cmx::Buffer<char> bRays(dev, rays.bytes.size()), bShading(dev, shading.bytes.size()), bPaths(dev, paths.bytes.size());
        bRays.write(rays.bytes.data(), rays.bytes.size());
        bShading.write(shading.bytes.data(), shading.bytes.size());
        bPaths.write(paths.bytes.data(), paths.bytes.size());
        cmx::Buffer<cl::Hit> bHits(dev, n);
        bHits.write(hits.data(), n);
        cmx::Buffer<s32> bCount(dev, 1);
        const s32 count = s32(n);
        bCount.write(&count, 1);
        cmx::Buffer<cl::HitNormal> bNormals(dev, n);
        bNormals.write(hitNormals.data(), n);
        cmx::Buffer<float2> bAo(dev, n);
        bAo.write(aoDist.data(), n);
        cmx::Buffer<uint2> bSeeds(dev, n);
        cmx::Buffer<ClosureParams> bClosures(dev, n);
        bClosures.write(device.data(), n);
        {
            cmx::Launcher launcher(dev, kernel);
            std::vector<cmx::BufferInfo> infos;
            for (int i = 0; i < 10; ++i)
                infos.push_back(cmx::BufferInfo(scene[i], true));
            infos.push_back(cmx::BufferInfo(&texture, true));
            infos.push_back(cmx::BufferInfo(&textureHeaders, true));
            infos.push_back(cmx::BufferInfo(&dataBuffers, true));
            infos.push_back(cmx::BufferInfo(&dataHeaders, true));
            infos.push_back(cmx::BufferInfo(&bRays));
            infos.push_back(cmx::BufferInfo(&bHits));
            infos.push_back(cmx::BufferInfo(&bShading));
            infos.push_back(cmx::BufferInfo(&bCount, true));
            infos.push_back(cmx::BufferInfo(&bNormals, true));
            infos.push_back(cmx::BufferInfo(&bAo, true));
            infos.push_back(cmx::BufferInfo(&bSeeds));
            infos.push_back(cmx::BufferInfo(&bClosures));
            infos.push_back(cmx::BufferInfo(&bPaths));
            launcher.setBuffers(infos.data(), int(infos.size()));
            launcher.setConst(0.2f);
            uint4 randParam;
            randParam.x = randParam.y = randParam.z = randParam.w = 0u;
            launcher.setConst(randParam);
            launcher.setConst(IblSlots());
            launcher.setConst(make_float4(0.f, 0.f, 0.f, 0.f));  // the rendering origin
            launcher.launch1D(int(n), 64);
        }
        bClosures.read(device.data(), n);
        bPaths.read(paths.bytes.data(), paths.bytes.size());
        bShading.read(shading.bytes.data(), shading.bytes.size());
        cmx::finishDevice(dev);
        for (cmx::Buffer<char>* b : scene)
            delete b;
    }

    for (u32 i = 0; i < n; ++i)
    {
        const HitCase& c = cases[i];
        const ClosureParams& d = device[i];
        const cl::PathFlags* flags = paths.at<cl::PathFlags>(3, i);
        SCOPED_TRACE("ray " + std::to_string(i));
        if (!c.alive)
        {
            EXPECT_EQ(d.m_type, int(BRDF_DEFAULT));
            EXPECT_EQ(flags->m_sampledBrdfType, 0xff);
            continue;
        }
        const u32 start = c.material < 0 ? 0xffffffffu : descs[size_t(c.material)].m_surface;
        if (start == 0xffffffffu)
        {
            // Nothing to shade: the slot gets the empty closure (never an earlier bounce's lobe),
            // the path stays as it was.
            EXPECT_EQ(d.m_type, int(BRDF_DEFAULT));
            EXPECT_EQ(flags->m_sampledBrdfType, 0xff);
            continue;
        }
        cl::Ray* ray = rays.at<cl::Ray>(0, i);
        ShaderInputs si;
        si.m_p = ray->m_from + (ray->m_to - ray->m_from) * 0.5f;
        si.m_p.w = 0.f;
        si.m_n = c.normal;
        si.setSide(true);
        si.m_ng = c.normal;
        si.m_inVec = normalize3(ray->m_to - ray->m_from);
        si.m_inVec.w = ray->m_to.w;
        si.m_outVec = si.m_origin = si.m_dpdu = si.m_dpdv = make_float4(0.f, 0.f, 0.f, 0.f);
        si.m_uv = make_float3(c.uv.x, c.uv.y, 0.f);
        si.m_uv1 = make_float3(0.f, 0.f, 0.f);
        si.m_aoDist = si.m_aoInvDist = 1.f;
        si.m_faceIdx = c.face;
        float4 mul;
        const ClosureParams h =
            hostClosureEval(program.data(), u32(program.size()), start, si, nullptr, 0, 0.f, &mul);
        EXPECT_EQ(d.m_type, h.m_type);
        EXPECT_NEAR(d.m_coeffx, h.m_coeffx, 1e-5f);
        EXPECT_NEAR(d.m_coeffy, h.m_coeffy, 1e-5f);
        EXPECT_NEAR(d.m_coeffz, h.m_coeffz, 1e-5f);
        EXPECT_NEAR(d.m_nx, h.m_nx, 1e-5f);
        EXPECT_NEAR(d.m_ny, h.m_ny, 1e-5f);
        EXPECT_NEAR(d.m_nz, h.m_nz, 1e-5f);
        EXPECT_NEAR(d.m_pdf, h.m_pdf, 1e-6f);
        if (h.m_type == BRDF_MICROFACET_GGX || h.m_type == BRDF_MICROFACET)
        {
            EXPECT_NEAR(d.m_params.m_microfacet.m_ior, h.m_params.m_microfacet.m_ior, 1e-6f);
            EXPECT_NEAR(d.m_params.m_microfacet.m_roughness, h.m_params.m_microfacet.m_roughness, 1e-6f);
        }
        // The path records the closure and the hit's uv; the first hit keeps its kind unless
        // it is see-through.
        EXPECT_EQ(flags->m_sampledBrdfType, u8(h.m_type));
        EXPECT_EQ(flags->m_firstHitBrdf, brdfIsTransparent(u32(h.m_type)) ? u8(0xff) : u8(h.m_type));
        EXPECT_EQ(paths.at<float2>(2, i)->x, c.uv.x);
        EXPECT_EQ(paths.at<float2>(2, i)->y, c.uv.y);
        const float4 t = *shading.at<float4>(0, i);
        EXPECT_NEAR(t.x, 1.f * mul.x, 1e-6f);
        EXPECT_NEAR(t.y, 0.5f * mul.y, 1e-6f);
        EXPECT_NEAR(t.z, 0.25f * mul.z, 1e-6f);
    }
    // The table reached a uv-coloured diffuse, a glossy and an emissive closure.
    EXPECT_EQ(device[0].m_type, int(BRDF_LAMBERT));
    EXPECT_NEAR(device[0].m_coeffx, 0.25f, 1e-6f);
    EXPECT_NEAR(device[0].m_coeffy, 0.75f, 1e-6f);
    EXPECT_NE(device[1].m_coeffx, device[0].m_coeffx);
    EXPECT_EQ(device[3].m_type, int(BRDF_EMISSIVE));
    // The thick layer's attenuation reached the path's throughput.
    EXPECT_EQ(device[5].m_type, int(BRDF_TRANSPARENT));
    EXPECT_LT(shading.at<float4>(0, 5)->x, 0.9f);
}

// The bounce counters of paths: each closure kind counts into its lobe, a path over its limit
// has its hit terminated and keeps its counters; paths start in the medium the world gives.
TEST(GraphMaterialKernels, DepthCountersAndStartingMedium)
{
    struct Case
    {
        int brdf;
        u16 counts[4];
        bool terminated;
        u16 expected[4];
    } cases[] = {
        {BRDF_LAMBERT, {0, 0, 0, 0}, false, {1, 0, 0, 0}},
        {BRDF_LAMBERT, {2, 0, 0, 0}, true, {2, 0, 0, 0}},
        {BRDF_MICROFACET, {0, 1, 0, 0}, false, {0, 2, 0, 0}},
        {BRDF_TRANSPARENT, {0, 0, 4, 0}, true, {0, 0, 4, 0}},
        {BRDF_VOLUME, {0, 0, 1, 0}, false, {0, 0, 2, 0}},
        {BRDF_LAMBERT_REFRACTION, {0, 0, 0, 0}, false, {0, 0, 0, 1}},
        {BRDF_REFLECT, {5, 5, 5, 5}, false, {5, 5, 5, 5}},
        {BRDF_EMISSIVE, {0, 0, 0, 0}, false, {0, 0, 0, 0}},
    };
    const u32 n = u32(sizeof(cases) / sizeof(cases[0]));
    Soa shading(n + 1, {16, 8, 4, 4});
    Soa paths(n + 1, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> hits(n + 1);
    std::vector<ClosureParams> closures(n + 1);
    for (u32 i = 0; i <= n; ++i)
    {
        // The last slot carries no path.
        *shading.at<u32>(2, i) = i < n ? i : 0xffffffffu;
        hits[i].m_fraction = 0.5f;
        hits[i].m_idx = 3;
        hits[i].m_subShapeIdx = 0;
        std::memset(&closures[i], 0, sizeof(ClosureParams));
        if (i == n)
            continue;
        closures[i].m_type = cases[i].brdf;
        cl::PathDepth* d = paths.at<cl::PathDepth>(0, i);
        d->m_depthDiffuse = cases[i].counts[0];
        d->m_depthGlossy = cases[i].counts[1];
        d->m_depthRefraction = cases[i].counts[2];
        d->m_depthGlossyRefraction = cases[i].counts[3];
        // Paths at depth 0 take the medium; the others keep theirs.
        cl::PathFlags* f = paths.at<cl::PathFlags>(3, i);
        f->m_depth = u16(i % 2);
        f->m_currentVolMaterialIdx = 9;
    }
    const std::string options = kBase;
    cmx::Kernel* increment = cmxtest::buildKernel("IncrementDepthKernel", options.c_str(), clprograms::GraphMaterialSystemKernels2,
                                                  clprograms::GraphMaterialSystemKernels2Count);
    cmx::Kernel* fill = cmxtest::buildKernel("FillVolumeIdxKernel", options.c_str(), clprograms::GraphMaterialSystemKernels,
                                             clprograms::GraphMaterialSystemKernelsCount);
    ASSERT_NE(increment, nullptr);
    ASSERT_NE(fill, nullptr);
    {
        cmx::Device* dev = cmxtest::clDevice();
        cmx::Buffer<char> bShading(dev, shading.bytes.size()), bPaths(dev, paths.bytes.size());
        bShading.write(shading.bytes.data(), shading.bytes.size());
        bPaths.write(paths.bytes.data(), paths.bytes.size());
        cmx::Buffer<cl::Hit> bHits(dev, n + 1);
        bHits.write(hits.data(), n + 1);
        cmx::Buffer<ClosureParams> bClosures(dev, n + 1);
        bClosures.write(closures.data(), n + 1);
        cmx::Buffer<s32> bCount(dev, 1);
        const s32 count = s32(n + 1);
        bCount.write(&count, 1);
        {
            cmx::Launcher launcher(dev, increment);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&bHits), cmx::BufferInfo(&bShading, true), cmx::BufferInfo(&bPaths),
                                       cmx::BufferInfo(&bCount, true), cmx::BufferInfo(&bClosures, true)};
            launcher.setBuffers(infos, 5);
            int4 limits;
            limits.x = 2;
            limits.y = 3;
            limits.z = 4;
            limits.w = 1;
            launcher.setConst(limits);
            launcher.launch1D(int(n + 1), 64);
        }
        {
            cmx::Launcher launcher(dev, fill);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&bShading, true), cmx::BufferInfo(&bPaths), cmx::BufferInfo(&bCount, true)};
            launcher.setBuffers(infos, 3);
            uint2 volume;
            volume.x = 0xffffffffu;
            volume.y = 6u;
            launcher.setConst(volume);
            launcher.launch1D(int(n + 1), 64);
        }
        bHits.read(hits.data(), n + 1);
        bPaths.read(paths.bytes.data(), paths.bytes.size());
        cmx::finishDevice(dev);
    }
    for (u32 i = 0; i < n; ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        const cl::PathDepth* d = paths.at<cl::PathDepth>(0, i);
        EXPECT_EQ(hits[i].m_subShapeIdx, cases[i].terminated ? -2 : 0);
        EXPECT_EQ(hits[i].m_idx, cases[i].terminated ? -1 : 3);
        EXPECT_EQ(d->m_depthDiffuse, cases[i].expected[0]);
        EXPECT_EQ(d->m_depthGlossy, cases[i].expected[1]);
        EXPECT_EQ(d->m_depthRefraction, cases[i].expected[2]);
        EXPECT_EQ(d->m_depthGlossyRefraction, cases[i].expected[3]);
        EXPECT_EQ(paths.at<cl::PathFlags>(3, i)->m_currentVolMaterialIdx, i % 2 == 0 ? 6u : 9u);
    }
    EXPECT_EQ(hits[n].m_idx, 3);
}

// ---------------------------------------------------------------------------------------------
// Volume texts on the device: record layouts, lookup tables, sparse-grid point lookups and the
// phase function.

namespace
{
const char* const kVolumeProbe = R"(
__kernel void volumeProbe(__global float* out, __global const char* gGridData)
{
    HeteroVolumeNodeData r;
    out[0] = (float)sizeof(HeteroVolumeNodeData);
    out[1] = (float)((char*)&r.m_scaling - (char*)&r);
    out[2] = (float)((char*)&r.m_grids - (char*)&r);
    out[3] = (float)((char*)&r.m_remapFuncs - (char*)&r);
    out[4] = (float)sizeof(PathData);
    out[5] = (float)sizeof(SparseGridHeader);
    // Lookup table at byte 0: three entries; a table without entries at byte 256.
    const float4 a = remap(0.25f, gGridData);
    const float4 b = remap(0.7f, gGridData + 256);
    const float4 c = remap(1.f, gGridData);
    out[6] = a.x; out[7] = a.y; out[8] = a.z;
    out[9] = b.x; out[10] = b.w;
    out[11] = c.x; out[12] = c.z;
    // Grid image at byte 512, seen through an untransformed volume.
    __global const HeteroVolumeNodeData* rec = (__global const HeteroVolumeNodeData*)(gGridData + 8192);
    const float4 points[4] = {(float4)(1.5f, 2.5f, 3.5f, 0.f), (float4)(0.5f, 0.5f, 0.5f, 0.f),
                              (float4)(10.5f, 0.5f, 0.5f, 0.f), (float4)(-1.f, 0.5f, 0.5f, 0.f)};
    for (int i = 0; i < 4; ++i)
    {
        float v = -1.f;
        out[13 + 2 * i] = sparseGrid_sample(rec, gGridData + 512, points[i], &v) ? 1.f : 0.f;
        out[14 + 2 * i] = v;
    }
    out[21] = mapMax(rec, gGridData, 1).x;  // the density channel has no table
    const float4 in = (float4)(0.f, 0.f, -1.f, 0.f);
    const float4 o = normalize3((float4)(0.3f, 0.4f, 1.f, 0.f));
    out[22] = Volume_PhaseHG((float4)(0.f, 0.f, 0.f, 0.f), in, o).x;
    out[23] = Volume_PhaseHG((float4)(3.f, 0.f, 0.f, 0.f), in, o).x;
    out[24] = Volume_PhaseHG((float4)(1.f, 0.f, 0.f, 0.f), in, o).x;
    out[25] = Volume_PhaseHG((float4)(0.4f, 0.f, 0.f, 0.f), in, o).x;
}
)";

void putFloat4(std::vector<char>& b, size_t at, float x, float y, float z, float w)
{
    const float v[4] = {x, y, z, w};
    std::memcpy(b.data() + at, v, 16);
}

void putU32(std::vector<char>& b, size_t at, u32 v) { std::memcpy(b.data() + at, &v, 4); }
}  // namespace

TEST(GraphMaterialKernels, VolumeTextsOnTheDevice)
{
    std::vector<char> grid(16384, 0);
    // Lookup table: count 3, maximum, entries (0,0,0) (1,2,3) (2,4,6).
    putU32(grid, 0, 3);
    putFloat4(grid, 16, 2.f, 4.f, 6.f, 0.f);
    putFloat4(grid, 32, 0.f, 0.f, 0.f, 0.f);
    putFloat4(grid, 48, 1.f, 2.f, 3.f, 0.f);
    putFloat4(grid, 64, 2.f, 4.f, 6.f, 0.f);
    // Grid image at 512: a 64-voxel cube of unit voxels with one top cell, one block, one voxel set.
    const size_t g0 = 512;
    putFloat4(grid, g0, 64.f, 64.f, 64.f, 0.f);  // maximum corner first
    putFloat4(grid, g0 + 16, 0.f, 0.f, 0.f, 0.f);
    const u32 res[3][4] = {{64, 64, 64, 0}, {8, 8, 8, 0}, {1, 1, 1, 0}};
    std::memcpy(grid.data() + g0 + 32, res, sizeof(res));
    const u32 top = 112, internal = 128, leaves = internal + 512 * 4;
    const u32 offsets[4] = {top, internal, leaves, 0};
    std::memcpy(grid.data() + g0 + 96, offsets, 16);
    const u32 counts[4] = {1, 1, 1, 0};  // top cells, internal nodes, leaves
    std::memcpy(grid.data() + g0 + 80, counts, 16);
    putU32(grid, g0 + top, 0);
    for (u32 e = 0; e < 512; ++e)
        putU32(grid, g0 + internal + 4 * e, e == 0 ? 0u : 0xffffffffu);
    const u16 half05 = 0x3800;  // 0.5
    std::memcpy(grid.data() + g0 + leaves + 2 * (1 + 2 * 8 + 3 * 64), &half05, 2);
    // Volume record at 8192: identity transform, no tables but albedo's.
    const size_t r = 8192;
    putFloat4(grid, r, 0.f, 0.f, 0.f, 0.f);
    putFloat4(grid, r + 16, 0.f, 0.f, 0.f, 1.f);
    putFloat4(grid, r + 32, 1.f, 1.f, 1.f, 1.f);
    putFloat4(grid, r + 48, 1.f, 1.f, 1.f, 0.f);
    for (int c = 0; c < 3; ++c)
    {
        putU32(grid, r + 64 + 4 * c, u32(g0));
        putU32(grid, r + 80 + 4 * c, c == 0 ? 0u : 0xffffffffu);
    }

    std::vector<const char*> sources(clprograms::GraphMaterialSystemKernels,
                                     clprograms::GraphMaterialSystemKernels + clprograms::GraphMaterialSystemKernelsCount);
    sources.push_back(kVolumeProbe);
    cmx::Kernel* kernel = cmxtest::buildKernel("volumeProbe", kBase.c_str(), sources.data(), int(sources.size()));
    ASSERT_NE(kernel, nullptr);
    std::vector<float> out(32, -777.f);
    {
        cmx::Device* dev = cmxtest::clDevice();
        cmx::Buffer<float> bOut(dev, out.size());
        cmx::Buffer<char> bGrid(dev, grid.size());
        bGrid.write(grid.data(), grid.size());
        {
            cmx::Launcher launcher(dev, kernel);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&bOut), cmx::BufferInfo(&bGrid, true)};
            launcher.setBuffers(infos, 2);
            launcher.launch1D(1, 1);
        }
        bOut.read(out.data(), out.size());
        cmx::finishDevice(dev);
    }
    EXPECT_EQ(out[0], 112.f);
    EXPECT_EQ(out[1], 48.f);
    EXPECT_EQ(out[2], 64.f);
    EXPECT_EQ(out[3], 80.f);
    EXPECT_EQ(out[4], 144.f);
    EXPECT_EQ(out[5], 112.f);
    // remap(0.25) of three entries lies halfway between the first two; past the end it clamps.
    EXPECT_NEAR(out[6], 0.5f, 1e-6f);
    EXPECT_NEAR(out[7], 1.f, 1e-6f);
    EXPECT_NEAR(out[8], 1.5f, 1e-6f);
    // A table without entries passes the value through.
    EXPECT_EQ(out[9], 0.7f);
    EXPECT_EQ(out[10], 0.7f);
    EXPECT_NEAR(out[11], 2.f, 1e-6f);
    EXPECT_NEAR(out[12], 6.f, 1e-6f);
    // The voxel set, an empty voxel of the same block, an empty block, a point outside the box.
    EXPECT_EQ(out[13], 1.f);
    EXPECT_EQ(out[14], 0.5f);
    EXPECT_EQ(out[15], 1.f);
    EXPECT_EQ(out[16], 0.f);
    EXPECT_EQ(out[17], 0.f);
    EXPECT_EQ(out[19], 0.f);
    // A channel without a table has the maximum 1.
    EXPECT_EQ(out[21], 1.f);
    // Henyey-Greenstein: isotropic for g 0, g clamped to 1, and the closed form for g 0.4.
    EXPECT_NEAR(out[22], 1.f / (4.f * 3.1415926535898f), 1e-6f);
    EXPECT_EQ(out[23], out[24]);
    const float c = -normalize3(make_float4(0.3f, 0.4f, 1.f, 0.f)).z;
    const float f = 1.f + 0.16f + 0.8f * c;
    EXPECT_NEAR(out[25], (1.f / (4.f * 3.1415926535898f)) * (1.f - 0.16f) / (f * std::sqrt(f)), 1e-5f);
}

// ---------------------------------------------------------------------------------------------
// Explicit connection and continuation sampling on the device, for a Lambert closure seen from
// straight above.

namespace
{
// The ten scene buffers and four texture buffers of a kernel, all small; the material
// descriptions go into buffer 7.
struct SceneBuffers
{
    std::vector<std::unique_ptr<cmx::Buffer<char>>> buffers;

    SceneBuffers(cmx::Device* dev, const std::vector<GraphMaterialDescCmp>& descs)
    {
        for (int i = 0; i < 14; ++i)
            buffers.emplace_back(new cmx::Buffer<char>(dev, 1024));
        std::vector<char> zeros(1024, 0);
        for (auto& b : buffers)
            b->write(zeros.data(), zeros.size());
        if (!descs.empty())
            buffers[7]->write(reinterpret_cast<const char*>(descs.data()), descs.size() * sizeof(GraphMaterialDescCmp));
    }
    void add(std::vector<cmx::BufferInfo>& infos)
    {
        for (auto& b : buffers)
            infos.push_back(cmx::BufferInfo(b.get(), true));
    }
};

template <typename... B>
void addInfos(std::vector<cmx::BufferInfo>& infos, B*... buffers)
{
    (infos.push_back(cmx::BufferInfo(buffers)), ...);
}

// The scene's material program (buffer 6, resized to fit) and material descriptions (buffer 7).
void setMaterials(cmx::Device* dev, SceneBuffers& scene, const std::vector<uint4>& program,
                  const std::vector<GraphMaterialDescCmp>& descs)
{
    scene.buffers[6].reset(new cmx::Buffer<char>(dev, program.size() * sizeof(uint4)));
    scene.buffers[6]->write(reinterpret_cast<const char*>(program.data()), program.size() * sizeof(uint4));
    scene.buffers[7]->write(reinterpret_cast<const char*>(descs.data()), descs.size() * sizeof(GraphMaterialDescCmp));
}

// One launch of PrepareImplicitConnectionKernel over n rays with `lights` lights (light header
// and data buffers of the given sizes, filled from the bytes given where there are any); the
// selection is read back, and the hits and paths into hitsBack and pathsBack where given.
void runImplicitConnection(cmx::Device* dev, cmx::Kernel* kernel, SceneBuffers& scene, u32 n, const Soa& rays,
                           const std::vector<cl::Hit>& hits, const Soa& shading, const Soa& paths,
                           const std::vector<ClosureParams>& closures, std::vector<float2>& selection, s32 lights,
                           u8 portals, size_t headerSize, const void* header, size_t dataSize, const void* data,
                           size_t dataBytes, std::vector<cl::Hit>* hitsBack, Soa* pathsBack)
{
    cmx::Buffer<char> bRays(dev, rays.bytes.size()), bShading(dev, shading.bytes.size()), bPaths(dev, paths.bytes.size());
    bRays.write(rays.bytes.data(), rays.bytes.size());
    bShading.write(shading.bytes.data(), shading.bytes.size());
    bPaths.write(paths.bytes.data(), paths.bytes.size());
    cmx::Buffer<cl::Hit> bHits(dev, n);
    bHits.write(hits.data(), n);
    cmx::Buffer<ClosureParams> bClosures(dev, n);
    bClosures.write(closures.data(), n);
    cmx::Buffer<s32> bCount(dev, 1);
    const s32 count = s32(n);
    bCount.write(&count, 1);
    // Light records the case does not give are zeros: the kernel reads the record of a face's light,
    // and device memory left as allocated would hand it whatever was there.
    cmx::Buffer<char> lightHeader(dev, headerSize), lightData(dev, dataSize);
    const std::vector<char> zeros(std::max(headerSize, dataSize), 0);
    lightHeader.write(zeros.data(), headerSize);
    lightData.write(zeros.data(), dataSize);
    if (header != nullptr)
        lightHeader.write(static_cast<const char*>(header), headerSize);
    if (data != nullptr)
        lightData.write(static_cast<const char*>(data), dataBytes);
    cmx::Buffer<float2> bSelection(dev, n);
    bSelection.write(selection.data(), n);
    {
        cmx::Launcher launcher(dev, kernel);
        std::vector<cmx::BufferInfo> infos;
        scene.add(infos);
        addInfos(infos, &bRays, &bHits, &bShading, &bCount, &bClosures, &bPaths, &lightHeader, &lightData, &bSelection);
        launcher.setBuffers(infos.data(), int(infos.size()));
        launcher.setConst(lights);
        launcher.setConst(portals);
        launcher.launch1D(int(n), 64);
    }
    bSelection.read(selection.data(), n);
    if (hitsBack != nullptr)
        bHits.read(hitsBack->data(), n);
    if (pathsBack != nullptr)
        bPaths.read(pathsBack->bytes.data(), pathsBack->bytes.size());
}

// The device copies of a shadow walk's inputs: one kernel launch over n shadow rays, then the
// rays and their shading read back.
struct ShadowWalk
{
    ShadowWalk(cmx::Device* dev, u32 n, const std::vector<int>& idxMap, const Soa& shading, const Soa& paths,
               const Soa& shadowRays, const Soa& shadowShading, const std::vector<cl::Hit>& shadowHits)
        : m_n(n), seeds(dev, n), bMap(dev, n), bShading(dev, shading.bytes.size()), bPaths(dev, paths.bytes.size()),
          bCount(dev, 1), bRays(dev, shadowRays.bytes.size()), bShadowShading(dev, shadowShading.bytes.size()),
          bHits(dev, n), bHitNormals(dev, n)
    {
        bMap.write(idxMap.data(), n);
        bShading.write(shading.bytes.data(), shading.bytes.size());
        bPaths.write(paths.bytes.data(), paths.bytes.size());
        const s32 count = s32(n);
        bCount.write(&count, 1);
        bRays.write(shadowRays.bytes.data(), shadowRays.bytes.size());
        bShadowShading.write(shadowShading.bytes.data(), shadowShading.bytes.size());
        bHits.write(shadowHits.data(), n);
        bHitNormals.clear();
    }

    void run(cmx::Device* dev, cmx::Kernel* kernel, SceneBuffers& scene, Soa& shadowRays, Soa& shadowShading)
    {
        {
            cmx::Launcher launcher(dev, kernel);
            std::vector<cmx::BufferInfo> infos;
            scene.add(infos);
            addInfos(infos, &seeds, &bMap, &bShading, &bCount, &bRays, &bHits, &bHitNormals, &bShadowShading, &bPaths);
            launcher.setBuffers(infos.data(), int(infos.size()));
            uint4 randParam;
            randParam.x = randParam.y = randParam.z = randParam.w = 0u;
            launcher.setConst(randParam);
            launcher.setConst(1e-4f);  // the offsets' floor
            launcher.setConst(make_float4(0.f, 0.f, 0.f, 0.f));  // the rendering origin
            launcher.launch1D(int(m_n), 64);
        }
        bRays.read(shadowRays.bytes.data(), shadowRays.bytes.size());
        bShadowShading.read(shadowShading.bytes.data(), shadowShading.bytes.size());
    }

    u32 m_n;
    cmx::Buffer<uint2> seeds;
    cmx::Buffer<int> bMap;
    cmx::Buffer<char> bShading, bPaths;
    cmx::Buffer<s32> bCount;
    cmx::Buffer<char> bRays, bShadowShading;
    cmx::Buffer<cl::Hit> bHits;
    cmx::Buffer<cl::HitNormal> bHitNormals;  // read on curve hits only
};

ClosureParams lambert(float pdf)
{
    ClosureParams c;
    std::memset(&c, 0, sizeof(c));
    c.m_type = BRDF_LAMBERT;
    c.m_coeffx = 0.8f;
    c.m_coeffy = 0.4f;
    c.m_coeffz = 0.2f;
    c.m_nz = 1.f;
    c.m_pdf = pdf;
    return c;
}

cl::BrdfEvalConstants constants()
{
    cl::BrdfEvalConstants c;
    std::memset(&c, 0, sizeof(c));
    c.m_epsilon = 0.001f;
    c.m_worldExtent = 100.f;
    c.m_rrDepth = -1;
    c.m_pdfThreshold = 0.f;
    c.m_worldVolumeShaderIdx = 0xffffffffu;
    return c;
}
}  // namespace

TEST(GraphMaterialKernels, ExplicitConnectionWeighsTheLightSample)
{
    // Slots: a plain Lambert sample, an emissive closure, a light not to be weighed, a sample of a
    // singular light (light 1, a point light; light 0 is a face).
    const u32 n = 4;
    Soa rays(n, {32, 16}), shadowRays(n, {32, 16}), shading(n, {16, 8, 4, 4}), out(n, {16, 8, 4, 4});
    Soa paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> hits(n);
    std::vector<cl::HitNormal> normals(n);
    std::vector<ClosureParams> closures(n, lambert(1.f));
    closures[1].m_type = BRDF_EMISSIVE;
    std::vector<float2> selection(n, make_float2(0.f, 0.5f));
    selection[2].y = 0.f;
    selection[3].x = 1.f;
    const float4 le = make_float4(2.f, 2.f, 2.f, 0.5f);
    for (u32 i = 0; i < n; ++i)
    {
        rays.at<cl::Ray>(0, i)->m_from = make_float4(0.f, 0.f, 1.f, 1.f);
        rays.at<cl::Ray>(0, i)->m_to = make_float4(0.f, 0.f, -1.f, 0.f);
        shadowRays.at<cl::Ray>(0, i)->m_from = make_float4(0.f, 0.f, 0.f, 1.f);
        shadowRays.at<cl::Ray>(0, i)->m_to = make_float4(0.f, 3.f, 4.f, 0.f);
        *shading.at<float4>(0, i) = make_float4(1.f, 1.f, 1.f, 1.f);
        *shading.at<u32>(2, i) = i;
        *out.at<float4>(0, i) = le;
        hits[i] = {0.5f, 7, -1};
        normals[i].m_ng = normals[i].m_ns = make_float4(0.f, 0.f, 1.f, 0.f);
    }
    cl::BrdfEvalConstants c = constants();
    c.m_diffuseRayDepth = 1u << 1;  // depth 0 evaluates the plain Lambert value
    cmx::Kernel* kernel = cmxtest::buildKernel("BrdfEvalKernel", (kBase + " -D BRDF1=1").c_str(),
                                               clprograms::GraphMaterialSystemKernels1,
                                               clprograms::GraphMaterialSystemKernels1Count);
    ASSERT_NE(kernel, nullptr);
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, {});
        cmx::Buffer<char> bRays(dev, rays.bytes.size()), bShadow(dev, shadowRays.bytes.size());
        cmx::Buffer<char> bShading(dev, shading.bytes.size()), bOut(dev, out.bytes.size()), bPaths(dev, paths.bytes.size());
        bRays.write(rays.bytes.data(), rays.bytes.size());
        bShadow.write(shadowRays.bytes.data(), shadowRays.bytes.size());
        bShading.write(shading.bytes.data(), shading.bytes.size());
        bOut.write(out.bytes.data(), out.bytes.size());
        bPaths.write(paths.bytes.data(), paths.bytes.size());
        cmx::Buffer<cl::Hit> bHits(dev, n);
        bHits.write(hits.data(), n);
        cmx::Buffer<cl::HitNormal> bNormals(dev, n);
        bNormals.write(normals.data(), n);
        cmx::Buffer<ClosureParams> bClosures(dev, n);
        bClosures.write(closures.data(), n);
        cmx::Buffer<float2> bSelection(dev, n);
        bSelection.write(selection.data(), n);
        cmx::Buffer<s32> bCount(dev, 1);
        const s32 count = s32(n);
        bCount.write(&count, 1);
        cmx::Buffer<char> lightHeader(dev, 64), lightData(dev, 64);
        const int2 header[2] = {int2{LIGHT_MESH, 0}, int2{LIGHT_POINT, 0}};
        lightHeader.write(reinterpret_cast<const char*>(header), sizeof(header));
        cmx::Buffer<uint2> seeds(dev, n);
        {
            cmx::Launcher launcher(dev, kernel);
            std::vector<cmx::BufferInfo> infos;
            scene.add(infos);
            addInfos(infos, &bRays, &bHits, &bShading, &bCount, &bNormals,
                                                                              &lightHeader, &lightData, &seeds, &bSelection,
                                                                              &bPaths, &bOut, &bShadow, &bClosures);
            launcher.setBuffers(infos.data(), int(infos.size()));
            launcher.setConst(c);
            launcher.launch1D(int(n), 64);
        }
        bOut.read(out.bytes.data(), out.bytes.size());
        bShadow.read(shadowRays.bytes.data(), shadowRays.bytes.size());
        cmx::finishDevice(dev);
    }
    // Lambert: f = 1/pi, cos 0.8, light pdf 0.5 x 0.5 against the cosine pdf 0.8/pi.
    const float pi = 3.1415f;
    const float pdf = 0.25f;
    const float w = pdf / (pdf + 0.8f / pi);
    const float4 got = *out.at<float4>(0, 0);
    EXPECT_NEAR(got.x, 2.f / pi * 0.8f * w, 1e-5f);
    EXPECT_NEAR(got.z, 2.f / pi * 0.8f * w, 1e-5f);
    EXPECT_NEAR(got.w, pdf, 1e-6f);
    EXPECT_EQ(shadowRays.at<cl::Ray>(0, 0)->m_from.w, 1.f);
    // An emitter takes no light sample: its shadow ray dies.
    EXPECT_EQ(shadowRays.at<cl::Ray>(0, 1)->m_from.w, 0.f);
    // A selection weight of 0 leaves the slot as it was.
    EXPECT_EQ(out.at<float4>(0, 2)->x, le.x);
    EXPECT_EQ(out.at<float4>(0, 2)->w, le.w);
    EXPECT_EQ(shadowRays.at<cl::Ray>(0, 2)->m_from.w, 1.f);
    // A singular light's sample is not weighed against the closure's sampling.
    EXPECT_NEAR(out.at<float4>(0, 3)->x, 2.f / pi * 0.8f, 1e-5f);
    EXPECT_NEAR(out.at<float4>(0, 3)->w, pdf, 1e-6f);
}

TEST(GraphMaterialKernels, ContinuationSamplingWritesTheNextWave)
{
    // Slots: a Lambert sample, a closure chosen with too small a probability, a ray that missed.
    const u32 n = 3;
    Soa rays(n, {32, 16}), next(n, {32, 16}), shading(n, {16, 8, 4, 4}), nextShading(n, {16, 8, 4, 4});
    Soa paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> hits(n);
    std::vector<cl::HitNormal> normals(n);
    std::vector<ClosureParams> closures(n, lambert(1.f));
    closures[1].m_pdf = 1e-4f;
    for (u32 i = 0; i < n; ++i)
    {
        rays.at<cl::Ray>(0, i)->m_from = make_float4(0.f, 0.f, 1.f, 1.f);
        rays.at<cl::Ray>(0, i)->m_to = make_float4(0.f, 0.f, -1.f, 0.25f);
        *shading.at<float4>(0, i) = make_float4(1.f, 0.5f, 0.5f, 2.f);
        shading.at<uint2>(1, i)->x = 1234567u + i;
        shading.at<uint2>(1, i)->y = 7654321u;
        *shading.at<u32>(2, i) = i;
        *shading.at<u32>(3, i) = 40 + i;
        cl::PathFlags* f = paths.at<cl::PathFlags>(3, i);
        f->m_flags = cl::SDFLAGS_IS_PRIMARY;
        f->m_sampledBrdfType = BRDF_LAMBERT;
        f->m_currentVolMaterialIdx = 5;
        hits[i] = {0.5f, i == 2 ? -1 : 7, -1};
        normals[i].m_ng = normals[i].m_ns = make_float4(0.f, 0.f, 1.f, 0.f);
        normals[i].m_materialIdx = 0;
    }
    std::vector<GraphMaterialDescCmp> descs(1);
    std::memset(descs.data(), 0xff, sizeof(GraphMaterialDescCmp));
    const cl::BrdfEvalConstants c = constants();
    cmx::Kernel* kernel = cmxtest::buildKernel("BrdfSampleKernel", (kBase + " -D BRDF1=1").c_str(),
                                               clprograms::GraphMaterialSystemKernels2,
                                               clprograms::GraphMaterialSystemKernels2Count);
    ASSERT_NE(kernel, nullptr);
    s32 nextCount = 0;
    std::vector<s32> indexMap(n, -1);
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, descs);
        cmx::Buffer<char> bRays(dev, rays.bytes.size()), bNext(dev, next.bytes.size());
        cmx::Buffer<char> bShading(dev, shading.bytes.size()), bNextShading(dev, nextShading.bytes.size());
        cmx::Buffer<char> bPaths(dev, paths.bytes.size());
        bRays.write(rays.bytes.data(), rays.bytes.size());
        bNext.write(next.bytes.data(), next.bytes.size());
        bShading.write(shading.bytes.data(), shading.bytes.size());
        bNextShading.write(nextShading.bytes.data(), nextShading.bytes.size());
        bPaths.write(paths.bytes.data(), paths.bytes.size());
        cmx::Buffer<cl::Hit> bHits(dev, n);
        bHits.write(hits.data(), n);
        cmx::Buffer<cl::HitNormal> bNormals(dev, n);
        bNormals.write(normals.data(), n);
        cmx::Buffer<ClosureParams> bClosures(dev, n);
        bClosures.write(closures.data(), n);
        cmx::Buffer<s32> bCount(dev, 1), bNextCount(dev, 1), bIndexMap(dev, n);
        const s32 count = s32(n);
        bCount.write(&count, 1);
        bNextCount.write(&nextCount, 1);
        bIndexMap.write(indexMap.data(), n);
        cmx::Buffer<uint2> seeds(dev, n);
        {
            cmx::Launcher launcher(dev, kernel);
            std::vector<cmx::BufferInfo> infos;
            scene.add(infos);
            addInfos(infos, &seeds, &bRays, &bHits, &bShading, &bCount,
                                                                              &bNormals, &bNext, &bNextShading, &bNextCount,
                                                                              &bClosures, &bPaths, &bIndexMap);
            launcher.setBuffers(infos.data(), int(infos.size()));
            launcher.setConst(c);
            launcher.launch1D(int(n), 64);
        }
        bNext.read(next.bytes.data(), next.bytes.size());
        bNextShading.read(nextShading.bytes.data(), nextShading.bytes.size());
        bPaths.read(paths.bytes.data(), paths.bytes.size());
        bNextCount.read(&nextCount, 1);
        bIndexMap.read(indexMap.data(), n);
        cmx::finishDevice(dev);
    }
    ASSERT_EQ(nextCount, 1);
    EXPECT_EQ(indexMap[0], 0);
    const cl::Ray* ray = next.at<cl::Ray>(0, 0);
    const float4 dir = normalize3(ray->m_to - ray->m_from);
    EXPECT_GT(dir.z, 0.f);  // leaves the surface on the lit side
    EXPECT_NEAR(ray->m_from.z, 0.001f, 1e-6f);
    EXPECT_EQ(ray->m_from.w, 1.f);
    EXPECT_EQ(ray->m_to.w, 0.25f);
    // Cosine sampling of a Lambert lobe carries the colour: throughput = colour x incoming.
    const float4 t = *nextShading.at<float4>(0, 0);
    EXPECT_NEAR(t.x, 0.8f, 1e-4f);
    EXPECT_NEAR(t.y, 0.4f * 0.5f, 1e-4f);
    EXPECT_NEAR(t.z, 0.2f * 0.5f, 1e-4f);
    const float pdf = dir.z / 3.1415f;
    EXPECT_NEAR(t.w, 2.f * pdf, 1e-4f);
    EXPECT_EQ(*nextShading.at<u32>(2, 0), 0u);
    EXPECT_EQ(*nextShading.at<u32>(3, 0), 40u);
    const cl::PathFlags* f = paths.at<cl::PathFlags>(3, 0);
    EXPECT_EQ(f->m_depth, 1);
    EXPECT_EQ(f->m_flags & cl::SDFLAGS_IS_PRIMARY, 0);
    EXPECT_NEAR(f->m_prevPdf, pdf, 1e-4f);
    EXPECT_EQ(f->m_rayType, u8(BRDF_LAMBERT));
    // Leaving the surface puts the path into the world's medium (none here).
    EXPECT_EQ(f->m_currentVolMaterialIdx, 0xffffffffu);
    EXPECT_EQ(paths.at<cl::PathDepth>(0, 0)->m_depthNonTransparent, 1);
    EXPECT_NEAR(paths.at<float4>(4, 0)->w, pdf, 1e-4f);
    // The failed and the missed slots leave their paths alone.
    EXPECT_EQ(paths.at<cl::PathFlags>(3, 1)->m_depth, 0);
    EXPECT_EQ(paths.at<cl::PathFlags>(3, 2)->m_depth, 0);
}

// The constant records that the path tracer passes to the material kernels have the host
// records' layouts.
TEST(GraphMaterialKernels, ConstantRecordsMatchTheHost)
{
    static const char* const probe = R"(
__kernel void constantsProbe(__global int* out)
{
    IBLSetMatIdx s;
    IcConsts c;
    out[0] = (int)sizeof(IBLSetMatIdx);
    out[1] = (int)((char*)&s.m_ibl - (char*)&s);
    out[2] = (int)((char*)&s.m_iblTransp - (char*)&s);
    out[3] = (int)sizeof(IcConsts);
    out[4] = (int)((char*)&c.m_radianceMax - (char*)&c);
    out[5] = (int)((char*)&c.m_onlyIndirect - (char*)&c);
}
)";
    // The implicit-connection program as the engine builds it declares both records.
    std::vector<const char*> sources(clprograms::GraphMaterialSystemKernels3,
                                     clprograms::GraphMaterialSystemKernels3 + clprograms::GraphMaterialSystemKernels3Count);
    sources.push_back(probe);
    cmx::Kernel* kernel = cmxtest::buildKernel("constantsProbe", kBase.c_str(), sources.data(), int(sources.size()));
    ASSERT_NE(kernel, nullptr);
    s32 out[8] = {};
    {
        cmx::Device* dev = cmxtest::clDevice();
        cmx::Buffer<s32> bOut(dev, 8);
        {
            cmx::Launcher launcher(dev, kernel);
            cmx::BufferInfo info(&bOut);
            launcher.setBuffers(&info, 1);
            launcher.launch1D(1, 1);
        }
        bOut.read(out, 8);
        cmx::finishDevice(dev);
    }
    EXPECT_EQ(out[0], s32(sizeof(IBLSetMatIdx)));
    EXPECT_EQ(out[1], s32(offsetof(IBLSetMatIdx, m_ibl)));
    EXPECT_EQ(out[2], s32(offsetof(IBLSetMatIdx, m_iblTransp)));
    EXPECT_EQ(out[3], s32(sizeof(IcConsts)));
    EXPECT_EQ(out[4], s32(offsetof(IcConsts, m_radianceMax)));
    EXPECT_EQ(out[5], s32(offsetof(IcConsts, m_onlyIndirect)));
}

// Light selection for the implicit connection: the environment for rays that left the scene
// (weighed unless the bounce was singular), the face's light for emitter hits, nothing for
// terminated paths and scattering events; the path learns whether it hit a shadow catcher.
TEST(GraphMaterialKernels, ImplicitConnectionSelectsTheLightFound)
{
    struct Case
    {
        int face;          // -1: the ray left the scene
        int subShape;      // -2: terminated path
        int closure;
        u8 rayType;
        u16 flags;
        float2 expected;
        bool catcher;
    } cases[] = {
        {-1, -1, BRDF_DEFAULT, BRDF_LAMBERT, 0, make_float2(4.f, 1.f), false},
        {-1, -1, BRDF_DEFAULT, BRDF_REFLECT, 0, make_float2(4.f, 0.f), false},
        {-1, -2, BRDF_DEFAULT, BRDF_LAMBERT, 0, make_float2(-1.f, 0.f), false},
        {0, -1, BRDF_EMISSIVE, BRDF_LAMBERT, 0, make_float2(2.f, 1.f), false},
        {0, -1, BRDF_LAMBERT, BRDF_LAMBERT, 0, make_float2(-1.f, 0.f), false},
        {1, -1, BRDF_EMISSIVE, BRDF_LAMBERT, 0, make_float2(-1.f, 0.f), false},
        {0, -1, BRDF_EMISSIVE, BRDF_LAMBERT, cl::SDFLAGS_SCATTER_EVENT, make_float2(-1.f, 0.f), false},
        {1, 0, BRDF_LAMBERT, BRDF_LAMBERT, 0, make_float2(-1.f, 0.f), true},
    };
    const u32 n = u32(sizeof(cases) / sizeof(cases[0]));
    Soa rays(n, {32, 16}), shading(n, {16, 8, 4, 4}), paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> hits(n);
    std::vector<ClosureParams> closures(n, lambert(1.f));
    for (u32 i = 0; i < n; ++i)
    {
        *shading.at<u32>(2, i) = i;
        hits[i] = {cases[i].face < 0 ? 1.f : 0.5f, cases[i].face, cases[i].subShape};
        closures[i].m_type = cases[i].closure;
        cl::PathFlags* f = paths.at<cl::PathFlags>(3, i);
        f->m_rayType = cases[i].rayType;
        f->m_flags = cases[i].flags;
    }
    // Face 0 emits as light 2, face 1 carries no light; shape 0 is a shadow catcher.
    std::vector<char> faces(2 * sizeof(cl::Face), 0);
    for (int k = 0; k < 2; ++k)
    {
        cl::Face face;
        cl::FaceClear(&face);
        face.m_lightIdx = k == 0 ? 2 : -1;
        std::memcpy(faces.data() + k * sizeof(cl::Face), &face, sizeof(face));
    }
    cl::ShapeData shape;
    std::memset(&shape, 0, sizeof(shape));
    cl::ShapeDataClear(&shape);
    shape.m_flags = cl::SHAPEDATA_FLAG_SHADOW_CATCHER;
    cmx::Kernel* kernel = cmxtest::buildKernel("PrepareImplicitConnectionKernel", kBase.c_str(),
                                               clprograms::GraphMaterialSystemKernels3,
                                               clprograms::GraphMaterialSystemKernels3Count);
    ASSERT_NE(kernel, nullptr);
    std::vector<float2> selection(n, make_float2(-7.f, -7.f));
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, {});
        scene.buffers[4]->write(faces.data(), faces.size());
        scene.buffers[5]->write(reinterpret_cast<const char*>(&shape), sizeof(shape));
        runImplicitConnection(dev, kernel, scene, n, rays, hits, shading, paths, closures, selection, 4, 0, 64, nullptr,
                              64, nullptr, 0, nullptr, &paths);
        cmx::finishDevice(dev);
    }
    for (u32 i = 0; i < n; ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_EQ(selection[i].x, cases[i].expected.x);
        EXPECT_EQ(selection[i].y, cases[i].expected.y);
        if (cases[i].face >= 0 && (cases[i].flags & cl::SDFLAGS_SCATTER_EVENT) == 0)
        {
            EXPECT_EQ((paths.at<cl::PathFlags>(3, i)->m_flags & cl::SDFLAGS_SHADOW_CATCHER) != 0, cases[i].catcher);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Emitter hits and the shadow-ray walk, on a small scene of global faces in the plane z = 0.

namespace
{
// A square in the plane z = 0 (corners (+-1, +-1, 0), normal +z) as vertices, one normal and
// `count` quad faces with the given materials.
void writeSquare(SceneBuffers& scene, const std::vector<int>& materials, int faceType)
{
    const float4 vtx[4] = {make_float4(-1.f, -1.f, 0.f, 1.f), make_float4(1.f, -1.f, 0.f, 1.f),
                           make_float4(1.f, 1.f, 0.f, 1.f), make_float4(-1.f, 1.f, 0.f, 1.f)};
    scene.buffers[0]->write(reinterpret_cast<const char*>(vtx), sizeof(vtx));
    const half n[4] = {half(0.f), half(0.f), half(1.f), half(0.f)};
    scene.buffers[1]->write(reinterpret_cast<const char*>(n), sizeof(n));
    std::vector<cl::Face> faces(materials.size());
    for (size_t i = 0; i < faces.size(); ++i)
    {
        std::memset(static_cast<void*>(&faces[i]), 0, sizeof(cl::Face));
        cl::FaceClear(&faces[i]);
        cl::FaceSetVertex(&faces[i], 0, 1, 2, faceType == cl::FACE_QUAD ? 3 : 2);
        cl::FaceSetNormal(&faces[i], 0, 0, 0, 0);
        cl::FaceSetMaterial(&faces[i], materials[i]);
        faces[i].m_type = faceType;
    }
    scene.buffers[4]->write(reinterpret_cast<const char*>(faces.data()), faces.size() * sizeof(cl::Face));
}
}  // namespace

// An emitter hit adds its light weighed by multiple importance sampling against the light
// sampler's area pdf (squared distance over cosine and area, times the selection pdf) from the
// point the previous vertex drew its light samples from, not from the ray's start off it;
// specular bounces and paths marked not to be weighed add it unweighed. The path ends at the
// light.
TEST(GraphMaterialKernels, ImplicitConnectionAddsTheEmitterWeighedByMis)
{
    struct Case
    {
        u8 rayType;
        float prevPdf;
        float weight;  // expected MIS weight
        int light;     // 1: the face is the portal of an environment light of scale 2
    } cases[] = {
        {BRDF_LAMBERT, 1.f, 0.5f, 0},
        {BRDF_REFLECT, 1.f, 1.f, 0},
        {BRDF_LAMBERT, IS_NOT_USE_MIS, 1.f, 0},
        {BRDF_LAMBERT, 3.f, 0.75f, 0},
        {BRDF_REFLECT, 1.f, 2.f, 1},
    };
    const u32 n = u32(sizeof(cases) / sizeof(cases[0]));
    Soa rays(n, {32, 16}), shading(n, {16, 8, 4, 4}), paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> hits(n);
    std::vector<ClosureParams> closures(n, lambert(1.f));
    std::vector<float2> selection(n, make_float2(0.f, 0.5f));
    for (u32 i = 0; i < n; ++i)
    {
        selection[i].x = float(cases[i].light);
        *paths.at<float4>(4, i) = make_float4(0.f, 0.f, 1.f, 0.f);  // previous normal
        // The previous vertex at (0, 0, 2), its ray leaving 0.1 below it straight down: the
        // triangle is met 2 from the vertex (1.9 from the ray's start), head on.
        *paths.at<float4>(6, i) = make_float4(0.f, 0.f, 2.f, 0.f);
        rays.at<cl::Ray>(0, i)->m_from = make_float4(0.f, 0.f, 1.9f, 1.f);
        rays.at<cl::Ray>(0, i)->m_to = make_float4(0.f, 0.f, -1.9f, 0.f);
        *shading.at<float4>(0, i) = make_float4(1.f, 1.f, 1.f, 1.f);
        *shading.at<u32>(2, i) = i;
        *shading.at<u32>(3, i) = i;
        cl::PathFlags* f = paths.at<cl::PathFlags>(3, i);
        f->m_rayType = cases[i].rayType;
        f->m_prevPdf = cases[i].prevPdf;
        f->m_firstHitBrdf = 0xff;
        hits[i] = {0.5f, 0, -1};
        closures[i].m_type = BRDF_EMISSIVE;
        closures[i].m_coeffx = 3.f;
        closures[i].m_coeffy = 2.f;
        closures[i].m_coeffz = 1.f;
    }
    // The triangle (-1, -1, 0), (1, -1, 0), (1, 1, 0): area 2. Light 0 is its face light.
    MeshLightMem face;
    std::memset(static_cast<void*>(&face), 0, sizeof(face));
    face.m_type = int4{LIGHT_MESH, 0, 0, 0};
    face.m_portalIdx = -1;
    face.m_envLightType = -1;
    // Light 1 is the same face as the portal of light 2, an environment light of scale 2 (record
    // at byte 512).
    MeshLightMem portal = face;
    portal.m_portalIdx = 2;
    portal.m_envLightType = LIGHT_IBL;
    IblMem ibl;
    std::memset(static_cast<void*>(&ibl), 0, sizeof(ibl));
    ibl.m_geomScale = make_float4(1.f, 1.f, 1.f, 1.f);
    ibl.m_quaternion = make_float4(0.f, 0.f, 0.f, 1.f);
    ibl.m_scale = 2.f;
    std::vector<char> lightBytes(1024, 0);
    std::memcpy(lightBytes.data(), &face, sizeof(face));
    std::memcpy(lightBytes.data() + 256, &portal, sizeof(portal));
    std::memcpy(lightBytes.data() + 512, &ibl, sizeof(ibl));
    const int2 header[3] = {int2{LIGHT_MESH, 0}, int2{LIGHT_MESH, 256}, int2{LIGHT_IBL, 512}};
    cmx::Kernel* kernel = cmxtest::buildKernel("ImplicitConnectionKernel", kBase.c_str(),
                                               clprograms::GraphMaterialSystemKernels3,
                                               clprograms::GraphMaterialSystemKernels3Count);
    ASSERT_NE(kernel, nullptr);
    std::vector<float4> pixels(n, make_float4(0.f, 0.f, 0.f, 0.f));
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, {});
        writeSquare(scene, {0}, cl::FACE_TRIANGLE);
        cmx::Buffer<uint2> seeds(dev, n);
        cmx::Buffer<char> bRays(dev, rays.bytes.size()), bShading(dev, shading.bytes.size()), bPaths(dev, paths.bytes.size());
        bRays.write(rays.bytes.data(), rays.bytes.size());
        bShading.write(shading.bytes.data(), shading.bytes.size());
        bPaths.write(paths.bytes.data(), paths.bytes.size());
        cmx::Buffer<cl::Hit> bHits(dev, n);
        bHits.write(hits.data(), n);
        cmx::Buffer<s32> bCount(dev, 1);
        const s32 count = s32(n);
        bCount.write(&count, 1);
        cmx::Buffer<ClosureParams> bClosures(dev, n);
        bClosures.write(closures.data(), n);
        cmx::Buffer<float2> bSelection(dev, n);
        bSelection.write(selection.data(), n);
        cmx::Buffer<char> lightHeader(dev, sizeof(header)), lightData(dev, lightBytes.size());
        lightHeader.write(reinterpret_cast<const char*>(header), sizeof(header));
        lightData.write(lightBytes.data(), lightBytes.size());
        cmx::Buffer<float4> bOut(dev, n);
        bOut.write(pixels.data(), n);
        {
            cmx::Launcher launcher(dev, kernel);
            std::vector<cmx::BufferInfo> infos;
            scene.add(infos);
            addInfos(infos, &seeds, &bRays, &bHits, &bShading, &bCount, &bClosures, &bSelection, &lightHeader,
                     &lightData, &bOut, &bPaths);
            launcher.setBuffers(infos.data(), int(infos.size()));
            uint4 randParam;
            randParam.x = randParam.y = randParam.z = randParam.w = 0u;
            launcher.setConst(IcConsts(randParam, 1000.f, 0u));
            launcher.launch1D(int(n), 64);
        }
        bOut.read(pixels.data(), n);
        bHits.read(hits.data(), n);
        cmx::finishDevice(dev);
    }
    // Light pdf from the previous vertex: distance 2 squared, cosine 1, area 2, selection 0.5: 1
    // (from the ray's start it would be 0.9025).
    for (u32 i = 0; i < n; ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        EXPECT_NEAR(pixels[i].x, 3.f * cases[i].weight, 1e-5f);
        EXPECT_NEAR(pixels[i].y, 2.f * cases[i].weight, 1e-5f);
        EXPECT_NEAR(pixels[i].z, 1.f * cases[i].weight, 1e-5f);
        EXPECT_EQ(hits[i].m_idx, -1);  // the path ends at the light
    }
}

// The shadow-ray walk: a shadow ray through a see-through pane is scaled by the pane's colour and
// continues past it; an opaque surface blocks it with its light pdf kept; a ray that meets
// nothing reaches its light. The bookkeeping kernels retire rays of paths without a hit and list
// the live rays.
TEST(GraphMaterialKernels, ShadowWalkThroughASeeThroughPane)
{
    Graph g;
    g.material(g.make(NODE_CLOSURE_TRANSPARENT, {g.constant(make_float4(0.5f, 0.25f, 1.f, 0.f))}));
    g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.constant(make_float4(0.5f, 0.5f, 0.5f, 0.f))}));
    g.compile();
    const std::vector<uint4> program = g.records();
    std::vector<GraphMaterialDescCmp> descs;
    for (u32 i = 0; i < g.descCount(); ++i)
        descs.push_back(g.desc(i));
    ASSERT_EQ(descs.size(), 3u);
    EXPECT_NE(descs[1].m_hasTransmission, 0u);
    EXPECT_EQ(descs[2].m_hasTransmission, 0u);

    // Slots: through the pane (face 0), against the opaque face (face 1), nothing in the way, dead.
    const u32 n = 4;
    Soa shadowRays(n, {32, 16}), shadowShading(n, {16, 8, 4, 4}), shading(n, {16, 8, 4, 4});
    Soa paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> shadowHits(n);
    const float4 le = make_float4(2.f, 2.f, 2.f, 0.25f);
    for (u32 i = 0; i < n; ++i)
    {
        cl::Ray* r = shadowRays.at<cl::Ray>(0, i);
        r->m_from = make_float4(0.f, 0.f, 1.f, i == 3 ? 0.f : 1.f);
        r->m_to = make_float4(0.f, 0.f, -3.f, 0.f);
        *shadowShading.at<float4>(0, i) = le;
        *shadowShading.at<u32>(2, i) = 0xffffffffu;  // previous volume material: none
        *shading.at<u32>(2, i) = i;
        paths.at<cl::PathFlags>(3, i)->m_currentVolMaterialIdx = 0xffffffffu;
        shadowHits[i] = {0.25f, int(i), -1};
    }
    shadowHits[2] = {1.f, -1, -1};
    const std::vector<int> idxMap = {0, 1, 2, 3};

    const SystemKernelProgram shadowProgram(g.system(), clprograms::GraphMaterialSystemKernelsShadowRay,
                                        clprograms::GraphMaterialSystemKernelsShadowRayCount);
    ASSERT_TRUE(isClProgramComplete(clprograms::GraphMaterialSystemKernelsShadowRay,
                                    clprograms::GraphMaterialSystemKernelsShadowRayCount));
    ASSERT_TRUE(isClProgramComplete(clprograms::GraphMaterialSystemKernelsShadowRay1,
                                    clprograms::GraphMaterialSystemKernelsShadowRay1Count));
    cmx::Kernel* volumeVariant = shadowProgram.build("ExtendShadowRayKernel", " -D HAS_VOLUME=1 -D OV_CMJ=1");
    EXPECT_NE(volumeVariant, nullptr) << "the volume variant builds (with the multi-jittered sampler)";
    cmx::Kernel* kernel = shadowProgram.build("ExtendShadowRayKernel");
    ASSERT_NE(kernel, nullptr);
    cmx::Kernel* prepare = cmxtest::buildKernel("GetActiveListPrepareKernel", kBase.c_str(),
                                                clprograms::GraphMaterialSystemKernelsShadowRay1,
                                                clprograms::GraphMaterialSystemKernelsShadowRay1Count);
    cmx::Kernel* list = cmxtest::buildKernel("GetActiveListKernel", kBase.c_str(),
                                             clprograms::GraphMaterialSystemKernelsShadowRay1,
                                             clprograms::GraphMaterialSystemKernelsShadowRay1Count);
    cmx::Kernel* fill = cmxtest::buildKernel("FillPrevVolumeMaterialKernel", kBase.c_str(),
                                             clprograms::GraphMaterialSystemKernelsShadowRay1,
                                             clprograms::GraphMaterialSystemKernelsShadowRay1Count);
    ASSERT_NE(prepare, nullptr);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(fill, nullptr);

    // The paths' own hits: every path found a surface except path 1.
    std::vector<cl::Hit> pathHits(n, cl::Hit{0.5f, 0, -1});
    pathHits[1].m_idx = -1;
    int actives = 0;
    std::vector<int> listed(n, -1);
    Soa prepared = shadowRays;
    Soa preparedShading = shadowShading;
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, {});
        writeSquare(scene, {1, 2, 1, 1}, cl::FACE_QUAD);
        setMaterials(dev, scene, program, descs);
        ShadowWalk walk(dev, n, idxMap, shading, paths, shadowRays, shadowShading, shadowHits);
        walk.run(dev, kernel, scene, shadowRays, shadowShading);
        cmx::Buffer<char>& bShading = walk.bShading;
        cmx::Buffer<char>& bPaths = walk.bPaths;
        cmx::Buffer<s32>& bCount = walk.bCount;

        // Bookkeeping on the untouched set.
        cmx::Buffer<char> pRays(dev, prepared.bytes.size()), pShading(dev, preparedShading.bytes.size());
        pRays.write(prepared.bytes.data(), prepared.bytes.size());
        pShading.write(preparedShading.bytes.data(), preparedShading.bytes.size());
        cmx::Buffer<cl::Hit> bPathHits(dev, n);
        bPathHits.write(pathHits.data(), n);
        cmx::Buffer<int> bList(dev, n), bActives(dev, 1);
        bList.write(listed.data(), n);
        bActives.write(&actives, 1);
        {
            cmx::Launcher launcher(dev, prepare);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&pRays), cmx::BufferInfo(&bPathHits, true),
                                       cmx::BufferInfo(&pShading), cmx::BufferInfo(&bCount, true)};
            launcher.setBuffers(infos, 4);
            launcher.launch1D(int(n), 64);
        }
        {
            cmx::Launcher launcher(dev, list);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&pRays, true), cmx::BufferInfo(&bCount, true),
                                       cmx::BufferInfo(&bList), cmx::BufferInfo(&bActives)};
            launcher.setBuffers(infos, 4);
            launcher.launch1D(int(n), 64);
        }
        {
            cmx::Launcher launcher(dev, fill);
            std::vector<cmx::BufferInfo> infos;
            for (int i = 0; i < 10; ++i)  // the scene arguments only
                infos.push_back(cmx::BufferInfo(scene.buffers[size_t(i)].get(), true));
            addInfos(infos, &bList, &bPathHits, &bShading, &bActives, &pShading, &bPaths);
            launcher.setBuffers(infos.data(), int(infos.size()));
            launcher.launch1D(int(n), 64);
        }
        pRays.read(prepared.bytes.data(), prepared.bytes.size());
        pShading.read(preparedShading.bytes.data(), preparedShading.bytes.size());
        bActives.read(&actives, 1);
        bList.read(listed.data(), n);
        cmx::finishDevice(dev);
    }
    // Through the pane: colour scaled by the pane's, pdf kept, moved just past the pane.
    const float4 t0 = *shadowShading.at<float4>(0, 0);
    EXPECT_NEAR(t0.x, 1.f, 1e-5f);
    EXPECT_NEAR(t0.y, 0.5f, 1e-5f);
    EXPECT_NEAR(t0.z, 2.f, 1e-5f);
    EXPECT_EQ(t0.w, le.w);
    const cl::Ray* r0 = shadowRays.at<cl::Ray>(0, 0);
    EXPECT_EQ(r0->m_from.w, 1.f);
    EXPECT_NEAR(r0->m_from.z, -0.0001f, 1e-6f);
    EXPECT_EQ(r0->m_to.z, -3.f);
    // Blocked: colour 0 with the pdf kept, dead.
    const float4 t1 = *shadowShading.at<float4>(0, 1);
    EXPECT_EQ(t1.x + t1.y + t1.z, 0.f);
    EXPECT_EQ(t1.w, le.w);
    EXPECT_EQ(shadowRays.at<cl::Ray>(0, 1)->m_from.w, 0.f);
    // Nothing in the way: unchanged, done.
    EXPECT_EQ(shadowShading.at<float4>(0, 2)->x, le.x);
    EXPECT_EQ(shadowRays.at<cl::Ray>(0, 2)->m_from.w, 0.f);
    // Dead on arrival: untouched.
    EXPECT_EQ(shadowShading.at<float4>(0, 3)->x, le.x);

    // Bookkeeping: path 1 found nothing and path 3's ray was dead: both retired with throughput 0;
    // the others keep their mean colour; the list holds rays 0 and 2; no path scattered in a medium.
    EXPECT_EQ(prepared.at<cl::Ray>(0, 1)->m_from.w, 0.f);
    EXPECT_EQ(preparedShading.at<float4>(0, 1)->w, 0.f);
    EXPECT_EQ(preparedShading.at<float4>(0, 3)->x, 0.f);
    float mean;
    std::memcpy(&mean, preparedShading.at<u32>(3, 0), 4);
    EXPECT_NEAR(mean, 2.f, 1e-6f);
    ASSERT_EQ(actives, 2);
    std::vector<int> got(listed.begin(), listed.begin() + 2);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<int>{0, 2}));
    EXPECT_EQ(*preparedShading.at<u32>(2, 0), 0xffffffffu);
    EXPECT_EQ(*preparedShading.at<u32>(2, 2), 0xffffffffu);
}

// Texture differentials of the shading kernel: the change of the hit face's texture coordinates
// from a ray to its neighbour rays, through the plane of the face.
TEST(GraphMaterialKernels, TextureDifferentialsFollowTheNeighbourRays)
{
    static const char* const probe = R"(
__kernel void texDiffProbe(SCENE_ONLY_ARGS, __global const float4* dirs, __global float4* out)
{
    float2 dx, dy;
    gmkTextureDifferentials(0, -1, false, (float4)(0.2f, 0.2f, 1.f, 0.f), dirs[0], dirs[1], dirs[2], &dx, &dy,
                            SCENE_ONLY_ARG_LIST);
    out[0] = (float4)(dx.x, dx.y, dy.x, dy.y);
    gmkTextureDifferentials(0, -1, false, (float4)(0.2f, 0.2f, 1.f, 0.f), dirs[0], dirs[3], dirs[3], &dx, &dy,
                            SCENE_ONLY_ARG_LIST);
    out[1] = (float4)(dx.x, dx.y, dy.x, dy.y);
}
)";
    Graph g;
    g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.constant(make_float4(0.5f, 0.5f, 0.5f, 0.f))}));
    g.compile();
    const SystemKernelProgram kernels(g.system(), clprograms::GraphMaterialSystemKernels,
                                  clprograms::GraphMaterialSystemKernelsCount, kBase, probe);
    cmx::Kernel* kernel = kernels.build("texDiffProbe");
    ASSERT_NE(kernel, nullptr);
    // The triangle (0, 0, 0), (1, 0, 0), (0, 1, 0) with texture coordinates equal to x and y.
    const float4 dirs[4] = {make_float4(0.f, 0.f, -2.f, 0.f), normalize3(make_float4(0.1f, 0.f, -1.f, 0.f)),
                            normalize3(make_float4(0.f, 0.1f, -1.f, 0.f)), make_float4(1.f, 0.f, 0.f, 0.f)};
    float4 out[2];
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, {});
        const float4 vtx[3] = {make_float4(0.f, 0.f, 0.f, 1.f), make_float4(1.f, 0.f, 0.f, 1.f),
                               make_float4(0.f, 1.f, 0.f, 1.f)};
        scene.buffers[0]->write(reinterpret_cast<const char*>(vtx), sizeof(vtx));
        const half uv[12] = {half(0.f), half(0.f), half(0.f), half(0.f), half(1.f), half(0.f),
                             half(0.f), half(0.f), half(0.f), half(1.f), half(0.f), half(0.f)};
        scene.buffers[2]->write(reinterpret_cast<const char*>(uv), sizeof(uv));
        cl::Face face;
        std::memset(static_cast<void*>(&face), 0, sizeof(face));
        cl::FaceClear(&face);
        cl::FaceSetVertex(&face, 0, 1, 2, 2);
        cl::FaceSetTexCrd(&face, 0, 1, 2, 2);
        scene.buffers[4]->write(reinterpret_cast<const char*>(&face), sizeof(face));
        cmx::Buffer<float4> bDirs(dev, 4), bOut(dev, 2);
        bDirs.write(dirs, 4);
        {
            cmx::Launcher launcher(dev, kernel);
            std::vector<cmx::BufferInfo> infos;
            for (int i = 0; i < 9; ++i)
                infos.push_back(cmx::BufferInfo(scene.buffers[size_t(i)].get(), true));
            addInfos(infos, &bDirs, &bOut);
            launcher.setBuffers(infos.data(), int(infos.size()));
            launcher.launch1D(1, 1);
        }
        bOut.read(out, 2);
        cmx::finishDevice(dev);
    }
    EXPECT_NEAR(out[0].x, 0.1f, 1e-4f);
    EXPECT_NEAR(out[0].y, 0.f, 1e-4f);
    EXPECT_NEAR(out[0].z, 0.f, 1e-4f);
    EXPECT_NEAR(out[0].w, 0.1f, 1e-4f);
    // A neighbour ray parallel to the face gives no footprint.
    EXPECT_EQ(out[1].x, 0.f);
    EXPECT_EQ(out[1].w, 0.f);
}

// A face that is the portal of an environment light counts as a light only for rays that arrive
// against its shading normals; a primary ray through it is cleared when there are backgrounds.
TEST(GraphMaterialKernels, PortalFacesCountFromTheirFrontOnly)
{
    const u32 n = 3;
    Soa rays(n, {32, 16}), shading(n, {16, 8, 4, 4}), paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> hits(n, cl::Hit{0.5f, 0, -1});
    std::vector<ClosureParams> closures(n, lambert(1.f));
    const float fromZ[n] = {2.f, -2.f, 2.f};
    for (u32 i = 0; i < n; ++i)
    {
        rays.at<cl::Ray>(0, i)->m_from = make_float4(0.f, 0.f, fromZ[i], 1.f);
        rays.at<cl::Ray>(0, i)->m_to = make_float4(0.f, 0.f, -fromZ[i], 0.f);
        *shading.at<u32>(2, i) = i;
        paths.at<cl::PathFlags>(3, i)->m_rayType = BRDF_LAMBERT;
    }
    paths.at<cl::PathFlags>(3, 2)->m_flags = cl::SDFLAGS_IS_PRIMARY;
    MeshLightMem portal;
    std::memset(static_cast<void*>(&portal), 0, sizeof(portal));
    portal.m_type = int4{LIGHT_MESH, 0, 0, 0};
    portal.m_portalIdx = 1;
    portal.m_envLightType = LIGHT_IBL;
    const int2 header[2] = {int2{LIGHT_MESH, 0}, int2{LIGHT_IBL, 256}};
    cmx::Kernel* kernel = cmxtest::buildKernel("PrepareImplicitConnectionKernel", kBase.c_str(),
                                               clprograms::GraphMaterialSystemKernels3,
                                               clprograms::GraphMaterialSystemKernels3Count);
    ASSERT_NE(kernel, nullptr);
    std::vector<float2> selection(n, make_float2(-7.f, -7.f));
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, {});
        writeSquare(scene, {0}, cl::FACE_TRIANGLE);
        cl::Face face;
        std::memset(static_cast<void*>(&face), 0, sizeof(face));
        cl::FaceClear(&face);
        cl::FaceSetVertex(&face, 0, 1, 2, 2);
        cl::FaceSetNormal(&face, 0, 0, 0, 0);
        face.m_lightIdx = 0;
        scene.buffers[4]->write(reinterpret_cast<const char*>(&face), sizeof(face));
        runImplicitConnection(dev, kernel, scene, n, rays, hits, shading, paths, closures, selection, 1, 1,
                              sizeof(header), header, 512, &portal, sizeof(portal), &hits, nullptr);
        cmx::finishDevice(dev);
    }
    // From the front (against the normal +z): the portal's light; from behind: nothing.
    EXPECT_EQ(selection[0].x, 0.f);
    EXPECT_EQ(selection[0].y, 1.f);
    EXPECT_EQ(selection[1].x, -1.f);
    EXPECT_EQ(hits[0].m_idx, 0);
    // A primary ray through the portal becomes a miss, so the background shows through.
    EXPECT_EQ(selection[2].x, 0.f);
    EXPECT_EQ(hits[2].m_idx, -1);
    EXPECT_EQ(hits[1].m_idx, 0);
}

// The shadow-ray walk through a medium: a ray leaving the medium through its see-through
// boundary is attenuated over the segment inside, then scaled by the boundary; a ray that ends
// inside the medium without meeting a surface is attenuated over its whole length and reaches
// its light.
TEST(GraphMaterialKernels, ShadowWalkThroughAMedium)
{
    Graph g;
    GraphMaterialDesc* glass =
        g.material(g.make(NODE_CLOSURE_TRANSPARENT, {g.constant(make_float4(0.5f, 0.5f, 0.5f, 0.f))}));
    glass->m_volumeShader = g.make(NODE_CLOSURE_VOLUME, {g.constant(make_float4(0.f, 0.f, 0.f, 0.f)),
                                                         g.constant(make_float4(0.5f, 1.f, 0.f, 0.f)),
                                                         g.constant(make_float4(0.f, 0.f, 0.f, 0.f)),
                                                         g.constant(make_float4(0.f, 0.f, 0.f, 0.f))});
    g.compile();
    const std::vector<uint4> program = g.records();
    std::vector<GraphMaterialDescCmp> descs;
    for (u32 i = 0; i < g.descCount(); ++i)
        descs.push_back(g.desc(i));
    ASSERT_EQ(descs.size(), 2u);
    ASSERT_NE(descs[1].m_volumeNode, 0xffffffffu);

    // Slot 0 leaves the medium upwards through the boundary at z = 0 (1 unit inside); slot 1 ends
    // inside after 4 units. Both start in the medium (previous volume material 1).
    const u32 n = 2;
    Soa shadowRays(n, {32, 16}), shadowShading(n, {16, 8, 4, 4}), shading(n, {16, 8, 4, 4});
    Soa paths(n, {16, 8, 8, 16, 16, 64, 16});
    std::vector<cl::Hit> shadowHits = {cl::Hit{0.25f, 0, -1}, cl::Hit{1.f, -1, -1}};
    const float4 le = make_float4(1.f, 1.f, 1.f, 0.5f);
    for (u32 i = 0; i < n; ++i)
    {
        cl::Ray* r = shadowRays.at<cl::Ray>(0, i);
        r->m_from = make_float4(0.f, 0.f, -1.f, 1.f);
        r->m_to = make_float4(0.f, 0.f, 3.f, 0.f);
        *shadowShading.at<float4>(0, i) = le;
        *shadowShading.at<u32>(2, i) = 1u;
        *shading.at<u32>(2, i) = i;
    }
    const SystemKernelProgram shadowProgram(g.system(), clprograms::GraphMaterialSystemKernelsShadowRay,
                                        clprograms::GraphMaterialSystemKernelsShadowRayCount, kBase + " -D HAS_VOLUME=1");
    cmx::Kernel* kernel = shadowProgram.build("ExtendShadowRayKernel");
    ASSERT_NE(kernel, nullptr);
    {
        cmx::Device* dev = cmxtest::clDevice();
        SceneBuffers scene(dev, {});
        writeSquare(scene, {1}, cl::FACE_QUAD);
        setMaterials(dev, scene, program, descs);
        const std::vector<int> idxMap = {0, 1};
        ShadowWalk walk(dev, n, idxMap, shading, paths, shadowRays, shadowShading, shadowHits);
        walk.run(dev, kernel, scene, shadowRays, shadowShading);
        cmx::finishDevice(dev);
    }
    // Leaving: exp(-1 x absorption) inside, then the boundary's 0.5; out of the medium now.
    const float4 t0 = *shadowShading.at<float4>(0, 0);
    EXPECT_NEAR(t0.x, 0.5f * std::exp(-0.5f), 1e-4f);
    EXPECT_NEAR(t0.y, 0.5f * std::exp(-1.f), 1e-4f);
    EXPECT_NEAR(t0.z, 0.5f, 1e-4f);
    EXPECT_EQ(t0.w, le.w);
    EXPECT_EQ(shadowRays.at<cl::Ray>(0, 0)->m_from.w, 1.f);
    EXPECT_NEAR(shadowRays.at<cl::Ray>(0, 0)->m_from.z, 0.0001f, 1e-6f);
    EXPECT_EQ(*shadowShading.at<u32>(2, 0), 0xffffffffu);
    // Ending inside: exp(-4 x absorption) over the whole segment, then done.
    const float4 t1 = *shadowShading.at<float4>(0, 1);
    EXPECT_NEAR(t1.x, std::exp(-2.f), 1e-4f);
    EXPECT_NEAR(t1.y, std::exp(-4.f), 1e-4f);
    EXPECT_NEAR(t1.z, 1.f, 1e-4f);
    EXPECT_EQ(t1.w, le.w);
    EXPECT_EQ(shadowRays.at<cl::Ray>(0, 1)->m_from.w, 0.f);
}
