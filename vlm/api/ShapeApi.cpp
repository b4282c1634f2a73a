// Shape exports: the settings meshes and instances share, per-face materials, visibility, the
// shape information query and the renderer's choice of a subdivision factor.

#include <cmath>
#include <cstring>
#include <vector>

#include <Vlm/Math/mathutils.h>
#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "model/FaceMaterialChange.h"
#include "model/ShapeInfo.h"

using VelkorLumetra::float2;
using VelkorLumetra::float3;
using vlm::Node;

namespace {

using Key = HalvexSG::PropertyKey;

// Node kinds that the exports below accept as a shape. vlmShapeSetMaterialId passes its own wider
// list, which also admits curves, so a kind added here does not reach that export.
const vlm::Kinds kShapes{NodeTypes::Mesh, NodeTypes::Instance};

// The nine visibility flags, in the order vlmShapeSetVisibility sets them.
constexpr Key kVisibilityFlags[] = {VLM_SHAPE_VISIBILITY_PRIMARY_ONLY_FLAG, VLM_SHAPE_VISIBILITY_SHADOW,
                                    VLM_SHAPE_VISIBILITY_REFLECTION,        VLM_SHAPE_VISIBILITY_REFRACTION,
                                    VLM_SHAPE_VISIBILITY_TRANSPARENT,       VLM_SHAPE_VISIBILITY_DIFFUSE,
                                    VLM_SHAPE_VISIBILITY_GLOSSY_REFLECTION, VLM_SHAPE_VISIBILITY_GLOSSY_REFRACTION,
                                    VLM_SHAPE_VISIBILITY_LIGHT};
// Both keys must also stand in kVisibilityFlags, because SetVisibilityGroup sends each one through
// vlmShapeSetVisibilityFlag, which refuses a key outside that list.
constexpr Key kSpecularFlags[] = {VLM_SHAPE_VISIBILITY_REFLECTION, VLM_SHAPE_VISIBILITY_REFRACTION};

// Compares against the list and not a key range, so a new flag can be set only once it is added to
// kVisibilityFlags; vlmShapeSetVisibility then sets it as well.
bool IsVisibilityFlag(vlm_uint key) {
  for (Key k : kVisibilityFlags) {
    if (k == key) {
      return true;
    }
  }
  return false;
}

// Stores one value on a mesh or instance. The stored value and the traced arguments are passed
// separately because they can differ: vlmShapeSetLinearMotion stores a four-component vector but
// traces x, y and z. T is deduced from the value, so the argument's type must fit the property
// behind the key.
template <class T, class... TraceArgs>
vlm_int StoreShapeValue(const char* name, vlm_shape shape, Key key, T value, const TraceArgs&... traceArgs) {
  return vlm::StoreValueExport(name, shape, kShapes, key, std::move(value), traceArgs...);
}

// A material-like link of a shape: null or a node of `kind`.
vlm_int StoreShapeLink(const char* name, vlm_shape shape, void* target, NodeTypes kind, Key key) {
  // The target goes in twice, as the link to store and as the handle to trace. It arrives as
  // void*, so only `kind` tells a material from a hetero volume, and each caller must name the
  // right one.
  return vlm::StoreLinkExport(name, shape, kShapes, key, target, kind, false, vlm::trace::Handle{target});
}

// Sets each flag in order through vlmShapeSetVisibilityFlag (not traced itself); the first
// failure ends the loop with "error" (the flags set before it stay set).
template <std::size_t N>
vlm_int SetVisibilityGroup(const char* name, vlm_shape shape, const Key (&flags)[N], vlm_int visible) {
  return vlm::RunExport(
      {name, shape},
      [&] {
        bool failed = false;
        {
          // The guard lives only in this inner block, around the exports called from here, and has
          // ended by the time the error below is thrown for the outer call.
          vlm::NestedCall nested;
          for (Key flag : flags) {
            if (vlmShapeSetVisibilityFlag(shape, flag, visible) != VLM_SUCCESS) {
              failed = true;
              break;
            }
          }
        }
        // The inner status is reduced to a yes or no, so the error thrown here is the same
        // whichever one the flag call returned.
        if (failed) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "error", nullptr);
        }
      },
      shape, visible != 0);
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmShapeSetTransform(vlm_shape shape, vlm_int transpose, const vlm_float* transform) {
  return vlm::StoreTransformExport("vlmShapeSetTransform", shape, kShapes, VLM_SHAPE_TRANSFORM, transpose, transform);
}

