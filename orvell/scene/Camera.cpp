/*
 * Builds view and projection matrices, projected points and a pixel measure from one camera
 * record, which the stream functions store and load as raw bytes. The look-at point is held
 * relative to the translation with the rotation undone, so setLookAtPoint depends on both being
 * set first. Frame queries pass the record and a shutter time to the kernel functions; the view
 * matrix uses time 0, and projectPoint applies view, projection and the divide in turn.
 */
#include <orvell/scene/Camera.h>

#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cstring>

namespace Orvell
{
namespace
{
constexpr float kPi = 3.14159265358979f;

// All four components count, w included. A NaN equals nothing, so a camera holding one differs
// even from itself, while 0 and -0 count as equal.
bool differs(const float4& a, const float4& b)
{
    return !(a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w);
}
}  // namespace

Camera::Camera() : Observable(NODE_CAMERA, "", CHANGE_CAMERA)
{
    // write and getCameraData hand out the record with its padding, which setDefaults does not
    // touch; without this, indeterminate bytes would reach the stream.
    std::memset(static_cast<void*>(&m_data), 0, sizeof(m_data));
    setDefaults();
}

void Camera::setDefaults()
{
    // An offset from the translation, not a world point: with the eye at (0, 0, 3.5) the camera
    // looks at (0, 0, 2.5).
    m_data.m_lookAt = make_float4(0.f, 0.f, -1.f, 0.f);
    m_data.m_up = make_float4(0.f, 1.f, 0.f, 0.f);
    m_data.m_rotation = qtGetIdentity();
    m_data.m_translation = make_float4(0.f, 0.f, 3.5f, 0.f);
    m_data.m_fov = 30.f;
    m_data.m_viewPortHeight = 1.f;
    m_data.m_near = 0.01f;
    m_data.m_far = 10000.f;
    m_data.m_scale = 1.f;
    m_data.m_lensr = 0.f;
    m_data.m_lensTilt = 0.f;
    m_data.m_lensShift = make_float4(0.f, 0.f, 0.f, 0.f);
    m_data.m_tiltCorrection = make_float4(0.f, 0.f, 0.f, 0.f);
    m_data.m_shutterInterval = 0.f;
    m_data.m_isOrthographic = TYPE_PERSPECTIVE;
    m_data.m_orthoWidth = 1.f;
    m_data.m_orthoHeight = 1.f;
    m_data.m_nBlades = 0;
    m_data.m_ipd = 0.063f;
    m_data.m_linearMotion = make_float4(0.f, 0.f, 0.f, 0.f);
    m_data.m_angularMotion = make_float4(1.f, 0.f, 0.f, 0.f);
    m_data.m_sensorSize = make_float2(-1.f, -1.f);
}

void Camera::setLookAtPoint(const float4& p)
{
    // Uses the current translation and rotation, so changing either afterwards moves the world
    // point. With the defaults, p = (0, 0, 0) is stored as (0, 0, -3.5).
    m_data.m_lookAt = qtRotate(qtInvert(m_data.m_rotation), p - m_data.m_translation);
}

float Camera::getFovRadians() const
{
    return m_data.m_fov / 180.f * kPi;
}

float Camera::getLensTiltRadians() const
{
    return m_data.m_lensTilt / 180.f * kPi;
}

float4 Camera::getLookAtAtTime(float t) const
{
    return cl::Camera_getLookAt(&m_data, t);
}

float4 Camera::getPositionAtTime(float t) const
{
    float4 p = cl::Camera_getPos(&m_data, t);
    p.w = 0.f;
    return p;
}

float4 Camera::getUpAtTime(float t) const
{
    return cl::Camera_getUp(&m_data, t);
}

float4 Camera::getViewAtTime(float t) const
{
    float4 v = cl::Camera_getView(&m_data, t);
    v.w = 0.f;
    return v;
}

Matrix4x4 Camera::getViewMatrix() const
{
    const float4 eye = getPositionAtTime(0.f);
    const float4 up = getUpAtTime(0.f);
    // The z axis points from the target back to the eye, so the camera looks down -z.
    float4 z = normalize3(-getViewAtTime(0.f));
    // Needs an up vector that is not parallel to the view, or the cross product has no direction.
    // The y axis is then rebuilt from z and x, so up need not be perpendicular.
    float4 x = normalize3(cross3(up, z));
    float4 y = normalize3(cross3(z, x));
    x.w = 0.f;
    y.w = 0.f;
    z.w = 0.f;
    const Matrix4x4 r = mt4x4Set(x, y, z, make_float4(0.f, 0.f, 0.f, 1.f));
    const Matrix4x4 t = mt4x4Set(make_float4(1.f, 0.f, 0.f, -eye.x), make_float4(0.f, 1.f, 0.f, -eye.y),
                                 make_float4(0.f, 0.f, 1.f, -eye.z), make_float4(0.f, 0.f, 0.f, 1.f));
    // Moves the eye to the origin first and then turns: for an eye at (0, 0, 3.5) looking down -z,
    // the world origin lands at (0, 0, -3.5).
    return mt4x4Mul(r, t);
}

Matrix4x4 Camera::getProjectionMatrix(const uint2& resolution) const
{
    const float w = float(resolution.x);
    const float h = float(resolution.y);
    const float n = m_data.m_near;
    const float f = m_data.m_far;
    const float tanHalf = std::tan(getFovRadians() / 2.f);
    if (!isOrthographic())
    {
        // The field of view is vertical, and width only narrows the x factor. Depth -n maps to -1
        // and -f to 1 after the divide by w, which is -z.
        return mt4x4Set(make_float4(h / (w * tanHalf), 0.f, 0.f, 0.f), make_float4(0.f, 1.f / tanHalf, 0.f, 0.f),
                        make_float4(0.f, 0.f, -(f + n) / (f - n), -2.f * f * n / (f - n)),
                        make_float4(0.f, 0.f, -1.f, 0.f));
    }
    // With the default near plane 0.01 and 30 degrees, the half height is about 0.00268; the
    // stored ortho width and height are not used.
    const float top = tanHalf * n;
    const float right = top * w / h;
    const float bottom = -top;
    const float left = -right;
    return mt4x4Set(make_float4(2.f / (right - left), 0.f, 0.f, -(right + left) / (right - left)),
                    make_float4(0.f, 2.f / (top - bottom), 0.f, -(top + bottom) / (top - bottom)),
                    make_float4(0.f, 0.f, 2.f / (n - f), (n + f) / (n - f)), make_float4(0.f, 0.f, 0.f, 1.f));
}

float4 Camera::projectPoint(const float4& point, const uint2& resolution, float4* viewSpaceOut) const
{
    const float4 v = mt4x4Mul1(getViewMatrix(), make_float4(point.x, point.y, point.z, 1.f));
    if (viewSpaceOut != nullptr)
        *viewSpaceOut = v;
    const float4 c = mt4x4Mul1(getProjectionMatrix(resolution), v);
    return c / float4(c.w);
}

float Camera::getPixelScale(const int2& resolution) const
{
    const float w = float(resolution.x);
    const float h = float(resolution.y);
    const float H = 2.f * std::tan(0.5f * getFovRadians());
    const float b = h / w;
    // The pixel count in integers (64-bit: large images do not wrap).
    const s64 pixels = s64(resolution.x) * s64(resolution.y);
    // The terms in b and the pixel count reduce to H * H / (w * w + h * h). For 300 x 400, b / (1
    // + b * b) is 0.48, and 0.48 / 120000 equals 1 / 500^2.
    return b / (1.f + b * b) * H * H / float(pixels);
}

bool Camera::operator!=(const Camera& other) const
{
    const CameraData& a = m_data;
    const CameraData& b = other.m_data;
    return differs(a.m_lookAt, b.m_lookAt) || differs(a.m_up, b.m_up) || differs(a.m_translation, b.m_translation) ||
           differs(a.m_rotation, b.m_rotation) || differs(a.m_lensShift, b.m_lensShift) ||
           differs(a.m_tiltCorrection, b.m_tiltCorrection) || !(a.m_fov == b.m_fov) || !(a.m_scale == b.m_scale) ||
           !(a.m_lensr == b.m_lensr) || !(a.m_lensTilt == b.m_lensTilt);
}

void Camera::write(StreamBase* stream) const
{
    // Raw memory, so a change to the layout of CameraData changes the stream format and needs its
    // own version branch in read.
    stream->write(&m_data, sizeof(m_data));
}

void Camera::read(StreamBase* stream, s32 version)
{
    // Read into a copy first: a stream that fails part way leaves the camera unchanged.
    CameraData data = m_data;
    if (version >= 12)
    {
        stream->read(&data, RECORD_SIZE);
    }
    else if (version >= 7)
    {
        stream->read(&data, RECORD_SIZE_V7);
        data.m_sensorSize = make_float2(-1.f, -1.f);
    }
    else
    {
        unsigned char old[RECORD_SIZE_V0];
        stream->read(old, sizeof(old));
        float4 lookAtPoint, eye;
        std::memcpy(&lookAtPoint, old, 16);
        std::memcpy(&eye, old + 16, 16);
        // Bytes 32 to 167 are the fields from m_up to m_ipd (record offsets 16 to 151).
        std::memcpy(reinterpret_cast<unsigned char*>(&data) + 16, old + 32, 136);
        // The old record holds two world points, while the look-at field is now an offset: look-at
        // (0, 0, 0) with eye (0, 0, 3.5) becomes (0, 0, -3.5).
        data.m_translation = eye;
        data.m_lookAt = lookAtPoint - eye;
    }
    m_data = data;
}
}  // namespace Orvell
