// Meshes and instances: their creation from the caller's arrays (which are copied into memory the
// new node owns) and the queries that belong to one of these kinds.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "model/CheckedSize.h"
#include "model/CreationExport.h"
#include "model/MeshArrays.h"
#include "model/MeshGeometry.h"
#include "model/ObjectCreation.h"
#include "model/OwnedBlocks.h"
#include "model/ShapeInfo.h"

using vlm::AttributeArray;
using vlm::Node;

namespace {

using Key = HalvexSG::PropertyKey;

// ---- Mesh creation -------------------------------------------------------------------------

// One caller array before copying.
AttributeArray Array(const void* data, std::uint64_t elementSize, vlm_int stride, std::uint64_t count, int kind) {
  AttributeArray a;
  a.data = data;
  a.elementSize = elementSize;
  a.stride = stride;
  a.count = count;
  // The kind is the row number in kVertexKeys or kIndexKeys, and it has to survive the copying
  // because it decides which properties the array ends up in.
  a.kind = kind;
  return a;
}

// What a mesh-creating export hands to the common part.
struct MeshInput {
  // The order is fixed as positions, normals, then texture coordinates. CreateMeshNode goes by the
  // kind of an entry, but TraceMeshCreation goes by its position in the list, so the two have to
  // agree.
  std::vector<AttributeArray> vertexArrays;
  std::vector<AttributeArray> indexArrays;  // counts are filled in from the face corners
  // Still the caller's memory, like the data pointers in the lists above; valid only while the
  // export runs.
  const vlm_int* faceVertexCounts = nullptr;
  std::uint64_t faceCount = 0;
  bool withSecondSet = false;     // index arrays of kind 3 are stored (the Ex forms)
  bool withDimension = false;     // 0x518 is stored (the Ex2 form)
  // Floats per texture coordinate, 2 or 3. It sets the element size of the coordinate arrays in
  // the Ex forms.
  vlm_uint dimension = 2;
  int texCoordLayers = 0;                    // the Ex forms' layer count, as given (for the trace)
  const vlm_mesh_info* meshInfo = nullptr;   // the Ex2 form's list, as given (for the trace)
};

// Keys of each array kind: {data, stride, count} of a vertex array and {data, stride} of an
// index array.
struct VertexKeys {
  Key data, stride, count;
};
// Rows by kind: positions, normals, first and second texture-coordinate set. The keys of the
// fourth row do not continue the numbering of the first three, so they cannot be computed from the
// kind.
constexpr VertexKeys kVertexKeys[4] = {{0x505, 0x50C, 0x502}, {0x506, 0x50D, 0x503}, {0x507, 0x50E, 0x504},
                                       {0x514, 0x516, 0x513}};
constexpr Key kIndexKeys[4][2] = {{0x508, 0x50F}, {0x509, 0x510}, {0x50A, 0x511}, {0x515, 0x517}};

// Checks the sizes, copies every array once into blocks the mesh owns and creates the mesh.
Node* CreateMeshNode(Node* contextNode, MeshInput input) {
  // Without faces the array may be null; with faces it is needed to know how long the index arrays
  // are.
  if (input.faceCount != 0 && input.faceVertexCounts == nullptr) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
  }
  std::uint64_t corners = 0;
  // The face sizes add up to the number of corners: a triangle and a quad, 3 and 4, make 7, and
  // every index array is then read as 7 entries.
  if (!vlm::CountFaceCorners(input.faceVertexCounts, input.faceCount, corners)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid num_face_vertices", contextNode);
  }
  for (AttributeArray& a : input.indexArrays) {
    // Callers give no length for index arrays, so it is set here before anything is copied.
    // 'input' is this function's own copy, so the counts do not reach the MeshInput of the caller,
    // and TraceMeshCreation works them out again.
    a.count = corners;
  }
  std::uint64_t faceBytes = 0;
  // Guards the byte count of the face sizes before it is narrowed for the copy. A face count of 2
  // to the power of 62, times 4, would wrap around to 0 in 64 bits and pass for an empty array.
  if (!vlm::CheckedProduct({input.faceCount, 4}, faceBytes) ||
      faceBytes > static_cast<std::uint64_t>(PTRDIFF_MAX)) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid num_face_vertices", contextNode);
  }

  // Shared so that the node can keep the blocks alive after this function returns. If a later step
  // throws before the node has taken its share, the last reference goes with this frame.
  auto owned = std::make_shared<vlm::HxOwnedBlocks>();
  std::vector<AttributeArray> vertices;
  std::vector<AttributeArray> indices;
  try {
    // The results point into the owned blocks, while the entries of 'input' go on pointing at the
    // caller's arrays. The properties below have to be filled from the results, or the mesh would
    // refer to memory it does not own.
    vertices = vlm::CopyAttributeSpans(input.vertexArrays, *owned);
    indices = vlm::CopyAttributeSpans(input.indexArrays, *owned);
  } catch (const HxException& e) {
    // The copying code does not know the context, so its error is raised again with the same code
    // and text and the context attached.
    VLM_THROW(e.GetErrorCode(), e.what(), contextNode);
  }
  int* faceCounts = nullptr;
  if (input.faceVertexCounts != nullptr) {
    faceCounts = reinterpret_cast<int*>(owned->Copy(input.faceVertexCounts, static_cast<std::size_t>(faceBytes)));
  }

  return vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::Mesh, [&](Node* node) {
    // The node takes its share of the blocks before it is given pointers into them.
    vlm::SetOwnedBlocks(node, owned);
    for (const AttributeArray& a : vertices) {
      const VertexKeys& k = kVertexKeys[a.kind];
      // The cast removes a const that comes from the type of AttributeArray; the memory behind it
      // is the mesh's own copy.
      node->SetProperty<vlm::FloatArrayRef>(k.data, static_cast<float*>(const_cast<void*>(a.data)));
      node->SetProperty<vlm::UInt64>(k.stride, static_cast<vlm::UInt64>(a.stride));
      node->SetProperty<vlm::UInt64>(k.count, a.count);
    }
    for (const AttributeArray& a : indices) {
      if (a.kind == 3 && !input.withSecondSet) {
        continue;
      }
      node->SetProperty<vlm::IntArrayRef>(kIndexKeys[a.kind][0], static_cast<int*>(const_cast<void*>(a.data)));
      node->SetProperty<vlm::UInt64>(kIndexKeys[a.kind][1], static_cast<vlm::UInt64>(a.stride));
    }
    // Stored even when null, so the key exists on a mesh without faces and vlmMeshPolygonGetInfo
    // can test the pointer.
    node->SetProperty<vlm::IntArrayRef>(0x512, faceCounts);
    node->SetProperty<vlm::UInt64>(0x501, input.faceCount);
    // A mesh made by the other two forms does not get this key at all, even though its coordinates
    // have a dimension too.
    if (input.withDimension) {
      node->SetProperty<unsigned int>(0x518, input.dimension);
    }
  });
}

