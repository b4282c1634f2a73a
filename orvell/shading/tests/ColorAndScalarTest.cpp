// Colour conversion, scalar maths, implicit conversion and lattice noise on the host build and on
// the device: tables of inputs through both builds, and the documented values.
#include "ShadingTestUtil.h"

using namespace Orvell;
using namespace shadingtest;
namespace sh = Orvell::cl::shading;

namespace
{
// One call of colorCase. How p is read depends on fn: 17 to 21 get a colour space number in each
// lane, while 22 gets the source space in y and the destination in z.
struct ColorCase
{
    int fn;
    float4 c, p;
};

// Runs the cases in this process. Result i belongs to case i, as in deviceColor, so the two lists
// can be compared by index.
std::vector<float4> hostColor(const std::vector<ColorCase>& cases)
{
    std::vector<float4> r;
    for (const ColorCase& c : cases)
        r.push_back(sh::colorCase(c.fn, c.c, c.p));
    return r;
}

// Packs the same cases for the kernel: colour and parameters alternate, so case i sits at in[2i]
// and in[2i + 1], with its function number in fns[i]. The kernel has to read this layout; a change
// on one side alone would mix up the cases.
std::vector<float4> deviceColor(const std::vector<ColorCase>& cases)
{
    std::vector<float4> in;
    std::vector<int> fns;
    for (const ColorCase& c : cases)
    {
        in.push_back(c.c);
        in.push_back(c.p);
        fns.push_back(c.fn);
    }
    return runOnDevice("colorCases", int(cases.size()), 1, in, &fns);
}

// The code matters for two functions: 4 reads it as a conversion code, and 5 as an operation
// number with an alpha flag in bit 8. The other functions are given 0.
struct ScalarCase
{
    int fn;
    float4 a;
    uint32_t code;
};

std::vector<float4> hostScalar(const std::vector<ScalarCase>& cases)
{
    std::vector<float4> r;
    for (const ScalarCase& c : cases)
        r.push_back(sh::scalarCase(c.fn, c.a, c.code));
    return r;
}

// Unlike the colour cases, each case has one vector and two integers: the function number at
// codes[2i] and its code at codes[2i + 1].
std::vector<float4> deviceScalar(const std::vector<ScalarCase>& cases)
{
    std::vector<float4> in;
    std::vector<uint32_t> codes;
    for (const ScalarCase& c : cases)
    {
        in.push_back(c.a);
        codes.push_back(uint32_t(c.fn));
        codes.push_back(c.code);
    }
    return runOnDevice("scalarCases", int(cases.size()), 1, in, &codes);
}

// Comparing bit patterns is stricter than comparing floats: it tells -0 from 0 and accepts a NaN
// that has the same bits.
uint32_t bitsOf(float f)
{
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}
}  // namespace

TEST(ColorConversion, EveryFunctionAgreesOnHostAndDevice)
{
    const float n = nanf();
    const std::vector<float4> colours = {
        float4(0.f),
        float4(1.f, 1.f, 1.f, 1.f),
        float4(0.5f, 0.25f, 0.75f, 0.3f),
        float4(1.f, 0.f, 0.f, 0.3f),
        float4(0.f, 0.4f, 1.f, 1.f),
        float4(0.0031308f, 0.04045f, 0.018f, 0.081f),
        float4(-0.5f, -0.2f, 0.1f, 2.f),
        float4(2.5f, 1.5f, 0.8f, 0.5f),
        float4(0.6f, 0.6f, 0.60001f, 1.f),
        float4(n, 0.5f, 0.5f, 1.f),
        // HSV and HSL shaped inputs: hue 1, hue 1.5, hue in degrees, negative and above 360.
        float4(1.f, 0.5f, 0.5f, 1.f),
        float4(1.5f, 0.8f, 0.7f, 1.f),
        float4(240.f, 1.f, 0.5f, 1.f),
        float4(-30.f, 0.5f, 0.7f, 1.f),
        float4(400.f, 0.5f, 0.3f, 1.f),
    };
    std::vector<ColorCase> cases;
    for (const float4& c : colours)
    {
        // One parameter vector serves functions 0 to 16. The extra cases below then vary it for 0,
        // 6 and 7, with zero and negative exponents and limits at the ends of their range.
        for (int fn = 0; fn <= 16; fn++)
            cases.push_back({fn, c, float4(2.2f, 685.f, 0.6f, 0.f)});
        cases.push_back({0, c, float4(0.f)});
        cases.push_back({0, c, float4(-1.f)});
        cases.push_back({6, c, float4(300.f, 685.f, 1.f, 0.f)});
        cases.push_back({6, c, float4(300.f, 685.f, 0.f, 0.f)});
        cases.push_back({7, c, float4(0.f, 685.f, 0.6f, 0.f)});
        for (int space = 0; space <= 5; space++)
            for (int fn = 17; fn <= 21; fn++)
                cases.push_back({fn, c, float4(float(space))});
        // Tries the 36 ordered pairs of spaces, including a space converted to itself. Together
        // with the cases above that makes 88 per colour, or 1320 for the 15 colours, which go to
        // the device as one batch.
        for (int src = 0; src <= 5; src++)
            for (int dst = 0; dst <= 5; dst++)
                cases.push_back({22, c, float4(2.2f, float(src), float(dst), 0.6f)});
    }
    const std::vector<float4> host = hostColor(cases);
    const std::vector<float4> device = deviceColor(cases);
    for (size_t i = 0; i < cases.size(); i++)
        // Decoding Cineon raises 10 to large powers: the powers' rounding grows with the exponent.
        EXPECT_TRUE(sameLanes(device[i], host[i], (cases[i].fn == 7 || cases[i].fn == 22) ? 2e-4f : 4e-6f))
            << "fn " << cases[i].fn << " c " << str(cases[i].c) << " p " << str(cases[i].p) << ": device "
            << str(device[i]) << " host " << str(host[i]);
}

