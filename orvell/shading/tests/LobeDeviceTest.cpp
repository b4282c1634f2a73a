// The lobe texts on the host and on the OpenCL device: a table of closure cases (every lobe
// kind, both sides of the surface, Fresnel terms) with the same random numbers gives the same
// values, densities and sampled directions on both.
#include "LobeTestUtil.h"

namespace Orvell
{
namespace cl
{
namespace shading
{
#include <orvell/shading/tests/LobeTestKernels.cl>
}  // namespace shading
}  // namespace cl
}  // namespace Orvell

#include "ShadingTestUtil.h"

#include <gtest/gtest.h>

using namespace Orvell;
using namespace lobetest;
using shadingtest::kDeviceRandom;
using shadingtest::kRandoms;
using shadingtest::sameLanes;
using shadingtest::str;

namespace
{
// Builds the named kernel from the library texts plus this test's own kernel text. When the build
// throws, the catch turns that into a recorded, non-fatal failure and a null pointer, so a caller
// has to check the result before launching.
cmx::Kernel* lobeKernel(const char* name = "lobeCases")
{
    static const std::string tests = shadingtest::readText(LOBE_TEST_KERNELS);
    // OpenCL C needs a name declared before it is used, so the order of this list matters: the
    // random source stands ahead of the lobe texts and the test kernels come last.
    const char* sources[] = {getClKernelText("Math.cl"),
                             getClKernelText("MaterialCmp.cl"),
                             getClKernelText("GpuData.cl"),
                             getClKernelText("Directions.cl"),
                             getClKernelText("Types.cl"),
                             getClKernelText("Scene.cl"),
                             getClKernelText("GraphMaterialSystem.cl"),
                             getClKernelText("BrevixColorConversion.cl"),
                             getClKernelText("BrevixMath.cl"),
                             getClKernelText("BrevixImplicitConversion.cl"),
                             getClKernelText("BrevixBlendModes.cl"),
                             getClKernelText("BrevixBlend.cl"),
                             getClKernelText("ArithmeticNode.cl"),
                             getClKernelText("ShaderInputs.cl"),
                             kDeviceRandom,
                             getClKernelText("Brdf1.cl"),
                             getClKernelText("ConductorFresnel.cl"),
                             getClKernelText("GraphMaterialSystemClosureParamsExec.cl"),
                             getClKernelText("GraphMaterialSystemClosureParamsGetPdf.cl"),
                             getClKernelText("GraphMaterialSystemClosureParamsSample.cl"),
                             getClKernelText("MaterialStack.cl"),
                             getClKernelText("Texture.cl"),
                             getClKernelText("BrevixUtils.cl"),
                             getClKernelText("Noise.cl"),
                             getClKernelText("ProceduralTexture.cl"),
                             getClKernelText("BrevixPlacement.cl"),
                             getClKernelText("BrevixReproject.cl"),
                             getClKernelText("BrevixProjection.cl"),
                             getClKernelText("GraphMaterialSystemClosureEval.cl"),
                             tests.c_str()};
    std::string options = baseCompileOptions;
    options += " -D STACK_SIZE=32";
    for (int i = 1; i <= 20; i++)
        options += " -D BRDF" + std::to_string(i);
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, options.c_str(), sources,
                                              int(sizeof(sources) / sizeof(sources[0])), nullptr, 0, true);
    }
    catch (const Exception&)
    {
        ADD_FAILURE() << "lobe texts do not build on the device: " << getLastErrorMessage();
        return nullptr;
    }
}

// One row of the table. c[0] is the lobe kind as a float with three parameters, c[1] holds a
// number and the cosine of the viewer's angle, c[2] is the normal, c[3] the tangent, c[4] the
// incoming and c[5] the outgoing direction. r is the list of random numbers that both builds draw
// from.
struct DeviceCase
{
    float4 c[LOBE_CASE_IN];
    float r[kRandoms];
};

