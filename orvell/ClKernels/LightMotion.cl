// Motion of points of a moving emitter over the shutter, as the scene moves the emitter's vertices
// (Scene_transformT): a point is scaled by 1 + scale motion x t along the world's axes about the
// emitter's position, turned by the angular motion about it and shifted by the linear motion. Needs
// Math.cl first. The device (Light.cl) and the host (ClKernels/host) compile this same text; it
// also holds the velocity AOV of a moving shape, which follows the same motion.
#line 6 "LightMotion.cl"

#ifndef OV_LIGHT_MOTION_CL
#define OV_LIGHT_MOTION_CL

// A point v moved at time t about the emitter's position c by the linear motion lm, the angular
// motion am (axis, angle per unit time in w) and the scale motion sm; keeps v's w.
static inline float4 LightMotion_point(float4 v, float4 c, float4 lm, float4 am, float4 sm, float t)
{
    const float4 s = make_float4(1.f, 1.f, 1.f, 1.f) + sm * t;
    float4 d = v - c;
    d.w = 0.f;
    d = d * s;
    if (am.w * t != 0.f)
        d = qtRotate(qtSet(am, am.w * t), d);
    float4 r = d + c + lm * t;
    r.w = v.w;
    return r;
}

// A face normal v moved likewise, without the shift: the scale motion's factors s act on it as on
// the cross product of two edges of the face, by the cofactors (sy sz, sx sz, sx sy), which divide
// it by the factors (a normal goes with the inverse transpose) and grow it by the change of area
// (the determinant). Not normalised again: a unit normal of the face at rest becomes its normal at
// the time times the ratio of the face's area then to its area at rest, so that the solid-angle
// pdf of a point drawn on the moved face takes the face's area at rest.
static inline float4 LightMotion_vector(float4 v, float4 am, float4 sm, float t)
{
    const float4 s = make_float4(1.f, 1.f, 1.f, 1.f) + sm * t;
    const float4 d = v * make_float4(s.y * s.z, s.x * s.z, s.x * s.y, 1.f);
    return am.w * t != 0.f ? qtRotate(qtSet(am, am.w * t), d) : d;
}

// v divided by f lane by lane, 0 in the lanes where f is 0.
static inline float4 LightMotion_divide(float4 v, float4 f)
{
    return make_float4(f.x != 0.f ? v.x / f.x : 0.f, f.y != 0.f ? v.y / f.y : 0.f, f.z != 0.f ? v.z / f.z : 0.f, 0.f);
}

// The velocity AOV of a point p of a moving shape: p taken back through the shape's motion over
// a unit of time, as LightMotion_point moves a point about the shape's position (the shift, the
// turn, the scale motion's factors), and through its static rotation q, its scale and the turn of
// its own axes ownTurn (the whole placement), less p, lane by lane absolute; w 0. The device's
// geometric AOV pass and the CPU path's share it.
static inline float4 LightMotion_velocity(float4 p, float4 translation, Quaternion q, float4 scale, Quaternion ownTurn,
                                          float4 lm, float4 am, float4 sm)
{
    float4 d = p - (translation + lm);
    d.w = 0.f;
    d = qtInvRotate(qtSet(am, am.w), d);
    d = LightMotion_divide(d, make_float4(1.f, 1.f, 1.f, 1.f) + sm);
    d = LightMotion_divide(qtInvRotate(q, d), scale);
    // The turn of the shape's own axes of a placement whose axes are not at right angles (none:
    // a vector part of zero).
    if ((as_uint(ownTurn.x) | as_uint(ownTurn.y) | as_uint(ownTurn.z)) != 0u)
        d = qtInvRotate(ownTurn, d);
    d = d - p;
    return make_float4(fabs(d.x), fabs(d.y), fabs(d.z), 0.f);
}

// q: a sampled point, n: its normal, both in world space at time 0, moved to shutter time t by the
// motion of the emitter placed at translation.
static inline void LightMotion_apply(float4* q, float4* n, float4 translation, float4 linearMotion,
                                     float4 angularMotion, float4 scaleMotion, float t)
{
    *q = LightMotion_point(*q, translation, linearMotion, angularMotion, scaleMotion, t);
    *n = LightMotion_vector(*n, angularMotion, scaleMotion, t);
}
#endif
