#pragma once
// Participating media of the CPU path tracer: the medium record a path carries, free-flight
// sampling (homogeneous: one colour channel per sample; grids: delta tracking), shadow-ray
// transmittance and the Henyey-Greenstein phase function. The homogeneous and phase formulas are
// the kernel text Medium.cl compiled for the host.

#include <orvell/ClKernels/host/PathTraceKernels.h>

namespace Orvell
{
class RandomNumberGenBase;

// What a heterogeneous medium offers the path tracer: its grids looked up at a world point, with
// their scales and lookups applied. A material's heterogeneous volume node gives its medium to
// the CPU path tracer by implementing this interface (next to its node base, which comes first).
class HeteroMediumLookup
{
public:
    virtual ~HeteroMediumLookup() = default;
    // The largest density (the x of the density lookup's stored maximum).
    virtual float densityMax() const = 0;
    // False where the density grid does not cover the point.
    virtual bool density(const float4& worldPoint, float* sigma) const = 0;
    // False where the albedo grid does not cover the point.
    virtual bool albedo(const float4& worldPoint, float4* colour) const = 0;
    // False without an emission grid, or where it does not cover the point.
    virtual bool emission(const float4& worldPoint, float4* colour) const = 0;
    // Whether there is an emission grid.
    virtual bool hasEmission() const = 0;
};

enum VolumeKind
{
    VOLUME_HOMOGENEOUS = 0,
    VOLUME_HETEROGENEOUS = 1,
    VOLUME_NONE = 0xFFFF,
};

struct VolumeState
{
    float4 scattering;  // sigma_s per colour channel
    float4 absorption;  // sigma_a
    float4 emission;    // per unit length
    float4 phase;       // x: anisotropy g
    const HeteroMediumLookup* hetero;
    int kind;
    int singleScatter;  // 1: no further scattering right after a scattering event, only attenuation
};

// All coefficients 0, no grid, kind none, single scattering.
VolumeState initVolumeState();

// [-0.999, 0.999].
float clampPhaseG(float g);
float henyeyGreenstein(float g, const float4& a, const float4& b);
// The same value, as the sampling pdf.
float henyeyGreensteinPdf(float g, const float4& a, const float4& b);
int pickChannel(float u);

// Returns the scattering distance, or -1 when the segment [0, tMax] is crossed. One number picks
// the channel; a second is drawn when a distance is sampled. throughput is the path weight of the
// sample; it is 0 when the sample's pdf was 0 or not finite (usableMediumWeight).
float sampleHomogeneousMedium(const float4& scattering, const float4& absorption, const float4& emission,
                              int singleScatter, bool afterScatter, float tMax, float4& throughput,
                              float4& emissionOut, RandomNumberGenBase* gen);
// Woodcock tracking from tStart: the distance of a real collision, or tMax.
float deltaTrack(const HeteroMediumLookup& medium, const float4& origin, const float4& direction,
                 RandomNumberGenBase* gen, float tStart, float tMax);
// Free flight through a grid medium over [0, tMax] by delta tracking: the collision distance, or -1
// when the segment is crossed. throughput: the albedo at the collision (w 1), else 1. emissionOut:
// the emission gathered over the free flight (one number drawn when there is an emission grid),
// that of the absorption-emission model, whatever the albedo and the tracking bound.
float sampleHeteroVolume(const HeteroMediumLookup& medium, int singleScatter, const float4& origin,
                         const float4& direction, float tMax, float4& throughput, float4& emissionOut,
                         RandomNumberGenBase* gen);
void homogeneousTransmittance(float4& out, const VolumeState& state, float distance);
void volumeTransmittance(float4& out, const VolumeState& state, const float4& origin, const float4& direction,
                         RandomNumberGenBase* gen, float tStart, float tEnd);

// The medium sampling of the integrator by kind: true when a scattering point at distance t was
// chosen. Other kinds: weight 1, emission 0, no event.
bool sampleMedium(const VolumeState& state, bool afterScatter, const float4& org, const float4& dir, float tMax,
                  float& t, float4& weight, float4& emission, RandomNumberGenBase* gen);
// False when a medium weight cannot carry the path on: zero in every colour channel (the sample's
// pdf was 0 or not finite, or nothing scatters) or a channel that is not finite. The path then
// ends instead of turning into NaN pixels.
bool usableMediumWeight(const float4& weight);

// A direction about dir, the direction of travel, distributed by the phase function of g (mean
// cosine g about dir; two numbers). Its phase value henyeyGreenstein(g, -dir, out) is returned
// and is also its pdf, the density light sampling at the same point weighs it against.
float sampleHenyeyGreenstein(float g, const float4& dir, float4& out, float& pdf, RandomNumberGenBase* gen);
}  // namespace Orvell
