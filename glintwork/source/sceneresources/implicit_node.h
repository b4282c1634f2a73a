// The node of an implicit primitive: a host sphere that the node meshes itself. The host turns a
// copy of the sphere (with its implicit switch off) into a polygon object in a temporary document,
// and that object is exported through the polygon node's mesh path; placement, materials,
// visibility and instances are the polygon node's.
#pragma once

#include "nodematerial/enums.h"
#include "sceneresources/polygon_node.h"

namespace brevix::glintwork
{

// The host sphere and its parameters read here.
constexpr Int32 TYPE_IMPLICIT_SPHERE = 5160;
constexpr Int32 IMPLICIT_SWITCH = 1113;      // bool, default true: translate the sphere as an implicit primitive
constexpr Int32 IMPLICIT_RADIUS = 1110;      // real, default 1
constexpr Int32 IMPLICIT_SEGMENTS = 1111;    // integer, default 1
constexpr Int32 IMPLICIT_SUBDIVISION = 1112; // integer, default 1

// Whether the object is a sphere with its implicit switch on.
bool IsImplicitSphere(const BaseObject* object);
// Whether the host deforms the object: enabled deformers below it leave a deformed copy on the
// polygons it generates, and that copy is what the host shows.
bool IsDeformedByHost(const BaseObject* object);
// Whether the pass translates the object as an implicit primitive: a sphere with its switch on that
// the host does not deform. A deformed sphere is translated from its caches, as with the switch off.
bool TakesImplicitPath(const BaseObject* object);

class ImplicitNode : public PolygonNode
{
public:
  ImplicitNode(SceneEditContext* context, BaseObject* object, SceneTranslationInfo* scene);

  bool IsType(SCENERESOURCE_TYPE type) const override { return type == SCENERESOURCE_TYPE::IMPLICIT; }
  // Deletes the mesh, then releases what the polygon node holds.
  Result<void> ReleaseResources() override;
  // True once after the sphere's parameters changed (their hash differs from the last one).
  bool IsGeometryDirty() override;
  // Meshes a sphere through the host; other kinds get no mesh. Host failures while preparing the
  // copy end with success and no mesh.
  Result<void> CreateShape(BaseObject* object, SceneTranslationInfo* scene, std::shared_ptr<BaseNode> parent) override;

  IMPLICIT_TYPE GetImplicitType() const { return _implicitType; }
  // CRC-32C of the switch (one byte), the radius (eight bytes) and the two integers, in this order.
  static UInt32 ComputeParameterHash(const BaseObject& object);

private:
  IMPLICIT_TYPE _implicitType = IMPLICIT_TYPE::UNKNOWN;
  UInt32 _implicitHash = 0;
};

}  // namespace brevix::glintwork
