#pragma once
// Checks shared by the renderer's tests over library-built nodes.
#include <scenegraph/HxException.h>

#include <gtest/gtest.h>

#include <functional>

namespace rendertest
{
// The call throws the library's exception with the status and exactly the text.
inline void expectRefused(const std::function<void()>& call, int status, const char* text)
{
    try
    {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    }
    catch (const HxException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), status) << text;
        EXPECT_STREQ(e.what(), text);
    }
}
}  // namespace rendertest
