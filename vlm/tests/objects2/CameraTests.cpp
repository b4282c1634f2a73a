/*
 * Checks how a camera keeps its position, target, up vector and transform consistent, and which
 * values its setters refuse. The two main setters work in opposite directions: look-at builds the
 * transform from the three points, and setting the transform derives the points from the matrix,
 * each announcing its own input first. Properties are read straight from the node rather than
 * through the query interface. The refusal tests for the view and transform setters also confirm
 * that the stored state still has its defaults, so a partial write would show.
 */
#include <cfloat>
#include <cmath>
#include <limits>

#include "ObjectsFixture.h"

using VelkorLumetra::float2;
using VelkorLumetra::float3;
using VelkorLumetra::matrix;

namespace {

// Gives each test a fresh camera node, made after the base SetUp because MakeNode belongs to the
// base fixture. The helpers read the node on each call, so they return the current state and not a
// copy from an earlier step.
class Camera : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    camera = MakeNode(NodeTypes::Camera);
  }
  float3 F3(HalvexSG::PropertyKey key) { return Stored<float3>(camera, key); }
  matrix Transform() { return Stored<matrix>(camera, VLM_CAMERA_TRANSFORM); }

  HalvexSG::Node* camera = nullptr;
};

// Also demands a w of exactly 0, so it suits points, directions and linear motion but not angular
// motion, which keeps its fourth argument in w.
void ExpectXyz(const float3& v, float x, float y, float z) {
  EXPECT_FLOAT_EQ(v.x, x);
  EXPECT_FLOAT_EQ(v.y, y);
  EXPECT_FLOAT_EQ(v.z, z);
  EXPECT_EQ(v.w, 0.0f);
}

TEST_F(Camera, NewCameraHasItsDefaults) {
  EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_FOCAL_LENGTH), 35.0f);
  EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_FSTOP), FLT_MAX);
  ExpectXyz(F3(VLM_CAMERA_POSITION), 0, 0, 3.5f);
  ExpectXyz(F3(VLM_CAMERA_LOOKAT), 0, 0, -1);
  ExpectXyz(F3(VLM_CAMERA_UP), 0, 1, 0);
  EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_NEAR_PLANE), 0.01f);
  EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_FAR_PLANE), 10000.0f);
  // A new camera's transform is the identity although its position is (0, 0, 3.5): the two agree
  // only once look-at or a transform has been set.
  EXPECT_TRUE(SameMatrix(Transform(), matrix()));
}

TEST_F(Camera, LookAtStoresPointsThenTransform) {
  // Looking from the origin along -z with y up is the view whose matrix is the identity.
  ASSERT_EQ(vlmCameraLookAt(camera, 0, 0, 0, 0, 0, -1, 0, 1, 0), VLM_SUCCESS);
  EXPECT_TRUE(SameMatrix(Transform(), matrix()));
  EXPECT_EQ(ChangedKeys(camera),
            (std::vector<unsigned>{VLM_CAMERA_POSITION, VLM_CAMERA_LOOKAT, VLM_CAMERA_UP, VLM_CAMERA_TRANSFORM}));

  // The up vector is stored as given (neither normalised nor made orthogonal); the right axis
  // is unit length and orthogonal to view and up.
  ASSERT_EQ(vlmCameraLookAt(camera, 1, 2, 3, 1, 2, -7, 0, 2, 1), VLM_SUCCESS);
  // Position (1, 2, 3) and target (1, 2, -7) give the view (0, 0, -10). Its cross product with the
  // up vector (0, 2, 1) is (20, 0, 0), which at unit length is the right axis (1, 0, 0) in row 0.
  // Row 1 holds up, row 2 the backward axis and row 3 the position.
  const matrix m = Transform();
  EXPECT_FLOAT_EQ(m.m[0][0], 1.0f);
  EXPECT_FLOAT_EQ(m.m[0][1], 0.0f);
  EXPECT_FLOAT_EQ(m.m[0][2], 0.0f);
  EXPECT_EQ(m.m[1][1], 2.0f);
  EXPECT_EQ(m.m[1][2], 1.0f);
  EXPECT_FLOAT_EQ(m.m[2][2], 1.0f);  // backward axis
  EXPECT_EQ(m.m[3][0], 1.0f);
  EXPECT_EQ(m.m[3][1], 2.0f);
  EXPECT_EQ(m.m[3][2], 3.0f);
  EXPECT_EQ(m.m[3][3], 1.0f);
}

TEST_F(Camera, DegenerateLookAtFailsAndChangesNothing) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float p[3], t[3], u[3];
    const char* message;
  } cases[] = {
      {{1, 1, 1}, {1, 1, 1}, {0, 1, 0}, "degenerate camera view"},   // target at the position
      {{0, 0, 0}, {0, 0, -1}, {0, 0, 2}, "degenerate camera view"},  // up along the view
      {{0, 0, 0}, {0, 0, -1}, {0, 0, 0}, "degenerate camera view"},  // no up
      {{0, nan, 0}, {0, 0, -1}, {0, 1, 0}, "NAN float"},
      {{0, 0, 0}, {0, 0, -1}, {inf, 1, 0}, "Infinite float"},
  };
  for (const Case& c : cases) {
    recorder->events.clear();
    EXPECT_EQ(vlmCameraLookAt(camera, c.p[0], c.p[1], c.p[2], c.t[0], c.t[1], c.t[2], c.u[0], c.u[1], c.u[2]),
              VLM_ERROR_INVALID_PARAMETER);
    // Searching backwards from index 0 can only match at the start, so this is a prefix test: the
    // text may continue after the expected words.
    EXPECT_EQ(LastError().rfind(c.message, 0), 0u) << LastError();
    // Input is checked before anything is stored, so a refused call announces no key at all, not
    // even the position that look-at would store first.
    EXPECT_TRUE(ChangedKeys(camera).empty());
    ExpectXyz(F3(VLM_CAMERA_POSITION), 0, 0, 3.5f);
    EXPECT_TRUE(SameMatrix(Transform(), matrix()));
  }
}

