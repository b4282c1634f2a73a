// The graph material system's device kernels: every kernel builds on the OpenCL device through
// the material system's own build path, with the options its compile produced, and has the
// argument list the path tracer binds.
#include "CompileTestUtil.h"

#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/Kernel.h>
#include <cmx/KernelRegistry.h>
#include <cmx/cl/ClRuntime.h>

#include <gtest/gtest.h>

#include <string>

using namespace compiletest;

namespace
{
const char* const kKernelNames[5] = {"ShaderExecuteKernel", "BrdfEvalKernel", "BrdfSampleKernel",
                                     "ImplicitConnectionKernel", "PrepareImplicitConnectionKernel"};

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
const std::string kIllumination =
    " -D AOV_DIRECT_ILLUMINATION=15 -D AOV_EMISSION=16 -D AOV_INDIRECT_ILLUMINATION=17 -D AOV_DIRECT_DIFFUSE=18"
    " -D AOV_DIRECT_REFLECT=19 -D AOV_INDIRECT_DIFFUSE=20 -D AOV_INDIRECT_REFLECT=21 -D AOV_REFRACT=22"
    " -D AOV_VOLUME=23 -D AOV_LIGHT_GROUP0=24 -D AOV_LIGHT_GROUP1=25 -D AOV_LIGHT_GROUP2=26 -D AOV_LIGHT_GROUP3=27";

struct Variant
{
    const char* name;
    std::string options;
    cl_uint args[5];
};

// Every kernel under the plain options and with every optional define; with allVariants also the
// emission-only and volume-only shading variants.
void expectAllKernelsBuild(GraphMaterialSystem& system, const std::string& nodeDefines, bool allVariants)
{
    const std::string base = kBase + nodeDefines;
    const Variant variants[] = {
        {"plain", base, {26, 28, 27, 26, 25}},
        {"every option", base + " -D OV_CMJ=1 -D MATERIAL_STACK=1 -D AOV_DIFFUSE_ALBEDO=4 -D AOV_SHADOW_CATCHER=11"
                             " -D BRDF16=1 -D FORCE_DIFFUSE=1 -D OV_ZERO_FALLOFF=1" + kIllumination,
         {27, 29, 27, 39, 25}},
        {"emission only", base + " -D EMISSIVE_ONLY=1", {27, 28, 27, 26, 25}},
        {"volume only", base + " -D VOLUME_ONLY=1 -D MATERIAL_STACK=1", {26, 28, 27, 26, 25}},
    };
    for (const Variant& v : variants)
        for (int k = 0; k < 5; ++k)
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

TEST(GraphMaterialKernels, IndexOutsideTheFiveKernelsIsRefused)
{
    Graph g;
    EXPECT_OV_ERROR(g.system().buildKernels(cmxtest::clDevice(), 5, kBase.c_str()), 5);
    EXPECT_OV_ERROR(g.system().buildKernels(cmxtest::clDevice(), -1, kBase.c_str()), 5);
}
