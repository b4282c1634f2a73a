// Volumes, the stereo camera modes and the depth AOV of a miss through the public interface, on
// both render paths: slabs of grid and of homogeneous medium against the closed forms of
// absorption and emission and against each other, the two eyes of each stereo mode, and the
// depth a pixel that sees nothing records.
#include "ClientTestUtil.h"

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace clienttest;

namespace
{
constexpr unsigned kSide = 32;

// Deletes the objects that exist, in order, then the context.
void deleteAll(vlm_context context, const std::vector<void*>& objects)
{
    for (void* object : objects)
    {
        if (object != nullptr)
        {
            EXPECT_EQ(vlmObjectDelete(object), VLM_SUCCESS) << lastError(context);
        }
    }
    if (context != nullptr)
    {
        EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
    }
}
// Bounces of a path: crossing into the slab is the first, so a path scatters up to twice in it and
// ends at its next collision.
constexpr unsigned kMaxRecursion = 3;

// A scene seen by an orthographic camera at z = 10 looking down the z axis: the slab 2 <= z <= 3
// between two transparent squares that carry a grid volume, and below it an emitting square at
// z = 0 whose colour each case sets (0: no light, a black world). The grids are single voxels
// over the volume's unit box, scaled over the slab; a homogeneous medium is a volume material on
// the two squares.
struct SlabScene
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_shape light = nullptr, top = nullptr, bottom = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node emissive = nullptr, clear = nullptr, medium = nullptr;
    vlm_framebuffer colour = nullptr, resolved = nullptr;
    std::vector<void*> volumes;

    void open(vlm_uint flags)
    {
        ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 10, flags));
        ASSERT_EQ(vlmCameraSetMode(camera, VLM_CAMERA_MODE_ORTHOGRAPHIC), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmCameraSetOrthoWidth(camera, 1.0f), VLM_SUCCESS);
        ASSERT_EQ(vlmCameraSetOrthoHeight(camera, 1.0f), VLM_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 0.0f, true, &light));
        ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 3.0f, true, &top));
        ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 2.0f, false, &bottom));
        ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_EMISSIVE, &emissive), VLM_SUCCESS);
        ASSERT_EQ(vlmShapeSetMaterial(light, emissive), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_TRANSPARENT, &clear), VLM_SUCCESS);
        ASSERT_EQ(vlmShapeSetMaterial(top, clear), VLM_SUCCESS);
        ASSERT_EQ(vlmShapeSetMaterial(bottom, clear), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_VOLUME, &medium), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialNodeSetInputF(medium, "multiscatter", 1.f, 1.f, 1.f, 1.f), VLM_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(addColourTargets(context, kSide, kSide, &colour, &resolved));
    }

    vlm_grid voxel(float value)
    {
        const std::uint32_t ijk[3] = {0, 0, 0};
        vlm_grid grid = nullptr;
        EXPECT_EQ(vlmContextCreateGrid(context, &grid, 1, 1, 1, ijk, 1, VLM_GRID_INDICES_TOPOLOGY_XYZ_U32, &value,
                                       sizeof(value), 0),
                  VLM_SUCCESS)
            << lastError(context);
        volumes.push_back(grid);
        return grid;
    }

    // Makes the volume of the slab current; the previous one stays alive until close.
    void use(vlm_hetero_volume volume)
    {
        const float placement[16] = {100, 0, 0, 0, 0, 100, 0, 0, 0, 0, 1, 0, 0, 0, 2.5f, 1};
        ASSERT_EQ(vlmHeteroVolumeSetTransform(volume, 0, placement), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmSceneAttachHeteroVolume(scene, volume), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmShapeSetHeteroVolume(top, volume), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmShapeSetHeteroVolume(bottom, volume), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmShapeSetVolumeMaterial(top, nullptr), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmShapeSetVolumeMaterial(bottom, nullptr), VLM_SUCCESS) << lastError(context);
        volumes.push_back(volume);
    }

    // Makes a homogeneous medium of extinction sigma, albedo a and emission e per unit length the
    // slab's, in place of a grid volume.
    void useHomogeneous(float sigma, float a, float e)
    {
        ASSERT_EQ(vlmMaterialNodeSetInputF(medium, "sigmas", a * sigma, a * sigma, a * sigma, 1.f), VLM_SUCCESS);
        const float absorbing = (1.f - a) * sigma;
        ASSERT_EQ(vlmMaterialNodeSetInputF(medium, "sigmaa", absorbing, absorbing, absorbing, 1.f), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialNodeSetInputF(medium, "emission", e, e, e, 1.f), VLM_SUCCESS);
        for (vlm_shape square : {top, bottom})
        {
            ASSERT_EQ(vlmShapeSetHeteroVolume(square, nullptr), VLM_SUCCESS) << lastError(context);
            ASSERT_EQ(vlmShapeSetVolumeMaterial(square, medium), VLM_SUCCESS) << lastError(context);
        }
    }

    // The mean of a picture of the given passes, rendered from a cleared frame buffer.
    double render(unsigned passes)
    {
        EXPECT_EQ(vlmFrameBufferClear(colour), VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetParameter1u(context, "iterations", passes), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmContextSetParameter1u(context, "maxRecursion", kMaxRecursion), VLM_SUCCESS)
            << lastError(context);
        const std::vector<float> pixels = renderResolved(context, colour, resolved, kSide, kSide, 1);
        for (float v : pixels)
            if (!std::isfinite(v))
                return NAN;
        return imageMean(pixels);
    }

    void close()
    {
        std::vector<void*> objects = {resolved, colour, top, bottom, light};
        objects.insert(objects.end(), volumes.rbegin(), volumes.rend());
        objects.insert(objects.end(), {medium, clear, emissive, materials, camera, scene});
        deleteAll(context, objects);
    }
};

