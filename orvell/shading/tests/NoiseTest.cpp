// The node-noise library on the host and on the OpenCL device: formula cases over small
// synthetic tables, the cellular search against a search of every neighbour cell, the noise
// types' ranges over a grid, the noise nodes' parameter handling and block checks, and
// agreement of the two builds.

#include <orvell/ClKernels/host/NoiseKernels.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/shading/NodeDataCheck.h>

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

// The test rows are compiled as C++ here and handed to the device as text, so both builds run
// the very same calls.
#define NOISE_TEST_ROWS(...)                                                                               \
    namespace Orvell                                                                                       \
    {                                                                                                      \
    namespace cl                                                                                           \
    {                                                                                                      \
    namespace shading                                                                                      \
    {                                                                                                      \
    __VA_ARGS__                                                                                            \
    }                                                                                                      \
    }                                                                                                      \
    }                                                                                                      \
    static const char* const kNoiseRowsText = #__VA_ARGS__;

// a: position (x, y, z or time, w or sample radius); b: (row, then the row's arguments).
NOISE_TEST_ROWS(
static inline float4 noiseRow(GLOBAL(const uchar) block, float4 a, float4 b)
{
    // b.x picks the function group and the remaining lanes of b change meaning with it. For fn 0
    // they are type, octaves and absolute; for fn 5, b.y is the animation speed; for fn 6, b.y,
    // b.z and b.w are the node's scale. Both builds decode the same row, so changing a group's
    // layout means changing the tests that fill it.
    int fn = convert_int(b.x);
    float octaves = b.z;
    bool absolute = b.w != 0.f;
    // Handled ahead of the table setup below because fn 6 takes a block with the noise node's own
    // record, which is 64 bytes long, while that setup reads the offset words behind a 32-byte
    // node-material record.
    if (fn == 6)
    {
        return make_float4(Noise(block, make_float4(b.y, b.z, 0.f, b.w), a), 0.f, 0.f, 0.f);
    }
    // Returns what the running build sees of the layout: the two record sizes and the result of
    // the block check. b.y carries the byte count, which a float holds exactly up to 16777216, and
    // b.z is 1 for a node-material block and 0 for a node block.
    if (fn == 9)
    {
        return make_float4((float)sizeof(NoiseParameters), (float)sizeof(NoiseNBMParameters),
                           (float)NoiseBlockCheck(block, (uint)b.y, convert_int(b.z)), 0.f);
    }
    // From here on the block must come from nbmBlock. Its record length is passed in to find the
    // offset words, so a block with another record would yield wrong table positions.
    NOISE_BLOCK_TABLES(block, NOISE_NBM_PARAMETERS_BYTES);
    bool is4d = false;
    // Lane x is the full dispatcher and the other three are its decade pieces, so one row compares
    // four entry points. The piece for types from 30 on has no lane of its own here and is covered
    // by the dispatcher.
    if (fn == 0)
    {
        float2 xy = make_float2(a.x, a.y);
        int type = convert_int(b.y);
        return make_float4(Noise3d(xy, a.z, octaves, absolute, a.w, type, NOISETABLE_PASS),
                           Noise3d_0_9(xy, a.z, octaves, absolute, a.w, type, NOISETABLE_PASS),
                           Noise3d_10_19(xy, a.z, octaves, absolute, a.w, type, NOISETABLE_PASS),
                           Noise3d_20_29(xy, a.z, octaves, absolute, a.w, type, NOISETABLE_PASS));
    }
    // Groups 1 and 2 cover the plain and the absolute or ridged forms of the same lattice noise.
    // They set their own absolute flags and do not look at b.w.
    if (fn == 1)
        return make_float4(SNoise3d(a, false, NOISETABLE_PASS), SNoise4d(a, false, NOISETABLE_PASS),
                           Fbm(a, octaves, NOISETABLE_PASS), Turbulence(a, octaves, false, NOISETABLE_PASS));
    if (fn == 2)
        return make_float4(RidgedMultifractal(a, octaves, 0.25f, 1.0f, NOISETABLE_PASS),
                           Turbulence(a, octaves, true, NOISETABLE_PASS), SNoise3d(a, true, NOISETABLE_PASS),
                           SNoise4d(a, true, NOISETABLE_PASS));
    // Both cellular searches share one return: two squared distances, then the two feature point
    // entries as floats. The entries stay below 1026, so the conversion loses nothing.
    if (fn == 3 || fn == 4)
    {
        float distance[2];
        int index[2];
        if (fn == 3)
            Voronoi3d(a, 2, distance, index, NOISETABLE_PASS);
        else
            Voronoi4d(a, 2, distance, index, NOISETABLE_PASS);
        return make_float4(distance[0], distance[1], (float)index[0], (float)index[1]);
    }
    // b.y is the animation speed. The time comes from the record in the block, so these rows
    // differ from fn 0 rows even at the same position.
    if (fn == 5)
        return make_float4(NbmNoise(block, a, octaves, absolute, 1.f, b.y),
                           NbmNoise0(block, a, octaves, absolute, 1.f, b.y),
                           NbmNoise1(block, a, octaves, absolute, 1.f, b.y),
                           NbmNoise2(block, a, octaves, absolute, 1.f, b.y));
    // An fn without a branch, such as 7 or 8, ends here with -1 in the four lanes on both builds.
    // The builds would then agree, so a mistyped fn passes an agreement test unless the host
    // values are checked too.
    return make_float4(-1.f, -1.f, -1.f, -1.f);
}
)

namespace
{
using Orvell::float2;
using Orvell::float4;
namespace ns = Orvell::cl::shading;

// One work item computes one row. The rows lie interleaved in the input, a at 2 * i and b at 2 * i
// + 1. The guard matters when the work size is rounded up to whole groups: 9 rows in a group of 64
// give ids 9 to 63, which would read and write past the buffers.
const char* const kKernelText = R"(
__kernel void noiseRows(__global const uchar* block, __global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i < n)
        out[i] = noiseRow(block, in[2 * i], in[2 * i + 1]);
}
)";

// ---------------------------------------------------------------------------------------------
// Tables and data blocks

struct Tables
{
    // Holds 2048 entries so that a sum of cell, corner step and hash needs no second wrap: 1023 +
    // 1 + 1023 = 2047 is the last index.
    std::vector<std::uint16_t> perm;
    // The first three take four floats per entry, including the 3D gradients, whose fourth lane is
    // filler. In fbm, word 0 is the lacunarity and word k is the weight of octave k, counted from
    // 1.
    std::vector<float> g3, g4, rnd, fbm;
};

// Draws normally distributed lanes and divides by the length, which spreads the directions evenly
// over the sphere. The stride is four floats whatever lanes is, so entry e starts at 4 * e.
void fillUnitVectors(std::vector<float>& t, int entries, int lanes, std::mt19937& rng)
{
    std::normal_distribution<float> normal;
    t.assign(size_t(entries) * 4, 0.f);
    for (int e = 0; e < entries; e++)
    {
        float v[4] = {0.f, 0.f, 0.f, 0.f};
        float len = 0.f;
        // Draws again while the vector is shorter than 0.001, since dividing by a length near zero
        // would give huge or non-finite lanes. len starts at 0, so the body runs at least once.
        while (len < 1e-3f)
        {
            len = 0.f;
            for (int l = 0; l < lanes; l++)
            {
                v[l] = normal(rng);
                len += v[l] * v[l];
            }
            len = std::sqrt(len);
        }
        for (int l = 0; l < lanes; l++)
            t[size_t(e) * 4 + size_t(l)] = v[l] / len;
        if (lanes == 3)
            t[size_t(e) * 4 + 3] = normal(rng);  // never reaches a 3D result
    }
}

// Tables of the shapes a host plug-in writes: two permutations of 0..1023 one after the other,
// 2048 3D and 2049 4D unit gradients, 1026 feature points in the unit cell, lacunarity 2 and
// halving weights.
Tables makeTables(unsigned seed)
{
    Tables t;
    // One generator feeds the tables in turn, so the same seed gives the same tables within one
    // standard library. An added draw shifts everything generated after it. The shuffle and the
    // distributions may differ between libraries, so tests must not expect literal noise values.
    std::mt19937 rng(seed);
    std::vector<std::uint16_t> p(1024);
    std::iota(p.begin(), p.end(), std::uint16_t(0));
    for (int half = 0; half < 2; half++)
    {
        std::shuffle(p.begin(), p.end(), rng);
        // The second half is a new shuffle and not a copy of the first. Index i and index i + 1024
        // therefore hold unrelated values, and code that wraps an index it should leave alone, or
        // the reverse, gives a different result.
        t.perm.insert(t.perm.end(), p.begin(), p.end());
    }
    fillUnitVectors(t.g3, NOISE_GRADIENT3D_ENTRIES, 3, rng);
    fillUnitVectors(t.g4, NOISE_GRADIENT4D_ENTRIES, 4, rng);
    std::uniform_real_distribution<float> unit(0.f, 1.f);
    // The 1026 entries cover the largest index of the cellular search: a hash wrapped to at most
    // 1023 plus a step of 0 to 2 along the last axis, so 1025.
    t.rnd.resize(size_t(NOISE_RANDOM_ENTRIES) * 4);
    for (float& v : t.rnd)
        v = unit(rng);
    t.fbm.resize(NOISE_FBM_WORDS);
    t.fbm[0] = 2.f;
    // Word 1 is 1, word 2 is 0.5, word 3 is 0.25. These are the weights Turbulence gets by
    // halving, which lets the tests state both sums with the same numbers.
    for (int k = 1; k < NOISE_FBM_WORDS; k++)
        t.fbm[size_t(k)] = std::pow(0.5f, float(k - 1));
    return t;
}

