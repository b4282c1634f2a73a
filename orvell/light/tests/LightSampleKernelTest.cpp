// The device light text (Light.cl) on the OpenCL device against its host build and against the
// host lights: sample vectors, pdfs and radiance of every light kind from a table of shading
// points, the kinds a program leaves out, portals and light groups.
#include <orvell/ClKernels/host/LightSampleKernel.h>

#include <orvell/light/AnalyticLights.h>
#include <orvell/light/GonioPhotometricLight.h>
#include <orvell/light/MeshLight.h>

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

#include <cstring>
#include <string>
#include <vector>

using namespace Orvell;
using namespace lightkerneltest;

namespace
{
// One work item handles one case. Items at or past n return at once, so a launch range larger than
// the case count writes nothing beyond the 3 * n outputs. The sampler runs first because the
// portal is evaluated along the direction it returns. portalPdf and portalType start at 0 and -1,
// the values reported when the portal call leaves them alone.
const char* const kSampleKernel = R"CL(
// Per case: light index, shading point, normal (w: the time), seeds; out: sample vector, radiance,
// (pdf, light group, portal pdf, portal kind).
__kernel void sampleLights(__global const int2* gLightHeader, __global const char* gLightData,
                           __global const int* lightIdx, __global const float4* surface, __global const float4* normal,
                           __global const uint2* seeds, int n, TEXTURE_ARGS, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    RandStruct randStateLocal;
    randStateLocal.m_seed = seeds[i];
    RandStruct* randState = &randStateLocal;
    const int type = Light_getType(lightIdx[i], gLightHeader);
    LightPtr p = Light_getPtr(lightIdx[i], gLightHeader, gLightData);
    float4 n4 = normal[i];
    const float time = n4.w;
    n4.w = 0.f;
    float4 sv;
    float pdf;
    const float4 radiance = uber_light_sample(type, p, surface[i], n4, 100.f, time, &sv, &pdf, TEXTURE_ARGS_PASS, randState);
    float portalPdf = 0.f;
    int portalType = -1;
    LightEvaluatePortal(type, p, surface[i], n4, normalize3(sv), &portalPdf, gLightHeader, gLightData, &portalType,
                        TEXTURE_ARGS_PASS);
    out[3 * i] = sv;
    out[3 * i + 1] = radiance;
    out[3 * i + 2] = (float4)(pdf, (float)getLightGroupIdx(type, p), portalPdf, (float)portalType);
}
)CL";

// The texts before Light.cl in the path tracer's programs, then the test kernel.
cmx::Kernel* buildSampleKernel(const std::string& options)
{
    // The texts are compiled in this order, so each can use the types and functions of those
    // before it; the test kernel comes last because it calls into Light.cl. The array is static,
    // so the texts are looked up on the first call only.
    static const char* sources[] = {getClKernelText("Math.cl"),     getClKernelText("Random.cl"),
                                    getClKernelText("Types.cl"),    getClKernelText("MaterialCmp.cl"),
                                    getClKernelText("RayTraceWorldGpuKernels_Data.cl"),
                                    getClKernelText("GpuData.cl"),  getClKernelText("Texture.cl"),
                                    getClKernelText("Camera.cl"),   getClKernelText("Ibl.cl"),
                                    getClKernelText("Sky.cl"),      getClKernelText("Light.cl"),
                                    kSampleKernel};
    return cmxtest::buildKernel("sampleLights", options.c_str(), sources, int(sizeof(sources) / sizeof(sources[0])));
}

// One define for each light kind. A kind whose define is missing comes back with pdf 0 and no
// radiance, which the second test checks by passing LT4 and LT5 alone.
const std::string kAllKinds = " -D LT0=1 -D LT1=1 -D LT2=1 -D LT3=1 -D LT4=1 -D LT5=1 -D LT6=1 -D LT7=1";

using lighttest::FixedPair;

// The light stream: each record at a multiple of 256 bytes, its kind in the header.
struct LightStream
{
    // x is the light kind, y the byte offset of its record in data.
    std::vector<int2> header;
    std::vector<char> data;

