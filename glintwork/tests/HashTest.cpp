// Change hashes and port-type classification.
#include "nodematerial/porttypes.h"
#include "core/hash.h"
#include "nodematerial/vlmgraphnode.h"

#include <hostsim/testing.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace brevix;
using namespace brevix::glintwork;

namespace
{
// Bit by bit, the definition itself.
UInt32 ReferenceCrc32c(const unsigned char* p, size_t n)
{
  // The register starts at all ones and is complemented on return. The Crc32cUpdate functions take
  // and return this raw register, so the tests pass 0xFFFFFFFF and apply ~ themselves, while
  // Crc32c does both steps.
  UInt32 crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i)
  {
    // The byte enters at the low end and the register shifts right, which is why the polynomial
    // constant is in its bit-reversed form.
    crc ^= p[i];
    for (int k = 0; k < 8; ++k)
      crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
  }
  // With n = 0 the loop is skipped and ~0xFFFFFFFF = 0 comes back, the reference value for the
  // zero-length cases below.
  return ~crc;
}

// 0xE3069283 is the published CRC-32C check value of the nine digits, so the table path and the
// instruction path are each held to the standard and not merely to one another.
TEST(GlintworkHashTest, Crc32cCheckValueOnBothPaths)
{
  const char* check = "123456789";
  EXPECT_EQ(Crc32c(check, 9), 0xE3069283u);
  EXPECT_EQ(~Crc32cUpdateTables(0xFFFFFFFFu, check, 9), 0xE3069283u);
  EXPECT_EQ(~Crc32cUpdateInstruction(0xFFFFFFFFu, check, 9), 0xE3069283u);
  if (!HasCrc32Instruction())
    GTEST_LOG_(INFO) << "no CRC32 instruction here: both paths use the tables";

  // The fixed seed and the standardised generator give the same bytes on every run, so a failure
  // can be repeated. The largest read is offset 3 plus 1024 = 1027 bytes, which fits into the
  // 1031.
  std::mt19937 rng(7);
  std::vector<unsigned char> data(1031);
  for (auto& c : data)
    c = static_cast<unsigned char>(rng());
  // The offsets start the data at odd addresses, and the lengths lie on both sides of 4, 8 and 16
  // bytes, where code that takes several bytes at a time changes over to single ones.
  for (size_t offset : {0u, 1u, 3u})
    for (size_t len : {0u, 1u, 4u, 7u, 8u, 9u, 15u, 16u, 100u, 1024u})
    {
      const unsigned char* p = data.data() + offset;
      const UInt32 ref = ReferenceCrc32c(p, len);
      EXPECT_EQ(~Crc32cUpdateTables(0xFFFFFFFFu, p, len), ref) << offset << " " << len;
      EXPECT_EQ(~Crc32cUpdateInstruction(0xFFFFFFFFu, p, len), ref) << offset << " " << len;
    }
  // Updates chain: two halves give the whole.
  EXPECT_EQ(~Crc32cUpdate(Crc32cUpdate(0xFFFFFFFFu, check, 4), check + 4, 5), 0xE3069283u);
}

// Fixed results pin the formulas themselves. A changed constant or a changed order of components
// fails here, which a comparison of two hashes from the same code would not show.
TEST(GlintworkHashTest, VectorAndMatrixGoldenValues)
{
  // Values worked out from the formulas by hand (arithmetic modulo 2^64).
  EXPECT_EQ(VectorHash(Vec3{{0, 0, 0}}), 0xbf58476d1ce4e5baULL);
  EXPECT_EQ(VectorHash(Vec3{{1, 2, 3}}), 0xefe82c33bd51707cULL);
  EXPECT_EQ(MatrixHash(Matrix{}), 0xfcc91e81838e6346ULL);
  // The second matrix has a non-zero offset and scaled axes, so the offset and the three axis
  // vectors take part with values other than those of Matrix{}.
  Matrix m;
  m.off = Vec3{{1, 2, 3}};
  m.v1 = Vec3{{2, 0, 0}};
  m.v2 = Vec3{{0, 2, 0}};
  m.v3 = Vec3{{0, 0, 2}};
  EXPECT_EQ(MatrixHash(m), 0x550c04cc3e80e3cdULL);
}

