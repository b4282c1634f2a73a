// The kernel-side distribution functions of Math.cl against the host distributions.
#include "ClTestEnvironment.h"

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>
#include <orvellcommon/sampling/Distribution.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

using namespace Orvell;

namespace
{
// Each work item writes twelve consecutive floats starting at out + 12 * i, so item 2 fills
// out[24] to out[35]. Integer results go through as_float, which keeps their bits, and the host
// must unpack them the same way. The second coordinate u1 is read from the mirrored end of us,
// which saves a second input buffer. The early return keeps items at or past nU away from both
// arrays.
const char* const kTwinKernel = R"CL(
__kernel void DistributionTwinKernel(__global const float* d1, __global const float* d2, __global const float* us,
                                     int nU, __global float* out)
{
    int i = get_global_id(0);
    if (i >= nU)
        return;
    float u = us[i];
    float u1 = us[nU - 1 - i];
    __global float* o = out + 12 * i;
    float pdf;
    int offset;
    o[0] = Distribution1D_SampleContinuous(d1, u, &pdf, &offset);
    o[1] = pdf;
    o[2] = as_float(offset);
    float probability;
    float du;
    o[3] = as_float(Distribution1D_SampleDiscrete(d1, u, &probability, &du));
    o[4] = probability;
    o[5] = du;
    o[6] = Distribution1D_Pdf(d1, u);
    o[7] = as_float(Distribution1D_Offset(d1, u));
    float2 uv;
    float pdf2;
    Distribution2D_SampleContinuous(d2, u, u1, &uv, &pdf2);
    o[8] = uv.x;
    o[9] = uv.y;
    o[10] = pdf2;
    o[11] = Distribution2D_Pdf(d2, u, u1);
}
)CL";

// In-memory sink that captures what the distributions' write() emits, so the kernels are fed the
// serialised layout itself. Reading and skipping do nothing, so it can't serve as a source.
class FloatStream : public StreamBase
{
public:
    void write(const void* data, u64 bytes) override
    {
        // The old size is the write offset and must be taken before the resize. The data pointer
        // is fetched afterwards, because growing the vector may move its storage.
        const size_t at = m_bytes.size();
        m_bytes.resize(at + bytes);
        std::memcpy(m_bytes.data() + at, data, bytes);
    }
    void read(void*, u64) override {}
    void skip(u64) override {}
    void reset() override { m_bytes.clear(); }
    u64 getPosition() const override { return m_bytes.size(); }
    StreamBase* clone() const override { return new FloatStream(); }

    std::vector<float> floats() const
    {
        // Only whole floats are returned: 10 captured bytes would give 2 floats and drop the last
        // 2 bytes.
        std::vector<float> f(m_bytes.size() / 4);
        std::memcpy(f.data(), m_bytes.data(), f.size() * 4);
        return f;
    }

    std::vector<char> m_bytes;
};

// Undoes as_float by copying the bits. A numeric cast would not do: the integer 3 stored this way
// is a tiny denormal float, which converts to 0.
int bitsToInt(float f)
{
    int i;
    std::memcpy(&i, &f, 4);
    return i;
}
}  // namespace

