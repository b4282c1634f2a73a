#pragma once
// 3D colour look-up tables in the .cube text format: the reader and the half-precision table
// with its trilinear lookup.

#include <orvellcommon/base/Node.h>
#include <orvellcommon/io/imageio/ImageIo.h>

namespace Orvell
{
// Parses .cube text into N x N x N entries (r, g, b, 0), red index fastest, in file order. N is
// written to size.x (size.y is not touched). Title, comment ('#' in the first column) and blank
// lines are skipped; "LUT_3D_SIZE N" discards the entries read before it; every other line is a
// data line of up to three numbers. The read fails (null, size.x = 0) unless exactly N^3 entries
// follow and 0 <= N <= MAX_SIZE.
class CubeIoFunc : public ImageIoFuncBase
{
public:
    OV_DECLARE_ALLOCATOR(CubeIoFunc)

    // Largest edge length read.
    static constexpr s32 MAX_SIZE = 256;

    // Null, with size unchanged, when the file cannot be opened.
    float4* read(const char* path, int2* size) override;
    // The caller sets size.x to 0 first.
    float4* readFromMemory(std::istream& source, int2* size) override;
    // Tables are not written.
    bool write(const char* path, const float4* pixels, const int2& size) override;
};

// A colour look-up table of N^3 half-precision entries (0 entries: every colour passes unchanged).
class Lut : public Node
{
public:
    OV_DECLARE_ALLOCATOR(Lut)

    explicit Lut(const char* name = nullptr) : Node(NODE_COMPOSITE, name) {}

    // Replaces the table by `resolution`^3 entries converted to half precision. False, with the
    // table unchanged, for a null entry list with a resolution above 0, or a resolution outside
    // 0 .. CubeIoFunc::MAX_SIZE.
    bool setData(const float4* entries, s32 resolution);

    // The colour mapped through the table by trilinear interpolation on half-precision values,
    // entry i of an axis standing for i / (N - 1) as in .cube files; the colour's alpha passes
    // through. Red, green and blue are clamped to [0, 1] first (NaN
    // as 0), which leaves every finite colour's result as it is.
    float4 lookup(const float4& colour) const;

    s32 getResolution() const { return m_res; }
    const Array<half4>& getData() const { return m_data; }

private:
    s32 m_res = 0;
    Array<half4> m_data;
};
}  // namespace Orvell