// Runs the cases in one launch and returns LOBE_CASE_OUT results per case, one case after another,
// so output k of case i is at i * LOBE_CASE_OUT + k.
std::vector<float4> runDevice(const std::vector<DeviceCase>& cases)
{
    const int n = int(cases.size());
    // Sized and filled before the kernel is checked: without a kernel the caller can still index
    // the result, and -777 stands out in the failure text.
    std::vector<float4> out(size_t(n) * LOBE_CASE_OUT, float4(-777.f));
    cmx::Kernel* kernel = lobeKernel();
    if (kernel == nullptr)
        return out;
    std::vector<float4> in;
    std::vector<float> rands;
    for (const DeviceCase& c : cases)
    {
        in.insert(in.end(), c.c, c.c + LOBE_CASE_IN);
        rands.insert(rands.end(), c.r, c.r + kRandoms);
    }
    cmx::Device* device = cmxtest::clDevice();
    cmx::Buffer<float4> b0(device, in.size());
    b0.write(in.data(), in.size());
    cmx::Buffer<float> b1(device, rands.size());
    b1.write(rands.data(), rands.size());
    cmx::Buffer<float4> bo(device, out.size());
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&b0, true), cmx::BufferInfo(&b1, true)};
        launcher.setBuffers(infos, 2);
        // Arguments are set in the order of the kernel's parameters: the two inputs, the count,
        // the output. A change to the parameter list needs the same change here.
        launcher.setConst(n);
        cmx::BufferInfo outInfo(&bo);
        launcher.setBuffers(&outInfo, 1);
        launcher.launch1D(n, 64);
    }
    bo.read(out.data(), out.size());
    cmx::finishDevice(device);
    return out;
}

// Builds 2 normals * 16 parameter rows * 3 viewer angles * 2 variants = 192 cases. The seed is
// fixed, so the table is the same on each run; a row put in the middle shifts the random numbers
// of the cases after it.
std::vector<DeviceCase> table()
{
    const float4 ns[] = {normalize3(make_float4(0.3f, 0.9f, -0.2f, 0.f)), make_float4(0.f, 0.f, 1.f, 0.f)};
    // x is the lobe kind, stored as a float and turned back with int() in the test; the use of the
    // rest depends on the kind. The microfacet refraction appears twice, with 1.5 and 0.8 in z,
    // one on each side of 1.
    const float4 params[] = {
        make_float4(float(BRDF_LAMBERT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_LAMBERT_REFRACTION), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_DIFFUSE_ORENNAYAR), 0.6f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET), 0.3f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET_BECKMANN), 0.4f, 1.5f, 0.f),
        make_float4(float(BRDF_PHONG), 0.35f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET_REFRACTION), 0.3f, 1.5f, 0.f),
        make_float4(float(BRDF_MICROFACET_REFRACTION), 0.5f, 0.8f, 0.f),
        make_float4(float(BRDF_MICROFACET_ANISOTROPIC_REFLECTION), 0.5f, 1.5f, 0.7f),
        make_float4(float(BRDF_MICROFACET_ANISOTROPIC_REFRACTION), 0.6f, 1.33f, 0.4f),
        make_float4(float(BRDF_WARD), 0.2f, 0.35f, 0.f),
        make_float4(float(BRDF_REFLECT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_REFRACT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_TRANSPARENT), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_PASSTHROUGH), 0.f, 1.5f, 0.f),
        make_float4(float(BRDF_EMISSIVE), 0.f, 1.5f, 0.f),
    };
    const float thetas[] = {0.2f, 0.9f, 2.6f};  // viewer in front, grazing-ish, behind
    std::vector<DeviceCase> cases;
    PcgRandom rnd(2024);
    for (const float4& n : ns)
    {
        float4 t;
        float4 b;
        cl::getBasis(n, &t, &b);
        for (const float4& prm : params)
            for (float th : thetas)
                for (int k = 0; k < 2; k++)
                {
                    DeviceCase c;
                    c.c[0] = prm;
                    // y is the cosine of the viewer's angle to the normal and carries the side:
                    // cos(0.2) = 0.98 is in front, cos(2.6) = -0.86 is behind. x is 0.17 for the
                    // first variant and 0.47 for the second.
                    c.c[1] = make_float4(0.17f + 0.3f * k, std::cos(th), 0.f, 0.f);
                    c.c[2] = n;
                    c.c[3] = t;
                    // Negated because direction() points away from the surface towards the viewer,
                    // while the case stores the ray travelling to it. The test undoes this with
                    // -in.
                    c.c[4] = -direction(n, t, b, th, 0.4f + 1.3f * k);
                    // Outgoing: a reflection side and a transmission side direction.
                    c.c[5] = direction(n, t, b, k == 0 ? 0.7f : 2.5f, 2.9f);
                    for (int i = 0; i < kRandoms; i++)
                        c.r[i] = 0.05f + 0.9f * rnd.getFloat();
                    cases.push_back(c);
                }
    }
    return cases;
}
}  // namespace

