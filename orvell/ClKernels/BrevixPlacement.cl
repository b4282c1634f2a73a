// Placement of texture coordinates: the 2D placement of a UV (offset, length, rotation about a
// pivot, repetitions, decal and wrap modes) and the 3D placement of a UVW (pivot, rotation in a
// chosen axis order, scale, position).
// Needs Math.cl first on the device; the host compiles the same text as C++ (ClKernels/host).

#ifndef BREVIX_PLACEMENT_CL
#define BREVIX_PLACEMENT_CL

// w of a placed UV that a decal axis left outside [0, 1]; texture reads then yield zero.
#define BREVIX_UV_INVALID (-2.f)

// Wrap of one placed coordinate: 0 extend, 1 clamp to [0, rep] (or [rep, 0]), 2 repeat,
// 3 mirror (odd integer parts, negative ones included, are mirrored).
static inline float BrevixWrapCoordinate(float c, float mode, float rep)
{
    if (mode >= 1.5f)
    {
        float f = floor(c);
        c = c - f;
        if (mode >= 2.5f && (convert_int(f) & 1) != 0)
            c = 1.f - c;
    }
    else if (mode > 0.5f)
    {
        c = rep >= 0.f ? clamp(c, 0.f, rep) : clamp(c, rep, 0.f);
    }
    return c;
}

// decalMode: (decal u, decal v, wrap u, wrap v); pivotRepetitions: (pivot, repetitions);
// offsetLength: (offset, length). Result (u, v, 0, uv.w or BREVIX_UV_INVALID).
static inline float4 BrevixPlacement2D(float4 uv, float rotation, float4 decalMode, float4 pivotRepetitions,
                                       float4 offsetLength)
{
    float2 off = make_float2(offsetLength.x, -offsetLength.y);
    float2 len = make_float2(1.f / offsetLength.z, 1.f / offsetLength.w);
    float2 rot = make_float2(ovCos(rotation), ovSin(rotation));
    float2 pivot = make_float2(-pivotRepetitions.x, -(1.f - pivotRepetitions.y));
    float2 rep = make_float2(pivotRepetitions.z, pivotRepetitions.w);

    float2 a0 = make_float2(len.x * rot.x, -len.x * rot.y);
    float2 a1 = make_float2(len.y * rot.y, len.y * rot.x);
    float2 b0 = make_float2(len.x * rot.x, len.y * rot.y);
    float2 b1 = make_float2(-len.x * rot.y, len.y * rot.x);

    float2 t = make_float2(-off.y * len.y * rot.y - off.x * len.x * rot.x, off.x * len.x * rot.y - off.y * len.y * rot.x);
    t = t + a0 * pivot.x + a1 * pivot.y;
    t = t - pivot;
    t = make_float2(t.x * rep.x, t.y * rep.y);
    b0 = b0 * rep.x;
    b1 = b1 * rep.y;

    float2 uvMod = make_float2(b0.x * uv.x + b0.y * uv.y, b1.x * uv.x + b1.y * uv.y) + t;

    float flag = uv.w;
    if ((decalMode.x != 0.f && (uvMod.x < 0.f || uvMod.x > 1.f)) ||
        (decalMode.y != 0.f && (uvMod.y < 0.f || uvMod.y > 1.f)))
        flag = BREVIX_UV_INVALID;

    uvMod.x = BrevixWrapCoordinate(uvMod.x, decalMode.z, rep.x);
    uvMod.y = BrevixWrapCoordinate(uvMod.y, decalMode.w, rep.y);
    return make_float4(uvMod.x, uvMod.y, 0.f, flag);
}

// Axis index of a mode lane, kept inside the three rotations.
static inline int BrevixPlacementAxis(float lane)
{
    return clamp(convert_int(lane), 0, 2);
}

// mode: (first, second, third axis of the rotation product, enable); the axis in mode.z acts
// first. Scale acts before the rotation.
static inline float4 BrevixPlacement3D(float4 uv, float4 pivot, float4 rotation, float4 scale, float4 position,
                                       float4 mode)
{
    if (mode.w == 0.f)
        return uv;
    pivot.y = 1.f - pivot.y;
    float4 p = uv - pivot;
    Quaternion q3[3];
    q3[0] = qtSetX(rotation.x);
    q3[1] = qtSetY(-rotation.y);
    q3[2] = qtSetZ(rotation.z);
    Quaternion q = qtMul(qtMul(q3[BrevixPlacementAxis(mode.x)], q3[BrevixPlacementAxis(mode.y)]),
                         q3[BrevixPlacementAxis(mode.z)]);
    Matrix3x3 m = qtGetRotationMatrix(q);
    m.m_row[0] = m.m_row[0] * scale;
    m.m_row[1] = m.m_row[1] * scale;
    m.m_row[2] = m.m_row[2] * scale;
    p = mtMul1(m, p);
    p = p + position;
    p = p + pivot;
    return p;
}

#endif
