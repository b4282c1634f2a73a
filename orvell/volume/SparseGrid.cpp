/*
 * Stores a voxel grid as a three-level tree: a dense array of top cells covering 64^3 voxels each,
 * internal nodes of 8^3 children, and leaves of 8^3 half values. A level points to the next by
 * array index, with EMPTY where nothing is stored. The grid is filled voxel by voxel (init,
 * setVoxel), from a dense array (build) or from a stream image (read). Both builders go through
 * setUpLevels first, because the indexing below depends on the resolutions and the padded box it
 * sets. Lookups walk the same three steps down and stop at the first EMPTY.
 */
#include <orvell/volume/SparseGrid.h>

#include <orvell/ClKernels/host/SparseGridKernel.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/serialization/stream/DataStream.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <new>
#include <vector>

namespace Orvell
{
void GridBase::setParameter(int, const float4&) {}

// Grids without parameters report zeros, which Grid::sample would read as mode 0.
float4 GridBase::getParameter(int) const { return make_float4(0.f, 0.f, 0.f, 0.f); }

namespace
{
typedef SparseGrid<half, 8> Grid;

// Rounds up for positive v: 8 gives 1, 9 gives 2. The sum is 64-bit so that v near INT_MAX does
// not overflow.
s32 ceilDiv8(s32 v) { return s32((s64(v) + 7) / 8); }

int4 cells8() { return make_int4(8, 8, 8, 0); }

// The index clamps coordinates to res instead of rejecting them, so callers that must not touch an
// edge cell check the range themselves.
int idOf(s32 i, s32 j, s32 k, const int4& res) { return cl::ID(i, j, k, res); }
}  // namespace

Grid::SparseGrid()
{
    m_aabb = Aabb(make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f));
    m_res0 = make_int4(0, 0, 0, 0);
    m_res1 = make_int4(0, 0, 0, 0);
    m_res2 = make_int4(0, 0, 0, 0);
}

// Derives the level sizes from res and returns the number of top cells. The resolution is padded
// to whole top cells: 100 voxels on an axis give 13 blocks, 2 top cells and m_res0 = 128. All
// checks come before the first member is written, so a refused resolution leaves the grid as it
// was.
u64 Grid::setUpLevels(const Aabb& box, const int4& res)
{
    OV_ASSERT(res.x > 0 && res.y > 0 && res.z > 0, "grid resolution must be positive", 1);
    int4 r1 = make_int4(ceilDiv8(res.x), ceilDiv8(res.y), ceilDiv8(res.z), 0);
    int4 r2 = make_int4(ceilDiv8(r1.x), ceilDiv8(r1.y), ceilDiv8(r1.z), 0);
    // Padded voxel coordinates are 32-bit signed integers.
    const s64 limit = s64(INT_MAX) / 64;
    OV_ASSERT(r2.x <= limit && r2.y <= limit && r2.z <= limit, "grid resolution too large", 1);
    const u64 cells = u64(r2.x) * u64(r2.y);
    // Divides rather than multiplies, so the test itself cannot overflow; the total number of top
    // cells fits 32 bits.
    OV_ASSERT(cells <= u64(UINT32_MAX) / u64(r2.z), "grid resolution too large", 1);
    m_aabb = box;
    m_res1 = r1;
    m_res2 = r2;
    // The voxel size comes from the unpadded resolution, and the box is then stretched to the
    // padded one. A side of 0..100 with 100 voxels keeps size 1 and becomes 0..128, so voxels stay
    // where the caller put them.
    const float4 voxel = (box.m_max - box.m_min) / make_float4(float(res.x), float(res.y), float(res.z), 1.f);
    m_res0 = make_int4(64 * r2.x, 64 * r2.y, 64 * r2.z, 0);
    m_aabb.m_max = box.m_min + make_float4(float(m_res0.x) * voxel.x, float(m_res0.y) * voxel.y,
                                           float(m_res0.z) * voxel.z, 0.f);
    return cells * u64(r2.z);
}

void Grid::init(const Aabb& box, const int4& resolution, float reserveFraction)
{
    const u64 e = setUpLevels(box, resolution);
    m_tNodes.resize(e, true);
    for (u64 i = 0; i < e; ++i)
        m_tNodes[i] = EMPTY;
    // A NaN counts as 0, and duplicates that push the fraction above 1 are cut back to it.
    const float f = std::clamp(std::isnan(reserveFraction) ? 0.f : reserveFraction, 0.f, 1.f);
    // The fraction only sets starting sizes; clear() then empties the arrays and nodes are
    // appended as needed. With 8 top cells and a fraction of 0.25 that is 2 internal nodes and
    // 1024 leaves.
    m_iNodes.resize(u64(std::floor(double(e) * f)), false);
    m_iNodes.clear();
    m_lNodes.resize(u64(std::floor(double(e) * 512.0 * f)), false);
    m_lNodes.clear();
}