TEST(LobeDevice, HostAndDeviceAgreeOnEveryLobe)
{
    const std::vector<DeviceCase> cases = table();
    const std::vector<float4> device = runDevice(cases);
    int nonzero = 0;
    for (size_t i = 0; i < cases.size(); i++)
    {
        // A fresh list per case: the host starts at the first number of the case, and numbers left
        // over from one case cannot shift the next.
        ListRandom rnd(std::vector<float>(cases[i].r, cases[i].r + kRandoms));
        float4 host[LOBE_CASE_OUT];
        cl::shading::lobeCase(cases[i].c, &rnd, host);
        const int type = int(cases[i].c[0].x);
        const float4 n = cases[i].c[2];
        const float4 in = cases[i].c[4];
        for (int k = 0; k < LOBE_CASE_OUT; k++)
        {
            const float4& d = device[i * LOBE_CASE_OUT + k];
            // Stated differences of the builds. A diffuse refraction is drawn about -n on the host;
            // the kernels draw about n and turn the direction to the side away from the viewer.
            if (type == BRDF_LAMBERT_REFRACTION && k == 3)
            {
                // The host direction has to lie below n whichever side the viewer is on. On the
                // device a negative product means that the direction and the viewer, at -in, are
                // on opposite sides. With the viewer behind, at 2.6, the device direction is on
                // the side of n and the host one is not, which is why the lanes are not compared.
                EXPECT_LT(dot3F4(host[k], n), 0.f) << "case " << i;
                EXPECT_LT(dot3F4(d, n) * dot3F4(-in, n), 0.f) << "case " << i;
                continue;
            }
            // Only the host reads an emissive or pass-through closure's colour through its value.
            if ((type == BRDF_EMISSIVE || type == BRDF_PASSTHROUGH) && k == 0)
            {
                EXPECT_TRUE(sameLanes(host[k], make_float4(0.9f, 0.6f, 0.3f, 0.f), 1e-6f)) << "case " << i;
                EXPECT_TRUE(sameLanes(d, float4(0.f), 0.f)) << "case " << i;
                continue;
            }
            // The kernel library's pi is 3.1415: values differ by a few 1e-5 relative, more where
            // the Ward azimuth's tangent is steep.
            const float tol = type == BRDF_WARD ? 3e-3f : 1e-3f;
            // A pi of 3.1415 is 3e-5 off relative, so 1e-3 leaves room for the difference to grow
            // through a formula; Ward gets three times as much.
            EXPECT_TRUE(sameLanes(host[k], d, tol)) << "case " << i << " type " << cases[i].c[0].x << " output "
                                                     << k << ": host " << str(host[k]) << " device " << str(d);
        }
        nonzero += host[0].x != 0.f || host[2].x != 0.f;
    }
    // Two builds that both return zero would agree on everything, so more than half of the cases,
    // over 96 of 192, must give something.
    EXPECT_GT(nonzero, int(cases.size()) / 2);
}

