#pragma once
// The include directory entry of the process-wide kernel build options.

#include <orvellcommon/base/Types.h>

#include <string>

namespace Orvell
{
// The kernel directory as it is written after "-I": every space preceded by a backslash. A null or
// empty directory, one that begins with '-', and one that holds other whitespace, a quote or a
// backslash is refused (code 4): the compiler would split, unquote or re-read such a text, so it
// could name another directory or add options of its own.
std::string escapeKernelDirectory(const char* directory);

// `options` with the token after every "-I" replaced by the escaped directory. Tokens are separated
// by spaces; a backslash-escaped space stays inside its token. When the options already name the
// directory after a "-I" they are returned unchanged; otherwise every token of the result is
// followed by one space, and options without "-I" are only re-spaced. Refuses (code 4) a directory
// escapeKernelDirectory refuses and a result that does not fit the build options' capacity.
std::string rewriteIncludeOption(const char* options, const char* directory);

// Rewrites the process-wide build options for the stored kernel root (see rewriteIncludeOption);
// on a refusal (code 4) the options are left as they were.
void updateIncludeOption();
} // namespace Orvell
