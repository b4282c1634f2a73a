/*
 * vlm_example_scene: a client of the VelkorLumetra64 C interface.
 *
 * Registers the render-engine plug-in given on the command line, creates a context on the CPU,
 * builds a scene of one mesh (a unit cube), a camera and a point light, binds a frame buffer to
 * the colour output, renders a few iterations and resolves the result into a second frame buffer,
 * which it saves when an output file is named.
 *
 *   vlm_example_scene <engine plug-in library> [output image (.png, .bmp, .tga, .exr)]
 */
#include <stdio.h>
#include <stdlib.h>

#include <Vlm/VelkorLumetra.h>

#define ITERATIONS 4
#define WIDTH 160
#define HEIGHT 120

/* Prints the failure of 'call' with its status and the context's last error. */
static int Check(vlm_int status, const char* call, vlm_context context) {
    if (status == VLM_SUCCESS) {
        return 1;
    }
    fprintf(stderr, "%s failed with status %d\n", call, (int)status);
    if (context != NULL) {
        char text[1024] = {0};
        if (vlmContextGetInfo(context, 319 /* "lasterror" */, sizeof(text) - 1, text, NULL) == VLM_SUCCESS &&
            text[0] != '\0') {
            fprintf(stderr, "  last error: %s\n", text);
        }
    }
    return 0;
}

#define CHECK(call)                      \
    do {                                 \
        if (!Check((call), #call, ctx)) { \
            goto done;                   \
        }                                \
    } while (0)

int main(int argc, char** argv) {
    /* A unit cube: 8 corners, 6 quads. */
    static const vlm_float vertices[] = {
        -0.5f, -0.5f, -0.5f, 0.5f, -0.5f, -0.5f, 0.5f, 0.5f, -0.5f, -0.5f, 0.5f, -0.5f,
        -0.5f, -0.5f, 0.5f,  0.5f, -0.5f, 0.5f,  0.5f, 0.5f, 0.5f,  -0.5f, 0.5f, 0.5f,
    };
    static const vlm_int indices[] = {
        0, 3, 2, 1, /* back */ 4, 5, 6, 7, /* front */ 0, 4, 7, 3, /* left */
        1, 2, 6, 5, /* right */ 3, 7, 6, 2, /* top */ 0, 1, 5, 4, /* bottom */
    };
    static const vlm_int faceVertices[] = {4, 4, 4, 4, 4, 4};
    static const vlm_float lightTransform[16] = {
        1, 0, 0, 2, 0, 1, 0, 3, 0, 0, 1, 2, 0, 0, 0, 1,
    };
    const vlm_framebuffer_format format = {4, VLM_COMPONENT_TYPE_FLOAT32};
    const vlm_framebuffer_desc desc = {WIDTH, HEIGHT};

    vlm_context ctx = NULL;
    vlm_scene scene = NULL;
    vlm_shape cube = NULL;
    vlm_camera camera = NULL;
    vlm_light light = NULL;
    vlm_framebuffer colour = NULL;
    vlm_framebuffer resolved = NULL;
    vlm_int pluginId;
    int i;
    int ok = 0;

    if (argc < 2 || argv[1][0] == '\0') {
        fprintf(stderr, "usage: vlm_example_scene <engine plug-in library> [output image]\n");
        return 2;
    }

    pluginId = vlmRegisterPlugin(argv[1]);
    if (pluginId < 0) {
        fprintf(stderr, "cannot register the engine plug-in %s\n", argv[1]);
        return 1;
    }
    CHECK(vlmCreateContext(VLM_API_VERSION, &pluginId, 1, VLM_CREATION_FLAGS_ENABLE_CPU, NULL, NULL, &ctx));

    CHECK(vlmContextCreateScene(ctx, &scene));
    CHECK(vlmContextCreateMesh(ctx, vertices, 8, 3 * sizeof(vlm_float), NULL, 0, 0, NULL, 0, 0, indices,
                               sizeof(vlm_int), NULL, 0, NULL, 0, faceVertices, 6, &cube));
    CHECK(vlmSceneAttachShape(scene, cube));

    CHECK(vlmContextCreateCamera(ctx, &camera));
    CHECK(vlmCameraLookAt(camera, 2.0f, 1.5f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f));
    CHECK(vlmSceneSetCamera(scene, camera));

    CHECK(vlmContextCreatePointLight(ctx, &light));
    CHECK(vlmLightSetTransform(light, 1, lightTransform));
    CHECK(vlmPointLightSetRadiantPower3f(light, 40.0f, 40.0f, 40.0f));
    CHECK(vlmSceneAttachLight(scene, light));

    CHECK(vlmContextSetScene(ctx, scene));
    CHECK(vlmContextCreateFrameBuffer(ctx, format, &desc, &colour));
    CHECK(vlmContextCreateFrameBuffer(ctx, format, &desc, &resolved));
    CHECK(vlmContextSetAOV(ctx, VLM_AOV_COLOR, colour));

    for (i = 0; i < ITERATIONS; ++i) {
        CHECK(vlmContextRender(ctx));
    }
    CHECK(vlmContextResolveFrameBuffer(ctx, colour, resolved, 0));
    if (argc > 2) {
        CHECK(vlmFrameBufferSaveToFile(resolved, argv[2]));
        printf("saved %s\n", argv[2]);
    }
    printf("rendered %d iterations of %dx%d pixels\n", ITERATIONS, WIDTH, HEIGHT);
    ok = 1;

done:
    /* Objects first, the context last. */
    if (ctx != NULL) {
        vlmContextSetScene(ctx, NULL);
        vlmContextSetAOV(ctx, VLM_AOV_COLOR, NULL);
    }
    {
        void* objects[] = {resolved, colour, light, camera, cube, scene, ctx};
        size_t k;
        for (k = 0; k < sizeof(objects) / sizeof(objects[0]); ++k) {
            if (objects[k] != NULL && vlmObjectDelete(objects[k]) != VLM_SUCCESS) {
                fprintf(stderr, "vlmObjectDelete failed\n");
                ok = 0;
            }
        }
    }
    return ok ? 0 : 1;
}
