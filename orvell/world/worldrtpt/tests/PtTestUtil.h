#pragma once
// Fixtures of the path-tracer tests: scripted and seeded generators and a light of a chosen kind
// and power.

#include <orvell/light/LightBase.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <random>
#include <vector>

namespace pttest
{
using namespace Orvell;

// Returns the scripted numbers in order, then repeats the last one.
class ScriptedGenerator : public RandomNumberGenBase
{
public:
    explicit ScriptedGenerator(std::vector<float> values) : m_values(std::move(values)) {}
    void setState(u64) override {}
    float getFloat() override
    {
        const float v = m_values[m_next < m_values.size() ? m_next : m_values.size() - 1];
        ++m_next;
        return v;
    }
    size_t draws() const { return m_next; }

private:
    std::vector<float> m_values;
    size_t m_next = 0;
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

// A light of any kind with a fixed power (the area is recorded).
class FakeLight : public LightBase
{
public:
    FakeLight(LightType type, float power) : LightBase(type), m_power(power) {}
    float4 sample(const float4&, const float4&, float4* toLight, float* pdf, float, RandomNumberGenBase*) const override
    {
        *toLight = make_float4(0.f, 1.f, 0.f, 0.f);
        *pdf = 1.f;
        return make_float4(1.f, 1.f, 1.f, 0.f);
    }
    float getPdf(const float4&, const float4&, const float4&) const override { return 1.f; }
    float getPower(float area) const override
    {
        m_lastArea = area;
        return m_power;
    }
    float m_power;
    mutable float m_lastArea = -1.f;
};
}  // namespace pttest
