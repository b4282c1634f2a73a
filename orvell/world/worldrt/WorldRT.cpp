/*
 * Renders regions on the host through one algorithm and adds the result to a target frame buffer.
 * render checks the region, opens the target's pixels as float4, lets the algorithm fill
 * m_renderBuffer, adds those samples and then updates the variance AOV before the target is
 * committed. Device AOVs are swapped for host tile buffers, which the AOV read methods use as
 * their source. The ray query is a separate path: intersectBvhs walks the hierarchies in m_bvhs
 * with a collector that tests faces and keeps one hit record across the shapes.
 */
#include <orvell/world/worldrt/WorldRT.h>

#include <orvell/scene/Camera.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/Face.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/world/worldrt/GeomHelpers.h>
#include <orvellcommon/acc/AccBase.h>
#include <orvellcommon/acc/InplaceBVH.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Profile.h>

#include <cmath>
#include <cstring>

namespace Orvell
{
namespace
{
bool isHostF4(const FrameBufferBase* fb) { return fb->getFormat() == (FB_HOST | FB_RGBA32); }

s64 regionPixelCount(int2 xRange, int2 yRange)
{
    // An empty or reversed range counts as no pixels. The sides are widened before the product, so
    // 65536 x 65536 gives 4294967296 and does not overflow 32 bits.
    if (xRange.y <= xRange.x || yRange.y <= yRange.x)
        return 0;
    return s64(xRange.y - xRange.x) * s64(yRange.y - yRange.x);
}

// Write access to every pixel of a frame buffer as float4 for the duration of one render call.
class TargetPixels
{
public:
    explicit TargetPixels(FrameBufferBase* fb) : m_fb(fb)
    {
        const int2 size = fb->getSize();
        const u64 n = u64(size.x) * u64(size.y);
        // There are three ways to the pixels: a host float4 buffer is used in place, a device
        // float4 buffer that is not an interop buffer is mapped, and anything else is read into
        // m_copy and written back by commit.
        if (isHostF4(fb))
        {
            m_pixels = static_cast<FrameBufferHostF4*>(fb)->getPixels();
            return;
        }
        if (fb->getFormat() == FB_RGBA32)
        {
            auto* gpu = static_cast<FrameBufferGpuF4*>(fb);
            if (!gpu->isInteropBuffer() && gpu->getBuffer() && n > 0)
            {
                m_mapped = gpu->getBuffer();
                m_pixels = m_mapped->map(n, true);
                cmx::finishDevice(gpu->getDevice());
                m_device = gpu->getDevice();
                return;
            }
        }
        // One element is kept even for an empty frame, so that m_pixels points at real storage.
        m_copy.resize(n == 0 ? 1 : n, false);
        m_pixels = m_copy.begin();
        if (n > 0)
            fb->readRect(0, size.x, 0, size.y, m_pixels);
        m_readBack = true;
    }

    // Hands changed pixels back; without commit a copied frame buffer stays as it was.
    void commit()
    {
        // Only the copied case has something to write; in the other two the changes already went
        // straight into the buffer's own or mapped memory.
        if (m_readBack)
        {
            const int2 size = m_fb->getSize();
            if (size.x > 0 && size.y > 0)
                m_fb->writeRect(0, size.x, 0, size.y, m_pixels);
        }
    }

    ~TargetPixels()
    {
        if (m_mapped)
        {
            // The mapping is undone on early returns as well. An exception leaving a destructor
            // would end the program, so an Exception from the unmapping stops here.
            try
            {
                m_mapped->unmap(m_pixels);
                cmx::finishDevice(m_device);
            }
            catch (const Exception&)
            {
            }
        }
    }

