/*
 * Host side of choosing a light for each path: sampleLight launches a kernel that writes the
 * choice into selectionInfo, and calcLightSelectionPdf launches one for the matching selection
 * probability. The uniform and by-power samplers draw from all sampled lights at once, while the
 * split ones sort the lights into three groups and give each non-empty group its own shadow-ray
 * cast. Light tables are built on the device at first use, kept in the sampler and dropped by
 * update(), so the next use rebuilds them. The split samplers' sampleLight checks its cast number
 * against the last build, so some other call must have built the tables first.
 */
#include <orvell/world/worldrtgpu/algorithm/LightSamplers.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/ClKernels/host/LightSelectionKernel.h>
#include <orvell/light/LightBase.h>
#include <orvell/material/MaterialSystemBase.h>
#include <orvell/scene/Scene.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace Orvell
{
namespace
{
constexpr float kPi = 3.1415927f;

// Holds the kernels of both samplers that do not split: the uniform and the by-power pair differ
// by kernel name.
const char* const kUniformProgram = "RayTraceWorldGpuKernels_LightSampling";
// The two split programs use the same kernel names, SampleLightKernel and
// CalcLightSelectionPdfKernel, so only the program passed to samplerKernel tells them apart.
const char* const kSplitRandomProgram = "LightSamplerSplitRandomKernels";
const char* const kSplitPowerProgram = "LightSamplerSplitPowerKernels";

// Kernel `name` of a light-sampler program, built with the engine's base options and the generator
// define of the path states' grid size.
cmx::Kernel* samplerKernel(const LightSamplingArgs* args, const char* program, const char* const* texts, int count,
                           const char* name)
{
    char path[KERNEL_PATH_SIZE];
    getKernelPath((std::string("Orvell/ClKernels/") + program).c_str(), path);
    // randParam.x enters the build options, so path states of another grid size can need another
    // build of the same kernel. That is why the kernel is asked for at each launch and not stored
    // in the sampler.
    const std::string options = std::string(baseCompileOptions) + WorldRTGpu::samplerDefine(args->m_randParam.x);
    cmx::Kernel* kernel = args->m_device->getKernel(path, name, options.c_str(), texts, count, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "light sampler kernel not available", 13);
    return kernel;
}

// Runs before samplerKernel in every method that launches, because samplerKernel reads m_device
// and m_randParam through args unchecked. The pointers themselves are tested first, then the
// members behind them.
void checkArgs(const LightSamplingArgs* args, const LightBufferArgs* lights, const cmx::Buffer<float2>* selectionInfo,
               const LaunchSize* launchSize)
{
    OV_ASSERT(args != nullptr && lights != nullptr && selectionInfo != nullptr && launchSize != nullptr,
              "light sampler arguments", 14);
    OV_ASSERT(args->m_device != nullptr && args->m_rays != nullptr && args->m_hits != nullptr &&
                  args->m_shadingData != nullptr && args->m_nRays != nullptr && args->m_pathData != nullptr &&
                  args->m_hitNormals != nullptr && args->m_randSeeds != nullptr,
              "light sampler path state", 14);
    OV_ASSERT(lights->m_lightIndices != nullptr && lights->m_lightHeader != nullptr && lights->m_lightData != nullptr,
              "light buffers", 14);
}

// Flattens the two-dimensional grid into one range with a work item per cell: a 1920 x 1080 grid
// with 8 x 8 groups becomes 2073600 items in groups of 64.
void launch(cmx::Launcher& launcher, const LaunchSize* launchSize)
{
    launcher.launch1D(launchSize->m_globalX * launchSize->m_globalY, launchSize->m_localX * launchSize->m_localY);
}

// Binds the path-state arguments that every sampling kernel starts with.
void bindPathState(cmx::Launcher& launcher, const LightSamplingArgs* args)
{
    // Kernel arguments go by position and later setBuffers and setConst calls continue after these
    // six, so this has to be the first binding on a launcher, and its order has to match the start
    // of every sampling kernel's parameter list.
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(args->m_rays, true),        cmx::BufferInfo(args->m_hits, true),
                                 cmx::BufferInfo(args->m_shadingData),       cmx::BufferInfo(args->m_pathData, true),
                                 cmx::BufferInfo(args->m_nRays, true),       cmx::BufferInfo(args->m_hitNormals, true)};
    launcher.setBuffers(buffers, 6);
}

// pi d^2 with d the diagonal of the scene's box; 0 for a scene without geometry.
float sceneArea(Scene* scene)
{
    const Aabb box = scene->getAabb();
    const float4 e = box.getExtent();
    // Written as a negated test so that a NaN extent is caught as well as a negative one; a plain
    // "less than 0" would let NaN through into every power.
    if (!(e.x >= 0.f && e.y >= 0.f && e.z >= 0.f))
        return 0.f;
    // An extent of (1, 2, 2) gives d = 3 and an area of 9 pi, about 28.27.
    const float d = std::sqrt(e.x * e.x + e.y * e.y + e.z * e.z);
    return kPi * d * d;
}

// Cumulative power table over n lights (n + 1 entries appended to out): prefix sums of
// getPower(area), divided by the total (all 0 when the total is 0 or too small for its inverse to be
// a float: lights of any power are chosen by their share), the last entry 1.
void appendPowerTable(LightBase* const* lights, int n, float area, Array<float>& out)
{
    // Remembers where this table starts, since out may already hold the tables of other groups;
    // the scaling below must touch only the new entries.
    const u64 first = out.getSize();
    float sum = 0.f;
    for (int i = 0; i < n; ++i)
    {
        // Pushing the sum before adding the light's power makes entry i the start of light i's
        // interval and entry i + 1 its end. Powers 1 and 3 give 0, 1, 4 and after scaling 0, 0.25,
        // 1, so the lights get shares of 0.25 and 0.75.
        out.pushBack(sum);
        sum += lights[i]->getPower(area);
    }
    out.pushBack(sum);
    // Below FLT_MIN the inverse could overflow to infinity, and infinity times a zero entry would
    // put NaN into the table.
    const float scale = sum >= FLT_MIN ? 1.f / sum : 0.f;
    for (u64 i = first; i < out.getSize(); ++i)
        out[i] *= scale;
    // Sum times its rounded inverse may miss 1 by a little; the exact 1 closes the last interval,
    // so a random number just under 1 still falls inside the table. With n = 0 the table is this
    // single entry.
    out[out.getSize() - 1] = 1.f;
}

// Returns a new buffer that the caller owns and has to delete. An empty array gives a buffer of
// size 0 with nothing written.
template <typename T>
cmx::Buffer<T>* upload(cmx::Device* device, const Array<T>& values)
{
    auto* buffer = new cmx::Buffer<T>(device, values.getSize());
    if (values.getSize() != 0)
        buffer->write(values.begin(), values.getSize());
    // Every caller passes an array local to its own function, so the device is waited for here: a
    // write still pending after the return would read freed memory.
    cmx::finishDevice(device);
    return buffer;
}

// True when the world has no light at all: the probability launches are skipped then.
bool noLights(const LightBufferArgs* lights) { return lights->m_lightHeader->getSize() == 0; }

// Can be 0 while noLights is false: the header buffer also counts environment overrides, which
// cannot be sampled. The two tests are therefore not interchangeable.
s32 sampledCount(const LightBufferArgs* lights) { return s32(lights->m_lightIndices->getSize()); }
}  // namespace

