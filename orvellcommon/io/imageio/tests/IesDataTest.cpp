// IES profiles: parsing of the version, keywords, TILT line and data part, the completion of the
// angle tables, the image, and the refusal of broken and truncated profiles with their messages.
#include <orvellcommon/io/imageio/IesData.h>
#include <orvellcommon/io/imageio/ImageIoReaders.h>
#include <orvellcommon/io/imageio/IrregularFunction.h>
#include <orvellcommon/tests/TestHelpers.h>
#include <orvellcommon/io/imageio/tests/TexelBlock.h>

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

using namespace Orvell;

namespace
{
using imageiotest::Block;

// A type C profile: 3 vertical angles 0, 45, 90 and one plane 0 unless given otherwise.
std::string profile(const std::string& vert = "0 45 90", const std::string& horiz = "0",
                    const std::string& values = "100 80 20", int numVert = 3, int numHoriz = 1, int type = 1)
{
    // The counts are written as passed in and not taken from the lists, so a test can make them
    // disagree with the tables. The data line holds, in order, lamps 1, lumens 1000, multiplier 1,
    // both angle counts, the photometric type, units 2, three zero dimensions, the two ballast
    // factors and 10 watts.
    std::ostringstream s;
    s << "IESNA:LM-63-2002\n[TEST] x\nTILT=NONE\n1 1000 1 " << numVert << " " << numHoriz << " " << type
      << " 2 0 0 0 1 1 10\n"
      << vert << "\n"
      << horiz << "\n"
      << values << "\n";
    return s.str();
}

// The message of the exception that parsing and imaging throw, or "" when none is thrown.
std::string failure(const std::string& text, const int2& size = make_int2(2, 4), const std::string& name = "p.ies")
{
    // Parsing and imaging share one try block, so the message can come from either step. A test
    // that expects a message therefore fails on "" when both steps go through.
    try
    {
        IesData data;
        std::istringstream in(text);
        data.read(in, name);
        Block image(data.createImage(size));
        return "";
    }
    catch (const std::exception& e)
    {
        return e.what();
    }
}

// Exceptions are let through here, so a profile that is refused by mistake fails the calling test
// directly instead of giving a null image.
Block image(const std::string& text, const int2& size)
{
    IesData data;
    std::istringstream in(text);
    data.read(in, "p.ies");
    return Block(data.createImage(size));
}

// Column values of one row of an image.
std::vector<float> row(const float4* texels, int width, int y)
{
    // Texels lie row by row, so column x of row y is at y * width + x. Only the red channel is
    // taken, as the images hold the same value in x, y and z.
    std::vector<float> r;
    for (int x = 0; x < width; ++x)
        r.push_back(texels[y * width + x].x);
    return r;
}
}  // namespace

// The prefix "IESNA:" is cut off, while "IESNA91" is kept whole. A first line in keyword form is
// used up as the version, which is why the keyword table stays empty for "[TEST] 12". A trailing
// carriage return does not become part of the version.
TEST(IesData, VersionLine)
{
    struct Case
    {
        const char* first;
        const char* version;
    };
    const Case cases[] = {
        {"IESNA:LM-63-2002", "LM-63-2002"},
        {"IESNA91", "IESNA91"},
        {"[TEST] 12", "[TEST] 12"},
        {"IESNA:LM-63-1995\r", "LM-63-1995"},
    };
    for (const Case& c : cases)
    {
        IesData data;
        // About the smallest complete data part: thirteen header numbers with both counts 1, then
        // one vertical angle, one horizontal angle and the value 5.
        std::istringstream in(std::string(c.first) + "\nTILT=NONE\n1 1 1 1 1 1 1 0 0 0 1 1 1\n0\n0\n5\n");
        data.read(in, "f");
        EXPECT_EQ(data.m_version, c.version) << c.first;
        EXPECT_TRUE(data.m_keywords.empty()) << c.first;
    }
    // The message quotes the refused line and not the file name. Empty input counts as an empty
    // first line, so nothing follows the colon.
    EXPECT_EQ(failure("lm63 1995 profile\nTILT=NONE\n"), "Unable to read IES version: lm63 1995 profile");
    EXPECT_EQ(failure(""), "Unable to read IES version: ");
}

