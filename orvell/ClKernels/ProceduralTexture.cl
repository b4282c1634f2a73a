// Built-in procedural textures that need no data: the cellular (Voronoi) texture with its cell
// hash, and the 2D noise, checker, dot and cellular patterns with their bump normals.
// Needs Math.cl, GraphMaterialSystem.cl (node types) and Noise.cl first on the device; the host
// compiles the same text as C++ (ClKernels/host).

// Without the texts it needs before it, the text compiles to nothing.
#if !defined(PROCEDURAL_TEXTURE_CL) && defined(NOISE_CL) && defined(OV_GRAPH_MATERIAL_SYSTEM_CL) && defined(TEXTURE_ARGS)
#define PROCEDURAL_TEXTURE_CL

#define PROC_UV_SCALE_NOISE 5.f
#define PROC_UV_SCALE_CHECK 8.f
#define PROC_UV_SCALE_DOT 1.f

// Unit vector of a; a zero vector (two coinciding feature points) stays zero instead of
// turning into NaN.
static inline float2 normalize2(float2 a)
{
    float l2 = a.x * a.x + a.y * a.y;
    if (l2 == 0.f)
        return make_float2(0.f, 0.f);
    return a / sqrt(l2);
}

// Hash of a 2D seed into [0, 1).
static inline float draw(float2 seed)
{
    const float angle = 123.f * 0.01f;
    float sx = seed.x * cos(angle);
    float sy = seed.y * sin(angle);
#ifdef _CPU
    double a = (double)sin(12.9898f * sx + 78.233f * sy) * 43758.5453;
    return (float)(a - std::floor(a));
#else
    float a = sin(12.9898f * sx + 78.233f * sy) * 43758.5453f;
    return a - floor(a);
#endif
}

// Jittered feature point of the cell whose centre is (cx0, cy0).
static inline float2 voronoiPoint(float cx0, float cy0, float s)
{
    return make_float2(cx0 + (draw(make_float2(cx0, cy0)) - 0.5f) * s,
                       cy0 + (draw(make_float2(cx0 + 0.5f, cy0)) - 0.5f) * s);
}

// Cellular texture: (distance to the nearest cell border, three random values of the nearest
// cell). s is the jitter of the feature points, cellCount the cells per UV unit.
static inline float4 voronoi(float2 uv, float s, float cellCount)
{
    float2 x = uv * cellCount;
    float best = cellCount;
    float2 closest = make_float2(0.f, 0.f);
    for (int ii = -2; ii <= 2; ii++)
    {
        for (int jj = -2; jj <= 2; jj++)
        {
            float cx0 = floor(x.x) + (float)ii + 0.5f;
            float cy0 = floor(x.y) + (float)jj + 0.5f;
            float2 p = voronoiPoint(cx0, cy0, s);
            float2 d = p - x;
            float dist = sqrt(d.x * d.x + d.y * d.y);
            if (dist < best)
            {
                closest = p;
                best = dist;
            }
        }
    }
    float2 c = closest;
    best = cellCount;
    for (int ii = -2; ii <= 2; ii++)
    {
        for (int jj = -2; jj <= 2; jj++)
        {
            if (ii == 0 && jj == 0)
                continue;
            float cx0 = floor(c.x) + (float)ii + 0.5f;
            float cy0 = floor(c.y) + (float)jj + 0.5f;
            float2 y = voronoiPoint(cx0, cy0, s);
            float2 nrm = normalize2(c - y);
            float2 mid = x - (c + y) * 0.5f;
            best = fmin(best, nrm.x * mid.x + nrm.y * mid.y);
        }
    }
    float cx0 = floor(c.x) + 0.5f;
    float cy0 = floor(c.y) + 0.5f;
    return make_float4(best, draw(make_float2(cx0, cy0)), draw(make_float2(cx0 + 0.5f, cy0)),
                       draw(make_float2(cx0 + 1.f, cy0)));
}

