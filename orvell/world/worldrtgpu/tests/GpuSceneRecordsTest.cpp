// The scene and path-state records and the scene access functions on the OpenCL device against
// their host build, and the multi-jittered random numbers of the kernels on both sides.
#include <orvell/ClKernels/host/GpuDataKernel.h>

// The kernels' random numbers with the multi-jittered generator (the engine's default sampler).
namespace Orvell
{
namespace cl
{
namespace cmj
{
// Random.cl picks its generator from this define, so it must come before the include. The device
// program gets the same define through the options in getTestKernel; if the two differed, the
// draws compared in this file would come from different generators.
#define OV_CMJ 1
#include <orvell/ClKernels/Random.cl>
}  // namespace cmj
}  // namespace cl
}  // namespace Orvell

#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// OFF finds a field's offset by subtracting addresses within a private record. Each kernel is one
// half of a test, and its argument order, output order and literal values have to match the host
// code in that test. In faceQueries and cmjDraws the check of i against n keeps work items beyond
// the count away from the buffers, which matters when 5 queries run in groups of 64. The clears
// work on private copies and store them back whole, so bytes that clearing leaves alone survive.
const char* const kTestKernels = R"CL(
#define OFF(rec, field) (int)((char*)&rec.field - (char*)&rec)
__kernel void recordLayouts(__global int* out)
{
    Face f;
    ShapeData s;
    HitNormal h;
    PathFlags p;
    ShadingData d;
    BrdfEvalConstants c;
    int k = 0;
    out[k++] = (int)sizeof(Face);
    out[k++] = OFF(f, m_m);
    out[k++] = OFF(f, m_lightIdx);
    out[k++] = (int)sizeof(ShapeData);
    out[k++] = OFF(s, m_rootIdx);
    out[k++] = OFF(s, m_shapeAddr);
    out[k++] = OFF(s, m_scale);
    out[k++] = OFF(s, m_flags);
    out[k++] = OFF(s, m_hasUv);
    out[k++] = OFF(s, m_objectGroupId);
    out[k++] = OFF(s, m_faceIndexShift);
    out[k++] = OFF(s, m_tangentOffset);
    out[k++] = OFF(s, m_restGrowth);
    out[k++] = OFF(s, m_restMove);
    out[k++] = (int)sizeof(Ray);
    out[k++] = (int)sizeof(RayDiffs);
    out[k++] = (int)sizeof(Hit);
    out[k++] = (int)sizeof(HitNormal);
    out[k++] = OFF(h, m_flags);
    out[k++] = (int)sizeof(BrdfData);
    out[k++] = (int)sizeof(PathFlags);
    out[k++] = OFF(p, m_prevPdf);
    out[k++] = OFF(p, m_firstHitBrdf);
    out[k++] = (int)sizeof(ShadingData);
    out[k++] = OFF(d, m_pixelIdxInTile);
    out[k++] = (int)sizeof(MaterialStackData);
    out[k++] = (int)sizeof(BrdfEvalConstants);
    out[k++] = OFF(c, m_normalFlip);
    out[k++] = OFF(c, m_onlyReflection);
    out[k++] = OFF(c, m_worldVolumeShaderIdx);
}

__kernel void clearRecords(__global ShapeData* shapes, __global Face* faces)
{
    ShapeData s = shapes[0];
    ShapeDataClear(&s);
    shapes[0] = s;
    Face f = faces[0];
    FaceClear(&f);
    faces[0] = f;
    f = faces[1];
    FaceClear(&f);
    FaceSetVertex(&f, 4, 5, 6, 6);
    FaceSetNormal(&f, 1, 2, 3, 3);
    FaceSetTexCrd(&f, 0, -1, 2, 2);
    FaceSetMaterial(&f, 9);
    faces[1] = f;
}

// Per query (face, shape): (material, face type, face index shift, scene says emissive).
__kernel void faceQueries(SCENE_ONLY_ARGS, __global const int2* queries, int n, __global int4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    int4 m = Scene_getMaterialIdxForTriangle(queries[i].x, queries[i].y, SCENE_ONLY_ARG_LIST);
    out[i] = make_int4(m.x, (int)Scene_getType(queries[i].x, queries[i].y, SCENE_ONLY_ARG_LIST),
                       (int)Scene_getFaceIndexShift(queries[i].y, SCENE_ONLY_ARG_LIST),
                       Scene_isEmissive(m.x) ? 1 : 0);
}