// ---------------------------------------------------------------------------------------------

LightSamplerBase* LightSamplerBase::create(int type, Scene* scene)
{
    // The numbers are the same type values that the power and split constructors hand to
    // LightSamplerBase, so a change here has to be made there too. The caller receives a newly
    // allocated sampler.
    switch (type)
    {
    case 0:
        return new RandomLightSampler();
    case 1:
        return new PowerLightSampler(scene);
    case 2:
        return new SplitRandomLightSampler(scene);
    case 3:
        return new SplitPowerLightSampler(scene);
    default:
        assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
    }
}

// ---------------------------------------------------------------------------------------------
// Uniform

void RandomLightSampler::sampleLight(LightSamplingArgs* args, LightBufferArgs* lights,
                                     cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize, int iShadowRay)
{
    (void)iShadowRay;
    // iShadowRay plays no part, here or in PowerLightSampler: there is one set of lights, and any
    // cast draws from the whole of it.
    checkArgs(args, lights, selectionInfo, launchSize);
    cmx::Kernel* kernel = samplerKernel(args, kUniformProgram, clprograms::RayTraceWorldGpuKernels_LightSampling,
                                        clprograms::RayTraceWorldGpuKernels_LightSamplingCount, "SampleLightKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    bindPathState(launcher, args);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(lights->m_lightIndices, true),
                                 cmx::BufferInfo(lights->m_lightHeader, true), cmx::BufferInfo(lights->m_lightData, true),
                                 cmx::BufferInfo(args->m_randSeeds), cmx::BufferInfo(selectionInfo)};
    launcher.setBuffers(buffers, 5);
    launcher.setConst(args->m_randParam);
    // With no light to choose from the kernel writes "no light" (-1, 0).
    launcher.setConst(sampledCount(lights));
    launch(launcher, launchSize);
}