// One slab: its density (a voxel value times the density scale, or looked up in a table of grey
// entries), its albedo, whether it emits 1 per unit length, whether it has a density grid at
// all, and whether the square behind it is lit. A homogeneous slab has the extinction voxel x
// scale.
struct VolumeCase
{
    const char* name;
    bool homogeneous;
    bool lit;
    float voxel;                       // density grid value; < 0: no density grid
    float densityScale;
    std::vector<float> densityTable;   // grey entries; empty: no table
    float albedo;
    bool emits;
    double expected;                   // the closed form or the reference walks' mean
    double spread;                     // standard deviation of one sample
    int twin;                          // the case it must equal (-1: none), on each path
};

struct Reference
{
    double mean, spread;
};

// A light of 1 behind a slab of optical depth sigma: all or nothing per sample.
Reference absorbed(double sigma)
{
    const double t = std::exp(-sigma);
    return {t, std::sqrt(t * (1.0 - t))};
}

// What a slab of optical depth sigma and unit thickness that does not scatter gives off towards
// the camera when it emits 1 per unit length: the integral of exp(-sigma s) over the thickness
// (a sample: the free flight, at most 1).
Reference emitted(double sigma)
{
    return {sigma > 0.0 ? (1.0 - std::exp(-sigma)) / sigma : 1.0, 0.5};
}

// The same slab scattering isotropically with albedo a: the mean track length in the slab of
// seeded random walks entering along its normal, their weight multiplied by a at each scattering,
// that scatter at most kMaxRecursion - 1 times and end at the collision after that.
Reference scattered(double sigma, double a)
{
    std::mt19937 rng(17);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const int walks = 200000;
    double sum = 0.0, sum2 = 0.0;
    for (int i = 0; i < walks; ++i)
    {
        double z = 1.0, mu = -1.0, w = 1.0, track = 0.0;
        for (unsigned k = 0;; ++k)
        {
            const double s = -std::log(1.0 - u(rng)) / sigma;
            const double exit = mu < 0.0 ? z / -mu : (1.0 - z) / mu;
            track += w * std::min(s, exit);
            if (s >= exit || k + 1 >= kMaxRecursion)
                break;
            z += mu * s;
            w *= a;
            mu = 2.0 * u(rng) - 1.0;
        }
        sum += track;
        sum2 += track * track;
    }
    const double mean = sum / walks;
    return {mean, std::sqrt(std::max(0.0, sum2 / walks - mean * mean))};
}

VolumeCase slab(const char* name, bool lit, float voxel, float scale, std::vector<float> table, float albedo,
                bool emits, Reference r, int twin = -1)
{
    return {name, false, lit, voxel, scale, std::move(table), albedo, emits, r.mean, r.spread, twin};
}

VolumeCase homogeneousSlab(const char* name, bool lit, float sigma, float albedo, bool emits, Reference r,
                           int twin = -1)
{
    return {name, true, lit, 1.f, sigma, {}, albedo, emits, r.mean, r.spread, twin};
}

const std::vector<VolumeCase>& volumeCases()
{
    static const std::vector<VolumeCase> cases = {
        // 0-6: light behind an absorbing slab, its density by the scale or by a table; the last
        // by a table whose larger entry raises only the tracking bound.
        slab("absorbing 0.2", true, 1.f, 0.2f, {}, 0.f, false, absorbed(0.2)),
        slab("absorbing 1", true, 1.f, 1.f, {}, 0.f, false, absorbed(1.0)),
        slab("absorbing 2", true, 1.f, 2.f, {}, 0.f, false, absorbed(2.0)),
        slab("absorbing 4", true, 1.f, 4.f, {}, 0.f, false, absorbed(4.0)),
        slab("absorbing 2, table", true, 1.f, 1.f, {0.f, 2.f}, 0.f, false, absorbed(2.0)),
        slab("absorbing 4, table", true, 1.f, 1.f, {0.f, 4.f}, 0.f, false, absorbed(4.0)),
        slab("absorbing 2, table bound 8", true, 0.5f, 1.f, {0.f, 2.f, 8.f}, 0.f, false, absorbed(2.0)),
        // 7-12: emitting slabs in a black world; the last as the one before with a bound of 0.8.
        slab("emitting 1, albedo 0", false, 1.f, 1.f, {}, 0.f, true, emitted(1.0)),
        slab("emitting 0.2, albedo 0", false, 1.f, 0.2f, {}, 0.f, true, emitted(0.2)),
        slab("emitting 1, albedo 0.5", false, 1.f, 1.f, {}, 0.5f, true, scattered(1.0, 0.5)),
        slab("emitting 1, albedo 1", false, 1.f, 1.f, {}, 1.f, true, scattered(1.0, 1.0)),
        slab("emitting 0.2, albedo 1", false, 1.f, 0.2f, {}, 1.f, true, scattered(0.2, 1.0)),
        slab("emitting 0.2, albedo 1, table bound 0.8", false, 0.5f, 1.f, {0.f, 0.2f, 0.8f}, 1.f, true,
             scattered(0.2, 1.0), 11),
        // 13: emission grid only: a transparent glow, 1 per unit length over the thickness.
        slab("emission only", false, -1.f, 1.f, {}, 0.f, true, {1.0, 0.0}),
        // 14-19: homogeneous media, the same slabs as grid cases 1, 7-10 and 13: an absorbing
        // emitter's glow grows with its density as the grid's does, and a scattering one gives
        // what the grid gives.
        homogeneousSlab("homogeneous, absorbing 1", true, 1.f, 0.f, false, absorbed(1.0), 1),
        homogeneousSlab("homogeneous, emitting 1, albedo 0", false, 1.f, 0.f, true, emitted(1.0), 7),
        homogeneousSlab("homogeneous, emitting 0.2, albedo 0", false, 0.2f, 0.f, true, emitted(0.2), 8),
        homogeneousSlab("homogeneous, emitting 1, albedo 0.5", false, 1.f, 0.5f, true, scattered(1.0, 0.5), 9),
        homogeneousSlab("homogeneous, emitting 1, albedo 1", false, 1.f, 1.f, true, scattered(1.0, 1.0), 10),
        homogeneousSlab("homogeneous, emission only", false, 0.f, 0.f, true, {1.0, 0.0}, 13),
    };
    return cases;
}

