#pragma once
// The out-of-core cache that keeps every registered file as a file of its own,
// "<storage directory>/<12 hexadecimal digits>.ovdc" holding exactly the texture's pixel bytes.
//
// Only files this process wrote are ever read, rewritten or deleted: they are created
// exclusively (a file of that name that is not ours is never opened), and each one has a record
// of its length and of a digest of every line. Every line read is checked against that record;
// a short, corrupted or foreign file is refused (the line is not placed and the failure logged).

#include <orvell/ooc/FileCache.h>

#include <string>
#include <vector>

namespace Orvell
{
class FileCacheDisk : public FileCache
{
public:
    static constexpr u32 PATH_SIZE = 512;
    // Lines read together in one batch of requestLines.
    static constexpr int MAX_BATCH_READS = 1536;
    // The single-file loader tries unbuffered reads only below this many ranges.
    static constexpr int MAX_FAST_RANGES = 1024;

    FileCacheDisk() = default;
    ~FileCacheDisk() override = default;

    void store(u32 index, const char* name, const void* data, u64 size) override;
    bool loadLine(const Request& request) override;
    int requestLines(const Request* requests, int count, u32* slotsOut, u8* lineArea, u64* headersOut) override;
    // Forgets the texture's file (see FileCache::remove; the per-file paths move down with the
    // offsets) and deletes it when this process wrote it.
    void remove(TextureBase* texture) override;
    // True when file index is on disk, written by this cache's process.
    bool holdsCopy(u32 index) const override;
    // The whole file, checked against its record; a missing, short or altered file raises code 3
    // and leaves dst untouched.
    void readFile(u32 index, void* dst, u32 fileSize) override;

    // Full path of file index's disk file; empty when the file has none.
    const std::string& getPath(u32 index) const;
    u64 getNumPaths() const { return m_paths.size(); }

    // One read of a batch or of the single-file loader.
    struct Read
    {
        u64 m_offset;
        void* m_destination;
        bool m_ok;
    };
    // Reads the ranges (length bytes each, less at the end of the file) of one file and checks each
    // against the file's record; sets m_ok per read. The unbuffered path is tried first (fewer than
    // MAX_FAST_RANGES ranges); a refused read sends every range to buffered reads
    // ("FileCacheDiskImpl: file load slow path"). Returns true when every read succeeded.
    static bool loadRanges(const std::string& path, Read* reads, int n, u32 length);

private:
    std::vector<std::string> m_paths;
};
}  // namespace Orvell
