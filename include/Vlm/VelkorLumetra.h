/*
 * VelkorLumetra.h - public C interface of the VelkorLumetra64 rendering library.
 *
 * Every function returns a vlm_int status (VLM_SUCCESS or a negative VLM_ERROR_* code) unless
 * stated otherwise. Handles are opaque pointers to objects owned by the library; a null handle or
 * a handle of the wrong kind gives VLM_ERROR_INVALID_PARAMETER. The text of the last error raised
 * about an object of a context is kept in that context (parameter "lasterror").
 *
 * The file is organised in sections per object kind; each section holds the constants, records
 * and functions of that kind.
 */
#ifndef VLM_VELKORLUMETRA_H
#define VLM_VELKORLUMETRA_H

#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
#define VLM_API __attribute__((visibility("default")))
#else
#define VLM_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ========================================================================================== */
/* Base types                                                                                 */
/* ========================================================================================== */

typedef int32_t vlm_int;
typedef uint32_t vlm_uint;
typedef float vlm_float;
typedef char vlm_char;
typedef intptr_t vlm_context_properties; /* pointer-sized key/value words, ended by a key of 0 */

/* ========================================================================================== */
/* API version                                                                                */
/* ========================================================================================== */

#define VLM_API_VERSION 0x10033300
#define VLM_API_VERSION_MINOR 0xAC4368B1LL

/* ========================================================================================== */
/* Status codes                                                                               */
/* ========================================================================================== */

#define VLM_SUCCESS 0
#define VLM_ERROR_COMPUTE_API_NOT_SUPPORTED -1
#define VLM_ERROR_OUT_OF_SYSTEM_MEMORY -2
#define VLM_ERROR_OUT_OF_VIDEO_MEMORY -3
/* no code -4 */
#define VLM_ERROR_INVALID_LIGHTPATH_EXPR -5
#define VLM_ERROR_INVALID_IMAGE -6
#define VLM_ERROR_INVALID_AA_METHOD -7
#define VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT -8
#define VLM_ERROR_INVALID_GL_TEXTURE -9
#define VLM_ERROR_INVALID_CL_IMAGE -10
#define VLM_ERROR_INVALID_OBJECT -11
#define VLM_ERROR_INVALID_PARAMETER -12
#define VLM_ERROR_INVALID_TAG -13
#define VLM_ERROR_INVALID_LIGHT -14
#define VLM_ERROR_INVALID_CONTEXT -15
#define VLM_ERROR_UNIMPLEMENTED -16
#define VLM_ERROR_INVALID_API_VERSION -17
#define VLM_ERROR_INTERNAL_ERROR -18
#define VLM_ERROR_IO_ERROR -19
#define VLM_ERROR_UNSUPPORTED_SHADER_PARAMETER_TYPE -20
#define VLM_ERROR_MATERIAL_STACK_OVERFLOW -21
#define VLM_ERROR_INVALID_PARAMETER_TYPE -22
#define VLM_ERROR_UNSUPPORTED -23
/* no codes -24 to -28 */
/* vlmContextRender stopped by vlmContextAbortRender: the frame may be rendered again */
#define VLM_ERROR_RENDER_ABORTED -29

/* ========================================================================================== */
/* Handles                                                                                    */
/* ========================================================================================== */

typedef void* vlm_context;
typedef void* vlm_scene;
typedef void* vlm_camera;
typedef void* vlm_shape; /* mesh or instance */
typedef void* vlm_curve;
typedef void* vlm_light;
typedef void* vlm_image;
typedef void* vlm_buffer;
typedef void* vlm_framebuffer;
typedef void* vlm_material_system;
typedef void* vlm_material_node;
typedef void* vlm_post_effect;
typedef void* vlm_composite;
typedef void* vlm_lut;
typedef void* vlm_hetero_volume;
typedef void* vlm_grid;

/* ========================================================================================== */
/* Shared records and enumerations                                                            */
/* ========================================================================================== */

/* Component types of images and frame buffers. */
#define VLM_COMPONENT_TYPE_UINT8 1
#define VLM_COMPONENT_TYPE_FLOAT16 2
#define VLM_COMPONENT_TYPE_FLOAT32 3

typedef struct _vlm_image_format {
    vlm_uint num_components;
    vlm_uint type; /* VLM_COMPONENT_TYPE_* */
} _vlm_image_format;
typedef _vlm_image_format vlm_image_format;
/* Frame buffers use the same record, so that both read as one stored value type. */
typedef _vlm_image_format vlm_framebuffer_format;

typedef struct _vlm_image_desc {
    vlm_uint image_width;
    vlm_uint image_height;
    vlm_uint image_depth;
    vlm_uint image_row_pitch;
    vlm_uint image_slice_pitch;
} _vlm_image_desc;
typedef _vlm_image_desc vlm_image_desc;

typedef struct _vlm_framebuffer_desc {
    vlm_uint fb_width;
    vlm_uint fb_height;
} _vlm_framebuffer_desc;
typedef _vlm_framebuffer_desc vlm_framebuffer_desc;

/* Buffer element types. */
#define VLM_BUFFER_ELEMENT_TYPE_INT32 1
#define VLM_BUFFER_ELEMENT_TYPE_FLOAT32 2

typedef struct _vlm_buffer_desc {
    vlm_uint nb_element;
    vlm_uint element_type; /* VLM_BUFFER_ELEMENT_TYPE_* */
    vlm_uint element_channel_size;
} _vlm_buffer_desc;
typedef _vlm_buffer_desc vlm_buffer_desc;

typedef struct _vlm_ies_image_desc {
    vlm_int w;
    vlm_int h;
    const vlm_char* data;     /* IES text, or null */
    const vlm_char* filename; /* IES file name, or null */
} _vlm_ies_image_desc;
typedef _vlm_ies_image_desc vlm_ies_image_desc;

/* ========================================================================================== */
/* Context                                                                                    */
/* ========================================================================================== */

/* Creation flags. */
#define VLM_CREATION_FLAGS_ENABLE_GPU0 (1 << 0)
#define VLM_CREATION_FLAGS_ENABLE_GPU1 (1 << 1)
#define VLM_CREATION_FLAGS_ENABLE_GPU2 (1 << 2)
#define VLM_CREATION_FLAGS_ENABLE_GPU3 (1 << 3)
#define VLM_CREATION_FLAGS_ENABLE_GPU4 (1 << 4)
#define VLM_CREATION_FLAGS_ENABLE_GPU5 (1 << 5)
#define VLM_CREATION_FLAGS_ENABLE_GPU6 (1 << 6)
#define VLM_CREATION_FLAGS_ENABLE_GPU7 (1 << 7)
#define VLM_CREATION_FLAGS_ENABLE_GPU8 (1 << 8)
#define VLM_CREATION_FLAGS_ENABLE_GPU9 (1 << 9)
#define VLM_CREATION_FLAGS_ENABLE_GPU10 (1 << 10)
#define VLM_CREATION_FLAGS_ENABLE_GPU11 (1 << 11)
#define VLM_CREATION_FLAGS_ENABLE_GPU12 (1 << 12)
#define VLM_CREATION_FLAGS_ENABLE_GPU13 (1 << 13)
#define VLM_CREATION_FLAGS_ENABLE_GPU14 (1 << 14)
#define VLM_CREATION_FLAGS_ENABLE_GPU15 (1 << 15)
#define VLM_CREATION_FLAGS_ENABLE_CPU (1 << 16)
#define VLM_CREATION_FLAGS_ENABLE_GL_INTEROP (1 << 18)

/* Creation properties (keys of the creation-property list). */
#define VLM_CREATION_PROPERTY_CPU_THREAD_LIMIT 0x600
#define VLM_CREATION_PROPERTY_ENGINE_POINTER_1 0x601
#define VLM_CREATION_PROPERTY_ENGINE_POINTER_2 0x602
#define VLM_CREATION_PROPERTY_LOAD_BALANCER 0x603
#define VLM_CREATION_PROPERTY_ACCELERATION_STRUCTURE 0x604
#define VLM_CREATION_PROPERTY_DEBUG_LOGGING 0x605
#define VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES 0x606
#define VLM_CREATION_PROPERTY_SAMPLER_TYPE 0x607

/* Render modes (context parameter "rendermode"). */
#define VLM_RENDER_MODE_GLOBAL_ILLUMINATION 1

/* AOV slots of a context: VLM_AOV_COLOR is the first, VLM_AOV_VARIANCE the last of 29. */
#define VLM_AOV_COLOR 0
#define VLM_AOV_VARIANCE 28

/* Context information key (vlmContextGetInfo): the active renderer's statistics, four uint64_t
 * values: current GPU memory, peak GPU memory, largest GPU allocation, host memory tracked by the
 * engine. */
#define VLM_CONTEXT_RENDER_STATISTICS 0x105

/* Fields of a context parameter (vlmContextGetParameterInfo). */
#define VLM_PARAMETER_INFO_ID 0x1201          /* vlm_uint: the parameter's key */
#define VLM_PARAMETER_INFO_NAME 0x1202        /* text */
#define VLM_PARAMETER_INFO_TYPE 0x1203        /* vlm_int: VLM_PARAMETER_TYPE_* */
#define VLM_PARAMETER_INFO_DESCRIPTION 0x1204 /* text */
#define VLM_PARAMETER_INFO_VALUE 0x1205       /* the current value, by its type */

/* Types of context parameters: the setter to use and the size of the value. */
#define VLM_PARAMETER_TYPE_FLOAT 1  /* vlmContextSetParameter1f; 4 bytes */
#define VLM_PARAMETER_TYPE_FLOAT4 4 /* vlmContextSetParameter4f or 3f; 16 bytes */
#define VLM_PARAMETER_TYPE_STRING 6 /* vlmContextSetParameterString; length + 1 bytes */
#define VLM_PARAMETER_TYPE_UINT 8   /* vlmContextSetParameter1u; 4 bytes */
#define VLM_PARAMETER_TYPE_INT64 10 /* read only; 8 bytes */

/*
 * Creates a context for the engine plug-ins in 'pluginIDs' (ids from vlmRegisterPlugin, at least
 * one). 'api_version' must be VLM_API_VERSION. 'creation_flags' are VLM_CREATION_FLAGS_* bits;
 * 'props' (may be null) is a list of VLM_CREATION_PROPERTY_* keys and values ended by a key of 0;
 * 'cache_path' (may be null) is a directory for the engine's caches. Ids that are not registered,
 * and plug-ins that create no renderer, are skipped; the last plug-in that accepts the context is
 * the active one. On any failure nothing is kept and *out_context is left as it was.
 */
VLM_API vlm_int vlmCreateContext(vlm_int api_version, const vlm_int* pluginIDs, size_t pluginIDsCount,
                                 vlm_uint creation_flags, const vlm_context_properties* props,
                                 const vlm_char* cache_path, vlm_context* out_context);

/* Chooses the active plug-in among those the context was created with. */
VLM_API vlm_int vlmContextSetActivePlugin(vlm_context context, vlm_int pluginID);

/* The current scene (null to detach it). */
VLM_API vlm_int vlmContextSetScene(vlm_context context, vlm_scene scene);
VLM_API vlm_int vlmContextGetScene(vlm_context context, vlm_scene* out_scene);

/* Frame buffer bound to an AOV (VLM_AOV_COLOR to VLM_AOV_VARIANCE); null unbinds it. */
VLM_API vlm_int vlmContextSetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer frame_buffer);
VLM_API vlm_int vlmContextGetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer* out_frame_buffer);
VLM_API vlm_int vlmContextSetAOVindexLookup(vlm_context context, vlm_int key, vlm_float r, vlm_float g, vlm_float b,
                                            vlm_float a);

/* Post effects applied, in attachment order, when a frame buffer is resolved. */
VLM_API vlm_int vlmContextAttachPostEffect(vlm_context context, vlm_post_effect effect);
VLM_API vlm_int vlmContextDetachPostEffect(vlm_context context, vlm_post_effect effect);
VLM_API vlm_int vlmContextGetAttachedPostEffectCount(vlm_context context, vlm_uint* nb);
VLM_API vlm_int vlmContextGetAttachedPostEffect(vlm_context context, vlm_uint i, vlm_post_effect* out_effect);

