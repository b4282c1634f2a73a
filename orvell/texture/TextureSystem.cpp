/*
 * Keeps the list of a scene's textures, loads image files into it and saves or restores it as a
 * stream. Lookup, loading, removal and reading all work on m_textures, whose positions are the
 * indices handed out, so code that takes an index away also calls indicesChanged. The registry
 * holds one reference per entry, taken by addTexture or inherited from creation in loadTexture and
 * read. In out-of-core mode attach moves texels into the file cache, and getTextureData then hands
 * out temporary copies that freeTextureData takes back.
 */
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureBc.h>
#include <orvell/texture/TextureCreate.h>
#include <orvell/texture/TextureSystem.h>

#include <orvell/ooc/FileCache.h>
#include <orvell/orvell/Api.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/PathManager.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace Orvell
{
namespace
{
// Reads an image file, chosen by its lower-cased extension, as RGBA float pixels (8-bit
// channels divided by 255). False when no reader handles the file or the file cannot be read.
bool readImageRgba(const char* path, std::vector<float>* pixels, int2* res)
{
    // Lower-casing affects the choice of reader; the file is opened with the path as given.
    std::string lower(path);
    for (char& c : lower)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    const std::string::size_type dot = lower.rfind('.');
    if (dot == std::string::npos)
        return false;
    const auto format = ImageDecode::FormatForExtension(lower.substr(dot));
    if (!format)
        return false;
    ImageDecode::Result result = ImageDecode::DecodeFile(path, *format);
    if (!result.ok())
    {
        Logger::getInstance()->print(LOG_ERROR, "Texture not loaded (%s): %s\n", path,
                                     ImageDecode::ErrorText(result.error));
        return false;
    }
    const ImageDecode::Image& image = result.image;
    const u64 n = u64(image.width) * u64(image.height);
    const u32 ch = image.channels;
    pixels->assign(n * 4, 0.f);
    for (u64 k = 0; k < n; ++k)
    {
        // Channels the image lacks keep these defaults, so an RGB image becomes opaque.
        float v[4] = {0.f, 0.f, 0.f, 1.f};
        for (u32 c = 0; c < ch && c < 4; ++c)
        {
            if (image.type == ImageDecode::ComponentType::Float32)
            {
                float f;
                // The texel buffer is addressed in bytes, so the float is copied out rather than
                // read through a cast pointer, which could be misaligned.
                std::memcpy(&f, image.texels.get() + (k * ch + c) * 4, 4);
                v[c] = f;
            }
            else
            {
                v[c] = float(image.texels[k * ch + c]) / 255.f;
            }
        }
        // Gray images repeat their value into green and blue.
        if (ch < 3)
        {
            // Alpha has to be taken from v[1] before the next line overwrites it: gray 0.5 with
            // alpha 0.25 becomes (0.5, 0.5, 0.5, 0.25).
            v[3] = ch == 2 ? v[1] : 1.f;
            v[1] = v[2] = v[0];
        }
        std::memcpy(&(*pixels)[k * 4], v, sizeof(v));
    }
    *res = make_int2(int(image.width), int(image.height));
    Logger::getInstance()->print(LOG_IO, "Texture Loaded (%s)\n", path);
    return true;
}

const char* typeName(s32 type)
{
    // Indexed by the type code, so the order must follow the TYPE_* values.
    static const char* const names[] = {"F32", "F16", "  8", "8BC", " R8", "R16"};
    return TextureBase::isValidType(type) ? names[type] : "?";
}

// Reports a type code that read cannot handle, then raises code 5. Callers rely on it not
// returning.
[[noreturn]] void notImplemented(s32 code)
{
    Logger::getInstance()->print(LOG_ERROR, "Texture format not found %d\n", code);
    assertFailed(__FILE__, __LINE__, "0", "not implemented", 5);
}
}  // namespace

DefaultTextureSystem::~DefaultTextureSystem()
{
    clear();
}

// The caller keeps its own reference; the registry takes a separate one.
s32 DefaultTextureSystem::addTexture(TextureBase* texture)
{
    OV_ASSERT(texture != nullptr, "no texture", 1);
    const s64 idx = m_textures.find(texture);
    if (idx >= 0)
        return s32(idx);
    // Attached before it is listed, so an exception that escapes attach leaves the registry
    // unchanged.
    attach(texture);
    m_textures.pushBack(texture);
    texture->addRef();
    return s32(m_textures.getSize() - 1);
}

// Does nothing outside out-of-core mode. A failure the cache reports as an Exception is absorbed,
// and other exceptions go to the caller.
void DefaultTextureSystem::attach(TextureBase* texture)
{
    if (!inOocMode())
        return;
    try
    {
        texture->setFileCache(m_fileCache.get());
    }
    catch (const Exception&)
    {
        // Logged; the texture stays resident and is read from memory.
    }
}

// Compares against the current m_fileCache, so it has to run before that pointer is replaced.
// Textures held by a different cache are left alone, and no index changes.
void DefaultTextureSystem::detachAll()
{
    for (u64 i = 0; i < m_textures.getSize(); ++i)
    {
        if (m_textures[i]->getFileCache() != nullptr && m_textures[i]->getFileCache() == m_fileCache.get())
            m_textures[i]->setFileCache(nullptr);
    }
}

s32 DefaultTextureSystem::addTextureRef(TextureBase* texture)
{
    OV_ASSERT(texture != nullptr, "no texture", 1);
    const s64 idx = m_textures.find(texture);
    if (idx >= 0)
    {
        texture->addRef();
        return s32(idx);
    }
    // addTexture takes the reference for a new entry, so either way one call adds exactly one
    // reference, to be given back with releaseTexture.
    return addTexture(texture);
}

void DefaultTextureSystem::releaseTexture(TextureBase* texture)
{
    if (texture == nullptr || m_textures.find(texture) < 0)
        return;
    // The count covers every holder, not just the registry. With 3 references, two calls bring it
    // down to 1 and the third removes the texture, so the last reference goes through
    // removeTexture with its callbacks and index update.
    if (texture->getRefCount() > 1)
        texture->release();
    else
        removeTexture(texture);
}

TextureBase* DefaultTextureSystem::loadTexture(const char* path)
{
    if (path == nullptr)
        return nullptr;
    // Matched on the path as passed in, the same string that setName stores below, so a second
    // request for it does not read the file again.
    const s32 found = findTexture(path);
    if (found >= 0)
        return m_textures[u64(found)];

    std::string resolved;
    if (!PathManager::getInstance()->findFile(path, &resolved))
        return nullptr;
    std::vector<float> pixels;
    int2 res;
    if (!readImageRgba(resolved.c_str(), &pixels, &res))
        return nullptr;

    const bool hdr = std::strstr(path, ".exr") != nullptr || std::strstr(path, ".hdr") != nullptr ||
                     std::strstr(path, ".tif") != nullptr;
    // The extension decides between the two configured formats; pixels arrive as four floats in
    // both cases.
    const s32 format = hdr ? getTextureFormatHdr() : getTextureFormatLdr();
    int status = 0;
    TextureBase* texture = createTextureFromF32(format, pixels.data(), res, 4, &status);
    // A texture can be returned along with an error bit, so it has to be released here before
    // giving up.
    if (texture == nullptr || status != 0)
    {
        if (texture != nullptr)
            texture->release();
        return nullptr;
    }
    texture->setName(path);
    try
    {
        // attach absorbs the cache's own errors; for anything else the texture is not yet
        // registered and would leak without this release.
        attach(texture);
    }
    catch (...)
    {
        texture->release();
        throw;
    }
    // No addRef here: the reference from creation becomes the registry's, and the returned pointer
    // carries none for the caller. Appending moves no index, so the version stays.
    m_textures.pushBack(texture);
    return texture;
}

// Compares names in index order and returns the first exact, case-sensitive match, or -1.
s32 DefaultTextureSystem::findTexture(const char* name) const
{
    if (name == nullptr)
        return -1;
    for (u64 i = 0; i < m_textures.getSize(); ++i)
    {
        if (std::strcmp(m_textures[i]->getName(), name) == 0)
            return s32(i);
    }
    return -1;
}

s32 DefaultTextureSystem::getTextureIndex(const TextureBase* texture) const
{
    // The cast just fits the element type that find expects. An unregistered texture gives a
    // negative result.
    return s32(m_textures.find(const_cast<TextureBase*>(texture)));
}

void DefaultTextureSystem::removeTexture(TextureBase* texture)
{
    const s64 idx = m_textures.find(texture);
    if (idx < 0)
        return;
    // Callbacks run while the texture is still registered, so they can still look up its index.
    texture->invokeDeleteCallbacks();
    // The cache closes the gap: every texture attached after this one takes the next lower index
    // (by cache index, which after earlier removals no longer follows the registry's order).
    if (m_fileCache != nullptr && texture->getFileCache() == m_fileCache.get())
        texture->setFileCache(nullptr);
    // With entries A, B, C, D, removing B leaves A, D, C: only D's index changes.
    m_textures.removeAt(u64(idx));
    indicesChanged();
    // Comes last because it may destroy the texture.
    texture->release();
}

TextureBase* DefaultTextureSystem::getTexture(s32 index) const
{
    // Accepts the -1 of a failed findTexture and returns null for it.
    if (index < 0 || u64(index) >= m_textures.getSize())
        return nullptr;
    return m_textures[u64(index)];
}

TextureSystemBase::IteratorBase* DefaultTextureSystem::begin()
{
    return new TextureArrayIterator(&m_textures, 0);
}

TextureSystemBase::IteratorBase* DefaultTextureSystem::end()
{
    // The end position is fixed when this is called, whereas isValid compares with the array's
    // current size.
    return new TextureArrayIterator(&m_textures, s32(m_textures.getSize()));
}

void DefaultTextureSystem::clear()
{
    // Emptied first, so that a callback run by a texture's destruction sees a consistent registry.
    const u64 n = m_textures.getSize();
    // The pointers are copied out because clearing the array would lose them before they are
    // released.
    std::vector<TextureBase*> held(m_textures.begin(), m_textures.begin() + n);
    m_textures.clear();
    // Clearing an empty registry invalidates no index and leaves the version alone.
    if (n != 0)
        indicesChanged();
    for (TextureBase* texture : held)
    {
        // A texture that goes away leaves the cache by itself; one that others hold keeps its data.
        if (texture->getRefCount() > 0 && m_fileCache != nullptr && texture->getFileCache() == m_fileCache.get())
        {
            // One failing detach must not keep the remaining textures from being released, and the
            // destructor runs this code too, where an escaping exception would end the program.
            try
            {
                texture->setFileCache(nullptr);
            }
            catch (...)
            {
            }
        }
        texture->release();
    }
}

// Gives null for an unregistered texture, the resident pointer for one outside the cache, and
// otherwise a heap copy the caller must hand to freeTextureData.
const void* DefaultTextureSystem::getTextureData(const TextureBase* texture, bool* mustFree) const
{
    if (mustFree != nullptr)
        *mustFree = false;
    if (getTextureIndex(texture) < 0)
        return nullptr;
    if (!inOocMode() || texture->getFileCache() != m_fileCache.get())
        return texture->getData();
    const u64 size = texture->getDataSize();
    // At least one byte is requested, because malloc(0) may return null and would look like a
    // failure.
    void* block = std::malloc(size > 0 ? size : 1);
    OV_ASSERT(block != nullptr, "no memory for the texture data", 14);
    try
    {
        m_fileCache->readFile(u32(texture->getFileCacheIdx()), block, u32(size));
    }
    catch (...)
    {
        std::free(block);
        throw;
    }
    {
        // Recording the block is what lets freeTextureData tell a copy from resident data. The
        // lock covers the set alone, so the file read runs outside it.
        std::lock_guard<std::mutex> guard(m_dataLock);
        m_dataCopies.insert(block);
    }
    if (mustFree != nullptr)
        *mustFree = true;
    return block;
}

void DefaultTextureSystem::freeTextureData(const void* data) const
{
    {
        std::lock_guard<std::mutex> guard(m_dataLock);
        // Erasing under the lock lets exactly one call claim a block. A second call, or a resident
        // pointer, erases nothing and returns without freeing.
        if (m_dataCopies.erase(data) == 0)
            return;
    }
    std::free(const_cast<void*>(data));
}

void DefaultTextureSystem::write(StreamBase* stream) const
{
    const s32 count = s32(m_textures.getSize());
    stream->write(&count, sizeof(count));
    for (u64 i = 0; i < m_textures.getSize(); ++i)
    {
        const TextureBase* texture = m_textures[i];
        const s32 type = texture->getType();
        OV_ASSERT(type == TextureBase::TYPE_RGBA32F || type == TextureBase::TYPE_RGBA8 || type == TextureBase::TYPE_R8 ||
                      type == TextureBase::TYPE_RGBA8_BC || type == TextureBase::TYPE_RGBA16F ||
                      type == TextureBase::TYPE_R16F,
                  4);
        // The address serves purely as an identity: read returns it so that references stored
        // elsewhere can be matched to the rebuilt textures.
        const u64 key = reinterpret_cast<u64>(texture);
        stream->write(&type, sizeof(type));
        stream->write(&key, sizeof(key));
        texture->write(stream);
    }
}

void DefaultTextureSystem::read(StreamBase* stream, s32 version, Array<u64, 0>* keys)
{
    s32 count = 0;
    stream->read(&count, sizeof(count));
    OV_ASSERT(count >= 0, "stored texture count out of range", 5);

    // Everything is built in these two vectors, so a failure halfway leaves the current registry
    // untouched.
    std::vector<TextureBase*> built;
    std::vector<u64> builtKeys;
    try
    {
        for (s32 i = 0; i < count; ++i)
        {
            s32 type = 0;
            stream->read(&type, sizeof(type));
            if (version == 0)
            {
                // Version 0 records used other codes: a stored 4 means RGBA8_BC and 5 means
                // RGBA16F. Code 3 has no counterpart and is rejected.
                switch (type)
                {
                    case 0: type = TextureBase::TYPE_RGBA32F; break;
                    case 1: type = TextureBase::TYPE_RGBA8; break;
                    case 2: type = TextureBase::TYPE_R8; break;
                    case 4: type = TextureBase::TYPE_RGBA8_BC; break;
                    case 5: type = TextureBase::TYPE_RGBA16F; break;
                    default: notImplemented(type);
                }
            }
            TextureBase* t = createTextureOfType(type);
            if (t == nullptr)
                notImplemented(type);
            // Stored before its body is read, so the handler below also releases a texture whose
            // read throws.
            built.push_back(t);
            u64 key = 0;
            stream->read(&key, sizeof(key));
            builtKeys.push_back(key);
            t->read(stream, version);
            Logger::getInstance()->print(LOG_TEX, "Format %s: %d x %d\n", typeName(type), t->getRes().x,
                                         t->getRes().y);
        }
    }
    catch (...)
    {
        for (TextureBase* t : built)
            t->release();
        throw;
    }

    // From here the whole record has been read, and the old entries can go.
    clear();
    for (TextureBase* t : built)
        m_textures.pushBack(t);
    // clear may already have raised the version, so one read can advance it by two; compare
    // versions for equality, not by difference.
    indicesChanged();
    // Attaching starts once all textures are listed and runs in index order. Each keeps its
    // creation reference as the registry's.
    for (TextureBase* t : built)
        attach(t);
    if (keys != nullptr)
    {
        // Earlier contents are dropped, so keys[i] belongs to the texture at index i.
        keys->clear();
        for (u64 key : builtKeys)
            keys->pushBack(key);
    }
}
}  // namespace Orvell
