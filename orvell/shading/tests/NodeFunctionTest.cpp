// Procedural textures, UV placement, reprojection and projections, gradients and the Fresnel
// node on the host build and on the device: tables of cases through both builds, and the
// documented values.
#include "ShadingTestUtil.h"

#include <algorithm>
#include <cstdint>
#include <random>

using namespace Orvell;
using namespace shadingtest;
namespace sh = Orvell::cl::shading;

namespace Orvell
{
namespace cl
{
namespace shading
{
#include <orvell/shading/tests/NodeFunctionTestKernels.cl>
}  // namespace shading
}  // namespace cl
}  // namespace Orvell

namespace
{
// Node data buffers as the scene holds them: one array of 32-bit words and one header per data
// id (word offset, size in bytes).
struct DataSet
{
    // The element type is float only because the kernel receives the words as a float buffer.
    // Integers and 16-bit table entries are copied in as raw bits, so a word has no meaning as a
    // number until it is read back with its own type.
    std::vector<float> words;
    // Indexed by data id. In a header x counts words while y counts bytes, so the two must not be
    // added without converting one of them.
    std::vector<int4> headers;

    // Appends one buffer and returns its id, which is the index of its header. Ids count up from 0
    // in the order of the calls, so tests keep the returned value and pass it on inside a case
    // operand.
    int add(const std::vector<uint8_t>& bytes)
    {
        const int offset = int(words.size());
        // The size is rounded up to whole words, which keeps the next buffer word-aligned. A
        // buffer of 6 bytes takes (6 + 3) / 4 = 2 words; the last two bytes stay zero and the
        // header still says 6.
        words.resize(words.size() + (bytes.size() + 3) / 4, 0.f);
        // An empty vector may return a null pointer, which memcpy must not be given. The empty
        // buffer still gets a header of size 0 and an id of its own.
        if (!bytes.empty())
            std::memcpy(words.data() + offset, bytes.data(), bytes.size());
        headers.push_back(make_int4(offset, int(bytes.size()), 0, 0));
        return int(headers.size()) - 1;
    }
};

// The knot properties that a test chooses; putKnots fills in the rest. The tables use aggregate
// initialisation in this field order, as in {red, 0.f, 0.5f, 4}, so reordering the fields would
// change what those rows mean.
struct Knot
{
    float4 color;
    float pos;
    float bias;
    int interpolation;
};

// Writes the bytes of v at a byte offset and grows the buffer with zeros when it is too short.
// Bytes already there are overwritten, which is how the tests patch one header field of a finished
// buffer. The width written is sizeof(T), so callers cast to int32_t or uint16_t explicitly.
template <typename T>
void put(std::vector<uint8_t>& b, size_t at, T v)
{
    if (b.size() < at + sizeof(T))
        b.resize(at + sizeof(T), 0);
    // A byte copy is used because the offset need not suit the alignment of T, as a vector of
    // bytes promises none.
    std::memcpy(b.data() + at, &v, sizeof(T));
}

void putKnots(std::vector<uint8_t>& b, size_t at, const std::vector<Knot>& knots)
{
    for (size_t i = 0; i < knots.size(); i++)
    {
        // Value initialisation zeroes any field that is not assigned below, so equal knots give
        // equal bytes.
        sh::GradientKnot k{};
        k._colorR = knots[i].color.x;
        k._colorG = knots[i].color.y;
        k._colorB = knots[i].color.z;
        k._colorA = knots[i].color.w;
        k._brightness = 1.f;
        k._pos = knots[i].pos;
        k._bias = knots[i].bias;
        k._index = int(i);
        k._interpolationType = knots[i].interpolation;
        put(b, at + i * sizeof(k), k);
    }
}

// Knot buffer: header (offset 12, cap, count) and the knots.
std::vector<uint8_t> knotBuffer(const std::vector<Knot>& knots, float maxColor = 1.f)
{
    std::vector<uint8_t> b;
    // 12 is the size of the three header words, so the knots follow them directly. Byte 0 holds
    // this offset and byte 8 the knot count; the tests of malformed buffers overwrite exactly
    // these two places.
    put(b, 0, int32_t(12));
    put(b, 4, maxColor);
    put(b, 8, int32_t(knots.size()));
    putKnots(b, 12, knots);
    return b;
}

// The choices a test makes for a gradient shader. The defaults describe a plain ramp along u: no
// rotation (sine 0, cosine 1), no flags and a colour cap of 1. Sine and cosine are set separately,
// so a test can also pass a pair that is no rotation, such as 0 and 0.
struct ShaderHeader
{
    int type = sh::GRADIENT_TYPE_2D_U;
    float4 start = float4(0.f), end = float4(0.f);
    float radius = 0.f;
    float sinAngle = 0.f, cosAngle = 1.f;
    int flags = 0;
    float maxColor = 1.f;
};

// Turbulence of a gradient shader: its noise scale, octaves and strength, and the two tables
// (a permutation of 0..1023 written twice, 2048 unit 3D gradients) made from a seed.
struct Turbulence
{
    // With strength 0 shaderBuffer writes no noise tables and leaves their offsets at 0; the other
    // fields then matter only as header values.
    float strength = 0.f;
    float octaves = 3.f;
    float scale = 1.f;
    unsigned seed = 1;
};

// Builds the buffer as header, knots, permutation table, gradient table, in that order. The two
// tables exist only when the turbulence strength is above 0.
std::vector<uint8_t> shaderBuffer(const ShaderHeader& h, const std::vector<Knot>& knots,
                                  const Turbulence& turbulence = Turbulence())
{
    sh::GradientShaderParameters p{};
    // The header is 76 bytes long and the knots start right behind it. The same 76 appears in
    // knotsEnd and in the putKnots call below, and the three must change together.
    p._offsetToKnots = 76;
    p._offsetToPermutationTable = 0;
    p._offsetToGradient3dTable = 0;
    p._knotMaxColor = h.maxColor;
    p._knotsCount = int(knots.size());
    p._gradientShaderType = h.type;
    p._startX = h.start.x;
    p._startY = h.start.y;
    p._startZ = h.start.z;
    p._endX = h.end.x;
    p._endY = h.end.y;
    p._endZ = h.end.z;
    p._radius = h.radius;
    p._sinAngle = h.sinAngle;
    p._cosAngle = h.cosAngle;
    p._flags = h.flags;
    p._turbulence = turbulence.strength;
    p._octaves = turbulence.octaves;
    p._scale = turbulence.scale;
    std::vector<uint8_t> b;
    const size_t knotsEnd = 76 + knots.size() * sizeof(sh::GradientKnot);
    if (turbulence.strength > 0.f)
    {
        // The permutation table starts where the knots end. Its entries are 16 bits wide, hence
        // the factor 2 in the next line, which puts the gradient table directly behind it.
        p._offsetToPermutationTable = int(knotsEnd);
        p._offsetToGradient3dTable = int(knotsEnd) + 2 * NOISE_PERMUTATION_ENTRIES;
        // A fixed seed repeats the tables from run to run with one standard library. Another
        // library may shuffle or draw normals differently, so expected values have to be computed
        // from the buffer's own tables and not written down as constants.
        std::mt19937 rng(turbulence.seed);
        std::vector<uint16_t> perm(1024);
        for (int i = 0; i < 1024; i++)
            perm[size_t(i)] = uint16_t(i);
        // The shuffle runs once for each half and continues from the order the first one left.
        // Each half therefore holds every value from 0 to 1023 once, in its own order, and no
        // entry reaches 1024.
        for (int half = 0; half < 2; half++)
        {
            std::shuffle(perm.begin(), perm.end(), rng);
            for (int i = 0; i < 1024; i++)
                put(b, size_t(p._offsetToPermutationTable) + 2 * size_t(half * 1024 + i), perm[size_t(i)]);
        }
        // Three independent normal draws scaled to length 1 give directions spread evenly over the
        // sphere; uniform draws in a cube would favour its corners.
        std::normal_distribution<float> normal;
        for (int e = 0; e < NOISE_GRADIENT3D_ENTRIES; e++)
        {
            float4 g(normal(rng), normal(rng), normal(rng), 0.f);
            const float l = std::sqrt(g.x * g.x + g.y * g.y + g.z * g.z);
            // A draw of almost zero length would be divided by a tiny number, so it is replaced by
            // the unit x axis and each gradient stays a unit vector.
            g = l > 1e-3f ? float4(g.x / l, g.y / l, g.z / l, 0.f) : float4(1.f, 0.f, 0.f, 0.f);
            put(b, size_t(p._offsetToGradient3dTable) + 16 * size_t(e), g);
        }
    }
    // The header goes in only now because the table offsets in p are set in the branch above. If
    // tables were written, put has already grown the buffer, and these bytes replace its leading
    // zeros.
    put(b, 0, p);
    putKnots(b, 76, knots);
    return b;
}

// One call of nodeFunctionCase: fn selects the function under test and a holds its operands, whose
// meaning depends on fn. Flags, modes and data ids are passed as floats in the lanes, which is
// exact for integers this small.
struct Case
{
    int fn;
    float4 a[6];
};

// Runs the cases in order through the kernel text compiled as C++ at the top of the file, so
// result i belongs to case i. deviceRun keeps the same order, and the check functions rely on it.
std::vector<float4> hostRun(const std::vector<Case>& cases, const DataSet& data)
{
    std::vector<float4> r;
    for (const Case& c : cases)
        r.push_back(sh::nodeFunctionCase(c.fn, c.a, nullptr, nullptr, data.words.data(), data.headers.data()));
    return r;
}

// Builds the test kernel for one of the two device builds and returns null when that does not
// succeed. The list of texts is ordered: C needs a declaration before its use, so the library
// texts stand ahead of the test text whose kernel calls into them.
cmx::Kernel* nodeKernel(DeviceBuild build)
{
    // Static, so the file is read on the first call only and the text outlives the pointer that
    // sources takes from c_str().
    static const std::string tests = readText(NODE_FUNCTION_TEST_KERNELS);
    const char* sources[] = {Orvell::getClKernelText("Math.cl"),
                             Orvell::getClKernelText("Texture.cl"),
                             Orvell::getClKernelText("Noise.cl"),
                             Orvell::getClKernelText("GraphMaterialSystem.cl"),
                             Orvell::getClKernelText("ProceduralTexture.cl"),
                             Orvell::getClKernelText("BrevixUtils.cl"),
                             Orvell::getClKernelText("BrevixMath.cl"),
                             Orvell::getClKernelText("BrevixReproject.cl"),
                             Orvell::getClKernelText("BrevixPlacement.cl"),
                             Orvell::getClKernelText("BrevixProjection.cl"),
                             Orvell::getClKernelText("BrevixNoiseCore.cl"),
                             Orvell::getClKernelText("BrevixGradientCore.cl"),
                             Orvell::getClKernelText("BrevixGradientImpl.cl"),
                             Orvell::getClKernelText("BrevixFresnel.cl"),
                             tests.c_str()};
    // Accurate adds a define to the common options. Without it the default build uses the fast
    // sine, cosine and arc tangent, so its results need a wider tolerance.
    std::string options = Orvell::baseCompileOptions;
    if (build == DeviceBuild::Accurate)
        options += " -D OV_ACCURATE_MATH";
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, "nodeFunctionCases", options.c_str(), sources,
                                              int(sizeof(sources) / sizeof(sources[0])), nullptr, 0, true);
    }
    catch (const Orvell::Exception&)
    {
        // ADD_FAILURE records the build log as a test failure without leaving the function. The
        // caller gets null and can still return a result vector of the right length.
        ADD_FAILURE() << "node-function texts do not build on the device: " << Orvell::getLastErrorMessage();
        return nullptr;
    }
}