u32 Grid::appendInternal()
{
    Internal node;
    for (int i = 0; i < CELLS; ++i)
        node.m_data[i] = EMPTY;
    // Taken before the push, since the old size is the new node's position.
    const u32 index = u32(m_iNodes.getSize());
    m_iNodes.pushBack(node);
    return index;
}

u32 Grid::appendLeaf()
{
    Leaf leaf;
    // Voxels of a new leaf read as 0 until they are set.
    for (int i = 0; i < CELLS; ++i)
        leaf.m_data[i] = half(0.f);
    const u32 index = u32(m_lNodes.getSize());
    m_lNodes.pushBack(leaf);
    return index;
}

// Creates the path to the voxel on demand, even for a value of 0. Voxel (70, 9, 3) goes to top
// cell (1, 0, 0), child (0, 1, 0) and leaf cell (6, 1, 3). Setting the same voxel again overwrites
// it.
void Grid::setVoxel(const s32* ijk, const half* value)
{
    // Negative coordinates would land in the nearest cell of each level: they are ignored.
    if (ijk[0] < 0 || ijk[1] < 0 || ijk[2] < 0)
        return;
    // The limit is the padded resolution, so coordinates between the given resolution and the next
    // multiple of 64 are stored too.
    if (!(ijk[0] < m_res0.x && ijk[1] < m_res0.y && ijk[2] < m_res0.z))
        return;
    const int t = idOf(ijk[0] / 64, ijk[1] / 64, ijk[2] / 64, m_res2);
    if (m_tNodes[u64(t)] == EMPTY)
    {
        const u32 n = appendInternal();
        m_tNodes[u64(t)] = n;
    }
    const u32 node = m_tNodes[u64(t)];
    const int c = idOf((ijk[0] / 8) % 8, (ijk[1] / 8) % 8, (ijk[2] / 8) % 8, cells8());
    if (m_iNodes[node].m_data[c] == EMPTY)
    {
        const u32 l = appendLeaf();
        m_iNodes[node].m_data[c] = l;
    }
    // Nodes are looked up again by index rather than held by reference, because an append may move
    // the arrays.
    const u32 leaf = m_iNodes[node].m_data[c];
    m_lNodes[leaf].m_data[idOf(ijk[0] % 8, ijk[1] % 8, ijk[2] % 8, cells8())] = *value;
}

void Grid::buildFromVoxels(const Aabb& box, const int4& res, const s32* coords, const half* values, s32 count)
{
    OV_ASSERT(count >= 0, "negative voxel count", 1);
    OV_ASSERT(count == 0 || (coords != nullptr && values != nullptr), "voxel arrays missing", 14);
    const float total = float(res.x) * float(res.y) * float(res.z);
    // A zero resolution makes the fraction infinite or NaN, but init refuses the resolution before
    // using it.
    init(box, res, float(count) / total);
    Stopwatch clock;
    clock.start();
    for (s32 i = 0; i < count; ++i)
        setVoxel(&coords[3 * s64(i)], &values[i]);
    compile();
    clock.stop();
}

