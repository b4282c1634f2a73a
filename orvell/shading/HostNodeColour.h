#pragma once
// A shader node evaluated on the host as the colour of a temporary diffuse material: the node is
// connected to a diffuse closure, the closure compiled against the scene's textures and node
// data, and the program run per shading point. Material baking and mesh displacement use it.

#include <orvell/material/graphmaterialsystem/GraphMaterialCompiler.h>
#include <orvell/shading/HostTextureArgs.h>
#include <orvell/shading/ShaderInputs.h>

namespace Orvell
{
class MaterialSystemBase;
class Node;
class Scene;
class TextureSystemBase;

class HostNodeColour
{
public:
    // Compiles node as the colour of a diffuse closure. Nothing is compiled (and isValid stays
    // false) when the material system is not the graph system or node is not a shader node.
    // The scene gives the node data buffers (none without a scene).
    bool compile(MaterialSystemBase* materials, const TextureSystemBase* textures, Scene* scene, Node* node);
    bool isValid() const { return m_valid && m_program.getSize() != 0; }

    // The closure's colour (x, y, z, 0) at the shading point; zero when nothing was compiled.
    float4 evaluate(const ShaderInputs& inputs) const;

    // A shading point with no geometry: position 0, normals (0, 1, 0), uv 0, outside ior 1,
    // entering, no AO distance.
    static ShaderInputs defaultInputs();

private:
    gm::MaterialProgram m_program;
    gm::GraphMaterialDescCmp m_desc{};
    gm::DataBufferList m_buffers;
    HostTextureArgs m_textures;
    bool m_valid = false;
};
}  // namespace Orvell
