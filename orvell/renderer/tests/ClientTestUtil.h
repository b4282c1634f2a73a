#pragma once
// Helpers of the tests that drive the engine plug-in through the public interface only.
#include <Vlm/VelkorLumetra.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <string>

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

// A square in the z = 0 plane far larger than a view from the z axis, emitting (r, g, b) through
// an emissive node of a new material system, attached to the scene.
inline void addEmissiveSquare(vlm_context context, vlm_scene scene, float r, float g, float b, vlm_shape* quad,
                              vlm_material_system* materials, vlm_material_node* emissive)
{
    const float vertices[] = {-50, -50, 0, 50, -50, 0, 50, 50, 0, -50, 50, 0};
    const vlm_int indices[] = {0, 1, 2, 3};
    const vlm_int faces[] = {4};
    ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                   nullptr, 0, faces, 1, quad),
              VLM_SUCCESS);
    ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, materials), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialSystemCreateNode(*materials, VLM_MATERIAL_NODE_EMISSIVE, emissive), VLM_SUCCESS);
    ASSERT_EQ(vlmMaterialNodeSetInputF(*emissive, "color", r, g, b, 1.0f), VLM_SUCCESS);
    ASSERT_EQ(vlmShapeSetMaterial(*quad, *emissive), VLM_SUCCESS);
    ASSERT_EQ(vlmSceneAttachShape(scene, *quad), VLM_SUCCESS);
}
}  // namespace clienttest