// Tables whose gradients are all g3 (3D) and g4 (4D); identity-like permutations.
Tables constantTables(const float4& g3, const float4& g4)
{
    // Permutations, feature points and weights stay as seed 7 draws them and just the gradients
    // are replaced. With one gradient shared by the entries, the hash has no effect on the lattice
    // noise, so its value follows from the position alone.
    Tables t = makeTables(7);
    for (size_t e = 0; e < t.g3.size() / 4; e++)
        for (int l = 0; l < 4; l++)
            t.g3[e * 4 + size_t(l)] = g3[l];
    for (size_t e = 0; e < t.g4.size() / 4; e++)
        for (int l = 0; l < 4; l++)
            t.g4[e * 4 + size_t(l)] = g4[l];
    return t;
}

// A data block: the record, the eight offset words, then the tables at 4-byte (not 16-byte)
// boundaries.
struct Block
{
    // Stored as 32-bit words so that data() starts on a 4-byte boundary, which the casts to float
    // and word tables rely on. It also lets a test overwrite an offset word directly.
    std::vector<std::uint32_t> words;
    // The size in use. The word vector is rounded up to whole words and so may be slightly longer;
    // the block checks must be given this value.
    std::uint32_t bytes = 0;
    const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(words.data()); }
    unsigned char* data() { return reinterpret_cast<unsigned char*>(words.data()); }
    // table counts in the order fbm, permutation, 3D gradients, 4D gradients, random. recordBytes
    // must be the length the block was built with: for a 32-byte record, table 1 is word 8 + 1 =
    // 9. Returns a reference, so tests can corrupt the word in place.
    std::uint32_t& offset(int recordBytes, int table) { return words[size_t(recordBytes / 4 + table)]; }
};

// Works in two passes: the first adds up the offsets to learn the total size, the second copies
// the parts into the zeroed words. The tables must keep the sizes the noise library expects,
// because the block stores offsets but no lengths.
Block makeBlock(const Tables& t, const void* record, int recordBytes)
{
    std::uint32_t offsets[5];
    // 32 bytes for the eight offset words, then 4 bytes of gap. A 32-byte record puts the first
    // table at 68 and a 64-byte record at 100, both multiples of 4 but not of 16, so code that
    // loads aligned float4 values would be caught.
    std::uint32_t at = std::uint32_t(recordBytes) + 32u + 4u;
    offsets[0] = at;
    at += std::uint32_t(4 * t.fbm.size());
    offsets[1] = at;
    // Another gap of 4 bytes, which leaves the following tables word-aligned. Readers must go by
    // the stored offsets and cannot assume the tables are packed.
    at += std::uint32_t(2 * t.perm.size()) + 4u;
    offsets[2] = at;
    at += std::uint32_t(4 * t.g3.size());
    offsets[3] = at;
    at += std::uint32_t(4 * t.g4.size());
    offsets[4] = at;
    at += std::uint32_t(4 * t.rnd.size());
    Block b;
    b.bytes = at;
    // Rounds up to whole words and clears them, so the gaps and the three offset words that are
    // not filled below read as 0.
    b.words.assign((at + 3) / 4, 0u);
    unsigned char* d = b.data();
    std::memcpy(d, record, size_t(recordBytes));
    std::memcpy(d + recordBytes, offsets, sizeof(offsets));
    std::memcpy(d + offsets[0], t.fbm.data(), 4 * t.fbm.size());
    std::memcpy(d + offsets[1], t.perm.data(), 2 * t.perm.size());
    std::memcpy(d + offsets[2], t.g3.data(), 4 * t.g3.size());
    std::memcpy(d + offsets[3], t.g4.data(), 4 * t.g4.size());
    std::memcpy(d + offsets[4], t.rnd.data(), 4 * t.rnd.size());
    return b;
}

Block nbmBlock(const Tables& t, int type = 0, float time = 0.f)
{
    // Zeroes the record first, so members not set here have a defined value when the record is
    // copied as raw bytes.
    Orvell::NoiseNBMParameters r{};
    r._type = type;
    r._seed = 5u;
    r._lacunarity = 2.f;
    r._gain = 0.5f;
    // A base time. The node-material functions multiply it by the animation speed of the call, so
    // the default of 0 holds the time at 0 for any finite speed.
    r._time = time;
    return makeBlock(t, &r, NOISE_NBM_PARAMETERS_BYTES);
}

// Settings under which the node returns its type's value unchanged as long as that lies in [0, 1]:
// full clip range, no brightness, contrast or cycles, absolute off. Tests start from here and
// change one member at a time.
Orvell::NoiseParameters nodeRecord(int type, float octaves)
{
    Orvell::NoiseParameters r{};
    r._octaves = octaves;
    r._lowClip = 0.f;
    r._highClip = 1.f;
    r._brightness = 0.f;
    r._contrast = 0.f;
    r._cycles = 0.f;
    r._type = type;
    r._flags = 0;
    return r;
}

Block nodeBlock(const Tables& t, const Orvell::NoiseParameters& r)
{
    return makeBlock(t, &r, NOISE_PARAMETERS_BYTES);
}

// ---------------------------------------------------------------------------------------------
// Host calls over a table set

struct HostTables
{
    // A reference, so the Tables object must outlive this one and must not be a temporary. A test
    // may edit the tables after binding them and the next call sees the edit.
    const Tables& t;
    bool is4d = false;
};

// Expands to the six trailing arguments of the library functions in their fixed order. The
// pointers are fetched anew at each use, so replacing a vector in the tables does not leave a
// stale pointer behind. h is evaluated six times and should be a plain variable.
#define HT(h)                                                                                              \
    (h).t.perm.data(), (h).t.g3.data(), (h).t.g4.data(), (h).t.rnd.data(), (h).t.fbm.data(), (h).is4d

struct Row
{
    float4 a, b;
};

std::vector<float4> runHost(const Block& block, const std::vector<Row>& rows)
{
    std::vector<float4> out;
    out.reserve(rows.size());
    for (const Row& r : rows)
        out.push_back(ns::noiseRow(block.data(), r.a, r.b));
    return out;
}

cmx::Kernel* deviceKernel()
{
    // Turning the rows into a string leaves macro names such as NOISETABLE_PASS unexpanded, so the
    // device expands them with the definitions from the kernel texts. Those texts must come first
    // in the source list.
    static const std::string rows = kNoiseRowsText;
    const char* sources[] = {"#pragma OPENCL FP_CONTRACT OFF\n",
                             Orvell::getClKernelText("Math.cl"),
                             Orvell::getClKernelText("BrevixMath.cl"),
                             Orvell::getClKernelText("BrevixNoiseCore.cl"),
                             Orvell::getClKernelText("BrevixNoiseImpl.cl"),
                             Orvell::getClKernelText("BrevixNoiseImpl1.cl"),
                             rows.c_str(),
                             kKernelText};
    // A text that does not build becomes a failed test with the build message and a null kernel,
    // instead of an exception leaving the test body.
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, "noiseRows", Orvell::baseCompileOptions, sources, 8, nullptr,
                                              0, true);
    }
    catch (const Orvell::Exception&)
    {
        ADD_FAILURE() << "noise texts do not build on the device: " << Orvell::getLastErrorMessage();
        return nullptr;
    }
}

std::vector<float4> runDevice(const Block& block, const std::vector<Row>& rows)
{
    // Filled with -777 so that a missing kernel, or a row the device did not write, shows up as a
    // clear mismatch against the host.
    std::vector<float4> out(rows.size(), float4(-777.f));
    cmx::Kernel* kernel = deviceKernel();
    if (kernel == nullptr)
        return out;
    cmx::Device* device = cmxtest::clDevice();
    std::vector<float4> in;
    for (const Row& r : rows)
    {
        // Position first, arguments second, the interleaving the kernel's 2 * i and 2 * i + 1
        // indexing expects.
        in.push_back(r.a);
        in.push_back(r.b);
    }
    cmx::Buffer<std::uint32_t> bb(device, block.words.size());
    bb.write(block.words.data(), block.words.size());
    cmx::Buffer<float4> bi(device, in.size());
    bi.write(in.data(), in.size());
    cmx::Buffer<float4> bo(device, out.size());
    {
        cmx::Launcher launcher(device, kernel);
        // Arguments are bound by position, so the calls follow the kernel's parameters: block and
        // in, then the row count, then out. That is why the output buffer has its own call after
        // setConst.
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&bb, true), cmx::BufferInfo(&bi, true)};
        launcher.setBuffers(infos, 2);
        launcher.setConst(int(rows.size()));
        cmx::BufferInfo outInfo(&bo);
        launcher.setBuffers(&outInfo, 1);
        launcher.launch1D(int(rows.size()), 64);
    }
    bo.read(out.data(), out.size());
    cmx::finishDevice(device);
    return out;
}