TEST(IesData, KeywordsWithContinuations)
{
    IesData data;
    // A [MORE] before any keyword has nothing to continue and is dropped, as are free text and
    // blank lines. The later [MORE] still reaches OTHER across them: " a" and " b" join to " a b".
    // The first LAMP wins over the second, and a keyword without text is stored with an empty
    // value.
    std::istringstream in(
        "IESNA:LM-63-2002\n[MORE] lost\n[OTHER] a\nfree text\n\n[MORE] b\n[LAMP] first\n[LAMP] second\n"
        "[ISSUEDATE]\nTILT=NONE\n1 1 1 1 1 1 1 0 0 0 1 1 1\n0\n0\n5\n");
    data.read(in, "f");
    const std::map<std::string, std::string> expected = {{"OTHER", " a b"}, {"LAMP", " first"}, {"ISSUEDATE", ""}};
    EXPECT_EQ(data.m_keywords, expected);
}

TEST(IesData, TiltLineAndKeywordFailures)
{
    const std::string tiltMessage = "Only IES file with \"TILT=NONE\" are supported, unable to parse file: p.ies";
    const std::string keywordMessage = "Error while reading IES keywords from file: p.ies";
    struct Case
    {
        const char* text;
        std::string message;
    };
    // Which message appears depends on how the input ends. When the last line is finished by a
    // line feed, running out of lines means that no usable TILT line was found. When it breaks off
    // without one, as in the last three cases, reading the keywords itself fails. A profile that
    // starts with TILT=NONE loses that line to the version, so no TILT line is left. "[TILTED]
    // lamp" is refused although a good TILT line follows it.
    const Case cases[] = {
        {"IESNA:LM-63-2002\nTILT=INCLUDE\n1 2\n", tiltMessage},
        {"IESNA:LM-63-2002\nTILT= NONE\n", tiltMessage},
        {"IESNA:LM-63-2002\n[TILTED] lamp\nTILT=NONE\n", tiltMessage},
        {"IESNA:LM-63-2002\n[TEST] a\n", tiltMessage},
        {"TILT=NONE\n1 1 1 1 1 1 1 0 0 0 1 1 1\n", tiltMessage},
        {"TILT=NONE\n1 1 1 1 1 1 1 0 0 0 1 1 1", keywordMessage},
        {"IESNA:LM-63-2002\nTILT=NONE", keywordMessage},
        {"IESNA:LM-63-2002\n[TEST] a", keywordMessage},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.text), c.message) << c.text;
}

TEST(IesData, DataPartNumbersAndCommas)
{
    IesData data;
    // The space after the comma in "0, 90" keeps two angles apart, while "1,0,0 2,0" gives just
    // the two values 100 and 20. That fits the declared table of two vertical angles by one plane.
    std::istringstream in("IESNA:LM-63-2002\r\nTILT=NONE\r\n2 1500.5 0.5 2 1 1 2 0.1 0.2 0.3 0.9 1.1 40\r\n"
                          "0, 90\r\n0\r\n1,0,0 2,0\r\n");
    data.read(in, "f");
    EXPECT_EQ(data.m_numLamps, 2u);
    EXPECT_EQ(data.m_lumensPerLamp, 1500.5);
    EXPECT_EQ(data.m_candelaMultiplier, 0.5);
    EXPECT_EQ(data.m_numVertAngles, 2u);
    EXPECT_EQ(data.m_numHorizAngles, 1u);
    EXPECT_EQ(data.m_photometricType, 1);
    EXPECT_EQ(data.m_unitsType, 2u);
    EXPECT_EQ(data.m_width, 0.1);
    EXPECT_EQ(data.m_length, 0.2);
    EXPECT_EQ(data.m_height, 0.3);
    EXPECT_EQ(data.m_ballastFactor, 0.9);
    EXPECT_EQ(data.m_ballastLampFactor, 1.1);
    EXPECT_EQ(data.m_inputWatts, 40.);
    // Angles are checked as read, before the completion that the image needs. In m_values the
    // outer vector has one entry per horizontal plane and the inner one a value per vertical
    // angle.
    EXPECT_EQ(data.m_vertAngles, (std::vector<double>{0., 90.}));
    EXPECT_EQ(data.m_horizAngles, (std::vector<double>{0.}));
    // A comma alone between digits joins them.
    EXPECT_EQ(data.m_values, (std::vector<std::vector<double>>{{100., 20.}}));
}