    float4* get() { return m_pixels; }

private:
    FrameBufferBase* m_fb;
    float4* m_pixels = nullptr;
    cmx::Buffer<float4>* m_mapped = nullptr;
    cmx::Device* m_device = nullptr;
    Array<float4> m_copy;
    bool m_readBack = false;
};

void checkRegion(int2 xRange, int2 yRange, int2 frameSize)
{
    // Only the outer bounds are tested. A reversed range such as 8 to 4 in a frame 16 wide passes
    // and is then treated as empty by regionPixelCount.
    OV_ASSERT(xRange.x >= 0 && yRange.x >= 0 && xRange.y <= frameSize.x && yRange.y <= frameSize.y,
              "region outside the frame", 4);
}
}  // namespace

WorldRT::WorldRT() : WorldBase(WORLD_CPU) {}

WorldRT::~WorldRT()
{
    if (m_scene)
        m_scene->release();
    m_scene = nullptr;
    if (m_camera)
        m_camera->release();
    if (m_algorithm)
    {
        // The back pointer is cleared before the release, because another holder may keep the
        // algorithm alive longer than this world.
        m_algorithm->setWorld(nullptr);
        m_algorithm->release();
    }
    // Instances share the hierarchy of their base shape: delete each one once.
    for (u64 i = 0; i < m_bvhs.getSize(); ++i)
    {
        InplaceBVH* bvh = m_bvhs[i];
        if (!bvh)
            continue;
        // Clears the own slot and its duplicates. With slots A, A, B the first turn nulls both A
        // entries and deletes A, the second turn is skipped and the third deletes B.
        for (u64 j = i; j < m_bvhs.getSize(); ++j)
            if (m_bvhs[j] == bvh)
                m_bvhs[j] = nullptr;
        delete bvh;
    }
    for (int i = 0; i < NUM_AOVS; ++i)
        delete m_aovBuffers[i];
}

void WorldRT::setCamera(Camera* camera)
{
    if (camera == m_camera)
        return;
    // The camera is shared by reference count; null is accepted and merely drops the one held.
    if (camera)
        camera->addRef();
    if (m_camera)
        m_camera->release();
    m_camera = camera;
}

void WorldRT::setScene(Scene* scene)
{
    if (scene == m_scene)
        return;
    if (scene)
        scene->addRef();
    if (m_scene)
        m_scene->release();
    m_scene = scene;
}

void WorldRT::collectShapes(Scene* scene)
{
    OV_ASSERT(scene != nullptr, 4);
    m_shapesCopy.resize(0);
    scene->sortShapes(m_shapesCopy);
}

void WorldRT::setAlgorithm(RtAlgorithmBase* algorithm)
{
    // No reference is added here: the caller's own passes to the world. Without this early return,
    // setting the held algorithm again would release it and then keep using it.
    if (algorithm == m_algorithm)
        return;
    if (m_algorithm)
    {
        m_algorithm->setWorld(nullptr);
        m_algorithm->release();
    }
    m_algorithm = algorithm;
    if (m_algorithm)
        m_algorithm->setWorld(this);
}

int WorldRT::prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option)
{
    if (!m_algorithm)
        return 1;
    OV_ASSERT(option != nullptr, 4);
    // The algorithm works on a copy, so what it changes in the options does not reach the caller's
    // const object.
    Option copy = *option;
    return m_algorithm->prepare(xRange, yRange, frameSize, &copy);
}

void WorldRT::prepareAovTiles(int2 xRange, int2 yRange, Option* option)
{
    const int w = xRange.y > xRange.x ? xRange.y - xRange.x : 0;
    const int h = yRange.y > yRange.x ? yRange.y - yRange.x : 0;
    for (int i = 0; i < NUM_AOVS; ++i)
    {
        // The variance AOV is accumulated over the whole frame by render(); it keeps its buffer.
        if (i == AOV_VARIANCE)
            continue;
        FrameBufferBase* fb = option->m_aovs[i];
        // Unset entries and host buffers stay in the options as they are; only a device buffer
        // needs a replacement that host code can write to directly.
        if (!fb || !fb->isGpu())
            continue;
        // A tile buffer is made once and kept for later calls. It is resized and cleared on each
        // use, so sums of an earlier region do not carry over.
        if (!m_aovBuffers[i])
            m_aovBuffers[i] = new FrameBufferHostF4();
        m_aovBuffers[i]->resize(w, h);
        m_aovBuffers[i]->clear();
        option->m_aovs[i] = m_aovBuffers[i];
    }
}

int WorldRT::renderToRenderBuffer(int2 xRange, int2 yRange, int2 frameSize, Option* option, bool flag)
{
    (void)flag;
    const s64 count = regionPixelCount(xRange, yRange);
    // An empty region succeeds before the options and the algorithm are checked, so either may be
    // missing in that case.
    if (count <= 0)
        return 0;
    OV_ASSERT(option != nullptr, 4);
    OV_ASSERT(m_algorithm != nullptr, 14);
    checkRegion(xRange, yRange, frameSize);
    const s64 frame = s64(frameSize.x) * s64(frameSize.y);
    // The buffer covers at least the whole frame. A 64 x 64 region of a 1920 x 1080 frame gets
    // 2073600 entries, of which the first 4096 belong to the region.
    m_renderBuffer.resize(u64(count > frame ? count : frame));
    // The swap writes into the caller's options and has to come before the copy, which then
    // carries the tile buffers to the algorithm.
    prepareAovTiles(xRange, yRange, option);
    Option copy = *option;
    return m_algorithm->render(xRange, yRange, frameSize, &m_renderBuffer, &copy);
}

