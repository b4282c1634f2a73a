/*
 * The Cornell box scene, built through the public C interface only: five walls (white floor,
 * ceiling and back wall, a red left wall and a green right wall), a short and a tall white box,
 * and a square emissive quad just below the ceiling as its only light. The box spans x in [-1, 1],
 * y in [0, 2] and z in [-1, 1], open towards +z, where the camera stands.
 *
 * Shared by the sample program and the render benchmark.
 */
#ifndef LUMETRA_EXAMPLES_CORNELLBOX_H
#define LUMETRA_EXAMPLES_CORNELLBOX_H

#include <Vlm/VelkorLumetra.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CORNELLBOX_SHAPE_COUNT 6
#define CORNELLBOX_MATERIAL_COUNT 4

/* Radiance of the ceiling light (equal in red, green and blue). */
#define CORNELLBOX_LIGHT_RADIANCE 17.0f

/* Diffuse reflectances of the walls and boxes. */
#define CORNELLBOX_WHITE_R 0.73f
#define CORNELLBOX_WHITE_G 0.73f
#define CORNELLBOX_WHITE_B 0.73f
#define CORNELLBOX_RED_R 0.65f
#define CORNELLBOX_RED_G 0.05f
#define CORNELLBOX_RED_B 0.05f
#define CORNELLBOX_GREEN_R 0.12f
#define CORNELLBOX_GREEN_G 0.45f
#define CORNELLBOX_GREEN_B 0.15f

typedef struct CornellBox {
    vlm_scene scene;
    vlm_camera camera;
    vlm_material_system materials;
    /* white, red, green, light */
    vlm_material_node material[CORNELLBOX_MATERIAL_COUNT];
    /* white walls, red wall, green wall, short box, tall box, light quad */
    vlm_shape shape[CORNELLBOX_SHAPE_COUNT];
} CornellBox;

/*
 * Builds the scene in 'context' for an image of width x height pixels (the camera's sensor takes
 * the image's aspect) and makes it the context's current scene. On failure everything made so far
 * is deleted, *box is left empty, and the failing call is named in 'error' (of 'error_size' bytes,
 * may be null). Returns VLM_SUCCESS or the failing call's status.
 */
vlm_int CornellBoxCreate(vlm_context context, vlm_uint width, vlm_uint height, CornellBox* box, char* error,
                         size_t error_size);

/* Detaches the scene from 'context' and deletes every object of 'box'; returns the first failure. */
vlm_int CornellBoxDestroy(vlm_context context, CornellBox* box);

/* The name of a VLM_* status code ("VLM_ERROR_UNIMPLEMENTED"), or "unknown status". */
const char* CornellBoxStatusName(vlm_int status);

#ifdef __cplusplus
}
#endif

#endif
