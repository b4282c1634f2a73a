// The render mesh of a polygon mesh: which mesh is rendered for it, and the displacement of its
// vertices along their normals.
#include <orvell/shape/PolygonMesh.h>

#include <orvell/shading/HostNodeColour.h>
#include <orvell/shape/Subdivision.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <algorithm>
#include <vector>

namespace Orvell
{
namespace
{
bool hasFaceWithoutNormals(const Array<Face, 0>& faces)
{
    for (u64 i = 0; i < faces.getSize(); ++i)
        if (faces[i].m_n[0] == -1)
            return true;
    return false;
}
}  // namespace

ShapeBase* PolygonMesh::buildRenderMesh(MaterialSystemBase* materialSystem, TextureSystemBase* textureSystem,
                                        Scene* scene, bool faceTree)
{
    PolygonMesh* r = m_renderMesh;
    if (r == nullptr)
    {
        const RenderState& s = *m_renderState;
        if (s.isAdaptive())
            r = tessellateAdaptive(*this, s.m_cameraPosition, s.m_pixelMeasure, s.m_subdivisionFactor);
        else if (m_subdLevel != 0)
            r = subdivideUniform(*this, int(std::min<unsigned>(m_subdLevel, 0x7fffffffu)));
        // A tessellation that gives nothing renders an undivided copy.
        if (r == nullptr)
        {
            const bool derived = s.isAdaptive() || m_subdLevel != 0 || s.m_displacementShader != nullptr;
            r = derived ? static_cast<PolygonMesh*>(clone()) : this;
        }
    }
    OV_ASSERT(r != nullptr, "renderMesh != nullptr", 0);
    m_renderMesh = r;

    if (!r->m_renderState->m_displaced)
    {
        // The displacement shader as the colour of a temporary diffuse material, evaluated on the
        // host at each vertex's uv; without a graph material system nothing moves.
        Node* shader = m_renderState->m_displacementShader;
        HostNodeColour height;
        if (shader != nullptr)
            height.compile(materialSystem, textureSystem, scene, shader);
        const float scaleMin = shader != nullptr ? m_displacementScaleMin : 0.f;
        const float scaleMax = shader != nullptr ? m_displacementScaleMax : 1.f;
        if (height.isValid())
        {
            ShaderInputs inputs = HostNodeColour::defaultInputs();
            r->displaceVertices(scaleMin, scaleMax, [&height, &inputs](const float3& uv) {
                inputs.m_uv = uv;
                return height.evaluate(inputs).x;
            });
        }
        r->m_renderState->m_displaced = true;
    }

    if (r != this)
    {
        copyAttributes(r);
        r->setShapeIdx(getShapeIdx());
    }
    r->computeAabbsForElements();
    r->prepareFaces();
    // The face hierarchy only for a world that reads it (a later build that does makes it then).
    if (faceTree)
        r->compile();
    else
        r->calculateTangentsIfNeeded();
    return r;
}

void PolygonMesh::displaceVertices(float scaleMin, float scaleMax,
                                   const std::function<float(const float3& uv)>& height)
{
    if (!height)
        return;
    if (hasFaceWithoutNormals(m_faces))
        prepareFaces();
    std::vector<u8> visited(m_vtx.getSize(), 0);
    bool moved = false;
    for (u64 i = 0; i < m_faces.getSize(); ++i)
    {
        const Face& f = m_faces[i];
        for (int c = 0; c < f.getNumCorners(); ++c)
        {
            const u64 v = u64(f.m_v[c]);
            if (visited[v])
                continue;
            // Corners without uvs read the mesh's default uv.
            float3 uv{0.5f, 0.5f, 0.f};
            if (f.m_t[c] >= 0 && u64(f.m_t[c]) < m_uv.getSize())
            {
                const half4& t = m_uv[u64(f.m_t[c])];
                uv = float3{halfToFloat(t.x), halfToFloat(t.y), 0.f};
            }
            float4 n = halfToFloat4(m_n[u64(f.m_n[c])]);
            n.w = 0.f;
            const float h = (scaleMax - scaleMin) * height(uv) + scaleMin;
            if (h != 0.f)
            {
                m_vtx[v] = m_vtx[v] + n * h;
                moved = true;
            }
            visited[v] = 1;
        }
    }
    // Where nothing moved the surface is the one given, and so are its normals.
    if (moved)
        recomputeNormals();
    Logger::getInstance()->print(LOG_GEOM, "%3.2fk faces\n", double(m_faces.getSize()) / 1000.0);
}

void PolygonMesh::recomputeNormals()
{
    // The corner triples of the triangles drawn: a quad is drawn as 0-1-2 and 2-3-0.
    static const int triTriples[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};
    static const int quadTriples[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {2, 3, 0}, {3, 0, 2}, {0, 2, 3}};
    std::vector<float4> acc(m_n.getSize(), make_float4(0.f, 0.f, 0.f, 0.f));
    for (u64 i = 0; i < m_faces.getSize(); ++i)
    {
        Face& f = m_faces[i];
        if (f.m_n[0] == -1)
            continue;
        // The normals made here are smooth ones, no longer the face's own plane.
        f.m_flags &= ~FACE_FLAG_PLANE_NORMAL;
        const bool quad = f.m_type == FACE_QUAD;
        const int count = quad ? 6 : 3;
        for (int t = 0; t < count; ++t)
        {
            const int* tr = quad ? quadTriples[t] : triTriples[t];
            const float4 va = m_vtx[u64(f.m_v[tr[0]])], vb = m_vtx[u64(f.m_v[tr[1]])], vc = m_vtx[u64(f.m_v[tr[2]])];
            float4 c = cross3(vb - va, vc - va);
            c.w = 0.f;
            const float len = length3(c);
            if (!(len > 0.f))
                continue;
            // Each triangle adds its own normal, weighed by its area.
            const float4 tn = c / len;
            const float w = max(0.5f * len, 1e-6f);
            const u64 k = u64(f.m_n[tr[0]]);
            const float4 signedN = dot3F4(tn, halfToFloat4(m_n[k])) < 0.f ? -tn : tn;
            acc[k] = acc[k] + signedN * w;
        }
    }
    // Normals stay in the mesh's own space: the placement carries them (by its inverse transpose)
    // as it carries the normals of any mesh. An entry no triangle of any area reaches keeps its
    // normal.
    for (u64 k = 0; k < m_n.getSize(); ++k)
    {
        if (!(length3(acc[k]) > 0.f))
            continue;
        const float4 n = normalize3(acc[k]);
        m_n[k] = make_half4(n.x, n.y, n.z, 0.f);
    }
}
}  // namespace Orvell