// Packs the cases into flat arrays, launches one work item per case and returns the results in
// case order.
std::vector<float4> deviceRun(const std::vector<Case>& cases, const DataSet& data,
                              DeviceBuild build = DeviceBuild::Accurate)
{
    const int n = int(cases.size());
    // A value that no table expects. If the kernel does not build, these entries are returned as
    // they are, so the rows fail instead of passing on a lucky zero.
    std::vector<float4> out(cases.size(), float4(-777.f));
    cmx::Kernel* kernel = nodeKernel(build);
    if (kernel == nullptr)
        return out;
    std::vector<float4> in;
    std::vector<int> fns;
    for (const Case& c : cases)
    {
        // The operands are flattened to six consecutive float4 per case, so those of case i start
        // at 6 * i.
        in.insert(in.end(), c.a, c.a + 6);
        fns.push_back(c.fn);
    }
    // Copies, because the padding below must not alter the caller's data. Tables without data
    // buffers pass an empty DataSet, and the padding keeps the device buffers from having zero
    // elements. The header added is all zero, so id 0 then describes a buffer of 0 bytes.
    std::vector<float> words = data.words;
    std::vector<int4> headers = data.headers;
    if (words.empty())
        words.push_back(0.f);
    if (headers.empty())
        headers.push_back(make_int4(0, 0, 0, 0));
    cmx::Device* device = cmxtest::clDevice();
    cmx::Buffer<float4> bIn(device, in.size());
    bIn.write(in.data(), in.size());
    cmx::Buffer<int> bFn(device, fns.size());
    bFn.write(fns.data(), fns.size());
    cmx::Buffer<float> bWords(device, words.size());
    bWords.write(words.data(), words.size());
    cmx::Buffer<int4> bHeaders(device, headers.size());
    bHeaders.write(headers.data(), headers.size());
    cmx::Buffer<float4> bOut(device, out.size());
    {
        // The inner block ends the launcher's lifetime before the results are read back. Its
        // arguments are set in sequence: operands, function numbers, words, headers, case count,
        // output. The count stands between inputs and output, which is why setBuffers is called
        // twice.
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&bIn, true), cmx::BufferInfo(&bFn, true),
                                   cmx::BufferInfo(&bWords, true), cmx::BufferInfo(&bHeaders, true)};
        launcher.setBuffers(infos, 4);
        launcher.setConst(n);
        cmx::BufferInfo outInfo(&bOut);
        launcher.setBuffers(&outInfo, 1);
        launcher.launch1D(n, 64);
    }
    bOut.read(out.data(), out.size());
    // The wait stands between the read and the return, so that out is not handed back, and the
    // local buffers are not destroyed, with device work still pending.
    cmx::finishDevice(device);
    return out;
}

// Operands left out are zero, which many rows use as the neutral value. A float4 built from one
// number carries it in each lane, so float4(mode) can be read from any of them.
Case make(int fn, float4 a0, float4 a1 = float4(0.f), float4 a2 = float4(0.f), float4 a3 = float4(0.f),
          float4 a4 = float4(0.f), float4 a5 = float4(0.f))
{
    return Case{fn, {a0, a1, a2, a3, a4, a5}};
}

// One table row. lanes limits the comparison for functions that fill fewer than four lanes, and
// tol is 0 where the result has to match without a margin.
struct Expect
{
    Case c;
    float4 expected;
    int lanes;
    float tol;
};

// Runs a table through both builds and checks every row's documented value on each.
void checkTable(const std::vector<Expect>& table, const DataSet& data, DeviceBuild build = DeviceBuild::Accurate)
{
    // Host and device are each compared with the documented value and not with each other, so a
    // failure says which build is off. The checks are EXPECT, so one run reports every row that
    // disagrees.
    std::vector<Case> cases;
    for (const Expect& e : table)
        cases.push_back(e.c);
    const std::vector<float4> host = hostRun(cases, data);
    const std::vector<float4> device = deviceRun(cases, data, build);
    for (size_t i = 0; i < table.size(); i++)
    {
        EXPECT_TRUE(sameLanes(host[i], table[i].expected, table[i].tol, table[i].lanes))
            << "row " << i << " fn " << table[i].c.fn << ": host " << str(host[i]) << " expected "
            << str(table[i].expected);
        EXPECT_TRUE(sameLanes(device[i], table[i].expected, table[i].tol, table[i].lanes))
            << "row " << i << " fn " << table[i].c.fn << ": device " << str(device[i]) << " expected "
            << str(table[i].expected);
    }
}

// Runs cases through both builds and requires agreement within tol.
void checkAgreement(const std::vector<Case>& cases, const DataSet& data, float tol,
                    DeviceBuild build = DeviceBuild::Accurate, int lanes = 4)
{
    // The host result serves as the reference here. A mistake that both builds share would pass,
    // which is why the sweeps add to the tables of documented values and do not replace them.
    const std::vector<float4> host = hostRun(cases, data);
    const std::vector<float4> device = deviceRun(cases, data, build);
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_TRUE(sameLanes(device[i], host[i], tol, lanes))
            << "case " << i << " fn " << cases[i].fn << " a0 " << str(cases[i].a[0]) << ": device " << str(device[i])
            << " host " << str(host[i]);
}

const float4 kZero(0.f);
const float4 kOne(1.f);
}  // namespace

