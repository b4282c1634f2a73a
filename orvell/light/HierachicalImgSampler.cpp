/*
 * Builds and stores a binary tree over a texture's texel rectangles, for drawing positions in
 * proportion to sine-weighted luminance. build first splits the image into leaves, then sums the
 * texels of each leaf, serially or on a pool, and last turns the sums into probabilities from the
 * bottom up. sample and getPdf hand the nodes and resolution to the shared kernel functions, so
 * they need a finished build. Nodes refer to each other by index, which lets the array grow during
 * the split and be written as one block.
 */
#include <orvell/light/HierachicalImgSampler.h>

#include <orvell/texture/Texture2D.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/thread/Job.h>
#include <orvellcommon/base/thread/ThreadPool.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/DataStream.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cmath>
#include <vector>

namespace Orvell
{
namespace
{
constexpr float PI_F = 3.14159265f;
constexpr u64 RESERVED_NODES = 1u << 20;
constexpr int MAX_DEPTH = 20;
constexpr int MAX_SIDE = 65535;

// A texture whose texels live only in the out-of-core cache, reloaded into memory through its
// own stream record; null when the texture can be read directly.
TextureBase* loadSwappedOut(const TextureBase* texture)
{
    // Null also covers the normal case of a texture in memory. A non-null result carries a
    // reference that the caller must release on every way out.
    if (!texture->isEmpty())
        return nullptr;
    TextureBase* copy = nullptr;
    switch (texture->getType())
    {
    case TextureBase::TYPE_RGBA32F: copy = new TextureRgba32f(); break;
    case TextureBase::TYPE_RGBA16F: copy = new TextureRgba16f(); break;
    case TextureBase::TYPE_RGBA8: copy = new TextureRgba8(); break;
    default: return nullptr;
    }
    Logger::getInstance()->printText(LOG_LIGHT, "IBL texture was swapped out. Loading to the memory.\n");
    DataStream out;
    texture->write(&out);
    DataStream in(out.getData(), out.getPosition());
    try
    {
        copy->read(&in, 0xffff);
    }
    catch (...)
    {
        // The half-read copy has no other owner yet, so it is released before the error travels
        // on.
        copy->release();
        throw;
    }
    return copy;
}
}  // namespace

HierachicalImgSampler::HierachicalImgSampler() : m_res(make_int2(0, 0)) {}

HierachicalImgSampler::Node* HierachicalImgSampler::addNode()
{
    m_nodes.pushBack(Node());
    return &m_nodes[m_nodes.getSize() - 1];
}

void HierachicalImgSampler::setRect(Node* node, int i, const Rect& rect)
{
    // The narrowing to 16 bits loses nothing because build rejects sides above MAX_SIDE before any
    // rectangle is made.
    node->m_ox[i] = ushort(rect.x);
    node->m_oy[i] = ushort(rect.y);
    node->m_nx[i] = ushort(rect.width);
    node->m_ny[i] = ushort(rect.height);
}

void HierachicalImgSampler::split(u32 node, const Rect& rect, int depth)
{
    // Matters for the root alone, as with a 2 x 2 texture: the recursion below is entered only for
    // halves of more than 4 texels.
    if (rect.getArea() <= 4)
    {
        // Child index 0 marks a leaf. That is unambiguous because index 0 is the root, which is
        // never anyone's child.
        m_nodes[node].m_child[0] = 0;
        setRect(&m_nodes[node], 0, rect);
        return;
    }
    // The second half takes the odd texel, so the halves cover the rectangle exactly. A 4 x 3
    // image becomes two 2 x 3 halves, and each of these, being tall, becomes 2 x 1 and 2 x 2
    // leaves.
    Rect halves[2];
    if (rect.isTall())
    {
        halves[0] = Rect{rect.x, rect.y, rect.width, rect.height / 2};
        halves[1] = Rect{rect.x, rect.y + rect.height / 2, rect.width, rect.height - rect.height / 2};
    }
    else
    {
        halves[0] = Rect{rect.x, rect.y, rect.width / 2, rect.height};
        halves[1] = Rect{rect.x + rect.width / 2, rect.y, rect.width - rect.width / 2, rect.height};
    }
    // An inner node keeps the rectangles of both children, in slots 0 and 1, while a leaf keeps
    // its own in slot 0.
    setRect(&m_nodes[node], 0, halves[0]);
    setRect(&m_nodes[node], 1, halves[1]);
    for (int i = 0; i < 2; ++i)
    {
        // Appending may move the array: nodes are addressed by index.
        const u32 child = u32(m_nodes.getSize());
        addNode();
        m_nodes[node].m_child[i] = child;
        if (halves[i].getArea() <= 4 || depth >= MAX_DEPTH)
        {
            m_nodes[child].m_child[0] = 0;
            setRect(&m_nodes[child], 0, halves[i]);
        }
        else
            split(child, halves[i], depth + 1);
    }
}

float4 HierachicalImgSampler::computeSum(const Node& leaf, const TextureBase* texture)
{
    const int height = texture->getRes().y;
    float4 sum = make_float4(0.f, 0.f, 0.f, 0.f);
    for (int y = leaf.m_oy[0]; y < leaf.m_oy[0] + leaf.m_ny[0]; ++y)
    {
        // Rows near the poles cover less of the sphere. With a height of 4 the rows weigh about
        // 0.38, 0.92, 0.92 and 0.38.
        const float weight = std::sin(PI_F * (float(y) + 0.5f) / float(height));
        for (int x = leaf.m_ox[0]; x < leaf.m_ox[0] + leaf.m_nx[0]; ++x)
        {
            float4 t = texture->fetch(x, y, 0);
            // The weighted luminance takes the place of alpha, so one float4 sum gathers both the
            // colour and the sampling weight.
            t.w = luminance(t) * weight;
            sum = sum + t;
        }
    }
    return sum;
}

void HierachicalImgSampler::ComputeSumJob::run(Node** leaves, int begin, int end, const TextureBase* texture,
                                               float4* sums)
{
    for (int i = begin; i < end; ++i)
    {
        // Jobs need no lock: their ranges do not overlap, so each leaf and each slot of sums has a
        // single writer.
        const float4 s = computeSum(*leaves[i], texture);
        leaves[i]->m_values[0] = s.w;
        sums[i] = s;
    }
}

float HierachicalImgSampler::normalize(u32 node, float inv)
{
    // The leaf's stored sum stays unscaled; only the returned share is scaled. Leaf sums of 3 and
    // 1 with inv 0.25 give their parent the masses 0.75 and 0.25, and the parent returns 1.
    if (m_nodes[node].isLeaf())
        return m_nodes[node].m_values[0] * inv;
    const float b = normalize(m_nodes[node].m_child[0], inv);
    const float c = normalize(m_nodes[node].m_child[1], inv);
    m_nodes[node].m_values[0] = b;
    m_nodes[node].m_values[1] = c;
    return b + c;
}

float4 HierachicalImgSampler::build(TextureBase* texture, ThreadPool* pool)
{
    OV_ASSERT(texture != nullptr, "no texture to sample", 5);
    TextureBase* loaded = loadSwappedOut(texture);
    const TextureBase* source = loaded != nullptr ? loaded : texture;
    const int2 res = source->getRes();
    if (res.x <= 0 || res.y <= 0 || res.x > MAX_SIDE || res.y > MAX_SIDE)
    {
        if (loaded != nullptr)
            loaded->release();
        OV_ASSERT(false, "texture size outside 1 to 65535 texels per side", 5);
    }

    m_nodes.resize(RESERVED_NODES, false);
    m_nodes.clear();
    addNode();
    split(0, Rect{0, 0, res.x, res.y}, 0);

    std::vector<Node*> leaves;
    // Pointers may be taken now because the tree is complete and nothing is appended while they
    // are in use.
    for (u64 i = 0; i < m_nodes.getSize(); ++i)
        if (m_nodes[i].isLeaf())
            leaves.push_back(&m_nodes[i]);
    const int nLeaves = int(leaves.size());
    float4 total = make_float4(0.f, 0.f, 0.f, 0.f);
    if (pool != nullptr && pool->getNumThreads() > 0)
    {
        std::vector<float4> sums(leaves.size(), make_float4(0.f, 0.f, 0.f, 0.f));
        const int n = pool->getNumThreads();
        // Rounded up so that no leaf is left over: 10 leaves on 4 threads give chunks of 3, 3, 3
        // and 1. With fewer leaves than threads, the clamps below make the last ranges empty.
        const int chunk = (nLeaves + n - 1) / n;
        for (int t = 0; t < n; ++t)
        {
            const int begin = t * chunk < nLeaves ? t * chunk : nLeaves;
            const int end = (t + 1) * chunk < nLeaves ? (t + 1) * chunk : nLeaves;
            pool->pushJob(new Job<ComputeSumJob, Node**, int, int, const TextureBase*, float4*>(
                              leaves.data(), begin, end, source, sums.data()),
                          0xffffff);
        }
        pool->start(n);
        try
        {
            pool->wait();
        }
        catch (...)
        {
            // An error from a worker surfaces in wait, and the reloaded copy would otherwise keep
            // its reference.
            if (loaded != nullptr)
                loaded->release();
            throw;
        }
        // Added in leaf order, as in the serial branch, so the total does not depend on which
        // worker finishes first.
        for (const float4& s : sums)
            total = total + s;
    }
    else
    {
        for (Node* leaf : leaves)
        {
            const float4 s = computeSum(*leaf, source);
            leaf->m_values[0] = s.w;
            total = total + s;
        }
    }

    // A completely black texture has no weight to share out; the zero factor makes all masses 0
    // instead of dividing by zero.
    const float inv = total.w == 0.f ? 0.f : 1.f / total.w;
    normalize(0, inv);
    m_res = res;
    if (loaded != nullptr)
        loaded->release();
    const float count = float(res.x * res.y);
    return make_float4(total.x / count, total.y / count, total.z / count, total.w / count);
}

float2 HierachicalImgSampler::sample(float xi0, float xi1, float xi2, float* pdf) const
{
    return cl::HierachicalImgSampler_sampleTree(m_nodes.begin(), m_res, xi0, xi1, xi2, pdf);
}

float HierachicalImgSampler::getPdf(float u, float v) const
{
    return cl::HierachicalImgSampler_getPdfTree(m_nodes.begin(), m_res, u, v);
}

void HierachicalImgSampler::write(StreamBase* stream) const
{
    stream->write(&m_res, sizeof(m_res));
    const s32 count = s32(m_nodes.getSize());
    stream->write(&count, sizeof(count));
    // A sampler that was never built writes just the 12 bytes of resolution and count.
    if (count > 0)
        stream->write(m_nodes.begin(), u64(count) * sizeof(Node));
}
}  // namespace Orvell