// The means of every case on one render path.
std::vector<double> renderVolumeCases(const RenderPath& path, unsigned passes)
{
    std::vector<double> means;
    SlabScene s;
    s.open(path.creationFlags);
    if (testing::Test::HasFatalFailure())
    {
        s.close();
        return means;
    }
    vlm_grid one = s.voxel(1.f), half = s.voxel(0.5f);
    for (const VolumeCase& c : volumeCases())
    {
        SCOPED_TRACE(c.name);
        const float level = c.lit ? 1.f : 0.f;
        EXPECT_EQ(vlmMaterialNodeSetInputF(s.emissive, "color", level, level, level, 1.f), VLM_SUCCESS);
        if (c.homogeneous)
        {
            s.useHomogeneous(c.voxel * c.densityScale, c.albedo, c.emits ? 1.f : 0.f);
            means.push_back(s.render(passes));
            continue;
        }
        vlm_hetero_volume volume = nullptr;
        EXPECT_EQ(vlmContextCreateHeteroVolume(s.context, &volume), VLM_SUCCESS) << lastError(s.context);
        if (c.voxel >= 0.f)
        {
            EXPECT_EQ(vlmHeteroVolumeSetDensityGrid(volume, c.voxel == 1.f ? one : half), VLM_SUCCESS);
        }
        EXPECT_EQ(vlmHeteroVolumeSetDensityScale(volume, c.densityScale), VLM_SUCCESS);
        if (!c.densityTable.empty())
        {
            std::vector<float> rgb;
            for (float v : c.densityTable)
                rgb.insert(rgb.end(), {v, v, v});
            EXPECT_EQ(vlmHeteroVolumeSetDensityLookup(volume, rgb.data(), vlm_uint(c.densityTable.size())),
                      VLM_SUCCESS);
        }
        const float albedo[3] = {c.albedo, c.albedo, c.albedo};
        EXPECT_EQ(vlmHeteroVolumeSetAlbedoLookup(volume, albedo, 1), VLM_SUCCESS);
        if (c.emits)
        {
            EXPECT_EQ(vlmHeteroVolumeSetEmissionGrid(volume, one), VLM_SUCCESS) << lastError(s.context);
        }
        s.use(volume);
        means.push_back(s.render(passes));
    }
    s.close();
    return means;
}
}  // namespace

// Every case on both paths: the closed forms (absorption exp(-sigma), emission of a slab that does
// not scatter (1 - exp(-sigma)) / sigma, an emission-only slab its thickness) or the reference
// walks of the scattering slabs, the same value where only the tracking bound differs or the
// medium is homogeneous instead of a grid, and the two paths alike.
TEST(ClientVolumeTest, GridAndHomogeneousSlabsMatchTheClosedFormsOnBothPaths)
{
    const unsigned passes = 32;
    std::vector<double> means[2];
    for (int p = 0; p < 2; ++p)
    {
        SCOPED_TRACE(kBothPaths[p].name);
        means[p] = renderVolumeCases(kBothPaths[p], passes);
        ASSERT_EQ(means[p].size(), volumeCases().size());
    }
    const double samples = double(kSide) * kSide * passes;
    for (std::size_t i = 0; i < volumeCases().size(); ++i)
    {
        const VolumeCase& c = volumeCases()[i];
        SCOPED_TRACE(c.name);
        // Four standard errors of the picture (and of the reference walks), and the rounding of
        // the frame buffer.
        const double noise = 4.0 * c.spread / std::sqrt(samples) + 2e-3;
        for (int p = 0; p < 2; ++p)
        {
            SCOPED_TRACE(kBothPaths[p].name);
            const double m = means[p][i];
            ASSERT_TRUE(std::isfinite(m));
            EXPECT_NEAR(m, c.expected, noise * 1.1);
            if (c.twin >= 0)
            {
                EXPECT_NEAR(m, means[p][std::size_t(c.twin)], noise * std::sqrt(2.0));
            }
        }
        EXPECT_NEAR(means[0][i], means[1][i], noise * std::sqrt(2.0)) << "cpu " << means[0][i] << ", opencl "
                                                                     << means[1][i];
    }
}

namespace
{
// Emitting squares around a camera at the origin looking down -z: one ahead, one to the right,
// one behind, each facing the camera, in a black world; width x height pixels.
struct PanoramaScene
{
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_material_system materials = nullptr;
    vlm_material_node emissive = nullptr;
    vlm_framebuffer colour = nullptr, resolved = nullptr;
    std::vector<vlm_shape> shapes;

