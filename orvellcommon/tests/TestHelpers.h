#pragma once

#include <orvellcommon/base/Log.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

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
}  // namespace OrvellTest