void RandomLightSampler::calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights,
                                               cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize)
{
    checkArgs(args, lights, selectionInfo, launchSize);
    // Returning here leaves selectionInfo as it was, without a launch.
    if (noLights(lights))
        return;
    cmx::Kernel* kernel =
        samplerKernel(args, kUniformProgram, clprograms::RayTraceWorldGpuKernels_LightSampling,
                      clprograms::RayTraceWorldGpuKernels_LightSamplingCount, "CalcLightSelectionPdfKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(args->m_nRays, true), cmx::BufferInfo(selectionInfo)};
    launcher.setBuffers(buffers, 2);
    // Only environment overrides in the scene: nothing can be sampled, probability 0.
    const s32 n = sampledCount(lights);
    // The probability is the same for every light, so a single constant is enough: with 4 sampled
    // lights the kernel gets 0.25. The test for n > 0 also keeps the division from running on 0.
    launcher.setConst(n > 0 ? 1.f / float(n) : 0.f);
    launch(launcher, launchSize);
}

// ---------------------------------------------------------------------------------------------
// By power

PowerLightSampler::PowerLightSampler(Scene* scene) : LightSamplerBase(1), m_scene(scene)
{
    OV_ASSERT(scene, 14);
    // The scene is read again at each table build, long after construction, so the sampler holds
    // its own reference, given back in the destructor.
    m_scene->addRef();
}

PowerLightSampler::~PowerLightSampler()
{
    delete m_cdf;
    m_scene->release();
}

// Needed after any change to the lights, their powers or the scene's extent, as all of them enter
// the table. The pointer must become null, because buildTable takes a non-null one as up to date
// and the destructor deletes it again.
void PowerLightSampler::update()
{
    delete m_cdf;
    m_cdf = nullptr;
}

// Does nothing while a table exists, even if another device is passed; the buffer stays on the
// device of the first build until update() drops it.
void PowerLightSampler::buildTable(cmx::Device* device)
{
    if (m_cdf != nullptr)
        return;
    // The kernels get this table beside lights->m_lightIndices and that buffer's count n, and need
    // n + 1 entries in the same order. The lights returned here must therefore be the ones listed
    // in m_lightIndices, in the same sequence.
    Array<LightBase*> sampled;
    m_scene->getSampledLights(sampled);
    Array<float> table;
    appendPowerTable(sampled.begin(), int(sampled.getSize()), sceneArea(m_scene), table);
    m_cdf = upload(device, table);
}

void PowerLightSampler::sampleLight(LightSamplingArgs* args, LightBufferArgs* lights, cmx::Buffer<float2>* selectionInfo,
                                    LaunchSize* launchSize, int iShadowRay)
{
    (void)iShadowRay;
    checkArgs(args, lights, selectionInfo, launchSize);
    // Has to come before the buffer list below, which takes m_cdf as it is at that moment.
    buildTable(args->m_device);
    cmx::Kernel* kernel = samplerKernel(args, kUniformProgram, clprograms::RayTraceWorldGpuKernels_LightSampling,
                                        clprograms::RayTraceWorldGpuKernels_LightSamplingCount, "SampleLightPowerKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    bindPathState(launcher, args);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(lights->m_lightIndices, true),
                                 cmx::BufferInfo(lights->m_lightHeader, true),
                                 cmx::BufferInfo(lights->m_lightData, true),
                                 cmx::BufferInfo(args->m_randSeeds),
                                 cmx::BufferInfo(m_cdf, true),
                                 cmx::BufferInfo(selectionInfo)};
    launcher.setBuffers(buffers, 6);
    launcher.setConst(args->m_randParam);
    launcher.setConst(sampledCount(lights));
    launch(launcher, launchSize);
}

void PowerLightSampler::calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights,
                                              cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize)
{
    checkArgs(args, lights, selectionInfo, launchSize);
    buildTable(args->m_device);
    cmx::Kernel* kernel =
        samplerKernel(args, kUniformProgram, clprograms::RayTraceWorldGpuKernels_LightSampling,
                      clprograms::RayTraceWorldGpuKernels_LightSamplingCount, "CalcLightSelectionPdfPowerKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(args->m_nRays, true), cmx::BufferInfo(selectionInfo),
                                 cmx::BufferInfo(lights->m_lightIndices, true), cmx::BufferInfo(m_cdf, true)};
    launcher.setBuffers(buffers, 4);
    launcher.setConst(sampledCount(lights));
    launch(launcher, launchSize);
}