    // Takes the bytes the light itself writes, so the device reads the same serialized form that
    // the light produces.
    void add(const LightBase& light)
    {
        DataStream s;
        light.write(&s);
        add(light.getLightType(), s.getData(), s.getSize());
    }
    // Appends a record and its header entry together, so a light's index is the number of records
    // added before it. size must be at most 256, the room made for each record; the bytes after a
    // shorter one stay zero. The third record, for example, starts at byte 512.
    void add(int type, const void* bytes, u64 size)
    {
        // The offset is taken before the resize, and the copy goes through data() after it, since
        // growing the vector may move its storage.
        const size_t at = data.size();
        header.push_back(int2{type, int(at)});
        data.resize(at + 256, 0);
        std::memcpy(data.data() + at, bytes, size);
    }
};

struct Case
{
    // Index into the stream's header, not a light kind.
    int light;
    float4 surface;
    float4 normal;  // w: time
    // The device, the host build and firstPair all start from these seeds, which is what makes
    // their samples comparable.
    uint2 seeds;
};

// The three vectors of a case in the order the kernel writes them; info holds the pdf, light
// group, portal pdf and portal kind.
struct Result
{
    float4 sv, radiance, info;
};

// Splits the cases into one array per kernel argument, launches once for all of them and gathers
// the outputs in case order. If the kernel does not build, the result still has one default entry
// per case, so a caller's size check passes and the failure recorded here is what reports it.
std::vector<Result> runOnDevice(const LightStream& lights, const std::vector<Case>& cases, const std::string& options)
{
    std::vector<Result> results(cases.size());
    cmx::Device* dev = cmxtest::clDevice();
    cmx::Kernel* kernel = buildSampleKernel(options);
    // EXPECT rather than ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_NE(kernel, nullptr) << "the light text does not build on the device";
    if (kernel == nullptr)
        return results;
    const int n = int(cases.size());
    std::vector<int> idx;
    std::vector<float4> surface, normal;
    std::vector<uint2> seeds;
    for (const Case& c : cases)
    {
        idx.push_back(c.light);
        surface.push_back(c.surface);
        normal.push_back(c.normal);
        seeds.push_back(c.seeds);
    }
    cmx::Buffer<int2> bHeader(dev, lights.header.size());
    bHeader.write(lights.header.data(), lights.header.size());
    cmx::Buffer<char> bData(dev, lights.data.size());
    bData.write(lights.data.data(), lights.data.size());
    cmx::Buffer<int> bIdx(dev, n);
    bIdx.write(idx.data(), n);
    cmx::Buffer<float4> bSurface(dev, n), bNormal(dev, n);
    bSurface.write(surface.data(), n);
    bNormal.write(normal.data(), n);
    cmx::Buffer<uint2> bSeeds(dev, n);
    bSeeds.write(seeds.data(), n);
    // Stand for the four texture arguments and are never filled; the host build passes null in the
    // same places.
    cmx::Buffer<char> tex0(dev, 256), tex1(dev, 256), tex2(dev, 256), tex3(dev, 256);
    cmx::Buffer<float4> out(dev, 3 * n);
    {
        // Arguments are bound by position: six input buffers, then n, then the texture buffers and
        // the output, just as the kernel declares them. A change to the kernel's parameter list
        // has to be repeated here.
        cmx::Launcher launcher(dev, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&bHeader, true), cmx::BufferInfo(&bData, true),
                                   cmx::BufferInfo(&bIdx, true),    cmx::BufferInfo(&bSurface, true),
                                   cmx::BufferInfo(&bNormal, true), cmx::BufferInfo(&bSeeds, true)};
        launcher.setBuffers(infos, 6);
        launcher.setConst(n);
        cmx::BufferInfo rest[] = {cmx::BufferInfo(&tex0, true), cmx::BufferInfo(&tex1, true),
                                  cmx::BufferInfo(&tex2, true), cmx::BufferInfo(&tex3, true), cmx::BufferInfo(&out)};
        launcher.setBuffers(rest, 5);
        launcher.launch1D(n, 64);
    }
    std::vector<float4> raw(3 * n);
    out.read(raw.data(), 3 * n);
    cmx::finishDevice(dev);
    // Case i owns three consecutive vectors, so case 2 is read from raw[6] to raw[8].
    for (int i = 0; i < n; ++i)
        results[i] = {raw[3 * i], raw[3 * i + 1], raw[3 * i + 2]};
    return results;
}