    void open(vlm_uint flags, unsigned width, unsigned height)
    {
        ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 10, flags));
        ASSERT_EQ(vlmCameraLookAt(camera, 0, 0, 0, 0, 0, -1, 0, 1, 0), VLM_SUCCESS);
        ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_EMISSIVE, &emissive), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialNodeSetInputF(emissive, "color", 1.f, 1.f, 1.f, 1.f), VLM_SUCCESS);
        // Corners counter-clockwise seen from the origin.
        const float ahead[] = {-0.3f, -0.3f, -1.f, 0.3f, -0.3f, -1.f, 0.3f, 0.3f, -1.f, -0.3f, 0.3f, -1.f};
        const float right[] = {1.2f, -0.3f, -0.3f, 1.2f, -0.3f, 0.3f, 1.2f, 0.3f, 0.3f, 1.2f, 0.3f, -0.3f};
        const float behind[] = {0.3f, -0.3f, 1.5f, -0.3f, -0.3f, 1.5f, -0.3f, 0.3f, 1.5f, 0.3f, 0.3f, 1.5f};
        for (const float* v : {ahead, right, behind})
            ASSERT_NO_FATAL_FAILURE(quad(v));
        ASSERT_NO_FATAL_FAILURE(addColourTargets(context, width, height, &colour, &resolved));
        ASSERT_EQ(vlmContextSetParameter1u(context, "iterations", 16), VLM_SUCCESS) << lastError(context);
    }

    void quad(const float* vertices)
    {
        const vlm_int indices[] = {0, 1, 2, 3};
        const vlm_int faces[] = {4};
        vlm_shape shape = nullptr;
        ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr,
                                       0, nullptr, 0, faces, 1, &shape),
                  VLM_SUCCESS)
            << lastError(context);
        shapes.push_back(shape);
        ASSERT_EQ(vlmShapeSetMaterial(shape, emissive), VLM_SUCCESS);
        ASSERT_EQ(vlmSceneAttachShape(scene, shape), VLM_SUCCESS) << lastError(context);
    }

    void close()
    {
        std::vector<void*> objects = {resolved, colour};
        objects.insert(objects.end(), shapes.begin(), shapes.end());
        objects.insert(objects.end(), {emissive, materials, camera, scene});
        deleteAll(context, objects);
    }
};

// The brightness-weighted mean column of the columns x0..x0 + w and rows y0..y0 + h of a picture
// width pixels wide (-1 when they are black).
double meanColumn(const std::vector<float>& pixels, unsigned width, unsigned x0, unsigned y0, unsigned w,
                  unsigned h)
{
    double sum = 0.0, weighted = 0.0;
    for (unsigned y = y0; y < y0 + h; ++y)
    {
        for (unsigned x = x0; x < x0 + w; ++x)
        {
            const double v = pixels[(std::size_t(y) * width + x) * 4];
            sum += v;
            weighted += v * (x - x0);
        }
    }
    return sum > 0.0 ? weighted / sum : -1.0;
}
}  // namespace

// Both stereo panoramas, on both paths, hold two eyes the eye distance apart: the lat-long one in
// the upper and the lower half, the cube map in the first and the second six faces. The square
// ahead, at distance 1, is seen by eyes 2e apart on the circle of the panorama from directions
// asin(e) to either side of the view: its picture moves between the eyes by that much, in the
// lat-long panorama 2 asin(e) of its 2 pi, on the cube map's face tan(asin(e)) of its half
// width either way. Without an eye distance the eyes see it in the same place.
TEST(ClientStereoCameraTest, BothStereoModesPlaceTheEyesTheEyeDistanceApart)
{
    struct Mode
    {
        const char* name;
        vlm_uint mode;
        unsigned width, height;
        bool rows;      // the eyes one above the other (else side by side)
        unsigned x0, w; // the columns of the first eye that see the square ahead (and nothing else)
    };
    const Mode modes[] = {{"lat-long stereo", VLM_CAMERA_MODE_LATITUDE_LONGITUDE_STEREO, 64, 64, true, 20, 24},
                          {"cube map stereo", VLM_CAMERA_MODE_CUBEMAP_STEREO, 192, 16, false, 80, 16}};
    const float distances[] = {0.f, 0.2f, 0.4f};
    for (const Mode& m : modes)
    {
        SCOPED_TRACE(m.name);
        double shift[2][3];
        for (int p = 0; p < 2; ++p)
        {
            SCOPED_TRACE(kBothPaths[p].name);
            PanoramaScene s;
            s.open(kBothPaths[p].creationFlags, m.width, m.height);
            ASSERT_EQ(vlmCameraSetMode(s.camera, m.mode), VLM_SUCCESS) << lastError(s.context);
            for (int d = 0; d < 3; ++d)
            {
                SCOPED_TRACE(distances[d]);
                ASSERT_EQ(vlmCameraSetIPD(s.camera, distances[d]), VLM_SUCCESS) << lastError(s.context);
                ASSERT_EQ(vlmFrameBufferClear(s.colour), VLM_SUCCESS);
                const std::vector<float> picture =
                    renderResolved(s.context, s.colour, s.resolved, m.width, m.height, 1);
                const unsigned h = m.rows ? m.height / 2 : m.height;
                const double first = meanColumn(picture, m.width, m.x0, 0, m.w, h);
                const double second =
                    meanColumn(picture, m.width, m.rows ? m.x0 : m.x0 + m.width / 2, m.rows ? h : 0, m.w, h);
                ASSERT_GT(first, 0.0);
                ASSERT_GT(second, 0.0);
                shift[p][d] = std::fabs(first - second);
                const double e = distances[d] / 2.0;
                const double expected = m.rows ? 2.0 * std::asin(e) * m.width / (2.0 * M_PI)
                                               : 2.0 * std::tan(std::asin(e)) * m.w / 2.0;
                EXPECT_NEAR(shift[p][d], expected, 0.25 + 0.2 * expected);
            }
            s.close();
        }
        for (int d = 0; d < 3; ++d)
            EXPECT_NEAR(shift[0][d], shift[1][d], 0.3 + 0.1 * shift[0][d]) << distances[d];
    }
}