// Works in two passes: block maxima decide which nodes exist, then the leaves are filled. A block
// whose maximum is 0 gets no leaf, and a top cell whose maximum is 0 gets no internal node.
void Grid::build(const Aabb& box, const int4& res, const half* values)
{
    OV_ASSERT(values != nullptr, "values", 14);
    const u64 e = setUpLevels(box, res);
    // Block maxima: voxels (inside res) to 8^3 blocks, blocks (inside m_res1) to top cells.
    const u64 n1 = u64(m_res1.x) * u64(m_res1.y) * u64(m_res1.z);
    std::vector<half> b1(n1, half(0.f));
    for (s32 k = 0; k < res.z; ++k)
        for (s32 j = 0; j < res.y; ++j)
            for (s32 i = 0; i < res.x; ++i)
            {
                half& m = b1[u64(idOf(i / 8, j / 8, k / 8, m_res1))];
                const half v = values[u64(i) + u64(res.x) * (u64(j) + u64(res.y) * u64(k))];
                if (!(float(m) > float(v)))
                    m = v;
            }
    std::vector<half> b2(e, half(0.f));
    for (s32 k = 0; k < m_res1.z; ++k)
        for (s32 j = 0; j < m_res1.y; ++j)
            for (s32 i = 0; i < m_res1.x; ++i)
            {
                half& m = b2[u64(idOf(i / 8, j / 8, k / 8, m_res2))];
                const half v = b1[u64(idOf(i, j, k, m_res1))];
                if (!(float(m) > float(v)))
                    m = v;
            }
    Stopwatch clock;
    clock.start();
    m_tNodes.resize(e, true);
    u64 nonEmpty2 = 0, nonEmpty1 = 0;
    for (const half& v : b2)
        nonEmpty2 += float(v) != 0.f ? 1 : 0;
    for (const half& v : b1)
        nonEmpty1 += float(v) != 0.f ? 1 : 0;
    // One internal node is appended for each non-zero top cell, so this size is exact. The leaf
    // size below is only a start, since padding children add leaves.
    m_iNodes.resize(nonEmpty2, false);
    m_iNodes.clear();
    m_lNodes.resize(nonEmpty1, false);
    m_lNodes.clear();
    clock.split();

    struct Collected
    {
        s32 bx, by, bz;
        u32 leaf;
    };
    std::vector<Collected> collected;
    for (s32 z = 0; z < m_res2.z; ++z)
        for (s32 y = 0; y < m_res2.y; ++y)
            for (s32 x = 0; x < m_res2.x; ++x)
            {
                const int t = idOf(x, y, z, m_res2);
                m_tNodes[u64(t)] = EMPTY;
                if (float(b2[u64(t)]) == 0.f)
                    continue;
                const u32 node = appendInternal();
                m_tNodes[u64(t)] = node;
                for (s32 k = 0; k < 8; ++k)
                    for (s32 l = 0; l < 8; ++l)
                        for (s32 m = 0; m < 8; ++m)
                        {
                            // The clamped index makes children beyond the blocks look at the edge block.
                            if (float(b1[u64(idOf(8 * x + m, 8 * y + l, 8 * z + k, m_res1))]) == 0.f)
                                continue;
                            const u32 leaf = appendLeaf();
                            m_iNodes[node].m_data[idOf(m, l, k, cells8())] = leaf;
                            collected.push_back(Collected{8 * x + m, 8 * y + l, 8 * z + k, leaf});
                        }
            }
    clock.split();
    // Filling starts once every leaf has been appended, so the reference taken below stays valid.
    for (const Collected& c : collected)
    {
        Leaf& leaf = m_lNodes[c.leaf];
        for (s32 k = 0; k < 8; ++k)
            for (s32 j = 0; j < 8; ++j)
                for (s32 i = 0; i < 8; ++i)
                {
                    // Padding voxels repeat the nearest edge voxel.
                    const s32 vi = std::clamp(8 * c.bx + i, 0, res.x - 1);
                    const s32 vj = std::clamp(8 * c.by + j, 0, res.y - 1);
                    const s32 vk = std::clamp(8 * c.bz + k, 0, res.z - 1);
                    leaf.m_data[i + 8 * j + 64 * k] = values[u64(idOf(vi, vj, vk, res))];
                }
    }
    clock.stop();

    Logger* log = Logger::getInstance();
    log->print(LOG_VOLUME, "lv0: %d x %d x %d\n", m_res0.x, m_res0.y, m_res0.z);
    log->print(LOG_VOLUME, "lv1: %d x %d x %d\n", m_res1.x, m_res1.y, m_res1.z);
    log->print(LOG_VOLUME, "lv2: %d x %d x %d\n", m_res2.x, m_res2.y, m_res2.z);
    const double nLeaf = double(m_lNodes.getSize()), nInt = double(m_iNodes.getSize());
    const double padded = double(m_res0.x) * double(m_res0.y) * double(m_res0.z);
    log->print(LOG_VOLUME, "allocation: %3.2f%% (%3.2fMB, %3.2fMB)\n", nLeaf * 512.0 * 100.0 / padded,
               nLeaf * 1024.0 / 1024.0 / 1024.0, nInt * 2048.0 / 1024.0 / 1024.0);
    float ms[3];
    // The three times cover sizing the arrays, building the nodes and filling the leaves; the
    // block maxima are computed before the clock starts.
    clock.getMs(ms, 3);
    log->print(LOG_VOLUME, "%3.2f, %3.2f, %3.2f (%3.2f)\n", double(ms[0]), double(ms[1]), double(ms[2]),
               double(ms[0] + ms[1] + ms[2]));
}

