#pragma once

// The default property set (prototype) of every node type. A new node starts as a deep copy of
// the prototype of its type, so the tables in PropertyFactory.cpp fix which keys an object has,
// the value type under each key and its starting value.

#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <scenegraph/PropertySet.h>
#include <scenegraph/SceneGraph.h>
#include <scenegraph/Types.h>

#include "PropertyTypes.h"

namespace vlm {

// One default value, of one of the value types a prototype may hold.
using DefaultValue =
    std::variant<int, unsigned int, float, IntArrayRef, FloatArrayRef, NodeRef, OpaqueRef, _vlm_buffer_desc,
                 _vlm_framebuffer_desc, _vlm_ies_image_desc, _vlm_image_desc, _vlm_image_format, NodeList,
                 RendererMap, UintToIntMap, NodeSet, SharedBytes, SharedInts, SharedFloats, SharedSceneGraph,
                 SharedImageCache, SharedRenderer, NodeByIntMap, NodeVector, VelkorLumetra::float2,
                 VelkorLumetra::float3, VelkorLumetra::matrix, Int64, UInt64, bool, std::string>;

struct DefaultProperty {
  NodeTypes type;
  HalvexSG::PropertyKey key;
  DefaultValue value;
};

// Every default property of every node type, in the order they are added: the types in the
// order context, scene, camera, image, buffer, frame buffer, mesh, instance, the six lights,
// material system, material node, post effect, composite, LUT, heterogeneous volume, grid,
// curve. Built once, never changed.
const std::vector<DefaultProperty>& DefaultPropertyTable();

}  // namespace vlm

// The prototypes of one scene graph, built by the constructor and never changed afterwards.
// Every prototype property is added with type change not allowed and is not dirty.
class HxPropertyFactory final : public HalvexSG::IPropertyFactory {
 public:
  HxPropertyFactory();

  // The prototype of a node type; null for a type without one (15, or outside 0 to 22).
  const HalvexSG::PropertySet* FindPrototype(NodeTypes type) const override;

  const std::map<NodeTypes, HalvexSG::PropertySet>& GetPrototypes() const { return m_prototypes; }

 private:
  // Adds 'key' to the prototype of 'type'; property_key_exists_error when it is there already.
  template <class T>
  void AddProperty(NodeTypes type, const HalvexSG::PropertyKey& key, T&& value, bool typeChangeAllowed) {
    GetPropertySet(type).AddProperty<std::decay_t<T>>(key, std::forward<T>(value), typeChangeAllowed);
  }
  // The prototype of a type, created empty when missing.
  HalvexSG::PropertySet& GetPropertySet(NodeTypes type) { return m_prototypes[type]; }
  void BuildDefaults();

  std::map<NodeTypes, HalvexSG::PropertySet> m_prototypes;
};
