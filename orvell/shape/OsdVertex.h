#pragma once
// The value type through which refined and evaluated subdivision attributes pass: a position
// (x, y, z) in the mesh's object space, or a texture coordinate (u, v, 0). The refinement and
// patch-evaluation templates of the subdivision library call Clear and AddWithWeight on it.

#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class OsdVertex
{
public:
    OsdVertex() { Clear(); }

    void Clear() { m_value = make_float3(0.f, 0.f, 0.f); }
    // value += weight * src; the product is formed first, then added.
    void AddWithWeight(const OsdVertex& src, float weight)
    {
        const float x = weight * src.m_value.x, y = weight * src.m_value.y, z = weight * src.m_value.z;
        m_value.x += x;
        m_value.y += y;
        m_value.z += z;
    }
    void SetPosition(float x, float y, float z) { m_value = make_float3(x, y, z); }
    const float3& GetPosition() const { return m_value; }

private:
    float3 m_value;
};
static_assert(sizeof(OsdVertex) == 12, "subdivision values lie back to back");

typedef Array<OsdVertex, 128, MemCheckAllocator> OsdVertexArray;
}  // namespace Orvell
