/*
 * Implements an environment light that looks its radiance up in a texture by direction and can
 * choose directions with a HierachicalImgSampler built from that texture. The average and the
 * sampler are derived from the texture: setTexture discards both, and preprocess or the write
 * methods produce them again when needed. Host lookups and written records share the same inverse
 * rotation, scale and local turn. write and read mirror each other field by field, with version
 * checks for older streams, while writeGpuRecord emits the memory layout of IblMem.
 */
#include <orvell/light/Ibl.h>

#include <orvell/light/Directions.h>
#include <orvell/light/HierachicalImgSampler.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cstring>
#include <memory>

namespace Orvell
{
namespace
{
// Length of the shadow-ray vector the host tracer takes for lights at infinity.
constexpr float HOST_WORLD_EXTENT = 1000.f;
// Directions this close to a pole have no density on the host.
constexpr float HOST_POLE_EPSILON = 1e-6f;
// Stream versions: the local turn of the frame's axes arrived with 14, the geometry scale with 9,
// the present sampler block with 8.
constexpr s32 VERSION_LOCAL_TURN = 14;
constexpr s32 VERSION_GEOMETRY_SCALE = 9;
constexpr s32 VERSION_SAMPLER_BLOCK = 8;

// A negative colour channel marks an average that is not yet computed, as set by the constructor
// and setTexture; w is not looked at.
bool anyNegative(const float4& c) { return c.x < 0.f || c.y < 0.f || c.z < 0.f; }

float randomOne(RandomNumberGenBase* generator)
{
    return generator != nullptr ? generator->getFloat() : randomFloat(0.f, 1.f);
}

void writePadding(StreamBase* stream)
{
    static const char zeros[16] = {};
    // Pads to the next multiple of 16 counted from the start of the stream: at position 68 the
    // remainder is 4 and 12 bytes follow. An aligned position adds nothing. skipPadding must use
    // the same rule.
    const u64 rest = stream->getPosition() % 16;
    if (rest != 0)
        stream->write(zeros, 16 - rest);
}

void skipPadding(StreamBase* stream)
{
    const u64 rest = stream->getPosition() % 16;
    if (rest != 0)
        stream->skip(16 - rest);
}

// Skips the importance map of streams of version 7 and older: two ints (the second a count n),
// then n + 1 tables of an int N, N + 1 cumulative and N function values.
void skipOldImportanceMap(StreamBase* stream)
{
    s32 header[2];
    stream->read(header, sizeof(header));
    OV_ASSERT(header[1] >= 0, "damaged importance map", 5);
    // The bound is inclusive because there is one table more than the count, so a count of 0 still
    // has one. The 64-bit counter lets the loop end even at the largest count.
    for (s64 i = 0; i <= header[1]; ++i)
    {
        s32 n = 0;
        stream->read(&n, sizeof(n));
        OV_ASSERT(n >= 0, "damaged importance map", 5);
        // A table with N = 4 has 5 cumulative and 4 function values, thus 9 floats or 36 bytes.
        // Widening before the doubling avoids 32-bit overflow.
        stream->skip((2 * u64(n) + 1) * sizeof(float));
    }
}

void skipSamplerBlock(StreamBase* stream)
{
    // Width, height and node count, as HierachicalImgSampler::write puts them; the third decides
    // how many node bytes follow.
    s32 header[3];
    stream->read(header, sizeof(header));
    OV_ASSERT(header[2] >= 0, "damaged sampler block", 5);
    stream->skip(u64(header[2]) * sizeof(HiNode));
}
}  // namespace

Ibl::Ibl()
    : EnvLightBase(LIGHT_IBL),
      m_average(-1.f, -1.f, -1.f, -1.f),
      m_radianceScale(1.f),
      m_useIS(true),
      m_texture(nullptr),
      m_sampler(nullptr),
      m_materialDesc(nullptr),
      m_shaderIdx(u32(-1))
{
}

Ibl::~Ibl()
{
    // Gives back the reference taken by setTexture. The sampler, in contrast, is owned outright
    // and deleted.
    if (m_texture != nullptr)
        m_texture->release();
    delete m_sampler;
}

void Ibl::setTexture(TextureBase* texture)
{
    // The new reference is taken before the old one is dropped, so passing the current texture
    // again, as read does, cannot destroy it in between.
    if (texture != nullptr)
        texture->addRef();
    if (m_texture != nullptr)
        m_texture->release();
    m_texture = texture;
    m_average = make_float4(-1.f, -1.f, -1.f, -1.f);
    delete m_sampler;
    m_sampler = nullptr;
}

void Ibl::buildSampler(ThreadPool* pool)
{
    // An existing sampler is kept, which makes repeated calls cheap. It can be trusted to match
    // the texture only because setTexture deletes it.
    if (m_sampler != nullptr || m_texture == nullptr)
        return;
    // If build throws, the unique_ptr frees the unfinished sampler and m_sampler stays null, so a
    // later call can try again.
    std::unique_ptr<HierachicalImgSampler> sampler(new HierachicalImgSampler());
    m_average = sampler->build(m_texture, pool);
    m_sampler = sampler.release();
}

void Ibl::refreshAverage(bool always)
{
    if (m_texture == nullptr)
        m_average = make_float4(0.f, 0.f, 0.f, 0.f);
    else if (always || anyNegative(m_average))
        m_average = m_texture->getAverage();
}

void Ibl::preprocess(ThreadPool* pool)
{
    // Runs before refreshAverage because build already delivers the average, which then needs no
    // second computation.
    if (m_texture != nullptr && m_useIS)
        buildSampler(pool);
    refreshAverage(false);
}

float4 Ibl::getAverageRadiance() const { return m_average * m_radianceScale; }

float4 Ibl::getIntensity() const
{
    return make_float4(m_radianceScale, m_radianceScale, m_radianceScale, m_radianceScale);
}

float Ibl::getPower(float area) const { return luminance(getAverageRadiance() * area * m_radianceScale); }

float4 Ibl::getRadiance(const float4& position, const float4& vector) const
{
    (void)position;
    // Without a texture the light shows magenta, and m_radianceScale does not affect it.
    float4 r = make_float4(1.f, 0.f, 1.f, 0.f);
    if (m_texture != nullptr)
    {
        const float2 uv = cl::Ibl_dirToUv(qtInvert(getRotation()), TransformNode::getScale(), localTurnInverse(), vector);
        r = m_texture->sample(uv.x, uv.y, 0) * m_radianceScale;
    }
    // Overwrites w in both cases, so callers never see the texel's alpha here.
    r.w = 100.f;
    return r;
}

float Ibl::getPdf(const float4& normal, const float4& position, const float4& direction) const
{
    (void)position;
    // Has to take the same branch as sample, since each branch pairs a way of choosing directions
    // with its density.
    if (!hasImportanceMap())
        return cl::Ibl_NO_IS_getPdf(normal, direction);
    const float4 q = qtInvert(getRotation());
    const float2 uv = cl::Ibl_dirToUv(q, TransformNode::getScale(), localTurnInverse(), direction);
    // The tree's density is per unit of (u, v) and has to be converted to solid angle, which
    // depends on v because rows shrink towards the poles.
    return cl::Ibl_uvPdfToWorldSolidAngle(m_sampler->getPdf(uv.x, uv.y), uv.y, q, TransformNode::getScale(), direction,
                                          HOST_POLE_EPSILON);
}

float4 Ibl::sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                   RandomNumberGenBase* generator) const
{
    (void)epsilon;
    float4 d;
    float4 radiance;
    if (hasImportanceMap())
    {
        // Drawn in a statement of its own before the leaf number below, which fixes the order in
        // which the generator's values are used.
        const float2 r = randomPair(generator);
        float distPdf = 0.f;
        const float2 uv = m_sampler->sample(randomOne(generator), r.x, r.y, &distPdf);
        const float4 q = qtInvert(getRotation());
        d = cl::Ibl_uvToDir(q, TransformNode::getScale(), localTurnInverse(), uv.x, uv.y);
        radiance = getRadiance(position, d);
        *pdf = cl::Ibl_uvPdfToWorldSolidAngle(distPdf, uv.y, q, TransformNode::getScale(), d, HOST_POLE_EPSILON);
    }
    else
    {
        // Without an importance map the directions follow the surface normal, not the texture's
        // brightness.
        d = getRandomHemiSphericalCosWeighted(normal, generator);
        radiance = getRadiance(position, d);
        *pdf = getPdf(normal, position, d);
    }
    *toLight = d * HOST_WORLD_EXTENT;
    return radiance;
}

