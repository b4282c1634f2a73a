// Heterogeneous volume and grid exports: grid creation from the caller's arrays, the volume's grid
// links, lookup tables, scales and transform, and the information queries of volumes and grids.

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "model/CheckedSize.h"
#include "model/CreationExport.h"
#include "model/ObjectCreation.h"

using VelkorLumetra::matrix;
using vlm::Node;

namespace {

using Key = HalvexSG::PropertyKey;

// Bytes of one lookup entry: three floats.
constexpr std::uint64_t kLookupEntryBytes = 12;

// Each lookup table and its entry count, in the volume's keys.
struct LookupKeys {
  Key values;
  // Counts entries, not bytes or floats: a count of 4 stands for 12 floats, or 48 bytes.
  Key count;
};
// In each of these pairs the count key has to be the table key plus one, because
// vlmHeteroVolumeGetInfo finds the count through LookupCountKey and not through the pair.
constexpr LookupKeys kAlbedoLookup{VLM_HETERO_VOLUME_ALBEDO_LOOKUP, VLM_HETERO_VOLUME_ALBEDO_LOOKUP_COUNT};
constexpr LookupKeys kDensityLookup{VLM_HETERO_VOLUME_DENSITY_LOOKUP, VLM_HETERO_VOLUME_DENSITY_LOOKUP_COUNT};
constexpr LookupKeys kEmissionLookup{VLM_HETERO_VOLUME_EMISSION_LOOKUP, VLM_HETERO_VOLUME_EMISSION_LOOKUP_COUNT};

// Tells vlmHeteroVolumeGetInfo which keys hold a byte array whose length must be worked out from
// an entry count. A further table would have to be added here and in that query's switch.
bool IsLookupKey(Key key) {
  return key == kAlbedoLookup.values || key == kDensityLookup.values || key == kEmissionLookup.values;
}

// The count key of a lookup-table key (they follow each other).
Key LookupCountKey(Key valuesKey) { return valuesKey + 1; }

// Copies 'count' bytes of a stored byte array into 'data'. An array shorter than its recorded
// size cannot be answered.
void WriteBytes(unsigned char* data, const vlm::SharedBytes& bytes, std::uint64_t count, vlm::Node* node) {
  // Comes before the null test, so an empty array is answered with no bytes even when nothing is
  // stored.
  if (count == 0) {
    return;
  }
  // A recorded size above zero with no array behind it means the node's own properties disagree,
  // so this is an internal error and not a bad argument.
  if (!bytes) {
    VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "missing data", node);
  }
  std::memcpy(data, bytes.get(), static_cast<std::size_t>(count));
}

// The grid handle goes in twice, as the link's target and as the traced argument.
vlm_int SetGrid(const char* exportName, vlm_hetero_volume volume, Key key, vlm_grid grid) {
  return vlm::StoreLinkExport(exportName, volume, NodeTypes::HeteroVolume, key, grid, NodeTypes::Grid, false, grid);
}

