// Out-of-core texture lookups: the rules of a lookup (misses, requests, fault flags, borders,
// level choice) on the host build, and a table of textures of every texel type looked up through
// the line cache until every ray is served, compared with the resident lookups on the host build
// and on the OpenCL device.
#include <orvell/ClKernels/host/TextureOocKernel.h>
#include <orvell/ooc/FileCacheDevice.h>
#include <orvell/ooc/FileCacheDisk.h>
#include <orvell/ooc/FileCacheMem.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/tests/RandomTextures.h>
#include <orvell/texture/tests/FilterModes.h>

#include "ClTestEnvironment.h"
#include "OocTestHelpers.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
using texturetest::LINEAR;
using texturetest::NEAREST;
// Wrap and filter flags are or-ed into one options word. ONE accompanies BORDER and makes a lookup
// outside the texture return 1 in all channels.
constexpr s32 REPEAT = cl::TEXTURE_WRAP_REPEAT;
constexpr s32 MIRROR = cl::TEXTURE_WRAP_MIRRORED_REPEAT;
constexpr s32 EDGE = cl::TEXTURE_WRAP_CLAMP_TO_EDGE;
constexpr s32 BORDER = cl::TEXTURE_WRAP_CLAMP_TO_BORDER;
constexpr s32 ONE = cl::TEX_WRAP_CLAMP_ONE;

// Host-side out-of-core arguments.
struct HostOoc
{
    // These three point into a cache or a test's own vectors and are not owned, so their targets
    // must outlive the lookups.
    const u64* headers = nullptr;
    const u8* lines = nullptr;
    const u64* offsets = nullptr;
    // Counts every miss, including those that found no room in requests, so it can exceed the
    // capacity and must be clamped before it is used as a length.
    std::vector<int> counter = std::vector<int>(1, 0);
    // Each request is (file, line number). The line number has to be multiplied by the line size
    // to give a byte offset.
    std::vector<int2> requests;
    // One flag per ray. A miss sets it to 1 and a lookup never clears it, so the caller has to do
    // that beforehand.
    std::vector<u8> faults;
    // x is the line size in bytes, y the ways per set, z the number of sets and w the capacity of
    // requests.
    int4 cfg = {0, 4, 0, 0};
};

// Expands to the seven trailing cache arguments in the order the lookup functions take them. The
// argument is evaluated seven times, so pass a plain variable.
#define HOST_OOC(o)                                                                                                  \
    (o).headers, (o).lines, (o).offsets, (o).counter.data(), (o).requests.data(), (o).faults.data(), (o).cfg

// Texel data and headers of a set of textures: the resident bytes (for the in-core lookups) and
// the textures themselves, registered with a cache in header order.
struct TextureSet
{
    std::vector<unsigned char> bytes;
    std::vector<GpuTextureHeader> headers;
    std::vector<TextureBase*> textures;

    int add(TextureBase& t, s32 options, float gamma = 1.f)
    {
        // The index returned below is the texture number in a Query and also the file number in
        // the cache. That holds only while headers and textures grow together and the cache
        // receives textures in this same order. The pointer is not owned.
        headers.push_back(texturetest::packTexture(t, options, gamma, bytes));
        textures.push_back(&t);
        return int(headers.size() - 1);
    }
};

struct Query
{
    int tex, mode;  // 0 fetch, 1 fetchLod, 2 fetch without gamma at a level
    float u, v, lod;
};

// The lookup functions also take data buffers. The tests have none to offer, so these give the
// arguments something valid to point at.
const float kNoData = 0.f;
const int4 kNoDataHeader = {0, 0, 0, 0};

float4 residentHost(const TextureSet& set, const Query& q)
{
    const unsigned char* tex = set.bytes.data();
    const GpuTextureHeader* hdr = set.headers.data();
    if (q.mode == 0)
        return cl::Texture_fetch(q.tex, q.u, q.v, tex, hdr, &kNoData, &kNoDataHeader);
    if (q.mode == 1)
        return cl::Texture_fetchLod(q.tex, q.u, q.v, q.lod, tex, hdr, &kNoData, &kNoDataHeader);
    return cl::Texture_fetchLodRaw(q.tex, q.u, q.v, q.lod, tex, hdr, &kNoData, &kNoDataHeader);
}

