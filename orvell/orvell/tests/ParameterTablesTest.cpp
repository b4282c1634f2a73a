// Every entry of the parameter tables is written and read back through its writer and reader; the
// tables hold exactly the names listed here.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>
#include <orvell/orvell/ParameterTables.h>

#include <orvell/light/AnalyticLights.h>
#include <orvell/scene/Camera.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;

namespace
{
constexpr float kPi = 3.14159265f;

// Accepts a table whose elements carry the name in first. The set drops order and repeats, so a
// table compares equal to a hand-written list whatever order either is kept in; a name held by two
// tables shows up only in the size checks.
template <class Table>
std::set<std::string> namesOf(const Table& table)
{
    std::set<std::string> names;
    for (const auto& entry : table)
        names.insert(entry.first);
    return names;
}

// The tolerance is absolute and applies to each component; 0.f demands equality. EXPECT_NEAR does
// not stop the test, so one call can report up to four components, all labelled with what.
void expectFloat4Near(const float4& a, const float4& b, float tolerance, const std::string& what)
{
    EXPECT_NEAR(a.x, b.x, tolerance) << what;
    EXPECT_NEAR(a.y, b.y, tolerance) << what;
    EXPECT_NEAR(a.z, b.z, tolerance) << what;
    EXPECT_NEAR(a.w, b.w, tolerance) << what;
}

// One write and its result seen twice: directly on the Camera through m_field, and through the
// interface by get4f. Keeping the two apart allows names that can be written but not read, and
// names whose stored form differs from the input, such as lens.
struct CameraCase
{
    const char* m_name;
    // Passed to set4f whole, even for names that use fewer values: sensorsize gets (36, 24, 9, 9),
    // and the nines must not show up in the two values read back.
    float4 m_in;
    // What get4f reports afterwards: the count, its values and the last error.
    s32 m_count;
    float4 m_read;
    // A count of 0 comes in two forms: eulerangle and rotation also leave error 5, while lens, the
    // motions and the ortho names leave 0. The count alone would not tell them apart.
    int m_readError;
    // The field the writer changed, and its expected value.
    std::function<float4(const Camera&)> m_field;
    // Compared within an absolute 1e-4, also for large values such as the 900 of far, where
    // neighbouring floats are already about 6e-5 apart.
    float4 m_expected;
};

using OrvellApiTest::f4;

// Built on the first call and shared by the loop that collects the names and the loop that writes
// them, so a new table entry needs a row here and a raised size in the test.
const std::vector<CameraCase>& cameraCases()
{
    // lens (50, 2) gives the radius 50 / 2 / 2 / 1000 = 0.0125 and the angle 2 * atan(24 / (2 *
    // 50)), about 27 degrees. eulerangle with a quarter turn about z gives (0, 0, sin 45°, cos
    // 45°). The axis of rotation need not have unit length: (0, 2, 0) with angle pi becomes (0, 1,
    // 0, 0). Whole-number fields drop the fraction, so type 2.7 is stored as 2 and nblades 5.9 as
    // 5. ortho is checked through getType(), which its 1 sets to 1.
    static const std::vector<CameraCase> cases = {
        {"lookat", f4(1, 2, 3, 4), 4, f4(1, 2, 3, 4), 0, [](const Camera& c) { return c.getLookAt(); }, f4(1, 2, 3, 4)},
        {"position", f4(5, 6, 7, 0), 4, f4(5, 6, 7, 0), 0, [](const Camera& c) { return c.getTranslation(); }, f4(5, 6, 7, 0)},
        {"translation", f4(-1, 2, -3, 0), 4, f4(-1, 2, -3, 0), 0, [](const Camera& c) { return c.getTranslation(); }, f4(-1, 2, -3, 0)},
        {"quaternion", f4(0.1f, 0.2f, 0.3f, 0.9f), 4, f4(0.1f, 0.2f, 0.3f, 0.9f), 0,
         [](const Camera& c) { return float4(c.getRotation()); }, f4(0.1f, 0.2f, 0.3f, 0.9f)},
        {"eulerangle", f4(0, 0, kPi / 2), 0, f4(0), 5, [](const Camera& c) { return float4(c.getRotation()); },
         f4(0, 0, std::sin(kPi / 4), std::cos(kPi / 4))},
        {"rotation", f4(0, 2, 0, kPi), 0, f4(0), 5, [](const Camera& c) { return float4(c.getRotation()); }, f4(0, 1, 0, 0)},
        {"up", f4(0, 0, 1, 0), 4, f4(0, 0, 1, 0), 0, [](const Camera& c) { return c.getUp(); }, f4(0, 0, 1, 0)},
        {"lens", f4(50, 2), 0, f4(0), 0, [](const Camera& c) { return f4(c.getLensr(), c.getFov()); },
         f4(0.0125f, 2.0f * std::atan(24.0f / 100.0f) / 3.1415927f * 180.0f)},
        {"linearmotion", f4(1, 0, 0, 0), 0, f4(0), 0, [](const Camera& c) { return c.getCameraData().m_linearMotion; }, f4(1, 0, 0, 0)},
        {"angularmotion", f4(0, 1, 0, 0.5f), 0, f4(0), 0, [](const Camera& c) { return c.getCameraData().m_angularMotion; },
         f4(0, 1, 0, 0.5f)},
        {"tiltcorrect", f4(0.25f, -0.5f), 4, f4(0.25f, -0.5f), 0, [](const Camera& c) { return c.getTiltCorrection(); }, f4(0.25f, -0.5f)},
        {"lensshift", f4(0.1f, 0.2f), 4, f4(0.1f, 0.2f), 0, [](const Camera& c) { return c.getLensShift(); }, f4(0.1f, 0.2f)},
        {"sensorsize", f4(36, 24, 9, 9), 2, f4(36, 24), 0,
         [](const Camera& c) { return f4(c.getSensorSize().x, c.getSensorSize().y); }, f4(36, 24)},
        {"lenstilt", f4(12.5f), 1, f4(12.5f), 0, [](const Camera& c) { return f4(c.getLensTilt()); }, f4(12.5f)},
        {"fov", f4(33), 1, f4(33), 0, [](const Camera& c) { return f4(c.getFov()); }, f4(33)},
        {"near", f4(0.5f), 1, f4(0.5f), 0, [](const Camera& c) { return f4(c.getNear()); }, f4(0.5f)},
        {"far", f4(900), 1, f4(900), 0, [](const Camera& c) { return f4(c.getFar()); }, f4(900)},
        {"scale", f4(2.5f), 1, f4(2.5f), 0, [](const Camera& c) { return f4(c.getScale()); }, f4(2.5f)},
        {"lensr", f4(0.03f), 1, f4(0.03f), 0, [](const Camera& c) { return f4(c.getLensr()); }, f4(0.03f)},
        {"shutterinterval", f4(0.75f), 1, f4(0.75f), 0, [](const Camera& c) { return f4(c.getShutterInterval()); }, f4(0.75f)},
        {"type", f4(2.7f), 1, f4(2), 0, [](const Camera& c) { return f4(float(c.getType())); }, f4(2)},
        {"ortho", f4(1), 0, f4(0), 0, [](const Camera& c) { return f4(float(c.getType())); }, f4(1)},
        {"orthowidth", f4(4), 0, f4(0), 0, [](const Camera& c) { return f4(c.getOrthoWidth()); }, f4(4)},
        {"orthoheight", f4(3), 0, f4(0), 0, [](const Camera& c) { return f4(c.getOrthoHeight()); }, f4(3)},
        {"nblades", f4(5.9f), 1, f4(5), 0, [](const Camera& c) { return f4(float(c.getNBlades())); }, f4(5)},
        {"ipd", f4(0.064f), 1, f4(0.064f), 0, [](const Camera& c) { return f4(c.getIpd()); }, f4(0.064f)},
    };
    return cases;
}
}  // namespace

