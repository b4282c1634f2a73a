#include <orvell/world/worldrtpt/CameraPath.h>

#include <orvell/scene/Camera.h>
#include <orvellcommon/randomnumber/RandomNumberCmj.h>

namespace Orvell
{
CameraFrame cameraFrame(const Camera& camera, float t, const int2& frameSize)
{
    CameraFrame f;
    f.params = cameraRayParams(camera, t);
    f.info = cameraRayInfo(f.params, frameSize);
    f.unitView = cl::CameraRays_unitView(&f.params);
    return f;
}

bool makeCameraPath(const Camera& camera, float shutterTime, const int2& frameSize, int x, int row, int passIndex,
                    const Option& option, const FilterSample& filter, RandomNumberGenBase* gen,
                    const Stratified2D& stratified, float4& pixel, CameraPath* out, const CameraFrame* still,
                    bool differentials)
{
    // One time per camera ray: the camera's frame and the scene the ray meets are taken at the
    // same moment of the shutter, so that a camera and a shape moving alike keep their places.
    const float shutter = camera.getShutterInterval();
    const float u = shutter != 0.f ? drawFloat(gen) : 0.f;
    const float tc = u * shutter;
    CameraFrame moving;
    if (still == nullptr || shutter != 0.f)
        moving = cameraFrame(camera, tc, frameSize);
    const CameraFrame& frame = still == nullptr || shutter != 0.f ? moving : *still;
    const CameraRayParams& params = frame.params;
    const CameraInfo& info = frame.info;

    if (option.m_stage == 0)
    {
        const float u = drawFloat(gen);
        pixel = pixel + make_float4(u, u, u, 1.f);
        return false;
    }

    float2 o = make_float2(0.f, 0.f);
    if (option.m_aa)
    {
        const float2 u = drawFloat2(gen);
        o = make_float2(u.x - 0.5f, u.y - 0.5f);
    }
    if (option.m_aaCellSize >= 2 && stratified)
    {
        const float2 s = stratified(passIndex, option.m_aaCellSize);
        o = make_float2(s.x - 0.5f, s.y - 0.5f);
    }
    if (filter)
    {
        const float2 u = drawFloat2(gen);
        o = filter(u.x, u.y);
    }

    const float px = float(option.m_xFlip ? frameSize.x - 1 - x : x) + o.x;
    const float py = float(option.m_yFlip ? frameSize.y - 1 - row : row) + o.y;
    // Written in place: the path keeps the ray with its differentials.
    CameraRay& primary = out->primary;
    cl::CameraRays_primaryRayInto(&primary, &params, &info, frame.unitView, frameSize, px, py, x, o.x,
                                  option.m_xFlip != 0 ? 1 : 0, differentials ? 1 : 0);
    if (!primary.m_valid)
        return false;
    if (camera.getLensr() > 0.f && camera.getFov() != 360.f)
    {
        const float2 s = stratified ? stratified(passIndex, option.m_aaCellSize) : drawFloat2(gen);
        applyDepthOfField(primary, camera, params, info, s, gen);
    }
    // Camera values that give no ray the casters take (a position at the limits of the float
    // range) give the pixel no sample.
    if (!cl::RayCastUtils_isCastablePoint(primary.m_origin) || !cl::RayCastUtils_isCastablePoint(primary.m_dir))
        return false;

    // The number after the camera's own ones is passed over, so that the path's later numbers
    // stay where they are.
    drawSkip(gen);
    out->shadingTime = tc;
    float time = shutterTime != 0.f ? tc / shutterTime : 0.f;
    if (!(time > 0.f))
        time = 0.f;
    else if (time > 1.f)
        time = 1.f;

    out->px = px;
    out->py = py;
    out->ray.org = primary.m_origin;
    out->ray.dir = primary.m_dir;
    out->ray.tnear = 0.f;
    out->ray.tfar = primary.m_far;
    out->ray.time = time;
    out->ray.mask = kMaskCamera;
    out->ray.hit = false;
    out->ray.shape = -1;
    out->ray.primitive = -1;
    return true;
}
}  // namespace Orvell
