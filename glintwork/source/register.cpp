// What the module declares to the host before any plug-in function runs: its id and the host
// frameworks it needs, the plug-in's settings keys, its enumerations, its render data types, the translators of its graph nodes
// and its self-tests.
#include "nodematerial/enums.h"
#include "nodematerial/glintwork_nodes.h"
#include "nodematerial/ids.h"
#include "nodematerial/portids.h"
#include "main.h"
#include "nodematerial/node_templates.h"
#include "nodematerial/vlmgraphnode.h"
#include "nodematerial/previews/previewprovider.h"
#include "nodematerial/previews/viewportexporter.h"
#include "unittest/unittests.h"

#include <hostsim/module.h>

using namespace brevix;

namespace
{
// Everything here is a namespace-scope declaration, so the file works through static objects and
// setting macros, not through functions that other code calls. The module object carries the
// module's id and the ids of the frameworks it needs. The settings carry a default and, where
// numeric, a lower and an upper bound. Each init step carries a name, a function for the start and
// one for the shutdown, and can also list the names of steps it depends on. The work sits inside
// the lambdas, so constructing a step does not itself register anything with the host.
ModuleDeclaration s_module("brevix.cvx.glintwork",
                           {"brevix.asset.framework", "brevix.cvx.corvanth.framework", "brevix.command.framework",
                            "brevix.core.framework", "brevix.drawport.framework",
                            "brevix.drawport_functioncache.framework", "brevix.drawport_misc.framework",
                            "brevix.geom.framework", "brevix.graph.framework", "brevix.image.framework",
                            "brevix.math.framework", "brevix.mesh_misc.framework", "brevix.misc.framework",
                            "brevix.nodes.framework", "brevix.nodespace.framework", "brevix.render.framework",
                            "brevix.render_filter.framework", "brevix.viewport_nodegraph.framework",
                            "brevix.viewport_render.framework", "brevix.volume.framework"});
}  // namespace

// The log level of the plug-in's own messages.
BREVIX_CONFIG_STRING(g_gpuVerbosity, "none", "Output verbosity level (none, info, debug, error).");

// Node templates: one diagnostic line per registered template when set.
BREVIX_CONFIG_BOOL(g_vlmNodeFeatureHighlight, false, "Set to true print node assets for feature highlight.");

// Render contexts, scenes and shader baking.
BREVIX_CONFIG_INT(g_vlmAORayCount, 4, 1, 128, "global ray count for the AO node");
// The threshold belongs with g_vlmASTileSize and g_vlmMinSPP below; the sampler they tune has its
// own switch, g_vlmEnableAS, which is off by default.
BREVIX_CONFIG_FLOAT(g_vlmASThreshold, 0.05, 0.0, 1.0, "Adaptive threshold");
// The numbers are default, minimum and maximum: 8 within 4 to 16. A value such as 10 also lies in
// that range, so code reading the setting cannot assume a power of two.
BREVIX_CONFIG_INT(g_vlmASTileSize, 8, 4, 16, "Adaptive tile size");
BREVIX_CONFIG_BOOL(g_vlmAbort, false, "Set to true to abort VLM on test break");
// The value 1, named "default" in the help text, is not this setting's default. That is 0, which
// picks fatnode on quorvane and bvh elsewhere, while 1 asks for the default structure on either.
BREVIX_CONFIG_INT(g_vlmAcceleration, 0, 0, 3,
                  "0 = automatic (fatnode on quorvane, else default bvh), 1 = default, 2 = fatnode, 3 = mps");
BREVIX_CONFIG_BOOL(g_vlmCompileShaders, false, "Set to true to compile shaders.");
BREVIX_CONFIG_BOOL(g_vlmEnableAS, false, "Set to true to enable VLM's adaptive sampler");
BREVIX_CONFIG_BOOL(g_vlmEnableAllDevicesOSX, false, "Set to true to enable all devices on OSX.");
BREVIX_CONFIG_BOOL(g_vlmEnableIntelDevicesWin, false, "Set to true to enable intel devices on Windows.");
// Being a string, this has no bounds in its declaration; the accepted spellings appear only in the
// help text, which has to be kept in step with the code that compares them.
BREVIX_CONFIG_STRING(g_vlmForceComputeAPI, "default", "Forces the usage of a compute API (default, OpenCL, Metal)");
BREVIX_CONFIG_INT(g_vlmMinSPP, 32, 8, 1024, "Adaptive min SPP");
BREVIX_CONFIG_STRING(g_vlmOocPath, "", "Overwrites the path which is used to store temporary ooc files.");
BREVIX_CONFIG_BOOL(g_vlmPrintLastErrorMessage, false, "Set to true to print the last error message of VLM");
BREVIX_CONFIG_BOOL(g_vlmOrvellAllowDebugOutput, false,
                   "Set to true to allow orvell to print debug information to the console");
