// The GPU world's construction: the tile rule and the ray-cast choice as functions of the device's
// numbers and name (injected here through a host device that reports them), the process-wide
// split-scene define, the initial members, the shared ray-cast function, the pool segment maps,
// the acceleration holder's copy to another device and the device buffer allocation.
#include <orvell/world/worldrtgpu/WorldRTGpu.h>

#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/host/DeviceHost.h>
#include <orvell/orvell/Api.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/volume/GridCallback.h>
#include <orvell/world/worldrtgpu/algorithm/RtGpuAlgorithmBase.h>
#include <orvell/world/worldrtgpu/factory/WorldRTGpuFactoryImpl.h>
#include <orvell/world/worldrtgpu/funcs/DefaultRayCastFunc.h>
#include <orvell/world/worldrtgpu/funcs/raycast/FatNodeRayCastFunc.h>
#include <orvell/world/worldrtgpu/tests/NullRayCastFunc.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
// A host device that reports a chosen name and largest allocation.
struct ReportingDevice : cmx::DeviceHost
{
    // The name is copied into a std::string, so it must not be null. Apart from the two overridden
    // queries the device behaves as a plain host device, so worlds and buffers can be created on
    // it.
    ReportingDevice(const char* name, u64 maxAlloc) : m_name(name), m_maxAlloc(maxAlloc) {}
    // The caller's buffer must hold 128 bytes. Longer names are cut to 127 characters and
    // terminated.
    void getDeviceName(char* out) const override { std::snprintf(out, 128, "%s", m_name.c_str()); }
    uint64_t getMaxAllocSize() const override { return m_maxAlloc; }
    std::string m_name;
    u64 m_maxAlloc;
};

// Keeps the process-wide build options and the "acceleration" option as they were.
class GpuWorld : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The whole array is copied, not just the text up to its terminator, so TearDown can put
        // it back byte for byte. This has to happen before a test builds a world, since the
        // constructor may append to the options.
        std::memcpy(m_savedOptions, baseCompileOptions, sizeof(m_savedOptions));
        // A fresh directory for each test keeps messages of earlier tests out of the log that
        // logText and count examine.
        m_log.reset(new OrvellTest::TempDir());
        OrvellTest::setUpLog(m_log->path(), LOG_BASE | LOG_ERROR | LOG_GPU);
    }
    // GoogleTest runs this also after a failed ASSERT in the test body, so later tests do not
    // inherit changed options. The acceleration option is set to the fixed word "automatic", not
    // to a saved value.
    void TearDown() override
    {
        std::memcpy(baseCompileOptions, m_savedOptions, sizeof(m_savedOptions));
        setOption("acceleration", "automatic");
        Logger::getInstance()->clearFilter();
    }
    // Reads the file again on each call, so the text holds the messages logged so far in the
    // running test, including those of earlier loop passes.
    std::string logText() const { return OrvellTest::readFile(m_log->path() + "/Lumetra.log"); }
    // The search resumes one character after the last hit, so overlapping matches count: "aa"
    // occurs twice in "aaa". The text to look for should not be empty, as that would match at each
    // position.
    static int count(const std::string& text, const std::string& what)
    {
        int n = 0;
        for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
            ++n;
        return n;
    }

    char m_savedOptions[COMPILE_OPTIONS_SIZE];
    std::unique_ptr<OrvellTest::TempDir> m_log;
};

// Releases a world (it starts with reference count 0, owned by its creator).
struct WorldHolder
{
    // Takes over the creator's uncounted reference. A holder must not be copied, because both
    // copies would release the same world.
    explicit WorldHolder(WorldRTGpu* w) : m_world(w) {}
    ~WorldHolder() { m_world->release(); }
    WorldRTGpu* operator->() const { return m_world; }
    WorldRTGpu* get() const { return m_world; }
    WorldRTGpu* m_world;
};

