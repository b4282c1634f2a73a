#pragma once
// Helpers of the tests that drive the engine plug-in through the public interface only.
#include <Vlm/VelkorLumetra.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace clienttest
{
// The engine plug-in, registered once for the test process.
inline vlm_int pluginId()
{
    // The OpenCL loader is loaded and unloaded with every engine on a device; blocks it makes
    // when it loads are never given back, so it stays loaded for the whole test process to keep
    // the leak checker's report to this process's own blocks.
    static void* const openCl = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_NODELETE);
    (void)openCl;
    static const vlm_int id = vlmRegisterPlugin(ORVELL64_LIBRARY);
    return id;
}

// The context's last error text ("<no text>" when it cannot be read).
inline std::string lastError(vlm_context context)
{
    char text[2048] = {};
    size_t size = 0;
    if (vlmContextGetInfo(context, 319, sizeof(text), text, &size) != VLM_SUCCESS)
        return "<no text>";
    return text;
}

// A new context on the engine plug-in (on the CPU path unless other creation flags are given) with
// its scene and a camera at (0, eyeY, eyeZ) looking at the origin.
inline void openScene(vlm_context* context, vlm_scene* scene, vlm_camera* camera, float eyeY, float eyeZ,
                      vlm_uint creationFlags = VLM_CREATION_FLAGS_ENABLE_CPU)
{
    const vlm_int id = pluginId();
    ASSERT_EQ(vlmCreateContext(VLM_API_VERSION, &id, 1, creationFlags, nullptr, nullptr, context), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateScene(*context, scene), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetScene(*context, *scene), VLM_SUCCESS) << lastError(*context);
    ASSERT_EQ(vlmContextCreateCamera(*context, camera), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneSetCamera(*scene, *camera), VLM_SUCCESS) << lastError(*context);
    ASSERT_EQ(vlmCameraLookAt(*camera, 0, eyeY, eyeZ, 0, 0, 0, 0, 1, 0), VLM_SUCCESS);
}

// A square of side 100 about the z axis in the plane z, facing +z (up) or -z, attached to the scene.
inline void addSquare(vlm_context context, vlm_scene scene, float z, bool up, vlm_shape* shape)
{
    const float vertices[] = {-50, -50, z, 50, -50, z, 50, 50, z, -50, 50, z};
    const vlm_int ccw[] = {0, 1, 2, 3};
    const vlm_int cw[] = {0, 3, 2, 1};
    const vlm_int faces[] = {4};
    ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, up ? ccw : cw, 4, nullptr,
                                   0, nullptr, 0, faces, 1, shape),
              VLM_SUCCESS)
        << lastError(context);
    ASSERT_EQ(vlmSceneAttachShape(scene, *shape), VLM_SUCCESS) << lastError(context);
}

// A square in the z = 0 plane far larger than a view from the z axis, emitting (r, g, b) through
// an emissive node of a new material system, attached to the scene.
inline void addEmissiveSquare(vlm_context context, vlm_scene scene, float r, float g, float b, vlm_shape* quad,
                              vlm_material_system* materials, vlm_material_node* emissive)
{
    ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 0.0f, true, quad));
    ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, materials), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(*materials, VLM_MATERIAL_NODE_EMISSIVE, emissive), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialNodeSetInputF(*emissive, "color", r, g, b, 1.0f), VLM_SUCCESS);
    ASSERT_EQ(vlmShapeSetMaterial(*quad, *emissive), VLM_SUCCESS);
}
// The two render paths a client picks at context creation, for tests that run on both.
struct RenderPath
{
    const char* name;
    vlm_uint creationFlags;
};
inline const RenderPath kCpuPath = {"Cpu", VLM_CREATION_FLAGS_ENABLE_CPU};
inline const RenderPath kOpenClPath = {"OpenCl", VLM_CREATION_FLAGS_ENABLE_GPU0};
inline const RenderPath kBothPaths[] = {kCpuPath, kOpenClPath};

