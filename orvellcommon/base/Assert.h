#pragma once

#include <orvellcommon/base/Error.h>

namespace Orvell
{
// Builds "OV_ASSERT failed: <file>:<line> \"(<expression>)\"" (plus " [<message>]" when the
// message is not empty), stores it as the last-error text, logs it under LOG_ERROR and throws
// Orvell::Exception(code).
[[noreturn]] void assertFailed(const char* file, int line, const char* expression, const char* message, int code);
}  // namespace Orvell

// Assertions stay on in every build.
//   OV_ASSERT(condition, code)
//   OV_ASSERT(condition, "message", code)
#define OV_ASSERT_2(cond, code)                                                  \
    do                                                                           \
    {                                                                            \
        if (!(cond))                                                             \
            ::Orvell::assertFailed(__FILE__, __LINE__, #cond, "", (code));       \
    } while (0)
#define OV_ASSERT_3(cond, message, code)                                         \
    do                                                                           \
    {                                                                            \
        if (!(cond))                                                             \
            ::Orvell::assertFailed(__FILE__, __LINE__, #cond, (message), (code)); \
    } while (0)
#define OV_ASSERT_SELECT(_1, _2, _3, NAME, ...) NAME
#define OV_ASSERT(...) OV_ASSERT_SELECT(__VA_ARGS__, OV_ASSERT_3, OV_ASSERT_2, unused)(__VA_ARGS__)