// Stores a copy of 'count' entries and the count. Both values are in place before either change
// is announced (the table first, then its count), so no listener ever sees a count larger than
// the table that is stored.
vlm_int SetLookup(const char* exportName, vlm_hetero_volume volume, LookupKeys keys, const vlm_float* values,
                  vlm_uint count) {
  // The constant is 64 bits wide, so the product is too, and a large count does not wrap:
  // 400,000,000 entries give 4,800,000,000 bytes, more than 32 bits can hold.
  const std::uint64_t bytes = kLookupEntryBytes * count;
  return vlm::RunExport(
      {exportName, volume},
      [&] {
        vlm::CheckHandles({vlm::Required(volume, NodeTypes::HeteroVolume)});
        vlm::Node* node = vlm::AsNode(volume);
        // A null pointer is allowed with a count of zero, which lets a caller empty the lookup.
        if (count != 0) {
          vlm::CheckNotNull(values, node);
        }
        // The copy is made before the stored values are touched, so a failed allocation leaves the
        // old table and count in place. At least one byte is allocated, which gives an empty
        // lookup a non-null array too. Memory from new[] needs the array form of delete, hence the
        // explicit deleter.
        vlm::SharedBytes table(new unsigned char[bytes == 0 ? 1 : bytes], std::default_delete<unsigned char[]>());
        if (bytes != 0) {
          std::memcpy(table.get(), values, static_cast<std::size_t>(bytes));
        }

        // These are references into the node, so the two assignments below change it directly,
        // without SetProperty. That is why the dirty marks and the notifications follow by hand.
        vlm::SharedBytes& storedTable = node->GetProperty<vlm::SharedBytes>(keys.values);
        vlm_uint& storedCount = node->GetProperty<vlm_uint>(keys.count);
        storedTable = std::move(table);
        storedCount = count;
        // Both properties are marked before the first notification, so a listener told about the
        // table already finds the count marked as well.
        node->GetPropertyObject(keys.values).SetDirty();
        node->GetPropertyObject(keys.count).SetDirty();
        node->NotifyPropertyChanged(keys.values);
        node->NotifyPropertyChanged(keys.count);
      },
      volume, vlm::trace::FloatArray{values, values != nullptr ? static_cast<std::size_t>(count) * 3 : 0}, count);
}

vlm_int SetScale(const char* exportName, vlm_hetero_volume volume, Key key, vlm_float scale) {
  return vlm::StoreValueExport(exportName, volume, NodeTypes::HeteroVolume, key, scale, scale);
}

}  // namespace

