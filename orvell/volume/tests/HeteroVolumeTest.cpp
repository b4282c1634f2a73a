/*
 * Exercises the remap tables and the volume node on the host, with expected values small enough to
 * work out by hand. The table tests check interpolation, refusal of bad input and the byte image.
 * The node tests check reference counting, channel bounds and whole lookups, in which a world
 * point goes through the volume's transform to a grid voxel, is multiplied by the channel's
 * scaling and then mapped through the channel's table. Channel 0 is albedo, 1 density and 2
 * emission. Objects are reference counted, so each test ends by releasing what it created.
 */
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace Orvell;

namespace
{
void expectF4(const float4& v, float x, float y, float z, float w, float tol = 1e-6f)
{
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
    EXPECT_NEAR(v.w, w, tol);
}

class HeteroCountingCallback : public GridCallbackBase
{
public:
    void invoke(GridCallback*) override { ++calls; }
    int calls = 0;
};

const float kRamp[] = {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 1.f};
}  // namespace

TEST(RemapFunction, InterpolatesBetweenEntriesAndClampsAtTheEnds)
{
    RemapFunction* f = new RemapFunction();
    // Without entries the value passes through.
    expectF4(f->evaluate(0.3f), 0.3f, 0.3f, 0.3f, 0.3f);
    expectF4(f->evaluate(-4.f), -4.f, -4.f, -4.f, -4.f);
    EXPECT_EQ(f->getDataSize(), 32u);
    HeteroCountingCallback cb;
    f->addCallback(&cb);
    f->set(3, kRamp);
    EXPECT_EQ(cb.calls, 1);
    struct Case
    {
        float x;
        float r, g, b;
    } cases[] = {
        {0.f, 0.f, 0.f, 0.f},    {0.25f, 0.5f, 0.f, 0.f}, {0.5f, 1.f, 0.f, 0.f}, {0.75f, 1.f, 0.5f, 0.5f},
        {1.f, 1.f, 1.f, 1.f},    {2.f, 1.f, 1.f, 1.f},    {-0.5f, 0.f, 0.f, 0.f},
    };
    // For example 0.75 lands at 0.75 * 2 = 1.5, halfway between red and white, which gives (1,
    // 0.5, 0.5). With a table set, w is 0 instead of the passed-through value.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.x);
        expectF4(f->evaluate(c.x), c.r, c.g, c.b, 0.f);
    }
    expectF4(f->getMax(), 1.f, 1.f, 1.f, 0.f);
    EXPECT_EQ(f->getDataSize(), 80u);
    // The image the kernels read.
    DataStream s;
    f->write(&s);
    ASSERT_EQ(s.getSize(), 80u);
    int count;
    std::memcpy(&count, s.getData(), 4);
    EXPECT_EQ(count, 3);
    float entry[4];
    // The entries follow a 32-byte head and take 16 bytes each, so this reads the second one, red.
    // The same layout gives the size of 32 + 3 * 16 = 80.
    std::memcpy(entry, s.getData() + 32 + 16, 16);
    EXPECT_EQ(entry[0], 1.f);
    EXPECT_EQ(entry[1], 0.f);
    // One entry answers every lookup.
    const float one[] = {0.2f, 0.4f, 0.6f};
    f->set(1, one);
    for (float x : {-3.f, 0.f, 0.5f, 7.f})
        expectF4(f->evaluate(x), 0.2f, 0.4f, 0.6f, 0.f);
    f->removeCallback(&cb);
    f->release();
}

TEST(RemapFunction, BadTablesAreRefused)
{
    RemapFunction* f = new RemapFunction();
    f->set(3, kRamp);
    // The cast gives both pairs the type pair<int, const float*>, which the braced list needs to
    // deduce a single element type.
    for (auto bad : {std::make_pair(-1, kRamp), std::make_pair(2, static_cast<const float*>(nullptr))})
    {
        int code = -1;
        try
        {
            f->set(bad.first, bad.second);
        }
        catch (const Exception& e)
        {
            code = e.getCode();
        }
        EXPECT_EQ(code, bad.second == nullptr ? 14 : 1);
        // A refused call must leave the earlier table in place.
        EXPECT_EQ(f->getCount(), 3);
    }
    f->release();
}

