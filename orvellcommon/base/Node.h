#pragma once

#include <orvellcommon/base/ReferencedObject.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/math/Array.h>

#include <memory>

namespace Orvell
{
class StreamBase;
// The scene loader's table of old to new object addresses (defined with the scene loader).
class RelinkMap;

// Engine node types.
enum NodeType : s32
{
    NODE_SHAPE = 0,
    NODE_LIGHT = 1,
    NODE_CAMERA = 2,
    NODE_MATERIAL = 3,
    NODE_MATERIAL_DESC = 4,
    NODE_TEXTURE = 5,
    NODE_SCENE = 6,
    NODE_RENDER_CONTEXT = 7,
    NODE_FRAME_BUFFER = 8,
    NODE_GRID_CALLBACK = 9,
    NODE_HETERO_VOLUME = 10,
    NODE_POST_EFFECT = 11,
    NODE_COMPOSITE = 12,
    NODE_DATA_BUFFER = 13,
    NODE_OTHER = 0xFFFF,
};

// A reference-counted engine object with a node type, a process-unique id and a name.
class Node : public ReferencedObject
{
public:
    OV_DECLARE_ALLOCATOR(Node)

    static constexpr int NAME_SIZE = 256;

    explicit Node(s32 type, const char* name = nullptr);
    // A copy gets the source's type and name and a fresh id.
    Node(const Node& other);
    Node& operator=(const Node&) = delete;
    ~Node() override = default;

    // Prepares the node for rendering; returns a status (0 success).
    virtual s32 compile();

    // Names of 256 characters or more are replaced by "NAME_LENGTH_ERROR".
    void setName(const char* name);
    const char* getName() const { return m_name ? m_name.get() : ""; }
    s32 getNodeType() const { return m_type; }
    s32 getId() const { return m_id; }

protected:
    // Copies the name of another node (same length rule as setName).
    void copyName(const Node& other);

    s32 m_type;
    s32 m_id;

private:
    friend class SerializableNode;
    // Keeps the first bytes of a name field (a terminated name and what follows it).
    void keepNameBytes(const char* bytes, u32 count);

    // Held on the heap only when not empty: most engine objects (instances, per-shape material
    // descriptions) have no name, and a scene holds hundreds of thousands of them. A name read
    // from a stream keeps the bytes after its terminating zero, which are written back.
    std::unique_ptr<char[]> m_name;
    u32 m_nameBytes = 0;
};

// A node that writes itself to a stream, reads itself back and re-links pointers after loading.
// The base record is the type (4 bytes) and the 256 name bytes; the id is not stored.
class SerializableNode : public Node
{
public:
    OV_DECLARE_ALLOCATOR(SerializableNode)

    explicit SerializableNode(s32 type, const char* name = nullptr) : Node(type, name) {}

    virtual void write(StreamBase* stream) const;
    virtual void read(StreamBase* stream, s32 version);
    virtual void relink(const RelinkMap& map);
};

// Receives change notifications from the observables it registered with.
class Observer : public Node
{
public:
    OV_DECLARE_ALLOCATOR(Observer)

    explicit Observer(s32 type, const char* name = nullptr) : Node(type, name) {}

    virtual void update(s32 flags);
};

// Change flags that observables report.
enum ChangeFlag : s32
{
    CHANGE_NONE = -1,
    CHANGE_SHAPE = 1,
    CHANGE_LIGHT = 4,
    CHANGE_MATERIAL_SYSTEM = 8,
    CHANGE_TEXTURE = 0x20,
    CHANGE_CAMERA = 0x80,
    CHANGE_DATA_BUFFER_MANAGER = 0x100,
    CHANGE_GRID_CALLBACK = 0x10000,
    CHANGE_HETERO_VOLUME = 0x20000,
};

// A serializable node with a list of observers (no duplicates, no references held either way).
class Observable : public SerializableNode
{
public:
    OV_DECLARE_ALLOCATOR(Observable)

    Observable(s32 type, const char* name, s32 changeFlag);
    // Type and name of the source (fresh id), its observers and its change flag.
    Observable(const Observable& other);
    ~Observable() override = default;

    void addObserver(Observer* observer);
    void removeObserver(Observer* observer);
    // flags -1 sends the object's change flag (nothing when that is -1 too).
    virtual void notify(s32 flags);

    s32 getChangeFlag() const { return m_changeFlag; }
    u64 getNumObservers() const { return m_observers.getSize(); }

protected:
    Array<Observer*, 0> m_observers;
    s32 m_changeFlag;
};
}  // namespace Orvell