// The result counts only if o.faults[ray] is still 0 afterwards; on a miss the returned colour is
// no texel.
float4 oocHost(const TextureSet& set, const Query& q, int ray, HostOoc& o)
{
    const unsigned char* tex = set.bytes.data();
    const GpuTextureHeader* hdr = set.headers.data();
    if (q.mode == 0)
        return cl::TextureOoc_fetch(ray, q.tex, q.u, q.v, tex, hdr, &kNoData, &kNoDataHeader, HOST_OOC(o));
    if (q.mode == 1)
        return cl::TextureOoc_fetchLod(ray, q.tex, q.u, q.v, q.lod, tex, hdr, &kNoData, &kNoDataHeader, HOST_OOC(o));
    // The counterpart of Texture_fetchLodRaw in residentHost. Both read a level without gamma
    // although their names differ, and the pair must stay matched for the comparison to mean
    // anything.
    return cl::TextureOoc_fetchNoGammaLod(ray, q.tex, q.u, q.v, q.lod, tex, hdr, &kNoData, &kNoDataHeader,
                                          HOST_OOC(o));
}

// Passes of the host build over every ray until none misses: after each pass the cache loads the
// requested lines. Returns the results; `passes` gets the number of passes run.
std::vector<float4> oocHostPasses(const TextureSet& set, const std::vector<Query>& queries, FileCache& cache,
                                  int* passes)
{
    HostOoc o;
    // The pointers are taken once for all passes, so the cache's tables and line memory must not
    // move until the function returns.
    o.headers = cache.getHeaders();
    o.lines = cache.getCacheData();
    o.offsets = cache.getFileOffsets().data();
    o.requests.assign(4096, int2{0, 0});
    // A set flag means the ray still has to be served, so all of them start at 1 and the first
    // pass runs every ray.
    o.faults.assign(queries.size(), 1);
    o.cfg = int4{s32(cache.getCacheLineSize()), 4, s32(cache.getNumSets()), 4096};
    // A ray that is never served keeps -7 in its result.
    std::vector<float4> out(queries.size(), float4(-7.f));
    int pass = 0;
    // The limit ends a run in which rays keep pushing out each other's lines. In that case pass
    // ends at 40 and the flag check after the loop fails.
    for (; pass < 40; ++pass)
    {
        o.counter[0] = 0;
        for (size_t i = 0; i < queries.size(); ++i)
        {
            if (o.faults[i] == 0)
                continue;
            // Cleared before the lookup because the lookup can only set it; a flag left from the
            // last pass would hide that the ray is now served.
            o.faults[i] = 0;
            const float4 r = oocHost(set, queries[i], int(i), o);
            // One lookup may need several lines, for several texels or levels. The result is kept
            // only when all of them were present in the same pass.
            if (o.faults[i] == 0)
                out[i] = r;
        }
        // No miss means every remaining ray was served. The break comes before the increment, so
        // pass counts only the passes that were followed by loading.
        if (o.counter[0] == 0)
            break;
        // The counter includes dropped requests, hence the clamp; rays whose request was dropped
        // keep their flag and ask again. With 512-byte lines, request (3, 3) becomes file 3, byte
        // offset 1536.
        for (int k = 0; k < std::min(o.counter[0], 4096); ++k)
            cache.loadLine(Request{u32(o.requests[size_t(k)].x), u32(o.requests[size_t(k)].y) * cache.getCacheLineSize()});
        // A line placed under the current stamp may not be evicted, so the stamp moves only after
        // the whole batch is loaded. Without the step, full sets could never make room for the
        // next batch.
        cache.advancePassStamp();
    }
    *passes = pass;
    for (u8 f : o.faults)
        EXPECT_EQ(f, 0);
    return out;
}

