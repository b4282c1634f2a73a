#pragma once
// Post effects: engine nodes that turn a source frame buffer into a destination frame buffer
// when a render is resolved for display. Each effect runs on the compute device when both
// frame buffers live there, and otherwise on the host with the same result.

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/orvell/RenderOptions.h>
#include <orvellcommon/base/Node.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace cmx
{
struct Device;
struct Kernel;
class BufferBase;
class Launcher;
}  // namespace cmx

namespace Orvell
{
// The effects run with the render context's PostEffectParams (device, display gamma, AOV index).
class PostEffectBase : public Node
{
public:
    PostEffectBase();
    ~PostEffectBase() override = default;

    // Stores the value of a parameter the effect knows (exact name); null values and unknown
    // names change nothing.
    virtual void setParameter(const char* name, const float* value);
    // Runs the effect once from the source to the destination; both must be set (code 4).
    virtual void apply(const PostEffectParams& params) = 0;

    void setSrc(FrameBufferBase* fb) { m_src = fb; }
    void setDst(FrameBufferBase* fb) { m_dst = fb; }
    FrameBufferBase* getSrc() const { return m_src; }
    FrameBufferBase* getDst() const { return m_dst; }

    // Build options of a device-side effect: the global kernel options, the source storage's
    // define, the destination storage's define, then `own`. A storage the effects cannot take
    // (eight-bit pixels) raises "not implemented" (code 5), with an empty message when
    // `quiet` is set.
    static std::string makeKernelOptions(FrameBufferBase* src, FrameBufferBase* dst, const char* own = "",
                                         bool quiet = false);

protected:
    // Appends " -D PARAM_<storage>_<role>_FRAMEBUFFER" for a device frame buffer (see above).
    static void appendStorageDefine(std::string& out, FrameBufferBase* fb, const char* role, bool quiet);
    static bool isParameterName(const char* name, const char* expected);

    // A float parameter of an effect: its exact name and the member of T that stores it.
    template <class T>
    struct FloatParameter
    {
        const char* m_name;
        float T::*m_member;
    };
    // Stores value in the member that `params` names `name`; false, changing nothing, for a
    // name the table does not hold.
    template <class T, size_t N>
    static bool setFloatParameter(T& target, const FloatParameter<T> (&params)[N], const char* name, float value)
    {
        for (const FloatParameter<T>& p : params)
        {
            if (isParameterName(name, p.m_name))
            {
                target.*p.m_member = value;
                return true;
            }
        }
        return false;
    }

    // Source and destination are both set (code 4); true when both are device frame buffers.
    bool prepare() const;

    // The device storage that a kernel takes for a device frame buffer (the image of a
    // shared texture included). It must live on `device` (code 4) and, for a frame buffer
    // with pixels, exist (code 2).
    static cmx::BufferBase* kernelBuffer(FrameBufferBase* fb, cmx::Device* device);
    // A kernel of the post-effect program on `device` (code 14 without a device).
    static cmx::Kernel* getPostKernel(cmx::Device* device, const char* name, const std::string& options);

    // Runs kernel `name` of the post-effect program (built with `options`) on params.m_device
    // over the destination's pixels. The kernel takes the source and destination storage and
    // their sizes, then the constants that setConsts adds.
    void launchOverFrames(const PostEffectParams& params, const char* name, const std::string& options,
                          const std::function<void(cmx::Launcher&)>& setConsts = {}) const;

    // Host path helpers: the whole frame as float4, and back.
    static std::vector<float4> readFrame(FrameBufferBase* fb);
    static void writeFrame(FrameBufferBase* fb, const std::vector<float4>& pixels);
    // The host path of a per-pixel effect: the destination frame of size `res` with pixel(x, y)
    // at each (x, y), row after row.
    template <typename PixelFn>
    static std::vector<float4> mapPixels(int2 res, PixelFn&& pixel)
    {
        std::vector<float4> dst(size_t(res.x) * size_t(res.y));
        for (int y = 0; y < res.y; ++y)
            for (int x = 0; x < res.x; ++x)
                dst[size_t(x) + size_t(y) * size_t(res.x)] = pixel(x, y);
        return dst;
    }

    FrameBufferBase* m_src = nullptr;
    FrameBufferBase* m_dst = nullptr;
};

}  // namespace Orvell
