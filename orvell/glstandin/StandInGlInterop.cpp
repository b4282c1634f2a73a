/*
 * Keeps a table of texture sizes in place of real textures and creates ordinary OpenCL images from
 * it. A name from createTexture is looked up by createFromTexture through getTextureInfo, and the
 * resulting image has the recorded size but no further link to the table. Acquire and release then
 * count the hand-overs of each image without queueing any work. One mutex guards the table and the
 * counters; the methods that use them lock it themselves, so none of these may be called while it
 * is held.
 */
#include <orvell/glstandin/StandInGlInterop.h>

namespace Orvell
{
namespace
{
const unsigned kTexture2D = 0x0DE1;
const int kRgba32f = 0x8814;
}  // namespace

unsigned StandInGlInterop::createTexture(int width, int height)
{
    if (width < 1 || height < 1)
        return 0;
    std::lock_guard<std::mutex> guard(m_lock);
    // Names count up from 1 and a deleted name is not handed out again, short of the counter
    // wrapping round.
    const unsigned name = m_nextName++;
    m_textures[name] = Texture{width, height};
    return name;
}

void StandInGlInterop::deleteTexture(unsigned name)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // Erasing an unknown name does nothing. Images already made from the texture are unaffected,
    // as the table holds only sizes.
    m_textures.erase(name);
}

bool StandInGlInterop::getTextureInfo(unsigned name, int level, int* width, int* height, int* internalFormat)
{
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_textures.find(name);
    // Only level 0 exists. On failure the output values are left as they were; on success each
    // output pointer may be null.
    if (it == m_textures.end() || level != 0)
        return false;
    if (width)
        *width = it->second.m_width;
    if (height)
        *height = it->second.m_height;
    if (internalFormat)
        *internalFormat = kRgba32f;
    return true;
}

cl_mem StandInGlInterop::createFromTexture(cl_context context, cl_mem_flags flags, unsigned target, int level,
                                           unsigned name, cl_int* status)
{
    int width = 0, height = 0;
    // This lookup locks the mutex by itself. Holding m_lock around the call would lock a
    // non-recursive mutex twice.
    if (target != kTexture2D || !context || !getTextureInfo(name, level, &width, &height, nullptr))
    {
        if (status)
            *status = CL_INVALID_GL_OBJECT;
        return nullptr;
    }
    cl_image_format format;
    format.image_channel_order = CL_RGBA;
    format.image_channel_data_type = CL_FLOAT;
    cl_image_desc desc = {};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = size_t(width);
    desc.image_height = size_t(height);
    cl_int e = CL_SUCCESS;
    // The image is not recorded here, so releasing the returned reference is up to the caller.
    cl_mem image = cmx::cl::api().clCreateImage(context, flags, &format, &desc, nullptr, &e);
    if (status)
        *status = e;
    return e == CL_SUCCESS ? image : nullptr;
}

cl_int StandInGlInterop::acquire(cl_command_queue queue, cl_mem mem)
{
    if (!queue || !mem)
        return CL_INVALID_VALUE;
    std::lock_guard<std::mutex> guard(m_lock);
    ++m_acquires;
    // Acquiring the same image twice nests: it then takes two releases before the image counts as
    // handed back.
    ++m_held[mem];
    return CL_SUCCESS;
}

cl_int StandInGlInterop::release(cl_command_queue queue, cl_mem mem)
{
    if (!queue || !mem)
        return CL_INVALID_VALUE;
    std::lock_guard<std::mutex> guard(m_lock);
    auto it = m_held.find(mem);
    // Handing back an image that was not handed over is an error, as it is for the driver.
    if (it == m_held.end())
        return CL_INVALID_GL_OBJECT;
    // An entry leaves the map at zero, so one release too many finds nothing and fails without
    // changing m_releases.
    if (--it->second == 0)
        m_held.erase(it);
    ++m_releases;
    return CL_SUCCESS;
}

int StandInGlInterop::getAcquireCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_acquires;
}

int StandInGlInterop::getReleaseCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_releases;
}

int StandInGlInterop::getHeldCount() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    // An image acquired twice adds 2, so the sum equals successful acquires minus successful
    // releases.
    int n = 0;
    for (const auto& entry : m_held)
        n += entry.second;
    return n;
}
}  // namespace Orvell