// The modes match residentHost and oocHost. Texture and mode travel as floats, which hold such
// small integers exactly. The test g >= n matters because 270 queries are no multiple of the work
// group size 64, so a launch may start extra work items.
const char* const kKernels = R"CL(
// Per query one float4 (texture, mode, u, v) and one (lod, 0, 0, 0).
static float4 lookupResident(int tex, int mode, float u, float v, float lod, TEXTURE_ARGS)
{
    if (mode == 0)
        return Texture_fetch(tex, u, v, TEXTURE_ARGS_PASS);
    if (mode == 1)
        return Texture_fetchLod(tex, u, v, lod, TEXTURE_ARGS_PASS);
    return Texture_fetchLodRaw(tex, u, v, lod, TEXTURE_ARGS_PASS);
}

__kernel void residentLookups(TEXTURE_ARGS, __global const float4* queries, int n, __global float4* out)
{
    int g = get_global_id(0);
    if (g >= n)
        return;
    float4 q0 = queries[2 * g], q1 = queries[2 * g + 1];
    out[g] = lookupResident((int)q0.x, (int)q0.y, q0.z, q0.w, q1.x, TEXTURE_ARGS_PASS);
}

// A ray whose flag is clear is done; otherwise it clears the flag, looks up, and keeps the result
// only when nothing was missing.
__kernel void oocLookups(TEXTURE_ARGS, OOC_TEX_ARGS, __global const float4* queries, int n, __global float4* out)
{
    int g = get_global_id(0);
    if (g >= n || gOocPageFault[g] == 0)
        return;
    gOocPageFault[g] = 0;
    float4 q0 = queries[2 * g], q1 = queries[2 * g + 1];
    int tex = (int)q0.x, mode = (int)q0.y;
    float4 r;
    if (mode == 0)
        r = TextureOoc_fetch(g, tex, q0.z, q0.w, TEXTURE_ARGS_PASS, OOC_TEX_ARG_LIST);
    else if (mode == 1)
        r = TextureOoc_fetchLod(g, tex, q0.z, q0.w, q1.x, TEXTURE_ARGS_PASS, OOC_TEX_ARG_LIST);
    else
        r = TextureOoc_fetchNoGammaLod(g, tex, q0.z, q0.w, q1.x, TEXTURE_ARGS_PASS, OOC_TEX_ARG_LIST);
    if (gOocPageFault[g] == 0)
        out[g] = r;
}
)CL";

cmx::Kernel* getKernel(const char* name)
{
    // The texts are compiled in this order: the kernels at the end use functions and argument
    // macros that must already have been defined by the texts before them.
    static const char* sources[4] = {getClKernelText("Math.cl"), getClKernelText("Texture.cl"),
                                     getClKernelText("TextureOoc.cl"), kKernels};
    return cmxtest::buildKernel(name, baseCompileOptions, sources, 4);
}

struct DeviceTextures
{
    DeviceTextures(cmx::Device* device, const TextureSet& set, const std::vector<Query>& queries)
        : device(device), bytes(device, set.bytes.size()), headers(device, set.headers.size()), dataBuffers(device, 4),
          dataHeaders(device, 1), queryBuf(device, 2 * queries.size()), out(device, queries.size())
    {
        bytes.write(set.bytes.data(), set.bytes.size());
        headers.write(set.headers.data(), set.headers.size());
        std::vector<float4> q;
        // Query k fills elements 2k and 2k + 1, which is how the kernels index the buffer: query 5
        // is read from elements 10 and 11.
        for (const Query& x : queries)
        {
            q.push_back(float4(float(x.tex), float(x.mode), x.u, x.v));
            q.push_back(float4(x.lod, 0.f, 0.f, 0.f));
        }
        queryBuf.write(q.data(), q.size());
        // The same mark as on the host, so a ray that never stores a result is recognisable.
        std::vector<float4> marks(queries.size(), float4(-7.f));
        out.write(marks.data(), marks.size());
    }
    // Arguments are bound by position. This comes first, then the cache arguments if the kernel
    // has them, and setTail last.
    void setTextureArgs(cmx::Launcher& launcher)
    {
        cmx::BufferInfo infos[] = {cmx::BufferInfo(&bytes, true), cmx::BufferInfo(&headers, true),
                                   cmx::BufferInfo(&dataBuffers, true), cmx::BufferInfo(&dataHeaders, true)};
        launcher.setBuffers(infos, 4);
    }
    void setTail(cmx::Launcher& launcher, int n)
    {
        cmx::BufferInfo q(&queryBuf, true);
        launcher.setBuffers(&q, 1);
        launcher.setConst(n);
        cmx::BufferInfo o(&out);
        launcher.setBuffers(&o, 1);
    }
    std::vector<float4> results()
    {
        std::vector<float4> got(out.getSize());
        out.read(got.data(), got.size());
        // The read has to be finished before the vector is handed out, so the device is drained
        // first.
        cmx::finishDevice(device);
        return got;
    }