namespace
{
// The OpenCL path on two devices at once (this program's tests see two PoCL devices): the
// multi-device world, which splits the frame into strips and merges them.
const RenderPath kTwoDevicePath = {"TwoOpenClDevices",
                                   VLM_CREATION_FLAGS_ENABLE_GPU0 | VLM_CREATION_FLAGS_ENABLE_GPU1};
// Both paths and the OpenCL path on two devices.
const RenderPath kEveryPath[] = {kCpuPath, kOpenClPath, kTwoDevicePath};

// A square of the four corners (counter-clockwise seen from its front) attached to the scene.
vlm_shape attachSquare(vlm_context context, vlm_scene scene, const float corners[12])
{
    const vlm_int indices[] = {0, 1, 2, 3};
    const vlm_int faces[] = {4};
    vlm_shape square = nullptr;
    EXPECT_EQ(vlmContextCreateMesh(context, corners, 4, 12, nullptr, 0, 0, nullptr, 0, 0, indices, 4, nullptr, 0,
                                   nullptr, 0, faces, 1, &square),
              VLM_SUCCESS)
        << lastError(context);
    EXPECT_EQ(vlmSceneAttachShape(scene, square), VLM_SUCCESS) << lastError(context);
    return square;
}

// The resolved AOV (slot aovSlot) of a side x side picture of the given passes in one render call
// on the path: one square of the four corners (counter-clockwise seen from its front), seen by a
// camera at eye looking at `at`.
std::vector<float> renderSquareAov(const RenderPath& path, const float eye[3], const float at[3],
                                   const float corners[12], unsigned aovSlot, unsigned passes, unsigned side)
{
    std::vector<float> out;
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    openScene(&context, &scene, &camera, 0, 10, path.creationFlags);
    if (testing::Test::HasFatalFailure())
        return out;
    EXPECT_EQ(vlmCameraLookAt(camera, eye[0], eye[1], eye[2], at[0], at[1], at[2], 0, 1, 0), VLM_SUCCESS);
    vlm_shape square = attachSquare(context, scene, corners);
    vlm_framebuffer colour = nullptr, resolved = nullptr, aov = nullptr, aovResolved = nullptr;
    addColourTargets(context, side, side, &colour, &resolved);
    const vlm_framebuffer_desc size = {side, side};
    EXPECT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &aov), VLM_SUCCESS);
    EXPECT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &aovResolved),
              VLM_SUCCESS);
    EXPECT_EQ(vlmContextSetAOV(context, aovSlot, aov), VLM_SUCCESS) << lastError(context);
    EXPECT_EQ(vlmContextSetParameter1u(context, "iterations", passes), VLM_SUCCESS) << lastError(context);
    (void)renderResolved(context, colour, resolved, side, side, 1);
    out = renderResolved(context, aov, aovResolved, side, side, 0);
    deleteAll(context, {aovResolved, aov, resolved, colour, square, camera, scene});
    return out;
}
}  // namespace

// The depth AOV (slot 7) of a perspective camera at (0, 0, 10) looking at the origin over a square
// that fills the lower half of the view, on both paths and on two devices: every sample of a pixel
// that sees nothing records the camera's far distance (10000 by default), a pixel of the square
// the distance along the view; the resolved depths are finite and the same on every path, also
// when one render call runs many passes (whose sum passes the half-precision range).
TEST(ClientAovTest, DepthOfAMissIsTheFarDistanceOnBothPaths)
{
    const unsigned side = 32;
    const unsigned kDepthAov = 7;
    for (unsigned passes : {1u, 16u})
    {
        SCOPED_TRACE(passes);
        std::vector<float> depth[3];
        for (int p = 0; p < 3; ++p)
        {
            SCOPED_TRACE(kEveryPath[p].name);
            // The square: below the view's centre line (a row boundary), from y = -50 to 0 in the
            // plane z = 0, so that no pixel holds both hits and misses.
            const float eye[] = {0, 0, 10}, at[] = {0, 0, 0};
            const float corners[] = {-50, -50, 0, 50, -50, 0, 50, 0, 0, -50, 0, 0};
            depth[p] = renderSquareAov(kEveryPath[p], eye, at, corners, kDepthAov, passes, side);
            ASSERT_EQ(depth[p].size(), std::size_t(side) * side * 4);
        }
        int misses = 0, hits = 0, failures = 0;
        for (std::size_t i = 0; i < std::size_t(side) * side && failures < 10; ++i)
        {
            const float cpu = depth[0][4 * i];
            // The upper rows miss; a hit is about 10 along the view.
            const bool miss = i / side < side / 2;
            misses += miss ? 1 : 0;
            hits += miss ? 0 : 1;
            for (int p = 1; p < 3; ++p)
            {
                const float opencl = depth[p][4 * i];
                const bool ok = std::isfinite(opencl) && (miss ? cpu == 10000.f && opencl == 10000.f
                                                               : std::fabs(cpu - opencl) < 0.05f && cpu > 9.f);
                if (!ok)
                {
                    ++failures;
                    ADD_FAILURE() << kEveryPath[p].name << " pixel " << i % side << "," << i / side << ": cpu " << cpu
                                  << ", opencl " << opencl;
                }
            }
        }
        EXPECT_GT(misses, int(side * side / 3));
        EXPECT_GT(hits, int(side * side / 3));
    }
}

