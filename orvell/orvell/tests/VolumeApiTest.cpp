// Voxel grids and heterogeneous volumes through the engine interface: creation, voxel writes,
// channel lookups, grids bound by channel name, parameters by name, and the adaptive
// subdivision level.

#include "ApiTestHelpers.h"

#include <orvell/orvell/ObjectApi.h>
#include <orvell/orvell/VolumeApi.h>

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/scene/Camera.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>

#include <orvellcommon/base/Error.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using namespace Orvell;
using OrvellApiTest::ApiHolder;
using OrvellApiTest::CountingObserver;

namespace
{
struct VolumeApiTest : OrvellApiTest::CpuApiTest {};

// The cast is unchecked, so it fits only the sparse half-float grids that CreateGrid and
// CreateGridFromData hand out here; another GridBase type would be read as the wrong layout.
SparseGridHalf8* sparse(GridBase* g) { return static_cast<SparseGridHalf8*>(g); }
}  // namespace

// Writes pass through the interface and are read back from the sparse storage itself, so
// conversion to half, padding and notifications are checked separately from the calls that made
// them.
TEST_F(VolumeApiTest, GridSetGetAndCompileRoundTrip)
{
    GridBase* grid = CreateGrid(api.get(), 10, 20, 30);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(getLastError(), 0);
    EXPECT_EQ(grid->getNodeType(), NODE_GRID_CALLBACK);
    // A new object starts at count 0: the creator's own handle is not counted, only holders such
    // as a volume channel are. It still has to go through releaseObject.
    EXPECT_EQ(grid->getRefCount(), 0);
    Aabb box;
    grid->getAabb(&box);
    EXPECT_EQ(box.m_min.x, -0.5f);
    // One voxel is 1/10 wide in x, and the 10 voxels asked for are padded to 64, so the box runs
    // from -0.5 to -0.5 + 6.4 = 5.9.
    EXPECT_NEAR(box.m_max.x, -0.5f + 64.f / 10.f, 1e-5f);
    CountingObserver observer;
    grid->addObserver(&observer);
    const struct
    {
        s32 x, y, z;
        float value;
        float stored;
    } voxels[] = {
        {0, 0, 0, 1.f, 1.f},       {9, 19, 29, 0.25f, 0.25f}, {3, 4, 5, -2.f, -2.f},
        {63, 63, 63, 7.f, 7.f},    // padding voxels still belong to the grid
        {1, 1, 1, 0.1f, float(half(0.1f))},  // stored as a half float
        {64, 0, 0, 5.f, 0.f},      // outside the padded grid: ignored
        {-1, 0, 0, 5.f, 0.f},
    };
    for (const auto& v : voxels)
    {
        setGridValue(api.get(), grid, v.x, v.y, v.z, &v.value);
        EXPECT_EQ(getLastError(), 0);
    }
    // All seven writes notify, including the two outside the padded grid that store nothing.
    ASSERT_EQ(observer.m_flags.size(), std::size(voxels));
    for (s32 f : observer.m_flags)
        EXPECT_EQ(f, 0x10000);
    const float one = 1.f;
    setGridValue(api.get(), grid, 2, 2, 2, &one);
    // A leaf is 8 voxels wide per axis with x running fastest, so (2, 2, 2) is entry 2 + 2 * 8 + 2
    // * 64 = 146. 0x3C00 is 1.0 as a half float.
    EXPECT_EQ(sparse(grid)->getLeaf(0).m_data[2 + 16 + 128].bits(), 0x3C00);
    for (const auto& v : voxels)
        EXPECT_EQ(sparse(grid)->getVoxel(v.x, v.y, v.z), v.stored) << v.x << " " << v.y << " " << v.z;
    // A value no call here produces is planted, so a compile that reset or set the last error
    // would show.
    setLastError(9);
    EXPECT_EQ(compileGrid(api.get(), grid), 0);
    EXPECT_EQ(getLastError(), 9);  // not guarded
    // For a null grid the 1 is the return value of the call, unlike the setters, which report
    // through getLastError.
    EXPECT_EQ(compileGrid(api.get(), nullptr), 1);
    // The observer lives on this stack frame, so it is detached while the grid still exists.
    grid->removeObserver(&observer);
    releaseObject(grid);
}

