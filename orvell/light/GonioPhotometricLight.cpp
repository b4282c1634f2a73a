/*
 * Implements a point light whose emission is scaled by a texture looked up with the direction of
 * emission. The texture is reached through LightServices callbacks, each checked for null before
 * use; setProfile and read take a reference and releaseProfile gives it back. A light read before
 * it has a texture system keeps the stored index as pending, and relinkProfile later turns that
 * into a texture. While there is no profile, sample and getPower return zero.
 */
#include <orvell/light/GonioPhotometricLight.h>

#include <orvell/light/LightServices.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

namespace Orvell
{
namespace
{
constexpr float SPHERE_SOLID_ANGLE = 12.566370614f;

// Bytes of the record behind the light record.
struct GonioTail
{
    // Follows the light record directly in the stream, so the order and sizes of these fields are
    // part of the format.
    Quaternion m_rotation;
    s32 m_profileIdx;
    s32 m_fallOffType;
};
static_assert(sizeof(LightMem) + offsetof(GonioTail, m_profileIdx) == 128, "goniophotometric record layout");
static_assert(sizeof(LightMem) + offsetof(GonioTail, m_fallOffType) == 132, "goniophotometric record layout");
// Two 4-byte fields after the 16-byte rotation. sizeof(GonioTail) is not used because it would
// include tail padding if the quaternion is 16-byte aligned.
constexpr u64 GONIO_TAIL_BYTES = 24;

// The handedness the record keeps of a scale: -1 along each axis where it is negative, else +1.
float4 handedness(const float4& scale)
{
    // Only the signs survive a round trip: a scale of (-2, 0, 3) is stored as (-1, 1, 1, 0). Zero
    // counts as positive.
    return make_float4(scale.x < 0.f ? -1.f : 1.f, scale.y < 0.f ? -1.f : 1.f, scale.z < 0.f ? -1.f : 1.f, 0.f);
}
}  // namespace

GonioPhotometricLight::GonioPhotometricLight()
    : LightBase(LIGHT_GONIOPHOTO),
      m_profileTexture(nullptr),
      m_profileIdx(-1),
      m_textureSystem(nullptr),
      m_pendingProfileIdx(-1)
{
}

GonioPhotometricLight::~GonioPhotometricLight() { releaseProfile(); }

void GonioPhotometricLight::write(StreamBase* stream) const
{
    LightMem m = makeRecord();
    m.m_data[0] = m_translation;
    m.m_data[1] = m_intensity;
    m.m_data[2] = handedness(getScale());
    stream->write(&m, sizeof(m));
    GonioTail t;
    t.m_rotation = m_quaternion;
    // The profile's place in the texture system is looked up anew: textures registered before it
    // may have gone since it was set (a profile replaced by another), which moves it down.
    s32 profileIdx = -1;
    if (m_profileTexture != nullptr)
    {
        const LightServices& s = getLightServices();
        // Without a system or lookup service the index remembered when the profile was set is
        // written instead.
        profileIdx = (m_textureSystem != nullptr && s.getTextureIndex != nullptr)
                         ? s.getTextureIndex(m_textureSystem, m_profileTexture)
                         : m_profileIdx;
    }
    t.m_profileIdx = profileIdx;
    t.m_fallOffType = m_fallOffType;
    stream->write(&t, GONIO_TAIL_BYTES);
}

void GonioPhotometricLight::read(StreamBase* stream, s32 version)
{
    (void)version;
    // The whole record first, so that a short stream changes nothing.
    LightMem m;
    GonioTail t;
    stream->read(&m, sizeof(m));
    stream->read(&t, GONIO_TAIL_BYTES);
    m_groupId = m.m_type.y;
    m_translation = m.m_data[0];
    setIntensity(m.m_data[1]);
    setScale(handedness(m.m_data[2]));
    m_quaternion = t.m_rotation;
    // Has to come before the new index is stored, since releasing an existing profile resets
    // m_profileIdx to -1.
    releaseProfile();
    m_profileIdx = t.m_profileIdx;
    m_pendingProfileIdx = -1;
    if (m_textureSystem == nullptr && t.m_profileIdx >= 0)
        m_pendingProfileIdx = t.m_profileIdx;
    if (m_textureSystem != nullptr)
    {
        const LightServices& s = getLightServices();
        TextureBase* texture = (s.getTexture != nullptr && m_profileIdx >= 0) ? s.getTexture(m_textureSystem, m_profileIdx)
                                                                              : nullptr;
        if (texture != nullptr)
        {
            // This reference is the light's own and is matched by the release in releaseProfile.
            if (s.addTextureRef != nullptr)
                s.addTextureRef(texture);
            m_profileTexture = texture;
        }
    }
    // An index that found no texture is not kept as if it were valid; if it is waiting for
    // relinkProfile, it lives on in m_pendingProfileIdx.
    if (m_profileTexture == nullptr)
        m_profileIdx = -1;
    setFallOffType(t.m_fallOffType);
}

float4 GonioPhotometricLight::sample(const float4& normal, const float4& position, float4* toLight, float* pdf,
                                     float epsilon, RandomNumberGenBase* generator) const
{
    (void)normal;
    (void)epsilon;
    (void)generator;
    *toLight = m_translation - position;
    *pdf = 1.f;
    const LightServices& s = getLightServices();
    // toLight and pdf are already set here, so the caller gets valid outputs along with the zero
    // radiance.
    if (m_profileTexture == nullptr || s.sampleTexture == nullptr)
        return make_float4(0.f, 0.f, 0.f, 0.f);
    // Direction of emission in the light's frame.
    const float4 l = cl::GonioPhotoLight_frameDirection(m_quaternion, getScale(), *toLight);
    const float2 uv = cl::GonioPhotoLight_profileCoords(l);
    const float4 tex = s.sampleTexture(m_profileTexture, uv.x, uv.y, 0);
    // toLight is passed unnormalised, so its length still carries the distance to the light.
    return cl::PointLight_radiance(tex * m_intensity, *toLight);
}

float GonioPhotometricLight::getPdf(const float4& normal, const float4& position, const float4& direction) const
{
    (void)normal;
    (void)position;
    (void)direction;
    // A direction chosen by other means cannot hit a single point, so its density is zero; the 1
    // that sample reports stands for the one certain choice.
    return 0.f;
}

float GonioPhotometricLight::getPower(float area) const
{
    (void)area;
    const LightServices& s = getLightServices();
    if (m_profileTexture == nullptr || s.getTextureAverage == nullptr)
        return 0.f;
    // Average times intensity times 4 pi: an average of 0.5 and an intensity of 2 give 12.57 per
    // channel before the luminance is taken.
    return luminance(s.getTextureAverage(m_profileTexture) * m_intensity * SPHERE_SOLID_ANGLE);
}

void GonioPhotometricLight::print() const
{
    Logger* log = Logger::getInstance();
    log->print(LOG_LIGHT, "\tintensity: %3.2f, %3.2f, %3.2f\n", m_intensity.x, m_intensity.y, m_intensity.z);
    log->print(LOG_LIGHT, "\ttranslation: %3.2f, %3.2f, %3.2f\n", m_translation.x, m_translation.y, m_translation.z);
}

void GonioPhotometricLight::setProfile(TextureSystemBase* system, TextureBase* texture)
{
    // A profile given now replaces one still waiting from a stream.
    m_pendingProfileIdx = -1;
    releaseProfile();
    if (texture == nullptr)
        return;
    const LightServices& s = getLightServices();
    const s32 index = (system != nullptr && s.getTextureIndex != nullptr) ? s.getTextureIndex(system, texture) : -1;
    // The old profile is already released at this point, so an unregistered texture leaves the
    // light dark rather than with its former profile.
    if (index == -1)
        return;
    if (s.addTextureRef != nullptr)
        s.addTextureRef(texture);
    m_profileTexture = texture;
    m_profileIdx = index;
    m_textureSystem = system;
}

void GonioPhotometricLight::relinkProfile(TextureSystemBase* system, TextureBase* texture)
{
    // Without this guard, a relink pass over lights that already have a profile would replace or
    // drop it.
    if (m_pendingProfileIdx < 0)
        return;
    m_pendingProfileIdx = -1;
    setProfile(system, texture);
}

void GonioPhotometricLight::releaseProfile()
{
    // Makes repeated calls harmless, which the destructor relies on. m_textureSystem is kept, so a
    // later read still resolves its index there.
    if (m_profileTexture == nullptr)
        return;
    const LightServices& s = getLightServices();
    if (s.releaseTexture != nullptr)
        s.releaseTexture(m_profileTexture);
    m_profileTexture = nullptr;
    m_profileIdx = -1;
}
}  // namespace Orvell