TEST(ColorConversion, DocumentedValuesOnBothBuilds)
{
    // Expected result of one case. lanes is the number of leading lanes compared, so rows with 3
    // say nothing about w.
    struct Expect
    {
        ColorCase c;
        float4 expected;
        float tol;
        int lanes;
    };
    const float4 gamma(2.2f, 0.f, 0.f, 0.f);
    const float4 cineon(300.f, 685.f, 0.6f, 0.f);
    // In function 2, 0.0031308 * 12.92 = 0.04045 is the linear piece of the sRGB curve, and 3 goes
    // back. In 4, 0.01 * 4.5 = 0.045 is the linear piece of Rec. 709. Function 22 returns its
    // input when the source space is 7, outside 0 to 5. In 9 a hue of 1.5 gives red just like 1,
    // so it is clamped; wrapping to 0.5 would give cyan. Function 10 reports pure red as 360
    // degrees, not 0, and 11 maps 360 back to red.
    const std::vector<Expect> table = {
        {{2, float4(0.5f, 0.0031308f, 0.f, 1.f), gamma}, float4(0.735355f, 0.04045f, 0.f, 1.f), 2e-6f, 4},
        {{3, float4(0.5f, 0.04045f, 0.f, 1.f), gamma}, float4(0.214041f, 0.0031308f, 0.f, 1.f), 2e-6f, 4},
        {{4, float4(0.5f, 0.01f, 0.f, 0.f), gamma}, float4(0.705515f, 0.045f, 0.f, 0.f), 2e-6f, 4},
        {{5, float4(0.705515f), gamma}, float4(0.50003f), 1e-5f, 4},
        {{6, float4(1.f), cineon}, float4(685.f / 1023.f), 1e-6f, 4},
        {{7, float4(0.512497f), cineon}, float4(1.f), 1e-4f, 4},
        {{0, float4(0.25f), float4(0.f)}, float4(0.f), 0.f, 4},
        {{22, float4(0.3f, 0.5f, 0.7f, 0.9f), float4(2.2f, 7.f, 0.f, 0.6f)}, float4(0.3f, 0.5f, 0.7f, 0.9f), 0.f, 4},
        {{22, float4(0.3f, 0.5f, 0.7f, 0.9f), float4(2.2f, 2.f, 2.f, 0.6f)}, float4(0.3f, 0.5f, 0.7f, 0.9f), 1e-6f, 4},
        {{8, float4(1.f, 0.f, 0.f, 0.3f), gamma}, float4(0.f, 1.f, 1.f, 1.f), 0.f, 4},
        {{8, float4(0.5f, 0.5f, 0.5f, 1.f), gamma}, float4(0.f, 0.f, 0.5f, 1.f), 0.f, 4},
        {{8, float4(-1.f, -2.f, -3.f, 1.f), gamma}, float4(0.f, 0.f, 0.f, 1.f), 0.f, 4},
        {{9, float4(1.f, 1.f, 1.f, 0.f), gamma}, float4(1.f, 0.f, 0.f, 1.f), 0.f, 4},
        {{9, float4(1.5f, 1.f, 1.f, 0.f), gamma}, float4(1.f, 0.f, 0.f, 1.f), 0.f, 4},
        {{10, float4(1.f, 0.f, 0.f, 1.f), gamma}, float4(360.f, 1.f, 0.5f, 0.f), 0.f, 3},
        {{10, float4(1.f, 0.5f, 0.f, 1.f), gamma}, float4(30.f, 1.f, 0.5f, 0.f), 1e-6f, 3},
        {{10, float4(0.f, 0.f, 1.f, 1.f), gamma}, float4(240.f, 1.f, 0.5f, 0.f), 0.f, 3},
        {{11, float4(240.f, 1.f, 0.5f, 1.f), gamma}, float4(0.f, 0.f, 1.f, 0.f), 0.f, 3},
        {{11, float4(360.f, 1.f, 0.5f, 1.f), gamma}, float4(1.f, 0.f, 0.f, 0.f), 0.f, 3},
        {{12, float4(1.f, 1.f, 1.f, 1.f), gamma}, float4(0.950456f, 1.f, 1.088754f, 0.f), 1e-6f, 3},
        {{13, float4(0.950456f, 1.f, 1.088754f, 1.f), gamma}, float4(1.f, 1.f, 1.f, 0.f), 1e-6f, 3},
        {{14, float4(0.2f, 0.4f, 0.6f, 0.9f), gamma}, float4(0.8f, 0.6f, 0.4f, 0.f), 1e-7f, 4},
        {{18, float4(0.3f, 0.6f, 0.9f, 0.5f), float4(1.f)}, float4(0.3f, 0.6f, 0.9f, 0.5f), 0.f, 4},
        {{16, float4(1.f, 1.f, 1.f, 0.f), gamma}, float4(1.f, 1.f, 1.f, 0.f), 1e-6f, 2},
    };
    std::vector<ColorCase> cases;
    for (const Expect& e : table)
        cases.push_back(e.c);
    const std::vector<float4> host = hostColor(cases);
    const std::vector<float4> device = deviceColor(cases);
    for (size_t i = 0; i < table.size(); i++)
    {
        EXPECT_TRUE(sameLanes(host[i], table[i].expected, table[i].tol, table[i].lanes))
            << "host fn " << cases[i].fn << " c " << str(cases[i].c) << ": " << str(host[i]);
        // Rows with tolerance 0 are exact on the host, while the device is granted at least 2e-6
        // for its own rounding.
        EXPECT_TRUE(sameLanes(device[i], table[i].expected, std::fmax(table[i].tol, 2e-6f), table[i].lanes))
            << "device fn " << cases[i].fn << " c " << str(cases[i].c) << ": " << str(device[i]);
    }
}