// Records one caller array as the data block `variable` and returns its byte length.
std::uint64_t TraceMeshArray(HxApiTracer& t, AttributeArray a, std::uint64_t count, const char* variable) {
  a.count = count;
  std::uint64_t length = 0;
  // A null array, or one whose length cannot be computed, is recorded as an empty block, so the
  // variable exists and the later arguments keep their numbering.
  if (a.data == nullptr || !vlm::AttributeByteLength(a, length)) {
    length = 0;
  }
  t.WriteDataBlock(a.data, static_cast<std::size_t>(length), variable);
  return length;
}

// Records a mesh creation: every array as a data block, the call with its counts and strides, the
// new handle and its naming line. The plain form keeps its arrays in pData1 to pData7 in parameter
// order; the Ex forms keep positions and normals in pData1 and pData2, the texture-coordinate sets
// in the lists ppData1 (coordinates) and ppData2 (indices), their counts and strides in pData3 to
// pData5, the position and normal indices in pData6 and pData7 and the face sizes in pData8. The
// per-vertex flags, which a mesh does not use, are replayed as none.
void TraceMeshCreation(const char* name, vlm_context context, Node* mesh, const MeshInput& input) {
  HxApiTracer& t = HxApiTracer::Instance();
  if (!t.IsActive()) {
    return;
  }
  std::uint64_t corners = 0;
  // The result is not examined because CreateMeshNode has already accepted the same counts.
  vlm::CountFaceCorners(input.faceVertexCounts, input.faceCount, corners);
  const std::uint64_t faceBytes = input.faceVertexCounts != nullptr ? input.faceCount * 4 : 0;
  const bool plainForm = !input.withSecondSet;
  // The local arrays below have two entries, so the layer count is held between 0 and 2 whatever
  // was stored for the trace.
  const int layers = plainForm ? 0 : std::max(0, std::min(2, input.texCoordLayers));
  std::uint64_t bytes = 0;
  if (plainForm) {
    static const char* const kVertexData[3] = {"pData1", "pData2", "pData3"};
    static const char* const kIndexData[3] = {"pData4", "pData5", "pData6"};
    for (int k = 0; k < 3; ++k) {
      bytes += TraceMeshArray(t, input.vertexArrays[k], input.vertexArrays[k].count, kVertexData[k]);
    }
    for (int k = 0; k < 3; ++k) {
      bytes += TraceMeshArray(t, input.indexArrays[k], corners, kIndexData[k]);
    }
    t.WriteDataBlock(input.faceVertexCounts, static_cast<std::size_t>(faceBytes), "pData7");
  } else {
    bytes += TraceMeshArray(t, input.vertexArrays[0], input.vertexArrays[0].count, "pData1");
    bytes += TraceMeshArray(t, input.vertexArrays[1], input.vertexArrays[1].count, "pData2");
    const void* uvBlocks[2] = {nullptr, nullptr};
    std::size_t uvSizes[2] = {0, 0};
    const void* uvIndexBlocks[2] = {nullptr, nullptr};
    std::size_t uvIndexSizes[2] = {0, 0};
    std::size_t uvCounts[2] = {0, 0};
    vlm_int uvStrides[2] = {0, 0};
    vlm_int uvIndexStrides[2] = {0, 0};
    for (int k = 0; k < layers; ++k) {
      // Entries 0 and 1 are positions and normals, so the coordinate set k is found at 2 + k in
      // both lists.
      AttributeArray coords = input.vertexArrays[2 + k];
      AttributeArray coordIndices = input.indexArrays[2 + k];
      // The stored count is still 0 at this point, and the index block would come out empty
      // without this.
      coordIndices.count = corners;
      std::uint64_t length = 0;
      uvBlocks[k] = coords.data;
      uvSizes[k] = coords.data != nullptr && vlm::AttributeByteLength(coords, length) ? length : 0;
      uvIndexBlocks[k] = coordIndices.data;
      uvIndexSizes[k] = coordIndices.data != nullptr && vlm::AttributeByteLength(coordIndices, length) ? length : 0;
      bytes += uvSizes[k] + uvIndexSizes[k];
      uvCounts[k] = static_cast<std::size_t>(coords.count);
      uvStrides[k] = static_cast<vlm_int>(coords.stride);
      uvIndexStrides[k] = static_cast<vlm_int>(coordIndices.stride);
    }
    t.WriteDataBlockArray(uvBlocks, uvSizes, static_cast<std::size_t>(layers), "ppData1");
    t.WriteDataBlockArray(uvIndexBlocks, uvIndexSizes, static_cast<std::size_t>(layers), "ppData2");
    // Only the entries of existing layers are written: one layer gives one count and one of each
    // stride, no layer gives empty blocks.
    t.WriteDataBlock(uvCounts, layers * sizeof(std::size_t), "pData3");
    t.WriteDataBlock(uvStrides, layers * sizeof(vlm_int), "pData4");
    t.WriteDataBlock(uvIndexStrides, layers * sizeof(vlm_int), "pData5");
    bytes += TraceMeshArray(t, input.indexArrays[0], corners, "pData6");
    bytes += TraceMeshArray(t, input.indexArrays[1], corners, "pData7");
    t.WriteDataBlock(input.faceVertexCounts, static_cast<std::size_t>(faceBytes), "pData8");
    // Written ahead of the call, which refers to the list by name. For the Ex form the list is
    // null.
    t.DeclareMeshInfo(input.meshInfo);
  }
  // The sum covers the mesh arrays and the face sizes, not the small blocks that hold counts and
  // strides.
  bytes += faceBytes;
  t.Write("//Mesh creation\r\n//size in data file for this mesh: %llu\r\n", static_cast<unsigned long long>(bytes));
  // The handle variable has to be declared before the call, because the call takes it as its out
  // argument.
  vlm::TraceNewHandle(vlm::kCreatedShape, mesh);
  t.Write("status = ");
  t.BeginCall(name);
  t.WriteHandle(context);
  t.WriteSeparator();
  using Array = HxApiTracer::ArrayType;
  // A vertex array: data, count, stride.
  auto vertexArray = [&](const AttributeArray& a, const char* data) {
    t.WriteArrayArgument(Array::kFloat, data);
    t.WriteSeparator();
    t.WriteSizeT(static_cast<std::size_t>(a.count));
    t.WriteSeparator();
    t.WriteInt(static_cast<vlm_int>(a.stride));
    t.WriteSeparator();
  };
  // An index array: data, stride.
  auto indexArray = [&](const AttributeArray& a, const char* data) {
    t.WriteArrayArgument(Array::kInt, data);
    t.WriteSeparator();
    t.WriteInt(static_cast<vlm_int>(a.stride));
    t.WriteSeparator();
  };
  if (plainForm) {
    vertexArray(input.vertexArrays[0], "pData1");
    vertexArray(input.vertexArrays[1], "pData2");
    vertexArray(input.vertexArrays[2], "pData3");
    indexArray(input.indexArrays[0], "pData4");
    indexArray(input.indexArrays[1], "pData5");
    indexArray(input.indexArrays[2], "pData6");
    t.WriteArrayArgument(Array::kInt, "pData7");
  } else {
    vertexArray(input.vertexArrays[0], "pData1");
    vertexArray(input.vertexArrays[1], "pData2");
    // Three arguments in one piece, with their own separators, which is why no separator is
    // written after it.
    t.Write("(const vlm_int*)NULL,(size_t)0,(vlm_int)0,");
    t.WriteInt(input.texCoordLayers);
    t.WriteSeparator();
    // Evaluated by the replayed program: without layers the list is empty and has no first element
    // to point at, so NULL is passed.
    t.WriteArrayArgument(Array::kFloatList, "ppData1.size() > 0 ? &ppData1[0] : NULL");
    t.WriteSeparator();
    t.WriteArrayArgument(Array::kSize, "pData3");
    t.WriteSeparator();
    t.WriteArrayArgument(Array::kInt, "pData4");
    t.WriteSeparator();
    // The arguments follow the parameter order of the export, not the numbers of the blocks;
    // pData5, the strides of the coordinate indices, therefore comes after pData6 and pData7.
    indexArray(input.indexArrays[0], "pData6");
    indexArray(input.indexArrays[1], "pData7");
    t.WriteArrayArgument(Array::kIntList, "ppData2.size() > 0 ? &ppData2[0] : NULL");
    t.WriteSeparator();
    t.WriteArrayArgument(Array::kInt, "pData5");
    t.WriteSeparator();
    t.WriteArrayArgument(Array::kInt, "pData8");
  }
  t.WriteSeparator();
  t.WriteSizeT(static_cast<std::size_t>(input.faceCount));
  t.WriteSeparator();
  // Only the Ex2 form has this parameter; writing it for the others would give the replayed call
  // one argument too many.
  if (input.withDimension) {
    t.WriteMeshInfoArgument(input.meshInfo);
    t.WriteSeparator();
  }
  vlm::TraceOutHandle(vlm::kCreatedShape, mesh);
  t.EndCall();
  vlm::TraceNameLine(vlm::kCreatedShape, mesh);
}