int WorldRT::render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option)
{
    ProfScope scope(m_profData, "Render");
    if (!m_algorithm)
        return 1;
    OV_ASSERT(target != nullptr, 4);
    OV_ASSERT(option != nullptr, 4);
    const int2 size = target->getSize();
    checkRegion(xRange, yRange, size);
    const s64 count = regionPixelCount(xRange, yRange);
    if (count <= 0)
        return 0;

    // Opened only after the exit for empty regions, so an empty request neither maps nor copies
    // the target. It has to live until the end of the call, since c points into it.
    TargetPixels pixels(target);
    float4* c = pixels.get();
    m_renderBuffer.resize(u64(count));
    prepareAovTiles(xRange, yRange, option);
    Option copy = *option;
    const int status = m_algorithm->render(xRange, yRange, size, &m_renderBuffer, &copy);
    // Nothing has been added to the target yet and commit is not reached, so its pixels keep their
    // values; the destructor still undoes a mapping.
    if (status != 0)
        return status;

    const int regionWidth = xRange.y - xRange.x;
    for (int y = yRange.x; y < yRange.y; ++y)
        for (int x = xRange.x; x < xRange.y; ++x)
        {
            // The render buffer is addressed relative to the region, the target by the frame. For
            // x 10 to 14 and y 5 to 7 in a frame 100 wide, pixel (12, 6) reads entry 2 + 1 * 4 = 6
            // and adds to entry 612.
            const u64 i = u64(x - xRange.x) + u64(y - yRange.x) * u64(regionWidth);
            float4& p = c[u64(y) * u64(size.x) + u64(x)];
            // The w channel is summed too; accumulateVariance reads the target's w as the sample
            // count.
            p = p + m_renderBuffer[i];
        }
    // Has to follow the loop above, because the even or odd test needs the count that includes
    // this render.
    if (FrameBufferBase* variance = option->m_aovs[AOV_VARIANCE])
        accumulateVariance(xRange, yRange, c, size.x, variance);
    pixels.commit();
    return 0;
}

// Keeps two pairs of sums per pixel: z and w take the value and count of each render that has a
// sample, x and y only of those that leave an even sample count. Four one-sample renders with l of
// 1, 2, 3 and 4 on cleared buffers end at x = 6, y = 2, z = 10, w = 4.
void WorldRT::accumulateVariance(int2 xRange, int2 yRange, const float4* target, int targetWidth,
                                 FrameBufferBase* variance)
{
    // The variance buffer is addressed by its own size; pixels outside it are left out.
    const int2 vs = variance->getSize();
    const int x0 = xRange.x, y0 = yRange.x;
    const int x1 = xRange.y < vs.x ? xRange.y : vs.x;
    const int y1 = yRange.y < vs.y ? yRange.y : vs.y;
    if (x1 <= x0 || y1 <= y0)
        return;
    const int regionWidth = xRange.y - xRange.x;
    const int clipWidth = x1 - x0;

    Array<float4> copy;
    float4* v = nullptr;
    u64 rowStride = 0;
    // In both branches v ends up at pixel (x0, y0), so the loop can use one formula; only the row
    // stride differs, the full width in place or the clipped width in the copy.
    if (isHostF4(variance))
    {
        v = static_cast<FrameBufferHostF4*>(variance)->getPixels() + u64(y0) * u64(vs.x) + u64(x0);
        rowStride = u64(vs.x);
    }
    else
    {
        copy.resize(u64(clipWidth) * u64(y1 - y0), false);
        variance->readRect(x0, x1, y0, y1, copy.begin());
        v = copy.begin();
        rowStride = u64(clipWidth);
    }
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x)
        {
            const float4& s = m_renderBuffer[u64(x - xRange.x) + u64(y - yRange.x) * u64(regionWidth)];
            // A zero w marks a pixel without a sample in this render; counting it would pull the
            // averages down.
            if (s.w == 0.0f)
                continue;
            const float4& t = target[u64(y) * u64(targetWidth) + u64(x)];
            float4& p = v[u64(y - y0) * rowStride + u64(x - x0)];
            const float l = 0.3333f * (s.x + s.y + s.z);
            // A sample count that is not a finite number counts as odd.
            const bool even = std::isfinite(t.w) && std::fabs(t.w) < 9.0e18f && (s64(t.w) % 2) == 0;
            // The test bounds the count before casting it, as a float beyond the signed 64-bit
            // range, about 9.22e18, has no defined conversion. A fractional count is cut first, so
            // 2.5 counts as even.
            if (even)
            {
                p.x += l;
                p.y += 1.0f;
            }
            p.z += l;
            p.w += 1.0f;
        }
    // The copy is empty when the host pixels were changed in place, and then there is nothing to
    // write back.
    if (copy.getSize() != 0)
        variance->writeRect(x0, x1, y0, y1, copy.begin());
}

