// A moving emissive quad away from the origin: the points that light sampling draws on it at a
// time lie on the face where the ray casts find it at that time. Device light sampling (on the
// OpenCL device and in its host build) against the device scene's moved vertices, the CPU world's
// moved sample against its ray-tracing instances, and the two paths against each other.
#include <orvell/ClKernels/host/GpuDataKernel.h>
#include <orvell/ClKernels/host/LightSampleKernel.h>

#include <orvell/light/MeshLight.h>
#include <orvell/shape/TransformNode.h>
#include <orvell/world/worldrt/Ray.h>
#include <orvell/world/worldrt/RtEmbree.h>
#include <orvell/world/worldrtpt/Connection.h>

#include "ClTestEnvironment.h"
#include "LightKernelTestUtil.h"
#include "LightTestUtil.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <orvellcommon/randomnumber/RandomNumberGenBase.h>
#include <orvellcommon/serialization/stream/DataStream.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace Orvell;
using namespace lightkerneltest;

namespace
{
const char* const kMovingKernel = R"CL(
// Per case: shading point (w: the time) and seeds. Out: the sample vector, the scene's corners of
// face 0 of shape 0 at the time, (pdf, fraction along surface -> surface + 2 sample vector where
// the segment crosses those corners, -1 for a miss, 0, 0).
__kernel void sampleMoving(SCENE_ONLY_ARGS, __global const int2* gLightHeader, __global const char* gLightData,
                           __global const float4* surfaces, __global const uint2* seeds, int n, TEXTURE_ARGS,
                           __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    RandStruct randStateLocal;
    randStateLocal.m_seed = seeds[i];
    RandStruct* randState = &randStateLocal;
    float4 surface = surfaces[i];
    const float time = surface.w;
    surface.w = 0.f;
    float4 sv;
    float pdf;
    uber_light_sample(Light_getType(0, gLightHeader), Light_getPtr(0, gLightHeader, gLightData), surface,
                      (float4)(0.f, -1.f, 0.f, 0.f), 100.f, time, &sv, &pdf, TEXTURE_ARGS_PASS, randState);
    float4 v0, v1, v2, v3, w;
    Scene_getVtx4T(0, &v0, &v1, &v2, &v3, 0, time, SCENE_ONLY_ARG_LIST);
    const float4 to = surface + sv * 2.f;
    float f = RayCastUtils_castRay(v0, v1, v2, surface, to, &w);
    if (f == -1.f)
        f = RayCastUtils_castRay(v0, v2, v3, surface, to, &w);
    __global float4* o = out + 6 * i;
    o[0] = sv;
    o[1] = v0;
    o[2] = v1;
    o[3] = v2;
    o[4] = v3;
    o[5] = (float4)(pdf, f, 0.f, 0.f);
}
)CL";

// The renderer's options, or with accurate math ("-D OV_ACCURATE_MATH=1": the host's sine and cosine
// instead of the device's quick approximations) for comparisons with the host to the last digits.
const char* const kAccurate = " -D OV_ACCURATE_MATH=1";

cmx::Kernel* buildMovingKernel(const std::string& extra)
{
    static const char* sources[] = {getClKernelText("Math.cl"),     getClKernelText("Random.cl"),
                                    getClKernelText("Types.cl"),    getClKernelText("MaterialCmp.cl"),
                                    getClKernelText("RayTraceWorldGpuKernels_Data.cl"),
                                    getClKernelText("GpuData.cl"),  getClKernelText("Texture.cl"),
                                    getClKernelText("Camera.cl"),   getClKernelText("Ibl.cl"),
                                    getClKernelText("Sky.cl"),      getClKernelText("Light.cl"),
                                    getClKernelText("Scene.cl"),    kMovingKernel};
    const std::string options = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1 -D LT4=1" + extra;
    return cmxtest::buildKernel("sampleMoving", options.c_str(), sources, int(sizeof(sources) / sizeof(sources[0])));
}