// The common part of the three mesh-creating exports, after their own argument checks.
vlm_int MeshExport(const char* name, vlm_context context, vlm_shape* out_mesh, MeshInput& input) {
  return vlm::Guard({name, context}, [&] {
    // Held from the checks to the end of the trace, so that the many lines of one mesh stay
    // together.
    vlm::TracerLock lock;
    vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
    Node* contextNode = vlm::AsNode(context);
    // Comes after the context check, since the failure is attached to the context.
    vlm::CheckOutPointer(out_mesh, contextNode);
    Node* mesh = CreateMeshNode(contextNode, input);
    // Reads the caller's arrays once more, which is possible because the export has not returned
    // yet. If the creation throws, nothing is recorded and the caller's pointer keeps the null it
    // was given.
    TraceMeshCreation(name, context, mesh, input);
    *out_mesh = mesh;
  });
}

// The arguments of the Ex forms: up to two texture-coordinate sets, each given as one entry of
// five arrays. Fails before anything is traced.
vlm_int MeshExExport(const char* name, vlm_context context, const vlm_float* vertices, size_t num_vertices,
                     vlm_int vertex_stride, const vlm_float* normals, size_t num_normals, vlm_int normal_stride,
                     vlm_int numberOfTexCoordLayers, const vlm_float** UV_coords, const size_t* num_UV_coords,
                     const vlm_int* UV_coords_stride, const vlm_int* vertex_indices, vlm_int vidx_stride,
                     const vlm_int* normal_indices, vlm_int nidx_stride, const vlm_int** UV_indices,
                     const vlm_int* UV_indices_stride, const vlm_int* num_face_vertices, size_t num_faces,
                     const vlm_mesh_info* mesh_properties, bool withInfo, vlm_shape* out_mesh) {
  if (out_mesh != nullptr) {
    *out_mesh = nullptr;
  }
  // Declared outside the guarded part because the checks inside it already store the dimension
  // that the code after them needs.
  MeshInput input;
  const vlm_int status = vlm::Guard({name, context}, [&] {
    if (context == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", nullptr);
    }
    // Checked before the context's kind (MeshExport): the failures name the context only when it
    // is a living object.
    Node* contextNode = vlm::NodeIfLive(context);
    // The mesh has keys for two coordinate sets, so 0, 1 and 2 are the accepted counts.
    if (numberOfTexCoordLayers < 0 || numberOfTexCoordLayers > 2) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", contextNode);
    }
    if (withInfo && mesh_properties != nullptr) {
      // The list is made of key and value pairs and ends at a key of 0. {0x518, 3, 0} sets the
      // dimension to 3 and stops at the 0; if the key is repeated, the last value counts. A value
      // outside 2 to 3 or another key fails.
      for (const vlm_mesh_info* p = mesh_properties; *p != 0; p += 2) {
        if (p[0] != 0x518 || p[1] < 2 || p[1] > 3) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", contextNode);
        }
        input.dimension = p[1];
      }
    }
    // Without layers these five arrays are not read and may be null.
    if (numberOfTexCoordLayers > 0 && (UV_coords == nullptr || num_UV_coords == nullptr ||
                                       UV_coords_stride == nullptr || UV_indices == nullptr ||
                                       UV_indices_stride == nullptr)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
  });
  if (status != VLM_SUCCESS) {
    return status;
  }
  // 8 bytes for two floats, 12 for three. The Ex form takes no property list, so it stays at 8.
  const std::uint64_t texBytes = 4ull * input.dimension;
  input.vertexArrays = {Array(vertices, 12, vertex_stride, num_vertices, 0),
                        Array(normals, 12, normal_stride, num_normals, 1)};
  input.indexArrays = {Array(vertex_indices, 4, vidx_stride, 0, 0), Array(normal_indices, 4, nidx_stride, 0, 1)};
  // Both sets get an entry even when absent, so that later code finds kinds 2 and 3 at fixed
  // places. With one layer, the second entry is a null array of count 0, and index 1 of the
  // caller's arrays is not read.
  for (int set = 0; set < 2; ++set) {
    const bool present = set < numberOfTexCoordLayers;
    input.vertexArrays.push_back(present ? Array(UV_coords[set], texBytes, UV_coords_stride[set], num_UV_coords[set], 2 + set)
                                         : Array(nullptr, texBytes, 0, 0, 2 + set));
    input.indexArrays.push_back(present ? Array(UV_indices[set], 4, UV_indices_stride[set], 0, 2 + set)
                                        : Array(nullptr, 4, 0, 0, 2 + set));
  }
  input.faceVertexCounts = num_face_vertices;
  input.faceCount = num_faces;
  // Set for the Ex forms even with fewer than two layers; TraceMeshCreation also takes it as the
  // sign to use their argument layout.
  input.withSecondSet = true;
  input.withDimension = withInfo;
  input.texCoordLayers = numberOfTexCoordLayers;
  input.meshInfo = withInfo ? mesh_properties : nullptr;
  return MeshExport(name, context, out_mesh, input);
}