/* Rendering through the active plug-in. A render call runs the context's "iterations" passes (any
 * count the parameter takes); vlmContextAbortRender, from any thread, ends the running call after
 * its current pass with VLM_ERROR_RENDER_ABORTED (the next call, when none runs). */
VLM_API vlm_int vlmContextRender(vlm_context context);
VLM_API vlm_int vlmContextRenderTile(vlm_context context, vlm_uint xmin, vlm_uint xmax, vlm_uint ymin, vlm_uint ymax);
VLM_API vlm_int vlmContextAbortRender(vlm_context context);
VLM_API vlm_int vlmContextClearMemory(vlm_context context);
/* 'noDisplayGamma' non-zero: the source's samples are only normalised into the destination;
 * zero: the attached post effects are applied. */
VLM_API vlm_int vlmContextResolveFrameBuffer(vlm_context context, vlm_framebuffer src_frame_buffer,
                                             vlm_framebuffer dst_frame_buffer, vlm_uint noDisplayGamma);

/*
 * Context parameters by name (matched without regard to ASCII case). Besides the parameters,
 * vlmContextSetParameter1u accepts "tracing" (1 starts a trace of all API calls, 0 ends it),
 * "aacellsize" and "aasamples" (ignored), and vlmContextSetParameterString accepts
 * "tracingfolder" (the directory of the next trace); these four names are exact and need no
 * context. A read-only parameter gives VLM_ERROR_INVALID_PARAMETER, a setter of another type
 * than the parameter's VLM_ERROR_INVALID_PARAMETER_TYPE.
 */
VLM_API vlm_int vlmContextSetParameter1f(vlm_context context, const vlm_char* name, vlm_float x);
VLM_API vlm_int vlmContextSetParameter1u(vlm_context context, const vlm_char* name, vlm_uint x);
VLM_API vlm_int vlmContextSetParameter3f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                         vlm_float z);
VLM_API vlm_int vlmContextSetParameter4f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                         vlm_float z, vlm_float w);
VLM_API vlm_int vlmContextSetParameterString(vlm_context context, const vlm_char* name, const vlm_char* value);

/*
 * Information queries. All follow one protocol: a null 'data' asks only for the size, written to
 * 'size_ret' (when not null); a text answer includes its zero byte; a 'size' below the needed size
 * fails with VLM_ERROR_INVALID_PARAMETER and writes nothing.
 *
 * vlmContextGetParameterInfo lists the context's parameters by index (0 to 98): the
 * VLM_PARAMETER_INFO_* fields of each.
 */
VLM_API vlm_int vlmContextGetParameterInfo(vlm_context context, vlm_int param_idx, vlm_uint parameter_info,
                                           size_t size, void* data, size_t* size_ret);
/* Context keys 0x102 to 0x109, the context parameters by key, VLM_OBJECT_NAME, and keys the
 * active renderer answers. An empty GPU or CPU name (keys 295 to 311) answers a single zero byte
 * and VLM_ERROR_UNSUPPORTED. */
VLM_API vlm_int vlmContextGetInfo(vlm_context context, vlm_uint context_info, size_t size, void* data,
                                  size_t* size_ret);
/* VLM_CAMERA_* keys and VLM_OBJECT_NAME. */
VLM_API vlm_int vlmCameraGetInfo(vlm_camera camera, vlm_uint camera_info, size_t size, void* data,
                                 size_t* size_ret);
/* VLM_BUFFER_DESC, VLM_BUFFER_DATA and VLM_OBJECT_NAME. */
VLM_API vlm_int vlmBufferGetInfo(vlm_buffer buffer, vlm_uint buffer_info, size_t size, void* data,
                                 size_t* size_ret);
/* VLM_COMPOSITE_TYPE, the inputs of the composite's type (connected objects as handles) and
 * VLM_OBJECT_NAME. */
VLM_API vlm_int vlmCompositeGetInfo(vlm_composite composite, vlm_uint composite_info, size_t size, void* data,
                                    size_t* size_ret);

/* ========================================================================================== */
/* Scene                                                                                      */
/* ========================================================================================== */

#define VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION 0x709
#define VLM_SCENE_ENVIRONMENT_OVERRIDE_REFRACTION 0x70A
#define VLM_SCENE_ENVIRONMENT_OVERRIDE_TRANSPARENCY 0x70B
#define VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND 0x70C

/* Scene information keys (vlmSceneGetInfo). */
#define VLM_SCENE_SHAPE_COUNT 0x701         /* size_t */
#define VLM_SCENE_LIGHT_COUNT 0x702         /* size_t */
#define VLM_SCENE_SHAPE_LIST 0x704          /* vlm_shape per attached shape, in handle order */
#define VLM_SCENE_LIGHT_LIST 0x705          /* vlm_light per attached light, in handle order */
#define VLM_SCENE_AABB 0x70D                /* 6 floats: minimum x, y, z, then maximum x, y, z */
#define VLM_SCENE_HETEROVOLUME_LIST 0x70E   /* vlm_hetero_volume per attached volume */
#define VLM_SCENE_HETEROVOLUME_COUNT 0x70F  /* size_t */
#define VLM_SCENE_CURVE_LIST 0x710          /* vlm_curve per attached curve */
#define VLM_SCENE_CURVE_COUNT 0x711         /* size_t */

/*
 * Members of a scene: attaching an attached object, or detaching one that is not attached, changes
 * nothing. Shapes are meshes and instances; lights are any of the six light kinds. An object may be
 * attached to several scenes; the scene does not own its members.
 */
VLM_API vlm_int vlmSceneAttachShape(vlm_scene scene, vlm_shape shape);
VLM_API vlm_int vlmSceneDetachShape(vlm_scene scene, vlm_shape shape);
VLM_API vlm_int vlmSceneAttachLight(vlm_scene scene, vlm_light light);
VLM_API vlm_int vlmSceneDetachLight(vlm_scene scene, vlm_light light);
VLM_API vlm_int vlmSceneAttachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume);
VLM_API vlm_int vlmSceneDetachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume);
VLM_API vlm_int vlmSceneAttachCurve(vlm_scene scene, vlm_curve curve);
VLM_API vlm_int vlmSceneDetachCurve(vlm_scene scene, vlm_curve curve);
/* Detaches every member and clears the camera; the background image and overrides stay. */
VLM_API vlm_int vlmSceneClear(vlm_scene scene);
/* A null camera, image or light clears the setting. */
VLM_API vlm_int vlmSceneSetCamera(vlm_scene scene, vlm_camera camera);
VLM_API vlm_int vlmSceneGetCamera(vlm_scene scene, vlm_camera* out_camera);
VLM_API vlm_int vlmSceneSetBackgroundImage(vlm_scene scene, vlm_image image);
VLM_API vlm_int vlmSceneGetBackgroundImage(vlm_scene scene, vlm_image* out_image);
/* 'overrride' is one of the VLM_SCENE_ENVIRONMENT_OVERRIDE_* slots. */
VLM_API vlm_int vlmSceneSetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light light);
VLM_API vlm_int vlmSceneGetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light* out_light);
/*
 * VLM_SCENE_AABB is measured by the renderer on the context's current scene (vlmContextSetScene);
 * asked of another scene it fails with VLM_ERROR_INVALID_PARAMETER.
 */
VLM_API vlm_int vlmSceneGetInfo(vlm_scene scene, vlm_uint info, size_t size, void* data, size_t* size_ret);

/* ========================================================================================== */
/* Camera                                                                                     */
/* ========================================================================================== */

#define VLM_CAMERA_TRANSFORM 0x201
#define VLM_CAMERA_FSTOP 0x202
#define VLM_CAMERA_APERTURE_BLADES 0x203
#define VLM_CAMERA_EXPOSURE 0x205
#define VLM_CAMERA_FOCAL_LENGTH 0x206
#define VLM_CAMERA_SENSOR_SIZE 0x207
#define VLM_CAMERA_MODE 0x208
#define VLM_CAMERA_ORTHO_WIDTH 0x209
#define VLM_CAMERA_ORTHO_HEIGHT 0x20A
#define VLM_CAMERA_FOCUS_DISTANCE 0x20B
#define VLM_CAMERA_POSITION 0x20C
#define VLM_CAMERA_LOOKAT 0x20D
#define VLM_CAMERA_UP 0x20E
#define VLM_CAMERA_FOCAL_TILT 0x20F
#define VLM_CAMERA_LENS_SHIFT 0x210
#define VLM_CAMERA_IPD 0x211
#define VLM_CAMERA_TILT_CORRECTION 0x212
#define VLM_CAMERA_NEAR_PLANE 0x213
#define VLM_CAMERA_FAR_PLANE 0x214
#define VLM_CAMERA_LINEAR_MOTION 0x215
#define VLM_CAMERA_ANGULAR_MOTION 0x216

#define VLM_CAMERA_MODE_PERSPECTIVE 1
#define VLM_CAMERA_MODE_ORTHOGRAPHIC 2
#define VLM_CAMERA_MODE_LATITUDE_LONGITUDE_360 3
#define VLM_CAMERA_MODE_LATITUDE_LONGITUDE_STEREO 4
#define VLM_CAMERA_MODE_CUBEMAP 5
#define VLM_CAMERA_MODE_CUBEMAP_STEREO 6
#define VLM_CAMERA_MODE_FISHEYE 7

/*
 * Places the camera at 'pos' looking at 'at' with the up vector 'up' (stored as given): stores
 * VLM_CAMERA_POSITION, VLM_CAMERA_LOOKAT, VLM_CAMERA_UP, then VLM_CAMERA_TRANSFORM, whose rows are
 * the right axis, the up vector, the backward axis and the position (row-major, the camera looks
 * down its negative z axis). A target at the position, an up vector parallel to the view (or
 * zero) and values that are not finite give VLM_ERROR_INVALID_PARAMETER and change nothing.
 */
VLM_API vlm_int vlmCameraLookAt(vlm_camera camera, vlm_float posx, vlm_float posy, vlm_float posz, vlm_float atx,
                                vlm_float aty, vlm_float atz, vlm_float upx, vlm_float upy, vlm_float upz);
/*
 * Stores the 16 values (row by row; transposed first when 'transpose' is non-zero) as
 * VLM_CAMERA_TRANSFORM, then the position (row 3), the target (position minus row 2) and the up
 * vector (row 1). A null array ("null argument") or a value that is NaN ("NAN float") or infinite
 * ("Infinite float") gives VLM_ERROR_INVALID_PARAMETER and changes nothing.
 */
VLM_API vlm_int vlmCameraSetTransform(vlm_camera camera, vlm_int transpose, const vlm_float* transform);
/*
 * The lens values refuse, with VLM_ERROR_INVALID_PARAMETER and changing nothing, a value that is
 * NaN ("NAN float") or infinite ("Infinite float") and a value no camera can have: a focal length,
 * f-stop, ortho width or far plane of 0 or less, a near plane below 0, a sensor size whose width or
 * height is 0 or less (except -1, -1, the engine's own size), a focus distance below 0.001.
 */
VLM_API vlm_int vlmCameraSetAngularMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z, vlm_float w);
VLM_API vlm_int vlmCameraSetApertureBlades(vlm_camera camera, vlm_uint num_blades);
VLM_API vlm_int vlmCameraSetExposure(vlm_camera camera, vlm_float exposure);
VLM_API vlm_int vlmCameraSetFStop(vlm_camera camera, vlm_float fstop);
VLM_API vlm_int vlmCameraSetFarPlane(vlm_camera camera, vlm_float far_plane);
VLM_API vlm_int vlmCameraSetFocalLength(vlm_camera camera, vlm_float flength);
VLM_API vlm_int vlmCameraSetFocalTilt(vlm_camera camera, vlm_float tilt);
/* Fails with VLM_ERROR_INVALID_PARAMETER ("fdist 0 is forbidden") below 0.001, and when not finite. */
VLM_API vlm_int vlmCameraSetFocusDistance(vlm_camera camera, vlm_float fdist);
VLM_API vlm_int vlmCameraSetIPD(vlm_camera camera, vlm_float ipd);
VLM_API vlm_int vlmCameraSetLensShift(vlm_camera camera, vlm_float shiftx, vlm_float shifty);
VLM_API vlm_int vlmCameraSetLinearMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z);
VLM_API vlm_int vlmCameraSetMode(vlm_camera camera, vlm_uint mode); /* a VLM_CAMERA_MODE_* value */
VLM_API vlm_int vlmCameraSetNearPlane(vlm_camera camera, vlm_float near_plane);
VLM_API vlm_int vlmCameraSetOrthoHeight(vlm_camera camera, vlm_float height);
VLM_API vlm_int vlmCameraSetOrthoWidth(vlm_camera camera, vlm_float width);
VLM_API vlm_int vlmCameraSetSensorSize(vlm_camera camera, vlm_float width, vlm_float height);
VLM_API vlm_int vlmCameraSetTiltCorrection(vlm_camera camera, vlm_float tiltx, vlm_float tilty);

