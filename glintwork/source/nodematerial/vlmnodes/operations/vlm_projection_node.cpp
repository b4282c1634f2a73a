// The projection node: the shading point's position (and, for cubic projection, its normal)
// carried into the placement's space by the inverse placement, then projected into texture
// coordinates.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/operations/vlm_operation_nodes.h"

#include "utility.h"

#include <array>
#include <cmath>

namespace brevix::glintwork
{

// Maps a rotation order name to the index that GetRotationMatrix takes as its ROTATIONORDER. A
// global order shares its index with the local order spelled backwards: "xyzglobal" and "zyxlocal"
// are both 5. A name not in the table, the empty one included, gives 0, the same as "yxzlocal".
Int32 GetRotationOrderIndex(const Id& order)
{
  static const std::pair<const char*, Int32> TABLE[] = {
    {"xyzlocal", 1}, {"xzylocal", 3}, {"yxzlocal", 0}, {"yzxlocal", 4}, {"zxylocal", 2}, {"zyxlocal", 5},
    {"xyzglobal", 5}, {"xzyglobal", 4}, {"yxzglobal", 2}, {"yzxglobal", 3}, {"zxyglobal", 0}, {"zyxglobal", 1},
  };
  for (const auto& [name, index] : TABLE)
    if (order.GetString() == name)
      return index;
  return 0;
}

namespace
{
const char* const PORT_TYPE = "brevix.glintwork.node.projection.projectiontype";
const char* const PORT_SPACE = "brevix.glintwork.node.projection.spacetype";
const char* const PORT_POSITION = "brevix.glintwork.node.projection.spaceposition";
const char* const PORT_ROTATION = "brevix.glintwork.node.projection.spacerotation";
const char* const PORT_SCALE = "brevix.glintwork.node.projection.spacescale";
const char* const PORT_ORDER = "brevix.glintwork.node.projection.spacerotationorder";

// Codes written into the input lookup nodes. The object pair serves the "object" space, the world
// pair all other spaces.
constexpr vlm_uint LOOKUP_OBJECT_POSITION = 6;
constexpr vlm_uint LOOKUP_OBJECT_NORMAL = 7;
constexpr vlm_uint LOOKUP_WORLD_POSITION = 8;
constexpr vlm_uint LOOKUP_WORLD_NORMAL = 9;

// The projection node's library type for a projection type. Flat and spatial projections compute
// with the multiply and add nodes; their projection node is a constant that is not wired.
vlm_uint ProjectionNodeType(const String& type)
{
  if (type == "flat" || type == "spatial")
    return VLM_MATERIAL_NODE_CONSTANT_TEXTURE;
  if (type == "cubic")
    return VLM_MATERIAL_NODE_PROJ_CUBIC;
  if (type == "cylindrical")
    return VLM_MATERIAL_NODE_PROJ_CYLINDRICAL;
  if (type == "shrinkwrap")
    return VLM_MATERIAL_NODE_PROJ_SHRINK_WRAP;
  // Every remaining name ends here, "spherical" as well as an empty or unknown one.
  return VLM_MATERIAL_NODE_PROJ_SPHERICAL;
}

// Reads a vector port as plain numbers. A connected port, or a constant that is no vector, gives
// the zero vector, so a scale read that way collapses all three axes of the placement.
Vec3 ReadVector(const InputParameter& value)
{
  if (value.kind != InputParameter::Kind::CONSTANT)
    return Vec3{};
  Result<Vec4> v = value.value.GetVector();
  if (!v)
    return Vec3{};
  return Vec3{{v.GetValue()[0], v.GetValue()[1], v.GetValue()[2]}};
}

Vec3 Scaled(const Vec3& v, Float64 s)
{
  return Vec3{{v[0] * s, v[1] * s, v[2] * s}};
}
Float64 Length(const Vec3& v)
{
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// Runs one library edit through the scene context's lock when there is a context, and directly
// when there is none. The status the edit returns becomes the result.
Result<void> Locked(SceneEditContext* renderContext, const std::function<Int32()>& edit)
{
  GLINTWORK_VLM_CHECK(renderContext ? renderContext->ExecuteLocked(edit) : edit());
  return OK();
}

Result<void> SetTransformTranslation(SceneEditContext* renderContext, const Matrix& m, vlm_material_node transform)
{
  return Locked(renderContext, [&]() -> Int32 {
    return vlmMaterialNodeSetInputF(transform, "translation", static_cast<vlm_float>(m.off[0]),
                                    static_cast<vlm_float>(m.off[1]), static_cast<vlm_float>(m.off[2]), 1.0f);
  });
}

// Writes the 3x3 part of the matrix. The matrix stores its axes as v1, v2 and v3, while the node
// wants rows, so row i gathers component i of each axis: "m0" is (v1[0], v2[0], v3[0]). The offset
// is left to SetTransformTranslation.
Result<void> SetTransformRows(SceneEditContext* renderContext, const Matrix& m, vlm_material_node transform)
{
  auto row = [&](int i) -> std::array<vlm_float, 3> {
    return {static_cast<vlm_float>(m.v1[i]), static_cast<vlm_float>(m.v2[i]), static_cast<vlm_float>(m.v3[i])};
  };
  const auto r0 = row(0), r1 = row(1), r2 = row(2);
  Result<void> r = Locked(renderContext, [&]() -> Int32 { return vlmMaterialNodeSetInputF(transform, "m0", r0[0], r0[1], r0[2], 1.0f); });
  if (!r)
    return r;
  GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputF(transform, "m1", r1[0], r1[1], r1[2], 1.0f));
  GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputF(transform, "m2", r2[0], r2[1], r2[2], 1.0f));
  return OK();
}
}  // namespace

