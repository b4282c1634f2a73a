#pragma once

#include <orvellcommon/base/Types.h>

#include <unordered_map>

namespace Orvell
{
// The scene loader's table from the object addresses stored in a stream (64-bit identifiers of
// the writing process) to the objects created for them while reading. After a whole stream
// is read, every object's relink turns the identifiers it holds into objects through it.
class RelinkMap
{
public:
    // Records the object made for a stored identifier (a later insert of the same one wins).
    void insert(u64 stored, void* object)
    {
        if (stored != 0)
            m_objects[stored] = object;
    }
    // The object for a stored identifier; null for 0 and for an identifier without entry.
    void* find(u64 stored) const
    {
        if (stored == 0)
            return nullptr;
        auto it = m_objects.find(stored);
        return it == m_objects.end() ? nullptr : it->second;
    }
    u64 getSize() const { return m_objects.size(); }

private:
    std::unordered_map<u64, void*> m_objects;
};
}  // namespace Orvell