extern "C" {

// Checks the arguments, builds the grid node from the two arrays and writes the trace by hand,
// because the arrays go out as separate data blocks ahead of the call line. The handle reaches the
// caller as the last step, after creation and tracing have succeeded.
VLM_API vlm_int vlmContextCreateGrid(vlm_context context, vlm_grid* out_grid, size_t gridSizeX, size_t gridSizeY,
                                     size_t gridSizeZ, const void* indicesList, size_t numberOfIndices,
                                     vlm_uint indicesListTopology, const void* gridData, size_t gridDataSizeByte,
                                     vlm_uint type) {
  const char* const name = "vlmContextCreateGrid";
  // Cleared before the first check, so a refused call leaves a null handle and not an old one. A
  // null out_grid is skipped here and dealt with by CheckOutPointer later.
  if (out_grid != nullptr) {
    *out_grid = nullptr;
  }
  return vlm::Guard({name, context}, [&] {
    // Held to the end of the lambda, so the size comment, the data blocks and the call line of one
    // grid are written under a single lock.
    vlm::TracerLock lock;
    HxApiTracer& t = HxApiTracer::Instance();
    // Written before the checks, so the size of the caller's data is in the trace even when the
    // call is then refused.
    if (t.IsActive()) {
      t.Write("\r\n//Grid creation\r\n//size in data file for this grid: %llu\r\n",
              static_cast<unsigned long long>(gridDataSizeByte));
      t.Flush();
    }
    if (context == nullptr) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null object", nullptr);
    }
    // The sizes are checked before the context's kind; until then the failures name the context
    // only when it is a living object.
    Node* contextNode = vlm::NodeIfLive(context);
    // The values take four bytes per index, and the caller's size must match exactly: 1000 indices
    // need 4000 bytes, and 4004 is refused. A product that cannot be formed gets the same error.
    std::uint64_t valueBytes = 0;
    if (!vlm::CheckedByteCount(numberOfIndices, 4, valueBytes) || gridDataSizeByte != valueBytes) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "wrong gridData_SizeByte", contextNode);
    }
    // An entry size of zero marks a topology that is not known, so it must be refused before the
    // size is used for the index array.
    const std::uint64_t indexSize = vlm::GridIndexEntryBytes(indicesListTopology);
    if (indexSize == 0) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "wrong indicesListTopology", contextNode);
    }
    vlm::CheckHandles({vlm::Required(context, NodeTypes::Context)});
    vlm::CheckOutPointer(out_grid, contextNode);
    // The earlier check covered four bytes per entry. The index array has its own entry size, so
    // its product has to be checked separately.
    std::uint64_t indexBytes = 0;
    if (!vlm::CheckedByteCount(numberOfIndices, indexSize, indexBytes)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "wrong gridData_SizeByte", contextNode);
    }
    // Null arrays are accepted only for a grid with no indices.
    if (numberOfIndices != 0 && (indicesList == nullptr || gridData == nullptr)) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", contextNode);
    }
    // Both arrays are prepared before the node is created, so running out of memory here leaves no
    // half-filled grid.
    auto values = vlm::SharedCopy<unsigned char>(gridData, valueBytes, valueBytes);
    auto indices = vlm::SharedCopy<unsigned char>(indicesList, indexBytes, indexBytes);
    Node* grid = vlm::CreateObjectNode(vlm::ReadCreationContext(contextNode), NodeTypes::Grid, [&](Node* node) {
      node->SetProperty<vlm::UInt64>(0x930, gridSizeX);
      node->SetProperty<vlm::UInt64>(0x931, gridSizeY);
      node->SetProperty<vlm::UInt64>(0x932, gridSizeZ);
      node->SetProperty<vlm::SharedBytes>(0x933, values);
      // The byte length is stored beside the array because the shared pointer does not carry one.
      node->SetProperty<vlm::UInt64>(0x934, valueBytes);
      node->SetProperty<vlm::SharedBytes>(0x936, indices);
      // Kept in entries and not bytes; the byte length follows again from this count and the
      // topology stored next to it.
      node->SetProperty<vlm::UInt64>(0x937, numberOfIndices);
      node->SetProperty<unsigned int>(0x938, indicesListTopology);
    });
    // The trace is written after creation because it names the new handle. The data blocks come
    // first, since the call line refers to them as pData1 and pData2 in place of the arrays.
    if (t.IsActive()) {
      t.WriteDataBlock(indicesList, static_cast<std::size_t>(indexBytes), "pData1");
      t.WriteDataBlock(gridData, static_cast<std::size_t>(valueBytes), "pData2");
      vlm::TraceNewHandle(vlm::kCreatedGrid, grid);
      t.Write("status = ");
      t.BeginCall(name);
      t.WriteHandle(context);
      t.WriteSeparator();
      vlm::TraceOutHandle(vlm::kCreatedGrid, grid);
      t.WriteSeparator();
      t.WriteSizeT(gridSizeX);
      t.WriteSeparator();
      t.WriteSizeT(gridSizeY);
      t.WriteSeparator();
      t.WriteSizeT(gridSizeZ);
      t.WriteSeparator();
      t.Write("pData1");
      t.WriteSeparator();
      t.WriteSizeT(numberOfIndices);
      t.WriteSeparator();
      t.WriteGridIndicesTopology(indicesListTopology);
      t.WriteSeparator();
      t.Write("pData2");
      t.WriteSeparator();
      t.WriteSizeT(gridDataSizeByte);
      t.WriteSeparator();
      t.WriteUInt(type);
      t.EndCall();
      vlm::TraceNameLine(vlm::kCreatedGrid, grid);
    }
    *out_grid = grid;
  });
}

