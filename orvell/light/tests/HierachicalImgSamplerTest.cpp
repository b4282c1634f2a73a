// The hierarchical image sampler: tree shape, masses, density against its samples, pool builds.
#include "EnvLightTestUtil.h"

#include <orvell/light/HierachicalImgSampler.h>

#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Orvell;
using namespace envtest;

namespace
{
// Takes over the reference that comes with a newly created texture and gives it back at scope end,
// so an early return from a fatal assertion still releases it. The pointer must not be null, and a
// copy of this object would release the same texture a second time.
struct TextureRef
{
    explicit TextureRef(TextureBase* t) : texture(t) {}
    ~TextureRef() { texture->release(); }
    TextureBase* texture;
};

// One expected texel rectangle, origin first and then size, so {2, 0, 3, 1} covers x 2..4 in row
// 0.
struct RectCase
{
    int ox, oy, nx, ny;
};

// Compares one of a node's two rectangle slots. An inner node keeps its children's rectangles in
// slots 0 and 1; a leaf keeps its own in slot 0.
void expectRect(const HierachicalImgSampler::Node& n, int i, const RectCase& r)
{
    EXPECT_EQ(n.m_ox[i], r.ox);
    EXPECT_EQ(n.m_oy[i], r.oy);
    EXPECT_EQ(n.m_nx[i], r.nx);
    EXPECT_EQ(n.m_ny[i], r.ny);
}

// Test images: (name, width, height, texel function).
struct Image
{
    const char* name;
    int width, height;
    // Must return the same value on each call for the same texel, because the tests call it again
    // to work out reference sums after the texture has been built from it.
    std::function<float4(int, int)> f;
};

// The order matters: LeafMassesFollowWeightedLuminance picks the bright spot by index 2.
std::vector<Image> testImages()
{
    return {
        {"smooth gradient", 32, 16, [](int x, int y) { return make_float4(0.1f + x * 0.05f, 0.2f, 0.1f + y, 1.f); }},
        {"random odd size", 23, 11,
         [](int x, int y) {
             // Seeding a new engine per texel keeps the noise a pure function of position. With y
             // at most 10, y * 7 stays below 131, so no two texels of this image share a seed.
             std::mt19937 e(u32(x * 131 + y * 7 + 1));
             const float v = std::generate_canonical<float, 24>(e);
             return make_float4(v * v * 10.f, v, 0.5f * v, 1.f);
         }},
        {"bright spot", 64, 32,
         [](int x, int y) {
             const float d = float((x - 40) * (x - 40) + (y - 10) * (y - 10));
             return make_float4(0.01f + 50.f * std::exp(-d / 6.f), 0.02f, 0.01f, 1.f);
         }},
        {"single column", 1, 37, [](int, int y) { return make_float4(float(y % 5), 1.f, 0.f, 1.f); }},
    };
}
}  // namespace