// The world position AOV (slot 2) of a square far out on the x axis, in the plane x = x0 and filling
// the view of a camera 10 in front of it, on both paths and on two devices: 16 passes sum to 16 x0,
// past the half-precision range for x0 = 5000 and in its coarse steps (32 apart) for 3000; the
// resolved position is x0 in every pixel.
TEST(ClientAovTest, WorldPositionFarOutStaysExactOverManyPasses)
{
    const unsigned side = 16;
    const unsigned kWorldAov = 2;
    const unsigned passes = 16;
    for (float x0 : {3000.f, 5000.f})
    {
        SCOPED_TRACE(x0);
        for (const RenderPath& path : kEveryPath)
        {
            SCOPED_TRACE(path.name);
            // Facing the camera (-x), corners counter-clockwise seen from it.
            const float eye[] = {x0 - 10.f, 0, 0}, at[] = {x0, 0, 0};
            const float corners[] = {x0, -50, 50, x0, -50, -50, x0, 50, -50, x0, 50, 50};
            const std::vector<float> world = renderSquareAov(path, eye, at, corners, kWorldAov, passes, side);
            ASSERT_EQ(world.size(), std::size_t(side) * side * 4);
            int failures = 0;
            for (std::size_t i = 0; i < std::size_t(side) * side && failures < 10; ++i)
            {
                const float x = world[4 * i];
                if (!(std::fabs(x - x0) < 0.05f))
                {
                    ++failures;
                    ADD_FAILURE() << "pixel " << i % side << "," << i / side << ": x " << x;
                }
            }
        }
    }
}

// A square of side 8 far out, facing a camera 2 in front of it, on both paths: the scene's bounds
// the renderer measures are the square's in world space after a render (which renders about an
// origin near the camera), and with the world position AOV (slot 2) bound the position read in
// every pixel is the square's own, as placed. The square lies at (1e5, 5e4, -1e5) on the CPU
// path; the OpenCL path keeps a sample's position in half precision (to 65504, in steps of 32
// past 32768), so there it lies at (49152, 16384, -49152), x exact in half.
TEST(ClientAovTest, BoundsAndWorldPositionOfASceneFarOutAreInWorldSpace)
{
    const unsigned side = 16;
    const unsigned kWorldAov = 2;
    for (const RenderPath& path : kBothPaths)
    {
        SCOPED_TRACE(path.name);
        const bool cpu = path.creationFlags == kCpuPath.creationFlags;
        const float x0 = cpu ? 1e5f : 49152.f, y0 = cpu ? 5e4f : 16384.f, z0 = cpu ? -1e5f : -49152.f;
        const float across = cpu ? 4.05f : 4.05f + 32.f;
        vlm_context context = nullptr;
        vlm_scene scene = nullptr;
        vlm_camera camera = nullptr;
        openScene(&context, &scene, &camera, 0, 10, path.creationFlags);
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        EXPECT_EQ(vlmCameraLookAt(camera, x0 - 2.f, y0, z0, x0, y0, z0, 0, 1, 0), VLM_SUCCESS);
        const float corners[] = {x0, y0 - 4, z0 + 4, x0, y0 - 4, z0 - 4, x0, y0 + 4, z0 - 4, x0, y0 + 4, z0 + 4};
        vlm_shape square = attachSquare(context, scene, corners);
        vlm_framebuffer colour = nullptr, resolved = nullptr, aov = nullptr, aovResolved = nullptr;
        addColourTargets(context, side, side, &colour, &resolved);
        EXPECT_EQ(vlmContextSetParameter1u(context, "iterations", 2), VLM_SUCCESS) << lastError(context);
        auto expectBounds = [&](const char* when) {
            float box[6] = {0, 0, 0, 0, 0, 0};
            EXPECT_EQ(vlmSceneGetInfo(scene, VLM_SCENE_AABB, sizeof(box), box, nullptr), VLM_SUCCESS)
                << lastError(context);
            const float expected[6] = {x0, y0 - 4, z0 - 4, x0, y0 + 4, z0 + 4};
            for (int k = 0; k < 6; ++k)
                EXPECT_NEAR(box[k], expected[k], 0.01f) << when << ", bound " << k;
        };
        (void)renderResolved(context, colour, resolved, side, side, 1);
        expectBounds("rendered without the position AOV");
        const vlm_framebuffer_desc size = {side, side};
        EXPECT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &aov), VLM_SUCCESS);
        EXPECT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &aovResolved),
                  VLM_SUCCESS);
        EXPECT_EQ(vlmContextSetAOV(context, kWorldAov, aov), VLM_SUCCESS) << lastError(context);
        EXPECT_EQ(vlmFrameBufferClear(colour), VLM_SUCCESS);
        (void)renderResolved(context, colour, resolved, side, side, 1);
        const std::vector<float> world = renderResolved(context, aov, aovResolved, side, side, 0);
        expectBounds("rendered with it");
        ASSERT_EQ(world.size(), std::size_t(side) * side * 4);
        int failures = 0;
        for (std::size_t i = 0; i < std::size_t(side) * side && failures < 10; ++i)
        {
            const float* q = &world[4 * i];
            if (!(std::fabs(q[0] - x0) < 0.05f && std::fabs(q[1] - y0) < across && std::fabs(q[2] - z0) < across))
            {
                ++failures;
                ADD_FAILURE() << "pixel " << i % side << "," << i / side << ": " << q[0] << ", " << q[1] << ", " << q[2];
            }
        }
        deleteAll(context, {aovResolved, aov, resolved, colour, square, camera, scene});
    }
}

