/*
 * Fills a tile with the shading normals that camera rays meet first, with camera and shapes posed
 * at time 0. RtFirstHit::render checks its inputs and wraps the world's intersection query in a
 * callback; renderFirstHit builds a near-to-far segment per pixel and passes it to that callback.
 * firstHitNormal then turns the filled record into a normal, and a miss stores zero.
 */
#include <orvell/world/worldrtpt/FirstHit.h>

#include <orvell/scene/Camera.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrt/HitQueries.h>
#include <orvell/world/worldrtpt/CameraRays.h>
#include <orvell/world/worldrtpt/PtConstants.h>

namespace Orvell
{
namespace
{
using pt::kPi;
}

float4 firstHitNormal(const FirstHitRecord& hit)
{
    if (hit.m_shape == nullptr)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    const half4* normals = hit.m_shape->getNormals();
    const Face* f = hit.m_shape->getFace(hit.m_faceIdx);
    if (normals == nullptr || f == nullptr)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    const float w[4] = {hit.m_weights.x, hit.m_weights.y, hit.m_weights.z, hit.m_weights.w};
    float4 n = make_float4(0.f, 0.f, 0.f, 0.f);
    for (int i = 0; i < 4; ++i)
    {
        // The sign test must come before the lookup below, since a negative index would read ahead
        // of the array.
        if (w[i] == 0.f || f->m_n[i] < 0)
            continue;
        const half4& h = normals[f->m_n[i]];
        n = n + make_float4(halfToFloat(h.x), halfToFloat(h.y), halfToFloat(h.z), 0.f) * w[i];
    }
    n = rotateAtTime(*hit.m_shape, normalize3(n), 0.f);
    n.w = 0.f;
    return normalize3(n);
}

int renderFirstHit(const Camera& camera, const int2& xRange, const int2& yRange, const int2& frameSize,
                   Array<float4>* tileOut, const FirstHitQuery& query)
{
    const float4 position = camera.getPositionAtTime(0.f);
    const float4 view = camera.getViewAtTime(0.f);
    const float4 up = camera.getUpAtTime(0.f);
    const CameraInfo info = cl::CameraRays_makeViewInfo(view, up, camera.getFov() * kPi / 180.f, frameSize);
    const int width = xRange.y - xRange.x;
    const int height = yRange.y - yRange.x;
    if (width <= 0 || height <= 0)
        return 0;
    // The buffer grows but never shrinks, so it may hold more elements than the tile; rows are
    // packed by tile width, not frame width.
    if (tileOut->getSize() < u64(width) * u64(height))
        tileOut->resize(u64(width) * u64(height));
    const bool ortho = camera.getType() == 1;
    const float4 unitView = normalize3(view);
    for (int i = yRange.x; i < yRange.y; ++i)
    {
        for (int j = xRange.x; j < xRange.y; ++j)
        {
            // Rows are flipped: in a frame 480 high, row 0 asks for y = 480 and row 479 for y = 1.
            const float4 dir = normalize3(primaryRayDirection(float(j), float(frameSize.y - i), info));
            // Near and far are depths along the view axis, so dividing by the cosine stretches
            // them along a slanted ray: at c = 0.5 a near of 1 starts 2 units out.
            const float c = ortho ? 1.f : dot3F4(unitView, dir);
            const float4 from = position + dir * (camera.getNear() / c);
            const float4 to = position + dir * (camera.getFar() / c);
            FirstHitRecord hit{};
            // Set before the query because 1, the far end of the segment, is what marks a miss
            // afterwards.
            hit.m_t = 1.f;
            query(from, to, &hit);
            float4 n = make_float4(0.f, 0.f, 0.f, 0.f);
            if (hit.m_t != 1.f)
                n = firstHitNormal(hit);
            n.w = 0.f;
            (*tileOut)[u64(i - yRange.x) * u64(width) + u64(j - xRange.x)] = n;
        }
    }
    return 0;
}

int RtFirstHit::render(int2 xRange, int2 yRange, int2 frameSize, Array<float4>* tileOut, Option* option)
{
    (void)option;
    const WorldRT* world = getWorld();
    if (world == nullptr || world->getCamera() == nullptr || tileOut == nullptr)
        return 1;
    return renderFirstHit(*world->getCamera(), xRange, yRange, frameSize, tileOut,
                          [world](const float4& from, const float4& to, FirstHitRecord* hit) {
                              world->intersectBvhs(from, to, hit, nullptr, 0);
                          });
}
}  // namespace Orvell
