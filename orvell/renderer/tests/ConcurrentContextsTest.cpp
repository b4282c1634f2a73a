// Contexts created, rendered and deleted on several threads at once through the public interface:
// the engine's process-wide start-up state (reader registries, search paths, the OpenCL binding,
// light services, the log) is shared by every context and must survive any interleaving.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace
{
using clienttest::lastError;
using clienttest::openScene;

constexpr unsigned SIZE = 8;
// Radiance the uniform environment gives every direction (texel value times scale).
constexpr float ENVIRONMENT = 0.5f;

// One context's whole life: a grey diffuse square lit by a uniform environment, rendered on the
// CPU and resolved. Failures are counted instead of asserted: gtest assertions off the main
// thread cannot end the test.
struct Round
{
    std::string failure;
    // The folder the context is made with for the engine's caches and its log (none: empty).
    std::string cachePath;

    void fail(const std::string& what, vlm_context context)
    {
        if (failure.empty())
            failure = what + ": " + (context != nullptr ? lastError(context) : std::string("no context"));
    }

    void run()
    {
        vlm_context context = nullptr;
        vlm_scene scene = nullptr;
        vlm_camera camera = nullptr;
        vlm_shape quad = nullptr;
        vlm_material_system materials = nullptr;
        vlm_material_node grey = nullptr;
        vlm_image image = nullptr;
        vlm_light env = nullptr;
        vlm_framebuffer colour = nullptr;
        vlm_framebuffer resolved = nullptr;
        build(&context, &scene, &camera, &quad, &materials, &grey, &image, &env, &colour, &resolved);
        if (failure.empty())
            check(context, colour, resolved);
        for (void* object : {static_cast<void*>(resolved), static_cast<void*>(colour), static_cast<void*>(env),
                             static_cast<void*>(image), static_cast<void*>(quad), static_cast<void*>(grey),
                             static_cast<void*>(materials), static_cast<void*>(camera), static_cast<void*>(scene),
                             static_cast<void*>(context)})
        {
            if (object != nullptr && vlmObjectDelete(object) != VLM_SUCCESS)
                fail("delete", nullptr);
        }
    }

    void build(vlm_context* context, vlm_scene* scene, vlm_camera* camera, vlm_shape* quad,
               vlm_material_system* materials, vlm_material_node* grey, vlm_image* image, vlm_light* env,
               vlm_framebuffer* colour, vlm_framebuffer* resolved)
    {
        const vlm_int id = clienttest::pluginId();
        if (vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr,
                             cachePath.empty() ? nullptr : cachePath.c_str(), context) != VLM_SUCCESS)
            return fail("create context", nullptr);
        const vlm_context c = *context;
        if (vlmContextCreateScene(c, scene) != VLM_SUCCESS || vlmContextSetScene(c, *scene) != VLM_SUCCESS ||
            vlmContextCreateCamera(c, camera) != VLM_SUCCESS || vlmSceneSetCamera(*scene, *camera) != VLM_SUCCESS ||
            vlmCameraLookAt(*camera, 0, 0, 1.5f, 0, 0, 0, 0, 1, 0) != VLM_SUCCESS)
            return fail("scene and camera", c);
        // Facing the camera, covering the middle half of the view.
        const float vertices[] = {-0.3f, -0.3f, 0, 0.3f, -0.3f, 0, 0.3f, 0.3f, 0, -0.3f, 0.3f, 0};
        const float normals[] = {0, 0, 1};
        const vlm_int indices[] = {0, 1, 2, 3};
        const vlm_int normalIndices[] = {0, 0, 0, 0};
        const vlm_int faces[] = {4};
        if (vlmContextCreateMesh(c, vertices, 4, 12, normals, 1, 12, nullptr, 0, 0, indices, 4, normalIndices, 4,
                                 nullptr, 0, faces, 1, quad) != VLM_SUCCESS ||
            vlmSceneAttachShape(*scene, *quad) != VLM_SUCCESS ||
            vlmContextCreateMaterialSystem(c, 0, materials) != VLM_SUCCESS ||
            vlmMaterialSystemCreateNode(*materials, VLM_MATERIAL_NODE_DIFFUSE, grey) != VLM_SUCCESS ||
            vlmMaterialNodeSetInputFByKey(*grey, VLM_MATERIAL_INPUT_COLOR, 0.6f, 0.6f, 0.6f, 1.0f) != VLM_SUCCESS ||
            vlmShapeSetMaterial(*quad, *grey) != VLM_SUCCESS)
            return fail("square", c);
        std::vector<float> texels(8 * 4 * 4, ENVIRONMENT / 2.0f);
        for (std::size_t i = 3; i < texels.size(); i += 4)
            texels[i] = 1.0f;
        const vlm_image_desc desc = {8, 4, 1, 0, 0};
        if (vlmContextCreateImage(c, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), image) != VLM_SUCCESS ||
            vlmContextCreateEnvironmentLight(c, env) != VLM_SUCCESS ||
            vlmEnvironmentLightSetImage(*env, *image) != VLM_SUCCESS ||
            vlmEnvironmentLightSetIntensityScale(*env, 2.0f) != VLM_SUCCESS ||
            vlmSceneAttachLight(*scene, *env) != VLM_SUCCESS)
            return fail("environment light", c);
        const vlm_framebuffer_desc size = {SIZE, SIZE};
        if (vlmContextCreateFrameBuffer(c, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, colour) != VLM_SUCCESS ||
            vlmContextCreateFrameBuffer(c, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, resolved) != VLM_SUCCESS ||
            vlmContextSetAOV(c, VLM_AOV_COLOR, *colour) != VLM_SUCCESS)
            return fail("frame buffers", c);
    }

    // Two passes; the corners see the environment itself.
    void check(vlm_context context, vlm_framebuffer colour, vlm_framebuffer resolved)
    {
        for (int pass = 0; pass < 2; ++pass)
        {
            if (vlmContextRender(context) != VLM_SUCCESS)
                return fail("render", context);
        }
        if (vlmContextResolveFrameBuffer(context, colour, resolved, 1) != VLM_SUCCESS)
            return fail("resolve", context);
        std::vector<float> pixels(SIZE * SIZE * 4, -1.0f);
        if (vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                  nullptr) != VLM_SUCCESS)
            return fail("read back", context);
        for (unsigned index : {0u, SIZE - 1, SIZE * SIZE - 1})
        {
            for (int c = 0; c < 3; ++c)
            {
                if (std::fabs(pixels[index * 4 + c] - ENVIRONMENT) > 1e-3f)
                    failure = "corner pixel " + std::to_string(index) + " is " + std::to_string(pixels[index * 4 + c]);
            }
        }
        // The middle 4 x 4 pixels see the square: it reflects the whole environment in front of it,
        // its albedo times the radiance, within the noise of two passes.
        double sum = 0.0;
        for (unsigned y = 2; y < 6; ++y)
        {
            for (unsigned x = 2; x < 6; ++x)
                sum += pixels[(y * SIZE + x) * 4 + 1];
        }
        const double mean = sum / 16.0;
        if (!std::isfinite(mean) || std::fabs(mean - 0.6 * ENVIRONMENT) > 0.08)
            failure = "the square's mean is " + std::to_string(mean);
    }
};

