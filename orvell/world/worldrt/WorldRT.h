#pragma once
// The CPU world: renders through one algorithm on the host and accumulates each rendered region
// into the caller's frame buffer, whatever its format, keeping the variance AOV up to date.

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/world/worldrt/RtAlgorithmBase.h>
#include <orvell/world/WorldBase.h>
#include <orvellcommon/base/memory/Allocator.h>

#include <vector>

namespace Orvell
{
class InplaceBVH;
class ShapeBase;

// Closest hit of a segment against the per-shape hierarchies: t along the segment (0 at its start,
// 1 at its end; the caller sets the starting bound), the shape, the face and the corner weights.
struct FirstHitRecord
{
    float4 m_weights;
    ShapeBase* m_shape;
    int m_faceIdx;
    float m_t;
};

class WorldRT : public WorldBase
{
public:
    OV_DECLARE_ALLOCATOR(WorldRT)

    WorldRT();
    ~WorldRT() override;

    void setCamera(Camera* camera) override;
    int prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option) override;
    // Returns the algorithm's status; the region's pixels are the first entries of the render
    // buffer, row-major with the region's width.
    int renderToRenderBuffer(int2 xRange, int2 yRange, int2 frameSize, Option* option, bool flag) override;
    // Adds the algorithm's tile into target and maintains the variance AOV. A nonzero algorithm
    // status (an abort or a failure) is returned and target is left as it was.
    int render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option) override;
    void setSamplerType(const char* type) override;
    void setRandomNumberOffset(int offset) override;
    void clearRenderBuffer(int2 size) override;
    // An AOV whose tile buffer was never made reads as zero; an index outside 0..32 raises code 4.
    void readAov(half4* out, int n, int aov) override;
    // The tile buffers are float: the AOV as it was summed.
    void readAovSum(float4* out, int n, int aov) override;
    // n beyond the render buffer raises code 4.
    void readRenderBuffer(float4* out, int n) override;
    void resetFrameCount() override;
    void setFrameCount(int frameCount) override;

    // Takes ownership of the algorithm (replacing one held before) and tells it its world.
    void setAlgorithm(RtAlgorithmBase* algorithm);
    RtAlgorithmBase* getAlgorithm() const { return m_algorithm; }
    Camera* getCamera() const { return m_camera; }
    Scene* getScene() const { return m_scene; }
    // Keeps one reference to the scene.
    void setScene(Scene* scene);

    // The scene's shapes in shape-index order into m_shapesCopy.
    void collectShapes(Scene* scene);

    // Swaps every device AOV frame buffer of the options, except the variance AOV, for a host
    // float4 tile buffer of the region's size, cleared.
    void prepareAovTiles(int2 xRange, int2 yRange, Option* option);

    // Closest hit of the segment against the per-shape hierarchies (first-hit rendering). Every
    // face the segment's boxes reach is tested; candidates and capacity are not needed for that.
    void intersectBvhs(const float4& start, const float4& end, FirstHitRecord* hit, int* candidates, int capacity) const;

    // Colour of an object id for the debug views.
    float4 getIdColor(int id) const;

    // The address of pixel (x, y) (absolute frame coordinates) of a host float4 AOV buffer of the
    // region [xRange) x [yRange): a buffer of the region's size is addressed relative to the
    // region, any other by its own width; null when the pixel lies outside the buffer or the buffer
    // is not a host float4 buffer.
    static float4* aovPixel(FrameBufferBase* buffer, int2 xRange, int2 yRange, int x, int y);

    FrameBufferHostF4* getAovTileBuffer(int aov) const { return (aov >= 0 && aov < NUM_AOVS) ? m_aovBuffers[aov] : nullptr; }
    Array<float4>& getRenderBuffer() { return m_renderBuffer; }

    Array<ShapeBase*> m_shapesCopy;
    // Per entry of m_shapesCopy, for an instance whose faces emit: the light index of each face
    // (-1 for none), the faces being its geometry's; empty for every other entry.
    std::vector<std::vector<s32>> m_instanceFaceLights;
    Array<Aabb> m_aabbs;
    Array<InplaceBVH*> m_bvhs;
    Array<u8x4> m_colorTable;
    bool m_hasEmissive = false;

private:
    void accumulateVariance(int2 xRange, int2 yRange, const float4* target, int targetWidth, FrameBufferBase* variance);
    // The pixels readAov and readAovSum read (AOV_MAX: the render buffer) and their count; null
    // for an AOV without a tile buffer. An index outside 0..32 raises code 4.
    const float4* aovPixels(int aov, u64* size);

    Scene* m_scene = nullptr;
    Camera* m_camera = nullptr;
    RtAlgorithmBase* m_algorithm = nullptr;
    Array<float4> m_renderBuffer;
    FrameBufferHostF4* m_aovBuffers[NUM_AOVS] = {};
};
}  // namespace Orvell