void WorldRT::clearRenderBuffer(int2 size)
{
    const s64 n = (size.x > 0 && size.y > 0) ? s64(size.x) * s64(size.y) : 0;
    // Only the render buffer takes the new size; the tile buffers are cleared at the size they
    // have.
    m_renderBuffer.resize(u64(n));
    for (u64 i = 0; i < m_renderBuffer.getSize(); ++i)
        m_renderBuffer[i] = float4(0.0f);
    for (int i = 0; i < NUM_AOVS; ++i)
        if (m_aovBuffers[i])
            m_aovBuffers[i]->clear();
}

const float4* WorldRT::aovPixels(int aov, u64* size)
{
    OV_ASSERT(aov >= 0 && aov <= AOV_MAX, "AOV index out of range", 4);
    *size = 0;
    if (aov == AOV_MAX)
    {
        *size = m_renderBuffer.getSize();
        return m_renderBuffer.begin();
    }
    if (!m_aovBuffers[aov])
        return nullptr;
    const int2 s = m_aovBuffers[aov]->getSize();
    *size = u64(s.x) * u64(s.y);
    return m_aovBuffers[aov]->getPixels();
}

void WorldRT::readAov(half4* out, int n, int aov)
{
    u64 srcSize = 0;
    const float4* src = aovPixels(aov, &srcSize);
    OV_ASSERT(n <= 0 || out != nullptr, 4);
    for (int i = 0; i < n; ++i)
    {
        // A missing tile buffer reports zero pixels, so its null pointer is not read and the whole
        // output becomes zero. A request longer than the buffer is padded the same way.
        if (u64(i) < srcSize)
            out[i] = make_half4(src[i].x, src[i].y, src[i].z, src[i].w);
        else
            out[i] = make_half4(0.0f, 0.0f, 0.0f, 0.0f);
    }
}

void WorldRT::readAovSum(float4* out, int n, int aov)
{
    u64 srcSize = 0;
    const float4* src = aovPixels(aov, &srcSize);
    OV_ASSERT(n <= 0 || out != nullptr, 4);
    for (int i = 0; i < n; ++i)
        out[i] = u64(i) < srcSize ? src[i] : make_float4(0.0f, 0.0f, 0.0f, 0.0f);
}

void WorldRT::readRenderBuffer(float4* out, int n)
{
    if (n <= 0)
        return;
    OV_ASSERT(out != nullptr, 4);
    // Unlike the AOV reads this one does not pad: the copy below would run past the end of a
    // shorter buffer.
    OV_ASSERT(u64(n) <= m_renderBuffer.getSize(), "more pixels asked than the render buffer holds", 4);
    std::memcpy(static_cast<void*>(out), m_renderBuffer.begin(), u64(n) * sizeof(float4));
}

void WorldRT::setSamplerType(const char* type)
{
    if (m_algorithm)
        m_algorithm->setSamplerType(type);
}

void WorldRT::setRandomNumberOffset(int offset)
{
    if (m_algorithm)
        m_algorithm->setRandomNumberOffset(offset);
}

void WorldRT::resetFrameCount()
{
    if (m_algorithm)
        m_algorithm->resetFrameCount();
}

void WorldRT::setFrameCount(int frameCount)
{
    if (m_algorithm)
        m_algorithm->setFrameCount(frameCount);
}

float4 WorldRT::getIdColor(int id) const
{
    const u64 n = m_colorTable.getSize();
    if (n > 0)
    {
        // The id becomes unsigned before the remainder, so negative ids also find an entry: -1
        // with a table of 10 gives 4294967295 % 10 = 5.
        const u8x4& c = m_colorTable[u64(u32(id)) % n];
        return float4(c.x / 255.0f, c.y / 255.0f, c.z / 255.0f, c.w / 255.0f);
    }
    // Without a table the ids form a grey ramp: 51 gives 0.2, and ids above 255 go beyond 1.
    const float f = float(id) / 255.0f;
    return float4(f, f, f, 1.0f);
}

