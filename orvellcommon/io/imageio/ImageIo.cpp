/*
 * Maps file extensions to reference-counted reader objects and passes image reads and writes on to
 * the object that matches. A path is reduced to its lower-cased final suffix, find looks for an
 * entry with exactly that text, and the entry's object does the file work; stream reads skip the
 * first step and take the extension from the caller. Each entry holds one reference, so one reader
 * can serve several extensions. The shared instance is created lazily behind a mutex.
 */
#include <orvellcommon/io/imageio/ImageIo.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/io/imageio/CubeIoFunc.h>
#include <orvellcommon/io/imageio/ImageIoReaders.h>

#include <cmath>
#include <cstring>
#include <mutex>

namespace Orvell
{
namespace
{
ImageIo* s_instance = nullptr;
// Guards the pointer and the reference steps of the three instance functions; registerFunc and
// find take no lock of their own.
std::mutex s_instanceMutex;

// Registers a new reader under each extension and drops the creator's reference, so that the
// entries alone keep it alive.
void registerNew(ImageIo& io, ImageIoFuncBase* func, std::initializer_list<const char*> extensions)
{
    for (const char* extension : extensions)
        io.registerFunc(extension, func);
    func->release();
}
}  // namespace

ImageIo* ImageIo::getInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance == nullptr)
        s_instance = new ImageIo();
    return s_instance;
}

void ImageIo::acquireInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance != nullptr)
        s_instance->addRef();
    else
        s_instance = new ImageIo();
}

void ImageIo::releaseInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance == nullptr)
        return;
    // The count must be read first, since the object may be gone after the release. A count of 0
    // beforehand is taken to mean that this release destroys it, and clearing the pointer lets a
    // later call create a fresh instance.
    const s32 count = s_instance->getRefCount();
    s_instance->release();
    if (count == 0)
        s_instance = nullptr;
}

ImageIo::ImageIo()
{
    // The five extensions share one object: registerFunc adds five references, and registerNew
    // then drops the creator's.
    registerNew(*this, new ImageIoStbi(), {".png", ".jpg", ".gif", ".bmp", ".tga"});
    registerNew(*this, new ImageIoExr(), {".exr"});
    registerNew(*this, new ImageIoHdrR(), {".hdr"});
    registerNew(*this, new ImageIoIes(), {".ies"});
    registerNew(*this, new CubeIoFunc(), {".cube"});
}

ImageIo::~ImageIo() noexcept(false)
{
    for (u64 i = 0; i < m_entries.getSize(); ++i)
        m_entries[i].m_func->release();
    m_entries.clear();
}

bool ImageIo::registerFunc(const char* extension, ImageIoFuncBase* func)
{
    if (func == nullptr || extension == nullptr || extension[0] != '.')
        return false;
    // A lone dot is refused, and the text may have at most 31 characters so that its terminator
    // fits the 32-byte array.
    const size_t length = std::strlen(extension);
    if (length < 2 || length >= EXTENSION_SIZE)
        return false;
    // Taken before the old reader is released: when the same object is registered again under its
    // own extension, releasing first could destroy it.
    func->addRef();
    for (u64 i = 0; i < m_entries.getSize(); ++i)
    {
        Entry& entry = m_entries[i];
        if (std::strcmp(entry.m_extension, extension) == 0)
        {
            ImageIoFuncBase* old = entry.m_func;
            entry.m_func = func;
            old->release();
            return true;
        }
    }
    Entry entry;
    std::memset(&entry, 0, sizeof(entry));
    entry.m_func = func;
    std::memcpy(entry.m_extension, extension, length + 1);
    m_entries.pushBack(entry);
    return true;
}

const ImageIo::Entry* ImageIo::find(const char* extension) const
{
    for (u64 i = 0; i < m_entries.getSize(); ++i)
    {
        // The match is case-sensitive, so an entry registered with capitals is out of reach for
        // read and write, which look up lower-cased suffixes.
        if (std::strcmp(m_entries[i].m_extension, extension) == 0)
            return &m_entries[i];
    }
    return nullptr;
}

std::string ImageIo::finalSuffix(const char* path)
{
    if (path == nullptr)
        return std::string();
    // Cutting off the directories first keeps a dot in a folder name from counting: "dir.x/tex"
    // gives an empty string, while "a.tar.GZ" gives ".gz".
    const char* name = std::strrchr(path, '/');
    name = name != nullptr ? name + 1 : path;
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr)
        return std::string();
    std::string suffix(dot);
    for (char& c : suffix)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return suffix;
}

float4* ImageIo::read(const char* path, int2* size)
{
    if (path == nullptr || size == nullptr)
        return nullptr;
    const std::string suffix = finalSuffix(path);
    // A LUT reader fills only the table's edge length, not an image size.
    if (suffix == ".cube")
    {
        Logger::getInstance()->print(LOG_ERROR, "Not an image file (%s)\n", path);
        return nullptr;
    }
    const Entry* entry = find(suffix.c_str());
    if (entry == nullptr)
        return nullptr;
    float4* block = entry->m_func->read(path, size);
    if (block != nullptr)
        Logger::getInstance()->print(LOG_IO, "Texture Loaded (%s)\n", path);
    return block;
}

float4* ImageIo::readFromMemory(std::istream& source, const char* type, int2* size)
{
    if (type == nullptr || size == nullptr || std::strcmp(type, ".cube") == 0)
        return nullptr;
    const Entry* entry = find(type);
    if (entry == nullptr)
        return nullptr;
    float4* block = entry->m_func->readFromMemory(source, size);
    if (block != nullptr)
        Logger::getInstance()->print(LOG_IO, "Texture Loaded from data.\n");
    return block;
}

bool ImageIo::write(const char* path, const float4* pixels, const int2& size)
{
    if (path == nullptr)
        return false;
    const Entry* entry = find(finalSuffix(path).c_str());
    if (entry == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "Unsupported file format (%s)\n", path);
        return false;
    }
    const bool written = entry->m_func->write(path, pixels, size);
    if (written)
        Logger::getInstance()->print(LOG_IO, "Texture Written (%s)\n", path);
    else
        Logger::getInstance()->print(LOG_ERROR, "Texture Not Written (%s)\n", path);
    return written;
}

std::vector<u8> ImageIo::toRgb8(const float4* pixels, const int2& size)
{
    std::vector<u8> rgb;
    if (pixels == nullptr || size.x <= 0 || size.y <= 0)
        return rgb;
    const u64 count = static_cast<u64>(size.x) * static_cast<u64>(size.y);
    rgb.resize(3 * count);
    for (u64 i = 0; i < count; ++i)
    {
        for (int c = 0; c < 3; ++c)
        {
            // Truncation turns 0.5 x 255 = 127.5 into 127. The range is tested before the cast
            // because converting a float outside the u8 range is undefined; 1.7 gives 255 and -0.2
            // gives 0.
            const float v = std::trunc(pixels[i][c] * 255.f);
            // NaN fails both comparisons and becomes 0.
            rgb[3 * i + c] = v >= 255.f ? u8(255) : (v > 0.f ? static_cast<u8>(v) : u8(0));
        }
    }
    return rgb;
}
}  // namespace Orvell