// Stores the material, then empties a mesh's per-face materials when it has any.
VLM_API vlm_int vlmShapeSetMaterial(vlm_shape shape, vlm_material_node material) {
  // A later call wipes face materials set earlier, so a caller who wants both must set the shape's
  // material first and the faces after it. A null material wipes them too.
  return vlm::RunExport(
      {"vlmShapeSetMaterial", shape},
      [&] {
        vlm::CheckHandles({vlm::Required(shape, kShapes), vlm::Optional(material, NodeTypes::MaterialNode)});
        Node* node = vlm::AsNode(shape);
        vlm::CheckSameContext(node, vlm::AsNode(material));
        vlm::StoreLink(node, VLM_SHAPE_MATERIAL, vlm::AsNode(material));
        // The kind is tested first, so the face table is read on meshes only. A table that is
        // already empty is not written again, which avoids a needless property change.
        if (node->GetType() == NodeTypes::Mesh &&
            !node->GetProperty<vlm::NodeByIntMap>(VLM_SHAPE_MATERIALS_PER_FACE).empty()) {
          node->SetProperty<vlm::NodeByIntMap>(VLM_SHAPE_MATERIALS_PER_FACE, vlm::NodeByIntMap());
        }
      },
      shape, vlm::trace::Handle{material});
}

// Meshes only. The material is null or a material node, and every face index lies below the
// mesh's face count; all is checked before anything changes.
VLM_API vlm_int vlmShapeSetMaterialFaces(vlm_shape shape, vlm_material_node material, const vlm_int* face_indices,
                                         size_t num_faces) {
  return vlm::RunExport(
      {"vlmShapeSetMaterialFaces", shape},
      [&] {
        // The shape is checked alone first because its type must be read before the material is
        // looked at: an instance is refused with its own message even when the material handle is
        // bad too.
        vlm::CheckHandles({vlm::Required(shape, kShapes)});
        Node* node = vlm::AsNode(shape);
        if (node->GetProperty<unsigned int>(VLM_SHAPE_TYPE) != 1) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Can't apply material per faces for instances.", node);
        }
        vlm::CheckHandles({vlm::Required(shape, kShapes), vlm::Optional(material, NodeTypes::MaterialNode)});
        vlm::CheckSameContext(node, vlm::AsNode(material));
        // A null index array is accepted when num_faces is zero; both loops then do nothing and
        // the table is stored again with the same entries.
        if (num_faces != 0 && face_indices == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", node);
        }
        // Exclusive upper bound for an index: with 12 faces, 0 to 11 pass and 12 is refused.
        const vlm::UInt64 faceCount = node->GetProperty<vlm::UInt64>(0x501);
        // A full pass before the first write, so a bad index at the end of the list cannot leave
        // earlier faces changed.
        for (size_t i = 0; i < num_faces; ++i) {
          if (face_indices[i] < 0 || static_cast<vlm::UInt64>(face_indices[i]) >= faceCount) {
            VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid face index", node);
          }
        }
        // The table assignments below do not go through StoreLink as vlmShapeSetMaterial does, so
        // the link to the material is noted separately here.
        vlm::NoteLink(node, vlm::AsNode(material));
        // This is a reference to the stored table and not a copy. The loop edits it in place, and
        // the SetProperty call after it passes the change on.
        vlm::NodeByIntMap& table = node->GetProperty<vlm::NodeByIntMap>(VLM_SHAPE_MATERIALS_PER_FACE);
        for (size_t i = 0; i < num_faces; ++i) {
          // Faces that are not listed keep their entries. A repeated index assigns the same
          // material again, and a null material is stored as the face's entry, not removed from
          // the table.
          table[face_indices[i]] = vlm::AsNode(material);
        }
        // Describes just this edit, next to the full table, for the code that handles the property
        // change. It is a local built on the caller's index array, so its address must not be kept
        // after the call.
        FaceMaterialChange change{face_indices, num_faces, vlm::AsNode(material)};
        node->SetProperty<vlm::NodeByIntMap>(VLM_SHAPE_MATERIALS_PER_FACE, table, &change);
      },
      shape, vlm::trace::Handle{material}, vlm::trace::IntArray{face_indices, num_faces}, num_faces);
}

