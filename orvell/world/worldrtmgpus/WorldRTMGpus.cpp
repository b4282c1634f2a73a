/*
 * Renders one tile on several device worlds at once and merges their strips into frame buffers on
 * the main device. render passes the tile to renderJobs, which for more than one world cuts the
 * columns into strips, runs a pool job per world and waits for them; merge then runs for the
 * colour and for each device AOV. The ranges left in the shared impl state tell merge how many
 * pixels each world contributes, so it has to follow a completed renderJobs. Camera, sampler and
 * frame-count calls are forwarded to every device world.
 */
#include <orvell/world/worldrtmgpus/WorldRTMGpus.h>

#include <cmx/Buffer.h>
#include <cmx/Device.h>
#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/scene/Scene.h>
#include <orvell/world/worldrtgpu/WorldRTGpu.h>
#include <orvell/world/worldrtgpu/interop/InteropLaunch.h>
#include <orvell/world/worldrtmgpus/LoadBalancer.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Profile.h>
#include <orvellcommon/base/thread/ThreadPool.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Orvell
{
namespace
{
// A float4 device frame buffer on the main device, or the reason why not (code 4 or 5).
FrameBufferGpuF4* mergeTarget(FrameBufferBase* fb, cmx::Device* main)
{
    OV_ASSERT(fb->isGpu(), "the frame buffer of a multi-device render must be on the device", 4);
    if (fb->getFbFormat() != FB_RGBA32)
        assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
    // The cast is unchecked, so the device and format tests above have to come first.
    auto* f4 = static_cast<FrameBufferGpuF4*>(fb);
    OV_ASSERT(f4->getDevice() == main, "the frame buffer is not on the main device", 4);
    OV_ASSERT(!f4->isInteropBuffer() && f4->getBuffer() != nullptr, "the frame buffer cannot take a merge", 4);
    return f4;
}

// Pixels in a strip. A reversed or empty range counts as 0, so the (0, 0) ranges that renderJobs
// starts from add nothing in merge; columns 700 to 1000 over 100 rows give 30000.
int pixelCount(int2 x, int2 y)
{
    return std::max(0, x.y - x.x) * std::max(0, y.y - y.x);
}
}  // namespace

// ---------------------------------------------------------------------------------------------

WorldRTMGpusImpl::WorldRTMGpusImpl() = default;

WorldRTMGpusImpl::~WorldRTMGpusImpl()
{
    if (m_balancer != nullptr)
        m_balancer->release();
    delete m_staging;
}

void WorldRTMGpusImpl::setup(WorldRTMGpus* world, bool semiStatic)
{
    cmx::Device* main = world->getDevice();
    OV_ASSERT(main != nullptr, "a multi-device world needs a GPU world", 4);
    delete m_staging;
    // Cleared before the allocation, so that the destructor does not free the old buffer twice if
    // new throws.
    m_staging = nullptr;
    m_staging = new cmx::Buffer<float4>(main, 1, cmx::BUFFER, cmx::MEMTAG_FRAMEBUFFER);
    LoadBalancerBase* balancer = semiStatic ? new SemiStaticLoadBalancer(MAX_DEVICES)
                                            : new LoadBalancerBase(MAX_DEVICES);
    world->setLoadBalancer(balancer);
    balancer->release();  // the world holds it
}

int WorldRTMGpusImpl::renderJobs(WorldRTMGpus* world, int2 xRange, int2 yRange, int2 frameSize, const Option& option)
{
    const Array<WorldBase*>& worlds = world->getWorlds();
    const int n = int(worlds.getSize());
    OV_ASSERT(n > 0 && n <= MAX_DEVICES, "device worlds", 4);
    // A single world takes the whole tile on the calling thread, with no pool, balancer or frame
    // count. Its ranges are still stored, because merge reads them.
    if (n == 1)
    {
        m_xRanges[0] = xRange;
        m_yRanges[0] = yRange;
        worlds[0]->clearRenderBuffer(frameSize);
        Option copy = option;
        m_status[0] = worlds[0]->renderToRenderBuffer(xRange, yRange, frameSize, &copy, false);
        return m_status[0];
    }

    const int width = xRange.y - xRange.x;
    int* b = m_bounds;
    b[0] = xRange.x;
    // The first two calls split evenly; from the third on the balancer has timings to work from. A
    // width of 1920 with shares 0.385 and 0.615 gives the bounds 0, 739 and 1920: widths are
    // truncated and the last strip takes the columns left over.
    if (m_balancer != nullptr && m_frameCount >= 2)
    {
        m_balancer->update(n);
        int x = xRange.x;
        for (int i = 0; i < n; ++i)
        {
            const float share = m_balancer->getShare(i);
            // Never past the tile: shares that sum above 1 by rounding leave the last strip empty.
            b[i] = std::min(x, xRange.y);
            x += int(std::trunc(float(width) * share));
        }
    }
    else
    {
        // The balancers made in setup are sized for MAX_DEVICES and would report 1/32 per device
        // until init gives them the real count.
        if (m_balancer != nullptr)
            m_balancer->init(n);
        const int step = int(std::trunc(float(width) / float(n)));
        for (int i = 1; i < n; ++i)
            b[i] = xRange.x + i * step;
    }
    b[n] = xRange.y;

    ProfScope section(world->getProfData(), "RenderJob");
    // With a CPU world or profiling on, job i goes to queue i and every pool thread is started;
    // otherwise the jobs share the global queue and n threads are started.
    const bool pinned = world->hasCpuWorld() || worlds[0]->getProfile() != 0;
    Scene* scene = world->getScene();
    OV_ASSERT(scene != nullptr && scene->getThreadPool() != nullptr, "no thread pool for the render jobs", 4);
    ThreadPool* pool = scene->getThreadPool();
    for (int i = 0; i < n; ++i)
    {
        // Reset before the job is pushed, since a job writes its ranges only after a good render
        // and would otherwise leave the previous frame's strip in place.
        m_status[i] = 0;
        m_xRanges[i] = m_yRanges[i] = make_int2(0, 0);
        pool->pushJob(makeJob<WorldMGpuRenderJob>(i, this, &worlds, b, m_times, xRange, yRange, frameSize, option),
                      pinned ? i : ThreadPool::GLOBAL_QUEUE);
    }
    pool->start(pinned ? pool->getNumThreads() : n);
    pool->wait();
    ++m_frameCount;
    int status = 0;
    for (int i = 0; i < n; ++i)
        status |= m_status[i];
    return status;
}

// Runs on a pool thread for device i and writes only index i of the shared arrays, which is why no
// lock is needed. option comes by value, so each job passes its world a pointer to a private copy.
void WorldMGpuRenderJob::run(int i, WorldRTMGpusImpl* impl, const Array<WorldBase*>* worlds, int* bounds,
                             float* times, int2, int2 yRange, int2 frameSize, Option option)
{
    WorldBase* world = (*worlds)[i];
    const int2 strip = make_int2(bounds[i], bounds[i + 1]);
    LoadBalancerBase* balancer = impl->m_balancer;
    const bool semiStatic = dynamic_cast<SemiStaticLoadBalancer*>(balancer) != nullptr;
    // Drains work queued earlier on this device so that it is not charged to the strip; the second
    // finish brings the strip's own work inside the timing. Other balancers skip both waits.
    if (semiStatic)
        world->finish();
    if (balancer != nullptr)
        balancer->beginTiming(i);
    // An empty strip renders nothing; its time still goes to the balancer.
    if (strip.y > strip.x)
    {
        const int status = world->renderToRenderBuffer(strip, yRange, frameSize, &option, false);
        if (status != 0)
        {
            impl->m_status[i] = status;
            return;
        }
    }
    if (semiStatic)
        world->finish();
    if (balancer != nullptr)
        times[i] = balancer->endTiming(i, float(strip.y - strip.x), float(strip.y - strip.x));
    impl->m_xRanges[i] = strip;
    impl->m_yRanges[i] = yRange;
}

// A strip rendered on the main device is merged straight from its world's buffer; any other
// travels through m_host and m_staging. Both transfer buffers hold the strips in device order, one
// float4 per pixel. kernelName only labels the profile section.
void WorldRTMGpusImpl::merge(WorldRTMGpus* world, int2 xRange, int2 yRange, FrameBufferBase* target, bool,
                             const char* kernelName, int aov)
{
    ProfScope section(world->getProfData(), kernelName);
    const Array<WorldBase*>& worlds = world->getWorlds();
    const int n = int(worlds.getSize());
    cmx::Device* main = world->getDevice();
    OV_ASSERT(main != nullptr, "a multi-device world needs a GPU world", 4);
    FrameBufferGpuF4* out = mergeTarget(target, main);
    const int2 size = out->getSize();
    // The main colour and the AOVs' float sums travel as float4: half4 would not hold the sums of
    // many passes (a miss's far distance in the depth AOV overflows after seven).
    const bool colour = aov == AOV_MAX;
    const u64 pixelBytes = sizeof(float4);
    u64 total = 0;
    for (int i = 0; i < n; ++i)
        total += u64(pixelCount(m_xRanges[i], m_yRanges[i]));
    // Whole float4 elements, whatever the transfer format.
    const u64 elements = std::max<u64>((total * pixelBytes + 15) / 16, u64(size.x) * u64(size.y) * pixelBytes / 16);
    {
        ProfScope gather(world->getProfData(), "Gather");
        // Both buffers only grow, and to at least one float4 per frame pixel, so later AOV merges
        // of the same size reuse them.
        if (m_host.getSize() < elements * 16)
            m_host.resize(elements * 16, true);
        if (m_staging->getSize() < elements)
            m_staging->resize(elements, false);
        OV_ASSERT(m_staging->hasMemory(), "no device memory for the merge", 2);
        {
            ProfScope down(world->getProfData(), "Down");
            u8* slot = m_host.begin();
            bool remote = false;
            for (int i = 0; i < n; ++i)
            {
                const int count = pixelCount(m_xRanges[i], m_yRanges[i]);
                if (count > 0 && worlds[i]->getDevice() != main)
                {
                    remote = true;
                    if (colour)
                        worlds[i]->readRenderBuffer(reinterpret_cast<float4*>(slot), count);
                    else
                        worlds[i]->readAovSum(reinterpret_cast<float4*>(slot), count, aov);
                }
                // The slot moves past main-device strips too, though nothing is written there, so
                // host positions match the pixel offset k below. With 700000 pixels on the main
                // device, the next strip starts at pixel 700000, byte 11200000.
                slot += u64(count) * pixelBytes;
            }
            // Every queue is flushed before the first wait, so the devices can transfer at the
            // same time. The waits must end before the upload reads m_host.
            for (int i = 0; i < n; ++i)
                if (cmx::Device* d = worlds[i]->getDevice())
                    d->flush();
            for (int i = 0; i < n; ++i)
                if (cmx::Device* d = worlds[i]->getDevice())
                    d->finish();
            if (remote)
            {
                ProfScope up(world->getProfData(), "Up");
                m_staging->write(reinterpret_cast<const float4*>(m_host.begin()), (total * pixelBytes + 15) / 16);
                main->finish();
            }
        }
    }
    ProfScope mergeSection(world->getProfData(), "Merge");
    int k = 0;
    for (int i = 0; i < n; ++i)
    {
        const int count = pixelCount(m_xRanges[i], m_yRanges[i]);
        if (count == 0)
        {
            continue;
        }
        MergeRanges r;
        r.m_siRange = m_xRanges[i];
        r.m_sjRange = m_yRanges[i];
        r.m_diRange = xRange;
        r.m_djRange = yRange;
        r.m_res = size;
        if (worlds[i]->getDevice() == main)
        {
            auto* gpu = dynamic_cast<WorldRTGpu*>(worlds[i]);
            OV_ASSERT(gpu != nullptr, "a world on the main device must be a GPU world", 4);
            // A world's own buffer is read from its start; in staging a strip begins after the
            // pixels of every device before it.
            r.m_srcOffset = 0;
            if (colour)
                launchMerge(main, gpu->m_renderBuffer, out->getBuffer(), r);
            else if (gpu->m_aovSum[aov] != nullptr)
                launchMerge(main, gpu->m_aovSum[aov], out->getBuffer(), r);
        }
        else
        {
            r.m_srcOffset = k;
            launchMerge(main, m_staging, out->getBuffer(), r);
        }
        k += count;
    }
    // The launches read m_staging, which the next merge overwrites, so they must finish first.
    main->finish();
}

// ---------------------------------------------------------------------------------------------

WorldRTMGpus::WorldRTMGpus() : WorldBase(WORLD_MULTI_GPU), m_impl(new WorldRTMGpusImpl()) {}

WorldRTMGpus::~WorldRTMGpus()
{
    // The impl goes first, so the staging buffer is freed while the world whose device it was made
    // on is still held.
    delete m_impl;
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        m_worlds[i]->release();
}

void WorldRTMGpus::setWorlds(const Array<WorldBase*>& worlds, bool semiStatic)
{
    OV_ASSERT(m_worlds.getSize() == 0, "the device worlds are set once", 4);
    OV_ASSERT(worlds.getSize() > 0 && worlds.getSize() <= u64(WorldRTMGpusImpl::MAX_DEVICES),
              "a multi-device world takes 1 to 32 device worlds", 4);
    for (u64 i = 0; i < worlds.getSize(); ++i)
        OV_ASSERT(worlds[i] != nullptr, "a device world is missing", 4);
    for (u64 i = 0; i < worlds.getSize(); ++i)
    {
        worlds[i]->addRef();
        m_worlds.pushBack(worlds[i]);
    }
    // Has to follow the loop: setup finds the main device by searching m_worlds.
    m_impl->setup(this, semiStatic);
}

void WorldRTMGpus::setLoadBalancer(LoadBalancerBase* balancer)
{
    // Taken before the old one is released, so setting the held balancer again cannot destroy it.
    if (balancer != nullptr)
        balancer->addRef();
    if (m_impl->m_balancer != nullptr)
        m_impl->m_balancer->release();
    m_impl->m_balancer = balancer;
}

bool WorldRTMGpus::hasCpuWorld()
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        if (m_worlds[i]->getDevice() == nullptr)
            return true;
    return false;
}

