// The baseline of the render benchmarks: a plain, hand-written path tracer straight on Embree,
// rendering the sample program's Cornell box (same walls, boxes, light, colours and camera) at
// 512x512 pixels with the engine's light transport: Lambertian surfaces, the ceiling quad as a
// one-sided area light sampled by area at every non-final vertex, emission found by the
// continuation weighed against it with the balance heuristic, no Russian roulette.
//
// Threads take blocks of rows from a shared counter; each pixel draws its samples from its own
// small generator. baseline_embree_pathtracer runs it alone, render_cornellbox beside the engine.
#pragma once

#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

#include "CornellBox.h"

namespace baseline {

// The image is square, so renderRows divides both pixel coordinates by kSize and the camera uses
// the same half-angle tangent both ways. A change of shape would have to reach both places and the
// size of the image buffer.
constexpr int kSize = 512;
constexpr int kRowsPerBlock = 4;
// Used in two ways: as the distance a new ray's origin is lifted off its surface, and as the
// fraction by which a shadow ray stops short of the light. Both keep a ray from hitting the
// surface it leaves or aims at.
constexpr float kEpsilon = 1e-4f;
constexpr float kPi = 3.14159265358979f;

struct V3 {
    float x, y, z;
};
inline V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline V3 operator*(V3 a, V3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
inline float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline V3 Cross(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// The vector must not be zero: the division would give infinity and the product NaN.
inline V3 Normalize(V3 a) { return a * (1.f / std::sqrt(Dot(a, a))); }

// PCG32 (one stream per pixel).
struct Rng {
    uint64_t state;
    // The seed goes through one step of the recurrence and the first output is dropped, so
    // neighbouring pixels, whose seeds differ by 1, do not start from neighbouring states.
    explicit Rng(uint64_t seed) : state(seed * 6364136223846793005ull + 1442695040888963407ull) { next(); }
    uint32_t next()
    {
        const uint64_t old = state;
        state = old * 6364136223846793005ull + 1442695040888963407ull;
        const uint32_t xorshifted = uint32_t(((old >> 18u) ^ old) >> 27u);
        const uint32_t rot = uint32_t(old >> 59u);
        // The mask keeps the left shift legal when rot is 0: 32 - 0 would be a shift by the full
        // width, which is undefined, while 32 & 31 gives 0.
        return (xorshifted >> rot) | (xorshifted << ((32u - rot) & 31u));
    }
    // Keeps the top 24 bits, which a float holds exactly, so the result lies in [0, 1): the
    // largest value is 16777215/16777216 and 1 is never returned.
    float uniform() { return float(next() >> 8) * (1.f / 16777216.f); }
};

// The box's geometry, as the sample scene builds it: quads wound towards the inside of the box, the
// two boxes' corners turned about the vertical axis.
inline const float kWhiteWalls[] = {
    -1, 0, -1, -1, 0, 1,  1, 0, 1,  1, 0, -1,  // floor
    -1, 2, -1, 1,  2, -1, 1, 2, 1,  -1, 2, 1,  // ceiling
    -1, 0, -1, 1,  0, -1, 1, 2, -1, -1, 2, -1,  // back wall
};
inline const float kRedWall[] = {-1, 0, -1, -1, 2, -1, -1, 2, 1, -1, 0, 1};
inline const float kGreenWall[] = {1, 0, -1, 1, 0, 1, 1, 2, 1, 1, 2, -1};
inline const float kLightQuad[] = {-0.3f, 1.98f, -0.3f, 0.3f, 1.98f, -0.3f, 0.3f, 1.98f, 0.3f, -0.3f, 1.98f, 0.3f};
// Four corner numbers per face, numbered by the bits MakeBox uses: bit 0 picks the x side, bit 1
// the height, bit 2 the z side. The first face, 0 2 3 1, has bit 2 clear throughout, so it is the
// side at -hz.
inline const int kBoxIndices[] = {0, 2, 3, 1, 4, 5, 7, 6, 0, 4, 6, 2, 1, 3, 7, 5, 2, 6, 7, 3, 0, 1, 5, 4};

// Fills the corners of a box standing on the floor at y = 0: hx and hz are half widths, but h is
// the full height. Corner 5 (binary 101) starts at (hx, 0, hz) and is then turned and moved to
// (cx, cz).
inline void MakeBox(float cx, float cz, float hx, float hz, float h, float degrees, V3 corners[8])
{
    const double a = degrees * 3.14159265358979323846 / 180.0;
    const double c = std::cos(a), s = std::sin(a);
    for (int i = 0; i < 8; ++i) {
        const double x = (i & 1) ? hx : -hx;
        const double y = (i & 2) ? h : 0.0;
        const double z = (i & 4) ? hz : -hz;
        corners[i] = {float(cx + c * x + s * z), float(y), float(cz - s * x + c * z)};
    }
}

// The first three values index SceneData::albedo, which has no entry for kLight, so a light hit
// must be dealt with before the albedo is looked up, as radiance does.
enum Material { kWhite, kRed, kGreen, kLight };

// Triangle number i owns indices 3i to 3i + 2, material[i] and normal[i]. The renderer puts all
// triangles into one Embree geometry in this order, so a hit's primID indexes these arrays
// directly.
struct SceneData {
    std::vector<V3> vertices;
    std::vector<unsigned> indices;  // three per triangle
    std::vector<int> material;      // one per triangle
    std::vector<V3> normal;         // unit geometric normal per triangle, as wound
    V3 albedo[3];
    V3 lightCorner, lightEdge1, lightEdge2, lightNormal;
    float lightArea = 0;
    float lightRadiance = 0;

    // Splits the quad along the diagonal from corner 0 to corner 2. The corners must run around
    // the edge of a flat quad, since their order decides which way the normal points. Vertices are
    // not shared between quads.
    void addQuad(const V3 q[4], int m)
    {
        const unsigned base = unsigned(vertices.size());
        for (int k = 0; k < 4; ++k)
            vertices.push_back(q[k]);
        const unsigned tris[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (const auto& t : tris) {
            for (unsigned k : t)
                indices.push_back(base + k);
            material.push_back(m);
            normal.push_back(Normalize(Cross(q[t[1]] - q[t[0]], q[t[2]] - q[t[0]])));
        }
    }
    void addQuads(const float* v, int quads, int m)
    {
        for (int i = 0; i < quads; ++i) {
            const V3 q[4] = {{v[12 * i + 0], v[12 * i + 1], v[12 * i + 2]},
                             {v[12 * i + 3], v[12 * i + 4], v[12 * i + 5]},
                             {v[12 * i + 6], v[12 * i + 7], v[12 * i + 8]},
                             {v[12 * i + 9], v[12 * i + 10], v[12 * i + 11]}};
            addQuad(q, m);
        }
    }
    void addBox(const V3 corners[8])
    {
        for (int f = 0; f < 6; ++f) {
            const V3 q[4] = {corners[kBoxIndices[4 * f]], corners[kBoxIndices[4 * f + 1]],
                             corners[kBoxIndices[4 * f + 2]], corners[kBoxIndices[4 * f + 3]]};
            addQuad(q, kWhite);
        }
    }

    SceneData()
    {
        albedo[kWhite] = {CORNELLBOX_WHITE_R, CORNELLBOX_WHITE_G, CORNELLBOX_WHITE_B};
        albedo[kRed] = {CORNELLBOX_RED_R, CORNELLBOX_RED_G, CORNELLBOX_RED_B};
        albedo[kGreen] = {CORNELLBOX_GREEN_R, CORNELLBOX_GREEN_G, CORNELLBOX_GREEN_B};
        V3 shortBox[8], tallBox[8];
        MakeBox(0.33f, 0.37f, 0.3f, 0.3f, 0.6f, -17.0f, shortBox);
        MakeBox(-0.33f, -0.3f, 0.3f, 0.3f, 1.2f, 17.0f, tallBox);
        addQuads(kWhiteWalls, 3, kWhite);
        addQuads(kRedWall, 1, kRed);
        addQuads(kGreenWall, 1, kGreen);
        addBox(shortBox);
        addBox(tallBox);
        addQuads(kLightQuad, 1, kLight);
        lightCorner = {kLightQuad[0], kLightQuad[1], kLightQuad[2]};
        lightEdge1 = V3{kLightQuad[3], kLightQuad[4], kLightQuad[5]} - lightCorner;
        // Corner 3 is the other neighbour of corner 0, so corner + edge1 * u1 + edge2 * u2 covers
        // the whole quad for u1 and u2 in [0, 1).
        lightEdge2 = V3{kLightQuad[9], kLightQuad[10], kLightQuad[11]} - lightCorner;
        // The cross product's length is the area and its direction the emitting side: edges (0.6,
        // 0, 0) and (0, 0, 0.6) give (0, -0.36, 0), so an area of 0.36 facing down into the box.
        const V3 n = Cross(lightEdge1, lightEdge2);
        lightArea = std::sqrt(Dot(n, n));
        lightNormal = n * (1.f / lightArea);
        lightRadiance = CORNELLBOX_LIGHT_RADIANCE;
    }
};

// The constructor builds and commits the scene; after that render only reads it, so its threads
// share it without locks. Set maxBounces and samplesPerPixel before calling render, not while it
// runs.
struct BaselineRenderer {
    SceneData data;
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    // The camera of the sample scene: at (0, 1, 3.9) looking down -z, 50 mm lens, 36 mm high sensor.
    V3 eye{0.f, 1.f, 3.9f};
    // Half the sensor height over the focal length, 18 / 50 = 0.36.
    float tanHalfY = 18.f / 50.f;
    float tanHalfX = 18.f / 50.f;
    int maxBounces = 5;         // paths of at most this many bounces
    int samplesPerPixel = 64;
    std::vector<float> image;  // RGB, mean over the samples

    BaselineRenderer()
    {
        device = rtcNewDevice(nullptr);
        scene = rtcNewScene(device);
        RTCGeometry geom = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        // Embree allocates this buffer and owns it. It has to be filled before the geometry is
        // committed.
        auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(geom, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                                              3 * sizeof(float), data.vertices.size()));
        for (size_t i = 0; i < data.vertices.size(); ++i) {
            v[3 * i] = data.vertices[i].x;
            v[3 * i + 1] = data.vertices[i].y;
            v[3 * i + 2] = data.vertices[i].z;
        }
        auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
            geom, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), data.indices.size() / 3));
        for (size_t i = 0; i < data.indices.size(); ++i)
            idx[i] = data.indices[i];
        rtcCommitGeometry(geom);
        rtcAttachGeometry(scene, geom);
        // The scene holds its own reference after the attach, so dropping this one leaves the
        // geometry alive until the scene is released.
        rtcReleaseGeometry(geom);
        rtcCommitScene(scene);
        image.assign(size_t(kSize) * kSize * 3, 0.f);
    }
    ~BaselineRenderer()
    {
        rtcReleaseScene(scene);
        rtcReleaseDevice(device);
    }

