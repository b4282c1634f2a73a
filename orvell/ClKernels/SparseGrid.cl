#line 2 "SparseGrid.cl"
// Heterogeneous volumes on the device: the per-volume record, the lookup tables that turn
// grid values into colours and coefficients, point lookups in sparse voxel grids, delta
// tracking, and scattering and shadow transmission through a volume.
// A grid image (in the grid data buffer, at a byte offset) is a 112-byte header - the box,
// three int4 resolutions (padded voxels, 8^3 blocks, top cells), an int4 of counts and a uint4
// of byte offsets (top cells, internal nodes, leaves) from the start of the image - then the
// three levels. A lookup-table image is an int4 (count, 0, 0, 0), the table's maximum and the
// count entries. Needs Math.cl, Random.cl, Types.cl and Scene.cl first.

#ifndef OV_SPARSE_GRID_CL
#define OV_SPARSE_GRID_CL

// ---------------------------------------------------------------------------------------------
// Records, lookup tables and grid point lookups: these need only the common vocabulary
// (Math.cl), and the host compiles them too, so both sides read a grid the same way.
#ifdef GLOBAL
#ifndef OV_SPARSE_GRID_LOOKUP_CL
#define OV_SPARSE_GRID_LOOKUP_CL

#define CELL_SIZE 8
#define INVALID 0xffffffffu
#define C3 (CELL_SIZE * CELL_SIZE * CELL_SIZE)
#define SAMPLE_NEAREST 0
#define SAMPLE_LINEAR 1

// One heterogeneous volume (112 bytes). Channels: 0 albedo, 1 density, 2 emission.
typedef struct
{
    float4 m_translation;
    float4 m_quat;
    float4 m_scale;
    float m_scaling[3];    // factor applied to the grid value before the lookup
    float m_densityMajorant;  // bound of the extinction the tracking steps by (0: nothing collides)
    u32 m_grids[3];        // byte offset of the channel's grid image, INVALID: none
    int m_padd1;
    u32 m_remapFuncs[3];   // byte offset of the channel's lookup-table image, INVALID: none
    int m_padd2;
    float4 m_localQuat;    // turns the volume's own axes before the scale; a zero vector part: none
} HeteroVolumeNodeData;

// The 112-byte head of a grid image: the padded box (maximum corner first), the resolutions of
// the three levels, the counts of top cells, internal nodes and leaves, and the byte offsets of
// the three levels from the start of the image.
typedef struct
{
    float4 m_max;
    float4 m_min;
    int4 m_res0;
    int4 m_res1;
    int4 m_res2;
    int4 m_counts;
    uint4 m_offsets;
} SparseGridHeader;

// Lookup of x in a table of count entries: x = 0 gives the first entry, x = 1 the last, values in
// between interpolate between neighbouring entries, values beyond either end give the end entry.
// Without entries x passes through.
static inline float4 remapEntries(float x, int count, GLOBAL(const float4) d)
{
    if (count <= 0)
        return make_float4(x, x, x, x);
    const float y = x * (float)(count - 1);
    const int x0 = clamp((int)y, 0, count - 1);
    const int x1 = clamp((int)(y + 1.f), 0, count - 1);
    const float t = y - (float)x0;
    return d[x0] * (1.f - t) + d[x1] * t;
}

// Lookup of x in a table image; a table without entries (or no table) passes x through.
static inline float4 remap(float x, GLOBAL(const char) map)
{
    const int count = map == 0 ? 0 : ((GLOBAL(const int))map)[0];
    return remapEntries(x, count, (GLOBAL(const float4))(map + 32));
}

// Clamped linear index of cell (i, j, k) in a res.x by res.y by res.z block.
static inline int ID(int i, int j, int k, int4 res)
{
    const int ci = clamp(i, 0, res.x - 1);
    const int cj = clamp(j, 0, res.y - 1);
    const int ck = clamp(k, 0, res.z - 1);
    return ci + cj * res.x + ck * res.x * res.y;
}

// Size of one voxel of a grid whose padded box is mn..mx with res0 voxels per axis (w 0).
static inline float4 sparseGrid_voxelSize(float4 mn, float4 mx, int4 res0)
{
    float4 dx = (mx - mn) / make_float4((float)res0.x, (float)res0.y, (float)res0.z, 1.f);
    dx.w = 0.f;
    return dx;
}

