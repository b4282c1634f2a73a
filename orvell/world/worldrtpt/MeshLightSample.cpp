/*
 * Picks points on mesh lights and gives their solid-angle pdfs, with the face placed where its
 * motion has it at the time in question. movingMeshLight decides for the ray-time functions which
 * lights need this, so sampleLightAtRayTime and movingMeshLightPdf agree on what counts as moving.
 * sampleMeshLightPoint instead draws its own shutter time and pushes the point off the face.
 */
#include <orvell/world/worldrtpt/MeshLightSample.h>

#include <orvell/light/MeshLight.h>
#include <orvell/world/worldrtpt/Connection.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

namespace Orvell
{
MeshLightPoint sampleMeshLightPoint(const MeshLight& light, const ShaderInputs& si, float epsilon,
                                    float shutterInterval, RandomNumberGenBase* gen)
{
    MeshLightPoint r;
    const float4 p = si.m_p + si.m_ng * (si.getSide() * cl::RayOffset_at(si.m_p, epsilon));
    light.samplePointOnSurface(&r.q, &r.n, gen);
    if (shutterInterval > 0.f)
        moveMeshLightSample(r.q, r.n, light, drawFloat(gen) * shutterInterval);
    const float off = cl::RayOffset_at(r.q, epsilon);
    // A negative dot means the normal points towards the shading point. With n = +z, q at z 0 and
    // p at z 2 it is -2, so q rises by off.
    r.q = dot3F4(r.q - p, r.n) < 0.f ? r.q + r.n * off : r.q - r.n * off;
    r.q.w = 0.f;
    r.toLight = r.q - p;
    // Measured from the surface point itself, not from the offset p where toLight starts.
    r.pdf = light.pdfToPoint(r.q - si.m_p, r.n);
    r.front = dot3F4(r.toLight * -1.f, r.n) >= 0.f;
    return r;
}

namespace
{
// Null means the light is taken as it stands: not a mesh, motion time 0, or no movement over the
// shutter.
const MeshLight* movingMeshLight(const LightBase& light, float motionTime)
{
    return light.getLightType() == LIGHT_MESH && motionTime > 0.f && movesOverTheShutter(light)
               ? dynamic_cast<const MeshLight*>(&light)
               : nullptr;
}
}  // namespace

LightSampleResult sampleLightAtRayTime(const LightBase& light, const float4& normal, const float4& position,
                                       float rayTime, float exposure, float epsilon, RandomNumberGenBase* gen)
{
    LightSampleResult r{};
    // Ray time 0.5 with exposure 0.2 gives motion time 0.1.
    const float motionTime = rayTime * exposure;
    const MeshLight* moving = movingMeshLight(light, motionTime);
    if (moving != nullptr)
    {
        const MeshLight& mesh = *moving;
        float4 q, n;
        mesh.samplePointOnSurface(&q, &n, gen);
        moveMeshLightSample(q, n, mesh, motionTime);
        q.w = 0.f;
        n.w = 0.f;
        r.m_le = mesh.connectPoint(q, n, position, &r.m_toLight, &r.m_pdf);
        r.m_lightNormal = n;
        return r;
    }
    r.m_le = light.sample(normal, position, &r.m_toLight, &r.m_pdf, epsilon, gen);
    // A still face's point lies on the face of the light's normal; other lights have no surface.
    if (light.getLightType() == LIGHT_MESH)
        r.m_lightNormal = withW(static_cast<const MeshLight&>(light).getNormal(), 0.f);
    return r;
}

void moveMeshLightSampleAtTime(const MeshLight& light, float motionTime, float4* q, float4* n)
{
    if (movingMeshLight(light, motionTime) != nullptr)
        moveMeshLightSample(*q, *n, light, motionTime);
}

float movingMeshLightPdf(const LightBase& light, const float4& toHit, float rayTime, float exposure)
{
    const float motionTime = rayTime * exposure;
    const MeshLight* moving = movingMeshLight(light, motionTime);
    if (moving == nullptr)
        return -1.f;
    // Only the turned normal is used; q is a placeholder because the move takes both.
    float4 q = make_float4(0.f, 0.f, 0.f, 0.f);
    float4 n = moving->getNormal();
    moveMeshLightSample(q, n, *moving, motionTime);
    n.w = 0.f;
    return moving->pdfToPoint(toHit, n);
}
}  // namespace Orvell
