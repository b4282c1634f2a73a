#pragma once

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <typeinfo>
#include <utility>
#include <vector>

#include <scenegraph/Property.h>
#include <scenegraph/PropertyErrors.h>
#include <scenegraph/Types.h>
#include <scenegraph/Visibility.h>

namespace HalvexSG {

// The typed properties of one object, ordered by ascending unsigned key. The set owns its
// properties. Its representation (an ordered map from key to owned IProperty pointer, kept as
// one array of entries sorted by key: a node of a few dozen properties takes 16 bytes an entry
// rather than a tree node each) is shared with the engine plug-in, which adds properties of its
// own to the same sets.
//
// A set made from a prototype (SharingDefaults) refers to the prototype's properties instead of
// copying them, and copies one the first time it may change: when it is written, reached
// through a non-const accessor or its property object is asked for. Read through a const set,
// a property that still holds its default stays the prototype's; a scene of many nodes keeps
// one copy of the defaults its nodes never change. The prototype must not change or go while
// such a set lives.
class HX_SG_VISIBLE PropertySet {
 public:
  using Key = PropertyKey;

  struct SharingDefaults {};

  PropertySet() = default;

  // Refers to the prototype's properties (see above); they are copied when they may change.
  PropertySet(const PropertySet& prototype, SharingDefaults) {
    m_properties.reserve(prototype.m_properties.size());
    for (const auto& entry : prototype.m_properties) {
      m_properties.emplace_back(entry.first, Tag(Address(entry.second)));
    }
  }

  // Deep copy: every property is cloned (same value, dirty flag and hash; type change not allowed).
  PropertySet(const PropertySet& other) {
    try {
      m_properties.reserve(other.m_properties.size());
      for (const auto& entry : other.m_properties) {
        std::unique_ptr<IProperty> clone(Address(entry.second)->Clone());
        m_properties.emplace_back(entry.first, clone.get());
        clone.release();
      }
    } catch (...) {
      DeleteAll();
      throw;
    }
  }

  PropertySet(PropertySet&& other) noexcept : m_properties(std::move(other.m_properties)) {
    other.m_properties.clear();
  }

  PropertySet& operator=(const PropertySet& other) {
    if (this != &other) {
      PropertySet copy(other);
      swap(copy);
    }
    return *this;
  }

  PropertySet& operator=(PropertySet&& other) noexcept {
    if (this != &other) {
      DeleteAll();
      m_properties = std::move(other.m_properties);
      other.m_properties.clear();
    }
    return *this;
  }

  ~PropertySet() { DeleteAll(); }

  void swap(PropertySet& other) noexcept { m_properties.swap(other.m_properties); }

  // Adds a new key. Throws property_key_exists_error (nothing allocated) when the key is present.
  template <class T>
  void AddProperty(const Key& key, T value, bool typeChangeAllowed = false) {
    const auto at = LowerBound(key);
    if (at != m_properties.end() && at->first == key) {
      throw property_key_exists_error();
    }
    std::unique_ptr<IProperty> property(new Property<T>(std::move(value)));
    property->SetTypeChangeAllowed(typeChangeAllowed);
    // A few more entries at a time: sets grow by the few keys added after their prototype.
    const std::ptrdiff_t position = at - m_properties.begin();
    if (m_properties.size() == m_properties.capacity()) {
      m_properties.reserve(m_properties.size() + m_properties.size() / 8 + 2);
    }
    m_properties.emplace(m_properties.begin() + position, key, property.get());
    property.release();
  }

  // A modifiable reference to the stored value. Throws property_not_found_error for a missing
  // key and std::bad_typeid when the stored value has another type.
  template <class T>
  T& GetProperty(const Key& key) {
    return TypedAt<T>(key).Get();
  }

  template <class T>
  const T& GetProperty(const Key& key) const {
    auto it = Find(key);
    if (it == m_properties.end()) {
      throw property_not_found_error();
    }
    const IProperty* stored = Address(it->second);
    if (stored->GetTypeHash() != TypeHashOf<T>()) {
      throw std::bad_typeid();
    }
    return static_cast<const Property<T>*>(stored)->Get();
  }

