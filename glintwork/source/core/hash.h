// Change hashes: CRC-32C over what the plug-in translates, and hashes of vectors and matrices, so
// that an update translates again only what changed. Values are compared within one run only.
#pragma once

#include <hostsim/document.h>
#include <hostsim/materials.h>
#include <hostsim/render.h>

#include <cstddef>
#include <vector>

namespace brevix::glintwork
{

// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78). The Update functions take and return the
// running register without complementing; Crc32c starts at 0xFFFFFFFF and complements the result.
UInt32 Crc32cUpdate(UInt32 crc, const void* data, size_t size);
UInt32 Crc32c(const void* data, size_t size);
// The two ways of updating, for tests: lookup tables (eight bytes at a time), and the processor's
// CRC32 instruction, which only runs when the processor has it.
UInt32 Crc32cUpdateTables(UInt32 crc, const void* data, size_t size);
UInt32 Crc32cUpdateInstruction(UInt32 crc, const void* data, size_t size);
bool HasCrc32Instruction();

template <typename T>
UInt32 Crc32cUpdateValue(UInt32 crc, const T& value)
{
  return Crc32cUpdate(crc, &value, sizeof(T));
}

UInt64 VectorHash(const Vec3& v);
UInt64 MatrixHash(const Matrix& m);

// The node's identity bytes followed by its address; 0xFFFFFFFF for no node.
UInt32 ComputeContainerHash(const BaseList2D* node);
// Polygons (16 bytes each), points (24 bytes each), then both counts; 0 for no object.
UInt32 ComputePolygonObjectHash(const PolygonObject* op);
// A texture tag: its identity for the projections 0, 1, 2, 3, 5 and 7, else its linked material,
// projection, texts, flags, offsets, tiles and matrix; 0xFFFFFFFF for no tag.
UInt32 ComputeTextureTagHash(const BaseTag* tag, const BaseDocument* doc);
// The material's change count with those of its enabled channels' shaders; 0 when either is missing.
UInt32 ComputeMaterialChangeCount(const BaseMaterial* material, const BaseDocument* doc);

UInt32 UpdateStringHash(const String& text, UInt32 crc);
UInt32 UpdateDescIdHash(const std::vector<Int32>& levels, UInt32 crc);
UInt32 UpdateLinkIdentityHash(const BaseList2D* node, UInt32 crc);
// Adds a value by its type (integers, reals, vectors, texts, urls, dictionaries, and the host's
// numbered types: matrices, 16-byte identities, description ids, texts and the custom types whose
// host libraries answer for them); other types add nothing.
UInt32 UpdateDataHash(const Data& value, UInt32 crc);
// Adds the entries of a settings container in ascending id order: values by UpdateDataHash,
// nested containers entry by entry, links by the linked node's identity (entry ids are not added).
UInt32 UpdateContainerHash(const BaseContainer& container, UInt32 crc);

// A selection tag (5673, 5674 or 5701): its type, then every selected index; 0xFFFFFFFF otherwise.
UInt32 ComputeSelectionHash(const BaseTag* tag);
// The polygon array and its count of a polygon object; 0 otherwise.
UInt32 ComputePolygonArrayHash(const BaseObject* op);
// The point array and its count of a point object; 0 otherwise.
UInt32 ComputePointArrayHash(const BaseObject* op);

}  // namespace brevix::glintwork
