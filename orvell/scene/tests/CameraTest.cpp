// The host camera: defaults, frame at a shutter time, matrices and projection, comparison and
// the stream record of every version.
#include <orvell/scene/Camera.h>

#include <orvellcommon/serialization/stream/DataStream.h>

#include "ClTestEnvironment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace Orvell;

namespace
{
// The tolerance is absolute here, whatever the size of the expected value, and w is ignored.
void expectXyzNear(const float4& v, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// Exact and with w, for values that are stored or copied without rounding.
void expectF4Eq(const float4& v, float x, float y, float z, float w)
{
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.z, z);
    EXPECT_EQ(v.w, w);
}

// Keeps the flags of each notification in order of arrival, so a test can check both how many came
// and what they carried.
class FlagObserver : public Observer
{
public:
    FlagObserver() : Observer(NODE_SCENE) {}
    void update(s32 flags) override { m_flags.push_back(flags); }
    std::vector<s32> m_flags;
};

// A camera with every record field set to something other than its default.
void setAllFields(Camera& c)
{
    // The w of 4 has no part in a direction, but the record tests compare raw bytes and would
    // notice if it were lost.
    c.setLookAt(make_float4(1.f, 2.f, 3.f, 4.f));
    c.setUp(make_float4(0.f, 0.f, 1.f, 0.f));
    // Axis and angle go in; the record keeps the resulting quaternion.
    c.setRotation(make_float4(0.f, 1.f, 0.f, 0.f), 0.3f);
    c.setTranslation(make_float4(5.f, 6.f, 7.f, 0.f));
    c.setFov(45.f);
    c.setViewPortHeight(2.f);
    c.setNear(0.5f);
    c.setFar(99.f);
    c.setScale(0.75f);
    c.setLensr(0.02f);
    c.setLensTilt(12.f);
    c.setLensShift(make_float4(0.1f, 0.2f, 0.f, 0.f));
    c.setTiltCorrection(make_float4(0.3f, 0.4f, 0.f, 0.f));
    c.setShutterInterval(0.5f);
    c.setType(3);
    c.setOrthoWidth(4.f);
    c.setOrthoHeight(3.f);
    c.setNBlades(6);
    c.setIpd(0.07f);
    c.setLinearMotion(make_float4(1.f, 0.f, 0.f, 0.f));
    c.setAngularMotion(make_float4(0.f, 1.f, 0.f, 0.5f));
    c.setSensorSize(make_float2(36.f, 24.f));
}

// Reads 'bytes' with the given version; returns the bytes consumed.
u64 readRecord(Camera& c, const std::vector<char>& bytes, s32 version)
{
    // The stream gets the exact byte count, so a record that is too short ends in an error instead
    // of reading past the vector. In that case the position is not returned.
    DataStream in(bytes.data(), bytes.size());
    c.read(&in, version);
    return in.getPosition();
}
}  // namespace

