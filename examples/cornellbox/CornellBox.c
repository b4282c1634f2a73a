/*
 * Builds a small scene from constant vertex tables and two computed boxes, and takes it down
 * again. Creation stores each handle in the caller's struct as soon as it exists, and the first
 * failing call jumps to a common exit that passes the partly filled struct to the destroy
 * function. That works because the struct is zeroed first and null handles are skipped. Shapes and
 * materials are tied together by their array positions, so tables and creation order must change
 * together.
 */
#include "CornellBox.h"

#include <math.h>
#include <stdio.h>
#include <string.h>

#ifndef M_PI
/* Standard C does not promise M_PI, and strict compiler modes may leave it out of math.h. */
#define M_PI 3.14159265358979323846
#endif

/* Five quads, wound so that each faces the inside of the box. */
static const vlm_float kWhiteWalls[] = {
    -1, 0, -1, -1, 0, 1,  1, 0, 1,  1, 0, -1, /* floor, facing +y */
    -1, 2, -1, 1,  2, -1, 1, 2, 1,  -1, 2, 1, /* ceiling, facing -y */
    -1, 0, -1, 1,  0, -1, 1, 2, -1, -1, 2, -1, /* back wall, facing +z */
};
static const vlm_float kRedWall[] = {-1, 0, -1, -1, 2, -1, -1, 2, 1, -1, 0, 1}; /* x = -1, facing +x */
static const vlm_float kGreenWall[] = {1, 0, -1, 1, 0, 1, 1, 2, 1, 1, 2, -1};   /* x = 1, facing -x */
/* Just below the ceiling, facing down. */
static const vlm_float kLightQuad[] = {-0.3f, 1.98f, -0.3f, 0.3f, 1.98f, -0.3f, 0.3f, 1.98f, 0.3f, -0.3f, 1.98f, 0.3f};
/* Quads share no vertices, so the indices simply count up. The table covers three quads; a mesh of
   one uses the first four entries. */
