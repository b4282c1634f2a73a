#pragma once
// The host build of the grid lookups of the heterogeneous-volume kernel text (SparseGrid.cl): the
// volume record, the grid image head, the lookup-table interpolation and the nearest-voxel lookup,
// in namespace Orvell::cl, so that the CPU side samples grids and tables exactly as the kernels do.

#include <orvell/ClKernels/host/ClHostShim.h>

#include <cstddef>

namespace Orvell
{
namespace cl
{
#include <orvell/ClKernels/SparseGrid.cl>
}  // namespace cl

// The text's constants, kept as names of their own; the macros stay inside the text.
constexpr u32 SPARSE_GRID_INVALID = INVALID;
constexpr int SPARSE_GRID_CELL_SIZE = CELL_SIZE;
constexpr int SPARSE_GRID_C3 = C3;
#undef INVALID
#undef C3
#undef CELL_SIZE
#undef SAMPLE_NEAREST
#undef SAMPLE_LINEAR

typedef cl::HeteroVolumeNodeData HeteroVolumeNodeData;
typedef cl::SparseGridHeader SparseGridHeader;

// Both records cross between host and device byte for byte.
static_assert(sizeof(HeteroVolumeNodeData) == 112, "volume record size");
static_assert(alignof(HeteroVolumeNodeData) == 16, "volume record alignment");
static_assert(offsetof(HeteroVolumeNodeData, m_translation) == 0, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_quat) == 16, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_scale) == 32, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_scaling) == 48, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_densityMajorant) == 60, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_grids) == 64, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_padd1) == 76, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_remapFuncs) == 80, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_padd2) == 92, "volume record layout");
static_assert(offsetof(HeteroVolumeNodeData, m_localQuat) == 96, "volume record layout");

static_assert(sizeof(SparseGridHeader) == 112, "grid image head size");
static_assert(offsetof(SparseGridHeader, m_max) == 0, "grid image head layout");
static_assert(offsetof(SparseGridHeader, m_min) == 16, "grid image head layout");
static_assert(offsetof(SparseGridHeader, m_res0) == 32, "grid image head layout");
static_assert(offsetof(SparseGridHeader, m_res1) == 48, "grid image head layout");
static_assert(offsetof(SparseGridHeader, m_res2) == 64, "grid image head layout");
static_assert(offsetof(SparseGridHeader, m_counts) == 80, "grid image head layout");
static_assert(offsetof(SparseGridHeader, m_offsets) == 96, "grid image head layout");
}  // namespace Orvell
