#pragma once
// Voxel grids of heterogeneous volumes. GridBase is the abstract grid; SparseGrid<half, 8> the
// grid the engine uses: a three-level sparse tree of half-precision voxels - top cells of 64^3
// voxels, internal nodes of 8^3 blocks, leaves of 8^3 voxels - of which only blocks holding a
// value take memory. Its stream form is at the same time the image the kernels read:
//
//   0    box: maximum corner, minimum corner (two float4)
//   32   voxels, blocks and top cells per axis (three int4)
//   80   counts: top cells, internal nodes, leaves, 0 (int4)
//   96   byte offsets of the three levels from the start (uint4)
//   112  top cells (u32 each: internal node index or 0xFFFFFFFF), internal nodes (512 u32 leaf
//        indices or 0xFFFFFFFF), leaves (512 halves)

#include <orvell/volume/GridCallback.h>

#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class StreamBase;

class GridBase : public GridCallback
{
public:
    OV_DECLARE_ALLOCATOR(GridBase)

    GridBase() = default;
    ~GridBase() override = default;

    s32 compile() override = 0;
    // An empty grid over the box at the resolution; room for the fraction (clamped to [0, 1]) of
    // the blocks is reserved.
    virtual void init(const Aabb& box, const int4& resolution, float reserveFraction) = 0;
    // The grid of a dense block of voxels, x fastest, then y, then z.
    virtual void build(const Aabb& box, const int4& resolution, const half* values) = 0;
    // The grid of count voxels: coords holds (i, j, k) per voxel.
    virtual void buildFromVoxels(const Aabb& box, const int4& resolution, const s32* coords, const half* values,
                                 s32 count) = 0;
    virtual void setVoxel(const s32* ijk, const half* value) = 0;
    // The voxel at a point of the grid's box; false where the grid holds no value.
    virtual bool sample(const float4& point, half* out) const = 0;
    virtual float queryValue() = 0;
    virtual Aabb* getAabb(Aabb* out) const = 0;
    virtual u32 getHeaderSize() const = 0;
    virtual u64 getDataSize() const { return 0; }
    virtual void setParameter(int index, const float4& value);
    virtual float4 getParameter(int index) const;
};

template <typename T, int N>
class SparseGrid;

template <>
class SparseGrid<half, 8> : public GridBase
{
public:
    OV_DECLARE_ALLOCATOR(SparseGrid)

    static constexpr u32 EMPTY = 0xFFFFFFFFu;
    static constexpr int CELLS = 512;
    static constexpr u32 HEADER_SIZE = 112;

    struct Internal
    {
        u32 m_data[CELLS];
    };
    struct Leaf
    {
        half m_data[CELLS];
    };

    SparseGrid();
    ~SparseGrid() override = default;

    s32 compile() override { return 0; }
    // Resolutions must be positive and small enough for 32-bit voxel coordinates (code 1).
    void init(const Aabb& box, const int4& resolution, float reserveFraction) override;
    void build(const Aabb& box, const int4& resolution, const half* values) override;
    void buildFromVoxels(const Aabb& box, const int4& resolution, const s32* coords, const half* values,
                         s32 count) override;
    // Coordinates outside 0 .. padded resolution - 1 are ignored.
    void setVoxel(const s32* ijk, const half* value) override;
    bool sample(const float4& point, half* out) const override;
    // Not offered: fails with code 0.
    float queryValue() override;
    Aabb* getAabb(Aabb* out) const override;
    u32 getHeaderSize() const override { return HEADER_SIZE; }
    u64 getDataSize() const override;

    // The image above.
    void write(StreamBase* stream) const override;
    // Reads an image written by write. Counts, offsets and resolutions are checked against each
    // other (and against the bytes a memory stream has left) before anything is allocated; a bad
    // image raises code 5 and leaves the grid as it was.
    void read(StreamBase* stream, s32 version) override;

    // The voxel stored at (i, j, k), whether or not a leaf holds it (0 where none does).
    float getVoxel(s32 i, s32 j, s32 k) const;
    // The largest magnitude any leaf holds (0 for a grid without leaves).
    float getMaxAbsValue() const;

    const int4& getResolution0() const { return m_res0; }
    const int4& getResolution1() const { return m_res1; }
    const int4& getResolution2() const { return m_res2; }
    u64 getNumTopCells() const { return m_tNodes.getSize(); }
    u64 getNumInternalNodes() const { return m_iNodes.getSize(); }
    u64 getNumLeaves() const { return m_lNodes.getSize(); }
    u32 getTopCell(u64 i) const { return m_tNodes[i]; }
    const Internal& getInternalNode(u64 i) const { return m_iNodes[i]; }
    const Leaf& getLeaf(u64 i) const { return m_lNodes[i]; }

private:
    // Box, block counts, padded resolution and padded box; the number of top cells.
    u64 setUpLevels(const Aabb& box, const int4& resolution);
    u32 appendInternal();
    u32 appendLeaf();

    Aabb m_aabb;
    int4 m_res0;
    int4 m_res1;
    int4 m_res2;
    Array<u32, 128> m_tNodes;
    Array<Internal, 128> m_iNodes;
    Array<Leaf, 128> m_lNodes;
};

typedef SparseGrid<half, 8> SparseGridHalf8;

// A new empty grid, or null when it cannot be allocated.
SparseGrid<half, 8>* createSparseGrid();
}  // namespace Orvell
