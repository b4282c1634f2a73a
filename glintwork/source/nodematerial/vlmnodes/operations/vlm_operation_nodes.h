// Translators of the operation nodes (maths, logic, comparison, vector and blend operations), the
// string nodes, the noise node with its table buffer, the projection node and the split nodes.
#pragma once

#include "nodematerial/vlmgraphnode.h"

#include <hostsim/renderframework.h>

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace brevix::glintwork
{

// Arithmetic-node operations the operation translators write.
enum VLM_OP : UInt32
{
  OP_ADD = 0, OP_SUB = 1, OP_MUL = 2, OP_DIV = 3, OP_SIN = 4, OP_COS = 5, OP_TAN = 6, OP_SELECT_X = 7,
  OP_SELECT_Y = 8, OP_SELECT_Z = 9, OP_DOT3 = 11, OP_CROSS3 = 12, OP_NORMALIZE3 = 14, OP_POW = 15, OP_ACOS = 16,
  OP_ASIN = 17, OP_ATAN = 18, OP_AVERAGE = 20, OP_MIN = 21, OP_MAX = 22, OP_FLOOR = 23, OP_MOD = 24, OP_ABS = 25,
  OP_SELECT_W = 30, OP_CEIL = 32, OP_ROUND = 33, OP_COMBINE4 = 36, OP_ANY = 37, OP_ALL = 38, OP_CLAMP = 39,
  OP_COMPARE = 40, OP_SIGN = 41, OP_SMOOTHSTEP = 42, OP_STEP = 43, OP_ROOT = 44, OP_REFLECT = 45, OP_COMBINE2 = 46,
  OP_BOOL = 47, OP_BOXSTEP = 48, OP_DISTANCE = 49, OP_LENGTH = 51, OP_NORMALIZE2 = 52, OP_QUANTIZE = 54,
  OP_SINH = 55, OP_COSH = 56, OP_TANH = 57, OP_SET_W = 58, OP_SELECT_XY = 59, OP_SELECT_COMP = 61, OP_IF = 64,
  OP_FRACTION = 66, OP_ATAN2 = 76, OP_LERP = 77,
};

// A node kind and its translator class, in registration order.
struct OperationTranslatorEntry
{
  Id nodeId;
  TranslatorClass make;
};
// The operation, string, noise, projection and split translators.
const std::vector<OperationTranslatorEntry>& OperationTranslators();

// The value of a port read as an id: the stored id, the name of a stored enumeration value, or the
// empty id for anything else.
Id ReadIdParameter(const InputParameter& value);

// ---- Operations on one arithmetic node ----

// One operand of an operation: a port's recorded value, a fixed number, or the number a mode
// port's id selects.
struct OperandSpec
{
  enum class Kind
  {
    NONE,
    PORT,
    CONSTANT,
    MODE,
  };
  Kind kind = Kind::NONE;
  const char* port = nullptr;
  Float64 constant = 0;
  Float64 (*mode)(const Id& id) = nullptr;
};

struct OperationSpec
{
  const char* nodeId;
  // The operation code from the mode port's id (the id is empty when the operation has no mode).
  UInt32 (*code)(const Id& mode);
  const char* modePort;  // null: no mode port
  bool unsignedCode;     // the code as a UInt32 (else Int32) value
  std::vector<OperandSpec> operands;  // COLOR0, COLOR1, COLOR2, COLOR3
  const std::vector<const char*>* allowedTypes;  // null: the node keeps the host's own choice
};

// An operation that owns one arithmetic node and writes its code and operands on every pass.
class VlmArithmeticOperationNode : public VlmGraphNodeBase
{
public:
  explicit VlmArithmeticOperationNode(const OperationSpec& spec) : _spec(spec) {}
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  Result<void> InstantiateImpl(const GraphNode& node) override;
  bool HasInstantiateImpl() const override { return _spec.allowedTypes != nullptr; }
  const OperationSpec& GetSpec() const { return _spec; }

private:
  const OperationSpec& _spec;
};

// The data-type lists the operation nodes offer on their "datatype" port.
namespace operationtypes
{
extern const std::vector<const char*> SCALAR_OR_VECTOR, NUMERIC, COMPARABLE, VECTOR, SELECTABLE, VECTOR_OR_COLOUR,
  TRIGONOMETRIC, ANY_TYPE;
}
// Offers exactly the listed data types, in order, on the node's "datatype" port.
Result<void> SetAllowedDataTypes(const GraphNode& node, const std::vector<const char*>& types);

// The renderer's own blend node: a blend-shader node fed by two arithmetic nodes that join colour
// and alpha, and a third that answers "resultalpha".
class VlmBlendNode : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_material_node GetVLMNode(const GraphNode& port) override;
  static UInt32 GetBlendMode(const Id& id);
  static UInt32 GetAlphaMode(const Id& id);
  vlm_material_node GetForegroundNode() const { return _foregroundNode; }
  vlm_material_node GetBackgroundNode() const { return _backgroundNode; }
  vlm_material_node GetAlphaNode() const { return _alphaNode; }

private:
  vlm_material_node _foregroundNode = nullptr;
  vlm_material_node _backgroundNode = nullptr;
  vlm_material_node _alphaNode = nullptr;
};

