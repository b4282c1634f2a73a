/*
 * Derives one tangent per normal entry from positions and the first uv set. Each face first gets a
 * tangent with a handedness sign and an area. Corners are then listed by position, and those at
 * one position whose normals match are merged into an area-weighted average. The averages are
 * written by normal index, so the finished array runs parallel to the normals.
 */
#include <orvell/shape/PolygonMesh.h>

#include <cmath>
#include <vector>

namespace Orvell
{
namespace
{
inline float4 toFloat4(const half4& h)
{
    return make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), halfToFloat(h.w));
}

// A unit vector perpendicular to n.
float4 perpendicular(const float4& n)
{
    float4 v;
    // For a unit n the branch keeps the divisor away from zero: if |n.z| is at most 0.7, x² + y²
    // is at least 0.51.
    if (std::fabs(n.z) > 0.7f)
    {
        const float a = std::sqrt(n.y * n.y + n.z * n.z);
        v = make_float4(0.f, -n.z / a, n.y / a, 0.f);
    }
    else
    {
        const float a = std::sqrt(n.x * n.x + n.y * n.y);
        v = make_float4(n.y / a, -n.x / a, 0.f, 0.f);
    }
    return normalize3(v);
}

// The corners that use one position: where its entries start in the corner list, how many
// were placed and how many there are. Counts are 32-bit, so any number of corners can share
// a position.
struct SharedVertexGroup
{
    u32 first;
    u32 fill;
    u32 count;
};

// One corner in the list: the normal index decides which corners merge and where the result goes,
// the face index selects the tangent and area.
struct SharedVertexGroupData
{
    u32 normalIdx;
    u32 face;
};
}  // namespace

void calculateTangent(const float4& n, const float4& p0, const float4& p1, const float4& p2, const float4& uv0,
                      const float4& uv1, const float4& uv2, float4& tangent, float4& bitangent)
{
    // A zero normal must leave here, since perpendicular would divide zero by zero for it.
    if (n.x == 0.f && n.y == 0.f && n.z == 0.f)
    {
        tangent = bitangent = make_float4(0.f, 0.f, 0.f, 1.f);
        return;
    }
    const float du1 = uv0.x - uv2.x, du2 = uv1.x - uv2.x;
    const float dv1 = uv0.y - uv2.y, dv2 = uv1.y - uv2.y;
    const float4 e1 = p0 - p2, e2 = p1 - p2;
    // Solves e1 = du1·T + dv1·B and e2 = du2·T + dv2·B. With uv differences (1, 0) and (0, 1), det
    // is 1, T is e1 and B is e2. A zero det means the uvs span no area, so an arbitrary frame
    // around n is used.
    const float det = du1 * dv2 - dv1 * du2;
    if (det != 0.f)
    {
        const float r = 1.f / det;
        tangent = (dv2 * e1 - dv1 * e2) * r;
        bitangent = (du1 * e2 - du2 * e1) * r;
        // Removes the part along n. The length still depends on the uv scale, so the caller
        // normalizes.
        tangent = tangent - n * dot3F4(n, tangent);
        bitangent = bitangent - n * dot3F4(n, bitangent);
    }
    else
    {
        tangent = perpendicular(n);
        bitangent = cross3(n, tangent);
    }
}