// Per state: two pairs and three numbers, and the state afterwards.
__kernel void cmjDraws(__global const uint2* seeds, int n, uint gridSize, __global float* out, __global uint2* states)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    RandStruct s;
    s.m_seed = seeds[i];
    RandStruct* randState = &s;
    u32 randGridSize = gridSize;
    for (int k = 0; k < 2; ++k)
    {
        float2 p = getRandom2(R_ARG_LIST);
        out[7 * i + 2 * k] = p.x;
        out[7 * i + 2 * k + 1] = p.y;
    }
    for (int k = 4; k < 7; ++k)
        out[7 * i + k] = getRandom(R_ARG_LIST);
    states[i] = s.m_seed;
}
)CL";

// Builds one of the kernels in kTestKernels together with the engine's own kernel text, so the
// tests exercise the real records and functions. A failed build is recorded with ADD_FAILURE and
// gives null; the ASSERT macros cannot be used here because the function returns a value. Callers
// must therefore check for null before they launch.
cmx::Kernel* getTestKernel(const char* name)
{
    // The order matters: later texts use what earlier ones declare, and the test kernels come last
    // because they need the records, the scene functions and the random numbers.
    static const char* sources[] = {getClKernelText("Math.cl"),  getClKernelText("Random.cl"),
                                    getClKernelText("Types.cl"), getClKernelText("GpuData.cl"),
                                    getClKernelText("RayTraceWorldGpuKernels_Data.cl"),
                                    getClKernelText("Scene.cl"), kTestKernels};
    // Being static, the string outlives the call, so the pointer from c_str() stays valid after
    // the function returns.
    static const std::string options = std::string(baseCompileOptions) + " -D USE_SPLIT_SCENE=1 -D OV_CMJ=1";
    try
    {
        return cmxtest::clDevice()->getKernel(nullptr, name, options.c_str(), sources,
                                              int(sizeof(sources) / sizeof(sources[0])), nullptr, 0, true);
    }
    catch (const Exception&)
    {
        ADD_FAILURE() << getLastErrorMessage();
        return nullptr;
    }
}

// Overwrites whole records, padding included, so a later memcmp starts from known bytes. It
// bypasses constructors and therefore suits only plain records, and an empty vector is left as it
// is.
template <typename T>
void fillBytes(std::vector<T>& v, unsigned char byte)
{
    std::memset(static_cast<void*>(v.data()), byte, sizeof(T) * v.size());
}
}  // namespace

// Host and device compile the record definitions separately, and buffers are copied between them
// as raw bytes. A field at another offset on one side would be read as garbage without any error,
// so sizes and selected offsets are compared as numbers.
TEST(GpuSceneRecords, LayoutsAgreeWithTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("recordLayouts");
    ASSERT_NE(kernel, nullptr);
    // Entry k here must describe the same thing as the k-th write in recordLayouts; index 3 in a
    // failure message, for example, is the size of ShapeData. Add new entries on both sides: the
    // output buffer takes its size from this list, so an extra write in the kernel alone would run
    // past its end.
    const std::vector<int> host = {int(sizeof(cl::Face)),
                                   int(offsetof(cl::Face, m_m)),
                                   int(offsetof(cl::Face, m_lightIdx)),
                                   int(sizeof(cl::ShapeData)),
                                   int(offsetof(cl::ShapeData, m_rootIdx)),
                                   int(offsetof(cl::ShapeData, m_shapeAddr)),
                                   int(offsetof(cl::ShapeData, m_scale)),
                                   int(offsetof(cl::ShapeData, m_flags)),
                                   int(offsetof(cl::ShapeData, m_hasUv)),
                                   int(offsetof(cl::ShapeData, m_objectGroupId)),
                                   int(offsetof(cl::ShapeData, m_faceIndexShift)),
                                   int(offsetof(cl::ShapeData, m_tangentOffset)),
                                   int(offsetof(cl::ShapeData, m_restGrowth)),
                                   int(offsetof(cl::ShapeData, m_restMove)),
                                   int(sizeof(cl::Ray)),
                                   int(sizeof(cl::RayDiffs)),
                                   int(sizeof(cl::Hit)),
                                   int(sizeof(cl::HitNormal)),
                                   int(offsetof(cl::HitNormal, m_flags)),
                                   int(sizeof(cl::BrdfData)),
                                   int(sizeof(cl::PathFlags)),
                                   int(offsetof(cl::PathFlags, m_prevPdf)),
                                   int(offsetof(cl::PathFlags, m_firstHitBrdf)),
                                   int(sizeof(cl::ShadingData)),
                                   int(offsetof(cl::ShadingData, m_pixelIdxInTile)),
                                   int(sizeof(cl::MaterialStackData)),
                                   int(sizeof(cl::BrdfEvalConstants)),
                                   int(offsetof(cl::BrdfEvalConstants, m_normalFlip)),
                                   int(offsetof(cl::BrdfEvalConstants, m_onlyReflection)),
                                   int(offsetof(cl::BrdfEvalConstants, m_worldVolumeShaderIdx))};
    cmx::Buffer<int> out(device, host.size());
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(infos, 1);
        // One work item is enough, as the kernel writes the complete list itself.
        launcher.launch1D(1, 1);
    }
    std::vector<int> dev(host.size());
    out.read(dev.data(), dev.size());
    // The comparison has to wait for this call, after which the launch and the read have
    // completed.
    cmx::finishDevice(device);
    EXPECT_EQ(dev, host);
}