// Nearest voxel at xVolume (the point relative to the box's minimum corner), voxel size dx, in
// the three levels: top cells (res2 of them), internal nodes of C3 leaf indices, leaves of C3
// half values (nLeaves of them). 1 with *dst written; 0 outside the box or in an empty cell or
// block; -1 when an internal node names a leaf that does not exist.
static inline int sparseGrid_lookupNearest(GLOBAL(const u32) top, GLOBAL(const u32) internal,
                                           GLOBAL(const half) leaves, u32 nLeaves, int4 res2, float4 xVolume,
                                           float4 dx, float* dst)
{
    const float4 dx1 = dx * (float)CELL_SIZE;
    const float4 dx2 = dx1 * (float)CELL_SIZE;
    const float4 q = xVolume / dx2;
    if (q.x < 0.f || q.y < 0.f || q.z < 0.f || !(q.x < (float)res2.x) || !(q.y < (float)res2.y) ||
        !(q.z < (float)res2.z))
        return 0;
    const int4 ijk2 = make_int4((int)floor(q.x), (int)floor(q.y), (int)floor(q.z), 0);
    float4 x = xVolume - make_float4((float)ijk2.x * dx2.x, (float)ijk2.y * dx2.y, (float)ijk2.z * dx2.z, 0.f);
    const u32 node = top[ID(ijk2.x, ijk2.y, ijk2.z, res2)];
    if (node == INVALID)
        return 0;
    const int4 cells = make_int4(CELL_SIZE, CELL_SIZE, CELL_SIZE, 0);
    const int4 ijk1 = make_int4((int)floor(x.x / dx1.x), (int)floor(x.y / dx1.y), (int)floor(x.z / dx1.z), 0);
    const u32 leaf = internal[node * C3 + (u32)ID(ijk1.x, ijk1.y, ijk1.z, cells)];
    if (leaf == INVALID)
        return 0;
    if (leaf >= nLeaves)
        return -1;
    x = x - make_float4((float)ijk1.x * dx1.x, (float)ijk1.y * dx1.y, (float)ijk1.z * dx1.z, 0.f);
    const int4 ijk = make_int4((int)floor(x.x / dx.x), (int)floor(x.y / dx.y), (int)floor(x.z / dx.z), 0);
    *dst = vload_half((int)(leaf * C3 + (u32)ID(ijk.x, ijk.y, ijk.z, cells)), leaves);
    return 1;
}

static inline u32 sparseGrid_get2(GLOBAL(const char) grid, uint4 offsets, int idx)
{
    return ((GLOBAL(const u32))(grid + offsets.x))[idx];
}

static inline u32 sparseGrid_get1(GLOBAL(const char) grid, uint4 offsets, u32 node, int elem)
{
    return ((GLOBAL(const u32))(grid + offsets.y))[node * C3 + (u32)elem];
}

static inline float sparseGrid_get0(GLOBAL(const char) grid, uint4 offsets, u32 node, int elem)
{
    return vload_half((int)(node * C3 + (u32)elem), (GLOBAL(const half))(grid + offsets.z));
}

// Nearest voxel of a grid image at xVolume (relative to the box's minimum corner), voxel size dx.
static inline bool sparseGrid_sample_nearest(GLOBAL(const char) grid, const SparseGridHeader* h, float4 xVolume,
                                             float4 dx, float* dst)
{
    return sparseGrid_lookupNearest((GLOBAL(const u32))(grid + h->m_offsets.x),
                                    (GLOBAL(const u32))(grid + h->m_offsets.y),
                                    (GLOBAL(const half))(grid + h->m_offsets.z), (u32)h->m_counts.z, h->m_res2,
                                    xVolume, dx, dst) == 1;
}

// Table image of a channel, or none.
static inline GLOBAL(const char) sparseGrid_map(GLOBAL(const char) gGridData, GLOBAL(const HeteroVolumeNodeData) record,
                                               int channel)
{
    return record->m_remapFuncs[channel] == INVALID ? (GLOBAL(const char))0 : gGridData + record->m_remapFuncs[channel];
}

