// Aborts of render calls through the public interface, on the CPU path, the OpenCL path and the
// OpenCL path on two devices (this program's tests see two PoCL devices). One rule everywhere: an
// abort made while a call runs ends that call with VLM_ERROR_RENDER_ABORTED after its current pass
// and adds nothing to the frame, whatever the call's pass count; an abort made while no call runs
// ends the next call, whether the context has a scene or not; a request goes with the call it
// ended. A request that reaches a call only after the call's last pass has run is not lost either:
// it ends the next call.
#include "ClientTestUtil.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LUMETRA_ABORT_TEST_TSAN 1
#endif
#endif

namespace
{
using clienttest::lastError;
using clienttest::RenderPath;
using Clock = std::chrono::steady_clock;

constexpr unsigned kSize = 32;
// Passes no call finishes: only an abort ends it.
constexpr vlm_uint kEndless = 0x7FFFFFFFu;
// How long an abort may take to end the running call before the test calls it unanswered: a hang
// guard, many passes' time even beside busy processes (a pass of this scene takes milliseconds).
constexpr auto kAnswerLimit = std::chrono::seconds(10);
constexpr unsigned kNodes = 3;

const RenderPath kTwoDevicePath = {"TwoOpenClDevices", VLM_CREATION_FLAGS_ENABLE_GPU0 | VLM_CREATION_FLAGS_ENABLE_GPU1};
const RenderPath kEveryPath[] = {clienttest::kCpuPath, clienttest::kOpenClPath, kTwoDevicePath};

}  // namespace

namespace clienttest
{
// Test parameters print as the path's name.
void PrintTo(const RenderPath& path, std::ostream* out) { *out << path.name; }
}  // namespace clienttest