/* ========================================================================================== */
/* Shape, mesh, instance and curve                                                            */
/* ========================================================================================== */

#define VLM_SHAPE_TYPE 0x401
#define VLM_SHAPE_VIDMEM_USAGE 0x402
#define VLM_SHAPE_TRANSFORM 0x403
#define VLM_SHAPE_MATERIAL 0x404
#define VLM_SHAPE_LINEAR_MOTION 0x405
#define VLM_SHAPE_ANGULAR_MOTION 0x406
#define VLM_SHAPE_SHADOW_FLAG 0x408
#define VLM_SHAPE_SUBDIVISION_FACTOR 0x409
#define VLM_SHAPE_DISPLACEMENT_SCALE 0x40A
#define VLM_SHAPE_VISIBILITY_PRIMARY_ONLY_FLAG 0x40C
#define VLM_SHAPE_SHADOW_CATCHER_FLAG 0x40E
#define VLM_SHAPE_VOLUME_MATERIAL 0x40F
#define VLM_SHAPE_OBJECT_GROUP_ID 0x410
#define VLM_SHAPE_SUBDIVISION_CREASEWEIGHT 0x411
#define VLM_SHAPE_SUBDIVISION_BOUNDARYINTEROP 0x412
#define VLM_SHAPE_DISPLACEMENT_MATERIAL 0x413
#define VLM_SHAPE_MATERIALS_PER_FACE 0x415
#define VLM_SHAPE_SCALE_MOTION 0x418
#define VLM_SHAPE_HETERO_VOLUME 0x419
#define VLM_SHAPE_LAYER_MASK 0x41B
#define VLM_SHAPE_VISIBILITY_SHADOW 0x41C
#define VLM_SHAPE_VISIBILITY_REFLECTION 0x41D
#define VLM_SHAPE_VISIBILITY_REFRACTION 0x41E
#define VLM_SHAPE_VISIBILITY_TRANSPARENT 0x41F
#define VLM_SHAPE_VISIBILITY_DIFFUSE 0x420
#define VLM_SHAPE_VISIBILITY_GLOSSY_REFLECTION 0x421
#define VLM_SHAPE_VISIBILITY_GLOSSY_REFRACTION 0x422
#define VLM_SHAPE_VISIBILITY_LIGHT 0x423
#define VLM_SHAPE_LIGHT_GROUP_ID 0x424

/* Subdivision boundary modes. */
#define VLM_SUBDIV_BOUNDARY_INTERFOP_TYPE_EDGE_AND_CORNER 1
#define VLM_SUBDIV_BOUNDARY_INTERFOP_TYPE_EDGE_ONLY 2

/* Mesh information keys (vlmMeshGetInfo); arrays are answered packed. */
#define VLM_MESH_POLYGON_COUNT 0x501             /* size_t: faces */
#define VLM_MESH_VERTEX_COUNT 0x502              /* size_t */
#define VLM_MESH_NORMAL_COUNT 0x503              /* size_t */
#define VLM_MESH_UV_COUNT 0x504                  /* size_t: texture coordinates of set 0 */
#define VLM_MESH_VERTEX_ARRAY 0x505              /* 3 floats per position */
#define VLM_MESH_NORMAL_ARRAY 0x506              /* 3 floats per normal */
#define VLM_MESH_UV_ARRAY 0x507                  /* VLM_MESH_UV_DIM floats per coordinate */
#define VLM_MESH_VERTEX_INDEX_ARRAY 0x508        /* one vlm_int per face corner */
#define VLM_MESH_NORMAL_INDEX_ARRAY 0x509
#define VLM_MESH_UV_INDEX_ARRAY 0x50A
#define VLM_MESH_VERTEX_STRIDE 0x50C             /* size_t: the strides given at creation */
#define VLM_MESH_NORMAL_STRIDE 0x50D
#define VLM_MESH_UV_STRIDE 0x50E
#define VLM_MESH_VERTEX_INDEX_STRIDE 0x50F
#define VLM_MESH_NORMAL_INDEX_STRIDE 0x510
#define VLM_MESH_UV_INDEX_STRIDE 0x511
#define VLM_MESH_NUM_FACE_VERTICES_ARRAY 0x512   /* one vlm_int per face */
#define VLM_MESH_UV2_COUNT 0x513
#define VLM_MESH_UV2_ARRAY 0x514
#define VLM_MESH_UV2_INDEX_ARRAY 0x515
#define VLM_MESH_UV2_STRIDE 0x516
#define VLM_MESH_UV2_INDEX_STRIDE 0x517
#define VLM_MESH_UV_DIM 0x518                    /* vlm_uint: 2 or 3 floats per texture coordinate */

/* Polygon information keys (vlmMeshPolygonGetInfo); only the vertex count is answered. */
#define VLM_MESH_POLYGON_VERTEX_COUNT 0x1401
#define VLM_MESH_POLYGON_VERTEX_POSITION 0x1501
#define VLM_MESH_POLYGON_VERTEX_NORMAL 0x1502
#define VLM_MESH_POLYGON_VERTEX_TEXCOORD 0x1503

/* Instance information: the base shape. */
#define VLM_INSTANCE_BASE_SHAPE 0x1601

/* Curve information keys (vlmCurveGetInfo). */
#define VLM_CURVE_CONTROLPOINTS_COUNT 0x830      /* size_t */
#define VLM_CURVE_CONTROLPOINTS_DATA 0x831       /* count x stride bytes */
#define VLM_CURVE_CONTROLPOINTS_STRIDE 0x832     /* vlm_int */
#define VLM_CURVE_INDICES_COUNT 0x833            /* size_t */
#define VLM_CURVE_INDICES_DATA 0x834             /* 4 bytes per index */
#define VLM_CURVE_RADIUS 0x835                   /* 1 float per curve */
#define VLM_CURVE_UV 0x836                       /* 2 floats per curve; empty without them */
#define VLM_CURVE_COUNT_CURVE 0x837              /* vlm_uint */
#define VLM_CURVE_SEGMENTS_PER_CURVE 0x838       /* 1 vlm_int per curve */

/* Mesh-information list of vlmContextCreateMeshEx2: key/value pairs ended by a key of 0. The only
 * key is VLM_MESH_UV_DIM, whose value is 2 or 3. */
typedef vlm_uint vlm_mesh_info;

/*
 * Meshes. Every array is copied (arrays interleaved in one caller buffer are copied together,
 * keeping their layout); the caller may free its arrays when the call returns. Counts and strides
 * are in elements and bytes; each index array has one entry per face corner, the corners of a
 * face being 'num_face_vertices' of it. Null arrays are absent. Negative strides or vertex counts,
 * and sizes that do not fit in memory, give VLM_ERROR_INVALID_PARAMETER.
 */
VLM_API vlm_int vlmContextCreateMesh(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                     vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                     vlm_int normal_stride, const vlm_float* texcoords, size_t num_texcoords,
                                     vlm_int texcoord_stride, const vlm_int* vertex_indices, vlm_int vidx_stride,
                                     const vlm_int* normal_indices, vlm_int nidx_stride,
                                     const vlm_int* texcoord_indices, vlm_int tidx_stride,
                                     const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh);
/* Up to two texture-coordinate sets; the per-vertex flags are not used. */
VLM_API vlm_int vlmContextCreateMeshEx(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                       vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                       vlm_int normal_stride, const vlm_int* perVertexFlag, size_t num_perVertexFlags,
                                       vlm_int perVertexFlag_stride, vlm_int numberOfTexCoordLayers,
                                       const vlm_float** UV_coords, const size_t* num_UV_coords,
                                       const vlm_int* UV_coords_stride, const vlm_int* vertex_indices,
                                       vlm_int vidx_stride, const vlm_int* normal_indices, vlm_int nidx_stride,
                                       const vlm_int** UV_indices, const vlm_int* UV_indices_stride,
                                       const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh);
/* As vlmContextCreateMeshEx, with a mesh-information list (may be null). */
VLM_API vlm_int vlmContextCreateMeshEx2(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                        vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                        vlm_int normal_stride, const vlm_int* perVertexFlag,
                                        size_t num_perVertexFlags, vlm_int perVertexFlag_stride,
                                        vlm_int numberOfTexCoordLayers, const vlm_float** UV_coords,
                                        const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
                                        const vlm_int* vertex_indices, vlm_int vidx_stride,
                                        const vlm_int* normal_indices, vlm_int nidx_stride,
                                        const vlm_int** UV_indices, const vlm_int* UV_indices_stride,
                                        const vlm_int* num_face_vertices, size_t num_faces,
                                        const vlm_mesh_info* mesh_properties, vlm_shape* out_mesh);
/* An instance repeats a mesh or another instance (or nothing, when 'shape' is null). */
VLM_API vlm_int vlmContextCreateInstance(vlm_context context, vlm_shape shape, vlm_shape* out_instance);
/*
 * Curves: 'curveCount' curves of segmentPerCurve[i] segments, four indices per segment (at least
 * 4 x the sum of the segments), one radius and (optionally) two texture coordinates per curve.
 * The control-point stride is at least 12 bytes.
 */
VLM_API vlm_int vlmContextCreateCurve(vlm_context context, vlm_curve* out_curve, size_t num_controlPoints,
                                      const vlm_float* controlPointsData, vlm_int controlPointsStride,
                                      size_t num_indices, vlm_uint curveCount, const vlm_uint* indicesData,
                                      const vlm_float* radius, const vlm_float* textureUV,
                                      const vlm_int* segmentPerCurve);

/* Shape settings (meshes and instances). Transforms are 16 floats, row by row; NaN and infinity
 * are refused. */
VLM_API vlm_int vlmShapeSetTransform(vlm_shape shape, vlm_int transpose, const vlm_float* transform);
/* Also empties the mesh's per-face materials. */
VLM_API vlm_int vlmShapeSetMaterial(vlm_shape shape, vlm_material_node material);
/* Meshes only; every face index must be below the mesh's face count; 'material' may be null. */
VLM_API vlm_int vlmShapeSetMaterialFaces(vlm_shape shape, vlm_material_node material, const vlm_int* face_indices,
                                         size_t num_faces);