// Unlike vlmShapeSetMaterial, this leaves a mesh's per-face materials alone.
VLM_API vlm_int vlmShapeSetVolumeMaterial(vlm_shape shape, vlm_material_node material) {
  return StoreShapeLink("vlmShapeSetVolumeMaterial", shape, material, NodeTypes::MaterialNode,
                        VLM_SHAPE_VOLUME_MATERIAL);
}

VLM_API vlm_int vlmShapeSetDisplacementMaterial(vlm_shape shape, vlm_material_node material) {
  return StoreShapeLink("vlmShapeSetDisplacementMaterial", shape, material, NodeTypes::MaterialNode,
                        VLM_SHAPE_DISPLACEMENT_MATERIAL);
}

VLM_API vlm_int vlmShapeSetHeteroVolume(vlm_shape shape, vlm_hetero_volume heteroVolume) {
  return StoreShapeLink("vlmShapeSetHeteroVolume", shape, heteroVolume, NodeTypes::HeteroVolume,
                        VLM_SHAPE_HETERO_VOLUME);
}

VLM_API vlm_int vlmShapeSetLinearMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z) {
  return StoreShapeValue("vlmShapeSetLinearMotion", shape, VLM_SHAPE_LINEAR_MOTION, float3(x, y, z, 0.0f), x, y, z);
}

// x, y and z form the axis; w is stored beside them and does not enter the length test. The axis
// is not normalized, so (0, 0, 2) is stored as it is.
VLM_API vlm_int vlmShapeSetAngularMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z, vlm_float w) {
  return vlm::RunExport(
      {"vlmShapeSetAngularMotion", shape},
      [&] {
        vlm::CheckHandles({vlm::Required(shape, kShapes)});
        Node* node = vlm::AsNode(shape);
        // A value that is not finite is refused first: a NaN axis would pass the length test.
        const float values[4] = {x, y, z, w};
        vlm::CheckFinite(values, 4, node);
        // The axis needs a length of at least 0.001. For (0.0005, 0, 0) the root is 0.0005 and the
        // call is refused; (0, 0, 1) gives 1 and passes.
        if (std::sqrt(x * x + y * y + z * z) < 0.001f) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
        }
        node->SetProperty<float3>(VLM_SHAPE_ANGULAR_MOTION, float3(x, y, z, w));
      },
      shape, x, y, z, w);
}

VLM_API vlm_int vlmShapeSetScaleMotion(vlm_shape shape, vlm_float x, vlm_float y, vlm_float z) {
  return StoreShapeValue("vlmShapeSetScaleMotion", shape, VLM_SHAPE_SCALE_MOTION, float3(x, y, z, 1.0f), x, y, z);
}

VLM_API vlm_int vlmShapeSetColor(vlm_shape shape, vlm_float r, vlm_float g, vlm_float b) {
  return StoreShapeValue("vlmShapeSetColor", shape, 0x41A, float3(r, g, b, 0.0f), r, g, b);
}

VLM_API vlm_int vlmShapeSetDisplacementScale(vlm_shape shape, vlm_float minscale, vlm_float maxscale) {
  return StoreShapeValue("vlmShapeSetDisplacementScale", shape, VLM_SHAPE_DISPLACEMENT_SCALE,
                         float2(minscale, maxscale), minscale, maxscale);
}

// Writes the same property that vlmShapeAutoAdaptSubdivisionFactor has the renderer fill, so the
// later of the two calls decides the value.
VLM_API vlm_int vlmShapeSetSubdivisionFactor(vlm_shape shape, vlm_uint factor) {
  return StoreShapeValue("vlmShapeSetSubdivisionFactor", shape, VLM_SHAPE_SUBDIVISION_FACTOR, factor, factor);
}

VLM_API vlm_int vlmShapeSetSubdivisionCreaseWeight(vlm_shape shape, vlm_float factor) {
  return StoreShapeValue("vlmShapeSetSubdivisionCreaseWeight", shape, VLM_SHAPE_SUBDIVISION_CREASEWEIGHT, factor,
                         factor);
}

VLM_API vlm_int vlmShapeSetSubdivisionBoundaryInterop(vlm_shape shape, vlm_uint type) {
  return StoreShapeValue("vlmShapeSetSubdivisionBoundaryInterop", shape, VLM_SHAPE_SUBDIVISION_BOUNDARYINTEROP, type,
                         type);
}

VLM_API vlm_int vlmShapeSetLayerMask(vlm_shape shape, vlm_uint layer) {
  return StoreShapeValue("vlmShapeSetLayerMask", shape, VLM_SHAPE_LAYER_MASK, layer, layer);
}

