// The arithmetic node on the host build and on the device: every operation over a table of
// operands (zero, negative, large and NaN lanes, every selector), the documented edge values,
// and the documented differences of the host build.
#include "ShadingTestUtil.h"

using namespace Orvell;
using namespace shadingtest;
namespace sh = Orvell::cl::shading;

namespace
{
// Runs one table of operation codes and operands through the host function and through the device
// kernel, then compares the answers lane by lane. Both runners return one result per case in case
// order, so a shared index ties a case to its host and device values. The first test checks only
// that the two sides agree, the second holds both to hand-computed values, and the third pins down
// where the host departs from the kernels. A change to an operation therefore has to be made on
// both sides, or the first test fails.
struct ArithCase
{
    uint32_t op;
    float4 c[4];
};

// Crosses each operation with five operand sets, then adds sweeps for operations whose result
// depends on a selector operand. The general sets alone would reach only a few selector values. No
// expected values are stored here, so these cases show agreement between the builds, not
// correctness.
std::vector<ArithCase> allOperationCases()
{
    const float n = nanf();
    // Operand sets: ordinary, zero, negative and large, NaN lanes, values of the guards.
    const std::vector<std::vector<float4>> sets = {
        {float4(0.5f, -1.25f, 2.f, 3.5f), float4(2.f, 0.75f, -3.f, 0.25f), float4(1.f, 2.f, 0.5f, -1.f),
         float4(0.3f, 0.6f, -0.9f, 1.f)},
        {float4(0.f), float4(0.f), float4(0.f), float4(0.f)},
        {float4(-7.f, 9.f, -0.4f, 250.f), float4(3.f, 1e-8f, -2.f, -4.f), float4(4.f, 6.f, 8.f, 10.f),
         float4(1.f, 1.f, 1.f, 1.f)},
        {float4(n, 1.f, -2.f, n), float4(1.f, n, 0.f, 2.f), float4(n, 0.5f, 1.f, n), float4(2.f, 2.f, n, 2.f)},
        {float4(1.9f, -1.9f, 3.f, -3.f), float4(1.f, 1.f, -1.f, 2.f), float4(0.25f, 0.75f, 1.5f, -0.5f),
         float4(0.f, 1.f, 0.f, 0.f)},
    };
    std::vector<ArithCase> cases;
    // Every operation, one code past the last and a far unknown code.
    const uint32_t opCount = Orvell::OP_MIX + 1;
    // The last two turns go beyond the table: opCount itself is one past OP_MIX, and the turn
    // after that is replaced by 1000.
    for (uint32_t op = 0; op < opCount + 2; op++)
        for (const auto& s : sets)
        {
            const uint32_t code = op == opCount + 1 ? 1000u : op;
            cases.push_back({code, {s[0], s[1], s[2], s[3]}});
        }
    // Every selector of the operations that read one, including values outside the tables.
    const float selectors[] = {-1.f, 0.f, 1.f, 2.f, 2.9f, 3.f, 4.f, 5.f, 6.f, 7.f, 9.f};
    // Against b, the lanes of a are less, equal, greater and greater, so one case covers the three
    // outcomes of a comparison.
    const float4 a(1.f, 2.f, 3.f, 4.f), b(2.f, 2.f, 2.f, 2.f), d(3.f, -1.f, 0.f, 5.f);
    for (float s : selectors)
    {
        cases.push_back({sh::OP_COMPARE, {a, b, float4(s), float4(0.f)}});
        // Comparing a with itself makes each lane equal, which separates the strict comparisons
        // from those that accept equality.
        cases.push_back({sh::OP_COMPARE, {a, a, float4(s), float4(0.f)}});
        // Operands are truncated to integers and combined bitwise. With selector 0, 3 and 1 give
        // 1, 2 and 1 give 0, and 1.9 counts as 1; rounding it to 2 would give 0.
        cases.push_back({sh::OP_BOOL, {float4(3.f, 2.f, -1.f, 1.9f), float4(1.f, 1.f, -1.f, 1.f), float4(s), float4(0.f)}});
        // Negative operands show that the result is not limited to 0 and 1: with selector 0, -2
        // and -1 give -2.
        cases.push_back({sh::OP_BOOL, {float4(-2.f, 0.f, 5.f, -1.f), float4(-1.f, 0.f, 6.f, 0.f), float4(s), float4(0.f)}});
        // Selector 1 sums the absolute differences and selector 0 takes the Euclidean distance.
        // Only xyz count, so the differing w lanes must not change the result.
        cases.push_back({sh::OP_DISTANCE, {a, d, float4(s), float4(0.f)}});
        // For (3, 4, 0) selector 0 gives the mean 7/3, 2 the squared length 25, 3 the sum 7, and 9
        // falls back to the length 5. The 9 in w must stay out of it. The selector is read from
        // the second operand here, not the third.
        cases.push_back({sh::OP_BREVIX_LENGTH, {float4(3.f, 4.f, 0.f, 9.f), float4(s), float4(0.f), float4(0.f)}});
        // Picks one lane and spreads it over the result: 2.9 becomes index 2 and gives 3, while 4
        // is past the last lane and gives 0.
        cases.push_back({sh::OP_BC_COMP, {a, float4(s), float4(0.f), float4(0.f)}});
        cases.push_back({sh::OP_ANGLE, {float4(180.f, -90.f, 1.f, 0.f), float4(s), float4(0.f), float4(0.f)}});
    }
    for (int from = 0; from <= 5; from++)
        for (int to = 0; to <= 5; to++)
        {
            cases.push_back({sh::OP_COLOR_SPACE,
                             {float4(0.8f, 0.3f, 0.1f, 0.5f), float4(float(from)), float4(float(to)), float4(0.f)}});
            // A grey has no spread between its largest and smallest lane, which is the case where
            // a hue computation would divide by zero.
            cases.push_back({sh::OP_COLOR_SPACE,
                             {float4(0.2f, 0.2f, 0.2f, 1.f), float4(float(from)), float4(float(to)), float4(0.f)}});
        }
    return cases;
}

std::vector<float4> hostResults(const std::vector<ArithCase>& cases)
{
    std::vector<float4> r;
    for (const ArithCase& c : cases)
        r.push_back(sh::ComputeArithmeticNode(c.c[0], c.c[1], c.c[2], c.c[3], c.op));
    return r;
}

// The kernel finds the operands of case i at in[4 * i] to in[4 * i + 3] and its code at ops[i], so
// both arrays must be filled in the same order with exactly four operands per case.
std::vector<float4> deviceResults(const std::vector<ArithCase>& cases, DeviceBuild build)
{
    std::vector<float4> in;
    std::vector<uint32_t> ops;
    for (const ArithCase& c : cases)
    {
        in.insert(in.end(), c.c, c.c + 4);
        ops.push_back(c.op);
    }
    return runOnDevice("arithmeticCases", int(cases.size()), 1, in, &ops, build);
}

std::string describe(const ArithCase& c)
{
    return "op " + std::to_string(c.op) + " c0 " + str(c.c[0]) + " c1 " + str(c.c[1]) + " c2 " + str(c.c[2]) +
           " c3 " + str(c.c[3]);
}
}  // namespace