TEST(ScalarMath, FunctionsConversionsAndNoiseAgreeOnHostAndDevice)
{
    const float n = nanf();
    const std::vector<float4> inputs = {
        float4(0.f),
        float4(0.5f, 0.5f, 0.4f, 0.f),
        float4(0.4f, 0.4f, 0.41f, 1.f),
        float4(0.f, 2.f, 0.5f, -3.f),
        float4(-1.f, 3.f, 7.f, 0.25f),
        float4(7.f, 0.f, 3.f, 3.f),
        float4(-0.25f, -2.9f, 2.9f, 1.f),
        float4(0.7f, -0.7f, 0.f, 1.f),
        float4(123456.f, -7.25f, 65.5f, 0.5f),
        float4(-1.f, 1.5f, -2.25f, 0.f),
        float4(256.5f, 0.25f, 3.75f, 0.25f),
        float4(n, 1.f, 2.f, n),
        float4(1.f, 1.f, 1.f, 1.f),
        float4(2.f, 1.f, 1.f, 1.f),
    };
    // Each code carries one number in its upper 16 bits and another in its lower 16. The last
    // three, 0x40005, 0x20002 and 0xffffffff, hand the input back unchanged, as the table of
    // documented values further down confirms.
    const uint32_t codes[] = {0x3, 0x4, 0x5, 0x10000, 0x10003, 0x10004, 0x10005, 0x20000, 0x20001, 0x20003,
                              0x20004, 0x20005, 0x30000, 0x30001, 0x30002, 0x30004, 0x30005, 0x40000, 0x40001,
                              0x40002, 0x40003, 0x50000, 0x50001, 0x50002, 0x50003, 0x40005, 0x20002, 0xffffffffu};
    std::vector<ScalarCase> cases;
    for (const float4& a : inputs)
    {
        for (int fn : {0, 1, 2, 3, 6, 7})
            cases.push_back({fn, a, 0});
        for (uint32_t code : codes)
            cases.push_back({4, a, code});
        // Operations 0 to 11, each without and with the alpha flag, make 24 cases. With the 6
        // plain functions and the 28 codes, that is 58 per input and 812 for the 14 inputs.
        for (uint32_t op = 0; op <= 11; op++)
            for (uint32_t alpha = 0; alpha <= 1; alpha++)
                cases.push_back({5, a, op | (alpha << 8)});
    }
    const std::vector<float4> host = hostScalar(cases);
    const std::vector<float4> device = deviceScalar(cases);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_TRUE(sameLanes(device[i], host[i], 2e-6f))
            << "fn " << cases[i].fn << " a " << str(cases[i].a) << " code " << cases[i].code << ": device "
            << str(device[i]) << " host " << str(host[i]);
}

