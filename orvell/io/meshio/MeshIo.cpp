/*
 * Dispatches mesh files to registered readers: read and process look the path up through getFunc,
 * then call the reader found. One lock guards the instance pointer and its lifetime, a second the
 * entry list. Entries are only appended, and the readers' references are given back in the
 * destructor.
 */
#include <orvell/io/meshio/MeshIo.h>

#include <cstring>
#include <mutex>

namespace Orvell
{
namespace
{
// Contexts start and stop on any thread: the instance and its count change under this lock.
std::mutex s_instanceMutex;
MeshIo* s_instance = nullptr;
}

MeshIo::MeshIo() = default;

MeshIo::~MeshIo()
{
    for (u64 i = 0; i < m_entries.getSize(); ++i)
        m_entries[i].m_func->release();
}

MeshIo* MeshIo::getInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance == nullptr)
        s_instance = new MeshIo();
    return s_instance;
}

MeshIo* MeshIo::acquireInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance != nullptr)
        s_instance->addRef();
    else
        s_instance = new MeshIo();
    return s_instance;
}

void MeshIo::releaseInstance()
{
    std::lock_guard<std::mutex> lock(s_instanceMutex);
    if (s_instance == nullptr)
        return;
    MeshIo* instance = s_instance;
    // Read before release, which may delete the object. A count of 0 means this release is the
    // last, so the pointer is cleared first. Readers' destructors can run under this lock and must
    // not call getInstance.
    const s32 count = instance->getRefCount();
    if (count == 0)
        s_instance = nullptr;
    instance->release();
}

void MeshIo::registerFunc(const char* ext, MeshIoFuncBase* func)
{
    func->addRef();
    std::lock_guard<std::mutex> lock(m_entriesMutex);
    m_entries.pushBack(Entry{func, ext});
}

u64 MeshIo::getNumEntries() const
{
    std::lock_guard<std::mutex> lock(m_entriesMutex);
    return m_entries.getSize();
}

MeshIoFuncBase* MeshIo::getFunc(const char* path) const
{
    if (path == nullptr)
        return nullptr;
    std::lock_guard<std::mutex> lock(m_entriesMutex);
    // The text may match anywhere: "/a.obj/b.ply" also matches ".obj", so registration order
    // decides.
    for (u64 i = 0; i < m_entries.getSize(); ++i)
        if (m_entries[i].m_ext != nullptr && std::strstr(path, m_entries[i].m_ext) != nullptr)
            return m_entries[i].m_func;
    return nullptr;
}

int MeshIo::read(const char* path, Api* api, Scene* scene, float size, int flags)
{
    // getFunc has dropped its lock by now, so a long read does not block registration.
    MeshIoFuncBase* func = getFunc(path);
    return func != nullptr ? func->read(path, api, scene, size, flags) : 1;
}

int MeshIo::process(const char* path, void* a, int n, void* b)
{
    MeshIoFuncBase* func = getFunc(path);
    return func != nullptr ? func->process(path, a, n, b) : 1;
}
}  // namespace Orvell