TEST_F(VolumeApiTest, GridFromDataHoldsExactlyItsVoxels)
{
    // Coordinates are x, y, z triples matched to values by position: (4, 5, 6) receives 1.5. The
    // three values are exact as half floats, which is why plain equality works below.
    const s32 coords[] = {0, 0, 0, 4, 5, 6, 7, 7, 7};
    const float values[] = {0.5f, 1.5f, 3.f};
    GridBase* grid = CreateGridFromData(api.get(), 8, 8, 8, coords, values, 3);
    ASSERT_NE(grid, nullptr);
    EXPECT_EQ(sparse(grid)->getVoxel(0, 0, 0), 0.5f);
    EXPECT_EQ(sparse(grid)->getVoxel(4, 5, 6), 1.5f);
    EXPECT_EQ(sparse(grid)->getVoxel(7, 7, 7), 3.f);
    EXPECT_EQ(sparse(grid)->getVoxel(1, 0, 0), 0.f);
    // All coordinates lie in 0 ... 7, so a single 8-wide leaf holds the three voxels.
    EXPECT_EQ(sparse(grid)->getNumLeaves(), 1u);
    // Sampled at the voxel centres of the unit box.
    half out;
    // Voxel (4, 5, 6) has its centre at (0.0625, 0.1875, 0.3125). Sampling exactly there must give
    // the stored value with no share from its empty neighbours.
    ASSERT_TRUE(grid->sample(make_float4(-0.5f + 4.5f / 8.f, -0.5f + 5.5f / 8.f, -0.5f + 6.5f / 8.f, 0.f), &out));
    EXPECT_EQ(float(out), 1.5f);
    releaseObject(grid);
}

TEST_F(VolumeApiTest, BadGridArgumentsGiveCodesAndNoObject)
{
    const float v = 1.f;
    struct Case
    {
        // The creation is wrapped in a function so that it runs inside the loop, directly before
        // its last error is read; made in the table, the later cases would overwrite the codes of
        // the earlier ones. The "negative count" row also passes null arrays and still expects 1,
        // so the count is judged before the pointers.
        const char* what;
        std::function<Node*()> make;
        int code;
    } cases[] = {
        {"zero resolution", [&] { return CreateGrid(api.get(), 0, 4, 4); }, 1},
        {"negative resolution", [&] { return CreateGrid(api.get(), 4, -4, 4); }, 1},
        {"huge resolution", [&] { return CreateGrid(api.get(), 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF); }, 1},
        {"negative count", [&] { return CreateGridFromData(api.get(), 4, 4, 4, nullptr, nullptr, -1); }, 1},
        {"missing arrays", [&] { return CreateGridFromData(api.get(), 4, 4, 4, nullptr, &v, 1); }, 14},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.make(), nullptr) << c.what;
        EXPECT_EQ(getLastError(), c.code) << c.what;
    }
    setGridValue(api.get(), nullptr, 0, 0, 0, &v);
    EXPECT_EQ(getLastError(), 1);
    HeteroVolumeNode* volume = CreateHeteroVolume(api.get());
    // The volume is a valid node of the wrong type and gives the same code 1 as a null grid, while
    // a missing value pointer on a real grid gives 14.
    setGridValue(api.get(), volume, 0, 0, 0, &v);  // not a grid
    EXPECT_EQ(getLastError(), 1);
    GridBase* grid = CreateGrid(api.get(), 4, 4, 4);
    setGridValue(api.get(), grid, 0, 0, 0, nullptr);
    EXPECT_EQ(getLastError(), 14);
    releaseObject(grid);
    releaseObject(volume);
}

