#pragma once

#include <orvell/material/MaterialNode.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>

#include <atomic>

namespace Orvell
{
class HeteroVolumeNode;

namespace gm
{
// A material of the graph material system: the roots of its surface and volume graphs, the
// emissive closure the compiler found, and an optional grid volume. It owns none of them.
class GraphMaterialDesc : public MaterialNode
{
public:
    OV_GM_DECLARE_ALLOCATOR("GraphMaterialDesc")

    // Bytes of the stream record: the surface, emissive and volume root addresses.
    static constexpr u64 RECORD_SIZE = 24;

    // Process-wide id counter; the graph material system resets it to 0. Material systems of
    // contexts on other threads take and reset it at the same time.
    static std::atomic<s32> s_nextId;

    // All references null; takes the next id (0 when the counter is negative).
    GraphMaterialDesc();
    ~GraphMaterialDesc() override = default;
    GraphMaterialDesc(const GraphMaterialDesc&) = delete;
    // Copies the name, the four references and the id; keeps its own count, type and node id.
    GraphMaterialDesc& operator=(const GraphMaterialDesc& other);

    void write(StreamBase* stream) const override;
    using SerializableNode::read;
    void read(StreamBase* stream);
    // Each root becomes the object the map gives for its stored address, or null.
    void relink(const RelinkMap& map) override;

    s32 getId() const { return m_materialId; }
    bool hasEmission() const { return m_emissiveClosure != nullptr; }
    bool hasVolume() const { return m_volumeShader != nullptr || m_heteroVolume != nullptr; }

    ShaderNodeBase* m_surfaceShader = nullptr;
    ShaderNodeBase* m_emissiveClosure = nullptr;
    ShaderNodeBase* m_volumeShader = nullptr;
    HeteroVolumeNode* m_heteroVolume = nullptr;
    s32 m_materialId;
};
}  // namespace gm
}  // namespace Orvell