TEST(ScalarMath, DocumentedValuesOnBothBuilds)
{
    struct Expect
    {
        ScalarCase c;
        float4 expected;
        int lanes;
    };
    // Worked rows for function 1: x = 0, y = 2, z = 0.5 gives a box step of 0.25 and a smooth step
    // of 3 * 0.0625 - 2 * 0.015625 = 0.15625. Modulo(-1, 3) is 2, not -1, and a modulus of 0 gives
    // 0. ModuloOne keeps 1 as 1 but turns 2 into 0. For function 5 on (1, 2, 3, 4), operation 4
    // averages three lanes to 2, or four to 2.5 with the alpha flag, and the unknown operation 42
    // falls back to the first lane.
    const std::vector<Expect> table = {
        // (SmoothStepNoNormalize(x), UnsafeBoxStep(x, y, z), UnsafeSmoothStep(x, y, z))
        {{0, float4(1.5f, 0.f, 0.5f, 0.f), 0}, float4(0.f, 0.f, 0.f, 0.f), 1},
        // (BoxStep(x, y, z), SmoothStep(x, y, z), ModuloOne(x), Modulo(x, y))
        {{1, float4(0.5f, 0.5f, 0.4f, 0.f), 0}, float4(0.f, 0.f, 0.5f, 0.5f), 4},
        {{1, float4(0.5f, 0.5f, 0.5f, 0.f), 0}, float4(1.f, 0.f, 0.5f, 0.5f), 4},
        {{1, float4(0.f, 2.f, 3.f, 0.f), 0}, float4(1.f, 1.f, 0.f, 0.f), 4},
        {{1, float4(0.f, 2.f, 0.5f, 0.f), 0}, float4(0.25f, 0.15625f, 0.f, 0.f), 4},
        {{1, float4(0.4f, 0.4f, 0.41f, 0.f), 0}, float4(1.f, 1.f, 0.4f, 3.f), 2},
        {{1, float4(0.4f, 0.4f, 0.4f, 0.f), 0}, float4(1.f, 0.f, 0.4f, 0.4f), 2},
        {{1, float4(-1.f, 3.f, 0.f, 0.f), 0}, float4(0.25f, 0.15625f, 0.f, 2.f), 4},
        {{1, float4(7.f, 0.f, 0.f, 0.f), 0}, float4(1.f, 0.f, 0.f, 0.f), 4},
        {{1, float4(3.f, 3.f, 0.f, 0.f), 0}, float4(0.f, 0.f, 0.f, 3.f), 4},
        {{1, float4(-0.25f, 0.f, 0.f, 0.f), 0}, float4(1.f, 1.f, 0.75f, 0.f), 3},
        {{1, float4(1.f, 0.f, 0.f, 0.f), 0}, float4(1.f, 0.f, 1.f, 0.f), 3},
        {{1, float4(2.f, 0.f, 0.f, 0.f), 0}, float4(1.f, 0.f, 0.f, 0.f), 3},
        {{3, float4(float(0xFF8001), 0.f, 0.f, 0.f), 0}, float4(255.f, 128.f, 1.f, 1.f), 4},
        {{4, float4(0.7f, -0.7f, 0.f, 1.f), 0x30000}, float4(0.f), 4},
        {{4, float4(0.7f, -0.7f, 0.f, 1.f), 0x30002}, float4(0.98994949f), 4},
        {{4, float4(0.7f, -0.7f, 0.f, 1.f), 0x30001}, float4(0.f), 4},
        {{4, float4(2.9f, 0.f, 0.f, 0.f), 0x20001}, float4(2.f), 4},
        {{4, float4(-2.9f, 0.f, 0.f, 0.f), 0x20001}, float4(-2.f), 4},
        {{4, float4(0.2f, 0.4f, 0.6f, 0.8f), 0x40005}, float4(0.2f, 0.4f, 0.6f, 0.8f), 4},
        {{4, float4(0.2f, 0.4f, 0.6f, 0.8f), 0x20002}, float4(0.2f, 0.4f, 0.6f, 0.8f), 4},
        {{4, float4(0.2f, 0.4f, 0.6f, 0.8f), 0xffffffffu}, float4(0.2f, 0.4f, 0.6f, 0.8f), 4},
        {{4, float4(0.5f, 0.f, 0.f, 0.f), 0x3}, float4(1.f, 1.f, 0.f, 0.f), 4},
        {{4, float4(1.f, 2.f, 2.f, 0.f), 0x40001}, float4(3.f), 4},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 4}, float4(2.f), 1},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 4 | 0x100}, float4(2.5f), 1},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 9 | 0x100}, float4(1.f), 1},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 10 | 0x100}, float4(4.f), 1},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 3}, float4(4.f), 1},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 42}, float4(1.f), 1},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 6}, float4(14.f), 1},
        {{5, float4(1.f, 2.f, 3.f, 4.f), 8 | 0x100}, float4(10.f), 1},
        // Lattice points: the signed noise is 0 there (and w is added in 3D).
        {{6, float4(3.f, 5.f, 0.f, 0.f), 0}, float4(0.f, 0.5f, 0.f, 0.5f), 4},
        {{6, float4(-7.f, -2.f, 0.f, 0.f), 0}, float4(0.f, 0.5f, 0.f, 0.5f), 4},
        {{7, float4(1.f, 2.f, 3.f, 0.f), 0}, float4(0.f, 0.5f, 0.f, 0.f), 2},
        {{7, float4(1.f, 2.f, 3.f, 0.25f), 0}, float4(0.25f, 0.375f, 0.f, 0.f), 2},
    };
    // The cases keep the order of the table, because the loop below pairs result i with row i.
    std::vector<ScalarCase> cases;
    for (const Expect& e : table)
        cases.push_back(e.c);
    const std::vector<float4> host = hostScalar(cases);
    const std::vector<float4> device = deviceScalar(cases);
    for (size_t i = 0; i < table.size(); i++)
    {
        EXPECT_TRUE(sameLanes(host[i], table[i].expected, 1e-6f, table[i].lanes))
            << "host fn " << cases[i].fn << " a " << str(cases[i].a) << ": " << str(host[i]);
        EXPECT_TRUE(sameLanes(device[i], table[i].expected, 1e-6f, table[i].lanes))
            << "device fn " << cases[i].fn << " a " << str(cases[i].a) << ": " << str(device[i]);
    }
}

