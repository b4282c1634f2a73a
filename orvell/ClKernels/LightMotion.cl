// Motion of a sampled point on a moving emitter over the shutter: scale, rotate and translate the
// point in the emitter's own frame (about its position, along its axes), as the moving geometry
// itself is placed. Needs Math.cl first. The host compiles this same text as C++ (ClKernels/host).
#line 5 "LightMotion.cl"

// q: the sampled point, n: its normal, both in world space at time 0. translation and rotation:
// the emitter's frame; linear motion L, angular motion A (axis, angle per unit time in w) and
// scale motion S at shutter time t. The normal is not normalised again.
static inline void LightMotion_apply(float4* q, float4* n, float4 translation, Quaternion rotation,
                                     float4 linearMotion, float4 angularMotion, float4 scaleMotion, float t)
{
    float4 s = make_float4(1.f, 1.f, 1.f, 1.f) + scaleMotion * t;
    float angle = angularMotion.w * t;
    float4 inFrame = qtInvRotate(rotation, *q - translation) * s;
    float4 p = qtRotate(rotation, inFrame);
    float4 nl = qtRotate(rotation, qtInvRotate(rotation, *n) * s);
    if (angle != 0.f)
    {
        Quaternion m = qtSet(angularMotion, angle);
        p = qtRotate(m, p);
        nl = qtRotate(m, nl);
    }
    *q = translation + p + linearMotion * t;
    *n = nl;
}
