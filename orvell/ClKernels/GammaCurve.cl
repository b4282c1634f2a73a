// Display gamma: a pure power curve on red, green and blue; 1.0 leaves the pixel as it is.
// Carried by the post-effect and tone-mapping programs and compiled for the host (_CPU).

inline static float4 applyGammaCorrection(float gamma, float4 rgba)
{
    if (gamma == 1.0f)
        return rgba;
    float e = 1.f / gamma;
    return make_float4(pow(rgba.x, e), pow(rgba.y, e), pow(rgba.z, e), rgba.w);
}