    cmx::Device* device;
    cmx::Buffer<unsigned char> bytes;
    cmx::Buffer<GpuTextureHeader> headers;
    cmx::Buffer<float> dataBuffers;
    cmx::Buffer<int4> dataHeaders;
    cmx::Buffer<float4> queryBuf;
    cmx::Buffer<float4> out;
};

using texturetest::makeBc;
using texturetest::makeTexture;

// Every texel type, wrap mode and filter, mip chains and BC3 blocks.
struct Table
{
    // The fixed seed gives every Table the same textures and queries, whichever test builds it.
    std::mt19937 rng{11};
    std::vector<std::unique_ptr<TextureBase>> owned;
    TextureSet set;
    std::vector<Query> queries;

    Table()
    {
        auto add = [&](std::unique_ptr<TextureBase> t, s32 options) {
            // The set must take the address before the move, which leaves t empty. Moving the
            // pointer does not move the texture, so the stored address stays valid.
            set.add(*t, options);
            owned.push_back(std::move(t));
        };
        add(makeTexture<float4, f4_f4>(16, 16, rng, false), NEAREST | REPEAT);
        add(makeTexture<float4, f4_f4>(16, 8, rng, true), LINEAR | MIRROR);
        add(makeTexture<half4, half4_f4>(12, 12, rng, true), LINEAR | REPEAT);
        add(makeTexture<u8x4, u8x4_f4>(64, 32, rng, true), LINEAR | REPEAT);
        add(makeTexture<u8x4, u8x4_f4>(5, 7, rng, false), LINEAR | EDGE);
        add(makeTexture<unsigned char, u8_f4>(8, 4, rng, false), NEAREST | MIRROR);
        add(makeTexture<half, half_f4>(20, 12, rng, true), LINEAR | REPEAT);
        add(makeBc(32, 32, rng, true), LINEAR | REPEAT);
        // 6 x 5 texels need 2 x 2 blocks of 4 x 4, so the blocks at the edges are only partly
        // used.
        add(makeBc(6, 5, rng, false), LINEAR | BORDER | ONE);

        // Coordinates reach beyond 0 and 1 on both sides, so the wrap modes come into play. The
        // levels run below 0 and past level 4, the last one a 16 x 16 texture can have.
        std::uniform_real_distribution<float> coord(-1.5f, 2.5f);
        std::uniform_real_distribution<float> lod(-0.5f, 6.f);
        for (int tex = 0; tex < int(set.headers.size()); ++tex)
        {
            for (int k = 0; k < 30; ++k)
                queries.push_back({tex, k % 3, coord(rng), coord(rng), lod(rng)});
        }
    }
};

