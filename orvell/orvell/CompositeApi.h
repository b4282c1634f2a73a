#pragma once
// The engine interface's compositor functions: the compositor of a render context, composite
// nodes made by kind and connected by input name, their few parameters, 3D lookup tables read
// from .cube text, and executing a composite into a frame buffer. Guarded functions follow the
// entry convention of the engine interface (Api.h). Composite nodes and LUTs are engine nodes of
// node type 12; a refused call sets code 1, returns its neutral value and changes nothing.

#include <orvell/orvell/Api.h>

#include <orvellcommon/base/Types.h>

#include <istream>

namespace Orvell
{
class CompositeNodeBase;
class Compositor;
class Lut;

// A compositor on the engine's first device, or without a device when the engine has none;
// null for a null handle. Not guarded.
Compositor* CreateCompositor(Api* api);
// A composite node of the kind (reference count 0, owned by the caller); null, code 0, for a
// kind without a node. The name is not used.
CompositeNodeBase* CreateCompositeNode(const char* name, s32 kind);
// Reads a .cube file through CreateLutFromStream. A path that is not a readable regular file
// gives null without touching the last error.
Lut* CreateLutFromFile(Compositor* compositor, const char* path);
// A LUT from .cube text, kept by the compositor (one reference) for its lifetime; null for
// text that is no table. Code 1 for a null compositor.
Lut* CreateLutFromStream(Compositor* compositor, std::istream& stream);
// Computes the composite node into the frame buffer. Code 1 for a null or wrong compositor, node
// or frame buffer; the compositor's own refusals keep their codes.
void compositorExecute(Compositor* compositor, void* node, void* frameBuffer);
// The same with a compositor made for the call on the engine's first device.
void compositeExecuteWith(Api* api, void* node, void* frameBuffer);
// The AOV type of a normalize node (the name is not examined); other nodes unchanged.
void compositeSet1u(void* node, const char* name, s32 value);
// The operation of an arithmetic node; other nodes unchanged.
void compositeSetOp(void* node, s32 op);
// The value of a constant node; other nodes unchanged.
void compositeSet4f(void* node, float x, float y, float z, float w);
// Connects a frame buffer to a frame-buffer node (whatever the name), or a composite node or LUT
// to the input of that name. An unknown name, or a frame buffer for any other node, changes
// nothing. Code 1: a null input, a child input given anything but a composite node, a LUT input
// given anything but a LUT, a frame-buffer node's source given anything but a frame buffer.
void compositeSetInput(void* node, const char* name, void* input);
// Name of input 0..5 of the node's kind ("" where unused); code 1 and null for another index.
const char* compositeGetInputName(void* node, s32 index);
// The number of inputs the compositor visits.
u32 compositeGetInputCount(void* node);
// Unconnects every input of the node that leads to `object` (a composite node, a LUT or a frame
// buffer about to go). Not guarded; null arguments do nothing.
void compositeForgetInput(void* node, const void* object);
}  // namespace Orvell
