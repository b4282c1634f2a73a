#pragma once

#include <orvellcommon/base/Node.h>

namespace Orvell
{
// Common base of everything a material system stores: shader nodes (node type NODE_MATERIAL),
// graph materials and material descriptions (NODE_MATERIAL_DESC).
class MaterialNode : public SerializableNode
{
public:
    OV_DECLARE_ALLOCATOR(MaterialNode)

    explicit MaterialNode(s32 type) : SerializableNode(type) {}
    // A copy keeps the source's type, name and id (shader-node clones stand for their source).
    MaterialNode(const MaterialNode& other) : SerializableNode(other) { m_id = other.m_id; }
    ~MaterialNode() override = default;
};
}  // namespace Orvell