// Runs the same clear and set calls on both sides and compares the raw bytes, then checks selected
// values on the host copy alone. Once the bytes agree, those values hold for the device as well.
TEST(GpuSceneRecords, ClearedRecordsMatchTheHost)
{
    // Start both sides from the same bytes: fields that clearing leaves alone keep them.
    std::vector<cl::ShapeData> shapes(1);
    fillBytes(shapes, 0x5a);
    std::vector<cl::Face> faces(2);
    // The pattern differs from zero and from the all-ones bytes of an index of -1, so a field that
    // clearing forgot cannot pass for a cleared one.
    fillBytes(faces, 0x3c);

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("clearRecords");
    ASSERT_NE(kernel, nullptr);
    cmx::Buffer<cl::ShapeData> shapeBuf(device, 1);
    // The upload has to come before the host clears below. Otherwise the device would start from
    // records that are already cleared, and a kernel that did nothing would pass.
    shapeBuf.write(shapes.data(), 1);
    cmx::Buffer<cl::Face> faceBuf(device, 2);
    faceBuf.write(faces.data(), 2);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&shapeBuf), cmx::BufferInfo(&faceBuf)};
        launcher.setBuffers(infos, 2);
        launcher.launch1D(1, 1);
    }
    cl::ShapeData devShape;
    cl::Face devFaces[2];
    shapeBuf.read(&devShape, 1);
    faceBuf.read(devFaces, 2);
    cmx::finishDevice(device);

    // These calls repeat clearRecords step by step with the same arguments; a change to one side
    // needs the same change to the other.
    cl::ShapeDataClear(&shapes[0]);
    cl::FaceClear(&faces[0]);
    cl::FaceClear(&faces[1]);
    cl::FaceSetVertex(&faces[1], 4, 5, 6, 6);
    cl::FaceSetNormal(&faces[1], 1, 2, 3, 3);
    cl::FaceSetTexCrd(&faces[1], 0, -1, 2, 2);
    cl::FaceSetMaterial(&faces[1], 9);
    // Comparing the whole record also catches a device clear that writes to a field the host
    // leaves alone.
    EXPECT_EQ(std::memcmp(&devShape, &shapes[0], sizeof(cl::ShapeData)), 0);
    EXPECT_EQ(std::memcmp(devFaces, faces.data(), 2 * sizeof(cl::Face)), 0);

    // The cleared values.
    const cl::ShapeData& s = shapes[0];
    // All ones means that the shape sets no material of its own. FaceQueriesMatchTheHost depends
    // on this: its shape 0 keeps the cleared value, and the materials of the faces show through.
    EXPECT_EQ(s.m_materialIdx, 0xffffffffu);
    EXPECT_EQ(s.m_renderLayerMask, 0xffffffffu);
    EXPECT_EQ(s.m_color.w, -1.f);
    EXPECT_EQ(s.m_angularMotion.x, 1.f);
    EXPECT_EQ(s.m_scale.y, 1.f);
    EXPECT_EQ(s.m_hasUv, 0u);
    // Translation, rotation and origin are left alone.
    unsigned char kept[16];
    // This is the byte the shapes were filled with at the start, so a match shows that clearing
    // did not write to these 16 bytes.
    std::memset(kept, 0x5a, sizeof(kept));
    EXPECT_EQ(std::memcmp(&s.m_translation, kept, 16), 0);
    EXPECT_EQ(std::memcmp(&s.m_origin, kept, 16), 0);
    const cl::Face& f = faces[0];
    EXPECT_EQ(f.m_type, u32(cl::FACE_TRIANGLE));
    EXPECT_EQ(f.m_m, 0);
    EXPECT_EQ(f.m_lightIdx, -1);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(f.m_v[i] == -1 && f.m_n[i] == -1 && f.m_t[i] == -1 && f.m_t1[i] == -1) << i;
    // The setters take four indices. A triangle repeats its third one, so vertices 4, 5, 6, 6
    // leave 6 in the last slot.
    EXPECT_EQ(faces[1].m_v[3], 6);
    // A coordinate index of -1 passed to the setter is stored as it is, the same value that a
    // cleared slot holds.
    EXPECT_EQ(faces[1].m_t[1], -1);
    EXPECT_EQ(faces[1].m_m, 9);
}