// Runs `rounds` rounds on each of `threads` threads that start at once and keep going round, so that
// creations, renders and deletions of different threads overlap; each round's context is made with
// the cache folder `cachePath` names for its thread (empty: none). Each failed round fails the test.
void runRoundsAtOnce(int threads, int rounds, const std::function<std::string(int)>& cachePath)
{
    std::atomic<int> ready{0};
    std::vector<std::vector<std::string>> failures(static_cast<size_t>(threads));
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
    {
        running.emplace_back([&, t] {
            ready.fetch_add(1);
            while (ready.load() < threads)
                std::this_thread::yield();
            for (int round = 0; round < rounds; ++round)
            {
                Round r;
                r.cachePath = cachePath(t);
                r.run();
                if (!r.failure.empty())
                    failures[static_cast<size_t>(t)].push_back("round " + std::to_string(round) + ": " + r.failure);
            }
        });
    }
    for (std::thread& thread : running)
        thread.join();
    for (int t = 0; t < threads; ++t)
    {
        for (const std::string& failure : failures[static_cast<size_t>(t)])
            ADD_FAILURE() << "thread " << t << ", " << failure;
    }
}

TEST(ConcurrentContextsTest, ThreadsCreateRenderAndDeleteContextsAtOnce)
{
    runRoundsAtOnce(4, 3, [](int) { return std::string(); });
    // The engine is usable afterwards, on this thread.
    Round last;
    last.run();
    EXPECT_TRUE(last.failure.empty()) << last.failure;
}

// Contexts made at once with cache folders of their own: each creation makes its folder the
// engine's one log folder, from several threads at once.
TEST(ConcurrentContextsTest, ThreadsCreateContextsWithCacheFoldersOfTheirOwnAtOnce)
{
    constexpr int THREADS = 4;
    std::string pattern = (std::filesystem::temp_directory_path() / "lumetra-contexts-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const std::string root = pattern;
    std::vector<std::string> folders;
    for (int t = 0; t < THREADS; ++t)
        folders.push_back(root + "/folder" + std::to_string(t));
    runRoundsAtOnce(THREADS, 3, [&](int t) { return folders[static_cast<size_t>(t)]; });
    // The engine made each folder it was given and started its log there.
    for (int t = 0; t < THREADS; ++t)
        EXPECT_TRUE(std::filesystem::exists(folders[static_cast<size_t>(t)] + "/Lumetra.log")) << t;
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
}
}  // namespace
