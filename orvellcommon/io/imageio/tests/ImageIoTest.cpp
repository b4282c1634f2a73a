// The image registry and its readers and writers: round trips through files they wrote
// themselves, the channel layout of 8-bit files, matching by suffix, the log lines, reference
// counts of the entries, and a table of broken files that every reader must refuse.
#include <orvellcommon/io/imageio/ImageIo.h>
#include <orvellcommon/io/imageio/ImageIoReaders.h>
#include <orvellcommon/tests/TestHelpers.h>
#include <orvellcommon/io/imageio/tests/TexelBlock.h>

#include <gtest/gtest.h>

#include <Imath/half.h>

#include <cmath>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <stb_image_write.h>
}

using namespace Orvell;
using OrvellTest::TempDir;

namespace
{
using imageiotest::Block;

// Log and image files live in separate directories that belong to one test's fixture object, so
// neither kind of file can be mistaken for the other and tests do not see each other's files.
class ImageIoTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test builds its paths
        // on an empty directory name.
        ASSERT_FALSE(m_logDir.path().empty());
        ASSERT_FALSE(m_files.path().empty());
        OrvellTest::setUpLog(m_logDir.path(), LOG_IO | LOG_ERROR);
    }

    std::string file(const std::string& name) const { return m_files.path() + "/" + name; }
    // The whole log is read from disk on each call, with lines from earlier steps still in it. A
    // check that some line is absent therefore needs a clearLog() just before the step it is
    // about.
    std::string log() const { return OrvellTest::readFile(Logger::getInstance()->getLogPath()); }
    void clearLog() { OrvellTest::setUpLog(m_logDir.path(), LOG_IO | LOG_ERROR); }

    // A 5 x 3 image with distinct values in [0, 1] and an alpha that no 8-bit writer keeps.
    static std::vector<float4> pattern()
    {
        // Texels are stored row by row, so (x, y) is at index y * 5 + x. The divisors make each
        // colour channel reach exactly 1 in the last texel, index 14: 4 / 4, 2 / 2 and 6 / 6.
        std::vector<float4> texels;
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 5; ++x)
                texels.push_back(make_float4(x / 4.f, y / 2.f, (x + y) / 6.f, 0.5f));
        return texels;
    }

    TempDir m_logDir;
    TempDir m_files;
};

// Counts the calls that reach it and answers with a 1 x 1 block.
class FakeReader : public ImageIoFuncBase
{
public:
    float4* read(const char*, int2* size) override
    {
        // The count proves that a call went through the registry to this object, since the path
        // itself is not opened. The block passes to the caller, which frees it.
        ++m_reads;
        *size = make_int2(1, 1);
        return new float4[1]{make_float4(7.f)};
    }
    float4* readFromMemory(std::istream&, int2*) override { return nullptr; }
    bool write(const char*, const float4*, const int2&) override { return true; }
    int m_reads = 0;
};

std::string expectedRgb8Text(float v)
{
    // The test !(t > 0) is also true for NaN, which gives 0; t <= 0 would let NaN through to the
    // integer cast. The upper limit is checked before the cast as well, because converting a float
    // too large for int is undefined. For 0.999 the product is 254.745, so the text is "254".
    const float t = std::trunc(v * 255.f);
    return std::to_string(!(t > 0.f) ? 0 : (t >= 255.f ? 255 : int(t)));
}
}  // namespace

TEST_F(ImageIoTest, RegistersTheBuiltInReadersInOrder)
{
    ImageIo io;
    const char* const expected[] = {".png", ".jpg", ".gif", ".bmp", ".tga", ".exr", ".hdr", ".ies", ".cube"};
    ASSERT_EQ(io.getNumEntries(), 9u);
    for (u32 i = 0; i < 9; ++i)
        EXPECT_STREQ(io.getEntry(i).m_extension, expected[i]);
    // One 8-bit reader serves the first five entries: it holds four counted references.
    for (u32 i = 1; i < 5; ++i)
        EXPECT_EQ(io.getEntry(i).m_func, io.getEntry(0).m_func);
    // Reference counts start at 0 for the first holder, so five entries sharing one reader give 4,
    // and a reader with a single entry shows 0, as checked below.
    EXPECT_EQ(io.getEntry(0).m_func->getRefCount(), 4);
    EXPECT_NE(dynamic_cast<ImageIoStbi*>(io.getEntry(0).m_func), nullptr);
    EXPECT_NE(dynamic_cast<ImageIoExr*>(io.getEntry(5).m_func), nullptr);
    EXPECT_NE(dynamic_cast<ImageIoHdrR*>(io.getEntry(6).m_func), nullptr);
    EXPECT_NE(dynamic_cast<ImageIoIes*>(io.getEntry(7).m_func), nullptr);
    for (u32 i = 5; i < 9; ++i)
        EXPECT_EQ(io.getEntry(i).m_func->getRefCount(), 0) << i;
}

