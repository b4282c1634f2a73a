// The registration of a test program (lumetra_add_test) gives every CTest entry of the program
// each variable of its ENVIRONMENT: this program is registered with two, one test per entry, and
// each entry looks for both in its own process. Run by CTest; run by hand it finds neither.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace
{
std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "<not set>";
}

void expectEveryVariable()
{
    EXPECT_EQ(variable("LUMETRA_REGISTRATION_FIRST"), "first");
    EXPECT_EQ(variable("LUMETRA_REGISTRATION_SECOND"), "second value");
}

// Two entries, so that not only the first one registered is seen to have both.
TEST(TestRegistration, FirstEntryHasEveryVariable) { expectEveryVariable(); }
TEST(TestRegistration, SecondEntryHasEveryVariable) { expectEveryVariable(); }
}  // namespace