// The host build of the same calls.
Result runOnHost(const LightStream& lights, const Case& c)
{
    cl::RandStruct r;
    r.m_seed = c.seeds;
    const int type = cl::Light_getType(c.light, lights.header.data());
    cl::LightPtr p = cl::Light_getPtr(c.light, lights.header.data(), lights.data.data());
    // As in the kernel, w is cleared before the normal is used and the time is passed separately
    // from the case.
    float4 n = c.normal;
    n.w = 0.f;
    Result res;
    float pdf = 0.f;
    res.radiance = cl::uber_light_sample(type, p, c.surface, n, 100.f, c.normal.w, &res.sv, &pdf, nullptr, nullptr,
                                         nullptr, nullptr, &r);
    // The same starting values as in the kernel, so outputs that the portal call leaves untouched
    // still compare equal.
    float portalPdf = 0.f;
    int portalType = -1;
    cl::LightEvaluatePortal(type, p, c.surface, n, normalize3(res.sv), &portalPdf, lights.header.data(),
                            lights.data.data(), &portalType, nullptr, nullptr, nullptr, nullptr);
    res.info = make_float4(pdf, float(cl::getLightGroupIdx(type, p)), portalPdf, float(portalType));
    return res;
}

// The pair the samplers draw first from the seeds.
float2 firstPair(uint2 seeds)
{
    // A fresh state from the same seeds gives the pair without advancing the state of any sampler.
    // FixedPair then hands it to the host light classes, so they pick the same point as the
    // device.
    cl::RandStruct r;
    r.m_seed = seeds;
    return cl::getRandom2(&r);
}

// The normal is fixed to -y, so the corners must lie in a horizontal plane and wind to match it.
// The area is taken as given: the triangle below has base 2 and height 2, hence 2, and the 2 by 2
// quad has 4. A triangle repeats its third corner as v3.
void makeFace(MeshLight* m, s32 faceType, float4 v0, float4 v1, float4 v2, float4 v3, float area)
{
    m->setFace(faceType, v0, v1, v2, v3, make_float4(0.f, -1.f, 0.f, 0.f), area);
    m->setIntensity(make_float4(3.f, 2.f, 1.f, 0.f));
    m->setGroupId(2);
}
}  // namespace

