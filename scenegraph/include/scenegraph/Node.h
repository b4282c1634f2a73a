#pragma once

#include <cstdint>
#include <functional>
#include <utility>

#include <scenegraph/PropertySet.h>
#include <scenegraph/Types.h>
#include <scenegraph/Visibility.h>

namespace HalvexSG {

// One object of the scene graph. A public handle is the address of its node; the node type is
// the first field so the handle also points at the type. Fields, in order: type, properties,
// property-changed hook. Only the scene graph creates and destroys nodes.
class HX_SG_VISIBLE Node {
 public:
  using Key = PropertyKey;
  // Called with (this node, key, change argument) after every write through the node.
  using PropertyChangedHook = std::function<void(Node*, const unsigned&, void*)>;

  // Takes every property of the prototype (copied when first changed, see PropertySet), which
  // must outlive the node unchanged; keeps a copy of the hook.
  Node(NodeTypes type, const PropertySet& prototype, PropertyChangedHook hook)
      : m_type(type), m_properties(prototype, PropertySet::SharingDefaults()), m_hook(std::move(hook)) {}

  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  // Members go in reverse order: the hook first, then the properties.
  ~Node() = default;

  NodeTypes GetType() const { return m_type; }

  // Adds a key; never notifies.
  template <class T>
  void AddProperty(const Key& key, T value, bool typeChangeAllowed = false) {
    m_properties.AddProperty<T>(key, std::move(value), typeChangeAllowed);
  }

  template <class T>
  T& GetProperty(const Key& key) {
    return m_properties.GetProperty<T>(key);
  }

  template <class T>
  const T& GetProperty(const Key& key) const {
    return m_properties.GetProperty<T>(key);
  }

  // Stores the value, then notifies (also when the value did not change). A failed write
  // notifies nothing; a failed notification leaves the new value stored.
  template <class T>
  void SetProperty(const Key& key, T value, void* change = nullptr) {
    m_properties.SetProperty<T>(key, std::move(value));
    NotifyPropertyChanged(key, change);
  }

  // Reports a change to the scene graph; callers that changed a value in place call it
  // themselves. An empty hook throws std::bad_function_call.
  void NotifyPropertyChanged(const Key& key, void* change = nullptr) { m_hook(this, key, change); }

  std::uint64_t GetPropertyCount() const { return m_properties.GetPropertyCount(); }
  bool HasProperty(const Key& key) const { return m_properties.HasProperty(key); }
  Key GetPropertyKeyAt(std::uint64_t position) const { return m_properties.GetPropertyKeyAt(position); }
  std::uint64_t GetPropertySize(const Key& key) const { return m_properties.GetPropertySize(key); }

  // The stored property object of a key, for its dirty and type-change flags.
  IProperty& GetPropertyObject(const Key& key) const { return m_properties.GetPropertyObject(key); }

 private:
  NodeTypes m_type;
  PropertySet m_properties;
  PropertyChangedHook m_hook;
};

// Bytes of one texel: component type 1 (8-bit) gives the count, 2 (16-bit float) twice the
// count, 3 (32-bit float) four times the count; any other type gives 0.
inline std::uint64_t GetTexelByteSize(std::uint32_t componentType, std::uint32_t componentCount) {
  switch (componentType) {
    case 1:
      return componentCount;
    case 2:
      return 2ull * componentCount;
    case 3:
      return 4ull * componentCount;
    default:
      return 0;
  }
}

}  // namespace HalvexSG
