#pragma once

#include <orvell/ClKernels/host/IblKernel.h>
#include <orvell/light/EnvLightBase.h>

namespace Orvell
{
class HierachicalImgSampler;
class TextureBase;
class TextureSystemBase;
namespace gm
{
class GraphMaterialDesc;
}

// Environment light from a latitude-longitude texture (u = azimuth / 2 pi, v = polar angle / pi,
// y up). The light's rotation orients the environment and its geometry scale stretches it; the
// scale multiplies the radiance. With importance sampling on, directions follow a
// HierachicalImgSampler built from the texture; otherwise (or before the sampler is built) they
// are cosine-weighted about the normal. Without a texture the light shows (1, 0, 1).
class Ibl : public EnvLightBase
{
public:
    OV_DECLARE_ALLOCATOR(Ibl)

    Ibl();
    ~Ibl() override;
    Ibl(const Ibl&) = delete;
    Ibl& operator=(const Ibl&) = delete;

    // Scene-stream record: geometry scale, inverse rotation, average luminance, scale, use-IS, 0,
    // light group, texture type, the texture's record, and with use-IS the 16-byte aligned
    // sampler block.
    void write(StreamBase* stream) const override;
    // Reads a record of any stream version; textures of every type are restored, and so is the
    // light group. The sampler is rebuilt by the next preprocess.
    void read(StreamBase* stream, s32 version) override;
    // The device record (IblMem, then the sampler block when use-IS). The light's material index
    // must be set first (code 5 otherwise).
    void writeGpuRecord(StreamBase* stream, TextureSystemBase* textureSystem);

    float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                  RandomNumberGenBase* generator) const override;
    float getPdf(const float4& normal, const float4& position, const float4& direction) const override;
    // The texture's colour along `vector` times the scale, w 100.
    float4 getRadiance(const float4& position, const float4& vector) const override;
    // luminance(average radiance * area * scale).
    float getPower(float area) const override;
    // The scale is the x of the intensity.
    void setIntensity(const float4& intensity) override { m_radianceScale = intensity.x; }
    float4 getIntensity() const override;
    // Builds the sampler (with use-IS) and the average.
    void preprocess(ThreadPool* pool) override;
    float4 getAverageRadiance() const override;

    // Takes one reference to the texture (null allowed) and drops the old one, the average and
    // the sampler.
    void setTexture(TextureBase* texture);
    TextureBase* getTexture() const { return m_texture; }
    void setUseIS(bool useIS) { m_useIS = useIS; }
    bool getUseIS() const { return m_useIS; }
    // Builds the sampler once per texture; the pool may be null.
    void buildSampler(ThreadPool* pool);
    const HierachicalImgSampler* getSampler() const { return m_sampler; }
    float getRadianceScale() const { return m_radianceScale; }
    const float4& getAverage() const { return m_average; }

    void setMaterial(gm::GraphMaterialDesc* desc, u32 shaderIdx)
    {
        m_materialDesc = desc;
        m_shaderIdx = shaderIdx;
    }
    gm::GraphMaterialDesc* getMaterialDesc() const { return m_materialDesc; }
    u32 getShaderIdx() const { return m_shaderIdx; }

    // The fixed part of the device record for the current state (texture index as given).
    IblMem makeRecord(s32 textureIdx) const;

private:
    // The inverse of the frame's local turn, as the direction helpers take it (the identity where
    // none is set).
    float4 localTurnInverse() const
    {
        return hasLocalRotation() ? float4(qtInvert(getLocalRotation())) : make_float4(0.f, 0.f, 0.f, 1.f);
    }
    bool isSampling() const { return m_texture != nullptr && m_useIS; }
    // Directions follow the image only once its sampler exists; until then (and always without
    // a texture) they are cosine-weighted about the normal, with the matching density, so that
    // light sampling never reports a density of 0 for an environment that shines.
    bool hasImportanceMap() const { return m_useIS && m_sampler != nullptr; }
    // The average now: the texture's, or 0 without a texture.
    void refreshAverage(bool always);

    float4 m_average;
    float m_radianceScale;
    bool m_useIS;
    TextureBase* m_texture;
    HierachicalImgSampler* m_sampler;
    gm::GraphMaterialDesc* m_materialDesc;
    u32 m_shaderIdx;
};
}  // namespace Orvell