VLM_API vlm_int vlmShapeSetVolumeMaterial(vlm_shape shape, vlm_material_node material);
VLM_API vlm_int vlmShapeSetDisplacementMaterial(vlm_shape shape, vlm_material_node material);
VLM_API vlm_int vlmShapeSetHeteroVolume(vlm_shape shape, vlm_hetero_volume heteroVolume);
VLM_API vlm_int vlmShapeSetLinearMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z);
/* The axis must be at least 0.001 long. */
VLM_API vlm_int vlmShapeSetAngularMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z, vlm_float w);
VLM_API vlm_int vlmShapeSetScaleMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z);
VLM_API vlm_int vlmShapeSetColor(vlm_shape shape, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int vlmShapeSetDisplacementScale(vlm_shape shape, vlm_float minscale, vlm_float maxscale);
VLM_API vlm_int vlmShapeSetSubdivisionFactor(vlm_shape shape, vlm_uint factor);
VLM_API vlm_int vlmShapeSetSubdivisionCreaseWeight(vlm_shape shape, vlm_float factor);
VLM_API vlm_int vlmShapeSetSubdivisionBoundaryInterop(vlm_shape shape, vlm_uint type);
VLM_API vlm_int vlmShapeSetLayerMask(vlm_shape shape, vlm_uint layer);
VLM_API vlm_int vlmShapeSetObjectGroupID(vlm_shape shape, vlm_uint objectGroupID);
VLM_API vlm_int vlmShapeSetLightGroupID(vlm_shape shape, vlm_uint lightGroupID);
VLM_API vlm_int vlmShapeSetShadowCatcher(vlm_shape shape, vlm_int shadowCatcher);
/* Also accepts curves. */
VLM_API vlm_int vlmShapeSetMaterialId(vlm_shape shape, vlm_int id);
VLM_API vlm_int vlmShapeSetVisibilityFlags(vlm_shape shape, vlm_uint visibilityFlags);
VLM_API vlm_int vlmShapeSetUseParentTransform(vlm_shape shape, vlm_uint useParentTransform);
/* 'visibilityFlag' is VLM_SHAPE_VISIBILITY_PRIMARY_ONLY_FLAG or one of VLM_SHAPE_VISIBILITY_SHADOW
 * to VLM_SHAPE_VISIBILITY_LIGHT. */
VLM_API vlm_int vlmShapeSetVisibilityFlag(vlm_shape shape, vlm_uint visibilityFlag, vlm_int visible);
VLM_API vlm_int vlmShapeSetVisibility(vlm_shape shape, vlm_int visible);
VLM_API vlm_int vlmShapeSetVisibilityInSpecular(vlm_shape shape, vlm_int visible);
/*
 * VLM_SHAPE_MATERIALS_PER_FACE answers a packed block: a format byte (100), the number of groups
 * (64-bit), then per group the material handle, its face count (64-bit) and its face indices.
 */
VLM_API vlm_int vlmShapeGetInfo(vlm_shape shape, vlm_uint info, size_t size, void* data, size_t* size_ret);
/* The renderer chooses the shape's subdivision factor for the camera and frame buffer. */
VLM_API vlm_int vlmShapeAutoAdaptSubdivisionFactor(vlm_shape shape, vlm_framebuffer framebuffer, vlm_camera camera,
                                                   vlm_int factor);

VLM_API vlm_int vlmMeshGetInfo(vlm_shape mesh, vlm_uint info, size_t size, void* data, size_t* size_ret);
/* The face index must be below the mesh's face count. */
VLM_API vlm_int vlmMeshPolygonGetInfo(vlm_shape mesh, size_t polygon_index, vlm_uint info, size_t size, void* data,
                                      size_t* size_ret);
VLM_API vlm_int vlmInstanceGetBaseShape(vlm_shape shape, vlm_shape* out_shape);
VLM_API vlm_int vlmCurveSetMaterial(vlm_curve curve, vlm_material_node material);
VLM_API vlm_int vlmCurveSetTransform(vlm_curve curve, vlm_int transpose, const vlm_float* transform);
VLM_API vlm_int vlmCurveGetInfo(vlm_curve curve, vlm_uint info, size_t size, void* data, size_t* size_ret);

/* ========================================================================================== */
/* Light                                                                                      */
/* ========================================================================================== */

/*
 * Six light kinds (point, directional, spot, environment, sky, IES). Information keys of
 * vlmLightGetInfo: 0x801 kind (1 to 6), 0x803 transform, 0x804 / 0x808 / 0x80B / 0x816 radiant
 * power of a point / directional / spot / IES light, 0x805 group id, 0x809 shadow softness,
 * 0x80C cone shape, 0x80F environment image, 0x810 intensity scale, 0x812 turbidity, 0x813 albedo,
 * 0x814 sky scale, 0x815 sky direction, 0x817 vlm_ies_image_desc (its strings belong to the light
 * and stay valid until the next IES description is set or the light is deleted), 0x818 / 0x820
 * portal handles of an environment / sky light, 0x819 / 0x821 their number (size_t).
 */
/* Transform of 16 values, row by row (transposed first when 'transpose' is non-zero); a null
 * array, NaN or infinity give VLM_ERROR_INVALID_PARAMETER and change nothing. A mirroring
 * transform places every kind as its mirror image. An environment light takes any scale, also a
 * non-uniform one, which stretches its image over the sphere (a uniform image stays uniform). */
VLM_API vlm_int vlmLightSetTransform(vlm_light light, vlm_int transpose, const vlm_float* transform);
/* 0 to 3, or 0xFFFFFFFF for none; any other id gives VLM_ERROR_INVALID_OBJECT. */
VLM_API vlm_int vlmLightSetGroupId(vlm_light light, vlm_uint groupId);
VLM_API vlm_int vlmPointLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int vlmDirectionalLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int vlmDirectionalLightSetShadowSoftness(vlm_light light, vlm_float softness);
VLM_API vlm_int vlmSpotLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int vlmSpotLightSetConeShape(vlm_light light, vlm_float iangle, vlm_float oangle);
VLM_API vlm_int vlmEnvironmentLightSetImage(vlm_light light, vlm_image image); /* image may be null */
VLM_API vlm_int vlmEnvironmentLightSetIntensityScale(vlm_light light, vlm_float scale);
VLM_API vlm_int vlmEnvironmentLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int vlmEnvironmentLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int vlmSkyLightSetTurbidity(vlm_light light, vlm_float turbidity);
VLM_API vlm_int vlmSkyLightSetAlbedo(vlm_light light, vlm_float albedo);
VLM_API vlm_int vlmSkyLightSetScale(vlm_light light, vlm_float scale);
VLM_API vlm_int vlmSkyLightSetDirection(vlm_light light, vlm_float x, vlm_float y, vlm_float z);
VLM_API vlm_int vlmSkyLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int vlmSkyLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int vlmIESLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);
/* Reads the IES text from the file; an unreadable file gives an empty text. The light keeps
 * copies of the text and the path. */
VLM_API vlm_int vlmIESLightSetImageFromFile(vlm_light light, const vlm_char* imagePath, vlm_int nx, vlm_int ny);
/* The light keeps a copy of the text. */
VLM_API vlm_int vlmIESLightSetImageFromIESdata(vlm_light light, const vlm_char* iesData, vlm_int nx, vlm_int ny);
VLM_API vlm_int vlmLightGetInfo(vlm_light light, vlm_uint info, size_t size, void* data, size_t* size_ret);

/* ========================================================================================== */
/* Image and buffer                                                                           */
/* ========================================================================================== */

#define VLM_IMAGE_WRAP_TYPE_REPEAT 1
#define VLM_IMAGE_WRAP_TYPE_MIRRORED_REPEAT 2
#define VLM_IMAGE_WRAP_TYPE_CLAMP_TO_EDGE 3
#define VLM_IMAGE_WRAP_TYPE_CLAMP_ZERO 5
#define VLM_IMAGE_WRAP_TYPE_CLAMP_ONE 6

#define VLM_IMAGE_FILTER_TYPE_NEAREST 1
#define VLM_IMAGE_FILTER_TYPE_LINEAR 2

/* Image information keys (vlmImageGetInfo). */
#define VLM_IMAGE_FORMAT 0x301         /* vlm_image_format, 8 bytes */
#define VLM_IMAGE_DESC 0x302           /* vlm_image_desc, 20 bytes */
#define VLM_IMAGE_DATA 0x303           /* the texels, VLM_IMAGE_DATA_SIZE bytes, read from the renderer */
#define VLM_IMAGE_DATA_SIZE 0x304      /* 64-bit unsigned byte size of the texels */
#define VLM_IMAGE_WRAP 0x305           /* VLM_IMAGE_WRAP_TYPE_*, 32-bit unsigned */
#define VLM_IMAGE_FILTER 0x306         /* VLM_IMAGE_FILTER_TYPE_*, 32-bit unsigned */
#define VLM_IMAGE_GAMMA 0x307          /* float */
#define VLM_IMAGE_MIPMAP_ENABLED 0x308 /* 32-bit signed, 0 off */

/*
 * Loads an image file by its extension, in any case: .png, .bmp, .tga, .jpg, .jpeg, .gif (8-bit
 * components; a two-component PNG becomes four), .hdr and .exr (32-bit float components), .tif and
 * .tiff. Another extension gives VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT; a file that cannot be read or
 * decoded gives VLM_ERROR_IO_ERROR. The image is named after the path.
 */
VLM_API vlm_int vlmContextCreateImageFromFile(vlm_context context, const vlm_char* path, vlm_image* out_image);

/*
 * Information query: with data null only the size is answered (in size_ret); a buffer smaller than
 * the answer gives VLM_ERROR_INVALID_PARAMETER and writes nothing. VLM_IMAGE_DATA reads the texels
 * back from the renderer, rows packed.
 */
VLM_API vlm_int vlmImageGetInfo(vlm_image image, vlm_uint info, size_t size, void* data, size_t* size_ret);
/* The sampling settings; the values are stored as given. */
VLM_API vlm_int vlmImageSetWrap(vlm_image image, vlm_uint type);
VLM_API vlm_int vlmImageSetFilter(vlm_image image, vlm_uint type);
VLM_API vlm_int vlmImageSetGamma(vlm_image image, vlm_float gamma);
VLM_API vlm_int vlmImageSetMipmapEnabled(vlm_image image, vlm_int enabled);

#define VLM_BUFFER_DESC 0x350
#define VLM_BUFFER_DATA 0x351

/* ========================================================================================== */
/* Material system and material node                                                          */
/* ========================================================================================== */

/* Material-node types (vlmMaterialSystemCreateNode); 0, 26, 55 to 79 and 96 and above are no types. */
#define VLM_MATERIAL_NODE_DIFFUSE 1
#define VLM_MATERIAL_NODE_MICROFACET 2
#define VLM_MATERIAL_NODE_REFLECTION 3
#define VLM_MATERIAL_NODE_REFRACTION 4
#define VLM_MATERIAL_NODE_MICROFACET_REFRACTION 5
#define VLM_MATERIAL_NODE_TRANSPARENT 6
#define VLM_MATERIAL_NODE_EMISSIVE 7
#define VLM_MATERIAL_NODE_WARD 8
#define VLM_MATERIAL_NODE_ADD 9
#define VLM_MATERIAL_NODE_BLEND 10
#define VLM_MATERIAL_NODE_ARITHMETIC 11
#define VLM_MATERIAL_NODE_FRESNEL 12
#define VLM_MATERIAL_NODE_NORMAL_MAP 13
#define VLM_MATERIAL_NODE_IMAGE_TEXTURE 14
#define VLM_MATERIAL_NODE_NOISE2D_TEXTURE 15
#define VLM_MATERIAL_NODE_DOT_TEXTURE 16
#define VLM_MATERIAL_NODE_GRADIENT_TEXTURE 17
#define VLM_MATERIAL_NODE_CHECKER_TEXTURE 18
#define VLM_MATERIAL_NODE_CONSTANT_TEXTURE 19
#define VLM_MATERIAL_NODE_INPUT_LOOKUP 20
#define VLM_MATERIAL_NODE_STANDARD 21
#define VLM_MATERIAL_NODE_BLEND_VALUE 22
#define VLM_MATERIAL_NODE_PASSTHROUGH 23
#define VLM_MATERIAL_NODE_ORENNAYAR 24
#define VLM_MATERIAL_NODE_FRESNEL_SCHLICK 25
#define VLM_MATERIAL_NODE_DIFFUSE_REFRACTION 27
#define VLM_MATERIAL_NODE_BUMP_MAP 28
#define VLM_MATERIAL_NODE_VOLUME 29
#define VLM_MATERIAL_NODE_MICROFACET_ANISOTROPIC_REFLECTION 30
#define VLM_MATERIAL_NODE_MICROFACET_ANISOTROPIC_REFRACTION 31
#define VLM_MATERIAL_NODE_TWOSIDED 32
#define VLM_MATERIAL_NODE_UV_PROCEDURAL 33
#define VLM_MATERIAL_NODE_TRANSFORM 34
#define VLM_MATERIAL_NODE_PROJ_SPHERICAL 35
#define VLM_MATERIAL_NODE_PROJ_CYLINDRICAL 36
#define VLM_MATERIAL_NODE_PROJ_SHRINK_WRAP 37
#define VLM_MATERIAL_NODE_PROJ_CUBIC 38
#define VLM_MATERIAL_NODE_RESTRICT_UVW 39
#define VLM_MATERIAL_NODE_NORMAL_DIRECTION 40
#define VLM_MATERIAL_NODE_FRESNEL_CONDUCTOR 41
#define VLM_MATERIAL_NODE_THRESHOLD 42
#define VLM_MATERIAL_NODE_MICROFACET_BECKMANN 43
#define VLM_MATERIAL_NODE_PHONG 44
#define VLM_MATERIAL_NODE_BREVIX_NOISE 45
#define VLM_MATERIAL_NODE_BREVIX_GRADIENT 46
#define VLM_MATERIAL_NODE_BREVIX_FRESNEL 47
#define VLM_MATERIAL_NODE_BUFFER_SAMPLER 48
#define VLM_MATERIAL_NODE_UV_TRIPLANAR 49
#define VLM_MATERIAL_NODE_AO_MAP 50
#define VLM_MATERIAL_NODE_USER_TEXTURE_0 51
#define VLM_MATERIAL_NODE_USER_TEXTURE_1 52
#define VLM_MATERIAL_NODE_USER_TEXTURE_2 53
#define VLM_MATERIAL_NODE_USER_TEXTURE_3 54
#define VLM_MATERIAL_NODE_BREVIX_PLACEMENT_2D 80
#define VLM_MATERIAL_NODE_BREVIX_BLENDSHADER 81
#define VLM_MATERIAL_NODE_BREVIX_NOISENBM 82
#define VLM_MATERIAL_NODE_BREVIX_RANGEMAPPER 83
#define VLM_MATERIAL_NODE_BREVIX_PLACEMENT_3D 84
#define VLM_MATERIAL_NODE_BREVIX_CONVERTTOFLOAT 85
#define VLM_MATERIAL_NODE_BREVIX_COLORMASK 86
#define VLM_MATERIAL_NODE_BREVIX_GRADIENTNBM 87
#define VLM_MATERIAL_NODE_BREVIX_COLORPROFILE 88
#define VLM_MATERIAL_NODE_BREVIX_HASH 89
#define VLM_MATERIAL_NODE_BREVIX_NOISENBM0 90
#define VLM_MATERIAL_NODE_BREVIX_NOISENBM1 91
#define VLM_MATERIAL_NODE_BREVIX_NOISENBM2 92
#define VLM_MATERIAL_NODE_BREVIX_IMPLICITCONVERSION 93
#define VLM_MATERIAL_NODE_BREVIX_UVDISTORT 94
#define VLM_MATERIAL_NODE_BREVIX_UVREPROJECT 95