TEST(ParameterTablesTest, EveryCameraNameIsWrittenAndReadBack)
{
    ApiHolder api(create(DEVICE_CPU, 64, 64, 0));
    const ParameterTables& tables = api.impl()->getParameterTables();
    std::set<std::string> listed;
    for (const CameraCase& c : cameraCases())
        listed.insert(c.m_name);
    std::set<std::string> inTables = namesOf(tables.m_camF4);
    for (const auto& n : namesOf(tables.m_camF2))
        inTables.insert(n);
    for (const auto& n : namesOf(tables.m_camF))
        inTables.insert(n);
    // Equality works both ways: a table entry without a case fails, and so does a case whose entry
    // is gone.
    EXPECT_EQ(listed, inTables);
    // 12 + 1 + 13 = 26, the number of names listed. As the union equals that list, no name can be
    // in two of the tables, which the set would hide.
    EXPECT_EQ(tables.m_camF4.size(), 12u);
    EXPECT_EQ(tables.m_camF2.size(), 1u);
    EXPECT_EQ(tables.m_camF.size(), 13u);

    for (const CameraCase& c : cameraCases())
    {
        // A new camera for each case, since several names write the same field, as position and
        // translation do. A value left by an earlier case could otherwise pass for this one's
        // result.
        Camera* camera = CreateCamera(api.get(), "cam");
        ASSERT_NE(camera, nullptr);
        // Any case reaches the entry.
        std::string upper = c.m_name;
        // Only the first letter is raised, so lookat is written as Lookat; the read below uses the
        // plain name, which ties both spellings to one entry.
        upper[0] = char(std::toupper(upper[0]));
        set4f(api.get(), camera, upper.c_str(), c.m_in.x, c.m_in.y, c.m_in.z, c.m_in.w);
        // Taken before get4f runs, because that call has its own outcome: for eulerangle the write
        // ends with 0 and the read with 5.
        EXPECT_EQ(getLastError(api.get()), 0) << c.m_name;
        expectFloat4Near(c.m_field(*camera), c.m_expected, 1e-4f, c.m_name);

        // -7 is not an expected value of any case, so a component that get4f leaves alone can be
        // told from one it sets to 0.
        float out[4] = {-7.f, -7.f, -7.f, -7.f};
        EXPECT_EQ(get4f(api.get(), camera, c.m_name, out), c.m_count) << c.m_name;
        EXPECT_EQ(getLastError(api.get()), c.m_readError) << c.m_name;
        const float* expected = &c.m_read.x;
        for (int i = 0; i < 4; ++i)
        {
            // For sensorsize the count is 2: out[0] and out[1] must be 36 and 24, while out[2] and
            // out[3] must still be -7.
            if (i < c.m_count)
                EXPECT_NEAR(out[i], expected[i], 1e-5f) << c.m_name << " value " << i;
            else
                EXPECT_EQ(out[i], -7.f) << c.m_name << " value " << i << " must stay untouched";
        }
        releaseObject(camera);
    }
}