  // Writes an existing key. The same value type is assigned and marked dirty; another value type
  // replaces the property only when its type may change (the replacement is not dirty and may
  // change type again), otherwise property_type_error is thrown and nothing changes.
  template <class T>
  void SetProperty(const Key& key, T value) {
    auto it = Find(key);
    if (it == m_properties.end()) {
      throw property_not_found_error();
    }
    IProperty* stored = Own(*it);
    if (stored->GetTypeHash() == TypeHashOf<T>()) {
      static_cast<Property<T>*>(stored)->Set(std::move(value));
      return;
    }
    if (!stored->IsTypeChangeAllowed()) {
      throw property_type_error();
    }
    // The new property is made before the old one goes, so a failed allocation keeps the old one.
    std::unique_ptr<IProperty> replacement(new Property<T>(std::move(value)));
    replacement->SetTypeChangeAllowed(true);
    it->second = replacement.release();
    delete stored;
  }

  std::uint64_t GetPropertyCount() const { return m_properties.size(); }

  // Whether the key is present (a lookup that throws nothing).
  bool HasProperty(const Key& key) const { return Find(key) != m_properties.end(); }

  // The key at a position in ascending key order (0 is the smallest key).
  Key GetPropertyKeyAt(std::uint64_t position) const {
    if (position >= m_properties.size()) {
      throw std::out_of_range("Property position out of range");
    }
    return m_properties[static_cast<std::size_t>(position)].first;
  }

  std::uint64_t GetPropertySize(const Key& key) const {
    auto it = Find(key);
    if (it == m_properties.end()) {
      throw property_not_found_error();
    }
    return Address(it->second)->GetSize();
  }

  // The stored property object (for its dirty and type-change flags). Throws
  // property_not_found_error for a missing key.
  IProperty& GetPropertyObject(const Key& key) const {
    auto it = const_cast<PropertySet*>(this)->Find(key);
    if (it == m_properties.end()) {
      throw property_not_found_error();
    }
    return *const_cast<PropertySet*>(this)->Own(*it);
  }

 private:
  using Entries = std::vector<std::pair<Key, IProperty*>>;

  // The first entry whose key is not below key.
  Entries::iterator LowerBound(const Key& key) {
    return std::lower_bound(m_properties.begin(), m_properties.end(), key,
                            [](const Entries::value_type& entry, const Key& k) { return entry.first < k; });
  }
  Entries::const_iterator LowerBound(const Key& key) const {
    return std::lower_bound(m_properties.begin(), m_properties.end(), key,
                            [](const Entries::value_type& entry, const Key& k) { return entry.first < k; });
  }
  // The entry of key, or end.
  Entries::iterator Find(const Key& key) {
    const auto it = LowerBound(key);
    return it != m_properties.end() && it->first == key ? it : m_properties.end();
  }
  Entries::const_iterator Find(const Key& key) const {
    const auto it = LowerBound(key);
    return it != m_properties.end() && it->first == key ? it : m_properties.end();
  }

  template <class T>
  Property<T>& TypedAt(const Key& key) {
    auto it = Find(key);
    if (it == m_properties.end()) {
      throw property_not_found_error();
    }
    if (Address(it->second)->GetTypeHash() != TypeHashOf<T>()) {
      throw std::bad_typeid();
    }
    return *static_cast<Property<T>*>(Own(*it));
  }

  // An entry that refers to a prototype's property has the lowest bit of its pointer set
  // (properties are aligned to at least two bytes).
  static bool Shared(const IProperty* property) {
    return (reinterpret_cast<std::uintptr_t>(property) & 1u) != 0;
  }
  static IProperty* Tag(const IProperty* property) {
    return reinterpret_cast<IProperty*>(reinterpret_cast<std::uintptr_t>(property) | 1u);
  }
  static IProperty* Address(const IProperty* property) {
    return reinterpret_cast<IProperty*>(reinterpret_cast<std::uintptr_t>(property) & ~std::uintptr_t(1));
  }
  // The entry's own property, copied from the prototype's first if need be (as a deep copy of
  // the prototype would have: value, dirty flag and hash; type change not allowed).
  IProperty* Own(Entries::value_type& entry) {
    if (Shared(entry.second)) {
      entry.second = Address(entry.second)->Clone();
    }
    return entry.second;
  }

  void DeleteAll() noexcept {
    for (auto& entry : m_properties) {
      if (!Shared(entry.second)) {
        delete entry.second;
      }
    }
    m_properties.clear();
  }

  Entries m_properties;
};

}  // namespace HalvexSG