TEST(IesData, ImageOfOnePlane)
{
    // Both columns hold 90, 50 (in single-precision constants), 0, 0; w is 1.
    Block img = image(profile(), make_int2(2, 4));
    // Four rows share 180 degrees, so their centres lie at 22.5, 67.5, 112.5 and 157.5. The first
    // is halfway between 100 and 80, the second halfway between 80 and 20, and the last two lie
    // past the measured 90. The comparison is exact, so a change in the precision or order of the
    // angle arithmetic shows up here.
    const float expected[4] = {90.f, 49.999996f, 0.f, 0.f};
    for (int y = 0; y < 4; ++y)
    {
        for (int x = 0; x < 2; ++x)
        {
            const float4 t = img.get()[y * 2 + x];
            EXPECT_EQ(t.x, expected[y]) << x << ", " << y;
            EXPECT_EQ(t.y, t.x);
            EXPECT_EQ(t.z, t.x);
            EXPECT_EQ(t.w, 1.f);
        }
    }
    // The three factors scale the values.
    std::string scaled = profile();
    // With multiplier 2 and ballast factors 0.5 and 3, the first texel becomes 90 * 2 * 0.5 * 3 =
    // 270.
    scaled.replace(scaled.find("1 1000 1 3"), 10, "1 1000 2 3");
    scaled.replace(scaled.find(" 1 1 10\n"), 8, " 0.5 3 10\n");
    Block s = image(scaled, make_int2(2, 4));
    EXPECT_FLOAT_EQ(s.get()[0].x, 270.f);
}

TEST(IesData, VerticalCompletionFallsToZeroOutsideTheMeasuredRange)
{
    // Eight rows put the centres at 11.25, 33.75 and so on. Rows 0 to 3 end at 78.75, below the
    // first measured angle of 90, and row 4 at 101.25 is the first inside the range, with 42.5.
    Block img = image(profile("90 180", "0", "40 60", 2), make_int2(1, 8));
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(img.get()[y].x, 0.f) << y;
    for (int y = 4; y < 8; ++y)
        EXPECT_GT(img.get()[y].x, 39.f) << y;
    // Angles from -90 are shifted by 90 first.
    Block shifted = image(profile("-90 90", "0", "40 60", 2), make_int2(1, 2));
    // After the shift the table runs from 0 to 180, and the two row centres are 45 and 135. A
    // quarter of the way from 40 to 60 is 45, three quarters is 55.
    EXPECT_NEAR(shifted.get()[0].x, 45.f, 1e-3f);
    EXPECT_NEAR(shifted.get()[1].x, 55.f, 1e-3f);
}

