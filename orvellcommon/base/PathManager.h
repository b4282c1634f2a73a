#pragma once

#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

#include <cstddef>
#include <mutex>
#include <string>

namespace Orvell
{
// The engine's list of directory prefixes in which relatively named files are looked for.
// A prefix is glued directly in front of a name; the empty prefix stands for the name itself.
// Lookup follows the order of addition. Safe to use from several threads: contexts start (and add
// their prefixes) on any thread while others look files up.
class PathManager : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(PathManager)

    static constexpr int PATH_SIZE = 512;

    struct Path
    {
        char m_text[PATH_SIZE];
    };

    // The current manager, created when there is none (creation takes no extra reference).
    static PathManager* getInstance();
    // One more reference to the current manager, or a new manager.
    static PathManager* acquire();
    // Releases one reference; forgets the manager when that destroyed it.
    static void releaseInstance();

    // Starts with the empty prefix and "../../../".
    PathManager();
    ~PathManager() override = default;

    // Adds a prefix unless the same text is already listed. Longer than 511 characters: cut.
    void addPath(const char* prefix);
    // Tries prefix + name for every prefix in order; true at the first file that opens for
    // reading, with that path in outPath (of any length the system opens). Otherwise false, with
    // the last combination tried.
    bool findFile(const char* name, std::string* outPath) const;

    u64 getNumPaths() const;
    const char* getPath(u64 i) const;

private:
    mutable std::mutex m_pathsMutex;
    Array<Path> m_paths;
};
}  // namespace Orvell
