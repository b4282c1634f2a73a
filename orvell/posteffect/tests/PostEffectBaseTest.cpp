// What every post effect shares: build options by storage, path choice, parameters and
// refused input.
#include "PostEffectTestUtil.h"

#include <orvell/posteffect/SmallEffects.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <cstring>
#include <string>

using namespace posttest;

// Behaviour common to the effects is exercised mostly through gamma correction, whose result is
// easy to predict. The storage of source and destination decides both the kernel's build defines
// and whether the device or the host does the work. Most cases go through an effect object, which
// needs its source, destination and device set before it is applied. The last two ask the device
// for the gamma kernel directly, to reach build options that the effects here are not used with.
typedef WithStandInGl PostEffectBaseTest;

TEST_F(PostEffectBaseTest, BuildOptionsNameEachStorage)
{
    // The expected strings below spell this prefix out, so a changed prefix stops the test here
    // instead of failing every comparison.
    ASSERT_STREQ(baseCompileOptions, "-I ../ -w -cl-denorms-are-zero");
    FbPtr f4 = make(DEV_F4, 4, 4), h4 = make(DEV_H4, 4, 4), img = make(DEV_IMAGE, 4, 4);
    EXPECT_EQ(PostEffectBase::makeKernelOptions(f4.get(), f4.get()),
              "-I ../ -w -cl-denorms-are-zero -D PARAM_RGBA32_SRC_FRAMEBUFFER -D PARAM_RGBA32_DST_FRAMEBUFFER");
    // Extra options are appended unchanged after the storage defines, so the caller has to supply
    // the leading space.
    EXPECT_EQ(PostEffectBase::makeKernelOptions(h4.get(), img.get(), " -D X"),
              "-I ../ -w -cl-denorms-are-zero -D PARAM_RGBA16_SRC_FRAMEBUFFER -D PARAM_IMAGE_DST_FRAMEBUFFER -D X");
    EXPECT_EQ(PostEffectBase::makeKernelOptions(img.get(), h4.get()),
              "-I ../ -w -cl-denorms-are-zero -D PARAM_IMAGE_SRC_FRAMEBUFFER -D PARAM_RGBA16_DST_FRAMEBUFFER");
}

TEST_F(PostEffectBaseTest, EightBitDeviceStorageIsNotImplemented)
{
    FbPtr u8 = make(DEV_U8, 4, 4), f4 = make(DEV_F4, 4, 4);
    EXPECT_OV_ERROR(PostEffectBase::makeKernelOptions(u8.get(), f4.get()), 5);
    EXPECT_NE(std::strstr(getLastErrorMessage(), "not implemented"), nullptr);

    GammaCorrectionFilterGpu gamma;
    EXPECT_OV_ERROR(run(gamma, f4.get(), u8.get(), 2.2f), 5);
    RenderLine line;
    EXPECT_OV_ERROR(run(line, nullptr, u8.get()), 5);
    // RenderLine refuses with the same code 5 but with a message of its own, so the text is what
    // tells the two refusals apart.
    EXPECT_EQ(std::strstr(getLastErrorMessage(), "not implemented"), nullptr);
}

TEST_F(PostEffectBaseTest, MixedStorageTakesTheHostPath)
{
    // A device source with a host destination (and the reverse) is computed on the host,
    // where eight-bit storage is fine.
    std::vector<float4> px(6, float4(0.25f, 0.5f, 1.f, 0.5f));
    for (Storage a : {DEV_F4, DEV_U8})
    {
        FbPtr src = make(a, 3, 2, &px);
        FbPtr dst = make(HOST_F4, 3, 2);
        GammaCorrectionFilterGpu gamma;
        // A display gamma of 2 takes the square root of the colours and leaves alpha alone: 0.25
        // becomes 0.5.
        run(gamma, src.get(), dst.get(), 2.f);
        std::vector<float4> out = readAll(dst.get());
        // The tolerance covers eight-bit sources: the step nearest to 0.25 is 64/255, whose root
        // is about 0.501. The value 1 is stored exactly, hence the tighter bound on z.
        EXPECT_NEAR(out[5].x, 0.5f, 2e-3f);
        EXPECT_NEAR(out[5].z, 1.f, 1e-6f);
        EXPECT_NEAR(out[5].w, 0.5f, 2e-3f);

        // The reverse direction, host to device. Gamma 1 changes nothing, so the value must come
        // back exactly.
        FbPtr back = make(DEV_F4, 3, 2);
        run(gamma, dst.get(), back.get(), 1.f);
        EXPECT_EQ(readAll(back.get())[5].x, out[5].x);
    }
}

TEST_F(PostEffectBaseTest, RefusedApplications)
{
    FbPtr f4 = make(DEV_F4, 4, 4);
    GammaCorrectionFilterGpu gamma;
    PostEffectParams params;
    params.m_device = cmxtest::clDevice();
    EXPECT_OV_ERROR(gamma.apply(params), 4);  // no source, no destination
    gamma.setSrc(f4.get());
    EXPECT_OV_ERROR(gamma.apply(params), 4);
    // Source and destination are now both set, to the same frame buffer, which leaves the null
    // device as the reason for code 14.
    gamma.setDst(f4.get());
    params.m_device = nullptr;
    EXPECT_OV_ERROR(gamma.apply(params), 14);

    // Device frame buffers of one device applied with another.
    FrameBufferGpuF4 onHost(cmxtest::hostDevice());
    // The size equals that of the source, so the refusal can only come from the differing device.
    onHost.resize(4, 4);
    gamma.setDst(&onHost);
    params.m_device = cmxtest::clDevice();
    EXPECT_OV_ERROR(gamma.apply(params), 4);

    // A device frame buffer that never got storage.
    FrameBufferGpuF4 empty(cmxtest::clDevice());
    // The qualified call runs the base class version, which records the size without allocating
    // storage. Size and device then match, and the missing storage alone causes code 2.
    empty.FrameBufferBase::resize(4, 4);
    gamma.setDst(&empty);
    EXPECT_OV_ERROR(gamma.apply(params), 2);

    EXPECT_EQ(gamma.getNodeType(), NODE_POST_EFFECT);
}