void expectExactlyEqual(const std::vector<float4>& got, const std::vector<float4>& want, const std::vector<Query>& q,
                        const char* what)
{
    ASSERT_EQ(got.size(), want.size());
    for (size_t k = 0; k < got.size(); ++k)
    {
        // Exact float comparison: a NaN would fail even against itself, while 0 and -0 pass as
        // equal.
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(got[k].s[c], want[k].s[c]) << what << ": texture " << q[k].tex << " mode " << q[k].mode << " ("
                                                 << q[k].u << ", " << q[k].v << ") lod " << q[k].lod << " channel " << c;
    }
}
}  // namespace

// One texture set looked up through a small memory cache (lines get evicted between passes) and
// through a disk cache: once every ray is served, the texels are those of the resident lookups.
TEST(TextureOocKernel, HostLookupsThroughTheCacheEqualResidentLookups)
{
    Table t;
    std::vector<float4> resident;
    for (const Query& q : t.queries)
        resident.push_back(residentHost(t.set, q));

    FileCacheMem mem;
    // 256 lines make 64 sets of four ways. The memory can only be sized after init, which settles
    // the line size and capacity.
    mem.init(256 * 512, "", 512);
    std::vector<u8> memLines(mem.getCacheSize());
    mem.setCacheData(memLines.data());
    mem.setTextures(t.set.textures.data(), int(t.set.textures.size()));
    int passes = 0;
    expectExactlyEqual(oocHostPasses(t.set, t.queries, mem, &passes), resident, t.queries, "memory cache");
    // Starting empty, the cache has to load at least once; staying below 40 shows that the loop
    // ended by itself.
    EXPECT_GE(passes, 1);
    EXPECT_LT(passes, 40);

    ooctest::ScratchDir dir;
    // Declared after dir and so destroyed before it: the folder is removed only once the cache is
    // gone.
    FileCacheDisk disk;
    disk.init(u64(1) << 20, dir.sub("c").c_str(), 512);
    std::vector<u8> diskLines(disk.getCacheSize());
    disk.setCacheData(diskLines.data());
    disk.setTextures(t.set.textures.data(), int(t.set.textures.size()));
    expectExactlyEqual(oocHostPasses(t.set, t.queries, disk, &passes), resident, t.queries, "disk cache");
}

// The fault flags of a first pass with an empty cache, on the host build.
std::vector<u8> firstPassFlags(const Table& t)
{
    // A header word of 0 marks an empty slot, so every line misses. 64 words fit the 16 sets of
    // four ways in cfg.
    std::vector<u64> noLines(64, 0);
    std::vector<u8> storage(64 * 512, 0);
    std::vector<u64> offsets(t.set.headers.size(), 0);
    HostOoc o;
    o.headers = noLines.data();
    o.lines = storage.data();
    o.offsets = offsets.data();
    o.requests.assign(1 << 16, int2{0, 0});
    // Here the flags start at 0 and every ray runs once, so what remains set is exactly the rays
    // that missed.
    o.faults.assign(t.queries.size(), 0);
    o.cfg = int4{512, 4, 16, 1 << 16};
    for (size_t i = 0; i < t.queries.size(); ++i)
        oocHost(t.set, t.queries[i], int(i), o);
    size_t missed = 0;
    for (u8 f : o.faults)
        missed += f;
    EXPECT_GT(missed, t.queries.size() / 2);
    // Some rays must not miss: those falling outside the texture with the BORDER wrap get their
    // colour without reading a texel.
    EXPECT_LT(missed, t.queries.size());
    return o.faults;
}