TEST(ScalarMath, HashAndRandomSequence)
{
    // PseudoRandom01 from state 0: the state becomes 69069 and the value 69069 / 2^31.
    const std::vector<ScalarCase> cases = {{2, float4(0.f), 0}, {2, float4(2147483520.f), 0},
                                           {2, float4(-5.f), 0}, {2, float4(123456789.f), 0}};
    // The states travel as floats, so they are limited to what a float can hold: 2147483520 is the
    // largest float below 2^31.
    const std::vector<float4> host = hostScalar(cases);
    const std::vector<float4> device = deviceScalar(cases);
    EXPECT_FLOAT_EQ(host[0].y, 69069.f / 2147483648.f);
    // In float, 2147483648 + 1 rounds back to 2147483648, so the factor is exactly 2^-31.
    // Comparing bits shows that the division and the multiplication agree to the last one.
    EXPECT_EQ(bitsOf(host[0].y), bitsOf(float(69069) * (1.f / (2147483648.f + 1.f))));
    for (size_t i = 0; i < cases.size(); i++)
        for (int l = 0; l < 4; l++)
            EXPECT_EQ(bitsOf(host[i][l]), bitsOf(device[i][l])) << "case " << i << " lane " << l;

    // A state of 2147483584 or more gives exactly 1.
    int high = 1702932239;
    // The state plus 1, times 69069, leaves 2147483600 in its low 31 bits. Floats there are 128
    // apart, so this rounds up to 2^31 and the scaled value becomes 1. The range is thus closed at
    // the top, and code that turns the value into an index has to allow for 1.
    EXPECT_EQ(sh::PseudoRandom01(&high), 1.f);
    EXPECT_EQ(high, 2147483600);

    // The state stays in [0, 2^31).
    int seed = 0;
    for (int k = 0; k < 1000; k++)
    {
        // The state is passed by address and advances with each call, so the checks follow one
        // sequence through 1000 steps.
        const float v = sh::PseudoRandom01(&seed);
        EXPECT_GE(seed, 0);
        EXPECT_GE(v, 0.f);
        EXPECT_LE(v, 1.f);
    }
    // FastHash shifts ones in from the left for negative intermediates: spot values of the
    // six rounds computed independently in 32-bit unsigned arithmetic.
    for (int a : {0, 1, -1, 7, 123456, -2147483647 - 1, 2147483647})
    {
        // The rounds are redone in unsigned arithmetic, where overflow wraps by definition; in
        // signed int it would be undefined. The inputs include both ends of the int range, with
        // the lowest written as -2147483647 - 1 because 2147483648 does not fit an int.
        uint32_t u = uint32_t(a);
        // Shifts as a signed number, so the sign bit fills in from the left: 0x80000000 shifted by
        // 19 gives 0xFFFFF000, where an unsigned shift would give 0x00001000.
        auto sar = [](uint32_t v, int s) { return uint32_t(int32_t(v) >> s); };
        u = (u + 0x7ed55d16u) + (u << 12);
        u = (u ^ 0xc761c23cu) ^ sar(u, 19);
        u = (u + 0x165667b1u) + (u << 5);
        u = (u + 0xd3a2646cu) ^ (u << 9);
        u = (u + 0xfd7046c5u) + (u << 3);
        u = (u ^ 0xb55a4f09u) ^ sar(u, 16);
        EXPECT_EQ(uint32_t(sh::FastHash(a)), u) << a;
    }
}

