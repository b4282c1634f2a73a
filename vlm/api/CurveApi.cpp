// Curves: their creation from the caller's arrays (copied into memory the new node owns), their
// material and transform, and their information query.

#include <cstdint>
#include <cstring>
#include <memory>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "model/CheckedSize.h"
#include "model/CreationExport.h"
#include "model/MeshGeometry.h"
#include "model/ObjectCreation.h"

using vlm::Node;

namespace {

using Key = HalvexSG::PropertyKey;

// Creates curve nodes and answers queries about them, with every value kept as a property of the
// node under a numeric key. Creation checks the sizes and pointers, copies the caller's arrays,
// stores the copies on a new node and hands it out last. The query reads the same keys back, so a
// change to a key or a value type in one must be made in the other. The material and transform
// setters pass their work to shared helpers that store under the two keys below.
constexpr Key kCurveTransform = 0x403;
constexpr Key kMaterial = 0x404;

}  // namespace

extern "C" {

// The control points are stored as count x stride bytes; only the bytes up to the end of the
// last point are read from the caller (the rest of the last stride is zero).
VLM_API vlm_int vlmContextCreateCurve(vlm_context context, vlm_curve* out_curve, size_t num_controlPoints,
                                      const vlm_float* controlPointsData, vlm_int controlPointsStride,
                                      size_t num_indices, vlm_uint curveCount, const vlm_uint* indicesData,
                                      const vlm_float* radius, const vlm_float* textureUV,
                                      const vlm_int* segmentPerCurve) {
  const char* const name = "vlmContextCreateCurve";
  // Cleared before any check runs, so a caller that ignores the returned status finds null, not a
  // stale handle. A null out_curve is only skipped here; it is reported further down, once the
  // context is known to be valid and can carry the error.
  if (out_curve != nullptr) {
    *out_curve = nullptr;
  }
  return vlm::Guard({name, context}, [&] {
    {
      // The lock has its own block, so it is released before the checks and the copying and is
      // taken again for the call record. The heading is written before validation, so a refused
      // call still leaves it in the trace.
      vlm::TracerLock lock;
      HxApiTracer& t = HxApiTracer::Instance();
      if (t.IsActive()) {
        t.Write("\r\n//Curve creation\r\n");
        t.Flush();
      }
    }
    vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
    Node* contextNode = vlm::AsNode(context);
    vlm::CheckOutPointer(out_curve, contextNode);
    // Each point is at least three 4-byte floats, hence 12 bytes. This bound also rules out zero
    // and negative strides, which the cast to unsigned and the subtraction in pointsRead below
    // rely on.
    if (controlPointsStride < 12) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid controlPointsStride", contextNode);
    }
    // Must come before the count below, which reads the array. With no curves the pointer may be
    // null.
    if (curveCount != 0 && segmentPerCurve == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    std::uint64_t segments = 0;
    if (!vlm::CountFaceCorners(segmentPerCurve, curveCount, segments)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid segmentPerCurve", contextNode);
    }
    // Every segment needs four indices: two curves of 2 and 3 segments give segments = 5, so
    // num_indices must be at least 20. Extra indices are accepted. The division test comes first
    // so that 4 * segments cannot wrap and let a short index array through.
    if (segments > UINT64_MAX / 4 || num_indices < 4 * segments) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "sum of 'segmentPerCurve' elements must correspond to 'num_indices'",
                contextNode);
    }
    std::uint64_t pointBytes = 0;
    std::uint64_t indexBytes = 0;
    std::uint64_t uvBytes = 0;
    // Sizes are worked out in 64 bits before anything is allocated: stride bytes per point, 4 per
    // index and 8 (two floats) per curve for the texture coordinates.
    if (!vlm::CheckedByteCount(num_controlPoints, static_cast<std::uint64_t>(controlPointsStride), pointBytes) ||
        !vlm::CheckedByteCount(num_indices, 4, indexBytes) || !vlm::CheckedByteCount(curveCount, 8, uvBytes)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid curve size", contextNode);
    }
    // A null array is an error only when its count is not zero. Texture coordinates are left out
    // of this test because they are optional.
    if ((num_controlPoints != 0 && controlPointsData == nullptr) || (num_indices != 0 && indicesData == nullptr) ||
        (curveCount != 0 && radius == nullptr)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    // The last point counts for 12 bytes, not a full stride: 3 points with stride 16 take 48
    // bytes, of which 48 - 16 + 12 = 44 are read. Zero points are handled apart, since the
    // subtraction would wrap.
    const std::uint64_t pointsRead = num_controlPoints == 0 ? 0 : pointBytes - controlPointsStride + 12;
    // The copies are made before the node exists, so a failure while copying leaves no half-filled
    // curve behind. In each call the second argument is the size of the copy and the third the
    // bytes taken from the caller.
    auto points = vlm::SharedCopy<unsigned char>(controlPointsData, pointBytes, pointsRead);
    auto indices = vlm::SharedCopy<unsigned char>(indicesData, indexBytes, indexBytes);
    auto radii = vlm::SharedCopy<float>(radius, 4ull * curveCount, 4ull * curveCount);
    auto segmentCopy = vlm::SharedCopy<int>(segmentPerCurve, 4ull * curveCount, 4ull * curveCount);
    vlm::SharedFloats uv;
    if (textureUV != nullptr) {
      uv = vlm::SharedCopy<float>(textureUV, uvBytes, uvBytes);
    }
    // The callback fills in the new node. The properties share ownership of the copies, so the
    // arrays outlive this call whatever the caller does with its own.
    Node* curve = vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::Curve, [&](Node* node) {
      node->SetProperty<vlm::UInt64>(0x830, num_controlPoints);
      node->SetProperty<vlm::SharedBytes>(0x831, points);
      node->SetProperty<int>(0x832, controlPointsStride);
      node->SetProperty<vlm::UInt64>(0x833, num_indices);
      node->SetProperty<vlm::SharedBytes>(0x834, indices);
      node->SetProperty<vlm::SharedFloats>(0x835, radii);
      // The property is left unset without texture coordinates; the query tests it for null and
      // then reports a size of 0.
      if (uv) {
        node->SetProperty<vlm::SharedFloats>(0x836, uv);
      }
      node->SetProperty<unsigned int>(0x837, curveCount);
      node->SetProperty<vlm::SharedInts>(0x838, segmentCopy);
    });
    // Held to the end of the body, so the data blocks, the new handle and the call line stay
    // together when several threads record. The blocks go first because the call refers to them by
    // the names pData1 to pData5.
    vlm::TracerLock lock;
    if (HxApiTracer::Instance().IsActive()) {
      HxApiTracer& t = HxApiTracer::Instance();
      // Every array as a data block of the bytes read from the caller (the control points up to
      // the end of the last one), the texture coordinates none when there are none.
      t.WriteDataBlock(controlPointsData, static_cast<std::size_t>(pointsRead), "pData1");
      t.WriteDataBlock(indicesData, static_cast<std::size_t>(indexBytes), "pData2");
      t.WriteDataBlock(radius, static_cast<std::size_t>(4ull * curveCount), "pData3");
      t.WriteDataBlock(textureUV, static_cast<std::size_t>(uvBytes), "pData4");
      t.WriteDataBlock(segmentPerCurve, static_cast<std::size_t>(4ull * curveCount), "pData5");
      vlm::TraceNewHandle(vlm::kCreatedCurve, curve);
      using Array = HxApiTracer::ArrayType;
      // The arguments must follow the order of the function's signature, which is why curveCount
      // stands before the index array.
      t.Write("status = ");
      t.BeginCall(name);
      t.WriteHandle(context);
      t.WriteSeparator();
      vlm::TraceOutHandle(vlm::kCreatedCurve, curve);
      t.WriteSeparator();
      t.WriteSizeT(num_controlPoints);
      t.WriteSeparator();
      t.WriteArrayArgument(Array::kFloat, "pData1");
      t.WriteSeparator();
      t.WriteInt(controlPointsStride);
      t.WriteSeparator();
      t.WriteSizeT(num_indices);
      t.WriteSeparator();
      t.WriteUInt(curveCount);
      t.WriteSeparator();
      t.WriteArrayArgument(Array::kUInt, "pData2");
      t.WriteSeparator();
      t.WriteArrayArgument(Array::kFloat, "pData3");
      t.WriteSeparator();
      t.WriteArrayArgument(Array::kFloat, "pData4");
      t.WriteSeparator();
      t.WriteArrayArgument(Array::kInt, "pData5");
      t.EndCall();
      vlm::TraceNameLine(vlm::kCreatedCurve, curve);
    }
    *out_curve = curve;
  });
}