TEST(IesData, HorizontalCompletion)
{
    // 90, 180, 270 shift to 0, 90, 180 and mirror to planes 0, 1, 2, 1, 0.
    Block img = image(profile("0 180", "90 180 270", "10 10 20 20 30 30", 2, 3), make_int2(4, 1));
    // Column centres are 45, 135, 225 and 315 degrees. The mirrored planes hold 10, 20, 30, 20, 10
    // at steps of 90 degrees, so each column is the mean of its two neighbours.
    const std::vector<float> r = row(img.get(), 4, 0);
    const float expected[4] = {15.f, 25.f, 25.f, 15.f};
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(r[x], expected[x], 1e-3f) << x;

    // 0, 120, 240 gain 360 as a copy of plane 0.
    Block gap = image(profile("0 180", "0 120 240", "10 10 40 40 70 70", 2, 3), make_int2(6, 1));
    EXPECT_NEAR(gap.get()[0].x, 17.5f, 1e-3f);  // 30 degrees: a quarter from 10 to 40
    EXPECT_NEAR(gap.get()[5].x, 25.f, 1e-3f);   // 330 degrees: three quarters from 70 back to 10

    // A quarter 0 .. 90 mirrors to a symmetric full turn.
    Block quarter = image(profile("0 180", "0 45 90", "10 10 20 20 30 30", 2, 3), make_int2(8, 1));
    const std::vector<float> q = row(quarter.get(), 8, 0);
    for (int x = 0; x < 4; ++x)
        EXPECT_NEAR(q[x], q[7 - x], 1e-3f) << x;
    // Symmetry alone would also hold for a constant row. Here q[0] at 22.5 degrees is 15 and q[1]
    // at 67.5 degrees is 25, which shows that the planes were interpolated.
    EXPECT_LT(q[0], q[1]);

    // The number in the message is the angle that rules the table out: the first one when the
    // table starts at an unsuitable angle, the last one when its span cannot be completed to a
    // full turn.
    EXPECT_EQ(failure(profile("0 180", "45 90", "1 1 2 2", 2, 2)), "Invalid horizontal angles in IES data: 45");
    EXPECT_EQ(failure(profile("0 180", "0 100 250", "1 1 2 2 3 3", 2, 3)),
              "Unsupported horizontal angles in IES data: 250");
    EXPECT_EQ(failure(profile("0 180", "0 7.5", "1 1 2 2", 2, 2)), "Unsupported horizontal angles in IES data: 7.5");
    EXPECT_EQ(failure(profile("0 45 90", "0", "1 1 1", 3, 1, 2)), "Unsupported photometric type IES data: 2");
}

TEST(IesData, IrregularFunction)
{
    // A single sample makes the function constant, on both sides of its abscissa as well as on it.
    const double x1[1] = {0.3}, y1[1] = {4.};
    const IrregularFunction<double> one(x1, y1, 1);
    EXPECT_EQ(one.eval(-1.), 4.);
    EXPECT_EQ(one.eval(0.3), 4.);
    EXPECT_EQ(one.eval(9.), 4.);
    // Two samples at 0 form a jump. At 0 the first one, 5, is returned; to the right the second
    // one counts, so 0.5 gives the mean of 7 and 9. Interpolating inside the zero-wide interval
    // would divide zero by zero. Past the last sample the value stays at 9.
    const double x[3] = {0., 0., 1.}, y[3] = {5., 7., 9.};
    const IrregularFunction<double> f(x, y, 3);
    EXPECT_EQ(f.eval(0.), 5.);
    EXPECT_EQ(f.eval(0.5), 8.);
    EXPECT_EQ(f.eval(1.), 9.);
    EXPECT_EQ(f.eval(2.), 9.);
}

