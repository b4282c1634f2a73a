/*
 * Uber materials built from material nodes of the rendering library.
 *
 * A context belongs to one material system of the library; each of its materials is a layered
 * surface (base, scattering or refraction, reflection, coating, emission) described by numbered
 * parameters 256 to 306. Commit builds the material's nodes in the material system from the
 * parameters set so far; the surface node, made with the material, stays the same node for the
 * material's whole life and always carries the last committed surface.
 *
 * Every function returns a vlm_int status: VLM_SUCCESS, VLM_ERROR_INVALID_PARAMETER for a null out
 * pointer, a parameter number outside 256..306, a material kind other than 1 or a value that is
 * not finite; VLM_ERROR_INVALID_OBJECT for a context or material handle that is not alive (or a
 * material of another context); otherwise the status of the failing library call. A failing call
 * changes nothing.
 *
 * Parameters (F: four floats, U: an unsigned value, N: a material node, null to detach; a colour or
 * weight parameter takes F or N):
 *   256 base colour, 257 base weight, 258 base roughness, 259 base normal,
 *   260 reflection colour, 261 reflection weight, 262 reflection roughness, 263 reflection
 *   anisotropy, 264 anisotropy rotation, 265 reflection mode (U: 1 dielectric, 2 metallic),
 *   266 reflection IOR (mode 1) or metalness (mode 2), 268 reflection normal,
 *   269 refraction colour, 270 refraction weight, 271 refraction roughness, 272 refraction IOR,
 *   273 refraction normal, 274 thin surface, 277 caustics,
 *   278 coating colour, 279 coating weight, 280 coating roughness, 281 coating mode, 282 coating
 *   IOR, 284 coating normal, 285 coating transmission colour, 286 coating thickness,
 *   287 sheen colour, 288 sheen tint, 289 sheen weight,
 *   290 emission colour, 292 emission mode (U: 1 on), 300 scattering weight, 301 scattering
 *   colour, 306 emission weight.
 * The other numbers of the range are stored and not used.
 */
#ifndef VLMSUPPORT_VLMSUPPORT_H
#define VLMSUPPORT_VLMSUPPORT_H

#include <Vlm/VelkorLumetra.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct vlmx_context_t* vlmx_context;
typedef struct vlmx_material_t* vlmx_material;

#define VLMX_MATERIAL_UBER 1
#define VLMX_PARAMETER_FIRST 256
#define VLMX_PARAMETER_LAST 306

/* A context on a material system; the flags are kept and not used (callers pass 1). */
VLM_API vlm_int vlmxCreateContext(vlm_material_system matsys, vlm_uint flags, vlmx_context* out_context);
/* Deletes the context with every material still alive in it. */
VLM_API vlm_int vlmxDeleteContext(vlmx_context context);

/* kind VLMX_MATERIAL_UBER; the material's surface node is made at once. */
VLM_API vlm_int vlmxCreateMaterial(vlmx_context context, vlm_uint kind, vlmx_material* out_material);
/* Deletes the material and every node it made, its surface node among them. */
VLM_API vlm_int vlmxMaterialDelete(vlmx_context context, vlmx_material material);

VLM_API vlm_int vlmxMaterialSetParameterF(vlmx_context context, vlmx_material material, vlm_uint number, vlm_float x,
                                          vlm_float y, vlm_float z, vlm_float w);
VLM_API vlm_int vlmxMaterialSetParameterU(vlmx_context context, vlmx_material material, vlm_uint number,
                                          vlm_uint value);
VLM_API vlm_int vlmxMaterialSetParameterN(vlmx_context context, vlmx_material material, vlm_uint number,
                                          vlm_material_node node);

/* Builds the material's nodes from the parameters; the nodes of the last commit are replaced. */
VLM_API vlm_int vlmxMaterialCommit(vlmx_context context, vlmx_material material);
/* The material's surface node (also before the first commit: it then carries no surface). */
VLM_API vlm_int vlmxMaterialGetSurfaceNode(vlmx_context context, vlmx_material material,
                                           vlm_material_node* out_node);

#ifdef __cplusplus
}
#endif

#endif
