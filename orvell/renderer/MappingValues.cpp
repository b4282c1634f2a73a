/*
 * Computes plain numbers, bit words and name lists from its arguments alone, with no engine access
 * and no state kept between calls, so the functions can be called in any order.
 */
#include <orvell/renderer/MappingValues.h>

#include <cmath>

namespace Orvell
{
CameraLens ComputeCameraLens(float focalLengthMm, float fStop, float sensorWidthMm, float sensorHeightMm)
{
    const float f = focalLengthMm / 1000.0f;
    float sx = sensorWidthMm;
    float sy = sensorHeightMm;
    // The (-1, -1) marker must stay unscaled, or the height test below would miss it.
    if (!(sx == -1.0f && sy == -1.0f))
    {
        sx /= 1000.0f;
        sy /= 1000.0f;
    }
    const float h = sy == -1.0f ? 0.024f : sy;
    CameraLens lens;
    lens.lensRadius = f / (2.0f * fStop);
    // With f = 0.05 and h = 0.024, 2 * atan(0.24) is about 0.471 rad, or 27 degrees.
    lens.fov = 2.0f * std::atan(h / (2.0f * f)) * 180.0f * 0.31830987f;
    lens.sensorWidth = sx;
    lens.sensorHeight = sy;
    return lens;
}

bool CameraModeValues(std::uint32_t mode, float& ortho, float& type)
{
    if (mode < 1 || mode > 7)
        return false;
    ortho = mode == 2 ? 1.0f : 0.0f;
    // Mode 2 gives ortho 1 and type 1; mode 7 gives ortho 0 and type 6.
    type = mode == 1 ? 0.0f : float(mode - 1);
    return true;
}

void FocusedLookAt(const float position[3], const float target[3], float focusDistance, float out[3])
{
    // The two points must differ, since their distance is the divisor below.
    float d[3] = {target[0] - position[0], target[1] - position[1], target[2] - position[2]};
    const float length = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    for (int i = 0; i < 3; ++i)
        out[i] = d[i] / length * focusDistance;
}

std::uint32_t ImageOptionsWithWrap(std::uint32_t options, std::uint32_t wrap)
{
    // Wrap isn't masked, so it must keep within 0xFC: options 0x47 with wrap 0x08 give 0x0B.
    return (options & ~0xFCu) | wrap;
}

std::uint32_t ImageOptionsWithFilter(std::uint32_t options, std::uint32_t filter)
{
    return (options & ~0x03u) | filter;
}

std::vector<const char*> VisibilityFlagNames(std::uint32_t flags)
{
    // A name's position is its bit number: flags 5 yield "visible.primary" and
    // "visible.reflection".
    static const char* const names[] = {"visible.primary",    "visible.shadow",  "visible.reflection",
                                        "visible.refraction", "visible.transparent", "visible.diffuse",
                                        "visible.reflection.glossy", "visible.refraction.glossy"};
    std::vector<const char*> off;
    for (int bit = 0; bit < 8; ++bit)
    {
        if ((flags & (1u << bit)) != 0)
            off.push_back(names[bit]);
    }
    return off;
}
}  // namespace Orvell
