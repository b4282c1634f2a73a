#pragma once
// The engine interface's voxel grids and heterogeneous volumes: creating them, writing voxels,
// filling a volume channel's lookup table, and the subdivision level a shape needs for how large
// it appears on screen. Unless a line says otherwise every function follows the entry convention
// of the engine interface (Api.h).

#include <orvell/orvell/Api.h>

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class Camera;
class FrameBufferBase;
class GridBase;
class HeteroVolumeNode;
class Node;
class ShapeBase;

// A sparse voxel grid of nx x ny x nz voxels over the box (-0.5, -0.5, -0.5)..(0.5, 0.5, 0.5),
// empty, its observers told with 0x20000. Code 1 (null) for resolutions that are not positive or
// too large for 32-bit voxel coordinates.
GridBase* CreateGrid(Api* api, s32 nx, s32 ny, s32 nz);
// The same grid holding count voxels: coords holds (i, j, k) per voxel, values one float each
// (stored as half floats). Code 1 for a negative count, 14 for missing arrays. The handle is not
// used.
GridBase* CreateGridFromData(Api* api, s32 nx, s32 ny, s32 nz, const s32* coords, const float* values, s32 count);
// The grid's own compile status (0 for sparse grids); 1 for a null grid. Not guarded.
s32 compileGrid(Api* api, Node* grid);
// A heterogeneous volume with its defaults (no grids, scalings 1, empty lookup tables).
HeteroVolumeNode* CreateHeteroVolume(Api* api);

// Stores value[0] as a half float at voxel (x, y, z) of the grid, then tells the grid's observers
// with 0x10000. Voxels outside the grid are ignored. Code 1 for a null grid or an object that is
// not a voxel grid, 14 for a null value.
void setGridValue(Api* api, Node* grid, s32 x, s32 y, s32 z, const float* value);
// Fills the lookup table of a volume channel with count RGB entries (3 * count floats) and tells
// the volume's observers. The channel by the name as given: "density", "emission", anything else
// albedo. Code 1 for a null volume or a negative count, 14 for null values with a count above 0;
// objects that are not volumes are ignored.
void setVolumeLookup(Api* api, Node* volume, const char* name, const float* values, s32 count);
// The same entry under its other name.
void setGrid(Api* api, Node* volume, const char* name, const float* values, s32 count);

// Chooses the shape's subdivision level so that, seen by the camera in a frame buffer of its
// size, each face becomes about one pixel area / 2^(factor - 4) large; never more levels than
// keep the subdivided shape within MAX_SUBDIVIDED_FACES faces (shape/Subdivision.h). Not
// guarded: the last error is left as it was; null arguments change nothing.
void autoAdaptSubdivisionFactor(s32 factor, Camera* camera, FrameBufferBase* framebuffer, ShapeBase* shape);
// The level of the Algorithms above without the cap (for tests and the renderer's report).
u32 computeAdaptiveSubdivisionLevel(s32 factor, const Camera& camera, s32 width, s32 height, const ShapeBase& shape);

namespace detail
{
// set4f on a heterogeneous volume (name lower-cased): placement and channel scalings.
void setVolume4f(Node* volume, const char* name, const float4& v);
// setNode on a heterogeneous volume (name lower-cased): the channel's grid (null clears it).
// Code 4 for a node that is not a voxel grid.
void setVolumeNode(Node* volume, const char* name, Node* node);
}  // namespace detail
}  // namespace Orvell
