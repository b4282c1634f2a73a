// Ids of the plug-in: its module, registries, interface and data types, and the nodes of its node
// space. Interned once, when the module loads.
#pragma once

#include <hostsim/core.h>

namespace brevix::glintwork::ids
{

// As inline variables, these ids are one object each for the whole program, however many source
// files include the header.
inline const Id MODULE{"brevix.cvx.glintwork"};
// InitializeMainModule publishes the module's dictionary under this id; the three ids after it are
// the keys inside that dictionary.
inline const Id MODULE_INFO{"brevix.moduleinfo.quorvanelumetra"};
inline const Id MODULE_INFO_NAME{"brevix.moduleversioninfo.modulename"};
inline const Id MODULE_INFO_DESCRIPTION{"brevix.moduleversioninfo.description"};
inline const Id MODULE_INFO_VERSION{"brevix.moduleversioninfo.versionnumberstring"};
inline const Id GRAPHNODE_REGISTRY{"brevix.glintwork.registry.graphnodes"};
inline const Id GRAPHNODE_INTERFACE{"brevix.glintwork.graphnode.interface"};
// RegisterRenderDataTypes and UnregisterRenderDataTypes both use this id and the next one, so a
// type is withdrawn under the id it was registered with.
inline const Id DATATYPE_DISPLACEMENT{"brevix.render.datatype.displacement"};
inline const Id DATATYPE_VOLUME{"brevix.render.datatype.volume"};
inline const Id PREVIEW_INTENT_COMPILE{"brevix.glintwork.preview.intent_compile"};
// NodeMaterial uses this id to fetch a material's node graph and to look up its override path.
inline const Id NODESPACE{"brevix.nodespace.vlm"};
inline const Id NODESYSTEMCLASS{"brevix.glintwork.nodesystemclass"};

// Nodes of the node space ("brevix.glintwork.node." and the node name).
#define GLINTWORK_NODE_ID(name, text) inline const Id name{"brevix.glintwork.node." text};
// Adjacent string literals join, so "material.add" becomes "brevix.glintwork.node.material.add".
// NodeMaterial compares a node's asset id with such ids to recognise the material end and uber
// nodes, so a changed text would stop them from being found.
GLINTWORK_NODE_ID(NODE_AMBIENTOCCLUSION, "ambientocclusion")
GLINTWORK_NODE_ID(NODE_ANGLE, "angle")
GLINTWORK_NODE_ID(NODE_ANYALL, "anyall")
GLINTWORK_NODE_ID(NODE_AVERAGE, "average")
GLINTWORK_NODE_ID(NODE_BLEND, "blend")
GLINTWORK_NODE_ID(NODE_CACHE2D, "cache2d")
GLINTWORK_NODE_ID(NODE_CHECKERBOARD, "checkerboard")
GLINTWORK_NODE_ID(NODE_DISPLACEMENT, "displacement")
GLINTWORK_NODE_ID(NODE_FRESNELCONDUCTOR, "fresnelconductor")
GLINTWORK_NODE_ID(NODE_FRESNELDIELECTRIC, "fresneldielectric")
GLINTWORK_NODE_ID(NODE_GETCONTEXT, "getcontext")
GLINTWORK_NODE_ID(NODE_GRADIENT, "gradient")
GLINTWORK_NODE_ID(NODE_IMAGE, "image")
GLINTWORK_NODE_ID(NODE_KINETRIX, "kinetrix")
GLINTWORK_NODE_ID(NODE_MATERIAL_ADD, "material.add")
GLINTWORK_NODE_ID(NODE_MATERIAL_MIX, "material.mix")
GLINTWORK_NODE_ID(NODE_MATERIALEND, "materialend")
GLINTWORK_NODE_ID(NODE_MINMAX, "minmax")
GLINTWORK_NODE_ID(NODE_MIX, "mix")
GLINTWORK_NODE_ID(NODE_NOISE, "noise")
GLINTWORK_NODE_ID(NODE_PROJECTION, "projection")
GLINTWORK_NODE_ID(NODE_SPLITCOLOR, "splitcolor")
GLINTWORK_NODE_ID(NODE_SPLITVECTOR2D, "splitvector2d")
GLINTWORK_NODE_ID(NODE_SPLITVECTOR3D, "splitvector3d")
GLINTWORK_NODE_ID(NODE_UBER, "uber")
GLINTWORK_NODE_ID(NODE_UVDISTORT, "uvdistort")
GLINTWORK_NODE_ID(NODE_UVREPROJECTION, "uvreprojection")
GLINTWORK_NODE_ID(NODE_UVTRANSFORM, "uvtransform")
GLINTWORK_NODE_ID(NODE_VOLUME_HETEROGENOUS, "volume.heterogenous")
GLINTWORK_NODE_ID(NODE_VOLUME_HOMOGENOUS, "volume.homogenous")
#undef GLINTWORK_NODE_ID

// Commands of the image node's description.
inline const Id COMMAND_IMAGE_CALCULATEFRAMES{"brevix.pattern.command.image.calculateframes"};
// The image commands have the prefix "brevix.pattern.command.image." and are therefore written out
// instead of going through the node macro.
inline const Id COMMAND_IMAGE_EDIT{"brevix.pattern.command.image.edit"};
inline const Id COMMAND_IMAGE_LOCATE{"brevix.pattern.command.image.locate"};
inline const Id COMMAND_IMAGE_RELOAD{"brevix.pattern.command.image.reload"};
inline const Id COMMAND_IMAGE_SHOWINPV{"brevix.pattern.command.image.showinpv"};

}  // namespace brevix::glintwork::ids
