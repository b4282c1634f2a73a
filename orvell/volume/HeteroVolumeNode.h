#pragma once
// A heterogeneous volume placed in the scene: three channels - 0 albedo, 1 density, 2 emission -
// each with a voxel grid, a scaling applied to the grid value, and a lookup table that turns the
// scaled value into a colour (albedo, emission) or an extinction coefficient (x of density).

#include <orvell/shape/TransformNode.h>
#include <orvell/volume/GridCallback.h>

#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class GridBase;
class StreamBase;

// A lookup table of RGB entries. Its image for the kernels: int4 (count, 0, 0, 0), the lane-wise
// maximum (float4), then the entries (float4 each, w 0).
class RemapFunction : public GridCallback
{
public:
    OV_DECLARE_ALLOCATOR(RemapFunction)

    RemapFunction();
    ~RemapFunction() override = default;

    // count RGB triples; the device copies are dropped (observers are not notified). Code 1 for a
    // negative count, 14 for missing values.
    void set(s32 count, const float* rgb);
    // x = 0 gives the first entry, x = 1 the last, values in between interpolate, values beyond
    // either end give the end entry (the kernels' lookup); without entries (x, x, x, x).
    float4 evaluate(float x) const;
    // Lane-wise maximum of the entries and 0.
    const float4& getMax() const { return m_max; }
    s32 getCount() const { return m_maxIndex + 1; }
    const float4& getEntry(s32 i) const { return m_values[u64(i)]; }
    u64 getDataSize() const;
    void write(StreamBase* stream) const override;

private:
    s32 m_maxIndex;
    Array<float4, 128> m_values;
    float4 m_max;
};

class HeteroVolumeNode : public TransformNode
{
public:
    OV_DECLARE_ALLOCATOR(HeteroVolumeNode)

    enum Channel
    {
        CHANNEL_ALBEDO = 0,
        CHANNEL_DENSITY = 1,
        CHANNEL_EMISSION = 2,
        NUM_CHANNELS = 3,
    };
    static constexpr u32 NO_INDEX = 0xFFFFFFFFu;

    HeteroVolumeNode();
    ~HeteroVolumeNode() override;

    // Channels outside 0..2 fail with code 1. None of the setters notifies.
    GridBase* getGrid(s32 channel) const;
    // Takes a reference on the new grid (or null), then gives back the old one.
    void setGrid(s32 channel, GridBase* grid);
    RemapFunction* getRemapFunction(s32 channel) const;
    void setLookup(s32 channel, s32 count, const float* rgb);
    float getScaling(s32 channel) const;
    void setScaling(s32 channel, float value);

    // The volume's position among the scene's volume records, given by the world that compiles
    // the scene (NO_INDEX until then).
    u32 getIndex() const { return m_index; }
    void setIndex(u32 index) { m_index = index; }

    // Host lookups at a world point: the channel's grid sampled at the local point, scaled and
    // looked up in the channel's table. False where the channel's grid has no value (or there is
    // no grid). Where the albedo grid has no value the density grid's value is looked up in the
    // albedo table instead, as the kernels do.
    bool sampleDensity(const float4& worldPoint, float* sigma) const;
    bool sampleAlbedo(const float4& worldPoint, float4* colour) const;
    bool sampleEmission(const float4& worldPoint, float4* colour) const;
    // An upper bound of the extinction: the density table's maximum, or without entries the
    // largest grid value times the scaling's magnitude. 0 without a density grid.
    float getDensityMajorant() const;

private:
    bool sampleGrid(s32 channel, const float4& worldPoint, float* value) const;

    GridBase* m_grids[NUM_CHANNELS];
    float m_scaling[NUM_CHANNELS];
    RemapFunction* m_remapFuncs[NUM_CHANNELS];
    u32 m_index;
};
}  // namespace Orvell