// Builds the placement matrix from position, rotation and scale, moves it into the chosen space,
// and loads its inverse into the transform nodes. Those nodes must exist before the call;
// UpdateVLMNodes creates them first.
Result<void> VlmProjectionNode::SetProjectionTransforms(SceneEditContext* renderContext, NodeMaterial& material,
                                                        Float32 unitScale, const Id& type, const Id& space)
{
  const Vec3 position = ReadVector(GetParameter(PORT_POSITION));
  const Vec3 scale = ReadVector(GetParameter(PORT_SCALE));
  const Vec3 rotation = ReadVector(GetParameter(PORT_ROTATION));
  const Id order = ReadIdParameter(GetParameter(PORT_ORDER));

  const Matrix rotated = GetRotationMatrix(rotation, static_cast<ROTATIONORDER>(GetRotationOrderIndex(order)));
  Matrix m;
  // Each scale component stretches its own rotated axis, so the scale acts along the placement's
  // axes and not along those of the surrounding space.
  m.v1 = Scaled(rotated.v1, scale[0]);
  m.v2 = Scaled(rotated.v2, scale[1]);
  m.v3 = Scaled(rotated.v3, scale[2]);
  // Only the position is in document units here: with a unitScale of 100, a position of 2 becomes
  // an offset of 200.
  m.off = Scaled(position, unitScale);
  // Object space takes a uniform scale of 1 / unitScale, which is 0.01 for a unitScale of 100. The
  // test for zero keeps the division defined; with a zero scale the matrix stays as built. A space
  // other than "object" and "texture" also leaves it unchanged.
  if (unitScale != 0.0f && space.GetString() == "object")
  {
    Matrix d;
    const Float64 k = 1.0 / unitScale;
    d.v1 = Vec3{{k, 0, 0}};
    d.v2 = Vec3{{0, k, 0}};
    d.v3 = Vec3{{0, 0, k}};
    m = d * m;
  }
  else if (space.GetString() == "texture")
  {
    const PerMaterialData& placement = material.GetPerMaterialData();
    // The placement is given relative to the texture tag here, so the tag and object matrices go
    // in front of it.
    m = (placement._textureTagMatrix * placement._objectMatrix) * m;
  }
  if (type.GetString() == "spatial")
  {
    // Spatial projection slants the third axis, so that depth also shifts the flat coordinates.
    // The new axis is 0.4 y - 0.3 x plus a share of z whose length is 0.4 (|x| + |y|): with |x| =
    // |y| = 1 and |z| = 2, k is 0.4 and that share is 0.8 long. A z axis of zero length gets k = 0
    // instead of a division by zero.
    const Vec3 x = m.v1, y = m.v2, z = m.v3;
    const Float64 zl = Length(z);
    const Float64 k = zl == 0.0 ? 0.0 : 0.4 * (Length(x) + Length(y)) / zl;
    for (int i = 0; i < 3; ++i)
      m.v3[i] = 0.4 * y[i] - 0.3 * x[i] + k * z[i];
  }
  // The member keeps the forward placement; the nodes below get the inverse.
  _placement = m;
  Result<Matrix> inverse = InvertMatrix(m);
  // A placement that can't be inverted does not fail the update: a default-constructed Matrix is
  // loaded instead.
  const Matrix n = inverse ? inverse.GetValue() : Matrix{};

  Result<void> r = SetTransformTranslation(renderContext, n, _positionTransform);
  if (r)
    r = SetTransformRows(renderContext, n, _positionTransform);
  // Normals are directions, so they get the rows but no translation. Among the projection types
  // only the cubic one reads the normal, so the others skip this step.
  if (r && _normalTransform && type.GetString() == "cubic")
    r = SetTransformRows(renderContext, n, _normalTransform);
  return r;
}