TEST(ProceduralTexture, DocumentedValuesOnBothBuilds)
{
    const float4 n(0.f, 0.f, 1.f, 0.f), du(1.f, 0.f, 0.f, 0.f), dv(0.f, 1.f, 0.f, 0.f);
    const float checker = float(NODE_CHECKER_TEXTURE), dot = float(NODE_DOT_TEXTURE),
                noise = float(NODE_NOISE2D_TEXTURE);
    // Truncation and floor differ for negative coordinates, and two rows tell them apart. For
    // (-0.5, 0.5) both coordinates truncate to 0, the sum is even and the result is 1; floor would
    // give -1 + 0, odd, and 0. For (-1.5, 0.5) truncation gives -1 and 0 where floor gives -2 and
    // 1. In the Voronoi rows the scale of 20 turns 2.25 / 20 back into 2.25, a quarter of a cell
    // from the nearest border.
    const std::vector<Expect> table = {
        // (procTextureEval, isProcedural): the checker truncates toward zero.
        {make(0, float4(-0.5f, 0.5f, 0.f, 0.f), float4(checker)), float4(1.f, 1.f, 0.f, 0.f), 2, 0.f},
        {make(0, float4(1.5f, 0.2f, 0.f, 0.f), float4(checker)), float4(0.f, 1.f, 0.f, 0.f), 2, 0.f},
        {make(0, float4(-1.5f, 0.5f, 0.f, 0.f), float4(checker)), float4(0.f, 1.f, 0.f, 0.f), 2, 0.f},
        {make(0, float4(2.5f, 1.5f, 0.f, 0.f), float4(checker)), float4(0.f, 1.f, 0.f, 0.f), 2, 0.f},
        {make(0, float4(0.5f, 0.5f, 0.f, 0.f), float4(dot)), float4(0.f, 1.f, 0.f, 0.f), 2, 0.f},
        {make(0, float4(0.f, 0.f, 0.f, 0.f), float4(dot)), float4(1.f, 1.f, 0.f, 0.f), 2, 0.f},
        {make(0, float4(-1.25f, 0.5f, 0.f, 0.f), float4(dot)), float4(0.25f, 1.f, 0.f, 0.f), 2, 1e-6f},
        {make(0, float4(3.f, 5.f, 0.f, 0.f), float4(noise)), float4(0.5f, 1.f, 0.f, 0.f), 2, 0.f},
        {make(0, float4(0.3f, 0.3f, 0.f, 0.f), float4(float(NODE_IMAGE_TEXTURE))), float4(0.f), 2, 0.f},
        {make(0, float4(0.3f, 0.3f, 0.f, 0.f), float4(float(NODE_CONSTANT_TEXTURE))), float4(0.f), 2, 0.f},
        // Voronoi: at a cell centre without jitter the border is half a cell away.
        {make(1, float4(2.5f / 20.f, 7.5f / 20.f, 0.f, 0.f), float4(0.f, 20.f, 0.f, 0.f)), float4(0.5f), 1, 1e-4f},
        {make(1, float4(2.25f / 20.f, 7.5f / 20.f, 0.f, 0.f), float4(0.f, 20.f, 0.f, 0.f)), float4(0.25f), 1, 1e-4f},
        {make(1, float4(-3.5f, 1.5f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f)), float4(0.5f), 1, 1e-4f},
        // A flat neighbourhood gives the unperturbed normal (0, 0, 1) encoded.
        {make(2, float4(0.5f, 0.5f, 0.f, 0.f), float4(checker, 1.f, 0.f, 0.f)), float4(0.5f, 0.5f, 1.f, 0.5f), 4,
         1e-6f},
        // Image textures, a zero bump scale and non-procedural ids leave n; a flat pattern too,
        // unless the flip swaps the normal into dpdv.
        {make(3, n, du, dv, float4(3.f, 0.1f, 0.1f, 1.f)), n, 4, 0.f},
        {make(3, n, du, dv, float4(-checker, 0.03f, 0.03f, 0.f)), n, 4, 0.f},
        {make(3, n, du, dv, float4(-5.f, 0.03f, 0.03f, 1.f)), n, 4, 0.f},
        {make(3, n, du, dv, float4(-checker, 0.03f, 0.03f, 1.f)), n, 4, 1e-6f},
        {make(3, n, du, dv, float4(-checker, 0.03f, 0.03f, 1.f), float4(0.f, 0.f, 1.f, 0.f)), dv, 4, 1e-6f},
    };
    checkTable(table, DataSet());
}

TEST(ProceduralTexture, ShadingLanguageNoiseFormsOnBothBuilds)
{
    // The one-by-one coordinate forms are the lattice noise of the packed coordinates: 0.5 and 0
    // on lattice points, the vector forms' values elsewhere.
    const float4 p(1.3f, 2.2f, 0.4f, 0.f);
    // Expected values taken from the packed-coordinate forms on the host. Functions 15 and 16 use
    // the one-by-one forms, so the host rows compare the two forms with each other and the device
    // rows compare the device with the host.
    const float4 unsignedAt(sh::ugnoise1d(p.x), sh::ugnoise2d(float2{p.x, p.y}), sh::ugnoise3d(p), 0.f);
    const float4 signedAt(sh::sgnoise1d(p.x), sh::sgnoise2d(float2{p.x, p.y}), sh::sgnoise3d(p), 0.f);
    const float4 lattice(3.f, 5.f, 7.f, 0.f);
    const std::vector<Expect> table = {
        {make(15, lattice), float4(0.5f, 0.5f, 0.5f, 0.f), 3, 0.f},
        {make(16, lattice), float4(0.f), 3, 0.f},
        {make(15, p), unsignedAt, 3, 1e-5f},
        {make(16, p), signedAt, 3, 1e-5f},
    };
    // The signed and unsigned forms at a non-lattice point differ from their lattice values.
    EXPECT_NE(signedAt.z, 0.f);
    checkTable(table, DataSet());
}

TEST(ProceduralTexture, EdgesOfTheCheckerBumpTheNormal)
{
    // Across a checker edge in u the Sobel x gradient is non-zero: the normal tilts in x only.
    const float4 r = sh::procTextureFetchBumpNormal(NODE_CHECKER_TEXTURE, float2{1.f, 0.5f}, 1.f);
    // An encoded component of 0.5 means no tilt. At u = 1 the cells to the left and right differ,
    // 1 against 0, while the samples above and below match, so only x may leave 0.5.
    EXPECT_NE(r.x, 0.5f);
    EXPECT_FLOAT_EQ(r.y, 0.5f);
    // The draw hash stays in [0, 1).
    for (int i = -50; i < 50; i++)
    {
        // The points run from (-68.5, 35.5) to (67.13, -34.79), so both signs of each coordinate
        // reach the hash, where a remainder taken carelessly could turn negative.
        const float d = sh::draw(float2{i * 1.37f, i * -0.71f});
        EXPECT_GE(d, 0.f);
        EXPECT_LT(d, 1.f);
    }
}

TEST(UvPlacement, DocumentedValuesOnBothBuilds)
{
    const float4 ident(0.f, 0.f, 1.f, 1.f), len1(0.f, 0.f, 1.f, 1.f);
    // Packs the operands of function 4. decal holds the decal switches in x and y and the wrap
    // modes of u and v in z and w: the rows use 0 for none, 1 for clamp, 2 for repeat and 3 for
    // mirror. pivotRep is the pivot followed by the repetitions, offLen the offset followed by the
    // length.
    auto p2 = [&](float4 uv, float4 decal, float4 pivotRep = float4(0.f, 0.f, 1.f, 1.f),
                  float4 offLen = float4(0.f, 0.f, 1.f, 1.f), float rot = 0.f) {
        return make(4, uv, float4(rot), decal, pivotRep, offLen);
    };
    const float pi = 3.14159265f;
    // The decal test sees the coordinate before wrapping: u = 1.2 with repeat comes out as 0.2 but
    // still has w = -2, the invalid mark. With -2 repetitions, u = 2 becomes -4 and clamps to -2,
    // while u = -1.5 becomes 3 and clamps to 0. Rotation order matters in 3D: with modes (0, 1,
    // 2), (1, 0, 0) turns about Y into (0, 0, -1) and then about X into (0, 1, 0); with modes (2,
    // 1, 0) X acts first, changes nothing, and the result stays (0, 0, -1).
    const std::vector<Expect> table = {
        // Default operands: the identity, w carried.
        {p2(float4(0.3f, 0.7f, 5.f, 0.25f), kZero), float4(0.3f, 0.7f, 0.f, 0.25f), 4, 1e-6f},
        {p2(float4(-3.f, 9.f, 5.f, 1.f), kZero, float4(0.4f, 0.8f, 1.f, 1.f)), float4(-3.f, 9.f, 0.f, 1.f), 4, 1e-5f},
        // Decal: outside [0, 1] marks the UV invalid whatever the wrap; 0 and 1 stay valid.
        {p2(float4(1.2f, 0.5f, 0.f, 1.f), float4(1.f, 0.f, 0.f, 0.f)), float4(1.2f, 0.5f, 0.f, -2.f), 4, 1e-6f},
        {p2(float4(1.2f, 0.5f, 0.f, 1.f), float4(1.f, 0.f, 2.f, 0.f)), float4(0.2f, 0.5f, 0.f, -2.f), 4, 1e-5f},
        {p2(float4(1.f, 0.f, 0.f, 1.f), float4(1.f, 1.f, 0.f, 0.f)), float4(1.f, 0.f, 0.f, 1.f), 4, 0.f},
        {p2(float4(0.5f, -0.1f, 0.f, 1.f), float4(0.f, 1.f, 0.f, 0.f)), float4(0.5f, -0.1f, 0.f, -2.f), 4, 1e-6f},
        // Repeat and mirror.
        {p2(float4(1.25f, -0.25f, 0.f, 0.f), float4(0.f, 0.f, 2.f, 2.f)), float4(0.25f, 0.75f, 0.f, 0.f), 4, 1e-6f},
        {p2(float4(1.25f, 2.25f, 0.f, 0.f), float4(0.f, 0.f, 3.f, 3.f)), float4(0.75f, 0.25f, 0.f, 0.f), 4, 1e-6f},
        {p2(float4(-0.25f, -1.25f, 0.f, 0.f), float4(0.f, 0.f, 3.f, 3.f)), float4(0.25f, 0.75f, 0.f, 0.f), 4, 1e-6f},
        // Clamp: into [0, rep], or [rep, 0] for negative repetitions (which also scale the UV).
        {p2(float4(1.5f, -0.5f, 0.f, 0.f), float4(0.f, 0.f, 1.f, 1.f)), float4(1.f, 0.f, 0.f, 0.f), 4, 0.f},
        {p2(float4(0.25f, 0.5f, 0.f, 0.f), float4(0.f, 0.f, 1.f, 0.f), float4(0.f, 0.f, -2.f, 1.f)),
         float4(-0.5f, 0.5f, 0.f, 0.f), 4, 1e-6f},
        {p2(float4(2.f, 0.5f, 0.f, 0.f), float4(0.f, 0.f, 1.f, 0.f), float4(0.f, 0.f, -2.f, 1.f)),
         float4(-2.f, 0.5f, 0.f, 0.f), 4, 1e-6f},
        {p2(float4(-1.5f, 0.5f, 0.f, 0.f), float4(0.f, 0.f, 1.f, 0.f), float4(0.f, 0.f, -2.f, 1.f)),
         float4(0.f, 0.5f, 0.f, 0.f), 4, 1e-6f},
        // Offset shifts u down and v up; length 2 halves the UV about the origin.
        {p2(float4(0.5f, 0.5f, 0.f, 0.f), kZero, float4(0.f, 0.f, 1.f, 1.f), float4(0.25f, 0.125f, 1.f, 1.f)),
         float4(0.25f, 0.625f, 0.f, 0.f), 4, 1e-6f},
        // Half a turn about the pivot (0.5, 0.5).
        {p2(float4(0.25f, 0.75f, 0.f, 0.f), kZero, float4(0.5f, 0.5f, 1.f, 1.f), len1, pi),
         float4(0.75f, 0.25f, 0.f, 0.f), 4, 1e-5f},
        // 3D placement: disabled returns the input; translation; Z first, then Y, then X.
        {make(5, float4(1.f, 2.f, 3.f, 4.f), float4(9.f), float4(1.f), float4(2.f), float4(7.f), float4(1.f, 0.f, 0.f, 0.f)),
         float4(1.f, 2.f, 3.f, 4.f), 4, 0.f},
        {make(5, float4(1.f, 2.f, 3.f, 4.f), float4(0.f, 1.f, 0.f, 0.f), kZero, kOne, float4(1.f, 2.f, 3.f, 0.5f),
              float4(0.f, 1.f, 2.f, 1.f)),
         float4(2.f, 4.f, 6.f, 0.5f), 4, 1e-6f},
        {make(5, float4(1.f, 0.f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f), float4(pi / 2, -pi / 2, 0.f, 0.f), kOne, kZero,
              float4(0.f, 1.f, 2.f, 1.f)),
         float4(0.f, 1.f, 0.f, 0.f), 3, 1e-5f},
        {make(5, float4(1.f, 0.f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f), float4(pi / 2, -pi / 2, 0.f, 0.f), kOne, kZero,
              float4(2.f, 1.f, 0.f, 1.f)),
         float4(0.f, 0.f, -1.f, 0.f), 3, 1e-5f},
        // Mode lanes outside 0..2 pick the nearest rotation instead of reading past the three.
        {make(5, float4(1.f, 0.f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f), float4(pi / 2, -pi / 2, 0.f, 0.f), kOne, kZero,
              float4(5.f, 1.f, 0.f, 1.f)),
         float4(0.f, 0.f, -1.f, 0.f), 3, 1e-5f},
        // Scale acts before the rotation.
        {make(5, float4(1.f, 1.f, 0.f, 0.f), float4(0.f, 1.f, 0.f, 0.f), float4(0.f, 0.f, pi / 2, 0.f),
              float4(2.f, 1.f, 1.f, 0.f), kZero, float4(0.f, 1.f, 2.f, 1.f)),
         float4(-1.f, 2.f, 0.f, 0.f), 3, 1e-5f},
    };
    checkTable(table, DataSet());
}

