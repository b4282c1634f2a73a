// cornellbox_check <image.png> [REGION=MEAN:TOLERANCE ...]: measures the regions of a rendered
// Cornell box, prints their means and fails (exit 1) when a check fails; 2 for bad arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "ImageChecks.h"

int main(int argc, char** argv)
{
    using namespace cornellbox;
    if (argc < 2) {
        std::fprintf(stderr, "usage: cornellbox_check <image.png> [light|red|green|back=MEAN:TOLERANCE ...]\n");
        return 2;
    }
    std::vector<Expectation> expectations;
    // Expectations are parsed before the image is opened, so a malformed one ends with 2 even when
    // the image cannot be read either.
    for (int i = 2; i < argc; ++i) {
        Expectation e;
        if (!parseExpectation(argv[i], &e)) {
            std::fprintf(stderr, "cornellbox_check: bad expectation '%s'\n", argv[i]);
            return 2;
        }
        expectations.push_back(e);
    }
    Image image;
    std::string error;
    // An unreadable image returns 1, the same code as a failed check; only stderr tells the two
    // apart.
    if (!loadPng(argv[1], &image, &error)) {
        std::fprintf(stderr, "cornellbox_check: %s\n", error.c_str());
        return 1;
    }
    // The means go out before check() runs, so they are there to read when a check fails. A region
    // without pixels is skipped here, and check() reports it as a failure.
    for (int r = 0; r < kRegionCount; ++r) {
        Mean m;
        if (measure(image, r, &m))
            std::printf("%-6s mean %.4f %.4f %.4f brightness %.4f\n", regionName(r), m.r, m.g, m.b, m.brightness());
    }
    const std::vector<std::string> failures = check(image, expectations);
    for (const std::string& f : failures)
        std::fprintf(stderr, "FAILED: %s\n", f.c_str());
    if (failures.empty())
        std::printf("image checks passed\n");
    return failures.empty() ? 0 : 1;
}