TEST_F(ImageIoTest, EightBitFormatsRoundTripExactlyWithoutAlpha)
{
    ImageIo io;
    const std::vector<float4> texels = pattern();
    const int2 size = make_int2(5, 3);
    // The files are compared with the quantised bytes and not with the source texels, because
    // writing already loses precision: 0.25 becomes 63.75, is cut to 63 and reads back as 63 /
    // 255. These three formats lose nothing more, so the comparison can be exact.
    const std::vector<u8> rgb = ImageIo::toRgb8(texels.data(), size);
    for (const char* name : {"a.png", "a.bmp", "a.tga"})
    {
        ASSERT_TRUE(io.write(file(name).c_str(), texels.data(), size)) << name;
        int2 readSize = make_int2(0, 0);
        Block back(io.read(file(name).c_str(), &readSize));
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(readSize.x, 5);
        EXPECT_EQ(readSize.y, 3);
        for (int i = 0; i < 15; ++i)
        {
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(back.get()[i][c], rgb[3 * i + c] / 255.f) << name << " texel " << i << " channel " << c;
            EXPECT_EQ(back.get()[i].w, 0.f) << name;  // RGB files read with alpha 0
        }
        // The log has grown over the earlier formats, but the full path in the searched line ties
        // it to this file.
        EXPECT_NE(log().find("Texture Written (" + file(name) + ")\n"), std::string::npos) << name;
        EXPECT_NE(log().find("Texture Loaded (" + file(name) + ")\n"), std::string::npos) << name;
    }
    // The TGA is uncompressed true colour.
    const std::string tga = OrvellTest::readFile(file("a.tga"));
    ASSERT_EQ(tga.size(), 18u + 45u);  // header and 5 x 3 BGR texels, no runs
    EXPECT_EQ(tga[2], 2);
}

TEST_F(ImageIoTest, JpegRoundTripsWithinTolerance)
{
    ImageIo io;
    const std::vector<float4> texels = pattern();
    ASSERT_TRUE(io.write(file("a.jpg").c_str(), texels.data(), make_int2(5, 3)));
    int2 size = make_int2(0, 0);
    Block back(io.read(file("a.jpg").c_str(), &size));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(size.x, 5);
    ASSERT_EQ(size.y, 3);
    // JPEG is lossy, so the source texels are compared with a tolerance of 0.03, between seven and
    // eight steps of 1 / 255. That also covers the step lost by truncation when writing.
    for (int i = 0; i < 15; ++i)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back.get()[i][c], texels[i][c], 0.03f) << "texel " << i << " channel " << c;
        EXPECT_EQ(back.get()[i].w, 0.f);
    }
    // The JPEG-only writer writes JPEG whatever the name says.
    ImageIoJpeg* jpeg = new ImageIoJpeg();
    EXPECT_TRUE(jpeg->write(file("b.bin").c_str(), texels.data(), make_int2(5, 3)));
    // JPEG files begin with these three bytes: the start-of-image marker and the first byte of the
    // next marker.
    EXPECT_EQ(OrvellTest::readFile(file("b.bin")).substr(0, 3), "\xff\xd8\xff");
    EXPECT_EQ(jpeg->read(file("a.jpg").c_str(), &size), nullptr);
    jpeg->release();
}

TEST_F(ImageIoTest, ExrRoundTripsAsHalfFloats)
{
    ImageIo io;
    std::vector<float4> texels = pattern();
    // These values would not survive an 8-bit format: a negative one, one far above 1, and 0.1,
    // which has no exact half. The expected values below are rounded through half in the same way,
    // so the match is exact, alpha included.
    texels[3] = make_float4(-2.5f, 1000.f, 0.1f, 0.25f);
    ASSERT_TRUE(io.write(file("a.exr").c_str(), texels.data(), make_int2(5, 3)));
    int2 size = make_int2(0, 0);
    Block back(io.read(file("a.exr").c_str(), &size));
    ASSERT_NE(back, nullptr);
    ASSERT_EQ(size.x, 5);
    ASSERT_EQ(size.y, 3);
    for (int i = 0; i < 15; ++i)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(back.get()[i][c], float(Imath::half(texels[i][c]))) << "texel " << i << " channel " << c;
}