TEST(GlintworkHashTest, ObjectHashes)
{
  auto a = std::make_shared<BaseList2D>(1);
  auto b = std::make_shared<BaseList2D>(1);
  // The two lists have the same type and no parameters set, yet hash differently, so the hash
  // depends on the instance. The next line shows that it is stable for one instance.
  EXPECT_NE(ComputeContainerHash(a.get()), ComputeContainerHash(b.get()));
  EXPECT_EQ(ComputeContainerHash(a.get()), ComputeContainerHash(a.get()));
  // Null gives the untouched start register here, whereas the polygon hashes below give 0 for
  // null. Callers cannot use one "no object" value for both families.
  EXPECT_EQ(ComputeContainerHash(nullptr), 0xFFFFFFFFu);

  // An empty polygon object hashes its two zero counts only.
  PolygonObject empty;
  // Two 4-byte counts, both zero, make the eight bytes.
  const unsigned char zeros[8] = {};
  EXPECT_EQ(ComputePolygonObjectHash(&empty), Crc32c(zeros, 8));
  EXPECT_EQ(ComputePolygonObjectHash(nullptr), 0u);

  PolygonObject quad;
  quad.SetGeometry({Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}, Vec3{{0, 1, 0}}}, {CPolygon{0, 1, 2, 3}});
  const UInt32 h = ComputePolygonObjectHash(&quad);
  // Only the z of the last point changes, from 0 to 0.5. The counts and the polygon stay equal, so
  // the difference has to come from the point coordinates.
  quad.SetGeometry({Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{1, 1, 0}}, Vec3{{0, 1, 0.5}}}, {CPolygon{0, 1, 2, 3}});
  EXPECT_NE(ComputePolygonObjectHash(&quad), h);
  EXPECT_NE(ComputePolygonArrayHash(&quad), 0u);
  EXPECT_NE(ComputePointArrayHash(&quad), 0u);
  EXPECT_EQ(ComputePolygonArrayHash(a.get() ? nullptr : nullptr), 0u);

  // A selection: its type, then the selected indices in ascending order.
  auto op = AllocObject(TYPE_POLYGON);
  auto tag = op->MakeTag(TYPE_TAG_POLYGON_SELECTION);
  BaseSelect sel;
  // Selected as 3, then 1, but expected as 1, 3 below: the hash follows index order, not the order
  // of selection.
  sel.Select(3);
  sel.Select(1);
  tag->SetSelection(sel);
  const Int32 bytes[] = {TYPE_TAG_POLYGON_SELECTION, 1, 3};
  EXPECT_EQ(ComputeSelectionHash(tag.get()), Crc32c(bytes, sizeof(bytes)));
  // A tag of another type gives the start value, not an error.
  EXPECT_EQ(ComputeSelectionHash(op->MakeTag(TYPE_TAG_UVW).get()), 0xFFFFFFFFu);
}

TEST(GlintworkHashTest, TextureTagHashFollowsItsProjection)
{
  auto doc = BaseDocument::Alloc();
  auto op = AllocObject(TYPE_POLYGON);
  doc->InsertObject(op);
  auto mat1 = std::make_shared<BaseMaterial>(TYPE_MATERIAL);
  auto mat2 = std::make_shared<BaseMaterial>(TYPE_MATERIAL);
  auto tag = op->MakeTag(TYPE_TAG_TEXTURE);
  // Parameter 1004 holds the projection. With 2 the hash ignores the material link, as the next
  // lines show; with 6 the link and the other settings count.
  tag->SetParameter(1004, Data(Int32(2)));
  const UInt32 flat = ComputeTextureTagHash(tag.get(), doc.get());
  tag->SetParameterLink(1010, mat1);
  EXPECT_EQ(ComputeTextureTagHash(tag.get(), doc.get()), flat);  // identity only

  tag->SetParameter(1004, Data(Int32(6)));
  const UInt32 uv1 = ComputeTextureTagHash(tag.get(), doc.get());
  // Going from one linked material to another must change the hash under projection 6, although
  // both materials are of the same type.
  tag->SetParameterLink(1010, mat2);
  const UInt32 uv2 = ComputeTextureTagHash(tag.get(), doc.get());
  EXPECT_NE(uv1, uv2);
  tag->SetParameter(1006, Data(String("selection")));
  EXPECT_NE(ComputeTextureTagHash(tag.get(), doc.get()), uv2);
  // Each setting is compared with the hash taken just before it changed, so every step proves the
  // effect of that one setting.
  const UInt32 withText = ComputeTextureTagHash(tag.get(), doc.get());
  tag->SetParameter(1002, Data(2.0));
  const UInt32 withTiles = ComputeTextureTagHash(tag.get(), doc.get());
  EXPECT_NE(withTiles, withText);
  // The tag's placement counts with projection 6, not with projection 2.
  tag->SetMl(MatrixMove(Vec3{{0, 10, 0}}));
  EXPECT_NE(ComputeTextureTagHash(tag.get(), doc.get()), withTiles);
  // Back at projection 2 the hash equals the first one, although the link, parameters 1006 and
  // 1002 and the placement have all changed since. None of them counts here.
  tag->SetParameter(1004, Data(Int32(2)));
  EXPECT_EQ(ComputeTextureTagHash(tag.get(), doc.get()), flat);
  EXPECT_EQ(ComputeTextureTagHash(nullptr, doc.get()), 0xFFFFFFFFu);
}