    // Finds the nearest hit. For a unit dir, *t is the distance; on a miss *t and *prim are left
    // unset.
    bool intersect(V3 org, V3 dir, float tfar, float* t, unsigned* prim) const
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRayHit rh;
        rh.ray.org_x = org.x;
        rh.ray.org_y = org.y;
        rh.ray.org_z = org.z;
        rh.ray.dir_x = dir.x;
        rh.ray.dir_y = dir.y;
        rh.ray.dir_z = dir.z;
        rh.ray.tnear = 0.f;
        rh.ray.tfar = tfar;
        rh.ray.time = 0.f;
        rh.ray.mask = 0xFFFFFFFFu;
        rh.ray.id = 0;
        rh.ray.flags = 0;
        // Embree writes geomID only on a hit, so this initial value is what makes the miss test
        // below work.
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(scene, &context, &rh);
        if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID)
            return false;
        *t = rh.ray.tfar;
        *prim = rh.hit.primID;
        return true;
    }

    bool occluded(V3 org, V3 dir, float tfar) const
    {
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        RTCRay r;
        r.org_x = org.x;
        r.org_y = org.y;
        r.org_z = org.z;
        r.dir_x = dir.x;
        r.dir_y = dir.y;
        r.dir_z = dir.z;
        r.tnear = 0.f;
        r.tfar = tfar;
        r.time = 0.f;
        r.mask = 0xFFFFFFFFu;
        r.id = 0;
        r.flags = 0;
        rtcOccluded1(scene, &context, &r);
        // Embree reports an occluded ray by setting tfar to minus infinity; otherwise tfar keeps
        // the positive value passed in.
        return r.tfar < 0.f;
    }

    // Solid-angle density of sampling the light by area, seen from a point at distance dist along a
    // direction whose cosine with the light's normal is cosLight.
    float lightPdf(float dist, float cosLight) const { return dist * dist / (cosLight * data.lightArea); }

    // Follows one path, adding light at each vertex from two estimates: a shadow ray to a point on
    // the light, and the emission met if the continuation happens to hit it. Their weights add up
    // to 1 for the same direction, so the light is not counted twice. dir must be a unit vector.
    V3 radiance(V3 org, V3 dir, Rng& rng) const
    {
        V3 result{0.f, 0.f, 0.f};
        V3 throughput{1.f, 1.f, 1.f};
        float bsdfPdf = 0.f;  // solid-angle density of the last continuation, 0 for the camera ray
        for (int depth = 0; depth <= maxBounces; ++depth) {
            float t;
            unsigned prim;
            if (!intersect(org, dir, 1e30f, &t, &prim))
                break;
            const V3 p = org + dir * t;
            const int m = data.material[prim];
            if (m == kLight) {
                const float cosLight = -Dot(dir, data.lightNormal);
                if (cosLight > 0.f) {
                    float w = 1.f;
                    // A camera ray has no competing light sample, so its emission counts in full.
                    // For a continuation with bsdfPdf 0.3 that meets the light head-on at distance
                    // 1, pl is 1 / 0.36 = 2.78 and w is 0.3 / 3.08, about 0.1.
                    if (bsdfPdf > 0.f) {
                        const float pl = lightPdf(t, cosLight);
                        w = bsdfPdf / (bsdfPdf + pl);
                    }
                    result = result + throughput * (data.lightRadiance * w);
                }
                break;
            }
            // The last ray may only find emission. A light sample at depth d and a light hit at
            // depth d + 1 both make paths of d + 1 bounces, so stopping here holds both estimates
            // to maxBounces. With 0, only the directly visible light shows.
            if (depth == maxBounces)
                break;
            V3 n = data.normal[prim];
            // Turns the normal to the side the ray came from; the origin offset, the light
            // sample's cosine and the continuation's hemisphere all depend on it.
            if (Dot(n, dir) > 0.f)
                n = n * -1.f;
            const V3 albedo = data.albedo[m];
            const V3 origin = p + n * kEpsilon;

            // Light sample by area, weighed against the diffuse continuation.
            {
                const float u1 = rng.uniform(), u2 = rng.uniform();
                const V3 q = data.lightCorner + data.lightEdge1 * u1 + data.lightEdge2 * u2;
                V3 toLight = q - origin;
                const float dist2 = Dot(toLight, toLight);
                const float dist = std::sqrt(dist2);
                const V3 wi = toLight * (1.f / dist);
                const float cosSurface = Dot(wi, n);
                const float cosLight = -Dot(wi, data.lightNormal);
                // The cosine tests come first: they spare a shadow ray and keep cosLight, a
                // divisor in lightPdf, above zero. The ray is shortened because the light quad is
                // itself in the scene and would block it.
                if (cosSurface > 0.f && cosLight > 0.f && !occluded(origin, wi, dist * (1.f - kEpsilon))) {
                    const float pl = lightPdf(dist, cosLight);
                    const float pb = cosSurface / kPi;
                    const float w = pl / (pl + pb);
                    const float scale = data.lightRadiance * cosSurface / kPi * w / pl;
                    result = result + throughput * albedo * scale;
                }
            }

            // Cosine-weighted continuation: the weight is the albedo.
            const float u1 = rng.uniform(), u2 = rng.uniform();
            // Picks a point on the unit disc and lifts it to the hemisphere. For u1 = 0.36, r is
            // 0.6 and lz is 0.8, giving a density of 0.8 / pi, about 0.25.
            const float r = std::sqrt(u1), phi = 2.f * kPi * u2;
            const float lx = r * std::cos(phi), ly = r * std::sin(phi), lz = std::sqrt(std::fmax(0.f, 1.f - u1));
            // The helper axis must not be parallel to n, or the cross product would be zero and
            // Normalize would give NaN. On the red wall, where n is (1, 0, 0), y is taken instead
            // of x.
            const V3 a = std::fabs(n.x) > 0.5f ? V3{0.f, 1.f, 0.f} : V3{1.f, 0.f, 0.f};
            const V3 tx = Normalize(Cross(a, n));
            const V3 ty = Cross(n, tx);
            dir = Normalize(tx * lx + ty * ly + n * lz);
            bsdfPdf = lz / kPi;
            // A density of 0 would make the next light hit pass for one seen by the camera, with
            // full weight. The negated test also stops on NaN.
            if (!(bsdfPdf > 0.f))
                break;
            // The cosine and the 1 / pi of the diffuse reflection cancel against the sampling
            // density, leaving the albedo.
            throughput = throughput * albedo;
            org = origin;
        }
        return result;
    }

    void renderRows(std::atomic<int>* nextBlock)
    {
        for (;;) {
            // Each block number is handed out once, so threads write separate pixels and image
            // needs no lock. With 512 rows there are 128 blocks, and a thread that draws number
            // 128 or higher returns.
            const int block = nextBlock->fetch_add(1);
            const int y0 = block * kRowsPerBlock;
            if (y0 >= kSize)
                return;
            for (int y = y0; y < y0 + kRowsPerBlock && y < kSize; ++y)
                for (int x = 0; x < kSize; ++x) {
                    // Seeded by pixel, not by thread, so the image does not depend on the thread
                    // count or on which thread takes a block.
                    Rng rng(uint64_t(y) * kSize + uint64_t(x));
                    V3 sum{0.f, 0.f, 0.f};
                    for (int s = 0; s < samplesPerPixel; ++s) {
                        const float px = (float(x) + rng.uniform()) / kSize;
                        const float py = (float(y) + rng.uniform()) / kSize;
                        // Row 0 is the top of the image, so y is flipped: px = 0.5, py = 0 gives
                        // (0, 0.36, -1) before normalizing.
                        const V3 d = Normalize(V3{(2.f * px - 1.f) * tanHalfX, (1.f - 2.f * py) * tanHalfY, -1.f});
                        sum = sum + radiance(eye, d, rng);
                    }
                    float* out = &image[(size_t(y) * kSize + x) * 3];
                    out[0] = sum.x / samplesPerPixel;
                    out[1] = sum.y / samplesPerPixel;
                    out[2] = sum.z / samplesPerPixel;
                }
        }
    }

    void render(int threads)
    {
        std::atomic<int> nextBlock{0};
        std::vector<std::thread> pool;
        for (int i = 0; i < threads; ++i)
            pool.emplace_back([this, &nextBlock] { renderRows(&nextBlock); });
        // The threads use the local nextBlock by reference, so all must be joined before this
        // returns.
        for (auto& th : pool)
            th.join();
    }
};