// The same on the OpenCL device, served pass by pass through the device copy of the cache; the
// device results also agree with the host build.
TEST(TextureOocKernel, DeviceLookupsThroughTheDeviceCacheEqualResidentLookups)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    cmx::Kernel* resident = getKernel("residentLookups");
    cmx::Kernel* ooc = getKernel("oocLookups");
    ASSERT_NE(resident, nullptr);
    ASSERT_NE(ooc, nullptr);

    Table t;
    const int n = int(t.queries.size());
    DeviceTextures residentRun(device, t.set, t.queries);
    {
        cmx::Launcher launcher(device, resident);
        residentRun.setTextureArgs(launcher);
        residentRun.setTail(launcher, n);
        launcher.launch1D(n, 64);
    }
    // The reference comes from the device itself, so the cached lookups can be held to exact
    // equality without rounding differences between device and host.
    const std::vector<float4> want = residentRun.results();

    FileCacheMem mem;
    mem.init(512 * 512, "", 512);
    std::vector<u8> memLines(mem.getCacheSize());
    mem.setCacheData(memLines.data());
    mem.setTextures(t.set.textures.data(), int(t.set.textures.size()));
    FileCacheDevice mirror;
    // The mirror is built once the host cache has its line memory and its textures.
    mirror.build(device, &mem);
    mirror.setRequestCapacity(1 << 16);

    DeviceTextures oocRun(device, t.set, t.queries);
    int pass = 0;
    for (; pass < 20; ++pass)
    {
        // Only the first pass gives the ray count, which marks all rays as unserved. Later passes
        // give 0, so the flags left by the previous pass decide which rays run again.
        mirror.resetRequests(pass == 0 ? n : 0);
        {
            cmx::Launcher launcher(device, ooc);
            oocRun.setTextureArgs(launcher);
            mirror.setKernelArgs(launcher);
            // Four texture arguments plus the seven of the cache. The tail must start right after
            // them, so a wrong count here would shift queries, n and out.
            EXPECT_EQ(launcher.getNumArgs(), 11);
            oocRun.setTail(launcher, n);
            launcher.launch1D(n, 64);
        }
        if (pass == 0)
        {
            // Nothing is on the device yet: every ray that reads a texel missed, as on the host.
            std::vector<u8> flags(static_cast<size_t>(n));
            mirror.getFaultFlags()->read(flags.data(), size_t(n));
            cmx::finishDevice(device);
            EXPECT_EQ(flags, firstPassFlags(t));
        }
        // update serves the requests of this pass; 0 means there was nothing left to do. As on the
        // host, the break leaves pass at the number of passes that needed loading.
        if (mirror.update() == 0)
            break;
    }
    EXPECT_GT(pass, 0);
    EXPECT_LT(pass, 20);
    std::vector<u8> flags(static_cast<size_t>(n));
    mirror.getFaultFlags()->read(flags.data(), size_t(n));
    cmx::finishDevice(device);
    EXPECT_EQ(flags, std::vector<u8>(size_t(n), 0));
    const std::vector<float4> got = oocRun.results();
    expectExactlyEqual(got, want, t.queries, "device cache");

    for (size_t k = 0; k < got.size(); ++k)
    {
        const float4 host = residentHost(t.set, t.queries[k]);
        // Host and device may round differently. The tolerance is 2e-6 for values up to 1 and
        // grows with larger ones: 400 may be off by 0.0008.
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(got[k].s[c], host.s[c], 2e-6f * std::max(1.f, std::fabs(host.s[c]))) << k << " " << c;
    }
}

namespace
{
// A hand-made cache of four slots for the rules of one lookup: one RGBA32F texture of 16 x 16
// texels registered as file 3 (headers 0 .. 2 unused).
struct Rules
{
    std::vector<GpuTextureHeader> headers = std::vector<GpuTextureHeader>(4);
    // 256 texels of 16 bytes are 4096 bytes, which is exactly eight lines of 512.
    std::vector<u8> texels = std::vector<u8>(16 * 16 * 16);
    std::vector<u64> slots = std::vector<u64>(4 * 4, 0);
    std::vector<u8> lines = std::vector<u8>(16 * 512, 0);
    std::vector<u64> offsets = std::vector<u64>(4, 0);
    HostOoc o;

