/*
 * Evaluates an analytic sky from a model state built out of turbidity, albedo and sun height. A
 * change to any of these goes through update, which replaces the state and then recomputes the
 * average from it, so lookups and records read a state that matches the parameters. World
 * directions are turned into the sky's own frame before the lookup, while sampling is
 * cosine-weighted about the surface normal and ignores the sun's position.
 */
#include <orvell/light/SkyLight.h>

#include <orvell/light/Directions.h>

#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Color.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Orvell
{
namespace
{
constexpr float PI_F = 3.14159265f;
constexpr float HALF_PI_F = 1.57079633f;
// Length of the shadow-ray vector the host tracer takes for lights at infinity.
constexpr float HOST_WORLD_EXTENT = 1000.f;

// NaN goes to lo.
float limit(float x, float lo, float hi) { return x > lo ? (x < hi ? x : hi) : lo; }
}  // namespace

SkyLight::SkyLight()
    : EnvLightBase(LIGHT_SKY),
      m_radianceScale(1.f),
      m_turbidity(2.2f),
      m_albedo(0.7f),
      m_sunDir(0.f, 0.f, 1.f, 0.f),
      m_skyModel(nullptr),
      m_average(0.f)
{
    // Must come after the initialisers: update reads the parameters and frees whatever m_skyModel
    // holds, which is harmless for null.
    update();
}

SkyLight::~SkyLight() { std::free(m_skyModel); }

void SkyLight::update()
{
    std::free(m_skyModel);
    m_skyModel = nullptr;
    // The arccosine gives the angle from straight up, so y = 1 becomes pi / 2, y = 0.5 becomes pi
    // / 6 and y = 0 the horizon. Limiting y keeps a value rounded just past 1 from producing NaN.
    const float elevation = HALF_PI_F - std::acos(limit(m_sunDir.y, -1.f, 1.f));
    m_skyModel = arhosek_rgb_skymodel_state_create(m_turbidity, m_albedo, elevation);
    if (m_skyModel == nullptr)
        raiseOutOfMemory("ArHosekSkyModelState");
    m_average = computeAverage();
}

float SkyLight::computeAverage() const
{
    // Summed in double because 131072 (256 * 512) terms would lose precision in a float.
    double sum = 0.0;
    for (int i = 0; i < 256; ++i)
    {
        // Samples at cell centres, so the first row lies at pi / 512 and not on the pole itself.
        const float theta = PI_F * (float(i) + 0.5f) / 256.f;
        for (int j = 0; j < 512; ++j)
        {
            const float phi = 2.f * PI_F * (float(j) + 0.5f) / 512.f;
            const float4 d = SphericalCrdUtils_angleToVec(theta, phi);
            sum += luminance(cl::Sky_radianceInFrame(m_skyModel, m_sunDir, 1.f, d));
        }
    }
    return m_radianceScale * float(sum / 131072.0);
}

float2 SkyLight::getThetaGamma(const float4& d, const float4& s) { return cl::Sky_getThetaGamma(d, s); }

s32 SkyLight::compile()
{
    update();
    return 0;
}

SkyMem SkyLight::makeRecord() const
{
    SkyMem m;
    std::memset(static_cast<void*>(&m), 0, sizeof(m));
    // Stored inverted because lookups turn world directions into the sky frame; read inverts it
    // back.
    m.m_quaternion = qtInvert(getRotation());
    m.m_sunDir = m_sunDir;
    m.m_scale = m_radianceScale;
    m.m_turbidity = m_turbidity;
    m.m_albedo = m_albedo;
    m.m_average = m_average;
    // Copies the state by value, so the record does not depend on the lifetime of m_skyModel.
    std::memcpy(static_cast<void*>(&m.m_model), m_skyModel, sizeof(ArHosekSkyModelState));
    return m;
}

// Every setter rebuilds the state, so the record always holds the current model.
void SkyLight::write(StreamBase* stream) const
{
    const SkyMem m = makeRecord();
    stream->write(&m, sizeof(m));
}

void SkyLight::read(StreamBase* stream, s32 version)
{
    (void)version;
    float4 q;
    stream->read(&q, sizeof(q));
    float4 sunDir;
    float values[3];
    stream->read(&sunDir, sizeof(sunDir));
    stream->read(values, sizeof(values));
    // Skips the stored average and model state, as update rebuilds both from the parameters.
    stream->skip(4 + sizeof(ArHosekSkyModelState));
    setRotation(qtInvert(q));
    // Fields are assigned directly rather than through the setters, so the costly rebuild runs
    // once, after all of them are in place.
    m_sunDir = sunDir;
    m_radianceScale = values[0];
    m_turbidity = limit(values[1], SKY_TURBIDITY_MIN, SKY_TURBIDITY_MAX);
    m_albedo = limit(values[2], 0.f, 1.f);
    update();
}

float4 SkyLight::getRadiance(const float4& position, const float4& vector) const
{
    (void)position;
    // Only the view direction is turned; m_sunDir is already expressed in the sky frame.
    const float4 d = cl::Sky_toFrame(qtInvert(getRotation()), vector);
    return cl::Sky_radianceInFrame(m_skyModel, m_sunDir, m_radianceScale, d);
}

float SkyLight::getPdf(const float4& normal, const float4& position, const float4& direction) const
{
    (void)position;
    return cl::Sky_getPdfNoPortal(normal, direction);
}

float4 SkyLight::sample(const float4& normal, const float4& position, float4* toLight, float* pdf, float epsilon,
                        RandomNumberGenBase* generator) const
{
    (void)epsilon;
    // The density comes from the same function getPdf uses, so both agree for a given direction.
    const float4 d = getRandomHemiSphericalCosWeighted(normal, generator);
    *pdf = cl::Sky_getPdfNoPortal(normal, d);
    const float4 radiance = getRadiance(position, d);
    *toLight = d * HOST_WORLD_EXTENT;
    return radiance;
}

float SkyLight::getPower(float area) const { return m_average * area * m_radianceScale; }

void SkyLight::setIntensity(const float4& intensity)
{
    m_radianceScale = intensity.x;
    update();
}

void SkyLight::setDirection(const float4& direction)
{
    // Expected to be a unit vector, since update takes its y as a cosine.
    m_sunDir = direction;
    update();
}

float4 SkyLight::getAverageRadiance() const
{
    const float a = m_average * m_radianceScale;
    return make_float4(a, a, a, a);
}

// Outside the tables' ranges the model is undefined; the values are limited to them.
void SkyLight::setTurbidity(float turbidity)
{
    m_turbidity = limit(turbidity, SKY_TURBIDITY_MIN, SKY_TURBIDITY_MAX);
    update();
}

void SkyLight::setAlbedo(float albedo)
{
    m_albedo = limit(albedo, 0.f, 1.f);
    update();
}
}  // namespace Orvell
