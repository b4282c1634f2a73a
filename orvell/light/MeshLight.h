#pragma once

#include <orvell/light/Directions.h>
#include <orvell/light/LightBase.h>

namespace Orvell
{
namespace gm
{
class GraphMaterialDesc;
}

// One emissive face (a triangle or a quad) of a mesh, sampled by area: a point uniform on the
// face, density 1 / area turned into solid angle. The corners and the normal are in world space;
// the transform copied from the shape carries its motion and, in the translation, the position the
// motion turns and scales the face about. The scene compilations create and fill mesh
// lights. As a portal it lets an environment light in through its face instead of emitting.
class MeshLight : public LightBase
{
public:
    OV_DECLARE_ALLOCATOR(MeshLight)

    static constexpr s32 FACE_TRIANGLE = 0;
    static constexpr s32 FACE_QUAD = LIGHT_FACE_QUAD;

    MeshLight();
    ~MeshLight() override;
    MeshLight(const MeshLight&) = delete;
    MeshLight& operator=(const MeshLight&) = delete;

    // Record: the mesh light record (224 bytes); the translation rides in lanes y, z, w of the area.
    void write(StreamBase* stream) const override;
    // Restores face kind, group, area, intensity, corners, normal and UVs, and for version 10 and
    // later the motion vectors; shape flags, portal, material and translation keep their values.
    void read(StreamBase* stream, s32 version) override;
    float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                  RandomNumberGenBase* generator) const override;
    float4 samplePosition(float4* point, float4* normal, float* pdf, RandomNumberGenBase* generator) const override;
    float getPdf(const float4& normal, const float4& position, const float4& direction) const override;
    // The radiance along vector from position when the segment to position + vector meets the
    // face (radianceOnFace there), else 0.
    float4 getRadiance(const float4& position, const float4& vector) const override;
    // The radiance a ray from position along the unit direction dir brings back from the face it
    // is known to meet (a traversal found the hit): the portal's environment light along dir, or
    // this light's intensity; 0 when dir comes from behind the face. No face test: one from the
    // hit point itself would start on the face and pass or fail by rounding.
    float4 radianceOnFace(const float4& position, const float4& dir) const;
    // luminance(I area of the face); for a portal luminance(average environment radiance * area).
    float getPower(float area) const override;

    // The portal's environment light (one reference held) and its index in the compiled light
    // list; a null light sets the index to -1.
    void setPortal(LightBase* environmentLight, s32 index);
    bool hasPortal() const { return m_portalLight != nullptr && m_portalIdx != -1; }
    LightBase* getPortalLight() const { return m_portalLight; }
    s32 getPortalIdx() const { return m_portalIdx; }
    void setMaterial(const gm::GraphMaterialDesc* material, s32 index)
    {
        m_material = material;
        m_materialIdx = index;
    }
    const gm::GraphMaterialDesc* getMaterial() const { return m_material; }
    s32 getMaterialIdx() const { return m_materialIdx; }
    float getArea() const { return m_area; }

    // A point of the face for the generator's pair (uniform on a triangle, uniform in the
    // bilinear parameters of a quad) and the face normal.
    // (always inline: every light sample of an emissive face draws one, and a call hands the
    // point and normal back through memory).
    [[gnu::always_inline]] void samplePointOnSurface(float4* point, float4* normal,
                                                     RandomNumberGenBase* generator) const
    {
        const float2 r = randomPair(generator);
        *point = cl::MeshLight_pointOnFace(m_faceType, m_v0, m_v1, m_v2, m_v3, r.x, r.y);
        *normal = m_n;
    }
    // The same draw, with the texture coordinate of the point.
    void samplePointOnSurface(float4* point, float4* normal, float2* uv, RandomNumberGenBase* generator) const;
    // Solid-angle pdf of a uniform-by-area point of the face toLight away, n the face's normal
    // (inline: every light sample of an emissive face asks for it).
    float pdfToPoint(const float4& toLight, const float4& n) const
    {
        return cl::MeshLight_areaPdfToSolidAngle(toLight, n, m_area);
    }
    // The sample of a drawn face point x with face normal n (both where the face is at the
    // shading point's time): the vector to x and the solid-angle pdf from position, and the
    // radiance towards position (0 behind the face). Neither point is offset: a shadow ray towards
    // x ends off the face (cl::RayOffset_shadowEnd).
    float4 connectPoint(const float4& x, const float4& n, const float4& position, float4* toLight, float* pdf) const;
    // Whether the segment from `from` to `to` meets the face ahead of `from`; uv receives the
    // interpolated texture coordinate of the hit.
    bool intersectFace(const float4& from, const float4& to, float2* uv) const;

    // The area and unit normal of a face from its corners (a quad as the triangles 0 1 2 and 0 2 3;
    // the normal that of the first with an area, else of the second); false, with area 0 and the
    // normal (1, 0, 0), for a face without area. Whether a triangle has an area is a test of its
    // shape (the sine of its angle at corner 0 above float rounding), so a face of any size has one.
    static bool faceAreaAndNormal(bool quad, const float4* corners, float* area, float4* normal);

    // Filled by the scene compilations.
    void setFace(s32 faceType, const float4& v0, const float4& v1, const float4& v2, const float4& v3,
                 const float4& n, float area);
    void setUvs(const float2& uv0, const float2& uv1, const float2& uv2, const float2& uv3);
    void setFaceIdentity(s32 subShapeIdx, s32 faceIdx, s64 faceOffset);
    void setShapeFlags(s32 flags) { m_shapeFlags = flags; }

    s32 getFaceType() const { return m_faceType; }
    s32 getSubShapeIdx() const { return m_subShapeIdx; }
    s32 getFaceIdx() const { return m_faceIdx; }
    s64 getFaceOffset() const { return m_faceOffset; }
    s32 getShapeFlags() const { return m_shapeFlags; }
    const float4& getVertex(int i) const { return i == 0 ? m_v0 : (i == 1 ? m_v1 : (i == 2 ? m_v2 : m_v3)); }
    const float4& getNormal() const { return m_n; }

private:
    // The segment from `from` to `to` against the first triangle (v0, v1, v2); a quad whose first
    // triangle gives t <= 0 (t < 0 with negativeOnly) takes the result of its second triangle
    // (v0, v2, v3) instead. Returns t (-1 on a miss), the weights of the triangle's corners and
    // whether the second triangle gave the result.
    float faceTest(const float4& from, const float4& to, bool negativeOnly, float4* bary, bool* second) const;

    s32 m_faceType;
    s32 m_subShapeIdx;
    s32 m_faceIdx;
    s64 m_faceOffset;
    float4 m_v0, m_v1, m_v2, m_v3;
    float4 m_n;
    float2 m_uv0, m_uv1, m_uv2, m_uv3;
    float m_area;
    LightBase* m_portalLight;
    s32 m_portalIdx;
    const gm::GraphMaterialDesc* m_material;
    s32 m_materialIdx;
    s32 m_shapeFlags;
};
}  // namespace Orvell