namespace
{
// Program words are unsigned, so a float constant travels as its bit pattern: 1.f becomes
// 0x3f800000. memcpy does this without breaking the aliasing rules, as reading through a cast
// pointer would.
u32 lobeBitsOf(float f)
{
    u32 u;
    std::memcpy(&u, &f, 4);
    return u;
}

using shadingtest::kNull;

// ADD over (blend of a perfect-mirror microfacet and an arithmetic-coloured diffuse) and a
// bump-mapped Oren-Nayar with a Fresnel colour.
std::vector<uint4> evalProgram()
{
    // A program is a flat array of words of four unsigneds. A node takes one or two words; kNull
    // marks a slot with nothing connected and 0u a slot fed by a value pushed earlier. The nodes
    // that push a value therefore stand before the node that takes it, in the order of its slots.
    // Branch targets are indices into this array.
    std::vector<uint4> p;
    // Four floats do not fit in one word beside the node type, so w goes to the second. A constant
    // thus moves the indices below by 2.
    auto constant = [&p](float x, float y, float z, float w) {
        p.push_back(uint4{NODE_CONSTANT_TEXTURE, lobeBitsOf(x), lobeBitsOf(y), lobeBitsOf(z)});
        p.push_back(uint4{0u, lobeBitsOf(w), kNull, kNull});
    };
    p.push_back(uint4{NODE_ADD_CLOSURE, 1u, 0u, kNull});  // 0; second target patched below
    // Branch 1: blend.
    constant(0.4f, 0.f, 0.f, 0.f);                                       // 1, 2: weight
    p.push_back(uint4{NODE_BLEND_CLOSURE, 0u, 0u, 0u});                  // 3 (targets patched)
    p.push_back(uint4{0u, kNull, kNull, kNull});                         // 4
    const u32 mirror = u32(p.size());
    constant(1.5f, 0.f, 0.f, 0.f);                                       // ior
    constant(0.2f, 0.f, 0.f, 0.f);                                       // roughness, raised by the clamp
    // Connected are slot 2, in w of the first word, and slot 3, in y of the second; they take 1.5
    // and 0.2 in the order pushed.
    p.push_back(uint4{NODE_CLOSURE_MICROFACET, kNull, kNull, 0u});
    p.push_back(uint4{0u, 0u, kNull, kNull});
    const u32 diffuse = u32(p.size());
    constant(0.2f, 0.3f, 0.4f, 1.f);
    constant(0.5f, 0.5f, 0.5f, 0.f);
    p.push_back(uint4{NODE_ARITHMETIC, 0u, 0u, kNull});
    p.push_back(uint4{0u, kNull, 2u, kNull});                            // operation 2
    p.push_back(uint4{NODE_CLOSURE_DIFFUSE, 0u, kNull, kNull});
    // The blend node was written before its branches, so its targets are filled in once both
    // starts are known: 5 and 11. The ADD at 0 gets its second target, 18, the same way.
    p[3].z = mirror;
    p[3].w = diffuse;
    // Branch 2.
    const u32 second = u32(p.size());
    p[0].z = second;
    constant(1.33f, 0.f, 0.f, 0.f);
    p.push_back(uint4{NODE_FRESNEL, kNull, kNull, 0u});
    p.push_back(uint4{0u, kNull, kNull, kNull});
    // Taken just before the lookup is pushed, so it is the lookup's own index, 22. The bump node
    // names its height input by this index and not by a connected slot.
    const u32 height = u32(p.size());
    p.push_back(uint4{NODE_INPUT_LOOKUP, INPUT_UV, kNull, kNull});
    p.push_back(uint4{NODE_BUMP_MAP, 0u, kNull, height});
    constant(0.3f, 0.f, 0.f, 0.f);
    // The three slots are connected and match the three values left: the Fresnel result, the
    // bumped normal and 0.3. Swapping the pushes above would swap what the closure reads.
    p.push_back(uint4{NODE_CLOSURE_DIFFUSE_OREN_NAYAR, 0u, 0u, 0u});
    return p;
}
}  // namespace

// The program picks one lobe per case with the random numbers, and x of output 0 tells which. Host
// and device have to pick the same one and agree on the outputs that go with it.
TEST(LobeDevice, HostAndDeviceEvaluateTheSameProgram)
{
    const std::vector<uint4> program = evalProgram();
    // Per case: the incoming direction, then eight random numbers.
    std::vector<float4> views;
    PcgRandom rnd(77);
    for (int i = 0; i < 24; i++)
    {
        const float th = 0.1f + 0.05f * i;
        views.push_back(normalize3(make_float4(std::sin(th), 0.2f, -std::cos(th), 0.f)));
        views.push_back(make_float4(rnd.getFloat(), rnd.getFloat(), rnd.getFloat(), rnd.getFloat()));
        views.push_back(make_float4(rnd.getFloat(), rnd.getFloat(), rnd.getFloat(), rnd.getFloat()));
    }
    const int n = int(views.size() / 3);
    std::vector<float4> device(size_t(n) * EVAL_CASE_OUT, float4(-777.f));
    cmx::Kernel* kernel = lobeKernel("closureEvalCases");
    ASSERT_NE(kernel, nullptr);
    {
        cmx::Device* dev = cmxtest::clDevice();
        cmx::Buffer<uint4> bp(dev, program.size());
        bp.write(program.data(), program.size());
        cmx::Buffer<float4> bv(dev, views.size());
        bv.write(views.data(), views.size());
        cmx::Buffer<float4> bo(dev, device.size());
        {
            cmx::Launcher launcher(dev, kernel);
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&bp, true), cmx::BufferInfo(&bv, true)};
            launcher.setBuffers(infos, 2);
            launcher.setConst(u32(program.size()));
            launcher.setConst(n);
            cmx::BufferInfo outInfo(&bo);
            launcher.setBuffers(&outInfo, 1);
            launcher.launch1D(n, 64);
        }
        bo.read(device.data(), device.size());
        cmx::finishDevice(dev);
    }
    int kinds[32] = {};
    for (int i = 0; i < n; i++)
    {
        const float4* v = &views[size_t(i) * 3];
        // The eight numbers are handed out as v[1].xyzw and then v[2].xyzw. The kernel has to take
        // them in the same order, or the two sides can choose different lobes.
        ListRandom r({v[1].x, v[1].y, v[1].z, v[1].w, v[2].x, v[2].y, v[2].z, v[2].w});
        float4 host[EVAL_CASE_OUT];
        cl::shading::closureEvalCase(program.data(), u32(program.size()), v[0], make_float4(0.f, 0.f, 1.f, 0.f), 0.1f,
                                     &r, host);
        // The mask keeps the index inside the 32 counters whatever the kind is. The counts show
        // afterwards that the random numbers reached the three lobes of the program; agreement on
        // one branch would say little about the others.
        kinds[int(host[0].x) & 31]++;
        for (int k = 0; k < EVAL_CASE_OUT; k++)
        {
            const float4& d = device[size_t(i) * EVAL_CASE_OUT + k];
            EXPECT_TRUE(sameLanes(host[k], d, 1e-4f))
                << "case " << i << " output " << k << ": host " << str(host[k]) << " device " << str(d);
        }
    }
    // Every branch was taken.
    EXPECT_GT(kinds[BRDF_MICROFACET], 0);
    EXPECT_GT(kinds[BRDF_LAMBERT], 0);
    EXPECT_GT(kinds[BRDF_DIFFUSE_ORENNAYAR], 0);
}

