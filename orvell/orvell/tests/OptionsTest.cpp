/*
 * Sets engine options by name with setOption and checks them through getOption and the functions
 * that report the resulting choice. No engine is created; the last error and its message are read
 * with a null handle. Option values outlast a single call and even a test, so a new check should
 * set an option before relying on it, and put back what other tests need.
 */
#include "ApiTestHelpers.h"

#include <cmx/BuiltinKernels.h>

#include <string>

using namespace Orvell;
using namespace OrvellApiTest;

namespace
{
// Searching backwards from position 0 can match only at the very start of the text. The message
// belongs to the last error, so this must be called before another call replaces it.
bool textStartsWithAssert()
{
    return std::string(getLastErrorMessage(nullptr)).rfind("OV_ASSERT failed: ", 0) == 0;
}

TEST(OptionsTest, MaterialSystemNameIsNormalisedButNotTheValue)
{
    setOption("MaterialSystem", "graph");
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_STREQ(getOption("materialsystem"), "graph");
    EXPECT_EQ(getMaterialSystemCreator(), &createGraphMaterialSystem);
    // The option name is taken in any letter case but the value is not: "Graph" is no known value
    // and selects the default system.
    setOption("materialsystem", "Graph");
    EXPECT_STREQ(getOption("MATERIALSYSTEM"), "default");
    EXPECT_EQ(getMaterialSystemCreator(), &createDefaultMaterialSystem);
    clearLog();
    // The option stands at the default here, so this call is a real change, and the cleared log
    // can hold no line from the first one.
    setOption("materialsystem", "graph");
    EXPECT_TRUE(logContains("GraphMaterialSystem enabled"));
}

TEST(OptionsTest, TextureFormats)
{
    struct Case
    {
        const char* name;
        const char* value;
        int code;
        // The text getOption must give after the call. For a refused value this is the one from
        // before.
        const char* answer;
    } cases[] = {
        {"textureformatldr", "rgba8bc", 0, "rgba8bc"},
        {"textureformatldr", "r8", 0, "r8"},
        {"textureformatldr", "rgba8", 0, "rgba8"},
        {"textureformatldr", "r16f", 0, ""},  // stored as 5, which has no answer text
        {"textureformatldr", "float", 0, "float"},
        {"textureformathdr", "rgba16f", 0, "rgba16f"},
        {"textureformathdr", "rgba8bc", 4, "rgba16f"},  // refused, unchanged
        {"textureformathdr", "r8", 4, "rgba16f"},
        {"textureformathdr", "unknown", 0, "rgba16f"},
        {"textureformathdr", "float", 0, "float"},
    };
    // The rows share state and must run in order: the refused values expect the "rgba16f" set by
    // the row before them.
    for (const Case& c : cases)
    {
        setOption(c.name, c.value);
        EXPECT_EQ(getLastError(nullptr), c.code) << c.name << " " << c.value;
        if (c.code != 0)
        {
            EXPECT_TRUE(textStartsWithAssert());
        }
        EXPECT_STREQ(getOption(c.name), c.answer) << c.name << " " << c.value;
    }
    setOption("textureformatldr", "rgba8bc");
    EXPECT_EQ(getTextureFormatLdr(), 3);
    EXPECT_STREQ(getOption("TextureFormatLDR"), "rgba8bc");
    setOption("textureformatldr", "float");
    // The HDR format still stands at "float" from the table's last row; setting the LDR one does
    // not touch it.
    EXPECT_EQ(getTextureFormatHdr(), 0);
}

TEST(OptionsTest, MovedOptionsGiveCode123)
{
    // These options are refused here. The sampler type is now set as text on a render context.
    for (const char* name : {"samplertype", "ooccachepath"})
    {
        setOption(name, "random");
        EXPECT_EQ(getLastError(nullptr), 123) << name;
        EXPECT_TRUE(textStartsWithAssert());
    }
    EXPECT_STREQ(getOption("samplertype"), "");
    EXPECT_EQ(getLastError(nullptr), 123);
    EXPECT_TRUE(textStartsWithAssert());
}

TEST(OptionsTest, LoadBalancerAndAcceleration)
{
    setOption("loadbalancer", "static");
    EXPECT_FALSE(isSemiStaticLoadBalancing());
    // "dynamic" is accepted without error but does not turn semi-static balancing on; only the
    // third value does.
    setOption("loadbalancer", "dynamic");
    EXPECT_EQ(getLastError(nullptr), 0);
    EXPECT_FALSE(isSemiStaticLoadBalancing());
    setOption("loadbalancer", "semistatic");
    EXPECT_TRUE(isSemiStaticLoadBalancing());

    setOption("acceleration", "fatnode");
    EXPECT_EQ(getAccelerationKind(), 2);
    setOption("acceleration", "default");
    EXPECT_EQ(getAccelerationKind(), 1);
    setOption("acceleration", "automatic");
    EXPECT_EQ(getAccelerationKind(), 0);
}

TEST(OptionsTest, UnknownNamesAndPlainAnswers)
{
    setOption("nosuchoption", "x");
    EXPECT_EQ(getLastError(nullptr), 0);
    // An unknown name is ignored without an error, and its answer is an empty text, not null.
    EXPECT_STREQ(getOption("nosuchoption"), "");
    EXPECT_STREQ(getOption("version"), "");
    // The answer is the full path of the log file, although the option is set with a directory.
    EXPECT_EQ(std::string(getOption("LogDir")), logDirectory() + "/Lumetra.log");
}

TEST(OptionsTest, BadNamesAndValuesAreRefused)
{
    // Exactly 128 characters, which is already too long; names must be shorter.
    const std::string tooLong(128, 'l');
    setOption(tooLong.c_str(), "x");
    EXPECT_EQ(getLastError(nullptr), 4);
    EXPECT_STREQ(getOption(tooLong.c_str()), "");
    EXPECT_EQ(getLastError(nullptr), 4);
    setOption(nullptr, "x");
    EXPECT_EQ(getLastError(nullptr), 14);
    setOption("logdir", nullptr);
    EXPECT_EQ(getLastError(nullptr), 14);

    // A log directory that does not fit is refused rather than cut into another directory.
    const std::string longDir = "/tmp/" + std::string(600, 'd');
    setOption("logdir", longDir.c_str());
    EXPECT_EQ(getLastError(nullptr), 4);
    EXPECT_EQ(std::string(getOption("logdir")), logDirectory() + "/Lumetra.log");

    // A copy of the text, so the comparison at the end does not read the same storage twice.
    const std::string root = getKernelRoot();
    const std::string longRoot(600, 'r');
    setOption("kernelroot", longRoot.c_str());
    EXPECT_EQ(getLastError(nullptr), 4);
    EXPECT_EQ(std::string(getKernelRoot()), root);
}

TEST(OptionsTest, LogFilterIsAddedToAndCleared)
{
    const u32 saved = Logger::getInstance()->getFilter();
    setLogFilter(0);
    // The mask has every bit but the sign bit, so it shows the whole filter as a non-negative
    // number.
    EXPECT_EQ(checkLogFilter(0x7fffffff), 0);
    setLogFilter(1);
    setLogFilter(2);
    // Non-zero values are added to the filter: 1 and then 2 give 3. The check returns the bits
    // shared with its argument, so 2 gives 2 and 4 gives 0.
    EXPECT_EQ(checkLogFilter(0x7fffffff), 3);
    EXPECT_EQ(checkLogFilter(2), 2);
    EXPECT_EQ(checkLogFilter(4), 0);
    EXPECT_EQ(checkLogFilter(0), 0);
    setLogFilter(0);
    EXPECT_EQ(Logger::getInstance()->getFilter(), 0u);
    // The filter was cleared just before, so adding the saved bits restores it exactly. Without
    // that, bits 1 and 2 would stay set.
    setLogFilter(s32(saved));
    EXPECT_EQ(Logger::getInstance()->getFilter(), saved);
}
}  // namespace