// The emitter's local quad in its xz plane; its normal cross(v1 - v0, v2 - v0) points along -y.
const float4 kLocalQuad[4] = {make_float4(0.f, 0.f, 0.f, 0.f), make_float4(1.f, 0.f, 0.f, 0.f),
                              make_float4(1.f, 0.f, 1.f, 0.f), make_float4(0.f, 0.f, 1.f, 0.f)};
const u32 kQuadIdx[4] = {0, 1, 2, 3};

struct Motion
{
    float4 translation;
    Quaternion rotation;
    float4 scale;
    float4 linear, angular, scaleMotion;
};

TransformNode nodeOf(const Motion& m)
{
    TransformNode n(0, "emitter", 0);
    n.setTranslation(m.translation);
    n.setRotation(m.rotation);
    n.setScale(m.scale);
    n.setLinearMotion(m.linear);
    n.setAngularMotion(m.angular);
    n.setScaleMotion(m.scaleMotion);
    return n;
}

// The device scene of the emitter: one shape with one quad face.
struct DeviceScene
{
    std::vector<float4> vtx;
    std::vector<half> halfs;
    std::vector<cl::Face> faces;
    std::vector<cl::ShapeData> shapes;

    explicit DeviceScene(const Motion& m)
    {
        vtx.assign(kLocalQuad, kLocalQuad + 4);
        halfs.assign(16, half(0.f));
        faces.resize(1);
        std::memset(static_cast<void*>(faces.data()), 0, sizeof(cl::Face));
        cl::FaceClear(&faces[0]);
        cl::FaceSetVertex(&faces[0], 0, 1, 2, 3);
        faces[0].m_type = cl::FACE_QUAD;
        shapes.resize(1);
        std::memset(static_cast<void*>(shapes.data()), 0, sizeof(cl::ShapeData));
        cl::ShapeDataClear(&shapes[0]);
        cl::ShapeData& s = shapes[0];
        s.m_translation = m.translation;
        s.m_quaternion = m.rotation;
        s.m_scale = m.scale;
        s.m_linearMotion = m.linear;
        s.m_angularMotion = m.angular;
        s.m_scaleMotion = m.scaleMotion;
    }
    char* b0() { return reinterpret_cast<char*>(vtx.data()); }
    char* b1() { return reinterpret_cast<char*>(halfs.data()); }
    char* b4() { return reinterpret_cast<char*>(faces.data()); }
    char* b5() { return reinterpret_cast<char*>(shapes.data()); }
};

// The emitter's mesh light as the scene compilations fill it: world corners at time 0, the face
// normal and area, and the shape's transform with its motion.
void fillLight(MeshLight* light, const Motion& m)
{
    const TransformNode node = nodeOf(m);
    float4 c[4];
    for (int k = 0; k < 4; ++k)
        c[k] = node.transformPoint(kLocalQuad[k]);
    const float4 g = cross3(c[1] - c[0], c[2] - c[0]);
    const float area = 0.5f * length3(g) + 0.5f * length3(cross3(c[2] - c[0], c[3] - c[0]));
    light->setFace(MeshLight::FACE_QUAD, c[0], c[1], c[2], c[3], normalize3(g), area);
    light->setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    light->setTranslation(m.translation);
    light->setRotation(m.rotation);
    light->setScale(m.scale);
    light->setLinearMotion(m.linear);
    light->setAngularMotion(m.angular);
    light->setScaleMotion(m.scaleMotion);
}

struct MovingCase
{
    float4 surface;  // w: the time
    uint2 seeds;
};

struct DeviceResult
{
    float4 sv, v[4], info;
};

