#pragma once
// What every unit of the compute-device layer uses: the engine's assertions and
// the layer's two reporting channels (console plus log).

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <cstdint>

namespace cmx
{
namespace detail
{
// Console output (while the console switch is on) and the log's Debug category.
void logConsoleDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Console output while the verbose switch is on, and the log's Debug category.
void logVerboseDebug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The log's Error category only.
void logError(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
} // namespace detail
} // namespace cmx