// A colour frame buffer, set as the colour AOV, and one to resolve it into; four float components.
inline void addColourTargets(vlm_context context, unsigned width, unsigned height, vlm_framebuffer* colour,
                             vlm_framebuffer* resolved)
{
    const vlm_framebuffer_desc size = {width, height};
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, colour), VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, resolved), VLM_SUCCESS);
    ASSERT_EQ(vlmContextSetAOV(context, VLM_AOV_COLOR, *colour), VLM_SUCCESS) << lastError(context);
}

// Renders the given number of passes and gives the resolved picture (four floats a pixel, rows
// from the top) of a resolved frame buffer of width x height pixels.
inline std::vector<float> renderResolved(vlm_context context, vlm_framebuffer colour, vlm_framebuffer resolved,
                                         unsigned width, unsigned height, int passes)
{
    for (int i = 0; i < passes; ++i)
        EXPECT_EQ(vlmContextRender(context), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmContextResolveFrameBuffer(context, colour, resolved, 1), VLM_SUCCESS) << lastError(context);
    std::vector<float> pixels(std::size_t(width) * height * 4, -1.0f);
    size_t written = 0;
    EXPECT_EQ(vlmFrameBufferGetInfo(resolved, VLM_FRAMEBUFFER_DATA, pixels.size() * sizeof(float), pixels.data(),
                                    &written),
              VLM_SUCCESS);
    return pixels;
}

// Clears the colour frame buffer, renders the given number of passes in one render call (the
// context's "iterations" keeps the count; on the OpenCL path one call costs far less than a call
// per pass) and gives the resolved picture as renderResolved does.
inline std::vector<float> renderFromClear(vlm_context context, vlm_framebuffer colour, vlm_framebuffer resolved,
                                          unsigned width, unsigned height, int passes)
{
    EXPECT_EQ(vlmFrameBufferClear(colour), VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetParameter1u(context, "iterations", vlm_uint(passes)), VLM_SUCCESS) << lastError(context);
    return renderResolved(context, colour, resolved, width, height, 1);
}

// The mean of the first three channels over a picture of four floats a pixel.
inline double imageMean(const std::vector<float>& pixels)
{
    double sum = 0.0;
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        sum += (double(pixels[i]) + pixels[i + 1] + pixels[i + 2]) / 3.0;
    return pixels.empty() ? 0.0 : sum / double(pixels.size() / 4);
}

// Compares two pictures of width x height pixels (four floats a pixel) by their means over blocks
// of block x block pixels (partial blocks at the right and the bottom included): the largest
// difference of two blocks' means (of the first three channels) as a share of the first picture's
// mean. Infinity where the sizes differ or a value is not finite.
inline double blockDifference(const std::vector<float>& a, const std::vector<float>& b, unsigned width,
                              unsigned height, unsigned block = 8)
{
    const std::size_t count = std::size_t(width) * height * 4;
    if (a.size() != count || b.size() != count || block == 0)
        return INFINITY;
    const unsigned bw = (width + block - 1) / block;
    const unsigned bh = (height + block - 1) / block;
    std::vector<double> sa(std::size_t(bw) * bh, 0.0), sb(sa.size(), 0.0), n(sa.size(), 0.0);
    for (unsigned y = 0; y < height; ++y)
    {
        for (unsigned x = 0; x < width; ++x)
        {
            const std::size_t p = (std::size_t(y) * width + x) * 4;
            const std::size_t k = std::size_t(y / block) * bw + x / block;
            for (int c = 0; c < 3; ++c)
            {
                if (!std::isfinite(a[p + c]) || !std::isfinite(b[p + c]))
                    return INFINITY;
                sa[k] += a[p + c];
                sb[k] += b[p + c];
            }
            n[k] += 3.0;
        }
    }
    const double mean = imageMean(a);
    double worst = 0.0;
    for (std::size_t k = 0; k < sa.size(); ++k)
        worst = std::max(worst, std::fabs(sa[k] - sb[k]) / n[k]);
    return mean > 0.0 ? worst / mean : (worst > 0.0 ? INFINITY : 0.0);
}
}  // namespace clienttest