void WorldRTMGpus::setCamera(Camera* camera)
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
    {
        m_worlds[i]->setCamera(camera);
        if (m_worlds[i]->getDevice() != nullptr)
            m_worlds[i]->finish();
    }
}

int WorldRTMGpus::prepare(int2 xRange, int2 yRange, int2 frameSize, const Option* option)
{
    OV_ASSERT(option != nullptr, "no options", 4);
    // Three worlds with one on the CPU leave m = 2, so a budget of 1000000 pixels becomes 500000
    // and then 750000 with the factor. A strip can be wider than an even part once the balancer
    // has moved the shares.
    const int m = int(m_worlds.getSize()) - (hasCpuWorld() ? 1 : 0);
    Option copy = *option;
    if (m > 0)
        copy.m_tilePixelCount = s32(double(copy.m_tilePixelCount / m) * 1.5);
    int status = 0;
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
    {
        Option own = copy;
        status |= m_worlds[i]->prepare(xRange, yRange, frameSize, &own);
    }
    return status;
}

int WorldRTMGpus::renderToRenderBuffer(int2, int2, int2, Option*, bool)
{
    return 1;
}

int WorldRTMGpus::render(int2 xRange, int2 yRange, FrameBufferBase* target, Option* option)
{
    OV_ASSERT(target != nullptr && option != nullptr, "no frame buffer or options", 4);
    OV_ASSERT(xRange.y > xRange.x && yRange.y > yRange.x, "empty tile", 4);
    // Clears the entry in the caller's own option, and does so before the copy, so the jobs do not
    // see a variance buffer either.
    option->m_aovs[AOV_VARIANCE] = nullptr;
    const Option copy = *option;
    const int status = m_impl->renderJobs(this, xRange, yRange, target->getSize(), copy);
    // A failed strip leaves the frame as it was: nothing is merged.
    if (status != 0)
        return status;
    OV_ASSERT(target->isGpu(), "the frame buffer of a multi-device render must be on the device", 4);
    if (target->getFbFormat() != FB_RGBA32)
        assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
    m_impl->merge(this, xRange, yRange, target, false, "Merge16Kernel", AOV_MAX);
    for (int a = 0; a < AOV_MAX; ++a)
    {
        FrameBufferBase* fb = option->m_aovs[a];
        if (a == AOV_VARIANCE || fb == nullptr || !fb->isGpu())
            continue;
        if (fb->getFbFormat() != FB_RGBA32)
            assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
        m_impl->merge(this, xRange, yRange, fb, false, "Merge16Kernel", a);
    }
    finishMainDevice();
    return 0;
}

