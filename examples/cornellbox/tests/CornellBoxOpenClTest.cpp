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
#include <thread>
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

// A context holding the box and a colour buffer; renders one iteration per call.
class BoxContext
{
public:
    // A new context with the given creation flags and, when not 0, sampler type (creation
    // property: 2 random, 3 multi-jittered), the box at size x size pixels.
    BoxContext(vlm_uint flags, vlm_uint samplerType, vlm_uint size) : m_size(size)
    {
        const vlm_int plugin = vlmRegisterPlugin(ORVELL64_LIBRARY);
        EXPECT_GE(plugin, 0);
        const vlm_context_properties properties[] = {VLM_CREATION_PROPERTY_SAMPLER_TYPE, vlm_context_properties(samplerType),
                                                     0};
        const vlm_int created = vlmCreateContext(VLM_API_VERSION, &plugin, 1, flags,
                                                 samplerType != 0 ? properties : nullptr, nullptr, &m_context);
        if (created != VLM_SUCCESS)
        {
            ADD_FAILURE() << "context not created: " << created;
            return;
        }
        char error[256] = {};
        const vlm_int box = CornellBoxCreate(m_context, size, size, &m_box, error, sizeof(error));
        if (box != VLM_SUCCESS)
        {
            ADD_FAILURE() << error << ": " << CornellBoxStatusName(box) << " " << lastError(m_context);
            return;
        }
        m_hasBox = true;
        const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
        const vlm_framebuffer_desc desc = {size, size};
        EXPECT_EQ(vlmContextSetParameter1u(m_context, "iterations", 1), VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetParameter1u(m_context, "maxRecursion", kMaxBounces), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateFrameBuffer(m_context, format, &desc, &m_colour), VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetAOV(m_context, VLM_AOV_COLOR, m_colour), VLM_SUCCESS);
    }
    ~BoxContext()
    {
        if (m_colour != nullptr)
        {
            vlmContextSetAOV(m_context, VLM_AOV_COLOR, nullptr);
            EXPECT_EQ(vlmObjectDelete(m_colour), VLM_SUCCESS);
        }
        if (m_hasBox)
        {
            EXPECT_EQ(CornellBoxDestroy(m_context, &m_box), VLM_SUCCESS);
        }
        if (m_context != nullptr)
        {
            EXPECT_EQ(vlmObjectDelete(m_context), VLM_SUCCESS);
        }
    }
    BoxContext(const BoxContext&) = delete;
    BoxContext& operator=(const BoxContext&) = delete;

    bool ready() const { return m_colour != nullptr; }
    // One iteration; the engine's message on failure.
    bool renderOnce(int iteration)
    {
        const vlm_int status = vlmContextRender(m_context);
        EXPECT_EQ(status, VLM_SUCCESS) << "iteration " << iteration << ": " << lastError(m_context);
        return status == VLM_SUCCESS;
    }
    // The accumulated colour and the device memory the engine held.
    void read(Render* out)
    {
        std::uint64_t statistics[4] = {};
        EXPECT_EQ(vlmContextGetInfo(m_context, VLM_CONTEXT_RENDER_STATISTICS, sizeof(statistics), statistics, nullptr),
                  VLM_SUCCESS);
        out->deviceMemory = statistics[0];
        out->rgbw.assign(size_t(m_size) * m_size * 4, 0.f);
        EXPECT_EQ(vlmFrameBufferGetInfo(m_colour, VLM_FRAMEBUFFER_DATA, out->rgbw.size() * sizeof(float),
                                        out->rgbw.data(), nullptr),
                  VLM_SUCCESS);
    }

private:
    vlm_uint m_size;
    vlm_context m_context = nullptr;
    CornellBox m_box{};
    bool m_hasBox = false;
    vlm_framebuffer m_colour = nullptr;
};

// Renders the box with kIterations samples per pixel on a new context with the given creation flags.
void render(vlm_uint flags, Render* out)
{
    BoxContext context(flags, 0, kSize);
    if (!context.ready())
        return;
    for (int i = 0; i < kIterations && context.renderOnce(i); ++i)
    {
    }
    context.read(out);
}

// The image mean of each channel, each pixel divided by its sample count.
std::vector<double> meanColour(const Render& r)
{
    std::vector<double> mean(3, 0.0);
    for (size_t i = 0; i < r.rgbw.size(); i += 4)
        for (int c = 0; c < 3; ++c)
            mean[c] += r.rgbw[i + c] / r.rgbw[i + 3];
    for (double& m : mean)
        m /= double(r.rgbw.size() / 4);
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

namespace
{
// Two OpenCL contexts, one on the plain random generator and one on the multi-jittered one, render
// the box in turn and then at the same time: each keeps its own generator (a process-wide sampler
// define built one context's kernels for the other's states and never finished), every pixel takes
// its samples and both images match the first OpenCL render's within the noise.
TEST_F(CornellBoxOpenClTest, ContextsWithDifferentSamplersRenderSideBySide)
{
    const Render& reference = openClRender();
    ASSERT_FALSE(HasFailure());
    const std::vector<double> expected = meanColour(reference);
    constexpr vlm_uint kSmall = 32;
    constexpr int kSmallIterations = 8;
    auto check = [&](const Render& r, int iterations, const char* what) {
        size_t nonFinite = 0, wrongCount = 0;
        for (size_t i = 0; i < r.rgbw.size(); i += 4)
        {
            for (int c = 0; c < 4; ++c)
                nonFinite += std::isfinite(r.rgbw[i + c]) ? 0 : 1;
            wrongCount += r.rgbw[i + 3] == float(iterations) ? 0 : 1;
        }
        EXPECT_EQ(nonFinite, 0u) << what;
        EXPECT_EQ(wrongCount, 0u) << what;
        const std::vector<double> mean = meanColour(r);
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(mean[c], expected[c], 0.03) << what << ", channel " << c;
    };

    {
        BoxContext random(VLM_CREATION_FLAGS_ENABLE_GPU0, 2, kSmall);
        BoxContext cmj(VLM_CREATION_FLAGS_ENABLE_GPU0, 3, kSmall);
        ASSERT_TRUE(random.ready() && cmj.ready());
        for (int i = 0; i < kSmallIterations && !HasFailure(); ++i)
        {
            random.renderOnce(i);
            cmj.renderOnce(i);
        }
        Render a, b;
        random.read(&a);
        cmj.read(&b);
        check(a, kSmallIterations, "random, in turn");
        check(b, kSmallIterations, "cmj, in turn");
    }
    ASSERT_FALSE(HasFailure());

    BoxContext random(VLM_CREATION_FLAGS_ENABLE_GPU0, 2, kSmall);
    BoxContext cmj(VLM_CREATION_FLAGS_ENABLE_GPU0, 3, kSmall);
    ASSERT_TRUE(random.ready() && cmj.ready());
    auto renderAll = [](BoxContext* context) {
        for (int i = 0; i < kSmallIterations && context->renderOnce(i); ++i)
        {
        }
    };
    std::thread first(renderAll, &random);
    std::thread second(renderAll, &cmj);
    first.join();
    second.join();
    Render a, b;
    random.read(&a);
    cmj.read(&b);
    check(a, kSmallIterations, "random, at once");
    check(b, kSmallIterations, "cmj, at once");
}
}  // namespace