/* Material-node input keys (the by-key setters); the by-name setters take the names, e.g. "color". */
#define VLM_MATERIAL_INPUT_COLOR 0
#define VLM_MATERIAL_INPUT_COLOR0 1
#define VLM_MATERIAL_INPUT_COLOR1 2
#define VLM_MATERIAL_INPUT_NORMAL 3
#define VLM_MATERIAL_INPUT_UV 4
#define VLM_MATERIAL_INPUT_DATA 5
#define VLM_MATERIAL_INPUT_ROUGHNESS 6
#define VLM_MATERIAL_INPUT_IOR 7
#define VLM_MATERIAL_INPUT_ROUGHNESS_X 8
#define VLM_MATERIAL_INPUT_ROUGHNESS_Y 9
#define VLM_MATERIAL_INPUT_ROTATION 10
#define VLM_MATERIAL_INPUT_WEIGHT 11
#define VLM_MATERIAL_INPUT_OP 12
#define VLM_MATERIAL_INPUT_INVEC 13
#define VLM_MATERIAL_INPUT_UV_SCALE 14
#define VLM_MATERIAL_INPUT_VALUE 15
#define VLM_MATERIAL_INPUT_REFLECTANCE 16
#define VLM_MATERIAL_INPUT_SCALE 17
#define VLM_MATERIAL_INPUT_SCATTERING 18
#define VLM_MATERIAL_INPUT_ABSORBTION 19
#define VLM_MATERIAL_INPUT_EMISSION 20
#define VLM_MATERIAL_INPUT_G 21
#define VLM_MATERIAL_INPUT_MULTISCATTER 22
#define VLM_MATERIAL_INPUT_COLOR2 23
#define VLM_MATERIAL_INPUT_COLOR3 24
#define VLM_MATERIAL_INPUT_ANISOTROPIC 25
#define VLM_MATERIAL_INPUT_FRONTFACE 26
#define VLM_MATERIAL_INPUT_BACKFACE 27
#define VLM_MATERIAL_INPUT_ORIGIN 28
#define VLM_MATERIAL_INPUT_ZAXIS 29
#define VLM_MATERIAL_INPUT_XAXIS 30
#define VLM_MATERIAL_INPUT_THRESHOLD 31
#define VLM_MATERIAL_INPUT_OFFSET 32
#define VLM_MATERIAL_INPUT_UV_TYPE 33
#define VLM_MATERIAL_INPUT_OFF_SCALE 38
#define VLM_MATERIAL_INPUT_POSITION 39
#define VLM_MATERIAL_INPUT_REPETITIONS 40
#define VLM_MATERIAL_INPUT_METAL_INDEX 42
#define VLM_MATERIAL_INPUT_FLIP_AXIS 43
#define VLM_MATERIAL_INPUT_RADIUS 56
#define VLM_MATERIAL_INPUT_SIDE 57
#define VLM_MATERIAL_INPUT_CAUSTICS 64
#define VLM_MATERIAL_INPUT_TRANSMISSION_COLOR 65
#define VLM_MATERIAL_INPUT_THICKNESS 66
#define VLM_MATERIAL_INPUT_0 69
#define VLM_MATERIAL_INPUT_1 70
#define VLM_MATERIAL_INPUT_2 71
#define VLM_MATERIAL_INPUT_3 72
#define VLM_MATERIAL_INPUT_4 73
#define VLM_MATERIAL_INPUT_SCHLICK_APPROXIMATION 74

/*
 * Creates a material node of a VLM_MATERIAL_NODE_* type in a material system. A standard material
 * (VLM_MATERIAL_NODE_STANDARD) is built from nine nodes and answers its 17 inputs by the names
 * "diffuse.color" to "glossy.roughness_y". An unknown type gives VLM_ERROR_INVALID_PARAMETER.
 */
VLM_API vlm_int vlmMaterialSystemCreateNode(vlm_material_system matsys, vlm_uint type, vlm_material_node* out_node);

/*
 * Input setters by name (matched exactly, case included) or by key. Four floats given to an input
 * of any node but a constant texture are held by a constant-texture node that the library creates,
 * connects and deletes again when the input is set anew. A null node, image or buffer disconnects.
 * An unknown name or a key the node lacks gives VLM_ERROR_INVALID_PARAMETER; an input of another
 * value kind VLM_ERROR_INVALID_PARAMETER_TYPE.
 */
VLM_API vlm_int vlmMaterialNodeSetInputF(vlm_material_node node, const vlm_char* name, vlm_float x, vlm_float y,
                                         vlm_float z, vlm_float w);
VLM_API vlm_int vlmMaterialNodeSetInputU(vlm_material_node node, const vlm_char* name, vlm_uint value);
VLM_API vlm_int vlmMaterialNodeSetInputN(vlm_material_node node, const vlm_char* name, vlm_material_node input);
VLM_API vlm_int vlmMaterialNodeSetInputImageData(vlm_material_node node, const vlm_char* name, vlm_image image);
VLM_API vlm_int vlmMaterialNodeSetInputBufferData(vlm_material_node node, const vlm_char* name, vlm_buffer buffer);
VLM_API vlm_int vlmMaterialNodeSetInputFByKey(vlm_material_node node, vlm_uint key, vlm_float x, vlm_float y,
                                              vlm_float z, vlm_float w);
VLM_API vlm_int vlmMaterialNodeSetInputUByKey(vlm_material_node node, vlm_uint key, vlm_uint value);
VLM_API vlm_int vlmMaterialNodeSetInputNByKey(vlm_material_node node, vlm_uint key, vlm_material_node input);
VLM_API vlm_int vlmMaterialNodeSetInputImageDataByKey(vlm_material_node node, vlm_uint key, vlm_image image);

/*
 * Node information: 0x1101 the type (4 bytes), 0x1103 the input count (8 bytes), VLM_OBJECT_NAME.
 * Input information, inputs numbered from 0: 0x1103 the input key (4 bytes), 0x1104 the name,
 * 0x1106 the value (4 bytes unsigned, 8 bytes handle, or 16 bytes of four floats), 0x1107 the
 * value kind (1 four floats, 2 unsigned, 3 material node or none, 4 image, 5 buffer).
 */
VLM_API vlm_int vlmMaterialNodeGetInfo(vlm_material_node node, vlm_uint info, size_t size, void* data,
                                       size_t* size_ret);
VLM_API vlm_int vlmMaterialNodeGetInputInfo(vlm_material_node node, vlm_int input_idx, vlm_uint info, size_t size,
                                            void* data, size_t* size_ret);

/* Bakes a material node through the renderer; the arguments are handed on unchanged. */
VLM_API vlm_int vlmMaterialNodeBake(vlm_material_node node, vlm_uint a1, vlm_uint a2, vlm_int a3, vlm_int a4,
                                    vlm_int a5, vlm_int a6, vlm_int a7, vlm_int a8, void* output);
/* The renderer's material-system size; the handle is a context, a material system or a material node. */
VLM_API vlm_int vlmMaterialSystemGetSize(void* handle, vlm_int* out_size);

/* ========================================================================================== */
/* Post effect                                                                                */
/* ========================================================================================== */

#define VLM_POST_EFFECT_TONE_MAP 0
#define VLM_POST_EFFECT_WHITE_BALANCE 1
#define VLM_POST_EFFECT_SIMPLE_TONEMAP 2
#define VLM_POST_EFFECT_NORMALIZATION 3
#define VLM_POST_EFFECT_GAMMA_CORRECTION 4
#define VLM_POST_EFFECT_BLOOM 5

/*
 * Parameters by name (ASCII capitals are taken as small letters): "colorspace" (unsigned) and
 * "colortemp" of a white balance; "exposure", "contrast" and "tonemap" (unsigned) of a simple tone
 * map; "radius", "threshold" and "weight" of a bloom; the others are floats. A name that the
 * effect's type does not hold gives VLM_ERROR_INVALID_PARAMETER, a value of another kind
 * VLM_ERROR_INVALID_PARAMETER_TYPE. Information keys: 0 the type, 4 to 11 the parameters.
 */
VLM_API vlm_int vlmPostEffectSetParameter1f(vlm_post_effect effect, const vlm_char* name, vlm_float x);
VLM_API vlm_int vlmPostEffectSetParameter1u(vlm_post_effect effect, const vlm_char* name, vlm_uint x);
VLM_API vlm_int vlmPostEffectSetParameter3f(vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y,
                                            vlm_float z);
VLM_API vlm_int vlmPostEffectSetParameter4f(vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y,
                                            vlm_float z, vlm_float w);
VLM_API vlm_int vlmPostEffectGetInfo(vlm_post_effect effect, vlm_uint info, size_t size, void* data,
                                     size_t* size_ret);

/* ========================================================================================== */
/* Composite and LUT                                                                          */
/* ========================================================================================== */

#define VLM_COMPOSITE_TYPE 1

#define VLM_COMPOSITE_ARITHMETIC 1
#define VLM_COMPOSITE_LERP_VALUE 2
#define VLM_COMPOSITE_INVERSE 3
#define VLM_COMPOSITE_NORMALIZE 4
#define VLM_COMPOSITE_GAMMA_CORRECTION 5
#define VLM_COMPOSITE_EXPOSURE 6
#define VLM_COMPOSITE_CONTRAST 7
#define VLM_COMPOSITE_SIDE_BY_SIDE 8
#define VLM_COMPOSITE_TONEMAP_ACES 9
#define VLM_COMPOSITE_TONEMAP_REINHARD 10
#define VLM_COMPOSITE_TONEMAP_LINEAR 11
#define VLM_COMPOSITE_FRAMEBUFFER 12
#define VLM_COMPOSITE_CONSTANT 13
#define VLM_COMPOSITE_LUT 14