// The expected trees pin down the split rule. Up to four texels stay a leaf; otherwise the longer
// side is halved with the smaller half first, so 5 becomes 2 + 3. On a tie the height is split: 3
// x 3 gives a 3 x 1 leaf and a 3 x 2 inner node, which then splits its width into 1 + 2. Nodes are
// numbered parent, first subtree, second subtree.
TEST(HierachicalImgSampler, SplitsTheLongerSideIntoAPreOrderTree)
{
    const float4 one = make_float4(1.f, 1.f, 1.f, 1.f);
    struct Case
    {
        int width, height;
        std::vector<std::vector<RectCase>> nodes;  // per node: its [0] (and [1] for inner nodes)
        std::vector<bool> leaves;
    };
    const std::vector<Case> cases = {
        {2, 2, {{{0, 0, 2, 2}}}, {true}},
        {4, 1, {{{0, 0, 4, 1}}}, {true}},
        {5, 1, {{{0, 0, 2, 1}, {2, 0, 3, 1}}, {{0, 0, 2, 1}}, {{2, 0, 3, 1}}}, {false, true, true}},
        {3,
         3,
         {{{0, 0, 3, 1}, {0, 1, 3, 2}}, {{0, 0, 3, 1}}, {{0, 1, 1, 2}, {1, 1, 2, 2}}, {{0, 1, 1, 2}}, {{1, 1, 2, 2}}},
         {false, true, false, true, true}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        TextureRef t(new FunctionTexture(c.width, c.height, [&](int, int) { return one; }));
        HierachicalImgSampler s;
        s.build(t.texture, nullptr);
        // Fatal on purpose: the loop below indexes the tree by the expected node count.
        ASSERT_EQ(s.getNodes().getSize(), c.nodes.size());
        for (size_t i = 0; i < c.nodes.size(); ++i)
        {
            const HierachicalImgSampler::Node& n = s.getNodes()[i];
            EXPECT_EQ(n.isLeaf(), c.leaves[i]) << "node " << i;
            // Leaves list one rectangle, so their slot 1 is left unchecked.
            for (size_t k = 0; k < c.nodes[i].size(); ++k)
                expectRect(n, int(k), c.nodes[i][k]);
        }
        EXPECT_EQ(s.getRes().x, c.width);
        EXPECT_EQ(s.getRes().y, c.height);
    }
}

// With a single leaf there is no child to choose, so the first random number has no effect and the
// other two come back unchanged as the position. The texels differ, yet the density is 1 because
// it is averaged over the leaf.
TEST(HierachicalImgSampler, TinyImageIsUniform)
{
    TextureRef t(new FunctionTexture(2, 2, [](int x, int y) { return make_float4(float(x + 1), float(y), 0.f, 1.f); }));
    HierachicalImgSampler s;
    s.build(t.texture, nullptr);
    for (float xi : {0.f, 0.3f, 0.99f})
    {
        float pdf = 0.f;
        const float2 uv = s.sample(xi, 0.25f, 0.75f, &pdf);
        EXPECT_FLOAT_EQ(pdf, 1.f);
        EXPECT_FLOAT_EQ(uv.x, 0.25f);
        EXPECT_FLOAT_EQ(uv.y, 0.75f);
        EXPECT_FLOAT_EQ(s.getPdf(xi, 0.5f), 1.f);
    }
}

TEST(HierachicalImgSampler, BuildReturnsTheMeanColourAndMassesAddUp)
{
    for (const Image& im : testImages())
    {
        SCOPED_TRACE(im.name);
        TextureRef t(new FunctionTexture(im.width, im.height, im.f));
        HierachicalImgSampler s;
        const float4 mean = s.build(t.texture, nullptr);
        // Summed in double so that the reference adds next to no rounding of its own. It is a
        // plain mean, without the sine weight that enters the node masses.
        double sum[3] = {0, 0, 0};
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
            {
                const float4 c = im.f(x, y);
                sum[0] += c.x;
                sum[1] += c.y;
                sum[2] += c.z;
            }
        const double n = double(im.width) * im.height;
        EXPECT_NEAR(mean.x, sum[0] / n, 1e-4 * (1 + sum[0] / n));
        EXPECT_NEAR(mean.y, sum[1] / n, 1e-4 * (1 + sum[1] / n));
        EXPECT_NEAR(mean.z, sum[2] / n, 1e-4 * (1 + sum[2] / n));
        const auto& nodes = s.getNodes();
        if (!nodes[0].isLeaf())
        {
            EXPECT_NEAR(nodes[0].m_values[0] + nodes[0].m_values[1], 1.f, 1e-5f);
        }
        // Every inner child's masses add up to what its parent holds for it.
        for (u64 i = 0; i < nodes.getSize(); ++i)
        {
            // Leaves are left out here and below because their m_values[0] is on another scale:
            // the weighted luminance before division by the image total. Inner nodes hold shares
            // of that total.
            if (nodes[i].isLeaf())
                continue;
            for (int k = 0; k < 2; ++k)
            {
                const auto& child = nodes[nodes[i].m_child[k]];
                if (!child.isLeaf())
                {
                    EXPECT_NEAR(child.m_values[0] + child.m_values[1], nodes[i].m_values[k], 1e-5f);
                }
            }
        }
    }
}

// The density is constant over each texel; its integral over the unit square is one.
TEST(HierachicalImgSampler, PdfIntegratesToOne)
{
    for (const Image& im : testImages())
    {
        SCOPED_TRACE(im.name);
        TextureRef t(new FunctionTexture(im.width, im.height, im.f));
        HierachicalImgSampler s;
        s.build(t.texture, nullptr);
        double integral = 0.0;
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
                integral += s.getPdf((x + 0.5f) / im.width, (y + 0.5f) / im.height);
        // Each texel covers 1 / (width * height) of the unit square, so the sum of densities at
        // texel centres, divided by the texel count, is the exact integral of a density that is
        // constant per texel.
        EXPECT_NEAR(integral / (double(im.width) * im.height), 1.0, 1e-4);
    }
}

// Samples per texel against the expected counts from the density (chi-square, bins with an
// expected count under 5 merged), and the density of every sample equal to getPdf there.
TEST(HierachicalImgSampler, SamplesFollowTheirDensity)
{
    for (const Image& im : testImages())
    {
        SCOPED_TRACE(im.name);
        TextureRef t(new FunctionTexture(im.width, im.height, im.f));
        HierachicalImgSampler s;
        s.build(t.texture, nullptr);
        const int n = 200000;
        const int texels = im.width * im.height;
        std::vector<double> observed(texels, 0.0);
        Seeded g(7);
        for (int i = 0; i < n; ++i)
        {
            float pdf = 0.f;
            const float2 uv = s.sample(g.getFloat(), g.getFloat(), g.getFloat(), &pdf);
            ASSERT_GE(uv.x, 0.f);
            ASSERT_LT(uv.x, 1.f);
            ASSERT_GE(uv.y, 0.f);
            ASSERT_LT(uv.y, 1.f);
            const int x = std::min(int(uv.x * im.width), im.width - 1);
            const int y = std::min(int(uv.y * im.height), im.height - 1);
            ASSERT_NEAR(pdf, s.getPdf(uv.x, uv.y), 1e-4f * pdf);
            observed[size_t(y) * im.width + x] += 1.0;
        }
        std::vector<double> expected(texels);
        // Expected count is samples times density times texel area. For the 64 x 32 image, a texel
        // of density 1 expects 200000 / 2048, about 98 samples.
        for (int y = 0; y < im.height; ++y)
            for (int x = 0; x < im.width; ++x)
                expected[size_t(y) * im.width + x] =
                    double(n) * s.getPdf((x + 0.5f) / im.width, (y + 0.5f) / im.height) / texels;
        double chi2 = 0.0;
        int bins = 0;
        double poolObserved = 0.0, poolExpected = 0.0;
        for (int i = 0; i < texels; ++i)
        {
            // A texel without density can't form a bin, as its term would divide by zero; instead
            // it must not have received a single sample.
            if (expected[i] == 0.0)
            {
                EXPECT_EQ(observed[i], 0.0) << "sample in a texel of no density";
                continue;
            }
            if (expected[i] < 5.0)
            {
                poolObserved += observed[i];
                poolExpected += expected[i];
                continue;
            }
            chi2 += (observed[i] - expected[i]) * (observed[i] - expected[i]) / expected[i];
            ++bins;
        }
        // If the merged bin still expects fewer than 5 samples it is dropped, since so small a
        // divisor would let a few stray samples dominate the sum.
        if (poolExpected >= 5.0)
        {
            chi2 += (poolObserved - poolExpected) * (poolObserved - poolExpected) / poolExpected;
            ++bins;
        }
        // One less than the bins because the counts are tied to a fixed total. The statistic has
        // mean dof and standard deviation sqrt(2 * dof), so 101 bins give a limit of about 100 +
        // 85 + 10 = 195.
        const double dof = bins - 1;
        // Far beyond the 99.9th percentile for these degrees of freedom.
        EXPECT_LT(chi2, dof + 6.0 * std::sqrt(2.0 * dof) + 10.0) << bins << " bins";
    }
}

// The density follows luminance times the sine of the polar angle, up to the leaf averaging:
// over each leaf, the density times the leaf's area equals its share of the weighted luminance.
TEST(HierachicalImgSampler, LeafMassesFollowWeightedLuminance)
{
    const Image im = testImages()[2];
    TextureRef t(new FunctionTexture(im.width, im.height, im.f));
    HierachicalImgSampler s;
    s.build(t.texture, nullptr);
    double total = 0.0;
    // The row centre gives the polar angle, from near 0 in the first row to near pi in the last,
    // so rows close to the poles weigh little.
    for (int y = 0; y < im.height; ++y)
        for (int x = 0; x < im.width; ++x)
            total += luminance(im.f(x, y)) * std::sin(3.14159265 * (y + 0.5) / im.height);
    for (u64 i = 0; i < s.getNodes().getSize(); ++i)
    {
        const auto& leaf = s.getNodes()[i];
        if (!leaf.isLeaf())
            continue;
        // Any texel of the leaf would do, as the density is the same across it; the first one's
        // centre is used. The product is formed before the division, which keeps the area fraction
        // from being an integer quotient.
        const double mass = s.getPdf((leaf.m_ox[0] + 0.5f) / im.width, (leaf.m_oy[0] + 0.5f) / im.height) *
                            leaf.getNTexels() / (im.width * im.height);
        // The small constant keeps the tolerance above zero for leaves with almost no mass.
        EXPECT_NEAR(mass, leaf.m_values[0] / total, 1e-4 * (1e-3 + mass)) << "leaf " << i;
    }
}

// Halving 16 x 8 down to the hot texel goes through 8 x 8, 8 x 4, 4 x 4 and 4 x 2 to 2 x 2. A
// child of zero mass must never be entered, so all samples land in that one leaf.
TEST(HierachicalImgSampler, AllEnergyInOneTexel)
{
    TextureRef t(new FunctionTexture(16, 8, [](int x, int y) {
        return (x == 11 && y == 5) ? make_float4(3.f, 3.f, 3.f, 1.f) : make_float4(0.f, 0.f, 0.f, 1.f);
    }));
    HierachicalImgSampler s;
    s.build(t.texture, nullptr);
    Seeded g(3);
    for (int i = 0; i < 200; ++i)
    {
        float pdf = 0.f;
        const float2 uv = s.sample(g.getFloat(), g.getFloat(), g.getFloat(), &pdf);
        const int x = int(uv.x * 16), y = int(uv.y * 8);
        // Leaves of this image are 2 x 2 texels: the hot texel's leaf is x 10..11, y 4..5.
        EXPECT_TRUE(x >= 10 && x <= 11 && y >= 4 && y <= 5) << x << ", " << y;
        // The leaf holds the whole mass on 4 of 128 texels, so its density is 128 / 4 = 32.
        EXPECT_FLOAT_EQ(pdf, 16.f * 8.f / 4.f);
    }
}

// With a total of zero there is nothing to normalise by, yet sampling must still return a position
// and report density 0, which tells the caller that the sample carries no weight.
TEST(HierachicalImgSampler, BlackImageHasNoDensity)
{
    TextureRef t(new FunctionTexture(8, 4, [](int, int) { return make_float4(0.f, 0.f, 0.f, 1.f); }));
    HierachicalImgSampler s;
    s.build(t.texture, nullptr);
    // Starts at a nonzero value so that the check proves sample() wrote the result.
    float pdf = 1.f;
    const float2 uv = s.sample(0.5f, 0.5f, 0.5f, &pdf);
    EXPECT_EQ(pdf, 0.f);
    // The last leaf of the pre-order: the bottom-right block.
    EXPECT_GE(uv.x, 0.5f);
    EXPECT_GE(uv.y, 0.5f);
    EXPECT_EQ(s.getPdf(0.1f, 0.1f), 0.f);
}

// The tree's layout depends on the image size alone, so child indices must agree exactly. Masses
// and means get a tolerance, since float sums depend on the order in which they are added.
TEST(HierachicalImgSampler, PoolBuildMatchesTheSerialBuild)
{
    ThreadPool* pool = new ThreadPool(3, 0);
    for (const Image& im : testImages())
    {
        SCOPED_TRACE(im.name);
        TextureRef t(new FunctionTexture(im.width, im.height, im.f));
        HierachicalImgSampler serial, parallel;
        const float4 a = serial.build(t.texture, nullptr);
        const float4 b = parallel.build(t.texture, pool);
        EXPECT_NEAR(a.x, b.x, 1e-5f * (1.f + std::fabs(a.x)));
        EXPECT_NEAR(a.w, b.w, 1e-5f * (1.f + std::fabs(a.w)));
        ASSERT_EQ(serial.getNodes().getSize(), parallel.getNodes().getSize());
        for (u64 i = 0; i < serial.getNodes().getSize(); ++i)
        {
            const auto& x = serial.getNodes()[i];
            const auto& y = parallel.getNodes()[i];
            EXPECT_EQ(x.m_child[0], y.m_child[0]);
            EXPECT_NEAR(x.m_values[0], y.m_values[0], 1e-5f * (1.f + std::fabs(x.m_values[0])));
        }
    }
    // One pool serves the builds of all images, so it is released only after the last of them.
    pool->release();
}

// The block is three 32-bit integers (width, height, node count) followed by the nodes in tree
// order as raw memory. A 5 x 1 image has 3 nodes, hence 12 + 96 = 108 bytes. The literal 32 ties
// the format to the node's size, so a field that makes the node larger fails here.
TEST(HierachicalImgSampler, WritesItsBlock)
{
    TextureRef t(new FunctionTexture(5, 1, [](int x, int) { return make_float4(float(x), 1.f, 1.f, 1.f); }));
    HierachicalImgSampler s;
    s.build(t.texture, nullptr);
    DataStream out;
    s.write(&out);
    ASSERT_EQ(out.getPosition(), 12u + 3u * 32u);
    s32 header[3];
    std::memcpy(header, out.getData(), sizeof(header));
    EXPECT_EQ(header[0], 5);
    EXPECT_EQ(header[1], 1);
    EXPECT_EQ(header[2], 3);
    EXPECT_EQ(std::memcmp(out.getData() + 12, s.getNodes().begin(), 3 * 32), 0);
}

// 65536 is the first size that an unsigned 16-bit number can't hold; stored in one it would wrap
// to 0. The build has to throw instead of producing such a tree.
TEST(HierachicalImgSampler, RefusesTexturesBeyondSixteenBitRectangles)
{
    TextureRef t(new FunctionTexture(65536, 1, [](int, int) { return make_float4(1.f, 1.f, 1.f, 1.f); }));
    HierachicalImgSampler s;
    try
    {
        s.build(t.texture, nullptr);
        ADD_FAILURE() << "no error";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.getCode(), 5);
    }
}

