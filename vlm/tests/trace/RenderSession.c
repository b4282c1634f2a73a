/*
 * A client session that renders a small scene of every kind of geometry on the CPU path and saves
 * the picture: a floor and a wall given as meshes (one with interleaved positions and normals, one
 * with texture coordinates), an instance of the wall moved aside, a tuft of curves whose control
 * points have a stride wider than a point and texture coordinates, and a box of a grid volume.
 *
 *   vlm_trace_render_session <engine plug-in library> <picture file>
 *
 * Exits with 1 and names the call when a call fails.
 */
#include <stdio.h>

#include <Vlm/VelkorLumetra.h>

static int g_failed = 0;

static void check(vlm_int status, const char* call) {
    if (status != VLM_SUCCESS && !g_failed) {
        fprintf(stderr, "%s failed: %d\n", call, (int)status);
        g_failed = 1;
    }
}

#define CHECK(call) check(call, #call)

enum { kSide = 48, kPasses = 6, kStrands = 12 };

int main(int argc, char** argv) {
    /* Floor: positions and normals interleaved, y = 0, facing up. */
    static const vlm_float floorData[] = {-3, 0, -3, 0, 1, 0, -3, 0, 3, 0, 1, 0, 3, 0, 3, 0, 1, 0, 3, 0, -3, 0, 1, 0};
    static const vlm_int quad[] = {0, 1, 2, 3};
    static const vlm_int oneQuad[] = {4};
    /* Wall: a square of side 1 standing at z = -1, facing the camera, with texture coordinates. */
    static const vlm_float wall[] = {-0.5f, 0, -1, 0.5f, 0, -1, 0.5f, 1, -1, -0.5f, 1, -1};
    static const vlm_float wallUv[] = {0, 0, 1, 0, 1, 1, 0, 1};
    const vlm_float* uvSets[1];
    static const size_t uvCounts[1] = {4};
    static const vlm_int uvStrides[1] = {8};
    const vlm_int* uvIndices[1];
    static const vlm_int uvIndexStrides[1] = {4};
    static const vlm_float aside[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.2f, 0.1f, 0.3f, 1};
    /* Box of side 0.6 around (-0.9, 0.35, 0.2). */
    static const vlm_float box[] = {-1.2f, 0.05f, -0.1f, -0.6f, 0.05f, -0.1f, -0.6f, 0.65f, -0.1f, -1.2f, 0.65f, -0.1f,
                                    -1.2f, 0.05f, 0.5f,  -0.6f, 0.05f, 0.5f,  -0.6f, 0.65f, 0.5f,  -1.2f, 0.65f, 0.5f};
    static const vlm_int boxFaces[] = {0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 3, 7, 6, 2, 0, 4, 7, 3, 1, 2, 6, 5};
    static const vlm_int sixQuads[] = {4, 4, 4, 4, 4, 4};
    static const vlm_float volumeAt[16] = {0.6f, 0, 0, 0, 0, 0.6f, 0, 0, 0, 0, 0.6f, 0, -0.9f, 0.35f, 0.2f, 1};
    static const vlm_uint voxels[] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1};
    static const vlm_float densities[] = {0.5f, 1, 2, 1, 0.25f, 3, 1, 2};
    static const vlm_float albedo[] = {0.9f, 0.7f, 0.5f};
    static const vlm_float lightAt[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0.5f, 2.5f, 2, 1};
    /* Curves: four control points of 16 bytes (x, y, z and a float the curve does not read). */
    vlm_float points[kStrands * 4 * 4];
    vlm_uint curveIndices[kStrands * 4];
    vlm_float radii[kStrands];
    vlm_float curveUv[kStrands * 2];
    vlm_int segments[kStrands];
    const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc size = {kSide, kSide};
    vlm_int id;
    vlm_context ctx = NULL;
    vlm_scene scene = NULL;
    vlm_camera camera = NULL;
    vlm_material_system ms = NULL;
    vlm_material_node grey = NULL, red = NULL, clear = NULL;
    vlm_shape floorMesh = NULL, wallMesh = NULL, wallCopy = NULL, boxMesh = NULL;
    vlm_curve tuft = NULL;
    vlm_grid grid = NULL;
    vlm_hetero_volume volume = NULL;
    vlm_light light = NULL;
    vlm_framebuffer colour = NULL;
    int i, k;

    if (argc < 3) {
        return 2;
    }
    for (i = 0; i < kStrands; ++i) {
        const float x = 0.1f + 0.06f * (float)(i % 4), z = 0.6f + 0.08f * (float)(i / 4);
        for (k = 0; k < 4; ++k) {
            points[(i * 4 + k) * 4 + 0] = x + 0.02f * (float)(k % 2);
            points[(i * 4 + k) * 4 + 1] = 0.15f * (float)k;
            points[(i * 4 + k) * 4 + 2] = z - 0.01f * (float)k;
            points[(i * 4 + k) * 4 + 3] = 1000.0f; /* not a coordinate */
            curveIndices[i * 4 + k] = (vlm_uint)(i * 4 + k);
        }
        radii[i] = 0.01f + 0.002f * (float)(i % 3);
        curveUv[2 * i] = (float)i / kStrands;
        curveUv[2 * i + 1] = 0.5f;
        segments[i] = 1;
    }
    uvSets[0] = wallUv;
    uvIndices[0] = quad;

    id = vlmRegisterPlugin(argv[1]);
    if (vlmCreateContext(VLM_API_VERSION, &id, 1, VLM_CREATION_FLAGS_ENABLE_CPU, NULL, NULL, &ctx) != VLM_SUCCESS) {
        fprintf(stderr, "no context\n");
        return 1;
    }
    CHECK(vlmContextSetParameter1u(ctx, "maxRecursion", 3));
    CHECK(vlmContextCreateScene(ctx, &scene));
    CHECK(vlmContextSetScene(ctx, scene));
    CHECK(vlmContextCreateCamera(ctx, &camera));
    CHECK(vlmCameraLookAt(camera, 0, 1.4f, 3.2f, 0, 0.4f, 0, 0, 1, 0));
    CHECK(vlmSceneSetCamera(scene, camera));

    CHECK(vlmContextCreateMaterialSystem(ctx, 0, &ms));
    CHECK(vlmMaterialSystemCreateNode(ms, VLM_MATERIAL_NODE_DIFFUSE, &grey));
    CHECK(vlmMaterialNodeSetInputF(grey, "color", 0.6f, 0.6f, 0.6f, 1));
    CHECK(vlmMaterialSystemCreateNode(ms, VLM_MATERIAL_NODE_DIFFUSE, &red));
    CHECK(vlmMaterialNodeSetInputF(red, "color", 0.8f, 0.2f, 0.1f, 1));
    CHECK(vlmMaterialSystemCreateNode(ms, VLM_MATERIAL_NODE_TRANSPARENT, &clear));

    CHECK(vlmContextCreateMesh(ctx, floorData, 4, 24, floorData + 3, 4, 24, NULL, 0, 0, quad, 4, quad, 4, NULL, 0,
                               oneQuad, 1, &floorMesh));
    CHECK(vlmShapeSetMaterial(floorMesh, grey));
    CHECK(vlmSceneAttachShape(scene, floorMesh));
    CHECK(vlmContextCreateMeshEx(ctx, wall, 4, 12, NULL, 0, 0, NULL, 0, 0, 1, uvSets, uvCounts, uvStrides, quad, 4,
                                 NULL, 0, uvIndices, uvIndexStrides, oneQuad, 1, &wallMesh));
    CHECK(vlmShapeSetMaterial(wallMesh, red));
    CHECK(vlmSceneAttachShape(scene, wallMesh));
    CHECK(vlmContextCreateInstance(ctx, wallMesh, &wallCopy));
    CHECK(vlmShapeSetTransform(wallCopy, 0, aside));
    CHECK(vlmSceneAttachShape(scene, wallCopy));

    CHECK(vlmContextCreateCurve(ctx, &tuft, kStrands * 4, points, 16, kStrands * 4, kStrands, curveIndices, radii,
                                curveUv, segments));
    CHECK(vlmCurveSetMaterial(tuft, red));
    CHECK(vlmSceneAttachCurve(scene, tuft));

    CHECK(vlmContextCreateMesh(ctx, box, 8, 12, NULL, 0, 0, NULL, 0, 0, boxFaces, 4, NULL, 0, NULL, 0, sixQuads, 6,
                               &boxMesh));
    CHECK(vlmShapeSetMaterial(boxMesh, clear));
    CHECK(vlmContextCreateGrid(ctx, &grid, 2, 2, 2, voxels, 8, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, densities,
                               sizeof(densities), 0));
    CHECK(vlmContextCreateHeteroVolume(ctx, &volume));
    CHECK(vlmHeteroVolumeSetDensityGrid(volume, grid));
    CHECK(vlmHeteroVolumeSetDensityScale(volume, 4));
    CHECK(vlmHeteroVolumeSetAlbedoLookup(volume, albedo, 1));
    CHECK(vlmHeteroVolumeSetTransform(volume, 0, volumeAt));
    CHECK(vlmSceneAttachHeteroVolume(scene, volume));
    CHECK(vlmShapeSetHeteroVolume(boxMesh, volume));
    CHECK(vlmShapeSetVolumeMaterial(boxMesh, NULL));
    CHECK(vlmSceneAttachShape(scene, boxMesh));

    CHECK(vlmContextCreatePointLight(ctx, &light));
    CHECK(vlmPointLightSetRadiantPower3f(light, 30, 30, 30));
    CHECK(vlmLightSetTransform(light, 0, lightAt));
    CHECK(vlmSceneAttachLight(scene, light));

    CHECK(vlmContextCreateFrameBuffer(ctx, format, &size, &colour));
    CHECK(vlmContextSetAOV(ctx, VLM_AOV_COLOR, colour));
    for (i = 0; i < kPasses; ++i) {
        CHECK(vlmContextRender(ctx));
    }
    CHECK(vlmFrameBufferSaveToFile(colour, argv[2]));
    {
        /* Objects in reverse order of creation, the context last. */
        void* objects[] = {colour, light, volume, grid, boxMesh, tuft, wallCopy, wallMesh, floorMesh,
                           clear, red, grey, ms, camera, scene, ctx};
        size_t n;
        for (n = 0; n < sizeof(objects) / sizeof(objects[0]); ++n) {
            CHECK(vlmObjectDelete(objects[n]));
        }
    }
    return g_failed;
}
