/*
 * Turns the tables into an RGB sky state: each channel gets nine configuration parameters and one
 * radiance scale, interpolated over elevation, albedo and turbidity. The two table functions weigh
 * six elevation control points and hand that sum as a callback to one shared blend over albedo
 * blocks and neighbouring turbidities. State creation calls both once per channel. Limits are
 * applied in the table functions as well as at creation, so direct callers also stay inside the
 * tables.
 */
#include <orvell/light/SkyModel.h>

#include <orvell/light/SkyModelData.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Orvell
{
namespace
{
constexpr double HALF_PI = 1.5707963267948966;

// NaN goes to lo.
float limitToRange(float x, float lo, float hi) { return x > lo ? (x < hi ? x : hi) : lo; }

// The quintic Bernstein weights over the six elevation control points.
void bernstein(float elevation, double b[6])
{
    // The cube root gives low suns more of the curve: elevation pi/16, an eighth of the range,
    // already yields x = 0.5 and weights 1, 5, 10, 10, 5, 1 over 32. At 0 only b[0] is non-zero.
    const double x = std::pow(double(elevation) / HALF_PI, 1.0 / 3.0);
    const double y = 1.0 - x;
    b[0] = y * y * y * y * y;
    b[1] = 5.0 * y * y * y * y * x;
    b[2] = 10.0 * y * y * y * x * x;
    b[3] = 10.0 * y * y * x * x * x;
    b[4] = 5.0 * y * x * x * x * x;
    b[5] = x * x * x * x * x;
}

// Blends the per-(albedo block, turbidity) values S(a, t) over albedo and turbidity. `value`
// gives S for albedo block a and integer turbidity t.
template <typename F>
double blend(float turbidity, float albedo, F value)
{
    // Turbidity 3.25 gives t = 3 and r = 0.25, so entries 3 and 4 weigh 0.75 and 0.25.
    const int t = int(turbidity);
    const double r = double(turbidity) - t;
    const double a = albedo;
    double result = (1.0 - a) * (1.0 - r) * value(0, t) + a * (1.0 - r) * value(1, t);
    // At turbidity 10 the remainder is 0 and no entry 11 exists: t + 1 would read the next albedo
    // block, or past the end for block 1.
    if (t != 10)
        result += (1.0 - a) * r * value(0, t + 1) + a * r * value(1, t + 1);
    return result;
}
}  // namespace

void ArHosekSkyModel_ConfigurationFromDataset(const float* dataset, float* config, float turbidity, float albedo,
                                              float elevation)
{
    turbidity = limitToRange(turbidity, SKY_TURBIDITY_MIN, SKY_TURBIDITY_MAX);
    albedo = limitToRange(albedo, 0.f, 1.f);
    elevation = limitToRange(elevation, 0.f, float(HALF_PI));
    double b[6];
    bernstein(elevation, b);
    for (int i = 0; i < 9; ++i)
    {
        config[i] = float(blend(turbidity, albedo, [&](int a, int t) {
            double s = 0.0;
            // The largest index, for a = 1, t = 10, k = 5, i = 8, is 540 + 486 + 45 + 8 = 1079,
            // the last entry.
            for (int k = 0; k < 6; ++k)
                s += b[k] * dataset[540 * a + 54 * (t - 1) + 9 * k + i];
            return s;
        }));
    }
}

float ArHosekSkyModel_RadianceFromDataset(const float* dataset, float turbidity, float albedo, float elevation)
{
    turbidity = limitToRange(turbidity, SKY_TURBIDITY_MIN, SKY_TURBIDITY_MAX);
    albedo = limitToRange(albedo, 0.f, 1.f);
    elevation = limitToRange(elevation, 0.f, float(HALF_PI));
    double b[6];
    bernstein(elevation, b);
    return float(blend(turbidity, albedo, [&](int a, int t) {
        double s = 0.0;
        for (int k = 0; k < 6; ++k)
            s += b[k] * dataset[60 * a + 6 * (t - 1) + k];
        return s;
    }));
}

ArHosekSkyModelState* arhosek_rgb_skymodel_state_create(float turbidity, float albedo, float elevation)
{
    ArHosekSkyModelState* state = static_cast<ArHosekSkyModelState*>(std::malloc(sizeof(ArHosekSkyModelState)));
    if (state == nullptr)
        return nullptr;
    // The entries the RGB state leaves unused are zeroed so that records are reproducible.
    std::memset(state, 0, sizeof(*state));
    // Limited before storing, so the state records the same values the tables are read with.
    turbidity = limitToRange(turbidity, SKY_TURBIDITY_MIN, SKY_TURBIDITY_MAX);
    albedo = limitToRange(albedo, 0.f, 1.f);
    elevation = limitToRange(elevation, 0.f, float(HALF_PI));
    state->solar_radius = 0.0044505894f;
    state->turbidity = turbidity;
    state->albedo = albedo;
    state->elevation = elevation;
    const float* configs[3] = {datasetRGB1, datasetRGB2, datasetRGB3};
    const float* radiances[3] = {datasetRGBRad1, datasetRGBRad2, datasetRGBRad3};
    for (int c = 0; c < 3; ++c)
    {
        ArHosekSkyModel_ConfigurationFromDataset(configs[c], state->configs[c], turbidity, albedo, elevation);
        state->radiances[c] = ArHosekSkyModel_RadianceFromDataset(radiances[c], turbidity, albedo, elevation);
    }
    return state;
}
}  // namespace Orvell