static const vlm_int kQuadIndices[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
/* Vertices per face. Six entries serve the largest mesh, a box; quad meshes read only the first
   ones. */
static const vlm_int kFourCorners[] = {4, 4, 4, 4, 4, 4};

/* Corners of a box in the order of kBoxIndices (x varies first, then y, then z), and its six faces wound
 * outwards. */
static const vlm_int kBoxIndices[] = {
    0, 2, 3, 1, /* -z */ 4, 5, 7, 6, /* +z */ 0, 4, 6, 2, /* -x */
    1, 3, 7, 5, /* +x */ 2, 6, 7, 3, /* +y */ 0, 1, 5, 4, /* -y */
};

/* A box standing on the floor: centre (cx, cz), half extents hx and hz, height h, turned by 'degrees'
 * about the vertical axis. */
static void MakeBox(vlm_float cx, vlm_float cz, vlm_float hx, vlm_float hz, vlm_float h, vlm_float degrees,
                    vlm_float corners[24]) {
    const double a = degrees * M_PI / 180.0;
    const double c = cos(a), s = sin(a);
    int i;
    for (i = 0; i < 8; ++i) {
        /* The bits of i pick the side on each axis, which gives the corner order kBoxIndices
           relies on. Corner 5 (binary 101) is +hx, y = 0, +hz. */
        const double x = (i & 1) ? hx : -hx;
        const double y = (i & 2) ? h : 0.0;
        const double z = (i & 4) ? hz : -hz;
        /* Turn about the vertical axis first, then move to the centre. A positive angle swings the
           +z side towards +x; y is left alone, so the base stays at 0. */
        corners[3 * i + 0] = (vlm_float)(cx + c * x + s * z);
        corners[3 * i + 1] = (vlm_float)y;
        corners[3 * i + 2] = (vlm_float)(cz - s * x + c * z);
    }
}

const char* CornellBoxStatusName(vlm_int status) {
    /* Indexed by the negated status, so the order is fixed by the codes. The entry at 4 holds the
       place of a code without a name here: -3 gives VLM_ERROR_OUT_OF_VIDEO_MEMORY and -5
       VLM_ERROR_INVALID_LIGHTPATH_EXPR. */
    static const char* const kNames[] = {
        "VLM_SUCCESS",
        "VLM_ERROR_COMPUTE_API_NOT_SUPPORTED",
        "VLM_ERROR_OUT_OF_SYSTEM_MEMORY",
        "VLM_ERROR_OUT_OF_VIDEO_MEMORY",
        "unknown status",
        "VLM_ERROR_INVALID_LIGHTPATH_EXPR",
        "VLM_ERROR_INVALID_IMAGE",
        "VLM_ERROR_INVALID_AA_METHOD",
        "VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT",
        "VLM_ERROR_INVALID_GL_TEXTURE",
        "VLM_ERROR_INVALID_CL_IMAGE",
        "VLM_ERROR_INVALID_OBJECT",
        "VLM_ERROR_INVALID_PARAMETER",
        "VLM_ERROR_INVALID_TAG",
        "VLM_ERROR_INVALID_LIGHT",
        "VLM_ERROR_INVALID_CONTEXT",
        "VLM_ERROR_UNIMPLEMENTED",
        "VLM_ERROR_INVALID_API_VERSION",
        "VLM_ERROR_INTERNAL_ERROR",
        "VLM_ERROR_IO_ERROR",
        "VLM_ERROR_UNSUPPORTED_SHADER_PARAMETER_TYPE",
        "VLM_ERROR_MATERIAL_STACK_OVERFLOW",
        "VLM_ERROR_INVALID_PARAMETER_TYPE",
        "VLM_ERROR_UNSUPPORTED",
    };
    /* The table has 24 entries, so -23 is the last code looked up and -24 is already unknown. */
    if (status > 0 || -status >= (vlm_int)(sizeof(kNames) / sizeof(kNames[0]))) {
        return "unknown status";
    }
    return kNames[-status];
}

/* Needs status, error, error_size and a failed label in the calling function. #call turns the
   call's source text, arguments included, into the message, cut to fit the buffer. The do-while
   makes it a single statement, so it can stand in a loop or branch with a semicolon. */
#define TRY(call)                                                    \
    do {                                                             \
        status = (call);                                             \
        if (status != VLM_SUCCESS) {                                 \
            if (error != NULL && error_size > 0) {                   \
                snprintf(error, error_size, "%s", #call);            \
            }                                                        \
            goto failed;                                             \
        }                                                            \
    } while (0)

/* Takes four vertices per quad, tightly packed. At most three quads, since kQuadIndices has 12
   entries. */
static vlm_int CreateQuads(vlm_context context, const vlm_float* vertices, size_t quads, vlm_shape* out) {
    return vlmContextCreateMesh(context, vertices, 4 * quads, 3 * sizeof(vlm_float), NULL, 0, 0, NULL, 0, 0,
                                kQuadIndices, sizeof(vlm_int), NULL, 0, NULL, 0, kFourCorners, quads, out);
}

/* The six faces share eight corners, with four indices for each face. */
static vlm_int CreateBox(vlm_context context, const vlm_float corners[24], vlm_shape* out) {
    return vlmContextCreateMesh(context, corners, 8, 3 * sizeof(vlm_float), NULL, 0, 0, NULL, 0, 0, kBoxIndices,
                                sizeof(vlm_int), NULL, 0, NULL, 0, kFourCorners, 6, out);
}

vlm_int CornellBoxCreate(vlm_context context, vlm_uint width, vlm_uint height, CornellBox* box, char* error,
                         size_t error_size) {
    vlm_float shortBox[24];
    vlm_float tallBox[24];
    vlm_int status = VLM_SUCCESS;
    /* Which material each shape takes: white, red, green, white, white, light. */
    static const int kShapeMaterial[CORNELLBOX_SHAPE_COUNT] = {0, 1, 2, 0, 0, 3};
    int i;

    /* Checked before anything is touched: a null box could not be cleared or cleaned up, and a
       zero height would be a divisor in the sensor size. */
    if (box == NULL || width == 0 || height == 0) {
        if (error != NULL && error_size > 0) {
            snprintf(error, error_size, "%s", "CornellBoxCreate: no box or an empty image");
        }
        return VLM_ERROR_INVALID_PARAMETER;
    }
    /* Must come before the first TRY, because cleanup tells created objects from missing ones by
       null handles. */
    memset(box, 0, sizeof(*box));
    if (error != NULL && error_size > 0) {
        error[0] = '\0';
    }

    TRY(vlmContextCreateScene(context, &box->scene));

    /* Materials: three diffuse colours and the light's emission. */
    TRY(vlmContextCreateMaterialSystem(context, 0, &box->materials));
    TRY(vlmMaterialSystemCreateNode(box->materials, VLM_MATERIAL_NODE_DIFFUSE, &box->material[0]));
    TRY(vlmMaterialNodeSetInputF(box->material[0], "color", CORNELLBOX_WHITE_R, CORNELLBOX_WHITE_G,
                                 CORNELLBOX_WHITE_B, 1.0f));
    TRY(vlmMaterialSystemCreateNode(box->materials, VLM_MATERIAL_NODE_DIFFUSE, &box->material[1]));
    TRY(vlmMaterialNodeSetInputF(box->material[1], "color", CORNELLBOX_RED_R, CORNELLBOX_RED_G, CORNELLBOX_RED_B,
                                 1.0f));
    TRY(vlmMaterialSystemCreateNode(box->materials, VLM_MATERIAL_NODE_DIFFUSE, &box->material[2]));
    TRY(vlmMaterialNodeSetInputF(box->material[2], "color", CORNELLBOX_GREEN_R, CORNELLBOX_GREEN_G,
                                 CORNELLBOX_GREEN_B, 1.0f));
    TRY(vlmMaterialSystemCreateNode(box->materials, VLM_MATERIAL_NODE_EMISSIVE, &box->material[3]));
    TRY(vlmMaterialNodeSetInputF(box->material[3], "color", CORNELLBOX_LIGHT_RADIANCE, CORNELLBOX_LIGHT_RADIANCE,
                                 CORNELLBOX_LIGHT_RADIANCE, 1.0f));

    /* Geometry. */
    MakeBox(0.33f, 0.37f, 0.3f, 0.3f, 0.6f, -17.0f, shortBox);
    /* Turned by 17 degrees, a box reaches 0.3 * (cos 17 + sin 17), about 0.37, from its centre
       along x and z. This one spans x from about -0.70 to 0.04, clear of the red wall. */
    MakeBox(-0.33f, -0.3f, 0.3f, 0.3f, 1.2f, 17.0f, tallBox);
    TRY(CreateQuads(context, kWhiteWalls, 3, &box->shape[0]));
    TRY(CreateQuads(context, kRedWall, 1, &box->shape[1]));
    TRY(CreateQuads(context, kGreenWall, 1, &box->shape[2]));
    TRY(CreateBox(context, shortBox, &box->shape[3]));
    TRY(CreateBox(context, tallBox, &box->shape[4]));
    TRY(CreateQuads(context, kLightQuad, 1, &box->shape[5]));
    for (i = 0; i < CORNELLBOX_SHAPE_COUNT; ++i) {
        /* Shape 4, the tall box, maps to material 0, white; shape 5, the light quad, to material
           3, the emissive one. */
        TRY(vlmShapeSetMaterial(box->shape[i], box->material[kShapeMaterial[i]]));
        TRY(vlmSceneAttachShape(box->scene, box->shape[i]));
    }

    /* The camera looks into the open side; the sensor is 36 mm high and takes the image's aspect. */
    TRY(vlmContextCreateCamera(context, &box->camera));
    /* The eye is 2.9 in front of the opening at z = 1. With a 50 mm lens and a 36 mm sensor it
       sees 2.9 * 36 / 50 = 2.09 units there, just more than the box's height of 2. */
    TRY(vlmCameraLookAt(box->camera, 0.0f, 1.0f, 3.9f, 0.0f, 1.0f, 0.0f, 0.0f, 1.0f, 0.0f));
    TRY(vlmCameraSetFocalLength(box->camera, 50.0f));
    /* A 640 x 480 image gives a sensor 48 mm wide, a square one 36 mm, so pixels stay square. */
    TRY(vlmCameraSetSensorSize(box->camera, 36.0f * (vlm_float)width / (vlm_float)height, 36.0f));
    TRY(vlmSceneSetCamera(box->scene, box->camera));

    /* Comes last, so the context's current scene is replaced only once the new one is complete. */
    TRY(vlmContextSetScene(context, box->scene));
    return VLM_SUCCESS;

failed:
    /* The result of the cleanup is dropped on purpose of the return below: the caller gets the
       status of the call that failed first. */
    CornellBoxDestroy(context, box);
    return status;
}

/* Works on a complete, partly built or zeroed box. A failure doesn't stop the teardown; the
   remaining objects are still deleted and the first bad status is returned. */
vlm_int CornellBoxDestroy(vlm_context context, CornellBox* box) {
    vlm_int first = VLM_SUCCESS;
    vlm_int status;
    int i;
    if (box == NULL) {
        return VLM_ERROR_INVALID_PARAMETER;
    }
    if (context != NULL && box->scene != NULL) {
        vlm_scene current = NULL;
        /* Detach only if this scene is still the current one, so a scene set since then stays in
           place. It happens before the deletions, while the handle is still valid. */
        if (vlmContextGetScene(context, &current) == VLM_SUCCESS && current == box->scene) {
            status = vlmContextSetScene(context, NULL);
            if (status != VLM_SUCCESS && first == VLM_SUCCESS) {
                first = status;
            }
        }
    }
    {
        /* The scene first, then what it referred to, the material system last. */
        void* objects[2 + CORNELLBOX_SHAPE_COUNT + CORNELLBOX_MATERIAL_COUNT + 1];
        /* n counts the filled slots: scene, camera, 6 shapes, 4 materials and the material system
           make 13, the size of the array. */
        size_t n = 0, k;
        objects[n++] = box->scene;
        objects[n++] = box->camera;
        for (i = 0; i < CORNELLBOX_SHAPE_COUNT; ++i) {
            objects[n++] = box->shape[i];
        }
        for (i = 0; i < CORNELLBOX_MATERIAL_COUNT; ++i) {
            objects[n++] = box->material[i];
        }
        objects[n++] = box->materials;
        for (k = 0; k < n; ++k) {
            /* Null marks an object that was never created, as after a failed build. */
            if (objects[k] != NULL) {
                status = vlmObjectDelete(objects[k]);
                if (status != VLM_SUCCESS && first == VLM_SUCCESS) {
                    first = status;
                }
            }
        }
    }
    /* Clears the deleted handles, so a second call finds nothing to delete and returns
       VLM_SUCCESS. */
    memset(box, 0, sizeof(*box));
    return first;
}
