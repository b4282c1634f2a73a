#pragma once

#include <orvell/light/LightBase.h>

namespace Orvell
{
class TextureBase;
class TextureSystemBase;

// A point light whose intensity varies with the direction of emission after a measured profile:
// a latitude-longitude texture registered in a texture system. The light's rotation orients the
// profile. Without a profile the light emits nothing.
class GonioPhotometricLight : public LightBase
{
public:
    OV_DECLARE_ALLOCATOR(GonioPhotometricLight)

    GonioPhotometricLight();
    ~GonioPhotometricLight() override;
    GonioPhotometricLight(const GonioPhotometricLight&) = delete;
    GonioPhotometricLight& operator=(const GonioPhotometricLight&) = delete;

    // Record (136 bytes): the light record (position, intensity), the rotation quaternion, the
    // profile index (-1 without a profile) and the fall-off type.
    void write(StreamBase* stream) const override;
    // Restores the record, light group included; with a texture system set, the profile becomes
    // its texture at the stored index. Without one the stored index waits for relinkProfile: a
    // scene being read learns its textures only after its lights.
    void read(StreamBase* stream, s32 version) override;
    float4 sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                  RandomNumberGenBase* generator) const override;
    float getPdf(const float4& normal, const float4& position, const float4& direction) const override;
    bool isSingular() const override { return true; }
    // luminance(4 pi average(profile) I); 0 without a profile.
    float getPower(float area) const override;
    void print() const override;

    // Takes `texture` (one reference) as the profile when it is registered in `system`; any
    // earlier profile is released first. A null or unregistered texture leaves no profile.
    void setProfile(TextureSystemBase* system, TextureBase* texture);
    void releaseProfile();
    // Profile index read from a stream and not yet resolved; -1 when none waits.
    s32 getPendingProfileIdx() const { return m_pendingProfileIdx; }
    // Resolves a pending index: `texture` is the texture the stream registered at that index
    // (null when it has none) and becomes the profile as setProfile makes it. No-op when no
    // index waits.
    void relinkProfile(TextureSystemBase* system, TextureBase* texture);
    bool hasProfile() const { return m_profileTexture != nullptr; }
    TextureBase* getProfileTexture() const { return m_profileTexture; }
    s32 getProfileIdx() const { return m_profileIdx; }

private:
    TextureBase* m_profileTexture;
    s32 m_profileIdx;
    TextureSystemBase* m_textureSystem;
    s32 m_pendingProfileIdx;
};
}  // namespace Orvell