static inline bool isProcedural(int texId)
{
    return (int)NODE_IMAGE_TEXTURE < texId && texId < (int)NODE_CONSTANT_TEXTURE;
}

static inline float procTextureEval(int type, float2 uv)
{
    if (type == NODE_NOISE2D_TEXTURE)
        return ugnoise2d(uv);
    if (type == NODE_CHECKER_TEXTURE)
    {
        int xx = convert_int(uv.x);
        int yy = convert_int(uv.y);
        return ((xx + yy) % 2 == 0) ? 1.f : 0.f;
    }
    if (type == NODE_DOT_TEXTURE)
    {
        float u = uv.x - floor(uv.x);
        float v = uv.y - floor(uv.y);
        float dx = 2.f * fabs(u - 0.5f);
        float dy = 2.f * fabs(v - 0.5f);
        return clamp(dx * dx + dy * dy, 0.f, 1.f);
    }
    if (type == NODE_VORONOI_TEXTURE)
        return voronoi(uv, 0.95f, 20.f).x;
    return 0.f;
}

// Sobel normal of the pattern around (s, t), encoded in [0, 1].
static inline float4 procTextureFetchBumpNormal(int type, float2 st, float bumpScale)
{
    const float pd = 1.f / 255.f;
    float h00 = procTextureEval(type, make_float2(st.x - pd, st.y - pd));
    float h10 = procTextureEval(type, make_float2(st.x, st.y - pd));
    float h20 = procTextureEval(type, make_float2(st.x + pd, st.y - pd));
    float h01 = procTextureEval(type, make_float2(st.x - pd, st.y));
    float h21 = procTextureEval(type, make_float2(st.x + pd, st.y));
    float h02 = procTextureEval(type, make_float2(st.x - pd, st.y + pd));
    float h12 = procTextureEval(type, make_float2(st.x, st.y + pd));
    float h22 = procTextureEval(type, make_float2(st.x + pd, st.y + pd));
    float gx = h00 - h20 + 2.f * h01 - 2.f * h21 + h02 - h22;
    float gy = h00 + 2.f * h10 + h20 - h02 - 2.f * h12 - h22;
    return 0.5f * normalize3(make_float4(gx, gy, 1.f / bumpScale, 0.f)) + make_float4(0.5f, 0.5f, 0.5f, 0.5f);
}

// Bump of a procedural texture named by its negated node type in texIdx; image textures
// (texIdx > -1) and a zero bump scale leave n unchanged.
static inline float4 applyNormalMapProc(float4 n, float4 dpdu, float4 dpdv, int texIdx, float2 uv, int4 normalFlip,
                                        float bumpScale, bool isNormalMap, TEXTURE_ARGS)
{
    if (texIdx > -1 || bumpScale == 0.f)
        return n;
    int procTexId = -texIdx;
    if (!isProcedural(procTexId))
        return n;
    if (procTexId == NODE_NOISE2D_TEXTURE)
        uv = uv * PROC_UV_SCALE_NOISE;
    else if (procTexId == NODE_CHECKER_TEXTURE)
        uv = uv * PROC_UV_SCALE_CHECK;
    else if (procTexId == NODE_DOT_TEXTURE)
        uv = uv * PROC_UV_SCALE_DOT;
    float4 l = procTextureFetchBumpNormal(procTexId, uv, bumpScale) - make_float4(0.5f, 0.5f, 0.5f, 0.5f);
    if (normalFlip.z != 0)
    {
        float t = l.y;
        l.y = l.z;
        l.z = t;
    }
    if (normalFlip.x == 1)
        l.x = -l.x;
    if (normalFlip.y == 1)
        l.y = -l.y;
    dpdu = dpdu - dot3F4(n, dpdu) * n;
    dpdv = dpdv - dot3F4(n, dpdv) * n;
    dpdu = normalize3(dpdu);
    dpdv = normalize3(dpdv - dpdu * dot3F4(dpdv, dpdu));
    float4 r = normalize3(l.x * dpdu + l.y * dpdv + l.z * n);
    r.w = 0.f;
    return r;
}

#endif
