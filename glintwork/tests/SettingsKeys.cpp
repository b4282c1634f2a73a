// The plug-in's settings keys as the units under test read them. In the module they are registered
// with the host; here they are plain variables holding the module's defaults, which tests change.
#include <hostsim/core.h>

brevix::Int64 g_vlmAORayCount = 4;
brevix::Float64 g_vlmASThreshold = 0.05;
brevix::Int64 g_vlmASTileSize = 8;
brevix::Bool g_vlmAbort = false;
brevix::Int64 g_vlmAcceleration = 0;
brevix::Bool g_vlmCompileShaders = false;
brevix::Bool g_vlmEnableAS = false;
brevix::Bool g_vlmEnableIntelDevicesWin = false;
brevix::Int64 g_vlmMinSPP = 32;
brevix::String g_vlmOocPath;
brevix::Bool g_vlmPrintLastErrorMessage = false;
brevix::Bool g_vlmOrvellAllowDebugOutput = false;
brevix::Bool g_vlmTracer = false;
brevix::Bool g_vlmUseSemiStaticLB = true;
brevix::Bool g_vlmVisualizeLoad = false;
brevix::Bool g_vlmEnableVolumeRendering = true;
brevix::Int64 g_vlmCacheSec = 10;
brevix::Bool g_vlmUseNewBaker = false;
brevix::Int64 g_vlmPreviewIterations = 25;
brevix::Bool g_vlmUseGPUFor3DPreview = false;
brevix::Bool g_vlmDisableMaterialThumbnail = false;
brevix::Bool g_vlmNodeFeatureHighlight = false;