// Every kind sampled on the device, in the host build and, where the host has a light class
// that samples the same way, by that class.
TEST(LightSampleKernel, EveryKindMatchesTheHost)
{
    ASSERT_NE(cmxtest::clDevice(), nullptr);
    // The order of the add calls fixes the indices used by the cases and by hostLights, so a new
    // light belongs at the end.
    LightStream lights;
    PointLight point;
    point.setTranslation(make_float4(0.f, 2.f, 0.f, 0.f));
    point.setIntensity(make_float4(4.f, 4.f, 4.f, 0.f));
    point.setGroupId(1);
    lights.add(point);  // 0
    SpotLight spot;
    spot.setTranslation(make_float4(0.f, 0.f, 0.f, 0.f));
    spot.setDirection(make_float4(0.f, -1.f, 0.f, 0.f));
    // Full intensity from cosine 0.9 upwards, none at 0.5 and below.
    spot.setConeCosines(0.9f, 0.5f);
    spot.setIntensity(make_float4(2.f, 2.f, 2.f, 0.f));
    lights.add(spot);  // 1
    DirectionalLight hard;
    // Unit length matters here, because the exact check further down expects the device vector to
    // be the reversed direction times 100.
    hard.setDirection(normalize3(make_float4(0.f, -1.f, -1.f, 0.f)));
    hard.setSoftnessAngle(0.f);
    hard.setIntensity(make_float4(1.f, 0.5f, 0.25f, 0.f));
    lights.add(hard);  // 2
    DirectionalLight soft;
    // Deliberately not of unit length: the loop normalizes both vectors before comparing
    // directions.
    soft.setDirection(make_float4(0.3f, -1.f, 0.2f, 0.f));
    soft.setSoftnessAngle(0.2f);
    soft.setIntensity(make_float4(1.f, 1.f, 1.f, 0.f));
    lights.add(soft);  // 3
    // Filled in by hand and paired with a null in hostLights, so this kind is compared with the
    // host build only.
    LightMem uniform = {};
    uniform.m_type = int4{LIGHT_UNIFORM, 0, 0, 0};
    uniform.m_data[1] = make_float4(0.5f, 0.5f, 0.5f, 0.f);
    lights.add(LIGHT_UNIFORM, &uniform, sizeof(uniform));  // 4
    GonioPhotometricLight gonio;  // no profile
    gonio.setTranslation(make_float4(1.f, 3.f, 0.f, 0.f));
    gonio.setIntensity(make_float4(5.f, 5.f, 5.f, 0.f));
    lights.add(gonio);  // 5
    MeshLight triLight, quadLight;
    MeshLight* tri = &triLight;
    MeshLight* quad = &quadLight;
    makeFace(tri, 0, make_float4(-1.f, 2.f, -1.f, 0.f), make_float4(1.f, 2.f, -1.f, 0.f),
                               make_float4(0.f, 2.f, 1.f, 0.f), make_float4(0.f, 2.f, 1.f, 0.f), 2.f);
    lights.add(*tri);  // 6
    makeFace(quad, 2, make_float4(-1.f, 3.f, -1.f, 0.f), make_float4(1.f, 3.f, -1.f, 0.f),
                                make_float4(1.f, 3.f, 1.f, 0.f), make_float4(-1.f, 3.f, 1.f, 0.f), 4.f);
    lights.add(*quad);  // 7

    const float4 up = make_float4(0.f, 1.f, 0.f, 0.f);
    // The checks after the loop name cases by position, so inserting one shifts them. For the spot
    // cases the point lies 1 below the light: a sideways offset of sqrt(3) gives distance 2 and
    // cosine 1/2, and sqrt(1/0.49 - 1) gives distance 1/0.7 and cosine 0.7. The last two cases
    // differ only in the time, 0 against 0.5.
    const std::vector<Case> cases = {
        {0, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{1u, 2u}},
        {0, make_float4(1.f, -1.f, 0.5f, 0.f), up, uint2{3u, 4u}},
        {1, make_float4(0.f, -1.f, 0.f, 0.f), up, uint2{5u, 6u}},
        {1, make_float4(std::sqrt(3.f), -1.f, 0.f, 0.f), up, uint2{7u, 8u}},                  // c = 0.5
        {1, make_float4(std::sqrt(1.f / 0.49f - 1.f), -1.f, 0.f, 0.f), up, uint2{9u, 10u}},   // c = 0.7
        {2, make_float4(2.f, 0.f, 1.f, 0.f), up, uint2{11u, 12u}},
        {3, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{13u, 14u}},
        {3, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{1234567u, 7654321u}},
        {4, make_float4(0.f, 0.f, 0.f, 0.f), normalize3(make_float4(0.2f, 1.f, 0.f, 0.f)), uint2{15u, 16u}},
        {5, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{17u, 18u}},
        {6, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{19u, 20u}},
        {6, make_float4(0.5f, -2.f, 0.3f, 0.f), up, uint2{21u, 22u}},
        {6, make_float4(0.f, 5.f, 0.f, 0.f), up, uint2{23u, 24u}},  // behind the face
        {7, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{25u, 26u}},
        {7, make_float4(3.f, 1.f, -2.f, 0.f), up, uint2{27u, 28u}},
        {7, make_float4(3.f, 1.f, -2.f, 0.f), make_float4(0.f, 1.f, 0.f, 0.5f), uint2{27u, 28u}},  // no motion
    };
    const std::vector<Result> device = runOnDevice(lights, cases, kAllKinds);
    ASSERT_EQ(device.size(), cases.size());
    // Indexed by the light's record number, with null where no host class takes part.
    const LightBase* hostLights[] = {&point, &spot, &hard, &soft, nullptr, &gonio, tri, quad};
    for (size_t i = 0; i < cases.size(); ++i)
    {
        SCOPED_TRACE("case " + std::to_string(i));
        const Case& c = cases[i];
        const Result host = runOnHost(lights, c);
        expectNear(device[i].sv, host.sv, 1e-4f, "sample vector (host build)");
        expectNear(device[i].radiance, host.radiance, 1e-4f, "radiance (host build)");
        expectNear(device[i].info, host.info, 1e-4f, "pdf, group, portal (host build)");
        const LightBase* light = hostLights[c.light];
        if (light == nullptr)
            continue;
        // Returns the same pair on every call, so the host light sees the numbers the device drew
        // first.
        FixedPair generator(firstPair(c.seeds));
        float4 toLight;
        // A negative start makes a pdf that sample never sets show up in the comparison.
        float pdf = -1.f;
        const float4 radiance = light->sample(c.normal, c.surface, &toLight, &pdf, 0.f, &generator);
        if (light->getLightType() == LIGHT_DIRECTIONAL)
        {
            // The host's vector keeps the light's own length; the device's has the world extent.
            expectNear(normalize3(device[i].sv), normalize3(toLight), 1e-4f, "direction (host light)");
            EXPECT_NEAR(length3(device[i].sv), 100.f, 1e-3f);
        }
        else
            expectNear(device[i].sv, toLight, 1e-4f, "sample vector (host light)");
        expectNear(device[i].radiance, radiance, 1e-4f, "radiance (host light)");
        // Relative above 1 and absolute below, the same rule as near.
        EXPECT_NEAR(device[i].info.x, pdf, 1e-4f * std::fmax(1.f, pdf));
    }
    // Point at (0, 2, 0) with intensity 4 from the origin: vector (0, 2, 0), pdf 1, radiance 1.
    expectNear(device[0].sv, make_float4(0.f, 2.f, 0.f, 0.f), 1e-6f, "point vector");
    // Intensity 4 over the squared distance 4.
    expectNear(device[0].radiance, make_float4(1.f, 1.f, 1.f, 0.f), 1e-6f, "point radiance");
    EXPECT_EQ(device[0].info.x, 1.f);
    EXPECT_EQ(device[0].info.y, 1.f);  // light group
    // Spot cosines (0.9, 0.5): at c = 0.5 no light, at c = 0.7 the fall-off 0.0625.
    EXPECT_EQ(device[3].radiance.x, 0.f);
    // Multiplying by the squared distance and dividing by the intensity 2 leaves the fall-off
    // alone. Cosine 0.7 is half way between 0.5 and 0.9, and 0.5 to the fourth power is 0.0625.
    EXPECT_NEAR(device[4].radiance.x * dot3F4(device[4].sv, device[4].sv) / 2.f, 0.0625f, 1e-4f);
    // A hard directional light: exactly its direction times the world extent.
    const float4 d = normalize3(make_float4(0.f, 1.f, 1.f, 0.f));
    // About (0, 70.71, 70.71): towards the light, so opposite to the direction it shines in.
    expectNear(device[5].sv, d * 100.f, 1e-4f, "directional vector");
    // Uniform light: cosine density.
    EXPECT_NEAR(device[8].info.x, std::fabs(dot3F4(cases[8].normal, normalize3(device[8].sv))) / 3.1415f, 1e-5f);
    // A goniophotometric light without a profile emits nothing.
    EXPECT_EQ(device[9].radiance.x, 0.f);
    // The pdf stays 1 although the radiance is zero, so a zero pdf cannot be used to recognize
    // this light.
    EXPECT_EQ(device[9].info.x, 1.f);
    // Behind the emitting side: no radiance; the mesh light's group is the record's.
    EXPECT_EQ(device[12].radiance.x, 0.f);
    // The group makeFace sets, read back through the serialized record.
    EXPECT_EQ(device[10].info.y, 2.f);
    // Time without motion samples the unmoved face.
    expectNear(device[15].sv, device[14].sv, 1e-6f, "time without motion");
}

