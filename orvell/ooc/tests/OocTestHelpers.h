#pragma once
// Small fixtures of the out-of-core cache tests: a texture of raw bytes (optionally already
// registered with a cache under a given index) and a private scratch directory.

#include <orvell/texture/TextureBase.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace ooctest
{
// A texture that is nothing but a byte string.
class ByteTexture : public Orvell::TextureBase
{
public:
    explicit ByteTexture(std::vector<Orvell::u8> bytes, Orvell::s32 fileCacheIdx = -1)
        : TextureBase(TYPE_R8), m_bytes(std::move(bytes))
    {
        m_fileCacheIdx = fileCacheIdx;
    }
    Orvell::float4 sample(float, float, int) const override { return Orvell::float4(0.f); }
    Orvell::float4 fetch(int, int, int) const override { return Orvell::float4(0.f); }
    Orvell::u64 getDataSize() const override { return m_bytes.size(); }
    void copyData(void* dst) const override
    {
        if (!m_bytes.empty())
            std::memcpy(dst, m_bytes.data(), m_bytes.size());
    }
    const void* getData() const override { return m_bytes.empty() ? nullptr : m_bytes.data(); }
    Orvell::s32 getOptions() const override { return m_options; }
    bool isEmpty() const override { return m_bytes.empty(); }
    // Marks the texture as registered with a cache under idx (what attaching it would do).
    void setCacheIndex(Orvell::s32 idx) { m_fileCacheIdx = idx; }

    std::vector<Orvell::u8> m_bytes;
};

// Bytes 0, 1, 2, ... scrambled by seed.
inline std::vector<Orvell::u8> patternBytes(size_t n, unsigned seed)
{
    std::vector<Orvell::u8> bytes(n);
    for (size_t i = 0; i < n; ++i)
        bytes[i] = Orvell::u8((i * 131u + seed * 7u + (i >> 8)) & 0xFF);
    return bytes;
}

// A fresh directory of the test's own under the build's temporary folder, removed at the end.
class ScratchDir
{
public:
    ScratchDir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "ooctest-XXXXXX").string();
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = ::mkdtemp(buffer.data());
        EXPECT_NE(made, nullptr);
        m_path = made != nullptr ? made : "";
    }
    ~ScratchDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }
    std::string sub(const char* name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

inline std::vector<Orvell::u8> readWholeFile(const std::string& path)
{
    std::vector<Orvell::u8> bytes;
    if (FILE* f = std::fopen(path.c_str(), "rb"))
    {
        int c;
        while ((c = std::fgetc(f)) != EOF)
            bytes.push_back(Orvell::u8(c));
        std::fclose(f);
    }
    return bytes;
}
}  // namespace ooctest