// Brings the node network in line with the current ports. The projection node is rebuilt only when
// the type changes, the helper nodes are made once, and the space, the matrices and the output
// wiring are written on each call. The result is true when the projection node was rebuilt or the
// output node differs from before.
Result<bool> VlmProjectionNode::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                               NodeMaterial& material)
{
  const Float32 unitScale = material.GetDocumentUnitScale(context);
  const Id type = ReadIdParameter(GetParameter(PORT_TYPE));
  const Id space = ReadIdParameter(GetParameter(PORT_SPACE));
  const String& t = type.GetString();

  bool changed = false;
  if (type != _projectionType)
  {
    _projectionType = type;
    // The old projection node may be the output: the output goes with it.
    if (_mainNode == _projectionNode)
      _mainNode = nullptr;
    (void)DeleteVlmNode(_projectionNode);
    GLINTWORK_VLM_CHECK(vlmMaterialSystemCreateNode(context._materialSystem, ProjectionNodeType(t), &_projectionNode));
    changed = true;
  }

  auto create = [&](vlm_material_node& slot, vlm_uint nodeType) {
    return CreateNamedVlmMaterialNode(context, slot, nodeType, nullptr);
  };
  // The helper nodes are made together and then kept across type changes. Their fixed links, each
  // lookup into its transform, and the multiply and add operations are set only here.
  if (!_positionTransform || !_positionLookup)
  {
    Result<void> r = create(_positionTransform, VLM_MATERIAL_NODE_TRANSFORM);
    if (r)
      r = create(_normalTransform, VLM_MATERIAL_NODE_TRANSFORM);
    if (r)
      r = create(_positionLookup, VLM_MATERIAL_NODE_INPUT_LOOKUP);
    if (r)
      r = create(_normalLookup, VLM_MATERIAL_NODE_INPUT_LOOKUP);
    if (!r)
      return r.GetError();
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_positionTransform, VLM_MATERIAL_INPUT_VALUE, _positionLookup));
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_normalTransform, VLM_MATERIAL_INPUT_VALUE, _normalLookup));
    r = create(_multiplyNode, VLM_MATERIAL_NODE_ARITHMETIC);
    if (!r)
      return r.GetError();
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(_multiplyNode, VLM_MATERIAL_INPUT_OP, OP_MUL));
    r = create(_addNode, VLM_MATERIAL_NODE_ARITHMETIC);
    if (!r)
      return r.GetError();
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(_addNode, VLM_MATERIAL_INPUT_OP, OP_ADD));
  }
  const bool object = space.GetString() == "object";
  // Written on each update because the space can change while the type stays the same. "texture"
  // starts from the world position too, as its placement already contains the object matrix.
  GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(_positionLookup, VLM_MATERIAL_INPUT_VALUE,
                                                    object ? LOOKUP_OBJECT_POSITION : LOOKUP_WORLD_POSITION));
  Result<void> transforms = SetProjectionTransforms(renderContext, material, unitScale, type, space);
  if (!transforms)
    return transforms.GetError();

  // A switch between the add node and the projection node counts as a change even if neither was
  // newly made.
  auto output = [&](vlm_material_node node) {
    if (_mainNode != node)
      changed = true;
    _mainNode = node;
  };
  if (t == "flat" || t == "spatial")
  {
    output(_addNode);
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_multiplyNode, VLM_MATERIAL_INPUT_COLOR0, _positionTransform));
    // Maps the placement's square from -1 to 1 onto texture coordinates from 0 to 1 and flips the
    // vertical: (-1, 1) becomes (0, 0) and (1, -1) becomes (1, 1). The zero factor drops the
    // depth.
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputFByKey(_multiplyNode, VLM_MATERIAL_INPUT_COLOR1, 0.5f, -0.5f, 0.0f, 1.0f));
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_addNode, VLM_MATERIAL_INPUT_COLOR0, _multiplyNode));
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputFByKey(_addNode, VLM_MATERIAL_INPUT_COLOR1, 0.5f, 0.5f, 0.0f, 0.0f));
  }
  else if (t == "cubic")
  {
    output(_projectionNode);
    // The normal has to come from the same space as the position, since both pass through the same
    // inverse placement.
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputUByKey(_normalLookup, VLM_MATERIAL_INPUT_VALUE,
                                                      object ? LOOKUP_OBJECT_NORMAL : LOOKUP_WORLD_NORMAL));
    // The projection node's inputs are wired on every update, because a type change puts a fresh,
    // unwired node in its place.
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_projectionNode, VLM_MATERIAL_INPUT_POSITION, _positionTransform));
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_projectionNode, VLM_MATERIAL_INPUT_NORMAL, _normalTransform));
  }
  else if (t == "cylindrical" || t == "spherical")
  {
    output(_projectionNode);
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_projectionNode, VLM_MATERIAL_INPUT_POSITION, _positionTransform));
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputFByKey(_projectionNode, VLM_MATERIAL_INPUT_OFF_SCALE, 0.0f, -0.5f, 1.0f, 1.0f));
  }
  else if (t == "shrinkwrap")
  {
    output(_projectionNode);
    GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputNByKey(_projectionNode, VLM_MATERIAL_INPUT_POSITION, _positionTransform));
  }
  return changed;
}

Result<void> VlmProjectionNode::Cleanup()
{
  (void)DeleteVlmNode(_positionTransform);
  (void)DeleteVlmNode(_projectionNode);
  (void)DeleteVlmNode(_positionLookup);
  (void)DeleteVlmNode(_multiplyNode);
  (void)DeleteVlmNode(_addNode);
  (void)DeleteVlmNode(_normalTransform);
  (void)DeleteVlmNode(_normalLookup);
  // The output is one of the nodes deleted above, so the handle is cleared before the base class
  // cleans up.
  _mainNode = nullptr;
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