TEST(ArithmeticNode, EveryOperationAgreesOnHostAndDevice)
{
    const std::vector<ArithCase> cases = allOperationCases();
    const std::vector<float4> host = hostResults(cases);
    for (DeviceBuild build : {DeviceBuild::Accurate, DeviceBuild::Default})
    {
        const std::vector<float4> device = deviceResults(cases, build);
        for (size_t i = 0; i < cases.size(); i++)
        {
            const uint32_t op = cases[i].op;
            // The base tolerance leaves room for rounding only. The two PI constants differ by
            // about 3 parts in 100000, so angle conversion could not pass with it.
            float tol = 2e-6f;
            int lanes = 4;
            if (op == sh::OP_ANGLE)
                tol = 1e-4f;  // PI is 3.1415927 on the host, 3.1415 in the kernels
            if (op == sh::OP_NORMALIZE3)
                lanes = 3;  // the host scales w as well
            if (build == DeviceBuild::Default && (op == sh::OP_ACOS || op == sh::OP_ATAN2))
                tol = 2e-4f;  // the kernel library's approximations
            // Works on a copy so that lanes without a defined answer can be overwritten with the
            // host value and pass, while the failure message still prints what the device
            // returned. Only x, y and z are ever replaced; w is compared as it came.
            float4 d = device[i];
            if (build == DeviceBuild::Default && op == sh::OP_ATAN2)
            {
                // The kernel library's two-argument arc-tangent has no answer for (0, 0) or a NaN
                // operand in its default build; those lanes are left out.
                for (int l = 0; l < 3; l++)
                    if (std::isnan(cases[i].c[0][l]) || std::isnan(cases[i].c[1][l]) ||
                        (cases[i].c[0][l] == 0.f && cases[i].c[1][l] == 0.f))
                        d[l] = host[i][l];
            }
            EXPECT_TRUE(sameLanes(d, host[i], tol, lanes))
                << describe(cases[i]) << (build == DeviceBuild::Default ? " (default build)" : "") << ": device "
                << str(device[i]) << " host " << str(host[i]);
        }
    }
}