bool close(float a, float b, float tol)
{
    // NaN matches NaN and nothing else. Without this branch a NaN on both builds would count as a
    // difference, since comparisons with NaN are false.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    // The tolerance is absolute for host values up to 1 in magnitude and relative above: with tol
    // 2e-4, a value of 0.1 may differ by 2e-4 and a value of 4 by 8e-4. The equality test comes
    // first so that equal infinities match; their difference would be NaN.
    return a == b || std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b));
}

std::string str(const float4& v)
{
    std::ostringstream s;
    // Nine significant digits identify a float exactly, so a failing row can be typed back in from
    // the message.
    s.precision(9);
    s << "(" << v.x << ", " << v.y << ", " << v.z << ", " << v.w << ")";
    return s.str();
}

// Host and device give the same lanes (within tol) for every row.
void expectBuildsAgree(const Block& block, const std::vector<Row>& rows, float tol, int lanes = 4)
{
    const std::vector<float4> host = runHost(block, rows);
    const std::vector<float4> dev = runDevice(block, rows);
    // Reports at most ten rows, and the break below gives one message for a row however many lanes
    // differ. A broken build would otherwise flood the log with thousands of lines.
    int failures = 0;
    for (size_t i = 0; i < rows.size() && failures < 10; i++)
        for (int l = 0; l < lanes; l++)
            if (!close(dev[i][l], host[i][l], tol))
            {
                ADD_FAILURE() << "row " << i << " a " << str(rows[i].a) << " b " << str(rows[i].b) << ": host "
                              << str(host[i]) << ", device " << str(dev[i]);
                failures++;
                break;
            }
}

// Fades a single value by spreading it over four lanes and reading one back, so the expected
// values use the library's own curve.
float fade1(float t) { return ns::PerlinNoiseFade(float4(t)).x; }

// The fraction the 3D lattice noise sees for a coordinate.
float latticeFraction(float c)
{
    // Must add the same offset as the library does on the space axes, or the expected fractions
    // shift. floor keeps the result right for negative coordinates, where truncation would give a
    // negative fraction.
    const float q = c + ARTIFACT_OFFSET;
    return q - std::floor(q);
}

// The defined range with its gaps, then numbers outside it: 35 just past the end, a large 99 and
// 1000, and a negative. Unknown types must give 1 and not fall into another type's branch.
const int kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                      20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 99, -1, 1000};

// Types 0, 18 and 26 have no function, nor have numbers below 0 or above 34. A newly added type
// must be entered here, or the tests will expect 1 from it.
bool hasFunction(int type) { return type >= 1 && type <= 34 && type != 18 && type != 26; }

// Types documented to stay in [0, 1].
bool inUnitRange(int type)
{
    // Types with a function that are not listed may leave [0, 1] and get a wider bound in the
    // range test. Types without a function give 1 and so count as in range.
    switch (type)
    {
    case 2: case 3: case 6: case 8: case 9: case 10: case 12: case 14: case 15: case 16: case 17:
    case 20: case 21: case 30: case 32: case 33: case 34:
        return true;
    default:
        return !hasFunction(type);
    }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Core

TEST(NoiseCore, FadeAndLatticeNoiseOverConstantGradients)
{
    // The quintic 6t^5 - 15t^4 + 10t^3 at 0.25 is 0.005859375 - 0.05859375 + 0.15625 =
    // 0.103515625, which a float holds exactly.
    const float4 f = ns::PerlinNoiseFade(float4(0.f, 0.5f, 1.f, 0.25f));
    EXPECT_FLOAT_EQ(f.x, 0.f);
    EXPECT_FLOAT_EQ(f.y, 0.5f);
    EXPECT_FLOAT_EQ(f.z, 1.f);
    EXPECT_FLOAT_EQ(f.w, 0.103515625f);

    // Every 3D gradient (1, 0, 0, w): the corner products blend to t - fade(t) along x, whatever
    // y, z and the gradients' w lane; every 4D gradient (0, 0, 0, 1): w - fade(w) of the time
    // fraction, and 0 at a whole time value (the upper layer is not taken).
    const Tables t = constantTables(float4(1.f, 0.f, 0.f, 5.f), float4(0.f, 0.f, 0.f, 1.f));
    const HostTables h{t};
    for (float x : {0.f, 5.25f, -3.7f, 100.1f})
    {
        // At the two corners along x the product with the gradient is t and t - 1. Blending gives
        // t * (1 - f) + (t - 1) * f = t - f, with f the fade of t, which is the value expected
        // below.
        const float tx = latticeFraction(x);
        EXPECT_NEAR(ns::SNoise3d(float4(x, 0.3f, -7.2f, 9.f), false, HT(h)), tx - fade1(tx), 1e-6f) << x;
        EXPECT_NEAR(ns::SNoise3d(float4(x, 11.f, 2.f, 0.f), true, HT(h)), std::fabs(tx - fade1(tx)), 1e-6f) << x;
    }
    // The time axis takes no offset, so 0.25 and 7.25 both have the fraction 0.25 and give 0.25 -
    // 0.103515625 = 0.146484375. A whole time has the fraction 0, and the result is exactly 0.
    EXPECT_NEAR(ns::SNoise4d(float4(1.f, 2.f, 3.f, 0.25f), false, HT(h)), 0.25f - 0.103515625f, 1e-6f);
    EXPECT_NEAR(ns::SNoise4d(float4(1.f, 2.f, 3.f, 7.25f), false, HT(h)), 0.25f - 0.103515625f, 1e-6f);
    EXPECT_EQ(ns::SNoise4d(float4(1.f, 2.f, 3.f, 3.f), false, HT(h)), 0.f);
}

TEST(NoiseCore, LatticeNoisePeriodAndLanes)
{
    const Tables t = makeTables(1);
    const HostTables h{t};
    float lo = 0.f, hi = 0.f;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-50.f, 50.f);
    for (int i = 0; i < 300; i++)
    {
        // The order in which the arguments draw from the generator is unspecified, so compilers
        // may assign the numbers to different lanes. The checks hold for whichever position comes
        // out.
        const float4 p(u(rng), u(rng), u(rng), u(rng));
        const float s = ns::SNoise3d(p, false, HT(h));
        lo = std::min(lo, s);
        hi = std::max(hi, s);
        // w is ignored by the 3D noise; absolute is the magnitude; SNoise follows is4d.
        EXPECT_EQ(s, ns::SNoise3d(float4(p.x, p.y, p.z, 0.f), false, HT(h)));
        EXPECT_EQ(std::fabs(s), ns::SNoise3d(p, true, HT(h)));
        EXPECT_EQ(s, ns::SNoise(p, false, HT(h)));
        // The same tables with the flag turned on: SNoise must then take the 4D path and match
        // SNoise4d exactly.
        const HostTables h4{t, true};
        EXPECT_EQ(ns::SNoise4d(p, false, HT(h)), ns::SNoise(p, false, HT(h4)));
        const float s4 = ns::SNoise4d(p, false, HT(h));
        EXPECT_LE(std::fabs(s4), 1.5f);
    }
    // Guards against noise that is flat or one-sided, which would pass the comparisons above. Over
    // 300 positions the values must pass 0.2 in both directions.
    EXPECT_LT(lo, -0.2f);
    EXPECT_GT(hi, 0.2f);
    EXPECT_LE(std::max(-lo, hi), 1.5f);

    // -0.5 and 1023.5 fall into the same wrapped cell on every axis.
    for (float y : {0.2f, 3.6f})
    {
        // The two coordinates are 1024 apart, one full turn of the table. Near 1000 floats are
        // 2^-14, about 0.00006, apart, so the fractions differ a little after the offset is added,
        // hence the wider tolerance.
        EXPECT_NEAR(ns::SNoise3d(float4(-0.5f, y, 1.f, 0.f), false, HT(h)),
                    ns::SNoise3d(float4(1023.5f, y, 1.f, 0.f), false, HT(h)), 1e-3f);
        EXPECT_NEAR(ns::SNoise3d(float4(y, 1.f, -0.5f, 0.f), false, HT(h)),
                    ns::SNoise3d(float4(y, 1.f, 1023.5f, 0.f), false, HT(h)), 1e-3f);
    }

    // A caller of the 3D noise alone may leave out the 4D gradient, random and fbm tables.
    const float4 p(0.3f, 0.7f, 1.1f, 0.f);
    EXPECT_EQ(ns::Turbulence(p, 3.5f, false, t.perm.data(), t.g3.data(), nullptr, nullptr, nullptr, false),
              ns::Turbulence(p, 3.5f, false, HT(h)));
}

