#include <orvell/shape/CurveShape.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/DataStream.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <vector>

namespace Orvell
{
CurveShape::CurveShape()
    : ShapeBase(SHAPE_CURVE), m_material(nullptr), m_origin(make_float4(0.f, 0.f, 0.f, 0.f)), m_pendingMaterialId(0)
{
    clearGroups();
}

void CurveShape::clearGroups()
{
    m_groups.resize(1);
    m_groups[0] = make_float4(0.f, 0.f, 0.f, 0.f);
}

float4 CurveShape::groupOffset(u16 g) const
{
    return u64(g) < m_groups.getSize() ? m_groups[g] : make_float4(0.f, 0.f, 0.f, 0.f);
}

void CurveShape::write(StreamBase* stream) const
{
    ShapeBase::write(stream);
    // The material's address names it in the stream, as the material system writes it.
    const u64 material = reinterpret_cast<u64>(m_material);
    const u64 count = m_curves.getSize();
    stream->write(&material, sizeof(material));
    stream->write(&count, sizeof(count));
    if (count > 0)
        stream->write(m_curves.begin(), count * sizeof(Curve));
}

void CurveShape::read(StreamBase* stream, s32 version)
{
    ShapeBase::read(stream, version);
    u64 material = 0, count = 0;
    stream->read(&material, sizeof(material));
    stream->read(&count, sizeof(count));
    // The shape counts its segments in an int.
    OV_ASSERT(count <= u64(INT_MAX), "stored curve segment count out of range", 5);
    if (const DataStream* data = dynamic_cast<const DataStream*>(stream))
        OV_ASSERT(count <= data->getRemaining() / sizeof(Curve), "stored curve segments exceed the stream", 5);

    // Into a scratch list that grows only as segments arrive, then taken over.
    Array<Curve, 0> segments;
    const u64 chunk = (u64(1) << 22) / sizeof(Curve);
    u64 done = 0;
    while (done < count)
    {
        const u64 n = count - done < chunk ? count - done : chunk;
        segments.resize(done + n, true);
        stream->read(&segments[done], n * sizeof(Curve));
        done += n;
    }
    reserve(int(count));
    if (count > 0)
    {
        m_curves.resize(count, false);
        std::memcpy(static_cast<void*>(m_curves.begin()), segments.begin(), count * sizeof(Curve));
    }
    m_material = nullptr;
    m_pendingMaterialId = material;
    // The record holds the stored points only; the scene stream gives their origin and groups
    // after it.
    m_origin = make_float4(0.f, 0.f, 0.f, 0.f);
    clearGroups();
    computeAabbsForElements();
}

void CurveShape::relink(const RelinkMap& map)
{
    if (m_pendingMaterialId == 0)
        return;
    Node* node = static_cast<Node*>(map.find(m_pendingMaterialId));
    const bool isMaterial =
        node != nullptr && (node->getNodeType() == NODE_MATERIAL_DESC || node->getNodeType() == NODE_MATERIAL);
    m_material = isMaterial ? node : nullptr;
    m_pendingMaterialId = 0;
}

void CurveShape::reserve(int n)
{
    if (n > 0 && u64(n) > m_curves.getCapacity())
        m_curves.resize(u64(n), false);
    m_curves.clear();
    clearGroups();
}

void CurveShape::addSegment(const float4& p0, const float4& p1, const float4& p2, const float4& p3, float radius,
                            float2 uv, int group)
{
    OV_ASSERT(group >= 0 && u64(group) < m_groups.getSize(), "curve segment of a group the shape does not hold", 4);
    const float4 g = m_groups[u64(group)];
    Curve c;
    const float4* p[4] = {&p0, &p1, &p2, &p3};
    // Less the origin first, then the group's offset, as the ray casts take their rays there.
    for (int k = 0; k < 4; ++k)
        c.m_controlPoints[k] = make_half4((p[k]->x - m_origin.x) - g.x, (p[k]->y - m_origin.y) - g.y,
                                          (p[k]->z - m_origin.z) - g.z, p[k]->w);
    c.m_texcoord[0] = floatToHalf(uv.x);
    c.m_texcoord[1] = floatToHalf(uv.y);
    c.m_radius = floatToHalf(radius);
    c.m_group = u16(group);
    m_curves.pushBack(c);
}

int CurveShape::addGroup(const float4& base)
{
    OV_ASSERT(std::isfinite(base.x) && std::isfinite(base.y) && std::isfinite(base.z), "curve group not finite", 5);
    OV_ASSERT(m_groups.getSize() < u64(MAX_GROUPS), "too many curve groups", 4);
    m_groups.pushBack(make_float4(base.x - m_origin.x, base.y - m_origin.y, base.z - m_origin.z, 0.f));
    return int(m_groups.getSize() - 1);
}

bool CurveShape::segmentGroupsHeld() const
{
    for (u64 i = 0; i < m_curves.getSize(); ++i)
        if (u64(m_curves[i].m_group) >= m_groups.getSize())
            return false;
    return true;
}

void CurveShape::setOrigin(const float4& origin)
{
    OV_ASSERT(m_curves.getSize() == 0 && m_groups.getSize() == 1, "the origin of a curve shape with segments", 4);
    OV_ASSERT(std::isfinite(origin.x) && std::isfinite(origin.y) && std::isfinite(origin.z),
              "curve origin not finite", 5);
    m_origin = make_float4(origin.x, origin.y, origin.z, 0.f);
}

void CurveShape::writeOrigin(StreamBase* stream) const
{
    const float o[3] = {m_origin.x, m_origin.y, m_origin.z};
    stream->write(o, sizeof(o));
}

void CurveShape::readOrigin(StreamBase* stream)
{
    float o[3] = {0.f, 0.f, 0.f};
    stream->read(o, sizeof(o));
    OV_ASSERT(std::isfinite(o[0]) && std::isfinite(o[1]) && std::isfinite(o[2]), "stored curve origin not finite", 5);
    m_origin = make_float4(o[0], o[1], o[2], 0.f);
    computeAabbsForElements();
}

void CurveShape::writeGroups(StreamBase* stream) const
{
    const u64 count = m_groups.getSize() - 1;
    stream->write(&count, sizeof(count));
    for (u64 i = 1; i < m_groups.getSize(); ++i)
    {
        const float g[3] = {m_groups[i].x, m_groups[i].y, m_groups[i].z};
        stream->write(g, sizeof(g));
    }
}

void CurveShape::readGroups(StreamBase* stream)
{
    u64 count = 0;
    stream->read(&count, sizeof(count));
    OV_ASSERT(count < u64(MAX_GROUPS), "stored curve group count out of range", 5);
    if (const DataStream* data = dynamic_cast<const DataStream*>(stream))
        OV_ASSERT(count <= data->getRemaining() / (3 * sizeof(float)), "stored curve groups exceed the stream", 5);
    std::vector<float> stored(3 * count);
    if (count > 0)
        stream->read(stored.data(), stored.size() * sizeof(float));
    for (float v : stored)
        OV_ASSERT(std::isfinite(v), "stored curve group not finite", 5);
    clearGroups();
    m_groups.resize(count + 1);
    for (u64 i = 0; i < count; ++i)
        m_groups[i + 1] = make_float4(stored[3 * i], stored[3 * i + 1], stored[3 * i + 2], 0.f);
    computeAabbsForElements();
}

void CurveShape::computeAabbsForElements()
{
    m_aabb.setEmpty();
    m_aabbs.resize(m_curves.getSize());
    for (u64 i = 0; i < m_curves.getSize(); ++i)
    {
        const Curve& c = m_curves[i];
        const float4 g = groupOffset(c.m_group);
        Aabb& box = m_aabbs[i];
        box.setEmpty();
        for (const half4& h : c.m_controlPoints)
            box.includePoint(make_float4(m_origin.x + (g.x + halfToFloat(h.x)), m_origin.y + (g.y + halfToFloat(h.y)),
                                         m_origin.z + (g.z + halfToFloat(h.z)), halfToFloat(h.w)));
        const float r = halfToFloat(c.m_radius);
        box.m_max = box.m_max + make_float4(r, r, r, r);
        box.m_min = box.m_min - make_float4(r, r, r, r);
        m_aabb.includeAabb(box);
    }
}

namespace
{
// Empty, or not finite (which no grid covers).
bool boxIsEmpty(const Aabb& b)
{
    for (int a = 0; a < 3; ++a)
        if (!(b.m_min.s[a] <= b.m_max.s[a]) || !std::isfinite(b.m_min.s[a]) || !std::isfinite(b.m_max.s[a]))
            return true;
    return false;
}

// Cell names and their numbers (from 1) in order of arrival, in one open-addressed table kept at
// least twice as large as the names it holds.
class CellTable
{
public:
    CellTable() : m_slots(1024), m_shift(54) {}
    // The cell's number, given the next one when it is new.
    u32 insert(u64 key)
    {
        Slot& slot = find(key);
        if (slot.key == key)
            return slot.number;
        slot.key = key;
        slot.number = ++m_count;
        if (2 * u64(m_count) > m_slots.size())
            grow();
        return m_count;
    }

private:
    struct Slot
    {
        u64 key = EMPTY;
        u32 number = 0;
    };
    // No cell has this name: its indices are at most 21 bits each.
    static constexpr u64 EMPTY = ~u64(0);
    std::vector<Slot> m_slots;
    // The first slot of a key: the top bits of its product with the golden ratio's share of 2^64.
    int m_shift;
    u32 m_count = 0;

