#pragma once
// The directory the engine's kernel programs are found in.

namespace Orvell
{
// Makes `directory` the kernel root (initially "../") and names it in the "-I" entry of the
// process-wide kernel build options. A directory the build options cannot carry safely, one that
// does not fit the kernel root or options that would grow too long are refused with code 4, and
// then neither the root nor the options change.
void setKernelIncludePath(const char* directory);
} // namespace Orvell