TEST(ArithmeticNode, EdgeValuesOnBothBuilds)
{
    const float n = nanf();
    const float pi = 3.14159265f;
    const float4 z(0.f);
    struct Edge
    {
        uint32_t op;
        float4 c0, c1, c2, c3;
        // Operations that reduce to one truth value still differ in w: a false NE_OP expects (0,
        // 0, 0, 1), whereas a false OP_ANY expects 0 in all four lanes.
        float4 expected;
        // Zero demands an exact match on the host; the device check raises it to at least 1e-6.
        float tol;
    };
    // Sample rows, traced: dividing by 0 or 1e-8 gives 0 instead of infinity. The remainder keeps
    // the sign of the dividend, so -7 by 3 is -1. The logarithm of 0 or -5 is that of 2^-23, about
    // -15.942. Quantizing 0.37 to 4 steps is floor(1.48) / 4 = 0.25, and a step count of 0, -1 or
    // NaN returns the input. Clamping 0.5 between 2 and 1 gives 2, since the lower bound is
    // applied last. Smoothstep with swapped edges runs backwards: 0.25 becomes t = 0.75, hence
    // 0.84375.
    const std::vector<Edge> edges = {
        {sh::OP_DIV, float4(1.f), float4(2.f, 0.f, 1e-8f, -4.f), z, z, float4(0.5f, 0.f, 0.f, -0.25f), 0.f},
        {sh::OP_MOD, float4(-7.f, -7.f, 7.5f, 1.f), float4(3.f, 0.f, 2.f, -1e-9f), z, z, float4(-1.f, 0.f, 1.5f, 0.f), 0.f},
        {sh::OP_LOG, float4(0.f, 1.f, -5.f, 9.f), z, z, z, float4(-15.942385f, 0.f, -15.942385f, 0.f), 1e-6f},
        {sh::OP_COMPARE, float4(1.f, 2.f, 3.f, 4.f), float4(2.f), float4(2.f), z, float4(0.f, 0.f, 1.f, 1.f), 0.f},
        {sh::OP_COMPARE, float4(1.f, 2.f, 3.f, 4.f), float4(2.f), float4(7.f), z, float4(0.f, 1.f, 0.f, 0.f), 0.f},
        {sh::OP_BOOL, float4(3.f, 2.f, -1.f, 1.9f), float4(1.f, 1.f, -1.f, 1.f), float4(0.f), z, float4(1.f, 0.f, 1.f, 1.f), 0.f},
        {sh::OP_BOOL, float4(1.f, 0.f, 2.f, 0.f), float4(1.f, 1.f, 1.f, 0.f), float4(1.f), z, float4(0.f, 1.f, 1.f, 1.f), 0.f},
        {sh::OP_BOOL, float4(-2.f, -1.f, 0.f, 0.f), float4(-1.f, -1.f, 0.f, 0.f), float4(0.f), z, float4(-2.f, 1.f, 0.f, 0.f), 0.f},
        {sh::OP_SELECT, float4(1.f, 2.f, 3.f, 4.f), float4(5.f, 6.f, 7.f, 8.f), float4(1.f, -1.f, -0.5f, -2.f), z,
         float4(1.f, 6.f, 3.f, 8.f), 0.f},
        {sh::OP_BC_COMP, float4(1.f, 2.f, 3.f, 4.f), float4(2.9f), z, z, float4(3.f), 0.f},
        {sh::OP_BC_COMP, float4(1.f, 2.f, 3.f, 4.f), float4(4.f), z, z, float4(0.f), 0.f},
        {sh::OP_BREVIX_LENGTH, float4(3.f, 4.f, 0.f, 9.f), float4(0.f), z, z, float4(7.f / 3.f), 1e-6f},
        {sh::OP_BREVIX_LENGTH, float4(3.f, 4.f, 0.f, 9.f), float4(9.f), z, z, float4(5.f), 0.f},
        {sh::OP_BREVIX_LENGTH, float4(3.f, 4.f, 0.f, 9.f), float4(2.f), z, z, float4(25.f), 0.f},
        {sh::OP_BREVIX_LENGTH, float4(3.f, 4.f, 0.f, 9.f), float4(3.f), z, z, float4(7.f), 0.f},
        {sh::OP_DISTANCE, float4(1.f, 2.f, 3.f, 0.f), float4(2.f, 0.f, 3.f, 5.f), float4(1.f), z, float4(3.f), 0.f},
        {sh::OP_DISTANCE, float4(1.f, 2.f, 3.f, 0.f), float4(2.f, 0.f, 3.f, 5.f), float4(0.f), z, float4(std::sqrt(5.f)), 1e-6f},
        {sh::OP_BOXSTEP, float4(0.5f), float4(0.5f), float4(0.4f, 0.5f, 0.6f, n), z, float4(0.f, 1.f, 1.f, 1.f), 0.f},
        {sh::OP_QUANTIZE, float4(0.37f), float4(4.f, 0.f, -1.f, n), z, z, float4(0.25f, 0.37f, 0.37f, 0.37f), 0.f},
        {sh::OP_FRACTION, float4(-1.25f, 1.25f, -1e-9f, 0.f), z, z, z, float4(0.75f, 0.25f, 0.99999994f, 0.f), 0.f},
        {sh::OP_SIGN, float4(-3.f, 0.f, 2.f, n), z, z, z, float4(-1.f, 0.f, 1.f, 0.f), 0.f},
        {sh::OP_ACOS, float4(2.f, -2.f, 0.f, 7.f), z, z, z, float4(0.f, pi, pi / 2.f, 0.f), 1e-6f},
        {sh::OP_COLOR_SPACE, float4(1.f, 0.f, 0.f, 0.5f), float4(0.f), float4(1.f), z, float4(0.f, 1.f, 1.f, 0.5f), 0.f},
        {sh::LE_OP, float4(1.f, 9.f, 9.f, 9.f), float4(1.f), z, z, float4(1.f, 1.f, 1.f, 1.f), 0.f},
        {sh::NE_OP, float4(1.f, 9.f, 9.f, 9.f), float4(1.f), z, z, float4(0.f, 0.f, 0.f, 1.f), 0.f},
        {sh::OR_OP, float4(0.f), float4(0.f), z, z, float4(0.f, 0.f, 0.f, 1.f), 0.f},
        {sh::OP_POW, float4(2.f, -8.f, 4.f, 3.f), float4(3.f, 0.5f, 0.5f, 2.f), z, z, float4(8.f, n, 2.f, 0.f), 1e-6f},
        {sh::OP_ROOT, float4(-8.f, 27.f, 4.f, 0.f), float4(0.f), z, z, float4(-2.f, 3.f, std::cbrt(4.f), 0.f), 1e-6f},
        {sh::OP_ROOT, float4(-4.f, 9.f, 4.f, 0.f), float4(1.f), z, z, float4(n, 3.f, 2.f, 0.f), 0.f},
        {sh::OP_NORMALIZE2, float4(0.f, 0.f, 5.f, 5.f), z, z, z, float4(0.f), 0.f},
        {sh::OP_NORMALIZE4, float4(0.f, 3.f, 0.f, 4.f), z, z, z, float4(0.f, 0.6f, 0.f, 0.8f), 1e-6f},
        {sh::OP_STEP, float4(1.f, 2.f, n, 0.f), float4(2.f, 2.f, 0.f, n), z, z, float4(0.f, 1.f, 1.f, 1.f), 0.f},
        {sh::OP_SMOOTHSTEP, float4(0.25f, 0.75f, 0.5f, 2.f), float4(0.f), float4(1.f), z,
         float4(0.15625f, 0.84375f, 0.5f, 1.f), 1e-6f},
        {sh::OP_SMOOTHSTEP, float4(0.25f), float4(1.f), float4(0.f), z, float4(0.84375f), 1e-6f},
        {sh::OP_CLAMP, float4(5.f, -5.f, 0.5f, 0.5f), float4(0.f, 0.f, 0.f, 2.f), float4(1.f, 1.f, 1.f, 1.f), z,
         float4(1.f, 0.f, 0.5f, 2.f), 0.f},
        {sh::OP_MAT_MUL, float4(1.f, 0.f, 0.f, 9.f), float4(0.f, 2.f, 0.f, 9.f), float4(0.f, 0.f, 3.f, 9.f),
         float4(1.f, 1.f, 1.f, 1.f), float4(1.f, 2.f, 3.f, 0.f), 0.f},
        {sh::OP_ANY, float4(0.f, 0.f, 0.f, 1.f), z, z, z, float4(0.f), 0.f},
        {sh::OP_ALL, float4(1.f, -1.f, n, 0.f), z, z, z, float4(1.f), 0.f},
        {sh::OP_IF, float4(1.f), float4(2.f), float4(0.f, 1.f, 1.f, 1.f), z, float4(1.f), 0.f},
        {sh::TERNARY_OP, float4(n), float4(2.f), float4(3.f), z, float4(2.f), 0.f},
        {sh::OP_MIX, float4(0.f), float4(10.f), float4(0.5f, 2.f, -1.f, 0.f), z, float4(5.f, 20.f, -10.f, 0.f), 0.f},
        {sh::OP_REFLECT, float4(1.f, -1.f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f), z, z, float4(1.f, 1.f, 0.f, 0.f), 0.f},
        {sh::OP_ROUND, float4(0.5f, -0.5f, 1.5f, -2.5f), z, z, z, float4(1.f, -1.f, 2.f, -3.f), 0.f},
        {1000u, float4(1.f), float4(2.f), float4(3.f), float4(4.f), float4(0.f), 0.f},
    };
    std::vector<ArithCase> cases;
    for (const Edge& e : edges)
        cases.push_back({e.op, {e.c0, e.c1, e.c2, e.c3}});
    const std::vector<float4> host = hostResults(cases);
    const std::vector<float4> device = deviceResults(cases, DeviceBuild::Accurate);
    for (size_t i = 0; i < edges.size(); i++)
    {
        // The rows that expect NaN, such as -8 to the power 0.5, can pass only if sameLanes takes
        // two NaN lanes as equal.
        EXPECT_TRUE(sameLanes(host[i], edges[i].expected, edges[i].tol))
            << "host " << describe(cases[i]) << ": " << str(host[i]) << " expected " << str(edges[i].expected);
        EXPECT_TRUE(sameLanes(device[i], edges[i].expected, std::fmax(edges[i].tol, 1e-6f)))
            << "device " << describe(cases[i]) << ": " << str(device[i]) << " expected " << str(edges[i].expected);
    }
}