TEST(Camera, NewCameraHoldsTheDefaults)
{
    Camera c;
    EXPECT_EQ(c.getNodeType(), NODE_CAMERA);
    EXPECT_STREQ(c.getName(), "");
    const CameraData d = c.getCameraData();
    // A vector relative to the eye, not a point: with the default translation the camera looks at
    // (0, 0, 2.5).
    expectF4Eq(d.m_lookAt, 0.f, 0.f, -1.f, 0.f);
    expectF4Eq(d.m_up, 0.f, 1.f, 0.f, 0.f);
    // The identity quaternion.
    expectF4Eq(d.m_rotation, 0.f, 0.f, 0.f, 1.f);
    expectF4Eq(d.m_translation, 0.f, 0.f, 3.5f, 0.f);
    EXPECT_EQ(d.m_fov, 30.f);
    EXPECT_EQ(d.m_viewPortHeight, 1.f);
    EXPECT_EQ(d.m_near, 0.01f);
    EXPECT_EQ(d.m_far, 10000.f);
    EXPECT_EQ(d.m_scale, 1.f);
    EXPECT_EQ(d.m_lensr, 0.f);
    EXPECT_EQ(d.m_lensTilt, 0.f);
    expectF4Eq(d.m_lensShift, 0.f, 0.f, 0.f, 0.f);
    expectF4Eq(d.m_tiltCorrection, 0.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(d.m_shutterInterval, 0.f);
    EXPECT_EQ(d.m_isOrthographic, 0u);
    EXPECT_EQ(d.m_orthoWidth, 1.f);
    EXPECT_EQ(d.m_orthoHeight, 1.f);
    EXPECT_EQ(d.m_nBlades, 0);
    EXPECT_EQ(d.m_ipd, 0.063f);
    expectF4Eq(d.m_linearMotion, 0.f, 0.f, 0.f, 0.f);
    // Axis x with a rate of 0 in w, so a new camera does not turn.
    expectF4Eq(d.m_angularMotion, 1.f, 0.f, 0.f, 0.f);
    // This -1 also remains after reading a record that has no sensor size, as the tests of older
    // versions expect.
    EXPECT_EQ(d.m_sensorSize.x, -1.f);
    EXPECT_EQ(d.m_sensorSize.y, -1.f);
    // Padding is zero, so that the stored record is deterministic.
    EXPECT_EQ(d.m_pad0, 0.f);
    EXPECT_EQ(d.m_padd0, 0.f);
    EXPECT_EQ(d.m_padd1, 0.f);
    EXPECT_EQ(d.m_padEnd.x, 0.f);
    EXPECT_EQ(d.m_padEnd.y, 0.f);

    FlagObserver o;
    c.addObserver(&o);
    // The single entry expected below would become two if the setter notified as well.
    c.setFov(50.f);  // setters notify nobody
    c.notify(-1);
    // The observer receives 128 and not the -1 given to notify.
    EXPECT_EQ(o.m_flags, std::vector<s32>{128});
}

TEST(Camera, FrameWithoutMotionIsTheSameAtEveryTime)
{
    Camera c;
    c.setRotation(make_float4(1.f, 1.f, 0.f, 0.f), 0.8f);
    c.setTranslation(make_float4(1.f, -2.f, 4.f, 0.f));
    c.setLookAt(make_float4(0.5f, 0.f, -3.f, 0.f));
    // The world look-at point: the stored vector turned by the rotation, then moved by the
    // translation. Without motion this must hold at any time, including 7, far outside the unit
    // interval.
    const float4 expected = qtRotate(c.getRotation(), c.getLookAt()) + c.getTranslation();
    for (float t : {0.f, 0.25f, 1.f, 7.f})
    {
        const float4 l = c.getLookAtAtTime(t);
        expectXyzNear(l, expected.x, expected.y, expected.z);
        expectXyzNear(c.getPositionAtTime(t), 1.f, -2.f, 4.f);
        EXPECT_EQ(c.getPositionAtTime(t).w, 0.f);
    }
}

TEST(Camera, LinearMotionAndScaleMoveTheEye)
{
    Camera c;  // eye (0, 0, 3.5), look-at point (0, 0, 2.5)
    c.setLinearMotion(make_float4(1.f, 0.f, 0.f, 0.f));
    // The offset is motion times time: 1 * 0.5 in x, for the eye and the look-at point alike.
    expectXyzNear(c.getPositionAtTime(0.5f), 0.5f, 0.f, 3.5f);
    expectXyzNear(c.getLookAtAtTime(0.5f), 0.5f, 0.f, 2.5f);
    c.setScale(2.f);
    // Scale stretches the distance from the look-at point, which stays in place: 2.5 + 2 * 1 =
    // 4.5. With scale 0.5 the eye comes to 2.5 + 0.5 * 1 = 3.
    expectXyzNear(c.getPositionAtTime(0.5f), 0.5f, 0.f, 4.5f);
    c.setScale(0.5f);
    expectXyzNear(c.getPositionAtTime(0.f), 0.f, 0.f, 3.f);

    // Angular motion: a quarter turn about y per unit of time turns the view from -z to -x.
    Camera a;
    a.setAngularMotion(make_float4(0.f, 1.f, 0.f, 1.5707964f));
    // The turned vector (-1, 0, 0) plus the eye (0, 0, 3.5). The up vector is the axis itself and
    // stays as it is.
    expectXyzNear(a.getLookAtAtTime(1.f), -1.f, 0.f, 3.5f);
    expectXyzNear(a.getUpAtTime(1.f), 0.f, 1.f, 0.f);
}

TEST(Camera, LookAtPointAndTypes)
{
    Camera c;
    c.setRotation(make_float4(0.f, 0.f, 1.f, 0.f), 1.1f);
    c.setTranslation(make_float4(2.f, 3.f, 4.f, 0.f));
    // Takes a world point and has to undo the current translation and rotation to get the stored
    // vector. Rotation and translation are therefore set first; changing them afterwards would
    // move the point.
    c.setLookAtPoint(make_float4(-1.f, 5.f, 0.f, 0.f));
    expectXyzNear(c.getLookAtAtTime(0.f), -1.f, 5.f, 0.f);

    c.setOrtho(true);
    EXPECT_TRUE(c.isOrthographic());
    // Type and orthographic state share one field, and isOrthographic tests for one value rather
    // than for nonzero.
    c.setType(4);
    EXPECT_EQ(c.getType(), 4u);
    EXPECT_FALSE(c.isOrthographic());
    c.setOrtho(false);
    // Switching ortho off gives type 0; the earlier type 4 does not come back.
    EXPECT_EQ(c.getType(), 0u);
}

TEST(Camera, ViewProjectionAndProjectPoint)
{
    Camera c;  // eye (0, 0, 3.5) looking down -z
    const Matrix4x4 v = c.getViewMatrix();
    expectXyzNear(mt4x4Mul1(v, make_float4(0.f, 0.f, 3.5f, 1.f)), 0.f, 0.f, 0.f);
    // The view keeps the axes and moves the eye to the origin, so z becomes 0.5 - 3.5 = -3. Points
    // in front of the camera have negative z.
    expectXyzNear(mt4x4Mul1(v, make_float4(1.f, 2.f, 0.5f, 1.f)), 1.f, 2.f, -3.f);

    const uint2 res = {200, 100};
    // Half of the default 30 degree field of view.
    const float tanHalf = std::tan(15.f / 180.f * 3.14159265f);
    const Matrix4x4 p = c.getProjectionMatrix(res);
    // The field of view is vertical, so x is divided by the aspect ratio 200 / 100: about 1.866
    // against 3.732 for y.
    EXPECT_NEAR(p.m_row[0].x, 100.f / (200.f * tanHalf), 1e-4f);
    EXPECT_NEAR(p.m_row[1].y, 1.f / tanHalf, 1e-4f);
    EXPECT_NEAR(p.m_row[2].z, -(10000.f + 0.01f) / (10000.f - 0.01f), 1e-6f);
    // This entry puts the negated view-space z into w, the depth by which projectPoint divides.
    EXPECT_EQ(p.m_row[3].z, -1.f);
    EXPECT_EQ(p.m_row[3].w, 0.f);

    // A point on the view axis projects to the image centre; one on the top edge of the view
    // to y = 1.
    float4 viewSpace;
    const float4 centre = c.projectPoint(make_float4(0.f, 0.f, -6.5f, 0.f), res, &viewSpace);
    // The output argument gets the point before projection: -6.5 - 3.5 = -10. It may be null, as
    // in the call for the top edge.
    expectXyzNear(viewSpace, 0.f, 0.f, -10.f);
    EXPECT_NEAR(centre.x, 0.f, 1e-6f);
    EXPECT_NEAR(centre.y, 0.f, 1e-6f);
    EXPECT_EQ(centre.w, 1.f);
    // At depth 10 the upper edge of the view lies at 10 * tanHalf, about 2.68, which becomes
    // exactly 1 after the division, apart from rounding.
    const float4 top = c.projectPoint(make_float4(0.f, 10.f * tanHalf, -6.5f, 0.f), res, nullptr);
    EXPECT_NEAR(top.y, 1.f, 1e-5f);

    c.setOrtho(true);
    const Matrix4x4 o = c.getProjectionMatrix(res);
    // The orthographic box has the size of the perspective view at the near plane: 0.268 * 0.01,
    // about 0.00268. The matrix entries are therefore large, about 373 and 187, which explains the
    // wide tolerance of 0.1.
    const float topPlane = tanHalf * 0.01f;
    EXPECT_NEAR(o.m_row[1].y, 1.f / topPlane, 1e-1f);
    EXPECT_NEAR(o.m_row[0].x, 1.f / (topPlane * 2.f), 1e-1f);
    EXPECT_EQ(o.m_row[3].w, 1.f);
    EXPECT_NEAR(o.m_row[2].z, 2.f / (0.01f - 10000.f), 1e-9f);
}

TEST(Camera, PixelScaleIsPlaneHeightSquaredOverDiagonalSquared)
{
    Camera c;
    c.setFov(60.f);
    // The last size squares to 1e10 per side, which does not fit in 32-bit integers.
    const int2 sizes[] = {{640, 480}, {1, 1}, {100000, 100000}};
    for (const int2& r : sizes)
    {
        const double h = 2.0 * std::tan(30.0 / 180.0 * 3.14159265358979);
        // For 640 by 480 this is 1.3333 / 640000, about 2.08e-6, hence a tolerance relative to the
        // expected value.
        const double expected = h * h / (double(r.x) * r.x + double(r.y) * r.y);
        EXPECT_NEAR(c.getPixelScale(r), expected, expected * 1e-5) << r.x;
    }
}

TEST(Camera, InequalityLooksAtThePlacementAndLensOnly)
{
    Camera a, b;
    EXPECT_FALSE(a != b);
    b.setNear(1.f);
    b.setType(1);
    b.setIpd(1.f);
    // Near plane, type and eye distance do not count as a difference, so equality under this
    // operator does not mean equal records.
    EXPECT_FALSE(a != b);
    b.setLensTilt(1.f);
    EXPECT_TRUE(a != b);
    Camera n;
    n.setFov(std::numeric_limits<float>::quiet_NaN());
    // The fields are compared as floats, so a NaN differs even from itself; a byte comparison
    // would report equality.
    EXPECT_TRUE(n != n);
    Camera s;
    s.setTiltCorrection(make_float4(0.f, 0.f, 0.f, 1.f));
    EXPECT_TRUE(a != s);
}

TEST(Camera, RecordRoundTripsByteForByte)
{
    Camera src;
    setAllFields(src);
    DataStream out;
    src.write(&out);
    ASSERT_EQ(out.getPosition(), 208u);
    CameraData d = src.getCameraData();
    // Comparing raw bytes works because padding has fixed content, which NewCameraHoldsTheDefaults
    // checks.
    EXPECT_EQ(std::memcmp(out.getData(), &d, 208), 0);

    std::vector<char> bytes(out.getData(), out.getData() + 208);
    bytes[88] = 7;  // padding travels as it is
    Camera dst;
    EXPECT_EQ(readRecord(dst, bytes, 12), 208u);
    d = dst.getCameraData();
    EXPECT_EQ(std::memcmp(bytes.data(), &d, 208), 0);
    EXPECT_STREQ(dst.getName(), "");
}

TEST(Camera, OlderRecordVersions)
{
    Camera src;
    setAllFields(src);
    const CameraData full = src.getCameraData();

    // Versions 7 to 11: the first 192 bytes; no sensor size.
    std::vector<char> v11(reinterpret_cast<const char*>(&full), reinterpret_cast<const char*>(&full) + 192);
    // A new camera, so the sensor size checked below is the default that the read left alone.
    Camera c11;
    EXPECT_EQ(readRecord(c11, v11, 11), 192u);
    CameraData d = c11.getCameraData();
    EXPECT_EQ(std::memcmp(&d, &full, 192), 0);
    EXPECT_EQ(d.m_sensorSize.x, -1.f);
    EXPECT_EQ(d.m_sensorSize.y, -1.f);

    // Versions 0 to 6: absolute look-at point, eye, then the fields from m_up to m_ipd.
    std::vector<char> v6(168);
    const float4 lookAt = make_float4(4.f, 5.f, 6.f, 0.f), eye = make_float4(1.f, 1.f, 1.f, 0.f);
    std::memcpy(v6.data(), &lookAt, 16);
    std::memcpy(v6.data() + 16, &eye, 16);
    // Bytes 16 to 151 of the current record, so 32 + 136 = 168 in total. They include the
    // translation (5, 6, 7), but the read must take the eye (1, 1, 1) instead.
    std::memcpy(v6.data() + 32, reinterpret_cast<const char*>(&full) + 16, 136);
    Camera c6;
    // Set before the read, to show that a field which the old record lacks keeps its value.
    c6.setLinearMotion(make_float4(0.f, 2.f, 0.f, 0.f));
    EXPECT_EQ(readRecord(c6, v6, 6), 168u);
    d = c6.getCameraData();
    // Look-at point minus eye: (4 - 1, 5 - 1, 6 - 1).
    expectF4Eq(d.m_lookAt, 3.f, 4.f, 5.f, 0.f);
    expectF4Eq(d.m_translation, 1.f, 1.f, 1.f, 0.f);
    EXPECT_EQ(std::memcmp(&d.m_up, &full.m_up, 32), 0);  // up and rotation
    // From m_fov at byte 64 up to the end of m_ipd at byte 152.
    EXPECT_EQ(std::memcmp(&d.m_fov, &full.m_fov, 152 - 64), 0);
    expectF4Eq(d.m_linearMotion, 0.f, 2.f, 0.f, 0.f);  // not in the old record: kept
    expectF4Eq(d.m_angularMotion, 1.f, 0.f, 0.f, 0.f);
    EXPECT_EQ(d.m_sensorSize.x, -1.f);

    // Look-at point equal to the eye: a zero look-at vector.
    std::memcpy(v6.data(), &eye, 16);
    Camera same;
    // Version 0 takes the same path as version 6. The zero difference must be stored as it is,
    // without a normalisation that would divide by zero.
    readRecord(same, v6, 0);
    expectF4Eq(same.getLookAt(), 0.f, 0.f, 0.f, 0.f);
}

TEST(Camera, TruncatedRecordLeavesTheCameraUnchanged)
{
    Camera src;
    setAllFields(src);
    const CameraData d = src.getCameraData();
    // 150 bytes is less than any of the three layouts needs: 208, 192 and 168.
    const std::vector<char> bytes(reinterpret_cast<const char*>(&d), reinterpret_cast<const char*>(&d) + 150);
    for (s32 version : {12, 11, 6})
    {
        Camera c;
        EXPECT_OV_ERROR(readRecord(c, bytes, version), 5);
        EXPECT_FALSE(c != Camera());
        // Checked separately, because the inequality above covers placement and lens but no sensor
        // size.
        EXPECT_EQ(c.getCameraData().m_sensorSize.x, -1.f);
    }
}