// The host's numbered types add the bytes their rule names: matrix 25 its matrix hash, 258 the
// CRC-32C of its 16 bytes, 1000481 the gradient library's value, 1000486 its levels, 1009060 the
// element count and elements, 1009369 two values and a flag, 1009398 three words, 200000266 its text.
TEST(GlintworkHashTest, HostValueTypes)
{
  // The start register is also the expected result wherever a value adds no bytes, as for the
  // short uuid and the unknown type.
  const UInt32 start = 0xFFFFFFFFu;
  // Copies raw memory into the byte payload of a HostValue, in the byte order of the machine. The
  // expected hashes below read the same memory, so both sides agree.
  auto bytesOf = [](const void* data, size_t size) {
    const auto* b = static_cast<const unsigned char*>(data);
    return std::vector<unsigned char>(b, b + size);
  };
  Matrix m = MatrixRotY(0.5);
  m.off = Vec3{{1, 2, 3}};
  unsigned char uuid[16];
  for (int i = 0; i < 16; ++i)
    uuid[i] = static_cast<unsigned char>(i * 7);
  const Int32 levels[] = {1000, 7, 3};
  const Float64 points[6] = {1, 2, 3, 4, 5, 6};
  const Int32 triple[3] = {9, -4, 5};
  const Float64 vector[3] = {0.25, 0.5, 0.75};
  const char* text = "host text";
  const auto* gradientLib = static_cast<const GradientHashLibrary*>(CheckLibrary(GRADIENT_HASH_LIBRARY_ID, sizeof(GradientHashLibrary)));
  ASSERT_NE(gradientLib, nullptr);
  const Data gradient(HostValue{HOSTVALUE_GRADIENT, {1, 2, 3}});

  struct Case
  {
    const char* name;
    Data value;
    UInt32 expected;
  };
  // Nested hashes are computed first and then fed in as bytes: 8 for the matrix hash, 4 for the
  // uuid's CRC. Hashing the matrix or the 16 uuid bytes directly would give another result.
  const UInt64 matrixHash = MatrixHash(m);
  const UInt32 uuidCrc = Crc32c(uuid, 16);
  const UInt32 gradientHash = gradientLib->GetHash(gradient);
  // Six doubles make two points of three. The count goes in first as 4 bytes, followed by the 48
  // bytes of coordinates.
  const Int32 pointCount = 2;
  // The input triple is 9, -4, 5. Its last value is reduced to 1, so 5 and 1 would hash alike.
  const Int32 tripleBytes[3] = {9, -4, 1};  // the third value as a flag
  // The doubles enter by their bit patterns, copied with memcpy to avoid reading them through a
  // pointer of another type.
  UInt64 words[3] = {};
  std::memcpy(words, vector, sizeof(vector));
  const Case cases[] = {
    {"matrix", MakeMatrixData(m), Crc32cUpdate(start, &matrixHash, 8)},
    {"uuid", Data(HostValue{HOSTVALUE_UUID, bytesOf(uuid, 16)}), Crc32cUpdate(start, &uuidCrc, 4)},
    {"short uuid", Data(HostValue{HOSTVALUE_UUID, bytesOf(uuid, 8)}), start},
    {"gradient", gradient, Crc32cUpdate(start, &gradientHash, 4)},
    {"description id", Data(HostValue{HOSTVALUE_DESCRIPTION_ID, bytesOf(levels, sizeof(levels))}),
     UpdateDescIdHash({1000, 7, 3}, start)},
    {"point list", Data(HostValue{HOSTVALUE_POINT_LIST, bytesOf(points, sizeof(points))}),
     Crc32cUpdate(Crc32cUpdate(start, &pointCount, 4), points, sizeof(points))},
    {"index triple", Data(HostValue{HOSTVALUE_INDEX_TRIPLE, bytesOf(triple, sizeof(triple))}),
     Crc32cUpdate(start, tripleBytes, sizeof(tripleBytes))},
    {"vector", Data(HostValue{HOSTVALUE_VECTOR, bytesOf(vector, sizeof(vector))}), Crc32cUpdate(start, words, 24)},
    {"text", Data(HostValue{HOSTVALUE_TEXT, bytesOf(text, 9)}), Crc32cUpdate(start, text, 9)},
    {"unknown", Data(HostValue{4711, {1, 2}}), start},
  };
  // The case name in the message tells which host type failed, as the check itself prints only two
  // numbers.
  for (const Case& c : cases)
    EXPECT_EQ(UpdateDataHash(c.value, start), c.expected) << c.name;
  // Values of another type get nothing from a library.
  EXPECT_EQ(gradientLib->GetHash(MakeMatrixData(m)), 0u);
}

