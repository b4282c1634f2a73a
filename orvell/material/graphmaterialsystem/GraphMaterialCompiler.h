#pragma once
// The material compiler: turns the graphs of graph materials into one shared instruction program
// (16-byte records the material kernels interpret) and one 40-byte record per material.

#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

#include <cstddef>

namespace Orvell
{
class DataBuffer;
class TextureSystemBase;

namespace gm
{
typedef ::Orvell::GraphMaterialDescCmp GraphMaterialDescCmp;
typedef Array<uint4, 128, MemCheckAllocator> MaterialProgram;
typedef Array<GraphMaterialDescCmp, 128, MemCheckAllocator> MaterialDescCmpArray;
typedef Array<const DataBuffer*> DataBufferList;

static_assert(sizeof(uint4) == 16, "instruction record size");
static_assert(sizeof(GraphMaterialDescCmp) == 40, "material record size");
static_assert(offsetof(GraphMaterialDescCmp, m_diffuse) == 4, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_emissive) == 8, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_volumeNode) == 12, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_hasTransmission) == 16, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_heteroVolumeNode) == 20, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_aoFalloff) == 24, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_aoFalloffInv) == 28, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_matId) == 32, "material record layout");
static_assert(offsetof(GraphMaterialDescCmp, m_materialIor) == 36, "material record layout");

// A material record with nothing compiled: no surface (0), no diffuse, emissive, volume or grid
// volume (0xffffffff), no transmission, no AO falloff, id and ior 0.
GraphMaterialDescCmp makeGraphMaterialDescCmp();

// The compile of one material and the per-node passes it is made of. Single-threaded; the
// graphs must not change meanwhile.
class GraphMaterialSystemImpl
{
public:
    // Work item: a closure (operation) to compile, and where its start goes (the first record of
    // the referring closure operation and its input; -1 for a material root).
    struct ComplStruct
    {
        ShaderNodeBase* m_node;
        int m_parentIdx;
        int m_inputIdx;
    };
    typedef Array<ComplStruct> WorkStack;

    // What every emission step needs.
    struct Context
    {
        MaterialProgram* m_program;
        GraphMaterialDescCmp* m_desc;
        const TextureSystemBase* m_textures;
        const DataBufferList* m_buffers;
        bool m_transmission;
    };

    // Appends the programs of 'material' to 'program' and returns its record (start indices,
    // transmission, AO falloff, ior, id). Sets the material's emissive closure. A graph with a
    // cycle is not compiled: it is logged and its root treated as missing.
    static GraphMaterialDescCmp compileMaterial(GraphMaterialDesc* material, MaterialProgram& program,
                                                const TextureSystemBase* textures, const DataBufferList& buffers);

    // Index of the last record emitted for 'node' (or what replaced it), -1 for null.
    static int compileNode(const ShaderNodeBase* node, Context& ctx, int& bumpStart);
    static void compileClosure(const ShaderNodeBase* node, Context& ctx);
    static void compileClosureOp(GraphMaterialDesc* material, ShaderNodeBase* node, Context& ctx, WorkStack& stack);

    static bool simplifyBlendClosure(const ShaderNodeBase* node, ShaderNodeBase*& replacement);
    static bool simplify(const ShaderNodeBase* node, ShaderNodeBase*& replacement);

    // Stack depth the material's programs need; ORs feature bits into 'flags'.
    static int getStackSize(const GraphMaterialDesc* material, u32* flags);
    static int estimateStackSize(const ShaderNodeBase* node, u32* flags);
    static void markFeatures(u32 type, u32* flags);
    // Constant ior of the first refractive closure with a constant ior, 0 when none.
    static float getMaterialIor(const ShaderNodeBase* root);
};
}  // namespace gm
}  // namespace Orvell
