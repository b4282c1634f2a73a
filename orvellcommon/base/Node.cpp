/*
 * Gives engine objects their ids and names, a fixed-size stored record, and change notification
 * through a list of observers. setName, copyName and read all hand their bytes to keepNameBytes,
 * the one place that replaces the heap copy, so getName finds either no copy or a terminated text.
 * The id is drawn at construction and never stored, so reading a record changes type and name but
 * leaves the id alone.
 */
#include <orvellcommon/base/Node.h>

#include <orvellcommon/serialization/stream/StreamBase.h>

#include <atomic>
#include <cstring>

namespace Orvell
{
namespace
{
std::atomic<s32> s_nodeIdCounter{0};
}

Node::Node(s32 type, const char* name) : m_type(type), m_id(s_nodeIdCounter.fetch_add(1))
{
    if (name != nullptr)
        setName(name);
}

Node::Node(const Node& other) : ReferencedObject(), m_type(other.m_type), m_id(s_nodeIdCounter.fetch_add(1))
{
    copyName(other);
}

s32 Node::compile()
{
    return 0;
}

void Node::setName(const char* name)
{
    static const char TOO_LONG[] = "NAME_LENGTH_ERROR";
    size_t len = std::strlen(name);
    // The terminator counts too: 255 characters fit in the 256 bytes, 256 do not.
    if (len + 1 > size_t(NAME_SIZE))
    {
        name = TOO_LONG;
        len = sizeof(TOO_LONG) - 1;
    }
    keepNameBytes(name, u32(len + 1));
}

void Node::copyName(const Node& other)
{
    if (this != &other)
        keepNameBytes(other.m_name.get(), other.m_nameBytes);
}

void Node::keepNameBytes(const char* bytes, u32 count)
{
    // An empty name with nothing after it takes no memory.
    bool empty = true;
    // Looks at every byte, not just the first: a stored name that starts with zero but has data
    // behind it must survive to be written back.
    for (u32 i = 0; i < count && empty; ++i)
        empty = bytes[i] == '\0';
    if (empty)
    {
        m_name.reset();
        m_nameBytes = 0;
        return;
    }
    // Made before the old name goes, so a failed allocation keeps the old one.
    std::unique_ptr<char[]> copy(new char[count]);
    std::memcpy(copy.get(), bytes, count);
    m_name = std::move(copy);
    m_nameBytes = count;
}

void SerializableNode::write(StreamBase* stream) const
{
    // The stored record keeps the name in a field of NAME_SIZE bytes, padded with zeros.
    char field[NAME_SIZE] = {};
    // Fits because setName and read, the sources of name bytes, keep m_nameBytes within NAME_SIZE.
    if (m_name)
        std::memcpy(field, m_name.get(), m_nameBytes);
    stream->write(&m_type, sizeof(m_type));
    stream->write(field, sizeof(field));
}

void SerializableNode::read(StreamBase* stream, s32 /*version*/)
{
    char field[NAME_SIZE] = {};
    stream->read(&m_type, sizeof(m_type));
    stream->read(field, sizeof(field));
    field[sizeof(field) - 1] = '\0';
    // Only as many bytes as are not trailing zeros.
    u32 count = u32(sizeof(field));
    // For "abc" and 253 zeros the count stops at 3 and 4 bytes are kept, terminator included; an
    // all-zero field gives 1 byte, which keepNameBytes stores as no name.
    while (count > 0 && field[count - 1] == '\0')
        --count;
    keepNameBytes(field, count < u32(sizeof(field)) ? count + 1 : count);
}

void SerializableNode::relink(const RelinkMap& /*map*/)
{
}

void Observer::update(s32 /*flags*/)
{
}

Observable::Observable(s32 type, const char* name, s32 changeFlag) : SerializableNode(type, name), m_changeFlag(changeFlag)
{
}

Observable::Observable(const Observable& other)
    : SerializableNode(other.m_type, nullptr), m_changeFlag(other.m_changeFlag)
{
    // Copied here rather than passed to the base as text, because setName would stop at the
    // terminator and lose the bytes behind it.
    copyName(other);
    m_observers.resize(other.m_observers.getSize());
    for (u64 i = 0; i < other.m_observers.getSize(); ++i)
        m_observers[i] = other.m_observers[i];
}

void Observable::addObserver(Observer* observer)
{
    if (m_observers.find(observer) < 0)
        m_observers.pushBack(observer);
}

void Observable::removeObserver(Observer* observer)
{
    const s64 idx = m_observers.find(observer);
    if (idx >= 0)
        m_observers.removeAt(static_cast<u64>(idx));
}

void Observable::notify(s32 flags)
{
    if (flags == -1)
        flags = m_changeFlag;
    if (flags == -1)
        return;
    for (u64 i = 0; i < m_observers.getSize(); ++i)
        m_observers[i]->update(flags);
}
}  // namespace Orvell
