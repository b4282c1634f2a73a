// Byte counts worked out in 64 bits. Every product and sum of sizes goes through these helpers,
// which report a result that does not fit instead of wrapping; `out` is written only on success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace vlm {

// The product of the factors (1 for none).
inline bool CheckedProduct(std::initializer_list<std::uint64_t> factors, std::uint64_t& out) {
  std::uint64_t product = 1;
  for (std::uint64_t factor : factors) {
    if (__builtin_mul_overflow(product, factor, &product)) {
      return false;
    }
  }
  out = product;
  return true;
}

inline bool CheckedSum(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  std::uint64_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) {
    return false;
  }
  out = sum;
  return true;
}

// The bytes spanned by `count` elements of `elementSize` bytes placed `stride` bytes apart:
// stride x (count - 1) + elementSize, and 0 for no element.
inline bool CheckedExtent(std::uint64_t stride, std::uint64_t count, std::uint64_t elementSize, std::uint64_t& out) {
  if (count == 0) {
    out = 0;
    return true;
  }
  std::uint64_t steps = 0;
  return CheckedProduct({stride, count - 1}, steps) && CheckedSum(steps, elementSize, out);
}

// The product of two byte counts when it fits and can be allocated (at most PTRDIFF_MAX).
inline bool CheckedByteCount(std::uint64_t a, std::uint64_t b, std::uint64_t& out) {
  return CheckedProduct({a, b}, out) && out <= static_cast<std::uint64_t>(PTRDIFF_MAX);
}

// A shared, zero-filled block of `bytes` bytes (at least one) whose first `readable` bytes are
// copied from `source`.
template <class T>
std::shared_ptr<T> SharedCopy(const void* source, std::uint64_t bytes, std::uint64_t readable) {
  std::shared_ptr<T> copy(reinterpret_cast<T*>(new unsigned char[bytes == 0 ? 1 : bytes]()),
                          [](T* p) { delete[] reinterpret_cast<unsigned char*>(p); });
  if (readable != 0) {
    std::memcpy(copy.get(), source, readable);
  }
  return copy;
}

}  // namespace vlm