    // The key's slot, or the empty one where it would go.
    Slot& find(u64 key)
    {
        const u64 mask = m_slots.size() - 1;
        for (u64 at = (key * 0x9E3779B97F4A7C15ull) >> m_shift;; at = (at + 1) & mask)
            if (m_slots[at].key == key || m_slots[at].key == EMPTY)
                return m_slots[at];
    }
    void grow()
    {
        std::vector<Slot> old(2 * m_slots.size());
        old.swap(m_slots);
        --m_shift;
        for (const Slot& slot : old)
            if (slot.key != EMPTY)
                find(slot.key) = slot;
    }
};

// The grid of the plan: cells of side 1 / perUnit from the corner `low`, a cell named by its three
// indices in 21 bits each (the side is at least 2^-20 of the widest extent).
struct GroupGrid
{
    double low[3];
    double perUnit;

    u64 cellOf(const Aabb& b) const
    {
        const double mid[3] = {0.5 * double(b.m_min.x) + 0.5 * double(b.m_max.x),
                               0.5 * double(b.m_min.y) + 0.5 * double(b.m_max.y),
                               0.5 * double(b.m_min.z) + 0.5 * double(b.m_max.z)};
        u64 key = 0;
        for (int a = 0; a < 3; ++a)
        {
            const double i = std::floor((mid[a] - low[a]) * perUnit);
            key |= u64(std::min(std::max(i, 0.0), double((1u << 21) - 1))) << (21 * a);
        }
        return key;
    }