/*
 * Composite inputs by name (ASCII capitals are taken as small letters): "framebuffer.input",
 * "normalize.color", "normalize.aovtype", "constant.input", "lerp.color0", "lerp.color1",
 * "lerp.weight", "arithmetic.color0", "arithmetic.color1", "arithmetic.op",
 * "gammacorrection.color", "lut.lut", "lut.color". An input that the composite's type does not
 * hold gives VLM_ERROR_INVALID_PARAMETER, a value of another kind VLM_ERROR_INVALID_PARAMETER_TYPE.
 * Every object input accepts a composite, a frame buffer or a LUT; null disconnects it.
 */
VLM_API vlm_int vlmCompositeSetInput1u(vlm_composite composite, const vlm_char* input_name, vlm_uint value);
VLM_API vlm_int vlmCompositeSetInputOp(vlm_composite composite, const vlm_char* input_name, vlm_uint op);
VLM_API vlm_int vlmCompositeSetInput4f(vlm_composite composite, const vlm_char* input_name, vlm_float x, vlm_float y,
                                       vlm_float z, vlm_float w);
VLM_API vlm_int vlmCompositeSetInputC(vlm_composite composite, const vlm_char* input_name, vlm_composite input);
VLM_API vlm_int vlmCompositeSetInputFb(vlm_composite composite, const vlm_char* input_name, vlm_framebuffer input);
VLM_API vlm_int vlmCompositeSetInputLUT(vlm_composite composite, const vlm_char* input_name, vlm_lut input);
/* Evaluates the composite graph into the frame buffer on the frame buffer's context. */
VLM_API vlm_int vlmCompositeCompute(vlm_composite composite, vlm_framebuffer framebuffer);

/* ========================================================================================== */
/* Frame buffer                                                                               */
/* ========================================================================================== */

#define VLM_FRAMEBUFFER_FORMAT 0x1301        /* vlm_framebuffer_format, 8 bytes */
#define VLM_FRAMEBUFFER_DESC 0x1302          /* vlm_framebuffer_desc, 8 bytes */
#define VLM_FRAMEBUFFER_DATA 0x1303          /* the texels (FLOAT32 and FLOAT16 frame buffers only) */
#define VLM_FRAMEBUFFER_NATIVE_HANDLE 0x4001 /* the engine's handle of its storage */

VLM_API vlm_int vlmFrameBufferClear(vlm_framebuffer framebuffer);
/* The engine picks the file format from the path (".png", ".bmp", ".tga", ".exr"). */
VLM_API vlm_int vlmFrameBufferSaveToFile(vlm_framebuffer framebuffer, const vlm_char* path);
VLM_API vlm_int vlmFrameBufferGetInfo(vlm_framebuffer framebuffer, vlm_uint info, size_t size, void* data,
                                      size_t* size_ret);

/* ========================================================================================== */
/* Heterogeneous volume and grid                                                              */
/* ========================================================================================== */

#define VLM_GRID_INDICES_TOPOLOGY_I_U64 0x950
#define VLM_GRID_INDICES_TOPOLOGY_XYZ_U32 0x951
#define VLM_GRID_INDICES_TOPOLOGY_I_S64 0x952
#define VLM_GRID_INDICES_TOPOLOGY_XYZ_S32 0x953

/* Grid information keys. */
#define VLM_GRID_SIZE_X 0x930
#define VLM_GRID_SIZE_Y 0x931
#define VLM_GRID_SIZE_Z 0x932
#define VLM_GRID_DATA 0x933
#define VLM_GRID_DATA_SIZE 0x934
#define VLM_GRID_INDICES 0x936
#define VLM_GRID_INDICES_COUNT 0x937
#define VLM_GRID_INDICES_TOPOLOGY 0x938

/* Heterogeneous volume information keys. */
#define VLM_HETERO_VOLUME_TRANSFORM 0x735
#define VLM_HETERO_VOLUME_ALBEDO_GRID 0x73C
#define VLM_HETERO_VOLUME_DENSITY_GRID 0x73D
#define VLM_HETERO_VOLUME_EMISSION_GRID 0x73E
#define VLM_HETERO_VOLUME_ALBEDO_LOOKUP 0x73F
#define VLM_HETERO_VOLUME_ALBEDO_LOOKUP_COUNT 0x740
#define VLM_HETERO_VOLUME_DENSITY_LOOKUP 0x741
#define VLM_HETERO_VOLUME_DENSITY_LOOKUP_COUNT 0x742
#define VLM_HETERO_VOLUME_EMISSION_LOOKUP 0x743
#define VLM_HETERO_VOLUME_EMISSION_LOOKUP_COUNT 0x744
#define VLM_HETERO_VOLUME_ALBEDO_SCALE 0x745
#define VLM_HETERO_VOLUME_DENSITY_SCALE 0x746
#define VLM_HETERO_VOLUME_EMISSION_SCALE 0x747

VLM_API vlm_int vlmGridGetInfo(vlm_grid grid, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int vlmHeteroVolumeGetInfo(vlm_hetero_volume volume, vlm_uint info, size_t size, void* data,
                                       size_t* size_ret);
/* A grid or null (no link); the volume does not own the grid. */
VLM_API vlm_int vlmHeteroVolumeSetAlbedoGrid(vlm_hetero_volume volume, vlm_grid grid);
VLM_API vlm_int vlmHeteroVolumeSetDensityGrid(vlm_hetero_volume volume, vlm_grid grid);
VLM_API vlm_int vlmHeteroVolumeSetEmissionGrid(vlm_hetero_volume volume, vlm_grid grid);
/* 'count' entries of three floats, copied; 'values' may be null only when 'count' is 0. */
VLM_API vlm_int vlmHeteroVolumeSetAlbedoLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count);
VLM_API vlm_int vlmHeteroVolumeSetDensityLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count);
VLM_API vlm_int vlmHeteroVolumeSetEmissionLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count);
VLM_API vlm_int vlmHeteroVolumeSetAlbedoScale(vlm_hetero_volume volume, vlm_float scale);
VLM_API vlm_int vlmHeteroVolumeSetDensityScale(vlm_hetero_volume volume, vlm_float scale);
VLM_API vlm_int vlmHeteroVolumeSetEmissionScale(vlm_hetero_volume volume, vlm_float scale);
/* 16 values, row by row (transposed first when 'transpose' is non-zero); a null array, NaN or
 * infinity give VLM_ERROR_INVALID_PARAMETER and change nothing. */
VLM_API vlm_int vlmHeteroVolumeSetTransform(vlm_hetero_volume volume, vlm_int transpose, const vlm_float* transform);

/* ========================================================================================== */
/* Object creation (meshes, instances and curves: in their section above)                      */
/* ========================================================================================== */

/* Every object belongs to its context until vlmObjectDelete; the out handle is null on failure. */
VLM_API vlm_int vlmContextCreateScene(vlm_context context, vlm_scene* out_scene);
VLM_API vlm_int vlmContextCreateCamera(vlm_context context, vlm_camera* out_camera);
VLM_API vlm_int vlmContextCreatePointLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int vlmContextCreateDirectionalLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int vlmContextCreateSpotLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int vlmContextCreateEnvironmentLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int vlmContextCreateSkyLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int vlmContextCreateIESLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int vlmContextCreateHeteroVolume(vlm_context context, vlm_hetero_volume* out_heteroVolume);
VLM_API vlm_int vlmContextCreateMaterialSystem(vlm_context context, vlm_uint type,
                                               vlm_material_system* out_matsys);
/* A VLM_COMPOSITE_* type; the composite receives the inputs of its type. */
VLM_API vlm_int vlmContextCreateComposite(vlm_context context, vlm_uint in_type, vlm_composite* out_composite);
/* A VLM_POST_EFFECT_* type; other types give VLM_ERROR_INVALID_PARAMETER. */
VLM_API vlm_int vlmContextCreatePostEffect(vlm_context context, vlm_uint type, vlm_post_effect* out_effect);
/* A LUT from the text of a .cube file, or from the path of one (the file is read by the renderer). */
VLM_API vlm_int vlmContextCreateLUTFromData(vlm_context context, const vlm_char* lutData, vlm_lut* out_lut);
VLM_API vlm_int vlmContextCreateLUTFromFile(vlm_context context, const vlm_char* fileLutPath, vlm_lut* out_lut);
/* The buffer keeps a copy of nb_element x element_channel_size 4-byte values. */
VLM_API vlm_int vlmContextCreateBuffer(vlm_context context, const vlm_buffer_desc* buffer_desc, const void* data,
                                       vlm_buffer* out_buffer);
/*
 * The texels are read at the descriptor's row and slice pitches (0 means packed) and stored
 * packed; the stored descriptor then gives the packed pitches.
 */
VLM_API vlm_int vlmContextCreateImage(vlm_context context, vlm_image_format format, const vlm_image_desc* image_desc,
                                      const void* data, vlm_image* out_image);
/*
 * The new frame buffer is cleared. A width or height of 0 gives VLM_ERROR_INVALID_PARAMETER
 * ("Invalid frame buffer size"); a failed clear leaves no frame buffer behind.
 */
VLM_API vlm_int vlmContextCreateFrameBuffer(vlm_context context, vlm_framebuffer_format format,
                                            const vlm_framebuffer_desc* fb_desc, vlm_framebuffer* out_fb);
/* Only the texture's target, level and name are kept; this platform has no OpenGL interop. */
VLM_API vlm_int vlmContextCreateFramebufferFromGLTexture2D(vlm_context context, vlm_uint target, vlm_int miplevel,
                                                          vlm_uint texture, vlm_framebuffer* out_fb);
/*
 * A sparse grid: one 4-byte value per index (gridDataSizeByte = 4 x numberOfIndices); indices of
 * the given VLM_GRID_INDICES_TOPOLOGY_* (8 or 12 bytes each).
 */
VLM_API vlm_int vlmContextCreateGrid(vlm_context context, vlm_grid* out_grid, size_t gridSizeX, size_t gridSizeY,
                                     size_t gridSizeZ, const void* indicesList, size_t numberOfIndices,
                                     vlm_uint indicesListTopology, const void* gridData, size_t gridDataSizeByte,
                                     vlm_uint type);

/* ========================================================================================== */
/* Objects (naming and deletion)                                                              */
/* ========================================================================================== */

#define VLM_OBJECT_NAME 0x777777 /* every object's name, answered by every information query */

/*
 * Deletes an object of any kind with everything it owns. Once the engine has accepted the
 * deletion, the object leaves the scenes, light portals, AOV slots, post-effect list and material
 * inputs that refer to it; a material node takes along the nodes made for its four-float inputs,
 * a standard material its component nodes. A refused deletion changes nothing. Objects link only
 * to objects of their own context: a link to another context's object fails with
 * VLM_ERROR_INVALID_PARAMETER.
 */
VLM_API vlm_int vlmObjectDelete(void* obj);
VLM_API vlm_int vlmObjectSetName(void* node, const vlm_char* name);

/* ========================================================================================== */
/* Plug-ins and devices                                                                       */
/* ========================================================================================== */

/*
 * Loads the render-engine plug-in library at 'path' (the file is taken as named; no search path is
 * added) and registers it. Returns the new plug-in id (0 for the first plug-in, then 1, 2, ...), or
 * -1 when the file cannot be loaded or does not export both "CreateRendererInstance" and
 * "DeleteRendererInstance". Registering the same file again gives it a new id.
 */
VLM_API vlm_int vlmRegisterPlugin(const vlm_char* path);

/*
 * Device compatibility probes: which devices an engine plug-in accepts. A probe registers the
 * plug-in (a path already registered, by a probe or with vlmRegisterPlugin, keeps its id), creates
 * a context on one device, optionally reads the device's name back and tests it against the
 * library's list of supported device names, and deletes the context again. Device index: 0 to
 * 15 for GPU 0 to 15, 16 for the CPU.
 */
#ifndef __cplusplus
#include <stdbool.h>
#endif

typedef enum VLM_TOOLS_COMPATIBILITY {
    VLM_TOOLS_COMPATIBILITY_OK = 0,              /* a context could be created (and the name is listed) */
    VLM_TOOLS_COMPATIBILITY_PROBE_FAILED = 1,    /* no registration, bad index, name unreadable, delete failed */
    VLM_TOOLS_COMPATIBILITY_NOT_LISTED = 2,      /* the device's name is not on the list */
    VLM_TOOLS_COMPATIBILITY_UNSUPPORTED = 3,     /* context creation gave VLM_ERROR_UNSUPPORTED */
    VLM_TOOLS_COMPATIBILITY_CREATION_FAILED = 4  /* context creation failed otherwise */
} VLM_TOOLS_COMPATIBILITY;

