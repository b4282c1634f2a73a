#pragma once

#include <cstddef>
#include <cstdint>

namespace Orvell
{
typedef std::int8_t s8;
typedef std::int16_t s16;
typedef std::int32_t s32;
typedef std::int64_t s64;
typedef std::uint8_t u8;
typedef std::uint16_t u16;
typedef std::uint32_t u32;
typedef std::uint64_t u64;
}  // namespace Orvell

// Marks a type whose identity must survive a shared-library boundary (exception types).
#define OV_VISIBLE __attribute__((visibility("default")))