VLM_API vlm_int vlmGridGetInfo(vlm_grid grid, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmGridGetInfo", grid, vlm::kPropertyErrorsAsStatus | vlm::kTraceAsComment},
      [&] {
        vlm::CheckHandles({vlm::Required(grid, NodeTypes::Grid)});
        vlm::Node* node = vlm::AsNode(grid);

        std::uint64_t count = 0;
        // Settles the length first. The two arrays need their own rules, as their length is
        // recorded in other properties; the remaining keys are left to StoredInfoSize.
        switch (info) {
          case VLM_GRID_DATA:
            count = node->GetProperty<vlm::UInt64>(VLM_GRID_DATA_SIZE);
            break;
          case VLM_GRID_INDICES: {
            const std::uint64_t entryBytes =
                vlm::GridIndexEntryBytes(node->GetProperty<vlm_uint>(VLM_GRID_INDICES_TOPOLOGY));
            // Besides refusing an unknown topology, this keeps the division below from dividing by
            // zero.
            if (entryBytes == 0) {
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "wrong indicesListTopology", node);
            }
            const std::uint64_t entries = node->GetProperty<vlm::UInt64>(VLM_GRID_INDICES_COUNT);
            // Dividing the limit tests for overflow without causing it. With an entry size of 8,
            // say, 100 entries pass and give 800 bytes, while 2^61 entries would wrap to 0 and are
            // refused.
            if (entries > UINT64_MAX / entryBytes) {
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "wrong indicesListTopology", node);
            }
            count = entries * entryBytes;
            break;
          }
          default:
            count = vlm::StoredInfoSize(node, info);
            break;
        }

        // The writer captures the same count that is passed as the answer's length, so WriteBytes
        // copies just as many bytes as are reported.
        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            case VLM_GRID_SIZE_X:
            case VLM_GRID_SIZE_Y:
            case VLM_GRID_SIZE_Z:
            case VLM_GRID_DATA_SIZE:
            case VLM_GRID_INDICES_COUNT:
              vlm::WriteStoredValue<vlm::UInt64>(out, node, info);
              break;
            case VLM_GRID_INDICES_TOPOLOGY:
              vlm::WriteStoredValue<vlm_uint>(out, node, info);
              break;
            case VLM_GRID_DATA:
            case VLM_GRID_INDICES:
              WriteBytes(out, node->GetProperty<vlm::SharedBytes>(info), count, node);
              break;
            case HxKey::ObjectName:
              vlm::WriteObjectName(out, node);
              break;
            // Catches a key that StoredInfoSize lets through but that has no case here, so no
            // property is written out under a guessed type.
            default:
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
          }
        });
      });
}

VLM_API vlm_int vlmHeteroVolumeGetInfo(vlm_hetero_volume volume, vlm_uint info, size_t size, void* data,
                                       size_t* size_ret) {
  return vlm::RunExport(
      {"vlmHeteroVolumeGetInfo", volume, vlm::kPropertyErrorsAsStatus | vlm::kTraceAsComment},
      [&] {
        vlm::CheckHandles({vlm::Required(volume, NodeTypes::HeteroVolume)});
        vlm::Node* node = vlm::AsNode(volume);

        // A lookup's length comes from its count: 16 entries give 12 * 16 = 192 bytes. Other keys
        // have a length that StoredInfoSize can give directly.
        const std::uint64_t count = IsLookupKey(info)
                                        ? kLookupEntryBytes * node->GetProperty<vlm_uint>(LookupCountKey(info))
                                        : vlm::StoredInfoSize(node, info);

        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            case VLM_HETERO_VOLUME_TRANSFORM:
              vlm::WriteStoredValue<matrix>(out, node, info);
              break;
            case VLM_HETERO_VOLUME_ALBEDO_GRID:
            case VLM_HETERO_VOLUME_DENSITY_GRID:
            case VLM_HETERO_VOLUME_EMISSION_GRID:
              vlm::WriteStoredValue<vlm::NodeRef>(out, node, info);
              break;
            // The table is copied as raw bytes, in the same float layout SetLookup stored it in;
            // an empty one leaves the output untouched.
            case VLM_HETERO_VOLUME_ALBEDO_LOOKUP:
            case VLM_HETERO_VOLUME_DENSITY_LOOKUP:
            case VLM_HETERO_VOLUME_EMISSION_LOOKUP:
              WriteBytes(out, node->GetProperty<vlm::SharedBytes>(info), count, node);
              break;
            case VLM_HETERO_VOLUME_ALBEDO_LOOKUP_COUNT:
            case VLM_HETERO_VOLUME_DENSITY_LOOKUP_COUNT:
            case VLM_HETERO_VOLUME_EMISSION_LOOKUP_COUNT:
              vlm::WriteStoredValue<vlm_uint>(out, node, info);
              break;
            case VLM_HETERO_VOLUME_ALBEDO_SCALE:
            case VLM_HETERO_VOLUME_DENSITY_SCALE:
            case VLM_HETERO_VOLUME_EMISSION_SCALE:
              vlm::WriteStoredValue<float>(out, node, info);
              break;
            case HxKey::ObjectName:
              vlm::WriteObjectName(out, node);
              break;
            default:
              VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "", node);
          }
        });
      });
}

