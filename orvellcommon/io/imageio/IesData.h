#pragma once
// IES photometric profiles (the LM-63 text format): the parsed record and the image of its
// candela values over the horizontal angle (columns, 0 to 360 degrees) and the vertical angle
// (rows, 0 to 180 degrees). Only type C profiles with "TILT=NONE" are imaged.
//
// Failures throw std::runtime_error with a fixed message followed by a detail (a path, a line or
// a number); nothing partial is returned.

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

#include <istream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace Orvell
{
class IesData
{
public:
    // Most vertical or horizontal angles a profile may list.
    static constexpr u32 MAX_ANGLES = 1u << 16;
    // Most texels an image may have.
    static constexpr u64 MAX_TEXELS = u64{1} << 28;

    IesData() { clear(); }

    // Version "NONE", keywords and tables emptied; the numbers stay as they are.
    void clear();

    // Opens the file without newline translation and reads it.
    void readFile(const std::string& path);
    // Parses a whole profile from a seekable stream; fileName serves only in messages.
    void read(std::istream& stream, const std::string& fileName);

    // Reads one line without its line break; a trailing '\r' is dropped. False when no line
    // could be read.
    static bool getLine(std::istream& stream, std::string& line);
    // Appends up to count numbers; stops at the first one that cannot be read.
    static void readValues(std::istream& stream, u32 count, std::vector<double>& table);

    // A new width x height image (size.x = width, size.y = height, both at least 1) of
    // (value, value, value, 1) texels, row 0 first, released with delete[]. The record is not changed.
    float4* createImage(const int2& size) const;

    std::string m_version;
    std::map<std::string, std::string> m_keywords;
    u32 m_numLamps = 0;
    double m_lumensPerLamp = 0.;
    double m_candelaMultiplier = 0.;
    u32 m_numVertAngles = 0;
    u32 m_numHorizAngles = 0;
    s32 m_photometricType = 0;
    u32 m_unitsType = 0;
    double m_width = 0.;
    double m_length = 0.;
    double m_height = 0.;
    double m_ballastFactor = 0.;
    double m_ballastLampFactor = 0.;
    double m_inputWatts = 0.;
    std::vector<double> m_vertAngles;
    std::vector<double> m_horizAngles;
    std::vector<std::vector<double>> m_values;
};

// A value as a default-configured output string stream writes it (45, 7.5, 1e-07).
template <typename T>
std::string toString(const T& value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}
}  // namespace Orvell