// ---- Queries -------------------------------------------------------------------------------

// An instance holds no geometry: every mesh query on one fails like a key it does not hold.
void RejectInstance(Node* node) {
  if (node->GetType() == NodeTypes::Instance) {
    throw HalvexSG::property_not_found_error();
  }
}

// Writes `count` elements of `elementSize` bytes from `array`, one every `stride` bytes, packed.
void WritePacked(unsigned char* out, const void* array, std::uint64_t stride, std::uint64_t count,
                 std::uint64_t elementSize) {
  // Byte pointers let the source advance by the stride while the output advances by the element
  // size. With 12-byte elements at a stride of 32, element 2 is read at offset 64 and written at
  // offset 24.
  const auto* source = static_cast<const unsigned char*>(array);
  for (std::uint64_t i = 0; i < count; ++i) {
    std::memcpy(out + i * elementSize, source + i * stride, elementSize);
  }
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmContextCreateMesh(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                     vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                     vlm_int normal_stride, const vlm_float* texcoords, size_t num_texcoords,
                                     vlm_int texcoord_stride, const vlm_int* vertex_indices, vlm_int vidx_stride,
                                     const vlm_int* normal_indices, vlm_int nidx_stride,
                                     const vlm_int* texcoord_indices, vlm_int tidx_stride,
                                     const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh) {
  if (out_mesh != nullptr) {
    *out_mesh = nullptr;
  }
  MeshInput input;
  // Element sizes in bytes: three floats for positions and normals, two for texture coordinates,
  // one integer per index. The index counts stay 0 here and are filled in from the face sizes.
  input.vertexArrays = {Array(vertices, 12, vertex_stride, num_vertices, 0),
                        Array(normals, 12, normal_stride, num_normals, 1),
                        Array(texcoords, 8, texcoord_stride, num_texcoords, 2)};
  input.indexArrays = {Array(vertex_indices, 4, vidx_stride, 0, 0), Array(normal_indices, 4, nidx_stride, 0, 1),
                       Array(texcoord_indices, 4, tidx_stride, 0, 2)};
  input.faceVertexCounts = num_face_vertices;
  input.faceCount = num_faces;
  return MeshExport("vlmContextCreateMesh", context, out_mesh, input);
}

// The per-vertex flag arguments are accepted and ignored. Passing no property list keeps
// two-component coordinates and leaves the dimension key off the mesh.
VLM_API vlm_int vlmContextCreateMeshEx(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                       vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                       vlm_int normal_stride, const vlm_int* /*perVertexFlag*/,
                                       size_t /*num_perVertexFlags*/, vlm_int /*perVertexFlag_stride*/,
                                       vlm_int numberOfTexCoordLayers, const vlm_float** UV_coords,
                                       const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
                                       const vlm_int* vertex_indices, vlm_int vidx_stride,
                                       const vlm_int* normal_indices, vlm_int nidx_stride,
                                       const vlm_int** UV_indices, const vlm_int* UV_indices_stride,
                                       const vlm_int* num_face_vertices, size_t num_faces, vlm_shape* out_mesh) {
  return MeshExExport("vlmContextCreateMeshEx", context, vertices, num_vertices, vertex_stride, normals, num_normals,
                      normal_stride, numberOfTexCoordLayers, UV_coords, num_UV_coords, UV_coords_stride,
                      vertex_indices, vidx_stride, normal_indices, nidx_stride, UV_indices, UV_indices_stride,
                      num_face_vertices, num_faces, nullptr, false, out_mesh);
}

// A null property list is accepted; the dimension is then 2 and, unlike with the Ex form, is still
// stored on the mesh.
VLM_API vlm_int vlmContextCreateMeshEx2(vlm_context context, const vlm_float* vertices, size_t num_vertices,
                                        vlm_int vertex_stride, const vlm_float* normals, size_t num_normals,
                                        vlm_int normal_stride, const vlm_int* /*perVertexFlag*/,
                                        size_t /*num_perVertexFlags*/, vlm_int /*perVertexFlag_stride*/,
                                        vlm_int numberOfTexCoordLayers, const vlm_float** UV_coords,
                                        const size_t* num_UV_coords, const vlm_int* UV_coords_stride,
                                        const vlm_int* vertex_indices, vlm_int vidx_stride,
                                        const vlm_int* normal_indices, vlm_int nidx_stride,
                                        const vlm_int** UV_indices, const vlm_int* UV_indices_stride,
                                        const vlm_int* num_face_vertices, size_t num_faces,
                                        const vlm_mesh_info* mesh_properties, vlm_shape* out_mesh) {
  return MeshExExport("vlmContextCreateMeshEx2", context, vertices, num_vertices, vertex_stride, normals,
                      num_normals, normal_stride, numberOfTexCoordLayers, UV_coords, num_UV_coords,
                      UV_coords_stride, vertex_indices, vidx_stride, normal_indices, nidx_stride, UV_indices,
                      UV_indices_stride, num_face_vertices, num_faces, mesh_properties, true, out_mesh);
}

// Arrays are answered packed, read at their stored strides; keys outside the mesh's own range
// are answered by vlmShapeGetInfo.
VLM_API vlm_int vlmMeshGetInfo(vlm_shape mesh, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmMeshGetInfo", mesh, vlm::kInfoQuery},
      [&]() -> vlm_int {
        // Instances are let through here so that they fail as a missing key and not as a wrong
        // kind of handle.
        vlm::CheckHandles({vlm::Required(mesh, {NodeTypes::Mesh, NodeTypes::Instance})});
        Node* node = vlm::AsNode(mesh);
        RejectInstance(node);
        const vlm::MeshGeometry g = vlm::ReadMeshGeometry(node);
        const vlm::MeshArrayView* array = g.Find(info);
        std::uint64_t count = 0;
        if (array != nullptr) {
          // The size without the gaps of the stride: 100 normals of 12 bytes take 1200 bytes,
          // however far apart they are stored.
          count = array->count * array->elementSize;
        } else if ((info >= 0x501 && info <= 0x504) || (info >= 0x50C && info <= 0x511) || info == 0x513 ||
                   info == 0x516 || info == 0x517) {
          // The counts and strides, which CreateMeshNode stores as 64-bit numbers. The size here
          // and the type read in the callback have to match the type they were stored with.
          count = 8;
        } else if (info == 0x518) {
          count = 4;
        } else {
          // Sizes of the keys vlmShapeGetInfo answers; its own export writes the data. The size
          // comes first, so that a key the mesh lacks fails here, without a message.
          count = vlm::ShapeInfoSize(node, info);
          // When data is wanted, the other export writes the value and the size and this call is
          // finished. For a size query the count just found goes on to AnswerInfo.
          if (data != nullptr) {
            const vlm_int status = vlmShapeGetInfo(mesh, info, size, data, size_ret);
            if (status != VLM_SUCCESS) {
              VLM_THROW(status, "", node);
            }
            return VLM_SUCCESS;
          }
        }
        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          if (array != nullptr) {
            WritePacked(out, array->data, array->stride, array->count, array->elementSize);
          } else if (info == 0x518) {
            vlm::WriteStoredValue<unsigned int>(out, node, info);
          } else {
            vlm::WriteStoredValue<vlm::UInt64>(out, node, info);
          }
        });
        return VLM_SUCCESS;
      },
      mesh, vlm::trace::ShapeInfo{info}, size);
}