TEST(GpuWorldTileRule, FollowsTheLargestSingleAllocation)
{
    struct Case
    {
        u64 maxAlloc;
        u32 tile;
    };
    // The limits are decimal: below 10^9 bytes gives 512, from 10^9 gives 1024, from 2 * 10^9
    // gives 2048. Floats near 2 * 10^9 are 128 apart, so 1999999999 rounds up to the limit in
    // single precision, and a comparison on the rounded value would wrongly pick 2048.
    const Case cases[] = {
        {1000000000ull, 1024},           // exactly 1.0 GB
        {999999999ull, 512},             // just below
        {8ull << 30, 2048},              // PoCL's 8 GiB
        {2000000000ull, 2048},           // exactly 2.0 GB
        {1999999999ull, 1024},           // reads 2.00 GB in single precision, still below
        {1500000000ull, 1024},
        {~0ull, 2048},                   // no limit reported
        {0ull, 512},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseTileSize(c.maxAlloc, nullptr), c.tile) << c.maxAlloc;
    // The second argument may be null, as in the loop above; otherwise it receives the size in
    // units of 10^9 bytes. 10^9 is exact in single precision, so the result can be compared with
    // ==.
    float gb = 0.f;
    chooseTileSize(1000000000ull, &gb);
    EXPECT_EQ(gb, 1.f);
}