namespace
{
// Tests each face as the hierarchy reports it and narrows the walk to the closest hit so far.
class ClosestFaceCollector final : public RayCastCollectorBase
{
public:
    ClosestFaceCollector(ShapeBase* shape, const float4& from, const float4& to, FirstHitRecord* hit)
        : m_shape(shape), m_vtx(shape->getVertexPtr()), m_nv(shape->getNumVertices()), m_from(from), m_to(to),
          m_hit(hit)
    {
    }
    void clear() override {}
    float push(u32 faceIdx) override
    {
        Face* face = m_shape->getFace(int(faceIdx));
        if (!face || !m_vtx)
            return m_hit->m_t;
        // A triangle repeats its third corner, so its fourth index is not read.
        const float4 v[4] = {vertex(face->m_v[0]), vertex(face->m_v[1]), vertex(face->m_v[2]),
                             vertex(face->m_type == FACE_QUAD ? face->m_v[3] : face->m_v[2])};
        float4 w;
        float t = rayTriangleIntersect(v[0], v[1], v[2], m_from, m_to, 0.0f, &w);
        // Only a hit beyond the start and strictly nearer than the held one is stored, so of two
        // faces at the same distance the first one tested stays.
        if (t > 0.0f && t < m_hit->m_t)
            store(t, int(faceIdx), float4(w.x, w.y, w.z, 0.0f));
        if (face->m_type == FACE_QUAD)
        {
            t = rayTriangleIntersect(v[2], v[3], v[0], m_from, m_to, 0.0f, &w);
            // The second triangle runs over corners 2, 3, 0, so its weights are put back in the
            // face's corner order: (0.5, 0.3, 0.2) is stored as (0.2, 0, 0.5, 0.3), with nothing
            // for corner 1.
            if (t > 0.0f && t < m_hit->m_t)
                store(t, int(faceIdx), float4(w.z, 0.0f, w.x, w.y));
        }
        return m_hit->m_t;
    }

private:
    float4 vertex(s32 i) const
    {
        OV_ASSERT(i >= 0 && u64(i) < m_nv, "face vertex index out of range", 4);
        return m_vtx[i];
    }
    void store(float t, int face, const float4& w)
    {
        // The record outlives the collector, so the lowered bound also applies to the shapes
        // visited afterwards.
        m_hit->m_t = t;
        m_hit->m_shape = m_shape;
        m_hit->m_faceIdx = face;
        m_hit->m_weights = w;
    }

    ShapeBase* m_shape;
    const float4* m_vtx;
    u64 m_nv;
    float4 m_from, m_to;
    FirstHitRecord* m_hit;
};
}  // namespace

void WorldRT::intersectBvhs(const float4& start, const float4& end, FirstHitRecord* hit, int* candidates,
                            int capacity) const
{
    (void)candidates;
    (void)capacity;
    OV_ASSERT(hit != nullptr && m_scene != nullptr, 4);
    // The direction is the full segment and is not normalised, which keeps t between 0 and 1 from
    // start to end.
    const float4 invDir = float4(1.0f) / (end - start);
    u64 k = 0;
    for (TransformNode* node : m_scene->getShapes())
    {
        // The index advances for skipped shapes too, because createFirstHitWorld fills m_bvhs and
        // m_aabbs in this same order of the scene's shapes.
        const u64 idx = k++;
        if (idx >= m_bvhs.getSize() || !m_bvhs[idx] || idx >= m_aabbs.getSize())
            continue;
        if (!intersectAabb(m_aabbs[idx], start, end, invDir))
            continue;
        ShapeBase* shape = static_cast<ShapeBase*>(node);
        // Both ends are moved into the shape's space. An affine map keeps proportions along a
        // segment, so t values from differently scaled shapes can be compared directly.
        const float4 from = shape->inverseTransformPoint(start);
        const float4 to = shape->inverseTransformPoint(end);
        ClosestFaceCollector collector(shape, from, to, hit);
        m_bvhs[idx]->castRay(from, to, collector, u32(m_bvhs[idx]->getRootIdx()));
    }
}

float4* WorldRT::aovPixel(FrameBufferBase* buffer, int2 xRange, int2 yRange, int x, int y)
{
    if (!buffer || !isHostF4(buffer))
        return nullptr;
    const int2 s = buffer->getSize();
    int bx = x, by = y;
    // For a region of x 64 to 128 and y 0 to 64, pixel (70, 3) is entry 3 * 64 + 6 = 198 of a 64 x
    // 64 buffer, but entry 3 * 1920 + 70 = 5830 of a buffer 1920 wide.
    if (s.x == xRange.y - xRange.x && s.y == yRange.y - yRange.x)
    {
        bx = x - xRange.x;
        by = y - yRange.x;
    }
    if (bx < 0 || by < 0 || bx >= s.x || by >= s.y)
        return nullptr;
    return static_cast<FrameBufferHostF4*>(buffer)->getPixels() + u64(by) * u64(s.x) + u64(bx);
}
}  // namespace Orvell