std::vector<DeviceResult> runOnDevice(DeviceScene& scene, const std::vector<char>& lightData,
                                      const std::vector<MovingCase>& cases, const std::string& extraOptions)
{
    std::vector<DeviceResult> results(cases.size());
    cmx::Device* dev = cmxtest::clDevice();
    cmx::Kernel* kernel = buildMovingKernel(extraOptions);
    EXPECT_NE(kernel, nullptr) << "the light and scene texts do not build together on the device";
    if (kernel == nullptr)
        return results;
    const int n = int(cases.size());
    std::vector<float4> surfaces;
    std::vector<uint2> seeds;
    for (const MovingCase& c : cases)
    {
        surfaces.push_back(c.surface);
        seeds.push_back(c.seeds);
    }
    const int2 header[1] = {int2{LIGHT_MESH, 0}};
    cmx::Buffer<char> d0(dev, scene.vtx.size() * sizeof(float4)), d1(dev, scene.halfs.size() * sizeof(half)),
        d4(dev, sizeof(cl::Face)), d5(dev, sizeof(cl::ShapeData)), dummy(dev, 256);
    d0.write(scene.b0(), scene.vtx.size() * sizeof(float4));
    d1.write(scene.b1(), scene.halfs.size() * sizeof(half));
    d4.write(scene.b4(), sizeof(cl::Face));
    d5.write(scene.b5(), sizeof(cl::ShapeData));
    cmx::Buffer<int2> bHeader(dev, 1);
    bHeader.write(header, 1);
    cmx::Buffer<char> bData(dev, lightData.size());
    bData.write(lightData.data(), lightData.size());
    cmx::Buffer<float4> bSurface(dev, n);
    bSurface.write(surfaces.data(), n);
    cmx::Buffer<uint2> bSeeds(dev, n);
    bSeeds.write(seeds.data(), n);
    cmx::Buffer<char> tex0(dev, 256), tex1(dev, 256), tex2(dev, 256), tex3(dev, 256);
    cmx::Buffer<float4> out(dev, 6 * n);
    {
        cmx::Launcher launcher(dev, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&d0, true),       cmx::BufferInfo(&d1, true),
                                   cmx::BufferInfo(&d1, true),       cmx::BufferInfo(&d1, true),
                                   cmx::BufferInfo(&d4, true),       cmx::BufferInfo(&d5, true),
                                   cmx::BufferInfo(&dummy),          cmx::BufferInfo(&dummy),
                                   cmx::BufferInfo(&dummy),          cmx::BufferInfo(&bHeader, true),
                                   cmx::BufferInfo(&bData, true),    cmx::BufferInfo(&bSurface, true),
                                   cmx::BufferInfo(&bSeeds, true)};
        launcher.setBuffers(infos, int(sizeof(infos) / sizeof(infos[0])));
        launcher.setConst(n);
        cmx::BufferInfo rest[] = {cmx::BufferInfo(&tex0, true), cmx::BufferInfo(&tex1, true),
                                  cmx::BufferInfo(&tex2, true), cmx::BufferInfo(&tex3, true), cmx::BufferInfo(&out)};
        launcher.setBuffers(rest, 5);
        launcher.launch1D(n, 64);
    }
    std::vector<float4> raw(6 * size_t(n));
    out.read(raw.data(), 6 * n);
    cmx::finishDevice(dev);
    for (int i = 0; i < n; ++i)
        results[i] = {raw[6 * i], {raw[6 * i + 1], raw[6 * i + 2], raw[6 * i + 3], raw[6 * i + 4]}, raw[6 * i + 5]};
    return results;
}

using lighttest::FixedPair;

float2 movingFirstPair(uint2 seeds)
{
    cl::RandStruct r;
    r.m_seed = seeds;
    return cl::getRandom2(&r);
}

float distance3(const float4& a, const float4& b) { return length3(a - b); }

// Shading points under the face (their times in w) and seeds; the times are the instants the CPU
// world's motion steps reach exactly (a turn of 0.8 in four steps of 0.2).
// The light's device record, as the light stream holds it (256 bytes per record).
std::vector<char> deviceRecord(const MeshLight& light)
{
    DataStream stream;
    light.write(&stream);
    std::vector<char> data(256, 0);
    std::memcpy(data.data(), stream.getData(), stream.getSize());
    return data;
}

