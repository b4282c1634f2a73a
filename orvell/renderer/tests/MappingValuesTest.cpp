// Values derived from public settings: lens, projection, focus, image options, visibility.

#include <orvell/renderer/MappingValues.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace Orvell
{
namespace
{
// Feeds plain numbers to the functions that turn public settings into engine values and compares
// the results, so no context or renderer has to be built.
TEST(MappingValuesTest, LensFromMillimetresAndFStop)
{
    const CameraLens lens = ComputeCameraLens(50.0f, 2.0f, 36.0f, 24.0f);
    // Half the aperture, in metres: 50 mm / 2.0 is 25 mm across, so 0.0125.
    EXPECT_FLOAT_EQ(lens.lensRadius, 0.0125f);
    // 2 * atan(12 / 50) in degrees, taken from the 24 mm height and not the width.
    EXPECT_NEAR(lens.fov, 26.9915f, 1e-3f);
    EXPECT_FLOAT_EQ(lens.sensorWidth, 0.036f);
    EXPECT_FLOAT_EQ(lens.sensorHeight, 0.024f);

    // An unset sensor is passed on as it is; the field of view uses 24 mm.
    const CameraLens unset = ComputeCameraLens(50.0f, 2.0f, -1.0f, -1.0f);
    EXPECT_EQ(unset.sensorWidth, -1.0f);
    EXPECT_EQ(unset.sensorHeight, -1.0f);
    EXPECT_FLOAT_EQ(unset.fov, lens.fov);
}

TEST(MappingValuesTest, CameraModes)
{
    // Row mode - 1 holds {ortho, type}: mode 3 gives {0, 2}.
    const float expected[][2] = {{0, 0}, {1, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {0, 6}};
    for (std::uint32_t mode = 1; mode <= 7; ++mode)
    {
        float ortho = -1, type = -1;
        ASSERT_TRUE(CameraModeValues(mode, ortho, type)) << mode;
        EXPECT_EQ(ortho, expected[mode - 1][0]) << mode;
        EXPECT_EQ(type, expected[mode - 1][1]) << mode;
    }
    float ortho = 7, type = 7;
    EXPECT_FALSE(CameraModeValues(0, ortho, type));
    EXPECT_FALSE(CameraModeValues(8, ortho, type));
    // A refused mode leaves the caller's value alone.
    EXPECT_EQ(ortho, 7.0f);
}

TEST(MappingValuesTest, FocusScalesTheViewDirection)
{
    const float position[3] = {0, 1, 5};
    const float target[3] = {0, 1, 1};
    float d[3];
    FocusedLookAt(position, target, 2.5f, d);
    EXPECT_FLOAT_EQ(d[0], 0.0f);
    EXPECT_FLOAT_EQ(d[1], 0.0f);
    // Target less position is (0, 0, -4); it is brought to length 1, then scaled by 2.5.
    EXPECT_FLOAT_EQ(d[2], -2.5f);
}

TEST(MappingValuesTest, ImageOptionBitsAreReplacedByGroup)
{
    // 0x08 gives way to 0x40, while 0x01 and 0x100 belong to other groups and stay.
    EXPECT_EQ(ImageOptionsWithWrap(0x01u | 0x08u | 0x100u, 0x40u), 0x01u | 0x40u | 0x100u);
    EXPECT_EQ(ImageOptionsWithFilter(0x02u | 0x10u, 0x01u), 0x01u | 0x10u);
}

TEST(MappingValuesTest, VisibilityFlagsOnlySwitchOff)
{
    // 0x05 sets bits 0 and 2.
    const auto names = VisibilityFlagNames(0x05u);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(std::string(names[0]), "visible.primary");
    EXPECT_EQ(std::string(names[1]), "visible.reflection");
    EXPECT_TRUE(VisibilityFlagNames(0).empty());
    EXPECT_EQ(VisibilityFlagNames(0xFFu).size(), 8u);
}
}  // namespace
}  // namespace Orvell
