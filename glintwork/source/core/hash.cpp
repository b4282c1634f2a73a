/*
 * Computes change hashes on top of one CRC-32C register. The Update functions take the running
 * register and return it, so calls chain and their order is part of the result; the Compute
 * functions start it at 0xFFFFFFFF and complement it at the end, except
 * ComputeMaterialChangeCount, which sums change counts. Raw bytes go through Crc32cUpdate, which
 * picks the processor's instruction or the lookup tables, both giving the same value. Settings are
 * walked recursively by UpdateContainerHash and UpdateDataHash.
 */
#include "hash.h"

#include <array>
#include <cstring>
#include <optional>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace brevix::glintwork
{

namespace
{
constexpr UInt32 POLY = 0x82F63B78u;

// t[0][i] is the register after the single byte i, and t[k][i] the register after i followed by k
// zero bytes. That is what lets eight lookups, one for each byte position, be combined with XOR.
struct Tables
{
  std::array<std::array<UInt32, 256>, 8> t{};
  Tables()
  {
    for (UInt32 i = 0; i < 256; ++i)
    {
      UInt32 c = i;
      // For i = 128 the first seven steps only shift, leaving 1, and the eighth gives POLY, so
      // t[0][128] is 0x82F63B78.
      for (int k = 0; k < 8; ++k)
        c = (c & 1) ? (c >> 1) ^ POLY : c >> 1;
      t[0][i] = c;
    }
    // Needs t[0] complete, since each further table comes from the one before it by feeding one
    // more zero byte through t[0].
    for (UInt32 i = 0; i < 256; ++i)
      for (size_t k = 1; k < 8; ++k)
        t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
};
const Tables& GetTables()
{
  // Built on first use; the language makes the initialisation of a local static thread-safe.
  static const Tables tables;
  return tables;
}

bool DetectCrc32Instruction()
{
#if defined(__x86_64__)
  return __builtin_cpu_supports("sse4.2");
#else
  return false;
#endif
}
}  // namespace

bool HasCrc32Instruction()
{
  static const bool has = DetectCrc32Instruction();
  return has;
}

UInt32 Crc32cUpdateTables(UInt32 crc, const void* data, size_t size)
{
  const auto& t = GetTables().t;
  const auto* p = static_cast<const unsigned char*>(data);
  while (size >= 8)
  {
    // memcpy reads at any alignment. The XOR then puts the register into the low four bytes, which
    // on a little-endian machine are the first four of the data. The first byte has seven more
    // behind it and so uses t[7]; the last has none and uses t[0].
    UInt64 v;
    std::memcpy(&v, p, 8);
    v ^= crc;
    crc = t[7][v & 0xFF] ^ t[6][(v >> 8) & 0xFF] ^ t[5][(v >> 16) & 0xFF] ^ t[4][(v >> 24) & 0xFF] ^
          t[3][(v >> 32) & 0xFF] ^ t[2][(v >> 40) & 0xFF] ^ t[1][(v >> 48) & 0xFF] ^ t[0][v >> 56];
    p += 8;
    size -= 8;
  }
  // Takes the 0 to 7 bytes left over: 23 bytes make two rounds of eight and seven single steps.
  while (size--)
    crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

#if defined(__x86_64__)
// The target attribute allows the SSE4.2 intrinsics in this one function, so a caller must have
// tested HasCrc32Instruction first. 23 bytes go as two steps of eight, one of four and three of
// one.
__attribute__((target("sse4.2"))) static UInt32 UpdateWithInstruction(UInt32 crc, const unsigned char* p, size_t size)
{
  UInt64 c = crc;
  while (size >= 8)
  {
    UInt64 v;
    std::memcpy(&v, p, 8);
    c = _mm_crc32_u64(c, v);
    p += 8;
    size -= 8;
  }
  // The 64-bit intrinsic leaves the upper half zero, so the cast drops nothing.
  UInt32 c32 = static_cast<UInt32>(c);
  if (size >= 4)
  {
    UInt32 v;
    std::memcpy(&v, p, 4);
    c32 = _mm_crc32_u32(c32, v);
    p += 4;
    size -= 4;
  }
  while (size--)
    c32 = _mm_crc32_u8(c32, *p++);
  return c32;
}
#endif

UInt32 Crc32cUpdateInstruction(UInt32 crc, const void* data, size_t size)
{
#if defined(__x86_64__)
  if (HasCrc32Instruction())
    return UpdateWithInstruction(crc, static_cast<const unsigned char*>(data), size);
#endif
  return Crc32cUpdateTables(crc, data, size);
}

UInt32 Crc32cUpdate(UInt32 crc, const void* data, size_t size)
{
  if (size == 0)
    return crc;
  return HasCrc32Instruction() ? Crc32cUpdateInstruction(crc, data, size) : Crc32cUpdateTables(crc, data, size);
}

// Starting at all ones makes leading zero bytes count. Empty input leaves the register alone, so
// its result is ~0xFFFFFFFF = 0.
UInt32 Crc32c(const void* data, size_t size) { return ~Crc32cUpdate(0xFFFFFFFFu, data, size); }

namespace
{
UInt64 Bits(Float64 v)
{
  UInt64 b;
  std::memcpy(&b, &v, 8);
  return b;
}
// Each step XORs the value with right-shifted copies of itself, which can be undone, so different
// bit patterns stay different. 0.0 gives 0, while -0.0 has its sign bit set and gives another
// value.
UInt64 Mix(Float64 v)
{
  const UInt64 b = Bits(v);
  const UInt64 t = b ^ (b >> 32);
  const UInt64 u = t ^ (((t >> 8) ^ t) >> 12);
  return u ^ (((u >> 3) ^ u) >> 4);
}
}  // namespace

// The unsigned arithmetic wraps modulo 2^64, and the unequal multipliers make the order of the
// components matter. The zero vector leaves just the last constant negated, 0xBF58476D1CE4E5BA.
UInt64 VectorHash(const Vec3& v)
{
  return Mix(v[2]) - Mix(v[0]) * 0x6d34e38b8853804fULL - Mix(v[1]) * 0x40a7b892e31b1a47ULL - 0x40a7b892e31b1a46ULL;
}

UInt64 MatrixHash(const Matrix& m)
{
  return VectorHash(m.off) - VectorHash(m.v1) * 0x663e57d2207a6417ULL - VectorHash(m.v2) * 0x6d34e38b8853804fULL -
         VectorHash(m.v3) * 0x40a7b892e31b1a47ULL + 0x522363e19491656bULL;
}

UInt32 UpdateLinkIdentityHash(const BaseList2D* node, UInt32 crc)
{
  // A null node returns the register unchanged, so an empty link adds nothing to a hash.
  if (!node)
    return crc;
  return Crc32cUpdateValue(crc, node->GetGuid());
}

UInt32 ComputeContainerHash(const BaseList2D* node)
{
  if (!node)
    return 0xFFFFFFFFu;
  UInt32 crc = UpdateLinkIdentityHash(node, 0xFFFFFFFFu);
  crc = Crc32cUpdateValue(crc, static_cast<UInt64>(reinterpret_cast<uintptr_t>(node)));
  return ~crc;
}

namespace
{
// The arrays are hashed as raw memory, so these sizes guard the layout: a record that grew, say by
// padding, stops the build instead of feeding unset bytes into the hash.
static_assert(sizeof(CPolygon) == 16, "polygon record");
static_assert(sizeof(Vec3) == 24, "point record");

UInt32 AddPolygons(UInt32 crc, const PolygonObject& op)
{
  const auto& polys = op.GetPolygons();
  return polys.empty() ? crc : Crc32cUpdate(crc, polys.data(), polys.size() * sizeof(CPolygon));
}
UInt32 AddPoints(UInt32 crc, const PolygonObject& op)
{
  const auto& points = op.GetPoints();
  return points.empty() ? crc : Crc32cUpdate(crc, points.data(), points.size() * sizeof(Vec3));
}
}  // namespace

UInt32 ComputePolygonObjectHash(const PolygonObject* op)
{
  if (!op)
    return 0;
  UInt32 crc = AddPolygons(0xFFFFFFFFu, *op);
  crc = AddPoints(crc, *op);
  // The counts tell apart arrays whose bytes alone would read the same: three polygons and two
  // points both take 48 bytes.
  crc = Crc32cUpdateValue(crc, op->GetPolygonCount());
  crc = Crc32cUpdateValue(crc, op->GetPointCount());
  return ~crc;
}

namespace
{
// Texture-tag settings the hash reads.
enum : Int32
{
  TEXTURETAG_OFFSET_X = 1000,
  TEXTURETAG_OFFSET_Y = 1001,
  TEXTURETAG_TILES_X = 1002,
  TEXTURETAG_TILES_Y = 1003,
  TEXTURETAG_PROJECTION = 1004,
  TEXTURETAG_RESTRICTION = 1006,
  TEXTURETAG_TILE = 1007,
  TEXTURETAG_SEAMLESS = 1008,
  TEXTURETAG_MATERIAL = 1010,
  TEXTURETAG_REPETITIONS_X = 1201,
  TEXTURETAG_REPETITIONS_Y = 1202,
};

// The text hash code of the host: FNV-1a over the UTF-8 bytes.
UInt64 TextHashCode(const String& text)
{
  UInt64 h = 0xcbf29ce484222325ULL;
  for (unsigned char c : text)
    h = (h ^ c) * 0x100000001b3ULL;
  return h;
}
}  // namespace

UInt32 ComputeTextureTagHash(const BaseTag* tag, const BaseDocument* doc)
{
  (void)doc;
  if (!tag)
    return 0xFFFFFFFFu;
  const BaseContainer& bc = tag->GetData();
  const Int32 projection = bc.GetInt32(TEXTURETAG_PROJECTION);
  switch (projection)
  {
    case 0:
    case 1:
    case 2:
    case 3:
    case 5:
    case 7:
      // For these projections just the tag's GUID counts, so a changed setting leaves the hash as
      // it was. The path below does the reverse: it reads the settings and the matrix, but not the
      // GUID.
      return ~UpdateLinkIdentityHash(tag, 0xFFFFFFFFu);
    default:
      break;
  }
  UInt32 crc = 0xFFFFFFFFu;
  const std::shared_ptr<BaseList2D> material = bc.GetLink(TEXTURETAG_MATERIAL);
  crc = Crc32cUpdateValue(crc, static_cast<UInt64>(reinterpret_cast<uintptr_t>(material.get())));
  crc = Crc32cUpdateValue(crc, projection);
  crc = Crc32cUpdateValue(crc, TextHashCode(bc.GetString(TEXTURETAG_RESTRICTION)));
  // Reduced to one byte of 0 or 1, so that the values 1 and 5 hash alike.
  const unsigned char tile = bc.GetInt32(TEXTURETAG_TILE) != 0 ? 1 : 0;
  const unsigned char seamless = bc.GetInt32(TEXTURETAG_SEAMLESS) != 0 ? 1 : 0;
  crc = Crc32cUpdateValue(crc, tile);
  crc = Crc32cUpdateValue(crc, seamless);
  for (Int32 id : {TEXTURETAG_OFFSET_X, TEXTURETAG_OFFSET_Y, TEXTURETAG_TILES_X, TEXTURETAG_TILES_Y})
    crc = Crc32cUpdateValue(crc, bc.GetFloat(id));
  crc = Crc32cUpdateValue(crc, bc.GetInt32(TEXTURETAG_REPETITIONS_X));
  crc = Crc32cUpdateValue(crc, bc.GetInt32(TEXTURETAG_REPETITIONS_Y));
  crc = Crc32cUpdateValue(crc, MatrixHash(tag->GetMl()));
  return ~crc;
}

// A material count of 5 and one enabled channel whose shader reports 2 and 1 give 8. Channels are
// looked at for TYPE_MATERIAL only; another material gives just its own count. The document is
// tested for null and not used otherwise.
UInt32 ComputeMaterialChangeCount(const BaseMaterial* material, const BaseDocument* doc)
{
  if (!material || !doc)
    return 0;
  constexpr Int32 CHANGESET = 0xE0;
  UInt32 count = material->GetDirty(CHANGESET);
  if (material->GetType() == TYPE_MATERIAL)
  {
    for (Int32 channel = 0; channel <= 13; ++channel)
    {
      if (!material->GetChannelState(channel))
        continue;
      if (const BaseShader* shader = material->GetChannelShader(channel))
        count += shader->GetDirty(DIRTY_DATA) + shader->GetDirty(CHANGESET);
    }
  }
  return count;
}

UInt32 UpdateStringHash(const String& text, UInt32 crc) { return Crc32cUpdate(crc, text.data(), text.size()); }

UInt32 UpdateDescIdHash(const std::vector<Int32>& levels, UInt32 crc)
{
  for (Int32 level : levels)
    crc = Crc32cUpdateValue(crc, level);
  return crc;
}

namespace
{
// A value of one of the host's numbered types, by the rule of its type; unknown types and values a
// missing library would answer add nothing.
UInt32 UpdateHostValueHash(const Data& value, const HostValue& v, UInt32 crc)
{
  switch (v.type)
  {
    case HOSTVALUE_MATRIX:
      if (std::optional<Matrix> m = GetMatrixData(value))
        return Crc32cUpdateValue(crc, MatrixHash(*m));
      return crc;
    case HOSTVALUE_UUID:
      // The 16 bytes are first reduced to their own CRC, whose four bytes are then added; any
      // other length adds nothing.
      return v.bytes.size() == 16 ? Crc32cUpdateValue(crc, Crc32c(v.bytes.data(), 16)) : crc;
    case HOSTVALUE_GRADIENT:
    {
      const auto* lib = static_cast<const GradientHashLibrary*>(CheckLibrary(GRADIENT_HASH_LIBRARY_ID, sizeof(GradientHashLibrary)));
      return lib && lib->GetHash ? Crc32cUpdateValue(crc, lib->GetHash(value)) : crc;
    }
    case HOSTVALUE_DESCRIPTION_ID:
    {
      // The division drops an incomplete last level: 14 bytes give 3 levels and 12 copied bytes.
      // The copy also gives the integers proper alignment, and the test below keeps an empty
      // vector's pointer out of memcpy.
      std::vector<Int32> levels(v.bytes.size() / sizeof(Int32));
      if (!levels.empty())
        std::memcpy(levels.data(), v.bytes.data(), levels.size() * sizeof(Int32));
      return UpdateDescIdHash(levels, crc);
    }
    case HOSTVALUE_POINT_LIST:
    {
      const auto* lib = static_cast<const PointListLibrary*>(CheckLibrary(POINT_LIST_LIBRARY_ID, sizeof(PointListLibrary)));
      if (!lib || !lib->GetCount || !lib->GetElement)
        return crc;
      // The count goes in before the elements, so a null element is still counted although it adds
      // no bytes of its own.
      const Int32 count = lib->GetCount(value);
      crc = Crc32cUpdateValue(crc, count);
      for (Int32 i = 0; i < count; ++i)
        if (const unsigned char* element = lib->GetElement(value, i))
          crc = Crc32cUpdate(crc, element, 24);
      return crc;
    }
    case HOSTVALUE_INDEX_TRIPLE:
    {
      const auto* lib = static_cast<const IndexTripleLibrary*>(CheckLibrary(INDEX_TRIPLE_LIBRARY_ID, sizeof(IndexTripleLibrary)));
      if (!lib || !lib->GetElement)
        return crc;
      crc = Crc32cUpdateValue(crc, lib->GetElement(value, 0));
      crc = Crc32cUpdateValue(crc, lib->GetElement(value, 1));
      return Crc32cUpdateValue(crc, Int32(lib->GetElement(value, 2) != 0 ? 1 : 0));
    }
    case HOSTVALUE_VECTOR:
    {
      const auto* lib = static_cast<const VectorValueLibrary*>(CheckLibrary(VECTOR_VALUE_LIBRARY_ID, sizeof(VectorValueLibrary)));
      // Gives the library 24 bytes to fill. When it declines, the register is returned untouched,
      // so no half-filled value gets in.
      UInt64 words[3] = {};
      if (!lib || !lib->GetBytes || !lib->GetBytes(value, reinterpret_cast<unsigned char*>(words)))
        return crc;
      for (UInt64 word : words)
        crc = Crc32cUpdateValue(crc, word);
      return crc;
    }
    case HOSTVALUE_TEXT:
      return UpdateStringHash(value.ToString(), crc);
    default:
      return crc;
  }
}
}  // namespace

UInt32 UpdateDataHash(const Data& value, UInt32 crc)
{
  const DataType* type = value.GetType();
  if (!type)
    return crc;
  // The width of the type is part of what is hashed: an Int32 of 5 adds four bytes, an Int64 of 5
  // adds eight.
  switch (type->GetKind())
  {
    case DataKind::INT32:
      return Crc32cUpdateValue(crc, value.Get<Int32>().GetValue());
    case DataKind::INT64:
      return Crc32cUpdateValue(crc, value.Get<Int64>().GetValue());
    case DataKind::FLOAT64:
      return Crc32cUpdateValue(crc, value.Get<Float64>().GetValue());
    case DataKind::VECTOR:
    {
      // Only three-component vectors are hashed, as their 24 bytes.
      if (type->GetCount() != 3 || type->GetParametricType() == nullptr ||
          type->GetParametricType()->GetId() != Id("brevix.parametrictype.vec"))
        return crc;
      const Vec4 v = value.GetVector().GetValue();
      for (int i = 0; i < 3; ++i)
        crc = Crc32cUpdateValue(crc, v[i]);
      return crc;
    }
    case DataKind::STRING:
      return UpdateStringHash(value.Get<String>().GetValue(), crc);
    case DataKind::URL:
      return UpdateStringHash(value.Get<Url>().GetValue().GetText(), crc);
    case DataKind::HOST_VALUE:
      return UpdateHostValueHash(value, *value.GetHostValue(), crc);
    case DataKind::DICTIONARY:
    {
      const DataDictionary dict = value.Get<DataDictionary>().GetValue();
      // The keys set the order but are not added themselves; the values are added recursively,
      // nested dictionaries included.
      for (const Id& key : dict.GetKeys())
        if (const Data* entry = dict.Get(key))
          crc = UpdateDataHash(*entry, crc);
      return crc;
    }
    default:
      return crc;
  }
}

UInt32 UpdateContainerHash(const BaseContainer& container, UInt32 crc)
{
  for (Int32 id : container.GetIds())
  {
    // The kinds are tried in turn: an id with neither a value nor a nested container is read as a
    // link.
    if (const Data* value = container.GetDataPointer(id))
      crc = UpdateDataHash(*value, crc);
    else if (const BaseContainer* sub = container.GetContainer(id))
      crc = UpdateContainerHash(*sub, crc);
    else
      crc = UpdateLinkIdentityHash(container.GetLink(id).get(), crc);
  }
  return crc;
}

UInt32 ComputeSelectionHash(const BaseTag* tag)
{
  if (!tag)
    return 0xFFFFFFFFu;
  const Int32 type = tag->GetType();
  if (type != TYPE_TAG_POLYGON_SELECTION && type != TYPE_TAG_POINT_SELECTION && type != TYPE_TAG_EDGE_SELECTION)
    return 0xFFFFFFFFu;
  // With the type first, the same indices in a point and in a polygon selection give different
  // hashes.
  UInt32 crc = Crc32cUpdateValue(0xFFFFFFFFu, type);
  for (Int32 i : tag->GetSelection().GetIndices())
    crc = Crc32cUpdateValue(crc, i);
  return ~crc;
}

// Asks for exactly TYPE_POLYGON, whereas ComputePointArrayHash also takes derived types through
// IsInstanceOf. In both, a null object or a failed cast ends as a null pointer and gives 0.
UInt32 ComputePolygonArrayHash(const BaseObject* op)
{
  const auto* poly = op && op->GetType() == TYPE_POLYGON ? dynamic_cast<const PolygonObject*>(op) : nullptr;
  if (!poly)
    return 0;
  return ~Crc32cUpdateValue(AddPolygons(0xFFFFFFFFu, *poly), poly->GetPolygonCount());
}

UInt32 ComputePointArrayHash(const BaseObject* op)
{
  const auto* points = op && op->IsInstanceOf(TYPE_POINT_OBJECT) ? dynamic_cast<const PolygonObject*>(op) : nullptr;
  if (!points)
    return 0;
  return ~Crc32cUpdateValue(AddPoints(0xFFFFFFFFu, *points), points->GetPointCount());
}

}  // namespace brevix::glintwork
