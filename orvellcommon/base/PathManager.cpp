/*
 * Keeps one shared, reference-counted list of directory prefixes and tries them in order to find a
 * file. One lock covers the manager pointer and its counting, a second one inside each manager
 * covers the list.
 */
#include <orvellcommon/base/PathManager.h>

#include <orvellcommon/base/Log.h>

#include <cstdio>
#include <cstring>

namespace Orvell
{
namespace
{
// Contexts start and stop on any thread: the manager and its count change under this lock.
std::mutex s_managerMutex;
PathManager* s_pathManager = nullptr;
}

PathManager* PathManager::getInstance()
{
    std::lock_guard<std::mutex> lock(s_managerMutex);
    if (s_pathManager == nullptr)
        s_pathManager = new PathManager();
    return s_pathManager;
}

PathManager* PathManager::acquire()
{
    std::lock_guard<std::mutex> lock(s_managerMutex);
    // A new manager starts at count 0, which already stands for its creator. Two acquires
    // therefore leave the count at 1, and the second releaseInstance deletes the manager.
    if (s_pathManager != nullptr)
        s_pathManager->addRef();
    else
        s_pathManager = new PathManager();
    return s_pathManager;
}

void PathManager::releaseInstance()
{
    std::lock_guard<std::mutex> lock(s_managerMutex);
    if (s_pathManager == nullptr)
        return;
    const s32 count = s_pathManager->getRefCount();
    PathManager* manager = s_pathManager;
    // A count of 0 means the release below deletes the object, so the shared pointer is cleared
    // first and the count is read beforehand.
    if (count == 0)
        s_pathManager = nullptr;
    manager->release();
}

PathManager::PathManager()
{
    addPath("");
    addPath("../../../");
}

void PathManager::addPath(const char* prefix)
{
    Path path;
    formatString(path.m_text, sizeof(path.m_text), "%s", prefix);
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    // Compares the text after cutting, so two long prefixes that agree in their first 511
    // characters count as one.
    for (u64 i = 0; i < m_paths.getSize(); ++i)
    {
        if (std::strcmp(m_paths[i].m_text, path.m_text) == 0)
            return;
    }
    m_paths.resize(m_paths.getSize() + 1);
    m_paths[m_paths.getSize() - 1] = path;
}

bool PathManager::findFile(const char* name, std::string* outPath) const
{
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    for (u64 i = 0; i < m_paths.getSize(); ++i)
    {
        // No separator is inserted, so a directory prefix must end in its own slash.
        outPath->assign(m_paths[i].m_text).append(name);
        if (FILE* f = std::fopen(outPath->c_str(), "rb"))
        {
            std::fclose(f);
            return true;
        }
    }
    return false;
}

u64 PathManager::getNumPaths() const
{
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    return m_paths.getSize();
}

const char* PathManager::getPath(u64 i) const
{
    std::lock_guard<std::mutex> lock(m_pathsMutex);
    return m_paths[i].m_text;
}
}  // namespace Orvell
