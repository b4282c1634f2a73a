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

extern "C" VLM_API vlm_int hxBufferGetInfo(vlm_buffer buffer, vlm_uint buffer_info, size_t size, void* data,
                                           size_t* size_ret) {
  return vlmBufferGetInfo(buffer, buffer_info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(BufferGetInfo);

extern "C" VLM_API vlm_int hxCameraGetInfo(vlm_camera camera, vlm_uint camera_info, size_t size, void* data,
                                           size_t* size_ret) {
  return vlmCameraGetInfo(camera, camera_info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(CameraGetInfo);

extern "C" VLM_API vlm_int hxCameraLookAt(vlm_camera camera, vlm_float posx, vlm_float posy, vlm_float posz,
                                          vlm_float atx, vlm_float aty, vlm_float atz, vlm_float upx, vlm_float upy,
                                          vlm_float upz) {
  return vlmCameraLookAt(camera, posx, posy, posz, atx, aty, atz, upx, upy, upz);
}
VLM_SAME_SIGNATURE(CameraLookAt);

extern "C" VLM_API vlm_int hxCameraSetAngularMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z,
                                                    vlm_float w) {
  return vlmCameraSetAngularMotion(camera, x, y, z, w);
}
VLM_SAME_SIGNATURE(CameraSetAngularMotion);

extern "C" VLM_API vlm_int hxCameraSetApertureBlades(vlm_camera camera, vlm_uint num_blades) {
  return vlmCameraSetApertureBlades(camera, num_blades);
}
VLM_SAME_SIGNATURE(CameraSetApertureBlades);

extern "C" VLM_API vlm_int hxCameraSetExposure(vlm_camera camera, vlm_float exposure) {
  return vlmCameraSetExposure(camera, exposure);
}
VLM_SAME_SIGNATURE(CameraSetExposure);

extern "C" VLM_API vlm_int hxCameraSetFStop(vlm_camera camera, vlm_float fstop) {
  return vlmCameraSetFStop(camera, fstop);
}
VLM_SAME_SIGNATURE(CameraSetFStop);

extern "C" VLM_API vlm_int hxCameraSetFarPlane(vlm_camera camera, vlm_float far_plane) {
  return vlmCameraSetFarPlane(camera, far_plane);
}
VLM_SAME_SIGNATURE(CameraSetFarPlane);

extern "C" VLM_API vlm_int hxCameraSetFocalLength(vlm_camera camera, vlm_float flength) {
  return vlmCameraSetFocalLength(camera, flength);
}
VLM_SAME_SIGNATURE(CameraSetFocalLength);

extern "C" VLM_API vlm_int hxCameraSetFocalTilt(vlm_camera camera, vlm_float tilt) {
  return vlmCameraSetFocalTilt(camera, tilt);
}
VLM_SAME_SIGNATURE(CameraSetFocalTilt);

extern "C" VLM_API vlm_int hxCameraSetFocusDistance(vlm_camera camera, vlm_float fdist) {
  return vlmCameraSetFocusDistance(camera, fdist);
}
VLM_SAME_SIGNATURE(CameraSetFocusDistance);

extern "C" VLM_API vlm_int hxCameraSetIPD(vlm_camera camera, vlm_float ipd) { return vlmCameraSetIPD(camera, ipd); }
VLM_SAME_SIGNATURE(CameraSetIPD);

extern "C" VLM_API vlm_int hxCameraSetLensShift(vlm_camera camera, vlm_float shiftx, vlm_float shifty) {
  return vlmCameraSetLensShift(camera, shiftx, shifty);
}
VLM_SAME_SIGNATURE(CameraSetLensShift);

extern "C" VLM_API vlm_int hxCameraSetLinearMotion(vlm_camera camera, vlm_float x, vlm_float y, vlm_float z) {
  return vlmCameraSetLinearMotion(camera, x, y, z);
}
VLM_SAME_SIGNATURE(CameraSetLinearMotion);

extern "C" VLM_API vlm_int hxCameraSetMode(vlm_camera camera, vlm_uint mode) { return vlmCameraSetMode(camera, mode); }
VLM_SAME_SIGNATURE(CameraSetMode);

extern "C" VLM_API vlm_int hxCameraSetNearPlane(vlm_camera camera, vlm_float near_plane) {
  return vlmCameraSetNearPlane(camera, near_plane);
}
VLM_SAME_SIGNATURE(CameraSetNearPlane);

extern "C" VLM_API vlm_int hxCameraSetOrthoHeight(vlm_camera camera, vlm_float height) {
  return vlmCameraSetOrthoHeight(camera, height);
}
VLM_SAME_SIGNATURE(CameraSetOrthoHeight);

extern "C" VLM_API vlm_int hxCameraSetOrthoWidth(vlm_camera camera, vlm_float width) {
  return vlmCameraSetOrthoWidth(camera, width);
}
VLM_SAME_SIGNATURE(CameraSetOrthoWidth);

extern "C" VLM_API vlm_int hxCameraSetSensorSize(vlm_camera camera, vlm_float width, vlm_float height) {
  return vlmCameraSetSensorSize(camera, width, height);
}
VLM_SAME_SIGNATURE(CameraSetSensorSize);

extern "C" VLM_API vlm_int hxCameraSetTiltCorrection(vlm_camera camera, vlm_float tiltx, vlm_float tilty) {
  return vlmCameraSetTiltCorrection(camera, tiltx, tilty);
}
VLM_SAME_SIGNATURE(CameraSetTiltCorrection);

extern "C" VLM_API vlm_int hxCameraSetTransform(vlm_camera camera, vlm_int transpose, const vlm_float* transform) {
  return vlmCameraSetTransform(camera, transpose, transform);
}
VLM_SAME_SIGNATURE(CameraSetTransform);

extern "C" VLM_API vlm_int hxCompositeCompute(vlm_composite composite, vlm_framebuffer framebuffer) {
  return vlmCompositeCompute(composite, framebuffer);
}
VLM_SAME_SIGNATURE(CompositeCompute);

extern "C" VLM_API vlm_int hxCompositeGetInfo(vlm_composite composite, vlm_uint composite_info, size_t size, void* data,
                                              size_t* size_ret) {
  return vlmCompositeGetInfo(composite, composite_info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(CompositeGetInfo);

extern "C" VLM_API vlm_int hxCompositeSetInput1u(vlm_composite composite, const vlm_char* input_name, vlm_uint value) {
  return vlmCompositeSetInput1u(composite, input_name, value);
}
VLM_SAME_SIGNATURE(CompositeSetInput1u);

extern "C" VLM_API vlm_int hxCompositeSetInput4f(vlm_composite composite, const vlm_char* input_name, vlm_float x,
                                                 vlm_float y, vlm_float z, vlm_float w) {
  return vlmCompositeSetInput4f(composite, input_name, x, y, z, w);
}
VLM_SAME_SIGNATURE(CompositeSetInput4f);

extern "C" VLM_API vlm_int hxCompositeSetInputC(vlm_composite composite, const vlm_char* input_name,
                                                vlm_composite input) {
  return vlmCompositeSetInputC(composite, input_name, input);
}
VLM_SAME_SIGNATURE(CompositeSetInputC);

extern "C" VLM_API vlm_int hxCompositeSetInputFb(vlm_composite composite, const vlm_char* input_name,
                                                 vlm_framebuffer input) {
  return vlmCompositeSetInputFb(composite, input_name, input);
}
VLM_SAME_SIGNATURE(CompositeSetInputFb);

extern "C" VLM_API vlm_int hxCompositeSetInputLUT(vlm_composite composite, const vlm_char* input_name, vlm_lut input) {
  return vlmCompositeSetInputLUT(composite, input_name, input);
}
VLM_SAME_SIGNATURE(CompositeSetInputLUT);

extern "C" VLM_API vlm_int hxCompositeSetInputOp(vlm_composite composite, const vlm_char* input_name, vlm_uint op) {
  return vlmCompositeSetInputOp(composite, input_name, op);
}
VLM_SAME_SIGNATURE(CompositeSetInputOp);

extern "C" VLM_API vlm_int hxContextAbortRender(vlm_context context) { return vlmContextAbortRender(context); }
VLM_SAME_SIGNATURE(ContextAbortRender);

extern "C" VLM_API vlm_int hxContextAttachPostEffect(vlm_context context, vlm_post_effect effect) {
  return vlmContextAttachPostEffect(context, effect);
}
VLM_SAME_SIGNATURE(ContextAttachPostEffect);

extern "C" VLM_API vlm_int hxContextClearMemory(vlm_context context) { return vlmContextClearMemory(context); }
VLM_SAME_SIGNATURE(ContextClearMemory);

extern "C" VLM_API vlm_int hxContextCreateBuffer(vlm_context context, const vlm_buffer_desc* buffer_desc,
                                                 const void* data, vlm_buffer* out_buffer) {
  return vlmContextCreateBuffer(context, buffer_desc, data, out_buffer);
}
VLM_SAME_SIGNATURE(ContextCreateBuffer);

extern "C" VLM_API vlm_int hxContextCreateCamera(vlm_context context, vlm_camera* out_camera) {
  return vlmContextCreateCamera(context, out_camera);
}
VLM_SAME_SIGNATURE(ContextCreateCamera);

extern "C" VLM_API vlm_int hxContextCreateComposite(vlm_context context, vlm_uint in_type,
                                                    vlm_composite* out_composite) {
  return vlmContextCreateComposite(context, in_type, out_composite);
}
VLM_SAME_SIGNATURE(ContextCreateComposite);

extern "C" VLM_API vlm_int hxContextCreateCurve(vlm_context context, vlm_curve* out_curve, size_t num_controlPoints,
                                                const vlm_float* controlPointsData, vlm_int controlPointsStride,
                                                size_t num_indices, vlm_uint curveCount, const vlm_uint* indicesData,
                                                const vlm_float* radius, const vlm_float* textureUV,
                                                const vlm_int* segmentPerCurve) {
  return vlmContextCreateCurve(context, out_curve, num_controlPoints, controlPointsData, controlPointsStride,
                               num_indices, curveCount, indicesData, radius, textureUV, segmentPerCurve);
}
VLM_SAME_SIGNATURE(ContextCreateCurve);

extern "C" VLM_API vlm_int hxContextCreateDirectionalLight(vlm_context context, vlm_light* out_light) {
  return vlmContextCreateDirectionalLight(context, out_light);
}
VLM_SAME_SIGNATURE(ContextCreateDirectionalLight);

extern "C" VLM_API vlm_int hxContextCreateEnvironmentLight(vlm_context context, vlm_light* out_light) {
  return vlmContextCreateEnvironmentLight(context, out_light);
}
VLM_SAME_SIGNATURE(ContextCreateEnvironmentLight);

extern "C" VLM_API vlm_int hxContextCreateFrameBuffer(vlm_context context, vlm_framebuffer_format format,
                                                      const vlm_framebuffer_desc* fb_desc, vlm_framebuffer* out_fb) {
  return vlmContextCreateFrameBuffer(context, format, fb_desc, out_fb);
}
VLM_SAME_SIGNATURE(ContextCreateFrameBuffer);

extern "C" VLM_API vlm_int hxContextCreateFramebufferFromGLTexture2D(vlm_context context, vlm_uint target,
                                                                     vlm_int miplevel, vlm_uint texture,
                                                                     vlm_framebuffer* out_fb) {
  return vlmContextCreateFramebufferFromGLTexture2D(context, target, miplevel, texture, out_fb);
}
VLM_SAME_SIGNATURE(ContextCreateFramebufferFromGLTexture2D);

extern "C" VLM_API vlm_int hxContextCreateGrid(vlm_context context, vlm_grid* out_grid, size_t gridSizeX,
                                               size_t gridSizeY, size_t gridSizeZ, const void* indicesList,
                                               size_t numberOfIndices, vlm_uint indicesListTopology,
                                               const void* gridData, size_t gridDataSizeByte, vlm_uint type) {
  return vlmContextCreateGrid(context, out_grid, gridSizeX, gridSizeY, gridSizeZ, indicesList, numberOfIndices,
                              indicesListTopology, gridData, gridDataSizeByte, type);
}
VLM_SAME_SIGNATURE(ContextCreateGrid);

extern "C" VLM_API vlm_int hxContextCreateHeteroVolume(vlm_context context, vlm_hetero_volume* out_heteroVolume) {
  return vlmContextCreateHeteroVolume(context, out_heteroVolume);
}
VLM_SAME_SIGNATURE(ContextCreateHeteroVolume);

extern "C" VLM_API vlm_int hxContextCreateIESLight(vlm_context context, vlm_light* out_light) {
  return vlmContextCreateIESLight(context, out_light);
}
VLM_SAME_SIGNATURE(ContextCreateIESLight);

extern "C" VLM_API vlm_int hxContextCreateImage(vlm_context context, vlm_image_format format,
                                                const vlm_image_desc* image_desc, const void* data,
                                                vlm_image* out_image) {
  return vlmContextCreateImage(context, format, image_desc, data, out_image);
}
VLM_SAME_SIGNATURE(ContextCreateImage);

extern "C" VLM_API vlm_int hxContextCreateImageFromFile(vlm_context context, const vlm_char* path,
                                                        vlm_image* out_image) {
  return vlmContextCreateImageFromFile(context, path, out_image);
}
VLM_SAME_SIGNATURE(ContextCreateImageFromFile);

extern "C" VLM_API vlm_int hxContextCreateInstance(vlm_context context, vlm_shape shape, vlm_shape* out_instance) {
  return vlmContextCreateInstance(context, shape, out_instance);
}
VLM_SAME_SIGNATURE(ContextCreateInstance);

extern "C" VLM_API vlm_int hxContextCreateLUTFromData(vlm_context context, const vlm_char* lutData, vlm_lut* out_lut) {
  return vlmContextCreateLUTFromData(context, lutData, out_lut);
}
VLM_SAME_SIGNATURE(ContextCreateLUTFromData);

extern "C" VLM_API vlm_int hxContextCreateLUTFromFile(vlm_context context, const vlm_char* fileLutPath,
                                                      vlm_lut* out_lut) {
  return vlmContextCreateLUTFromFile(context, fileLutPath, out_lut);
}
VLM_SAME_SIGNATURE(ContextCreateLUTFromFile);

extern "C" VLM_API vlm_int hxContextCreateMaterialSystem(vlm_context context, vlm_uint type,
                                                         vlm_material_system* out_matsys) {
  return vlmContextCreateMaterialSystem(context, type, out_matsys);
}
VLM_SAME_SIGNATURE(ContextCreateMaterialSystem);

extern "C" VLM_API vlm_int hxContextCreateMesh(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                               vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                               vlm_int normal_stride, const vlm_float* texcoords, size_t num_texcoords,
                                               vlm_int texcoord_stride, const vlm_int* vertex_indices,
                                               vlm_int vidx_stride, const vlm_int* normal_indices, vlm_int nidx_stride,
                                               const vlm_int* texcoord_indices, vlm_int tidx_stride,
                                               const vlm_int* num_face_vertices, size_t num_faces,
                                               vlm_shape* out_mesh) {
  return vlmContextCreateMesh(context, vertices, num_vertices, vertex_stride, normals, num_normals, normal_stride,
                              texcoords, num_texcoords, texcoord_stride, vertex_indices, vidx_stride, normal_indices,
                              nidx_stride, texcoord_indices, tidx_stride, num_face_vertices, num_faces, out_mesh);
}
VLM_SAME_SIGNATURE(ContextCreateMesh);

extern "C" VLM_API vlm_int
hxContextCreateMeshEx(vlm_context context, const vlm_float* vertices, size_t num_vertices, vlm_int vertex_stride,
                      const vlm_float* normals, size_t num_normals, vlm_int normal_stride, const vlm_int* perVertexFlag,
                      size_t num_perVertexFlags, vlm_int perVertexFlag_stride, vlm_int numberOfTexCoordLayers,
                      const vlm_float** UV_coords, const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
                      const vlm_int* vertex_indices, vlm_int vidx_stride, const vlm_int* normal_indices,
                      vlm_int nidx_stride, const vlm_int** UV_indices, const vlm_int* UV_indices_stride,
                      const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh) {
  return vlmContextCreateMeshEx(context, vertices, num_vertices, vertex_stride, normals, num_normals, normal_stride,
                                perVertexFlag, num_perVertexFlags, perVertexFlag_stride, numberOfTexCoordLayers,
                                UV_coords, num_UV_coords, UV_coords_stride, vertex_indices, vidx_stride, normal_indices,
                                nidx_stride, UV_indices, UV_indices_stride, num_face_vertices, num_faces, out_mesh);
}
VLM_SAME_SIGNATURE(ContextCreateMeshEx);

extern "C" VLM_API vlm_int hxContextCreateMeshEx2(
    vlm_context context, const vlm_float* vertices, size_t num_vertices, vlm_int vertex_stride,
    const vlm_float* normals, size_t num_normals, vlm_int normal_stride, const vlm_int* perVertexFlag,
    size_t num_perVertexFlags, vlm_int perVertexFlag_stride, vlm_int numberOfTexCoordLayers,
    const vlm_float** UV_coords, const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
    const vlm_int* vertex_indices, vlm_int vidx_stride, const vlm_int* normal_indices, vlm_int nidx_stride,
    const vlm_int** UV_indices, const vlm_int* UV_indices_stride, const vlm_int* num_face_vertices, size_t num_faces,
    const vlm_mesh_info* mesh_properties, vlm_shape* out_mesh) {
  return vlmContextCreateMeshEx2(context, vertices, num_vertices, vertex_stride, normals, num_normals, normal_stride,
                                 perVertexFlag, num_perVertexFlags, perVertexFlag_stride, numberOfTexCoordLayers,
                                 UV_coords, num_UV_coords, UV_coords_stride, vertex_indices, vidx_stride,
                                 normal_indices, nidx_stride, UV_indices, UV_indices_stride, num_face_vertices,
                                 num_faces, mesh_properties, out_mesh);
}
VLM_SAME_SIGNATURE(ContextCreateMeshEx2);

extern "C" VLM_API vlm_int hxContextCreatePointLight(vlm_context context, vlm_light* out_light) {
  return vlmContextCreatePointLight(context, out_light);
}
VLM_SAME_SIGNATURE(ContextCreatePointLight);

extern "C" VLM_API vlm_int hxContextCreatePostEffect(vlm_context context, vlm_uint type, vlm_post_effect* out_effect) {
  return vlmContextCreatePostEffect(context, type, out_effect);
}
VLM_SAME_SIGNATURE(ContextCreatePostEffect);

extern "C" VLM_API vlm_int hxContextCreateScene(vlm_context context, vlm_scene* out_scene) {
  return vlmContextCreateScene(context, out_scene);
}
VLM_SAME_SIGNATURE(ContextCreateScene);

extern "C" VLM_API vlm_int hxContextCreateSkyLight(vlm_context context, vlm_light* out_light) {
  return vlmContextCreateSkyLight(context, out_light);
}
VLM_SAME_SIGNATURE(ContextCreateSkyLight);

extern "C" VLM_API vlm_int hxContextCreateSpotLight(vlm_context context, vlm_light* out_light) {
  return vlmContextCreateSpotLight(context, out_light);
}
VLM_SAME_SIGNATURE(ContextCreateSpotLight);

extern "C" VLM_API vlm_int hxContextDetachPostEffect(vlm_context context, vlm_post_effect effect) {
  return vlmContextDetachPostEffect(context, effect);
}
VLM_SAME_SIGNATURE(ContextDetachPostEffect);

extern "C" VLM_API vlm_int hxContextGetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer* out_frame_buffer) {
  return vlmContextGetAOV(context, aov, out_frame_buffer);
}
VLM_SAME_SIGNATURE(ContextGetAOV);

extern "C" VLM_API vlm_int hxContextGetAttachedPostEffect(vlm_context context, vlm_uint i,
                                                          vlm_post_effect* out_effect) {
  return vlmContextGetAttachedPostEffect(context, i, out_effect);
}
VLM_SAME_SIGNATURE(ContextGetAttachedPostEffect);

extern "C" VLM_API vlm_int hxContextGetAttachedPostEffectCount(vlm_context context, vlm_uint* nb) {
  return vlmContextGetAttachedPostEffectCount(context, nb);
}
VLM_SAME_SIGNATURE(ContextGetAttachedPostEffectCount);

extern "C" VLM_API vlm_int hxContextGetInfo(vlm_context context, vlm_uint context_info, size_t size, void* data,
                                            size_t* size_ret) {
  return vlmContextGetInfo(context, context_info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(ContextGetInfo);

extern "C" VLM_API vlm_int hxContextGetParameterInfo(vlm_context context, vlm_int param_idx, vlm_uint parameter_info,
                                                     size_t size, void* data, size_t* size_ret) {
  return vlmContextGetParameterInfo(context, param_idx, parameter_info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(ContextGetParameterInfo);

extern "C" VLM_API vlm_int hxContextGetScene(vlm_context context, vlm_scene* out_scene) {
  return vlmContextGetScene(context, out_scene);
}
VLM_SAME_SIGNATURE(ContextGetScene);

extern "C" VLM_API vlm_int hxContextRender(vlm_context context) { return vlmContextRender(context); }
VLM_SAME_SIGNATURE(ContextRender);

extern "C" VLM_API vlm_int hxContextRenderTile(vlm_context context, vlm_uint xmin, vlm_uint xmax, vlm_uint ymin,
                                               vlm_uint ymax) {
  return vlmContextRenderTile(context, xmin, xmax, ymin, ymax);
}
VLM_SAME_SIGNATURE(ContextRenderTile);

extern "C" VLM_API vlm_int hxContextResolveFrameBuffer(vlm_context context, vlm_framebuffer src_frame_buffer,
                                                       vlm_framebuffer dst_frame_buffer, vlm_uint noDisplayGamma) {
  return vlmContextResolveFrameBuffer(context, src_frame_buffer, dst_frame_buffer, noDisplayGamma);
}
VLM_SAME_SIGNATURE(ContextResolveFrameBuffer);

extern "C" VLM_API vlm_int hxContextSetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer frame_buffer) {
  return vlmContextSetAOV(context, aov, frame_buffer);
}
VLM_SAME_SIGNATURE(ContextSetAOV);

extern "C" VLM_API vlm_int hxContextSetAOVindexLookup(vlm_context context, vlm_int key, vlm_float r, vlm_float g,
                                                      vlm_float b, vlm_float a) {
  return vlmContextSetAOVindexLookup(context, key, r, g, b, a);
}
VLM_SAME_SIGNATURE(ContextSetAOVindexLookup);

extern "C" VLM_API vlm_int hxContextSetActivePlugin(vlm_context context, vlm_int pluginID) {
  return vlmContextSetActivePlugin(context, pluginID);
}
VLM_SAME_SIGNATURE(ContextSetActivePlugin);

extern "C" VLM_API vlm_int hxContextSetParameter1f(vlm_context context, const vlm_char* name, vlm_float x) {
  return vlmContextSetParameter1f(context, name, x);
}
VLM_SAME_SIGNATURE(ContextSetParameter1f);

extern "C" VLM_API vlm_int hxContextSetParameter1u(vlm_context context, const vlm_char* name, vlm_uint x) {
  return vlmContextSetParameter1u(context, name, x);
}
VLM_SAME_SIGNATURE(ContextSetParameter1u);

extern "C" VLM_API vlm_int hxContextSetParameter3f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                                   vlm_float z) {
  return vlmContextSetParameter3f(context, name, x, y, z);
}
VLM_SAME_SIGNATURE(ContextSetParameter3f);

extern "C" VLM_API vlm_int hxContextSetParameter4f(vlm_context context, const vlm_char* name, vlm_float x, vlm_float y,
                                                   vlm_float z, vlm_float w) {
  return vlmContextSetParameter4f(context, name, x, y, z, w);
}
VLM_SAME_SIGNATURE(ContextSetParameter4f);

extern "C" VLM_API vlm_int hxContextSetParameterString(vlm_context context, const vlm_char* name,
                                                       const vlm_char* value) {
  return vlmContextSetParameterString(context, name, value);
}
VLM_SAME_SIGNATURE(ContextSetParameterString);

extern "C" VLM_API vlm_int hxContextSetScene(vlm_context context, vlm_scene scene) {
  return vlmContextSetScene(context, scene);
}
VLM_SAME_SIGNATURE(ContextSetScene);

extern "C" VLM_API vlm_int hxCreateContext(vlm_int api_version, const vlm_int* pluginIDs, size_t pluginIDsCount,
                                           vlm_uint creation_flags, const vlm_context_properties* props,
                                           const vlm_char* cache_path, vlm_context* out_context) {
  return vlmCreateContext(api_version, pluginIDs, pluginIDsCount, creation_flags, props, cache_path, out_context);
}
VLM_SAME_SIGNATURE(CreateContext);

extern "C" VLM_API vlm_int hxCurveGetInfo(vlm_curve curve, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlmCurveGetInfo(curve, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(CurveGetInfo);

extern "C" VLM_API vlm_int hxCurveSetMaterial(vlm_curve curve, vlm_material_node material) {
  return vlmCurveSetMaterial(curve, material);
}
VLM_SAME_SIGNATURE(CurveSetMaterial);

extern "C" VLM_API vlm_int hxCurveSetTransform(vlm_curve curve, vlm_int transpose, const vlm_float* transform) {
  return vlmCurveSetTransform(curve, transpose, transform);
}
VLM_SAME_SIGNATURE(CurveSetTransform);

extern "C" VLM_API vlm_int hxDirectionalLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return vlmDirectionalLightSetRadiantPower3f(light, r, g, b);
}
VLM_SAME_SIGNATURE(DirectionalLightSetRadiantPower3f);

extern "C" VLM_API vlm_int hxDirectionalLightSetShadowSoftness(vlm_light light, vlm_float softness) {
  return vlmDirectionalLightSetShadowSoftness(light, softness);
}
VLM_SAME_SIGNATURE(DirectionalLightSetShadowSoftness);

extern "C" VLM_API vlm_int hxEnvironmentLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  return vlmEnvironmentLightAttachPortal(scene, light, portal);
}
VLM_SAME_SIGNATURE(EnvironmentLightAttachPortal);

extern "C" VLM_API vlm_int hxEnvironmentLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  return vlmEnvironmentLightDetachPortal(scene, light, portal);
}
VLM_SAME_SIGNATURE(EnvironmentLightDetachPortal);

extern "C" VLM_API vlm_int hxEnvironmentLightSetImage(vlm_light light, vlm_image image) {
  return vlmEnvironmentLightSetImage(light, image);
}
VLM_SAME_SIGNATURE(EnvironmentLightSetImage);

extern "C" VLM_API vlm_int hxEnvironmentLightSetIntensityScale(vlm_light light, vlm_float scale) {
  return vlmEnvironmentLightSetIntensityScale(light, scale);
}
VLM_SAME_SIGNATURE(EnvironmentLightSetIntensityScale);

extern "C" VLM_API vlm_int hxFrameBufferClear(vlm_framebuffer framebuffer) { return vlmFrameBufferClear(framebuffer); }
VLM_SAME_SIGNATURE(FrameBufferClear);

extern "C" VLM_API vlm_int hxFrameBufferGetInfo(vlm_framebuffer framebuffer, vlm_uint info, size_t size, void* data,
                                                size_t* size_ret) {
  return vlmFrameBufferGetInfo(framebuffer, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(FrameBufferGetInfo);

extern "C" VLM_API vlm_int hxFrameBufferSaveToFile(vlm_framebuffer framebuffer, const vlm_char* path) {
  return vlmFrameBufferSaveToFile(framebuffer, path);
}
VLM_SAME_SIGNATURE(FrameBufferSaveToFile);

extern "C" VLM_API vlm_int hxGridGetInfo(vlm_grid grid, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlmGridGetInfo(grid, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(GridGetInfo);

extern "C" VLM_API vlm_int hxHeteroVolumeGetInfo(vlm_hetero_volume volume, vlm_uint info, size_t size, void* data,
                                                 size_t* size_ret) {
  return vlmHeteroVolumeGetInfo(volume, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(HeteroVolumeGetInfo);

extern "C" VLM_API vlm_int hxHeteroVolumeSetAlbedoGrid(vlm_hetero_volume volume, vlm_grid grid) {
  return vlmHeteroVolumeSetAlbedoGrid(volume, grid);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetAlbedoGrid);

extern "C" VLM_API vlm_int hxHeteroVolumeSetAlbedoLookup(vlm_hetero_volume volume, const vlm_float* values,
                                                         vlm_uint count) {
  return vlmHeteroVolumeSetAlbedoLookup(volume, values, count);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetAlbedoLookup);

extern "C" VLM_API vlm_int hxHeteroVolumeSetAlbedoScale(vlm_hetero_volume volume, vlm_float scale) {
  return vlmHeteroVolumeSetAlbedoScale(volume, scale);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetAlbedoScale);

extern "C" VLM_API vlm_int hxHeteroVolumeSetDensityGrid(vlm_hetero_volume volume, vlm_grid grid) {
  return vlmHeteroVolumeSetDensityGrid(volume, grid);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetDensityGrid);

extern "C" VLM_API vlm_int hxHeteroVolumeSetDensityLookup(vlm_hetero_volume volume, const vlm_float* values,
                                                          vlm_uint count) {
  return vlmHeteroVolumeSetDensityLookup(volume, values, count);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetDensityLookup);

extern "C" VLM_API vlm_int hxHeteroVolumeSetDensityScale(vlm_hetero_volume volume, vlm_float scale) {
  return vlmHeteroVolumeSetDensityScale(volume, scale);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetDensityScale);

extern "C" VLM_API vlm_int hxHeteroVolumeSetEmissionGrid(vlm_hetero_volume volume, vlm_grid grid) {
  return vlmHeteroVolumeSetEmissionGrid(volume, grid);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetEmissionGrid);

extern "C" VLM_API vlm_int hxHeteroVolumeSetEmissionLookup(vlm_hetero_volume volume, const vlm_float* values,
                                                           vlm_uint count) {
  return vlmHeteroVolumeSetEmissionLookup(volume, values, count);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetEmissionLookup);

extern "C" VLM_API vlm_int hxHeteroVolumeSetEmissionScale(vlm_hetero_volume volume, vlm_float scale) {
  return vlmHeteroVolumeSetEmissionScale(volume, scale);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetEmissionScale);

extern "C" VLM_API vlm_int hxHeteroVolumeSetTransform(vlm_hetero_volume volume, vlm_int transpose,
                                                      const vlm_float* transform) {
  return vlmHeteroVolumeSetTransform(volume, transpose, transform);
}
VLM_SAME_SIGNATURE(HeteroVolumeSetTransform);

extern "C" VLM_API vlm_int hxIESLightSetImageFromFile(vlm_light light, const vlm_char* imagePath, vlm_int nx,
                                                      vlm_int ny) {
  return vlmIESLightSetImageFromFile(light, imagePath, nx, ny);
}
VLM_SAME_SIGNATURE(IESLightSetImageFromFile);

extern "C" VLM_API vlm_int hxIESLightSetImageFromIESdata(vlm_light light, const vlm_char* iesData, vlm_int nx,
                                                         vlm_int ny) {
  return vlmIESLightSetImageFromIESdata(light, iesData, nx, ny);
}
VLM_SAME_SIGNATURE(IESLightSetImageFromIESdata);

extern "C" VLM_API vlm_int hxIESLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return vlmIESLightSetRadiantPower3f(light, r, g, b);
}
VLM_SAME_SIGNATURE(IESLightSetRadiantPower3f);

extern "C" VLM_API vlm_int hxImageGetInfo(vlm_image image, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlmImageGetInfo(image, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(ImageGetInfo);

extern "C" VLM_API vlm_int hxImageSetFilter(vlm_image image, vlm_uint type) { return vlmImageSetFilter(image, type); }
VLM_SAME_SIGNATURE(ImageSetFilter);

extern "C" VLM_API vlm_int hxImageSetGamma(vlm_image image, vlm_float gamma) { return vlmImageSetGamma(image, gamma); }
VLM_SAME_SIGNATURE(ImageSetGamma);

extern "C" VLM_API vlm_int hxImageSetMipmapEnabled(vlm_image image, vlm_int enabled) {
  return vlmImageSetMipmapEnabled(image, enabled);
}
VLM_SAME_SIGNATURE(ImageSetMipmapEnabled);

extern "C" VLM_API vlm_int hxImageSetWrap(vlm_image image, vlm_uint type) { return vlmImageSetWrap(image, type); }
VLM_SAME_SIGNATURE(ImageSetWrap);

extern "C" VLM_API vlm_int hxInstanceGetBaseShape(vlm_shape shape, vlm_shape* out_shape) {
  return vlmInstanceGetBaseShape(shape, out_shape);
}
VLM_SAME_SIGNATURE(InstanceGetBaseShape);

extern "C" VLM_API vlm_int hxLightGetInfo(vlm_light light, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlmLightGetInfo(light, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(LightGetInfo);

extern "C" VLM_API vlm_int hxLightSetGroupId(vlm_light light, vlm_uint groupId) {
  return vlmLightSetGroupId(light, groupId);
}
VLM_SAME_SIGNATURE(LightSetGroupId);

extern "C" VLM_API vlm_int hxLightSetTransform(vlm_light light, vlm_int transpose, const vlm_float* transform) {
  return vlmLightSetTransform(light, transpose, transform);
}
VLM_SAME_SIGNATURE(LightSetTransform);

extern "C" VLM_API vlm_int hxMaterialNodeBake(vlm_material_node node, vlm_uint a1, vlm_uint a2, vlm_int a3, vlm_int a4,
                                              vlm_int a5, vlm_int a6, vlm_int a7, vlm_int a8, void* output) {
  return vlmMaterialNodeBake(node, a1, a2, a3, a4, a5, a6, a7, a8, output);
}
VLM_SAME_SIGNATURE(MaterialNodeBake);

extern "C" VLM_API vlm_int hxMaterialNodeGetInfo(vlm_material_node node, vlm_uint info, size_t size, void* data,
                                                 size_t* size_ret) {
  return vlmMaterialNodeGetInfo(node, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(MaterialNodeGetInfo);

extern "C" VLM_API vlm_int hxMaterialNodeGetInputInfo(vlm_material_node node, vlm_int input_idx, vlm_uint info,
                                                      size_t size, void* data, size_t* size_ret) {
  return vlmMaterialNodeGetInputInfo(node, input_idx, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(MaterialNodeGetInputInfo);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputBufferData(vlm_material_node node, const vlm_char* name,
                                                            vlm_buffer buffer) {
  return vlmMaterialNodeSetInputBufferData(node, name, buffer);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputBufferData);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputF(vlm_material_node node, const vlm_char* name, vlm_float x,
                                                   vlm_float y, vlm_float z, vlm_float w) {
  return vlmMaterialNodeSetInputF(node, name, x, y, z, w);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputF);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputFByKey(vlm_material_node node, vlm_uint key, vlm_float x, vlm_float y,
                                                        vlm_float z, vlm_float w) {
  return vlmMaterialNodeSetInputFByKey(node, key, x, y, z, w);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputFByKey);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputImageData(vlm_material_node node, const vlm_char* name,
                                                           vlm_image image) {
  return vlmMaterialNodeSetInputImageData(node, name, image);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputImageData);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputImageDataByKey(vlm_material_node node, vlm_uint key, vlm_image image) {
  return vlmMaterialNodeSetInputImageDataByKey(node, key, image);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputImageDataByKey);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputN(vlm_material_node node, const vlm_char* name,
                                                   vlm_material_node input) {
  return vlmMaterialNodeSetInputN(node, name, input);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputN);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputNByKey(vlm_material_node node, vlm_uint key, vlm_material_node input) {
  return vlmMaterialNodeSetInputNByKey(node, key, input);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputNByKey);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputU(vlm_material_node node, const vlm_char* name, vlm_uint value) {
  return vlmMaterialNodeSetInputU(node, name, value);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputU);

extern "C" VLM_API vlm_int hxMaterialNodeSetInputUByKey(vlm_material_node node, vlm_uint key, vlm_uint value) {
  return vlmMaterialNodeSetInputUByKey(node, key, value);
}
VLM_SAME_SIGNATURE(MaterialNodeSetInputUByKey);

extern "C" VLM_API vlm_int hxMaterialSystemCreateNode(vlm_material_system matsys, vlm_uint type,
                                                      vlm_material_node* out_node) {
  return vlmMaterialSystemCreateNode(matsys, type, out_node);
}
VLM_SAME_SIGNATURE(MaterialSystemCreateNode);

extern "C" VLM_API vlm_int hxMaterialSystemGetSize(void* handle, vlm_int* out_size) {
  return vlmMaterialSystemGetSize(handle, out_size);
}
VLM_SAME_SIGNATURE(MaterialSystemGetSize);

extern "C" VLM_API vlm_int hxMeshGetInfo(vlm_shape mesh, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlmMeshGetInfo(mesh, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(MeshGetInfo);

extern "C" VLM_API vlm_int hxMeshPolygonGetInfo(vlm_shape mesh, size_t polygon_index, vlm_uint info, size_t size,
                                                void* data, size_t* size_ret) {
  return vlmMeshPolygonGetInfo(mesh, polygon_index, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(MeshPolygonGetInfo);

extern "C" VLM_API vlm_int hxObjectDelete(void* obj) { return vlmObjectDelete(obj); }
VLM_SAME_SIGNATURE(ObjectDelete);

extern "C" VLM_API vlm_int hxObjectSetName(void* node, const vlm_char* name) { return vlmObjectSetName(node, name); }
VLM_SAME_SIGNATURE(ObjectSetName);

extern "C" VLM_API vlm_int hxPointLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return vlmPointLightSetRadiantPower3f(light, r, g, b);
}
VLM_SAME_SIGNATURE(PointLightSetRadiantPower3f);

extern "C" VLM_API vlm_int hxPostEffectGetInfo(vlm_post_effect effect, vlm_uint info, size_t size, void* data,
                                               size_t* size_ret) {
  return vlmPostEffectGetInfo(effect, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(PostEffectGetInfo);

extern "C" VLM_API vlm_int hxPostEffectSetParameter1f(vlm_post_effect effect, const vlm_char* name, vlm_float x) {
  return vlmPostEffectSetParameter1f(effect, name, x);
}
VLM_SAME_SIGNATURE(PostEffectSetParameter1f);

extern "C" VLM_API vlm_int hxPostEffectSetParameter1u(vlm_post_effect effect, const vlm_char* name, vlm_uint x) {
  return vlmPostEffectSetParameter1u(effect, name, x);
}
VLM_SAME_SIGNATURE(PostEffectSetParameter1u);

extern "C" VLM_API vlm_int hxPostEffectSetParameter3f(vlm_post_effect effect, const vlm_char* name, vlm_float x,
                                                      vlm_float y, vlm_float z) {
  return vlmPostEffectSetParameter3f(effect, name, x, y, z);
}
VLM_SAME_SIGNATURE(PostEffectSetParameter3f);

extern "C" VLM_API vlm_int hxPostEffectSetParameter4f(vlm_post_effect effect, const vlm_char* name, vlm_float x,
                                                      vlm_float y, vlm_float z, vlm_float w) {
  return vlmPostEffectSetParameter4f(effect, name, x, y, z, w);
}
VLM_SAME_SIGNATURE(PostEffectSetParameter4f);

extern "C" VLM_API vlm_int hxRegisterPlugin(const vlm_char* path) { return vlmRegisterPlugin(path); }
VLM_SAME_SIGNATURE(RegisterPlugin);

extern "C" VLM_API vlm_int hxSceneAttachCurve(vlm_scene scene, vlm_curve curve) {
  return vlmSceneAttachCurve(scene, curve);
}
VLM_SAME_SIGNATURE(SceneAttachCurve);

extern "C" VLM_API vlm_int hxSceneAttachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume) {
  return vlmSceneAttachHeteroVolume(scene, heteroVolume);
}
VLM_SAME_SIGNATURE(SceneAttachHeteroVolume);

extern "C" VLM_API vlm_int hxSceneAttachLight(vlm_scene scene, vlm_light light) {
  return vlmSceneAttachLight(scene, light);
}
VLM_SAME_SIGNATURE(SceneAttachLight);

extern "C" VLM_API vlm_int hxSceneAttachShape(vlm_scene scene, vlm_shape shape) {
  return vlmSceneAttachShape(scene, shape);
}
VLM_SAME_SIGNATURE(SceneAttachShape);

extern "C" VLM_API vlm_int hxSceneClear(vlm_scene scene) { return vlmSceneClear(scene); }
VLM_SAME_SIGNATURE(SceneClear);

extern "C" VLM_API vlm_int hxSceneDetachCurve(vlm_scene scene, vlm_curve curve) {
  return vlmSceneDetachCurve(scene, curve);
}
VLM_SAME_SIGNATURE(SceneDetachCurve);

extern "C" VLM_API vlm_int hxSceneDetachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume) {
  return vlmSceneDetachHeteroVolume(scene, heteroVolume);
}
VLM_SAME_SIGNATURE(SceneDetachHeteroVolume);

extern "C" VLM_API vlm_int hxSceneDetachLight(vlm_scene scene, vlm_light light) {
  return vlmSceneDetachLight(scene, light);
}
VLM_SAME_SIGNATURE(SceneDetachLight);

extern "C" VLM_API vlm_int hxSceneDetachShape(vlm_scene scene, vlm_shape shape) {
  return vlmSceneDetachShape(scene, shape);
}
VLM_SAME_SIGNATURE(SceneDetachShape);

extern "C" VLM_API vlm_int hxSceneGetBackgroundImage(vlm_scene scene, vlm_image* out_image) {
  return vlmSceneGetBackgroundImage(scene, out_image);
}
VLM_SAME_SIGNATURE(SceneGetBackgroundImage);

extern "C" VLM_API vlm_int hxSceneGetCamera(vlm_scene scene, vlm_camera* out_camera) {
  return vlmSceneGetCamera(scene, out_camera);
}
VLM_SAME_SIGNATURE(SceneGetCamera);

extern "C" VLM_API vlm_int hxSceneGetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light* out_light) {
  return vlmSceneGetEnvironmentOverride(scene, overrride, out_light);
}
VLM_SAME_SIGNATURE(SceneGetEnvironmentOverride);

extern "C" VLM_API vlm_int hxSceneGetInfo(vlm_scene scene, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlmSceneGetInfo(scene, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(SceneGetInfo);

extern "C" VLM_API vlm_int hxSceneSetBackgroundImage(vlm_scene scene, vlm_image image) {
  return vlmSceneSetBackgroundImage(scene, image);
}
VLM_SAME_SIGNATURE(SceneSetBackgroundImage);

extern "C" VLM_API vlm_int hxSceneSetCamera(vlm_scene scene, vlm_camera camera) {
  return vlmSceneSetCamera(scene, camera);
}
VLM_SAME_SIGNATURE(SceneSetCamera);

extern "C" VLM_API vlm_int hxSceneSetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light light) {
  return vlmSceneSetEnvironmentOverride(scene, overrride, light);
}
VLM_SAME_SIGNATURE(SceneSetEnvironmentOverride);

extern "C" VLM_API vlm_int hxShapeAutoAdaptSubdivisionFactor(vlm_shape shape, vlm_framebuffer framebuffer,
                                                             vlm_camera camera, vlm_int factor) {
  return vlmShapeAutoAdaptSubdivisionFactor(shape, framebuffer, camera, factor);
}
VLM_SAME_SIGNATURE(ShapeAutoAdaptSubdivisionFactor);

extern "C" VLM_API vlm_int hxShapeGetInfo(vlm_shape shape, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlmShapeGetInfo(shape, info, size, data, size_ret);
}
VLM_SAME_SIGNATURE(ShapeGetInfo);

extern "C" VLM_API vlm_int hxShapeSetAngularMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z,
                                                   vlm_float w) {
  return vlmShapeSetAngularMotion(shape, x, y, z, w);
}
VLM_SAME_SIGNATURE(ShapeSetAngularMotion);

extern "C" VLM_API vlm_int hxShapeSetColor(vlm_shape shape, vlm_float r, vlm_float g, vlm_float b) {
  return vlmShapeSetColor(shape, r, g, b);
}
VLM_SAME_SIGNATURE(ShapeSetColor);

extern "C" VLM_API vlm_int hxShapeSetDisplacementMaterial(vlm_shape shape, vlm_material_node material) {
  return vlmShapeSetDisplacementMaterial(shape, material);
}
VLM_SAME_SIGNATURE(ShapeSetDisplacementMaterial);

extern "C" VLM_API vlm_int hxShapeSetDisplacementScale(vlm_shape shape, vlm_float minscale, vlm_float maxscale) {
  return vlmShapeSetDisplacementScale(shape, minscale, maxscale);
}
VLM_SAME_SIGNATURE(ShapeSetDisplacementScale);

extern "C" VLM_API vlm_int hxShapeSetHeteroVolume(vlm_shape shape, vlm_hetero_volume heteroVolume) {
  return vlmShapeSetHeteroVolume(shape, heteroVolume);
}
VLM_SAME_SIGNATURE(ShapeSetHeteroVolume);

extern "C" VLM_API vlm_int hxShapeSetLayerMask(vlm_shape shape, vlm_uint layer) {
  return vlmShapeSetLayerMask(shape, layer);
}
VLM_SAME_SIGNATURE(ShapeSetLayerMask);

extern "C" VLM_API vlm_int hxShapeSetLightGroupID(vlm_shape shape, vlm_uint lightGroupID) {
  return vlmShapeSetLightGroupID(shape, lightGroupID);
}
VLM_SAME_SIGNATURE(ShapeSetLightGroupID);

extern "C" VLM_API vlm_int hxShapeSetLinearMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z) {
  return vlmShapeSetLinearMotion(shape, x, y, z);
}
VLM_SAME_SIGNATURE(ShapeSetLinearMotion);

extern "C" VLM_API vlm_int hxShapeSetMaterial(vlm_shape shape, vlm_material_node material) {
  return vlmShapeSetMaterial(shape, material);
}
VLM_SAME_SIGNATURE(ShapeSetMaterial);

extern "C" VLM_API vlm_int hxShapeSetMaterialFaces(vlm_shape shape, vlm_material_node material,
                                                   const vlm_int* face_indices, size_t num_faces) {
  return vlmShapeSetMaterialFaces(shape, material, face_indices, num_faces);
}
VLM_SAME_SIGNATURE(ShapeSetMaterialFaces);

extern "C" VLM_API vlm_int hxShapeSetMaterialId(vlm_shape shape, vlm_int id) {
  return vlmShapeSetMaterialId(shape, id);
}
VLM_SAME_SIGNATURE(ShapeSetMaterialId);

extern "C" VLM_API vlm_int hxShapeSetObjectGroupID(vlm_shape shape, vlm_uint objectGroupID) {
  return vlmShapeSetObjectGroupID(shape, objectGroupID);
}
VLM_SAME_SIGNATURE(ShapeSetObjectGroupID);

extern "C" VLM_API vlm_int hxShapeSetScaleMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z) {
  return vlmShapeSetScaleMotion(shape, x, y, z);
}
VLM_SAME_SIGNATURE(ShapeSetScaleMotion);

extern "C" VLM_API vlm_int hxShapeSetShadowCatcher(vlm_shape shape, vlm_int shadowCatcher) {
  return vlmShapeSetShadowCatcher(shape, shadowCatcher);
}
VLM_SAME_SIGNATURE(ShapeSetShadowCatcher);

extern "C" VLM_API vlm_int hxShapeSetSubdivisionBoundaryInterop(vlm_shape shape, vlm_uint type) {
  return vlmShapeSetSubdivisionBoundaryInterop(shape, type);
}
VLM_SAME_SIGNATURE(ShapeSetSubdivisionBoundaryInterop);

extern "C" VLM_API vlm_int hxShapeSetSubdivisionCreaseWeight(vlm_shape shape, vlm_float factor) {
  return vlmShapeSetSubdivisionCreaseWeight(shape, factor);
}
VLM_SAME_SIGNATURE(ShapeSetSubdivisionCreaseWeight);

extern "C" VLM_API vlm_int hxShapeSetSubdivisionFactor(vlm_shape shape, vlm_uint factor) {
  return vlmShapeSetSubdivisionFactor(shape, factor);
}
VLM_SAME_SIGNATURE(ShapeSetSubdivisionFactor);

extern "C" VLM_API vlm_int hxShapeSetTransform(vlm_shape shape, vlm_int transpose, const vlm_float* transform) {
  return vlmShapeSetTransform(shape, transpose, transform);
}
VLM_SAME_SIGNATURE(ShapeSetTransform);

extern "C" VLM_API vlm_int hxShapeSetUseParentTransform(vlm_shape shape, vlm_uint useParentTransform) {
  return vlmShapeSetUseParentTransform(shape, useParentTransform);
}
VLM_SAME_SIGNATURE(ShapeSetUseParentTransform);

extern "C" VLM_API vlm_int hxShapeSetVisibility(vlm_shape shape, vlm_int visible) {
  return vlmShapeSetVisibility(shape, visible);
}
VLM_SAME_SIGNATURE(ShapeSetVisibility);

extern "C" VLM_API vlm_int hxShapeSetVisibilityFlag(vlm_shape shape, vlm_uint visibilityFlag, vlm_int visible) {
  return vlmShapeSetVisibilityFlag(shape, visibilityFlag, visible);
}
VLM_SAME_SIGNATURE(ShapeSetVisibilityFlag);

extern "C" VLM_API vlm_int hxShapeSetVisibilityFlags(vlm_shape shape, vlm_uint visibilityFlags) {
  return vlmShapeSetVisibilityFlags(shape, visibilityFlags);
}
VLM_SAME_SIGNATURE(ShapeSetVisibilityFlags);

extern "C" VLM_API vlm_int hxShapeSetVisibilityInSpecular(vlm_shape shape, vlm_int visible) {
  return vlmShapeSetVisibilityInSpecular(shape, visible);
}
VLM_SAME_SIGNATURE(ShapeSetVisibilityInSpecular);

extern "C" VLM_API vlm_int hxShapeSetVolumeMaterial(vlm_shape shape, vlm_material_node material) {
  return vlmShapeSetVolumeMaterial(shape, material);
}
VLM_SAME_SIGNATURE(ShapeSetVolumeMaterial);

extern "C" VLM_API vlm_int hxSkyLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  return vlmSkyLightAttachPortal(scene, light, portal);
}
VLM_SAME_SIGNATURE(SkyLightAttachPortal);

extern "C" VLM_API vlm_int hxSkyLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  return vlmSkyLightDetachPortal(scene, light, portal);
}
VLM_SAME_SIGNATURE(SkyLightDetachPortal);

extern "C" VLM_API vlm_int hxSkyLightSetAlbedo(vlm_light light, vlm_float albedo) {
  return vlmSkyLightSetAlbedo(light, albedo);
}
VLM_SAME_SIGNATURE(SkyLightSetAlbedo);

extern "C" VLM_API vlm_int hxSkyLightSetDirection(vlm_light light, vlm_float x, vlm_float y, vlm_float z) {
  return vlmSkyLightSetDirection(light, x, y, z);
}
VLM_SAME_SIGNATURE(SkyLightSetDirection);

extern "C" VLM_API vlm_int hxSkyLightSetScale(vlm_light light, vlm_float scale) {
  return vlmSkyLightSetScale(light, scale);
}
VLM_SAME_SIGNATURE(SkyLightSetScale);

extern "C" VLM_API vlm_int hxSkyLightSetTurbidity(vlm_light light, vlm_float turbidity) {
  return vlmSkyLightSetTurbidity(light, turbidity);
}
VLM_SAME_SIGNATURE(SkyLightSetTurbidity);

extern "C" VLM_API vlm_int hxSpotLightSetConeShape(vlm_light light, vlm_float iangle, vlm_float oangle) {
  return vlmSpotLightSetConeShape(light, iangle, oangle);
}
VLM_SAME_SIGNATURE(SpotLightSetConeShape);

extern "C" VLM_API vlm_int hxSpotLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return vlmSpotLightSetRadiantPower3f(light, r, g, b);
}
VLM_SAME_SIGNATURE(SpotLightSetRadiantPower3f);