std::vector<MovingCase> casesFor(const float4& t)
{
    std::vector<MovingCase> cases;
    const float times[] = {0.f, 0.25f, 0.5f, 1.f};
    const float4 below[] = {make_float4(1.f, -3.f, 1.f, 0.f), make_float4(2.5f, -2.f, 0.5f, 0.f)};
    u32 seed = 11u;
    for (float time : times)
        for (const float4& b : below)
            for (int k = 0; k < 3; ++k, seed += 2u)
            {
                float4 s = t + b;
                s.w = time;
                cases.push_back(MovingCase{s, uint2{seed, seed * 7919u + 1u}});
            }
    return cases;
}
}  // namespace

// The device's sample at the ray's time lies on the face where the device scene moves it, on the
// device and in the host build alike; the same light turned about the world origin instead would
// miss the face, so the fixture tells the two apart.
TEST(MovingMeshLight, DeviceSamplesLieOnTheSceneFaceAtTheTime)
{
    ASSERT_NE(cmxtest::clDevice(), nullptr);
    // Rotated and stretched, away from the origin, turning about a tilted axis, moving and growing
    // unevenly.
    const Motion m = {make_float4(4.f, 3.f, -2.f, 0.f),
                      qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.3f),
                      make_float4(2.f, 1.f, 1.5f, 1.f),
                      make_float4(0.5f, 0.f, -0.25f, 0.f),
                      make_float4(0.2f, 1.f, 0.1f, 0.8f),
                      make_float4(0.3f, 0.1f, 0.2f, 0.f)};
    DeviceScene scene(m);
    MeshLight light;
    fillLight(&light, m);
    const std::vector<char> data = deviceRecord(light);
    const std::vector<MovingCase> cases = casesFor(m.translation);
    // As the renderer builds it: the sample lies on the face that the same program's scene moves.
    const std::vector<DeviceResult> rendered = runOnDevice(scene, data, cases, "");
    ASSERT_EQ(rendered.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_NEAR(rendered[i].info.y, 0.5f, 1e-4f) << "case " << i << ": the device's sample is off the face";
    const std::vector<DeviceResult> device = runOnDevice(scene, data, cases, kAccurate);
    ASSERT_EQ(device.size(), cases.size());

    char none[16] = {};
    const int2 header[1] = {int2{LIGHT_MESH, 0}};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const MovingCase& c = cases[i];
        const float time = c.surface.w;
        SCOPED_TRACE("case " + std::to_string(i) + " at time " + std::to_string(time));
        float4 surface = c.surface;
        surface.w = 0.f;
        // The host build of the same sample and of the scene's corners.
        cl::RandStruct r;
        r.m_seed = c.seeds;
        float4 sv;
        float pdf = -1.f;
        cl::uber_light_sample(LIGHT_MESH, cl::Light_getPtr(0, header, data.data()), surface,
                              make_float4(0.f, -1.f, 0.f, 0.f), 100.f, time, &sv, &pdf, nullptr, nullptr, nullptr,
                              nullptr, &r);
        float4 v[4];
        cl::Scene_getVtx4T(0, &v[0], &v[1], &v[2], &v[3], 0, time, scene.b0(), scene.b1(), scene.b1(), scene.b1(),
                           scene.b4(), scene.b5(), none, none, none);
        expectNear(device[i].sv, sv, 1e-4f, "sample vector (host build)");
        EXPECT_NEAR(device[i].info.x, pdf, 1e-4f * std::fmax(1.f, pdf));
        for (int k = 0; k < 4; ++k)
            expectNear(device[i].v[k], v[k], 1e-4f, "moved corner (host build)");

        // The segment towards twice the sample crosses the moved face half way: the sample lies on it.
        EXPECT_NEAR(device[i].info.y, 0.5f, 1e-4f) << "the device's sample is off the face the scene moved";
        float4 w;
        const float4 to = surface + sv * 2.f;
        float f = cl::RayCastUtils_castRay(v[0], v[1], v[2], surface, to, &w);
        if (f == -1.f)
            f = cl::RayCastUtils_castRay(v[0], v[2], v[3], surface, to, &w);
        EXPECT_NEAR(f, 0.5f, 1e-4f) << "the host build's sample is off the face the scene moved";
    }

    // Turned and scaled about the world origin, a corner of the face lands far from the corner the
    // scene moves at the end of the shutter.
    float4 c0, c1, c2, c3, n;
    cl::MeshLight_getVtxGlobal(cl::Light_getPtr(0, header, data.data()), &c0, &c1, &c2, &c3, &n);
    const float4 aboutOrigin =
        cl::LightMotion_point(c2, make_float4(0.f, 0.f, 0.f, 0.f), m.linear, m.angular, m.scaleMotion, 1.f);
    float4 v[4];
    cl::Scene_getVtx4T(0, &v[0], &v[1], &v[2], &v[3], 0, 1.f, scene.b0(), scene.b1(), scene.b1(), scene.b1(),
                       scene.b4(), scene.b5(), none, none, none);
    EXPECT_GT(distance3(aboutOrigin, v[2]), 1.f);
}