// The range mapper: one range-mapper node fed by "in1" to "in5".
class VlmMapRangeNode : public VlmGraphNodeBase
{
public:
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  Result<void> InstantiateImpl(const GraphNode& node) override;
  bool HasInstantiateImpl() const override { return true; }
};

// Square root (of the input clamped at 0) or cube root.
class VlmRootNode : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  Result<void> InstantiateImpl(const GraphNode& node) override;
  bool HasInstantiateImpl() const override { return true; }
  vlm_material_node GetClampNode() const { return _clampNode; }

private:
  vlm_material_node _clampNode = nullptr;
};

// A constant node holding the input's constant, or the input's own node passed through.
class VlmTypeNode : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  Result<void> InstantiateImpl(const GraphNode& node) override;
  bool HasInstantiateImpl() const override { return true; }
  vlm_material_node GetConstantNode() const { return _constantNode; }

private:
  vlm_material_node _constantNode = nullptr;
  bool _isConstant = false;
};

// ---- String nodes: no library node; new nodes flag their inputs as constant parameters ----

class VlmStringNode : public VlmGraphNodeBase
{
public:
  // ports: the inputs to flag; empty with `concat` set: every child of "strings" except "#".
  VlmStringNode(std::vector<const char*> ports, bool concat) : _ports(std::move(ports)), _concat(concat) {}
  Result<bool> UpdateVLMNodes(SceneEditContext*, MaterialContext&, NodeMaterial&) override { return false; }
  Result<bool> ConnectInputs(NodeMaterial&) override { return false; }
  Result<void> InstantiateImpl(const GraphNode& node) override;
  bool HasInstantiateImpl() const override { return true; }

private:
  std::vector<const char*> _ports;
  bool _concat;
};

// ---- Noise ----

// The parameter record at the start of the noise-table buffer.
struct NoiseNBMParameters
{
  Int32 _type = 0;
  UInt32 _seed = 0;
  Float32 _lacunarity = 0;
  Float32 _gain = 0;
  Float32 _time = 0;
  Float32 _padding[3] = {0, 0, 0};
};
static_assert(sizeof(NoiseNBMParameters) == 32, "the noise kernels read a 32-byte parameter record");

using VlmBufferSet = std::unordered_set<vlm_buffer>;

// A library buffer of FLOAT32 elements holding the bytes (the last element's missing bytes zero),
// created under the context's lock and added to the set.
Result<vlm_buffer> CreateVlmBufferFromBytes(SceneEditContext* renderContext, const std::vector<std::uint8_t>& bytes,
                                            VlmBufferSet& buffers);
// Deletes every buffer of the set; the first failure keeps the set as it is.
Result<void> DeleteVlmBuffers(VlmBufferSet& buffers);

// The bytes of the noise-table buffer: a 64-byte header (the parameters, then the offsets of the
// fbm, permutation, 3-D gradient, 4-D gradient and random tables) and the five tables.
Result<std::vector<std::uint8_t>> BuildNoiseTableBytes(const NoiseNBMParameters& parameters);
// The tables of a host noise seeded with `seed` (permutation power 10) and its fbm table of
// (lacunarity, gain).
struct NoiseTables
{
  std::vector<Float32> fbm;
  std::vector<UInt16> permutation;
  std::vector<Vector4d32> gradient3, gradient4, random;
};
Result<NoiseTables> ReadNoiseTables(Int32 seed, Float32 lacunarity, Float32 gain);
// The same block for any record of whole words: the record, eight offset words (fbm, permutation,
// 3-D gradient, 4-D gradient, random; three unused), then the tables of a noise seeded with `seed`
// and the fbm table of (lacunarity, gain).
Result<std::vector<std::uint8_t>> BuildNoiseBlockBytes(const void* record, size_t recordBytes, Int32 seed,
                                                       Float32 lacunarity, Float32 gain);