namespace
{
namespace sh = Orvell::cl::shading;

// Evaluates a program on the device seen straight down the normal (no random numbers used) and
// returns the closure's colour.
float4 deviceColour(const std::vector<uint4>& program)
{
    std::vector<float4> views = {make_float4(0.f, 0.f, -1.f, 0.f), float4(0.5f), float4(0.5f)};
    std::vector<float4> device(EVAL_CASE_OUT, float4(-777.f));
    cmx::Kernel* kernel = lobeKernel("closureEvalCases");
    // Without a kernel this hands back the -777 filler, which differs from the expected colours,
    // so the row fails instead of passing unseen.
    if (kernel == nullptr)
        return device[1];
    cmx::Device* dev = cmxtest::clDevice();
    cmx::Buffer<uint4> bp(dev, program.size());
    bp.write(program.data(), program.size());
    cmx::Buffer<float4> bv(dev, views.size());
    bv.write(views.data(), views.size());
    cmx::Buffer<float4> bo(dev, device.size());
    {
        cmx::Launcher launcher(dev, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&bp, true), cmx::BufferInfo(&bv, true)};
        launcher.setBuffers(infos, 2);
        launcher.setConst(u32(program.size()));
        launcher.setConst(1);
        cmx::BufferInfo outInfo(&bo);
        launcher.setBuffers(&outInfo, 1);
        launcher.launch1D(1, 64);
    }
    bo.read(device.data(), device.size());
    cmx::finishDevice(dev);
    return device[1];
}

float4 hostColour(const std::vector<uint4>& program)
{
    ListRandom r({0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f});
    float4 host[EVAL_CASE_OUT];
    cl::shading::closureEvalCase(program.data(), u32(program.size()), make_float4(0.f, 0.f, -1.f, 0.f),
                                 make_float4(0.f, 0.f, 1.f, 0.f), 0.f, &r, host);
    return host[1];
}

// A value node whose slots are given (a float4 is pushed as a constant for each connected slot,
// in slot order) feeding the colour of a diffuse closure.
std::vector<uint4> valueProgram(u32 type, int words, const std::vector<std::pair<int, float4>>& inputs)
{
    std::vector<uint4> p;
    // Slots start unconnected and go from 0 to 5. A node of one word has room for slots 0 to 2, so
    // inputs for 3 and up need words == 2.
    u32 slots[6] = {kNull, kNull, kNull, kNull, kNull, kNull};
    for (const auto& in : inputs)
    {
        p.push_back(uint4{NODE_CONSTANT_TEXTURE, lobeBitsOf(in.second.x), lobeBitsOf(in.second.y), lobeBitsOf(in.second.z)});
        p.push_back(uint4{0u, lobeBitsOf(in.second.w), kNull, kNull});
        // This just marks the slot as fed. Values are pushed in list order, so inputs has to be
        // sorted by slot: listing slot 3 before slot 1 would hand each the other's value.
        slots[in.first] = 0u;
    }
    p.push_back(uint4{type, slots[0], slots[1], slots[2]});
    if (words == 2)
        p.push_back(uint4{0u, slots[3], slots[4], slots[5]});
    // The value node's result is made visible by passing it through the closure's colour, where
    // hostColour and deviceColour pick it up.
    p.push_back(uint4{NODE_CLOSURE_DIFFUSE, 0u, kNull, kNull});
    return p;
}
}  // namespace