TEST_F(ImageIoTest, RadianceHdrReadsAsRgbWithZeroAlpha)
{
    // Radiance texels share one exponent, so the largest channel sets the step for all three. In
    // the first texel the step is 1/16, and 0.5, 2 and 8 are 8, 32 and 128 steps; in the second it
    // is 1/128. A small channel beside a much larger one would lose more than the tolerance used
    // below.
    const float rgb[6] = {0.5f, 2.f, 8.f, 0.25f, 0.125f, 1.f};
    ASSERT_NE(stbi_write_hdr(file("a.hdr").c_str(), 2, 1, 3, rgb), 0);
    ImageIo io;
    int2 size = make_int2(0, 0);
    Block back(io.read(file("a.hdr").c_str(), &size));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(size.x, 2);
    EXPECT_EQ(size.y, 1);
    for (int i = 0; i < 2; ++i)
    {
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(back.get()[i][c], rgb[3 * i + c], rgb[3 * i + c] / 64.f);
        EXPECT_EQ(back.get()[i].w, 0.f);
    }
    // Radiance files are not written.
    EXPECT_FALSE(io.write(file("b.hdr").c_str(), back.get(), size));
}

TEST_F(ImageIoTest, EightBitChannelsFillTheTexelInOrder)
{
    const u8 bytes[8] = {10, 20, 30, 40, 50, 60, 70, 80};
    struct Case
    {
        int channels;
        float4 expected;
    };
    // Channels are placed by position and not by meaning. A grey image fills x alone and is not
    // spread to y and z, and the alpha of a grey image with alpha lands in y. Channels that the
    // file lacks are 0, also in w.
    const Case cases[] = {
        {1, make_float4(10 / 255.f, 0.f, 0.f, 0.f)},
        {2, make_float4(10 / 255.f, 20 / 255.f, 0.f, 0.f)},
        {3, make_float4(10 / 255.f, 20 / 255.f, 30 / 255.f, 0.f)},
        {4, make_float4(10 / 255.f, 20 / 255.f, 30 / 255.f, 40 / 255.f)},
    };
    ImageIo io;
    for (const Case& c : cases)
    {
        const std::string path = file("c" + std::to_string(c.channels) + ".png");
        // The last argument is the row stride in bytes. With one texel per row it equals the
        // channel count, and just that many of the eight bytes are used.
        ASSERT_NE(stbi_write_png(path.c_str(), 1, 1, c.channels, bytes, c.channels), 0);
        int2 size = make_int2(0, 0);
        Block back(io.read(path.c_str(), &size));
        ASSERT_NE(back, nullptr) << c.channels;
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(back.get()[0][k], c.expected[k]) << c.channels << " channels, component " << k;
    }
}

TEST_F(ImageIoTest, WritersTruncateClampAndDropAlpha)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Traced by channel: 1 gives 255, 0.999 gives 254 by truncation, -0.5 clamps to 0, 7 clamps to
    // 255, NaN becomes 0, and 0.5 is 127.5 and gives 127. The alphas 1 and 0 leave no byte behind,
    // so two texels make six bytes.
    const std::vector<float4> texels = {make_float4(1.f, 0.999f, -0.5f, 1.f), make_float4(7.f, nan, 0.5f, 0.f)};
    const std::vector<u8> rgb = ImageIo::toRgb8(texels.data(), make_int2(2, 1));
    EXPECT_EQ(rgb, (std::vector<u8>{255, 254, 0, 255, 0, 127}));
    EXPECT_EQ(expectedRgb8Text(0.999f), "254");
    // A width of 0 gives an empty vector, even with a valid texel pointer.
    EXPECT_TRUE(ImageIo::toRgb8(texels.data(), make_int2(0, 1)).empty());
}