// Checks the two index rules of the scene functions, first on the host and then on the device,
// against one table of expected results. A face index counts from the shape's face offset when a
// shape is given, and a material on the shape takes precedence over the one on the face.
TEST(GpuSceneRecords, FaceQueriesMatchTheHost)
{
    // Shape 0 takes its faces' materials and starts at face 2; shape 1 has material 5 for all.
    std::vector<cl::ShapeData> shapes(2);
    // ShapeDataClear leaves some fields untouched, so they are zeroed first to give both sides
    // defined input.
    fillBytes(shapes, 0);
    for (cl::ShapeData& s : shapes)
        cl::ShapeDataClear(&s);
    shapes[0].m_faceOffset = 2;
    shapes[0].m_faceIndexShift = 0;
    shapes[1].m_materialIdx = 5;
    std::vector<cl::Face> faces(4);
    fillBytes(faces, 0);
    for (int i = 0; i < 4; ++i)
    {
        cl::FaceClear(&faces[u64(i)]);
        // The materials 10 to 13 name their faces, so a wrong answer shows which face was read: 11
        // instead of 13 for the first query would mean that the offset of 2 was ignored.
        cl::FaceSetMaterial(&faces[u64(i)], 10 + i);
    }
    // With a single quad among triangles, the type also reveals whether the offset was applied.
    faces[3].m_type = cl::FACE_QUAD;
    struct Query
    {
        // A shape of -1 stands for no shape. The face index is then used directly: face 3 gives
        // material 13, and the offset of shape 0 plays no part.
        int face, shape;
        int material, type;
    } queries[] = {
        {1, 0, 13, cl::FACE_QUAD},     // face 1 of shape 0 is face 3
        {0, 0, 12, cl::FACE_TRIANGLE},
        {0, 1, 5, cl::FACE_TRIANGLE},  // the shape's material wins
        {3, -1, 13, cl::FACE_QUAD},    // no shape: the face index is global
        {0, -1, 10, cl::FACE_TRIANGLE},
    };
    const int n = int(sizeof(queries) / sizeof(queries[0]));
    std::vector<int2> q;
    for (const Query& x : queries)
        q.push_back(make_int2(x.face, x.shape));

    // The scene functions take nine buffers, of which the fifth holds the faces and the sixth the
    // shapes. The other seven get these 16 zero bytes, so the queries tested here must not need
    // real data from them.
    char none[16] = {};
    char* shapeBytes = reinterpret_cast<char*>(shapes.data());
    char* faceBytes = reinterpret_cast<char*>(faces.data());
    for (int i = 0; i < n; ++i)
    {
        const Query& x = queries[i];
        const int4 m = cl::Scene_getMaterialIdxForTriangle(x.face, x.shape, none, none, none, none, faceBytes, shapeBytes,
                                                           none, none, none);
        EXPECT_EQ(m.x, x.material) << i;
        EXPECT_EQ(m.y, -1) << i;
        EXPECT_EQ(m.w, -1) << i;
        EXPECT_EQ(int(cl::Scene_getType(x.face, x.shape, none, none, none, none, faceBytes, shapeBytes, none, none, none)),
                  x.type)
            << i;
    }

    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("faceQueries");
    ASSERT_NE(kernel, nullptr);
    // Fills the same seven scene slots as the zero bytes on the host. Nothing is written to it, so
    // no expected result may depend on its contents.
    cmx::Buffer<char> dummy(device, 16);
    cmx::Buffer<cl::Face> faceBuf(device, faces.size());
    faceBuf.write(faces.data(), faces.size());
    cmx::Buffer<cl::ShapeData> shapeBuf(device, shapes.size());
    shapeBuf.write(shapes.data(), shapes.size());
    cmx::Buffer<int2> queryBuf(device, q.size());
    queryBuf.write(q.data(), q.size());
    cmx::Buffer<int4> out(device, u64(n));
    {
        cmx::Launcher launcher(device, kernel);
        // Arguments are bound by position: nine scene buffers, the queries, the count and then the
        // output. That is why the output is bound in a separate call after setConst; binding it
        // earlier would shift the count to the wrong parameter.
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&dummy),   cmx::BufferInfo(&dummy),    cmx::BufferInfo(&dummy),
                                   cmx::BufferInfo(&dummy),   cmx::BufferInfo(&faceBuf),  cmx::BufferInfo(&shapeBuf),
                                   cmx::BufferInfo(&dummy),   cmx::BufferInfo(&dummy),    cmx::BufferInfo(&dummy),
                                   cmx::BufferInfo(&queryBuf, true)};
        launcher.setBuffers(infos, int(sizeof(infos) / sizeof(infos[0])));
        launcher.setConst(n);
        cmx::BufferInfo outs[] = {cmx::BufferInfo(&out)};
        launcher.setBuffers(outs, 1);
        launcher.launch1D(n, 64);
    }
    std::vector<int4> dev(static_cast<size_t>(n));
    out.read(dev.data(), dev.size());
    cmx::finishDevice(device);
    for (int i = 0; i < n; ++i)
    {
        EXPECT_EQ(dev[u64(i)].x, queries[i].material) << i;
        EXPECT_EQ(dev[u64(i)].y, queries[i].type) << i;
        // The shift is 0 for both shapes and also for the queries without a shape.
        EXPECT_EQ(dev[u64(i)].z, 0) << i;
        // None of the materials in the table counts as emissive.
        EXPECT_EQ(dev[u64(i)].w, 0) << i;
    }
}

