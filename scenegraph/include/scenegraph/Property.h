#pragma once

#include <cstdint>
#include <typeinfo>
#include <utility>

#include <scenegraph/Visibility.h>

namespace HalvexSG {

// Type identity of property values: the XOR variant of djb2 over the bytes of a type name,
// in unsigned 64-bit arithmetic. Both libraries hash the run-time type name, so a value stored
// by one is read by type in the other.
inline std::uint64_t HashTypeName(const char* text) {
  std::uint64_t h = 5381;
  if (text == nullptr) {
    return h;
  }
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
    h = (h * 33u) ^ static_cast<std::uint64_t>(*p);
  }
  return h;
}

// The hash of T's run-time type name, computed once per type.
template <class T>
std::uint64_t TypeHashOf() {
  static const std::uint64_t hash = HashTypeName(typeid(T).name());
  return hash;
}

// One typed value with a dirty flag. The field order and the order of the virtual operations
// are shared with the engine plug-in and must not change.
class HX_SG_VISIBLE IProperty {
 public:
  IProperty() = default;
  IProperty(const IProperty&) = delete;
  IProperty& operator=(const IProperty&) = delete;

  virtual ~IProperty() = default;
  // A heap copy of the same value type, owned by the caller; its type change is not allowed.
  virtual IProperty* Clone() const = 0;
  virtual bool IsDirty() const = 0;
  virtual void SetDirty() = 0;
  virtual void ClearDirty() = 0;
  virtual std::uint64_t GetTypeHash() const = 0;
  // In-memory size of the value type (for strings and containers: the holder's size).
  virtual std::uint64_t GetSize() const = 0;

  void SetTypeChangeAllowed(bool allowed) { m_typeChangeAllowed = allowed; }
  bool IsTypeChangeAllowed() const { return m_typeChangeAllowed; }

 private:
  bool m_typeChangeAllowed = false;
};

template <class T>
class HX_SG_VISIBLE Property final : public IProperty {
 public:
  explicit Property(const T& value) : m_value(value), m_typeHash(TypeHashOf<T>()) {}
  explicit Property(T&& value) : m_value(std::move(value)), m_typeHash(TypeHashOf<T>()) {}

  // Used by Clone: value, dirty flag and hash are copied; the type-change flag starts false.
  Property(const Property& other)
      : IProperty(), m_value(other.m_value), m_dirty(other.m_dirty), m_typeHash(other.m_typeHash) {}
  Property& operator=(const Property&) = delete;

  // Direct access to the stored value. A change made in place neither marks the property
  // dirty nor notifies anyone.
  T& Get() { return m_value; }
  const T& Get() const { return m_value; }

  // Assigns the value (never compared with the old one), then marks the property dirty.
  void Set(const T& value) {
    m_value = value;
    m_dirty = true;
  }
  void Set(T&& value) {
    m_value = std::move(value);
    m_dirty = true;
  }

  IProperty* Clone() const override { return new Property(*this); }
  bool IsDirty() const override { return m_dirty; }
  void SetDirty() override { m_dirty = true; }
  void ClearDirty() override { m_dirty = false; }
  std::uint64_t GetTypeHash() const override { return m_typeHash; }
  std::uint64_t GetSize() const override { return sizeof(T); }

 private:
  T m_value;
  bool m_dirty = false;
  std::uint64_t m_typeHash;
};

}  // namespace HalvexSG