namespace
{
// The lattice noise corner by corner: corner (cx, cy, cz[, cw]) takes gradient entry
// wrapped-last-axis + cw + hash, the hash chaining the permutation over the other axes (the
// 3D form adds cz to the hash instead of hashing z); the corner values are blended with the
// quintic fade and their four lanes summed.
float referenceLatticeNoise(const Tables& t, const float4& pos, bool fourD)
{
    const float off = ARTIFACT_OFFSET;
    // Space axes are offset, time is not. The 3D form sets the fourth coordinate to 0, which makes
    // its fraction 0 and removes the filler lane of the 3D gradients from the sum below.
    const float q[4] = {pos.x + off, pos.y + off, pos.z + off, fourD ? pos.w : 0.f};
    int cell[4];
    float frac[4], s[4];
    for (int l = 0; l < 4; l++)
    {
        const float f = std::floor(q[l]);
        // The bit mask wraps negative cells as well: -1 becomes the last cell, where a remainder
        // would stay negative and index in front of the table.
        cell[l] = int(f) & PERMUTATIONTABLEMASK;
        frac[l] = q[l] - f;
        s[l] = frac[l] * frac[l] * frac[l] * (frac[l] * (frac[l] * 6.f - 15.f) + 10.f);
    }
    // Takes the index as it is. The largest one, 1023 + 1 + 1023 = 2047, is still inside the
    // doubled permutation, and masking it would read a different value because the halves differ.
    auto P = [&](int i) { return int(t.perm[size_t(i)]); };
    const std::vector<float>& g = fourD ? t.g4 : t.g3;
    // Summed in double so that rounding in the reference stays well below the 2e-5 the comparison
    // allows.
    double total = 0.0;
    // The upper time layer is left out at a whole time. Its weight would be 0 there, so the result
    // is the same as with two layers.
    for (int cw = 0; cw < (fourD && frac[3] != 0.f ? 2 : 1); cw++)
        for (int cz = 0; cz < 2; cz++)
            for (int cy = 0; cy < 2; cy++)
                for (int cx = 0; cx < 2; cx++)
                {
                    const int hxy = P(cell[1] + cy + P(cell[0] + cx));
                    // The last axis is added to the hash and not hashed itself, so neighbours
                    // along it use consecutive gradients. In 3D that axis is z and in 4D it is
                    // time, where z joins the chain instead.
                    const int entry = fourD ? cell[3] + cw + P(cell[2] + cz + hxy) : cell[2] + hxy + cz;
                    const float d[4] = {frac[0] - float(cx), frac[1] - float(cy), frac[2] - float(cz),
                                        frac[3] - float(cw)};
                    double value = 0.0;
                    for (int l = 0; l < 4; l++)
                        value += double(g[size_t(entry) * 4 + size_t(l)]) * double(d[l]);
                    // Upper corners take the faded fraction and lower corners the rest, so the
                    // weights of the corners add up to 1.
                    double weight = (cx ? s[0] : 1.f - s[0]) * (cy ? s[1] : 1.f - s[1]) * (cz ? s[2] : 1.f - s[2]);
                    if (fourD && frac[3] != 0.f)
                        weight *= cw ? s[3] : 1.f - s[3];
                    total += weight * value;
                }
    return float(total);
}
}  // namespace

TEST(NoiseCore, LatticeNoiseMatchesACornerByCornerSum)
{
    const Tables t = makeTables(18);
    const HostTables h{t};
    std::mt19937 rng(19);
    std::uniform_real_distribution<float> u(-40.f, 40.f);
    for (int i = 0; i < 400; i++)
    {
        // One position in five has a whole time value, which sends the 4D noise down its
        // single-layer path. Random times would almost never do so.
        const float4 p(u(rng), u(rng), u(rng), i % 5 == 0 ? std::floor(u(rng)) : u(rng));
        EXPECT_NEAR(ns::SNoise3d(p, false, HT(h)), referenceLatticeNoise(t, p, false), 2e-5f) << str(p);
        EXPECT_NEAR(ns::SNoise4d(p, false, HT(h)), referenceLatticeNoise(t, p, true), 2e-5f) << str(p);
    }
}

TEST(NoiseCore, FractalSumsOctaveCounts)
{
    const Tables t = makeTables(2);
    const HostTables h{t};
    const float4 p(0.37f, -1.2f, 0.5f, 0.25f);
    // With lacunarity 2, octave k samples the position times 2^(k-1), so scales 1, 2 and 4 stand
    // for the first three octaves.
    auto noiseAt = [&](float scale) { return ns::SNoise(p * scale, false, HT(h)); };
    const float* w = t.fbm.data();

    // Counts of zero and below must give an exact 0; a negative fraction must not add a partial
    // octave.
    for (float o : {0.f, -1.f, -2.5f})
    {
        EXPECT_EQ(ns::Fbm(p, o, HT(h)), 0.f) << o;
        EXPECT_EQ(ns::Turbulence(p, o, false, HT(h)), 0.f) << o;
    }
    // 2.00005: the fraction is not above 1e-4 and is skipped.
    EXPECT_EQ(ns::Fbm(p, 2.00005f, HT(h)), ns::Fbm(p, 2.f, HT(h)));
    EXPECT_EQ(ns::Turbulence(p, 2.00005f, false, HT(h)), ns::Turbulence(p, 2.f, false, HT(h)));
    // 2.5: the third octave at half weight.
    EXPECT_NEAR(ns::Fbm(p, 2.5f, HT(h)), ns::Fbm(p, 2.f, HT(h)) + noiseAt(4.f) * w[3] * 0.5f, 1e-6f);
    EXPECT_NEAR(ns::Turbulence(p, 2.5f, false, HT(h)), ns::Turbulence(p, 2.f, false, HT(h)) + noiseAt(4.f) * 0.25f * 0.5f,
                1e-6f);
    EXPECT_NEAR(ns::Fbm(p, 2.f, HT(h)), noiseAt(1.f) * w[1] + noiseAt(2.f) * w[2], 1e-6f);
    // At most 15 octaves; 14.5 reads word 15 at half weight.
    EXPECT_EQ(ns::Fbm(p, 20.f, HT(h)), ns::Fbm(p, 15.f, HT(h)));
    EXPECT_NEAR(ns::Fbm(p, 14.5f, HT(h)), ns::Fbm(p, 14.f, HT(h)) + noiseAt(16384.f) * w[15] * 0.5f, 1e-6f);

    // Octave counts beyond 32 (and NaN) run 32 octaves, so no evaluation loops for ever.
    const float t32 = ns::Turbulence(p, 32.f, true, HT(h));
    EXPECT_EQ(ns::Turbulence(p, 1e30f, true, HT(h)), t32);
    EXPECT_EQ(ns::Turbulence(p, std::numeric_limits<float>::infinity(), true, HT(h)), t32);
    EXPECT_EQ(ns::Turbulence(p, std::nanf(""), true, HT(h)), t32);
    EXPECT_TRUE(std::isfinite(t32));
}

TEST(NoiseCore, RidgedMultifractal)
{
    // Not const, because the test swaps the weights while h stays bound to this object.
    Tables t = makeTables(4);
    const HostTables h{t};
    const float4 p(1.3f, 0.2f, -0.6f, 0.f);
    const float n = std::fabs(ns::SNoise(p, false, HT(h)));
    // With offset 0.25 and gain 1, an octave's signal is the squared distance of the noise
    // magnitude from 0.25. Half an octave takes half of it: a magnitude of 0.05 gives 0.5 * 0.04 =
    // 0.02.
    EXPECT_NEAR(ns::RidgedMultifractal(p, 0.5f, 0.25f, 1.f, HT(h)), 0.5f * (0.25f - n) * (0.25f - n), 1e-7f);
    // One octave reads no weight.
    for (int k = 1; k < NOISE_FBM_WORDS; k++)
        t.fbm[size_t(k)] = std::nanf("");
    EXPECT_NEAR(ns::RidgedMultifractal(p, 1.f, 0.25f, 1.f, HT(h)), (0.25f - n) * (0.25f - n), 1e-7f);
    // Seed 4 again yields the original weights, which the two-octave checks need.
    t.fbm = makeTables(4).fbm;
    // Two octaves: the second weighted by word 1 and by the first signal (clamped to [0, 1]).
    const float s1 = (0.25f - n) * (0.25f - n);
    const float n2 = std::fabs(ns::SNoise(p * 2.f, false, HT(h)));
    // The first signal damps the second. With magnitudes 0.05 and 0.15, s1 is 0.04 and s2 is 0.01
    // * 0.04 = 0.0004.
    const float s2 = (0.25f - n2) * (0.25f - n2) * std::min(std::max(s1, 0.f), 1.f);
    EXPECT_NEAR(ns::RidgedMultifractal(p, 2.f, 0.25f, 1.f, HT(h)), s1 + s2 * t.fbm[1], 1e-6f);
    // The ridged sum has the same limit of 15 octaves as Fbm, since it takes its weights from the
    // same table.
    EXPECT_EQ(ns::RidgedMultifractal(p, 40.f, 0.25f, 1.f, HT(h)), ns::RidgedMultifractal(p, 15.f, 0.25f, 1.f, HT(h)));
    EXPECT_EQ(ns::RidgedMultifractal3d(p, 3.f, 0.25f, 1.f, HT(h)), ns::RidgedMultifractal(p, 3.f, 0.25f, 1.f, HT(h)));
}

TEST(NoiseCore, PushValues)
{
    struct Case
    {
        // How many nearest points the caller keeps. The rows below fix that values other than 1
        // and 2 leave the lists alone.
        int order;
        float d;
        float d0, d1;  // expected
        int i0, i1;
    };
    // Start: (1, 10) and (2, 20); the candidate has index 7.
    const Case cases[] = {
        {1, 0.5f, 0.5f, 2.f, 7, 20}, {1, 1.f, 1.f, 2.f, 10, 20},  {1, 3.f, 1.f, 2.f, 10, 20},
        {2, 0.5f, 0.5f, 1.f, 7, 10}, {2, 1.5f, 1.f, 1.5f, 10, 7}, {2, 2.f, 1.f, 2.f, 10, 20},
        {2, 1.f, 1.f, 1.f, 10, 7},   {3, 0.1f, 1.f, 2.f, 10, 20}, {0, 0.1f, 1.f, 2.f, 10, 20},
    };
    // With order 1 a nearer candidate overwrites the first slot and the second stays: 0.5 gives
    // (0.5, 2). With order 2 the old first moves down: 0.5 gives (0.5, 1). A tie with the first
    // goes to the second slot and a tie with the second is dropped, so the point found first keeps
    // its place.
    for (const Case& c : cases)
    {
        float d[2] = {1.f, 2.f};
        int i[2] = {10, 20};
        ns::PushValues(c.order, c.d, 7, d, i);
        EXPECT_EQ(d[0], c.d0) << c.order << " " << c.d;
        EXPECT_EQ(d[1], c.d1) << c.order << " " << c.d;
        EXPECT_EQ(i[0], c.i0) << c.order << " " << c.d;
        EXPECT_EQ(i[1], c.i1) << c.order << " " << c.d;
    }
}