// ---------------------------------------------------------------------------------------------
// Split, uniform in the group

SplitRandomLightSampler::SplitRandomLightSampler(Scene* scene) : SplitRandomLightSampler(2, scene) {}

// Shared with SplitPowerLightSampler, which passes its own type; the group list and the cast
// numbering are the same for both.
SplitRandomLightSampler::SplitRandomLightSampler(s32 type, Scene* scene) : LightSamplerBase(type), m_scene(scene)
{
    OV_ASSERT(scene, 14);
    // Written by the first table build, which comes before any read.
    for (s32& o : m_lightIdxOffsets)
        o = 0;
    for (s32& n : m_nLights)
        n = 0;
}

SplitRandomLightSampler::~SplitRandomLightSampler() { delete m_lightIdx; }

// Drops only the index list. Group counts and offsets keep the values of the last build until the
// next one, so getNShadowRayCasts still answers with the old number in between.
void SplitRandomLightSampler::update()
{
    delete m_lightIdx;
    m_lightIdx = nullptr;
}

// Sorts the scene's lights into three groups and uploads their indices as one list, group after
// group. If members is given it receives the lights in the same order, so it has to be empty on
// entry for the group offsets to fit it. Lights A (group 2), B (main environment) and C (group 1)
// give the list 1, 2, 0 with offsets 0, 1, 2, 3.
void SplitRandomLightSampler::buildGroups(cmx::Device* device, Array<LightBase*>* members, u32* typeMask)
{
    const Array<TransformNode*>& all = m_scene->getLights();
    // If there is no such environment, no light matches it below and group 0 stays empty.
    const TransformNode* environment = m_scene->getEnvironmentLight(-1);
    Array<u32> groups[3];
    Array<LightBase*> groupLights[3];
    for (u64 i = 0; i < all.getSize(); ++i)
    {
        auto* light = static_cast<LightBase*>(all[i]);
        const s32 type = light->getLightType();
        // Bits are only added, so the caller has to clear the mask first. This comes before the
        // skip below, so overrides that join no group still mark their type. The modulo keeps the
        // shift below 32, beyond which shifting a u32 is undefined.
        if (typeMask != nullptr)
            *typeMask |= 1u << (u32(type) % 32u);
        const int g = cl::LightSelect_groupOfType(type);
        if (g == 0 && all[i] != environment)
            continue;  // environment overrides belong to no group
        // Stores the position in the scene's full light array, with skipped overrides counted, and
        // not a position within the group.
        groups[g].pushBack(u32(i));
        groupLights[g].pushBack(light);
    }
    Array<u32> list;
    for (int g = 0; g < 3; ++g)
    {
        m_nLights[g] = s32(groups[g].getSize());
        m_lightIdxOffsets[g] = s32(list.getSize());
        for (u64 i = 0; i < groups[g].getSize(); ++i)
        {
            list.pushBack(groups[g][i]);
            if (members != nullptr)
                members->pushBack(groupLights[g][i]);
        }
    }
    // The end of the last group, so that group g always spans entries [g] to [g + 1], also for g =
    // 2.
    m_lightIdxOffsets[3] = s32(list.getSize());
    delete m_lightIdx;
    m_lightIdx = upload(device, list);
}

// One cast per non-empty group: counts of 1, 0 and 5 give 2 casts. The value is that of the last
// build and 0 before the first.
int SplitRandomLightSampler::getNShadowRayCasts() const
{
    return (m_nLights[0] > 0 ? 1 : 0) + (m_nLights[1] > 0 ? 1 : 0) + (m_nLights[2] > 0 ? 1 : 0);
}