TEST(UvReprojection, DocumentedValuesOnBothBuilds)
{
    // In the rows below, rmfc carries the repeat, mirror and flip switches and then the corner
    // count, while rr carries the rotation in x and the repeat count in z. Trace for mode 3 at
    // (0.6, 0.8), whose plain result is 0.6: mirror gives 1 - |2 * 0.6 - 1| = 0.8, repeat by 2
    // gives 1.2 and flip gives 1 - 0.6 = 0.4.
    auto rp = [](float2 uv, float4 rmfc, float4 rr, float mode) {
        return make(6, float4(uv.x, uv.y, 0.f, 0.f), rmfc, rr, float4(mode));
    };
    const std::vector<Expect> table = {
        {rp({0.3f, 0.7f}, kZero, kZero, 0.f), float4(0.3f, 0.7f, 0.f, 0.f), 2, 1e-6f},
        {rp({0.5f, 0.25f}, kZero, kZero, 1.f), float4(0.f, 0.75f, 0.f, 0.f), 2, 1e-6f},
        {rp({0.75f, 0.5f}, kZero, kZero, 2.f), float4(0.5f, 1.f, 0.f, 0.f), 2, 1e-6f},
        {rp({0.6f, 0.8f}, kZero, kZero, 3.f), float4(0.6f, 1.f, 0.f, 0.f), 2, 1e-5f},
        {rp({0.6f, 0.8f}, float4(0.f, 1.f, 0.f, 0.f), kZero, 3.f), float4(0.8f, 1.f, 0.f, 0.f), 2, 1e-5f},
        {rp({0.6f, 0.8f}, float4(1.f, 0.f, 0.f, 0.f), float4(0.f, 0.f, 2.f, 0.f), 3.f), float4(1.2f, 1.f, 0.f, 0.f), 2,
         1e-5f},
        {rp({0.6f, 0.8f}, float4(0.f, 0.f, 1.f, 0.f), kZero, 3.f), float4(0.4f, 1.f, 0.f, 0.f), 2, 1e-5f},
        // Star inverts the flip flag.
        {rp({0.5f, 0.5f}, float4(0.f, 0.f, 1.f, 0.f), kZero, 4.f), float4(1.41421356f, 1.f, 0.f, 0.f), 2, 1e-6f},
        {rp({0.5f, 0.5f}, kZero, kZero, 4.f), float4(-0.41421356f, 1.f, 0.f, 0.f), 2, 1e-5f},
        // n-angle without corners: (2 length, angle / 2 pi) after the exchange.
        {rp({0.5f, 1.f}, kZero, kZero, 5.f), float4(1.f, 0.5f, 0.f, 0.f), 2, 1e-6f},
        // Four corners at a corner direction keep the radius, between corners it grows.
        {rp({0.5f, 1.f}, float4(0.f, 0.f, 0.f, 4.f), kZero, 5.f), float4(1.f, 0.5f, 0.f, 0.f), 2, 1e-5f},
        // Unknown mode: the centred point, exchanged.
        {rp({0.75f, 0.5f}, kZero, kZero, 9.f), float4(0.f, 0.75f, 0.f, 0.f), 2, 1e-6f},
        // Rotation by a quarter turn (the inverse rotation is applied).
        {rp({0.75f, 0.5f}, kZero, float4(3.14159265f / 2, 0.f, 0.f, 0.f), 0.f), float4(0.5f, 0.25f, 0.f, 0.f), 2,
         1e-5f},
    };
    checkTable(table, DataSet());
}

TEST(UvProjection, DocumentedValuesOnBothBuilds)
{
    const float4 k1(0.f, 0.f, 1.f, 1.f);
    const float4 p(0.2f, 0.4f, 0.6f, 0.f);
    // The first operand is an offset (x, y) and a scale (z, w), applied as (uv - offset) * scale.
    // Cubic with normal +x gives u = 0.5 + 0.6 / 2 = 0.8 and v = 0.5 - 0.4 / 2 = 0.3; offset 0.25
    // and scale (2, -1) turn that into (1.1, -0.3), without wrapping. The spherical u does wrap:
    // 0.75 - 0.8 = -0.05 becomes 0.95.
    const std::vector<Expect> table = {
        {make(7, k1, float4(0.f, 1.f, 0.f, 0.3f)), float4(0.25f, -0.5f, 0.f, 0.3f), 4, 1e-3f},
        {make(7, k1, float4(0.f, -1.f, 0.f, 0.f)), float4(0.25f, 0.5f, 0.f, 0.f), 4, 1e-3f},
        {make(7, k1, float4(1.f, 0.f, 0.f, 0.f)), float4(0.f, 0.f, 0.f, 0.f), 4, 1e-6f},
        {make(7, k1, float4(0.f, 0.f, -1.f, 0.f)), float4(0.75f, 0.f, 0.f, 0.f), 4, 1e-4f},
        {make(7, float4(0.8f, 0.f, 1.f, 1.f), float4(0.f, 0.f, -1.f, 0.f)), float4(0.95f, 0.f, 0.f, 0.f), 4, 1e-4f},
        {make(7, float4(0.f, 0.f, -1.f, 2.f), float4(0.f, 0.f, 1.f, 0.f)), float4(0.75f, 0.f, 0.f, 0.f), 4, 1e-4f},
        {make(8, k1, float4(1.f, 0.5f, 0.f, 0.7f)), float4(0.f, -0.25f, 0.f, 0.7f), 4, 1e-6f},
        {make(8, float4(0.f, 0.5f, 2.f, 2.f), float4(0.f, 1.f, 1.f, 0.f)), float4(0.5f, -2.f, 0.f, 0.f), 4, 1e-4f},
        {make(9, k1, float4(1.f, 0.f, 0.f, 0.f)), float4(0.75f, 0.5f, 0.f, 0.f), 4, 1e-6f},
        {make(9, k1, float4(0.f, 1.f, 0.f, 0.f)), float4(0.5f, 0.5f, 0.f, 0.f), 4, 1e-3f},
        // Cubic: the face follows the largest normal component; ties go to y, then z.
        {make(10, k1, p, float4(1.f, 0.f, 0.f, 0.f)), float4(0.8f, 0.3f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(-1.f, 0.f, 0.f, 0.f)), float4(0.2f, 0.3f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(0.f, -1.f, 0.f, 0.f)), float4(0.6f, 0.8f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(0.f, 1.f, 0.f, 0.f)), float4(0.6f, 0.2f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(0.f, 0.f, 1.f, 0.f)), float4(0.4f, 0.3f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(0.f, 0.f, -1.f, 0.f)), float4(0.6f, 0.3f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(1.f, 1.f, 0.f, 0.f)), float4(0.6f, 0.2f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(1.f, 1.f, 1.f, 0.f)), float4(0.4f, 0.3f, 0.f, 0.f), 4, 1e-6f},
        {make(10, k1, p, float4(1.f, 0.f, -1.f, 0.f)), float4(0.6f, 0.3f, 0.f, 0.f), 4, 1e-6f},
        {make(10, float4(0.25f, 0.f, 2.f, -1.f), p, float4(1.f, 0.f, 0.f, 0.f)), float4(1.1f, -0.3f, 0.f, 0.f), 4,
         1e-6f},
    };
    checkTable(table, DataSet());
}