    Rules()
    {
        std::memset(headers.data(), 0, headers.size() * sizeof(GpuTextureHeader));
        GpuTextureHeader& h = headers[3];
        h.m_type = cl::TEX_RGBA32F;
        h.m_options = u16(NEAREST | REPEAT);
        h.m_gamma = 1.f;
        h.m_width = 16;
        h.m_height = 16;
        h.m_maxLodLevel = 1;
        h.m_lodMax = 16;
        for (size_t i = 0; i < texels.size() / 4; ++i)
        {
            // Each float holds its own index, so a value tells where it was read: texel n begins
            // with 4n.
            const float v = float(i);
            std::memcpy(texels.data() + 4 * i, &v, 4);
        }
        o.headers = slots.data();
        o.lines = lines.data();
        o.offsets = offsets.data();
        // -1 marks an entry no lookup has written, since real file and line numbers are not
        // negative.
        o.requests.assign(8, int2{-1, -1});
        o.faults.assign(4, 0);
        o.cfg = int4{512, 4, 4, 8};  // 16 slots, 4 sets
    }
    float4 fetch(float u, float v, float lod = 0.f, int ray = 0)
    {
        return cl::TextureOoc_fetchLod(ray, 3, u, v, lod, texels.data(), headers.data(), &kNoData, &kNoDataHeader,
                                       HOST_OOC(o));
    }
    // Places line `line` of file 3 in the first empty way of its set, with a pass stamp.
    void place(u32 line, u32 stamp)
    {
        const u64 offset = u64(line) * 512;
        u64 set, inLine;
        // The kernels' own set choice is used, so the line lands where a lookup will search for
        // it.
        cl::FileCache_getCacheLine(3, offset, &set, &inLine, HOST_OOC(o));
        u64 slot = set * 4;
        // The search stops at the last way. If the set is full, the check below fails instead of
        // the line spilling into the next set.
        while (slots[slot] != 0 && slot < set * 4 + 3)
            ++slot;
        ASSERT_EQ(slots[slot], 0u);
        // The stamp takes the low eight bits of the word, which the kernel function leaves at 0,
        // so it must stay below 256.
        slots[slot] = cl::FileCache_getHeader(3, offset, HOST_OOC(o)) | stamp;
        // The slot number also fixes where the bytes go: slot 5 has its line at byte 2560.
        std::memcpy(lines.data() + slot * 512, texels.data() + offset, 512);
    }
};

bool same(float4 a, float4 b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z && a.w == b.w;
}

// Texel (x, y) of the 16 x 16 texture at its centre.
float texU(int x) { return (float(x) + 0.5f) / 16.f; }
}  // namespace

TEST(TextureOocKernel, MissesRequestLinesAndFlagTheRay)
{
    Rules r;
    // Texel index 100 (x 8, stored row 5, texture row 10) lies at byte 1600: line 3, offset 64.
    const float4 miss = r.fetch(texU(8), texU(10), 0.f, 2);
    // Red is what a miss returns. A texel could have the same colour, so callers must go by the
    // flag.
    EXPECT_TRUE(same(miss, float4(1.f, 0.f, 0.f, 0.f)));
    EXPECT_EQ(r.o.counter[0], 1);
    // x is the file and y the line number, 1600 / 512 = 3, not the byte 1536 where that line
    // begins.
    EXPECT_EQ(r.o.requests[0].x, 3);
    EXPECT_EQ(r.o.requests[0].y, 3);
    EXPECT_EQ(r.o.faults, (std::vector<u8>{0, 0, 1, 0}));

    // Bilinear: one request per texel of the footprint.
    r.headers[3].m_options = u16(LINEAR | REPEAT);
    r.o.counter[0] = 0;
    r.fetch(texU(8), texU(10));
    // Texels next to each other in a row lie in one line here, yet four requests arrive: repeated
    // requests are not merged.
    EXPECT_EQ(r.o.counter[0], 4);

    // A header word that differs in its pass stamp only is a hit.
    r.headers[3].m_options = u16(NEAREST | REPEAT);
    r.place(3, 0x5C);
    r.o.counter[0] = 0;
    // The flags must be reset by hand, since ray 0 was flagged by the bilinear lookup and a hit
    // would not clear it.
    r.o.faults.assign(4, 0);
    const float4 hit = r.fetch(texU(8), texU(10));
    EXPECT_EQ(hit.x, 400.f);  // first float of texel 100
    EXPECT_EQ(r.o.counter[0], 0);
    EXPECT_EQ(r.o.faults[0], 0);

    // An unknown texel type after a hit gives green.
    r.headers[3].m_type = 9;
    r.place(0, 0);
    // Green keeps an unknown type apart from the red of a miss.
    EXPECT_TRUE(same(r.fetch(texU(8), texU(10)), float4(0.f, 1.f, 0.f, 0.f)));
}

