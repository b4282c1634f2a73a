/*
 * Tests the region measurements, the fault reports, the expectation parser and the PNG reader on
 * pictures made in memory, so no render is needed. Paint takes its areas from regionWindow, so a
 * test knows beforehand what colour a region holds and provokes a fault by passing other colours.
 * The tests share constants but no changing state; the last one also sends a picture through a
 * file in the working directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include <stb_image_write.h>

#include "ImageChecks.h"

namespace cornellbox {
namespace {

struct Colour {
    float r, g, b;
};

// A picture with the regions painted in the given colours over a grey ground.
Image Paint(int width, int height, Colour light, Colour red, Colour green, Colour back)
{
    Image image;
    image.width = width;
    image.height = height;
    image.rgb.assign(size_t(width) * height * 3, 100);
    // Indexed by region number below, so the order has to match the region constants: light, red
    // wall, green wall, back wall.
    const Colour colours[kRegionCount] = {light, red, green, back};
    const double half = 0.5 * height;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // The pixel's centre with y pointing up and half the height as the unit, so x reaches
            // plus or minus width / height. In a 160x96 picture column 0 gives (0.5 - 80) / 48 =
            // -1.656: extra width extends the x range and does not stretch the windows.
            const double vx = (x + 0.5 - 0.5 * width) / half, vy = (half - (y + 0.5)) / half;
            for (int r = 0; r < kRegionCount; ++r) {
                const Window w = regionWindow(r);
                // Edges count as inside; where windows overlap, the region with the higher number
                // paints last and wins.
                if (vx >= w.x0 && vx <= w.x1 && vy >= w.y0 && vy <= w.y1) {
                    std::uint8_t* p = &image.rgb[(size_t(y) * width + x) * 3];
                    // Rounding to 8 bits shifts the colour slightly: 0.45 * 255 = 114.75 is stored
                    // as 115, which reads back as 0.4510. The expected values in the tests allow
                    // for this.
                    p[0] = std::uint8_t(std::lround(colours[r].r * 255));
                    p[1] = std::uint8_t(std::lround(colours[r].g * 255));
                    p[2] = std::uint8_t(std::lround(colours[r].b * 255));
                }
            }
        }
    }
    return image;
}

const Colour kWhite{1, 1, 1}, kRed{0.6f, 0.1f, 0.1f}, kGreen{0.15f, 0.5f, 0.15f}, kBack{0.45f, 0.45f, 0.45f};

bool Mentions(const std::vector<std::string>& failures, const std::string& text)
{
    for (const std::string& f : failures)
        if (f.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(CornellBoxImageChecks, MeasuresEachRegionOfTheSceneLayout)
{
    for (const int size : {64, 96, 512}) {
        const Image image = Paint(size, size, kWhite, kRed, kGreen, kBack);
        Mean m;
        ASSERT_TRUE(measure(image, kRedWall, &m)) << size;
        // 0.6 is stored exactly as 153, but 0.1 becomes 26 / 255 = 0.10196, so the tolerance has
        // to exceed 0.00196.
        EXPECT_NEAR(m.r, 0.6, 0.003);
        EXPECT_NEAR(m.g, 0.1, 0.003);
        ASSERT_TRUE(measure(image, kLight, &m));
        EXPECT_NEAR(m.brightness(), 1.0, 1e-9);
        EXPECT_TRUE(check(image, {}).empty()) << size;
    }
    // A wider picture keeps the regions where the camera shows them.
    EXPECT_TRUE(check(Paint(160, 96, kWhite, kRed, kGreen, kBack), {}).empty());
}

TEST(CornellBoxImageChecks, ReportsEachFault)
{
    struct Case {
        const char* name;
        Image image;
        std::vector<Expectation> expectations;
        const char* failure;  // null: passes
    };
    // A case looks for one message and tolerates others, which is why the swapped walls appear
    // twice. The painted back wall measures 0.4510: within 0.02 of 0.46, but 0.149 away from 0.60.
    // In the 2x2 picture the pixel centres lie only at plus or minus 0.5, so a window can miss
    // them all.
    const Case cases[] = {
        {"walls swapped", Paint(96, 96, kWhite, kGreen, kRed, kBack), {}, "the red wall is not red"},
        {"walls swapped", Paint(96, 96, kWhite, kGreen, kRed, kBack), {}, "the green wall is not green"},
        {"grey walls", Paint(96, 96, kWhite, kBack, kBack, kBack), {}, "the red wall is not red"},
        {"dim light", Paint(96, 96, {0.3f, 0.3f, 0.3f}, kRed, kGreen, kBack), {}, "is not brighter than the back"},
        {"dark image", Paint(96, 96, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}), {}, "is not brighter"},
        {"reference met", Paint(96, 96, kWhite, kRed, kGreen, kBack), {{kBackWall, 0.46, 0.02}}, nullptr},
        {"reference missed", Paint(96, 96, kWhite, kRed, kGreen, kBack), {{kBackWall, 0.60, 0.02}},
         "the back region's mean brightness 0.4510 is not 0.6000"},
        {"too small", Paint(2, 2, kWhite, kRed, kGreen, kBack), {}, "no pixel in a 2x2 image"},
        {"empty", Image{}, {}, "no pixel"},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> failures = check(c.image, c.expectations);
        if (!c.failure)
            EXPECT_TRUE(failures.empty()) << c.name << ": " << (failures.empty() ? "" : failures[0]);
        else
            EXPECT_TRUE(Mentions(failures, c.failure)) << c.name << ": " << c.failure;
    }
}

TEST(CornellBoxImageChecks, ParsesExpectations)
{
    Expectation e;
    ASSERT_TRUE(parseExpectation("back=0.45:0.05", &e));
    EXPECT_EQ(e.region, kBackWall);
    EXPECT_DOUBLE_EQ(e.brightness, 0.45);
    EXPECT_DOUBLE_EQ(e.tolerance, 0.05);
    ASSERT_TRUE(parseExpectation("red=1:0", &e));
    EXPECT_EQ(e.region, kRedWall);
    // Covers missing parts, an unknown region, text that is no number, a negative tolerance, NaN,
    // trailing characters and exchanged separators.
    for (const char* bad : {"", "back", "back=0.4", "back=:0.1", "back=0.4:", "floor=0.4:0.1", "back=x:0.1",
                            "back=0.4:-1", "back=nan:0.1", "back=0.4:0.1x", "back:0.1=0.4"})
        EXPECT_FALSE(parseExpectation(bad, &e)) << bad;
}

TEST(CornellBoxImageChecks, ReadsPngFiles)
{
    const Image painted = Paint(96, 96, kWhite, kRed, kGreen, kBack);
    const std::string path = "cornellbox_check_test.png";
    ASSERT_NE(stbi_write_png(path.c_str(), painted.width, painted.height, 3, painted.rgb.data(), painted.width * 3), 0);
    Image read;
    std::string error;
    ASSERT_TRUE(loadPng(path, &read, &error)) << error;
    EXPECT_EQ(read.width, 96);
    EXPECT_EQ(read.height, 96);
    // PNG is lossless and both sides hold 8-bit RGB, so the bytes must match exactly, without a
    // tolerance.
    EXPECT_EQ(read.rgb, painted.rgb);
    std::remove(path.c_str());

    EXPECT_FALSE(loadPng("no-such-image.png", &read, &error));
    EXPECT_NE(error.find("cannot read no-such-image.png"), std::string::npos) << error;
}

}  // namespace
}  // namespace cornellbox