VLM_API vlm_int vlmMeshPolygonGetInfo(vlm_shape mesh, size_t polygon_index, vlm_uint info, size_t size, void* data,
                                      size_t* size_ret) {
  return vlm::RunExport(
      {"vlmMeshPolygonGetInfo", mesh, vlm::kInfoQuery},
      [&] {
        vlm::CheckHandles({vlm::Required(mesh, {NodeTypes::Mesh, NodeTypes::Instance})});
        Node* node = vlm::AsNode(mesh);
        RejectInstance(node);
        if (info != VLM_MESH_POLYGON_VERTEX_COUNT) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid mesh polygon info requested", node);
        }
        // Applies before it is known whether the caller passed a buffer, so a query for the size
        // alone also has to give at least 4.
        if (size < 4) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
        }
        const vlm::UInt64 faces = node->GetProperty<vlm::UInt64>(0x501);
        const int* counts = node->GetProperty<vlm::IntArrayRef>(0x512);
        // Valid indices run from 0 to the face count minus 1. The pointer is tested as well,
        // because a mesh created without faces may hold a null array.
        if (polygon_index >= faces || counts == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid polygon index", node);
        }
        vlm::AnswerInfo(node, 4, size, data, size_ret,
                        [&](unsigned char* out) { vlm::WriteValue<vlm_int>(out, counts[polygon_index]); });
      },
      mesh, polygon_index, vlm::trace::ShapeInfo{info}, size);
}

VLM_API vlm_int vlmInstanceGetBaseShape(vlm_shape shape, vlm_shape* out_shape) {
  return vlm::RunExport(
      {"vlmInstanceGetBaseShape", shape, vlm::kInfoQuery},
      [&] {
        // A mesh passes this check as well; whether the shape has a base is decided by the
        // property read that follows.
        vlm::CheckHandles({vlm::Required(shape, {NodeTypes::Mesh, NodeTypes::Instance})});
        Node* node = vlm::AsNode(shape);
        Node* base = node->GetProperty<vlm::NodeRef>(VLM_INSTANCE_BASE_SHAPE);
        // Checked after the property has been read, so a shape without a base shape reports that
        // first, even when the out pointer is null too.
        vlm::CheckNotNull(out_shape, node);
        *out_shape = base;
      },
      shape);
}

}  // extern "C"