Result<vlm_buffer> CreateNoiseTableBuffer(SceneEditContext* renderContext, const NoiseNBMParameters& parameters,
                                          VlmBufferSet& buffers);

// The engine's noise index of a noise class (0 for an unknown class).
Int32 GetNoiseTypeIndex(const Id& noiseClass);
// The most octaves the fbm table holds.
constexpr Float64 MAX_NOISE_OCTAVES = 15.0;

class VlmNoiseImpl : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_material_node GetKindNode() const { return _kindNode; }
  vlm_buffer GetNoiseTableBuffer() const { return _noiseTableBuffer; }
  Int32 GetStoredNodeKind() const { return _nodeKind; }
  const NoiseNBMParameters& GetParameters() const { return _parameters; }

private:
  VlmBufferSet _buffers;
  Int32 _nodeKind = 0;
  vlm_buffer _noiseTableBuffer = nullptr;
  vlm_material_node _kindNode = nullptr;
  NoiseNBMParameters _parameters;
};

// ---- Projection ----

// The rotation-order number of an order name (0 for an unknown name).
Int32 GetRotationOrderIndex(const Id& order);

class VlmProjectionNode : public VlmGraphNodeBase
{
public:
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial&) override { return false; }

  vlm_material_node GetProjectionNode() const { return _projectionNode; }
  vlm_material_node GetPositionTransform() const { return _positionTransform; }
  vlm_material_node GetNormalTransform() const { return _normalTransform; }
  vlm_material_node GetPositionLookup() const { return _positionLookup; }
  vlm_material_node GetNormalLookup() const { return _normalLookup; }
  vlm_material_node GetMultiplyNode() const { return _multiplyNode; }
  vlm_material_node GetAddNode() const { return _addNode; }
  // The placement matrix the last update inverted into the transforms.
  const Matrix& GetPlacement() const { return _placement; }

private:
  Result<void> SetProjectionTransforms(SceneEditContext* renderContext, NodeMaterial& material, Float32 unitScale,
                                       const Id& type, const Id& space);

  vlm_material_node _projectionNode = nullptr;
  vlm_material_node _positionTransform = nullptr;
  vlm_material_node _normalTransform = nullptr;
  vlm_material_node _positionLookup = nullptr;
  vlm_material_node _normalLookup = nullptr;
  vlm_material_node _multiplyNode = nullptr;
  vlm_material_node _addNode = nullptr;
  Id _projectionType;
  Matrix _placement;
};

// ---- Split ----

struct SplitOutput
{
  const char* port;
  UInt32 op;
};

class VlmSplitImpl : public VlmGraphNodeBase
{
public:
  VlmSplitImpl(const char* inputPort, std::vector<SplitOutput> outputs, Float64 indexMaximum)
    : _inputPort(inputPort), _outputs(std::move(outputs)), _indexMaximum(indexMaximum)
  {
  }
  Result<void> Cleanup() override;
  Result<bool> UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial& material) override;
  Result<bool> ConnectInputs(NodeMaterial& material) override;
  vlm_material_node GetVLMNode(const GraphNode& port) override;
  vlm_material_node GetPreviewMaterial(const GraphNode& port) override { return GetVLMNode(port); }
  vlm_material_node GetIndexNode() const { return _indexNode; }
  vlm_material_node GetOutputNode(const char* port) const;

private:
  Result<void> UpdateSplitOutputNode(MaterialContext& context, NodeMaterial& material, const SplitOutput& output,
                                     const GraphNode& previewPort);

  const char* _inputPort;
  std::vector<SplitOutput> _outputs;
  Float64 _indexMaximum;
  std::unordered_map<Id, vlm_material_node, IdHash> _outputNodes;
  vlm_material_node _indexNode = nullptr;
};

}  // namespace brevix::glintwork