// A program built without a kind's define samples nothing of that kind; a portal face seen
// from behind drops its sample and evaluates its environment light in front.
TEST(LightSampleKernel, LeftOutKindsAndPortals)
{
    ASSERT_NE(cmxtest::clDevice(), nullptr);
    LightStream lights;
    SpotLight spot;
    // Straight above the first shading point and aimed at it, so the spot lights that point
    // whenever its kind is compiled in.
    spot.setTranslation(make_float4(0.f, 1.f, 0.f, 0.f));
    spot.setDirection(make_float4(0.f, -1.f, 0.f, 0.f));
    spot.setConeCosines(0.9f, 0.5f);
    spot.setIntensity(make_float4(2.f, 2.f, 2.f, 0.f));
    lights.add(spot);  // 0
    // A uniform-radiance image-based light without importance sampling (record 1) and a mesh face
    // that is its portal (record 2).
    IblMem ibl = {};
    ibl.m_geomScale = make_float4(1.f, 1.f, 1.f, 1.f);
    ibl.m_quaternion = make_float4(0.f, 0.f, 0.f, 1.f);
    ibl.m_scale = 2.f;
    // Differs from the group 2 of the portal face, so the comparison with the host would reveal a
    // mix-up of the two records.
    ibl.m_groupIdx = 3;
    lights.add(LIGHT_IBL, &ibl, sizeof(ibl));
    MeshLight portalLight;
    MeshLight* portal = &portalLight;
    makeFace(portal, 2, make_float4(-1.f, 3.f, -1.f, 0.f), make_float4(1.f, 3.f, -1.f, 0.f),
                                  make_float4(1.f, 3.f, 1.f, 0.f), make_float4(-1.f, 3.f, 1.f, 0.f), 4.f);
    lights.add(*portal);
    // Edits the serialized record in place. This has to follow the last add, since another one
    // could move the storage and leave m dangling.
    MeshLightMem* m = reinterpret_cast<MeshLightMem*>(lights.data.data() + lights.header[2].y);
    // The environment light's record number in this stream, not a byte offset.
    m->m_portalIdx = 1;
    m->m_envLightType = LIGHT_IBL;

    const float4 up = make_float4(0.f, 1.f, 0.f, 0.f);
    const std::vector<Case> cases = {
        {0, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{1u, 2u}},
        {2, make_float4(0.f, 0.f, 0.f, 0.f), up, uint2{3u, 4u}},   // in front of the portal
        {2, make_float4(0.f, 5.f, 0.f, 0.f), up, uint2{5u, 6u}},   // behind it
    };
    // Mesh faces are still compiled in, but the spot light's kind is not.
    const std::vector<Result> without = runOnDevice(lights, cases, " -D LT4=1 -D LT5=1");
    ASSERT_EQ(without.size(), cases.size());
    EXPECT_EQ(without[0].info.x, 0.f);
    EXPECT_EQ(without[0].radiance.x, 0.f);
    const std::vector<Result> all = runOnDevice(lights, cases, kAllKinds);
    // The same case now yields a sample, so the zeros above come from the missing define and not
    // from the geometry.
    EXPECT_EQ(all[0].info.x, 1.f);
    EXPECT_GT(all[0].radiance.x, 0.f);
    // In front: the face's sample with the environment light's radiance (its scale) and pdf.
    EXPECT_GT(all[1].info.x, 0.f);
    EXPECT_EQ(all[1].info.w, float(LIGHT_IBL));
    // The normal is +y, so the cosine is the y of the unit direction. Straight up gives 1/3.1415,
    // about 0.318; towards a corner such as (1, 3, 1) it is 0.905/3.1415, about 0.288.
    EXPECT_NEAR(all[1].info.z, std::fabs(normalize3(all[1].sv).y) / 3.1415f, 1e-4f);
    // Behind: pdf 0 and no radiance.
    EXPECT_EQ(all[2].info.x, 0.f);
    EXPECT_EQ(all[2].radiance.x, 0.f);
    // Every case is also held against the host build, the one behind the portal included.
    for (size_t i = 0; i < cases.size(); ++i)
    {
        const Result host = runOnHost(lights, cases[i]);
        expectNear(all[i].info, host.info, 1e-4f, "pdf, group, portal (host build)");
        expectNear(all[i].radiance, host.radiance, 1e-4f, "radiance (host build)");
    }
}
