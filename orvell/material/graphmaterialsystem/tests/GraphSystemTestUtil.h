#pragma once
// Building graph material systems in the tests: an owned system and its nodes made by type.

#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <memory>

namespace gmtest
{
struct Releaser
{
    void operator()(Orvell::ReferencedObject* object) const { object->release(); }
};
typedef std::unique_ptr<Orvell::GraphMaterialSystem, Releaser> SystemPtr;

// A node made by type and handed to the system.
inline Orvell::gm::ShaderNodeBase* addNode(Orvell::GraphMaterialSystem& system, Orvell::u32 type,
                                           const char* name = "")
{
    Orvell::gm::ShaderNodeBase* node = Orvell::createShaderNode(type);
    node->setName(name);
    system.addNode(node);
    return node;
}
}  // namespace gmtest
