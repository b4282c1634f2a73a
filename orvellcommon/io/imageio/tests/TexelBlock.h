#pragma once
// The texel arrays the image readers hand back (allocated with new[]), owned by the tests.

#include <orvellcommon/math/Math.h>

#include <memory>

namespace imageiotest
{
struct BlockDelete
{
    void operator()(Orvell::float4* p) const { delete[] p; }
};
using Block = std::unique_ptr<Orvell::float4, BlockDelete>;
}  // namespace imageiotest