namespace
{
struct Candidate
{
    // A squared distance, as the searches return it; no square root is taken on either side.
    float d;
    int k;
};

// Every feature point of the 27 (3D) or 81 (4D) cells around p, nearest first (stable).
std::vector<Candidate> allCandidates(const Tables& t, const float4& p, bool fourD)
{
    // Here the index is wrapped at each step, so the first half of the permutation is used. The
    // lattice noise above leaves its sums unwrapped and reaches into the second half.
    auto perm = [&](int i) { return int(t.perm[size_t(i & PERMUTATIONTABLEMASK)]); };
    // floor and not a plain cast: a coordinate of -0.5 lies in cell -1, while truncation would
    // place it in cell 0 and shift the neighbourhood.
    const int ix = int(std::floor(p.x)), iy = int(std::floor(p.y)), iz = int(std::floor(p.z)), it = int(std::floor(p.w));
    std::vector<Candidate> all;
    for (int dx = -1; dx <= 1; dx++)
        for (int dy = -1; dy <= 1; dy++)
            for (int dz = -1; dz <= 1; dz++)
                for (int dt = -1; dt <= (fourD ? 1 : -1); dt++)
                {
                    const int cx = ix + dx, cy = iy + dy, cz = iz + dz;
                    int k;
                    float e[4];
                    if (!fourD)
                    {
                        // The hash is wrapped at the lower neighbour of the last axis and the step
                        // of 0 to 2 is added afterwards, unwrapped. A hash of 1023 therefore leads
                        // to entries 1023, 1024 and 1025, the last of the table.
                        k = ((perm(cx + perm(cy)) + iz - 1) & PERMUTATIONTABLEMASK) + (dz + 1);
                        e[3] = 0.f;
                    }
                    else
                    {
                        // In 4D, z joins the hash chain and time becomes the stepping axis, with
                        // the fourth lane of the entry as the feature point's time.
                        k = ((perm(cx + perm(cy + perm(cz))) + it - 1) & PERMUTATIONTABLEMASK) + (dt + 1);
                        e[3] = p.w - (float(it + dt) + t.rnd[size_t(k) * 4 + 3]);
                    }
                    e[0] = p.x - (float(cx) + t.rnd[size_t(k) * 4 + 0]);
                    e[1] = p.y - (float(cy) + t.rnd[size_t(k) * 4 + 1]);
                    e[2] = p.z - (float(cz) + t.rnd[size_t(k) * 4 + 2]);
                    all.push_back({e[0] * e[0] + e[1] * e[1] + e[2] * e[2] + e[3] * e[3], k});
                }
    // The sort must be stable: equal distances keep the visiting order, with x in the outer loop,
    // which is the order in which the search meets its cells.
    std::stable_sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) { return a.d < b.d; });
    return all;
}
}  // namespace

TEST(NoiseCore, VoronoiMatchesAFullNeighbourSearch)
{
    const Tables t = makeTables(5);
    const HostTables h{t};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> u(-20.f, 20.f);
    for (bool fourD : {false, true})
        for (int i = 0; i < 300; i++)
        {
            const float4 p(u(rng), u(rng), u(rng), fourD ? u(rng) : 0.f);
            const std::vector<Candidate> all = allCandidates(t, p, fourD);
            // Searches for one and for two points run side by side, because keeping one point
            // takes another path through PushValues and must still find the same nearest.
            float d1[1], d2[2];
            int i1[1], i2[2];
            if (fourD)
            {
                ns::Voronoi4d(p, 1, d1, i1, HT(h));
                ns::Voronoi4d(p, 2, d2, i2, HT(h));
            }
            else
            {
                ns::Voronoi3d(p, 1, d1, i1, HT(h));
                ns::Voronoi3d(p, 2, d2, i2, HT(h));
            }
            EXPECT_NEAR(d1[0], all[0].d, 1e-4f) << str(p);
            EXPECT_NEAR(d2[0], all[0].d, 1e-4f) << str(p);
            EXPECT_NEAR(d2[1], all[1].d, 1e-4f) << str(p);
            // The gap is ten times the distance tolerance. With a smaller one, rounding could swap
            // two nearly equal points and the entry would differ without an error.
            if (all[1].d - all[0].d > 1e-3f)
            {
                // Distinct nearest point: the search names it.
                EXPECT_EQ(i1[0], all[0].k) << str(p);
                EXPECT_EQ(i2[0], all[0].k) << str(p);
            }
            // The second entry needs a clear gap on both sides, to the first and to the third
            // point.
            if (all[2].d - all[1].d > 1e-3f && all[1].d - all[0].d > 1e-3f)
            {
                EXPECT_EQ(i2[1], all[1].k) << str(p);
            }
        }

    // Feature points at the cell centres: a point on the border of two cells is as far from
    // both; the cell visited first (lower x) stays first.
    Tables c = t;
    std::fill(c.rnd.begin(), c.rnd.end(), 0.5f);
    const HostTables hc{c};
    float d[2];
    int k[2];
    // The centres at x = 0.5 and x = 1.5 are both 0.5 away, and 0.5 squared is exactly 0.25, so
    // the distances can be compared for equality.
    ns::Voronoi3d(float4(1.f, 0.5f, 0.5f, 0.f), 2, d, k, HT(hc));
    EXPECT_EQ(d[0], 0.25f);
    EXPECT_EQ(d[1], 0.25f);
    // The entry for cell (x, 0, 0), worked out by hand: the permutation of y = 0, then of x plus
    // that, then z - 1 = -1, wrapped, and one step up to the middle z cell.
    auto entry = [&](int x) {
        return ((int(c.perm[size_t((x + int(c.perm[0])) & PERMUTATIONTABLEMASK)]) - 1) & PERMUTATIONTABLEMASK) + 1;
    };
    EXPECT_EQ(k[0], entry(0));
    EXPECT_EQ(k[1], entry(1));
    // A position with no distance (NaN) still names a valid entry; so do cells beyond the int
    // range, whose neighbours wrap with the table.
    for (const float4& p : {float4(std::nanf(""), 0.f, 0.f, 0.f), float4(3e9f, -3e9f, 0.5f, 0.f),
                            float4(0.5f, 3e9f, -3e9f, 0.f)})
    {
        ns::Voronoi3d(p, 1, d, k, HT(h));
        EXPECT_GE(k[0], 0) << str(p);
        EXPECT_LT(k[0], NOISE_RANDOM_ENTRIES) << str(p);
        // Passes y as the time too, so the far positions also try the time axis with values beyond
        // the int range.
        ns::Voronoi4d(float4(p.x, p.y, p.z, p.y), 1, d, k, HT(h));
        EXPECT_GE(k[0], 0) << str(p);
        EXPECT_LT(k[0], NOISE_RANDOM_ENTRIES) << str(p);
    }
}

TEST(NoiseCore, HostAndDeviceAgree)
{
    const Tables t = makeTables(6);
    const Block block = nbmBlock(t);
    std::vector<Row> rows;
    std::mt19937 rng(12);
    std::uniform_real_distribution<float> u(-30.f, 30.f);
    for (int i = 0; i < 200; i++)
    {
        // Every fourth row has a whole time, so both builds are also compared on the path that
        // skips the upper time layer.
        const float4 p(u(rng), u(rng), u(rng), i % 4 == 0 ? std::floor(u(rng)) : u(rng));
        // Steps of 0.75 from 0 to 6 mix whole and fractional counts. Every fifth row adds 40,
        // which passes the caps of 15 and 32.
        const float o = float(i % 9) * 0.75f + (i % 5 == 0 ? 40.f : 0.f);
        for (int fn : {1, 2, 3, 4})
            rows.push_back({p, float4(float(fn), 0.f, o, 0.f)});
    }
    expectBuildsAgree(block, rows, 2e-5f);
}

// ---------------------------------------------------------------------------------------------
// Noise types