TEST(GpuWorldRayCastChoice, NameBeforeSetting)
{
    struct Case
    {
        const char* name;
        s32 acceleration;
        RayCastFuncKind kind;
    };
    // The name is matched as a substring, at the start or further in, and a match overrides the
    // setting. Without a match "automatic" leads to the fat-node cast. A null name counts as no
    // match.
    const Case cases[] = {
        {"Drennick RX 9100", ACCELERATION_FATNODE, RAYCAST_FUNC_DEFAULT},  // the name wins
        {"GFX Drennick", ACCELERATION_AUTOMATIC, RAYCAST_FUNC_DEFAULT},
        {"pthread-skylake-avx512", ACCELERATION_AUTOMATIC, RAYCAST_FUNC_FATNODE},
        {"pthread-skylake-avx512", ACCELERATION_DEFAULT, RAYCAST_FUNC_DEFAULT},
        {"pthread-skylake-avx512", ACCELERATION_FATNODE, RAYCAST_FUNC_FATNODE},
        {"drennick", ACCELERATION_AUTOMATIC, RAYCAST_FUNC_FATNODE},  // case-sensitive
        {"", ACCELERATION_DEFAULT, RAYCAST_FUNC_DEFAULT},
        {nullptr, ACCELERATION_AUTOMATIC, RAYCAST_FUNC_FATNODE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseRayCastFunc(c.name, c.acceleration), c.kind)
            << (c.name ? c.name : "(null)") << " / " << c.acceleration;
}

TEST_F(GpuWorld, ConstructionChoosesTileAndCastAndLogsTheTile)
{
    struct Case
    {
        const char* name;
        u64 maxAlloc;
        const char* acceleration;
        bool fatNode;
        const char* logLine;
    };
    // The log rounds to two decimals, so 999999999 bytes read 1.00GB although the tile is 512. 8
    // << 30 is 8589934592 bytes, hence 8.59GB. The last case depends on the one before it: the
    // unknown word leaves that case's "default" in force.
    const Case cases[] = {
        {"Drennick X", 1000000000ull, "fatnode", false, "tile: 1024 (1.00GB)\n"},
        {"pthread-cpu", 999999999ull, "automatic", true, "tile: 512 (1.00GB)\n"},
        {"pthread-cpu", 8ull << 30, "default", false, "tile: 2048 (8.59GB)\n"},
        {"pthread-cpu", 8ull << 30, "no such word", false, "tile: 2048 (8.59GB)\n"},  // keeps "default"
    };
    for (const Case& c : cases)
    {
        // Declared before the world, so that the world is released first, while its device still
        // exists. The option has to be set before the construction, which is where the cast is
        // chosen.
        ReportingDevice device(c.name, c.maxAlloc);
        setOption("acceleration", c.acceleration);
        WorldHolder world(new WorldRTGpu(&device));
        EXPECT_EQ(world->getTileSize(), chooseTileSize(c.maxAlloc, nullptr));
        ASSERT_NE(world->getRayCastFunc(), nullptr);
        // Both casts are tested, so a function of some third type would fail as well.
        EXPECT_EQ(dynamic_cast<FatNodeRayCastFunc*>(world->getRayCastFunc()) != nullptr, c.fatNode) << c.name;
        EXPECT_EQ(dynamic_cast<DefaultRayCastFunc*>(world->getRayCastFunc()) != nullptr, !c.fatNode) << c.name;
        EXPECT_NE(logText().find(std::string("Base:\t") + c.logLine), std::string::npos) << logText();
    }
}

TEST_F(GpuWorld, TheSplitSceneDefineIsAddedOncePerProcess)
{
    // Starts from a known text, so the result can be compared as a whole. The fixture restores the
    // previous options afterwards.
    std::snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", "-I ../ -w -cl-denorms-are-zero");
    ReportingDevice a("first", 1ull << 31), b("second", 1ull << 31);
    {
        // Two worlds live at the same time, yet the define appears once. The text is compared
        // after both are gone, which shows that releasing a world does not take the define back.
        WorldHolder first(new WorldRTGpu(&a));
        WorldHolder second(new WorldRTGpu(&b));
    }
    EXPECT_STREQ(baseCompileOptions, "-I ../ -w -cl-denorms-are-zero -D USE_SPLIT_SCENE=1");
    // A text that names the define already, with any value, stays as it is.
    std::snprintf(baseCompileOptions, sizeof(baseCompileOptions), "%s", "-w -D USE_SPLIT_SCENE=0");
    WorldHolder third(new WorldRTGpu(&a));
    EXPECT_STREQ(baseCompileOptions, "-w -D USE_SPLIT_SCENE=0");
}

TEST_F(GpuWorld, StartsWithPlaceholdersAndEmptyState)
{
    ReportingDevice device("pthread-cpu", 1ull << 31);
    WorldHolder world(new WorldRTGpu(&device));
    EXPECT_EQ(world->getKind(), WORLD_GPU);
    EXPECT_EQ(world->getDevice(), &device);
    for (cmx::Buffer<char>* b : world->m_sceneBuffers)
        EXPECT_EQ(b->getSize(), 0u);
    EXPECT_EQ(world->m_sceneAuxBuffer->getSize(), 1u);
    // getSize counts elements, not bytes: 512 * 512 = 262144 pixels.
    EXPECT_EQ(world->m_renderBuffer->getSize(), 512u * 512u);
    EXPECT_EQ(world->m_halfStagingBuffer->getSize(), 4u);
    EXPECT_EQ(world->m_flagBuffer->getSize(), 1u);
    EXPECT_EQ(world->getNumSampleLights(), 1u);
    for (cmx::Buffer<half4>* aov : world->m_aov)
        EXPECT_EQ(aov, nullptr);
    EXPECT_TRUE(world->m_sceneAabb.isEmpty());
    // An empty box has its ends inverted, with the maximum at the lowest float, so that the first
    // point added replaces it.
    EXPECT_EQ(world->m_sceneAabb.m_max.x, -FLT_MAX);
    // -1 marks an index that is not set, as 0 would be a valid one.
    for (int idx : {world->m_envLightIdx, world->m_envLightReflIdx, world->m_envLightRefrIdx,
                    world->m_envLightTranspIdx, world->m_backgroundLightIdx, world->m_backgroundTextureIdx,
                    world->m_cameraVolumeMaterialIdx})
        EXPECT_EQ(idx, -1);
    EXPECT_EQ(world->m_directionalLightIdx.getSize(), 0u);
    EXPECT_EQ(world->m_visibilityFlags, 0u);
    EXPECT_EQ(world->getBrdfTypeMask(), 0u);
    EXPECT_TRUE(world->m_kernelOptions.empty());
    EXPECT_FALSE(world->hasVolume() || world->hasAoNode() || world->m_hasEmissiveVolume);
    EXPECT_EQ(world->getAlgorithm(), nullptr);
    EXPECT_EQ(world->getCamera(), nullptr);
    EXPECT_EQ(world->m_rayCastAccel, nullptr);
    EXPECT_FALSE(world->usesOocTextureCache());
    ASSERT_NE(world->getTextureMemory(), nullptr);
    ASSERT_NE(world->getGridMemory(), nullptr);
    // Each map must point to the manager its segments come from. With the two mixed up, a removed
    // texture would hand its segment to the grid pool.
    EXPECT_EQ(world->m_textureSegments.getManager(), world->m_textureMemManager);
    EXPECT_EQ(world->m_gridSegments.getManager(), world->m_gridMemManager);
    // The render buffer and the other frame-side buffers count as system memory.
    EXPECT_GE(device.getMemTagUsage(cmx::MEMTAG_SYSTEM), s64(512 * 512 * 16));
    // Clearing a smaller render buffer zero-fills it and keeps its size.
    const std::vector<float4> ones(16, make_float4(1.f, 1.f, 1.f, 1.f));
    // Sixteen ones cover the 4 x 4 area cleared next, so the zeros read back later must come from
    // the clear.
    world->m_renderBuffer->write(ones.data(), ones.size());
    world->clearRenderBuffer(make_int2(4, 4));
    EXPECT_EQ(world->m_renderBuffer->getSize(), 512u * 512u);
    // Filled with 9 so that a read that leaves the array untouched is noticed.
    std::vector<float4> back(16, make_float4(9.f, 9.f, 9.f, 9.f));
    world->readRenderBuffer(back.data(), 16);
    for (const float4& v : back)
        EXPECT_TRUE(v.x == 0.f && v.y == 0.f && v.z == 0.f && v.w == 0.f);
}

TEST(GpuWorldRecords, ANullNameLeavesTheNameField)
{
    WorldRTGpu::GPUMemoryUsageData usage("m_rays", 7, 4096);
    EXPECT_STREQ(usage.m_name, "m_rays");
    EXPECT_EQ(usage.m_id, 7u);
    EXPECT_EQ(usage.m_size, 4096u);
    std::snprintf(usage.m_name, sizeof(usage.m_name), "%s", "kept");
    // Placement new runs the constructor over the existing record, so "kept" survives just because
    // a null name makes the constructor skip the field, while the id and the size are overwritten.
    new (&usage) WorldRTGpu::GPUMemoryUsageData(nullptr, 8, 16);
    EXPECT_STREQ(usage.m_name, "kept");
    EXPECT_EQ(usage.m_id, 8u);
    const std::string longName(300, 'x');  // cut to the field, terminated
    WorldRTGpu::ProfileData profile(longName.c_str(), 3, 1.5f, 2);
    // Of the 300 characters 127 remain, followed by the terminator.
    EXPECT_EQ(std::strlen(profile.m_name), 127u);
    EXPECT_EQ(profile.m_count, 2);
}

TEST_F(GpuWorld, ANullDeviceIsRefused)
{
    // The construction itself raises the error, so no world comes back that a holder would have to
    // release.
    EXPECT_OV_ERROR(new WorldRTGpu(nullptr), 14);
}

TEST_F(GpuWorld, WorldsShareOneRayCastFunction)
{
    ReportingDevice a("one", 1ull << 31), b("two", 1ull << 31);
    // The count does not include the creator, so it is 0 here although the function has an owner.
    // That owner's release at the end is what destroys it.
    RayCastFuncBase* shared = createRayCastFunc(RAYCAST_FUNC_DEFAULT);  // the creator's uncounted reference
    {
        WorldHolder first(new WorldRTGpu(&a));
        WorldHolder second(new WorldRTGpu(&b));
        first->setRayCastFunc(shared);
        second->setRayCastFunc(shared->getForDevice(&b));
        EXPECT_EQ(second->getRayCastFunc(), shared);
        // One counted reference from each world. getForDevice handed back the same object, so no
        // second function was made for the other device.
        EXPECT_EQ(shared->getRefCount(), 2);
        // Handing a world the function it holds keeps it alive, with one reference from the world.
        first->setRayCastFunc(shared);
        EXPECT_EQ(shared->getRefCount(), 2);
    }
    // Both worlds have given up their references, and the function is still alive because the
    // creator has not released it yet.
    EXPECT_EQ(shared->getRefCount(), 0);
    shared->release();
}

TEST_F(GpuWorld, ReplacingTheOnlyHolderOfAFunctionKeepsAnIdenticalHandOverSafe)
{
    ReportingDevice device("one", 1ull << 31);
    WorldHolder world(new WorldRTGpu(&device));
    // The world is the only holder (count 0): setting the same function again must not free it.
    RayCastFuncBase* own = world->getRayCastFunc();
    // At count 0 a release destroys the function. If the setter released the old one before taking
    // its reference on the new one, it would end up holding a freed object.
    world->setRayCastFunc(own);
    EXPECT_EQ(world->getRayCastFunc(), own);
    EXPECT_EQ(own->getStackSizePerRay(), 64u);  // still a live fat-node function
}

TEST(RayCastFunctions, AnIndexedCastWithoutImplementationFails)
{
    NullRayCastFunc plain;
    LaunchSize size;
    RayCastParams params;
    EXPECT_OV_ERROR(plain.castRaysIndexed(nullptr, nullptr, nullptr, nullptr, nullptr, size, params, nullptr), 0);
    EXPECT_EQ(plain.getStackSizePerRay(), 0u);
    // This function returns itself whatever the device, even for null, so the caller gets no new
    // object to release.
    EXPECT_EQ(plain.getForDevice(nullptr), &plain);
    EXPECT_EQ(params.m_maxMultiHits, 1);
    // With all bits set the mask leaves out no render layer.
    EXPECT_EQ(params.m_renderLayerMask, ~0u);
}

TEST(RayCastFunctions, TheHolderCopiesItsNodesToAnotherDevice)
{
    DefaultRayCastAccel accel(cmxtest::clDevice());
    EXPECT_EQ(accel.getMemorySize(), 0u);
    // The clone belongs to the caller. An empty node buffer has to be cloned too, giving an empty
    // holder and no error.
    std::unique_ptr<RayCastAccelBase> emptyCopy(accel.cloneToDevice(cmxtest::hostDevice()));
    EXPECT_EQ(emptyCopy->getMemorySize(), 0u);

    // 4096 + 48 = 4144 bytes is not a round size, so a copy that moved whole 4096-byte blocks
    // would lose the tail.
    std::vector<char> nodes(4096 + 48);
    // The bytes run 3, 10, 17 and so on. Since 7 is odd the pattern repeats after 256 bytes, so a
    // copy shifted by a smaller offset would show up.
    for (size_t i = 0; i < nodes.size(); ++i)
        nodes[i] = char(i * 7 + 3);
    accel.m_nodeBuffer->resize(nodes.size(), false);
    accel.m_nodeBuffer->write(nodes.data(), nodes.size());
    // The write has to be complete before the clone maps the buffer, or it could copy old
    // contents.
    cmx::finishDevice(cmxtest::clDevice());
    EXPECT_EQ(accel.getMemorySize(), nodes.size());
    std::unique_ptr<RayCastAccelBase> copy(accel.cloneToDevice(cmxtest::hostDevice()));
    // The clone comes back as the base type; this pointer reaches the node buffer, while copy
    // keeps the ownership.
    auto* onHost = dynamic_cast<DefaultRayCastAccel*>(copy.get());
    ASSERT_NE(onHost, nullptr);
    EXPECT_EQ(onHost->m_nodeBuffer->m_device, cmxtest::hostDevice());
    EXPECT_EQ(onHost->m_nodeBuffer->m_memTag, cmx::MEMTAG_BVH);
    std::vector<char> back(nodes.size());
    onHost->m_nodeBuffer->read(back.data(), back.size());
    EXPECT_EQ(back, nodes);
    // The source keeps its contents (it was only mapped).
    std::vector<char> source(nodes.size());
    accel.m_nodeBuffer->read(source.data(), source.size());
    cmx::finishDevice(cmxtest::clDevice());
    EXPECT_EQ(source, nodes);
}

TEST(GpuWorldSegments, ASegmentGoesBackWhenItsObjectGoes)
{
    // The pool must outlive the maps that return segments to it, so the map lives in an inner
    // block and the pool is released after it.
    DeviceMemManager* pool = new DeviceMemManager(cmxtest::hostDevice(), cmx::MEMTAG_TEXTURE);
    ASSERT_TRUE(pool->resize(1024, false));
    {
        ObjToMemSegment<GridCallback> map;
        map.setManager(pool);
        GridCallback* kept = new GridCallback();
        GridCallback* dropped = new GridCallback();
        GridCallback* stranger = new GridCallback();
        map.insert(kept, pool->allocate(100, 1));
        map.insert(dropped, pool->allocate(200, 2));
        EXPECT_EQ(pool->getNumUsedSegments(), 2u);
        // insert also registers the map as a callback on the object. That is how the map hears of
        // the object's end.
        EXPECT_EQ(dropped->getNumCallbacks(), 1u);

        dropped->release();  // destroyed: its segment returns to the pool
        EXPECT_EQ(map.getSize(), 1u);
        EXPECT_EQ(pool->getNumUsedSegments(), 1u);
        map.onRemove(stranger);  // never had a segment: nothing changes
        EXPECT_EQ(map.getSize(), 1u);
        EXPECT_EQ(pool->getNumUsedSegments(), 1u);
        stranger->release();

        ObjToMemSegment<GridCallback>* shortLived = new ObjToMemSegment<GridCallback>();
        shortLived->setManager(pool);
        // The same object can sit in two maps, each with its own segment and callback: 100 units
        // in map and 10 here.
        shortLived->insert(kept, pool->allocate(10, 3));
        EXPECT_EQ(kept->getNumCallbacks(), 2u);
        // The map has to unregister when it goes, or releasing kept later would call into a
        // deleted map. The count of used segments stays at 2, as the 10 units are not handed back.
        delete shortLived;  // unregisters; its segment stays with the pool
        EXPECT_EQ(kept->getNumCallbacks(), 1u);
        EXPECT_EQ(pool->getNumUsedSegments(), 2u);
        kept->release();
        EXPECT_EQ(map.getSize(), 0u);
    }
    pool->release();

    // Without a manager there is no pool to allocate from, so the segment below is filled in by
    // hand.
    ObjToMemSegment<GridCallback> orphan;  // no pool: the removal is refused
    GridCallback* grid = new GridCallback();
    MemSegment segment;
    segment.m_size = 1;
    orphan.insert(grid, segment);
    EXPECT_OV_ERROR(orphan.onRemove(grid), 0);
    // Clearing the entries and unregistering by hand keeps the release of grid from calling
    // onRemove again, which would raise the same error outside the check.
    orphan.m_segments.clear();
    grid->removeCallback(&orphan);
    grid->release();
}

TEST(GpuWorldSegments, ATextureLeavingItsSystemGivesItsSegmentBack)
{
    DeviceMemManager* pool = new DeviceMemManager(cmxtest::hostDevice(), cmx::MEMTAG_TEXTURE);
    ASSERT_TRUE(pool->resize(256, false));
    {
        ObjToMemSegment<TextureBase> map;
        map.setManager(pool);
        TextureRgba32f* texture = new TextureRgba32f();
        map.insert(texture, pool->allocate(64, 1));
        // The texture gets the segment it already has. A second callback would run the removal
        // twice for one segment.
        map.insert(texture, *map.find(texture));  // registering twice keeps one callback
        EXPECT_EQ(texture->getNumDeleteCallbacks(), 1u);
        // The texture is still alive after this call. Its later release has to cope with the map
        // no longer holding an entry for it.
        texture->invokeDeleteCallbacks();  // what removing it from its texture system does
        EXPECT_EQ(map.find(texture), nullptr);
        EXPECT_EQ(pool->getNumUsedSegments(), 0u);
        texture->release();
    }
    pool->release();
}

TEST_F(GpuWorld, DeviceBuffersFallBackToHostVisibleMemory)
{
    ReportingDevice device("small", 1000);
    // -1 is neither of the results expected below, 0 and 2, so a call that never writes the status
    // is noticed.
    int status = -1;
    std::unique_ptr<cmx::Buffer<char>> exact(allocateDeviceBuffer(&device, 1000, &status, cmx::MEMTAG_GEOMETRY));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(exact->getSize(), 1000u);
    EXPECT_EQ(exact->m_memTag, cmx::MEMTAG_GEOMETRY);
    EXPECT_EQ(count(logText(), "Allocation Size is more than max"), 0);  // the limit itself is allowed

    // One byte over the limit logs the message and still gives a buffer with status 0. Both sizes
    // in the message read 0.00GB because 1000 and 1001 bytes vanish in two decimals.
    std::unique_ptr<cmx::Buffer<char>> larger(allocateDeviceBuffer(&device, 1001, &status, cmx::MEMTAG_GEOMETRY));
    ASSERT_NE(larger, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_NE(logText().find("Gpu:\tAllocation Size is more than max allocation size of the device (0.00GB).\n"
                             "Trying to allocate 0.00GB.\n"),
              std::string::npos)
        << logText();

    // A size of 0 gives a valid buffer object and not null, so a null result can be taken as a
    // failure.
    std::unique_ptr<cmx::Buffer<char>> empty(allocateDeviceBuffer(&device, 0, &status, cmx::MEMTAG_GEOMETRY));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(count(logText(), "Buffer allocat"), 0);

    // A request no memory can hold: one failure message, no zero-copy message, status 2.
    status = -1;
    cmx::Buffer<char>* refused =
        allocateDeviceBuffer(cmxtest::clDevice(), 1ull << 42, &status, cmx::MEMTAG_GEOMETRY);
    EXPECT_EQ(refused, nullptr);
    EXPECT_EQ(status, 2);
    // 1 << 42 bytes are 4096 * 2^30, so this message counts in units of 2^30 bytes, while the tile
    // message uses 10^9.
    EXPECT_EQ(count(logText(), "Buffer allocation failed 4096.00GB\n"), 1) << logText();
    EXPECT_EQ(count(logText(), "zero copy"), 0);
}
}  // namespace