TEST(GlintworkHashTest, DataHashes)
{
  const UInt32 start = 0xFFFFFFFFu;
  EXPECT_EQ(UpdateDataHash(Data(true), start), start);  // no bytes for a boolean
  EXPECT_EQ(UpdateDataHash(Data(), start), start);
  const Int32 i = 42;
  // Numbers add their memory bytes, 4 for the integer and 8 for the float. Strings add their
  // characters without a terminator.
  EXPECT_EQ(UpdateDataHash(Data(i), start), Crc32cUpdate(start, &i, 4));
  const Float64 f = 0.5;
  EXPECT_EQ(UpdateDataHash(Data(f), start), Crc32cUpdate(start, &f, 8));
  EXPECT_EQ(UpdateDataHash(Data(String("abc")), start), Crc32cUpdate(start, "abc", 3));
  EXPECT_EQ(UpdateStringHash("abc", start), Crc32cUpdate(start, "abc", 3));
  const Int32 levels[] = {1000, 7};
  EXPECT_EQ(UpdateDescIdHash({1000, 7}, start), Crc32cUpdate(start, levels, sizeof(levels)));

  // A container inside a container is walked entry by entry; entry ids add nothing.
  BaseContainer inner;
  // Entry id 5 of the inner container and ids 1 and 2 of the outer one appear nowhere in the
  // expected value; just 0.5 and then 42 are hashed.
  inner.SetInt32(5, 42);
  BaseContainer outer;
  outer.SetFloat(1, 0.5);
  outer.SetContainer(2, inner);
  UInt32 expected = Crc32cUpdate(start, &f, 8);
  expected = Crc32cUpdate(expected, &i, 4);
  EXPECT_EQ(UpdateContainerHash(outer, start), expected);

  auto material = std::make_shared<BaseMaterial>(TYPE_MATERIAL);
  auto doc = BaseDocument::Alloc();
  // The count is only compared for difference; the test does not rely on its size or on it rising.
  // Without a document it is 0.
  const UInt32 before = ComputeMaterialChangeCount(material.get(), doc.get());
  material->SetParameter(2000, Data(1.0));
  EXPECT_NE(ComputeMaterialChangeCount(material.get(), doc.get()), before);
  EXPECT_EQ(ComputeMaterialChangeCount(material.get(), nullptr), 0u);
}

