/*
 * Turns a camera and a sample position into a ray, leaving the arithmetic to the kernel functions
 * in cl and doing the host's part here: reading the Camera, choosing the resolution, drawing
 * random numbers and filling arrays. For a single path the order is cameraRayParams, then
 * cameraRayInfo on its result, then primaryRay on both, and last applyDepthOfField, which rewrites
 * that ray in place and needs the same params and info. generatePrimaryRays stands apart from this
 * chain and builds one frame for a whole image. Nothing is kept between calls except the state of
 * the caller's generator.
 */
#include <orvell/world/worldrtpt/CameraRays.h>

#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtpt/PtConstants.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <cmath>

namespace Orvell
{
namespace
{
using pt::kPi;
}

CameraInfo makeCameraInfo(const float4& position, const float4& lookAt, const float4& up, float fovRadians,
                          const int2& resolution)
{
    return cl::CameraRays_makeInfo(position, lookAt, up, fovRadians, resolution);
}

float4 primaryRayDirection(float i, float j, const CameraInfo& info)
{
    return cl::CameraRays_primaryRayDirection(i, j, info);
}

float4 primaryRayDirectionShifted(float i, float j, const float2& lensShift, const CameraInfo& info)
{
    return cl::CameraRays_primaryRayDirectionShifted(i, j, lensShift, info);
}

float4 tiltCorrectedDirection(float i, float j, const CameraInfo& info, const float2& tilt)
{
    return cl::CameraRays_tiltCorrectedDirection(i, j, info, tilt);
}

float4 latLongDirection(float i, float j, const CameraInfo& info)
{
    return cl::CameraRays_latLongDirection(i, j, info);
}

float4 pixelOffset(float a, float b, const CameraInfo& info)
{
    return cl::CameraRays_pixelOffset(a, b, info);
}

void generatePrimaryRays(const float4& position, const float4& lookAt, const float4& up, float fovRadians, float near,
                         float far, const int2& resolution, Array<float4>* from, Array<float4>* to, int stratum,
                         int samplesPerPixel, bool alongView)
{
    const CameraInfo info = makeCameraInfo(position, lookAt, up, fovRadians, resolution);
    // A negative width or height counts as 0, so both arrays end up empty and the loops below do
    // not run. The factors are widened before multiplying, which keeps a large frame from
    // overflowing int.
    const u64 n = u64(resolution.x > 0 ? resolution.x : 0) * u64(resolution.y > 0 ? resolution.y : 0);
    from->resize(n);
    to->resize(n);
    // The root is cut down to a whole number: 4 samples give a 2 x 2 grid, and 8 samples give 2 x
    // 2 as well. The sample stays inside its pixel as long as stratum is below f * f.
    const int f = static_cast<int>(std::sqrt(static_cast<float>(samplesPerPixel)));
    for (int j = 0; j < resolution.y; ++j)
    {
        for (int i = 0; i < resolution.x; ++i)
        {
            float x = static_cast<float>(i);
            float y = static_cast<float>(j);
            // The test of f keeps the modulo and the divisions from a zero divisor: 0 samples per
            // pixel give f = 0, and the pixel's own position is used.
            if (samplesPerPixel != 1 && f > 0)
            {
                // Whole coordinates are pixel centres, so the grid starts half a pixel lower. With
                // f = 2, stratum 3 is column 1, row 1, and both offsets are -0.5 + 1.5 / 2 = 0.25;
                // stratum 0 gives -0.25.
                x = x - 0.5f + (static_cast<float>(stratum % f) + 0.5f) / static_cast<float>(f);
                y = y - 0.5f + (static_cast<float>(stratum / f) + 0.5f) / static_cast<float>(f);
            }
            const float4 d = primaryRayDirection(x, y, info);
            // Row by row, matching the sizes set above. With alongView every segment gets the same
            // vector added to its start, so the segments are parallel and equally long; otherwise
            // each follows its own pixel's direction.
            const u64 idx = u64(j) * u64(resolution.x) + u64(i);
            (*from)[idx] = position + d * near;
            (*to)[idx] = alongView ? (*from)[idx] + info.m_viewDir * (far - near) : position + d * far;
        }
    }
}

float2 sampleBladeAperture(int blades, const float2& sample, RandomNumberGenBase* gen)
{
    return cl::CameraRays_sampleBladeAperture(blades, sample, gen->getFloat());
}

float2 lensPoint(int blades, const float2& sample, RandomNumberGenBase* gen)
{
    // The extra number is drawn for the bladed shape alone. Going from 2 blades to 3 therefore
    // also shifts whatever the caller draws from gen afterwards.
    return blades > 2 ? sampleBladeAperture(blades, sample, gen) : cl::getRandomUnitDiskImpl(sample.x, sample.y);
}

void thinLensRay(float4& origin, float4& dir, const CameraInfo& info, const float4& position, const float4& view,
                 float near, float lensRadius, const float2& lensSample, int blades, RandomNumberGenBase* gen)
{
    // lensPoint works on a unit lens, so the radius is applied here, once, before the kernel sees
    // the point.
    const float2 l = lensPoint(blades, lensSample, gen) * lensRadius;
    cl::CameraRays_thinLensRay(&origin, &dir, info, position, view, near, l);
}

void tiltedThinLensRay(float4& origin, float4& dir, const CameraInfo& info, const float4& position,
                       const float4& view, float near, float lensRadius, const float2& lensSample, int blades,
                       float tiltRadians, RandomNumberGenBase* gen)
{
    const float2 l = lensPoint(blades, lensSample, gen) * lensRadius;
    cl::CameraRays_tiltedThinLensRay(&origin, &dir, info, position, view, near, l, tiltRadians);
}

CameraRayParams cameraRayParams(const Camera& camera, float t)
{
    CameraRayParams p{};
    p.m_position = camera.getPositionAtTime(t);
    p.m_view = camera.getViewAtTime(t);
    p.m_up = camera.getUpAtTime(t);
    p.m_lensShift = make_float2(camera.getLensShift().x, camera.getLensShift().y);
    p.m_tiltCorrection = make_float2(camera.getTiltCorrection().x, camera.getTiltCorrection().y);
    p.m_mode = static_cast<int>(camera.getType());
    // Six square faces cover the full sphere when each spans 90 degrees, so the camera's own field
    // of view is ignored in these two modes. The stored value is in radians: 90 becomes about
    // 1.571.
    const bool cube = p.m_mode == CAMERA_MODE_CUBEMAP || p.m_mode == CAMERA_MODE_CUBEMAP_STEREO;
    p.m_fov = (cube ? 90.f : camera.getFov()) * kPi / 180.f;
    p.m_near = camera.getNear();
    p.m_far = camera.getFar();
    p.m_orthoWidth = camera.getOrthoWidth();
    p.m_orthoHeight = camera.getOrthoHeight();
    p.m_ipd = camera.getIpd();
    return p;
}

CameraInfo cameraRayInfo(const CameraRayParams& params, const int2& frameSize)
{
    // The faces share the frame's width, and the frame must describe one face: a 6144 wide cube
    // map gives 1024, as does a 12288 wide stereo one. The division drops any remainder, and the
    // height stays as it is.
    int2 res = frameSize;
    if (params.m_mode == CAMERA_MODE_CUBEMAP)
        res.x /= 6;
    else if (params.m_mode == CAMERA_MODE_CUBEMAP_STEREO)
        res.x /= 12;
    return cl::CameraRays_makeViewInfo(params.m_view, params.m_up, params.m_fov, res);
}

CameraRay primaryRay(const CameraRayParams& params, const CameraInfo& info, const int2& frameSize, float px, float py,
                     int x, float ox, bool xflip, bool differentials)
{
    return cl::CameraRays_primaryRayWith(params, info, frameSize, px, py, x, ox, xflip ? 1 : 0, differentials ? 1 : 0);
}

void applyDepthOfField(CameraRay& ray, const Camera& camera, const CameraRayParams& params, const CameraInfo& info,
                       const float2& lensSample, RandomNumberGenBase* gen)
{
    // Written as a negated comparison so that a NaN radius leaves too. Leaving here draws nothing
    // from gen. The angle is read from the camera, in degrees, because params.m_fov holds radians
    // and a fixed 90 degrees for the cube maps.
    if (!(camera.getLensr() > 0.f) || camera.getFov() == 360.f)
        return;
    // Both branches rebuild the ray from the position and view in params, so these must come from
    // the same shutter time as the ray passed in.
    if (camera.getLensTilt() != 0.f)
        tiltedThinLensRay(ray.m_origin, ray.m_dir, info, params.m_position, params.m_view, params.m_near,
                          camera.getLensr(), lensSample, camera.getNBlades(), camera.getLensTiltRadians(), gen);
    else
        thinLensRay(ray.m_origin, ray.m_dir, info, params.m_position, params.m_view, params.m_near,
                    camera.getLensr(), lensSample, camera.getNBlades(), gen);
}

float rayDiskIntersect(const float4& disk, const float4& normal, const float4& from, const float4& to)
{
    return cl::CameraRays_rayDiskIntersect(disk, normal, from, to);
}

float rayCapsuleIntersect(const float4& a0, const float4& a1, const float4& from, const float4& to, float4* normal)
{
    return cl::CameraRays_rayCapsuleIntersect(a0, a1, from, to, normal);
}

void closestPointsOnSegments(const float4& a0, const float4& a1, const float4& b0, const float4& b1, float* s,
                             float* t)
{
    cl::CollideUtils_closestPointsOnSegments(a0, a1, b0, b1, s, t);
}

float raySphereIntersect(const float4& centre, float radius, const float4& from, const float4& to)
{
    return cl::CameraRays_raySphereIntersect(centre, radius, from, to);
}

float Plane::rayParameter(const float4& plane, const float4& from, const float4& to)
{
    return cl::CameraRays_planeRayParameter(plane, from, to);
}
}  // namespace Orvell