IblMem Ibl::makeRecord(s32 textureIdx) const
{
    IblMem m;
    // Clears the padding bytes as well, so equal lights give identical bytes when the record is
    // written as raw memory.
    std::memset(static_cast<void*>(&m), 0, sizeof(m));
    m.m_geomScale = TransformNode::getScale();
    // The inverse is stored because lookups turn a world direction into the light's frame; read
    // inverts it again.
    m.m_quaternion = qtInvert(getRotation());
    m.m_average = luminance(getAverageRadiance());
    m.m_scale = m_radianceScale;
    m.m_useIS = isSampling() ? 1 : 0;
    m.m_pad = 0;
    m.m_groupIdx = m_groupId;
    m.m_textureIdx = textureIdx;
    m.m_shaderIdx = m_shaderIdx;
    m.m_textureIdx2 = textureIdx;
    m.m_localQuaternion = localTurnInverse();
    return m;
}

void Ibl::writeGpuRecord(StreamBase* stream, TextureSystemBase* textureSystem)
{
    // makeRecord takes the average as it stands, so a negative marker must be replaced first.
    refreshAverage(false);
    const s32 textureIdx =
        (textureSystem != nullptr && m_texture != nullptr) ? textureSystem->getTextureIndex(m_texture) : -1;
    const IblMem m = makeRecord(textureIdx);
    // The part before the shader index goes out ahead of the check, so a failed check leaves those
    // bytes in the stream.
    stream->write(&m, IBL_SHADER_IDX);
    OV_ASSERT(m_shaderIdx != (u32)-1, "m_shaderIdx cannot be -1", 5);
    stream->write(reinterpret_cast<const char*>(&m) + IBL_SHADER_IDX, sizeof(m) - IBL_SHADER_IDX);
    if (m.m_useIS == 1)
    {
        // Does nothing after a preprocess that built the sampler; otherwise the tree is built here
        // on the calling thread.
        buildSampler(nullptr);
        m_sampler->write(stream);
    }
}

