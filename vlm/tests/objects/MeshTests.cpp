/*
 * Builds meshes, curves and grids from caller-owned arrays through the public interface, then
 * compares what the info queries return with what went in. Accepted handles go through Keep(), so
 * the fixture deletes them before the context. Info reads a value of fixed size, while InfoBytes
 * reads an array whose length must be asked for first. Refused calls are checked by status and, in
 * places, by LastError(), whose text survives later failures that set no message.
 */
#include <cstdint>
#include <memory>

#include "ObjectsFixture.h"

namespace {

// T must have the exact width of the property, such as uint64_t for strides and vlm_uint for the
// texture dimension, because sizeof(T) is the size passed. The function returns a value, so it can
// use only EXPECT: a failed query is reported and the test goes on.
template <class T>
T Info(vlm_shape mesh, vlm_uint key) {
  T value{};
  EXPECT_EQ(vlmMeshGetInfo(mesh, key, sizeof(T), &value, nullptr), VLM_SUCCESS);
  return value;
}

// Asks twice: a null destination with size 0 yields the byte count, then a second call fills a
// vector of that length. An absent array must succeed in both calls and gives an empty vector.
std::vector<unsigned char> InfoBytes(vlm_shape mesh, vlm_uint key) {
  size_t size = 0;
  EXPECT_EQ(vlmMeshGetInfo(mesh, key, 0, nullptr, &size), VLM_SUCCESS);
  std::vector<unsigned char> bytes(size);
  EXPECT_EQ(vlmMeshGetInfo(mesh, key, size, bytes.data(), nullptr), VLM_SUCCESS);
  return bytes;
}

}  // namespace

// Positions and normals interleaved in a buffer of exactly 24 x n bytes: one copy holds both (the
// sanitizer would catch a read past the buffer), and the read-back is packed.
TEST_F(ObjectsTest, InterleavedArraysAreCopiedOnceWithoutOverread) {
  // Six floats per vertex make 72 bytes in all. Normals start 12 bytes in, so the last one covers
  // bytes 60 to 71; reading three full 24-byte strides from there would run 12 bytes past the end.
  const size_t n = 3;
  std::unique_ptr<float[]> buffer(new float[6 * n]);
  for (size_t i = 0; i < 6 * n; ++i) {
    buffer[i] = float(i);
  }
  const vlm_int indices[3] = {0, 1, 2};
  const vlm_int counts[1] = {3};
  vlm_shape mesh = nullptr;
  ASSERT_EQ(vlmContextCreateMesh(context, buffer.get(), n, 24, buffer.get() + 3, n, 24, nullptr, 0, 0, indices, 4,
                                 indices, 4, nullptr, 0, counts, 1, &mesh),
            VLM_SUCCESS);
  Keep(mesh);
  buffer.reset();  // the caller's memory is not kept

  // The strides are reported as they were passed in, although the arrays come back without gaps: 3
  // vertices of 12 bytes give 36, not 72.
  EXPECT_EQ(Info<uint64_t>(mesh, VLM_MESH_VERTEX_STRIDE), 24u);
  EXPECT_EQ(Info<uint64_t>(mesh, VLM_MESH_NORMAL_STRIDE), 24u);
  const std::vector<unsigned char> p = InfoBytes(mesh, VLM_MESH_VERTEX_ARRAY);
  const std::vector<unsigned char> q = InfoBytes(mesh, VLM_MESH_NORMAL_ARRAY);
  ASSERT_EQ(p.size(), 36u);
  ASSERT_EQ(q.size(), 36u);
  const float* pf = reinterpret_cast<const float*>(p.data());
  const float* qf = reinterpret_cast<const float*>(q.data());
  EXPECT_EQ(pf[3], 6.0f);   // second position
  EXPECT_EQ(qf[0], 3.0f);   // first normal
  // Vertex 2 starts at float 12 and its normal at float 15, so the third component is float 17.
  EXPECT_EQ(qf[8], 17.0f);  // last normal component, the buffer's last float
}