TEST_F(PostEffectBaseTest, ParametersMatchExactlyAndIgnoreNull)
{
    DownSamplerGpu down;
    const float v = 3.f;
    down.setParameter("downsample.scale", nullptr);
    down.setParameter("Downsample.Scale", &v);
    down.setParameter(nullptr, &v);
    down.setParameter("unknown", &v);
    // None of the four calls above may raise an error or change the scale from its initial 1.
    EXPECT_EQ(down.getScale(), 1);
    down.setParameter("downsample.scale", &v);
    EXPECT_EQ(down.getScale(), 3);
    GammaCorrectionFilterGpu gamma;
    // There is nothing to compare here; the call only has to return without an error.
    gamma.setParameter("downsample.scale", &v);  // the base ignores every name
}

// The three-halves storage (work buffers): alpha reads as 1 and a write never reaches the
// next pixel.
TEST_F(PostEffectBaseTest, ThreeHalfStorageHasNoAlpha)
{
    cmx::Device* device = cmxtest::clDevice();
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/PostKernels", path);
    // Builds the gamma kernel for a given pair of storage defines. The defines are glued onto the
    // base options, so they start with a space.
    auto gammaKernel = [&](const char* defines) {
        const std::string options = std::string(baseCompileOptions) + defines;
        return device->getKernel(path, "GammaCorrectionKernel", options.c_str(), clprograms::PostKernels,
                                 clprograms::PostKernelsCount, nullptr, 0, true);
    };
    std::vector<half> src = {floatToHalf(0.5f), floatToHalf(1.5f), floatToHalf(2.f),
                             floatToHalf(3.f),  floatToHalf(4.f),  floatToHalf(5.f)};
    cmx::Buffer<half> srcBuf(device, 6);
    srcBuf.write(src.data(), 6);
    const int2 res = make_int2(2, 1);

    // Two pixels of three halves fill six elements. The seventh is a guard: a four-component write
    // of the second pixel would start at element 3 and overwrite it.
    std::vector<half> dst(7, floatToHalf(-7.f));
    cmx::Buffer<half> dstBuf(device, 7);
    dstBuf.write(dst.data(), 7);
    {
        cmx::Launcher launcher(device, gammaKernel(" -D PARAM_RGB16_SRC_FRAMEBUFFER -D PARAM_RGB16_DST_FRAMEBUFFER"));
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&srcBuf), cmx::BufferInfo(&dstBuf)};
        launcher.setBuffers(infos, 2);
        launcher.setConst(res);
        launcher.setConst(res);
        // Gamma 1 turns the kernel into a copy, so the six halves can be compared exactly.
        launcher.setConst(1.f);
        launcher.launch2D(2, 1, 8, 8);
    }
    dstBuf.read(dst.data(), 7);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(halfToFloat(dst[size_t(i)]), halfToFloat(src[size_t(i)])) << i;
    EXPECT_EQ(halfToFloat(dst[6]), -7.f);

    // The starting value 9 differs from every expected result, so a pixel that was not written
    // would show.
    std::vector<float4> wide(2, float4(9.f));
    cmx::Buffer<float4> wideBuf(device, 2);
    wideBuf.write(wide.data(), 2);
    {
        cmx::Launcher launcher(device, gammaKernel(" -D PARAM_RGB16_SRC_FRAMEBUFFER -D PARAM_RGBA32_DST_FRAMEBUFFER"));
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&srcBuf), cmx::BufferInfo(&wideBuf)};
        launcher.setBuffers(infos, 2);
        launcher.setConst(res);
        launcher.setConst(res);
        launcher.setConst(1.f);
        launcher.launch2D(2, 1, 8, 8);
    }
    wideBuf.read(wide.data(), 2);
    // The second pixel starts at the fourth half, which holds 3. Reading the source with a stride
    // of four would give 4 here.
    EXPECT_EQ(wide[1].x, 3.f);
    EXPECT_EQ(wide[1].z, 5.f);
    EXPECT_EQ(wide[0].w, 1.f);
    EXPECT_EQ(wide[1].w, 1.f);
}

// Without a storage define the program refuses to build.
TEST_F(PostEffectBaseTest, ProgramNeedsBothStorages)
{
    cmx::Device* device = cmxtest::clDevice();
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/PostKernels", path);
    // Only the source storage is named; the missing destination define must be enough to stop the
    // build.
    const std::string options = std::string(baseCompileOptions) + " -D PARAM_RGBA32_SRC_FRAMEBUFFER";
    // Any error code passes. The value -1 is what the test takes to mean that no error was raised.
    EXPECT_NE(OrvellTest::errorCodeOf([&] {
                  device->getKernel(path, "GammaCorrectionKernel", options.c_str(), clprograms::PostKernels,
                                    clprograms::PostKernelsCount, nullptr, 0, true);
              }),
              -1);
}
