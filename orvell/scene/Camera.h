#pragma once

#include <orvell/ClKernels/host/CameraKernel.h>
#include <orvellcommon/base/Node.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
// The scene camera. Its whole state is the 208-byte camera record shared with the kernels
// (CameraData): the GPU world uploads it unchanged, the scene stream stores it. The camera frame
// at a shutter time comes from the same functions the kernels use. Setters store values as given
// and notify nobody; the caller notifies the observers (change flag CHANGE_CAMERA).
class Camera : public Observable
{
public:
    OV_DECLARE_ALLOCATOR(Camera)

    // Camera types held in the record's type field.
    enum Type : u32
    {
        TYPE_PERSPECTIVE = 0,
        TYPE_ORTHOGRAPHIC = 1,
        TYPE_LATLONG = 2,
        TYPE_LATLONG_STEREO = 3,
        TYPE_CUBEMAP = 4,
        TYPE_CUBEMAP_STEREO = 5,
        TYPE_FISHEYE = 6,
    };

    // Record sizes of the stream versions (see read).
    static constexpr u64 RECORD_SIZE = sizeof(CameraData);
    static constexpr u64 RECORD_SIZE_V7 = 192;
    static constexpr u64 RECORD_SIZE_V0 = 168;

    Camera();
    ~Camera() override = default;

    // Every field to its default; the padding words are zero from construction.
    void setDefaults();

    const float4& getLookAt() const { return m_data.m_lookAt; }
    void setLookAt(const float4& v) { m_data.m_lookAt = v; }
    // Stores the look-at point so that the world look-at point at time 0 becomes p.
    void setLookAtPoint(const float4& p);
    const float4& getUp() const { return m_data.m_up; }
    void setUp(const float4& v) { m_data.m_up = v; }
    const Quaternion& getRotation() const { return m_data.m_rotation; }
    void setRotation(const Quaternion& q) { m_data.m_rotation = q; }
    void setRotation(const float4& axis, float angle) { m_data.m_rotation = qtSet(axis, angle); }
    const float4& getTranslation() const { return m_data.m_translation; }
    void setTranslation(const float4& v) { m_data.m_translation = v; }
    float getFov() const { return m_data.m_fov; }
    float getFovRadians() const;
    void setFov(float v) { m_data.m_fov = v; }
    float getViewPortHeight() const { return m_data.m_viewPortHeight; }
    void setViewPortHeight(float v) { m_data.m_viewPortHeight = v; }
    float getNear() const { return m_data.m_near; }
    void setNear(float v) { m_data.m_near = v; }
    float getFar() const { return m_data.m_far; }
    void setFar(float v) { m_data.m_far = v; }
    float getScale() const { return m_data.m_scale; }
    void setScale(float v) { m_data.m_scale = v; }
    float getLensr() const { return m_data.m_lensr; }
    void setLensr(float v) { m_data.m_lensr = v; }
    float getLensTilt() const { return m_data.m_lensTilt; }
    float getLensTiltRadians() const;
    void setLensTilt(float v) { m_data.m_lensTilt = v; }
    const float4& getLensShift() const { return m_data.m_lensShift; }
    void setLensShift(const float4& v) { m_data.m_lensShift = v; }
    const float4& getTiltCorrection() const { return m_data.m_tiltCorrection; }
    void setTiltCorrection(const float4& v) { m_data.m_tiltCorrection = v; }
    float getShutterInterval() const { return m_data.m_shutterInterval; }
    void setShutterInterval(float v) { m_data.m_shutterInterval = v; }
    // The exposure time: the length of the shutter interval, over which motion blur is spread.
    float getExposure() const { return m_data.m_shutterInterval; }
    u32 getType() const { return m_data.m_isOrthographic; }
    void setType(int type) { m_data.m_isOrthographic = u32(type); }
    bool isOrthographic() const { return m_data.m_isOrthographic == TYPE_ORTHOGRAPHIC; }
    void setOrtho(bool ortho) { m_data.m_isOrthographic = ortho ? 1u : 0u; }
    float getOrthoWidth() const { return m_data.m_orthoWidth; }
    void setOrthoWidth(float v) { m_data.m_orthoWidth = v; }
    float getOrthoHeight() const { return m_data.m_orthoHeight; }
    void setOrthoHeight(float v) { m_data.m_orthoHeight = v; }
    int getNBlades() const { return m_data.m_nBlades; }
    void setNBlades(int v) { m_data.m_nBlades = v; }
    float getIpd() const { return m_data.m_ipd; }
    void setIpd(float v) { m_data.m_ipd = v; }
    void setLinearMotion(const float4& v) { m_data.m_linearMotion = v; }
    void setAngularMotion(const float4& v) { m_data.m_angularMotion = v; }
    const float2& getSensorSize() const { return m_data.m_sensorSize; }
    void setSensorSize(const float2& v) { m_data.m_sensorSize = v; }

    // A copy of the whole record, padding included.
    CameraData getCameraData() const { return m_data; }

    // The camera frame at shutter time t (the kernels' Camera_getLookAt, _getPos, _getUp).
    float4 getLookAtAtTime(float t) const;
    // w is 0.
    float4 getPositionAtTime(float t) const;
    float4 getUpAtTime(float t) const;
    // The vector from the position to the look-at point at time t (the kernels' Camera_getView),
    // exact however far the camera is from the origin.
    float4 getViewAtTime(float t) const;

    // Right-handed look-at view matrix at time 0.
    Matrix4x4 getViewMatrix() const;
    // Perspective projection, or for the orthographic type a box sized from the field of view at
    // the near plane.
    Matrix4x4 getProjectionMatrix(const uint2& resolution) const;
    // The point through view and projection, divided by w; viewSpaceOut (optional) receives the
    // view-space point.
    float4 projectPoint(const float4& point, const uint2& resolution, float4* viewSpaceOut) const;
    // Squared height of the image plane at unit distance over the squared image diagonal in pixels.
    float getPixelScale(const int2& resolution) const;

    // True when the placement, lens shift, tilt correction, field of view, scale, lens radius or
    // lens tilt differ (a NaN counts as different).
    bool operator!=(const Camera& other) const;

    // The record's 208 bytes as held.
    void write(StreamBase* stream) const override;
    // Version 12 and later: the whole record. 7 to 11: the first 192 bytes, sensor size (-1, -1).
    // 0 to 6: the old 168-byte layout (absolute look-at point, eye, then the fields from m_up to
    // m_ipd). A read that fails leaves the camera as it was.
    void read(StreamBase* stream, s32 version) override;

private:
    CameraData m_data;
};
}  // namespace Orvell