TEST_F(Camera, SetTransformDerivesPositionTargetAndUp) {
  ASSERT_EQ(vlmCameraLookAt(camera, 0, 0, 0, 0, 0, -10, 0, 1, 0), VLM_SUCCESS);
  const matrix stored = Transform();
  ASSERT_EQ(vlmCameraSetTransform(camera, 0, &stored.m[0][0]), VLM_SUCCESS);
  // The matrix does not hold the distance to the target. The original target at z = -10 is
  // therefore replaced by position minus backward axis, (0, 0, 0) - (0, 0, 1).
  ExpectXyz(F3(VLM_CAMERA_LOOKAT), 0, 0, -1);  // one backward-axis length in front

  // A column-major matrix with transpose set gives the row-major one.
  const float columnMajor[16] = {1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1};
  recorder->events.clear();
  ASSERT_EQ(vlmCameraSetTransform(camera, 1, columnMajor), VLM_SUCCESS);
  EXPECT_TRUE(SameMatrix(Transform(), matrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 5, 6, 7, 1)));
  ExpectXyz(F3(VLM_CAMERA_POSITION), 5, 6, 7);
  ExpectXyz(F3(VLM_CAMERA_LOOKAT), 5, 6, 6);
  ExpectXyz(F3(VLM_CAMERA_UP), 0, 1, 0);
  // The transform is announced first and the derived points follow, the reverse of look-at.
  EXPECT_EQ(ChangedKeys(camera),
            (std::vector<unsigned>{VLM_CAMERA_TRANSFORM, VLM_CAMERA_POSITION, VLM_CAMERA_LOOKAT, VLM_CAMERA_UP}));
}

TEST_F(Camera, SetTransformRefusesNullAndNonFiniteValues) {
  float values[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 2, 2, 2, 1};
  EXPECT_EQ(vlmCameraSetTransform(camera, 0, nullptr), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("null argument"));
  // Index 13 is part of the translation. The translation of 2, 2, 2 differs from the default
  // position, so even a partly stored matrix would fail the last two checks.
  values[13] = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(vlmCameraSetTransform(camera, 0, values), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("NAN float"));
  values[13] = -std::numeric_limits<float>::infinity();
  EXPECT_EQ(vlmCameraSetTransform(camera, 1, values), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("Infinite float"));
  EXPECT_TRUE(SameMatrix(Transform(), matrix()));
  ExpectXyz(F3(VLM_CAMERA_POSITION), 0, 0, 3.5f);
}

TEST_F(Camera, FocusDistanceBelowTheMinimumIsRefused) {
  EXPECT_EQ(vlmCameraSetFocusDistance(camera, 0.001f), VLM_SUCCESS);
  EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_FOCUS_DISTANCE), 0.001f);
  // 0.001 is the smallest value accepted above, and 0.0009 falls just below it. The message is the
  // same for all three values, although only one of them is 0.
  for (float bad : {0.0009f, 0.0f, -1.0f}) {
    EXPECT_EQ(vlmCameraSetFocusDistance(camera, bad), VLM_ERROR_INVALID_PARAMETER);
    EXPECT_TRUE(LastErrorIs("fdist 0 is forbidden"));
    EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_FOCUS_DISTANCE), 0.001f);
  }
}

TEST_F(Camera, ValueSettersStoreAsGiven) {
  // An arbitrary mode number is stored without being checked against a list of modes; likewise 0
  // aperture blades are accepted below.
  EXPECT_EQ(vlmCameraSetMode(camera, 42), VLM_SUCCESS);
  EXPECT_EQ(Stored<unsigned>(camera, VLM_CAMERA_MODE), 42u);
  EXPECT_EQ(vlmCameraSetLinearMotion(camera, 1, 2, 3), VLM_SUCCESS);
  ExpectXyz(F3(VLM_CAMERA_LINEAR_MOTION), 1, 2, 3);
  EXPECT_EQ(vlmCameraSetAngularMotion(camera, 0, 1, 0, 0.5f), VLM_SUCCESS);
  EXPECT_EQ(F3(VLM_CAMERA_ANGULAR_MOTION).w, 0.5f);
  EXPECT_EQ(vlmCameraSetSensorSize(camera, 36, 24), VLM_SUCCESS);
  EXPECT_EQ(Stored<float2>(camera, VLM_CAMERA_SENSOR_SIZE).y, 24.0f);
  EXPECT_EQ(vlmCameraSetApertureBlades(camera, 0), VLM_SUCCESS);
  EXPECT_EQ(vlmCameraSetFocalLength(camera, 5), VLM_SUCCESS);
  EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_FOCAL_LENGTH), 5.0f);
}

TEST_F(Camera, WrongHandlesAreRefused) {
  HalvexSG::Node* light = MakeNode(NodeTypes::PointLight);
  // A handle of another node type is refused by its type, before the value is considered.
  EXPECT_EQ(vlmCameraSetNearPlane(light, 1.0f), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(LastErrorIs("invalid argument type"));
  EXPECT_EQ(vlmCameraLookAt(nullptr, 0, 0, 0, 0, 0, -1, 0, 1, 0), VLM_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Stored<float>(camera, VLM_CAMERA_NEAR_PLANE), 0.01f);
}

}  // namespace