VLM_API vlm_int vlmHeteroVolumeSetAlbedoGrid(vlm_hetero_volume volume, vlm_grid grid) {
  return SetGrid("vlmHeteroVolumeSetAlbedoGrid", volume, VLM_HETERO_VOLUME_ALBEDO_GRID, grid);
}

VLM_API vlm_int vlmHeteroVolumeSetDensityGrid(vlm_hetero_volume volume, vlm_grid grid) {
  return SetGrid("vlmHeteroVolumeSetDensityGrid", volume, VLM_HETERO_VOLUME_DENSITY_GRID, grid);
}

VLM_API vlm_int vlmHeteroVolumeSetEmissionGrid(vlm_hetero_volume volume, vlm_grid grid) {
  return SetGrid("vlmHeteroVolumeSetEmissionGrid", volume, VLM_HETERO_VOLUME_EMISSION_GRID, grid);
}

VLM_API vlm_int vlmHeteroVolumeSetAlbedoLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count) {
  return SetLookup("vlmHeteroVolumeSetAlbedoLookup", volume, kAlbedoLookup, values, count);
}

// Density entries are three floats each, like the other two tables, so values must hold count * 3
// floats.
VLM_API vlm_int vlmHeteroVolumeSetDensityLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count) {
  return SetLookup("vlmHeteroVolumeSetDensityLookup", volume, kDensityLookup, values, count);
}

VLM_API vlm_int vlmHeteroVolumeSetEmissionLookup(vlm_hetero_volume volume, const vlm_float* values, vlm_uint count) {
  return SetLookup("vlmHeteroVolumeSetEmissionLookup", volume, kEmissionLookup, values, count);
}

VLM_API vlm_int vlmHeteroVolumeSetAlbedoScale(vlm_hetero_volume volume, vlm_float scale) {
  return SetScale("vlmHeteroVolumeSetAlbedoScale", volume, VLM_HETERO_VOLUME_ALBEDO_SCALE, scale);
}

VLM_API vlm_int vlmHeteroVolumeSetDensityScale(vlm_hetero_volume volume, vlm_float scale) {
  return SetScale("vlmHeteroVolumeSetDensityScale", volume, VLM_HETERO_VOLUME_DENSITY_SCALE, scale);
}

VLM_API vlm_int vlmHeteroVolumeSetEmissionScale(vlm_hetero_volume volume, vlm_float scale) {
  return SetScale("vlmHeteroVolumeSetEmissionScale", volume, VLM_HETERO_VOLUME_EMISSION_SCALE, scale);
}

// Goes through the same helper as vlmShapeSetTransform, so transpose and the matrix are treated
// alike for volumes and shapes.
VLM_API vlm_int vlmHeteroVolumeSetTransform(vlm_hetero_volume volume, vlm_int transpose, const vlm_float* transform) {
  return vlm::StoreTransformExport("vlmHeteroVolumeSetTransform", volume, NodeTypes::HeteroVolume,
                                   VLM_HETERO_VOLUME_TRANSFORM, transpose, transform);
}

}  // extern "C"