TEST_F(ImageIoTest, ReadingAndWritingMatchTheLowerCasedFinalSuffix)
{
    ImageIo io;
    const std::vector<float4> texels = pattern();
    const int2 size = make_int2(5, 3);
    // Capitals in the name select the lower-case entry for writing and reading.
    ASSERT_TRUE(io.write(file("TEX.PNG").c_str(), texels.data(), size));
    // Only the entry is looked up in lower case. The file keeps its name as given, which matters
    // on file systems that tell the cases apart.
    int2 readSize = make_int2(0, 0);
    Block png(io.read(file("TEX.PNG").c_str(), &readSize));
    EXPECT_NE(png, nullptr);

    // Only the final suffix of the file name counts: a directory named like an image does not.
    ASSERT_TRUE(std::filesystem::create_directory(file("maps.png")));
    // A search from the front of the path would stop at ".png" in the directory name and choose
    // the 8-bit writer and reader, and alpha would then come back as 0.
    const std::string exr = file("maps.png/x.exr");
    ASSERT_TRUE(io.write(exr.c_str(), texels.data(), size));
    Block exrBack(io.read(exr.c_str(), &readSize));
    ASSERT_NE(exrBack, nullptr);
    EXPECT_EQ(exrBack.get()[14].w, 0.5f);  // alpha survives: the EXR reader read it
    // A suffix in the middle of the name does not count either.
    EXPECT_EQ(io.read(file("x.jpg.tmp").c_str(), &readSize), nullptr);
}

TEST_F(ImageIoTest, WriteReportsTheRealOutcome)
{
    ImageIo io;
    const std::vector<float4> texels = pattern();
    const int2 size = make_int2(5, 3);
    struct Case
    {
        const char* name;
        bool written;
        const char* message;
    };
    // Two kinds of failure are told apart. "Unsupported file format" means that no entry matches
    // the suffix; "Texture Not Written" means that an entry was found but its writer failed,
    // because it does not write that format or because the directory does not exist.
    const Case cases[] = {
        {"a.gif", false, "Texture Not Written ("},       // the 8-bit writer has no GIF
        {"a.hdr", false, "Texture Not Written ("},       // Radiance is read only
        {"a.ies", false, "Texture Not Written ("},       // profiles are read only
        {"a.cube", false, "Texture Not Written ("},      // tables are read only
        {"a.xyz", false, "Unsupported file format ("},   // no entry
        {"noname", false, "Unsupported file format ("},  // no suffix
        {"missing/a.png", false, "Texture Not Written ("},
        {"missing/a.exr", false, "Texture Not Written ("},
        {"missing/a.jpg", false, "Texture Not Written ("},
    };
    for (const Case& c : cases)
    {
        // The log is started afresh for each case, so the check that no "Texture Written" line
        // exists speaks about this write alone.
        clearLog();
        EXPECT_EQ(io.write(file(c.name).c_str(), texels.data(), size), c.written) << c.name;
        EXPECT_NE(log().find(std::string(c.message) + file(c.name) + ")\n"), std::string::npos) << c.name << log();
        EXPECT_EQ(log().find("Texture Written"), std::string::npos) << c.name;
        // A refused write must not leave an empty or partial file behind.
        EXPECT_FALSE(std::filesystem::exists(file(c.name))) << c.name;
    }
    // No texels or an empty size write nothing.
    EXPECT_FALSE(io.write(file("e.png").c_str(), nullptr, size));
    EXPECT_FALSE(io.write(file("e.png").c_str(), texels.data(), make_int2(0, 3)));
    EXPECT_FALSE(io.write(file("e.exr").c_str(), texels.data(), make_int2(5, -1)));
    EXPECT_FALSE(std::filesystem::exists(file("e.png")));
}

