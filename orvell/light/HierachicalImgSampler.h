#pragma once

#include <orvell/ClKernels/host/IblKernel.h>

#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

namespace Orvell
{
class StreamBase;
class TextureBase;
class ThreadPool;

// Chooses positions of a latitude-longitude texture in proportion to its luminance times the
// sine of the polar angle. The texture is cut into a binary tree of texel rectangles (the longer
// side halved each time, leaves of at most 4 texels or depth 20); inner nodes hold the absolute
// probability masses of their two subtrees. The device walks the same tree (Ibl.cl).
class HierachicalImgSampler
{
public:
    OV_DECLARE_ALLOCATOR(HierachicalImgSampler)

    // Same bytes as the device's HiNode. Default construction zeroes every field, so that the
    // words a leaf does not use are reproducible in the written block.
    struct Node : HiNode
    {
        Node() : HiNode() {}
        bool isLeaf() const { return m_child[0] == 0; }
        int getNTexels() const { return int(m_nx[0]) * int(m_ny[0]); }
        bool isInside(float x, float y) const { return cl::HiNode_isInside(this, x, y); }
    };

    struct Rect
    {
        s32 x, y, width, height;
        bool isTall() const { return height >= width; }
        s32 getArea() const { return width * height; }
    };

    // Leaf sums of leaves [begin, end) on a pool worker.
    struct ComputeSumJob
    {
        static void run(Node** leaves, int begin, int end, const TextureBase* texture, float4* sums);
    };

    HierachicalImgSampler();

    // Builds the tree from the texture (the pool may be null) and returns the texture's mean
    // colour in x, y, z and the mean of luminance times sin(theta) in w. A texture wider or
    // taller than 65535 texels raises code 5 (the rectangles are 16-bit).
    float4 build(TextureBase* texture, ThreadPool* pool);
    // (u, v) in [0, 1]^2 for xi0 (leaf) and xi1, xi2 (inside it); pdf: density in (u, v).
    float2 sample(float xi0, float xi1, float xi2, float* pdf) const;
    float getPdf(float u, float v) const;
    // Block: resolution (2 x int32), node count (int32), nodes (32 bytes each).
    void write(StreamBase* stream) const;

    Node* addNode();
    const Array<Node>& getNodes() const { return m_nodes; }
    int2 getRes() const { return m_res; }

    // Sum of the leaf's texel colours in x, y, z; of luminance times sin(pi (y + 0.5) / height)
    // in w.
    static float4 computeSum(const Node& leaf, const TextureBase* texture);

private:
    void split(u32 node, const Rect& rect, int depth);
    float normalize(u32 node, float inv);
    static void setRect(Node* node, int i, const Rect& rect);

    Array<Node> m_nodes;
    int2 m_res;
};

static_assert(sizeof(HierachicalImgSampler::Node) == sizeof(HiNode), "sampler node size");
}  // namespace Orvell
