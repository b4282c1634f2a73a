#pragma once
// The include directory entry of the process-wide kernel build options.

#include <orvellcommon/base/Types.h>

#include <string>

namespace Orvell
{
// Checks a kernel directory for the "-I" entry of the build options. The device compilers split build options at
// every space and take backslashes and quotes literally, so a directory with whitespace, a quote or
// a backslash would reach them as pieces, each read as an option of its own; such a directory, a
// null or empty one and one that begins with '-' is refused (code 4).
void checkKernelDirectory(const char* directory);

// `options` with the token after every "-I" replaced by the directory. Tokens are separated by
// spaces; a backslash-escaped space stays inside its token. When the options already name the
// directory after a "-I" they are returned unchanged; otherwise every token of the result is
// followed by one space, and options without "-I" are only re-spaced. Refuses (code 4) a directory
// checkKernelDirectory refuses and a result that does not fit the build options' capacity.
std::string rewriteIncludeOption(const char* options, const char* directory);

// Rewrites the process-wide build options for the stored kernel root (see rewriteIncludeOption);
// on a refusal (code 4) the options are left as they were.
void updateIncludeOption();
} // namespace Orvell
