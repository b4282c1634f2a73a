#pragma once

#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/math/Array.h>

#include <mutex>

namespace Orvell
{
class Api;
class Scene;

// A mesh file reader. Status values: 0 done, 1 not handled, 3 the file could not be opened.
class MeshIoFuncBase : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(MeshIoFuncBase)

    ~MeshIoFuncBase() override = default;
    // Reads the file into the scene; size > 0 asks for every mesh to be fitted into a cube of
    // that edge length around the origin.
    virtual int read(const char* path, Api* api, Scene* scene, float size, int flags) = 0;
    virtual int process(const char* /*path*/, void* /*a*/, int /*n*/, void* /*b*/) { return 1; }
};

// The process-wide registry of mesh readers by file-name extension. The first registered reader
// whose extension occurs in the path (case-sensitive) handles it. Every member may be called from
// any thread: start-ups on other threads register readers while files are read.
class MeshIo : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(MeshIo)

    struct Entry
    {
        MeshIoFuncBase* m_func;
        const char* m_ext;  // not copied: the caller keeps the text alive
    };

    // The registry, created on first use (no reference taken).
    static MeshIo* getInstance();
    // As getInstance, taking one reference on an existing registry.
    static MeshIo* acquireInstance();
    // Releases one reference; the registry is forgotten when it is deleted.
    static void releaseInstance();

    ~MeshIo() override;

    // Takes one reference on the reader.
    void registerFunc(const char* ext, MeshIoFuncBase* func);
    MeshIoFuncBase* getFunc(const char* path) const;
    // The reader's status, or 1 when no reader matches.
    int read(const char* path, Api* api, Scene* scene, float size, int flags);
    int process(const char* path, void* a, int n, void* b);
    u64 getNumEntries() const;

private:
    MeshIo();
    mutable std::mutex m_entriesMutex;
    Array<Entry> m_entries;
};
}  // namespace Orvell