/* True when 'deviceName' is on the list of supported device names. 'platform' 2 leaves out the
 * names of cards of the other GPU maker. */
VLM_API bool IsDeviceNameWhitelisted(const vlm_char* deviceName, vlm_int platform);

/* Probes one device. 'testNames' also requires the device's name to be listed; 'extraFlags' are
 * VLM_CREATION_FLAGS_* bits added to the device's own flag. */
VLM_API VLM_TOOLS_COMPATIBILITY vlmIsDeviceCompatible(const vlm_char* pluginPath, vlm_int deviceIndex,
                                                      const vlm_char* cachePath, bool testNames,
                                                      vlm_int platform, vlm_uint extraFlags);

/* Probes every device bit (GPU 0 to 15, CPU) set in 'devices' and writes 'devices' to
 * '*out_devices' with the bits of the devices that failed cleared; other bits are copied. */
VLM_API void vlmAreDevicesCompatible(const vlm_char* pluginPath, const vlm_char* cachePath, bool testNames,
                                     vlm_uint devices, vlm_uint* out_devices, vlm_int platform,
                                     vlm_uint extraFlags);

/* ========================================================================================== */
/* Legacy names                                                                               */
/* ========================================================================================== */

/*
 * Every function above except the device probes is exported a second time under the prefix "hx"
 * in place of "vlm", with the same arguments and result. A legacy name only forwards to its "vlm"
 * twin; both can be mixed on the same objects.
 */
VLM_API vlm_int hxBufferGetInfo(vlm_buffer buffer, vlm_uint buffer_info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxCameraGetInfo(vlm_camera camera, vlm_uint camera_info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxCameraLookAt(vlm_camera camera, vlm_float posx, vlm_float posy, vlm_float posz, vlm_float atx,
                               vlm_float aty, vlm_float atz, vlm_float upx, vlm_float upy, vlm_float upz);
VLM_API vlm_int hxCameraSetAngularMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z, vlm_float w);
VLM_API vlm_int hxCameraSetApertureBlades(vlm_camera camera, vlm_uint num_blades);
VLM_API vlm_int hxCameraSetExposure(vlm_camera camera, vlm_float exposure);
VLM_API vlm_int hxCameraSetFStop(vlm_camera camera, vlm_float fstop);
VLM_API vlm_int hxCameraSetFarPlane(vlm_camera camera, vlm_float far_plane);
VLM_API vlm_int hxCameraSetFocalLength(vlm_camera camera, vlm_float flength);
VLM_API vlm_int hxCameraSetFocalTilt(vlm_camera camera, vlm_float tilt);
VLM_API vlm_int hxCameraSetFocusDistance(vlm_camera camera, vlm_float fdist);
VLM_API vlm_int hxCameraSetIPD(vlm_camera camera, vlm_float ipd);
VLM_API vlm_int hxCameraSetLensShift(vlm_camera camera, vlm_float shiftx, vlm_float shifty);
VLM_API vlm_int hxCameraSetLinearMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z);
VLM_API vlm_int hxCameraSetMode(vlm_camera camera, vlm_uint mode);
VLM_API vlm_int hxCameraSetNearPlane(vlm_camera camera, vlm_float near_plane);
VLM_API vlm_int hxCameraSetOrthoHeight(vlm_camera camera, vlm_float height);
VLM_API vlm_int hxCameraSetOrthoWidth(vlm_camera camera, vlm_float width);
VLM_API vlm_int hxCameraSetSensorSize(vlm_camera camera, vlm_float width, vlm_float height);
VLM_API vlm_int hxCameraSetTiltCorrection(vlm_camera camera, vlm_float tiltx, vlm_float tilty);
VLM_API vlm_int hxCameraSetTransform(vlm_camera camera, vlm_int transpose, const vlm_float* transform);
VLM_API vlm_int hxCompositeCompute(vlm_composite composite, vlm_framebuffer framebuffer);
VLM_API vlm_int hxCompositeGetInfo(vlm_composite composite, vlm_uint composite_info, size_t size, void* data,
                                   size_t* size_ret);
VLM_API vlm_int hxCompositeSetInput1u(vlm_composite composite, const vlm_char* input_name, vlm_uint value);
VLM_API vlm_int hxCompositeSetInput4f(vlm_composite composite, const vlm_char* input_name, vlm_float x, vlm_float y,
                                      vlm_float z, vlm_float w);
VLM_API vlm_int hxCompositeSetInputC(vlm_composite composite, const vlm_char* input_name, vlm_composite input);
VLM_API vlm_int hxCompositeSetInputFb(vlm_composite composite, const vlm_char* input_name, vlm_framebuffer input);
VLM_API vlm_int hxCompositeSetInputLUT(vlm_composite composite, const vlm_char* input_name, vlm_lut input);
VLM_API vlm_int hxCompositeSetInputOp(vlm_composite composite, const vlm_char* input_name, vlm_uint op);
VLM_API vlm_int hxContextAbortRender(vlm_context context);
VLM_API vlm_int hxContextAttachPostEffect(vlm_context context, vlm_post_effect effect);
VLM_API vlm_int hxContextClearMemory(vlm_context context);
VLM_API vlm_int hxContextCreateBuffer(vlm_context context, const vlm_buffer_desc* buffer_desc, const void* data,
                                      vlm_buffer* out_buffer);
VLM_API vlm_int hxContextCreateCamera(vlm_context context, vlm_camera* out_camera);
VLM_API vlm_int hxContextCreateComposite(vlm_context context, vlm_uint in_type, vlm_composite* out_composite);
VLM_API vlm_int hxContextCreateCurve(vlm_context context, vlm_curve* out_curve, size_t num_controlPoints,
                                     const vlm_float* controlPointsData, vlm_int controlPointsStride,
                                     size_t num_indices, vlm_uint curveCount, const vlm_uint* indicesData,
                                     const vlm_float* radius, const vlm_float* textureUV,
                                     const vlm_int* segmentPerCurve);
VLM_API vlm_int hxContextCreateDirectionalLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int hxContextCreateEnvironmentLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int hxContextCreateFrameBuffer(vlm_context context, vlm_framebuffer_format format,
                                           const vlm_framebuffer_desc* fb_desc, vlm_framebuffer* out_fb);
VLM_API vlm_int hxContextCreateFramebufferFromGLTexture2D(vlm_context context, vlm_uint target, vlm_int miplevel,
                                                          vlm_uint texture, vlm_framebuffer* out_fb);
VLM_API vlm_int hxContextCreateGrid(vlm_context context, vlm_grid* out_grid, size_t gridSizeX, size_t gridSizeY,
                                    size_t gridSizeZ, const void* indicesList, size_t numberOfIndices,
                                    vlm_uint indicesListTopology, const void* gridData, size_t gridDataSizeByte,
                                    vlm_uint type);
VLM_API vlm_int hxContextCreateHeteroVolume(vlm_context context, vlm_hetero_volume* out_heteroVolume);
VLM_API vlm_int hxContextCreateIESLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int hxContextCreateImage(vlm_context context, vlm_image_format format, const vlm_image_desc* image_desc,
                                     const void* data, vlm_image* out_image);
VLM_API vlm_int hxContextCreateImageFromFile(vlm_context context, const vlm_char* path, vlm_image* out_image);
VLM_API vlm_int hxContextCreateInstance(vlm_context context, vlm_shape shape, vlm_shape* out_instance);
VLM_API vlm_int hxContextCreateLUTFromData(vlm_context context, const vlm_char* lutData, vlm_lut* out_lut);
VLM_API vlm_int hxContextCreateLUTFromFile(vlm_context context, const vlm_char* fileLutPath, vlm_lut* out_lut);
VLM_API vlm_int hxContextCreateMaterialSystem(vlm_context context, vlm_uint type, vlm_material_system* out_matsys);
VLM_API vlm_int hxContextCreateMesh(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                    vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                    vlm_int normal_stride, const vlm_float* texcoords, size_t num_texcoords,
                                    vlm_int texcoord_stride, const vlm_int* vertex_indices, vlm_int vidx_stride,
                                    const vlm_int* normal_indices, vlm_int nidx_stride,
                                    const vlm_int* texcoord_indices, vlm_int tidx_stride,
                                    const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh);
VLM_API vlm_int hxContextCreateMeshEx(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                      vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                      vlm_int normal_stride, const vlm_int* perVertexFlag, size_t num_perVertexFlags,
                                      vlm_int perVertexFlag_stride, vlm_int numberOfTexCoordLayers,
                                      const vlm_float** UV_coords, const size_t* num_UV_coords,
                                      const vlm_int* UV_coords_stride, const vlm_int* vertex_indices,
                                      vlm_int vidx_stride, const vlm_int* normal_indices, vlm_int nidx_stride,
                                      const vlm_int** UV_indices, const vlm_int* UV_indices_stride,
                                      const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh);
VLM_API vlm_int hxContextCreateMeshEx2(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                       vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                       vlm_int normal_stride, const vlm_int* perVertexFlag,
                                       size_t num_perVertexFlags, vlm_int perVertexFlag_stride,
                                       vlm_int numberOfTexCoordLayers, const vlm_float** UV_coords,
                                       const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
                                       const vlm_int* vertex_indices, vlm_int vidx_stride,
                                       const vlm_int* normal_indices, vlm_int nidx_stride,
                                       const vlm_int** UV_indices, const vlm_int* UV_indices_stride,
                                       const vlm_int* num_face_vertices, size_t num_faces,
                                       const vlm_mesh_info* mesh_properties, vlm_shape* out_mesh);
VLM_API vlm_int hxContextCreatePointLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int hxContextCreatePostEffect(vlm_context context, vlm_uint type, vlm_post_effect* out_effect);
VLM_API vlm_int hxContextCreateScene(vlm_context context, vlm_scene* out_scene);
VLM_API vlm_int hxContextCreateSkyLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int hxContextCreateSpotLight(vlm_context context, vlm_light* out_light);
VLM_API vlm_int hxContextDetachPostEffect(vlm_context context, vlm_post_effect effect);
VLM_API vlm_int hxContextGetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer* out_frame_buffer);
VLM_API vlm_int hxContextGetAttachedPostEffect(vlm_context context, vlm_uint i, vlm_post_effect* out_effect);
VLM_API vlm_int hxContextGetAttachedPostEffectCount(vlm_context context, vlm_uint* nb);
VLM_API vlm_int hxContextGetInfo(vlm_context context, vlm_uint context_info, size_t size, void* data,
                                 size_t* size_ret);
VLM_API vlm_int hxContextGetParameterInfo(vlm_context context, vlm_int param_idx, vlm_uint parameter_info,
                                          size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxContextGetScene(vlm_context context, vlm_scene* out_scene);
VLM_API vlm_int hxContextRender(vlm_context context);
VLM_API vlm_int hxContextRenderTile(vlm_context context, vlm_uint xmin, vlm_uint xmax, vlm_uint ymin, vlm_uint ymax);
VLM_API vlm_int hxContextResolveFrameBuffer(vlm_context context, vlm_framebuffer src_frame_buffer,
                                            vlm_framebuffer dst_frame_buffer, vlm_uint noDisplayGamma);
VLM_API vlm_int hxContextSetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer frame_buffer);
VLM_API vlm_int hxContextSetAOVindexLookup(vlm_context context, vlm_int key, vlm_float r, vlm_float g, vlm_float b,
                                           vlm_float a);
VLM_API vlm_int hxContextSetActivePlugin(vlm_context context, vlm_int pluginID);
VLM_API vlm_int hxContextSetParameter1f(vlm_context context, const vlm_char* name, vlm_float x);
VLM_API vlm_int hxContextSetParameter1u(vlm_context context, const vlm_char* name, vlm_uint x);
VLM_API vlm_int hxContextSetParameter3f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                        vlm_float z);
VLM_API vlm_int hxContextSetParameter4f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                        vlm_float z, vlm_float w);
VLM_API vlm_int hxContextSetParameterString(vlm_context context, const vlm_char* name, const vlm_char* value);
VLM_API vlm_int hxContextSetScene(vlm_context context, vlm_scene scene);
VLM_API vlm_int hxCreateContext(vlm_int api_version, const vlm_int* pluginIDs, size_t pluginIDsCount,
                                vlm_uint creation_flags, const vlm_context_properties* props,
                                const vlm_char* cache_path, vlm_context* out_context);