VLM_API vlm_int vlmShapeSetObjectGroupID(vlm_shape shape, vlm_uint objectGroupID) {
  return StoreShapeValue("vlmShapeSetObjectGroupID", shape, VLM_SHAPE_OBJECT_GROUP_ID, objectGroupID, objectGroupID);
}

VLM_API vlm_int vlmShapeSetLightGroupID(vlm_shape shape, vlm_uint lightGroupID) {
  return StoreShapeValue("vlmShapeSetLightGroupID", shape, VLM_SHAPE_LIGHT_GROUP_ID, lightGroupID, lightGroupID);
}

// The integer is stored as passed, so a 5 stays a 5, while the trace shows only whether it was
// non-zero.
VLM_API vlm_int vlmShapeSetShadowCatcher(vlm_shape shape, vlm_int shadowCatcher) {
  return StoreShapeValue("vlmShapeSetShadowCatcher", shape, VLM_SHAPE_SHADOW_CATCHER_FLAG, shadowCatcher,
                         shadowCatcher != 0);
}

VLM_API vlm_int vlmShapeSetMaterialId(vlm_shape shape, vlm_int id) {
  return vlm::StoreValueExport("vlmShapeSetMaterialId", shape,
                               vlm::Kinds({NodeTypes::Mesh, NodeTypes::Instance, NodeTypes::Curve}), 0x425, id, id);
}

// Stores the whole word in one property, without the key check that single flags go through. The
// cast to a signed type affects only the traced argument.
VLM_API vlm_int vlmShapeSetVisibilityFlags(vlm_shape shape, vlm_uint visibilityFlags) {
  return StoreShapeValue("vlmShapeSetVisibilityFlags", shape, 0x416, visibilityFlags,
                         static_cast<vlm_int>(visibilityFlags));
}

VLM_API vlm_int vlmShapeSetUseParentTransform(vlm_shape shape, vlm_uint useParentTransform) {
  return StoreShapeValue("vlmShapeSetUseParentTransform", shape, 0x417, useParentTransform, useParentTransform);
}

// The flag key is checked before the shape.
VLM_API vlm_int vlmShapeSetVisibilityFlag(vlm_shape shape, vlm_uint visibilityFlag, vlm_int visible) {
  return vlm::RunExport(
      {"vlmShapeSetVisibilityFlag", shape},
      [&] {
        // The caller's number is used below as a property key, so without this test the export
        // could write an int to properties that are not visibility flags.
        if (!IsVisibilityFlag(visibilityFlag)) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "bad flag argument", nullptr);
        }
        vlm::CheckHandles({vlm::Required(shape, kShapes)});
        vlm::AsNode(shape)->SetProperty<int>(visibilityFlag, visible);
      },
      shape, vlm::trace::ShapeInfo{visibilityFlag}, visible != 0);
}

VLM_API vlm_int vlmShapeSetVisibility(vlm_shape shape, vlm_int visible) {
  return SetVisibilityGroup("vlmShapeSetVisibility", shape, kVisibilityFlags, visible);
}

// Changes reflection and refraction only; the glossy pair and the remaining flags keep their
// values.
VLM_API vlm_int vlmShapeSetVisibilityInSpecular(vlm_shape shape, vlm_int visible) {
  return SetVisibilityGroup("vlmShapeSetVisibilityInSpecular", shape, kSpecularFlags, visible);
}