TEST_F(ImageIoTest, ReadFromMemoryMatchesTheTypeExactly)
{
    ImageIo io;
    const std::string profile =
        "IESNA:LM-63-2002\n[TEST] x\nTILT=NONE\n1 1000 1 3 1 1 2 0 0 0 1 1 10\n0 45 90\n0\n100 80 20\n";
    int2 size = make_int2(2, 4);
    {
        // Unlike a file name, the type is not lower-cased, so ".IES" finds nothing. ".png" has an
        // entry, but its reader does not read from memory here, and ".cube" is refused because a
        // table is not an image. Each call gets its own stream, so none depends on what an earlier
        // one consumed.
        std::istringstream in(profile);
        EXPECT_EQ(io.readFromMemory(in, ".IES", &size), nullptr);
        std::istringstream in2(profile);
        EXPECT_EQ(io.readFromMemory(in2, ".png", &size), nullptr);
        std::istringstream in3("LUT_3D_SIZE 1\n0 0 0\n");
        EXPECT_EQ(io.readFromMemory(in3, ".cube", &size), nullptr);
    }
    // Checked before the successful call below, which adds that very line.
    EXPECT_EQ(log().find("Texture Loaded"), std::string::npos);
    std::istringstream in(profile);
    Block image(io.readFromMemory(in, ".ies", &size));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(size.x, 2);  // the requested size is not changed
    EXPECT_EQ(size.y, 4);
    // The first of four rows has its centre at 22.5 degrees, halfway between the angles 0 and 45,
    // so the value is the mean of 100 and 80.
    EXPECT_FLOAT_EQ(image.get()[0].x, 90.f);
    EXPECT_NE(log().find("Texture Loaded from data.\n"), std::string::npos);
}

TEST_F(ImageIoTest, CubeTablesAreNotImages)
{
    // The table itself is well formed, so the refusal comes from the registry and not from a parse
    // error. The size must stay as the caller set it.
    OrvellTest::writeFile(file("t.cube"), "LUT_3D_SIZE 1\n0.5 0.5 0.5\n");
    ImageIo io;
    int2 size = make_int2(0, 0);
    EXPECT_EQ(io.read(file("t.cube").c_str(), &size), nullptr);
    EXPECT_EQ(size.x, 0);
    EXPECT_NE(log().find("Not an image file (" + file("t.cube") + ")\n"), std::string::npos);
}

TEST_F(ImageIoTest, RegisteringAgainReplacesTheEntryInPlace)
{
    ImageIo io;
    // This plain pointer holds no reference. It stays valid after the replacement because four
    // other entries still share the reader.
    ImageIoFuncBase* stbi = io.getEntry(0).m_func;
    FakeReader* fake = new FakeReader();
    EXPECT_TRUE(io.registerFunc(".png", fake));
    EXPECT_EQ(io.getNumEntries(), 9u);
    EXPECT_EQ(io.getEntry(0).m_func, fake);
    EXPECT_EQ(stbi->getRefCount(), 3);  // still alive through ".jpg" .. ".tga"
    // The test's own hold counts as 0 and the entry adds 1. The second entry below makes it 2.
    EXPECT_EQ(fake->getRefCount(), 1);

    int2 size = make_int2(0, 0);
    // No file of that name exists. The block can only come from the fake reader, which also shows
    // that the capitals were lowered before the replaced entry was found.
    Block b(io.read(file("any.PNG").c_str(), &size));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(fake->m_reads, 1);

    // A new extension is appended; extensions are compared exactly.
    EXPECT_TRUE(io.registerFunc(".raw", fake));
    EXPECT_EQ(io.getNumEntries(), 10u);
    EXPECT_STREQ(io.getEntry(9).m_extension, ".raw");
    // Refused registrations change nothing.
    EXPECT_FALSE(io.registerFunc(".png", nullptr));
    EXPECT_FALSE(io.registerFunc(nullptr, fake));
    EXPECT_FALSE(io.registerFunc("png", fake));
    EXPECT_FALSE(io.registerFunc(".", fake));
    EXPECT_FALSE(io.registerFunc(std::string(40, 'x').insert(0, ".").c_str(), fake));
    EXPECT_EQ(io.getNumEntries(), 10u);
    EXPECT_EQ(fake->getRefCount(), 2);
    // This gives up the test's own hold. The registry's entries still keep the reader until io is
    // destroyed at the end of the scope.
    fake->release();
}

TEST_F(ImageIoTest, TheProcessInstanceLivesFromAcquireToTheLastRelease)
{
    // The reader serves as a probe: the test keeps its own hold, so the count can still be read
    // after the instance and its entries are gone.
    FakeReader* fake = new FakeReader();
    ImageIo::acquireInstance();
    ImageIo* io = ImageIo::getInstance();
    ImageIo::acquireInstance();
    EXPECT_EQ(ImageIo::getInstance(), io);
    // The first acquire creates the instance with count 0 and the second raises it to 1;
    // getInstance() in between adds nothing. The test relies on no other holder of the instance
    // when it starts.
    EXPECT_EQ(io->getRefCount(), 1);
    io->registerFunc(".fake", fake);
    EXPECT_EQ(fake->getRefCount(), 1);
    ImageIo::releaseInstance();
    EXPECT_EQ(fake->getRefCount(), 1);  // one reference left: the instance lives
    ImageIo::releaseInstance();
    EXPECT_EQ(fake->getRefCount(), 0);  // the instance was destroyed with its entries
    ImageIo::releaseInstance();         // nothing left: no effect
    fake->release();
    // The next use creates a new instance with the built-in entries only.
    EXPECT_EQ(ImageIo::getInstance()->getNumEntries(), 9u);
    // getInstance() created a new instance without an acquire, so one release is needed to leave
    // none behind for later tests.
    ImageIo::releaseInstance();
}

