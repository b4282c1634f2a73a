#pragma once
// A display-texture layer for machines without a display API: "textures" are registered by
// size, sharing one makes a plain OpenCL RGBA float image of that size in the requested
// context, and handing an image to the compute device and back only counts. Installed with
// cmx::gl::setGlInterop, it lets the engine's shared-texture paths run on any OpenCL device.

#include <cmx/cl/GlInterop.h>

#include <map>
#include <mutex>

namespace Orvell
{
class StandInGlInterop : public cmx::gl::GlInterop
{
public:
    // Registers a texture of the given size and returns its name (never 0). Sizes below 1
    // give 0 (no texture).
    unsigned createTexture(int width, int height);
    void deleteTexture(unsigned name);

    bool getTextureInfo(unsigned name, int level, int* width, int* height, int* internalFormat) override;
    cl_mem createFromTexture(cl_context context, cl_mem_flags flags, unsigned target, int level, unsigned name,
                             cl_int* status) override;
    cl_int acquire(cl_command_queue queue, cl_mem mem) override;
    cl_int release(cl_command_queue queue, cl_mem mem) override;

    int getAcquireCount() const;
    int getReleaseCount() const;
    // Images handed to the device and not yet handed back.
    int getHeldCount() const;

private:
    struct Texture
    {
        int m_width;
        int m_height;
    };
    mutable std::mutex m_lock;
    std::map<unsigned, Texture> m_textures;
    std::map<cl_mem, int> m_held;
    unsigned m_nextName = 1;
    int m_acquires = 0;
    int m_releases = 0;
};
}  // namespace Orvell