// Each row runs a value node on the host and on the device and checks both against the same
// expected value. Where that value comes from an sh:: function, the row tests how the node reads
// its slots and defaults, not the function's formula.
TEST(LobeDevice, HostApplicationValueNodesOnBothBuilds)
{
    const float4 fg(0.8f, 0.2f, 0.1f, 1.f), bg(0.1f, 0.5f, 0.9f, 0.6f), grey(0.2f, 0.4f, 0.6f, 0.8f);
    const float4 noMask(-1.f, -1.f, -1.f, 0.f);
    // The expected hash: four draws from FastHash(seed + salt), the first into w.
    auto hash = [](float seedSalt) {
        // Each draw advances state, so the order w, z, y, x is part of the expected result.
        int state = sh::FastHash(int(seedSalt));
        float4 r;
        r.w = sh::PseudoRandom01(&state);
        r.z = sh::PseudoRandom01(&state);
        r.y = sh::PseudoRandom01(&state);
        r.x = sh::PseudoRandom01(&state);
        return r;
    };
    // The expected blend is made in three steps that build on each other: bg and fg blended with
    // mode 3, the mask applied against bg at weight 0.5, then the alpha step, which updates the
    // result in place.
    float4 blended = sh::BlendRGBA(bg, fg, 3);
    blended = sh::ApplyMask(bg, blended, 0.5f, make_int4(-1, -1, -1, 0));
    sh::BlendHandleAlpha(&blended, bg.w, fg.w, 1, 0.5f);
    struct Row
    {
        std::vector<uint4> program;
        float4 expected;
    };
    // In the range mapper rows, 1 in the range 0 to 2 is halfway, so 0.2 + 0.5 * 0.4 = 0.4; an
    // empty range from 0.2 to 0.2 gives the low output 0.2; and 7 without a given range stops at
    // the high output 0.6. The hash row with input (3, 0, 4) expects the seed 3 + 4 = 7.
    const std::vector<Row> rows = {
        {valueProgram(NODE_BREVIX_RANGEMAPPER, 2,
                      {{0, float4(1.f)}, {1, float4(0.f)}, {2, float4(2.f)}, {3, float4(0.2f)}, {4, float4(0.6f)}}),
         float4(0.4f)},
        {valueProgram(NODE_BREVIX_RANGEMAPPER, 2,
                      {{0, float4(1.f)}, {1, float4(0.2f)}, {2, float4(0.2f)}, {3, float4(0.2f)}, {4, float4(0.6f)}}),
         float4(0.2f)},
        {valueProgram(NODE_BREVIX_RANGEMAPPER, 2, {{0, float4(7.f)}, {3, float4(0.2f)}, {4, float4(0.6f)}}),
         float4(0.6f)},
        {valueProgram(NODE_BREVIX_CONVERTTOFLOAT, 1, {{0, grey}, {1, float4(4.f)}}),
         float4(sh::BrevixConvertToFloat(grey, 4, 0))},
        {valueProgram(NODE_BREVIX_COLORMASK, 2, {{0, bg}, {1, fg}}), sh::ApplyMask(bg, fg, 1.f, make_int4(-1, -1, -1, 0))},
        {valueProgram(NODE_BREVIX_COLORMASK, 2, {{0, bg}, {1, fg}, {2, float4(0.25f)}, {3, float4(0.f, -1.f, 0.f, 0.f)}}),
         sh::ApplyMask(bg, fg, 0.25f, make_int4(0, -1, 0, 0))},
        {valueProgram(NODE_BREVIX_COLORPROFILE, 2, {{0, grey}, {2, float4(1.f)}}),
         sh::BrevixConvertColor(grey, 2.2f, make_float4(300.f, 685.f, 0.6f, 0.f), 0, 1)},
        {valueProgram(NODE_BREVIX_HASH, 1, {}), float4(0.f)},
        {valueProgram(NODE_BREVIX_HASH, 1, {{1, float4(0.f)}}), hash(24690.f)},
        {valueProgram(NODE_BREVIX_HASH, 1, {{0, float4(3.f, 0.f, 4.f, 0.f)}, {1, float4(0.f, -1.f, 0.f, 0.f)}}),
         make_float4(hash(7.f).x, 0.f, hash(7.f).z, 0.f)},
        {valueProgram(NODE_BREVIX_IMPLICITCONVERSION, 1, {{0, grey}}), grey},
        {valueProgram(NODE_BREVIX_IMPLICITCONVERSION, 1, {{0, grey}, {1, float4(float(0x40001))}}),
         sh::ConvertInput(grey, 0x40001u)},
        {valueProgram(NODE_BREVIX_BLENDSHADER, 2,
                      {{0, fg}, {1, bg}, {2, float4(3.f, 0.f, 1.f, 0.f)}, {3, float4(0.5f)}}),
         blended},
        {valueProgram(NODE_BREVIX_BLENDSHADER, 2, {}), float4(0.f)},
    };
    for (size_t i = 0; i < rows.size(); i++)
    {
        const float4 host = hostColour(rows[i].program);
        const float4 device = deviceColour(rows[i].program);
        EXPECT_TRUE(sameLanes(host, rows[i].expected, 1e-5f, 3))
            << "row " << i << ": host " << str(host) << " expected " << str(rows[i].expected);
        EXPECT_TRUE(sameLanes(device, rows[i].expected, 1e-5f, 3))
            << "row " << i << ": device " << str(device) << " expected " << str(rows[i].expected);
    }
    // The hash with type 1 is a truth value in x: -1 or 0.
    const float4 truth = hostColour(valueProgram(NODE_BREVIX_HASH, 1, {{1, float4(0.f)}, {2, float4(1.f)}}));
    EXPECT_TRUE(truth.x == -1.f || truth.x == 0.f) << str(truth);
    EXPECT_EQ(truth.x, hash(24690.f).x > 0.5f ? -1.f : 0.f);
}

