#include <orvellcommon/base/PathManager.h>

#include <orvellcommon/base/Log.h>

#include <cstdio>
#include <cstring>

namespace Orvell
{
namespace
{
PathManager* s_pathManager = nullptr;
}

PathManager* PathManager::getInstance()
{
    if (s_pathManager == nullptr)
        s_pathManager = new PathManager();
    return s_pathManager;
}

PathManager* PathManager::acquire()
{
    if (s_pathManager != nullptr)
        s_pathManager->addRef();
    else
        s_pathManager = new PathManager();
    return s_pathManager;
}

void PathManager::releaseInstance()
{
    if (s_pathManager == nullptr)
        return;
    const s32 count = s_pathManager->getRefCount();
    PathManager* manager = s_pathManager;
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
    for (u64 i = 0; i < m_paths.getSize(); ++i)
    {
        if (std::strcmp(m_paths[i].m_text, path.m_text) == 0)
            return;
    }
    m_paths.resize(m_paths.getSize() + 1);
    m_paths[m_paths.getSize() - 1] = path;
}

bool PathManager::findFile(const char* name, char* outPath, size_t capacity) const
{
    for (u64 i = 0; i < m_paths.getSize(); ++i)
    {
        const int n = formatString(outPath, capacity, "%s%s", m_paths[i].m_text, name);
        if (n < 0 || static_cast<size_t>(n) >= capacity)
            continue;
        if (FILE* f = std::fopen(outPath, "rb"))
        {
            std::fclose(f);
            return true;
        }
    }
    return false;
}
}  // namespace Orvell
