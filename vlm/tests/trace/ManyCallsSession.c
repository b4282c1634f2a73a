/*
 * A client session touching many kinds of calls: every creation of the public header (with
 * descriptors, property lists and data blocks), setters of every argument kind, queries, calls that
 * fail and deletions. It writes the image file it loads into the current folder.
 *
 *   vlm_trace_many_calls <engine plug-in library>
 */
#include <math.h>
#include <stdio.h>

#include <Vlm/VelkorLumetra.h>

/* Returns 2 without a plug-in argument, 1 if the context cannot be created and 0 otherwise. The
   other statuses are ignored, so that a call that fails does not end the session and the later
   calls are still made. */
int main(int argc, char** argv) {
    static const vlm_float vertices[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const vlm_int indices[] = {0, 1, 2};
    static const vlm_int faces[] = {3};
    static const vlm_float uv2[] = {0, 0, 1, 0, 0, 1};
    static const vlm_float uv3[] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    static const vlm_int faceIds[] = {0};
    static const vlm_float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    /* Pairs of key and value, closed by a single 0. */
    vlm_context_properties props[] = {0x600, 1, 0};
    const vlm_image_format imageFormat = {4, VLM_COMPONENT_TYPE_UINT8};
    /* 2 x 2 texels of four one-byte components need the 16 bytes of texels. */
    const vlm_image_desc imageDesc = {2, 2, 0, 0, 0};
    const unsigned char texels[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const vlm_buffer_desc bufferDesc = {4, VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
    const float bufferData[4] = {1, 2, 3, 4};
    const vlm_framebuffer_format fbFormat = {4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc fbDesc = {8, 8};
    vlm_context ctx = NULL, refused = NULL;
    vlm_scene scene = NULL, got = NULL;
    vlm_material_system ms = NULL;
    vlm_material_node diffuse = NULL, arithmetic = NULL;
    vlm_shape mesh = NULL, instance = NULL, meshEx = NULL, meshEx2 = NULL;
    const vlm_float* uvSets[2];
    const size_t uvCounts[2] = {3, 3};
    /* Bytes from one coordinate to the next: two floats in uv2 take 8, three floats in uv3 take
       12. */
    const vlm_int uvStrides[2] = {8, 12};
    /* The three-component sets of the mesh created with a dimension of 3. */
    const vlm_float* uvSets3[2];
    const vlm_int uvStrides3[2] = {12, 12};
    const vlm_int* uvIndices[2];
    const vlm_int uvIndexStrides[2] = {4, 4};
    const vlm_mesh_info meshInfo[] = {0x518, 3, 0};
    vlm_image image = NULL;
    vlm_buffer buffer = NULL;
    vlm_post_effect effect = NULL;
    vlm_camera camera = NULL;
    vlm_light env = NULL;
    vlm_composite composite = NULL;
    vlm_framebuffer fb = NULL, glFb = NULL;
    /* One curve of one segment, without texture coordinates. */
    static const vlm_float curvePoints[] = {0, 0, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0};
    static const vlm_uint curveIndices[] = {0, 1, 2, 3};
    static const vlm_float curveRadius[] = {0.1f};
    static const vlm_int curveSegments[] = {1};
    static const vlm_uint voxel[] = {0, 0, 0};
    static const vlm_float density[] = {1};
    /* A 2 x 2 uncompressed TGA file of three bytes a texel. */
    static const unsigned char tga[18 + 12] = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2, 0, 24, 0,
                                               1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    vlm_curve curve = NULL;
    vlm_grid grid = NULL;
    vlm_hetero_volume volume = NULL;
    vlm_light point = NULL, directional = NULL, spot = NULL, sky = NULL, ies = NULL;
    vlm_lut lut = NULL, lutFile = NULL;
    vlm_image fileImage = NULL;
    FILE* file;
    vlm_int id;

    if (argc < 2) {
        return 2;
    }
    id = vlmRegisterPlugin(argv[1]);
    /* Asks for a version one above the header's, as a call meant to fail. It has its own output
       handle, so ctx is not involved. */
    vlmCreateContext(VLM_API_VERSION + 1, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, NULL, NULL, &refused);
    if (vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, props, "cache\\dir", &ctx) !=
        VLM_SUCCESS) {
        return 1;
    }
    vlmContextSetParameter1f(ctx, "radianceclamp", 1e-7f);
    vlmContextSetParameter1f(ctx, "radianceclamp", INFINITY);
    vlmContextSetParameter1u(ctx, "iterations", 5);
    /* Contains a quote, a backslash, a carriage return, a newline and a percent sign, so code that
       writes the string out has to escape it and must not use it as a format. */
    vlmContextSetParameterString(ctx, "ooccachepath", "a\"b\\c\r\n%s");

    vlmContextCreateScene(ctx, &scene);
    vlmContextCreateMaterialSystem(ctx, 0, &ms);
    vlmMaterialSystemCreateNode(ms, VLM_MATERIAL_NODE_DIFFUSE, &diffuse);
    vlmMaterialSystemCreateNode(ms, VLM_MATERIAL_NODE_ARITHMETIC, &arithmetic);
    /* One third has no exact float value, so a printed copy needs enough digits to give the same
       float again. */
    vlmMaterialNodeSetInputF(diffuse, "color", 0.5f, 0.25f, 1.0f / 3.0f, 1.0f);
    vlmMaterialNodeSetInputU(arithmetic, "op", 3);
    /* Replaces the constant colour set above with the output of the arithmetic node. */
    vlmMaterialNodeSetInputN(diffuse, "color", arithmetic);

    /* Three vertices 12 bytes apart and one face of three indices; normals and texture coordinates
       are left out as null with zero counts. */
    vlmContextCreateMesh(ctx, vertices, 3, 12, NULL, 0, 0, NULL, 0, 0, indices, 4, NULL, 0, NULL, 0, faces, 1, &mesh);
    uvSets[0] = uv2;
    uvSets[1] = uv3;
    uvIndices[0] = indices;
    uvIndices[1] = indices;
    /* The 1 before uvSets is the number of coordinate sets, so this mesh uses uv2 with its stride
       of 8. */
    vlmContextCreateMeshEx(ctx, vertices, 3, 12, NULL, 0, 0, NULL, 0, 0, 1, uvSets, uvCounts, uvStrides, indices, 4,
                           NULL, 0, uvIndices, uvIndexStrides, faces, 1, &meshEx);
    uvSets3[0] = uv3;
    /* The vertex array doubles as the second set, since it also holds three floats per element;
       the next call passes it as normals too. */
    uvSets3[1] = vertices;
    vlmContextCreateMeshEx2(ctx, vertices, 3, 12, vertices, 3, 12, NULL, 0, 0, 2, uvSets3, uvCounts, uvStrides3, indices,
                            4, indices, 4, uvIndices, uvIndexStrides, faces, 1, meshInfo, &meshEx2);
    vlmContextCreateInstance(ctx, mesh, &instance);
    /* The identity is its own transpose, so the transpose flag makes no difference to the result. */
    vlmShapeSetTransform(instance, 0, identity);
    vlmShapeSetMaterial(mesh, diffuse);
    vlmShapeSetMaterialFaces(meshEx, diffuse, faceIds, 1);
    vlmShapeSetSubdivisionBoundaryInterop(mesh, 1);
    vlmSceneAttachShape(scene, mesh);
    vlmSceneAttachShape(scene, instance);

    vlmContextCreateCurve(ctx, &curve, 4, curvePoints, 12, 4, 1, curveIndices, curveRadius, NULL, curveSegments);
    vlmSceneAttachCurve(scene, curve);
    /* A grid of 1 x 1 x 1 with one voxel: its index is three unsigned values and its data one
       float, so the data size is 4 bytes. */
    vlmContextCreateGrid(ctx, &grid, 1, 1, 1, voxel, 1, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, density, sizeof(density), 0);
    vlmContextCreateHeteroVolume(ctx, &volume);
    vlmHeteroVolumeSetDensityGrid(volume, grid);
    vlmSceneAttachHeteroVolume(scene, volume);
    vlmContextCreatePointLight(ctx, &point);
    vlmContextCreateDirectionalLight(ctx, &directional);
    vlmContextCreateSpotLight(ctx, &spot);
    vlmContextCreateSkyLight(ctx, &sky);
    vlmContextCreateIESLight(ctx, &ies);
    vlmSceneAttachLight(scene, point);
    /* A size of 2 along each of three axes needs 2 * 2 * 2 = 8 rows, with the first column
       changing fastest. */
    vlmContextCreateLUTFromData(ctx, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n", &lut);
    vlmContextCreateLUTFromFile(ctx, "look.cube", &lutFile); /* the path is kept, the file not read */
    /* The program creates no OpenGL texture of its own, so the 7 is just a number handed to the
       call. */
    vlmContextCreateFramebufferFromGLTexture2D(ctx, 0x0DE1, 0, 7, &glFb);
    /* Binary mode matters: one of the texel bytes is 10, the newline character, which text mode
       would expand on Windows and so shift the rest of the file. */
    file = fopen("texels.tga", "wb");
    /* If the file cannot be written the session goes on, and the load below depends on what is
       already in the folder. */
    if (file != NULL) {
        fwrite(tga, 1, sizeof(tga), file);
        /* Closed before the load, which opens the file by its name and would otherwise miss bytes
           still in the buffer. */
        fclose(file);
    }
    vlmContextCreateImageFromFile(ctx, "texels.tga", &fileImage);

    /* The format is passed by value, the descriptor and the texels by address. */
    vlmContextCreateImage(ctx, imageFormat, &imageDesc, texels, &image);
    vlmImageSetWrap(image, 1);
    vlmMaterialNodeSetInputImageData(arithmetic, "data", image);
    vlmContextCreateBuffer(ctx, &bufferDesc, bufferData, &buffer);
    vlmContextCreatePostEffect(ctx, VLM_POST_EFFECT_GAMMA_CORRECTION, &effect);
    vlmPostEffectSetParameter1f(effect, "gamma", 2.2f);
    vlmContextAttachPostEffect(ctx, effect);

    vlmContextCreateCamera(ctx, &camera);
    vlmCameraSetMode(camera, VLM_CAMERA_MODE_PERSPECTIVE);
    vlmSceneSetCamera(scene, camera);
    vlmContextCreateEnvironmentLight(ctx, &env);
    vlmEnvironmentLightSetImage(env, image);
    vlmSceneAttachLight(scene, env);
    vlmSceneSetEnvironmentOverride(scene, VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION, env);

    vlmContextCreateFrameBuffer(ctx, fbFormat, &fbDesc, &fb);
    vlmContextCreateComposite(ctx, VLM_COMPOSITE_ARITHMETIC, &composite);
    vlmCompositeSetInputFb(composite, "color0", fb);
    /* The scene and the colour target are set before the render call, which takes neither as an
       argument. */
    vlmContextSetScene(ctx, scene);
    vlmContextSetAOV(ctx, VLM_AOV_COLOR, fb);
    vlmContextRender(ctx);
    /* The handle read back is not deleted below, where scene is already in the list. */
    vlmContextGetScene(ctx, &got);

    vlmObjectSetName(mesh, "my \"mesh\"");
    vlmShapeSetMaterial(mesh, (vlm_material_node)scene); /* refused: a scene is no material */
    {
        /* Objects in reverse order of creation, the context last. */
        void* objects[] = {composite, fb, env, camera, effect, buffer, image, fileImage, glFb, lutFile, lut, ies, sky, spot,
                           directional, point, volume, grid, curve, instance, meshEx2, meshEx, mesh,
                           arithmetic, diffuse, ms, scene, ctx};
        size_t k;
        /* Reverse order means that the composite goes before its frame buffer, the instance before
           its mesh and the volume before its grid. Not every link runs that way: the arithmetic
           node is deleted while the diffuse node still has it as an input. A handle whose creation
           failed is still null and is passed on as well. */
        for (k = 0; k < sizeof(objects) / sizeof(objects[0]); ++k) {
            vlmObjectDelete(objects[k]);
        }
    }
    /* Reached only after the whole session has run, so this line in the output tells a full run
       from one that ended early. */
    printf("done\n");
    return 0;
}
