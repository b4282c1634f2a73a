#pragma once
// The out-of-core cache whose files are the textures' own pixel memory: nothing is written, lines
// are copied out of that memory on demand. The memory belongs to the textures, which keep it in
// place while registered.

#include <orvell/ooc/FileCache.h>

#include <vector>

namespace Orvell
{
class FileCacheMem : public FileCache
{
public:
    FileCacheMem() = default;
    ~FileCacheMem() override = default;

    // The name is not used; a registration without data records an empty file.
    void store(u32 index, const char* name, const void* data, u64 size) override;
    // A line of an unknown or empty file, or past a file's end, is not placed (false).
    bool loadLine(const Request& request) override;
    // Lines of consecutive requests for one file are copied together; lines that lie outside
    // their file are not served.
    int requestLines(const Request* requests, int count, u32* slotsOut, u8* lineArea, u64* headersOut) override;

    // Forgets the texture's memory (see FileCache::remove), so that a texture that goes away is
    // never read again.
    void remove(TextureBase* texture) override;

    bool hasFile(u32 index) const override { return getFileData(index) != nullptr; }

    const u8* getFileData(u32 index) const { return index < m_fileData.size() ? m_fileData[index] : nullptr; }
    u32 getFileSize(u32 index) const { return index < m_fileSizes.size() ? m_fileSizes[index] : 0; }

private:
    // True when the line starting at lineStart lies inside file index.
    bool hasLine(u32 index, u32 lineStart) const
    {
        return index < m_fileData.size() && m_fileData[index] != nullptr && lineStart < m_fileSizes[index];
    }

    std::vector<const u8*> m_fileData;
    std::vector<u32> m_fileSizes;
};
}  // namespace Orvell