TEST(DistributionKernels, AgreeWithTheHostDistributions)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);

    // Math.cl has to come first, since the twin kernel calls functions defined there.
    const char* const sources[] = {getClKernelText("Math.cl"), kTwinKernel};
    ASSERT_NE(sources[0], nullptr);
    cmx::Kernel* kernel = device->getKernel("Orvell/ClKernels/DistributionTwinTest", "DistributionTwinKernel",
                                            baseCompileOptions, sources, 2, nullptr, 0, true);
    ASSERT_NE(kernel, nullptr);

    std::mt19937 rng(21);
    // The zero weights, two of them adjacent, give the cumulative table flat stretches that a
    // sample must step over in the same way on both sides.
    std::vector<float> values1 = {1, 0, 1, 2, 0, 0, 3, 0.5f, 7};
    std::vector<float> values2(13 * 6);
    for (float& v : values2)
        v = (rng() % 4 == 0) ? 0.f : static_cast<float>(rng() % 1000) / 100.f;
    std::fill(values2.begin() + 13 * 2, values2.begin() + 13 * 3, 0.f);  // an empty row

    const Distribution1D d1(values1.data(), static_cast<int>(values1.size()));
    const Distribution2D d2(values2.data(), int2{13, 6});
    FloatStream s1;
    FloatStream s2;
    d1.write(&s1);
    d2.write(&s2);
    const std::vector<float> r1 = s1.floats();
    const std::vector<float> r2 = s2.floats();

    // Both ends of the range, the middle, a value just below 1 and one just above 0.
    std::vector<float> us = {0.f, 1.f, 0.5f, 0.999999f, 1e-7f};
    for (u64 i = 0; i < d1.getCdf().getSize(); ++i)
        us.push_back(d1.getCdf()[i]);  // exact table values pick the segment boundaries
    for (int i = 0; i < 200; ++i)
        us.push_back(static_cast<float>(rng() % 100000) / 100000.f);
    // Taken once us is complete, because both sides derive the mirrored index from it.
    const int nU = static_cast<int>(us.size());

    cmx::Buffer<float> b1(device, r1.size());
    cmx::Buffer<float> b2(device, r2.size());
    cmx::Buffer<float> bu(device, us.size());
    cmx::Buffer<float> bo(device, 12 * us.size());
    b1.write(r1.data(), r1.size());
    b2.write(r2.data(), r2.size());
    bu.write(us.data(), us.size());
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo bInfo[] = {cmx::BufferInfo(&b1, true), cmx::BufferInfo(&b2, true), cmx::BufferInfo(&bu, true),
                                   cmx::BufferInfo(&bo)};
        // Arguments are bound in the order of the kernel's parameters. The count sits between the
        // three inputs and the output, hence two setBuffers calls.
        launcher.setBuffers(bInfo, 3);
        launcher.setConst(nU);
        launcher.setBuffers(bInfo + 3, 1);
        launcher.launch1D(nU, 64);
    }
    std::vector<float> out(12 * us.size());
    bo.read(out.data(), out.size());
    cmx::finishDevice(device);

    for (int i = 0; i < nU; ++i)
    {
        const float u = us[static_cast<size_t>(i)];
        // Must mirror the kernel's choice of u1: with nU = 300, item 0 pairs with entry 299.
        const float u1 = us[static_cast<size_t>(nU - 1 - i)];
        const float* o = &out[12 * static_cast<size_t>(i)];
        float pdf;
        int offset;
        const float x = d1.sampleContinuous(u, &pdf, &offset);
        EXPECT_NEAR(o[0], x, 1e-6f) << u;  // the kernel divides by n, the host multiplies by 1 / n
        // The density must match exactly, whereas the sampled position gets a tolerance for its
        // different rounding.
        EXPECT_EQ(o[1], pdf) << u;
        EXPECT_EQ(bitsToInt(o[2]), offset) << u;
        float probability;
        float du;
        EXPECT_EQ(bitsToInt(o[3]), d1.sampleDiscrete(u, &probability, &du)) << u;
        EXPECT_EQ(o[4], probability) << u;
        EXPECT_NEAR(o[5], du, 1e-6f) << u;
        EXPECT_EQ(o[6], d1.pdf(u)) << u;
        EXPECT_EQ(bitsToInt(o[7]), d1.getOffset(u)) << u;

        float2 uv;
        float pdf2;
        d2.sampleContinuous(float2{u, u1}, &uv, &pdf2);
        EXPECT_NEAR(o[8], uv.x, 1e-6f) << u << " " << u1;
        EXPECT_NEAR(o[9], uv.y, 1e-6f) << u << " " << u1;
        // The 2D densities are compared to within 4 units in the last place, not for equality as
        // in 1D.
        EXPECT_FLOAT_EQ(o[10], pdf2) << u << " " << u1;
        EXPECT_FLOAT_EQ(o[11], d2.pdf(float2{u, u1})) << u << " " << u1;
    }
}