void WorldRTMGpus::setSamplerType(const char* type)
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        m_worlds[i]->setSamplerType(type);
}

void WorldRTMGpus::setRandomNumberOffset(int offset)
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        m_worlds[i]->setRandomNumberOffset(offset);
}

// renderJobs reads the value back from the first device world: anything but 0 pins each job to its
// own queue.
void WorldRTMGpus::setProfile(int profile)
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        m_worlds[i]->setProfile(profile);
}

void WorldRTMGpus::updateLightSampler()
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        m_worlds[i]->updateLightSampler();
}

void WorldRTMGpus::resetFrameCount()
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        m_worlds[i]->resetFrameCount();
}

void WorldRTMGpus::setFrameCount(int frameCount)
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        m_worlds[i]->setFrameCount(frameCount);
}

// The first GPU world in device order decides the main device for setup, merge and
// finishMainDevice, so that order must stay fixed once the staging buffer has been made.
cmx::Device* WorldRTMGpus::getDevice()
{
    for (u64 i = 0; i < m_worlds.getSize(); ++i)
        if (auto* gpu = dynamic_cast<WorldRTGpu*>(m_worlds[i]))
            return gpu->getDevice();
    return nullptr;
}

float WorldRTMGpus::getWorkShare(int deviceIdx)
{
    if (m_impl->m_balancer != nullptr)
        return m_impl->m_balancer->getShare(deviceIdx);
    return 1.f / float(m_worlds.getSize());
}

void WorldRTMGpus::finishMainDevice()
{
    if (cmx::Device* main = getDevice())
        main->finish();
}
}  // namespace Orvell
