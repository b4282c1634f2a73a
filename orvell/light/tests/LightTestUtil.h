#pragma once
// Fixtures of the light tests: a seeded generator, a segment-triangle test and a profile
// texture with its texture system installed as the lights' services, and an environment light
// of constant radiance for portals.

#include <orvell/light/LightBase.h>
#include <orvell/light/LightServices.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <functional>
#include <random>
#include <vector>

namespace lighttest
{
using namespace Orvell;

// A generator that hands out one fixed pair (e.g. the device's draw for the same seeds).
class FixedPair : public RandomNumberGenBase
{
public:
    explicit FixedPair(float2 r) : m_pair(r) {}
    FixedPair(float x, float y) : m_pair{x, y} {}
    void setState(u64) override {}
    float getFloat() override { return m_pair.x; }
    float2 getFloat2() override { return m_pair; }

private:
    float2 m_pair;
};

// Uniform numbers in [0, 1) from a seeded Mersenne twister.
class SeededGenerator : public RandomNumberGenBase
{
public:
    explicit SeededGenerator(u32 seed = 1) : m_engine(seed) {}
    void setState(u64 state) override { m_engine.seed(u32(state)); }
    float getFloat() override
    {
        float f = std::generate_canonical<float, 24>(m_engine);
        return f < 1.f ? f : 0.99999994f;
    }

private:
    std::mt19937 m_engine;
};

// A profile texture: value(u, v) in every lane but w (1), with a reference count that the
// lights change through the services.
struct FakeProfile
{
    std::function<float(float u, float v)> value;
    float average = 0.f;
    int refs = 0;
    int releases = 0;
};

// A texture system: a list of registered profiles.
struct FakeTextureSystem
{
    std::vector<FakeProfile*> textures;
};

TextureBase* asTexture(FakeProfile* p);
TextureSystemBase* asSystem(FakeTextureSystem* s);

// An environment light of constant radiance (its average radiance too).
class ConstantEnvLight : public LightBase
{
public:
    explicit ConstantEnvLight(const float4& radiance) : LightBase(LIGHT_IBL), m_radiance(radiance) {}
    float4 sample(const float4&, const float4&, float4* toLight, float* pdf, float, RandomNumberGenBase*) const override
    {
        *toLight = make_float4(0.f, 1.f, 0.f, 0.f);
        *pdf = 0.f;
        return m_radiance;
    }
    float getPdf(const float4&, const float4&, const float4&) const override { return 0.f; }
    float4 getRadiance(const float4&, const float4&) const override { return m_radiance; }
    bool isEnvLight() const override { return true; }
    float getPower(float) const override { return 0.f; }
    float4 m_radiance;
};

// Installs the fixture services (segment-triangle test, profile textures, environment average).
void installServices();
// Leaves every service null.
void clearServices();

// The segment-triangle test the services use.
float segmentTriangle(const float4& a, const float4& b, const float4& c, const float4& from, const float4& to,
                      float epsilon, float4* bary);

// Bytes a light writes.
std::vector<char> recordOf(const LightBase& light);
}  // namespace lighttest
