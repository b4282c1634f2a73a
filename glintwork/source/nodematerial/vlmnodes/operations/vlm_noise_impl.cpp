// The noise node: the noise class picks the engine's noise index and one of its four evaluation
// kinds; the generator's parameters and lookup tables reach the engine in one buffer whose layout
// the noise kernels read by byte offsets.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"

#include "utility.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <cstring>
#include <new>

namespace brevix::glintwork
{

// ---------------------------------------------------------------------------------------------
// Library buffers
// ---------------------------------------------------------------------------------------------

Result<vlm_buffer> CreateVlmBufferFromBytes(SceneEditContext* renderContext, const std::vector<std::uint8_t>& bytes,
                                            VlmBufferSet& buffers)
{
  if (bytes.empty())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Glintwork: No valid data buffer given to create the vlm buffer!");
  if (!renderContext)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Glintwork: No render context to create the vlm buffer in!");
  // Rounds up to whole four-byte elements: 5 bytes give (5 + 3) / 4 = 2 elements, and so do 8
  // bytes.
  const size_t elements = (bytes.size() + 3) / 4;
  // The descriptor holds the count as a vlm_uint. Without this limit the cast below could wrap and
  // describe a buffer shorter than its data.
  if (elements > std::numeric_limits<vlm_uint>::max())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Glintwork: The data buffer is too large for a vlm buffer!");
  // The library reads whole elements: the last one's missing bytes are zero.
  std::vector<std::uint8_t> padded;
  // Points at the caller's bytes when their length is a multiple of four, otherwise at the padded
  // copy. The copy is declared outside the branch because it has to live until the create call has
  // read it.
  const std::uint8_t* data = bytes.data();
  if (bytes.size() % 4 != 0)
  {
    try
    {
      // With 6 bytes this makes 8 zeros; the copy then overwrites the first 6 and the last two
      // stay zero.
      padded.assign(elements * 4, 0);
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    std::memcpy(padded.data(), bytes.data(), bytes.size());
    data = padded.data();
  }
  // FLOAT32 serves only as a 32-bit carrier here: the noise block also sends integers and packed
  // 16-bit entries through it, bit for bit.
  const vlm_buffer_desc desc = {static_cast<vlm_uint>(elements), VLM_BUFFER_ELEMENT_TYPE_FLOAT32, 1};
  vlm_buffer buffer = nullptr;
  const vlm_context context = renderContext->GetVlmContext();
  GLINTWORK_VLM_CHECK(renderContext->ExecuteLocked([&]() -> Int32 { return vlmContextCreateBuffer(context, &desc, data, &buffer); }));
  if (!buffer)
    return UnknownError(BREVIX_SOURCE_POS, "VLM created a buffersuccessfully, but returned a nullptr");
  try
  {
    // From here the set is what keeps the handle for deletion. If the insert runs out of memory
    // nothing would hold the buffer any more, so it is deleted before the error is returned.
    buffers.insert(buffer);
  }
  catch (const std::bad_alloc&)
  {
    (void)vlmObjectDelete(buffer);
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  return buffer;
}

Result<void> DeleteVlmBuffers(VlmBufferSet& buffers)
{
  for (vlm_buffer buffer : buffers)
    if (buffer)
      GLINTWORK_VLM_CHECK(vlmObjectDelete(buffer));
  buffers.clear();
  return OK();
}

// ---------------------------------------------------------------------------------------------
// The noise-table buffer
// ---------------------------------------------------------------------------------------------

namespace
{
constexpr Int32 PERMUTATION_POWER = 10;
// Counted in 32-bit words, so the block takes 32 bytes. Behind the 32-byte noise record this puts
// the first table at byte 64.
constexpr size_t NOISE_OFFSET_WORDS = 8;

Error CopyCheckFailed(const char* condition)
{
  return IllegalStateError(BREVIX_SOURCE_POS, String("Condition ") + condition + " not fulfilled. ");
}

// Copies the value out instead of casting the pointer, since a byte offset need not be aligned for
// T. The offset is not checked: the caller must make sure that sizeof(T) bytes lie behind it.
template <typename T>
T ReadAt(const std::vector<std::uint8_t>& bytes, size_t offset)
{
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

bool SameVector(const Vector4d32& a, const Vector4d32& b)
{
  return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;  // a NaN compares unequal
}
}  // namespace

// Works in a fixed order: the generator is seeded first, then the fbm data is made, because
// GetFbmTable needs it. The first step that fails ends the function, so a caller gets either all
// five tables or an error.
Result<NoiseTables> ReadNoiseTables(Int32 seed, Float32 lacunarity, Float32 gain)
{
  std::unique_ptr<NoiseGenerator> noise = NoiseGenerator::Alloc();
  if (!noise)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  Result<void> init = noise->Init(seed, PERMUTATION_POWER);
  if (!init)
    return init.GetError();
  Result<FbmData> fbm = noise->InitFbm(lacunarity, gain);
  if (!fbm)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  Result<std::vector<UInt16>> permutation = noise->GetPermutationTable();
  if (!permutation)
    return permutation.GetError();
  Result<std::vector<Vector4d32>> gradient3 = noise->GetGradientTable(3);
  if (!gradient3)
    return gradient3.GetError();
  Result<std::vector<Vector4d32>> gradient4 = noise->GetGradientTable(4);
  if (!gradient4)
    return gradient4.GetError();
  Result<std::vector<Vector4d32>> random = noise->GetRandomTable();
  if (!random)
    return random.GetError();
  Result<std::vector<Float32>> fbmTable = noise->GetFbmTable(fbm.GetValue());
  if (!fbmTable)
    return fbmTable.GetError();
  // The generator can go at this point because each table already sits in a vector of its own,
  // which the moves below hand over without copying the entries.
  NoiseGenerator::Free(noise);
  NoiseTables tables;
  tables.fbm = std::move(fbmTable).GetValue();
  tables.permutation = std::move(permutation).GetValue();
  tables.gradient3 = std::move(gradient3).GetValue();
  tables.gradient4 = std::move(gradient4).GetValue();
  tables.random = std::move(random).GetValue();
  return tables;
}

// Works out every offset first, allocates once, then copies each part to its place. The record is
// copied as opaque bytes: seed, lacunarity and gain are not read from it, so a caller whose record
// repeats them must pass the same values.
Result<std::vector<std::uint8_t>> BuildNoiseBlockBytes(const void* record, size_t recordBytes, Int32 seed,
                                                       Float32 lacunarity, Float32 gain)
{
  // Whole words keep the offset block and the Float32 table behind the record at multiples of four
  // bytes.
  if (!record || recordBytes % 4 != 0)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The noise record must be whole 32-bit words");
  Result<NoiseTables> tables = ReadNoiseTables(seed, lacunarity, gain);
  if (!tables)
    return tables.GetError();
  const auto& f = tables.GetValue().fbm;
  const auto& p = tables.GetValue().permutation;
  const auto& g3 = tables.GetValue().gradient3;
  const auto& g4 = tables.GetValue().gradient4;
  const auto& r = tables.GetValue().random;
  // The checks at the end read entry 0 of each table, which needs at least one entry in all of
  // them.
  if (f.empty() || p.empty() || g3.empty() || g4.empty() || r.empty())
    return IllegalStateError(BREVIX_SOURCE_POS, "The noise service gave an empty table");
  // The record, eight offset words (the last three unused), then the tables.
  const size_t offsetFbm = recordBytes + 4 * NOISE_OFFSET_WORDS;
  // Offsets count bytes from the start of the buffer, and the tables follow each other without
  // padding. With a 32-byte record and, say, 15 fbm entries, fbm starts at 32 + 32 = 64 and the
  // permutation at 64 + 60 = 124. The factors 4, 2 and 16 are the entry sizes and must change
  // together with the table types.
  const size_t offsetPermutation = offsetFbm + 4 * f.size();
  const size_t offsetGradient3 = offsetPermutation + 2 * p.size();
  const size_t offsetGradient4 = offsetGradient3 + 16 * g3.size();
  const size_t offsetRandom = offsetGradient4 + 16 * g4.size();
  const size_t total = offsetRandom + 16 * r.size();
  // The total is larger than any offset, so this one test covers all five casts to UInt32 below.
  if (total > std::numeric_limits<UInt32>::max())
    return IllegalStateError(BREVIX_SOURCE_POS, "The noise tables do not fit the buffer's 32-bit offsets");

  std::vector<std::uint8_t> bytes;
  try
  {
    // The zero fill also gives the three unused offset words their value, as nothing writes them
    // later.
    bytes.assign(total, 0);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  std::memcpy(bytes.data(), record, recordBytes);
  const UInt32 offsets[5] = {static_cast<UInt32>(offsetFbm), static_cast<UInt32>(offsetPermutation),
                             static_cast<UInt32>(offsetGradient3), static_cast<UInt32>(offsetGradient4),
                             static_cast<UInt32>(offsetRandom)};
  // Copies 5 * 4 = 20 bytes, one word per table in the order in which the tables are laid out.
  std::memcpy(bytes.data() + recordBytes, offsets, sizeof(offsets));
  std::memcpy(bytes.data() + offsetFbm, f.data(), 4 * f.size());
  std::memcpy(bytes.data() + offsetPermutation, p.data(), 2 * p.size());
  std::memcpy(bytes.data() + offsetGradient3, g3.data(), 16 * g3.size());
  std::memcpy(bytes.data() + offsetGradient4, g4.data(), 16 * g4.size());
  std::memcpy(bytes.data() + offsetRandom, r.data(), 16 * r.size());

  // Reads the first entry of each table back through its offset, so a mistake in the offset
  // arithmetic or the copying can surface here as an error instead of as wrong noise.
  if (!(f[0] == ReadAt<Float32>(bytes, offsetFbm)))
    return CopyCheckFailed("fbmTable[0] == *((Float32*)&dataBuffer[offsetToFbm])");
  if (p[0] != ReadAt<UInt16>(bytes, offsetPermutation))
    return CopyCheckFailed("*permutationTable->GetFirst() == *((UInt16*)&dataBuffer[offsetToPermutation])");
  if (!SameVector(g3[0], ReadAt<Vector4d32>(bytes, offsetGradient3)))
    return CopyCheckFailed("gradient3dTable[0] == *((Vector4d32*)&dataBuffer[offsetToGradient3d])");
  if (!SameVector(g4[0], ReadAt<Vector4d32>(bytes, offsetGradient4)))
    return CopyCheckFailed("gradient4dTable[0] == *((Vector4d32*)&dataBuffer[offsetToGradient4d])");
  if (!SameVector(r[0], ReadAt<Vector4d32>(bytes, offsetRandom)))
    return CopyCheckFailed("*randomTable->GetFirst() == *((Vector4d32*)&dataBuffer[offsetToRandom])");
  return bytes;
}

Result<std::vector<std::uint8_t>> BuildNoiseTableBytes(const NoiseNBMParameters& parameters)
{
  // The generator's arguments come from the same record that is copied into the buffer, so the two
  // agree. The seed keeps its bits in the cast: 0xFFFFFFFF becomes -1.
  return BuildNoiseBlockBytes(&parameters, sizeof(parameters), static_cast<Int32>(parameters._seed),
                              parameters._lacunarity, parameters._gain);
}

Result<vlm_buffer> CreateNoiseTableBuffer(SceneEditContext* renderContext, const NoiseNBMParameters& parameters,
                                          VlmBufferSet& buffers)
{
  Result<std::vector<std::uint8_t>> bytes = BuildNoiseTableBytes(parameters);
  if (!bytes)
    return bytes.GetError();
  return CreateVlmBufferFromBytes(renderContext, bytes.GetValue(), buffers);
}

// ---------------------------------------------------------------------------------------------
// The noise node
// ---------------------------------------------------------------------------------------------

Int32 GetNoiseTypeIndex(const Id& noiseClass)
{
  // The numbers are the engine's indices, not positions in this list: 18, 26 and 31 have no name
  // here. NodeKindOf also picks the kind by their range, so they must not be renumbered.
  static const std::pair<const char*, Int32> TABLE[] = {
    {"box", 1},         {"blisteredturbulence", 2}, {"buya", 3},     {"cell", 4},        {"cranal", 5},
    {"dents", 6},       {"displacedturbulence", 7}, {"fbm", 8},      {"hama", 9},        {"luka", 10},
    {"mod", 11},        {"naki", 12},               {"perlin", 13},  {"nutous", 14},     {"ober", 15},
    {"pezo", 16},       {"poxo", 17},               {"sema", 19},    {"stupl", 20},      {"turbulence", 21},
    {"vl", 22},         {"wavyturbulence", 23},     {"cellvoronoi", 24}, {"displacedvoronoi", 25},
    {"voronoi1", 27},   {"voronoi2", 28},           {"voronoi3", 29}, {"zada", 30},      {"electric", 32},
    {"gaseous", 33},    {"ridgedmultifractal", 34},
  };
  static const String PREFIX = "brevix.render.rendernoiseclass.";
  const String& s = noiseClass.GetString();
  if (s.compare(0, PREFIX.size(), PREFIX) != 0)
    return 0;
  // Length and text must both match, so "cellvoronoi" gives 24 and is not taken for "cell".
  for (const auto& [name, index] : TABLE)
    if (s.size() == PREFIX.size() + std::strlen(name) && s.compare(PREFIX.size(), String::npos, name) == 0)
      return index;
  return 0;
}

namespace
{
const Id DEFAULT_NOISE{"brevix.render.rendernoiseclass.perlin"};

// Splits the indices into 0 to 9, 10 to 19, 20 to 29, and 30 upwards. Perlin, 13, falls in the
// second range; an unknown class, 0, falls in the first.
Int32 NodeKindOf(Int32 index)
{
  return index < 10 ? VLM_MATERIAL_NODE_BREVIX_NOISENBM
                    : index < 20 ? VLM_MATERIAL_NODE_BREVIX_NOISENBM0
                                 : index < 30 ? VLM_MATERIAL_NODE_BREVIX_NOISENBM1 : VLM_MATERIAL_NODE_BREVIX_NOISENBM2;
}

// Translates the library's node kind into the number written to the kind node. For perlin the path
// is index 13, NOISENBM0, 528.
Int64 EngineKindNumber(Int32 kind)
{
  switch (kind)
  {
    case VLM_MATERIAL_NODE_BREVIX_NOISENBM0: return 528;
    case VLM_MATERIAL_NODE_BREVIX_NOISENBM1: return 529;
    case VLM_MATERIAL_NODE_BREVIX_NOISENBM2: return 530;
    default: return 527;
  }
}

// Gives nothing for a connected port or a constant that reads as none of the four integer types;
// the caller then chooses the fallback.
std::optional<Int64> ReadInteger(const InputParameter& value)
{
  if (value.kind != InputParameter::Kind::CONSTANT)
    return std::nullopt;
  if (Result<Int64> v = value.value.Get<Int64>())
    return v.GetValue();
  if (Result<Int32> v = value.value.Get<Int32>())
    return v.GetValue();
  if (Result<UInt32> v = value.value.Get<UInt32>())
    return v.GetValue();
  // Values above the Int64 range turn negative, but their low 32 bits, the only ones the seed
  // uses, stay the same.
  if (Result<UInt64> v = value.value.Get<UInt64>())
    return static_cast<Int64>(v.GetValue());
  return std::nullopt;
}

std::optional<Float64> ReadFloat(const InputParameter& value)
{
  if (value.kind != InputParameter::Kind::CONSTANT)
    return std::nullopt;
  if (Result<Float64> v = value.value.Get<Float64>())
    return v.GetValue();
  if (Result<Float32> v = value.value.Get<Float32>())
    return v.GetValue();
  // Lets integer constants serve as numbers, so an octave count stored as 5 reads as 5.0.
  if (std::optional<Int64> i = ReadInteger(value))
    return static_cast<Float64>(*i);
  return std::nullopt;
}

// The fbm table holds at most 15 octaves: a constant octave count is cut to 0..15 (NaN counts as
// the most) before it reaches the kernel; a connected count is left to the kernel's own cap.
InputParameter ClampOctaves(const InputParameter& value)
{
  std::optional<Float64> octaves = ReadFloat(value);
  if (!octaves)
    return value;
  // NaN needs its own test because std::clamp would hand it back unchanged. Otherwise 20 becomes
  // 15, -3 becomes 0 and 4.5 stays 4.5.
  const Float64 clamped = std::isnan(*octaves) ? MAX_NOISE_OCTAVES : std::clamp(*octaves, 0.0, MAX_NOISE_OCTAVES);
  return InputParameter::Constant(Data(clamped));
}
}  // namespace

// Settles the node kind, prepares the nodes, then rebuilds the table buffer on every call.
// ConnectInputs has to follow, as it binds the new buffer to the root node.
Result<bool> VlmNoiseImpl::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                          NodeMaterial& material)
{
  const InputParameter& typeValue = GetParameter("noisetype");
  // An empty port means perlin, whereas a class that is set but unknown goes on with index 0.
  const Id noiseClass = typeValue.IsEmpty() ? DEFAULT_NOISE : ReadIdParameter(typeValue);
  // The tables are computed here on the host, so only constants can shape them: a connected seed,
  // lacunarity or gain falls back to 42, 2.1 or 0.5.
  const Int64 seed = ReadInteger(GetParameter("seed")).value_or(42);
  const Float64 lacunarity = ReadFloat(GetParameter("lacunarity")).value_or(2.1);
  const Float64 gain = ReadFloat(GetParameter("gain")).value_or(0.5);

  const Int32 index = GetNoiseTypeIndex(noiseClass);
  const Int32 kind = NodeKindOf(index);
  bool changed = false;
  // A stored kind of 0 means that no update has run yet. Cleanup leaves the stored kind alone, so
  // it does not prove that a root node exists; hence the test of _mainNode.
  if (_nodeKind != 0 && _nodeKind != kind && _mainNode)
  {
    Result<void> deleted = DeleteRootVlmNode();
    if (!deleted)
      return deleted.GetError();
    changed = true;
  }
  _nodeKind = kind;

  Result<void> r = CreateVlmMaterialNode(context, VLM_MATERIAL_NODE_BREVIX_NOISENBM);
  if (r)
    r = CreateNamedVlmMaterialNode(context, _kindNode, VLM_MATERIAL_NODE_ARITHMETIC, nullptr);
  if (!r)
    return r.GetError();
  // The kind node joins two values into one: the octaves, which ConnectInputs writes to COLOR0,
  // and the kind number, written to COLOR1 below. Together they take up a single input of the root
  // node.
  GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(_kindNode, VLM_MATERIAL_INPUT_OP, OP_COMBINE2));
  r = SetVlmNodeInputs(_kindNode, material, InputParameter::Constant(Data(EngineKindNumber(kind))),
                       VLM_MATERIAL_INPUT_COLOR1);
  if (!r)
    return r.GetError();

  _parameters = NoiseNBMParameters{};
  _parameters._type = index;
  // Keeps the low 32 bits of the seed: -1 is stored as 0xFFFFFFFF, and 2^32 + 7 as 7.
  _parameters._seed = static_cast<UInt32>(static_cast<UInt64>(seed) & 0xFFFFFFFFu);
  _parameters._lacunarity = static_cast<Float32>(lacunarity);
  _parameters._gain = static_cast<Float32>(gain);
  // The time is part of the buffer, so it moves on only when an update rebuilds the buffer.
  _parameters._time = static_cast<Float32>(context.GetCurrentTime());

  // The new buffer is made before the old one goes, so a failed rebuild leaves the node reading
  // the previous tables instead of a deleted buffer.
  VlmBufferSet fresh;
  Result<vlm_buffer> buffer = CreateNoiseTableBuffer(renderContext, _parameters, fresh);
  if (!buffer)
    return buffer.GetError();
  for (vlm_buffer old : _buffers)
    if (old)
      (void)vlmObjectDelete(old);
  // Afterwards the local set holds the old, already deleted handles. Its destructor frees only the
  // set's own memory and does not touch the library objects.
  _buffers.swap(fresh);
  _noiseTableBuffer = buffer.GetValue();
  return changed;
}

// Relies on the kind node and the table buffer that UpdateVLMNodes made. Each step runs only if
// the one before succeeded, so the first error is the one returned.
Result<bool> VlmNoiseImpl::ConnectInputs(NodeMaterial& material)
{
  Result<void> r = SetVlmNodeInputs(_kindNode, material, ClampOctaves(GetParameter("octaves")), VLM_MATERIAL_INPUT_COLOR0);
  if (r)
    r = SetRootVlmNodeInput(material, InputParameter::Constant(Data(static_cast<void*>(_kindNode))),
                            VLM_MATERIAL_INPUT_COLOR0);
  if (r)
    r = SetRootVlmNodeInput(material, GetParameter("absolute"), VLM_MATERIAL_INPUT_COLOR1);
  if (r)
    r = SetRootVlmNodeInput(material, GetParameter("exponent"), VLM_MATERIAL_INPUT_COLOR2);
  if (r)
    r = SetRootVlmNodeInput(material, GetParameter("animationspeed"), VLM_MATERIAL_INPUT_COLOR3);
  if (r)
    r = SetRootVlmNodeInput(material, InputParameter::Constant(Data(static_cast<void*>(GetUvVlmNode(material, Id("uv"))))),
                            VLM_MATERIAL_INPUT_UV);
  if (!r)
    return r.GetError();
  // Needed on every pass, since each successful update replaces the buffer and deletes the one
  // bound before.
  GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputBufferData(_mainNode, "data", _noiseTableBuffer));
  return false;
}

Result<void> VlmNoiseImpl::Cleanup()
{
  (void)DeleteVlmBuffers(_buffers);
  // DeleteVlmBuffers keeps the set when a deletion fails. Emptying it here regardless stops a
  // later update from deleting the same handles again.
  _buffers.clear();
  _noiseTableBuffer = nullptr;
  (void)DeleteVlmNode(_kindNode);
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