// What the host computes differently from the kernels, on purpose.
TEST(ArithmeticNode, HostBuildDifferences)
{
    const float4 z(0.f);
    // The checks below address these cases by position, so a new case belongs at the end.
    const std::vector<ArithCase> cases = {
        {sh::OP_ANGLE, {float4(180.f), float4(1.f), z, z}},
        {sh::OP_COMPARE, {float4(1.f, 1.f, 1.f, 1.f), float4(1.00005f, 1.f, 1.0002f, 1.f), float4(0.f), z}},
        {sh::OP_COMPARE, {float4(1.f, 1.f, 1.f, 1.f), float4(1.00005f, 1.f, 1.0002f, 1.f), float4(5.f), z}},
        {sh::OP_ANY, {float4(5e-5f, -5e-5f, 0.f, 7.f), z, z, z}},
        {sh::OP_NORMALIZE3, {float4(3.f, 0.f, 4.f, 10.f), z, z, z}},
    };
    const std::vector<float4> host = hostResults(cases);
    const std::vector<float4> device = deviceResults(cases, DeviceBuild::Accurate);

    EXPECT_FLOAT_EQ(host[0].x, 3.1415927f);
    // The float comparison allows 4 units in the last place, about 1e-6 here, so it tells 3.1415
    // from 3.1415927.
    EXPECT_FLOAT_EQ(device[0].x, 3.1415f);
    // Lane equality: within 1e-4 is equal on the host, exact in the kernels.
    EXPECT_TRUE(sameLanes(host[1], float4(1.f, 1.f, 0.f, 1.f), 0.f)) << str(host[1]);
    // The x operands differ by 5e-5, inside the host's tolerance, and the z operands by 2e-4,
    // outside it. Only x therefore changes between the builds.
    EXPECT_TRUE(sameLanes(device[1], float4(0.f, 1.f, 0.f, 1.f), 0.f)) << str(device[1]);
    // Selector 5 is the inverse of selector 0, so the same tolerance flips x the other way: not
    // different on the host, different on the device.
    EXPECT_TRUE(sameLanes(host[2], float4(0.f, 0.f, 1.f, 0.f), 0.f)) << str(host[2]);
    EXPECT_TRUE(sameLanes(device[2], float4(1.f, 0.f, 1.f, 0.f), 0.f)) << str(device[2]);
    // The host treats lanes of 5e-5 and -5e-5 as zero. The 7 in w would make the answer 1 if that
    // lane were read.
    EXPECT_EQ(host[3].x, 0.f);
    EXPECT_EQ(device[3].x, 1.f);
    // Normalising xyz gives w = 0 on both.
    EXPECT_TRUE(sameLanes(host[4], float4(0.6f, 0.f, 0.8f, 0.f), 1e-6f)) << str(host[4]);
    // The length of (3, 0, 4) is 5, giving 0.6 and 0.8; the 10 in w neither enters the length nor
    // survives.
    EXPECT_TRUE(sameLanes(device[4], float4(0.6f, 0.f, 0.8f, 0.f), 1e-6f)) << str(device[4]);
}