TEST(IesData, BrokenProfilesAreRefused)
{
    const std::string lightData = "Error while reading light data from IES file: p.ies";
    struct Case
    {
        std::string text;
        std::string message;
    };
    // Numbers are read in sequence without regard to lines. In the first case the third vertical
    // angle is taken from the next line, so everything moves up by one and the values run out:
    // seven numbers are needed and six are there. The counts are unsigned, so -1 shows up as
    // 4294967295. Counts out of range are reported as such, not as missing light data, and an
    // unsorted table names the angle that is smaller than its predecessor.
    const Case cases[] = {
        {profile("0 45", "0", "100 80 20"), lightData},                  // a vertical angle short
        {profile("0 45 90", "0", "100 80"), lightData},                  // a value short
        {profile("0 45 90", "", "", 3, 1), lightData},                   // no tables at all
        {profile("0 45 90", "0", "100 x 20"), lightData},                // not a number
        {"IESNA:LM-63-2002\nTILT=NONE\n1 1000 1 3\n", lightData},        // header cut short
        {"IESNA:LM-63-2002\nTILT=NONE\n", lightData},                    // no data part
        {profile("", "0", "", 0, 1), "Unsupported number of angles in IES data: 0"},
        {profile("0", "", "", 1, 0), "Unsupported number of angles in IES data: 0"},
        {profile("0 45 90", "0", "1 2 3", 3, -1), "Unsupported number of angles in IES data: 4294967295"},
        {profile("0 45 90", "0", "1 2 3", 3, 400000000), "Unsupported number of angles in IES data: 400000000"},
        {profile("0 90 45", "0", "1 2 3"), "Unsorted angles in IES data: 45"},
        {profile("0 180", "0 90 45", "1 1 2 2 3 3", 2, 3), "Unsorted angles in IES data: 45"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.text), c.message) << c.text;

    // Sizes whose texel count does not fit are refused before anything is allocated.
    EXPECT_EQ(failure(profile(), make_int2(65536, 65536)), "Unsupported IES image size: 65536 x 65536");
    // The size above has 65536 * 65536 = 2^32 texels, which wraps to 0 in 32 bits. A side of zero
    // gets the same kind of message.
    EXPECT_EQ(failure(profile(), make_int2(0, 4)), "Unsupported IES image size: 0 x 4");
}