TEST(LobeDevice, TextureCoordinateAndProceduralNodesOnBothBuilds)
{
    // The test shading point: uv (0.25, 0.75), position (1, 2, 3), normal +z, seen from the front.
    const float4 uv0(0.25f, 0.75f, 0.f, 0.f);
    struct Row
    {
        std::vector<uint4> program;
        float4 expected;
        float tol;
    };
    // Rows without inputs show the defaults. The 2D noise scales uv by 5, so it is read at (1.25,
    // 3.75). Restricting (2.5, 1) to 2 by 2 clamps x to 2 and clears z, while (0.5, 0.25) fits and
    // sets z to 1. Placement with an offset of 0.1 gives 0.25 - 0.1 = 0.15, and the distortion
    // adds 0.6 - 0.5 = 0.1 to uv.
    const std::vector<Row> rows = {
        // Restriction: z is 1 inside and 0 outside on both builds.
        {valueProgram(NODE_RESTRICT_UVW, 1, {{0, float4(2.5f, 1.f, 0.f, 0.f)}, {1, float4(2.f, 2.f, 0.f, 0.f)}}),
         make_float4(2.f, 1.f, 0.f, 0.f), 0.f},
        {valueProgram(NODE_RESTRICT_UVW, 1, {{0, float4(0.5f, 0.25f, 0.f, 0.f)}, {1, float4(2.f, 2.f, 0.f, 0.f)}}),
         make_float4(0.5f, 0.25f, 1.f, 0.f), 0.f},
        {valueProgram(NODE_RESTRICT_UVW, 1, {}), make_float4(0.25f, 0.75f, 1.f, 0.f), 0.f},
        {valueProgram(NODE_NORMAL_MAP, 1, {}), make_float4(0.f, 0.f, 1.f, 0.f), 1e-6f},
        {valueProgram(NODE_NORMAL_MAP, 1, {{0, float4(1.f, 0.5f, 0.5f, 1.f)}}),
         make_float4(0.70710678f, 0.f, 0.70710678f, 0.f), 1e-5f},
        {valueProgram(NODE_NORMAL_MAP, 1, {{0, float4(1.f, 0.5f, 0.5f, 1.f)}, {1, float4(0.f)}}),
         make_float4(0.f, 0.f, 1.f, 0.f), 1e-6f},
        {valueProgram(NODE_NOISE2D_TEXTURE, 1, {}), float4(sh::ugnoise2d(float2{1.25f, 3.75f})), 1e-5f},
        {valueProgram(NODE_DOT_TEXTURE, 1, {}), float4(0.5f), 1e-6f},
        {valueProgram(NODE_DOT_TEXTURE, 1, {{0, float4(0.5f, 0.5f, 0.f, 0.f)}}), float4(0.f), 1e-6f},
        {valueProgram(NODE_GRADIENT_TEXTURE, 1, {}), float4(0.75f), 1e-6f},
        {valueProgram(NODE_CHECKER_TEXTURE, 2, {{3, float4(0.01f, 0.01f, 0.f, 0.f)}}), float4(1.f), 0.f},
        {valueProgram(NODE_CHECKER_TEXTURE, 2, {{3, float4(0.02f, 0.f, 0.f, 0.f)}}), float4(0.f), 0.f},
        {valueProgram(NODE_CHECKER_TEXTURE, 2, {{3, float4(0.01f, 0.01f, 0.f, -2.f)}}), float4(0.f), 0.f},
        {valueProgram(NODE_3D_NOISE_TEXTURE, 1, {}), float4(0.5f), 1e-6f},
        {valueProgram(NODE_3D_NOISE_TEXTURE, 1, {{0, float4(1.3f, 2.2f, 0.4f, 0.f)}}),
         float4(sh::ugnoise3d(float4(1.3f, 2.2f, 0.4f, 0.f))), 1e-5f},
        {valueProgram(NODE_3D_CHECKER_TEXTURE, 1, {}), float4(1.f), 0.f},
        {valueProgram(NODE_3D_CHECKER_TEXTURE, 1, {{0, float4(-0.5f, 0.f, 0.f, 0.f)}}), float4(0.f), 0.f},
        {valueProgram(NODE_BREVIX_PLACEMENT_2D, 2, {}), uv0, 1e-5f},
        {valueProgram(NODE_BREVIX_PLACEMENT_2D, 2, {{0, float4(0.1f, 0.f, 1.f, 1.f)}}),
         make_float4(0.15f, 0.75f, 0.f, 0.f), 1e-5f},
        {valueProgram(NODE_BREVIX_PLACEMENT_3D, 2, {}), uv0, 0.f},
        {valueProgram(NODE_BREVIX_UVDISTORT, 2, {{0, float4(0.6f, 0.6f, 0.6f, 0.f)}}),
         make_float4(0.35f, 0.85f, 0.1f, 0.f), 1e-6f},
        {valueProgram(NODE_BREVIX_UVREPROJECT, 2, {}), uv0, 1e-3f},
        {valueProgram(NODE_BREVIX_UVREPROJECT, 2, {{0, float4(2.f)}, {3, float4(0.75f, 0.5f, 0.f, 0.f)}}),
         make_float4(0.5f, 1.f, 0.f, 0.f), 1e-3f},
    };
    for (size_t i = 0; i < rows.size(); i++)
    {
        const float4 host = hostColour(rows[i].program);
        const float4 device = deviceColour(rows[i].program);
        EXPECT_TRUE(sameLanes(host, rows[i].expected, rows[i].tol, 3))
            << "row " << i << ": host " << str(host) << " expected " << str(rows[i].expected);
        EXPECT_TRUE(sameLanes(device, rows[i].expected, rows[i].tol, 3))
            << "row " << i << ": device " << str(device) << " expected " << str(rows[i].expected);
    }
    // The Voronoi node pushes the cell texture of the shading point's UV.
    const float4 cells = hostColour(valueProgram(NODE_VORONOI_TEXTURE, 1, {}));
    EXPECT_TRUE(sameLanes(cells, sh::voronoi(float2{0.25f, 0.75f}, 0.95f, 20.f), 1e-6f, 3)) << str(cells);
    // Projections: the device projects; the host without a shape (baking) keeps the hit's UV.
    const std::vector<uint4> spherical = valueProgram(NODE_PROJ_SPHERICAL, 1, {{0, float4(0.f, 0.f, -1.f, 0.f)}});
    // The builds give different results here, so each has its own expected value: the device maps
    // the direction -z to u = 0.75, while the host returns uv0 unchanged, checked with tolerance
    // 0.
    EXPECT_TRUE(sameLanes(deviceColour(spherical), make_float4(0.75f, 0.f, 0.f, 0.f), 1e-3f, 3));
    EXPECT_TRUE(sameLanes(hostColour(spherical), uv0, 0.f, 3));
    const std::vector<uint4> cubic = valueProgram(NODE_PROJ_CUBIC, 1, {{0, float4(0.2f, 0.4f, 0.6f, 0.f)}});
    EXPECT_TRUE(sameLanes(deviceColour(cubic), make_float4(0.6f, 0.2f, 0.f, 0.f), 1e-6f, 3));
}
