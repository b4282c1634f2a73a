#pragma once
// Assertion with the exact expression text the path tracer reports (the text may differ from the
// C++ spelling of the condition).

#include <orvellcommon/base/Assert.h>

#define OV_PT_CHECK(cond, text, code)                                           \
    do                                                                          \
    {                                                                           \
        if (!(cond))                                                            \
            ::Orvell::assertFailed(__FILE__, __LINE__, (text), "", (code));     \
    } while (0)