// Without scale motion (the CPU world's instances carry none) both render paths draw the same
// point at the same time, and the CPU world's ray cast at that time finds the face there.
TEST(MovingMeshLight, CpuAndDeviceSamplesAgreeAndLieOnTheInstanceAtTheTime)
{
    ASSERT_NE(cmxtest::clDevice(), nullptr);
    const Motion m = {make_float4(4.f, 3.f, -2.f, 0.f),
                      qtSet(make_float4(0.f, 0.f, 1.f, 0.f), 0.3f),
                      make_float4(2.f, 1.f, 1.5f, 1.f),
                      make_float4(0.5f, 0.f, -0.25f, 0.f),
                      make_float4(0.2f, 1.f, 0.1f, 0.8f),
                      make_float4(0.f, 0.f, 0.f, 0.f)};
    DeviceScene scene(m);
    MeshLight light;
    fillLight(&light, m);
    const std::vector<char> data = deviceRecord(light);
    const std::vector<MovingCase> cases = casesFor(m.translation);
    const std::vector<DeviceResult> device = runOnDevice(scene, data, cases, kAccurate);
    ASSERT_EQ(device.size(), cases.size());

    // The CPU world's instance of the emitter over a shutter of length 1.
    RtEmbree alg(false);
    alg.beginSceneBuild(1);
    RTCScene sub = alg.buildQuadMeshScene(0, kLocalQuad, 4, kQuadIdx, 1);
    alg.m_shapeIdx[0] = alg.createInstance(sub, nodeOf(m), 1.f, ~0u);
    alg.endSceneBuild();

    for (size_t i = 0; i < cases.size(); ++i)
    {
        const MovingCase& c = cases[i];
        const float time = c.surface.w;
        SCOPED_TRACE("case " + std::to_string(i) + " at time " + std::to_string(time));
        float4 surface = c.surface;
        surface.w = 0.f;
        // The CPU path's point: drawn on the face with the same pair, moved to the time.
        float4 q, qn;
        FixedPair pair(movingFirstPair(c.seeds));
        light.samplePointOnSurface(&q, &qn, &pair);
        moveMeshLightSample(q, qn, light, time);
        q.w = 0.f;
        const float4 devicePoint = surface + device[i].sv;
        EXPECT_LT(distance3(devicePoint, q), 1e-4f * std::fmax(1.f, length3(q)))
            << "device (" << devicePoint.x << ", " << devicePoint.y << ", " << devicePoint.z << ") CPU (" << q.x
            << ", " << q.y << ", " << q.z << ")";
        const float4 dn = normalize3(qn);
        EXPECT_GT(dot3F4(dn, normalize3(device[i].sv)) * -1.f, 0.f) << "the face's emitting side";

        // The CPU world's ray from the shading point towards the sample, at the same time.
        const float4 d = q - surface;
        const float dist = length3(d);
        const float4 dir = d / dist;
        Ray ray = makeRay(make_float3(surface.x, surface.y, surface.z), make_float3(dir.x, dir.y, dir.z), 0.f,
                          2.f * dist, time);
        alg.intersect(ray);
        ASSERT_TRUE(hasHit(ray)) << "the CPU world finds no face towards its own sample";
        EXPECT_NEAR(ray.tfar, dist, 1e-3f * dist) << "the CPU sample is off the face the instance places";
    }
}