// The kernels' draws on the device equal their host build for the usual grid of 8 x 8 and for other
// sizes (a power of two and one that is not), and both give the known numbers of the host's
// generator (RandomNumberCmjTest pins the same starts).
TEST(GpuSceneRecords, MultiJitteredNumbersMatchTheHost)
{
    // States: (pattern << 16 | sample, initial << 16 | start). Per grid size: the state of the known
    // numbers first, then the last sample of a pattern and pattern words near the 16-bit limit.
    struct Case
    {
        // The side of the sample grid. A pattern has g * g samples, so the last sample index is 63
        // for 8, 15 for 4 and 8 for 3. As an example of the packing, the seed (7 << 16 | 6, 7)
        // means pattern 7, sample 6, initial pattern 0 and start 7.
        u32 g;
        std::vector<uint2> seeds;
        float known[5];  // the first state's two pairs and first number
    } cases[] = {
        {8u,
         {uint2{1u, 0u}, uint2{0u, 0u}, uint2{(3u << 16) | 5u, (3u << 16) | 3u},
          uint2{(0x1234u << 16) | 63u, (0x1200u << 16) | 0x1234u},
          uint2{(0xfffeu << 16) | 63u, (0xfff0u << 16) | 0xfffeu}},
         {0x1.81c23ep-1f, 0x1.4e11ecp-4f, 0x1.01bd5cp-1f, 0x1.d65e9ep-2f, 0x1.54abe4p-4f}},
        {4u,
         {uint2{(7u << 16) | 6u, 7u}, uint2{(0xfffdu << 16) | 15u, (0xfff0u << 16) | 0xfffdu}},
         {0x1.b2f36p-1f, 0x1.c95e14p-1f, 0x1.f36676p-2f, 0x1.8d953cp-6f, 0x1.d33a02p-1f}},
        {3u,
         {uint2{(7u << 16) | 6u, 7u}, uint2{(0xfffdu << 16) | 8u, (0xfff0u << 16) | 0xfffdu}},
         {0x1.c3e19ep-2f, 0x1.31e46ap-1f, 0x1.b9c7fep-1f, 0x1.1824e6p-2f, 0x1.27eab2p-2f}},
    };
    cmx::Device* device = cmxtest::clDevice();
    cmx::Kernel* kernel = getTestKernel("cmjDraws");
    ASSERT_NE(kernel, nullptr);
    for (const Case& c : cases)
    {
        const std::vector<uint2>& seeds = c.seeds;
        const int n = int(seeds.size());
        cmx::Buffer<uint2> seedBuf(device, seeds.size());
        seedBuf.write(seeds.data(), seeds.size());
        // Seven floats per state: two pairs in slots 0 to 3 and single numbers in slots 4 to 6.
        // State 1 therefore begins at index 7.
        cmx::Buffer<float> out(device, u64(7 * n));
        cmx::Buffer<uint2> stateOut(device, u64(n));
        {
            cmx::Launcher launcher(device, kernel);
            // The bindings follow the parameters of cmjDraws: seeds, count, grid size, numbers and
            // final states.
            cmx::BufferInfo infos[] = {cmx::BufferInfo(&seedBuf, true)};
            launcher.setBuffers(infos, 1);
            launcher.setConst(n);
            launcher.setConst(c.g);
            cmx::BufferInfo outs[] = {cmx::BufferInfo(&out), cmx::BufferInfo(&stateOut)};
            launcher.setBuffers(outs, 2);
            launcher.launch1D(n, 64);
        }
        std::vector<float> dev(u64(7 * n));
        std::vector<uint2> devStates(static_cast<size_t>(n));
        out.read(dev.data(), dev.size());
        stateOut.read(devStates.data(), devStates.size());
        cmx::finishDevice(device);

        for (int i = 0; i < n; ++i)
        {
            // Must make the same draws in the same order as the kernel, two pairs and then three
            // single numbers, because each draw depends on the state that the one before it left.
            cl::cmj::RandStruct s;
            s.m_seed = seeds[u64(i)];
            float host[7];
            for (int k = 0; k < 2; ++k)
            {
                const float2 p = cl::cmj::getRandom2(&s, c.g);
                host[2 * k] = p.x;
                host[2 * k + 1] = p.y;
            }
            for (int k = 4; k < 7; ++k)
                host[k] = cl::cmj::getRandom(&s, c.g);
            for (int k = 0; k < 7; ++k)
            {
                // Compared exactly and without a tolerance: both sides compile the same source,
                // and a difference in the last bit counts as a failure.
                EXPECT_EQ(dev[u64(7 * i + k)], host[k]) << "g " << c.g << " state " << i << " draw " << k;
                EXPECT_GE(host[k], 0.f);
                // One itself is excluded. The strata count at the end of this test relies on that,
                // since a draw of 1 would give index 64 in a vector of 64.
                EXPECT_LT(host[k], 1.f);
                // Known numbers exist only for the first state of a grid size, and only for its
                // first five values.
                if (i == 0 && k < 5)
                {
                    EXPECT_EQ(host[k], c.known[k]) << "g " << c.g << " draw " << k;
                }
            }
            // Each draw moves to the next pattern; the sample, the start and the initial pattern stay.
            const u32 pattern = seeds[u64(i)].x >> 16;
            // A pair counts as one draw, so the two pairs and three numbers advance the pattern by
            // 5. It wraps within its 16 bits and must not carry into the sample: 0xfffe + 5
            // becomes 3.
            EXPECT_EQ(s.m_seed.x, (((pattern + 5u) & 0xffffu) << 16) | (seeds[u64(i)].x & 0xffffu)) << i;
            EXPECT_EQ(s.m_seed.y, seeds[u64(i)].y) << i;
            EXPECT_EQ(devStates[u64(i)].x, s.m_seed.x) << "g " << c.g << " state " << i;
            EXPECT_EQ(devStates[u64(i)].y, s.m_seed.y) << "g " << c.g << " state " << i;
        }
    }
    // The 64 samples of one pattern stratify the unit interval: one number in each 1/64.
    const u32 g = 8;
    std::vector<int> strata(64, 0);
    for (u32 sample = 0; sample < 64; ++sample)
    {
        cl::cmj::RandStruct s;
        // Only the sample changes between the 64 states. Pattern, initial pattern and start stay
        // the same, as stratification is a property of one pattern.
        s.m_seed = uint2{(7u << 16) | sample, (7u << 16) | 7u};
        // Scaling by 64 and truncating gives the stratum: a draw of 0.26 becomes 16.64 and counts
        // in stratum 16.
        strata[size_t(cl::cmj::getRandom(&s, g) * 64.f)]++;
    }
    // With 64 draws and 64 strata, a stratum hit twice means another one is empty, so the counts
    // must all be exactly one.
    EXPECT_EQ(strata, std::vector<int>(64, 1));
}
