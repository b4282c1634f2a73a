// The legacy "hx" names of the C interface. Each forwards to the "vlm" function of the same suffix
// with its arguments unchanged and returns its result unchanged: no check, no tracing (the call is
// recorded once, under the "vlm" name), no catching of its own. The device probes have no legacy
// twin.

#include <Vlm/VelkorLumetra.h>

#include <type_traits>

// Each legacy name has exactly the type of its twin.
#define VLM_SAME_SIGNATURE(suffix)                                                  \
  static_assert(std::is_same<decltype(&vlm##suffix), decltype(&hx##suffix)>::value, \
                 "hx" #suffix " must have the signature of vlm" #suffix)

// Defines hx<suffix> with the parameter list `params`, passing `args` (the parameter names in
// order) on to vlm<suffix>.
#define VLM_LEGACY_NAME(suffix, params, args)              \
  extern "C" VLM_API vlm_int hx##suffix params {           \
    return vlm##suffix args;                               \
  }                                                        \
  VLM_SAME_SIGNATURE(suffix)

// The macro ends in a static_assert without its semicolon, so the semicolon after each use is
// required. The info queries share one argument order: handle, key, size, data, size_ret. Key and
// size are both integers that convert into each other, so exchanging them in the argument list
// would still compile.
VLM_LEGACY_NAME(BufferGetInfo,
                (vlm_buffer buffer, vlm_uint buffer_info, size_t size, void* data, size_t* size_ret),
                (buffer, buffer_info, size, data, size_ret));
// A query made under this name appears in the trace as a vlmCameraGetInfo comment and follows the
// same key rules, down to refusing keys outside the camera range.
VLM_LEGACY_NAME(CameraGetInfo,
                (vlm_camera camera, vlm_uint camera_info, size_t size, void* data, size_t* size_ret),
                (camera, camera_info, size, data, size_ret));
// Nine floats in three groups: position, look-at point and up vector. The signature check compares
// types only, so a wrong order in the argument list would go unnoticed by the compiler. Compare
// the two lists name by name after an edit.
VLM_LEGACY_NAME(CameraLookAt,
                (vlm_camera camera, vlm_float posx, vlm_float posy, vlm_float posz, vlm_float atx, vlm_float aty,
                 vlm_float atz, vlm_float upx, vlm_float upy, vlm_float upz),
                (camera, posx, posy, posz, atx, aty, atz, upx, upy, upz));
// Takes four components where linear motion takes three. vlmCameraGetInfo answers the fourth one
// for angular motion.
VLM_LEGACY_NAME(CameraSetAngularMotion,
                (vlm_camera camera, vlm_float x, vlm_float y, vlm_float z, vlm_float w),
                (camera, x, y, z, w));
// The suffix is written once and forms both names, so an entry cannot tie a legacy name to a
// different vlm function. Writing the same suffix twice fails as a redefinition.
VLM_LEGACY_NAME(CameraSetApertureBlades, (vlm_camera camera, vlm_uint num_blades), (camera, num_blades));
// This entry and many of the camera setters after it have the same signature, a camera and one
// float, so only the suffix tells them apart.
VLM_LEGACY_NAME(CameraSetExposure, (vlm_camera camera, vlm_float exposure), (camera, exposure));
VLM_LEGACY_NAME(CameraSetFStop, (vlm_camera camera, vlm_float fstop), (camera, fstop));
VLM_LEGACY_NAME(CameraSetFarPlane, (vlm_camera camera, vlm_float far_plane), (camera, far_plane));
VLM_LEGACY_NAME(CameraSetFocalLength, (vlm_camera camera, vlm_float flength), (camera, flength));
VLM_LEGACY_NAME(CameraSetFocalTilt, (vlm_camera camera, vlm_float tilt), (camera, tilt));
VLM_LEGACY_NAME(CameraSetFocusDistance, (vlm_camera camera, vlm_float fdist), (camera, fdist));
VLM_LEGACY_NAME(CameraSetIPD, (vlm_camera camera, vlm_float ipd), (camera, ipd));
// One of the setters with a pair of floats. vlmCameraGetInfo reads lens shift, sensor size and
// tilt correction back as one float2 each, not as two separate values.
VLM_LEGACY_NAME(CameraSetLensShift, (vlm_camera camera, vlm_float shiftx, vlm_float shifty), (camera, shiftx, shifty));
// Has no fourth component, which matches the query: vlmCameraGetInfo answers linear motion with a
// fourth component of 0.
VLM_LEGACY_NAME(CameraSetLinearMotion, (vlm_camera camera, vlm_float x, vlm_float y, vlm_float z), (camera, x, y, z));
// The mode is an unsigned number, not an enumeration type, so the compiler accepts any value here.
// The camera query answers it as an unsigned int as well.
VLM_LEGACY_NAME(CameraSetMode, (vlm_camera camera, vlm_uint mode), (camera, mode));
VLM_LEGACY_NAME(CameraSetNearPlane, (vlm_camera camera, vlm_float near_plane), (camera, near_plane));
VLM_LEGACY_NAME(CameraSetOrthoHeight, (vlm_camera camera, vlm_float height), (camera, height));
VLM_LEGACY_NAME(CameraSetOrthoWidth, (vlm_camera camera, vlm_float width), (camera, width));
// Width comes before height, both plain floats, so swapped arguments would compile.
VLM_LEGACY_NAME(CameraSetSensorSize, (vlm_camera camera, vlm_float width, vlm_float height), (camera, width, height));
VLM_LEGACY_NAME(CameraSetTiltCorrection, (vlm_camera camera, vlm_float tiltx, vlm_float tilty), (camera, tiltx, tilty));
// The transpose flag comes before the matrix pointer. The pointer is handed on as it is, with no
// copy made here, so the floats must stay valid for the length of the call.
VLM_LEGACY_NAME(CameraSetTransform,
                (vlm_camera camera, vlm_int transpose, const vlm_float* transform),
                (camera, transpose, transform));
// The composite being computed comes first and the framebuffer second.
VLM_LEGACY_NAME(CompositeCompute, (vlm_composite composite, vlm_framebuffer framebuffer), (composite, framebuffer));
VLM_LEGACY_NAME(CompositeGetInfo,
                (vlm_composite composite, vlm_uint composite_info, size_t size, void* data, size_t* size_ret),
                (composite, composite_info, size, data, size_ret));
// CompositeSetInput1u and CompositeSetInputOp below take the same parameter types. A caller that
// mixes them up gets no complaint from the compiler, only a different function.
VLM_LEGACY_NAME(CompositeSetInput1u,
                (vlm_composite composite, const vlm_char* input_name, vlm_uint value),
                (composite, input_name, value));
// Sets an input from four floats, the form in which vlmCompositeGetInfo answers "constant.input".
VLM_LEGACY_NAME(CompositeSetInput4f,
                (vlm_composite composite, const vlm_char* input_name, vlm_float x, vlm_float y, vlm_float z,
                 vlm_float w),
                (composite, input_name, x, y, z, w));
// With C linkage a name cannot be overloaded on the type of its last argument, so composites,
// framebuffers and lookup tables each have a setter with its own suffix.
VLM_LEGACY_NAME(CompositeSetInputC,
                (vlm_composite composite, const vlm_char* input_name, vlm_composite input),
                (composite, input_name, input));
VLM_LEGACY_NAME(CompositeSetInputFb,
                (vlm_composite composite, const vlm_char* input_name, vlm_framebuffer input),
                (composite, input_name, input));
VLM_LEGACY_NAME(CompositeSetInputLUT,
                (vlm_composite composite, const vlm_char* input_name, vlm_lut input),
                (composite, input_name, input));
VLM_LEGACY_NAME(CompositeSetInputOp,
                (vlm_composite composite, const vlm_char* input_name, vlm_uint op),
                (composite, input_name, op));
// Even a call that takes nothing but the context gives back a status, and the legacy name passes
// it on.
VLM_LEGACY_NAME(ContextAbortRender, (vlm_context context), (context));
// Takes its arguments in the same order as the detaching entry further down.
VLM_LEGACY_NAME(ContextAttachPostEffect, (vlm_context context, vlm_post_effect effect), (context, effect));
VLM_LEGACY_NAME(ContextClearMemory, (vlm_context context), (context));
// The descriptor and the data are both pointers that pass through untouched, null included, so
// what a null means is decided by the vlm function alone. The new handle comes out through the
// last argument.
VLM_LEGACY_NAME(ContextCreateBuffer,
                (vlm_context context, const vlm_buffer_desc* buffer_desc, const void* data, vlm_buffer* out_buffer),
                (context, buffer_desc, data, out_buffer));
VLM_LEGACY_NAME(ContextCreateCamera, (vlm_context context, vlm_camera* out_camera), (context, out_camera));
VLM_LEGACY_NAME(ContextCreateComposite,
                (vlm_context context, vlm_uint in_type, vlm_composite* out_composite),
                (context, in_type, out_composite));
// The out pointer is the second argument here, not the last as in most creation calls. num_indices
// is a size_t and curveCount a vlm_uint right after it, and the two convert into each other
// without an error.
VLM_LEGACY_NAME(ContextCreateCurve,
                (vlm_context context, vlm_curve* out_curve, size_t num_controlPoints,
                 const vlm_float* controlPointsData, vlm_int controlPointsStride, size_t num_indices,
                 vlm_uint curveCount, const vlm_uint* indicesData, const vlm_float* radius, const vlm_float* textureUV,
                 const vlm_int* segmentPerCurve),
                (context, out_curve, num_controlPoints, controlPointsData, controlPointsStride, num_indices, curveCount,
                 indicesData, radius, textureUV, segmentPerCurve));
// The light creation calls share one signature. The kind of light is fixed by the function name,
// not by an argument, so choosing the wrong suffix still compiles.
VLM_LEGACY_NAME(ContextCreateDirectionalLight, (vlm_context context, vlm_light* out_light), (context, out_light));
VLM_LEGACY_NAME(ContextCreateEnvironmentLight, (vlm_context context, vlm_light* out_light), (context, out_light));
// The format is passed by value and the descriptor by pointer, the same split as in
// ContextCreateImage.
VLM_LEGACY_NAME(ContextCreateFrameBuffer,
                (vlm_context context, vlm_framebuffer_format format, const vlm_framebuffer_desc* fb_desc,
                 vlm_framebuffer* out_fb),
                (context, format, fb_desc, out_fb));
// Target, mip level and texture are three integers in a row, only the middle one signed. They
// convert silently, so their order is the thing to watch when editing.
VLM_LEGACY_NAME(ContextCreateFramebufferFromGLTexture2D,
                (vlm_context context, vlm_uint target, vlm_int miplevel, vlm_uint texture, vlm_framebuffer* out_fb),
                (context, target, miplevel, texture, out_fb));
// Like the curve call, this one has its out pointer second. The three grid sizes go in x, y, z
// order. numberOfIndices is named as a count and gridDataSizeByte as a size in bytes, though both
// are size_t.
VLM_LEGACY_NAME(ContextCreateGrid,
                (vlm_context context, vlm_grid* out_grid, size_t gridSizeX, size_t gridSizeY, size_t gridSizeZ,
                 const void* indicesList, size_t numberOfIndices, vlm_uint indicesListTopology, const void* gridData,
                 size_t gridDataSizeByte, vlm_uint type),
                (context, out_grid, gridSizeX, gridSizeY, gridSizeZ, indicesList, numberOfIndices, indicesListTopology,
                 gridData, gridDataSizeByte, type));
VLM_LEGACY_NAME(ContextCreateHeteroVolume,
                (vlm_context context, vlm_hetero_volume* out_heteroVolume),
                (context, out_heteroVolume));
VLM_LEGACY_NAME(ContextCreateIESLight, (vlm_context context, vlm_light* out_light), (context, out_light));
// The image described by the caller's own texels, while ContextCreateImageFromFile below takes
// them from a path. The descriptor and data pointers are only passed through.
VLM_LEGACY_NAME(ContextCreateImage,
                (vlm_context context, vlm_image_format format, const vlm_image_desc* image_desc, const void* data,
                 vlm_image* out_image),
                (context, format, image_desc, data, out_image));
// The vlm function clears *out_image before it does anything else, so callers of the legacy name
// also find a null handle after a failure. The creation is traced under the vlm name, with the
// path of the copied file.
VLM_LEGACY_NAME(ContextCreateImageFromFile,
                (vlm_context context, const vlm_char* path, vlm_image* out_image),
                (context, path, out_image));
// Source shape and result have the same handle type. Only the pointer on the last argument marks
// it as the result.
VLM_LEGACY_NAME(ContextCreateInstance,
                (vlm_context context, vlm_shape shape, vlm_shape* out_instance),
                (context, shape, out_instance));
// The text of the table and, in the next entry, a file path are both const vlm_char*. Nothing in
// the types stops a path from being passed as data, so the suffix carries the whole difference.
VLM_LEGACY_NAME(ContextCreateLUTFromData,
                (vlm_context context, const vlm_char* lutData, vlm_lut* out_lut),
                (context, lutData, out_lut));
VLM_LEGACY_NAME(ContextCreateLUTFromFile,
                (vlm_context context, const vlm_char* fileLutPath, vlm_lut* out_lut),
                (context, fileLutPath, out_lut));
// The type number picks the material system to make. Nodes are then made from that system by
// MaterialSystemCreateNode, not from the context.
VLM_LEGACY_NAME(ContextCreateMaterialSystem,
                (vlm_context context, vlm_uint type, vlm_material_system* out_matsys),
                (context, type, out_matsys));
// Nineteen arguments, built from repeating groups: the vertex data come as pointer, count and
// stride, the index data as pointer and stride. Counts are size_t and strides signed vlm_int, and
// a mix-up between them converts without an error. Keep each group whole when touching either
// list.
VLM_LEGACY_NAME(ContextCreateMesh,
                (vlm_context context, const vlm_float* vertices, size_t num_vertices, vlm_int vertex_stride,
                 const vlm_float* normals, size_t num_normals, vlm_int normal_stride, const vlm_float* texcoords,
                 size_t num_texcoords, vlm_int texcoord_stride, const vlm_int* vertex_indices, vlm_int vidx_stride,
                 const vlm_int* normal_indices, vlm_int nidx_stride, const vlm_int* texcoord_indices,
                 vlm_int tidx_stride, const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh),
                (context, vertices, num_vertices, vertex_stride, normals, num_normals, normal_stride, texcoords,
                 num_texcoords, texcoord_stride, vertex_indices, vidx_stride, normal_indices, nidx_stride,
                 texcoord_indices, tidx_stride, num_face_vertices, num_faces, out_mesh));
// Replaces the single set of texture coordinates of ContextCreateMesh with a number of layers, so
// the UV arguments become arrays: a pointer, a count and a stride for each layer. It also adds a
// flag array with its own count and stride. The arrays of pointers are handed on as they are.
VLM_LEGACY_NAME(ContextCreateMeshEx,
                (vlm_context context, const vlm_float* vertices, size_t num_vertices, vlm_int vertex_stride,
                 const vlm_float* normals, size_t num_normals, vlm_int normal_stride, const vlm_int* perVertexFlag,
                 size_t num_perVertexFlags, vlm_int perVertexFlag_stride, vlm_int numberOfTexCoordLayers,
                 const vlm_float** UV_coords, const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
                 const vlm_int* vertex_indices, vlm_int vidx_stride, const vlm_int* normal_indices, vlm_int nidx_stride,
                 const vlm_int** UV_indices, const vlm_int* UV_indices_stride, const vlm_int* num_face_vertices,
                 size_t num_faces, vlm_shape* out_mesh),
                (context, vertices, num_vertices, vertex_stride, normals, num_normals, normal_stride, perVertexFlag,
                 num_perVertexFlags, perVertexFlag_stride, numberOfTexCoordLayers, UV_coords, num_UV_coords,
                 UV_coords_stride, vertex_indices, vidx_stride, normal_indices, nidx_stride, UV_indices,
                 UV_indices_stride, num_face_vertices, num_faces, out_mesh));
// The argument list of ContextCreateMeshEx with mesh_properties put in just before out_mesh. A
// change to the shared part has to be made in both entries, since each writes its list out in
// full.
VLM_LEGACY_NAME(ContextCreateMeshEx2,
                (vlm_context context, const vlm_float* vertices, size_t num_vertices, vlm_int vertex_stride,
                 const vlm_float* normals, size_t num_normals, vlm_int normal_stride, const vlm_int* perVertexFlag,
                 size_t num_perVertexFlags, vlm_int perVertexFlag_stride, vlm_int numberOfTexCoordLayers,
                 const vlm_float** UV_coords, const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
                 const vlm_int* vertex_indices, vlm_int vidx_stride, const vlm_int* normal_indices, vlm_int nidx_stride,
                 const vlm_int** UV_indices, const vlm_int* UV_indices_stride, const vlm_int* num_face_vertices,
                 size_t num_faces, const vlm_mesh_info* mesh_properties, vlm_shape* out_mesh),
                (context, vertices, num_vertices, vertex_stride, normals, num_normals, normal_stride, perVertexFlag,
                 num_perVertexFlags, perVertexFlag_stride, numberOfTexCoordLayers, UV_coords, num_UV_coords,
                 UV_coords_stride, vertex_indices, vidx_stride, normal_indices, nidx_stride, UV_indices,
                 UV_indices_stride, num_face_vertices, num_faces, mesh_properties, out_mesh));
VLM_LEGACY_NAME(ContextCreatePointLight, (vlm_context context, vlm_light* out_light), (context, out_light));
// The effect is made here, set up through the PostEffectSetParameter calls and joined to a context
// by ContextAttachPostEffect. These are separate entries, and nothing here links them.
VLM_LEGACY_NAME(ContextCreatePostEffect,
                (vlm_context context, vlm_uint type, vlm_post_effect* out_effect),
                (context, type, out_effect));
VLM_LEGACY_NAME(ContextCreateScene, (vlm_context context, vlm_scene* out_scene), (context, out_scene));
VLM_LEGACY_NAME(ContextCreateSkyLight, (vlm_context context, vlm_light* out_light), (context, out_light));
VLM_LEGACY_NAME(ContextCreateSpotLight, (vlm_context context, vlm_light* out_light), (context, out_light));
// The counterpart of ContextAttachPostEffect, with the same signature, so the two are easy to
// confuse when copying an entry.
VLM_LEGACY_NAME(ContextDetachPostEffect, (vlm_context context, vlm_post_effect effect), (context, effect));
// Reads a framebuffer through a pointer, while ContextSetAOV further down takes the handle itself.
// The AOV number comes second in both.
VLM_LEGACY_NAME(ContextGetAOV,
                (vlm_context context, vlm_uint aov, vlm_framebuffer* out_frame_buffer),
                (context, aov, out_frame_buffer));
// Takes a position in the list of attached effects. The next entry tells how many there are.
VLM_LEGACY_NAME(ContextGetAttachedPostEffect,
                (vlm_context context, vlm_uint i, vlm_post_effect* out_effect),
                (context, i, out_effect));
// The count comes back through the pointer, because the return value is taken up by the status.
VLM_LEGACY_NAME(ContextGetAttachedPostEffectCount, (vlm_context context, vlm_uint* nb), (context, nb));
// The version shortcut of vlmContextGetInfo holds here too: key 334 with at least 4 bytes, or key
// 335 with at least 8, is answered even for a null context.
VLM_LEGACY_NAME(ContextGetInfo,
                (vlm_context context, vlm_uint context_info, size_t size, void* data, size_t* size_ret),
                (context, context_info, size, data, size_ret));
// An info query with one argument more: the parameter's index, a signed integer, stands between
// the context and the key.
VLM_LEGACY_NAME(ContextGetParameterInfo,
                (vlm_context context, vlm_int param_idx, vlm_uint parameter_info, size_t size, void* data,
                 size_t* size_ret),
                (context, param_idx, parameter_info, size, data, size_ret));
// The handle comes back through a pointer. ContextSetScene below takes the same two kinds of
// object but receives the scene by value.
VLM_LEGACY_NAME(ContextGetScene, (vlm_context context, vlm_scene* out_scene), (context, out_scene));
VLM_LEGACY_NAME(ContextRender, (vlm_context context), (context));
// The bounds are ordered by axis, xmin and xmax before ymin and ymax, not as two corner points.
// All four are vlm_uint, so passing corners would compile and name a different tile.
VLM_LEGACY_NAME(ContextRenderTile,
                (vlm_context context, vlm_uint xmin, vlm_uint xmax, vlm_uint ymin, vlm_uint ymax),
                (context, xmin, xmax, ymin, ymax));
// The source comes before the destination, the reverse of memcpy, and both are framebuffer
// handles. The last flag is named in the negative.
VLM_LEGACY_NAME(ContextResolveFrameBuffer,
                (vlm_context context, vlm_framebuffer src_frame_buffer, vlm_framebuffer dst_frame_buffer,
                 vlm_uint noDisplayGamma),
                (context, src_frame_buffer, dst_frame_buffer, noDisplayGamma));
VLM_LEGACY_NAME(ContextSetAOV,
                (vlm_context context, vlm_uint aov, vlm_framebuffer frame_buffer),
                (context, aov, frame_buffer));
// The key is a signed integer and is followed by four floats in r, g, b, a order.
VLM_LEGACY_NAME(ContextSetAOVindexLookup,
                (vlm_context context, vlm_int key, vlm_float r, vlm_float g, vlm_float b, vlm_float a),
                (context, key, r, g, b, a));
// The plugin ID is signed, like the IDs in the pluginIDs array of CreateContext.
VLM_LEGACY_NAME(ContextSetActivePlugin, (vlm_context context, vlm_int pluginID), (context, pluginID));
// The suffix 1f, 1u, 3f or 4f states the type and number of the values. Calling 1f with an
// integer, or 1u with a float, converts the value silently, so the caller must choose the suffix
// that fits.
VLM_LEGACY_NAME(ContextSetParameter1f, (vlm_context context, const vlm_char* name, vlm_float x), (context, name, x));
VLM_LEGACY_NAME(ContextSetParameter1u, (vlm_context context, const vlm_char* name, vlm_uint x), (context, name, x));
VLM_LEGACY_NAME(ContextSetParameter3f,
                (vlm_context context, const vlm_char* name, vlm_float x, vlm_float y, vlm_float z),
                (context, name, x, y, z));
VLM_LEGACY_NAME(ContextSetParameter4f,
                (vlm_context context, const vlm_char* name, vlm_float x, vlm_float y, vlm_float z, vlm_float w),
                (context, name, x, y, z, w));
// Both the name and the value are C strings of the same type, so exchanging them would compile.
VLM_LEGACY_NAME(ContextSetParameterString,
                (vlm_context context, const vlm_char* name, const vlm_char* value),
                (context, name, value));
VLM_LEGACY_NAME(ContextSetScene, (vlm_context context, vlm_scene scene), (context, scene));
// Takes no handle, since the context is what it makes and returns through the last argument. The
// pointer to the plugin IDs is followed by their count, and both go on as given, along with the
// properties and the cache path.
VLM_LEGACY_NAME(CreateContext,
                (vlm_int api_version, const vlm_int* pluginIDs, size_t pluginIDsCount, vlm_uint creation_flags,
                 const vlm_context_properties* props, const vlm_char* cache_path, vlm_context* out_context),
                (api_version, pluginIDs, pluginIDsCount, creation_flags, props, cache_path, out_context));
VLM_LEGACY_NAME(CurveGetInfo,
                (vlm_curve curve, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (curve, info, size, data, size_ret));
VLM_LEGACY_NAME(CurveSetMaterial, (vlm_curve curve, vlm_material_node material), (curve, material));
// Follows the same pattern as the other transform setters: object, transpose flag, pointer to the
// floats.
VLM_LEGACY_NAME(CurveSetTransform,
                (vlm_curve curve, vlm_int transpose, const vlm_float* transform),
                (curve, transpose, transform));
// The directional, point, spot and IES lights each have a radiant power entry with this same
// signature. They all take a vlm_light, so the type of the handle does not show which kind of
// light it is.
VLM_LEGACY_NAME(DirectionalLightSetRadiantPower3f,
                (vlm_light light, vlm_float r, vlm_float g, vlm_float b),
                (light, r, g, b));
VLM_LEGACY_NAME(DirectionalLightSetShadowSoftness, (vlm_light light, vlm_float softness), (light, softness));
// The scene comes first and the light second, although the name speaks of the light. The sky light
// portal entries near the end keep the same order.
VLM_LEGACY_NAME(EnvironmentLightAttachPortal,
                (vlm_scene scene, vlm_light light, vlm_shape portal),
                (scene, light, portal));
VLM_LEGACY_NAME(EnvironmentLightDetachPortal,
                (vlm_scene scene, vlm_light light, vlm_shape portal),
                (scene, light, portal));
// The environment light refers to an image handle, such as one made by ContextCreateImageFromFile,
// not to a path.
VLM_LEGACY_NAME(EnvironmentLightSetImage, (vlm_light light, vlm_image image), (light, image));
VLM_LEGACY_NAME(EnvironmentLightSetIntensityScale, (vlm_light light, vlm_float scale), (light, scale));
VLM_LEGACY_NAME(FrameBufferClear, (vlm_framebuffer framebuffer), (framebuffer));
// An info query in the common order of handle, key, size, data and size_ret.
VLM_LEGACY_NAME(FrameBufferGetInfo,
                (vlm_framebuffer framebuffer, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (framebuffer, info, size, data, size_ret));
VLM_LEGACY_NAME(FrameBufferSaveToFile, (vlm_framebuffer framebuffer, const vlm_char* path), (framebuffer, path));
VLM_LEGACY_NAME(GridGetInfo,
                (vlm_grid grid, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (grid, info, size, data, size_ret));
VLM_LEGACY_NAME(HeteroVolumeGetInfo,
                (vlm_hetero_volume volume, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (volume, info, size, data, size_ret));
// Albedo, density and emission each have three setters: a grid, a lookup table and a scale. The
// three families have identical signatures, so a slip in the suffix would set another property
// without any type error.
VLM_LEGACY_NAME(HeteroVolumeSetAlbedoGrid, (vlm_hetero_volume volume, vlm_grid grid), (volume, grid));
// The pointer to the values comes before their count, which is a vlm_uint here and not the size_t
// used for the counts of the mesh calls.
VLM_LEGACY_NAME(HeteroVolumeSetAlbedoLookup,
                (vlm_hetero_volume volume, const vlm_float* values, vlm_uint count),
                (volume, values, count));
VLM_LEGACY_NAME(HeteroVolumeSetAlbedoScale, (vlm_hetero_volume volume, vlm_float scale), (volume, scale));
VLM_LEGACY_NAME(HeteroVolumeSetDensityGrid, (vlm_hetero_volume volume, vlm_grid grid), (volume, grid));
VLM_LEGACY_NAME(HeteroVolumeSetDensityLookup,
                (vlm_hetero_volume volume, const vlm_float* values, vlm_uint count),
                (volume, values, count));
VLM_LEGACY_NAME(HeteroVolumeSetDensityScale, (vlm_hetero_volume volume, vlm_float scale), (volume, scale));
VLM_LEGACY_NAME(HeteroVolumeSetEmissionGrid, (vlm_hetero_volume volume, vlm_grid grid), (volume, grid));
VLM_LEGACY_NAME(HeteroVolumeSetEmissionLookup,
                (vlm_hetero_volume volume, const vlm_float* values, vlm_uint count),
                (volume, values, count));
VLM_LEGACY_NAME(HeteroVolumeSetEmissionScale, (vlm_hetero_volume volume, vlm_float scale), (volume, scale));
VLM_LEGACY_NAME(HeteroVolumeSetTransform,
                (vlm_hetero_volume volume, vlm_int transpose, const vlm_float* transform),
                (volume, transpose, transform));
// Takes a path where the next entry takes the IES text itself. The parameter types are the same,
// so only the suffix separates them. nx and ny are signed integers in both.
VLM_LEGACY_NAME(IESLightSetImageFromFile,
                (vlm_light light, const vlm_char* imagePath, vlm_int nx, vlm_int ny),
                (light, imagePath, nx, ny));
VLM_LEGACY_NAME(IESLightSetImageFromIESdata,
                (vlm_light light, const vlm_char* iesData, vlm_int nx, vlm_int ny),
                (light, iesData, nx, ny));
VLM_LEGACY_NAME(IESLightSetRadiantPower3f, (vlm_light light, vlm_float r, vlm_float g, vlm_float b), (light, r, g, b));
// Reading the texels under this name also needs an active renderer and a buffer that can hold the
// rows at the stored pitch, because the vlm function makes those checks.
VLM_LEGACY_NAME(ImageGetInfo,
                (vlm_image image, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (image, info, size, data, size_ret));
// Known filter modes show up in the trace by their constant names, others as numbers, whichever of
// the two names the caller used.
VLM_LEGACY_NAME(ImageSetFilter, (vlm_image image, vlm_uint type), (image, type));
VLM_LEGACY_NAME(ImageSetGamma, (vlm_image image, vlm_float gamma), (image, gamma));
VLM_LEGACY_NAME(ImageSetMipmapEnabled, (vlm_image image, vlm_int enabled), (image, enabled));
VLM_LEGACY_NAME(ImageSetWrap, (vlm_image image, vlm_uint type), (image, type));
// Input and result are both shapes: the instance goes in by value and its base shape comes out
// through the pointer. ContextCreateInstance makes the step in the other direction.
VLM_LEGACY_NAME(InstanceGetBaseShape, (vlm_shape shape, vlm_shape* out_shape), (shape, out_shape));
VLM_LEGACY_NAME(LightGetInfo,
                (vlm_light light, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (light, info, size, data, size_ret));
VLM_LEGACY_NAME(LightSetGroupId, (vlm_light light, vlm_uint groupId), (light, groupId));
VLM_LEGACY_NAME(LightSetTransform,
                (vlm_light light, vlm_int transpose, const vlm_float* transform),
                (light, transpose, transform));
// Eight integers sit between the node and the output pointer, the first two unsigned and the other
// six signed. Their names say nothing about their meaning, so the numbering is the only guide to
// keeping them in order. The output is an untyped pointer, passed on without a size.
VLM_LEGACY_NAME(MaterialNodeBake,
                (vlm_material_node node, vlm_uint a1, vlm_uint a2, vlm_int a3, vlm_int a4, vlm_int a5, vlm_int a6,
                 vlm_int a7, vlm_int a8, void* output),
                (node, a1, a2, a3, a4, a5, a6, a7, a8, output));
VLM_LEGACY_NAME(MaterialNodeGetInfo,
                (vlm_material_node node, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (node, info, size, data, size_ret));
// The index of the input goes between the node and the key, as the parameter index does in
// ContextGetParameterInfo.
VLM_LEGACY_NAME(MaterialNodeGetInputInfo,
                (vlm_material_node node, vlm_int input_idx, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (node, input_idx, info, size, data, size_ret));
// Sets a buffer on an input chosen by name. Unlike the float, image, node and unsigned setters,
// this one has no ByKey entry in the list.
VLM_LEGACY_NAME(MaterialNodeSetInputBufferData,
                (vlm_material_node node, const vlm_char* name, vlm_buffer buffer),
                (node, name, buffer));
// Takes four floats; there is no shorter form for fewer components. The ByKey entry that follows
// differs only in naming the input by number instead of by string.
VLM_LEGACY_NAME(MaterialNodeSetInputF,
                (vlm_material_node node, const vlm_char* name, vlm_float x, vlm_float y, vlm_float z, vlm_float w),
                (node, name, x, y, z, w));
VLM_LEGACY_NAME(MaterialNodeSetInputFByKey,
                (vlm_material_node node, vlm_uint key, vlm_float x, vlm_float y, vlm_float z, vlm_float w),
                (node, key, x, y, z, w));
VLM_LEGACY_NAME(MaterialNodeSetInputImageData,
                (vlm_material_node node, const vlm_char* name, vlm_image image),
                (node, name, image));
VLM_LEGACY_NAME(MaterialNodeSetInputImageDataByKey,
                (vlm_material_node node, vlm_uint key, vlm_image image),
                (node, key, image));
// Connects another material node as the input. Both handles are material nodes, the receiving one
// first and the supplying one last.
VLM_LEGACY_NAME(MaterialNodeSetInputN,
                (vlm_material_node node, const vlm_char* name, vlm_material_node input),
                (node, name, input));
VLM_LEGACY_NAME(MaterialNodeSetInputNByKey,
                (vlm_material_node node, vlm_uint key, vlm_material_node input),
                (node, key, input));
VLM_LEGACY_NAME(MaterialNodeSetInputU,
                (vlm_material_node node, const vlm_char* name, vlm_uint value),
                (node, name, value));
// Key and value are both vlm_uint, so exchanging them in the argument list would compile and write
// a different input.
VLM_LEGACY_NAME(MaterialNodeSetInputUByKey, (vlm_material_node node, vlm_uint key, vlm_uint value), (node, key, value));
// Starts from a material system, not from the context. The type number selects the node to make.
VLM_LEGACY_NAME(MaterialSystemCreateNode,
                (vlm_material_system matsys, vlm_uint type, vlm_material_node* out_node),
                (matsys, type, out_node));
// The handle is a void pointer, so the compiler accepts any object pointer here. The size comes
// back as a signed vlm_int through the second argument.
VLM_LEGACY_NAME(MaterialSystemGetSize, (void* handle, vlm_int* out_size), (handle, out_size));
VLM_LEGACY_NAME(MeshGetInfo,
                (vlm_shape mesh, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (mesh, info, size, data, size_ret));
// The polygon index is a size_t and stands directly before the vlm_uint key. The two convert into
// each other, so their order deserves a look after any edit.
VLM_LEGACY_NAME(MeshPolygonGetInfo,
                (vlm_shape mesh, size_t polygon_index, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (mesh, polygon_index, info, size, data, size_ret));
// Takes a void pointer so that every kind of object can be passed through one function. The price
// is that the compiler cannot tell an object handle from any other pointer.
VLM_LEGACY_NAME(ObjectDelete, (void* obj), (obj));
// Untyped in the same way as ObjectDelete. The name set on an object is what the info queries
// answer under the object name key.
VLM_LEGACY_NAME(ObjectSetName, (void* node, const vlm_char* name), (node, name));
VLM_LEGACY_NAME(PointLightSetRadiantPower3f,
                (vlm_light light, vlm_float r, vlm_float g, vlm_float b),
                (light, r, g, b));
VLM_LEGACY_NAME(PostEffectGetInfo,
                (vlm_post_effect effect, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (effect, info, size, data, size_ret));
// These setters follow the scheme of the context parameters, with the suffix giving the type and
// number of values, but have no string form.
VLM_LEGACY_NAME(PostEffectSetParameter1f,
                (vlm_post_effect effect, const vlm_char* name, vlm_float x),
                (effect, name, x));
VLM_LEGACY_NAME(PostEffectSetParameter1u,
                (vlm_post_effect effect, const vlm_char* name, vlm_uint x),
                (effect, name, x));
VLM_LEGACY_NAME(PostEffectSetParameter3f,
                (vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y, vlm_float z),
                (effect, name, x, y, z));
VLM_LEGACY_NAME(PostEffectSetParameter4f,
                (vlm_post_effect effect, const vlm_char* name, vlm_float x, vlm_float y, vlm_float z, vlm_float w),
                (effect, name, x, y, z, w));
// Takes only a path and no context, so it can be called before a context has been created.
VLM_LEGACY_NAME(RegisterPlugin, (const vlm_char* path), (path));
// Every attach entry of the scene group has a detach entry with the same signature. The scene
// comes first and the object second throughout.
VLM_LEGACY_NAME(SceneAttachCurve, (vlm_scene scene, vlm_curve curve), (scene, curve));
VLM_LEGACY_NAME(SceneAttachHeteroVolume, (vlm_scene scene, vlm_hetero_volume heteroVolume), (scene, heteroVolume));
VLM_LEGACY_NAME(SceneAttachLight, (vlm_scene scene, vlm_light light), (scene, light));
VLM_LEGACY_NAME(SceneAttachShape, (vlm_scene scene, vlm_shape shape), (scene, shape));
VLM_LEGACY_NAME(SceneClear, (vlm_scene scene), (scene));
VLM_LEGACY_NAME(SceneDetachCurve, (vlm_scene scene, vlm_curve curve), (scene, curve));
VLM_LEGACY_NAME(SceneDetachHeteroVolume, (vlm_scene scene, vlm_hetero_volume heteroVolume), (scene, heteroVolume));
VLM_LEGACY_NAME(SceneDetachLight, (vlm_scene scene, vlm_light light), (scene, light));
VLM_LEGACY_NAME(SceneDetachShape, (vlm_scene scene, vlm_shape shape), (scene, shape));
// Returns an image handle through the pointer, while SceneSetBackgroundImage takes one by value.
VLM_LEGACY_NAME(SceneGetBackgroundImage, (vlm_scene scene, vlm_image* out_image), (scene, out_image));
VLM_LEGACY_NAME(SceneGetCamera, (vlm_scene scene, vlm_camera* out_camera), (scene, out_camera));
// The parameter name must be spelled the same in both lists, because the macro uses the second one
// as the call. Renaming it in one list alone does not compile. The name is no part of the
// function's type, so the signature check ignores it.
VLM_LEGACY_NAME(SceneGetEnvironmentOverride,
                (vlm_scene scene, vlm_uint overrride, vlm_light* out_light),
                (scene, overrride, out_light));
VLM_LEGACY_NAME(SceneGetInfo,
                (vlm_scene scene, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (scene, info, size, data, size_ret));
VLM_LEGACY_NAME(SceneSetBackgroundImage, (vlm_scene scene, vlm_image image), (scene, image));
VLM_LEGACY_NAME(SceneSetCamera, (vlm_scene scene, vlm_camera camera), (scene, camera));
VLM_LEGACY_NAME(SceneSetEnvironmentOverride,
                (vlm_scene scene, vlm_uint overrride, vlm_light light),
                (scene, overrride, light));
// The only entry of the shape group that also takes a framebuffer and a camera. The factor is
// signed here, while ShapeSetSubdivisionFactor takes an unsigned one.
VLM_LEGACY_NAME(ShapeAutoAdaptSubdivisionFactor,
                (vlm_shape shape, vlm_framebuffer framebuffer, vlm_camera camera, vlm_int factor),
                (shape, framebuffer, camera, factor));
VLM_LEGACY_NAME(ShapeGetInfo,
                (vlm_shape shape, vlm_uint info, size_t size, void* data, size_t* size_ret),
                (shape, info, size, data, size_ret));
// Four components, as for the camera's angular motion, while the linear and scale motions of a
// shape take three.
VLM_LEGACY_NAME(ShapeSetAngularMotion,
                (vlm_shape shape, vlm_float x, vlm_float y, vlm_float z, vlm_float w),
                (shape, x, y, z, w));
VLM_LEGACY_NAME(ShapeSetColor, (vlm_shape shape, vlm_float r, vlm_float g, vlm_float b), (shape, r, g, b));
VLM_LEGACY_NAME(ShapeSetDisplacementMaterial, (vlm_shape shape, vlm_material_node material), (shape, material));
// Minimum before maximum. Both are floats, so a reversed pair would compile, and no check is made
// at this level that one is below the other.
VLM_LEGACY_NAME(ShapeSetDisplacementScale,
                (vlm_shape shape, vlm_float minscale, vlm_float maxscale),
                (shape, minscale, maxscale));
VLM_LEGACY_NAME(ShapeSetHeteroVolume, (vlm_shape shape, vlm_hetero_volume heteroVolume), (shape, heteroVolume));
VLM_LEGACY_NAME(ShapeSetLayerMask, (vlm_shape shape, vlm_uint layer), (shape, layer));
VLM_LEGACY_NAME(ShapeSetLightGroupID, (vlm_shape shape, vlm_uint lightGroupID), (shape, lightGroupID));
VLM_LEGACY_NAME(ShapeSetLinearMotion, (vlm_shape shape, vlm_float x, vlm_float y, vlm_float z), (shape, x, y, z));
VLM_LEGACY_NAME(ShapeSetMaterial, (vlm_shape shape, vlm_material_node material), (shape, material));
// The face indices and their count go together: num_faces tells how many entries face_indices has,
// not how many faces the shape has. The array is passed on without being copied here.
VLM_LEGACY_NAME(ShapeSetMaterialFaces,
                (vlm_shape shape, vlm_material_node material, const vlm_int* face_indices, size_t num_faces),
                (shape, material, face_indices, num_faces));
// The material id is signed, while the object group and light group ids are unsigned. The
// signature check treats these as different types, so the sign must match the vlm declaration.
VLM_LEGACY_NAME(ShapeSetMaterialId, (vlm_shape shape, vlm_int id), (shape, id));
VLM_LEGACY_NAME(ShapeSetObjectGroupID, (vlm_shape shape, vlm_uint objectGroupID), (shape, objectGroupID));
VLM_LEGACY_NAME(ShapeSetScaleMotion, (vlm_shape shape, vlm_float x, vlm_float y, vlm_float z), (shape, x, y, z));
VLM_LEGACY_NAME(ShapeSetShadowCatcher, (vlm_shape shape, vlm_int shadowCatcher), (shape, shadowCatcher));
VLM_LEGACY_NAME(ShapeSetSubdivisionBoundaryInterop, (vlm_shape shape, vlm_uint type), (shape, type));
VLM_LEGACY_NAME(ShapeSetSubdivisionCreaseWeight, (vlm_shape shape, vlm_float factor), (shape, factor));
VLM_LEGACY_NAME(ShapeSetSubdivisionFactor, (vlm_shape shape, vlm_uint factor), (shape, factor));
// The same three arguments as for cameras, curves, lights and volumes. No array length is passed,
// so the caller has to supply as many floats as the vlm function reads.
VLM_LEGACY_NAME(ShapeSetTransform,
                (vlm_shape shape, vlm_int transpose, const vlm_float* transform),
                (shape, transpose, transform));
// This switch is a vlm_uint, while the visibility and shadow catcher switches are vlm_int. They
// have to stay that way, or the static_assert fails.
VLM_LEGACY_NAME(ShapeSetUseParentTransform,
                (vlm_shape shape, vlm_uint useParentTransform),
                (shape, useParentTransform));
VLM_LEGACY_NAME(ShapeSetVisibility, (vlm_shape shape, vlm_int visible), (shape, visible));
// Changes one flag, given first, to the state given last. The plural form in the next entry takes
// a single value for the flags and no separate state.
VLM_LEGACY_NAME(ShapeSetVisibilityFlag,
                (vlm_shape shape, vlm_uint visibilityFlag, vlm_int visible),
                (shape, visibilityFlag, visible));
VLM_LEGACY_NAME(ShapeSetVisibilityFlags, (vlm_shape shape, vlm_uint visibilityFlags), (shape, visibilityFlags));
VLM_LEGACY_NAME(ShapeSetVisibilityInSpecular, (vlm_shape shape, vlm_int visible), (shape, visible));
// Surface, displacement and volume materials are set through entries with identical signatures, so
// only the suffix decides which slot receives the node.
VLM_LEGACY_NAME(ShapeSetVolumeMaterial, (vlm_shape shape, vlm_material_node material), (shape, material));
// Scene, light, portal, in the same order as the environment light portal entries.
VLM_LEGACY_NAME(SkyLightAttachPortal, (vlm_scene scene, vlm_light light, vlm_shape portal), (scene, light, portal));
VLM_LEGACY_NAME(SkyLightDetachPortal, (vlm_scene scene, vlm_light light, vlm_shape portal), (scene, light, portal));
VLM_LEGACY_NAME(SkyLightSetAlbedo, (vlm_light light, vlm_float albedo), (light, albedo));
// Three floats for the direction, in x, y, z order, with no transform or fourth component.
VLM_LEGACY_NAME(SkyLightSetDirection, (vlm_light light, vlm_float x, vlm_float y, vlm_float z), (light, x, y, z));
VLM_LEGACY_NAME(SkyLightSetScale, (vlm_light light, vlm_float scale), (light, scale));
VLM_LEGACY_NAME(SkyLightSetTurbidity, (vlm_light light, vlm_float turbidity), (light, turbidity));
// iangle comes before oangle. As both are floats, the compiler cannot notice an exchange.
VLM_LEGACY_NAME(SpotLightSetConeShape, (vlm_light light, vlm_float iangle, vlm_float oangle), (light, iangle, oangle));
// The last of the radiant power entries, with the channels in r, g, b order. A new legacy name
// follows the same form: suffix, typed parameter list, then the bare names in the same order.
VLM_LEGACY_NAME(SpotLightSetRadiantPower3f, (vlm_light light, vlm_float r, vlm_float g, vlm_float b), (light, r, g, b));
