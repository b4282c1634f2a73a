#pragma once
// Helpers of the lobe tests: closure records of every lobe kind, random sources and a frame about
// the normal.

#include <orvell/ClKernels/host/ClosureKernels.h>
#include <orvellcommon/randomnumber/RandomNumberGenBase.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace lobetest
{
using Orvell::ClosureParams;
using Orvell::float2;
using Orvell::float4;

// A small deterministic generator (PCG32) for the statistical tests.
class PcgRandom : public Orvell::RandomNumberGenBase
{
public:
    explicit PcgRandom(uint64_t seed) { setState(seed); }
    void setState(Orvell::u64 state) override
    {
        m_state = 0u;
        next();
        m_state += state;
        next();
    }
    float getFloat() override { return float(next() >> 8) * (1.f / 16777216.f); }
    int draws = 0;

private:
    uint32_t next()
    {
        draws++;
        const uint64_t old = m_state;
        m_state = old * 6364136223846793005ull + 1442695040888963407ull;
        const uint32_t x = uint32_t(((old >> 18u) ^ old) >> 27u);
        const uint32_t r = uint32_t(old >> 59u);
        return (x >> r) | (x << ((32u - r) & 31u));
    }
    uint64_t m_state = 0;
};

// Hands out a fixed list of numbers (then 0.5), counting the draws; the device tests feed the
// kernels the same list.
class ListRandom : public Orvell::RandomNumberGenBase
{
public:
    explicit ListRandom(std::vector<float> values) : m_values(std::move(values)) {}
    void setState(Orvell::u64) override { m_next = 0; }
    float getFloat() override { return m_next < m_values.size() ? m_values[m_next++] : (m_next++, 0.5f); }
    size_t draws() const { return m_next; }

private:
    std::vector<float> m_values;
    size_t m_next = 0;
};

inline ClosureParams closure(int type, const float4& n, const float4& coeff = float4(1.f))
{
    ClosureParams p;
    std::memset(&p, 0, sizeof(p));
    p.m_type = type;
    p.m_pdf = 1.f;
    Orvell::cl::shading::setCoeffAndN(&p, coeff, n);
    return p;
}

inline ClosureParams diffuse(int type, const float4& n, float roughness, const float4& coeff = float4(1.f))
{
    ClosureParams p = closure(type, n, coeff);
    p.m_params.m_diffuse.m_roughness = roughness;
    return p;
}

inline ClosureParams microfacet(int type, const float4& n, float roughness, float ior = 1.5f, float aniso = 0.f,
                                const float4& tangent = float4(0.f), float rotation = 0.f)
{
    ClosureParams p = closure(type, n);
    p.m_params.m_microfacet.m_ior = ior;
    p.m_params.m_microfacet.m_roughness = roughness;
    p.m_params.m_microfacet.m_anisotropic = aniso;
    p.m_params.m_microfacet.m_rotation = rotation;
    p.m_params.m_microfacet.m_tangent = tangent;
    p.m_params.m_microfacet.m_caustics = 1.f;
    return p;
}

inline ClosureParams ward(const float4& n, const float4& tangent, float rx, float ry, float rotation)
{
    ClosureParams p = closure(Orvell::BRDF_WARD, n);
    p.m_params.m_ward.m_tangent = tangent;
    p.m_params.m_ward.m_roughnessX = rx;
    p.m_params.m_ward.m_roughnessY = ry;
    p.m_params.m_ward.m_rotation = rotation;
    return p;
}

// The unit direction at polar angle theta from n and azimuth phi in the frame (t, b).
inline float4 direction(const float4& n, const float4& t, const float4& b, float theta, float phi)
{
    return Orvell::normalize3(n * std::cos(theta) + t * (std::sin(theta) * std::cos(phi)) +
                              b * (std::sin(theta) * std::sin(phi)));
}
}  // namespace lobetest
