#pragma once
// Process-wide start-up state shared by the units of the engine interface.

namespace Orvell
{
namespace detail
{
// Result of the OpenCL availability test of the last start-up.
bool isOpenClAvailable();
// Whether a log directory was chosen in this process (by the first start-up or "logdir"); later
// start-ups keep it.
bool isLogDirectoryChosen();
void setLogDirectoryChosen();
// Gives back the references one start-up took (registries and the OpenCL binding).
void releaseStartup();
}  // namespace detail
}  // namespace Orvell