BREVIX_CONFIG_BOOL(g_vlmTracer, false, "Set to true to enable VLM tracing.");
// This and g_vlmEnableVolumeRendering are the two switches in the file that start out true; the
// other boolean settings are opt-in.
BREVIX_CONFIG_BOOL(g_vlmUseSemiStaticLB, true, "Set to true to enable the semi static load balancer.");
BREVIX_CONFIG_BOOL(g_vlmVisualizeLoad, false, "Set to true to render line which visualize the load per GPU.");
BREVIX_CONFIG_BOOL(g_vlmEnableVolumeRendering, true, "Activate Volume Rendering components in VLM");
// The range runs from 0 to 10000 seconds, the latter being about 2 hours and 47 minutes.
BREVIX_CONFIG_INT(g_vlmCacheSec, 10, 0, 10000, "Seconds a scene will be cached before being destructed.");
BREVIX_CONFIG_BOOL(g_vlmUseNewBaker, false, "Set to true to enable the new J26 baker.");

// Material previews.
BREVIX_CONFIG_INT(g_vlmPreviewIterations, 25, 1, 100, "Number of iterations for 3D previews.");
BREVIX_CONFIG_BOOL(g_vlmUseGPUFor3DPreview, false, "Set to true to enable GPU rendering for 3d previews");
// The sense is inverted: false, the default, leaves the thumbnails on.
BREVIX_CONFIG_BOOL(g_vlmDisableMaterialThumbnail, false, "Disabled the material thumbnail");

namespace
{
ModuleInitStep s_enumerations("brevix.glintwork.enumerations", [] { return glintwork::DeclareEnumerations(); },
                              [] { glintwork::WithdrawEnumerations(); });
ModuleInitStep s_dataTypes("brevix.glintwork.datatypes", [] { return glintwork::RegisterRenderDataTypes(); },
                           [] { glintwork::UnregisterRenderDataTypes(); });
// The name is also a key: the node template step lists this exact string as its dependency, so
// both must be changed together.
ModuleInitStep s_graphNodes("brevix.glintwork.graphnodes", [] { return glintwork::RegisterGraphNodeTranslators(); },
                            [] { glintwork::UnregisterGraphNodeTranslators(); });
// The dependency makes the translators register before the templates. The resource folder is
// looked up inside the lambda, when the step runs, and not during static initialization.
ModuleInitStep s_nodeTemplates("brevix.glintwork.nodetemplates", {"brevix.glintwork.graphnodes"},
                               [] { return glintwork::RegisterNodeTemplates(glintwork::GetPluginResourceFolder()); },
                               [] { glintwork::UnregisterNodeTemplates(); });
// The ports of the node space's nodes and their values, interned before any plug-in code runs.
ModuleInitStep s_portIds("brevix.glintwork.portids",
                         [] {
                           (void)glintwork::DeclaredNodePorts();
                           // The result of the call above is discarded on purpose with the void
                           // cast: it is made for its side effect, and the step itself reports
                           // success.
                           return OK();
                         },
                         [] {});
ModuleInitStep s_unitTests("brevix.glintwork.unittests", [] { return glintwork::RegisterUnitTests(); },
                           [] { glintwork::UnregisterUnitTests(); });
// The step's name comes from a shared constant instead of a literal, so other code can name it as
// a dependency without repeating the string.
ModuleInitStep s_viewportMaterial(glintwork::VIEWPORT_MATERIAL_DEPENDENCY,
                                  [] { return glintwork::RegisterViewportMaterialClass(); },
                                  [] { glintwork::UnregisterViewportMaterialClass(); });
ModuleInitStep s_previewProvider("brevix.glintwork.previewprovider",
                                 [] { return glintwork::RegisterPreviewImageProvider(); },
                                 [] { glintwork::UnregisterPreviewImageProvider(); });
}  // namespace