TEST(GlintworkPortTypesTest, Classification)
{
  // The host must run before its data types are asked for, and it is stopped at the end of the
  // test.
  hostsim::StartHost();
  auto declared = [](DeclaredType t) { return GetDeclaredType(t).GetValue(); };
  const DataType* col4f64 = declared(DeclaredType::COL4_F64);
  EXPECT_EQ(col4f64, declared(DeclaredType::COL4_F64));  // created once
  // The pair code holds the first type's code in the low 16 bits and the second's above them:
  // integer 1 and colour 5 give 1 + 5 * 65536 = 327681.
  EXPECT_EQ(ClassifyPortTypePair(GetDataType(DataKind::UINT64), col4f64), 1u + 5u * 65536u);

  // A four-component vector is neither of the vector codes nor a colour. It shows that col4 is
  // recognised by its type and not by its number of components.
  const DataType* vec4 =
    GetParametricType(Id("brevix.parametrictype.vec")).GetValue()->Instantiate(GetDataType(DataKind::FLOAT64), 4).GetValue();
  const std::pair<const DataType*, PortDataTypeCode> cases[] = {
    {GetDataType(DataKind::INT32), PortDataTypeCode::INTEGER},
    {GetDataType(DataKind::INT64), PortDataTypeCode::INTEGER},
    {GetDataType(DataKind::UINT32), PortDataTypeCode::INTEGER},
    {GetDataType(DataKind::FLOAT32), PortDataTypeCode::FLOAT},
    {GetDataType(DataKind::FLOAT64), PortDataTypeCode::FLOAT},
    {declared(DeclaredType::VEC2_F32), PortDataTypeCode::VECTOR2},
    {declared(DeclaredType::VEC2_F64), PortDataTypeCode::VECTOR2},
    {declared(DeclaredType::VEC3_F32), PortDataTypeCode::VECTOR3},
    {declared(DeclaredType::VEC3_F64), PortDataTypeCode::VECTOR3},
    {declared(DeclaredType::COL3_F32), PortDataTypeCode::COLOR},
    {declared(DeclaredType::COL4_F32), PortDataTypeCode::COLOR},
    {declared(DeclaredType::COL3_F64), PortDataTypeCode::COLOR},
    {vec4, PortDataTypeCode::OTHER},
    {GetDataType(DataKind::STRING), PortDataTypeCode::OTHER},
    {GetDataType(DataKind::BOOL), PortDataTypeCode::OTHER},
    {nullptr, PortDataTypeCode::OTHER},
  };
  for (const auto& [type, code] : cases)
    EXPECT_EQ(ClassifyDataType(type), code) << (type ? type->GetId().GetString() : "none");

  // A type that could not be read makes the whole pair 255, whichever side it is on. A null type
  // is readable and merely counts as 0, as the last check shows.
  const Result<const DataType*> unreadable(IllegalStateError(BREVIX_SOURCE_POS, "not in a graph"));
  EXPECT_EQ(ClassifyPortTypePair(unreadable, col4f64), 255u);
  EXPECT_EQ(ClassifyPortTypePair(GetDataType(DataKind::FLOAT32), unreadable), 255u);
  EXPECT_EQ(ClassifyPortTypePair(static_cast<const DataType*>(nullptr), GetDataType(DataKind::FLOAT32)), 2u * 65536u);
  hostsim::StopHost();
}

// The same codes read from ports of a graph: the port's own type, or the type its node's "datatype"
// names; a port that has left its graph cannot be read.
TEST(GlintworkPortTypesTest, PairOfGraphPorts)
{
  hostsim::StartHost();
  const Id kind("glintwork.test.porttypes");
  // The ports cover each code. "value" and "result" are templates, so their type comes from the
  // "datatype" port, which is set to float.
  Result<std::vector<NodeDescription>> parsed = ParseNodeDescriptions(
    "node glintwork.test.porttypes core\n"
    "in datatype id float templateparameter constantparameter\n"
    "in count int 0\nin colour col4 0,0,0,1\nin uv vec2 0,0\nin position vec3 0,0,0\n"
    "in mode enum:a|b\nin label string\nin on bool false\nin value template\n"
    "out result template\nend\n",
    "porttypes");
  ASSERT_TRUE(parsed.IsSuccess()) << parsed.GetError().ToString();
  // The graph finds the kind in this registry, so it is inserted before AddNode. It is erased
  // again before the host stops, so that later tests do not see it.
  ASSERT_TRUE(BuiltinNodesRegistry().Insert(kind, std::make_shared<const NodeDescription>(parsed.GetValue()[0])).IsSuccess());
  NodeGraph graph = NodeGraph::Create();
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  Result<GraphNode> node = graph.AddNode(Id("n"), kind);
  ASSERT_TRUE(node.IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  // In a path "<" leads to an input port and ">" to an output port of the node.
  auto port = [&](const char* path) { return graph.GetNode(path).GetValue(); };

  const struct
  {
    const char* first;
    const char* second;
    UInt32 code;
  } cases[] = {
    {"n<count", "n<colour", 1u + 5u * 65536u},
    {"n<uv", "n<position", 3u + 4u * 65536u},
    {"n<value", "n>result", 2u + 2u * 65536u},  // both take the "datatype" float
    {"n<mode", "n<label", 0u},
    {"n<on", "n<count", 1u * 65536u},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ClassifyPortTypePair(port(c.first), port(c.second)), c.code) << c.first << " " << c.second;

  // The handle is taken while the node exists and kept past its removal. It then gives 255 on
  // either side, also when paired with an empty node.
  const GraphNode gone = port("n<count");
  ASSERT_TRUE(graph.BeginTransaction().IsSuccess());
  ASSERT_TRUE(node.GetValue().Remove().IsSuccess());
  ASSERT_TRUE(graph.Commit().IsSuccess());
  EXPECT_EQ(ClassifyPortTypePair(gone, GraphNode()), 255u);
  EXPECT_EQ(ClassifyPortTypePair(GraphNode(), gone), 255u);
  BuiltinNodesRegistry().Erase(kind);
  hostsim::StopHost();
}

}  // namespace