// The world position AOV (slot 2) of a square in the plane x = x0 (x0 = d, 1e4 and 1e5), across
// y0 = d / 2 and z0 = -d, seen by a camera 2 in front of it, on both paths and on two devices. The
// CPU path holds the position in float: x is the plane's x0 within four float steps there, y and z
// lie on the square. The OpenCL path's AOV holds each pass in half precision (steps of 8 at 1e4,
// the largest finite half 65504): every coordinate is finite; within the half range it is the
// CPU's within half a step, past it (x and z at 1e5) it holds 65504 of its sign.
TEST(ClientAovTest, WorldPositionOfAFarPlaneIsFiniteOnEveryPath)
{
    const unsigned side = 16;
    const unsigned kWorldAov = 2;
    const unsigned passes = 4;
    const float halfMax = 65504.f;
    for (float d : {1e4f + 0.3f, 1e5f + 0.3f})
    {
        SCOPED_TRACE(d);
        const float x0 = d, y0 = d / 2.f, z0 = -d;
        const float eye[] = {x0 - 2.f, y0, z0}, at[] = {x0, y0, z0};
        const float corners[] = {x0, y0 - 4, z0 + 4, x0, y0 - 4, z0 - 4, x0, y0 + 4, z0 - 4, x0, y0 + 4, z0 + 4};
        std::vector<float> world[3];
        for (int p = 0; p < 3; ++p)
        {
            SCOPED_TRACE(kEveryPath[p].name);
            world[p] = renderSquareAov(kEveryPath[p], eye, at, corners, kWorldAov, passes, side);
            ASSERT_EQ(world[p].size(), std::size_t(side) * side * 4);
        }
        const float floatStep = std::nextafter(x0, 2.f * x0) - x0;
        int failures = 0;
        for (std::size_t i = 0; i < std::size_t(side) * side && failures < 10; ++i)
        {
            const float* cpu = &world[0][4 * i];
            const bool cpuOk = std::fabs(cpu[0] - x0) <= 4.f * floatStep && std::fabs(cpu[1] - y0) <= 4.01f &&
                               std::fabs(cpu[2] - z0) <= 4.01f;
            if (!cpuOk)
            {
                ++failures;
                ADD_FAILURE() << "Cpu pixel " << i % side << "," << i / side << ": " << cpu[0] << ", " << cpu[1]
                              << ", " << cpu[2];
            }
            for (int p = 1; p < 3; ++p)
            {
                const float* q = &world[p][4 * i];
                bool ok = true;
                for (int c = 0; c < 3; ++c)
                {
                    // Half the half-precision step at the CPU's coordinate, which the mean of
                    // the passes keeps, and the breadth of a pixel on the square (under 0.3: the
                    // two paths draw other points of it).
                    const float a = std::fabs(cpu[c]);
                    const float step = std::ldexp(1.f, std::ilogb(std::max(a, 1.f)) - 10);
                    const float expected = a > halfMax ? std::copysign(halfMax, cpu[c]) : cpu[c];
                    ok = ok && std::isfinite(q[c]) && std::fabs(q[c] - expected) <= 0.5f * step + 0.3f;
                }
                if (!ok)
                {
                    ++failures;
                    ADD_FAILURE() << kEveryPath[p].name << " pixel " << i % side << "," << i / side << ": " << q[0]
                                  << ", " << q[1] << ", " << q[2] << " (cpu " << cpu[0] << ", " << cpu[1] << ", "
                                  << cpu[2] << ")";
                }
            }
        }
    }
}

// The variance AOV of a square emitting 10000 that fills the view, on both paths: per pixel the
// luminance summed over the even samples and their count, over all samples and their count, raw
// in its frame buffer (the CPU path counts a render call's samples as one, the OpenCL path each
// pass). 16 passes sum to 160000, past the half-precision range; the sums stay exact and finite,
// the even sum the even share of the whole.
TEST(ClientAovTest, VarianceSumsOfABrightPixelStayExactOverManyPasses)
{
    const unsigned side = 16;
    const unsigned passes = 16;
    const float glow = 10000.f;
    for (const RenderPath& path : kBothPaths)
    {
        SCOPED_TRACE(path.name);
        vlm_context context = nullptr;
        vlm_scene scene = nullptr;
        vlm_camera camera = nullptr;
        ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 10, path.creationFlags));
        vlm_shape quad = nullptr;
        vlm_material_system materials = nullptr;
        vlm_material_node emissive = nullptr;
        ASSERT_NO_FATAL_FAILURE(addEmissiveSquare(context, scene, glow, glow, glow, &quad, &materials, &emissive));
        vlm_framebuffer colour = nullptr, resolved = nullptr, variance = nullptr;
        ASSERT_NO_FATAL_FAILURE(addColourTargets(context, side, side, &colour, &resolved));
        const vlm_framebuffer_desc size = {side, side};
        ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &variance),
                  VLM_SUCCESS);
        ASSERT_EQ(vlmContextSetAOV(context, VLM_AOV_VARIANCE, variance), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmContextSetParameter1u(context, "iterations", passes), VLM_SUCCESS) << lastError(context);
        (void)renderResolved(context, colour, resolved, side, side, 1);
        std::vector<float> sums(std::size_t(side) * side * 4, -1.f);
        size_t written = 0;
        EXPECT_EQ(vlmFrameBufferGetInfo(variance, VLM_FRAMEBUFFER_DATA, sums.size() * sizeof(float), sums.data(),
                                        &written),
                  VLM_SUCCESS);
        deleteAll(context, {variance, resolved, colour, quad, emissive, materials, camera, scene});
        int failures = 0;
        for (std::size_t i = 0; i < std::size_t(side) * side && failures < 10; ++i)
        {
            const float* v = &sums[4 * i];
            const bool ok = v[3] >= 1.f && v[3] <= float(passes) && std::fabs(v[2] / passes - glow) < 1e-3f * glow &&
                            v[1] >= 0.f && v[1] <= v[3] && std::fabs(v[0] - v[1] * v[2] / v[3]) < 1e-3f * v[2];
            if (!ok)
            {
                ++failures;
                ADD_FAILURE() << "pixel " << i % side << "," << i / side << ": " << v[0] << " " << v[1] << " " << v[2]
                              << " " << v[3];
            }
        }
    }
}

