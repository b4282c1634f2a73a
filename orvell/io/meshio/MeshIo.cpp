#include <orvell/io/meshio/MeshIo.h>

#include <cstring>

namespace Orvell
{
namespace
{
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
    if (s_instance == nullptr)
        s_instance = new MeshIo();
    return s_instance;
}

MeshIo* MeshIo::acquireInstance()
{
    if (s_instance != nullptr)
        s_instance->addRef();
    else
        getInstance();
    return s_instance;
}

void MeshIo::releaseInstance()
{
    if (s_instance == nullptr)
        return;
    MeshIo* instance = s_instance;
    const s32 count = instance->getRefCount();
    if (count == 0)
        s_instance = nullptr;
    instance->release();
}

void MeshIo::registerFunc(const char* ext, MeshIoFuncBase* func)
{
    func->addRef();
    m_entries.pushBack(Entry{func, ext});
}

MeshIoFuncBase* MeshIo::getFunc(const char* path) const
{
    if (path == nullptr)
        return nullptr;
    for (u64 i = 0; i < m_entries.getSize(); ++i)
        if (m_entries[i].m_ext != nullptr && std::strstr(path, m_entries[i].m_ext) != nullptr)
            return m_entries[i].m_func;
    return nullptr;
}

int MeshIo::read(const char* path, Api* api, Scene* scene, float size, int flags)
{
    MeshIoFuncBase* func = getFunc(path);
    return func != nullptr ? func->read(path, api, scene, size, flags) : 1;
}

int MeshIo::process(const char* path, void* a, int n, void* b)
{
    MeshIoFuncBase* func = getFunc(path);
    return func != nullptr ? func->process(path, a, n, b) : 1;
}
}  // namespace Orvell