TEST(HeteroVolumeNode, DefaultsAndGridReferences)
{
    HeteroVolumeNode* v = new HeteroVolumeNode();
    EXPECT_EQ(v->getNodeType(), NODE_HETERO_VOLUME);
    EXPECT_EQ(v->getChangeFlag(), CHANGE_HETERO_VOLUME);
    EXPECT_EQ(v->getIndex(), HeteroVolumeNode::NO_INDEX);
    for (s32 c = 0; c < 3; ++c)
    {
        EXPECT_EQ(v->getGrid(c), nullptr);
        EXPECT_EQ(v->getScaling(c), 1.f);
        ASSERT_NE(v->getRemapFunction(c), nullptr);
        EXPECT_EQ(v->getRemapFunction(c)->getCount(), 0);
        expectF4(v->getRemapFunction(c)->evaluate(0.4f), 0.4f, 0.4f, 0.4f, 0.4f);
    }
    SparseGridHalf8* g = createSparseGrid();
    g->addRef();  // the test's own hold
    v->setGrid(0, g);
    v->setGrid(1, g);
    // The count starts at 0 for a new grid, so the creator's reference is not in it: one addRef
    // and two channels make 3. A grid set in two channels is counted twice.
    EXPECT_EQ(g->getRefCount(), 3);
    v->setGrid(0, nullptr);
    EXPECT_EQ(g->getRefCount(), 2);
    v->setGrid(2, g);
    v->release();
    EXPECT_EQ(g->getRefCount(), 1);
    // Two releases are needed: one for the addRef above, one for the creation.
    g->release();
    g->release();
}

TEST(HeteroVolumeNode, ChannelsOutsideTheThreeAreRefused)
{
    HeteroVolumeNode* v = new HeteroVolumeNode();
    for (s32 c : {-1, 3})
    {
        int code = -1;
        try
        {
            v->setScaling(c, 2.f);
        }
        catch (const Exception& e)
        {
            code = e.getCode();
        }
        EXPECT_EQ(code, 1);
    }
    v->release();
}

// A 4^3 grid over the unit box (voxels of 0.25) inside a volume moved by (10, 0, 0) and scaled
// by 2: the voxel (1, 2, 3) covers world x in [10 + 2 * (-0.25), 10 + 2 * 0).
TEST(HeteroVolumeNode, HostLookupsFollowTheTransformScalingsAndTables)
{
    HeteroVolumeNode* v = new HeteroVolumeNode();
    v->setTranslation(make_float4(10.f, 0.f, 0.f, 0.f));
    v->setScale(make_float4(2.f, 2.f, 2.f, 1.f));
    SparseGridHalf8* density = createSparseGrid();
    const Aabb box(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f));
    density->init(box, make_int4(4, 4, 4, 0), 0.f);
    const s32 ijk[3] = {1, 2, 3};
    const half value(0.5f);
    density->setVoxel(ijk, &value);
    v->setGrid(1, density);
    const float4 inside = make_float4(10.f + 2.f * (-0.5f + 1.5f * 0.25f), 2.f * (-0.5f + 2.5f * 0.25f),
                                      2.f * (-0.5f + 3.5f * 0.25f), 1.f);
    // No lookup here yields a negative density, so -1 would show that the output was never
    // written.
    float sigma = -1.f;
    ASSERT_TRUE(v->sampleDensity(inside, &sigma));
    EXPECT_EQ(sigma, 0.5f);
    v->setScaling(1, 3.f);
    ASSERT_TRUE(v->sampleDensity(inside, &sigma));
    EXPECT_EQ(sigma, 1.5f);
    // Without a table the bound is the largest value times the scaling.
    EXPECT_EQ(v->getDensityMajorant(), 1.5f);
    // With a table: density = x of the lookup of 1.5 * (count - 1).
    const float table[] = {0.f, 0.f, 0.f, 2.f, 0.f, 0.f, 4.f, 0.f, 0.f, 8.f, 0.f, 0.f};
    v->setLookup(1, 4, table);
    v->setScaling(1, 0.5f);  // 0.25 -> y 0.75: between entries 0 and 1
    ASSERT_TRUE(v->sampleDensity(inside, &sigma));
    EXPECT_NEAR(sigma, 1.5f, 1e-6f);
    // With a table the bound is the largest x among its entries, whatever values the grid holds.
    EXPECT_EQ(v->getDensityMajorant(), 8.f);
    // Outside the grid's padded box (world x below 10 - 1) there is no value.
    EXPECT_FALSE(v->sampleDensity(make_float4(8.9f, 0.f, 0.f, 1.f), &sigma));
    // Albedo: no albedo grid, so the density value (0.5) is looked up in the albedo table.
    v->setLookup(0, 3, kRamp);
    float4 albedo;
    ASSERT_TRUE(v->sampleAlbedo(inside, &albedo));
    // 0.5 * 2 = 1 hits red. The density channel's scaling of 0.5 plays no part, as 0.25 would give
    // (0.5, 0, 0).
    expectF4(albedo, 1.f, 0.f, 0.f, 0.f);
    float4 emission;
    // Unlike albedo, emission does not fall back on the density grid.
    EXPECT_FALSE(v->sampleEmission(inside, &emission));
    v->setGrid(2, density);
    v->setScaling(2, 4.f);
    ASSERT_TRUE(v->sampleEmission(inside, &emission));
    // Channel 2 has no table, so 0.5 * 4 = 2 fills all four components.
    expectF4(emission, 2.f, 2.f, 2.f, 2.f);
    v->release();
    density->release();
}