namespace
{
// Two-knot ramp from black (alpha 0) to white (alpha 1) with one interpolation type and bias.
std::vector<Knot> twoKnots(int type, float bias)
{
    // All four lanes run from 0 to 1, alpha included, so the colour returned is the interpolation
    // weight itself and a test can expect the same number in each lane. Only the first knot takes
    // the bias under test.
    return {{float4(0.f), 0.f, bias, type}, {float4(1.f), 1.f, 0.5f, type}};
}
}  // namespace

TEST(Gradient, RampInterpolationsOnBothBuilds)
{
    DataSet data;
    const float4 red(1.f, 0.f, 0.f, 1.f), green(0.f, 1.f, 0.f, 0.5f), blue(0.f, 0.f, 1.f, 1.f);
    // Alpha is interpolated like the colours: halfway between red (alpha 1) and green (alpha 0.5)
    // the expected colour is (0.5, 0.5, 0, 0.75).
    const int rgb = data.add(knotBuffer({{red, 0.f, 0.5f, 4}, {green, 0.5f, 0.5f, 4}, {blue, 1.f, 0.5f, 4}}));
    const int empty = data.add(knotBuffer({}));
    // The spline through 0, 1, 1, 0 rises above its knots: at the middle it is (-0 + 9 + 9 - 0) /
    // 16 = 1.125. This buffer has a cap of 2, which lets the value through; the next has the same
    // knots and a cap of 1, which cuts it to 1.
    const int overshoot = data.add(knotBuffer(
        {{float4(0.f), 0.f, 0.5f, 0}, {float4(1.f), 1.f / 3, 0.5f, 0}, {float4(1.f), 2.f / 3, 0.5f, 0}, {float4(0.f), 1.f, 0.5f, 0}},
        2.f));
    const int capped = data.add(knotBuffer(
        {{float4(0.f), 0.f, 0.5f, 0}, {float4(1.f), 1.f / 3, 0.5f, 0}, {float4(1.f), 2.f / 3, 0.5f, 0}, {float4(0.f), 1.f, 0.5f, 0}},
        1.f));
    // Two knots at one position leave a segment of length 0. A lookup at 0.3 lies past both and
    // has to return the last knot, without dividing by that length.
    const int flat = data.add(knotBuffer({{red, 0.2f, 0.5f, 4}, {green, 0.2f, 0.5f, 4}}));
    // grey goes into the second lane and selects the result when there is no ramp to read: the
    // rows expect white with it and zero without it, both for an empty buffer and for id -1.
    auto at = [](int id, float pos, bool grey = false) {
        return make(13, float4(pos, grey ? 1.f : 0.f, 0.f, 0.f), kZero, kZero, kZero, kZero, float4(float(id)));
    };
    std::vector<Expect> table = {
        {at(rgb, -0.5f), red, 4, 0.f},
        {at(rgb, 0.f), red, 4, 0.f},
        {at(rgb, 1.5f), blue, 4, 0.f},
        {at(rgb, 1.f), blue, 4, 0.f},
        {at(rgb, 0.25f), float4(0.5f, 0.5f, 0.f, 0.75f), 4, 1e-6f},
        {at(rgb, 0.75f), float4(0.f, 0.5f, 0.5f, 0.75f), 4, 1e-6f},
        {at(rgb, 0.5f), green, 4, 1e-6f},
        {at(rgb, nanf()), kZero, 4, 0.f},
        {at(empty, 0.5f), kZero, 4, 0.f},
        {at(empty, 0.5f, true), kOne, 4, 0.f},
        {at(-1, 0.5f, true), kOne, 4, 0.f},
        {at(overshoot, 0.5f), float4(1.125f), 4, 1e-6f},
        {at(capped, 0.5f), kOne, 4, 0.f},
        {at(flat, 0.3f), green, 4, 0.f},
    };
    struct Mix
    {
        int type;
        float bias, p, expected;
    };
    // Type 3 bends the line so that it passes 0.5 at the bias: below it the weight is 0.5 * p /
    // bias, so 0.125 with bias 0.25 gives 0.25. Bias 0 takes the upper part, 0.5 + 0.5 * 0.001 =
    // 0.5005, and must not divide by the bias. Type 2 at 0.25 is 3 * 0.0625 - 2 * 0.015625 =
    // 0.15625. Type 8 waits until the bias and then rises, (0.7 - 0.4) / 0.6 = 0.5. The unknown
    // type 42 keeps the first colour.
    const Mix mixes[] = {
        {4, 0.5f, 0.3f, 0.3f},           {3, 0.5f, 0.3f, 0.3f},         {3, 0.25f, 0.125f, 0.25f},
        {3, 0.f, 0.001f, 0.5005f},       {2, 0.5f, 0.25f, 0.15625f},    {5, 0.5f, 0.7f, 0.f},
        {6, 0.5f, 0.5f, 0.62013f},       {7, 0.5f, 0.5f, 0.37987f},     {6, 0.5f, 0.9999999f, 1.f},
        {8, 0.4f, 0.3f, 0.f},            {8, 0.4f, 0.7f, 0.5f},         {1, 0.5f, 0.5f, 0.5f},
        {1, 0.f, 0.5f, 0.78125f},         {0, 0.5f, 0.5f, 0.5f},         {42, 0.5f, 0.5f, 0.f},
    };
    // Each mix gets its own buffer. They are all added before checkTable runs, because deviceRun
    // copies the data set once per call.
    for (const Mix& m : mixes)
        table.push_back({at(data.add(knotBuffer(twoKnots(m.type, m.bias))), m.p), float4(m.expected), 4, 2e-5f});
    checkTable(table, data);
}

