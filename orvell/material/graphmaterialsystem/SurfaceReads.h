#pragma once
// What a surface shader graph can read of a hit, found by walking its nodes (each once): both
// render paths build only what the scene's surfaces read. A node kind not known to leave a thing
// alone counts as reading it.

namespace Orvell
{
namespace gm
{
class ShaderNodeBase;
}

// Whether the surface shader below 'root' can read the hit's tangent frame or its texture
// footprint (dpdu, dpdv, ray differentials). False only when every node of the graph is one known
// to read neither: closure operations, closures other than the anisotropic and Ward ones,
// constants, arithmetic, blends of values, luminance, and lookups of position, normals, incoming
// direction, UV sets, ray depth and polygon id.
bool surfaceReadsTangentFrame(const gm::ShaderNodeBase* root);

// Whether the surface shader below 'root' can read the hit's texture coordinates: the lookups of
// UV sets and every node that can read the tangent frame.
bool surfaceReadsUv(const gm::ShaderNodeBase* root);

// Whether the surface shader below 'root' can change a path's stack of nested dielectrics (a
// refracting closure) or read the indices of refraction it gives (a Fresnel node; user textures,
// whose code is not known).
bool surfaceUsesMaterialStack(const gm::ShaderNodeBase* root);
}  // namespace Orvell
