#pragma once
// The out-of-core texture cache: every registered texture is a "file" (its pixel bytes), cut
// into lines of a fixed size; a bounded number of lines is kept in a four-way set-associative
// arrangement, with one 64-bit header word per slot naming the line it holds.
//
// Header word: bit 63 valid, bits 36..63 the line number (28 bits), bits 8..35 the file index
// (28 bits), bits 0..7 the pass stamp at placement (ignored when two words are compared). The
// kernels (TextureOoc.cl) compute set indices and header words with the same formulas.
//
// FileCache is abstract: FileCacheDisk keeps each file on disk, FileCacheMem reads lines
// straight from the textures' own memory. Not thread-safe: one thread at a time per cache.

#include <orvellcommon/base/Types.h>

#include <string>
#include <vector>

namespace Orvell
{
class TextureBase;

// One wanted line: file index and any byte offset inside that line.
struct Request
{
    u32 m_fileIdx;
    u32 m_offset;
};
static_assert(sizeof(Request) == 8, "request layout");

class FileCache
{
public:
    static constexpr u32 N_WAYS = 4;
    static constexpr u32 STORAGE_PATH_SIZE = 516;
    static constexpr u32 NO_SLOT = 0xFFFFFFFFu;
    // fetch gives up (returns null) after this many attempts whose line loads all failed.
    static constexpr int MAX_FETCH_ATTEMPTS = 4;

    FileCache();
    virtual ~FileCache();
    FileCache(const FileCache&) = delete;
    FileCache& operator=(const FileCache&) = delete;

    // Records file `index` under `name`. data is null when the bytes are not passed again (the
    // texture was registered before).
    virtual void store(u32 index, const char* name, const void* data, u64 size) = 0;
    // Places the request's line in a slot and loads it into the cache memory. False when the line
    // is resident, its set has no way to evict, or its bytes could not be read (the slot then
    // stays as it was).
    virtual bool loadLine(const Request& request) = 0;
    // Serves a batch for the device mirror: for each request given a slot, in order, the slot
    // index, the L line bytes (at lineArea + k * L) and the new header word. Returns the count.
    virtual int requestLines(const Request* requests, int count, u32* slotsOut, u8* lineArea, u64* headersOut) = 0;
    // Forgets the file of an attached texture (its file-cache index): the files after it move
    // down one index, their offsets down by its size, the textures attached to them (setHolder)
    // take their new index, and every cached line is dropped (its header word may name a moved
    // file). A texture that is not attached (index -1) or an index past the registrations is
    // ignored. The base forgets nothing else.
    virtual void remove(TextureBase* texture);
    // Copies the whole file into dst.
    virtual void readFile(u32 index, void* dst, u32 fileSize);
    // True when the cache keeps a complete copy of file `index` of its own, so that the texture
    // may give up its memory. The base keeps none.
    virtual bool holdsCopy(u32 index) const;
    // True when file `index` can be read (a disk cache whose write failed has no file).
    virtual bool hasFile(u32 index) const { return holdsCopy(index); }

    // Once, right after construction: the capacity (rounded up to whole lines), the storage
    // directory (created when missing; may be empty) and the line size (rounded up to 16).
    void init(u64 cacheSize, const char* storagePath, u64 lineSize);
    // The cache memory of getCacheSize() bytes, owned by the caller.
    void setCacheData(u8* data) { m_cacheData = data; }

    // Registers one texture and returns the index of the registration.
    u32 add(TextureBase* texture);
    // Records the texture attached under registration `index` (the texture keeps the index as
    // its file-cache index); remove keeps that index current when earlier files go.
    void setHolder(u32 index, TextureBase* texture);
    TextureBase* getHolder(u32 index) const { return index < m_holders.size() ? m_holders[index] : nullptr; }
    // Registers a whole texture list afresh (every cached line is dropped).
    void setTextures(TextureBase** textures, int count);
    void clearHeaders();

    void getCacheLine(u64 fileIdx, u64 offset, u64* set, u64* offsetInLine) const;
    u64 getHeader(u64 fileIdx, u64 offset) const;
    static bool isSameHeader(u64 a, u64 b) { return (a & ~u64(0xFF)) == (b & ~u64(0xFF)); }
    // Eviction key of a header word: oldest stamps first, across the wrap from 255 to 0.
    u32 getAge(u64 header) const;
    u32 getPassStamp() const { return m_passStamp; }
    void advancePassStamp() { m_passStamp = (m_passStamp + 1) & 0xFF; }

    // The slot for the request's line, or NO_SLOT when the line is resident or nothing may be
    // evicted in its set.
    u32 findLineSlot(const Request& request) const;
    // Byte offset of the resident line in the cache memory, or NO_SLOT.
    u32 isAvailable(const Request& request) const;
    // Host read: loads the line when missing and returns the address of the wanted byte in the
    // cache memory (valid until another line takes the slot). Null when the line could not be
    // read (logged).
    u8* fetch(u64 fileIdx, u64 offset);

    u64 getCacheLineOffset(u64 slot) const { return slot * m_cacheLineSize; }
    u32 getCacheLineSize() const { return m_cacheLineSize; }
    u64& getHeaderEntry(u64 slot) { return m_headerTable[slot]; }
    // Percentage of slots in use.
    float getUsage() const;

    u64 getCacheSize() const { return m_cacheSize; }
    u8* getCacheData() const { return m_cacheData; }
    const u64* getHeaders() const { return m_headerTable.data(); }
    u64 getHeaderTableBytes() const { return m_headerTable.size() * sizeof(u64); }
    const std::vector<u64>& getFileOffsets() const { return m_fileOffsets; }
    u64 getTotalSize() const { return m_totalSize; }
    u64 getNumSets() const { return m_cacheLineSize == 0 ? 0 : (m_cacheSize / N_WAYS) / m_cacheLineSize; }
    static u32 getNumWays() { return N_WAYS; }
    const char* getStoragePath() const { return m_storagePath; }

    // Prints one line per set ("O" for a used way, "_" for an empty one); returns the set count.
    int printOccupancy() const;

    // The 64-bit mixer behind the set choice.
    static u64 mixBits(u64 v);
    // The file name of a texture: 12 lowercase hexadecimal digits of a process-wide identifier
    // given to the texture on first use (never its address).
    static std::string fileNameOf(const TextureBase* texture);
    // Forgets the identifier of a texture (the next use gives a new one).
    static void forgetFileName(const TextureBase* texture);

protected:
    // The bookkeeping part of remove for registration `index`: false when there is none.
    bool closeGap(u32 index);

    u32 m_cacheLineSize = 0;
    char m_storagePath[STORAGE_PATH_SIZE] = {};
    u64 m_cacheSize = 0;
    u8* m_cacheData = nullptr;
    std::vector<u64> m_headerTable;
    std::vector<u64> m_fileOffsets;
    u32 m_passStamp = 0;
    u64 m_totalSize = 0;
    // Per registration, the texture attached under it, or null.
    std::vector<TextureBase*> m_holders;
};
}  // namespace Orvell