TEST(ParameterTablesTest, EveryLightNameIsWrittenAndReadBack)
{
    ApiHolder api(create(DEVICE_CPU, 64, 64, 0));
    const ParameterTables& tables = api.impl()->getParameterTables();
    // There is no field getter here, unlike in the camera cases: a write is judged by what get4f
    // returns for the same name, and all light names read four values.
    struct Case
    {
        const char* m_name;
        float4 m_in;
        float4 m_read;
    };
    // The quaternions have unit length, 0.36 + 0.64 = 1, and must come back unchanged. rotation
    // does change: the axis (0, 0, 2) with angle 1.5 reads back as (0, 0, 1, 1.5), the axis scaled
    // to unit length and the angle kept.
    const Case cases[] = {
        {"position", f4(1, 2, 3, 0), f4(1, 2, 3, 0)},
        {"translation", f4(4, 5, 6, 0), f4(4, 5, 6, 0)},
        {"intensity", f4(10, 20, 30, 0), f4(10, 20, 30, 0)},
        {"direction", f4(0, 1, 0, 0), f4(0, 1, 0, 0)},
        {"quaternion", f4(0, 0, 0.6f, 0.8f), f4(0, 0, 0.6f, 0.8f)},
        {"rotation", f4(0, 0, 2, 1.5f), f4(0, 0, 1, 1.5f)},
        {"scale", f4(2, 3, 4, 0), f4(2, 3, 4, 0)},
        {"localquaternion", f4(0.6f, 0, 0, 0.8f), f4(0.6f, 0, 0, 0.8f)},
    };
    std::set<std::string> listed;
    for (const Case& c : cases)
        listed.insert(c.m_name);
    EXPECT_EQ(listed, namesOf(tables.m_ltF4));

    for (const Case& c : cases)
    {
        LightBase* light = CreateLight(api.get(), "spot", 1);
        ASSERT_NE(light, nullptr);
        set4f(api.get(), light, c.m_name, c.m_in.x, c.m_in.y, c.m_in.z, c.m_in.w);
        EXPECT_EQ(getLastError(api.get()), 0) << c.m_name;
        float out[4] = {};
        EXPECT_EQ(get4f(api.get(), light, c.m_name, out), 4) << c.m_name;
        expectFloat4Near(make_float4(out[0], out[1], out[2], out[3]), c.m_read, 1e-5f, c.m_name);
        releaseObject(light);
    }
}