TEST(Gradient, ShaderTypesOnBothBuilds)
{
    DataSet data;
    const std::vector<Knot> ramp = twoKnots(4, 0.5f);
    // Every shader made here shares the black-to-white linear ramp, so the colour returned is the
    // ramp position that the gradient type computed.
    auto shader = [&](int type, float sinA = 0.f, float cosA = 1.f) {
        ShaderHeader h;
        h.type = type;
        h.sinAngle = sinA;
        h.cosAngle = cosA;
        return data.add(shaderBuffer(h, ramp));
    };
    // The position (9, 9, 9) is a decoy that a 2D gradient has to ignore. The pos helper below
    // does the same with a UV of (0.9, 0.1) for the 3D gradients.
    auto uv = [](int id, float u, float v) {
        return make(11, float4(u, v, 0.f, 0.f), float4(9.f, 9.f, 9.f, 0.f), kZero, kZero, kZero, float4(float(id)));
    };
    auto pos = [](int id, float4 p) { return make(11, float4(0.9f, 0.1f, 0.f, 0.f), p, kZero, kZero, kZero, float4(float(id))); };
    // rotated turns the UV about the centre: (0.3, 0.2) lies at (-0.2, -0.3) from it, and u
    // becomes 0.5 + 0.3 = 0.8. collapsed has sine and cosine 0, which moves each point to the
    // centre and gives 0.5.
    const int u = shader(sh::GRADIENT_TYPE_2D_U), v = shader(sh::GRADIENT_TYPE_2D_V),
              diag = shader(sh::GRADIENT_TYPE_2D_DIAG), rad = shader(sh::GRADIENT_TYPE_2D_RAD),
              circ = shader(sh::GRADIENT_TYPE_2D_CIRC), box = shader(sh::GRADIENT_TYPE_2D_BOX),
              star = shader(sh::GRADIENT_TYPE_2D_STAR), rotated = shader(sh::GRADIENT_TYPE_2D_U, 1.f, 0.f),
              collapsed = shader(sh::GRADIENT_TYPE_2D_U, 0.f, 0.f), unknown = shader(1999);
    ShaderHeader h;
    h.type = sh::GRADIENT_TYPE_2D_FOUR_CORNER;
    const float4 red(1.f, 0.f, 0.f, 1.f), green(0.f, 1.f, 0.f, 1.f);
    // The two knots colour the corners (0, 0) and (1, 0); the corners without a knot count as
    // zero. The middle is the mean of the four, (0.25, 0.25, 0, 0.5), and coordinates outside the
    // square are clamped to it.
    const int corner = data.add(shaderBuffer(h, {{red, 0.f, 0.5f, 4}, {green, 1.f, 0.5f, 4}}));
    // h is reused from here on, so a field keeps its value until it is set again and the order of
    // these blocks matters. The point (1, 5, 5) lies halfway along the axis of length 2, and only
    // its x counts.
    h.type = sh::GRADIENT_TYPE_3D_LINEAR;
    h.end = float4(2.f, 0.f, 0.f, 0.f);
    const int linear3 = data.add(shaderBuffer(h, ramp));
    // Start and end coincide, so the axis has no length to divide by. The expected result is the
    // ramp at 0. The cylinder of radius 0 further down is the same kind of case, with zero
    // expected.
    h.end = float4(0.f);
    const int linearZero = data.add(shaderBuffer(h, ramp));
    h.type = sh::GRADIENT_TYPE_3D_CYLINDRICAL;
    h.end = float4(0.f, 1.f, 0.f, 0.f);
    h.radius = 2.f;
    const int cyl = data.add(shaderBuffer(h, ramp));
    h.radius = 0.f;
    const int cylZero = data.add(shaderBuffer(h, ramp));
    h.type = sh::GRADIENT_TYPE_3D_SPHERICAL;
    h.start = float4(1.f, 1.f, 1.f, 0.f);
    // (1, 1, 3) is 2 away from the start, and 2 / 4 gives 0.5. The row with position (1, 1, 1, 2)
    // expects 0.5 too: the w lane takes part in the distance, so callers must keep it at 0 for a
    // point.
    h.radius = 4.f;
    const int sph = data.add(shaderBuffer(h, ramp));
    ShaderHeader one;
    // The one-knot rows differ by path: function 11, through a shader buffer, is expected to
    // return the colour with alpha 0, while function 12, on a plain knot buffer, keeps the alpha
    // of 0.8.
    const int single = data.add(shaderBuffer(one, {{float4(0.2f, 0.4f, 0.6f, 0.8f), 0.f, 0.5f, 4}}));
    const int none = data.add(shaderBuffer(one, {}));
    const std::vector<Expect> table = {
        {uv(u, 0.3f, 0.9f), float4(0.3f), 4, 1e-6f},
        {uv(v, 0.3f, 0.9f), float4(0.1f), 4, 1e-5f},
        {uv(diag, 0.2f, 0.6f), float4(0.4f), 4, 1e-6f},
        {uv(rad, 0.75f, 0.5f), float4(0.f), 4, 1e-6f},
        {uv(rad, 0.5f, 0.75f), float4(0.25f), 4, 1e-3f},
        {uv(rad, 0.25f, 0.5f), float4(0.5f), 4, 1e-6f},
        {uv(rad, 0.5f, 0.25f), float4(0.75f), 4, 1e-3f},
        {uv(rad, 0.5f, 0.5f), float4(0.f), 4, 1e-6f},
        {uv(circ, 0.5f, 1.f), float4(0.70710678f), 4, 1e-6f},
        {uv(box, 0.6f, 0.8f), float4(0.6f), 4, 1e-6f},
        {uv(star, 0.5f, 0.5f), float4(1.f), 4, 1e-6f},
        {uv(star, 0.f, 0.f), float4(0.f), 4, 1e-6f},
        {uv(rotated, 0.3f, 0.2f), float4(0.8f), 4, 1e-6f},
        {uv(collapsed, 0.9f, 0.1f), float4(0.5f), 4, 1e-6f},
        {uv(unknown, 0.9f, 0.1f), float4(0.f), 4, 0.f},
        {uv(corner, 0.f, 0.f), red, 4, 0.f},
        {uv(corner, 1.f, 0.f), green, 4, 0.f},
        {uv(corner, 0.5f, 1.f), kZero, 4, 0.f},
        {uv(corner, -1.f, 2.f), kZero, 4, 0.f},
        {uv(corner, 0.5f, 0.5f), float4(0.25f, 0.25f, 0.f, 0.5f), 4, 1e-6f},
        {pos(linear3, float4(1.f, 5.f, 5.f, 0.f)), float4(0.5f), 4, 1e-6f},
        {pos(linear3, float4(-1.f, 0.f, 0.f, 0.f)), float4(0.f), 4, 0.f},
        {pos(linearZero, float4(1.f, 5.f, 5.f, 0.f)), float4(0.f), 4, 0.f},
        {pos(cyl, float4(1.f, 7.f, 0.f, 0.f)), float4(0.5f), 4, 1e-6f},
        {pos(cylZero, float4(1.f, 7.f, 0.f, 0.f)), kZero, 4, 0.f},
        {pos(sph, float4(1.f, 1.f, 3.f, 0.f)), float4(0.5f), 4, 1e-6f},
        {pos(sph, float4(1.f, 1.f, 1.f, 2.f)), float4(0.5f), 4, 1e-6f},
        {uv(single, 0.5f, 0.5f), float4(0.2f, 0.4f, 0.6f, 0.f), 4, 0.f},
        {uv(none, 0.5f, 0.5f), kZero, 4, 0.f},
        {make(12, float4(0.5f, 0.f, 0.f, 0.f), kZero, kZero, kZero, kZero, float4(float(data.add(knotBuffer({{float4(0.2f, 0.4f, 0.6f, 0.8f), 0.f, 0.5f, 4}}))))),
         float4(0.2f, 0.4f, 0.6f, 0.8f), 4, 0.f},
        {make(12, float4(0.25f, 0.f, 0.f, 0.f), kZero, kZero, kZero, kZero, float4(float(data.add(knotBuffer(ramp))))),
         float4(0.25f), 4, 1e-6f},
    };
    checkTable(table, data);
}

TEST(Gradient, MalformedBuffersAreTreatedAsNoData)
{
    DataSet data;
    const std::vector<Knot> ramp = twoKnots(4, 0.5f);
    // Each buffer starts out valid and has one field damaged, so a wrong result points at the
    // check for that field. Here the count claims a million knots where two are stored.
    std::vector<uint8_t> tooMany = knotBuffer(ramp);
    put(tooMany, 8, int32_t(1000000));
    std::vector<uint8_t> badOffset = knotBuffer(ramp);
    put(badOffset, 0, int32_t(-64));
    std::vector<uint8_t> unaligned = knotBuffer(ramp);
    // The offset lies inside the buffer but is not a multiple of 4, so the knots could not be read
    // as aligned words.
    put(unaligned, 0, int32_t(13));
    std::vector<uint8_t> pastEnd = knotBuffer(ramp);
    put(pastEnd, 0, int32_t(1 << 30));
    std::vector<uint8_t> negative = knotBuffer(ramp);
    put(negative, 8, int32_t(-3));
    const std::vector<uint8_t> shortBuffer = {1, 2, 3, 4, 5, 6};
    ShaderHeader h;
    std::vector<uint8_t> shaderTooMany = shaderBuffer(h, ramp);
    // Byte 16 is the knot count of the shader header. The largest int multiplied by the knot size
    // overflows 32 bits, so a size check that multiplies in int could wrap around and accept it.
    put(shaderTooMany, 16, int32_t(0x7fffffff));
    std::vector<uint8_t> shaderTruncated = shaderBuffer(h, ramp);
    // 60 bytes end inside the 76-byte header, so not even the fields before the knots are
    // complete.
    shaderTruncated.resize(60);
    const int ids[] = {data.add(tooMany), data.add(badOffset), data.add(unaligned), data.add(pastEnd),
                       data.add(negative), data.add(shortBuffer), -1, -7};
    const int shaderIds[] = {data.add(shaderTooMany), data.add(shaderTruncated), data.add(shortBuffer), -1};
    std::vector<Expect> table;
    for (int id : ids)
    {
        table.push_back({make(12, float4(0.5f), kZero, kZero, kZero, kZero, float4(float(id))), kZero, 4, 0.f});
        // The ray meets the normal head on, so an intact ramp would be read at its white end. The
        // expected zero therefore shows that no ramp was used, which a ray giving position 0 could
        // not show.
        table.push_back(
            {make(14, kZero, float4(2005.f, 0.f, 0.f, 0.f), float4(0.f, 0.f, -1.f, 0.f), float4(0.f, 0.f, 1.f, 0.f),
                  float4(0.f, 0.f, 1.f, 0.f), float4(float(id))),
             kZero, 4, 0.f});
    }
    for (int id : shaderIds)
        table.push_back({make(11, float4(0.5f), kZero, kZero, kZero, kZero, float4(float(id))), kZero, 4, 0.f});
    checkTable(table, data);
}

