/*
 * Swaps the directory named after "-I" in a build option text by cutting the text into tokens and
 * joining them again. The directory is checked before any token is compared and the length before
 * a joined text is returned, so updateIncludeOption touches the shared options only once both
 * checks have passed.
 */
#include <orvell/world/worldrtgpu/KernelIncludeOption.h>

#include <cmx/BuiltinKernels.h>
#include <orvellcommon/base/Assert.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
// Splits at spaces; "\ " belongs to its token. Runs of spaces give no empty tokens.
std::vector<std::string> splitOptions(const char* options)
{
    std::vector<std::string> tokens;
    std::string token;
    for (const char* p = options; *p; p++)
    {
        // Reading p[1] stays in bounds: after a final backslash it is the terminating zero. A
        // backslash before another character is kept as ordinary text.
        if (*p == '\\' && p[1] == ' ')
        {
            token += "\\ ";
            p++;
        }
        else if (*p == ' ')
        {
            if (!token.empty())
                tokens.push_back(token);
            token.clear();
        }
        else
            token += *p;
    }
    if (!token.empty())
        tokens.push_back(token);
    return tokens;
}
} // namespace

void checkKernelDirectory(const char* directory)
{
    OV_ASSERT(directory != nullptr, "kernel directory is null", 4);
    OV_ASSERT(directory[0] != 0, "kernel directory is empty", 4);
    OV_ASSERT(directory[0] != '-', "kernel directory begins with '-'", 4);
    for (const char* p = directory; *p; p++)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        OV_ASSERT(c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\v' && c != '\f',
                  "kernel directory holds whitespace", 4);
        OV_ASSERT(c != '"' && c != '\'' && c != '\\', "kernel directory holds a quote or a backslash", 4);
    }
}

std::string rewriteIncludeOption(const char* options, const char* directory)
{
    OV_ASSERT(options != nullptr, 4);
    checkKernelDirectory(directory);
    const std::string dir = directory;
    const std::vector<std::string> tokens = splitOptions(options);
    // One matching pair is enough to keep the text byte for byte, which matters because kernel
    // caches key on the exact options.
    for (size_t i = 0; i + 1 < tokens.size(); i++)
    {
        if (tokens[i] == "-I" && tokens[i + 1] == dir)
            return options;
    }
    std::string result;
    for (size_t i = 0; i < tokens.size(); i++)
    {
        if (tokens[i] == "-I")
        {
            // With directory "/k", "-I ../ -w" becomes "-I /k -w ". A final "-I" without a
            // follower gains the directory too.
            result += "-I " + dir + " ";
            i++; // the directory takes the place of the token that followed "-I"
        }
        else
            result += tokens[i] + " ";
    }
    // Strictly less leaves room for the terminating zero.
    OV_ASSERT(result.size() < size_t(COMPILE_OPTIONS_SIZE), "kernel build options would be too long", 4);
    return result;
}

void updateIncludeOption()
{
    const std::string rewritten = rewriteIncludeOption(baseCompileOptions, getKernelRoot());
    snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", rewritten.c_str());
}
} // namespace Orvell
