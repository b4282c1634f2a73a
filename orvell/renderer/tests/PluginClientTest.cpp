// A client of the public interface with the engine plug-in: registration, contexts on the CPU and
// on the first device, the objects a render needs, repeated contexts, and refused creations.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace
{
using clienttest::lastError;
using clienttest::pluginId;

// Threads of this process: every engine starts worker threads, which its destruction ends.
int threadCount()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
    {
        if (line.rfind("Threads:", 0) == 0)
            return std::stoi(line.substr(8));
    }
    return -1;
}

// Threads of this process once those that are ending have gone, waiting at most about two
// seconds for the count to come down to `expected`: the libraries the engine runs on end some of
// their worker threads after their devices are released rather than at once, so a count taken
// right after a context's deletion may still see one of those. The last count taken.
int threadCountOnceSettled(int expected)
{
    int n = threadCount();
    for (int i = 0; i < 200 && n > expected; ++i)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = threadCount();
    }
    return n;
}

vlm_int createContext(vlm_uint flags, vlm_context* context, const vlm_context_properties* props = nullptr)
{
    const vlm_int id = pluginId();
    return vlmCreateContext(VLM_API_VERSION, &id, 1, flags, props, nullptr, context);
}

TEST(PluginClientTest, RegistersThroughThePublicInterface)
{
    EXPECT_GE(pluginId(), 0);
}

TEST(PluginClientTest, CpuContextWithSceneCameraAndFrameBuffers)
{
    vlm_context context = nullptr;
    ASSERT_EQ(createContext(VLM_CREATION_FLAGS_ENABLE_CPU, &context), VLM_SUCCESS);
    ASSERT_NE(context, nullptr);

    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
    EXPECT_EQ(vlmSceneSetCamera(scene, camera), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetScene(context, scene), VLM_SUCCESS);

    const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc desc = {64, 32};
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer resolved = nullptr;
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &colour), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, format, &desc, &resolved), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetAOV(context, VLM_AOV_COLOR, colour), VLM_SUCCESS);

    EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 0), VLM_SUCCESS) << lastError(context);

    EXPECT_EQ(vlmObjectDelete(colour), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(resolved), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}

TEST(PluginClientTest, ContextOnTheFirstDeviceIsCreated)
{
    // The test machine's OpenCL CPU device stands in for GPU 0.
    vlm_context context = nullptr;
    ASSERT_EQ(createContext(VLM_CREATION_FLAGS_ENABLE_GPU0, &context), VLM_SUCCESS);
    vlm_scene scene = nullptr;
    EXPECT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(scene), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}

// The OpenCL runtime keeps worker threads of its own once it has been used: counts are taken
// after a first context on each path.
void warmUp()
{
    for (vlm_uint flags : {VLM_CREATION_FLAGS_ENABLE_CPU, VLM_CREATION_FLAGS_ENABLE_GPU0})
    {
        vlm_context warm = nullptr;
        ASSERT_EQ(createContext(flags, &warm), VLM_SUCCESS);
        ASSERT_EQ(vlmObjectDelete(warm), VLM_SUCCESS);
    }
}

TEST(PluginClientTest, RepeatedContextsLeaveNothingRunning)
{
    warmUp();
    const int threads = threadCount();
    for (int i = 0; i < 20; ++i)
    {
        vlm_context context = nullptr;
        ASSERT_EQ(createContext(i % 2 == 0 ? VLM_CREATION_FLAGS_ENABLE_CPU : VLM_CREATION_FLAGS_ENABLE_GPU0, &context),
                  VLM_SUCCESS)
            << i;
        vlm_scene scene = nullptr;
        ASSERT_EQ(vlmContextCreateScene(context, &scene), VLM_SUCCESS);
        // Every object keeps its context's renderer alive until the object goes as well.
        ASSERT_EQ(vlmObjectDelete(i % 4 < 2 ? scene : context), VLM_SUCCESS);
        ASSERT_EQ(vlmObjectDelete(i % 4 < 2 ? context : scene), VLM_SUCCESS);
    }
    EXPECT_LE(threadCountOnceSettled(threads), threads);
}

