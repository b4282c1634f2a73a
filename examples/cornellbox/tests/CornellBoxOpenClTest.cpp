// The Cornell box through the public header on both render paths: a context created with a GPU
// flag renders with the OpenCL path tracer (its scene lives in device memory) and agrees with the
// CPU path within the noise; a second OpenCL render gives the same image.
#include <Vlm/VelkorLumetra.h>

#include "CornellBox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr vlm_uint kSize = 96;
constexpr int kIterations = 16;
constexpr vlm_uint kMaxBounces = 5;

std::string lastError(vlm_context context)
{
    char text[2048] = {};
    if (context == nullptr ||
        vlmContextGetInfo(context, 319 /* "lasterror" */, sizeof(text) - 1, text, nullptr) != VLM_SUCCESS)
        return "<no text>";
    return text;
}

// What one render left: the accumulated colour (RGB sums and the sample count per pixel) and the
// device memory the engine held for it.
struct Render
{
    std::vector<float> rgbw;
    std::uint64_t deviceMemory = 0;
};

// Renders the box with kIterations samples per pixel on a new context with the given creation flags.
void render(vlm_uint flags, Render* out)
{
    const vlm_int plugin = vlmRegisterPlugin(ORVELL64_LIBRARY);
    ASSERT_GE(plugin, 0);
    vlm_context context = nullptr;
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &plugin, 1, flags, nullptr, nullptr, &context), VLM_SUCCESS);
    CornellBox box{};
    char error[256] = {};
    const vlm_int created = CornellBoxCreate(context, kSize, kSize, &box, error, sizeof(error));
    vlm_framebuffer colour = nullptr;
    if (created == VLM_SUCCESS)
    {
        const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
        const vlm_framebuffer_desc desc = {kSize, kSize};
        EXPECT_EQ(vlmContextSetParameter1u(context, "iterations", 1), VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetParameter1u(context, "maxRecursion", kMaxBounces), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &colour), VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetAOV(context, VLM_AOV_COLOR, colour), VLM_SUCCESS);
        for (int i = 0; i < kIterations && !::testing::Test::HasFailure(); ++i)
        {
            EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS) << "iteration " << i << ": " << lastError(context);
        }
        std::uint64_t statistics[4] = {};
        EXPECT_EQ(vlmContextGetInfo(context, VLM_CONTEXT_RENDER_STATISTICS, sizeof(statistics), statistics, nullptr),
                  VLM_SUCCESS);
        out->deviceMemory = statistics[0];
        out->rgbw.assign(size_t(kSize) * kSize * 4, 0.f);
        EXPECT_EQ(vlmFrameBufferGetInfo(colour, VLM_FRAMEBUFFER_DATA, out->rgbw.size() * sizeof(float),
                                        out->rgbw.data(), nullptr),
                  VLM_SUCCESS);
        vlmContextSetAOV(context, VLM_AOV_COLOR, nullptr);
        EXPECT_EQ(CornellBoxDestroy(context, &box), VLM_SUCCESS);
    }
    else
    {
        ADD_FAILURE() << error << ": " << CornellBoxStatusName(created) << " " << lastError(context);
    }
    if (colour != nullptr)
    {
        EXPECT_EQ(vlmObjectDelete(colour), VLM_SUCCESS);
    }
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}

// The image mean of each channel, each pixel divided by its sample count.
std::vector<double> meanColour(const Render& r)
{
    std::vector<double> mean(3, 0.0);
    for (size_t i = 0; i < r.rgbw.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            mean[c] += r.rgbw[i + c] / r.rgbw[i + 3];
    for (double& m : mean)
        m /= double(kSize) * kSize;
    return mean;
}

class CornellBoxOpenClTest : public ::testing::Test
{
protected:
    // The first OpenCL render, shared by the tests (each costs a whole path-tracer set-up).
    static const Render& openClRender()
    {
        static Render first;
        static bool done = false;
        if (!done)
        {
            done = true;
            render(VLM_CREATION_FLAGS_ENABLE_GPU0, &first);
        }
        return first;
    }
};

TEST_F(CornellBoxOpenClTest, GpuFlagContextRendersOnTheOpenClPath)
{
    const Render& gpu = openClRender();
    ASSERT_FALSE(HasFailure());
    Render cpu;
    render(VLM_CREATION_FLAGS_ENABLE_CPU, &cpu);
    ASSERT_FALSE(HasFailure());

    // The OpenCL path keeps the scene and its path state in device memory; the CPU path uses none.
    EXPECT_GT(gpu.deviceMemory, 0u);
    EXPECT_EQ(cpu.deviceMemory, 0u);

    // Every pixel took one sample per iteration and holds finite values.
    size_t nonFinite = 0, wrongCount = 0;
    for (size_t i = 0; i < gpu.rgbw.size(); i += 4)
    {
        for (int c = 0; c < 4; ++c)
            nonFinite += std::isfinite(gpu.rgbw[i + c]) ? 0 : 1;
        wrongCount += gpu.rgbw[i + 3] == float(kIterations) ? 0 : 1;
    }
    EXPECT_EQ(nonFinite, 0u);
    EXPECT_EQ(wrongCount, 0u);

    // The two paths render the same box: their image means agree within the noise of 16 samples
    // per pixel (about 0.002); a wrong brightness or colour of either path is far outside.
    const std::vector<double> gpuMean = meanColour(gpu);
    const std::vector<double> cpuMean = meanColour(cpu);
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(gpuMean[c], cpuMean[c], 0.01) << "channel " << c;
}

TEST_F(CornellBoxOpenClTest, SecondRenderGivesTheSameImage)
{
    const Render& first = openClRender();
    ASSERT_FALSE(HasFailure());
    Render second;
    render(VLM_CREATION_FLAGS_ENABLE_GPU0, &second);
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(first.rgbw.size(), second.rgbw.size());
    size_t differing = 0;
    float largest = 0.f;
    for (size_t i = 0; i < first.rgbw.size(); ++i)
    {
        const float difference = std::fabs(first.rgbw[i] - second.rgbw[i]);
        const float allowed = 1e-5f * std::max(1.f, std::fabs(first.rgbw[i]));
        if (!(difference <= allowed))
        {
            ++differing;
            largest = std::max(largest, difference);
        }
    }
    EXPECT_EQ(differing, 0u) << "largest difference " << largest;
}
}  // namespace
