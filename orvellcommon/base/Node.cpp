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
    m_name[0] = '\0';
    if (name != nullptr)
        setName(name);
}

Node::Node(const Node& other) : ReferencedObject(), m_type(other.m_type), m_id(s_nodeIdCounter.fetch_add(1))
{
    std::memcpy(m_name, other.m_name, sizeof(m_name));
}

s32 Node::compile()
{
    return 0;
}

void Node::setName(const char* name)
{
    const size_t len = std::strlen(name);
    if (len + 1 <= sizeof(m_name))
        std::memcpy(m_name, name, len + 1);
    else
        std::strcpy(m_name, "NAME_LENGTH_ERROR");
}

void SerializableNode::write(StreamBase* stream) const
{
    stream->write(&m_type, sizeof(m_type));
    stream->write(m_name, sizeof(m_name));
}

void SerializableNode::read(StreamBase* stream, s32 /*version*/)
{
    stream->read(&m_type, sizeof(m_type));
    stream->read(m_name, sizeof(m_name));
    m_name[sizeof(m_name) - 1] = '\0';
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
    std::memcpy(m_name, other.m_name, sizeof(m_name));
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