TEST(FresnelNode, RenderTypesOnBothBuilds)
{
    DataSet data;
    const int ramp = data.add(knotBuffer(twoKnots(4, 0.5f)));
    const int empty = data.add(knotBuffer({}));
    const float4 up(0.f, 0.f, 1.f, 0.f), down(0.f, 0.f, -1.f, 0.f), grazing(1.f, 0.f, 0.f, 0.f),
        slanted(0.f, -0.6f, -0.8f, 0.f), slantedBack(0.f, -0.6f, 0.8f, 0.f);
    // id -2 stands for the shared ramp. It cannot be -1, because rows pass -1 on purpose to mean
    // no data. In flags, 1 takes the given Fresnel value as it is, and 3 returns one minus it,
    // alpha included: 0.04 becomes 0.96 and alpha 1 becomes 0. Flag 2 without 1 changes nothing.
    auto fr = [&](float type, float flags, float4 in, int id = -2, float4 value = kZero, float4 n = float4(0.f, 0.f, 1.f, 0.f)) {
        return make(14, value, float4(type, flags, 0.f, 0.f), in, up, n, float4(float(id == -2 ? ramp : id)));
    };
    const float4 f(0.04f, 0.04f, 0.04f, 1.f);
    // The ramp position is the size of the cosine between ray and n, 0.8 for the slanted rays.
    // Which side is hit follows from the up vector instead. The row with the tilted normal
    // separates the two: up gives exactly 0, the front side, while n gives 0.6, the ramp position.
    // Types 2001 to 2004 use the ramp on one side and a fixed black or white on the other; 2005
    // uses it on both, and 2000 and 2006 give white.
    const std::vector<Expect> table = {
        {fr(2005.f, 1.f, down, -2, f), f, 4, 0.f},
        {fr(2005.f, 3.f, down, -2, f), float4(0.96f, 0.96f, 0.96f, 0.f), 4, 1e-6f},
        {fr(0.f, 1.f, down, -1, f), f, 4, 0.f},
        {fr(2005.f, 0.f, down), kOne, 4, 0.f},
        {fr(2005.f, 0.f, grazing), kZero, 4, 0.f},
        {fr(2005.f, 0.f, slanted), float4(0.8f), 4, 1e-6f},
        {fr(2005.f, 0.f, slantedBack), float4(0.8f), 4, 1e-6f},
        {fr(2005.f, 2.f, slanted), float4(0.8f), 4, 1e-6f},
        {fr(2001.f, 0.f, slanted), float4(0.8f), 4, 1e-6f},
        {fr(2001.f, 0.f, slantedBack), kZero, 4, 0.f},
        {fr(2002.f, 0.f, slantedBack), kOne, 4, 0.f},
        {fr(2003.f, 0.f, slanted), kZero, 4, 0.f},
        {fr(2003.f, 0.f, slantedBack), float4(0.8f), 4, 1e-6f},
        {fr(2004.f, 0.f, slanted), kOne, 4, 0.f},
        {fr(2004.f, 0.f, slantedBack), float4(0.8f), 4, 1e-6f},
        {fr(2000.f, 0.f, slanted), kOne, 4, 0.f},
        {fr(2006.f, 0.f, slantedBack), kOne, 4, 0.f},
        // g exactly 0 is the front side.
        {fr(2001.f, 0.f, grazing, -2, kZero, float4(0.6f, 0.f, 0.8f, 0.f)), float4(0.6f), 4, 1e-6f},
        {fr(2005.f, 0.f, slanted, empty), kZero, 4, 0.f},
        {fr(2005.f, 0.f, slanted, -1), kZero, 4, 0.f},
        {fr(2002.f, 0.f, slantedBack, -1), kOne, 4, 0.f},
    };
    checkTable(table, data);
}

TEST(NodeFunctions, HostAndDeviceAgreeOverSweeps)
{
    DataSet data;
    // The nine knots use the interpolation types 0 to 8 once each, so one walk along the ramp
    // crosses the types next to different neighbours. The cap of 0.95 lies below the largest knot
    // colour, so the clamp takes part too.
    const int ramp = data.add(knotBuffer({{float4(0.1f, 0.2f, 0.3f, 1.f), 0.f, 0.3f, 0},
                                          {float4(0.9f, 0.1f, 0.5f, 0.5f), 0.2f, 0.7f, 1},
                                          {float4(0.2f, 0.8f, 0.1f, 0.f), 0.4f, 0.5f, 2},
                                          {float4(0.5f, 0.5f, 0.9f, 1.f), 0.5f, 0.2f, 3},
                                          {float4(0.f, 0.3f, 0.6f, 0.7f), 0.6f, 0.5f, 5},
                                          {float4(1.f, 0.f, 0.f, 1.f), 0.7f, 0.5f, 6},
                                          {float4(0.f, 1.f, 0.f, 1.f), 0.8f, 0.5f, 7},
                                          {float4(0.f, 0.f, 1.f, 1.f), 0.9f, 0.6f, 8},
                                          {float4(1.f, 1.f, 1.f, 1.f), 1.f, 0.5f, 4}},
                                         0.95f));
    std::vector<int> shaders;
    // The range reaches past the types named in the tests above, so unknown types must agree
    // between the builds as well. The rotation is 30 degrees, and odd types get the lowest flag
    // bit.
    for (int type = 2000; type <= 2010; type++)
    {
        ShaderHeader h;
        h.type = type;
        h.start = float4(0.1f, -0.2f, 0.3f, 0.f);
        h.end = float4(1.f, 2.f, -1.f, 0.f);
        h.radius = 1.5f;
        h.sinAngle = 0.5f;
        h.cosAngle = 0.8660254f;
        h.flags = type & 1;
        shaders.push_back(data.add(shaderBuffer(h, {{float4(0.1f, 0.2f, 0.3f, 1.f), 0.f, 0.3f, 0},
                                                    {float4(0.9f, 0.1f, 0.5f, 0.5f), 0.4f, 0.7f, 1},
                                                    {float4(0.2f, 0.8f, 0.1f, 0.f), 0.6f, 0.5f, 2},
                                                    {float4(0.5f, 0.5f, 0.9f, 1.f), 1.f, 0.2f, 3}})));
    }
    // Two lists, because cells are compared in their first lane only while the other cases are
    // compared in all four.
    std::vector<Case> exact, cells;
    const float procTypes[] = {float(NODE_NOISE2D_TEXTURE), float(NODE_CHECKER_TEXTURE), float(NODE_DOT_TEXTURE)};
    for (int i = 0; i < 40; i++)
    {
        // s runs from -3.1 to about 3.65 and t from 1.7 to about -1.85, so both change sign within
        // the sweep and truncation, wrapping and quadrant choices are met on either side of zero.
        const float s = float(i) * 0.173f - 3.1f, t = float(i) * -0.091f + 1.7f;
        const float4 a(s, t, 0.37f * s - t, 0.5f * t);
        const float4 b(t, 0.3f * s, s * t, 1.f);
        const float4 n = normalize3(float4(0.3f, s, 1.f + t * t, 0.f));
        for (float type : procTypes)
        {
            exact.push_back(make(2, a, float4(type, 0.5f + 0.1f * float(i % 5), 0.f, 0.f)));
            // Function 3 takes procedural types as negative ids, hence the minus sign; a positive
            // id would mean an image texture and leave the normal as it was. The three bits of i
            // run through the eight flip combinations.
            exact.push_back(make(3, n, float4(1.f, 0.2f, 0.1f, 0.f), float4(0.1f, 1.f, 0.3f, 0.f),
                                 float4(-type, s * 0.1f, t * 0.1f, 0.7f), float4(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), 0.f)));
        }
        // The cell hash is not reproducible across builds (a rounding of its argument moves it
        // by a large fraction), so cells are compared without jitter and by distance only.
        cells.push_back(make(1, float4(s * 0.07f, t * 0.05f, 0.f, 0.f), float4(0.f, 20.f, 0.f, 0.f)));
        cells.push_back(make(1, float4(s, t, 0.f, 0.f), float4(0.f, 1.f + float(i % 4), 0.f, 0.f)));
        // i % 4 and (i / 4) % 4 pair each wrap mode of u with each of v within 16 steps. The
        // repetitions are positive in u and negative in v, so clamping is compared for both
        // directions of the range.
        exact.push_back(make(4, a, float4(0.3f * s), float4(float(i & 1), float((i >> 1) & 1), float(i % 4), float((i / 4) % 4)),
                             float4(0.2f, 0.7f, 1.f + 0.5f * float(i % 3), -1.5f), float4(0.1f * s, -0.2f, 0.5f, 2.f)));
        // The mode lanes step through the orders (0, 1, 2), (1, 2, 0) and (2, 0, 1), with three
        // different angles, so a mixed-up axis changes the result.
        exact.push_back(make(5, a, float4(0.1f, 0.2f, 0.3f, 0.4f), float4(s, t, 0.5f * s, 0.f), float4(1.f, 2.f, 0.5f, 0.f),
                             b, float4(float(i % 3), float((i + 1) % 3), float((i + 2) % 3), 1.f)));
        // Two corners put the n-angle scale at 1 / cos(pi / 2), which no two builds agree on.
        exact.push_back(make(6, a, float4(float(i & 1), float((i >> 1) & 1), float((i >> 2) & 1), float(i % 6 == 2 ? 6 : i % 6)),
                             float4(0.1f * t, 0.f, 1.5f, 0.f), float4(float(i % 7))));
        for (int fn = 7; fn <= 10; fn++)
            exact.push_back(make(fn, float4(0.1f * s, 0.2f * t, i % 2 ? -1.f : 1.5f, 2.f), b, n));
        // Positions run from -0.1 to 1.07 and so pass both ends of the ramp, where the end colours
        // hold.
        exact.push_back(make(13, float4(0.03f * float(i) - 0.1f, 0.f, 0.f, 0.f), kZero, kZero, kZero, kZero,
                             float4(float(ramp))));
        exact.push_back(make(11, float4(0.05f * s + 0.5f, 0.05f * t + 0.5f, 0.f, 0.f), b, kZero, kZero, kZero,
                             float4(float(shaders[size_t(i) % shaders.size()]))));
        exact.push_back(make(14, a, float4(2001.f + float(i % 6), float(i % 4), 0.f, 0.f), n, float4(0.f, 0.3f, 0.9f, 0.f),
                             normalize3(float4(t, 0.2f, 1.f, 0.f)), float4(float(ramp))));
    }
    // The tolerances follow what each build promises: 2e-4 for the accurate one and a hundred
    // times that for the default build. The jitter-free cells get their own call, limited to the
    // distance in the first lane.
    checkAgreement(exact, data, 2e-4f);
    checkAgreement(cells, data, 1e-4f, DeviceBuild::Accurate, 1);
    // The default device build (fast sine, cosine and arc tangent) stays close as well.
    checkAgreement(exact, data, 2e-2f, DeviceBuild::Default);
}

