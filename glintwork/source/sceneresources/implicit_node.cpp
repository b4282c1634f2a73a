/*
 * Gives a host sphere a mesh by letting the host make a copy of it editable and feeding the
 * resulting polygon object to the inherited mesh path. The constructor fixes the node's kind and
 * stores a hash of the sphere's parameters. IsGeometryDirty compares the current parameters with
 * that hash and moves it forward, while CreateShape neither reads nor updates it. A node made over
 * another kind of object is not reported dirty and gets no mesh.
 */
#include "sceneresources/implicit_node.h"

#include "core/hash.h"

#include <cstdint>

namespace brevix::glintwork
{

bool IsImplicitSphere(const BaseObject* object)
{
  return object && object->GetType() == TYPE_IMPLICIT_SPHERE && object->GetData().GetBool(IMPLICIT_SWITCH, true);
}

bool IsDeformedByHost(const BaseObject* object)
{
  // Only the deform cache of the object's top cache is looked at. An object that has no cache yet
  // counts as not deformed.
  return object && object->GetCache() && object->GetCache()->GetDeformCache();
}

bool TakesImplicitPath(const BaseObject* object) { return IsImplicitSphere(object) && !IsDeformedByHost(object); }

ImplicitNode::ImplicitNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene)
  : PolygonNode(context, object, scene, true)
{
  if (IsImplicitSphere(object))
  {
    _implicitType = IMPLICIT_TYPE::SPHERE;
    // The sphere is meshed when the node is made: its parameters as they are now need no second meshing.
    _implicitHash = ComputeParameterHash(*object);
  }
}

UInt32 ImplicitNode::ComputeParameterHash(const BaseObject& object)
{
  // Absent parameters hash as their defaults, so storing a radius of 1 where none was set does not
  // make the sphere dirty.
  const BaseContainer& data = object.GetData();
  const std::uint8_t on = data.GetBool(IMPLICIT_SWITCH, true) ? 1 : 0;
  const Float64 radius = data.GetFloat(IMPLICIT_RADIUS, 1.0);
  const Int32 segments = data.GetInt32(IMPLICIT_SEGMENTS, 1);
  const Int32 subdivision = data.GetInt32(IMPLICIT_SUBDIVISION, 1);
  UInt32 crc = 0xFFFFFFFFu;
  crc = Crc32cUpdateValue(crc, on);
  crc = Crc32cUpdateValue(crc, radius);
  crc = Crc32cUpdateValue(crc, segments);
  crc = Crc32cUpdateValue(crc, subdivision);
  return ~crc;
}

bool ImplicitNode::IsGeometryDirty()
{
  const BaseObject* object = GetObject();
  if (_implicitType != IMPLICIT_TYPE::SPHERE || !object)
    return false;
  const UInt32 hash = ComputeParameterHash(*object);
  if (hash == _implicitHash)
    return false;
  // Stored before answering, which makes the answer one-shot: a radius going from 1 to 2 gives
  // true, and the next call gives false.
  _implicitHash = hash;
  return true;
}

Result<void> ImplicitNode::ReleaseResources()
{
  Result<bool> deleted = DeleteShape(_vlmShape);
  if (!deleted)
    return deleted.GetError();
  return PolygonNode::ReleaseResources();
}

Result<void> ImplicitNode::CreateShape(BaseObject* object, SceneTranslationInfo* scene, std::shared_ptr<BaseNode> parent)
{
  (void)scene;
  _object = object;
  _parentNode = std::move(parent);
  // Object and parent are recorded before this test, so a node that ends up without a mesh still
  // knows both.
  if (_implicitType != IMPLICIT_TYPE::SPHERE || !object)
    return OK();
  BaseDocument* sceneDocument = _scene ? _scene->_conversionSettings.document : nullptr;
  // A temporary document with the scene document's settings, holding a copy of the sphere whose
  // implicit switch is off: the host meshes that copy.
  std::shared_ptr<BaseDocument> temporary = BaseDocument::Alloc();
  if (!temporary)
    return OK();
  if (sceneDocument)
    temporary->SetData(sceneDocument->GetData());
  std::shared_ptr<BaseObject> clone = object->Clone();
  if (!clone)
    return OK();
  temporary->InsertObject(clone);
  clone->SetParameter(IMPLICIT_SWITCH, Data(Int32(0)));
  ModelingCommandData command;
  // The command runs against the scene's document when there is one, although the copy sits in the
  // temporary document.
  command.doc = sceneDocument ? sceneDocument : temporary.get();
  command.op = clone.get();
  if (!SendModelingCommand(MCOMMAND_MAKEEDITABLE, command) || command.result.empty())
    return OK();
  std::shared_ptr<BaseObject> polygons = command.result.front();
  temporary.reset();
  if (!polygons || !polygons->IsInstanceOf(TYPE_POLYGON))
    return OK();
  // The mesh is built in the sphere's own coordinates and placed where the sphere is.
  polygons->SetMl(Matrix{});
  // The outcome is looked at only after the polygon object is detached and released, so a failed
  // rebuild does not leave it in a document.
  Result<void> rebuilt = RebuildMesh(polygons.get());
  if (polygons->GetDocument() || polygons->GetUp())
    polygons->Remove();
  polygons.reset();
  if (!rebuilt)
    return rebuilt;
  if (_vlmShape)
  {
    Result<void> placed = SetTransform(object->GetMg());
    if (!placed)
      return placed;
  }
  UpdateVisibility(_enabled);
  return SetShapeColors(_vlmShape, _displayColor, _objectColorA, _objectColorB);
}

}  // namespace brevix::glintwork
