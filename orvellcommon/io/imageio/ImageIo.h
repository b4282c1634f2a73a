#pragma once
// The process-wide registry of image readers and writers. A reader/writer object is registered
// under a file extension (with its dot, lower case: ".png"); reading and writing pick the entry
// whose extension equals the lower-cased final suffix of the path.
//
// Image block: width x height float4 texels (red, green, blue, alpha), row 0 first as stored in
// the file, allocated with new[] and owned by the caller, who releases it with delete[].

#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <istream>
#include <string>
#include <vector>

namespace Orvell
{
// A stateless reader and writer of one family of files.
class ImageIoFuncBase : public ReferencedObject
{
public:
    ~ImageIoFuncBase() noexcept(false) override = default;

    // Reads the file; returns a new image block or null. What `size` means depends on the reader
    // (the image size it writes for images, the size wanted for IES profiles).
    virtual float4* read(const char* path, int2* size) = 0;
    // The same from a stream positioned at the data.
    virtual float4* readFromMemory(std::istream& source, int2* size) = 0;
    // Writes size.x x size.y texels; true only when the file was written.
    virtual bool write(const char* path, const float4* pixels, const int2& size) = 0;
};

class ImageIo : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(ImageIo)

    // Longest extension text an entry holds (dot included).
    static constexpr int EXTENSION_SIZE = 32;

    struct Entry
    {
        ImageIoFuncBase* m_func;          // one counted reference
        char m_extension[EXTENSION_SIZE];  // own copy, zero-terminated
    };

    // The process-wide instance, created on first use without a counted reference.
    static ImageIo* getInstance();
    // Creates the instance, or adds a reference when it exists (engine start-up).
    static void acquireInstance();
    // Releases one reference; the instance is forgotten when that release destroyed it.
    static void releaseInstance();

    ImageIo();
    ~ImageIo() noexcept(false) override;
    ImageIo(const ImageIo&) = delete;
    ImageIo& operator=(const ImageIo&) = delete;

    // Adds a reference to `func` and registers it under `extension`; an entry with the same text
    // is replaced in place (its old reader loses one reference). False, with nothing changed, for
    // a null reader or an extension that is empty, lacks its leading dot or is too long.
    bool registerFunc(const char* extension, ImageIoFuncBase* func);

    // Reads with the entry of the path's lower-cased final suffix. Null when no entry matches or
    // the reader fails. ".cube" tables are not images and are refused here.
    float4* read(const char* path, int2* size);
    // Reads with the entry whose extension equals `type` exactly (".ies").
    float4* readFromMemory(std::istream& source, const char* type, int2* size);
    // Writes with the entry of the path's lower-cased final suffix; true when the file was written.
    bool write(const char* path, const float4* pixels, const int2& size);

    // The lower-cased final suffix of a path (".png" of "dir.x/TEX.PNG"), empty when the file name
    // has none.
    static std::string finalSuffix(const char* path);

    // 8-bit RGB of the texels, texel by texel: clamp(trunc(v x 255), 0, 255), NaN as 0, alpha dropped.
    static std::vector<u8> toRgb8(const float4* pixels, const int2& size);

    u32 getNumEntries() const { return static_cast<u32>(m_entries.getSize()); }
    const Entry& getEntry(u32 i) const { return m_entries[i]; }

private:
    const Entry* find(const char* extension) const;

    Array<Entry, 128, MemCheckAllocator> m_entries;
};
}  // namespace Orvell
