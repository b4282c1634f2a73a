/*
 * Launches the kernel that fills ray set 0 with the camera rays of one tile. setup notes the
 * tile's pixel count for the world's device, uploads the image-filter table again when the filter
 * settings have changed, builds the kernel for the world's camera mode and runs it over the tile.
 * The table buffer and the settings it was made from live in the object and must stay in step,
 * since later calls skip the upload by comparing them. getNRays reads back the count noted by
 * setup, so it has a meaning only after one for that device.
 */
#include <orvell/world/worldrtgpu/funcs/CameraSetupFunc.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvell/scene/Camera.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvellcommon/base/Assert.h>

#include <cmath>
#include <cstring>
#include <thread>

namespace Orvell
{
namespace
{
const char* const kRayGenerationProgram = "Orvell/ClKernels/RayTraceWorldGpuKernels_RayGeneration";
// At 32 the table takes 8 header bytes, 4 for the radius and 4 * (65 + 32 * 65) for the two float
// arrays, 8592 in all.
constexpr int kFilterTableResolution = 32;

void appendFloats(std::vector<char>& bytes, const float* values, u64 n)
{
    // The old size is the write position, taken before the resize; data() is read after it because
    // resizing may move the storage.
    const u64 at = bytes.size();
    bytes.resize(at + n * sizeof(float));
    std::memcpy(bytes.data() + at, values, n * sizeof(float));
}
}  // namespace

const char* cameraModeDefine(u32 mode)
{
    switch (mode)
    {
    case 1:
        return " -D OV_CAM_O=1";
    case 2:
        return " -D OV_CAM_L=1";
    case 3:
        return " -D OV_CAM_LS=1";
    case 4:
        return " -D OV_CAM_CB=1";
    case 5:
        return " -D OV_CAM_CBS=1";
    case 6:
        return " -D OV_CAM_FISHEYE=1";
    default:
        return " -D OV_CAM_P=1";
    }
}

std::vector<char> buildImageFilterTable(const ImageFilterDesc& desc)
{
    ImageFilter filter;
    filter.setup(desc, kFilterTableResolution);
    const int n = filter.getResolution();
    const s32 header[2] = {s32(desc.m_type), n};
    const float radius = desc.getRadius();
    std::vector<char> bytes(sizeof(header));
    std::memcpy(bytes.data(), header, sizeof(header));
    appendFloats(bytes, &radius, 1);
    // Only n is stored in the table, not the array lengths, so a reader has to derive 2n + 1 and n
    // * (2n + 1) from it; other sizes would shift what follows.
    OV_ASSERT(filter.getMarginal().getSize() == u64(2 * n + 1) &&
                  filter.getConditional().getSize() == u64(n) * u64(2 * n + 1),
              "image-filter table of an unexpected size", 4);
    appendFloats(bytes, filter.getMarginal().begin(), filter.getMarginal().getSize());
    appendFloats(bytes, filter.getConditional().begin(), filter.getConditional().getSize());
    return bytes;
}

bool sameImageFilter(const ImageFilterDesc& a, const ImageFilterDesc& b)
{
    if (a.m_type != b.m_type || a.m_radius != b.m_radius)
        return false;
    switch (a.m_type)
    {
    case IF_GAUSSIAN:
    case IF_LANCZOS:
        return a.m_param1 == b.m_param1;
    case IF_MITCHELL:
        return a.m_param1 == b.m_param1 && a.m_param2 == b.m_param2;
    default:
        return true;
    }
}

DefaultCameraSetupFunc::DefaultCameraSetupFunc() = default;

DefaultCameraSetupFunc::~DefaultCameraSetupFunc()
{
    delete m_imageFilterBuffer;
}

int& DefaultCameraSetupFunc::rayCountOf(cmx::Device* device)
{
    for (auto& entry : m_nPrimaryRays)
        if (entry.first == device)
            return entry.second;
    int expected = 0;
    while (!m_insertLock.compare_exchange_weak(expected, 1))
    {
        // A failed exchange stores the lock's current value in expected; left at 1, the next try
        // would match a held lock and enter.
        expected = 0;
        std::this_thread::yield();
    }
    // A device's count starts at 0, which is what getNRays returns before its first set-up.
    m_nPrimaryRays.emplace_back(device, 0);
    int& value = m_nPrimaryRays.back().second;
    m_insertLock.store(0);
    return value;
}

int DefaultCameraSetupFunc::getNRays(WorldRTGpu* world)
{
    OV_ASSERT(world != nullptr, "no world", 14);
    return rayCountOf(world->getDevice());
}

void DefaultCameraSetupFunc::setup(WorldRTGpu* world, const int2& xRange, const int2& yRange, int2 frameSize, int,
                                   int2 randStateSize, const PrimaryRayInputs& inputs,
                                   const PrimaryRayTargets& targets, const PrimaryRaySettings& settings)
{
    OV_ASSERT(world != nullptr && world->getDevice() != nullptr, "no world", 14);
    OV_ASSERT(inputs.m_randSeeds != nullptr && inputs.m_camera != nullptr && inputs.m_sampleCounter != nullptr &&
                  inputs.m_flagBuffer != nullptr && targets.m_rays != nullptr && targets.m_shadingData != nullptr &&
                  targets.m_pathData != nullptr && targets.m_nRays != nullptr && settings.m_imageFilter != nullptr,
              "primary-ray buffers missing", 14);
    cmx::Device* device = world->getDevice();
    // Ranges are half open: x from 64 to 128 and y from 0 to 32 give 64 * 32 = 2048 rays. Pixels
    // beyond the frame edge are counted too.
    const int nx = xRange.y - xRange.x;
    const int ny = yRange.y - yRange.x;
    rayCountOf(device) = nx * ny;
    // The generation's first work item writes the count of ray set 0; where the tile's first pixel
    // lies outside the frame no item runs, and the count is cleared here.
    if (nx <= 0 || ny <= 0 || xRange.x >= frameSize.x || yRange.x >= frameSize.y)
        targets.m_nRays->clear();

    bool rebuild = false;
    if (m_imageFilterBuffer == nullptr)
    {
        // The first 128 bytes are a placeholder; the table is larger, so the resize below follows.
        // rebuild forces the upload even when the requested filter equals the default settings,
        // which would otherwise leave the new buffer unfilled.
        m_imageFilterBuffer = new cmx::Buffer<char>(device, 128, cmx::BUFFER, cmx::MEMTAG_SYSTEM);
        rebuild = true;
    }
    if (rebuild || !sameImageFilter(*settings.m_imageFilter, m_imageFilterSettings))
    {
        const std::vector<char> table = buildImageFilterTable(*settings.m_imageFilter);
        m_imageFilterSettings = *settings.m_imageFilter;
        world->setMemoryUsage("m_imageFilterBuffer", table.size());
        if (m_imageFilterBuffer->getSize() < table.size())
            m_imageFilterBuffer->resize(table.size(), false);
        OV_ASSERT(m_imageFilterBuffer->hasMemory(), "no device memory for the image-filter table", 2);
        m_imageFilterBuffer->write(table.data(), table.size());
        // Waits here because table, the source of the write, is a local that ends with this block.
        device->finish();
    }

    Camera* camera = world->getCamera();
    OV_ASSERT(camera != nullptr, "the world has no camera", 14);
    // The mode comes from the world's camera while the kernel reads the record in inputs.m_camera;
    // the caller has to keep the two for the same camera, or the build will not fit the data.
    const u32 mode = camera->getType();
    std::string options = baseCompileOptions;
    options += world->m_deviceOptions;
    options += cameraModeDefine(mode);
    if (!settings.m_rayDiffs)
        options += " -D RAYGEN_NO_RAY_DIFFS=1";

    char path[KERNEL_PATH_SIZE];
    getKernelPath(kRayGenerationProgram, path);
    cmx::Kernel* kernel =
        device->getKernel(path, "RayGeneration3Kernel", options.c_str(), clprograms::RayTraceWorldGpuKernels_RayGeneration,
                          clprograms::RayTraceWorldGpuKernels_RayGenerationCount, nullptr, 0, true);
    OV_ASSERT(kernel != nullptr, "RayGeneration3Kernel cannot be built", 13);

    // The kernel gets the tangent of half the field of view, which is in degrees: 60 gives tan(30)
    // = 0.577. Modes 4 and 5 ignore the camera's angle and use 90, which gives 1.
    const double fov = (mode == 4 || mode == 5) ? 90.0 : double(camera->getFov());
    const float tanFov = float(std::tan(fov / 180.0 * 3.14159265358979323846 / 2.0));

    cmx::Launcher launcher(device, kernel);
    // Arguments are bound by position: nine buffers, the constants, then the weight buffer and its
    // flag. Swapping two constants of equal type would compile and feed the kernel wrong values.
    cmx::BufferInfo buffers[] = {cmx::BufferInfo(targets.m_rays),         cmx::BufferInfo(inputs.m_randSeeds, true),
                                 cmx::BufferInfo(targets.m_nRays),        cmx::BufferInfo(targets.m_shadingData),
                                 cmx::BufferInfo(targets.m_pathData),     cmx::BufferInfo(inputs.m_camera, true),
                                 cmx::BufferInfo(inputs.m_sampleCounter), cmx::BufferInfo(inputs.m_flagBuffer, true),
                                 cmx::BufferInfo(m_imageFilterBuffer, true)};
    launcher.setBuffers(buffers, 9);
    launcher.setConst(inputs.m_randParam);
    launcher.setConst(xRange);
    launcher.setConst(yRange);
    launcher.setConst(randStateSize);
    launcher.setConst(frameSize);
    launcher.setConst(inputs.m_targetResolution);
    launcher.setConst(inputs.m_targetOffset);
    launcher.setConst(tanFov);
    launcher.setConst(settings.m_xFlip);
    launcher.setConst(settings.m_yFlip);
    launcher.setConst(settings.m_aaCellSize);
    launcher.setConst(settings.m_aa);
    launcher.setConst(settings.m_previewCount);
    // Without a render buffer the argument is any buffer: the kernel does not touch it.
    cmx::BufferInfo weight[] = {targets.m_renderBuffer != nullptr ? cmx::BufferInfo(targets.m_renderBuffer)
                                                                  : cmx::BufferInfo(inputs.m_flagBuffer, true)};
    launcher.setBuffers(weight, 1);
    launcher.setConst(targets.m_renderBuffer != nullptr ? 1 : 0);
    const float ms = launcher.launch2D(nx, ny, 8, 8);
    world->profileKernel("RayGeneration3Kernel", ms, nx, ny, 64, 1, "RayTraceWorldGpuKernels_RayGeneration.cl",
                         options.c_str());
}
}  // namespace Orvell