TEST(Gradient, TurbulenceDisplacesTheUvOnBothBuilds)
{
    DataSet data;
    const std::vector<Knot> ramp = twoKnots(4, 0.5f);
    Turbulence t;
    t.strength = 1.f;
    ShaderHeader h;
    h.flags = GRADIENT_FLAG_ABSOLUTE;
    // The bytes are kept, unlike those of the other buffers, because the reference noise below
    // reads its tables from them and badTables is made from a copy.
    const std::vector<uint8_t> absolute2d = shaderBuffer(h, ramp, t);
    const int idAbsolute2d = data.add(absolute2d);
    h.flags = GRADIENT_FLAG_ABSOLUTE | GRADIENT_FLAG_3D;
    const int idAbsolute3d = data.add(shaderBuffer(h, ramp, t));
    // From here the turbulence is relative, with a fractional octave count. There is no simple
    // reference value for these buffers, so they go into the sweep, which compares only host with
    // device.
    h.flags = 0;
    t.strength = 0.3f;
    t.octaves = 2.5f;
    const int idRelative2d = data.add(shaderBuffer(h, ramp, t));
    h.flags = GRADIENT_FLAG_3D;
    h.type = sh::GRADIENT_TYPE_3D_SPHERICAL;
    h.radius = 3.f;
    const int idRelative3d = data.add(shaderBuffer(h, ramp, t));
    // Tables outside the buffer: turbulence is off.
    std::vector<uint8_t> badTables = absolute2d;
    // Byte 4 is the offset of the permutation table. Only 100 bytes remain behind the new offset,
    // far fewer than 2048 entries of 2 bytes need. The rows for this buffer expect the plain u
    // coordinate.
    put(badTables, 4, int32_t(int(absolute2d.size()) - 100));
    const int idBadTables = data.add(badTables);

    // The reference: the noise library's own turbulence over the same tables.
    sh::GradientShader gs;
    // Both are ASSERT because the loop below uses the tables in gs. A strength still above 0 also
    // shows that the tables were accepted, since unusable ones turn the turbulence off.
    ASSERT_TRUE(sh::InitGradientShaderParameters(absolute2d.data(), int(absolute2d.size()), &gs));
    ASSERT_GT(gs._turbulence, 0.f);
    std::vector<Expect> table;
    std::vector<Case> sweep;
    for (int i = 0; i < 12; i++)
    {
        const float4 uv(0.1f + 0.07f * float(i), 0.9f - 0.05f * float(i), 0.f, 0.f);
        const float4 p(1.5f - 0.3f * float(i), 0.2f * float(i), 0.7f, 0.f);
        // With absolute turbulence of strength 1 the ramp position is the noise of the driving
        // point: the UV in 2D, the undistorted position in 3D.
        const float r2 = sh::Turbulence(uv * 5.f, 3.f, true, gs._permutationTable, gs._noiseGradient3dTable, nullptr,
                                        nullptr, nullptr, false);
        const float r3 = sh::Turbulence(p * 5.f, 3.f, true, gs._permutationTable, gs._noiseGradient3dTable, nullptr,
                                        nullptr, nullptr, false);
        // The reference is clamped to [0, 1] because the ramp holds its end colours outside that
        // range, and on the black-to-white ramp the colour equals the position.
        table.push_back({make(11, uv, p, kZero, kZero, kZero, float4(float(idAbsolute2d))),
                         float4(std::fmin(std::fmax(r2, 0.f), 1.f)), 4, 1e-4f});
        table.push_back({make(11, uv, p, kZero, kZero, kZero, float4(float(idAbsolute3d))),
                         float4(std::fmin(std::fmax(r3, 0.f), 1.f)), 4, 1e-4f});
        table.push_back({make(11, uv, p, kZero, kZero, kZero, float4(float(idBadTables))),
                         float4(uv.x), 4, 1e-6f});
        sweep.push_back(make(11, uv, p, kZero, kZero, kZero, float4(float(idRelative2d))));
        sweep.push_back(make(11, uv, p, kZero, kZero, kZero, float4(float(idRelative3d))));
    }
    checkTable(table, data);
    checkAgreement(sweep, data, 1e-4f);
}

TEST(Gradient, BufferCheckNamesTheFirstFault)
{
    const std::vector<Knot> ramp = twoKnots(4, 0.5f);
    const std::vector<uint8_t> knots = knotBuffer(ramp);
    std::vector<uint8_t> knotsTooMany = knots;
    // The count claims a third knot for which the buffer has no bytes, the smallest overrun
    // possible.
    put(knotsTooMany, 8, int32_t(3));
    ShaderHeader h;
    Turbulence t;
    t.strength = 0.5f;
    // Without turbulence the table offsets are 0 and no tables exist, yet the check must accept
    // the buffer: tables are required only when the strength is above 0.
    const std::vector<uint8_t> plain = shaderBuffer(h, ramp);
    const std::vector<uint8_t> noisy = shaderBuffer(h, ramp, t);
    std::vector<uint8_t> tablesPastEnd = noisy;
    // The gradient table is last in the buffer, so cutting 4 bytes truncates its final entry and
    // nothing else; header, knots and permutation stay intact.
    tablesPastEnd.resize(tablesPastEnd.size() - 4);
    std::vector<uint8_t> oddPermutation = noisy;
    // An odd offset cannot hold aligned 16-bit entries.
    put(oddPermutation, 4, int32_t(149));
    std::vector<uint8_t> badEntry = noisy;
    sh::GradientShaderParameters p;
    std::memcpy(&p, noisy.data(), sizeof(p));
    // 1024 is the first value above the permitted 0 to 1023. It sits in the middle of an otherwise
    // valid table, so it is found only if the entries themselves are examined, not just the
    // offsets and sizes.
    put(badEntry, size_t(p._offsetToPermutationTable) + 2 * 777, uint16_t(1024));
    std::vector<uint8_t> shortShader = plain;
    shortShader.resize(60);
    std::vector<uint8_t> shaderKnotsPastEnd = plain;
    // The knots would start 8 bytes before the end, which leaves no room for even one.
    put(shaderKnotsPastEnd, 0, int32_t(int(plain.size()) - 8));

    // Rows point to the byte vectors instead of copying them, so the vectors declared above must
    // outlive the loop. shader tells the check which of the two header layouts to expect.
    struct Row
    {
        const std::vector<uint8_t>* bytes;
        bool shader;
        int expected;
    };
    const std::vector<uint8_t> empty;
    const Row rows[] = {
        {&knots, false, GRADIENT_BUFFER_OK},
        {&knotsTooMany, false, GRADIENT_BUFFER_BAD_KNOTS},
        {&empty, false, GRADIENT_BUFFER_TOO_SHORT},
        {&plain, true, GRADIENT_BUFFER_OK},
        {&noisy, true, GRADIENT_BUFFER_OK},
        {&shortShader, true, GRADIENT_BUFFER_TOO_SHORT},
        {&shaderKnotsPastEnd, true, GRADIENT_BUFFER_BAD_KNOTS},
        {&tablesPastEnd, true, GRADIENT_BUFFER_BAD_TABLES},
        {&oddPermutation, true, GRADIENT_BUFFER_BAD_TABLES},
        {&badEntry, true, GRADIENT_BUFFER_BAD_PERMUTATION},
    };
    // An empty vector is passed as an explicit null with size 0, because data() may or may not be
    // null for one. The check must report it as too short without reading through the pointer.
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++)
        EXPECT_EQ(sh::GradientBufferCheck(rows[i].bytes->empty() ? nullptr : rows[i].bytes->data(),
                                          int(rows[i].bytes->size()), rows[i].shader),
                  rows[i].expected)
            << "row " << i;
}