TEST(ParameterTablesTest, RotationReadsBackAsAxisAngle)
{
    // qtSet scales the axis to unit length and stores half the angle, (0, 0, sin 0.75, cos 0.75).
    // Going back gives the unit axis and the full 1.5.
    expectFloat4Near(qtToAxisAngle(qtSet(f4(0, 0, 2), 1.5f)), f4(0, 0, 1, 1.5f), 1e-5f, "axis-angle");
    // A zero angle leaves no axis in the quaternion, so the given y axis cannot be recovered; the
    // answer is fixed as the x axis with angle 0.
    expectFloat4Near(qtToAxisAngle(qtSet(f4(0, 1, 0), 0.0f)), f4(1, 0, 0, 0), 0.f, "zero angle");
    const Quaternion q = qtFromEuler(0.3f, 0.0f, 0.0f);
    expectFloat4Near(q, qtSet(f4(1, 0, 0), 0.3f), 1e-6f, "euler x");
}

namespace
{
// One write to a render context parameter, made straight through the table entry's writer. A
// double holds floats and u32 values exactly, so one struct serves both tables; the input is cast
// back to the table's own type before the call.
struct ContextCase
{
    const char* m_name;
    double m_in;  // float for the float tables, unsigned for RcU1
    // The field after writing.
    std::function<double(const Option&, const RenderContextSettings&, u32)> m_field;
    double m_expected;
    // False stands for an entry whose m_reader is null; m_read is then ignored.
    bool m_hasReader;
    double m_read;
};

typedef std::function<double(const Option&, const RenderContextSettings&, u32)> Field;
// f is pasted after the object, so it can be more than a member name: OPT(m_aovDebug[0]) reads an
// array element. The conversion to double gives fields of different types one signature.
#define OPT(f) Field([](const Option& o, const RenderContextSettings&, u32) { return double(o.f); })
#define SET(f) Field([](const Option&, const RenderContextSettings& s, u32) { return double(s.f); })

// Rows may share a name, so 33 rows cover 26 names. They trace how a float is brought into range:
// iterations -3 gives 1 and 16.9 gives 16, aa 0.5 gives 0, stage 1e6 gives 65536.
// uniformlightsampling is translated: 1 stores sampler 0 and reads 1, while 2 stores sampler 3 and
// reads 0. mipmaplodoffset has a row for Option and one for the settings because it must reach
// both.
const std::vector<ContextCase>& floatCases()
{
    static const std::vector<ContextCase> cases = {
        {"iterations", 0, OPT(m_iterations), 1, true, 1},
        {"iterations", -3, OPT(m_iterations), 1, true, 1},
        {"iterations", 16.9, OPT(m_iterations), 16, true, 16},
        {"aacellsize", 0.5, OPT(m_aaCellSize), 1, true, 1},
        {"aacellsize", 4, OPT(m_aaCellSize), 4, true, 4},
        {"aa", 1, OPT(m_aa), 1, false, 0},
        {"aa", 0.5, OPT(m_aa), 0, false, 0},
        {"visualizeload", 1.5, OPT(m_visualizeLoad), 1, false, 0},
        {"stage", 1e6, OPT(m_stage), 65536, true, 65536},
        {"stage", 3, OPT(m_stage), 3, true, 3},
        {"tilesize", 512, OPT(m_tileSize), 512, true, 512},
        {"maxstacksize", 48, OPT(m_maxStackSize), 48, true, 48},
        {"maxrecursion", 7, OPT(m_maxRecursion), 7, true, 7},
        {"raycastepsilon", 0.001, OPT(m_rayCastEpsilon), 0.001f, true, 0.001f},
        {"aoraylength", 2.5, OPT(m_aoRayLength), 2.5, true, 2.5},
        {"uniformlightsampling", 1, OPT(m_lightSampler), 0, true, 1},
        {"uniformlightsampling", 2, OPT(m_lightSampler), 3, true, 0},
        {"pdfthreshold", 0.25, OPT(m_pdfThreshold), 0.25, true, 0.25},
        {"texturegamma", 2.2, SET(m_textureGamma), 2.2f, true, 2.2f},
        {"as.threshold", 0.05, OPT(m_asThreshold), 0.05f, false, 0},
        {"mipmaplodoffset", 0.5, OPT(m_mipmapLodOffset), 0.5, true, 0.5},
        {"mipmaplodoffset", 1.5, SET(m_mipmapLodOffset), 1.5, true, 1.5},
        {"displaygamma", 1.8, SET(m_displayGamma), 1.8f, true, 1.8f},
        {"xflip", 1, OPT(m_xFlip), 1, true, 1},
        {"yflip", 0, OPT(m_yFlip), 0, true, 0},
        {"radianceclamp", 10, OPT(m_radianceClamp), 10, true, 10},
        {"randomnumberoffset", 77.8, Field([](const Option&, const RenderContextSettings&, u32 r) { return double(r); }),
         77, false, 0},
        {"smallbatchoptimization", 1, OPT(m_iterations), 1, false, 0},
        {"aovdebug0", 3, OPT(m_aovDebug[0]), 3, false, 0},
        {"aovdebug1", 4, OPT(m_aovDebug[1]), 4, false, 0},
        {"aovdebug2", 5, OPT(m_aovDebug[2]), 5, false, 0},
        {"aovdebug3", 6, OPT(m_aovDebug[3]), 6, false, 0},
        {"aovdebugdepth", 2, OPT(m_aovDebugDepth), 2, false, 0},
    };
    return cases;
}

// maxmipmaplevel 20 reaches Option while the settings keep 16, and the reader returns 20.
// maxdepth.refraction cuts 5000 to 4095 and leaves 4095 alone; as.tilesize raises 2 to 4 and
// lowers 100 to 16. The largest u32 also gives 4, the same result as a signed -1 raised to the
// lower bound. singlelevelbvh takes 2 as 0, whereas ooctexcachedisk takes 7 as 1.
const std::vector<ContextCase>& unsignedCases()
{
    static const std::vector<ContextCase> cases = {
        {"maxmipmaplevel", 20, OPT(m_maxMipmapLevel), 20, true, 20},
        {"maxmipmaplevel", 20, SET(m_maxMipmapLevel), 16, true, 20},
        {"preview", 3, OPT(m_preview), 3, false, 0},
        {"singlelevelbvh", 1, SET(m_singleLevelBvh), 1, true, 1},
        {"singlelevelbvh", 2, SET(m_singleLevelBvh), 0, true, 0},
        {"transparentbackground", 1, OPT(m_transparentBackground), 1, true, 1},
        {"profile", 9, SET(m_profile), 9, true, 9},
        {"lightsampler", 0, OPT(m_lightSampler), 0, false, 0},
        {"multihitcap", 0, OPT(m_maxDepthShadow), 1, false, 0},
        {"maxdepth.shadow", 6, OPT(m_maxDepthShadow), 6, false, 0},
        {"framecount", 12, OPT(m_frameCount), 12, false, 0},
        {"ooctexcache", 512, SET(m_oocTexCacheSize), 512, true, 512},
        {"ooctexcacheusage", 5, SET(m_oocTexCacheSize), 0, false, 0},
        {"ooctexcachedisk", 7, SET(m_oocDiskCache), 1, true, 1},
        {"maxdepth.diffuse", 70000, OPT(m_maxDepthDiffuse), 65535, true, 65535},
        {"maxdepth.glossy", 9, OPT(m_maxDepthGlossy), 9, true, 9},
        {"maxdepth.refraction", 5000, OPT(m_maxDepthRefraction), 4095, true, 4095},
        {"maxdepth.refraction", 4095, OPT(m_maxDepthRefraction), 4095, true, 4095},
        {"maxdepth.refraction.glossy", 70000, OPT(m_maxDepthRefractionGlossy), 65535, true, 65535},
        {"layer", 0x5, OPT(m_layer), 5, true, 5},
        {"as.tilesize", 2, OPT(m_asTileSize), 4, true, 4},
        {"as.tilesize", 100, OPT(m_asTileSize), 16, true, 16},
        {"as.tilesize", 4294967295.0, OPT(m_asTileSize), 4, true, 4},
        {"as.minspp", 32, OPT(m_asMinSpp), 32, true, 32},
    };
    return cases;
}
}  // namespace