// Accepts every kind that has a material (curves, meshes and instances); it does not touch a
// mesh's per-face materials.
VLM_API vlm_int vlmCurveSetMaterial(vlm_curve curve, vlm_material_node material) {
  return vlm::StoreLinkExport("vlmCurveSetMaterial", curve, {NodeTypes::Curve, NodeTypes::Mesh, NodeTypes::Instance},
                              kMaterial, material, NodeTypes::MaterialNode, false, vlm::trace::Handle{material});
}

// Unlike the material setter, this accepts curves only.
VLM_API vlm_int vlmCurveSetTransform(vlm_curve curve, vlm_int transpose, const vlm_float* transform) {
  return vlm::StoreTransformExport("vlmCurveSetTransform", curve, NodeTypes::Curve, kCurveTransform, transpose, transform);
}

// Answers in two steps that switch on the same key: the first finds the byte count, the second
// writes the value. A new array key needs a case in both.
VLM_API vlm_int vlmCurveGetInfo(vlm_curve curve, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmCurveGetInfo", curve, vlm::kInfoQuery},
      [&] {
        vlm::CheckHandles({vlm::Required(curve, NodeTypes::Curve)});
        Node* node = vlm::AsNode(curve);
        // Widened to 64 bits so the products below cannot wrap. For 3 curves the radii and the
        // segment counts take 12 bytes each and the texture coordinates 24.
        const vlm::UInt64 curves = node->GetProperty<unsigned int>(0x837);
        std::uint64_t count = 0;
        switch (info) {
          case 0x831:
            // The size of the whole stored copy, including the zero bytes after the last point: 3
            // points with stride 16 answer 48 bytes although 44 were read at creation. The product
            // was already checked when the curve was created.
            count = node->GetProperty<vlm::UInt64>(0x830) *
                    static_cast<std::uint64_t>(node->GetProperty<int>(0x832));
            break;
          case 0x834:
            count = 4 * node->GetProperty<vlm::UInt64>(0x833);
            break;
          case 0x835:
          case 0x838:
            count = 4 * curves;
            break;
          case 0x836:
            count = node->GetProperty<vlm::SharedFloats>(0x836) ? 8 * curves : 0;
            break;
          default:
            count = vlm::StoredInfoSize(node, info);
            break;
        }
        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            // This key and the next are those of kCurveTransform and kMaterial, so the query
            // returns what the setters stored.
            case 0x403:
              vlm::WriteStoredValue<VelkorLumetra::matrix>(out, node, info);
              break;
            case 0x404:
              vlm::WriteStoredValue<vlm::NodeRef>(out, node, info);
              break;
            case 0x830:
            case 0x833:
              vlm::WriteStoredValue<vlm::UInt64>(out, node, info);
              break;
            case 0x832:
              vlm::WriteStoredValue<int>(out, node, info);
              break;
            case 0x837:
              vlm::WriteStoredValue<unsigned int>(out, node, info);
              break;
            case 0x831:
            case 0x834:
              std::memcpy(out, node->GetProperty<vlm::SharedBytes>(info).get(), count);
              break;
            case 0x835:
            case 0x836: {
              const vlm::SharedFloats& values = node->GetProperty<vlm::SharedFloats>(info);
              // Absent texture coordinates have no array to copy from, so nothing is written for
              // them.
              if (values && count != 0) {
                std::memcpy(out, values.get(), count);
              }
              break;
            }
            case 0x838:
              std::memcpy(out, node->GetProperty<vlm::SharedInts>(info).get(), count);
              break;
            case VLM_OBJECT_NAME:
              vlm::WriteObjectName(out, node);
              break;
            default:
              // Reached by a key that got through the size step but has no writer here.
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
          }
        });
      },
      curve, vlm::trace::ShapeInfo{info}, size);
}

}  // extern "C"