VLM_API vlm_int vlmShapeGetInfo(vlm_shape shape, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmShapeGetInfo", shape, vlm::kInfoQuery},
      [&] {
        vlm::CheckHandles({vlm::Required(shape, kShapes)});
        Node* node = vlm::AsNode(shape);
        // The length is settled before the writer below is handed over, and the writer has to
        // produce that many bytes. A new key therefore needs both a size in ShapeInfoSize and a
        // case in the switch.
        const std::uint64_t count = vlm::ShapeInfoSize(node, info);
        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            case VLM_SHAPE_TYPE:
              // Only meshes and instances pass the handle check, so a node that is not a mesh is
              // an instance here.
              vlm::WriteValue<vlm_uint>(out, node->GetType() == NodeTypes::Mesh ? 1u : 2u);
              break;
            case VLM_SHAPE_TRANSFORM:
              vlm::WriteStoredValue<VelkorLumetra::matrix>(out, node, info);
              break;
            case VLM_SHAPE_MATERIAL:
            case VLM_SHAPE_VOLUME_MATERIAL:
            case VLM_SHAPE_DISPLACEMENT_MATERIAL:
            case VLM_SHAPE_HETERO_VOLUME:
              vlm::WriteStoredValue<vlm::NodeRef>(out, node, info);
              break;
            case VLM_SHAPE_LINEAR_MOTION: {
              // Works on a copy, so clearing w changes the answer and not the stored vector.
              float3 v = node->GetProperty<float3>(info);
              v.w = 0.0f;
              vlm::WriteValue<float3>(out, v);
              break;
            }
            case VLM_SHAPE_ANGULAR_MOTION:
              vlm::WriteStoredValue<float3>(out, node, info);
              break;
            case VLM_SHAPE_SHADOW_FLAG:
              // This key is an alias: the answer comes from the shadow visibility property, the
              // one vlmShapeSetVisibilityFlag writes.
              vlm::WriteStoredValue<int>(out, node, VLM_SHAPE_VISIBILITY_SHADOW);
              break;
            case VLM_SHAPE_SUBDIVISION_FACTOR:
            case VLM_SHAPE_OBJECT_GROUP_ID:
            case VLM_SHAPE_SUBDIVISION_BOUNDARYINTEROP:
            case 0x417:
            case VLM_SHAPE_LAYER_MASK:
            case VLM_SHAPE_LIGHT_GROUP_ID:
              vlm::WriteStoredValue<unsigned int>(out, node, info);
              break;
            case VLM_SHAPE_DISPLACEMENT_SCALE:
              vlm::WriteStoredValue<float2>(out, node, info);
              break;
            case VLM_SHAPE_SUBDIVISION_CREASEWEIGHT:
              vlm::WriteStoredValue<float>(out, node, info);
              break;
            case VLM_SHAPE_MATERIALS_PER_FACE: {
              // The map is not one run of bytes, so it is flattened first. The copy uses the
              // block's own size, which means ShapeInfoSize must report the same length for the
              // same table.
              const std::vector<unsigned char> block =
                  vlm::BuildFaceMaterialBlock(node->GetProperty<vlm::NodeByIntMap>(info));
              std::memcpy(out, block.data(), block.size());
              break;
            }
            case VLM_OBJECT_NAME:
              vlm::WriteObjectName(out, node);
              break;
            default:
              // The range test takes in each key numbered from shadow to light, so a property
              // added between them must also be stored as an int.
              if (info == VLM_SHAPE_VISIBILITY_PRIMARY_ONLY_FLAG || info == VLM_SHAPE_SHADOW_CATCHER_FLAG ||
                  (info >= VLM_SHAPE_VISIBILITY_SHADOW && info <= VLM_SHAPE_VISIBILITY_LIGHT)) {
                vlm::WriteStoredValue<int>(out, node, info);
                break;
              }
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
          }
        });
      },
      shape, vlm::trace::ShapeInfo{info}, size);
}

// The renderer computes the factor and writes it into the shape's VLM_SHAPE_SUBDIVISION_FACTOR.
VLM_API vlm_int vlmShapeAutoAdaptSubdivisionFactor(vlm_shape shape, vlm_framebuffer framebuffer, vlm_camera camera,
                                                   vlm_int factor) {
  return vlm::RunExport(
      {"vlmShapeAutoAdaptSubdivisionFactor", shape},
      [&] {
        vlm::CheckHandles({vlm::Required(shape, kShapes), vlm::Required(framebuffer, NodeTypes::FrameBuffer),
                           vlm::Required(camera, NodeTypes::Camera)});
        Node* node = vlm::AsNode(shape);
        Node* context = vlm::OwningContext(node);
        // The shape's context is the reference for the other two. A shape without one is refused
        // as well, since otherwise three null contexts would compare equal and pass.
        if (context == nullptr || vlm::OwningContext(vlm::AsNode(framebuffer)) != context ||
            vlm::OwningContext(vlm::AsNode(camera)) != context) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "different context ptr", node);
        }
        vlm::ActiveRenderer renderer = vlm::RequireActiveRenderer(node);
        // The renderer takes the camera before the framebuffer, the reverse of this export's own
        // parameters; both are plain nodes here, so a swap would still compile.
        renderer->ShapeAutoAdaptSubdivisionFactor(node, vlm::AsNode(camera), vlm::AsNode(framebuffer), factor);
      },
      shape, vlm::trace::Handle{framebuffer}, vlm::trace::Handle{camera}, factor);
}

}  // extern "C"
