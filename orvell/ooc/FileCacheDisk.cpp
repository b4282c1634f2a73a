#include <orvell/ooc/FileCacheDisk.h>

#include <orvell/texture/TextureBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <xxhash.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace Orvell
{
namespace
{
// What this process wrote into a cache file: its length and a digest of each line.
struct FileRecord
{
    u64 m_size = 0;
    u32 m_lineSize = 0;
    std::vector<u64> m_lineDigests;
};

// The cache files written by this process, by path. Caches share them: a texture registered with
// one cache is found again by another that is given the same name without data.
struct FileRecords
{
    std::mutex m_lock;
    // Records never change once made; a new store of a path replaces its record.
    std::map<std::string, std::shared_ptr<const FileRecord>> m_files;
};

FileRecords& fileRecords()
{
    static FileRecords* records = new FileRecords();
    return *records;
}

// The record of a file this process wrote; null for any other file.
std::shared_ptr<const FileRecord> findRecord(const std::string& path)
{
    FileRecords& records = fileRecords();
    std::lock_guard<std::mutex> guard(records.m_lock);
    auto it = records.m_files.find(path);
    return it == records.m_files.end() ? nullptr : it->second;
}

bool isPlainName(const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    for (const char* c = name; *c != '\0'; ++c)
    {
        const bool ok = (*c >= '0' && *c <= '9') || (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z');
        if (!ok)
            return false;
    }
    return true;
}

bool writeAll(int fd, const u8* data, u64 size)
{
    while (size > 0)
    {
        const ssize_t n = ::write(fd, data, size > (u64(1) << 30) ? (size_t(1) << 30) : size_t(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= u64(n);
    }
    return true;
}

// Bytes read at offset, up to length (less at the end of the file); -1 on a failed read.
s64 readAt(int fd, void* dst, u32 length, u64 offset)
{
    u64 done = 0;
    while (done < length)
    {
        const ssize_t n = ::pread(fd, static_cast<u8*>(dst) + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        done += u64(n);
    }
    return s64(done);
}

// A read of `got` bytes at offset matches the record: the expected length and, for whole lines of
// the recorded size, the recorded digest.
bool matchesRecord(const FileRecord& record, u64 offset, u32 length, const void* data, s64 got)
{
    if (got < 0 || offset > record.m_size)
        return false;
    const u64 expected = std::min<u64>(length, record.m_size - offset);
    if (u64(got) != expected || expected == 0)
        return false;
    if (record.m_lineSize == length && offset % length == 0)
    {
        const u64 line = offset / length;
        if (line >= record.m_lineDigests.size() || XXH3_64bits(data, size_t(expected)) != record.m_lineDigests[line])
            return false;
    }
    return true;
}

int openForLines(const std::string& path, bool unbuffered)
{
    int flags = O_RDONLY | O_CLOEXEC | O_NOFOLLOW;
    if (unbuffered)
        flags |= O_DIRECT;
    return ::open(path.c_str(), flags);
}

const std::string kNoPath;
}  // namespace

const std::string& FileCacheDisk::getPath(u32 index) const
{
    return index < m_paths.size() ? m_paths[index] : kNoPath;
}

void FileCacheDisk::store(u32 index, const char* name, const void* data, u64 size)
{
    OV_ASSERT(index < 0x10000000u, "file index out of range", 4);
    if (m_paths.size() <= index)
        m_paths.resize(u64(index) + 1);
    m_paths[index].clear();

    // Files are named by the cache alone and lie directly in the storage directory.
    if (m_storagePath[0] == '\0' || !isPlainName(name))
    {
        Logger::getInstance()->print(LOG_ERROR, "FileCacheDisk: file %u not stored (no storage directory or bad name)\n",
                                     index);
        return;
    }
    const std::string path = std::string(m_storagePath) + "/" + name + ".ovdc";
    if (path.size() >= PATH_SIZE)
    {
        Logger::getInstance()->print(LOG_ERROR, "FileCacheDisk: path of file %u too long\n", index);
        return;
    }

    FileRecords& records = fileRecords();
    std::lock_guard<std::mutex> guard(records.m_lock);
    auto it = records.m_files.find(path);
    if (data == nullptr)
    {
        // Registered before: only a file this process wrote is used.
        if (it == records.m_files.end())
        {
            Logger::getInstance()->print(LOG_ERROR, "FileCacheDisk: %s is not a file of this cache\n", path.c_str());
            return;
        }
        m_paths[index] = path;
        return;
    }

    // Our own file is rewritten; any other file is never opened (exclusive creation).
    const bool ours = it != records.m_files.end();
    const int flags = O_WRONLY | O_CLOEXEC | O_NOFOLLOW | (ours ? O_TRUNC : (O_CREAT | O_EXCL));
    const int fd = ::open(path.c_str(), flags, 0600);
    bool ok = fd >= 0 && writeAll(fd, static_cast<const u8*>(data), size);
    if (fd >= 0)
        ok = (::close(fd) == 0) && ok;
    if (!ok)
    {
        if (ours)
            records.m_files.erase(it);
        Logger::getInstance()->print(LOG_ERROR, "FileCacheDisk: %s could not be written\n", path.c_str());
        return;
    }
    auto record = std::make_shared<FileRecord>();
    record->m_size = size;
    record->m_lineSize = m_cacheLineSize;
    if (m_cacheLineSize > 0)
    {
        const u64 lines = (size + m_cacheLineSize - 1) / m_cacheLineSize;
        record->m_lineDigests.resize(lines);
        for (u64 l = 0; l < lines; ++l)
        {
            const u64 start = l * m_cacheLineSize;
            record->m_lineDigests[l] = XXH3_64bits(static_cast<const u8*>(data) + start,
                                                   size_t(std::min<u64>(m_cacheLineSize, size - start)));
        }
    }
    records.m_files[path] = std::move(record);
    m_paths[index] = path;
}

bool FileCacheDisk::loadRanges(const std::string& path, Read* reads, int n, u32 length)
{
    for (int i = 0; i < n; ++i)
        reads[i].m_ok = false;
    const std::shared_ptr<const FileRecord> found = path.empty() ? nullptr : findRecord(path);
    if (found == nullptr)
        return false;
    const FileRecord& record = *found;

    // Unbuffered reads first; they need aligned offsets, lengths and destinations, and some file
    // systems refuse them altogether (then the buffered path, without a message).
    // Unbuffered reads want 4096-byte alignment on most Linux file systems; other ranges are read
    // buffered from the start.
    bool aligned = length % 4096 == 0;
    for (int i = 0; i < n && aligned; ++i)
        aligned = reads[i].m_offset % 4096 == 0 && reinterpret_cast<uintptr_t>(reads[i].m_destination) % 4096 == 0;
    bool fast = true;
    if (n < MAX_FAST_RANGES && aligned)
    {
        const int fd = openForLines(path, true);
        if (fd >= 0)
        {
            bool all = true;
            for (int i = 0; i < n && all; ++i)
            {
                const s64 got = readAt(fd, reads[i].m_destination, length, reads[i].m_offset);
                all = got >= 0;
                reads[i].m_ok = matchesRecord(record, reads[i].m_offset, length, reads[i].m_destination, got);
            }
            ::close(fd);
            if (all)
            {
                bool every = true;
                for (int i = 0; i < n; ++i)
                    every = every && reads[i].m_ok;
                return every;
            }
            fast = false;
        }
    }
    if (!fast)
    {
        Logger::getInstance()->print(LOG_IO, "FileCacheDiskImpl: file load slow path\n");
        consolePrintf("file load slow path\n");
    }
    const int fd = openForLines(path, false);
    if (fd < 0)
    {
        for (int i = 0; i < n; ++i)
            reads[i].m_ok = false;
        return false;
    }
    bool every = true;
    for (int i = 0; i < n; ++i)
    {
        const s64 got = readAt(fd, reads[i].m_destination, length, reads[i].m_offset);
        reads[i].m_ok = matchesRecord(record, reads[i].m_offset, length, reads[i].m_destination, got);
        every = every && reads[i].m_ok;
    }
    ::close(fd);
    return every;
}

bool FileCacheDisk::loadLine(const Request& request)
{
    const u32 slot = findLineSlot(request);
    if (slot == NO_SLOT || m_cacheData == nullptr)
        return false;
    const u64 lineStart = request.m_offset - request.m_offset % m_cacheLineSize;
    Read read = {lineStart, m_cacheData + getCacheLineOffset(slot), false};
    if (!loadRanges(getPath(request.m_fileIdx), &read, 1, m_cacheLineSize))
    {
        // The slot keeps its line: nothing half-read is published.
        Logger::getInstance()->print(LOG_ERROR, "FileCacheDisk: line at %llu of file %u could not be read\n",
                                     static_cast<unsigned long long>(lineStart), request.m_fileIdx);
        return false;
    }
    m_headerTable[slot] = getHeader(request.m_fileIdx, request.m_offset);
    return true;
}

int FileCacheDisk::requestLines(const Request* requests, int count, u32* slotsOut, u8* lineArea, u64* headersOut)
{
    struct Pending
    {
        u32 m_slot;
        u32 m_lineStart;
        u32 m_fileIdx;
        u64 m_header;
        u64 m_previousHeader;
    };
    std::vector<u32> slotsUsed;
    std::vector<Pending> pending;
    pending.reserve(size_t(std::min(count, MAX_BATCH_READS)));
    int served = 0;
    const u32 L = m_cacheLineSize;

    auto flush = [&]() {
        // Reads grouped by file: each file is opened once per batch. Line k of the batch is read
        // to position base + k of the line area.
        const int base = served;
        std::map<u32, std::vector<std::pair<int, Read>>> byFile;
        for (size_t k = 0; k < pending.size(); ++k)
        {
            const Read read = {pending[k].m_lineStart, lineArea + u64(base + int(k)) * L, false};
            byFile[pending[k].m_fileIdx].push_back({int(k), read});
        }
        std::vector<char> ok(pending.size(), 0);
        for (auto& entry : byFile)
        {
            std::vector<Read> reads;
            for (auto& r : entry.second)
                reads.push_back(r.second);
            loadRanges(getPath(entry.first), reads.data(), int(reads.size()), L);
            for (size_t i = 0; i < reads.size(); ++i)
                ok[size_t(entry.second[i].first)] = reads[i].m_ok ? 1 : 0;
        }
        // Failed lines are not served: their slots keep their words, and the outputs close up.
        for (size_t k = 0; k < pending.size(); ++k)
        {
            if (!ok[k])
            {
                m_headerTable[pending[k].m_slot] = pending[k].m_previousHeader;
                Logger::getInstance()->print(LOG_ERROR, "FileCacheDisk: line at %u of file %u could not be read\n",
                                             pending[k].m_lineStart, pending[k].m_fileIdx);
                continue;
            }
            u8* from = lineArea + u64(base + int(k)) * L;
            u8* to = lineArea + u64(served) * L;
            if (from != to)
                std::memmove(to, from, L);
            slotsOut[served] = pending[k].m_slot;
            headersOut[served] = pending[k].m_header;
            ++served;
        }
        pending.clear();
    };

    for (int j = 0; j < count; ++j)
    {
        const Request& r = requests[j];
        const u32 slot = getPath(r.m_fileIdx).empty() ? NO_SLOT : findLineSlot(r);
        if (slot != NO_SLOT)
        {
            if (std::find(slotsUsed.begin(), slotsUsed.end(), slot) != slotsUsed.end())
                Logger::getInstance()->print(LOG_ERROR, "Cache line conflict\n");
            slotsUsed.push_back(slot);
            const u64 h = getHeader(r.m_fileIdx, r.m_offset);
            pending.push_back({slot, r.m_offset - r.m_offset % L, r.m_fileIdx, h, m_headerTable[slot]});
            m_headerTable[slot] = h;
        }
        if (int(pending.size()) == MAX_BATCH_READS || (j == count - 1 && !pending.empty()))
            flush();
    }
    return served;
}

void FileCacheDisk::remove(TextureBase* texture)
{
    if (texture == nullptr || texture->getFileCacheIdx() == -1)
        return;
    const u32 i = u32(texture->getFileCacheIdx());
    std::string path;
    if (u64(i) < m_paths.size())
    {
        path = m_paths[i];
        m_paths.erase(m_paths.begin() + i);
    }
    // Offsets, total, attached textures and cached lines; the texture's own data size is not
    // asked for (a texture being destroyed removes itself).
    closeGap(i);

    if (path.empty())
        return;
    FileRecords& records = fileRecords();
    std::lock_guard<std::mutex> guard(records.m_lock);
    auto it = records.m_files.find(path);
    // Only a file this process wrote is deleted.
    if (it == records.m_files.end())
        return;
    records.m_files.erase(it);
    ::unlink(path.c_str());
    forgetFileName(texture);
}

bool FileCacheDisk::holdsCopy(u32 index) const
{
    return u64(index) < m_paths.size() && !m_paths[index].empty() && findRecord(m_paths[index]) != nullptr;
}

void FileCacheDisk::readFile(u32 index, void* dst, u32 fileSize)
{
    const std::string& path = getPath(index);
    const std::shared_ptr<const FileRecord> found = path.empty() ? nullptr : findRecord(path);
    OV_ASSERT(found != nullptr, "Ooc texture cache file missing", 3);
    const FileRecord& record = *found;
    const int fd = openForLines(path, false);
    OV_ASSERT(fd >= 0, "Ooc texture cache file missing", 3);
    struct stat st;
    const u64 fsize = ::fstat(fd, &st) == 0 ? u64(st.st_size) : ~u64(0);
    if (fsize != fileSize)
    {
        ::close(fd);
        OV_ASSERT(fsize == fileSize, "Ooc texture cache inconsistent", 3);
    }
    std::vector<u8> bytes(fsize);
    bool ok = fsize == record.m_size && readAt(fd, bytes.data(), u32(fsize), 0) == s64(fsize);
    ::close(fd);
    for (u64 l = 0; ok && record.m_lineSize > 0 && l < record.m_lineDigests.size(); ++l)
    {
        const u64 start = l * record.m_lineSize;
        ok = XXH3_64bits(bytes.data() + start, size_t(std::min<u64>(record.m_lineSize, fsize - start))) ==
             record.m_lineDigests[l];
    }
    OV_ASSERT(ok, "Ooc texture cache inconsistent", 3);
    if (fsize > 0)
        std::memcpy(dst, bytes.data(), fsize);
}
}  // namespace Orvell