// Numbers the non-empty groups in order. With counts 1, 0 and 5, cast 0 is group 0, cast 1 is
// group 2 and cast 2 gives -1.
int SplitRandomLightSampler::groupOfCast(int iShadowRay) const
{
    int cast = 0;
    // The count test has to stand first: it keeps cast++ from running for an empty group, which
    // would shift the number of every later group.
    for (int g = 0; g < 3; ++g)
        if (m_nLights[g] > 0 && cast++ == iShadowRay)
            return g;
    return -1;
}

void SplitRandomLightSampler::sampleLight(LightSamplingArgs* args, LightBufferArgs* lights,
                                          cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize, int iShadowRay)
{
    // Tested before the lazy build below, against the counts of the last build. Before the first
    // build these are 0 and any cast number fails, so calcLightSelectionPdf, which builds the
    // groups itself, has to run earlier. The build below serves the case after update(), when the
    // old counts are still there.
    OV_ASSERT(iShadowRay < getNShadowRayCasts(), 4);
    OV_ASSERT(iShadowRay >= 0, 4);
    checkArgs(args, lights, selectionInfo, launchSize);
    if (m_lightIdx == nullptr)
        buildGroups(args->m_device, nullptr, nullptr);
    const int g = groupOfCast(iShadowRay);
    OV_ASSERT(g >= 0, "iShadowRay < getNShadowRayCasts()", 4);
    cmx::Kernel* kernel = samplerKernel(args, kSplitRandomProgram, clprograms::LightSamplerSplitRandomKernels,
                                        clprograms::LightSamplerSplitRandomKernelsCount, "SampleLightKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    bindPathState(launcher, args);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(m_lightIdx, true), cmx::BufferInfo(lights->m_lightHeader, true),
                                 cmx::BufferInfo(lights->m_lightData, true), cmx::BufferInfo(args->m_randSeeds),
                                 cmx::BufferInfo(selectionInfo)};
    launcher.setBuffers(buffers, 5);
    launcher.setConst(args->m_randParam);
    // Count and offset cut this cast's group out of the shared index list, so one kernel serves
    // all groups.
    launcher.setConst(m_nLights[g]);
    launcher.setConst(m_lightIdxOffsets[g]);
    launch(launcher, launchSize);
}

void SplitRandomLightSampler::calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights,
                                                    cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize)
{
    checkArgs(args, lights, selectionInfo, launchSize);
    // Built before the test for no lights, so that the group counts are current even when the
    // launch is skipped.
    if (m_lightIdx == nullptr)
        buildGroups(args->m_device, nullptr, nullptr);
    if (noLights(lights))
        return;
    cmx::Kernel* kernel = samplerKernel(args, kSplitRandomProgram, clprograms::LightSamplerSplitRandomKernels,
                                        clprograms::LightSamplerSplitRandomKernelsCount, "CalcLightSelectionPdfKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(args->m_nRays, true), cmx::BufferInfo(lights->m_lightHeader, true),
                                 cmx::BufferInfo(selectionInfo)};
    launcher.setBuffers(buffers, 3);
    // An empty group (a hit environment override without a main environment) has probability 0.
    auto inverse = [](s32 n) { return n > 0 ? 1.f / float(n) : 0.f; };
    // Each group has its own cast, so a light's probability is the inverse of its group's count
    // and not of the total: counts 1, 0 and 4 give (1, 0, 0.25, 0).
    launcher.setConst(make_float4(inverse(m_nLights[0]), inverse(m_nLights[1]), inverse(m_nLights[2]), 0.f));
    launch(launcher, launchSize);
}

// ---------------------------------------------------------------------------------------------
// Split, by power in the group

SplitPowerLightSampler::SplitPowerLightSampler(Scene* scene) : SplitRandomLightSampler(3, scene)
{
    for (s32& o : m_cdfOffsets)
        o = 0;
}

// The index list belongs to the base class, whose destructor frees it.
SplitPowerLightSampler::~SplitPowerLightSampler() { delete m_cdf; }

// Both buffers go together, because the power tables follow the order of the index list and are
// useless beside another one.
void SplitPowerLightSampler::update()
{
    SplitRandomLightSampler::update();
    delete m_cdf;
    m_cdf = nullptr;
}

