/*
 * Checks how callGuarded turns a failed engine assertion into a fallback return value with a
 * stored code and text, lets foreign exceptions through, and how toLowerName fills a fixed-size
 * buffer.
 */
#include "ApiTestHelpers.h"

#include <orvell/orvell/CallGuard.h>

#include <orvellcommon/base/Assert.h>

#include <stdexcept>
#include <string>

using namespace Orvell;

namespace
{
TEST(CallGuardTest, SuccessAfterFailureLeavesCodeZeroAndEmptyText)
{
    // The assertion leaves the lambda before its return, so the caller gets the fallback -1 and
    // the code 7 given to the macro.
    const int failed = callGuarded<int>(-1, []() -> int {
        OV_ASSERT(false, "broken", 7);
        return 1;
    });
    EXPECT_EQ(failed, -1);
    EXPECT_EQ(getLastError(nullptr), 7);
    const std::string text = getLastErrorMessage(nullptr);
    EXPECT_EQ(text.rfind("OV_ASSERT failed: ", 0), 0u) << text;
    EXPECT_NE(text.find("[broken]"), std::string::npos);

    EXPECT_EQ(callGuarded<int>(-1, [] { return 5; }), 5);
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_STREQ(getLastErrorMessage(nullptr), "");
}

TEST(CallGuardTest, CodeWithoutExceptionLeavesTextEmpty)
{
    // Stale text is planted first, so the later check proves the guard clears it even when the
    // body sets only a code.
    setLastErrorMessage("left over");
    callGuarded([] { setLastError(1); });
    EXPECT_EQ(getLastError(nullptr), 1);
    EXPECT_STREQ(getLastErrorMessage(nullptr), "");
}

TEST(CallGuardTest, OtherExceptionsReachTheCaller)
{
    EXPECT_THROW(callGuarded([] { throw std::runtime_error("x"); }), std::runtime_error);
}

TEST(CallGuardTest, NamesAreLowerCasedAndLongNamesRefused)
{
    char buffer[NAME_BUFFER_SIZE];
    toLowerName("ImageFilter.Type", buffer);
    EXPECT_STREQ(buffer, "imagefilter.type");

    // 127 characters are accepted, 128 are refused with code 4, and a null name has its own code,
    // 14.
    const std::string longest(127, 'A');
    toLowerName(longest.c_str(), buffer);
    EXPECT_EQ(std::string(buffer), std::string(127, 'a'));

    const std::string tooLong(128, 'a');
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { toLowerName(tooLong.c_str(), buffer); }), 4);
    EXPECT_EQ(OrvellTest::errorCodeOf([&] { toLowerName(nullptr, buffer); }), 14);
}
}  // namespace