TEST(NoiseTypes, TypesWithoutFunctionAndForeignDecadesGiveOne)
{
    const Tables t = makeTables(8);
    const HostTables h{t};
    const float2 xy{0.3f, 0.8f};
    for (int type : kTypes)
    {
        const float v = ns::Noise3d(xy, 0.5f, 3.f, false, 0.f, type, HT(h));
        if (!hasFunction(type))
        {
            EXPECT_EQ(v, 1.f) << type;
        }
        // Each piece handles its own decade only.
        const float pieces[4] = {ns::Noise3d_0_9(xy, 0.5f, 3.f, false, 0.f, type, HT(h)),
                                 ns::Noise3d_10_19(xy, 0.5f, 3.f, false, 0.f, type, HT(h)),
                                 ns::Noise3d_20_29(xy, 0.5f, 3.f, false, 0.f, type, HT(h)),
                                 ns::Noise3d_30_n(xy, 0.5f, 3.f, false, 0.f, type, HT(h))};
        // The last piece takes everything outside 0 to 29, so -1, 99 and 1000 count as decade 3
        // along with the thirties.
        const int decade = type >= 0 && type < 30 ? type / 10 : 3;
        for (int d = 0; d < 4; d++)
            EXPECT_EQ(pieces[d], d == decade ? v : 1.f) << type << " piece " << d;
        // A w of -1 selects the 4D form, for which the pieces return 1 whatever the type.
        const float4 p4(0.3f, 0.8f, 0.f, -1.f);
        EXPECT_EQ(ns::Noise4d_0_9(p4, 0.5f, 3.f, false, 0.f, type, HT(h)), 1.f);
        EXPECT_EQ(ns::Noise4d_10_19(p4, 0.5f, 3.f, false, 0.f, type, HT(h)), 1.f);
        EXPECT_EQ(ns::Noise4d_20_29(p4, 0.5f, 3.f, false, 0.f, type, HT(h)), 1.f);
        EXPECT_EQ(ns::Noise4d_30_n(p4, 0.5f, 3.f, false, 0.f, type, HT(h)), 1.f);
    }
}

TEST(NoiseTypes, ConstantsOfTheTypesOverFlatNoise)
{
    // With every gradient 0 the lattice noise is 0 everywhere, and each type's own steps and
    // constants decide its value.
    const Tables t = constantTables(float4(0.f), float4(0.f));
    const HostTables h{t};
    struct Case
    {
        int type;
        bool absolute;
        float expected;
    };
    // Signed types map a noise of 0 to the middle, 0.5, and absolute then gives |2 * 0.5 - 1| = 0.
    // For the Pezo row, the smooth step at 0.5 / 0.8 = 0.625 is 0.390625 * (3 - 1.25) =
    // 0.68359375.
    const Case cases[] = {
        {NOISE_BOX_NOISE, false, 0.5f},
        {NOISE_BLIST_TURB, false, 0.5f},      // box step over [0.5 - 0.5, 0.5 + 0.5] of 0.5
        {NOISE_BUYA, false, 0.f},
        {NOISE_CRANAL, false, 0.f},
        {NOISE_DENTS, false, 0.f},
        {NOISE_DISPL_TURB, false, 0.5f},
        {NOISE_FBM, false, 0.5f},
        {NOISE_HAMA, false, 0.f},
        {NOISE_HAMA, true, 1.f},
        {NOISE_LUKA, false, 1.f},             // empty box step range: 1 from its limit on
        {NOISE_MOD_NOISE, false, 0.5f},
        {NOISE_NAKI, false, 0.1f / 0.6f},     // the outer box step spans 0.4 to 1.0
        {NOISE_NAKI, true, 1.f - 0.2f / 0.6f},
        {NOISE_NOISE, false, 0.5f},
        {NOISE_NOISE, true, 0.f},
        {NOISE_NUTOUS, false, 0.f},
        {NOISE_PEZO, false, 0.68359375f},     // smooth step over [0, 0.8] of 1 * 0.5
        {NOISE_POXO, false, 0.f},
        {NOISE_SEMA, false, 1.025f},          // 1 plus a twentieth of the turbulence at 0.5
        {NOISE_SEMA, true, 1.025f},
        {NOISE_STUPL, false, 1.f},
        {NOISE_TURBULENCE, false, 0.5f},
        {NOISE_VL_NOISE, false, 0.5f},
        {NOISE_WAVY_TURB, false, 0.5f},
        {NOISE_CELL_VORONOI, false, 0.5f},
        {NOISE_FIRE, false, 0.f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(ns::Noise3d(float2{3.3f, -0.6f}, 0.4f, 3.f, c.absolute, 0.f, c.type, HT(h)), c.expected, 1e-6f)
            << c.type << (c.absolute ? " absolute" : "");
}

TEST(NoiseTypes, EachTypeReadsOnlyItsTables)
{
    // Only the dents type reads the 4D gradients; only the cell and Voronoi types the feature
    // points; only the fBm and ridged types the fbm words. The others run with those left out.
    const Tables t = makeTables(17);
    const HostTables h{t};
    // These lists are the contract on table use. A type that starts to read a table it is not
    // listed for would dereference a null pointer in the call below, so the lists must be extended
    // along with the type.
    const int usesFbm[] = {3, 8, 15, 25, 30, 34};
    const int usesRandom[] = {4, 24, 25, 27, 28, 29};
    for (int type : kTypes)
    {
        const bool fbm = std::find(std::begin(usesFbm), std::end(usesFbm), type) != std::end(usesFbm);
        const bool rnd = std::find(std::begin(usesRandom), std::end(usesRandom), type) != std::end(usesRandom);
        const float2 xy{1.7f, -0.4f};
        EXPECT_EQ(ns::Noise3d(xy, 0.3f, 4.5f, false, 0.2f, type, t.perm.data(), t.g3.data(),
                              type == NOISE_DENTS ? t.g4.data() : nullptr, rnd ? t.rnd.data() : nullptr,
                              fbm ? t.fbm.data() : nullptr, false),
                  ns::Noise3d(xy, 0.3f, 4.5f, false, 0.2f, type, HT(h)))
            << type;
    }
}

TEST(NoiseTypes, OctaveEdgeCases)
{
    const Tables t = makeTables(9);
    const HostTables h{t};
    const float2 xy{2.7f, -1.4f};
    const float time = 0.6f;
    // Fixes the position and time so that a check varies just the type, octaves, absolute flag and
    // sample radius.
    auto value = [&](int type, float o, bool absolute = false, float radius = 0.f) {
        return ns::Noise3d(xy, time, o, absolute, radius, type, HT(h));
    };
    // Octaves 0.
    EXPECT_EQ(value(NOISE_HAMA, 0.f), 1.f);
    EXPECT_EQ(value(NOISE_HAMA, 0.f, true), 1.f);
    EXPECT_EQ(value(NOISE_CRANAL, 0.f), 0.5f);
    EXPECT_EQ(value(NOISE_DISPL_TURB, 0.f), 0.5f);
    EXPECT_EQ(value(NOISE_FIRE, 0.f), 0.f);
    EXPECT_EQ(value(NOISE_ELECTRIC, 0.f), 0.f);
    EXPECT_EQ(value(NOISE_GASEOUS, 0.f), 0.f);
    EXPECT_TRUE(std::isfinite(value(NOISE_POXO, 0.f)));
    // A fraction of 0.00005 is skipped by Hama.
    EXPECT_EQ(value(NOISE_HAMA, 1.00005f), value(NOISE_HAMA, 1.f));
    // Cranal with half an octave: one lookup's cube root, then v - 0.25 + 0.5.
    const float4 p(xy.x, xy.y, time, 0.f);
    EXPECT_NEAR(value(NOISE_CRANAL, 0.5f), std::cbrt(ns::SNoise(p, true, HT(h))) - 0.25f + 0.5f, 1e-6f);
    // The fire type's two octaves.
    EXPECT_NEAR(value(NOISE_FIRE, 2.f),
                ns::SNoise(p, false, HT(h)) + ns::SNoise(float4(2.f * p.x, 2.f * p.y, time, 0.f), false, HT(h)) / 2.f,
                1e-6f);
    // Sample radius: the filter blends toward the average, the cut lowers the octave count.
    const float v0 = value(NOISE_NOISE, 3.f);
    // With radius 1 the distance from the average of 0.5 is halved: an unfiltered 0.7 becomes 0.6.
    EXPECT_NEAR(value(NOISE_NOISE, 3.f, false, 1.f), 0.5f + 0.5f * (v0 - 0.5f), 1e-6f);
    // At this radius 8 octaves are cut to 7.25. The box step maps -1.75 to 0 and +1.75 to 1, so a
    // turbulence of 0 gives 0.5.
    EXPECT_NEAR(value(NOISE_TURBULENCE, 8.f, false, 0.1f),
                ns::UnsafeBoxStep(-1.75f, 3.5f, ns::Turbulence(p, 7.25f, false, HT(h))), 1e-6f);
    // Absolute remaps |2v - 1| where the type remaps.
    EXPECT_NEAR(value(NOISE_NOISE, 3.f, true), std::fabs(2.f * v0 - 1.f), 1e-6f);
    // Octave counts of 32 and more give the same value (and finish) for every type.
    for (int type : kTypes)
    {
        // Exact equality holds because counts from 32 up run the same octaves; a loop driven by
        // the raw count would not end at infinity.
        const float v32 = value(type, 32.f);
        EXPECT_EQ(value(type, 1e30f), v32) << type;
        EXPECT_EQ(value(type, std::numeric_limits<float>::infinity()), v32) << type;
    }
}

TEST(NoiseTypes, RangesOverAGridAndBothBuildsAgree)
{
    const Tables t = makeTables(10);
    const Block block = nbmBlock(t);
    std::vector<Row> rows;
    // None, a lone fraction, whole and fractional counts, one beyond the 15 weights and one far
    // beyond the cap of 32.
    const float octaves[] = {0.f, 0.5f, 1.f, 2.5f, 7.3f, 25.f, 1e9f};
    for (int type : kTypes)
        for (float o : octaves)
            for (int absolute = 0; absolute < 2; absolute++)
                for (float radius : {0.f, 0.3f})
                    for (int g = 0; g < 6; g++)
                    {
                        // Six positions on a slanted line through negative and positive
                        // coordinates. The fourth lane is the sample radius, so filtering and
                        // octave cutting are compared as well. In all 39 * 7 * 2 * 2 * 6 = 6552
                        // rows run.
                        const float4 a(-7.3f + 3.1f * float(g), 4.2f - 1.7f * float(g), 0.37f * float(g % 3),
                                       radius);
                        rows.push_back({a, float4(0.f, float(type), o, float(absolute))});
                    }
    const std::vector<float4> host = runHost(block, rows);
    for (size_t i = 0; i < rows.size(); i++)
    {
        const int type = int(rows[i].b.y);
        const float v = host[i].x;
        // Stops the test at the first non-finite value, because the range checks and the
        // comparison of builds would add nothing but repeated failures.
        ASSERT_TRUE(std::isfinite(v)) << type << " " << str(rows[i].a) << str(rows[i].b);
        if (inUnitRange(type))
        {
            EXPECT_GE(v, 0.f) << type << " " << str(rows[i].a) << str(rows[i].b);
            EXPECT_LE(v, 1.f) << type << " " << str(rows[i].a) << str(rows[i].b);
        }
        else
        {
            EXPECT_LE(std::fabs(v), 4.f) << type << " " << str(rows[i].a) << str(rows[i].b);
        }
    }
    // Ten times the tolerance of the core test, as the types pile further steps on top of the
    // lattice noise.
    expectBuildsAgree(block, rows, 2e-4f);
}

// ---------------------------------------------------------------------------------------------
// Noise nodes

TEST(NoiseNode, CyclesClipBrightnessAndContrast)
{
    const Tables t = makeTables(13);
    const HostTables h{t};
    // z and w hold 7 and 3 while the expected value is taken at time 0 and radius 0, so the checks
    // also show that a static node reads neither.
    const float4 pos(0.4f, 1.3f, 7.f, 3.f);
    const float4 unit(1.f, 1.f, 0.f, 1.f);
    // The type's own value, before the node's steps.
    const float v = ns::Noise3d(float2{0.4f, 1.3f}, 0.f, 4.f, false, 0.f, NOISE_NOISE, HT(h));
    // The checks below need v strictly between 0 and 1: at either end, clamping would hide the
    // effect of several settings.
    ASSERT_GT(v, 0.f);
    ASSERT_LT(v, 1.f);
    // Builds a complete block for each edit, so no setting carries over from one check to the
    // next.
    auto node = [&](auto edit) {
        Orvell::NoiseParameters r = nodeRecord(NOISE_NOISE, 4.f);
        edit(r);
        const Block b = nodeBlock(t, r);
        return ns::Noise(b.data(), unit, pos);
    };
    const float pi = 3.14159265f;
    EXPECT_NEAR(node([](Orvell::NoiseParameters&) {}), v, 1e-6f);
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._cycles = -1.f; }), v, 1e-6f);
    // Below one cycle the node blends from the plain value to the one-cycle cosine wave. For v =
    // 0.25 the wave is 0.5 - 0.5 * cos(pi / 4) = 0.146, and half a cycle gives 0.25 - 0.5 * 0.104
    // = 0.198.
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._cycles = 0.5f; }),
                v + 0.5f * ((0.5f - 0.5f * std::cos(v * pi)) - v), 1e-5f);
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._cycles = 1.f; }), 0.5f - 0.5f * std::cos(v * pi), 1e-5f);
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._cycles = 3.f; }), 0.5f - 0.5f * std::cos(3.f * v * pi), 1e-5f);
    // An empty clipping range is a threshold.
    EXPECT_EQ(node([&](Orvell::NoiseParameters& r) { r._lowClip = r._highClip = v - 0.01f; }), 1.f);
    EXPECT_EQ(node([&](Orvell::NoiseParameters& r) { r._lowClip = r._highClip = v + 0.01f; }), 0.f);
    // The clip range is stretched to [0, 1] and then clamped: 0.45 becomes 0.25 / 0.5 = 0.5, and
    // 0.1 becomes 0.
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._lowClip = 0.2f, r._highClip = 0.7f; }),
                std::min(std::max((v - 0.2f) / 0.5f, 0.f), 1.f), 1e-6f);
    // Brightness, clamped to [0, 1].
    EXPECT_EQ(node([](Orvell::NoiseParameters& r) { r._brightness = 1.f; }), 1.f);
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._brightness = 0.1f; }), std::min(v + 0.1f, 1.f), 1e-6f);
    // Contrast: 1 thresholds at 0.5, -1 gives 0.5, 2 inverts, -0.5 halves the distance to 0.5.
    EXPECT_EQ(node([](Orvell::NoiseParameters& r) { r._contrast = 1.f; }), v < 0.5f ? 0.f : 1.f);
    EXPECT_EQ(node([](Orvell::NoiseParameters& r) { r._contrast = -1.f; }), 0.5f);
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._contrast = 2.f; }), 1.f - v, 1e-6f);
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._contrast = -0.5f; }), v + 0.5f * (0.5f - v), 1e-6f);
    // Absolute flag (bit 0); the other flag bits are not read.
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._flags = 1; }), std::fabs(2.f * v - 1.f), 1e-6f);
    // 14 sets bits 1 to 3 and leaves bit 0 clear, so the value must stay as without flags.
    EXPECT_NEAR(node([](Orvell::NoiseParameters& r) { r._flags = 14; }), v, 1e-6f);
    // A type without function gives 1.0 before the node's steps.
    EXPECT_EQ(node([](Orvell::NoiseParameters& r) { r._type = 18; }), 1.f);
    EXPECT_EQ(node([](Orvell::NoiseParameters& r) { r._type = 18, r._contrast = -1.f; }), 0.5f);
    // No block: 1.0.
    EXPECT_EQ(ns::Noise(nullptr, unit, pos), 1.f);
}

