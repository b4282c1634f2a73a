// Checks of a rendered Cornell box image: regions of the picture (the ceiling light, the red and
// the green wall, a patch of the white back wall) are measured and compared with what the scene
// must show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cornellbox {

// 8-bit RGB pixels, rows top to bottom.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

enum Region { kLight, kRedWall, kGreenWall, kBackWall, kRegionCount };

const char* regionName(int region);

// A region in view coordinates of the camera: x and y in [-1, 1] across the image's height
// (x grows to the right, y upwards), so the regions keep their place whatever the aspect.
struct Window {
    float x0, x1, y0, y1;
};
Window regionWindow(int region);

// Mean of each channel over a region, in [0, 1].
struct Mean {
    double r = 0, g = 0, b = 0;
    double brightness() const { return (r + g + b) / 3.0; }
};
// Fails (returns false) when the region covers no pixel.
bool measure(const Image& image, int region, Mean* mean);

// Expected mean brightness of a region, with its tolerance.
struct Expectation {
    int region = kBackWall;
    double brightness = 0;
    double tolerance = 0;
};
// "back=0.45:0.05"; false for anything else.
bool parseExpectation(const std::string& text, Expectation* out);

// Every check the image fails, as lines of text; empty when the image passes.
std::vector<std::string> check(const Image& image, const std::vector<Expectation>& expectations);

// Reads a PNG (any channel count, 8 bits) into RGB; false with a message when it cannot.
bool loadPng(const std::string& path, Image* image, std::string* error);

}  // namespace cornellbox
