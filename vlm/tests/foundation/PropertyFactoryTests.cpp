/*
 * Holds the prototypes that HxPropertyFactory hands out against tables written out by hand. A
 * table row is an Expect made by a one-letter helper or by plain braces, and Check reads the key
 * with the value type the row names and compares the result. The tests that read values work on a
 * copy of the prototype, so the factory's own set is left alone. Key counts are compared beside
 * the rows, because a row by itself can't reveal a surplus key. The last test goes through scene
 * graphs to see that nodes start from these defaults without sharing them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <typeinfo>

#include "ContextSupport.h"
#include "PropertyFactory.h"

namespace {

using HalvexSG::PropertySet;
using VelkorLumetra::float2;
using VelkorLumetra::float3;
using VelkorLumetra::matrix;

// Copies the bytes instead of casting the pointer, which would break the aliasing rules. Comparing
// bits is stricter than comparing floats: it tells -0.0f from 0.0f and catches a difference in the
// last place. Bits(1.0f) gives 0x3F800000.
std::uint32_t Bits(float f) {
  std::uint32_t b;
  std::memcpy(&b, &f, sizeof b);
  return b;
}

// What a default must be: the value type and, for numbers, the exact bits (floats) or value.
enum class Kind { U32, I32, F32, I64, U64, Bool, Str, Node, Opaque, F2, F3, Matrix, Empty };
// An aggregate, so the braces in the helpers and tables rely on the field order key, kind, value,
// text, v. Fields that a row leaves out keep their defaults, and Check reads just the ones that
// belong to the kind.
struct Expect {
  unsigned key;
  Kind kind;
  std::uint64_t value = 0;   // U32/I32/I64/U64/Bool: the value; F32: the bits
  const char* text = "";     // Str: the text
  float v[4] = {0, 0, 0, 0};  // F2/F3
};

Expect U(unsigned key, std::uint64_t v) { return {key, Kind::U32, v}; }
// The cast sign-extends to 64 bits and Check narrows back to int, so a negative default survives
// the trip: -1 is stored as 0xFFFFFFFFFFFFFFFF and compared as -1.
Expect I(unsigned key, std::int64_t v) { return {key, Kind::I32, static_cast<std::uint64_t>(v)}; }
// Takes the bit pattern, not a float: F(key, 0x40000000) expects 2.0f, while passing 2 would
// expect a tiny denormal.
Expect F(unsigned key, std::uint32_t bits) { return {key, Kind::F32, bits}; }
Expect S(unsigned key, const char* text) { return {key, Kind::Str, 0, text}; }
Expect V3(unsigned key, float x, float y, float z) { return {key, Kind::F3, 0, "", {x, y, z, 0}}; }
Expect V2(unsigned key, float x, float y) { return {key, Kind::F2, 0, "", {x, y, 0, 0}}; }
Expect N(unsigned key) { return {key, Kind::Node}; }
Expect M(unsigned key) { return {key, Kind::Matrix}; }
Expect E(unsigned key) { return {key, Kind::Empty}; }  // checked by the type-specific test below

// The kind selects the template argument of GetProperty, so a row tests the stored type along with
// the value. A key the set lacks makes GetProperty throw property_not_found_error, which leaves
// Check and ends the calling test instead of failing one comparison.
void Check(PropertySet& set, const Expect& e) {
  // The comparisons below are shared by all rows, so a failure would not say which row it came
  // from without this key.
  SCOPED_TRACE(::testing::Message() << "key 0x" << std::hex << e.key);
  switch (e.kind) {
    case Kind::U32:
      EXPECT_EQ(set.GetProperty<unsigned int>(e.key), e.value);
      break;
    case Kind::I32:
      EXPECT_EQ(set.GetProperty<int>(e.key), static_cast<int>(e.value));
      break;
    case Kind::F32:
      // Compared as bits, so e.value must hold a pattern such as 0xBF800000 for -1.0f.
      EXPECT_EQ(Bits(set.GetProperty<float>(e.key)), e.value);
      break;
    case Kind::I64:
      EXPECT_EQ(set.GetProperty<vlm::Int64>(e.key), static_cast<vlm::Int64>(e.value));
      break;
    case Kind::U64:
      EXPECT_EQ(set.GetProperty<vlm::UInt64>(e.key), e.value);
      break;
    case Kind::Bool:
      EXPECT_EQ(set.GetProperty<bool>(e.key), e.value != 0);
      break;
    case Kind::Str:
      // The left side is a std::string, so this compares characters and not pointers.
      EXPECT_EQ(set.GetProperty<std::string>(e.key), e.text);
      break;
    case Kind::Node:
      EXPECT_EQ(set.GetProperty<vlm::NodeRef>(e.key), nullptr);
      break;
    case Kind::Opaque:
      EXPECT_EQ(set.GetProperty<vlm::OpaqueRef>(e.key), nullptr);
      break;
    case Kind::F2: {
      const float2& f = set.GetProperty<float2>(e.key);
      EXPECT_EQ(f.x, e.v[0]);
      EXPECT_EQ(f.y, e.v[1]);
      break;
    }
    case Kind::F3: {
      const float3& f = set.GetProperty<float3>(e.key);
      EXPECT_EQ(f.x, e.v[0]);
      EXPECT_EQ(f.y, e.v[1]);
      EXPECT_EQ(f.z, e.v[2]);
      // The fourth component has to be zero too, although V3 takes no argument for it.
      EXPECT_EQ(f.w, 0.0f);
      break;
    }
    case Kind::Matrix: {
      const matrix& m = set.GetProperty<matrix>(e.key);
      for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
          // The expected default is the identity: ones on the diagonal and zeros elsewhere.
          EXPECT_EQ(m.m[r][c], r == c ? 1.0f : 0.0f);
        }
      }
      break;
    }
    // Reads nothing, not even whether the key exists. Such a row counts only towards the table
    // size, so its key needs a check of its own in the test.
    case Kind::Empty:
      break;
  }
}

// The context prototype: every key with its type and value (float values by their bits).
std::vector<Expect> ContextExpectations() {
  // 82 rows are listed here and the loop below adds 32, which gives the 114 the test asks for.
  // Kinds without a helper, Opaque and I64, are written as plain braces. A new key needs a row
  // here and a higher count in both tests that name 114.
  std::vector<Expect> t = {
      U(0x102, 0), S(0x103, ""), U(0x104, 0), U(0x106, 0), U(0x107, 99), E(0x108), N(0x109), E(0x157),
      {0x601, Kind::Opaque}, {0x602, Kind::Opaque}, S(0x777777, ""), E(0xFFFFFFF4u), E(0xFFFFFFFCu),
      E(0xFFFFFFFDu), E(0xFFFFFFFEu), E(0xFFFFFFFFu),
      U(0x10B, 1), U(0x10C, 0), F(0x10D, 0x3F800000), F(0x10E, 0x40000000), F(0x10F, 0x3FC00000),
      F(0x110, 0x40000000), F(0x111, 0x40000000), F(0x112, 0x40000000), U(0x113, 0), F(0x114, 0x3F800000),
      F(0x115, 0x42C80000), F(0x116, 0x3A83126F), F(0x117, 0x40333333), F(0x118, 0x3F800000),
      F(0x119, 0x3F99999A), F(0x11A, 0x40700000), U(0x11B, 2), F(0x11C, 0x38D1B717), F(0x11D, 0x7F7FFFFF),
      U(0x11E, 0), U(0x11F, 1), F(0x120, 0x3F800000), F(0x121, 0x3BA3D70A), U(0x122, 1), F(0x123, 0),
      F(0x124, 0x3F800000), U(0x125, 64), V3(0x126, 0, 0, 0), S(0x137, ""), F(0x138, 0x3F800000),
      U(0x139, 0xFFFFFFFFu), U(0x13A, 0), F(0x13B, 0x40A00000), U(0x13C, 0), U(0x13D, 0), U(0x13E, 128),
      S(0x13F, ""), U(0x140, 65535), U(0x141, 65535), S(0x142, ""), U(0x143, 4095), U(0x144, 65535),
      U(0x145, 0), U(0x146, 2), U(0x147, 0), U(0x148, 2), U(0x149, 0xFFFFFFFFu), U(0x14A, 0), U(0x14B, 0),
      U(0x14C, 2), U(0x14D, 1), U(0x14E, 0x10033300), {0x14F, Kind::I64, 2890098865ull}, U(0x150, 0),
      S(0x151, "out=make_float4(sin(_uv.x*PI)*sin(_uv.y*PI),0.0f,0.f,0.f);"),
      S(0x152, "out=make_float4(1.f,0.f,0.f,0.f);"), S(0x153, "out=make_float4(0.f,1.f,0.f,0.f);"),
      S(0x154, "out=make_float4(0.f,0.f,1.f,0.f);"), F(0x155, 0xBF800000), U(0x156, 1), U(0x158, 1),
      U(0x159, 8), U(0x15A, 8), F(0x15B, 0), U(0x15C, 32), F(0x16D, 0x45000000),
  };
  // Two runs of 16 keys, 0x127 to 0x136 and 0x15D to 0x16C. They fill the gaps left in the list
  // above, between 0x126 and 0x137 and between 0x15C and 0x16D.
  for (unsigned gpu = 0; gpu < 16; ++gpu) {
    t.push_back(S(0x127 + gpu, ""));  // gpu<n>name
    t.push_back(S(0x15D + gpu, ""));  // gpu<n>driver
  }
  return t;
}

TEST(PropertyFactory, ContextPrototypeHasExactlyItsKeysWithTheirTypesAndValues) {
  HxPropertyFactory factory;
  PropertySet set = *factory.FindPrototype(NodeTypes::Context);
  const std::vector<Expect> expected = ContextExpectations();
  ASSERT_EQ(expected.size(), 114u);
  // Equal counts, together with every expected key being found below, leave no room for an extra
  // key. This holds as long as no key is listed twice in the table.
  EXPECT_EQ(set.GetPropertyCount(), expected.size());
  for (const Expect& e : expected) {
    Check(set, e);
  }
  // The bookkeeping containers and shared handles start empty.
  EXPECT_FALSE(set.GetProperty<vlm::SharedRenderer>(HxKey::ActivePlugin));
  EXPECT_TRUE(set.GetProperty<vlm::UintToIntMap>(HxKey::MaterialInputCounts).empty());
  EXPECT_TRUE(set.GetProperty<vlm::NodeList>(HxKey::PostEffects).empty());
  EXPECT_TRUE(set.GetProperty<vlm::RendererMap>(HxKey::Renderers).empty());
  EXPECT_FALSE(set.GetProperty<vlm::SharedImageCache>(HxKey::ImageCache));
  EXPECT_FALSE(set.GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph));
  const vlm::NodeVector& aovs = set.GetProperty<vlm::NodeVector>(HxKey::AovFrameBuffers);
  // Unlike the containers above, this vector starts with its full length, 29 slots that are all
  // null.
  ASSERT_EQ(aovs.size(), 29u);
  for (const HalvexSG::Node* fb : aovs) {
    EXPECT_EQ(fb, nullptr);
  }
  // Public keys first, the internal ones last.
  EXPECT_EQ(set.GetPropertyKeyAt(0), 0x102u);
  // With 114 keys this is index 108. The five keys after it are the ones from 0xFFFFFFF4 up to
  // 0xFFFFFFFF, the last of which sits at index 113.
  EXPECT_EQ(set.GetPropertyKeyAt(set.GetPropertyCount() - 6), 0x777777u);
  EXPECT_EQ(set.GetPropertyKeyAt(set.GetPropertyCount() - 1), 0xFFFFFFFFu);
}

TEST(PropertyFactory, HasOnePrototypePerNodeTypeWithItsKeyCount) {
  HxPropertyFactory factory;
  // Context appears here with the same 114 as in the test above, so the two numbers have to change
  // together.
  const std::vector<std::pair<NodeTypes, std::uint64_t>> counts = {
      {NodeTypes::Context, 114},         {NodeTypes::Scene, 12},         {NodeTypes::Camera, 24},
      {NodeTypes::Image, 11},            {NodeTypes::Buffer, 5},         {NodeTypes::FrameBuffer, 7},
      {NodeTypes::Mesh, 57},             {NodeTypes::Instance, 34},      {NodeTypes::PointLight, 6},
      {NodeTypes::DirectionalLight, 7},  {NodeTypes::SpotLight, 7},      {NodeTypes::EnvironmentLight, 8},
      {NodeTypes::SkyLight, 10},         {NodeTypes::IESLight, 7},       {NodeTypes::MaterialSystem, 3},
      {NodeTypes::MaterialNode, 7},      {NodeTypes::PostEffect, 3},     {NodeTypes::Composite, 3},
      {NodeTypes::LUT, 4},               {NodeTypes::HeteroVolume, 15},  {NodeTypes::Grid, 10},
      {NodeTypes::Curve, 14},
  };
  // Equals the number of rows above. As each row's type is found below, no other type can have a
  // prototype.
  EXPECT_EQ(factory.GetPrototypes().size(), 22u);
  std::uint64_t total = 0;
  for (const auto& [type, count] : counts) {
    const PropertySet* set = factory.FindPrototype(type);
    // Has to be fatal, because the next lines dereference the pointer.
    ASSERT_NE(set, nullptr) << static_cast<int>(type);
    EXPECT_EQ(set->GetPropertyCount(), count) << static_cast<int>(type);
    total += count;
    // Every prototype has a name; all but the context's have an owning context, null.
    PropertySet copy = *set;
    EXPECT_EQ(copy.GetProperty<std::string>(HxKey::ObjectName), "");
    if (type == NodeTypes::Context) {
      // The context's set lacks this key altogether, so reading it throws; in the other sets the
      // key exists and holds null.
      EXPECT_THROW(copy.GetProperty<vlm::NodeRef>(HxKey::Context), HalvexSG::property_not_found_error);
    } else {
      EXPECT_EQ(copy.GetProperty<vlm::NodeRef>(HxKey::Context), nullptr);
    }
  }
  // Adds up the expected counts, not the factory's, so it guards the table against a row that is
  // changed or dropped by mistake.
  EXPECT_EQ(total, 368u);
  // The numbers 15 and 23 have no prototype. The lookup answers null for them, whereas CreateNode
  // throws, as the last test shows.
  EXPECT_EQ(factory.FindPrototype(static_cast<NodeTypes>(15)), nullptr);
  EXPECT_EQ(factory.FindPrototype(static_cast<NodeTypes>(23)), nullptr);
}

TEST(PropertyFactory, DefaultsOfTheOtherObjectKinds) {
  HxPropertyFactory factory;
  // The type belongs to the row because one key can differ between types: 0x1102 is a node in
  // MaterialNode but an unsigned number in MaterialSystem, and 0x401 defaults to 1 in a mesh and 2
  // in an instance.
  struct Row {
    NodeTypes type;
    Expect e;
  };
  std::vector<Row> rows = {
      {NodeTypes::Camera, F(0x206, 0x420C0000)}, {NodeTypes::Camera, F(0x202, 0x7F7FFFFF)},
      {NodeTypes::Camera, V2(0x207, -1, -1)},    {NodeTypes::Camera, V3(0x20C, 0, 0, 3.5f)},
      {NodeTypes::Camera, V3(0x20D, 0, 0, -1)},  {NodeTypes::Camera, V3(0x20E, 0, 1, 0)},
      {NodeTypes::Camera, F(0x213, 0x3C23D70A)}, {NodeTypes::Camera, F(0x214, 0x461C4000)},
      {NodeTypes::Camera, F(0x211, Bits(0.063f))}, {NodeTypes::Camera, U(0x208, 1)},
      {NodeTypes::Camera, M(0x201)},             {NodeTypes::Camera, V3(0x216, 0, 1, 0)},
      {NodeTypes::Image, U(0x305, 1)},           {NodeTypes::Image, U(0x306, 2)},
      {NodeTypes::Image, F(0x307, 0xBF800000)},  {NodeTypes::Image, I(0x308, 0)},
      {NodeTypes::Image, {0x304, Kind::U64, 0}}, {NodeTypes::Image, N(HxKey::ReservedNode)},
      {NodeTypes::Buffer, N(HxKey::ReservedNode)},
      {NodeTypes::FrameBuffer, I(0x1305, 0)},    {NodeTypes::FrameBuffer, U(0x1306, 0)},
      {NodeTypes::Mesh, U(0x401, 1)},            {NodeTypes::Instance, U(0x401, 2)},
      {NodeTypes::Mesh, U(0x518, 2)},            {NodeTypes::Mesh, V2(0x40A, 0, 1)},
      {NodeTypes::Instance, N(0x1601)},          {NodeTypes::Mesh, U(0x412, 2)},
      {NodeTypes::DirectionalLight, F(0x809, 0x3BB60B62)},
      {NodeTypes::SkyLight, V3(0x815, 0, 1, 0)}, {NodeTypes::SkyLight, F(0x814, 0x3F800000)},
      {NodeTypes::EnvironmentLight, F(0x810, 0x3F800000)},
      {NodeTypes::MaterialNode, U(0x1101, 0)},   {NodeTypes::MaterialNode, N(0x1102)},
      {NodeTypes::MaterialNode, {HxKey::StandardMaterial, Kind::Bool, 0}},
      {NodeTypes::MaterialSystem, U(0x1102, 0)}, {NodeTypes::PostEffect, U(0, 0)},
      {NodeTypes::Composite, U(1, 0)},           {NodeTypes::LUT, S(0x850, "")},
      {NodeTypes::HeteroVolume, F(0x746, 0x3F800000)}, {NodeTypes::HeteroVolume, U(0x742, 0)},
      {NodeTypes::HeteroVolume, M(0x735)},       {NodeTypes::Grid, U(0x938, 0x950)},
      {NodeTypes::Curve, I(0x832, 0)},           {NodeTypes::Curve, U(0x837, 0)},
  };
  const NodeTypes lights[] = {NodeTypes::PointLight, NodeTypes::DirectionalLight, NodeTypes::SpotLight,
                              NodeTypes::EnvironmentLight, NodeTypes::SkyLight, NodeTypes::IESLight};
  // The value of 0x801 follows the order of lights[]: PointLight gives 1 and IESLight gives 6.
  // Reordering the array would break the check.
  for (unsigned i = 0; i < 6; ++i) {
    rows.push_back({lights[i], U(0x801, i + 1)});
    rows.push_back({lights[i], M(0x803)});
    rows.push_back({lights[i], U(0x805, 0xFFFFFFFFu)});
  }
  for (NodeTypes shape : {NodeTypes::Mesh, NodeTypes::Instance}) {
    rows.push_back({shape, I(0x40C, 1)});
    // Eight consecutive keys, 0x41C to 0x423, with the same default in meshes and instances.
    for (unsigned key = 0x41C; key <= 0x423; ++key) {
      rows.push_back({shape, I(key, 1)});
    }
    rows.push_back({shape, U(0x41B, 0xFFFFFFFFu)});
    rows.push_back({shape, I(0x408, 1)});
    rows.push_back({shape, I(0x40E, 0)});
    rows.push_back({shape, M(0x403)});
  }
  for (const Row& row : rows) {
    // Check traces only the key, which may occur in several types, so the type is added here.
    SCOPED_TRACE(static_cast<int>(row.type));
    PropertySet set = *factory.FindPrototype(row.type);
    Check(set, row.e);
  }
  PropertySet mesh = *factory.FindPrototype(NodeTypes::Mesh);
  EXPECT_TRUE(mesh.GetProperty<vlm::NodeByIntMap>(0x415).empty());
  PropertySet instance = *factory.FindPrototype(NodeTypes::Instance);
  // The map under 0x415 belongs to meshes only; an instance doesn't hold the key at all, though
  // the two share many others.
  EXPECT_THROW(instance.GetProperty<vlm::NodeByIntMap>(0x415), HalvexSG::property_not_found_error);
  PropertySet ies = *factory.FindPrototype(NodeTypes::IESLight);
  const _vlm_ies_image_desc& desc = ies.GetProperty<_vlm_ies_image_desc>(0x817);
  EXPECT_EQ(desc.data, nullptr);
  EXPECT_EQ(desc.filename, nullptr);
  PropertySet image = *factory.FindPrototype(NodeTypes::Image);
  EXPECT_EQ(image.GetProperty<_vlm_image_format>(0x301).num_components, 4u);
  EXPECT_EQ(image.GetProperty<_vlm_image_format>(0x301).type, unsigned(VLM_COMPONENT_TYPE_UINT8));
}

TEST(PropertyFactory, NoDefaultIsDirtyOrMayChangeItsType) {
  HxPropertyFactory factory;
  // Walks the factory's own sets by index, from index to key to property object, so a key added
  // later is covered without any table row.
  for (const auto& [type, prototype] : factory.GetPrototypes()) {
    for (std::uint64_t i = 0; i < prototype.GetPropertyCount(); ++i) {
      const unsigned key = prototype.GetPropertyKeyAt(i);
      const HalvexSG::IProperty& p = prototype.GetPropertyObject(key);
      EXPECT_FALSE(p.IsDirty()) << static_cast<int>(type) << " " << key;
      EXPECT_FALSE(p.IsTypeChangeAllowed()) << static_cast<int>(type) << " " << key;
    }
  }
}

TEST(PropertyFactory, NodesOfAGraphStartAsIndependentCopies) {
  vlm::SharedSceneGraph a = vlm::CreateSceneGraph();
  vlm::SharedSceneGraph b = vlm::CreateSceneGraph();
  HalvexSG::Node* camera = a->CreateNode(NodeTypes::Camera);
  // Changes one camera away from the default 35.0f. If nodes shared property objects with the
  // prototype or with each other, the 50.0f would turn up in the cameras created below.
  camera->SetProperty<float>(0x206, 50.0f);
  // The property was created as a float and may not change its type, so setting an unsigned value
  // throws.
  EXPECT_THROW(camera->SetProperty<unsigned int>(0x206, 1u), HalvexSG::property_type_error);
  EXPECT_EQ(a->CreateNode(NodeTypes::Camera)->GetProperty<float>(0x206), 35.0f);
  // The second graph existed before the change and must be untouched by it as well.
  EXPECT_EQ(b->CreateNode(NodeTypes::Camera)->GetProperty<float>(0x206), 35.0f);
  EXPECT_THROW(a->CreateNode(static_cast<NodeTypes>(15)), std::runtime_error);
}

}  // namespace
