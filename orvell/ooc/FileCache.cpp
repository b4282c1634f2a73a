/*
 * Caches fixed-size lines of texture data in sets of N_WAYS lines, each line described by one
 * header word that names its file, its line number and the pass that stamped it. init sets line
 * size and capacity and must run before any line can be found; add and setTextures then lay the
 * files end to end and pass their data to store. fetch turns a file index and byte offset into a
 * pointer by loading, checking and advancing the pass stamp. File indexes are positions in a list,
 * so removing a file renumbers the later ones and empties the headers. Names come from a
 * process-wide registry with its own lock; the cache's other state is not locked here.
 */
#include <orvell/ooc/FileCache.h>

#include <orvell/texture/TextureBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <random>

namespace Orvell
{
namespace
{
// Process-wide identifiers of textures for their cache file names. The first one is drawn at
// random so that two runs sharing a storage directory do not pick the same names.
struct FileNameRegistry
{
    // Guards both m_ids and m_next; hold it for any access to either.
    std::mutex m_lock;
    std::map<const TextureBase*, u64> m_ids;
    u64 m_next = 0;

    FileNameRegistry()
    {
        std::random_device rd;
        // The mask keeps bits 16 to 47, so the start is a multiple of 65536. A run can therefore
        // name 65536 textures before it reaches the next possible start of another run.
        m_next = ((u64(rd()) << 16) ^ u64(rd())) & 0x0000FFFFFFFF0000ull;
        if (m_next == 0)
            m_next = 0x10000;
    }
};

FileNameRegistry& fileNames()
{
    // Allocated once and never deleted, so textures destroyed during program exit can still reach
    // the registry.
    static FileNameRegistry* registry = new FileNameRegistry();
    return *registry;
}

// Forgets a texture's identifier when the texture goes away (or leaves its texture system), so
// that a later texture at the same address never inherits its name and file.
class ForgetFileName : public CallbackBase
{
public:
    void invoke(TextureBase* texture) override { FileCache::forgetFileName(texture); }
};

ForgetFileName& forgetter()
{
    // One callback object serves all textures, since invoke receives the texture concerned. It is
    // never deleted because textures keep referring to it.
    static ForgetFileName* callback = new ForgetFileName();
    return *callback;
}
}  // namespace

FileCache::FileCache() = default;

FileCache::~FileCache()
{
    Logger::getInstance()->print(LOG_IO, "FileCache: %3.2f%% used\n", getUsage());
}

void FileCache::remove(TextureBase* texture)
{
    // An index of -1 marks a texture that has no file here.
    if (texture != nullptr && texture->getFileCacheIdx() != -1)
        closeGap(u32(texture->getFileCacheIdx()));
}

bool FileCache::holdsCopy(u32 /*index*/) const
{
    // This version keeps no copies, so the answer is the same for any index.
    return false;
}

// Removes one file from the layout and moves the later ones down. With offsets 0, 100, 250 and a
// total of 400, removing index 1 frees 150 bytes and leaves offsets 0, 100 and a total of 250.
// Returns false for an index out of range, with nothing changed.
bool FileCache::closeGap(u32 index)
{
    if (u64(index) >= m_fileOffsets.size())
        return false;
    // The last file has no successor, so its end is the total size.
    const u64 end = u64(index) + 1 < m_fileOffsets.size() ? m_fileOffsets[index + 1] : m_totalSize;
    const u64 size = end - std::min(end, m_fileOffsets[index]);
    m_fileOffsets.erase(m_fileOffsets.begin() + index);
    // The values are unsigned; taking the minimum stops a subtraction at 0 where it would
    // otherwise wrap.
    for (u64 k = index; k < m_fileOffsets.size(); ++k)
        m_fileOffsets[k] -= std::min(size, m_fileOffsets[k]);
    m_totalSize -= std::min(size, m_totalSize);
    if (u64(index) < m_holders.size())
        m_holders.erase(m_holders.begin() + index);
    for (u64 k = index; k < m_holders.size(); ++k)
    {
        TextureBase* holder = m_holders[k];
        // After the erase, slot k holds the texture that was at k + 1. Its index is lowered only
        // if it still says k + 1, so a texture that has since been given another index is left
        // alone.
        if (holder != nullptr && holder->getFileCacheIdx() == s32(k + 1))
            holder->setFileCacheIdx(s32(k));
    }
    // Header words name files by index, and the later files have just moved.
    clearHeaders();
    return true;
}

// add only makes an empty holder slot, so call this after it. Without a holder, closeGap cannot
// correct the texture's index when an earlier file goes.
void FileCache::setHolder(u32 index, TextureBase* texture)
{
    if (u64(index) < m_holders.size())
        m_holders[index] = texture;
}

void FileCache::readFile(u32 /*index*/, void* /*dst*/, u32 /*fileSize*/)
{
}

void FileCache::init(u64 cacheSize, const char* storagePath, u64 lineSize)
{
    OV_ASSERT(storagePath != nullptr, "no storage path", 14);
    Logger::getInstance()->print(LOG_IO, "FileCache: %3.1fMB%% allocated\n", float(cacheSize) / 1024.f / 1024.f);
    OV_ASSERT(lineSize > 0 && lineSize <= 0x10000000ull, "bad cache line size", 4);
    // Rounds up to a multiple of 16: 100 becomes 112. The upper limit checked above is itself a
    // multiple of 16, so the result fits 32 bits.
    m_cacheLineSize = u32((lineSize / 16 + (lineSize % 16 != 0 ? 1 : 0)) * 16);
    OV_ASSERT(std::strlen(storagePath) < STORAGE_PATH_SIZE, "storage path too long", 4);
    std::strcpy(m_storagePath, storagePath);

    if (storagePath[0] != '\0')
    {
        // One level, private to the user; an existing directory is fine.
        ::mkdir(storagePath, 0700);
        std::error_code ec;
        if (!std::filesystem::is_directory(storagePath, ec))
            assertFailed(__FILE__, __LINE__, "std::experimental::filesystem::is_directory(storagePath) == true",
                         "storage path doesn't exist", 4);
        // Line data of the user's textures is kept here: only a directory of the user's own that
        // nobody else may write to is used.
        struct stat st;
        // Only the write bits of group and others are tested: mode 0755 passes, 0775 does not.
        const bool privateDir = ::stat(storagePath, &st) == 0 && st.st_uid == ::geteuid() &&
                                (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
        OV_ASSERT(privateDir, "storage path is not a private directory of the user", 4);
    }

    // Rounds up, so the capacity may exceed the request: 1000 bytes in lines of 112 give 9 lines,
    // or 1008 bytes.
    const u64 lines = cacheSize / m_cacheLineSize + (cacheSize % m_cacheLineSize != 0 ? 1 : 0);
    // Fewer than four lines make no set, and every lookup would divide by zero.
    OV_ASSERT(lines >= N_WAYS, "cache smaller than one set", 4);
    m_cacheSize = lines * m_cacheLineSize;
    m_headerTable.assign(lines, 0);
}

u32 FileCache::add(TextureBase* texture)
{
    OV_ASSERT(texture != nullptr, "no texture", 14);
    // Byte offsets inside a file are 32-bit.
    OV_ASSERT(texture->getDataSize() <= 0xFFFFFFFFull, "texture data larger than 4 GiB", 4);
    const u32 index = u32(m_fileOffsets.size());
    // A placeholder reserves the index before store runs; the real offset is filled in afterwards.
    m_fileOffsets.push_back(0);
    m_holders.resize(m_fileOffsets.size(), nullptr);
    const u32 size = u32(texture->getDataSize());
    const std::string name = fileNameOf(texture);
    // Only a texture without a file index hands over its data. One that already has an index
    // passes that index with a null pointer and size 0.
    if (texture->getFileCacheIdx() == -1)
        store(index, name.c_str(), texture->getData(), size);
    else
        store(u32(texture->getFileCacheIdx()), name.c_str(), nullptr, 0);
    m_fileOffsets[index] = m_totalSize;
    m_totalSize += size;
    return index;
}

void FileCache::setTextures(TextureBase** textures, int count)
{
    OV_ASSERT(count >= 0 && (count == 0 || textures != nullptr), "bad texture list", 4);
    m_fileOffsets.clear();
    m_holders.clear();
    m_totalSize = 0;
    // Indexes start again at 0, so header words left from the previous list would match the wrong
    // files.
    clearHeaders();
    for (int i = 0; i < count; ++i)
        add(textures[i]);
    Logger::getInstance()->print(LOG_IO, "TotalFileSize: %3.2fMB\n", float(m_totalSize) / 1024.f / 1024.f);
}

void FileCache::clearHeaders()
{
    // Zero means an empty line; getHeader always sets bit 63, so a word in use is never zero.
    std::fill(m_headerTable.begin(), m_headerTable.end(), 0);
}

// Spreads nearby keys over the sets. Each step is reversible modulo 2^64 (the multipliers are
// odd), so different inputs never give the same result.
u64 FileCache::mixBits(u64 v)
{
    v ^= v >> 31;
    v *= 0x7fb5d329728ea185ull;
    v ^= v >> 27;
    v *= 0x81dadef4bc2dd44dull;
    v ^= v >> 33;
    return v;
}

void FileCache::getCacheLine(u64 fileIdx, u64 offset, u64* set, u64* offsetInLine) const
{
    const u64 i = offset / m_cacheLineSize;
    *set = (mixBits(fileIdx | (i << 32)) + i) % getNumSets();
    *offsetInLine = offset % m_cacheLineSize;
}

u64 FileCache::getHeader(u64 fileIdx, u64 offset) const
{
    return (u64(1) << 63) | (((offset / m_cacheLineSize) & 0x0FFFFFFFull) << 36) | ((fileIdx & 0x0FFFFFFFull) << 8) |
           u64(m_passStamp);
}

// Orders stamps across their wrap-around; a smaller result means an older line. Stamps above the
// current one date from before the wrap and stay as they are, the others gain 255. With the
// current stamp at 10, stamp 200 gives 200, 9 gives 264 and 10 gives 265.
u32 FileCache::getAge(u64 header) const
{
    const u32 s = u32(header & 0xFF);
    return s > m_passStamp ? s : s + 255;
}

u32 FileCache::isAvailable(const Request& request) const
{
    if (getNumSets() == 0)
        return NO_SLOT;
    u64 set, inLine;
    getCacheLine(request.m_fileIdx, request.m_offset, &set, &inLine);
    const u64 wanted = getHeader(request.m_fileIdx, request.m_offset);
    for (u32 way = 0; way < N_WAYS; ++way)
    {
        const u64 slot = set * N_WAYS + way;
        // The result is where the line begins in the cache data; fetch adds the position inside
        // the line.
        if (isSameHeader(m_headerTable[slot], wanted))
            return u32(getCacheLineOffset(slot));
    }
    return NO_SLOT;
}

// Picks the slot a missing line should go into: the first empty way, or else the oldest. NO_SLOT
// means that there are no sets, that the line is already present, or that all ways were stamped in
// the current pass.
u32 FileCache::findLineSlot(const Request& request) const
{
    if (getNumSets() == 0)
        return NO_SLOT;
    u64 set, inLine;
    getCacheLine(request.m_fileIdx, request.m_offset, &set, &inLine);
    const u64 wanted = getHeader(request.m_fileIdx, request.m_offset);
    int chosen = -1;
    for (u32 way = 0; way < N_WAYS; ++way)
    {
        const u64 word = m_headerTable[set * N_WAYS + way];
        if (isSameHeader(word, wanted))
            return NO_SLOT;
        if (word == 0)
        {
            chosen = int(way);
            break;
        }
    }
    if (chosen < 0)
    {
        // Starting from the age of the current stamp, the highest there is, with a strict
        // comparison keeps lines of this pass from being replaced.
        u32 best = getAge(m_passStamp);
        for (u32 way = 0; way < N_WAYS; ++way)
        {
            const u32 age = getAge(m_headerTable[set * N_WAYS + way]);
            if (age < best)
            {
                best = age;
                chosen = int(way);
            }
        }
    }
    return chosen < 0 ? NO_SLOT : u32(set * N_WAYS + u32(chosen));
}

u8* FileCache::fetch(u64 fileIdx, u64 offset)
{
    const Request request = {u32(fileIdx), u32(offset)};
    u32 result = NO_SLOT;
    // A line that cannot be read would never become available: the attempts are bounded.
    for (int attempt = 0; attempt < MAX_FETCH_ATTEMPTS && result == NO_SLOT; ++attempt)
    {
        loadLine(request);
        result = isAvailable(request);
        // Advancing makes lines stamped in this pass older, so a set that was full of current
        // lines has a replaceable one at the next attempt.
        advancePassStamp();
    }
    if (result == NO_SLOT || m_cacheData == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "FileCache: line %u of file %u could not be loaded\n",
                                     u32(offset / (m_cacheLineSize == 0 ? 1 : m_cacheLineSize)), u32(fileIdx));
        return nullptr;
    }
    // The pointer leads into the cache itself, so a later load that reuses the slot changes the
    // bytes behind it.
    return m_cacheData + result + (offset % m_cacheLineSize);
}

float FileCache::getUsage() const
{
    // Avoids dividing by zero when no capacity has been set.
    if (m_cacheLineSize == 0 || m_cacheSize == 0)
        return 0.f;
    const u64 lines = m_cacheSize / m_cacheLineSize;
    u64 used = 0;
    for (u64 i = 0; i < lines; ++i)
        used += m_headerTable[i] != 0 ? 1 : 0;
    return 100.f * float(used) / float(lines);
}

int FileCache::printOccupancy() const
{
    const u64 sets = getNumSets();
    for (u64 s = 0; s < sets; ++s)
    {
        for (u32 way = 0; way < N_WAYS; ++way)
            std::printf("%s ", m_headerTable[s * N_WAYS + way] != 0 ? "O" : "_");
        std::printf("\n");
    }
    return int(sets);
}

std::string FileCache::fileNameOf(const TextureBase* texture)
{
    FileNameRegistry& registry = fileNames();
    u64 id;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> guard(registry.m_lock);
        auto it = registry.m_ids.find(texture);
        if (it == registry.m_ids.end())
        {
            id = registry.m_next;
            // Wraps at 48 bits, which keeps each identifier within the twelve hex digits of the
            // name.
            registry.m_next = (registry.m_next + 1) & 0x0000FFFFFFFFFFFFull;
            registry.m_ids[texture] = id;
            fresh = true;
        }
        else
            id = it->second;
    }
    // Done once per registration and after the lock is released, because the callback leads to
    // forgetFileName, which takes the same non-recursive mutex.
    if (fresh)
        const_cast<TextureBase*>(texture)->addDeleteCallback(&forgetter());
    char name[16];
    // Twelve digits and the terminator fit the 16 bytes; identifier 0x10000 becomes
    // "000000010000".
    std::snprintf(name, sizeof(name), "%012llx", static_cast<unsigned long long>(id & 0x0000FFFFFFFFFFFFull));
    return name;
}

void FileCache::forgetFileName(const TextureBase* texture)
{
    FileNameRegistry& registry = fileNames();
    std::lock_guard<std::mutex> guard(registry.m_lock);
    // Erasing an unknown texture does nothing. The identifier is not handed back, so a new texture
    // at this address gets a fresh one.
    registry.m_ids.erase(texture);
}
}  // namespace Orvell