// Largest value a channel's table can give, (1, 1, 1, 1) for a table without entries.
static inline float4 mapMax(GLOBAL(const HeteroVolumeNodeData) records, GLOBAL(const char) gGridData, int channel)
{
    GLOBAL(const char) map = sparseGrid_map(gGridData, records, channel);
    if (map == 0 || ((GLOBAL(const int))map)[0] <= 0)
        return make_float4(1.f, 1.f, 1.f, 1.f);
    return ((GLOBAL(const float4))map)[1];
}

// Value of the grid at world point x in the volume's frame; false where the grid holds none
// (outside its padded box, in an empty block, or no grid at all).
static inline bool sparseGrid_sample(GLOBAL(const HeteroVolumeNodeData) record, GLOBAL(const char) grid, float4 x,
                                     float* dst)
{
    if (grid == 0)
        return false;
    SparseGridHeader h = *(GLOBAL(const SparseGridHeader))grid;
    float4 xx = x - record->m_translation;
    xx = qtInvRotate(record->m_quat, xx);
    xx = xx / record->m_scale;
    const float4 l = record->m_localQuat;
    if ((as_uint(l.x) | as_uint(l.y) | as_uint(l.z)) != 0u)
        xx = qtInvRotate(l, xx);
    const float4 dx = sparseGrid_voxelSize(h.m_min, h.m_max, h.m_res0);
    const float4 xVolume = xx - h.m_min;
    return sparseGrid_sample_nearest(grid, &h, xVolume, dx, dst);
}

// Emission of a grid medium, gathered over a free flight of length flight (up to the collision,
// or the whole segment): the emission coefficient is looked up at the distance this gives along
// the flight (u uniform in [0, 1)) and weighted by flight. The expected value is the integral of
// the emission along the flight, so the medium's emission over a segment is that of the
// absorption-emission model - each stretch attenuated by the medium in front of it -, with no
// share of the albedo and nothing from the bound the tracking stepped by.
static inline float sparseGrid_emissionDistance(float flight, float u)
{
    return flight * u;
}

#endif  // OV_SPARSE_GRID_LOOKUP_CL
#endif  // GLOBAL

// ---------------------------------------------------------------------------------------------
// Channel lookups, tracking and scattering: device programs with the scene and random texts.
// Without the texts they need (Types.cl, Random.cl, Scene.cl) before this one, they compile to
// nothing; the host build (SparseGridKernel.h) takes the lookups only, whatever texts a
// translation unit included before.
#if defined(OV_TYPES_CL) && defined(OV_RANDOM_CL) && defined(OV_SCENE_CL) && !defined(_CPU)

// Guard of the tracking loop: a step bound (and no tracking at all without a positive majorant).
#define SPARSE_GRID_MAX_TRACKING_STEPS 10000

static inline float4 sparseGrid_getAlbedo(SCENE_ARGS, GLOBAL(const HeteroVolumeNodeData) record, float x)
{
    return remap(x * record->m_scaling[0], sparseGrid_map(gGridData, record, 0));
}

static inline float4 sparseGrid_getEmission(SCENE_ARGS, GLOBAL(const HeteroVolumeNodeData) record, float x)
{
    return remap(x * record->m_scaling[2], sparseGrid_map(gGridData, record, 2));
}

static inline float sparseGrid_getSigmaT(SCENE_ARGS, GLOBAL(const HeteroVolumeNodeData) record, float x)
{
    return remap(x * record->m_scaling[1], sparseGrid_map(gGridData, record, 1)).x;
}

// Grid image of a channel, or none.
static inline GLOBAL(const char) sparseGrid_channel(GLOBAL(const char) gGridData,
                                                   GLOBAL(const HeteroVolumeNodeData) record, int channel)
{
    return record->m_grids[channel] == INVALID ? (GLOBAL(const char))0 : gGridData + record->m_grids[channel];
}