TEST(ParameterTablesTest, EveryRenderContextNameIsWrittenAndReadBack)
{
    // No engine is needed: fill() builds the entries, and it has to run before namesOf or
    // findParam looks at them.
    ParameterTables tables;
    tables.fill();

    std::set<std::string> listedF, listedU;
    for (const ContextCase& c : floatCases())
        listedF.insert(c.m_name);
    for (const ContextCase& c : unsignedCases())
        listedU.insert(c.m_name);
    EXPECT_EQ(listedF, namesOf(tables.m_rcF));
    EXPECT_EQ(listedU, namesOf(tables.m_rcU1));
    EXPECT_EQ(tables.m_rcF.size(), 26u);
    EXPECT_EQ(tables.m_rcU1.size(), 19u);

    for (const ContextCase& c : floatCases())
    {
        Option options;
        RenderContextSettings settings;
        u32 offset = 0;
        // The writers work through these pointers, so a write lands in the locals above, which
        // m_field then inspects. New locals for each row mean that it starts from default values.
        RenderContextFields fields{&options, &settings, &offset};
        const RcF* entry = findParam(tables.m_rcF, c.m_name);
        ASSERT_NE(entry, nullptr);
        ASSERT_NE(entry->m_writer, nullptr) << c.m_name;
        entry->m_writer(&fields, float(c.m_in));
        EXPECT_NEAR(c.m_field(options, settings, offset), c.m_expected, 1e-6) << c.m_name << " " << c.m_in;
        // Checked in both directions: a reader that appears for a name listed as write-only fails
        // just like a missing one.
        EXPECT_EQ(entry->m_reader != nullptr, c.m_hasReader) << c.m_name;
        if (entry->m_reader != nullptr)
        {
            EXPECT_NEAR(entry->m_reader(&fields), c.m_read, 1e-6) << c.m_name;
        }
    }
    for (const ContextCase& c : unsignedCases())
    {
        Option options;
        RenderContextSettings settings;
        // The offset pointer is null, so the unsigned writers and readers must not use it; the
        // getters receive a literal 0 in its place.
        RenderContextFields fields{&options, &settings, nullptr};
        const RcU1* entry = findParam(tables.m_rcU1, c.m_name);
        ASSERT_NE(entry, nullptr);
        // An unsigned entry may lack a writer, which the float loop does not allow. The row then
        // states the untouched default.
        if (entry->m_writer != nullptr)
            entry->m_writer(&fields, u32(c.m_in));
        EXPECT_NEAR(c.m_field(options, settings, 0), c.m_expected, 1e-6) << c.m_name << " " << c.m_in;
        EXPECT_EQ(entry->m_reader != nullptr, c.m_hasReader) << c.m_name;
        if (entry->m_reader != nullptr)
        {
            EXPECT_EQ(double(entry->m_reader(&fields)), c.m_read) << c.m_name;
        }
    }

    Option options;
    RenderContextSettings settings;
    RenderContextFields fields{&options, &settings, nullptr};
    const RcF4* plane = findParam(tables.m_rcF4, "clippingplane");
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(tables.m_rcF4.size(), 2u);
    plane->m_writer(&fields, f4(0, 1, 0, -2));
    expectFloat4Near(plane->m_reader(&fields), f4(0, 1, 0, -2), 0.f, "clippingplane");
    // The rendering origin is a point: its w reads 0 whatever was written.
    const RcF4* origin = findParam(tables.m_rcF4, "renderorigin");
    ASSERT_NE(origin, nullptr);
    // Whole numbers of this size are exact in a float, which is why a tolerance of 0 works. This
    // one write has to reach both Option and the settings.
    origin->m_writer(&fields, f4(98304, 49152, -98304, 7));
    expectFloat4Near(origin->m_reader(&fields), f4(98304, 49152, -98304, 0), 0.f, "renderorigin");
    expectFloat4Near(options.m_renderOrigin, f4(98304, 49152, -98304, 0), 0.f, "renderorigin field");
    expectFloat4Near(settings.m_renderOrigin, f4(98304, 49152, -98304, 0), 0.f, "renderorigin of the settings");
}