TEST_F(ImageIoTest, BrokenFilesAreRefusedWithAStatus)
{
    ImageIo io;
    const std::vector<float4> texels = pattern();
    for (const char* name : {"g.png", "g.jpg", "g.bmp", "g.tga", "g.exr"})
        ASSERT_TRUE(io.write(file(name).c_str(), texels.data(), make_int2(5, 3))) << name;
    const float rgb[45] = {};
    ASSERT_NE(stbi_write_hdr(file("g.hdr").c_str(), 5, 3, 3, rgb), 0);
    // A 1 x 1 GIF.
    const std::string gif("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00"
                          "\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                          43);
    OrvellTest::writeFile(file("g.gif"), gif);

    for (const char* ext : {".png", ".jpg", ".bmp", ".tga", ".exr", ".hdr", ".gif"})
    {
        const std::string good = OrvellTest::readFile(file(std::string("g") + ext));
        ASSERT_GT(good.size(), 16u) << ext;
        // The undamaged file must load first. Otherwise a reader that refuses everything would
        // pass all the checks on broken files.
        int2 goodSize = make_int2(0, 0);
        Block goodBlock(io.read(file(std::string("g") + ext).c_str(), &goodSize));
        ASSERT_NE(goodBlock, nullptr) << ext;
        std::string corrupt = good;
        // The first quarter stays intact, so the damage often lies behind the header and reaches
        // the decoder of the texel data. The pattern depends on the index alone, so each run
        // produces the same file.
        for (size_t i = corrupt.size() / 4; i < corrupt.size(); ++i)
            corrupt[i] = static_cast<char>(0xA5 ^ (i * 31));
        // substr() stops at the end of the string, so a file shorter than 24 bytes would simply be
        // used whole. The cuts at 8 and 24 bytes end inside or just after the leading fields of
        // these formats.
        const std::vector<std::pair<std::string, std::string>> broken = {
            {"empty", ""},
            {"text", "this is not an image at all\n"},
            {"signature only", good.substr(0, 8)},
            {"header only", good.substr(0, 24)},
            {"half", good.substr(0, good.size() / 2)},
            {"one byte short", good.substr(0, good.size() - 1)},
            {"corrupt", corrupt},
        };
        for (size_t k = 0; k < broken.size(); ++k)
        {
            const std::string& what = broken[k].first;
            const std::string path = file("b" + std::to_string(k) + ext);
            OrvellTest::writeFile(path, broken[k].second);
            clearLog();
            int2 size = make_int2(-7, -7);
            Block b(io.read(path.c_str(), &size));
            // Some decoders accept a file without its last byte or with scrambled texels; those
            // cases only must not crash.
            if (what == "one byte short" || what == "corrupt" || (what == "half" && std::string(ext) == ".gif"))
                continue;
            EXPECT_EQ(b, nullptr) << ext << " " << what;
            // For ".hdr" the null result is all that is checked; the log line is not required.
            if (std::string(ext) != ".hdr")
            {
                EXPECT_NE(log().find("Texture Not Found (" + path + ")\n"), std::string::npos) << ext << " " << what;
            }
        }
    }
    // A missing file and a directory.
    ASSERT_TRUE(std::filesystem::create_directory(file("d.png")));
    // A directory whose name ends in ".png" does match an entry, so the refusal has to come from
    // the reader that tries to open it.
    int2 size = make_int2(0, 0);
    EXPECT_EQ(io.read(file("none.png").c_str(), &size), nullptr);
    EXPECT_EQ(io.read((m_files.path() + "/d.png").c_str(), &size), nullptr);
    // Declared sizes beyond the texel budget are refused before anything is allocated.
    std::string bmp = OrvellTest::readFile(file("g.bmp"));
    // A BMP header keeps the width at byte 18 and the height at byte 22, both little-endian with
    // four bytes. Setting the two low bytes of each turns 5 x 3 into 65535 x 65535, about 4.3
    // billion texels, while the file still holds 15.
    bmp[18] = '\xff';
    bmp[19] = '\xff';
    bmp[22] = '\xff';
    bmp[23] = '\xff';
    OrvellTest::writeFile(file("huge.bmp"), bmp);
    EXPECT_EQ(io.read(file("huge.bmp").c_str(), &size), nullptr);
}

// Crafted files whose headers declare far more texels than their bytes hold (the library's image
// loading refuses the same files): refused quickly, without allocating the declared size.
TEST_F(ImageIoTest, FilesDeclaringMoreThanTheyHoldAreRefused)
{
    ImageIo io;
    for (const char* name :
         {"tga-rle-no-data-16384x16383.tga", "tga-rle-no-data-64x64.tga", "bmp-negative-compression-no-data-16384x16383.bmp",
          "bmp-negative-compression-no-data-64x64.bmp", "hdr-flat-no-data-4x7777772.hdr", "hdr-no-data-64x64.hdr",
          "gif-screen-16384x16383-no-image.gif", "gif-huge-screen.gif", "bmp-huge-declared.bmp"})
    {
        const std::string path = std::string(LUMETRA_CRAFTED_IMAGES) + "/" + name;
        // A missing file would also read as null, and the test would then pass without having
        // tried anything. The existence check rules that out.
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        clearLog();
        int2 size = make_int2(-7, -7);
        Block b(io.read(path.c_str(), &size));
        EXPECT_EQ(b, nullptr) << name;
        // On refusal the declared size must not leak out: the caller's value stays untouched.
        EXPECT_EQ(size.x, -7) << name;
        if (ImageIo::finalSuffix(path.c_str()) != ".hdr")
        {
            EXPECT_NE(log().find("Texture Not Found (" + path + ")\n"), std::string::npos) << name;
        }
    }
}

TEST_F(ImageIoTest, RandomlyDamagedFilesGiveAStatus)
{
    ImageIo io;
    const std::vector<float4> texels = pattern();
    for (const char* name : {"g.png", "g.jpg", "g.bmp", "g.tga", "g.exr"})
        ASSERT_TRUE(io.write(file(name).c_str(), texels.data(), make_int2(5, 3))) << name;
    const float rgb[45] = {0.5f, 1.f, 2.f};
    ASSERT_NE(stbi_write_hdr(file("g.hdr").c_str(), 5, 3, 3, rgb), 0);
    // A fixed seed makes a failing round repeatable; the round number in the messages below
    // identifies it. One sequence runs through all formats, so adding a format or a round changes
    // the damage that follows.
    u32 state = 2024u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    for (const char* ext : {".png", ".jpg", ".bmp", ".tga", ".exr", ".hdr"})
    {
        const std::string good = OrvellTest::readFile(file(std::string("g") + ext));
        for (int round = 0; round < 40; ++round)
        {
            // Each round starts again from the good file, so damage does not pile up and the
            // length used in the modulo below is not zero.
            std::string damaged = good;
            const int flips = 1 + int(next() % 4);
            for (int k = 0; k < flips; ++k)
                damaged[next() % damaged.size()] = static_cast<char>(next());
            // Every fifth round also cuts the file to a random shorter length, which may be 0.
            if (round % 5 == 0)
                damaged.resize(next() % damaged.size());
            const std::string path = file(std::string("m") + ext);
            OrvellTest::writeFile(path, damaged);
            int2 size = make_int2(0, 0);
            Block b(io.read(path.c_str(), &size));
            // Either a status or a whole image of the size the reader reports.
            if (b != nullptr)
            {
                ASSERT_GT(size.x, 0) << ext << " round " << round;
                ASSERT_GT(size.y, 0) << ext << " round " << round;
                // Summing touches the whole extent that the reader reported, so a block smaller
                // than its size would be read past its end, which a memory checker can catch. The
                // count is computed in 64 bits, as the product of two ints could overflow.
                float sum = 0.f;
                for (s64 i = 0; i < s64(size.x) * size.y; ++i)
                    sum += b.get()[i].x;
                (void)sum;
            }
        }
    }
}
