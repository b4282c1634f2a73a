// Change argument of the property change of a mesh's per-face materials (key 0x415) made by
// vlmShapeSetMaterialFaces: the faces that changed and the material they received. It points into
// the caller's memory and is valid only during the event. Clearing the per-face materials
// (vlmShapeSetMaterial) announces the change with a null argument.
#pragma once

#include <cstddef>

#include <scenegraph/Node.h>

struct FaceMaterialChange {
  const int* faces;
  std::size_t count;
  HalvexSG::Node* material;
};
