// The plug-in's process-wide developer settings (declared with the module's other settings keys).
// The host may configure them before the plug-in first reads them; the plug-in never writes them.
#pragma once

#include <hostsim/core.h>

extern brevix::Int64 g_vlmAORayCount;
extern brevix::Float64 g_vlmASThreshold;
extern brevix::Int64 g_vlmASTileSize;
extern brevix::Bool g_vlmAbort;
extern brevix::Int64 g_vlmAcceleration;
extern brevix::Bool g_vlmCompileShaders;
extern brevix::Bool g_vlmEnableAS;
extern brevix::Bool g_vlmEnableIntelDevicesWin;
extern brevix::Int64 g_vlmMinSPP;
extern brevix::String g_vlmOocPath;
extern brevix::Bool g_vlmPrintLastErrorMessage;
extern brevix::Bool g_vlmOrvellAllowDebugOutput;
extern brevix::Bool g_vlmTracer;
extern brevix::Bool g_vlmUseSemiStaticLB;
extern brevix::Bool g_vlmVisualizeLoad;
extern brevix::Bool g_vlmEnableVolumeRendering;
extern brevix::Int64 g_vlmCacheSec;
extern brevix::Bool g_vlmUseNewBaker;