// Free-flight distance by delta tracking against the volume's extinction bound; maxDist or more
// when the segment is passed without a collision.
static inline float tracking(GLOBAL(const HeteroVolumeNodeData) record, GLOBAL(const char) grid, float4 from,
                             float4 dir, float maxDist, SCENE_ARGS, R_ARGS)
{
    const float m = record->m_densityMajorant;
    if (!(m > 0.f))
        return maxDist;
    float x = 0.f;
    for (int step = 0; step < SPARSE_GRID_MAX_TRACKING_STEPS; ++step)
    {
        x += -log(1.f - getRandom(R_ARG_LIST)) / m;
        float sigma = 0.f;
        float v;
        if (sparseGrid_sample(record, grid, from + dir * x, &v))
            sigma = sparseGrid_getSigmaT(SCENE_ARG_LIST, record, v);
        if (x >= maxDist)
            break;
        if (getRandom(R_ARG_LIST) < sigma / m)
            break;
    }
    return x;
}

static inline GLOBAL(const HeteroVolumeNodeData) sparseGrid_record(SCENE_ARGS, int volumeIndex)
{
    return (GLOBAL(const HeteroVolumeNodeData))Scene_getVolumeGridOffsets(SCENE_ONLY_ARG_LIST) + volumeIndex;
}

// Free flight from `from` towards `to`: returns the collision distance (length3(to - from) or more
// when there is none). At a collision *transmittance is the albedo there (the path's weight; 0
// where the density grid holds no value), else 1. *emission is what the medium emits towards
// `from` over the flight (sparseGrid_emissionDistance), 0 without an emission grid.
static inline float sparseGridScatter(SCENE_ARGS, int volumeIndex, bool scattered, R_ARGS, float4 from, float4 to,
                                      float4* transmittance, float4* emission)
{
    GLOBAL(const HeteroVolumeNodeData) record = sparseGrid_record(SCENE_ARG_LIST, volumeIndex);
    GLOBAL(const char) albedoGrid = sparseGrid_channel(gGridData, record, 0);
    GLOBAL(const char) densityGrid = sparseGrid_channel(gGridData, record, 1);
    GLOBAL(const char) emissionGrid = sparseGrid_channel(gGridData, record, 2);
    *transmittance = make_float4(1.f, 1.f, 1.f, 1.f);
    *emission = make_float4(0.f, 0.f, 0.f, 0.f);
    const float maxDist = length3(to - from);
    const float4 dir = normalize3(to - from);
    const float t = tracking(record, densityGrid, from, dir, maxDist, SCENE_ARG_LIST, R_ARG_LIST);
    if (emissionGrid != 0)
    {
        const float flight = min(t, maxDist);
        const float s = sparseGrid_emissionDistance(flight, getRandom(R_ARG_LIST));
        float e;
        if (sparseGrid_sample(record, emissionGrid, from + dir * s, &e))
            *emission = sparseGrid_getEmission(SCENE_ARG_LIST, record, e) * flight;
    }
    if (t < maxDist)
    {
        const float4 v = from + dir * t;
        float p;
        if (sparseGrid_sample(record, densityGrid, v, &p))
        {
            // Where the albedo grid holds no value, the density value stands in for it.
            sparseGrid_sample(record, albedoGrid, v, &p);
            *transmittance = sparseGrid_getAlbedo(SCENE_ARG_LIST, record, p);
        }
        else
            *transmittance = *transmittance * 0.f;
    }
    return t;
}

// Shadow transmission through the volume from `from` to `to`: 0 when the tracking collides, else
// 1. The medium's emission is not gathered along shadow rays (*emission 0).
static inline void sparseGridTransmission(SCENE_ARGS, int volumeIndex, bool scattered, R_ARGS, float4 from, float4 to,
                                          float4* transmittance, float4* emission)
{
    GLOBAL(const HeteroVolumeNodeData) record = sparseGrid_record(SCENE_ARG_LIST, volumeIndex);
    const float maxDist = length3(to - from);
    const float t = tracking(record, sparseGrid_channel(gGridData, record, 1), from, normalize3(to - from), maxDist,
                             SCENE_ARG_LIST, R_ARG_LIST);
    *emission = make_float4(0.f, 0.f, 0.f, 0.f);
    *transmittance = t < maxDist ? make_float4(0.f, 0.f, 0.f, 0.f) : make_float4(1.f, 1.f, 1.f, 1.f);
}

#endif
#endif
