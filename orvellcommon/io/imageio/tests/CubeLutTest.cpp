// .cube tables: parsing of real-shaped files, refusal of truncated and oversized ones, and the
// half-precision trilinear lookup.
#include <orvellcommon/io/imageio/CubeIoFunc.h>
#include <orvellcommon/tests/TestHelpers.h>
#include <orvellcommon/io/imageio/tests/TexelBlock.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>

using namespace Orvell;

namespace
{
using imageiotest::Block;

// The 2 x 2 x 2 identity table, red fastest.
const char* const kIdentity2 =
    "# Created by hand\n"
    "TITLE \"identity\"\n"
    "\n"
    "LUT_3D_SIZE 2\n"
    "0.0 0.0 0.0\n"
    "1.0 0.0 0.0\n"
    "0.0 1.0 0.0\n"
    "1.0 1.0 0.0\n"
    "0.0 0.0 1.0\n"
    "1.0 0.0 1.0\n"
    "0.0 1.0 1.0\n"
    "1.0 1.0 1.0\n";

struct Parsed
{
    Block table;
    int2 size;
};

Parsed parse(const std::string& text, int start = 0)
{
    CubeIoFunc* reader = new CubeIoFunc();
    std::istringstream in(text);
    Parsed p{nullptr, make_int2(start, 77)};
    p.table.reset(reader->readFromMemory(in, &p.size));
    reader->release();
    return p;
}
}  // namespace

TEST(CubeIoFunc, ParsesTitleCommentsBlankLinesAndData)
{
    Parsed p = parse(kIdentity2);
    ASSERT_NE(p.table, nullptr);
    EXPECT_EQ(p.size.x, 2);
    EXPECT_EQ(p.size.y, 77);  // not touched
    for (int i = 0; i < 8; ++i)
    {
        const float4 e = p.table.get()[i];
        EXPECT_EQ(e.x, float(i & 1));
        EXPECT_EQ(e.y, float((i >> 1) & 1));
        EXPECT_EQ(e.z, float((i >> 2) & 1));
        EXPECT_EQ(e.w, 0.f);
    }
}

TEST(CubeIoFunc, CrLfFilesFromDiskAndMemory)
{
    std::string crlf;
    for (const char* c = kIdentity2; *c != 0; ++c)
    {
        if (*c == '\n')
            crlf += '\r';
        crlf += *c;
    }
    Parsed p = parse(crlf);
    ASSERT_NE(p.table, nullptr);
    EXPECT_EQ(p.size.x, 2);

    OrvellTest::TempDir dir;
    const std::string path = dir.path() + "/t.cube";
    OrvellTest::writeFile(path, crlf);
    CubeIoFunc* reader = new CubeIoFunc();
    int2 size = make_int2(0, 0);
    Block fromFile(reader->read(path.c_str(), &size));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(size.x, 2);
    EXPECT_EQ(fromFile.get()[7].z, 1.f);
    // A missing file leaves the size alone; tables are not written.
    size = make_int2(5, 5);
    EXPECT_EQ(reader->read((dir.path() + "/none.cube").c_str(), &size), nullptr);
    EXPECT_EQ(size.x, 5);
    EXPECT_EQ(reader->read(dir.path().c_str(), &size), nullptr);  // a directory
    EXPECT_EQ(size.x, 5);
    EXPECT_FALSE(reader->write(path.c_str(), fromFile.get(), size));
    reader->release();
}

TEST(CubeIoFunc, SizeLinesAndCounts)
{
    const std::string eight = "0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n";
    struct Case
    {
        std::string text;
        bool ok;
        int size;
    };
    const Case cases[] = {
        {"9 9 9\nLUT_3D_SIZE 2\n" + eight, true, 2},               // data before the size line is dropped
        {"LUT_3D_SIZE 3\n1 1 1\nLUT_3D_SIZE 2\n" + eight, true, 2},  // a second size line restarts
        {"LUT_3D_SIZE 2\n" + eight.substr(0, eight.size() - 6), false, 0},  // seven lines
        {"LUT_3D_SIZE 2\n" + eight + "0.5 0.5 0.5\n", false, 0},             // nine lines
        {"LUT_3D_SIZE 2\n #indented\n" + eight, false, 0},                   // an indented comment is data
        {"LUT_3D_SIZE 2\nDOMAIN_MIN 0 0 0\n" + eight, false, 0},             // unknown keywords are data
        {"LUT_3D_SIZE 2", false, 0},                                          // no data
        {"LUT_3D_SIZE abc\n", true, 0},                                       // not a number: N = 0
        {"", true, 0},                                                        // empty: an empty table
        {"LUT_3D_SIZE -2\n" + eight, false, 0},
        {"LUT_3D_SIZE 1291\n", false, 0},                  // its cube does not fit 32 bits
        {"LUT_3D_SIZE 99999999999999999999999\n", false, 0},  // does not fit at all
        {"LUT_3D_SIZE 257\n", false, 0},                   // beyond the largest table read
        {"LUT_3D_SIZE 1\n0.25 0.5\n", true, 1},            // a missing number is 0
    };
    for (const Case& c : cases)
    {
        Parsed p = parse(c.text);
        EXPECT_EQ(p.table != nullptr, c.ok) << c.text;
        EXPECT_EQ(p.size.x, c.size) << c.text;
    }
    Parsed missing = parse("LUT_3D_SIZE 1\n0.25 0.5\n");
    EXPECT_EQ(missing.table.get()[0].y, 0.5f);
    EXPECT_EQ(missing.table.get()[0].z, 0.f);
    // A size line without a number keeps the size given before.
    Parsed kept = parse("LUT_3D_SIZE\n0.1 0.2 0.3\n", 1);
    ASSERT_NE(kept.table, nullptr);
    EXPECT_EQ(kept.size.x, 1);
}