namespace
{
bool isOpenCl(const RenderPath& path) { return path.creationFlags != VLM_CREATION_FLAGS_ENABLE_CPU; }

#ifdef LUMETRA_ABORT_TEST_TSAN
// Under the thread sanitizer the CPU path's threads are what is looked at, in fewer tries.
constexpr bool kOpenClRuns = false;
constexpr int kAttempts = 3;
constexpr int kCpuRounds = 4;
#else
constexpr bool kOpenClRuns = true;
constexpr int kAttempts = 12;
constexpr int kCpuRounds = 40;
#endif
constexpr int kOpenClRounds = 6;

// A context on the path with a colour frame buffer; its scene: three emitting squares side by
// side in front of the camera, each with an image-texture node of its own that can give it its
// colour (colourByTextures).
class ClientAbortTest : public ::testing::TestWithParam<RenderPath>
{
protected:
    void SetUp() override
    {
        if (!kOpenClRuns && isOpenCl(GetParam()))
            GTEST_SKIP() << "the OpenCL runtime is not instrumented";
        ASSERT_NO_FATAL_FAILURE(clienttest::openScene(&m_context, &m_scene, &m_camera, 0, 3, GetParam().creationFlags));
        const vlm_framebuffer_desc size = {kSize, kSize};
        ASSERT_EQ(vlmContextCreateFrameBuffer(m_context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &m_colour),
                  VLM_SUCCESS);
        ASSERT_EQ(vlmContextSetAOV(m_context, VLM_AOV_COLOR, m_colour), VLM_SUCCESS) << lastError(m_context);
        ASSERT_EQ(vlmContextCreateMaterialSystem(m_context, 0, &m_materials), VLM_SUCCESS);
        for (unsigned i = 0; i < kNodes; ++i)
        {
            const float x0 = -1.5f + float(i), x1 = x0 + 1.0f;
            const float vertices[] = {x0, -1.5f, 0, x1, -1.5f, 0, x1, 1.5f, 0, x0, 1.5f, 0};
            const vlm_int indices[] = {0, 1, 2, 3};
            const vlm_int faces[] = {4};
            ASSERT_EQ(vlmContextCreateMesh(m_context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4,
                                           nullptr, 0, nullptr, 0, faces, 1, &m_squares[i]),
                      VLM_SUCCESS)
                << lastError(m_context);
            ASSERT_EQ(vlmSceneAttachShape(m_scene, m_squares[i]), VLM_SUCCESS) << lastError(m_context);
            ASSERT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_EMISSIVE, &m_emissive[i]),
                      VLM_SUCCESS);
            ASSERT_EQ(vlmMaterialSystemCreateNode(m_materials, VLM_MATERIAL_NODE_IMAGE_TEXTURE, &m_textures[i]),
                      VLM_SUCCESS);
            ASSERT_EQ(vlmMaterialNodeSetInputF(m_emissive[i], "color", 0.2f * float(i + 1), 0.5f, 0.5f, 1.0f),
                      VLM_SUCCESS);
            ASSERT_EQ(vlmShapeSetMaterial(m_squares[i], m_emissive[i]), VLM_SUCCESS) << lastError(m_context);
        }
    }

    void TearDown() override
    {
        for (vlm_image image : m_images)
            EXPECT_EQ(vlmObjectDelete(image), VLM_SUCCESS);
        m_images.clear();
        std::vector<void*> objects;
        for (unsigned i = 0; i < kNodes; ++i)
            objects.insert(objects.end(), {m_squares[i], m_textures[i], m_emissive[i]});
        objects.insert(objects.end(), {m_materials, m_colour, m_camera, m_scene, m_context});
        for (void* object : objects)
        {
            if (object != nullptr)
            {
                EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
            }
        }
    }

    // A new image of side x side texels of one colour, kept in m_images.
    vlm_image newImage(unsigned side, float shade)
    {
        std::vector<float> texels(std::size_t(side) * side * 4, 1.0f);
        for (std::size_t t = 0; t < std::size_t(side) * side; ++t)
        {
            texels[4 * t + 0] = shade;
            texels[4 * t + 1] = 0.5f;
            texels[4 * t + 2] = 1.0f - shade;
        }
        const vlm_image_desc desc = {side, side, 1, side * 16, 0};
        vlm_image image = nullptr;
        EXPECT_EQ(vlmContextCreateImage(m_context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), &image),
                  VLM_SUCCESS)
            << lastError(m_context);
        if (image != nullptr)
            m_images.push_back(image);
        return image;
    }

    // The image-texture nodes give the squares their colours.
    void colourByTextures()
    {
        for (unsigned i = 0; i < kNodes; ++i)
            ASSERT_EQ(vlmMaterialNodeSetInputN(m_emissive[i], "color", m_textures[i]), VLM_SUCCESS)
                << lastError(m_context);
    }

    void wear(unsigned node, vlm_image image)
    {
        EXPECT_EQ(vlmMaterialNodeSetInputImageData(m_textures[node], "data", image), VLM_SUCCESS)
            << lastError(m_context);
    }

    void deleteImages()
    {
        for (vlm_image image : m_images)
            EXPECT_EQ(vlmObjectDelete(image), VLM_SUCCESS);
        m_images.clear();
    }

    void setPasses(vlm_uint passes)
    {
        ASSERT_EQ(vlmContextSetParameter1u(m_context, "iterations", passes), VLM_SUCCESS) << lastError(m_context);
    }

    // A colour frame buffer's sums and weights (the context's own by default).
    std::vector<float> frame(vlm_framebuffer colour = nullptr) const
    {
        std::vector<float> pixels(std::size_t(kSize) * kSize * 4, -1.0f);
        EXPECT_EQ(vlmFrameBufferGetInfo(colour != nullptr ? colour : m_colour, VLM_FRAMEBUFFER_DATA,
                                        pixels.size() * sizeof(float), pixels.data(), nullptr),
                  VLM_SUCCESS);
        return pixels;
    }

    // Every pixel's weight is `weight`.
    void expectWeights(const std::vector<float>& pixels, float weight) const
    {
        for (std::size_t p = 0; p < pixels.size() / 4; ++p)
            ASSERT_EQ(pixels[4 * p + 3], weight) << "pixel " << p;
    }

    // A render call of the context's passes from this thread, and from another thread an abort
    // `delay` after the call was started (made at once for 0, so it may come just before the call
    // begins). Gives the call's status; a call still running kAnswerLimit after the abort fails
    // the test as unanswered (and is aborted again until it ends, so that the test goes on).
    vlm_int renderAbortedAfter(vlm_context context, std::chrono::microseconds delay)
    {
        std::atomic<bool> returned{false};
        std::atomic<bool> unanswered{false};
        std::atomic<vlm_int> abortStatus{VLM_SUCCESS};
        std::atomic<bool> started{false};
        std::thread aborter([&] {
            while (!started.load())
                std::this_thread::yield();
            std::this_thread::sleep_for(delay);
            abortStatus = vlmContextAbortRender(context);
            const Clock::time_point asked = Clock::now();
            while (!returned.load())
            {
                if (Clock::now() - asked > kAnswerLimit)
                {
                    unanswered = true;
                    vlmContextAbortRender(context);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        started = true;
        const vlm_int status = vlmContextRender(context);
        returned = true;
        aborter.join();
        EXPECT_EQ(abortStatus.load(), VLM_SUCCESS);
        EXPECT_FALSE(unanswered.load()) << "the call ran on for " << kAnswerLimit.count()
                                        << " s after the abort, " << delay.count() << " us into the call";
        return status;
    }

    vlm_context m_context = nullptr;
    vlm_scene m_scene = nullptr;
    vlm_camera m_camera = nullptr;
    vlm_framebuffer m_colour = nullptr;
    vlm_material_system m_materials = nullptr;
    vlm_shape m_squares[kNodes] = {};
    vlm_material_node m_emissive[kNodes] = {};
    vlm_material_node m_textures[kNodes] = {};
    std::vector<vlm_image> m_images;
};

// An abort while no call runs ends the next call, with VLM_ERROR_RENDER_ABORTED and nothing added
// to the frame, whether the context has a scene then or not (none ever set, or the one set
// deleted), and goes with it: the call after renders (nothing without a scene).
TEST_P(ClientAbortTest, AnAbortWhileNoCallRunsEndsTheNextCallWithOrWithoutAScene)
{
    // A context of the same path that never had a scene.
    vlm_context bare = nullptr;
    vlm_framebuffer bareColour = nullptr;
    const vlm_int id = clienttest::pluginId();
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, GetParam().creationFlags, nullptr, nullptr, &bare),
              VLM_SUCCESS);
    const vlm_framebuffer_desc size = {kSize, kSize};
    ASSERT_EQ(vlmContextCreateFrameBuffer(bare, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &bareColour), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetAOV(bare, VLM_AOV_COLOR, bareColour), VLM_SUCCESS) << lastError(bare);
    vlm_scene second = nullptr;
    struct Case
    {
        const char* what;
        vlm_context context;
        vlm_framebuffer colour;
        bool sceneless;
        std::function<void()> before;
    } cases[] = {
        {"the scene set", m_context, m_colour, false, [] {}},
        {"no scene ever set", bare, bareColour, true, [] {}},
        {"the scene set deleted", m_context, m_colour, true,
         [&] {
             ASSERT_EQ(vlmContextCreateScene(m_context, &second), VLM_SUCCESS);
             ASSERT_EQ(vlmSceneSetCamera(second, m_camera), VLM_SUCCESS) << lastError(m_context);
             ASSERT_EQ(vlmContextSetScene(m_context, second), VLM_SUCCESS) << lastError(m_context);
             ASSERT_NO_FATAL_FAILURE(setPasses(1));
             ASSERT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << lastError(m_context);
             ASSERT_EQ(vlmObjectDelete(second), VLM_SUCCESS);
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(vlmFrameBufferClear(c.colour), VLM_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(c.before());
        const std::vector<float> before = frame(c.colour);
        for (vlm_uint passes : {1u, kEndless})
        {
            ASSERT_EQ(vlmContextSetParameter1u(c.context, "iterations", passes), VLM_SUCCESS);
            ASSERT_EQ(vlmContextAbortRender(c.context), VLM_SUCCESS);
            EXPECT_EQ(vlmContextRender(c.context), VLM_ERROR_RENDER_ABORTED) << passes << ": " << lastError(c.context);
            EXPECT_EQ(frame(c.colour), before) << "the aborted call added to the frame";
            if (c.sceneless)
            {
                EXPECT_EQ(vlmContextRender(c.context), VLM_SUCCESS) << "a request outlived its call";
                EXPECT_EQ(frame(c.colour), before);
            }
        }
    }
    // The scene set again renders: no request is left.
    ASSERT_EQ(vlmContextSetScene(m_context, m_scene), VLM_SUCCESS) << lastError(m_context);
    ASSERT_EQ(vlmFrameBufferClear(m_colour), VLM_SUCCESS);
    setPasses(1);
    EXPECT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << "a request outlived its call: " << lastError(m_context);
    ASSERT_NO_FATAL_FAILURE(expectWeights(frame(), 1.0f));
    for (void* object : {static_cast<void*>(bareColour), static_cast<void*>(bare)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
}

// An abort from another thread at any time during a call of 1, 2 or 64 passes is answered once:
// the call ends with VLM_ERROR_RENDER_ABORTED and adds nothing to the frame; only when the request
// reached the call after its last pass had run (the call's passes all in the frame) does it end
// the next call instead. Never both, never neither, and the call after that is not aborted. The
// aborts land at random times within a plain call's duration: the rule holds wherever they land.
TEST_P(ClientAbortTest, AnAbortDuringACallOfFewPassesIsAnsweredOnce)
{
    std::mt19937 random(1210);
    int endedTheCall = 0, endedTheNext = 0;
    for (vlm_uint passes : {1u, 2u, 64u})
    {
        SCOPED_TRACE(std::to_string(passes) + " pass(es)");
        setPasses(passes);
        ASSERT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << lastError(m_context);
        const Clock::time_point start = Clock::now();
        ASSERT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << lastError(m_context);
        const auto plain = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
        std::uniform_int_distribution<long long> delays(0, std::max<long long>(plain.count(), 1));
        for (int attempt = 0; attempt < kAttempts && !HasFailure(); ++attempt)
        {
            SCOPED_TRACE("attempt " + std::to_string(attempt));
            ASSERT_EQ(vlmFrameBufferClear(m_colour), VLM_SUCCESS);
            const vlm_int status = renderAbortedAfter(m_context, std::chrono::microseconds(delays(random)));
            const std::vector<float> after = frame();
            if (status == VLM_ERROR_RENDER_ABORTED)
            {
                ++endedTheCall;
                ASSERT_NO_FATAL_FAILURE(expectWeights(after, 0.0f)) << "the aborted call added to the frame";
            }
            else
            {
                ASSERT_EQ(status, VLM_SUCCESS) << lastError(m_context);
                ++endedTheNext;
                ASSERT_NO_FATAL_FAILURE(expectWeights(after, float(passes)));
                EXPECT_EQ(vlmContextRender(m_context), VLM_ERROR_RENDER_ABORTED) << "the abort was lost";
                EXPECT_EQ(frame(), after) << "the aborted call added to the frame";
            }
            EXPECT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << "a request outlived its call: " << lastError(m_context);
        }
    }
    RecordProperty("endedTheCall", endedTheCall);
    RecordProperty("endedTheNext", endedTheNext);
}

// Textures churned between renders that only an abort ends: images made and worn by the image-
// texture nodes, a render aborted from another thread at a random time, the images deleted and a
// new image put on the first node, another render aborted; a scene of a second context rendered
// and aborted between. Every abort ends its call with VLM_ERROR_RENDER_ABORTED within the hang
// guard, the aborted calls add nothing to the frame, and a call of one pass after each round is
// not aborted (no request outlives its call).
// The stress runs on the CPU path and one OpenCL device: the two-device world renders the same
// kernels, and its aborts are tried above.
class ClientAbortStressTest : public ClientAbortTest
{
};

TEST_P(ClientAbortStressTest, EveryAbortOfRendersBetweenTextureChurnsIsAnswered)
{
    const RenderPath& path = GetParam();
    const int rounds = isOpenCl(path) ? kOpenClRounds : kCpuRounds;
    // The second context and its scene.
    vlm_context other = nullptr;
    vlm_scene otherScene = nullptr;
    vlm_camera otherCamera = nullptr;
    vlm_shape otherQuad = nullptr;
    vlm_material_system otherMaterials = nullptr;
    vlm_material_node otherEmissive = nullptr;
    vlm_framebuffer otherColour = nullptr;
    ASSERT_NO_FATAL_FAILURE(clienttest::openScene(&other, &otherScene, &otherCamera, 0, 1, path.creationFlags));
    ASSERT_NO_FATAL_FAILURE(clienttest::addEmissiveSquare(other, otherScene, 0.5f, 0.5f, 0.5f, &otherQuad,
                                                          &otherMaterials, &otherEmissive));
    const vlm_framebuffer_desc size = {kSize, kSize};
    ASSERT_EQ(vlmContextCreateFrameBuffer(other, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &otherColour), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetAOV(other, VLM_AOV_COLOR, otherColour), VLM_SUCCESS) << lastError(other);

    ASSERT_NO_FATAL_FAILURE(colourByTextures());
    // Kernels are built before the aborts: a first build takes far longer than the guard allows
    // beside busy processes, and its time is not what is tested.
    for (unsigned i = 0; i < kNodes; ++i)
        wear(i, newImage(4, 0.25f * float(i)));
    setPasses(1);
    ASSERT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << lastError(m_context);
    ASSERT_EQ(vlmContextRender(other), VLM_SUCCESS) << lastError(other);
    deleteImages();
    wear(0, newImage(2, 0.5f));
    ASSERT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << lastError(m_context);
    ASSERT_EQ(vlmContextSetParameter1u(other, "iterations", kEndless), VLM_SUCCESS);

    std::mt19937 random(121);
    std::uniform_int_distribution<int> delays(0, 3000);
    std::uniform_int_distribution<unsigned> sides(1, 16);
    int aborted = 0;
    for (int round = 0; round < rounds && !HasFailure(); ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(vlmFrameBufferClear(m_colour), VLM_SUCCESS);
        setPasses(kEndless);
        // A scene made in each context (the engine makes a new scene its current one).
        vlm_scene made[2] = {};
        ASSERT_EQ(vlmContextCreateScene(m_context, &made[0]), VLM_SUCCESS);
        ASSERT_EQ(vlmContextCreateScene(other, &made[1]), VLM_SUCCESS);
        // The images of the last round go, new ones come on every node.
        deleteImages();
        for (unsigned i = 0; i < kNodes; ++i)
            wear(i, newImage(sides(random), 0.3f * float(i)));
        EXPECT_EQ(renderAbortedAfter(m_context, std::chrono::microseconds(delays(random))), VLM_ERROR_RENDER_ABORTED)
            << lastError(m_context);
        ++aborted;
        deleteImages();
        wear(0, newImage(sides(random), 0.7f));
        EXPECT_EQ(renderAbortedAfter(m_context, std::chrono::microseconds(delays(random))), VLM_ERROR_RENDER_ABORTED)
            << lastError(m_context);
        ++aborted;
        EXPECT_EQ(renderAbortedAfter(other, std::chrono::microseconds(delays(random))), VLM_ERROR_RENDER_ABORTED)
            << lastError(other);
        ++aborted;
        for (vlm_scene scene : made)
            EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(expectWeights(frame(), 0.0f)) << "an aborted call added to the frame";
        setPasses(1);
        EXPECT_EQ(vlmContextRender(m_context), VLM_SUCCESS) << "a request outlived its call: " << lastError(m_context);
        ASSERT_NO_FATAL_FAILURE(expectWeights(frame(), 1.0f));
    }
    EXPECT_EQ(aborted, 3 * rounds);
    for (void* object : {static_cast<void*>(otherColour), static_cast<void*>(otherQuad),
                         static_cast<void*>(otherEmissive), static_cast<void*>(otherMaterials),
                         static_cast<void*>(otherCamera), static_cast<void*>(otherScene), static_cast<void*>(other)})
        EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS);
}

std::string pathName(const ::testing::TestParamInfo<RenderPath>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(EveryPath, ClientAbortTest, ::testing::ValuesIn(kEveryPath), pathName);
INSTANTIATE_TEST_SUITE_P(BothPaths, ClientAbortStressTest, ::testing::ValuesIn(clienttest::kBothPaths), pathName);
}  // namespace