namespace
{
// A texture that reports its texels as swapped out while still able to write its record.
class SwappedOutTexture : public TextureRgba32f
{
public:
    // Stays true even after setTexels(), so build() can't take the texels the usual way and has to
    // go through the record.
    bool isEmpty() const override { return true; }
};
}  // namespace

TEST(HierachicalImgSampler, SwappedOutTextureIsReloadedThroughItsRecord)
{
    const int w = 16, h = 8;
    std::vector<float4> texels(w * h);
    for (int i = 0; i < w * h; ++i)
        texels[i] = make_float4(float(i % 7), 0.5f, float(i % 3), 1.f);
    SwappedOutTexture* swapped = new SwappedOutTexture();
    swapped->setTexels(texels.data(), make_int2(w, h));
    TextureRgba32f* plain = new TextureRgba32f();
    plain->setTexels(texels.data(), make_int2(w, h));
    TextureRef a(swapped), b(plain);
    HierachicalImgSampler fromSwapped, fromPlain;
    // Both builds run without a pool and add the same texels in the same order, which is why the
    // means and the node memory are compared for exact equality, with no tolerance.
    const float4 m1 = fromSwapped.build(swapped, nullptr);
    const float4 m2 = fromPlain.build(plain, nullptr);
    EXPECT_EQ(m1.x, m2.x);
    EXPECT_EQ(m1.w, m2.w);
    ASSERT_EQ(fromSwapped.getNodes().getSize(), fromPlain.getNodes().getSize());
    EXPECT_EQ(std::memcmp(fromSwapped.getNodes().begin(), fromPlain.getNodes().begin(),
                          fromPlain.getNodes().getSize() * sizeof(HierachicalImgSampler::Node)),
              0);
}