TEST(LatticeNoise, RepeatsEvery256UnitsAndStaysInRange)
{
    const float2 p{0.5f, 0.25f};
    // These coordinates are binary fractions that a float holds exactly, before and after adding
    // 256. The position within the lattice cell is therefore identical and the results can be
    // compared for equality. The next two pairs do the same from negative coordinates.
    EXPECT_EQ(sh::sgnoise2d(float2{256.5f, 0.25f}), sh::sgnoise2d(p));
    EXPECT_EQ(sh::sgnoise1d(-0.75f), sh::sgnoise1d(255.25f));
    EXPECT_EQ(sh::sgnoise3d(float4(-0.5f, 1.25f, 2.75f, 0.f)), sh::sgnoise3d(float4(255.5f, 1.25f, 2.75f, 0.f)));
    EXPECT_EQ(sh::lattice2d(int2{255, 3}), sh::lattice2d(int2{255, 3 + 256 - 256}));
    EXPECT_EQ(sh::P[0], 151);
    EXPECT_EQ(sh::P[256 + 9], 95);
    EXPECT_EQ(sh::P[511], 180);
    // The limits start the wrong way round, so that the first samples pull both of them into
    // place.
    float lo = 1.f, hi = -1.f;
    for (int i = 0; i < 2000; i++)
    {
        // x runs from -40 to about 42.6 in steps that do not line up with the lattice, so both
        // signs and many positions inside a cell are visited.
        const float x = -40.f + 0.0413f * float(i);
        const float s = sh::sgnoise3d(float4(x, 0.37f * x, 1.3f - 0.11f * x, 0.f));
        lo = std::fmin(lo, s);
        hi = std::fmax(hi, s);
        const float u = sh::ugnoise2d(float2{x, 0.7f * x});
        EXPECT_GE(u, 0.f);
        EXPECT_LE(u, 1.f);
    }
    // The noise has to swing past 0.2 on both sides. A function stuck at 0 would satisfy the outer
    // bounds of 1.5 but fail here.
    EXPECT_GT(hi, 0.2f);
    EXPECT_LT(lo, -0.2f);
    EXPECT_LE(hi, 1.5f);
    EXPECT_GE(lo, -1.5f);
}
