/*
 * Turns a world point into an extinction, an albedo or an emission. sampleGrid takes the point
 * into local space and reads the channel's grid, the channel's scaling multiplies the value, and
 * its RemapFunction maps the product to the result. The node holds a reference on each grid and
 * owns one table per channel, which setLookup refills in place. Refilling runs the table's
 * callbacks, so device copies of the old entries are dropped.
 */
#include <orvell/volume/HeteroVolumeNode.h>

#include <orvell/ClKernels/host/SparseGridKernel.h>
#include <orvell/volume/SparseGrid.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <algorithm>
#include <cmath>

namespace Orvell
{
// A last index of -1 stands for an empty table: the count is always this index plus 1.
RemapFunction::RemapFunction() : m_maxIndex(-1), m_max(0.f, 0.f, 0.f, 0.f)
{
    m_values.clear();
}

void RemapFunction::set(s32 count, const float* rgb)
{
    OV_ASSERT(count >= 0, "negative lookup count", 1);
    OV_ASSERT(count == 0 || rgb != nullptr, "lookup values missing", 14);
    m_values.resize(u64(count), true);
    // Starting from 0 keeps each lane of the maximum from going below 0. Entries (0.2, 0, 0) and
    // (0.1, 0.5, 0) give (0.2, 0.5, 0, 0).
    float4 m = make_float4(0.f, 0.f, 0.f, 0.f);
    for (s32 i = 0; i < count; ++i)
    {
        // The index is widened first: 3 * i would overflow 32 bits from i = 715827883 on.
        const float4 e = make_float4(rgb[3 * s64(i)], rgb[3 * s64(i) + 1], rgb[3 * s64(i) + 2], 0.f);
        m_values[u64(i)] = e;
        m = make_float4(std::max(m.x, e.x), std::max(m.y, e.y), std::max(m.z, e.z), 0.f);
    }
    m_maxIndex = count - 1;
    m_max = m;
    // Runs last, so a callback that reads the table finds entries, count and maximum already in
    // agreement.
    invokeCallbacks();
}

float4 RemapFunction::evaluate(float x) const
{
    return cl::remapEntries(x, m_maxIndex + 1, m_values.begin());
}

// Matches what write() puts out: 32 bytes of count and maximum, then 16 per entry. Three entries
// take 80 bytes, an empty table 32.
u64 RemapFunction::getDataSize() const { return 32 + 16 * u64(m_maxIndex + 1); }

void RemapFunction::write(StreamBase* stream) const
{
    const int4 head = make_int4(m_maxIndex + 1, 0, 0, 0);
    stream->write(&head, 16);
    stream->write(&m_max, 16);
    if (m_maxIndex >= 0)
        stream->write(m_values.begin(), 16 * u64(m_maxIndex + 1));
}

namespace
{
void checkChannel(s32 channel)
{
    OV_ASSERT(channel >= 0 && channel < HeteroVolumeNode::NUM_CHANNELS, "volume channel out of range", 1);
}
}  // namespace

HeteroVolumeNode::HeteroVolumeNode()
    : TransformNode(NODE_HETERO_VOLUME, nullptr, CHANGE_HETERO_VOLUME), m_index(NO_INDEX)
{
    for (int c = 0; c < NUM_CHANNELS; ++c)
    {
        m_grids[c] = nullptr;
        m_scaling[c] = 1.f;
        m_remapFuncs[c] = nullptr;
    }
    for (int c = 0; c < NUM_CHANNELS; ++c)
    {
        try
        {
            m_remapFuncs[c] = new RemapFunction();
        }
        catch (const Exception& e)
        {
            // A creation that fails with code 14 leaves the channel's table null and the node
            // usable: lookUp then passes values through, and setLookup reports 14. Other errors
            // propagate.
            if (e.getCode() != 14)
                throw;
        }
    }
}

HeteroVolumeNode::~HeteroVolumeNode()
{
    for (int c = 0; c < NUM_CHANNELS; ++c)
    {
        if (m_grids[c] != nullptr)
            m_grids[c]->release();
        // Pairs with the new in the constructor, as the node takes no extra reference on its own
        // tables.
        if (m_remapFuncs[c] != nullptr)
            m_remapFuncs[c]->release();
    }
}

GridBase* HeteroVolumeNode::getGrid(s32 channel) const
{
    checkChannel(channel);
    return m_grids[channel];
}

void HeteroVolumeNode::setGrid(s32 channel, GridBase* grid)
{
    checkChannel(channel);
    // Taking the new reference first matters when the same grid is set again: a count of 1 goes to
    // 2 and back, where the other order would let it reach 0 in between.
    if (grid != nullptr)
        grid->addRef();
    if (m_grids[channel] != nullptr)
        m_grids[channel]->release();
    m_grids[channel] = grid;
}

RemapFunction* HeteroVolumeNode::getRemapFunction(s32 channel) const
{
    checkChannel(channel);
    return m_remapFuncs[channel];
}

void HeteroVolumeNode::setLookup(s32 channel, s32 count, const float* rgb)
{
    checkChannel(channel);
    OV_ASSERT(m_remapFuncs[channel] != nullptr, "lookup table missing", 14);
    m_remapFuncs[channel]->set(count, rgb);
}

float HeteroVolumeNode::getScaling(s32 channel) const
{
    checkChannel(channel);
    return m_scaling[channel];
}

void HeteroVolumeNode::setScaling(s32 channel, float value)
{
    checkChannel(channel);
    m_scaling[channel] = value;
}

// Leaves *value untouched when it returns false, so callers may read it only after true.
bool HeteroVolumeNode::sampleGrid(s32 channel, const float4& worldPoint, float* value) const
{
    const GridBase* grid = m_grids[channel];
    if (grid == nullptr)
        return false;
    half h;
    if (!grid->sample(inverseTransformPoint(worldPoint), &h))
        return false;
    *value = float(h);
    return true;
}

namespace
{
// A missing table acts like one without entries: x comes back in all four lanes.
float4 lookUp(const RemapFunction* table, float x)
{
    return table != nullptr ? table->evaluate(x) : make_float4(x, x, x, x);
}
}  // namespace

// The scaling applies before the lookup, so it picks the position in the table. A grid value of
// 0.5 scaled by 2 gives x = 1, the last entry.
bool HeteroVolumeNode::sampleDensity(const float4& worldPoint, float* sigma) const
{
    float v;
    if (!sampleGrid(CHANNEL_DENSITY, worldPoint, &v))
        return false;
    *sigma = lookUp(m_remapFuncs[CHANNEL_DENSITY], v * m_scaling[CHANNEL_DENSITY]).x;
    return true;
}

bool HeteroVolumeNode::sampleAlbedo(const float4& worldPoint, float4* colour) const
{
    float v;
    // The density grid is tried only when the albedo grid has no value. Its value is then scaled
    // by the albedo scaling, not the density one.
    if (!sampleGrid(CHANNEL_ALBEDO, worldPoint, &v) && !sampleGrid(CHANNEL_DENSITY, worldPoint, &v))
        return false;
    *colour = lookUp(m_remapFuncs[CHANNEL_ALBEDO], v * m_scaling[CHANNEL_ALBEDO]);
    return true;
}

bool HeteroVolumeNode::sampleEmission(const float4& worldPoint, float4* colour) const
{
    float v;
    if (!sampleGrid(CHANNEL_EMISSION, worldPoint, &v))
        return false;
    *colour = lookUp(m_remapFuncs[CHANNEL_EMISSION], v * m_scaling[CHANNEL_EMISSION]);
    return true;
}

float HeteroVolumeNode::getDensityMajorant() const
{
    const GridBase* grid = m_grids[CHANNEL_DENSITY];
    if (grid == nullptr)
        return 0.f;
    const RemapFunction* table = m_remapFuncs[CHANNEL_DENSITY];
    // With entries the scaling drops out: the lookup stays within the table whatever x it gets, so
    // the largest entry bounds the result.
    if (table != nullptr && table->getCount() > 0)
        return table->getMax().x;
    const auto* sparse = dynamic_cast<const SparseGrid<half, 8>*>(grid);
    const float largest = sparse != nullptr ? sparse->getMaxAbsValue() : 0.f;
    // Without entries the scaled value is itself the extinction. A largest magnitude of 3 with
    // scaling -2 gives 6.
    return largest * std::fabs(m_scaling[CHANNEL_DENSITY]);
}
}  // namespace Orvell
