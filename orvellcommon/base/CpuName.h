#pragma once

#include <cstddef>

namespace Orvell
{
constexpr size_t CPU_NAME_SIZE = 49;

// Writes the processor's brand text (48 characters, not trimmed, plus terminator) into a buffer
// of at least CPU_NAME_SIZE characters. Without the processor-identification leaves the
// "model name" of /proc/cpuinfo is used (cut to 48 characters), else the empty text.
void getCpuName(char* buffer);
}  // namespace Orvell