TEST_F(ObjectsTest, StridedReadBackAndFaceCorners) {
  vlm_shape mesh = MakeMesh(16);
  const std::vector<unsigned char> p = InfoBytes(mesh, VLM_MESH_VERTEX_ARRAY);
  ASSERT_EQ(p.size(), 48u);
  // MakeMesh puts the vertex number in x. With stride 16 the fourth x is float 12 of the source,
  // but float 3 * 3 = 9 once packed.
  EXPECT_EQ(reinterpret_cast<const float*>(p.data())[9], 3.0f);
  EXPECT_EQ(InfoBytes(mesh, VLM_MESH_VERTEX_INDEX_ARRAY).size(), 28u);  // 7 corners
  EXPECT_EQ(InfoBytes(mesh, VLM_MESH_NUM_FACE_VERTICES_ARRAY).size(), 8u);
  EXPECT_EQ(InfoBytes(mesh, VLM_MESH_NORMAL_ARRAY).size(), 0u);  // absent
  EXPECT_EQ(vlmMeshGetInfo(mesh, 0x50B, 0, nullptr, nullptr), VLM_ERROR_INVALID_PARAMETER);

  vlm_int corners = 0;
  // Face 1 is the quad, and index 2 is one past the last face. The 4 before &corners is the size
  // of the destination in bytes, not a corner count.
  EXPECT_EQ(vlmMeshPolygonGetInfo(mesh, 1, VLM_MESH_POLYGON_VERTEX_COUNT, 4, &corners, nullptr), VLM_SUCCESS);
  EXPECT_EQ(corners, 4);
  EXPECT_EQ(vlmMeshPolygonGetInfo(mesh, 2, VLM_MESH_POLYGON_VERTEX_COUNT, 4, &corners, nullptr),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmMeshPolygonGetInfo(mesh, 0, VLM_MESH_POLYGON_VERTEX_POSITION, 4, &corners, nullptr),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "Invalid mesh polygon info requested");

  // A key the mesh lacks fails without a message, whether the size or the data is asked for.
  std::uint64_t unused[4] = {};
  // An arbitrary starting value: finding 7 again afterwards shows that the refused queries did not
  // write the size.
  std::size_t size = 7;
  EXPECT_EQ(vlmMeshGetInfo(mesh, 0x50B, sizeof unused, unused, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmMeshGetInfo(mesh, 0x9999, sizeof unused, unused, &size), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(size, 7u);
  EXPECT_EQ(LastError(), "Invalid mesh polygon info requested");
}

TEST_F(ObjectsTest, MeshArgumentsThatCannotBeCopiedAreRefused) {
  const float p[12] = {};
  const vlm_int indices[3] = {0, 1, 2};
  const vlm_int negative[1] = {-3};
  const vlm_int counts[1] = {3};
  // Starts null and is shared by the four calls, so the final check shows that none of them stored
  // a handle.
  vlm_shape mesh = nullptr;
  // A negative stride, a negative face vertex count, a missing count array, an out-of-memory range.
  EXPECT_EQ(vlmContextCreateMesh(context, p, 4, -12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0, nullptr,
                                 0, counts, 1, &mesh),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextCreateMesh(context, p, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0, nullptr,
                                 0, negative, 1, &mesh),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(vlmContextCreateMesh(context, p, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0, nullptr,
                                 0, nullptr, 1, &mesh),
            VLM_ERROR_INVALID_PARAMETER);
  // SIZE_MAX / 2 elements of 12 bytes exceed what size_t can count. The refusal has to come before
  // the positions are read, since p holds only 48 bytes.
  EXPECT_EQ(vlmContextCreateMesh(context, p, SIZE_MAX / 2, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr,
                                 0, nullptr, 0, counts, 1, &mesh),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(mesh, nullptr);
}

TEST_F(ObjectsTest, TextureCoordinateSetsAndDimension) {
  const float p[9] = {};
  const float uv[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const vlm_int indices[3] = {0, 1, 2};
  const vlm_int counts[1] = {3};
  const vlm_float* sets[2] = {uv, uv};
  const size_t setCounts[2] = {3, 3};
  const vlm_int strides[2] = {12, 12};
  const vlm_int* setIndices[2] = {indices, indices};
  const vlm_int indexStrides[2] = {4, 4};
  vlm_shape mesh = nullptr;

  // Announces three sets while the arrays describe two, so the count must be refused before a
  // third entry is read. The context is new for this test, so the empty text means the refusal set
  // no message.
  EXPECT_EQ(vlmContextCreateMeshEx(context, p, 3, 12, nullptr, 0, 0, nullptr, 0, 0, 3, sets, setCounts, strides,
                                   indices, 4, nullptr, 0, setIndices, indexStrides, counts, 1, &mesh),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "");

  // info holds a key, its value and a closing 0, as the list is passed without a length. dimension
  // is compared only when the status is success.
  struct Case {
    std::vector<vlm_mesh_info> info;
    vlm_int status;
    vlm_uint dimension;
  };
  const Case cases[] = {{{VLM_MESH_UV_DIM, 3, 0}, VLM_SUCCESS, 3},
                        {{VLM_MESH_UV_DIM, 4, 0}, VLM_ERROR_INVALID_PARAMETER, 0},
                        {{0x517, 2, 0}, VLM_ERROR_INVALID_PARAMETER, 0},
                        {{}, VLM_SUCCESS, 2}};
  for (const Case& c : cases) {
    mesh = nullptr;
    // data() of an empty vector need not be null, so null is passed explicitly; that row expects
    // the default dimension of 2.
    const vlm_mesh_info* info = c.info.empty() ? nullptr : c.info.data();
    ASSERT_EQ(vlmContextCreateMeshEx2(context, p, 3, 12, nullptr, 0, 0, nullptr, 0, 0, 2, sets, setCounts, strides,
                                      indices, 4, nullptr, 0, setIndices, indexStrides, counts, 1, info, &mesh),
              c.status);
    if (c.status == VLM_SUCCESS) {
      Keep(mesh);
      EXPECT_EQ(Info<vlm_uint>(mesh, VLM_MESH_UV_DIM), c.dimension);
      // Three coordinates of 4-byte floats: 36 bytes for dimension 3 and 24 for dimension 2,
      // although the source stride is 12 in both cases.
      EXPECT_EQ(InfoBytes(mesh, VLM_MESH_UV2_ARRAY).size(), 3 * 4 * c.dimension);
      EXPECT_EQ(InfoBytes(mesh, VLM_MESH_UV2_INDEX_ARRAY).size(), 12u);
    }
  }
}

// The control points end 12 bytes into the last stride: only those bytes are read.
TEST_F(ObjectsTest, CurvesCheckTheirSizes) {
  const size_t points = 10;
  // 9 * 4 + 3 = 39 floats, or 156 bytes, where ten full strides of 16 would take 160.
  std::unique_ptr<float[]> cp(new float[(points - 1) * 4 + 3]());
  std::vector<vlm_uint> indices(13, 0);
  const float radius[2] = {1, 2};
  const vlm_int segments[2] = {2, 1};
  vlm_curve curve = nullptr;
  // A stride of 8 is less than the 12 bytes of one control point.
  EXPECT_EQ(vlmContextCreateCurve(context, &curve, points, cp.get(), 8, 12, 2, indices.data(), radius, nullptr,
                                  segments),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "invalid controlPointsStride");
  EXPECT_EQ(vlmContextCreateCurve(context, &curve, points, cp.get(), 16, 11, 2, indices.data(), radius, nullptr,
                                  segments),
            VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(LastError(), "sum of 'segmentPerCurve' elements must correspond to 'num_indices'");
  // For the same segments 11 indices are refused and 13 accepted; the vector has exactly 13
  // entries.
  ASSERT_EQ(vlmContextCreateCurve(context, &curve, points, cp.get(), 16, 13, 2, indices.data(), radius, nullptr,
                                  segments),
            VLM_SUCCESS);
  Keep(curve);
  size_t size = 0;
  EXPECT_EQ(vlmCurveGetInfo(curve, VLM_CURVE_CONTROLPOINTS_DATA, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 160u);
  // Unlike mesh arrays, control points come back with their stride: 10 * 16 = 160 bytes. The
  // source lacks the last four, and the 0xFF fill shows that byte 159 was written as zero and not
  // merely left alone.
  std::vector<unsigned char> bytes(size, 0xFF);
  EXPECT_EQ(vlmCurveGetInfo(curve, VLM_CURVE_CONTROLPOINTS_DATA, size, bytes.data(), nullptr), VLM_SUCCESS);
  EXPECT_EQ(bytes[159], 0);
  EXPECT_EQ(vlmCurveGetInfo(curve, VLM_CURVE_UV, 0, nullptr, &size), VLM_SUCCESS);
  EXPECT_EQ(size, 0u);
  float r[2] = {};
  EXPECT_EQ(vlmCurveGetInfo(curve, VLM_CURVE_RADIUS, sizeof(r), r, nullptr), VLM_SUCCESS);
  EXPECT_EQ(r[1], 2.0f);
  EXPECT_EQ(vlmCurveGetInfo(curve, 0x425, 4, r, nullptr), VLM_ERROR_INVALID_PARAMETER);
}

TEST_F(ObjectsTest, GridsCheckSizeAndTopology) {
  // 300 entries give 100 indices three uint32_t each in the XYZ layout, the largest amount an
  // accepted row needs.
  std::vector<uint32_t> indices(300, 0);
  std::vector<float> values(100, 1.0f);
  struct Case {
    size_t valueBytes;
    vlm_uint topology;
    vlm_int status;
    const char* message;
  };
  // Each refused row has a single fault: 100 floats take 400 bytes, so 399 is one short, and the
  // next row has the right size but topology 0.
  const Case cases[] = {{399, VLM_GRID_INDICES_TOPOLOGY_I_U64, VLM_ERROR_INVALID_PARAMETER, "wrong gridData_SizeByte"},
                        {400, 0, VLM_ERROR_INVALID_PARAMETER, "wrong indicesListTopology"},
                        {400, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, VLM_SUCCESS, nullptr}};
  for (const Case& c : cases) {
    vlm_grid grid = nullptr;
    EXPECT_EQ(vlmContextCreateGrid(context, &grid, 10, 10, 10, indices.data(), 100, c.topology, values.data(),
                                   c.valueBytes, 0),
              c.status);
    if (c.message != nullptr) {
      EXPECT_EQ(LastError(), c.message);
    }
    // Refused rows leave grid null, which Keep() ignores, so one path serves all rows.
    Keep(grid);
  }
  vlm_grid grid = nullptr;
  // The count times the size of an index overflows size_t, and the arrays are far shorter, so the
  // call must fail before reading them.
  EXPECT_EQ(vlmContextCreateGrid(context, &grid, 1, 1, 1, indices.data(), SIZE_MAX / 2, VLM_GRID_INDICES_TOPOLOGY_I_U64,
                                 values.data(), 0, 0),
            VLM_ERROR_INVALID_PARAMETER);
}