TEST(PluginClientTest, RefusedCreationsGiveTheirStatus)
{
    warmUp();
    const vlm_context_properties badSampler[] = {VLM_CREATION_PROPERTY_SAMPLER_TYPE, 9, 0};
    struct Case
    {
        const char* what;
        vlm_uint flags;
        const vlm_context_properties* props;
        vlm_int status;
    } cases[] = {
        // A status the renderer returns is only compared with zero by the library, which then
        // answers 1; a refusal raised as an exception keeps its status.
        {"missing GPU", VLM_CREATION_FLAGS_ENABLE_GPU7, nullptr, 1},
        {"OpenGL sharing without OpenGL", VLM_CREATION_FLAGS_ENABLE_GPU0 | VLM_CREATION_FLAGS_ENABLE_GL_INTEROP,
         nullptr, 1},
        {"unknown sampler", VLM_CREATION_FLAGS_ENABLE_CPU, badSampler, VLM_ERROR_INTERNAL_ERROR},
    };
    const int threads = threadCount();
    for (const Case& c : cases)
    {
        vlm_context context = nullptr;
        EXPECT_EQ(createContext(c.flags, &context, c.props), c.status) << c.what;
        EXPECT_EQ(context, nullptr) << c.what;
    }
    EXPECT_LE(threadCountOnceSettled(threads), threads);
}

// The cache path becomes the engine's log folder. One the engine can hold (up to 499 characters)
// gets the log; a longer one (past 4095 characters not even the system could open) is refused
// with VLM_ERROR_INVALID_PARAMETER and no context, rather than a context that logs nowhere.
TEST(PluginClientTest, CachePathIsTheLogFolderOrTheContextIsRefused)
{
    warmUp();
    char base[] = "/tmp/lumetra-cachepath-XXXXXX";
    ASSERT_NE(mkdtemp(base), nullptr);
    // A folder path of `length` characters below base, whose parents exist (components of 200).
    const auto folderOf = [&](std::size_t length) {
        std::string path = base;
        while (length - path.size() > 201)
        {
            path += "/" + std::string(199, 'p');
            mkdir(path.c_str(), 0700);
        }
        return path + "/" + std::string(length - path.size() - 1, 'q');
    };
    const vlm_int id = pluginId();
    struct Case
    {
        std::size_t length;
        vlm_int status;
    } cases[] = {{499, VLM_SUCCESS}, {500, VLM_ERROR_INVALID_PARAMETER}, {5000, VLM_ERROR_INVALID_PARAMETER}};
    for (const Case& c : cases)
    {
        const std::string folder = folderOf(c.length);
        ASSERT_EQ(folder.size(), c.length);
        vlm_context context = nullptr;
        EXPECT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, nullptr, folder.c_str(),
                                   &context),
                  c.status)
            << c.length;
        const bool logged = std::ifstream(folder + "/Lumetra.log").good();
        EXPECT_EQ(logged, c.status == VLM_SUCCESS) << c.length;
        EXPECT_EQ(context != nullptr, c.status == VLM_SUCCESS) << c.length;
        if (context != nullptr)
        {
            EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
        }
    }
    std::filesystem::remove_all(base);
}

TEST(PluginClientTest, BadHandlesAreRefused)
{
    vlm_scene scene = nullptr;
    EXPECT_EQ(vlmContextCreateScene(nullptr, &scene), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vlmContextRender(nullptr), VLM_ERROR_INVALID_PARAMETER);
    vlm_context context = nullptr;
    ASSERT_EQ(createContext(VLM_CREATION_FLAGS_ENABLE_CPU, &context), VLM_SUCCESS);
    vlm_camera camera = nullptr;
    ASSERT_EQ(vlmContextCreateCamera(context, &camera), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetScene(context, camera), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vlmSceneSetCamera(camera, camera), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(vlmObjectDelete(camera), VLM_SUCCESS);
    EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
}
}  // namespace
