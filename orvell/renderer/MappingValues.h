#pragma once
// Values the property handlers derive from public settings before they reach engine objects: the
// camera's lens and projection, an image's option word and a shape's visibility switches.

#include <cstdint>
#include <vector>

namespace Orvell
{
// Lens of a camera from the focal length and sensor size in millimetres and the f-stop, in the
// engine's units: field of view in degrees (from the sensor height; a sensor of (-1, -1) means
// "not given" and a height of 24 mm is used), lens radius and sensor size in metres ((-1, -1) is
// passed on as it is). All arithmetic in 32-bit floats.
struct CameraLens
{
    float fov;
    float lensRadius;
    float sensorWidth;
    float sensorHeight;
};
CameraLens ComputeCameraLens(float focalLengthMm, float fStop, float sensorWidthMm, float sensorHeightMm);

// "ortho" and "type" of a public camera mode (1 to 7); false for any other mode.
bool CameraModeValues(std::uint32_t mode, float& ortho, float& type);

// Direction of length focusDistance from position towards target.
void FocusedLookAt(const float position[3], const float target[3], float focusDistance, float out[3]);

// Image option word with its wrap bits (0x04 to 0x80) or filter bits (0x01, 0x02) replaced.
std::uint32_t ImageOptionsWithWrap(std::uint32_t options, std::uint32_t wrap);
std::uint32_t ImageOptionsWithFilter(std::uint32_t options, std::uint32_t filter);

// Engine visibility names switched off by a public visibility bit set, in bit order; clear bits
// switch nothing.
std::vector<const char*> VisibilityFlagNames(std::uint32_t flags);
}  // namespace Orvell