void PolygonMesh::calculateTangentsIfNeeded()
{
    // A filled tangent array counts as up to date, so it must be emptied before tangents can be
    // derived again.
    if (m_tangents.getSize() != 0 || m_uv.getSize() == 0)
        return;
    // Tangents are kept per normal entry: faces without normals get theirs first.
    for (u64 i = 0; i < m_faces.getSize(); ++i)
        if (m_faces[i].m_n[0] == -1)
        {
            prepareFaces();
            break;
        }
    // Sizes are read after prepareFaces, which can add normals.
    const u64 nFaces = m_faces.getSize();
    const u64 nNormals = m_n.getSize();
    const u64 nVtx = m_vtx.getSize();

    // Face frames.
    std::vector<float4> faceTangent(nFaces);
    std::vector<float> faceArea(nFaces);
    for (u64 i = 0; i < nFaces; ++i)
    {
        const Face& f = m_faces[i];
        const float4 p0 = m_vtx[u64(f.m_v[0])], p1 = m_vtx[u64(f.m_v[1])], p2 = m_vtx[u64(f.m_v[2])];
        // A corner without a uv gets (0.5, 0.5); if all three lack one, det is 0 and the fallback
        // frame applies.
        auto uvAt = [this](s32 t) { return t >= 0 ? toFloat4(m_uv[u64(t)]) : make_float4(0.5f, 0.5f, 0.f, 0.f); };
        const float4 c = cross3(p1 - p0, p2 - p0);
        const float4 n = normalize3(c);
        float4 T, B;
        calculateTangent(n, p0, p1, p2, uvAt(f.m_t[0]), uvAt(f.m_t[1]), uvAt(f.m_t[2]), T, B);
        float4 t = normalize3(T);
        t.w = std::copysign(1.f, dot3F4(cross3(n, T), B));
        // NaN must go even when the area is 0, because NaN times 0 is still NaN and would spoil
        // the sum. The zero w also prevents a sign flip later.
        if (std::isnan(t.x) || std::isnan(t.y) || std::isnan(t.z))
            t = make_float4(0.f, 0.f, 0.f, 0.f);
        faceTangent[i] = t;
        float area = 0.5f * length3(c);
        if (f.m_type == FACE_QUAD)
        {
            const float4 p3 = m_vtx[u64(f.m_v[3])];
            // Adds the triangle p0, p2, p3; the quad's tangent still comes from its first three
            // corners.
            area += 0.5f * length3(cross3(p3 - p2, p0 - p2));
        }
        faceArea[i] = area;
    }

    // Corner lists per position, in face order and corner order within a face.
    std::vector<SharedVertexGroup> groups(nVtx, SharedVertexGroup{0, 0, 0});
    for (u64 j = 0; j < nFaces; ++j)
    {
        const Face& f = m_faces[j];
        for (int c = 0; c < f.getNumCorners(); ++c)
            groups[u64(f.m_v[c])].count++;
    }
    u64 total = 0;
    for (SharedVertexGroup& g : groups)
    {
        // Running sum: counts 2, 0, 3 give starts 0, 2, 2 and a total of 5.
        g.first = u32(total);
        total += g.count;
    }
    std::vector<SharedVertexGroupData> data(total);
    for (u64 j = 0; j < nFaces; ++j)
    {
        const Face& f = m_faces[j];
        for (int c = 0; c < f.getNumCorners(); ++c)
        {
            SharedVertexGroup& g = groups[u64(f.m_v[c])];
            data[u64(g.first) + g.fill] = SharedVertexGroupData{u32(f.m_n[c]), u32(j)};
            g.fill++;
        }
    }

    // Smoothing: corners of one position whose normals match share one tangent; tangents of
    // opposite handedness are turned to agree before they are summed.
    std::vector<float4> result(nNormals, make_float4(0.f, 0.f, 0.f, 0.f));
    std::vector<SharedVertexGroupData> open, group;
    for (u64 v = 0; v < nVtx; ++v)
    {
        const SharedVertexGroup& g = groups[v];
        if (g.fill == 0)
            continue;
        open.assign(data.begin() + g.first, data.begin() + g.first + g.fill);
        while (!open.empty())
        {
            const SharedVertexGroupData s = open.back();
            open.pop_back();
            group.push_back(s);
            const float4 ns = toFloat4(m_n[s.normalIdx]);
            const float4& ft = faceTangent[s.face];
            float4 acc = make_float4(ft.x * faceArea[s.face], ft.y * faceArea[s.face], ft.z * faceArea[s.face], ft.w);
            // Walking backwards allows removal by swapping in the last entry, which has already
            // been compared with s.
            for (u64 u = open.size(); u-- > 0;)
            {
                const SharedVertexGroupData e = open[u];
                const float4 ne = toFloat4(m_n[e.normalIdx]);
                const bool same = e.normalIdx == s.normalIdx ||
                                  (std::fabs(ns.x - ne.x) < 1e-6f && std::fabs(ns.y - ne.y) < 1e-6f &&
                                   std::fabs(ns.z - ne.z) < 1e-6f);
                if (!same)
                    continue;
                float4 D = faceTangent[e.face];
                if (acc.w * D.w < 0.f)
                {
                    if (acc.w < 0.f)
                        acc = -acc;
                    else
                        D = -D;
                }
                const float a = faceArea[e.face];
                acc = acc + make_float4(D.x * a, D.y * a, D.z * a, D.w);
                group.push_back(e);
                open[u] = open.back();
                open.pop_back();
            }
            acc = normalize3(acc);
            acc.w = std::copysign(1.f, acc.w);
            for (const SharedVertexGroupData& e : group)
                result[e.normalIdx] = acc;
            // The vector is reused, so it must be empty before the next seed corner.
            group.clear();
        }
    }

    // Entries that no corner uses stay zero.
    m_tangents.resize(nNormals, false);
    for (u64 k = 0; k < nNormals; ++k)
        m_tangents[k] = make_half4(result[k].x, result[k].y, result[k].z, result[k].w);
}
}  // namespace Orvell
