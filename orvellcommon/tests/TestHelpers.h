#pragma once

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace OrvellTest
{
// A fresh directory under the system temp folder, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvellcommon-XXXXXX").string();
        char* made = mkdtemp(pattern.data());
        m_path = made != nullptr ? std::string(made) : std::string();
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

inline std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Points the engine log at dir with exactly the given mask.
inline void setUpLog(const std::string& dir, Orvell::u32 mask)
{
    Orvell::Logger* log = Orvell::Logger::getInstance();
    log->setLogDir(dir.c_str());
    log->clearFilter();
    log->addFilter(mask);
}

// The code of the Orvell::Exception that f throws; -1 when it throws none.
template <typename F>
int errorCodeOf(F&& f)
{
    try
    {
        f();
    }
    catch (const Orvell::Exception& e)
    {
        return e.getCode();
    }
    return -1;
}

// Heap allocator that refuses blocks while m_refuse is set, to test allocation failures.
// It counts the blocks it handed out and keeps the tag of the last request.
class RefusingAllocator : public Orvell::AllocatorBase
{
public:
    static RefusingAllocator* getInstance()
    {
        static RefusingAllocator s_instance;
        return &s_instance;
    }
    void* allocate(Orvell::u64 size, const char* file, int) override
    {
        m_lastTag = file;
        if (m_refuse)
            return nullptr;
        ++m_live;
        return std::aligned_alloc(16, static_cast<size_t>((size + 15) & ~Orvell::u64(15)));
    }
    void deallocate(void* ptr) override
    {
        --m_live;
        std::free(ptr);
    }

    bool m_refuse = false;
    int m_live = 0;
    const char* m_lastTag = nullptr;
};

// A stream over a byte vector: writes append, reads and skips advance m_pos.
class MemoryStream : public Orvell::StreamBase
{
public:
    void write(const void* data, Orvell::u64 bytes) override
    {
        const Orvell::u8* p = static_cast<const Orvell::u8*>(data);
        m_bytes.insert(m_bytes.end(), p, p + bytes);
    }
    void read(void* data, Orvell::u64 bytes) override
    {
        ASSERT_LE(m_pos + bytes, m_bytes.size());
        std::memcpy(data, m_bytes.data() + m_pos, bytes);
        m_pos += bytes;
    }
    void skip(Orvell::u64 bytes) override { m_pos += bytes; }
    void reset() override { m_pos = 0; }
    Orvell::u64 getPosition() const override { return m_pos; }
    Orvell::StreamBase* clone() const override { return nullptr; }

    std::vector<Orvell::u8> m_bytes;
    Orvell::u64 m_pos = 0;
};

// n numbers drawn from [0, range) (any 32-bit value for range 0), the same for the same seed.
inline std::vector<Orvell::u32> randomNumbers(size_t n, Orvell::u32 range, Orvell::u32 seed)
{
    std::mt19937 rng(seed);
    std::vector<Orvell::u32> numbers(n);
    for (Orvell::u32& v : numbers)
        v = range == 0 ? static_cast<Orvell::u32>(rng()) : static_cast<Orvell::u32>(rng() % range);
    return numbers;
}

// Sort keys: for range > 0 numbers from [0, range) repeated into all four bytes, so that
// equal keys occur often and every radix pass has digits to sort; any 32-bit key for range 0.
inline std::vector<Orvell::u32> randomKeys(size_t n, Orvell::u32 range, Orvell::u32 seed)
{
    std::vector<Orvell::u32> keys = randomNumbers(n, range, seed);
    if (range != 0)
    {
        for (Orvell::u32& k : keys)
            k *= 0x01010101u;
    }
    return keys;
}
}  // namespace OrvellTest