TEST(TextureOocKernel, BordersTouchNoCacheAndRequestsBeyondCapacityAreDropped)
{
    Rules r;
    r.headers[3].m_options = u16(NEAREST | BORDER | ONE);
    EXPECT_TRUE(same(r.fetch(-0.5f, 0.5f), float4(1.f)));
    // The cache is empty, so any access would have counted a miss; the border colour was returned
    // without one.
    EXPECT_EQ(r.o.counter[0], 0);
    EXPECT_EQ(r.o.faults[0], 0);

    // Capacity 2: five misses are counted, two are stored.
    r.headers[3].m_options = u16(NEAREST | REPEAT);
    // The vector still has eight entries, so a write past the capacity of 2 would show up in entry
    // 2.
    r.o.cfg.w = 2;
    for (int i = 0; i < 5; ++i)
        r.fetch(texU(i * 3), texU(15 - i * 3));
    EXPECT_EQ(r.o.counter[0], 5);
    EXPECT_NE(r.o.requests[0].x, -1);
    EXPECT_NE(r.o.requests[1].x, -1);
    EXPECT_EQ(r.o.requests[2].x, -1);
}

TEST(TextureOocKernel, SingleLevelTexturesIgnoreLod)
{
    Rules r;
    // place asserts a free way, so the test also relies on no set receiving more than four of the
    // eight lines.
    for (u32 line = 0; line < 8; ++line)
        r.place(line, 0);  // every line of the texture
    const float4 level0 = r.fetch(texU(3), texU(7), 0.f);
    for (float lod : {0.f, 1.5f, 4.f, 16.f})
        EXPECT_TRUE(same(r.fetch(texU(3), texU(7), lod), level0)) << lod;
    // Without this the comparisons could pass on misses alone, since every miss returns the same
    // red.
    EXPECT_EQ(r.o.counter[0], 0);
}

// The kernels' set choice and header words are the host cache's, bit for bit.
TEST(TextureOocKernel, SetChoiceAndHeaderWordsMatchTheHostCache)
{
    FileCacheMem host;
    host.init(134217728, "", 512);
    HostOoc o;
    // Only cfg is filled in: the two functions called here work from the line size and set count
    // and need no tables.
    o.cfg = int4{512, 4, s32(host.getNumSets()), 0};
    const std::pair<u64, u64> lines[] = {{0, 0}, {1, 0}, {1, 512}, {3, 1000}, {7, 123456789}, {4095, 2047}};
    for (const auto& l : lines)
    {
        u64 set, inLine, hostSet, hostInLine;
        cl::FileCache_getCacheLine(l.first, l.second, &set, &inLine, HOST_OOC(o));
        host.getCacheLine(l.first, l.second, &hostSet, &hostInLine);
        EXPECT_EQ(set, hostSet) << l.first << " " << l.second;
        EXPECT_EQ(inLine, hostInLine);
        // The words agree in full only because the host's pass stamp is still 0; after a pass they
        // would differ in the low byte.
        EXPECT_EQ(cl::FileCache_getHeader(l.first, l.second, HOST_OOC(o)), host.getHeader(l.first, l.second));
    }
    u64 set, inLine;
    cl::FileCache_getCacheLine(1, 0, &set, &inLine, HOST_OOC(o));
    // Fixed values catch a change made to both sides alike, which the comparison above would miss.
    EXPECT_EQ(set, 53775u);
    EXPECT_EQ(cl::FileCache_getHeader(3, 1000, HOST_OOC(o)), 0x8000001000000300ull);
}
