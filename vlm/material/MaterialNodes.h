// Material nodes as the library keeps them: creation with the inputs of their type, and the
// internal by-key input setters that the by-name and by-key exports run on.
#pragma once

#include <Vlm/VelkorLumetra.h>

#include <cstdint>
#include <map>

#include "PropertyTypes.h"
#include "tables/InputNames.h"

namespace vlm {

constexpr HalvexSG::PropertyKey kMaterialNodeTypeKey = 0x1101;  // unsigned: VLM_MATERIAL_NODE_*
// A material node's material system; on a material system, its type (unsigned).
constexpr HalvexSG::PropertyKey kMaterialSystemKey = 0x1102;
constexpr HalvexSG::PropertyKey kStandardComponentsKey = static_cast<HalvexSG::PropertyKey>(-9);
constexpr HalvexSG::PropertyKey kConstantValueKey = VLM_MATERIAL_INPUT_VALUE;

// Key -9 of a standard material: its nine component nodes, itself included.
using StandardComponentMap = std::map<StandardMaterialComponent, void*>;

// Creates a material node of a valid type other than the standard material in the material
// system's context: the inputs of the type with their defaults, the twelve raster inputs and the
// links; counts the type's inputs in the context's key 343. Another type throws HxException
// VLM_ERROR_INVALID_PARAMETER "Invalid material type" naming the material system, and no node
// remains.
Node* CreateMaterialNode(Node* materialSystem, std::uint32_t type);

// The type a node answers: a blend node carrying the standard flag is a standard material.
std::uint32_t ReportedMaterialNodeType(Node* node);
bool IsStandardMaterial(Node* node);

// Internal by-key setters. Each returns a status and never throws; a key the node lacks gives
// VLM_ERROR_INVALID_PARAMETER, an input of another value type VLM_ERROR_INVALID_PARAMETER_TYPE
// (neither traced), an HxException is traced under the setter's name and returned as its code.
//
// Four floats: stored in a constant-texture node's own input; on any other node held by a new
// constant-texture node that is connected to the input (on a standard material: to the input of
// the component node the key stands for) and listed as that node's implicit node.
vlm_int MaterialNodeSetInputFByKeyImpl(void* node, vlm_uint key, float x, float y, float z, float w);
vlm_int MaterialNodeSetInputUByKeyImpl(void* node, vlm_uint key, vlm_uint value);
// Connects a node (any kind, or null). An implicit node the input held is deleted; connecting the
// implicit node the input already holds changes nothing. On a standard material every key but
// VLM_MATERIAL_INPUT_WEIGHT goes to its component node.
vlm_int MaterialNodeSetInputNByKeyImpl(void* node, vlm_uint key, void* input);
vlm_int MaterialNodeSetInputImageDataByKeyImpl(void* node, vlm_uint key, void* image);
vlm_int MaterialNodeSetInputBufferDataByKey(void* node, vlm_uint key, void* buffer);

}  // namespace vlm