void SplitPowerLightSampler::buildTables(cmx::Device* device)
{
    // If either buffer is missing both are rebuilt: the power tables need the members array, which
    // only buildGroups fills.
    if (m_lightIdx != nullptr && m_cdf != nullptr)
        return;
    Array<LightBase*> members;
    // buildGroups only adds bits, so types of lights since removed would stay in the mask without
    // this.
    m_lightTypeMask = 0;
    buildGroups(device, &members, &m_lightTypeMask);
    Logger* log = Logger::getInstance();
    log->print(LOG_LIGHT, "%d IBL lights\n", m_nLights[0]);
    log->print(LOG_LIGHT, "%d directional lights\n", m_nLights[1]);
    log->print(LOG_LIGHT, "%d other lights\n", m_nLights[2]);
    const float area = sceneArea(m_scene);
    Array<float> tables;
    for (int g = 0; g < 3; ++g)
    {
        // Every group's table has one entry more than the group has lights, even an empty one, so
        // these offsets differ from the index offsets. Counts 1, 0 and 2 give index offsets 0, 1,
        // 1, 3 but table offsets 0, 2, 3, 6.
        m_cdfOffsets[g] = s32(tables.getSize());
        // The environment is measured over a unit area, the others over the scene's.
        appendPowerTable(members.begin() + m_lightIdxOffsets[g], m_nLights[g], g == 0 ? 1.f : area, tables);
    }
    m_cdfOffsets[3] = s32(tables.getSize());
    delete m_cdf;
    m_cdf = upload(device, tables);
}

void SplitPowerLightSampler::sampleLight(LightSamplingArgs* args, LightBufferArgs* lights,
                                         cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize, int iShadowRay)
{
    // As in the base class, the cast number is checked against the last build, here one made by
    // calcLightSelectionPdf, selectionPdfInPreparation or selectionInShadowRays.
    OV_ASSERT(iShadowRay < getNShadowRayCasts(), 4);
    OV_ASSERT(iShadowRay >= 0, 4);
    checkArgs(args, lights, selectionInfo, launchSize);
    buildTables(args->m_device);
    const int g = groupOfCast(iShadowRay);
    OV_ASSERT(g >= 0, "iShadowRay < getNShadowRayCasts()", 4);
    cmx::Kernel* kernel = samplerKernel(args, kSplitPowerProgram, clprograms::LightSamplerSplitPowerKernels,
                                        clprograms::LightSamplerSplitPowerKernelsCount, "SampleLightKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    bindPathState(launcher, args);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(m_lightIdx, true),           cmx::BufferInfo(m_cdf, true),
                                 cmx::BufferInfo(lights->m_lightHeader, true), cmx::BufferInfo(lights->m_lightData, true),
                                 cmx::BufferInfo(args->m_randSeeds),           cmx::BufferInfo(selectionInfo)};
    launcher.setBuffers(buffers, 6);
    launcher.setConst(args->m_randParam);
    launcher.setConst(m_nLights[g]);
    launcher.setConst(m_lightIdxOffsets[g]);
    launcher.setConst(m_cdfOffsets[g]);
    launch(launcher, launchSize);
}

// Lets a kernel of the caller work out the selection probability in place of the launch in
// calcLightSelectionPdf. On true, the define has been appended to options and the caller has to
// bind the tables with bindSelectionPdf; on false, options is unchanged, though the tables have
// been built.
bool SplitPowerLightSampler::selectionPdfInPreparation(cmx::Device* device, const LightBufferArgs* lights,
                                                       std::string* options)
{
    OV_ASSERT(device != nullptr && lights != nullptr && lights->m_lightHeader != nullptr && options != nullptr, 4);
    buildTables(device);
    if (noLights(lights))
        return false;
    *options += " -D PIC_SPLIT_POWER_PDF=1";
    return true;
}

