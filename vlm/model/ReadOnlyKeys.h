// Context keys that only context creation and the library itself write; the
// context-parameter setters refuse them.
#pragma once

#include <cstdint>

namespace vlm {

// True for "stacksize" (293), the GPU and CPU names (295 to 311),
// "cputhreadlimit" (318), "lasterror" (319), the two API versions (334, 335)
// and "samplertype" (344); false for every other key, including the driver
// versions 349 to 364.
bool IsReadOnlyContextParameter(uint32_t key);

}  // namespace vlm
