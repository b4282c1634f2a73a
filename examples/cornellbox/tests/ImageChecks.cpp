/*
 * Turns a picture into pass or fail by averaging the pixels of four fixed windows and comparing
 * the averages with each other and with the caller's expected values. loadPng fills the Image,
 * measure maps a view-space window to pixels and averages them, and check measures all the regions
 * before it judges any. parseExpectation turns command-line text into the Expectation entries that
 * check takes. The name and window tables are both indexed by Region, so their order must follow
 * that enum.
 */
#include "ImageChecks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <stb_image.h>

namespace cornellbox {

namespace {

// These are also the exact, case-sensitive words parseExpectation accepts.
const char* const kNames[kRegionCount] = {"light", "red", "green", "back"};

// The camera stands at (0, 1, 3.9) looking down -z with a vertical half-angle of atan(0.36); the
// windows sit well inside what each surface covers on screen, away from its edges and the boxes.
const Window kWindows[kRegionCount] = {
    {-0.17f, 0.17f, 0.665f, 0.74f},  // the light quad, seen from below
    {-0.80f, -0.66f, -0.20f, 0.30f}, // the left wall around z = 0
    {0.66f, 0.80f, -0.20f, 0.30f},   // the right wall around z = 0
    {0.05f, 0.35f, 0.20f, 0.45f},    // the back wall between the tall box and the ceiling
};

}  // namespace

const char* regionName(int region)
{
    return region >= 0 && region < kRegionCount ? kNames[region] : "?";
}

// Unlike regionName this has no fallback: region must be from 0 to kRegionCount - 1.
Window regionWindow(int region)
{
    return kWindows[region];
}

bool measure(const Image& image, int region, Mean* mean)
{
    // The buffer must hold exactly width * height * 3 bytes, because the loop below indexes it
    // without further checks.
    if (region < 0 || region >= kRegionCount || image.width <= 0 || image.height <= 0 ||
        image.rgb.size() != size_t(image.width) * size_t(image.height) * 3)
        return false;
    const Window w = kWindows[region];
    // One view unit is half the image height on both axes. In a 96x96 image half is 48, and the
    // light window covers columns 40 to 55 and rows 12 to 15, 64 pixels.
    const double half = 0.5 * image.height;
    // Pixel centres inside the window.
    const int px0 = std::max(0, int(std::ceil(0.5 * image.width + w.x0 * half - 0.5)));
    const int px1 = std::min(image.width - 1, int(std::floor(0.5 * image.width + w.x1 * half - 0.5)));
    // Rows count downwards while view y grows upwards, so the top row comes from y1 and the bottom
    // row from y0.
    const int py0 = std::max(0, int(std::ceil(half - w.y1 * half - 0.5)));
    const int py1 = std::min(image.height - 1, int(std::floor(half - w.y0 * half - 0.5)));
    double sum[3] = {0, 0, 0};
    long count = 0;
    for (int y = py0; y <= py1; ++y)
        for (int x = px0; x <= px1; ++x, ++count)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.rgb[(size_t(y) * image.width + x) * 3 + c];
    // A small image can have no pixel centre in a window: at 1x1 the light's rows run from 0 to
    // -1. Returning here avoids a division by zero and leaves *mean untouched.
    if (count == 0)
        return false;
    mean->r = sum[0] / (255.0 * count);
    mean->g = sum[1] / (255.0 * count);
    mean->b = sum[2] / (255.0 * count);
    return true;
}

// *out is written only once the whole text has been accepted.
bool parseExpectation(const std::string& text, Expectation* out)
{
    const size_t eq = text.find('='), colon = text.find(':');
    if (eq == std::string::npos || colon == std::string::npos || colon < eq)
        return false;
    const std::string name = text.substr(0, eq);
    int region = -1;
    for (int r = 0; r < kRegionCount; ++r)
        if (name == kNames[r])
            region = r;
    if (region < 0)
        return false;
    // For "back=0.45:0.05", eq is 4 and colon is 9, giving "0.45" and "0.05". A second colon would
    // stay in the tolerance and be rejected as trailing text.
    const std::string value = text.substr(eq + 1, colon - eq - 1), tolerance = text.substr(colon + 1);
    char* end = nullptr;
    const double v = std::strtod(value.c_str(), &end);
    if (value.empty() || *end != '\0')
        return false;
    const double t = std::strtod(tolerance.c_str(), &end);
    // Written as !(t >= 0), the test rejects NaN as well as negative tolerances.
    if (tolerance.empty() || *end != '\0' || !(t >= 0) || !std::isfinite(v) || !std::isfinite(t))
        return false;
    *out = Expectation{region, v, t};
    return true;
}

std::vector<std::string> check(const Image& image, const std::vector<Expectation>& expectations)
{
    std::vector<std::string> failures;
    char line[256];
    Mean m[kRegionCount];
    for (int r = 0; r < kRegionCount; ++r) {
        // The comparisons below need all four means, so the first region that cannot be measured
        // ends the check with that single failure.
        if (!measure(image, r, &m[r])) {
            std::snprintf(line, sizeof line, "region %s: no pixel in a %dx%d image", kNames[r], image.width,
                          image.height);
            failures.push_back(line);
            return failures;
        }
    }
    for (int r = 0; r < kRegionCount; ++r) {
        // Equality fails too, so an all-black image is reported here for each of the other three
        // regions.
        if (r != kLight && !(m[kLight].brightness() > m[r].brightness())) {
            std::snprintf(line, sizeof line, "the light (%.3f) is not brighter than the %s region (%.3f)",
                          m[kLight].brightness(), kNames[r], m[r].brightness());
            failures.push_back(line);
        }
    }
    // The coloured walls: their own channel clearly above the two others.
    const Mean& red = m[kRedWall];
    if (!(red.r > 1.5 * red.g && red.r > 1.5 * red.b)) {
        std::snprintf(line, sizeof line, "the red wall is not red (%.3f %.3f %.3f)", red.r, red.g, red.b);
        failures.push_back(line);
    }
    const Mean& green = m[kGreenWall];
    if (!(green.g > 1.3 * green.r && green.g > 1.3 * green.b)) {
        std::snprintf(line, sizeof line, "the green wall is not green (%.3f %.3f %.3f)", green.r, green.g, green.b);
        failures.push_back(line);
    }
    for (const Expectation& e : expectations) {
        // e.region indexes m directly and must be a valid region, which parseExpectation ensures.
        const double got = m[e.region].brightness();
        if (!(std::fabs(got - e.brightness) <= e.tolerance)) {
            std::snprintf(line, sizeof line, "the %s region's mean brightness %.4f is not %.4f +- %.4f",
                          kNames[e.region], got, e.brightness, e.tolerance);
            failures.push_back(line);
        }
    }
    return failures;
}

bool loadPng(const std::string& path, Image* image, std::string* error)
{
    int w = 0, h = 0, channels = 0;
    // The final 3 makes stb_image convert to RGB whatever the file holds, giving the three bytes
    // per pixel that measure requires.
    unsigned char* data = stbi_load(path.c_str(), &w, &h, &channels, 3);
    if (!data) {
        *error = "cannot read " + path + ": " + (stbi_failure_reason() ? stbi_failure_reason() : "unknown error");
        return false;
    }
    image->width = w;
    image->height = h;
    // The pixels are copied, so stb_image's buffer can be freed at once.
    image->rgb.assign(data, data + size_t(w) * size_t(h) * 3);
    stbi_image_free(data);
    return true;
}

}  // namespace cornellbox
