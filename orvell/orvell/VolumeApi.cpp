/*
 * Creates voxel grids and heterogeneous volumes, writes their contents and picks subdivision
 * levels from the size of a shape on screen. Most entries run inside callGuarded, which also
 * supplies the null result of a failed creation. Changes to existing objects end in a notify call,
 * so observers learn of them only after the new data is in place. The subdivision functions and
 * the two detail setters run unguarded.
 */
#include <orvell/orvell/VolumeApi.h>
#include <orvell/shape/Subdivision.h>

#include <orvell/orvell/CallGuard.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/scene/Camera.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvell/volume/SparseGrid.h>

#include <orvellcommon/base/Assert.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace Orvell
{
namespace
{
const Aabb kGridBox(make_float4(-0.5f, -0.5f, -0.5f, 0.f), make_float4(0.5f, 0.5f, 0.5f, 0.f));

// Creation reference of a grid that failed to set up goes back.
template <typename F>
SparseGridHalf8* makeGrid(F&& setUp)
{
    // The caller's setUp runs on a grid that nobody else holds yet, so a failure can be undone
    // here with a single release. The exception then travels on to the callGuarded around both
    // callers.
    SparseGridHalf8* grid = createSparseGrid();
    OV_ASSERT(grid != nullptr, "grid", 14);
    try
    {
        setUp(grid);
    }
    catch (...)
    {
        grid->release();
        throw;
    }
    return grid;
}

s32 channelOf(const char* name)
{
    // A null or unknown name falls through to albedo, so a misspelt channel name changes the
    // albedo instead of failing.
    if (name != nullptr && std::strcmp(name, "density") == 0)
        return HeteroVolumeNode::CHANNEL_DENSITY;
    if (name != nullptr && std::strcmp(name, "emission") == 0)
        return HeteroVolumeNode::CHANNEL_EMISSION;
    return HeteroVolumeNode::CHANNEL_ALBEDO;
}
}  // namespace

GridBase* CreateGrid(Api*, s32 nx, s32 ny, s32 nz)
{
    return callGuarded(static_cast<GridBase*>(nullptr), [&]() -> GridBase* {
        SparseGridHalf8* grid = makeGrid([&](SparseGridHalf8* g) { g->init(kGridBox, make_int4(nx, ny, nz, 0), 0.2f); });
        grid->notify(CHANGE_HETERO_VOLUME);
        return grid;
    });
}

GridBase* CreateGridFromData(Api*, s32 nx, s32 ny, s32 nz, const s32* coords, const float* values, s32 count)
{
    return callGuarded(static_cast<GridBase*>(nullptr), [&]() -> GridBase* {
        // This check has to come before the vector is sized: cast to size_t, a count of -1 would
        // ask for an enormous array.
        OV_ASSERT(count >= 0, "negative voxel count", 1);
        OV_ASSERT(count == 0 || (coords != nullptr && values != nullptr), "voxel arrays missing", 14);
        std::vector<half> halves(static_cast<size_t>(count));
        for (s32 i = 0; i < count; ++i)
            halves[size_t(i)] = floatToHalf(values[i]);
        return makeGrid([&](SparseGridHalf8* g) {
            g->buildFromVoxels(kGridBox, make_int4(nx, ny, nz, 0), coords, halves.data(), count);
        });
    });
}

s32 compileGrid(Api*, Node* grid)
{
    if (grid == nullptr)
        return OV_ERROR_NO_OBJECT;
    return grid->compile();
}

HeteroVolumeNode* CreateHeteroVolume(Api*)
{
    return callGuarded(static_cast<HeteroVolumeNode*>(nullptr), [&] { return new HeteroVolumeNode(); });
}

void setGridValue(Api*, Node* grid, s32 x, s32 y, s32 z, const float* value)
{
    callGuarded([&] {
        GridBase* g = dynamic_cast<GridBase*>(grid);
        if (g == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        OV_ASSERT(value != nullptr, "value", 14);
        const s32 ijk[3] = {x, y, z};
        // Only the first float is read, so value may point to a single number.
        const half h = floatToHalf(value[0]);
        g->setVoxel(ijk, &h);
        g->notify(CHANGE_GRID_CALLBACK);
    });
}

void setVolumeLookup(Api*, Node* volume, const char* name, const float* values, s32 count)
{
    callGuarded([&] {
        if (volume == nullptr)
        {
            setLastError(OV_ERROR_NO_OBJECT);
            return;
        }
        // The node type is tested first because the cast below does no checking of its own.
        if (volume->getNodeType() != NODE_HETERO_VOLUME)
            return;
        auto* v = static_cast<HeteroVolumeNode*>(volume);
        v->setLookup(channelOf(name), count, values);
        v->notify(-1);
    });
}

void setGrid(Api* api, Node* volume, const char* name, const float* values, s32 count)
{
    setVolumeLookup(api, volume, name, values, count);
}

u32 computeAdaptiveSubdivisionLevel(s32 factor, const Camera& camera, s32 width, s32 height, const ShapeBase& shape)
{
    // Compares the average area a face covers as seen from the camera with the area of one pixel
    // at the same distance. Each level divides a face by four, so the level is the base 4
    // logarithm of that ratio, rounded up. A ratio of 1667 lies between 4^5 = 1024 and 4^6 = 4096
    // and gives level 6.
    const Aabb box = shape.getWorldAabb();
    const float4 centre = (box.m_max + box.m_min) * 0.5f;
    const float4 d = centre - camera.getPositionAtTime(0.f);
    const float distance = length3(d);
    const float viewHeight = 2.f * distance * std::tan(camera.getFovRadians() / 2.f);
    const float w = float(width), h = float(height);
    // With a 90 degree field of view and distance 5 the view is 10 high; at 600 x 800 the pixel
    // area is 100 / 1000000 = 0.0001.
    const float pixelArea = viewHeight * viewHeight / (w * w + h * h);
    const float4 e = box.m_max - box.m_min;
    const float ex = std::fabs(e.x), ey = std::fabs(e.y), ez = std::fabs(e.z);
    const float4 n = normalize3(d);
    // Each pair of box sides counts by how directly it faces the camera. A unit cube seen along z
    // has n = (0, 0, 1) and a projected area of 1, or 1/6 per face for six faces.
    const float projectedArea = ex * ey * std::fabs(n.z) + ey * ez * std::fabs(n.x) + ez * ex * std::fabs(n.y);
    const float faceArea = projectedArea / float(shape.getNumFaces());
    // 2^(factor - 4), exact (infinite for factors beyond the float range).
    const s64 exponent = std::clamp(s64(factor) - 4, s64(-1000), s64(1000));
    // Raising factor by 2 multiplies s by 4 and so asks for one level more. The lower bound takes
    // over for small factors: -10 gives 2^-14, about 0.00006, which is raised to 0.0001.
    const float s = std::fmax(std::ldexp(1.f, int(exponent)), 0.0001f);
    float level = std::log(s * faceArea / pixelArea) / std::log(4.f);
    // A camera at the centre of the box or a shape without faces divides by zero above; the result
    // is not finite and means no subdivision.
    if (!std::isfinite(level) || level <= 0.f)
        return 0;
    level = std::ceil(level);
    // The float limit rounds to 2^32, and converting a value that large to u32 would be undefined.
    return level >= 4294967295.f ? 0xFFFFFFFFu : u32(level);
}

void autoAdaptSubdivisionFactor(s32 factor, Camera* camera, FrameBufferBase* framebuffer, ShapeBase* shape)
{
    if (camera == nullptr || framebuffer == nullptr || shape == nullptr)
        return;
    // A shape whose render data was not prepared yet has no box: its element boxes give it one.
    const Aabb box = shape->getAabb();
    // Written as a negation so that a box with NaN bounds counts as missing too. The boxes must
    // exist before the level is computed, as that reads the shape's world box.
    if (!(box.m_min.x <= box.m_max.x && box.m_min.y <= box.m_max.y && box.m_min.z <= box.m_max.z))
        shape->computeAabbsForElements();
    const int2 size = framebuffer->getSize();
    u32 level = computeAdaptiveSubdivisionLevel(factor, *camera, size.x, size.y, *shape);
    // Each level makes four faces of one: keep the subdivided shape within the face budget.
    shape->setSubdLevel(std::min(level, maxSubdivisionLevel(u64(std::max(shape->getNumFaces(), 1)))));
}

namespace detail
{
void setVolume4f(Node* object, const char* name, const float4& v)
{
    // The cast is unchecked, so callers must already know that object is a heterogeneous volume.
    auto* volume = static_cast<HeteroVolumeNode*>(object);
    // "rotation" builds a quaternion from xyz and w, while "localquaternion" passes its four
    // numbers on as they are. The three channel scales read x only.
    if (std::strcmp(name, "translation") == 0)
        volume->setTranslation(v);
    else if (std::strcmp(name, "rotation") == 0)
        volume->setRotation(qtSet(make_float4(v.x, v.y, v.z, 0.f), v.w));
    else if (std::strcmp(name, "scale") == 0)
        volume->setScale(v);
    else if (std::strcmp(name, "localquaternion") == 0)
        volume->setLocalRotation(v);
    else if (std::strcmp(name, "albedo.scale") == 0)
        volume->setScaling(HeteroVolumeNode::CHANNEL_ALBEDO, v.x);
    else if (std::strcmp(name, "density.scale") == 0)
        volume->setScaling(HeteroVolumeNode::CHANNEL_DENSITY, v.x);
    else if (std::strcmp(name, "emission.scale") == 0)
        volume->setScaling(HeteroVolumeNode::CHANNEL_EMISSION, v.x);
    volume->notify(-1);
}

void setVolumeNode(Node* object, const char* name, Node* node)
{
    auto* volume = static_cast<HeteroVolumeNode*>(object);
    GridBase* grid = dynamic_cast<GridBase*>(node);
    // The cast gives null both for a null node and for a wrong type. Only the first may go on and
    // clear the channel's grid.
    if (node != nullptr && grid == nullptr)
    {
        setLastError(OV_ERROR_BAD_VALUE);
        return;
    }
    volume->setGrid(channelOf(name), grid);
    volume->notify(-1);
}
}  // namespace detail
}  // namespace Orvell
