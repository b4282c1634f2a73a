#line 2 "CurveSegment.cl"
// One cubic Bezier segment of a curve shape against a ray, as both render paths intersect curves:
// the segment is a chain of eight cylinders of its radius along its chords (no caps). The host
// compiles this same text as C++ (orvell/ClKernels/host/CurveKernel.h). Needs Math.cl first.

static inline float4 Curve_bezier(float4 p0, float4 p1, float4 p2, float4 p3, float u)
{
    const float4 a = mix(p0, p1, u);
    const float4 b = mix(p1, p2, u);
    const float4 c = mix(p2, p3, u);
    const float4 d = mix(a, b, u);
    const float4 e = mix(b, c, u);
    return mix(d, e, u);
}

// The segment against the ray from o along dir (w 0; distances count in lengths of dir) for
// tMin < t < tMax: the nearer wall of each chord's cylinder with the hit inside the chord, the
// nearest of them. Returns true for a hit and gives its distance, its parameter along the chord
// and the unit normal (w: the control points' w interpolated at the hit); tOut is tMax without one.
static inline bool Curve_intersectSegment(float4 p0, float4 p1, float4 p2, float4 p3, float4 o, float4 dir,
                                          float rad, float tMin, float tMax, float* tOut, float* uOut, float4* nOut)
{
    bool found = false;
    float best = tMax;
    float4 q0 = p0;
    for (int i = 0; i < 8; ++i)
    {
        const float4 q1 = Curve_bezier(p0, p1, p2, p3, (float)(i + 1) / 8.f);
        const float4 chord = q1 - q0;
        const float len = sqrt(dot3F4(chord, chord));
        if (len > 0.f)
        {
            const float4 a = chord / len;
            const float4 dp = dir - a * dot3F4(dir, a);
            const float4 op0 = o - q0;
            const float4 op = op0 - a * dot3F4(op0, a);
            const float A = dot3F4(dp, dp);
            const float B = 2.f * dot3F4(dp, op);
            const float C = dot3F4(op, op) - rad * rad;
            const float D = B * B - 4.f * A * C;
            if (D > 0.f && A > 0.f)
            {
                const float t = (-B - sqrt(D)) / (2.f * A);
                const float4 x = o + dir * t;
                const float u = dot3F4(x - q0, a) / len;
                if (0.f < u && u < 1.f && tMin < t && t < best)
                {
                    best = t;
                    found = true;
                    *uOut = u;
                    const float4 p = q0 + chord * u;
                    float4 n = x - p;
                    n.w = 0.f;
                    n = normalize3(n);
                    n.w = p.w;
                    *nOut = n;
                }
            }
        }
        q0 = q1;
    }
    *tOut = best;
    return found;
}
