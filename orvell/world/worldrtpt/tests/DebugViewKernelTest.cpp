// The diagnostic views' formulas (DebugViews.cl) on the OpenCL device against their host build,
// which the CPU path draws its views with, over a table of inputs.
#include <orvell/ClKernels/host/DebugViewKernel.h>

#include "ClTestEnvironment.h"

#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Orvell;

namespace
{
const char* const kDebugViewKernels = R"CL(
// Per case s = (v, lo, hi, 0), d = (du/dx, dv/dx, du/dy, dv/dy), the points p, a, b, c and
// e = (footprint, edge distance, diagonal, 0); three results.
__kernel void debugViewFormulas(__global const float4* in, int n, __global float4* out)
{
    int i = get_global_id(0);
    if (i >= n)
        return;
    __global const float4* c = in + 7 * i;
    __global float4* o = out + 3 * i;
    o[0] = DebugView_heatColor(c[0].x, c[0].y, c[0].z);
    o[1] = DebugView_textureLevelColor(c[1].x, c[1].y, c[1].z, c[1].w);
    o[2] = make_float4(DebugView_wireframeShade(c[6].x, c[6].y), DebugView_distanceToSegment(c[2], c[3], c[4]),
                       DebugView_edgeDistance(c[2], c[3], c[4], c[5], (int)c[6].z), 0.f);
}
)CL";

std::vector<float4> debugViewHostResults(const float4* c)
{
    using namespace cl;
    return {DebugView_heatColor(c[0].x, c[0].y, c[0].z), DebugView_textureLevelColor(c[1].x, c[1].y, c[1].z, c[1].w),
            make_float4(DebugView_wireframeShade(c[6].x, c[6].y), DebugView_distanceToSegment(c[2], c[3], c[4]),
                        DebugView_edgeDistance(c[2], c[3], c[4], c[5], int(c[6].z)), 0.f)};
}

bool nearRelative(float a, float b, float tol)
{
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) && std::isnan(b);
    return std::fabs(a - b) <= tol * std::fmax(1.f, std::fabs(b));
}
}  // namespace

TEST(DebugViewKernel, FormulasMatchTheHost)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    const char* sources[3] = {getClKernelText("Math.cl"), getClKernelText("DebugViews.cl"), kDebugViewKernels};
    ASSERT_NE(sources[1], nullptr);
    cmx::Kernel* kernel = cmxtest::buildKernel("debugViewFormulas", baseCompileOptions, sources, 3);
    ASSERT_NE(kernel, nullptr) << "the debug-view text does not build on the device";

    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float4 o = make_float4(0.f, 0.f, 0.f, 0.f), x = make_float4(1.f, 0.f, 0.f, 0.f),
                 y = make_float4(0.f, 1.f, 0.f, 0.f);
    // The kernel's seven inputs per case: heat values across the range and beyond it; uv
    // derivatives below a texel, at one, between levels and beyond the top; footprints either side
    // of the edge distance, none and NaN; points inside a face, past a segment's end, outside the
    // face and on an edge, and a degenerate edge.
    struct Case
    {
        float4 heat, uvDerivatives, p, a, b, c, wire;
    };
    const std::vector<Case> cases = {
        {make_float4(0.f, 0.f, 7.f, 0.f), make_float4(1e-4f, 0.f, 0.f, 1e-4f), make_float4(0.4f, 0.45f, 0.f, 0.f), o, x,
         y, make_float4(1.f, 0.25f, -1.f, 0.f)},
        {make_float4(1.75f, 0.f, 7.f, 0.f), make_float4(0.f, 0.f, 1.f / 1024.f, 0.f),
         make_float4(0.4f, 0.45f, 0.f, 0.f), o, x, y, make_float4(1.f, 2.f, 1.f, 0.f)},
        {make_float4(3.5f, 0.f, 7.f, 0.f), make_float4(0.01f, 0.02f, -0.005f, 0.f), make_float4(2.f, 0.1f, 0.f, 0.f), o,
         x, y, make_float4(0.5f, 0.f, 2.f, 0.f)},
        {make_float4(5.2f, 0.f, 7.f, 0.f), make_float4(0.125f, 0.f, 0.f, 0.f), make_float4(-0.3f, 0.5f, 0.2f, 0.f), o, x,
         y, make_float4(0.f, 0.f, 0.f, 0.f)},
        {make_float4(9.f, 0.f, 7.f, 0.f), make_float4(3.f, -4.f, 1e6f, 0.f), make_float4(0.5f, 0.5f, 0.f, 0.f), o, x, y,
         make_float4(nan, 0.1f, 1.f, 0.f)},
        {make_float4(-2.f, 0.f, 7.f, 0.f), make_float4(0.f, 0.f, 0.f, 0.f), make_float4(0.3f, 0.4f, 0.f, 0.f), o, o, y,
         make_float4(0.2f, 0.2f, 2.f, 0.f)},
    };
    std::vector<float4> in;
    for (const Case& c : cases)
        in.insert(in.end(), {c.heat, c.uvDerivatives, c.p, c.a, c.b, c.c, c.wire});
    const int n = int(in.size() / 7);
    const std::vector<float4> got = cmxtest::runFormulaKernel(device, kernel, in, n, 3);
    for (int i = 0; i < n; ++i)
    {
        const std::vector<float4> host = debugViewHostResults(&in[7 * i]);
        for (int k = 0; k < 3; ++k)
        {
            const float4 d = got[3 * i + k], h = host[k];
            EXPECT_TRUE(nearRelative(d.x, h.x, 2e-5f) && nearRelative(d.y, h.y, 2e-5f) &&
                        nearRelative(d.z, h.z, 2e-5f) && nearRelative(d.w, h.w, 2e-5f))
                << "case " << i << " result " << k << ": device (" << d.x << ", " << d.y << ", " << d.z << ", "
                << d.w << ") host (" << h.x << ", " << h.y << ", " << h.z << ", " << h.w << ")";
        }
    }
}