// The velocity AOV (slot 13) of a square in the plane z = 0 that fills the view of a camera at
// (0, 0, 10), growing by a scale motion of (0.5, 0.5, 0) over a shutter of one unit about its
// position, the origin, read against the world position AOV (slot 2) of the same pixels, on both
// paths: a hit point p goes back through the motion to p / 1.5 and through the placement M, so the
// velocity is |M^-1 (p / 1.5) - p| lane by lane; placed as it is, |p| / 3 in x and y and 0 in z.
// Sheared in its plane, M's turn of the square's own axes takes part.
TEST(ClientAovTest, VelocityOfAGrowingSquareFollowsItsScaleMotionOnBothPaths)
{
    const unsigned side = 32;
    const unsigned kWorldAov = 2, kVelocityAov = 13;
    const float growth = 0.5f;
    const struct
    {
        const char* name;
        Affine placement;
    } placements[] = {
        {"as it is", identity()},
        {"sheared", fromRows(Vec3{1, 0, 0}, Vec3{0.5f, 1, 0}, Vec3{0, 0, 1})},
    };
    for (const RenderPath& path : kBothPaths)
        for (const auto& placed : placements)
        {
            SCOPED_TRACE(std::string(path.name) + ", " + placed.name);
            vlm_context context = nullptr;
            vlm_scene scene = nullptr;
            vlm_camera camera = nullptr;
            ASSERT_NO_FATAL_FAILURE(openScene(&context, &scene, &camera, 0, 10, path.creationFlags));
            ASSERT_EQ(vlmCameraSetExposure(camera, 1.0f), VLM_SUCCESS) << lastError(context);
            vlm_shape square = nullptr;
            ASSERT_NO_FATAL_FAILURE(addSquare(context, scene, 0.0f, true, &square));
            ASSERT_EQ(vlmShapeSetTransform(square, 0, placed.placement.floats().data()), VLM_SUCCESS)
                << lastError(context);
            ASSERT_EQ(vlmShapeSetScaleMotion(square, growth, growth, 0.0f), VLM_SUCCESS) << lastError(context);
            vlm_framebuffer colour = nullptr, resolved = nullptr;
            ASSERT_NO_FATAL_FAILURE(addColourTargets(context, side, side, &colour, &resolved));
            const vlm_framebuffer_desc size = {side, side};
            vlm_framebuffer aov[2] = {}, aovResolved[2] = {};
            for (int k = 0; k < 2; ++k)
            {
                ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size, &aov[k]),
                          VLM_SUCCESS);
                ASSERT_EQ(vlmContextCreateFrameBuffer(context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &size,
                                                      &aovResolved[k]),
                          VLM_SUCCESS);
                ASSERT_EQ(vlmContextSetAOV(context, k == 0 ? kWorldAov : kVelocityAov, aov[k]), VLM_SUCCESS)
                    << lastError(context);
            }
            ASSERT_EQ(vlmContextSetParameter1u(context, "iterations", 4), VLM_SUCCESS) << lastError(context);
            (void)renderResolved(context, colour, resolved, side, side, 1);
            const std::vector<float> world = renderResolved(context, aov[0], aovResolved[0], side, side, 0);
            const std::vector<float> velocity = renderResolved(context, aov[1], aovResolved[1], side, side, 0);
            deleteAll(context,
                      {aovResolved[1], aov[1], aovResolved[0], aov[0], resolved, colour, square, camera, scene});
            const Affine back = inverse(placed.placement);
            // Pixels away from the centre, where the velocity is not 0.
            int checked = 0, failures = 0;
            for (std::size_t i = 0; i < std::size_t(side) * side && failures < 10; ++i)
            {
                const float* p = &world[4 * i];
                const float* v = &velocity[4 * i];
                if (!(std::fabs(p[0]) < 1.8f && std::fabs(p[1]) < 1.8f && std::fabs(p[0]) + std::fabs(p[1]) > 0.3f))
                    continue;
                ++checked;
                const Vec3 at = {p[0], p[1], p[2]};
                const Vec3 local = point(back, (1.0f / (1.0f + growth)) * at);
                const float expected[3] = {std::fabs(local.x - at.x), std::fabs(local.y - at.y),
                                           std::fabs(local.z - at.z)};
                for (int d = 0; d < 3; ++d)
                {
                    // A pixel (about 0.12 units across) that the lane's zero runs through averages
                    // the absolute value of both signs: there only a bound holds.
                    const bool acrossZero = expected[d] < 0.05f;
                    if (acrossZero ? !(v[d] < 0.06f) : !(std::fabs(v[d] - expected[d]) < 0.01f + 0.02f * expected[d]))
                    {
                        ++failures;
                        ADD_FAILURE() << "pixel " << i % side << "," << i / side << " at (" << p[0] << ", " << p[1]
                                      << "): velocity " << d << " is " << v[d] << ", expected " << expected[d];
                        break;
                    }
                }
            }
            EXPECT_GT(checked, 40);
        }
}
