/*
 * Serves cache lines straight from pixel memory it does not own: store records a pointer and a
 * length per file index, and loadLine or requestLines copies from there later. The two per-file
 * vectors grow and shrink together, so one bounds check covers both. loadLine fills the cache's
 * own memory, while requestLines packs lines into the caller's buffer; both mark a line resident
 * through its word in m_headerTable.
 */
#include <orvell/ooc/FileCacheMem.h>

#include <orvell/texture/TextureBase.h>
#include <orvellcommon/base/Assert.h>

#include <algorithm>
#include <cstring>

namespace Orvell
{
void FileCacheMem::store(u32 index, const char* /*name*/, const void* data, u64 size)
{
    OV_ASSERT(index < 0x10000000u, "file index out of range", 4);
    OV_ASSERT(size <= 0xFFFFFFFFull, "file larger than 4 GiB", 4);
    if (m_fileData.size() <= index)
    {
        // Indices skipped over get null and 0, which hasLine rejects.
        m_fileData.resize(u64(index) + 1, nullptr);
        m_fileSizes.resize(u64(index) + 1, 0);
    }
    m_fileData[index] = data != nullptr ? static_cast<const u8*>(data) : nullptr;
    m_fileSizes[index] = data != nullptr ? u32(size) : 0;
}

void FileCacheMem::remove(TextureBase* texture)
{
    if (texture == nullptr || texture->getFileCacheIdx() == -1)
        return;
    const u32 i = u32(texture->getFileCacheIdx());
    if (u64(i) < m_fileData.size())
    {
        // Later files move down one index, 3 becoming 2, in both vectors alike.
        m_fileData.erase(m_fileData.begin() + i);
        m_fileSizes.erase(m_fileSizes.begin() + i);
    }
    closeGap(i);
}

bool FileCacheMem::loadLine(const Request& request)
{
    const u32 f = request.m_fileIdx;
    const u32 lineStart = request.m_offset - request.m_offset % m_cacheLineSize;
    // Must precede the size subtraction below, which would wrap for a line past the end.
    if (!hasLine(f, lineStart) || m_cacheData == nullptr)
        return false;
    const u32 slot = findLineSlot(request);
    if (slot == NO_SLOT)
        return false;
    // With 512-byte lines, offset 2600 of a 3000-byte file gives lineStart 2560 and n 440.
    const u32 n = std::min(m_cacheLineSize, m_fileSizes[f] - lineStart);
    std::memcpy(m_cacheData + getCacheLineOffset(slot), m_fileData[f] + lineStart, n);
    m_headerTable[slot] = getHeader(f, request.m_offset);
    return true;
}

int FileCacheMem::requestLines(const Request* requests, int count, u32* slotsOut, u8* lineArea, u64* headersOut)
{
    struct Pending
    {
        u32 m_slot;
        u32 m_lineStart;
    };
    std::vector<Pending> pending;
    int served = 0;
    int headers = 0;
    const u32 L = m_cacheLineSize;
    Request prev = {0xFFFFFFFFu, 0xFFFFFFFFu};

    auto flush = [&](u32 file) {
        for (const Pending& p : pending)
        {
            const u32 n = std::min(L, m_fileSizes[file] - p.m_lineStart);
            // served runs on across files, so entry k of lineArea, slotsOut and headersOut
            // describes the same line.
            std::memcpy(lineArea + u64(served) * L, m_fileData[file] + p.m_lineStart, n);
            slotsOut[served] = p.m_slot;
            ++served;
        }
        pending.clear();
    };

    for (int j = 0; j < count; ++j)
    {
        const Request& r = requests[j];
        if (r.m_fileIdx != prev.m_fileIdx)
            flush(prev.m_fileIdx);
        const u32 lineStart = r.m_offset - r.m_offset % L;
        const u32 slot = hasLine(r.m_fileIdx, lineStart) ? findLineSlot(r) : NO_SLOT;
        if (slot != NO_SLOT)
        {
            pending.push_back({slot, lineStart});
            const u64 h = getHeader(r.m_fileIdx, r.m_offset);
            // Set before the bytes are copied, so a repeat later in the batch counts as resident
            // and is skipped.
            m_headerTable[slot] = h;
            headersOut[headers++] = h;
        }
        prev = r;
    }
    // No change of file follows the last group, so it is copied here.
    flush(prev.m_fileIdx);
    return served;
}
}  // namespace Orvell