// Returns false and leaves *out alone for an unbuilt grid, an empty cell or an unsupported mode.
// Modes 0 and 1 run the same nearest lookup.
bool Grid::sample(const float4& point, half* out) const
{
    const s32 mode = s32(getParameter(2).x);
    if (mode != 0 && mode != 1)
        return false;
    if (m_tNodes.getSize() == 0)
        return false;
    // The padded box divided by the padded resolution gives back the voxel size setUpLevels
    // started from.
    const float4 dx = cl::sparseGrid_voxelSize(m_aabb.m_min, m_aabb.m_max, m_res0);
    float value = 0.f;
    const int found = cl::sparseGrid_lookupNearest(
        m_tNodes.begin(), m_iNodes.getSize() != 0 ? &m_iNodes[0].m_data[0] : nullptr,
        m_lNodes.getSize() != 0 ? &m_lNodes[0].m_data[0] : nullptr, u32(m_lNodes.getSize()), m_res2,
        point - m_aabb.m_min, dx, &value);
    // A negative result reports a leaf index beyond the leaf array, which means a damaged tree
    // rather than a point without a value.
    OV_ASSERT(found >= 0, "leafIdx < m_lNodes.getSize()", 4);
    if (found == 0)
        return false;
    *out = half(value);
    return true;
}

float Grid::queryValue()
{
    OV_ASSERT(0, 0);
    return 0.f;
}

Aabb* Grid::getAabb(Aabb* out) const
{
    *out = m_aabb;
    return out;
}

// Must agree with write(): the header, then 4 bytes per top cell, then the internal nodes and the
// leaves.
u64 Grid::getDataSize() const
{
    return HEADER_SIZE + 4 * m_tNodes.getSize() + sizeof(Internal) * m_iNodes.getSize() +
           sizeof(Leaf) * m_lNodes.getSize();
}

// The image is seven 16-byte fields followed by the three arrays without gaps. The maximum corner
// goes before the minimum, and read() relies on this order.
void Grid::write(StreamBase* stream) const
{
    const u32 nTop = u32(m_tNodes.getSize()), nInt = u32(m_iNodes.getSize()), nLeaf = u32(m_lNodes.getSize());
    const int4 counts = make_int4(s32(nTop), s32(nInt), s32(nLeaf), 0);
    // Byte offsets from the start of the image, each the end of the section before it.
    const u32 top = HEADER_SIZE, internal = top + 4 * nTop, leaves = internal + u32(sizeof(Internal)) * nInt;
    const uint4 offsets{top, internal, leaves, 0};
    stream->write(&m_aabb.m_max, 16);
    stream->write(&m_aabb.m_min, 16);
    stream->write(&m_res0, 16);
    stream->write(&m_res1, 16);
    stream->write(&m_res2, 16);
    stream->write(&counts, 16);
    stream->write(&offsets, 16);
    if (nTop != 0)
        stream->write(m_tNodes.begin(), 4 * u64(nTop));
    if (nInt != 0)
        stream->write(m_iNodes.begin(), sizeof(Internal) * u64(nInt));
    if (nLeaf != 0)
        stream->write(m_lNodes.begin(), sizeof(Leaf) * u64(nLeaf));
}