TEST(NoiseNode, ScaleAndNodeMaterialSelectors)
{
    const Tables t = makeTables(14);
    const HostTables h{t};
    // Scale (2, 3, any, 0.5) on (1, 1) samples the type at (1, 1.5).
    const Block node = nodeBlock(t, nodeRecord(NOISE_WAVY_TURB, 3.f));
    // The fourth lane scales both axes: x is 1 * 2 * 0.5 = 1 and y is 1 * 3 * 0.5 = 1.5. The z
    // lanes of scale and position differ between the two calls and must not matter.
    EXPECT_EQ(ns::Noise(node.data(), float4(2.f, 3.f, 9.f, 0.5f), float4(1.f, 1.f, 5.f, 5.f)),
              ns::Noise(node.data(), float4(1.f, 1.f, 0.f, 1.f), float4(1.f, 1.5f, 0.f, 0.f)));

    // Node-material nodes: the time is the record's time times the animation speed; each
    // selector handles its decade; w = -1 asks for the 4D form, which gives 1.0.
    for (int type : {NOISE_DENTS, NOISE_FBM, NOISE_NOISE, NOISE_SEMA, NOISE_VORONOI_2, NOISE_ZADA, NOISE_GASEOUS, 99})
    {
        // The record's time of 2 times the speed of 0.25 in the calls below gives the time of 0.5
        // used for the expected value. The position's z of 9 must not be taken as the time.
        const Block b = nbmBlock(t, type, 2.f);
        const float4 p(0.7f, 2.1f, 9.f, 0.f);
        const float expected = ns::Noise3d(float2{0.7f, 2.1f}, 0.5f, 3.5f, true, 0.f, type, HT(h));
        const float got[4] = {ns::NbmNoise(b.data(), p, 3.5f, true, 7.f, 0.25f),
                              ns::NbmNoise0(b.data(), p, 3.5f, true, 7.f, 0.25f),
                              ns::NbmNoise1(b.data(), p, 3.5f, true, 7.f, 0.25f),
                              ns::NbmNoise2(b.data(), p, 3.5f, true, 7.f, 0.25f)};
        const int decade = type < 30 ? type / 10 : 3;
        for (int d = 0; d < 4; d++)
        {
            // Just the selector of the type's own decade gives its value. The others give 1, so a
            // caller that picks the wrong selector gets a constant.
            EXPECT_EQ(got[d], d == decade ? expected : 1.f) << type << " selector " << d;
            EXPECT_EQ(ns::NbmNoiseDecade(d, b.data(), float4(0.7f, 2.1f, 0.f, -1.f), 3.5f, true, 0.25f), 1.f);
        }
    }
    // A missing block is answered with 1 as in the noise node, before any table is looked up.
    EXPECT_EQ(ns::NbmNoise0(nullptr, float4(0.f), 3.f, false, 1.f, 1.f), 1.f);
}

