/*
 * Evaluates point, spot and directional lights in closed form and moves them to and from binary
 * streams. Sampling a light yields the vector towards it, a pdf of 1 and the radiance or intensity
 * arriving at the position, with the spot light also scaling by its cone fall-off. Power estimates
 * for the point and spot lights reuse their own sampling at a point one step from the light.
 * Reading has to consume exactly what writing produced, as the records carry no separators here.
 */
#include <orvell/light/AnalyticLights.h>

#include <orvell/light/Directions.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cfloat>

namespace Orvell
{
namespace
{
constexpr float FOUR_PI = 12.566370614f;
constexpr float TWO_PI = 6.283185307f;
constexpr float PI = 3.141592654f;

void printXyz(const char* format, const float4& v) { Logger::getInstance()->print(LOG_LIGHT, format, v.x, v.y, v.z); }

// Reads the light record and the fall-off int that follows it (point and spot records).
void readRecordAndFallOff(StreamBase* stream, LightMem* m, s32* fallOff)
{
    // The order and sizes mirror the two writes in PointLight::write and SpotLight::write; a
    // mismatch would shift everything read after it.
    stream->read(m, sizeof(LightMem));
    stream->read(fallOff, sizeof(s32));
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Point light

PointLight::PointLight() : LightBase(LIGHT_POINT) {}

void PointLight::write(StreamBase* stream) const
{
    LightMem m = makeRecord();
    m.m_data[0] = m_translation;
    m.m_data[1] = m_intensity;
    stream->write(&m, sizeof(m));
    stream->write(&m_fallOffType, sizeof(m_fallOffType));
}

void PointLight::read(StreamBase* stream, s32 version)
{
    (void)version;
    LightMem m;
    s32 fallOff = 0;
    readRecordAndFallOff(stream, &m, &fallOff);
    m_groupId = m.m_type.y;
    m_translation = m.m_data[0];
    // The scalar and vector state is restored from the same slots that write fills: slot 0 for
    // position, slot 1 for intensity.
    setIntensity(m.m_data[1]);
    setFallOffType(fallOff);
}

float4 PointLight::sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                          RandomNumberGenBase* generator) const
{
    (void)normal;
    (void)epsilon;
    (void)generator;
    *toLight = m_translation - position;
    *pdf = 1.f;
    // The vector is passed on unnormalized, so its length still carries the distance to the light.
    return cl::PointLight_radiance(m_intensity, *toLight);
}

float PointLight::getPdf(const float4& normal, const float4& position, const float4& direction) const
{
    (void)normal;
    (void)position;
    (void)direction;
    // A direction chosen independently of the light has no chance of hitting a single point, so
    // its density is zero.
    return 0.f;
}

float PointLight::getPower(float area) const
{
    (void)area;
    // The radiance one unit away, over the whole sphere.
    float4 toLight;
    float pdf;
    // The position lies one unit along -x from the light, which makes toLight (1, 0, 0). The null
    // generator is fine because sample ignores it.
    const float4 r = sample(make_float4(0.f, 0.f, 0.f, 0.f), m_translation - make_float4(1.f, 0.f, 0.f, 0.f), &toLight,
                            &pdf, 0.f, nullptr);
    return luminance(r * FOUR_PI);
}

void PointLight::print() const
{
    printXyz("\tintensity: %3.2f, %3.2f, %3.2f\n", m_intensity);
    printXyz("\ttranslation: %3.2f, %3.2f, %3.2f\n", m_translation);
}

// ---------------------------------------------------------------------------------------------
// Spot light

SpotLight::SpotLight()
    : LightBase(LIGHT_SPOT),
      // The host's lights always set the axis; down the light's -z until then.
      m_direction(0.f, 0.f, -1.f, 0.f),
      m_cosInner(UNSET_CONE_COSINE),
      m_cosOuter(UNSET_CONE_COSINE)
{
}

void SpotLight::write(StreamBase* stream) const
{
    LightMem m = makeRecord();
    m.m_data[0] = m_translation;
    m.m_data[1] = m_intensity;
    m.m_data[2] = getDirection();
    m.m_data[3] = make_float4(m_cosInner, m_cosOuter, 0.f, 0.f);
    stream->write(&m, sizeof(m));
    stream->write(&m_fallOffType, sizeof(m_fallOffType));
}

void SpotLight::read(StreamBase* stream, s32 version)
{
    (void)version;
    LightMem m;
    s32 fallOff = 0;
    readRecordAndFallOff(stream, &m, &fallOff);
    m_groupId = m.m_type.y;
    m_translation = m.m_data[0];
    setIntensity(m.m_data[1]);
    setFallOffType(fallOff);
    setDirection(m.m_data[2]);
    // Passing both cosines through the setter restores the inner/outer order even if the record
    // holds them swapped.
    setConeCosines(m.m_data[3].x, m.m_data[3].y);
}

float4 SpotLight::sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                         RandomNumberGenBase* generator) const
{
    (void)normal;
    (void)epsilon;
    (void)generator;
    *toLight = m_translation - position;
    *pdf = 1.f;
    // Cosine between the axis and the direction from the light to the position: for a unit axis, 1
    // straight ahead, 0.5 at 60 degrees off and negative behind the light.
    const float c = dot3F4(normalize3(position - m_translation), getDirection());
    return cl::PointLight_radiance(m_intensity * getFallOff(c), *toLight);
}

float SpotLight::getPdf(const float4& normal, const float4& position, const float4& direction) const
{
    (void)normal;
    (void)position;
    (void)direction;
    OV_ASSERT(0, "not implemented", 5);
    return 0.f;
}

float SpotLight::getPower(float area) const
{
    (void)area;
    // The radiance one unit along the axis, over the sphere, times the cone's solid angle.
    float4 toLight;
    float pdf;
    // The position sits on the axis, so with a unit axis the fall-off is taken at cosine 1 and the
    // distance is 1.
    const float4 r =
        sample(make_float4(0.f, 0.f, 0.f, 0.f), m_translation + getDirection(), &toLight, &pdf, 0.f, nullptr);
    return luminance(r * FOUR_PI * (TWO_PI * (1.f - getAverageConeCosine())));
}

void SpotLight::print() const
{
    printXyz("\tintensity: %3.2f, %3.2f, %3.2f\n", m_intensity);
    printXyz("\ttranslation: %3.2f, %3.2f, %3.2f\n", m_translation);
    // Prints the axis in the light's own frame, whereas sample and write use the rotated one.
    printXyz("\tdirection: %3.2f, %3.2f, %3.2f\n", m_direction);
    // The outer cosine is printed first, the reverse of the order in the record.
    Logger::getInstance()->print(LOG_LIGHT, "\tfallOff: %3.2f, %3.2f\n", m_cosOuter, m_cosInner);
}

float4 SpotLight::getDirection() const { return qtRotate(m_quaternion, m_direction); }

void SpotLight::setConeCosines(float a, float b)
{
    // A larger cosine means a narrower angle, so the arguments may come in either order: (0.5,
    // 0.9) gives inner 0.9 and outer 0.5.
    if (b > a)
    {
        const float t = a;
        a = b;
        b = t;
    }
    m_cosInner = a;
    m_cosOuter = b;
}

float SpotLight::getFallOff(float c) const { return cl::SpotLight_getFallOff(c, m_cosInner, m_cosOuter); }

// ---------------------------------------------------------------------------------------------
// Directional light

DirectionalLight::DirectionalLight() : LightBase(LIGHT_DIRECTIONAL), m_softnessAngle(DEFAULT_SOFTNESS)
{
    // Places the light straight above, so it shines down along -y. The length of 10 carries
    // through to toLight in sample.
    m_translation = make_float4(0.f, 10.f, 0.f, 0.f);
}

void DirectionalLight::write(StreamBase* stream) const
{
    LightMem m = makeRecord();
    const float4 d = getWorldDirection();
    m.m_data[0] = make_float4(d.x, d.y, d.z, m_softnessAngle);
    m.m_data[1] = m_intensity;
    stream->write(&m, sizeof(m));
}

void DirectionalLight::read(StreamBase* stream, s32 version)
{
    (void)version;
    LightMem m;
    // No fall-off type follows this record; reading one here would take four bytes from whatever
    // comes next.
    stream->read(&m, sizeof(m));
    m_groupId = m.m_type.y;
    m_translation = m.m_data[0];
    setIntensity(m.m_data[1]);
    // The softness angle rides in w, within [0, pi] as the parameter setter keeps it.
    const float softness = m.m_data[0].w;
    // Clamps to the range: -0.2 becomes 0 and 4 becomes pi. A NaN fails the first comparison and
    // also becomes 0.
    setSoftnessAngle(softness > 0.f ? (softness < PI ? softness : PI) : 0.f);
}

float4 DirectionalLight::sample(const float4& normal, const float4& position, float4* toLight, float* pdf,
                                float epsilon, RandomNumberGenBase* generator) const
{
    (void)normal;
    (void)position;
    (void)epsilon;
    const float4 d = getWorldDirection();
    *toLight = d;
    // A softness of exactly zero keeps the direction sharp and draws no random numbers, leaving
    // the generator's sequence unchanged.
    if (m_softnessAngle != 0.f)
    {
        // The generator may be null, in which case getRandomUnitDisk falls back to the C library's
        // generator.
        const float4 v = cl::DirectionalLight_spreadDirection(d, m_softnessAngle, getRandomUnitDisk(generator));
        *toLight = v * length3(d);
    }
    *pdf = 1.f;
    // The intensity is returned without any distance term, since the light is infinitely far away.
    return m_intensity;
}

float DirectionalLight::getPdf(const float4& normal, const float4& position, const float4& direction) const
{
    (void)normal;
    (void)position;
    (void)direction;
    return 0.f;
}

float4 DirectionalLight::getRadiance(const float4& position, const float4& vector) const
{
    (void)position;
    (void)vector;
    // The colour part is zero whatever the arguments; only w is set, to the largest finite float.
    return make_float4(0.f, 0.f, 0.f, FLT_MAX);
}

// Scales with the lit area: intensity (1, 1, 1) over an area of 50 gives the luminance of (50, 50,
// 50).
float DirectionalLight::getPower(float area) const { return luminance(m_intensity * area); }

void DirectionalLight::print() const
{
    printXyz("\tintensity: %3.2f, %3.2f, %3.2f\n", m_intensity);
    // The value labelled direction is the stored vector towards the light, before rotation into
    // the world.
    printXyz("\tdirection: %3.2f, %3.2f, %3.2f\n", m_translation);
}
}  // namespace Orvell