VLM_API vlm_int hxCurveGetInfo(vlm_curve curve, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxCurveSetMaterial(vlm_curve curve, vlm_material_node material);
VLM_API vlm_int hxCurveSetTransform(vlm_curve curve, vlm_int transpose, const vlm_float* transform);
VLM_API vlm_int hxDirectionalLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int hxDirectionalLightSetShadowSoftness(vlm_light light, vlm_float softness);
VLM_API vlm_int hxEnvironmentLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int hxEnvironmentLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int hxEnvironmentLightSetImage(vlm_light light, vlm_image image);
VLM_API vlm_int hxEnvironmentLightSetIntensityScale(vlm_light light, vlm_float scale);
VLM_API vlm_int hxFrameBufferClear(vlm_framebuffer framebuffer);
VLM_API vlm_int hxFrameBufferGetInfo(vlm_framebuffer framebuffer, vlm_uint info, size_t size, void* data,
                                     size_t* size_ret);
VLM_API vlm_int hxFrameBufferSaveToFile(vlm_framebuffer framebuffer, const vlm_char* path);
VLM_API vlm_int hxGridGetInfo(vlm_grid grid, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxHeteroVolumeGetInfo(vlm_hetero_volume volume, vlm_uint info, size_t size, void* data,
                                      size_t* size_ret);
VLM_API vlm_int hxHeteroVolumeSetAlbedoGrid(vlm_hetero_volume volume, vlm_grid grid);
VLM_API vlm_int hxHeteroVolumeSetAlbedoLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count);
VLM_API vlm_int hxHeteroVolumeSetAlbedoScale(vlm_hetero_volume volume, vlm_float scale);
VLM_API vlm_int hxHeteroVolumeSetDensityGrid(vlm_hetero_volume volume, vlm_grid grid);
VLM_API vlm_int hxHeteroVolumeSetDensityLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count);
VLM_API vlm_int hxHeteroVolumeSetDensityScale(vlm_hetero_volume volume, vlm_float scale);
VLM_API vlm_int hxHeteroVolumeSetEmissionGrid(vlm_hetero_volume volume, vlm_grid grid);
VLM_API vlm_int hxHeteroVolumeSetEmissionLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count);
VLM_API vlm_int hxHeteroVolumeSetEmissionScale(vlm_hetero_volume volume, vlm_float scale);
VLM_API vlm_int hxHeteroVolumeSetTransform(vlm_hetero_volume volume, vlm_int transpose, const vlm_float* transform);
VLM_API vlm_int hxIESLightSetImageFromFile(vlm_light light, const vlm_char* imagePath, vlm_int nx, vlm_int ny);
VLM_API vlm_int hxIESLightSetImageFromIESdata(vlm_light light, const vlm_char* iesData, vlm_int nx, vlm_int ny);
VLM_API vlm_int hxIESLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int hxImageGetInfo(vlm_image image, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxImageSetFilter(vlm_image image, vlm_uint type);
VLM_API vlm_int hxImageSetGamma(vlm_image image, vlm_float gamma);
VLM_API vlm_int hxImageSetMipmapEnabled(vlm_image image, vlm_int enabled);
VLM_API vlm_int hxImageSetWrap(vlm_image image, vlm_uint type);
VLM_API vlm_int hxInstanceGetBaseShape(vlm_shape shape, vlm_shape* out_shape);
VLM_API vlm_int hxLightGetInfo(vlm_light light, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxLightSetGroupId(vlm_light light, vlm_uint groupId);
VLM_API vlm_int hxLightSetTransform(vlm_light light, vlm_int transpose, const vlm_float* transform);
VLM_API vlm_int hxMaterialNodeBake(vlm_material_node node, vlm_uint a1, vlm_uint a2, vlm_int a3, vlm_int a4,
                                   vlm_int a5, vlm_int a6, vlm_int a7, vlm_int a8, void* output);
VLM_API vlm_int hxMaterialNodeGetInfo(vlm_material_node node, vlm_uint info, size_t size, void* data,
                                      size_t* size_ret);
VLM_API vlm_int hxMaterialNodeGetInputInfo(vlm_material_node node, vlm_int input_idx, vlm_uint info, size_t size,
                                           void* data, size_t* size_ret);
VLM_API vlm_int hxMaterialNodeSetInputBufferData(vlm_material_node node, const vlm_char* name, vlm_buffer buffer);
VLM_API vlm_int hxMaterialNodeSetInputF(vlm_material_node node, const vlm_char* name, vlm_float x, vlm_float y,
                                        vlm_float z, vlm_float w);
VLM_API vlm_int hxMaterialNodeSetInputFByKey(vlm_material_node node, vlm_uint key, vlm_float x, vlm_float y,
                                             vlm_float z, vlm_float w);
VLM_API vlm_int hxMaterialNodeSetInputImageData(vlm_material_node node, const vlm_char* name, vlm_image image);
VLM_API vlm_int hxMaterialNodeSetInputImageDataByKey(vlm_material_node node, vlm_uint key, vlm_image image);
VLM_API vlm_int hxMaterialNodeSetInputN(vlm_material_node node, const vlm_char* name, vlm_material_node input);
VLM_API vlm_int hxMaterialNodeSetInputNByKey(vlm_material_node node, vlm_uint key, vlm_material_node input);
VLM_API vlm_int hxMaterialNodeSetInputU(vlm_material_node node, const vlm_char* name, vlm_uint value);
VLM_API vlm_int hxMaterialNodeSetInputUByKey(vlm_material_node node, vlm_uint key, vlm_uint value);
VLM_API vlm_int hxMaterialSystemCreateNode(vlm_material_system matsys, vlm_uint type, vlm_material_node* out_node);
VLM_API vlm_int hxMaterialSystemGetSize(void* handle, vlm_int* out_size);
VLM_API vlm_int hxMeshGetInfo(vlm_shape mesh, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxMeshPolygonGetInfo(vlm_shape mesh, size_t polygon_index, vlm_uint info, size_t size, void* data,
                                     size_t* size_ret);
VLM_API vlm_int hxObjectDelete(void* obj);
VLM_API vlm_int hxObjectSetName(void* node, const vlm_char* name);
VLM_API vlm_int hxPointLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int hxPostEffectGetInfo(vlm_post_effect effect, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxPostEffectSetParameter1f(vlm_post_effect effect, const vlm_char* name, vlm_float x);
VLM_API vlm_int hxPostEffectSetParameter1u(vlm_post_effect effect, const vlm_char* name, vlm_uint x);
VLM_API vlm_int hxPostEffectSetParameter3f(vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y,
                                           vlm_float z);
VLM_API vlm_int hxPostEffectSetParameter4f(vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y,
                                           vlm_float z, vlm_float w);
VLM_API vlm_int hxRegisterPlugin(const vlm_char* path);
VLM_API vlm_int hxSceneAttachCurve(vlm_scene scene, vlm_curve curve);
VLM_API vlm_int hxSceneAttachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume);
VLM_API vlm_int hxSceneAttachLight(vlm_scene scene, vlm_light light);
VLM_API vlm_int hxSceneAttachShape(vlm_scene scene, vlm_shape shape);
VLM_API vlm_int hxSceneClear(vlm_scene scene);
VLM_API vlm_int hxSceneDetachCurve(vlm_scene scene, vlm_curve curve);
VLM_API vlm_int hxSceneDetachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume);
VLM_API vlm_int hxSceneDetachLight(vlm_scene scene, vlm_light light);
VLM_API vlm_int hxSceneDetachShape(vlm_scene scene, vlm_shape shape);
VLM_API vlm_int hxSceneGetBackgroundImage(vlm_scene scene, vlm_image* out_image);
VLM_API vlm_int hxSceneGetCamera(vlm_scene scene, vlm_camera* out_camera);
VLM_API vlm_int hxSceneGetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light* out_light);
VLM_API vlm_int hxSceneGetInfo(vlm_scene scene, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxSceneSetBackgroundImage(vlm_scene scene, vlm_image image);
VLM_API vlm_int hxSceneSetCamera(vlm_scene scene, vlm_camera camera);
VLM_API vlm_int hxSceneSetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light light);
VLM_API vlm_int hxShapeAutoAdaptSubdivisionFactor(vlm_shape shape, vlm_framebuffer framebuffer, vlm_camera camera,
                                                  vlm_int factor);
VLM_API vlm_int hxShapeGetInfo(vlm_shape shape, vlm_uint info, size_t size, void* data, size_t* size_ret);
VLM_API vlm_int hxShapeSetAngularMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z, vlm_float w);
VLM_API vlm_int hxShapeSetColor(vlm_shape shape, vlm_float r, vlm_float g, vlm_float b);
VLM_API vlm_int hxShapeSetDisplacementMaterial(vlm_shape shape, vlm_material_node material);
VLM_API vlm_int hxShapeSetDisplacementScale(vlm_shape shape, vlm_float minscale, vlm_float maxscale);
VLM_API vlm_int hxShapeSetHeteroVolume(vlm_shape shape, vlm_hetero_volume heteroVolume);
VLM_API vlm_int hxShapeSetLayerMask(vlm_shape shape, vlm_uint layer);
VLM_API vlm_int hxShapeSetLightGroupID(vlm_shape shape, vlm_uint lightGroupID);
VLM_API vlm_int hxShapeSetLinearMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z);
VLM_API vlm_int hxShapeSetMaterial(vlm_shape shape, vlm_material_node material);
VLM_API vlm_int hxShapeSetMaterialFaces(vlm_shape shape, vlm_material_node material, const vlm_int* face_indices,
                                        size_t num_faces);
VLM_API vlm_int hxShapeSetMaterialId(vlm_shape shape, vlm_int id);
VLM_API vlm_int hxShapeSetObjectGroupID(vlm_shape shape, vlm_uint objectGroupID);
VLM_API vlm_int hxShapeSetScaleMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z);
VLM_API vlm_int hxShapeSetShadowCatcher(vlm_shape shape, vlm_int shadowCatcher);
VLM_API vlm_int hxShapeSetSubdivisionBoundaryInterop(vlm_shape shape, vlm_uint type);
VLM_API vlm_int hxShapeSetSubdivisionCreaseWeight(vlm_shape shape, vlm_float factor);
VLM_API vlm_int hxShapeSetSubdivisionFactor(vlm_shape shape, vlm_uint factor);
VLM_API vlm_int hxShapeSetTransform(vlm_shape shape, vlm_int transpose, const vlm_float* transform);
VLM_API vlm_int hxShapeSetUseParentTransform(vlm_shape shape, vlm_uint useParentTransform);
VLM_API vlm_int hxShapeSetVisibility(vlm_shape shape, vlm_int visible);
VLM_API vlm_int hxShapeSetVisibilityFlag(vlm_shape shape, vlm_uint visibilityFlag, vlm_int visible);
VLM_API vlm_int hxShapeSetVisibilityFlags(vlm_shape shape, vlm_uint visibilityFlags);
VLM_API vlm_int hxShapeSetVisibilityInSpecular(vlm_shape shape, vlm_int visible);
VLM_API vlm_int hxShapeSetVolumeMaterial(vlm_shape shape, vlm_material_node material);
VLM_API vlm_int hxSkyLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int hxSkyLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal);
VLM_API vlm_int hxSkyLightSetAlbedo(vlm_light light, vlm_float albedo);
VLM_API vlm_int hxSkyLightSetDirection(vlm_light light, vlm_float x, vlm_float y, vlm_float z);
VLM_API vlm_int hxSkyLightSetScale(vlm_light light, vlm_float scale);
VLM_API vlm_int hxSkyLightSetTurbidity(vlm_light light, vlm_float turbidity);
VLM_API vlm_int hxSpotLightSetConeShape(vlm_light light, vlm_float iangle, vlm_float oangle);
VLM_API vlm_int hxSpotLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b);

#ifdef __cplusplus
}
#endif

#endif /* VLM_VELKORLUMETRA_H */