inline double Seconds(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// The benchmark body of the baseline: renders on one thread per hardware thread once per
// iteration (the scene build is left out), prints the image mean and sets the counters wall_s,
// cpu_s, samples_per_cpu_s, samples_per_s and threads. Returns the samples per CPU-second.
inline double RunBaselineBenchmark(benchmark::State& state, int maxBounces, int samplesPerPixel)
{
    BaselineRenderer renderer;
    renderer.maxBounces = maxBounces;
    renderer.samplesPerPixel = samplesPerPixel;
    // The standard lets this return 0 when the count is unknown; one thread is used then.
    const unsigned hw = std::thread::hardware_concurrency();
    const int threads = hw > 0 ? int(hw) : 1;
    double wall = 0, cpu = 0;
    for (auto _ : state) {
        const double wallStart = Seconds(CLOCK_MONOTONIC);
        // This clock adds up the CPU time of all the process's threads, so with several busy
        // threads cpu grows faster than wall.
        const double cpuStart = Seconds(CLOCK_PROCESS_CPUTIME_ID);
        renderer.render(threads);
        wall += Seconds(CLOCK_MONOTONIC) - wallStart;
        cpu += Seconds(CLOCK_PROCESS_CPUTIME_ID) - cpuStart;
    }
    double sum[3] = {0, 0, 0};
    // The image holds only the last iteration, as each render overwrites it.
    for (size_t i = 0; i < renderer.image.size(); ++i)
        sum[i % 3] += renderer.image[i];
    const double pixels = double(kSize) * kSize;
    std::printf("image: mean %.4f %.4f %.4f\n", sum[0] / pixels, sum[1] / pixels, sum[2] / pixels);
    // One iteration at 64 samples per pixel counts 512 * 512 * 64 = 16777216 samples.
    const double samples = pixels * samplesPerPixel * double(state.iterations());
    const double perCpuSecond = cpu > 0 ? samples / cpu : 0.0;
    state.counters["threads"] = threads;
    state.counters["wall_s"] = wall;
    state.counters["cpu_s"] = cpu;
    state.counters["samples_per_cpu_s"] = perCpuSecond;
    state.counters["samples_per_s"] = wall > 0 ? samples / wall : 0.0;
    return perCpuSecond;
}

}  // namespace baseline