    // Whether at most `limit` cells hold a segment's middle.
    bool fits(const Aabb* boxes, u64 count, u64 limit) const
    {
        CellTable cells;
        for (u64 i = 0; i < count; ++i)
        {
            if (boxIsEmpty(boxes[i]))
                continue;
            if (cells.insert(cellOf(boxes[i])) > limit)
                return false;
        }
        return true;
    }
};
}  // namespace

CurveGroupPlan planCurveGroups(const Aabb* boxes, u64 count)
{
    CurveGroupPlan plan;
    plan.groupOf.assign(count, 0);
    Aabb all;
    all.setEmpty();
    std::vector<float> extents;
    for (u64 i = 0; i < count; ++i)
    {
        const Aabb& b = boxes[i];
        if (boxIsEmpty(b))
            continue;
        all.includeAabb(b);
        extents.push_back(std::max(std::max(b.m_max.x - b.m_min.x, b.m_max.y - b.m_min.y), b.m_max.z - b.m_min.z));
    }
    if (extents.empty())
        return plan;
    const double size[3] = {double(all.m_max.x) - double(all.m_min.x), double(all.m_max.y) - double(all.m_min.y),
                            double(all.m_max.z) - double(all.m_min.z)};
    const double widest = std::max(std::max(size[0], size[1]), size[2]);
    std::nth_element(extents.begin(), extents.begin() + std::ptrdiff_t(extents.size() / 2), extents.end());
    const double median = double(extents[extents.size() / 2]);
    GroupGrid grid = {{double(all.m_min.x), double(all.m_min.y), double(all.m_min.z)},
                      1.0 / std::max(std::max(median, widest * std::ldexp(1.0, -20)), 1e-30)};
    const u64 limit = u64(CurveShape::MAX_GROUPS - 1);
    // The smallest doubling of the side whose cells hold segments in at most `limit` places: the
    // cells of a side are halves of those of the next (the scale halves exactly), so the count only
    // falls as the side grows. At `coarse` the whole grid has no more cells than that.
    int coarse = 0;
    for (;; ++coarse)
    {
        const double perUnit = std::ldexp(grid.perUnit, -coarse);
        double cells = 1.0;
        for (double e : size)
            cells *= std::floor(e * perUnit) + 1.0;
        if (cells <= double(limit))
            break;
    }
    int fine = -1;  // a doubling known not to fit (none below 0)
    while (coarse - fine > 1)
    {
        const int mid = (coarse + fine) / 2;
        GroupGrid g = grid;
        g.perUnit = std::ldexp(grid.perUnit, -mid);
        if (g.fits(boxes, count, limit))
            coarse = mid;
        else
            fine = mid;
    }
    grid.perUnit = std::ldexp(grid.perUnit, -coarse);

    CellTable groupOfCell;
    std::vector<Aabb> groupBoxes;
    for (u64 i = 0; i < count; ++i)
    {
        if (boxIsEmpty(boxes[i]))
            continue;
        const u32 group = groupOfCell.insert(grid.cellOf(boxes[i]));
        if (group > groupBoxes.size())
        {
            groupBoxes.emplace_back();
            groupBoxes.back().setEmpty();
        }
        plan.groupOf[i] = u16(group);
        groupBoxes[group - 1u].includeAabb(boxes[i]);
    }
    for (const Aabb& b : groupBoxes)
        plan.bases.push_back(make_float4(0.5f * b.m_min.x + 0.5f * b.m_max.x, 0.5f * b.m_min.y + 0.5f * b.m_max.y,
                                         0.5f * b.m_min.z + 0.5f * b.m_max.z, 0.f));
    return plan;
}
}  // namespace Orvell
