/*
 * Turns the text of a photometric profile into a record, and the record into a float image. read
 * takes the header lines first, then the numbers in their fixed order, then the angle and value
 * tables. createImage needs a completely read record; it extends copies of the tables to the full
 * angle ranges and samples them at texel centres. A read that throws can leave the record partly
 * filled, and createImage then throws as well.
 */
#include <orvellcommon/io/imageio/IesData.h>

#include <orvellcommon/io/imageio/IrregularFunction.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Orvell
{
namespace
{
const char* const kLightDataError = "Error while reading light data from IES file: ";

// Fails on text, on a number out of range for T and at the end of the data, so a missing field is
// not taken for zero.
template <typename T>
void readNumber(std::istream& stream, T& value, const std::string& fileName)
{
    if (!(stream >> value))
        throw std::runtime_error(kLightDataError + fileName);
}

// Angles must not decrease, or the interpolation between neighbours is meaningless.
void checkAscending(const std::vector<double>& angles)
{
    // Equal neighbours pass, and so does a list of one angle.
    for (size_t i = 1; i < angles.size(); ++i)
    {
        if (angles[i] < angles[i - 1])
            throw std::runtime_error("Unsorted angles in IES data: " + toString(angles[i]));
    }
}

double clamp01(double x) { return std::max(0., std::min(1., x)); }
}  // namespace

// read calls this first because it appends to the tables; without it a second profile would be
// added to the first.
void IesData::clear()
{
    m_version = "NONE";
    m_keywords.clear();
    m_vertAngles.clear();
    m_horizAngles.clear();
    m_values.clear();
}

void IesData::readFile(const std::string& path)
{
    // The error_code overload keeps a failing file query from throwing its own exception type. A
    // directory or missing path leaves the stream closed, so it ends in the same message as a
    // failed open. The record is still untouched at that point.
    std::error_code error;
    std::ifstream file;
    if (std::filesystem::is_regular_file(path, error))
        file.open(path, std::ios::in | std::ios::binary);
    if (!file.is_open())
        throw std::runtime_error("Unable to open IES file: " + path);
    read(file, path);
}

// An empty line returns true with an empty string; only a failed read returns false. The '\r' has
// to be removed here because readFile opens in binary mode, where CR LF arrives unchanged.
bool IesData::getLine(std::istream& stream, std::string& line)
{
    line.clear();
    if (!std::getline(stream, line))
    {
        line.clear();
        return false;
    }
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

// A short table is not reported here: with count 3 and the text "1 2", two values are appended and
// the method returns. Callers must compare the size with the count they asked for.
void IesData::readValues(std::istream& stream, u32 count, std::vector<double>& table)
{
    for (u32 i = 0; i < count && stream.good(); ++i)
    {
        double value = 0.;
        if (!(stream >> value))
            return;
        table.push_back(value);
    }
}

void IesData::read(std::istream& stream, const std::string& fileName)
{
    clear();

    std::string line;
    getLine(stream, line);
    if (line.find_first_of("IESNA") == std::string::npos)
        throw std::runtime_error("Unable to read IES version: " + line);
    // "IESNA:LM-63-1995" gives "LM-63-1995"; a line without a colon, such as "IESNA91", is kept
    // whole.
    const size_t colon = line.find(':');
    m_version = colon == std::string::npos ? line : line.substr(colon + 1);

    // The latest keyword is held back until the next keyword or the TILT line arrives, because
    // "MORE" lines may still extend its value.
    std::string lastKeyword, lastValue;
    for (;;)
    {
        if (!getLine(stream, line))
            break;
        // A line that ends at the end of the file without a line break also lands here, since no
        // data could follow it.
        if (!stream.good())
            throw std::runtime_error("Error while reading IES keywords from file: " + fileName);
        if (line.find("TILT") != std::string::npos)
        {
            // emplace does not overwrite, so when a keyword occurs twice the first value stays.
            if (!lastKeyword.empty())
                m_keywords.emplace(lastKeyword, lastValue);
            break;
        }
        const size_t open = line.find('[');
        const size_t close = line.find(']');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        // "[TEST] 123" gives the keyword "TEST" and the text " 123", with the leading blank kept.
        const std::string keyword = line.substr(open + 1, close - open - 1);
        const std::string text = line.substr(close + 1);
        if (keyword == "MORE")
        {
            // Joined without a separator. Before any keyword the text is lost, as the next keyword
            // replaces lastValue.
            lastValue += text;
            continue;
        }
        if (!lastKeyword.empty())
            m_keywords.emplace(lastKeyword, lastValue);
        lastKeyword = keyword;
        lastValue = text;
    }
    // Also reached when the lines run out before a TILT line; line is then empty and the profile
    // is refused. The spelling must match exactly, without blanks around '='.
    if (line.find("TILT=NONE") == std::string::npos)
        throw std::runtime_error("Only IES file with \"TILT=NONE\" are supported, unable to parse file: " + fileName);

    // The data part: every character to the end, commas dropped.
    std::string data;
    // The distance to the end only sizes the reservation; the position is restored before the data
    // is read.
    const std::streampos start = stream.tellg();
    if (start != std::streampos(-1))
    {
        stream.seekg(0, std::ios::end);
        const std::streampos end = stream.tellg();
        stream.seekg(start);
        if (end != std::streampos(-1) && end > start)
            data.reserve(static_cast<size_t>(end - start));
    }
    char c = 0;
    while (stream.get(c))
    {
        if (c != ',')
            data.push_back(c);
    }
    // The loop also stops on a read error, which must not pass for the end of the file.
    if (!stream.eof())
        throw std::runtime_error(kLightDataError + fileName);

    // Extraction skips line breaks like blanks, so only the order of the numbers matters, not
    // their layout in lines.
    std::istringstream numbers(data);
    readNumber(numbers, m_numLamps, fileName);
    readNumber(numbers, m_lumensPerLamp, fileName);
    readNumber(numbers, m_candelaMultiplier, fileName);
    readNumber(numbers, m_numVertAngles, fileName);
    readNumber(numbers, m_numHorizAngles, fileName);
    readNumber(numbers, m_photometricType, fileName);
    readNumber(numbers, m_unitsType, fileName);
    readNumber(numbers, m_width, fileName);
    readNumber(numbers, m_length, fileName);
    readNumber(numbers, m_height, fileName);
    readNumber(numbers, m_ballastFactor, fileName);
    readNumber(numbers, m_ballastLampFactor, fileName);
    readNumber(numbers, m_inputWatts, fileName);
    // Checked before any table is read: a zero count would leave nothing to interpolate, and the
    // upper limit bounds the tables.
    for (u32 count : {m_numVertAngles, m_numHorizAngles})
    {
        if (count == 0 || count > MAX_ANGLES)
            throw std::runtime_error("Unsupported number of angles in IES data: " + toString(count));
    }

    // Every table must be complete: reading stops at the first value that is not a number.
    readValues(numbers, m_numVertAngles, m_vertAngles);
    readValues(numbers, m_numHorizAngles, m_horizAngles);
    if (m_vertAngles.size() != m_numVertAngles || m_horizAngles.size() != m_numHorizAngles)
        throw std::runtime_error(kLightDataError + fileName);
    // One row per horizontal angle, holding a value for each vertical angle: m_values[h][v].
    for (u32 i = 0; i < m_numHorizAngles; ++i)
    {
        std::vector<double> row;
        readValues(numbers, m_numVertAngles, row);
        if (row.size() != m_numVertAngles)
            throw std::runtime_error(kLightDataError + fileName);
        m_values.push_back(std::move(row));
    }
}

float4* IesData::createImage(const int2& size) const
{
    if (m_photometricType != 1)
        throw std::runtime_error("Unsupported photometric type IES data: " + toString(m_photometricType));
    // The members are public and a failed read leaves gaps, so the table sizes are checked again
    // before anything is indexed.
    if (m_vertAngles.empty() || m_horizAngles.empty() || m_values.size() != m_horizAngles.size())
        throw std::runtime_error("Incomplete IES data: " + toString(m_values.size()));
    for (const std::vector<double>& row : m_values)
    {
        if (row.size() != m_vertAngles.size())
            throw std::runtime_error("Incomplete IES data: " + toString(row.size()));
    }
    checkAscending(m_vertAngles);
    checkAscending(m_horizAngles);
    // The sign tests come first, so the casts keep the values. The product is formed in 64 bits:
    // 65536 x 65536 would wrap to 0 in 32 bits, but is refused here.
    if (size.x <= 0 || size.y <= 0 || static_cast<u64>(size.x) * static_cast<u64>(size.y) > MAX_TEXELS)
        throw std::runtime_error("Unsupported IES image size: " + toString(size.x) + " x " + toString(size.y));

    std::vector<double> vertAngles = m_vertAngles;
    std::vector<double> horizAngles = m_horizAngles;
    std::vector<std::vector<double>> values = m_values;

    // Vertical completion to 0 .. 180: the intensity falls to 0 within 0.001 degrees outside
    // the measured range.
    if (vertAngles.front() < 0.)
    {
        // Moves a range counted from the horizontal onto 0 .. 180: -90 .. 90 becomes 0 .. 180.
        for (double& a : vertAngles)
            a += 90.;
    }
    if (vertAngles.front() > 0.)
    {
        // Each added angle needs a zero in every row, or rows and angles no longer match. A first
        // angle of 30 gets 29.999 and then 0 in front of it; a first angle of 0.0005 gets just 0.
        vertAngles.insert(vertAngles.begin(), std::max(0., vertAngles.front() - 0.001));
        for (std::vector<double>& row : values)
            row.insert(row.begin(), 0.);
        if (vertAngles.front() > 0.)
        {
            vertAngles.insert(vertAngles.begin(), 0.);
            for (std::vector<double>& row : values)
                row.insert(row.begin(), 0.);
        }
    }
    if (vertAngles.back() < 180.)
    {
        // Angles 0 .. 90 are extended by 90.001 and 180, both with value 0.
        vertAngles.push_back(std::min(180., vertAngles.back() + 0.001));
        for (std::vector<double>& row : values)
            row.push_back(0.);
        if (vertAngles.back() < 180.)
        {
            vertAngles.push_back(180.);
            for (std::vector<double>& row : values)
                row.push_back(0.);
        }
    }

    // Horizontal completion to 0 .. 360.
    if (horizAngles.front() == 90. || horizAngles.front() == -90.)
    {
        const double first = horizAngles.front();
        // Both starts are turned to 0: 90 .. 270 and -90 .. 90 each become 0 .. 180.
        for (double& a : horizAngles)
            a -= first;
    }
    if (horizAngles.front() != 0.)
        throw std::runtime_error("Invalid horizontal angles in IES data: " + toString(horizAngles.front()));
    // A single plane means the same light in every direction. Its copy at 90 lets the two mirror
    // steps below produce 0, 90, 180, 270, 360.
    if (horizAngles.size() == 1)
    {
        horizAngles.push_back(90.);
        values.push_back(values[0]);
    }
    // The order of the two mirror steps matters: a quarter becomes a half here, and the next step
    // makes it a full circle. 0, 45, 90 grows by 135, 180 and then by 225, 270, 315, 360.
    if (horizAngles.back() == 90.)
    {
        const size_t n = horizAngles.size();
        // Starts at n - 2, so the plane on the mirror axis is not doubled.
        for (size_t i = n - 1; i-- > 0;)
        {
            horizAngles.push_back(180. - horizAngles[i]);
            values.push_back(values[i]);
        }
    }
    if (horizAngles.back() == 180.)
    {
        const size_t n = horizAngles.size();
        for (size_t i = n - 1; i-- > 0;)
        {
            horizAngles.push_back(360. - horizAngles[i]);
            values.push_back(values[i]);
        }
    }
    // A full circle may omit 360 if the gap left equals the last step: 300, 330 leaves 30, so
    // plane 0 is repeated at 360. The comparison is exact. There are at least two planes here, so
    // n - 2 is valid.
    if (horizAngles.back() != 360.)
    {
        const size_t n = horizAngles.size();
        const double last = horizAngles[n - 1];
        if (360. - last == last - horizAngles[n - 2])
        {
            horizAngles.push_back(360.);
            values.push_back(values[0]);
        }
        else
        {
            throw std::runtime_error("Unsupported horizontal angles in IES data: " + toString(last));
        }
    }

    const float scale = static_cast<float>(m_candelaMultiplier * m_ballastFactor * m_ballastLampFactor);
    // Angles become positions in 0 .. 1, the range of the texel coordinates u and v below; 90
    // degrees is about 0.5 vertically and 0.25 horizontally.
    std::vector<double> vertPos(vertAngles.size()), horizPos(horizAngles.size());
    for (size_t i = 0; i < vertAngles.size(); ++i)
        vertPos[i] = clamp01(vertAngles[i] * 0.01745329238474369 / 3.1415927410125732);
    for (size_t i = 0; i < horizAngles.size(); ++i)
        horizPos[i] = clamp01(horizAngles[i] * 0.01745329238474369 / 6.2831854820251465);

    const int numVert = static_cast<int>(vertPos.size());
    const int numPlanes = static_cast<int>(horizPos.size());
    std::vector<IrregularFunction<double>> vertFuncs;
    vertFuncs.reserve(values.size());
    std::vector<double> scaled(vertPos.size());
    for (const std::vector<double>& row : values)
    {
        for (size_t j = 0; j < row.size(); ++j)
            scaled[j] = row[j] * static_cast<double>(scale);
        vertFuncs.emplace_back(vertPos.data(), scaled.data(), numVert);
    }
    // Maps a horizontal position to a fractional plane number, so a single evaluation gives both
    // neighbouring planes and the weight between them.
    std::vector<double> planeIndex(horizPos.size());
    for (size_t i = 0; i < planeIndex.size(); ++i)
        planeIndex[i] = static_cast<double>(i);
    const IrregularFunction<double> horizFunc(horizPos.data(), planeIndex.data(), numPlanes);

    const u64 count = static_cast<u64>(size.x) * static_cast<u64>(size.y);
    // Allocated after the checks above, so their exceptions leave no image to free.
    float4* image = new float4[static_cast<size_t>(count)];
    const u32 lastPlane = static_cast<u32>(numPlanes - 1);
    for (s32 j = 0; j < size.y; ++j)
    {
        // Samples at texel centres: with 180 rows, row 0 stands for 0.5 degrees.
        const float v = (static_cast<float>(j) + 0.5f) / static_cast<float>(size.y);
        for (s32 k = 0; k < size.x; ++k)
        {
            const float u = (static_cast<float>(k) + 0.5f) / static_cast<float>(size.x);
            const double f = horizFunc.eval(u);
            // f = 2.25 blends planes 2 and 3 with t = 0.25. The limits keep both indices inside
            // vertFuncs when f reaches the last plane.
            const u32 i0 = std::min(static_cast<u32>(std::floor(static_cast<float>(f))), lastPlane);
            const u32 i1 = std::min(i0 + 1, lastPlane);
            const double t = f - static_cast<double>(i0);
            const float value = static_cast<float>(irregularLerp(vertFuncs[i0].eval(v), vertFuncs[i1].eval(v), t));
            image[static_cast<u64>(j) * static_cast<u64>(size.x) + static_cast<u64>(k)] =
                make_float4(value, value, value, 1.f);
        }
    }
    return image;
}
}  // namespace Orvell