TEST(IesData, EveryTruncationOfARealProfileIsRefused)
{
    // The header numbers are spread over two lines, the lumens are -1, and each line ends in CR
    // LF. All of this has to be accepted.
    const std::string text =
        "IESNA:LM-63-2002\r\n"
        "[TEST] 12345\r\n"
        "[TESTLAB] Photometric laboratory\r\n"
        "[ISSUEDATE] 01-JAN-2020\r\n"
        "[MANUFAC] Example lighting\r\n"
        "[LUMCAT] D-100\r\n"
        "[LUMINAIRE] Downlight with clear lens\r\n"
        "[MORE] and white trim\r\n"
        "[LAMP] LED module 3000K\r\n"
        "TILT=NONE\r\n"
        "1 -1 1 7 3 1 2 0.1 0.1 0\r\n"
        "1.0 1.0 24\r\n"
        "0 15 30 45 60 75 90\r\n"
        "0 45 90\r\n"
        "1200 1150 980 700 350 80 0\r\n"
        "1200 1140 960 680 330 70 0\r\n"
        "1200 1130 950 660 320 60 0\r\n";
    IesData data;
    std::istringstream in(text);
    data.read(in, "real.ies");
    EXPECT_EQ(data.m_keywords.at("LUMINAIRE"), " Downlight with clear lens and white trim");
    EXPECT_EQ(data.m_keywords.at("LAMP"), " LED module 3000K");
    EXPECT_EQ(data.m_values.size(), 3u);
    Block img(data.createImage(make_int2(16, 8)));
    ASSERT_NE(img, nullptr);
    // Texel (0, 0) lies at 11.25 degrees in both angles: a quarter between the planes 0 and 45
    // (1162.5 and 1155 at 11.25 degrees vertical).
    EXPECT_NEAR(img.get()[0].x, 1162.5f * 0.75f + 1155.f * 0.25f, 1e-3f);
    // Row 7 has its centre at 168.75 degrees, far past the last measured angle of 90.
    for (int x = 0; x < 16; ++x)
        EXPECT_EQ(img.get()[7 * 16 + x].x, 0.f);  // above the horizon

    // Every cut before the last value leaves a table short or the keywords unfinished.
    const size_t lastValue = text.rfind(" 0\r\n") + 1;
    // The last value is the single digit 0, so no cut can leave a shortened number that passes for
    // it. The loop stops before that digit is included, because a profile ending right after it is
    // complete even without the final CR LF.
    for (size_t length = 0; length < lastValue; ++length)
    {
        IesData cut;
        std::istringstream part(text.substr(0, length));
        EXPECT_THROW(cut.read(part, "real.ies"), std::runtime_error) << length;
    }

    // Through the reader: the same file on disk, from CR LF text, with its image size.
    OrvellTest::TempDir dir;
    const std::string path = dir.path() + "/real.ies";
    OrvellTest::writeFile(path, text);
    ImageIoIes* reader = new ImageIoIes();
    // A profile has no pixel size of its own, so here the size is input: it selects the
    // resolution, and the reader leaves it as it was.
    int2 size = make_int2(16, 8);
    Block fromFile(reader->read(path.c_str(), &size));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(fromFile.get()[0].x, img.get()[0].x);
    EXPECT_EQ(size.x, 16);
    // A size of 0 is refused before reading; broken and missing files give null.
    size = make_int2(0, 256);
    EXPECT_EQ(reader->read(path.c_str(), &size), nullptr);
    size = make_int2(4, 4);
    OrvellTest::writeFile(dir.path() + "/cut.ies", text.substr(0, text.size() / 2));
    EXPECT_EQ(reader->read((dir.path() + "/cut.ies").c_str(), &size), nullptr);
    EXPECT_EQ(reader->read((dir.path() + "/none.ies").c_str(), &size), nullptr);
    EXPECT_EQ(reader->read(dir.path().c_str(), &size), nullptr);  // a directory
    EXPECT_FALSE(reader->write(path.c_str(), fromFile.get(), size));
    reader->release();

    // The parser throws where the reader above returned null for the same missing file. Without
    // the ADD_FAILURE, a call that returned normally would pass unnoticed.
    IesData missing;
    try
    {
        missing.readFile(dir.path() + "/none.ies");
        ADD_FAILURE() << "no exception";
    }
    catch (const std::runtime_error& e)
    {
        EXPECT_EQ(std::string(e.what()), "Unable to open IES file: " + dir.path() + "/none.ies");
    }
}

TEST(IesData, RandomlyDamagedProfilesGiveAnImageOrAMessage)
{
    const std::string good = profile("0 22.5 45 67.5 90", "0 45 90", "9 8 7 6 5 9 8 7 6 5 9 8 7 6 5", 5, 3);
    // These characters occur in profiles or in numbers, so many edits change a value, split it or
    // join two numbers instead of just making the text unreadable.
    const char alphabet[] = "0123456789 .,-+eE\n\r\tx[]";
    u32 state = 77u;
    // The fixed seed gives the same damage in each run, so a failure can be repeated. The low
    // eight bits are dropped because the low bits of a generator modulo 2^32 have very short
    // periods; the lowest one simply alternates.
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    int images = 0;
    for (int round = 0; round < 300; ++round)
    {
        std::string damaged = good;
        const int edits = 1 + int(next() % 3);
        for (int k = 0; k < edits; ++k)
            damaged[next() % damaged.size()] = alphabet[next() % (sizeof(alphabet) - 1)];
        // Refusal by std::runtime_error is an accepted outcome. Any other exception, such as a
        // failed allocation for an absurd count, leaves the block and fails the test.
        try
        {
            IesData data;
            std::istringstream in(damaged);
            data.read(in, "m.ies");
            Block img(data.createImage(make_int2(8, 4)));
            ASSERT_NE(img, nullptr);
            ++images;
        }
        catch (const std::runtime_error&)
        {
        }
    }
    // If each round were refused, the imaging step would not have been exercised at all.
    EXPECT_GT(images, 0);
}