TEST(ParameterTablesTest, LightSamplerNamesShareOneField)
{
    ParameterTables tables;
    tables.fill();
    Option options;
    RenderContextSettings settings;
    RenderContextFields fields{&options, &settings, nullptr};
    // Moves the field away from 3, the value Option starts with, so that the 3 expected at the end
    // can only come from the second write.
    findParam(tables.m_rcU1, "lightsampler")->m_writer(&fields, 0);
    EXPECT_EQ(findParam(tables.m_rcF, "uniformlightsampling")->m_reader(&fields), 1.0f);
    findParam(tables.m_rcF, "uniformlightsampling")->m_writer(&fields, 0.0f);
    EXPECT_EQ(options.m_lightSampler, 3);
}

TEST(ParameterTablesTest, OutOfRangeFloatsSaturateInIntegerFields)
{
    ParameterTables tables;
    tables.fill();
    Option options;
    RenderContextSettings settings;
    RenderContextFields fields{&options, &settings, nullptr};
    // Converting NaN or an out-of-range float to int is undefined in C++, so these values must be
    // settled before the cast: NaN becomes 0, 1e20 the largest int and -1e20 the smallest.
    findParam(tables.m_rcF, "maxrecursion")->m_writer(&fields, NAN);
    EXPECT_EQ(options.m_maxRecursion, 0);
    findParam(tables.m_rcF, "maxstacksize")->m_writer(&fields, 1e20f);
    EXPECT_EQ(options.m_maxStackSize, 2147483647);
    findParam(tables.m_rcF, "aovdebugdepth")->m_writer(&fields, -1e20f);
    // Written as a subtraction because 2147483648 does not fit an int, which would give
    // -2147483648 a wider type.
    EXPECT_EQ(options.m_aovDebugDepth, -2147483647 - 1);
}