TEST(CubeIoFunc, EveryTruncationIsRefused)
{
    const std::string text = kIdentity2;
    const size_t lastLine = text.rfind("1.0 1.0 1.0");
    // From the cut just after the size (a size line without its number keeps the empty table).
    for (size_t length = text.find("LUT_3D_SIZE 2") + 13; length <= lastLine; ++length)
    {
        Parsed p = parse(text.substr(0, length));
        EXPECT_EQ(p.table, nullptr) << length;
        EXPECT_EQ(p.size.x, 0) << length;
    }
}

TEST(Lut, LookupInterpolatesHalfPrecisionEntries)
{
    Parsed p = parse(
        "LUT_3D_SIZE 2\n0.1 0.2 0.3\n0.3 0.2 0.1\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0.7 0.8 0.9\n");
    ASSERT_NE(p.table, nullptr);
    Lut lut;
    ASSERT_TRUE(lut.setData(p.table.get(), p.size.x));
    EXPECT_EQ(lut.getResolution(), 2);
    ASSERT_EQ(lut.getData().getSize(), 8u);
    EXPECT_EQ(float(lut.getData()[0].x), float(half(0.1f)));

    // (0, 0, 0) is entry 0 and keeps the alpha.
    const float4 a = lut.lookup(make_float4(0.f, 0.f, 0.f, 0.75f));
    EXPECT_EQ(a.x, float(half(0.1f)));
    EXPECT_EQ(a.y, float(half(0.2f)));
    EXPECT_EQ(a.z, float(half(0.3f)));
    EXPECT_EQ(a.w, 0.75f);
    // 1.0 lands on the last index: entry 7 without interpolation.
    const float4 b = lut.lookup(make_float4(1.f, 1.f, 1.f, 1.f));
    EXPECT_EQ(b.x, float(half(0.7f)));
    EXPECT_EQ(b.z, float(half(0.9f)));
    // 0.5 in red lies halfway between the two entries: their half-precision mean.
    const float4 c = lut.lookup(make_float4(0.5f, 0.f, 0.f, 1.f));
    const float meanX = float(half(float(half(float(half(0.1f)) * 0.5f)) + float(half(float(half(0.3f)) * 0.5f))));
    EXPECT_EQ(c.x, meanX);
    EXPECT_NEAR(c.x, 0.2f, 1e-3f);
    EXPECT_NEAR(c.y, 0.2f, 1e-3f);

    // Colours outside [0, 1], infinite and NaN stay on the table's edge entries.
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float4 e0 = lut.lookup(make_float4(0.f, 0.f, 0.f, 1.f));
    const float4 e7 = lut.lookup(make_float4(1.f, 1.f, 1.f, 1.f));
    for (const float4& in : {make_float4(-3.f, -1e30f, -inf, 1.f), make_float4(nan, nan, nan, 1.f)})
    {
        const float4 r = lut.lookup(in);
        EXPECT_EQ(r.x, e0.x);
        EXPECT_EQ(r.z, e0.z);
    }
    for (const float4& in : {make_float4(7.f, 1e30f, inf, 1.f), make_float4(1.5f, 1.2f, 3.f, 1.f)})
    {
        const float4 r = lut.lookup(in);
        EXPECT_EQ(r.x, e7.x);
        EXPECT_EQ(r.y, e7.y);
        EXPECT_EQ(r.z, e7.z);
    }
}

TEST(Lut, EmptyTablesPassColoursAndBadSizesAreRefused)
{
    Lut lut;
    const float4 c = make_float4(0.3f, 2.f, -1.f, 0.5f);
    const float4 r = lut.lookup(c);
    EXPECT_EQ(r.x, c.x);
    EXPECT_EQ(r.y, c.y);
    EXPECT_EQ(r.z, c.z);
    EXPECT_EQ(r.w, c.w);
    EXPECT_EQ(lut.getNodeType(), NODE_COMPOSITE);

    const float4 entry = make_float4(0.5f);
    EXPECT_TRUE(lut.setData(&entry, 1));
    EXPECT_FALSE(lut.setData(&entry, -1));
    EXPECT_FALSE(lut.setData(nullptr, 2));
    EXPECT_FALSE(lut.setData(&entry, CubeIoFunc::MAX_SIZE + 1));
    EXPECT_EQ(lut.getResolution(), 1);  // unchanged by the refused calls
    EXPECT_EQ(lut.lookup(make_float4(0.9f, 0.1f, 0.4f, 1.f)).x, 0.5f);
    EXPECT_TRUE(lut.setData(nullptr, 0));
    EXPECT_EQ(lut.lookup(c).y, 2.f);
}