TEST(NoiseNode, BothBuildsAgree)
{
    const Tables t = makeTables(15);
    std::vector<Row> nodeRows, nbmRows;
    for (int g = 0; g < 4; g++)
    {
            const float4 pos(0.3f + 1.9f * float(g), -2.2f + 0.7f * float(g), 0.f, g == 3 ? -1.f : 0.f);
        // Scale (1.5, 0.75) with a common factor of 2. The node-material rows next to it use the
        // speed 0.5, rising octaves and alternating absolute; the last position asks for the 4D
        // form.
        nodeRows.push_back({pos, float4(6.f, 1.5f, 0.75f, 2.f)});
        nbmRows.push_back({pos, float4(5.f, 0.5f, 2.5f + float(g), float(g % 2))});
    }
    for (int type : kTypes)
    {
        Orvell::NoiseParameters r = nodeRecord(type, 4.5f);
        // Neutral settings would skip the node's steps, so each of them gets a value that changes
        // the result and both builds run the whole chain.
        r._cycles = 0.7f;
        r._lowClip = 0.1f;
        r._highClip = 0.9f;
        r._brightness = 0.05f;
        r._contrast = 0.3f;
        // Odd types get the absolute flag. For type -1 the remainder is -1, which has bit 0 set
        // too.
        r._flags = type % 2;
        std::vector<Row> rows = nodeRows;
        for (Row& row : rows)
            row.a.x += float(type) * 0.01f;
        const Block b = nodeBlock(t, r);
        for (const float4& v : runHost(b, rows))
        {
            // Whatever the type returns, brightness and contrast end in [0, 1], also for types
            // that leave that range themselves.
            EXPECT_GE(v.x, 0.f) << type;
            EXPECT_LE(v.x, 1.f) << type;
        }
        // A noise node row has its result in the first lane and zeros in the others, so one lane
        // is compared. The node-material rows fill four lanes and use the default.
        expectBuildsAgree(b, rows, 2e-4f, 1);
        expectBuildsAgree(nbmBlock(t, type, 1.5f), nbmRows, 2e-4f);
    }
}

TEST(NoiseNode, DataBlockChecks)
{
    const Tables t = makeTables(16);
    const Block good = nbmBlock(t, NOISE_NOISE);
    // The last argument tells the check which record to expect: true for the 32-byte node-material
    // one, false for the 64-byte node one.
    EXPECT_EQ(Orvell::checkNoiseDataBlock(good.data(), good.bytes, true), NOISE_BLOCK_OK);
    const Block goodNode = nodeBlock(t, nodeRecord(NOISE_NOISE, 2.f));
    EXPECT_EQ(Orvell::checkNoiseDataBlock(goodNode.data(), goodNode.bytes, false), NOISE_BLOCK_OK);
    EXPECT_STREQ(Orvell::noiseDataBlockMessage(NOISE_BLOCK_OK), "noise data block is valid");

    struct Case
    {
        const char* what;
        // Index of the offset word to overwrite, in the order used by makeBlock.
        int table;          // -1: none
        std::uint32_t offset;
        std::uint32_t bytes;  // 0: the block's own size
        int expected;
    };
    const std::uint32_t n = good.bytes;
    // A node-material header is 32 + 32 = 64 bytes, so 60 is too short and an offset of 40 lies
    // inside it. The random table ends at the block's end, so starting 4 bytes later overruns it.
    // At 0xFFFFFFF0 the end of a 32768-byte table wraps to 32752 in 32 bits, which a check that
    // adds without widening would accept.
    const Case cases[] = {
        {"shorter than the header", -1, 0, 60, NOISE_BLOCK_TOO_SHORT},
        {"table inside the header", 1, 40, 0, NOISE_BLOCK_BAD_OFFSET},
        {"fbm table off its alignment", 0, 70, 0, NOISE_BLOCK_BAD_OFFSET},
        {"permutation off its alignment", 1, 133, 0, NOISE_BLOCK_BAD_OFFSET},
        {"random table past the end", 4, n - 16u * NOISE_RANDOM_ENTRIES + 4u, 0, NOISE_BLOCK_TABLE_PAST_END},
        {"4D gradient one entry short", 3, n - 16u * NOISE_GRADIENT4D_ENTRIES + 16u, 0, NOISE_BLOCK_TABLE_PAST_END},
        {"offset near 4 GiB", 2, 0xFFFFFFF0u, 0, NOISE_BLOCK_TABLE_PAST_END},
        {"block cut short", -1, 0, n - 4u, NOISE_BLOCK_TABLE_PAST_END},
    };
    for (const Case& c : cases)
    {
        // A fresh copy for each case, so one damaged offset does not leak into the next.
        Block b = good;
        if (c.table >= 0)
            b.offset(NOISE_NBM_PARAMETERS_BYTES, c.table) = c.offset;
        const int status = Orvell::checkNoiseDataBlock(b.data(), c.bytes ? c.bytes : b.bytes, true);
        EXPECT_EQ(status, c.expected) << c.what;
        EXPECT_NE(std::string(Orvell::noiseDataBlockMessage(status)).find("noise data block"), std::string::npos);
    }
    // A permutation entry of 1024 would lead lookups past the tables.
    {
        Block b = good;
        // Byte position of the last entry, 2047. Testing the last one shows that the check scans
        // the whole permutation. With 1024 in the table, 1023 + 1 + 1024 = 2048 would index one
        // past its end.
        const std::uint32_t at = b.offset(NOISE_NBM_PARAMETERS_BYTES, 1) + 2u * 2047u;
        const std::uint16_t bad = 1024;
        std::memcpy(b.data() + at, &bad, 2);
        EXPECT_EQ(Orvell::checkNoiseDataBlock(b.data(), b.bytes, true), NOISE_BLOCK_BAD_PERMUTATION);
    }
    // The node record is longer: an offset fine for a node-material block lies in its header.
    EXPECT_EQ(Orvell::checkNoiseDataBlock(good.data(), good.bytes, false), NOISE_BLOCK_BAD_OFFSET);
    EXPECT_EQ(Orvell::checkNoiseDataBlock(nullptr, 100, true), NOISE_BLOCK_TOO_SHORT);
    // Starting 2 bytes in breaks the word alignment the tables need; the check reports it as a bad
    // offset.
    EXPECT_EQ(Orvell::checkNoiseDataBlock(good.data() + 2, good.bytes - 2, true), NOISE_BLOCK_BAD_OFFSET);

    // The device sees the same record sizes and check results.
    std::vector<Row> rows = {{float4(0.f), float4(9.f, float(n), 1.f, 0.f)},
                             {float4(0.f), float4(9.f, float(n - 4u), 1.f, 0.f)},
                             {float4(0.f), float4(9.f, float(n), 0.f, 0.f)}};
    const std::vector<float4> dev = runDevice(good, rows);
    const std::vector<float4> host = runHost(good, rows);
    for (size_t i = 0; i < rows.size(); i++)
    {
        // Blocks pass between the builds as raw bytes, so both must lay the records out in exactly
        // 64 and 32 bytes. A member that is padded differently on one side would move the offset
        // words.
        EXPECT_EQ(dev[i].x, 64.f);
        EXPECT_EQ(dev[i].y, 32.f);
        EXPECT_EQ(dev[i].z, host[i].z) << i;
    }
    EXPECT_EQ(host[0].z, float(NOISE_BLOCK_OK));
    EXPECT_EQ(host[1].z, float(NOISE_BLOCK_TABLE_PAST_END));
    EXPECT_EQ(host[2].z, float(NOISE_BLOCK_BAD_OFFSET));
}

// The check a material compile runs on a noise node's data buffer.
TEST(NoiseNode, CompileCheckOfADataBuffer)
{
    const Tables t = makeTables(16);
    const Block nbm = nbmBlock(t, NOISE_NOISE);
    const Block node = nodeBlock(t, nodeRecord(NOISE_NOISE, 2.f));
    // Returns an owning pointer, so a buffer lives to the end of the test and the raw pointers
    // passed to nodeDataFault stay valid.
    auto bufferOf = [](const Block& b, std::uint32_t bytes) {
        std::unique_ptr<Orvell::DataBuffer> d(new Orvell::DataBuffer(1, Orvell::DataBuffer::TYPE_FLOAT32));
        d->resize(bytes);
        d->setData(b.data(), bytes);
        return d;
    };
    const auto nbmBuffer = bufferOf(nbm, nbm.bytes);
    const auto nodeBuffer = bufferOf(node, node.bytes);
    // The offsets are intact but the last table now ends 4 bytes past the buffer, so the fault has
    // to come from the buffer's size.
    const auto cut = bufferOf(nbm, nbm.bytes - 4u);
    // A null result means there is no fault; otherwise the text is that of noiseDataBlockMessage
    // for the failed check.
    EXPECT_EQ(Orvell::nodeDataFault(Orvell::NODE_BREVIX_NOISENBM1, nbmBuffer.get()), nullptr);
    EXPECT_EQ(Orvell::nodeDataFault(Orvell::NODE_BREVIX_NOISE, nodeBuffer.get()), nullptr);
    EXPECT_STREQ(Orvell::nodeDataFault(Orvell::NODE_BREVIX_NOISENBM, cut.get()),
                 Orvell::noiseDataBlockMessage(NOISE_BLOCK_TABLE_PAST_END));
    // The node record is longer than the node-material one.
    EXPECT_STREQ(Orvell::nodeDataFault(Orvell::NODE_BREVIX_NOISE, nbmBuffer.get()),
                 Orvell::noiseDataBlockMessage(NOISE_BLOCK_BAD_OFFSET));
    // A node without a buffer is reported like one that is too short, so the caller needs no
    // separate null test.
    EXPECT_STREQ(Orvell::nodeDataFault(Orvell::NODE_BREVIX_NOISE, nullptr),
                 Orvell::noiseDataBlockMessage(NOISE_BLOCK_TOO_SHORT));
}
