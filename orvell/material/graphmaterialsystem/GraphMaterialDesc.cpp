/*
 * Creates materials with process-wide ids, copies them, and moves their three graph roots through
 * a stream as raw addresses. Loading takes two steps: read puts the stored addresses into the root
 * pointers, and relink then swaps each for the live object. Between the two, the roots must not be
 * dereferenced.
 */
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>

#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cstring>

namespace Orvell
{
namespace gm
{
std::atomic<s32> GraphMaterialDesc::s_nextId{0};

GraphMaterialDesc::GraphMaterialDesc() : MaterialNode(NODE_MATERIAL_DESC)
{
    const s32 id = s_nextId.fetch_add(1);
    // Past 2147483647 the atomic counter wraps to a negative value, and while it is negative new
    // materials share id 0.
    m_materialId = id < 0 ? 0 : id;
}

GraphMaterialDesc& GraphMaterialDesc::operator=(const GraphMaterialDesc& other)
{
    if (this != &other)
    {
        copyName(other);
        m_surfaceShader = other.m_surfaceShader;
        m_emissiveClosure = other.m_emissiveClosure;
        m_volumeShader = other.m_volumeShader;
        m_heteroVolume = other.m_heteroVolume;
        m_materialId = other.m_materialId;
    }
    return *this;
}

void GraphMaterialDesc::write(StreamBase* stream) const
{
    // Three 8-byte words make the 24 bytes of RECORD_SIZE; read takes them in the same order.
    const u64 words[3] = {reinterpret_cast<u64>(m_surfaceShader), reinterpret_cast<u64>(m_emissiveClosure),
                          reinterpret_cast<u64>(m_volumeShader)};
    stream->write(words, sizeof(words));
}

void GraphMaterialDesc::read(StreamBase* stream)
{
    u64 words[3];
    stream->read(words, sizeof(words));
    // m_heteroVolume and m_materialId are not in the record and keep their values.
    m_surfaceShader = reinterpret_cast<ShaderNodeBase*>(words[0]);
    m_emissiveClosure = reinterpret_cast<ShaderNodeBase*>(words[1]);
    m_volumeShader = reinterpret_cast<ShaderNodeBase*>(words[2]);
}

void GraphMaterialDesc::relink(const RelinkMap& map)
{
    // The stream's objects all derive from Node; a link to anything but a shader node (a damaged
    // or foreign stream) resolves to no shader.
    const auto node = [&map](ShaderNodeBase* stored) {
        return dynamic_cast<ShaderNodeBase*>(static_cast<Node*>(map.find(reinterpret_cast<u64>(stored))));
    };
    // A second relink would look up live addresses as if they were stored ones.
    m_surfaceShader = node(m_surfaceShader);
    m_emissiveClosure = node(m_emissiveClosure);
    m_volumeShader = node(m_volumeShader);
}
}  // namespace gm
}  // namespace Orvell