TEST_F(VolumeApiTest, VolumeParametersLookupsAndGridsByName)
{
    HeteroVolumeNode* volume = CreateHeteroVolume(api.get());
    ASSERT_NE(volume, nullptr);
    EXPECT_EQ(volume->getNodeType(), NODE_HETERO_VOLUME);
    EXPECT_EQ(std::string(volume->getName()), "");
    CountingObserver observer;
    volume->addObserver(&observer);

    // Parameter names match whatever their case, as "Translation" and "DENSITY.scale" show. The
    // lookup names further down do not.
    set4f(api.get(), volume, "Translation", 1.f, 2.f, 3.f, 0.f);
    EXPECT_EQ(volume->getTranslation().z, 3.f);
    // The rotation is given as an axis and an angle but kept as a quaternion: a quarter turn about
    // z becomes z = sin(45°) and w = cos(45°), both about 0.7071.
    set4f(api.get(), volume, "rotation", 0.f, 0.f, 1.f, float(M_PI / 2.0));
    EXPECT_NEAR(volume->getRotation().z, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(volume->getRotation().w, std::sqrt(0.5f), 1e-6f);
    set4f(api.get(), volume, "scale", 2.f, 3.f, 4.f, 1.f);
    EXPECT_EQ(volume->getScale().y, 3.f);
    set1f(api.get(), volume, "albedo.scale", 0.5f);
    set1f(api.get(), volume, "DENSITY.scale", 5.f);
    set1f(api.get(), volume, "emission.scale", 7.f);
    set1f(api.get(), volume, "no such name", 7.f);  // still notifies
    EXPECT_EQ(getLastError(), 0);
    EXPECT_EQ(volume->getScaling(0), 0.5f);
    EXPECT_EQ(volume->getScaling(1), 5.f);
    EXPECT_EQ(volume->getScaling(2), 7.f);
    // Three set4f and four set1f calls make seven notifications; the unknown name is among them.
    EXPECT_EQ(observer.m_flags, std::vector<s32>(7, 0x20000));

    // Lookups by the name as given: "Density" is not "density" and fills the albedo table.
    const float rgb[] = {1.f, 0.f, 0.f, 0.f, 1.f, 0.f};
    const struct
    {
        const char* name;
        s32 channel;
    } lookups[] = {{"density", 1}, {"emission", 2}, {"albedo", 0}, {"Density", 0}, {"temperature", 0}};
    for (const auto& l : lookups)
    {
        // A null table of length 0 empties a channel. All three are emptied before each name, so a
        // non-zero count afterwards can only come from the call under test.
        for (s32 c = 0; c < 3; ++c)
            volume->setLookup(c, 0, nullptr);
        setVolumeLookup(api.get(), volume, l.name, rgb, 2);
        EXPECT_EQ(getLastError(), 0);
        for (s32 c = 0; c < 3; ++c)
            EXPECT_EQ(volume->getRemapFunction(c)->getCount(), c == l.channel ? 2 : 0) << l.name << " " << c;
    }
    // The last row, "temperature", left its table in channel 0. Its second entry is (0, 1, 0),
    // hence y = 1.
    EXPECT_EQ(volume->getRemapFunction(0)->getEntry(1).y, 1.f);
    // Called with a colour table instead of a node, setGrid fills the lookup of the named channel:
    // emission now has one entry.
    setGrid(api.get(), volume, "emission", rgb, 1);
    EXPECT_EQ(volume->getRemapFunction(2)->getCount(), 1);
    setVolumeLookup(api.get(), volume, "density", rgb, -1);
    EXPECT_EQ(getLastError(), 1);
    setVolumeLookup(api.get(), volume, "density", nullptr, 3);
    EXPECT_EQ(getLastError(), 14);
    setVolumeLookup(api.get(), nullptr, "density", rgb, 2);
    EXPECT_EQ(getLastError(), 1);
    GridBase* grid = CreateGrid(api.get(), 4, 4, 4);
    setVolumeLookup(api.get(), grid, "density", rgb, 2);  // not a volume: ignored
    EXPECT_EQ(getLastError(), 0);

    // Grids by channel name; the volume holds a reference per channel.
    setNode(api.get(), volume, "density", grid);
    setNode(api.get(), volume, "temperature", grid);
    EXPECT_EQ(volume->getGrid(1), grid);
    EXPECT_EQ(volume->getGrid(0), grid);
    EXPECT_EQ(grid->getRefCount(), 2);
    // Binding null empties the channel and gives back its reference.
    setNode(api.get(), volume, "albedo", nullptr);
    EXPECT_EQ(volume->getGrid(0), nullptr);
    EXPECT_EQ(grid->getRefCount(), 1);
    Node* camera = CreateCamera(api.get(), "c");
    setNode(api.get(), volume, "emission", camera);  // not a grid
    EXPECT_EQ(getLastError(), 4);
    EXPECT_EQ(volume->getGrid(2), nullptr);
    releaseObject(camera);

    volume->removeObserver(&observer);
    // Releasing the volume drops the reference of the density channel. The grid survives at count
    // 0 and needs its own release.
    releaseObject(volume);
    EXPECT_EQ(grid->getRefCount(), 0);
    releaseObject(grid);
}

namespace
{
// The level by the formula, in double precision, for a unit quad seen straight on.
u32 expectedLevel(s32 factor, double distance, double fovRadians, double w, double h)
{
    // Height of the plane visible at that distance. It is spread over the image diagonal, so at
    // 640 x 480 a pixel side is viewHeight / 800.
    const double viewHeight = 2.0 * distance * std::tan(fovRadians / 2.0);
    const double pixelArea = viewHeight * viewHeight / (w * w + h * h);
    // Factor 4 is neutral (scale 1) and each step doubles or halves the scale; the floor of 0.0001
    // keeps factor -100 from reaching zero.
    const double s = std::max(std::pow(2.0, factor - 4), 0.0001);
    // Each level splits a face into four, so the level is the base 4 logarithm of quad area (1.0)
    // over pixel area, rounded up: a ratio of 17 gives 2.04 and thus level 3.
    const double level = std::log(s * 1.0 / pixelArea) / std::log(4.0);
    return level > 0.0 ? u32(std::ceil(level)) : 0u;
}
}  // namespace

TEST_F(VolumeApiTest, AdaptiveSubdivisionLevelFollowsTheScreenSize)
{
    const float p0[3] = {0, 0, 0}, p1[3] = {1, 0, 0}, p2[3] = {1, 1, 0}, p3[3] = {0, 1, 0};
    ShapeBase* quad = CreateQuad(api.get(), "q", p0, p1, p2, p3);
    ASSERT_NE(quad, nullptr);
    quad->computeAabbsForElements();
    Camera* camera = CreateCamera(api.get(), "c");
    const double fov = camera->getFovRadians();
    struct Case
    {
        s32 factor;
        double distance;
    } cases[] = {{4, 2.0}, {4, 10.0}, {0, 10.0}, {8, 3.0}, {-100, 1.0}, {4, 1000.0}};
    for (const Case& c : cases)
    {
        camera->setTranslation(make_float4(0.5f, 0.5f, float(c.distance), 0.f));
        // The quad's centre is (0.5, 0.5, 0). This confirms that the translation really puts the
        // camera at the distance handed to the formula.
        ASSERT_NEAR(length3(camera->getPositionAtTime(0.f) - make_float4(0.5f, 0.5f, 0.f, 0.f)), c.distance, 1e-4);
        EXPECT_EQ(computeAdaptiveSubdivisionLevel(c.factor, *camera, 640, 480, *quad),
                  expectedLevel(c.factor, c.distance, fov, 640.0, 480.0))
            << c.factor << " " << c.distance;
    }
    // Far away the faces are smaller than a pixel; halving the distance adds at most one level.
    camera->setTranslation(make_float4(0.5f, 0.5f, 5000.f, 0.f));
    EXPECT_EQ(computeAdaptiveSubdivisionLevel(4, *camera, 640, 480, *quad), 0u);
    // Halving the distance quarters the pixel area, which raises the base 4 logarithm by exactly
    // 1; after rounding up and clamping at 0 the level grows by 0 or 1.
    for (float d = 40.f; d > 0.5f; d *= 0.5f)
    {
        camera->setTranslation(make_float4(0.5f, 0.5f, d, 0.f));
        const u32 far = computeAdaptiveSubdivisionLevel(4, *camera, 640, 480, *quad);
        camera->setTranslation(make_float4(0.5f, 0.5f, d * 0.5f, 0.f));
        const u32 near = computeAdaptiveSubdivisionLevel(4, *camera, 640, 480, *quad);
        EXPECT_LE(near, far + 1) << d;
        EXPECT_GE(near, far) << d;
    }
    // A camera at the box centre gives level 0.
    camera->setTranslation(make_float4(0.5f, 0.5f, 0.f, 0.f));
    // At distance 0 the formula's pixel area is 0 and its ratio has no finite value, so the
    // expected level is written out here.
    EXPECT_EQ(computeAdaptiveSubdivisionLevel(4, *camera, 640, 480, *quad), 0u);
    // The level set on the shape: as computed, but never beyond the face budget (a unit quad
    // becomes at most 4^13 = 2^26 faces).
    FrameBufferBase* fb = createFrameBuffer(FB_RGBA32, nullptr);
    // autoAdaptSubdivisionFactor gets no width or height, only the frame buffer, so its size must
    // equal the 640 x 480 used in the comparison.
    fb->resize(640, 480);
    camera->setTranslation(make_float4(0.5f, 0.5f, 4.f, 0.f));
    autoAdaptSubdivisionFactor(4, camera, fb, quad);
    EXPECT_EQ(quad->getSubdLevel(), computeAdaptiveSubdivisionLevel(4, *camera, 640, 480, *quad));
    camera->setTranslation(make_float4(0.5f, 0.5f, 0.0001f, 0.f));
    // Factor 30 scales by 2^26, worth 13 levels before closeness counts. Checking that the plain
    // result exceeds 13 proves that the cap, not the formula, yields the 13 below.
    EXPECT_GT(computeAdaptiveSubdivisionLevel(30, *camera, 640, 480, *quad), 13u);
    autoAdaptSubdivisionFactor(30, camera, fb, quad);
    EXPECT_EQ(quad->getSubdLevel(), 13u);
    fb->release();
    // Null arguments change nothing and leave the last error.
    setLastError(7);
    autoAdaptSubdivisionFactor(4, nullptr, nullptr, quad);
    EXPECT_EQ(getLastError(), 7);
    releaseObject(camera);
    releaseObject(quad);
}