void Ibl::write(StreamBase* stream) const
{
    // The record always carries the texture's own average.
    Ibl* self = const_cast<Ibl*>(this);
    self->refreshAverage(true);
    // The index 0 is only a filler: neither texture index is among the fields written below, and
    // nor is the shader index. The fields come to 68 bytes and their order must match read.
    const IblMem m = makeRecord(0);
    stream->write(&m.m_geomScale, sizeof(float4));
    stream->write(&m.m_quaternion, sizeof(float4));
    stream->write(&m.m_average, sizeof(float));
    stream->write(&m.m_scale, sizeof(float));
    stream->write(&m.m_useIS, sizeof(s32));
    stream->write(&m.m_pad, sizeof(s32));
    stream->write(&m.m_groupIdx, sizeof(s32));
    stream->write(&m.m_localQuaternion, sizeof(float4));
    if (m_texture != nullptr)
    {
        // The type goes ahead of the texture's own data because read needs it to create the right
        // class.
        const s32 type = m_texture->getType();
        stream->write(&type, sizeof(type));
        m_texture->write(stream);
    }
    else
    {
        // A 1 x 1 stand-in keeps the record readable.
        TextureRgba32f* standIn = new TextureRgba32f();
        const float4 texel = make_float4(1.f, 0.f, 0.f, 0.f);
        standIn->setTexels(&texel, make_int2(1, 1));
        const s32 type = TextureBase::TYPE_RGBA32F;
        stream->write(&type, sizeof(type));
        standIn->write(stream);
        standIn->release();
    }
    if (m.m_useIS == 1)
    {
        self->buildSampler(nullptr);
        // The texture data can have any length, so the sampler block is aligned here; read skips
        // the same gap.
        writePadding(stream);
        m_sampler->write(stream);
    }
}

void Ibl::read(StreamBase* stream, s32 version)
{
    // Older streams hold no scale, and the light then keeps the one it has.
    if (version >= VERSION_GEOMETRY_SCALE)
    {
        float4 scale;
        stream->read(&scale, sizeof(scale));
        setScale(scale);
    }
    float4 q;
    stream->read(&q, sizeof(q));
    setRotation(qtInvert(q));
    // Read only to move the stream on; the average is taken from the texture itself further down.
    float averageLuminance = 0.f;
    stream->read(&averageLuminance, sizeof(averageLuminance));
    float scale = 1.f;
    stream->read(&scale, sizeof(scale));
    m_radianceScale = scale;
    s32 ints[3];
    // The sampling flag, the padding word and the light group, in the order write puts them.
    stream->read(ints, sizeof(ints));
    m_useIS = ints[0] != 0;
    m_groupId = ints[2];
    float4 local = make_float4(0.f, 0.f, 0.f, 1.f);
    if (version >= VERSION_LOCAL_TURN)
        stream->read(&local, sizeof(local));
    // A zero vector part becomes the exact identity whatever w holds, so a stored (0, 0, 0, 0)
    // never reaches qtInvert.
    setLocalRotation(local.x == 0.f && local.y == 0.f && local.z == 0.f ? Quaternion(0.f, 0.f, 0.f, 1.f)
                                                                        : qtInvert(Quaternion(local)));
    s32 type = -1;
    stream->read(&type, sizeof(type));
    // A texture of the same type is reused and read in place, so other holders of it see the new
    // texels too. Both branches go through setTexture, which drops the sampler built from the old
    // ones.
    if (m_texture == nullptr || m_texture->getType() != type)
    {
        TextureBase* texture = createTextureOfType(type);
        OV_ASSERT(texture != nullptr, "not implemented texture type", 5);
        // The new texture's creator reference passes to setTexture's.
        setTexture(texture);
        texture->release();
    }
    else
        setTexture(m_texture);
    m_texture->read(stream, version);
    m_average = m_texture->getAverage();
    if (m_useIS)
    {
        // The stored sampler is passed over rather than restored; buildSampler makes it anew from
        // the texture. Skipping still matters, so that whatever follows in the stream is read from
        // the right position.
        skipPadding(stream);
        if (version >= VERSION_SAMPLER_BLOCK)
            skipSamplerBlock(stream);
        else
            skipOldImportanceMap(stream);
    }
}
}  // namespace Orvell