// Reads into local arrays and commits only after every check has passed, so a refused image leaves
// the grid unchanged. The version argument is not used.
void Grid::read(StreamBase* stream, s32)
{
    SparseGridHeader h;
    stream->read(&h, sizeof(h));
    // The bounds on m_res2 are tested before 64 * m_res2 is formed, so the product cannot
    // overflow. The rest holds the levels to the relations setUpLevels creates, such as 13 blocks
    // for 2 top cells.
    const bool resOk = h.m_res2.x > 0 && h.m_res2.y > 0 && h.m_res2.z > 0 && h.m_res2.x <= INT_MAX / 64 &&
                       h.m_res2.y <= INT_MAX / 64 && h.m_res2.z <= INT_MAX / 64 && h.m_res0.x == 64 * h.m_res2.x &&
                       h.m_res0.y == 64 * h.m_res2.y && h.m_res0.z == 64 * h.m_res2.z && h.m_res1.x > 0 &&
                       h.m_res1.y > 0 && h.m_res1.z > 0 && ceilDiv8(h.m_res1.x) == h.m_res2.x &&
                       ceilDiv8(h.m_res1.y) == h.m_res2.y && ceilDiv8(h.m_res1.z) == h.m_res2.z;
    OV_ASSERT(resOk, "grid image: bad resolutions", 5);
    OV_ASSERT(h.m_counts.x >= 0 && h.m_counts.y >= 0 && h.m_counts.z >= 0, "grid image: bad counts", 5);
    const u64 nTop = u64(h.m_counts.x), nInt = u64(h.m_counts.y), nLeaf = u64(h.m_counts.z);
    OV_ASSERT(nTop == u64(h.m_res2.x) * u64(h.m_res2.y) * u64(h.m_res2.z), "grid image: bad top-cell count", 5);
    const u64 bytes = 4 * nTop + sizeof(Internal) * nInt + sizeof(Leaf) * nLeaf;
    // For a stream in memory the size is checked before anything is allocated, so an oversized
    // count fails here rather than in resize.
    if (const auto* memory = dynamic_cast<const DataStream*>(stream))
        OV_ASSERT(bytes <= memory->getRemaining(), "grid image: truncated", 5);
    Array<u32, 128> top;
    Array<Internal, 128> internal;
    Array<Leaf, 128> leaves;
    top.resize(nTop, false);
    internal.resize(nInt, false);
    leaves.resize(nLeaf, false);
    if (nTop != 0)
        stream->read(top.begin(), 4 * nTop);
    if (nInt != 0)
        stream->read(internal.begin(), sizeof(Internal) * nInt);
    if (nLeaf != 0)
        stream->read(leaves.begin(), sizeof(Leaf) * nLeaf);
    // Every index must name an existing node.
    for (u64 i = 0; i < nTop; ++i)
        OV_ASSERT(top[i] == EMPTY || top[i] < nInt, "grid image: bad top cell", 5);
    for (u64 i = 0; i < nInt; ++i)
        for (int c = 0; c < CELLS; ++c)
            OV_ASSERT(internal[i].m_data[c] == EMPTY || internal[i].m_data[c] < nLeaf, "grid image: bad leaf index", 5);
    m_aabb.m_max = h.m_max;
    m_aabb.m_min = h.m_min;
    m_res0 = h.m_res0;
    m_res1 = h.m_res1;
    m_res2 = h.m_res2;
    m_tNodes.resize(nTop, false);
    m_iNodes.resize(nInt, false);
    m_lNodes.resize(nLeaf, false);
    if (nTop != 0)
        std::memcpy(m_tNodes.begin(), top.begin(), 4 * nTop);
    if (nInt != 0)
        std::memcpy(static_cast<void*>(m_iNodes.begin()), internal.begin(), sizeof(Internal) * nInt);
    if (nLeaf != 0)
        std::memcpy(static_cast<void*>(m_lNodes.begin()), leaves.begin(), sizeof(Leaf) * nLeaf);
}

// Follows the same path as setVoxel but creates nothing: outside the padded grid, or where a level
// is EMPTY, the voxel reads as 0.
float Grid::getVoxel(s32 i, s32 j, s32 k) const
{
    if (i < 0 || j < 0 || k < 0 || i >= m_res0.x || j >= m_res0.y || k >= m_res0.z || m_tNodes.getSize() == 0)
        return 0.f;
    const u32 node = m_tNodes[u64(idOf(i / 64, j / 64, k / 64, m_res2))];
    if (node == EMPTY)
        return 0.f;
    const u32 leaf = m_iNodes[node].m_data[idOf((i / 8) % 8, (j / 8) % 8, (k / 8) % 8, cells8())];
    if (leaf == EMPTY)
        return 0.f;
    return float(m_lNodes[leaf].m_data[idOf(i % 8, j % 8, k % 8, cells8())]);
}

// Visits every cell of every leaf on each call, padding included; nothing is cached. A NaN is
// passed over, because std::max keeps its first argument when the comparison fails.
float Grid::getMaxAbsValue() const
{
    float m = 0.f;
    for (u64 l = 0; l < m_lNodes.getSize(); ++l)
        for (int c = 0; c < CELLS; ++c)
            m = std::max(m, std::fabs(float(m_lNodes[l].m_data[c])));
    return m;
}

// Gives null when creation fails with code 14, so callers must check the result; any other error
// is passed on.
SparseGrid<half, 8>* createSparseGrid()
{
    try
    {
        return new SparseGrid<half, 8>();
    }
    catch (const Exception& e)
    {
        if (e.getCode() != 14)
            throw;
        return nullptr;
    }
}
}  // namespace Orvell
