#pragma once
// Which segment of a device memory pool each texture or grid occupies. The map registers itself
// as a callback of every object it holds a segment for; when the object goes away (a texture
// removed from its texture system, a grid destroyed) the segment returns to the pool.

#include <cmx/DeviceMemManager.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/volume/GridCallback.h>
#include <orvellcommon/base/Assert.h>

#include <map>

namespace Orvell
{
// The callback interface of each kind of pooled object and how to (un)register with it.
template <typename T>
struct SegmentOwnerTraits;

template <>
struct SegmentOwnerTraits<TextureBase>
{
    typedef CallbackBase Callback;
    static void add(TextureBase* object, Callback* callback) { object->addDeleteCallback(callback); }
    static void remove(TextureBase* object, Callback* callback) { object->removeDeleteCallback(callback); }
};

template <>
struct SegmentOwnerTraits<GridCallback>
{
    typedef GridCallbackBase Callback;
    static void add(GridCallback* object, Callback* callback) { object->addCallback(callback); }
    static void remove(GridCallback* object, Callback* callback) { object->removeCallback(callback); }
};

template <typename T>
class ObjToMemSegment : public SegmentOwnerTraits<T>::Callback
{
public:
    ObjToMemSegment() = default;
    // Unregisters from every object still held, in key order. The segments are not freed: they go
    // with their pool.
    ~ObjToMemSegment() override
    {
        for (auto& entry : m_segments)
            SegmentOwnerTraits<T>::remove(entry.first, this);
        m_segments.clear();
    }
    ObjToMemSegment(const ObjToMemSegment&) = delete;
    ObjToMemSegment& operator=(const ObjToMemSegment&) = delete;

    // The pool segments come from (no reference is held: the world holds it).
    void setManager(DeviceMemManager* manager) { m_m = manager; }
    DeviceMemManager* getManager() const { return m_m; }

    // Records the segment of object and registers this map as its callback.
    void insert(T* object, const MemSegment& segment)
    {
        SegmentOwnerTraits<T>::add(object, this);
        m_segments[object] = segment;
    }

    // The segment of object; null when it has none.
    const MemSegment* find(T* object) const
    {
        auto it = m_segments.find(object);
        return it == m_segments.end() ? nullptr : &it->second;
    }
    size_t getSize() const { return m_segments.size(); }

    // The object goes away: its segment returns to the pool. Nothing for an unknown object.
    void onRemove(T* object)
    {
        auto it = m_segments.find(object);
        if (it == m_segments.end())
            return;
        MemSegment segment = it->second;
        OV_ASSERT(m_m, 0);
        m_m->free(segment);
        m_segments.erase(it);
    }

    void invoke(T* object) override { onRemove(object); }

    std::map<T*, MemSegment> m_segments;
    DeviceMemManager* m_m = nullptr;
};
}  // namespace Orvell