// Adds the same two buffers and three constants, in the same order, that end the argument list in
// calcLightSelectionPdf. Being const it cannot build the tables, so an update() after
// selectionPdfInPreparation makes the assertion fail.
void SplitPowerLightSampler::bindSelectionPdf(cmx::Launcher& launcher) const
{
    OV_ASSERT(m_lightIdx != nullptr && m_cdf != nullptr, "light-selection tables not built", 14);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(m_lightIdx, true), cmx::BufferInfo(m_cdf, true)};
    launcher.setBuffers(buffers, 2);
    launcher.setConst(make_int4(m_lightIdxOffsets[0], m_lightIdxOffsets[1], m_lightIdxOffsets[2], m_lightIdxOffsets[3]));
    launcher.setConst(make_int4(m_cdfOffsets[0], m_cdfOffsets[1], m_cdfOffsets[2], m_cdfOffsets[3]));
    launcher.setConst(make_int4(m_nLights[0], m_nLights[1], m_nLights[2], 0));
}

// The counterpart for the light choice itself. The define does not depend on iShadowRay: the group
// enters only through the constants of bindSelection, so one kernel build serves all casts.
bool SplitPowerLightSampler::selectionInShadowRays(cmx::Device* device, const LightBufferArgs* lights, int iShadowRay,
                                                   std::string* options)
{
    OV_ASSERT(device != nullptr && lights != nullptr && options != nullptr, 4);
    // Built before the range check, so unlike sampleLight this can be the first call after
    // construction.
    buildTables(device);
    OV_ASSERT(iShadowRay >= 0 && iShadowRay < getNShadowRayCasts(), 4);
    *options += " -D SAMPLING_SPLIT_POWER_SELECTION=1";
    return true;
}

// Continues the caller's argument list with index list, tables, count, index offset and table
// offset. iShadowRay has to be the cast being launched, as it alone selects the group.
void SplitPowerLightSampler::bindSelection(cmx::Launcher& launcher, int iShadowRay) const
{
    OV_ASSERT(m_lightIdx != nullptr && m_cdf != nullptr, "light-selection tables not built", 14);
    const int g = groupOfCast(iShadowRay);
    OV_ASSERT(g >= 0, "iShadowRay < getNShadowRayCasts()", 4);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(m_lightIdx, true), cmx::BufferInfo(m_cdf, true)};
    launcher.setBuffers(buffers, 2);
    launcher.setConst(m_nLights[g]);
    launcher.setConst(m_lightIdxOffsets[g]);
    launcher.setConst(m_cdfOffsets[g]);
}

void SplitPowerLightSampler::calcLightSelectionPdf(LightSamplingArgs* args, LightBufferArgs* lights,
                                                   cmx::Buffer<float2>* selectionInfo, LaunchSize* launchSize)
{
    checkArgs(args, lights, selectionInfo, launchSize);
    buildTables(args->m_device);
    if (noLights(lights))
        return;
    cmx::Kernel* kernel = samplerKernel(args, kSplitPowerProgram, clprograms::LightSamplerSplitPowerKernels,
                                        clprograms::LightSamplerSplitPowerKernelsCount, "CalcLightSelectionPdfKernel");
    cmx::Launcher launcher(args->m_device, kernel);
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(args->m_nRays, true), cmx::BufferInfo(lights->m_lightHeader, true),
                                 cmx::BufferInfo(selectionInfo), cmx::BufferInfo(m_lightIdx, true),
                                 cmx::BufferInfo(m_cdf, true)};
    launcher.setBuffers(buffers, 5);
    // The fourth component of both offset vectors is the end of the last group; that of the counts
    // below is only filler.
    launcher.setConst(make_int4(m_lightIdxOffsets[0], m_lightIdxOffsets[1], m_lightIdxOffsets[2], m_lightIdxOffsets[3]));
    launcher.setConst(make_int4(m_cdfOffsets[0], m_cdfOffsets[1], m_cdfOffsets[2], m_cdfOffsets[3]));
    launcher.setConst(make_int4(m_nLights[0], m_nLights[1], m_nLights[2], 0));
    launch(launcher, launchSize);
}

// ---------------------------------------------------------------------------------------------

StochasticLightSampler::StochasticLightSampler(Scene* scene) : LightSamplerBase(4)
{
    (void)scene;
    assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
}

void StochasticLightSampler::sampleLight(LightSamplingArgs*, LightBufferArgs*, cmx::Buffer<float2>*, LaunchSize*, int)
{
    assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
}

void StochasticLightSampler::calcLightSelectionPdf(LightSamplingArgs*, LightBufferArgs*, cmx::Buffer<float2>*,
                                                   LaunchSize*)
{
    assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
}
}  // namespace Orvell
