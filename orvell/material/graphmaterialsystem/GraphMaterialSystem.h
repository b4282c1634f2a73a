#pragma once

#include <orvell/material/MaterialSystemBase.h>
#include <orvell/material/graphmaterialsystem/AddressIndexedArray.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialCompiler.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialDesc.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/texture/TextureBase.h>
#include <orvellcommon/math/Array.h>

#include <cstdio>
#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace Orvell
{
class RelinkMap;
class TextureSystemBase;
class GraphMaterialSystem;
class MaterialParameter;

// Visits every node of a graph material system in list order, then every material. get() is
// null off the end.
class GraphMaterialSystemIterator final : public MaterialSystemBase::IteratorBase
{
public:
    OV_GM_DECLARE_ALLOCATOR("GraphMaterialSystemIterator")

    GraphMaterialSystemIterator(GraphMaterialSystem* system, s32 position) : m_system(system), m_position(position) {}

    const MaterialNode* get() const override;
    IteratorBase* next() override;
    bool hasCurrent() const override;

private:
    GraphMaterialSystem* m_system;
    s32 m_position;
};

// The node as a graph material description; null for null and for any other kind of node.
const gm::GraphMaterialDesc* asGraphMaterial(const Node* node);

// The material system whose materials are graphs of shader nodes. It owns (one reference
// each) every node and material in its two lists; links between them hold no references.
// Built-in content, in this order: node 0 "grey" (a diffuse closure fed by node 1, the
// constant 0.5), material 0 "DefaultMaterialDesc" (surface "grey", id 0), node 2 "volume"
// (a volume closure fed by the constants 10 at node 3 and 1 at node 4).
class GraphMaterialSystem : public MaterialSystemBase
{
public:
    OV_DECLARE_ALLOCATOR(GraphMaterialSystem)

    // Upper bounds of the counts a stream may declare.
    static constexpr s32 MAX_STREAM_NODES = 1 << 22;
    static constexpr s32 MAX_STREAM_MATERIALS = 1 << 22;
    // Size of the type-name field of a stored node.
    static constexpr int STREAM_NAME_SIZE = 64;

    GraphMaterialSystem();
    ~GraphMaterialSystem() override;
    GraphMaterialSystem(const GraphMaterialSystem&) = delete;
    GraphMaterialSystem& operator=(const GraphMaterialSystem&) = delete;

    // Node and material lists: N, then per node its type name (64 bytes), address and 52-byte
    // record; M, then per material its address and 24-byte record.
    void write(StreamBase* stream) const override;
    // Links the nodes and materials that readMaterials added since the last relink, through the
    // map of the stream just read, and upgrades graphs written by older stream versions (see
    // readMaterials). Elements that were not read from that stream are left alone: their links
    // are live addresses, not stored ones.
    void relink(const RelinkMap& map) override;

    void createSystemMaterials(Material* material, TextureSystemBase* textures) override;
    MaterialNode* findMaterial(const char* name) override;
    s32 getMaterialIdx(const Node* material) override;
    s32 getMaterialDataSize() override;
    s32 getWorkBufferBytes() override { return 80; }
    bool isEmissive(const Node* material) override;
    void evaluateEmission(const Node* material, s32 count, const float4* positions, const float4* normals,
                          const float2* uvs, const ShapeBase* shape, float4* colours,
                          const float4& renderOrigin = float4(0.f)) override;
    bool hasVolume(const Node* material) override;
    void remove(Node* material) override;
    u32 getBrdfTypes(const Node* material) override;
    Node* createNode(const char* name, s32 brdfType) override;
    // A material over a new blend closure: weight (input 0), base (1), top (2). Null when neither
    // base nor top is a shader node.
    Node* createBlendMaterial(const char* name, Node* base, Node* top, Node* weight) override;
    // A blend with a constant weight; top feeds closure 0 and base closure 1.
    Node* createBlendMaterialWeighted(const char* name, Node* base, Node* top, float weight) override;
    // Top over base weighted by Fresnel(topIor); a lone layer is weighted by itself.
    Node* createLayeredMaterial(const char* name, Node* base, Node* top, float topIor, float baseIor) override;
    void setMaterialNode(Node* material, const char* name, Node* value) override;
    void setMaterialValue(Node* material, const char* name, const float4& value) override;
    IteratorBase* begin() override;
    IteratorBase* end() override;
    bool countLobes(s32 brdfType, const int4& limits, int4& counts) override;
    TextureBase* getEmissionTexture(const Node* material) override;

    // Material kernels: 0 shader execution, 1 BRDF evaluation, 2 BRDF sampling, 3 implicit
    // connection, 4 its preparation. Another index fails with "not implemented" (code 5).
    cmx::Kernel* buildKernels(cmx::Device* device, s32 kernelIndex, const char* options) override;
    // Appends the stack-size and feature defines unless the text already names a STACK_SIZE.
    // 'options' holds at least COMPILE_OPTIONS_SIZE characters; a text that would not fit gets
    // nothing appended and an Error message.
    void appendCompileOptions(char* options) override;
    void appendCompileOptions(char* options, size_t capacity);
    // The user texture functions are source text (getUserTextureSourceText), never options: the
    // option text only gains " -D USER_TEXTURE_HASH=<hash of that text>", so that kernels built
    // with other functions are told apart.
    void appendUserTextureOptions(std::string& options) override;
    // Stores the statements of user texture function 0 to 3 (blanks become comments). These
    // statements run in the material kernels: only trusted clients may set them. A text holding
    // control characters is refused (Error message, the old text stays); other indices are ignored.
    void setUserTextureSource(s32 index, const char* source) override;
    // The defines of the four user texture functions, one per line, to be placed before the
    // material kernel texts.
    std::string getUserTextureSourceText() const;
    // The same text and option of a material system whose user texture functions were never set
    // (what the kernel precompilation builds with).
    static std::string defaultUserTextureSourceText();
    static std::string userTextureHashOption(const std::string& sourceText);
    // Appends " -D HAS_NODE_UV_PROCEDURAL" when the program holds a procedural UV node; bounded
    // by 'capacity' as appendCompileOptions.
    void appendNodeDefines(const gm::MaterialProgram& program, char* options,
                           size_t capacity = static_cast<size_t>(2048));

    // Per material of a compiled scene (out: one entry per record of descs), the emission light
    // samples take from it where that is a constant: the emissive lobe's coefficient (x, y, z) and
    // the probability of its choice (w) for a surface program of constants and one emissive lobe,
    // evaluated once here with the shading code; w = -1 for a material without a surface program
    // (no emission is taken from it) and for a material that does not emit. Returns whether every
    // emitting material is such a constant: the light sampling can then apply the emission itself,
    // with the lobe's side test. An emitter among several lobes, under a blend or a side choice,
    // or reading anything of the hit, the ray or a texture, is no constant.
    static bool constantEmissions(const gm::MaterialProgram& program, const gm::MaterialDescCmpArray& descs,
                                  Array<float4>* out);

    // Per material of a compiled scene, the closure record its surface program gives at every hit
    // where that closure is a constant but for the shading normal it takes: a program of constants
    // and one diffuse (Lambert, Oren-Nayar, diffuse refraction), perfect reflection, perfect
    // refraction, transparent or pass-through lobe whose normal input is not connected. Evaluated
    // once here with the shading code; the shading kernel gives such a material's hits that record
    // with their normal (constantSurfaceClosure) instead of running the program. out holds the
    // 80-byte records, five float4 each, one per record of descs; a material without such a
    // program has type CONSTANT_SURFACE_NONE. A lobe among others, under a blend or a side choice,
    // reading a texture, the hit, the ray, the ray depth (the roughness limit of the microfacet
    // lobes, the ray-depth lookup) or the tangent frame, or emitting (its side test reads the ray),
    // is no constant. Returns the number of materials with a constant closure.
    static u32 constantSurfaces(const gm::MaterialProgram& program, const gm::MaterialDescCmpArray& descs,
                                Array<float4>* out);

    // The node's own compile stays callable beside the material compile below.
    using MaterialSystemBase::compile;
    // Compiles every material: resets the feature flags, runs compileMaterials and keeps the
    // stack size. 'program' and 'descs' are appended to (the caller passes them empty).
    void compile(const TextureSystemBase* textures, const gm::DataBufferList& buffers, gm::MaterialProgram& program,
                 gm::MaterialDescCmpArray& descs, bool* emissiveVolume, s32* status);
    // The compile of all materials in list order; returns the stack size the kernels need.
    s32 compileMaterials(const TextureSystemBase* textures, const gm::DataBufferList& buffers,
                         gm::MaterialProgram& program, gm::MaterialDescCmpArray& descs, bool* emissiveVolume,
                         s32* status, u32* featureFlags);
    // Compiles one material (a temporary one of a bake, for example) into 'program'.
    gm::GraphMaterialDescCmp& compileMaterial(gm::GraphMaterialDescCmp& desc, const TextureSystemBase* textures,
                                              const gm::DataBufferList& buffers, gm::GraphMaterialDesc* material,
                                              gm::MaterialProgram& program);
    gm::ShaderNodeBase* findNodeOfType(gm::ShaderNodeBase* root, ShaderNodeType type);

    // JSON dump of a material's graphs to standard output and, when given, to 'file'.
    void dumpMaterial(const gm::GraphMaterialDesc* material, std::FILE* file);
    // Path of the dump of material 'index': "materialdumps/mat%04d_%s.json" with the name cut to
    // 64 characters of [A-Za-z0-9_-] (others become '_').
    static std::string getDumpFileName(s32 index, const char* name);

    // Creates a closure of type 255 to 270 named 'name' and registers it; another type raises
    // "not implemented" (code 5). Null when memory is exhausted.
    gm::ShaderNodeBase* createClosureNode(const char* name, ShaderNodeType type);
    // Registers a node (or a material) unless it is listed already, which is logged.
    void addNode(gm::ShaderNodeBase* node);
    void addMaterial(gm::GraphMaterialDesc* material);
    // The listed material equal to 'material' (same name and references), which then destroys
    // 'material'; otherwise 'material', now listed.
    gm::GraphMaterialDesc* addUniqueMaterial(gm::GraphMaterialDesc* material);
    // Unlists an element (the last one takes its place); nothing is released. A node also leaves
    // every material whose emissive closure a compile made it; true when a material lost it.
    bool removeNode(gm::ShaderNodeBase* node);
    void removeMaterial(gm::GraphMaterialDesc* material);

    // Reads the lists written by write and appends them. Streams before version 4 store a
    // legacy type index instead of the name; up to version 8 a refraction closure's input 3 is
    // cleared here and constant roughness is square-rooted by relink; up to version 2 relink
    // also cuts bump and normal maps out of surface graphs. Unknown node types are logged
    // ("Material node not found %s\n") and skipped. A count the stream cannot hold, or a stream
    // that ends early, is refused: false, an Error message, and the lists stay as they were.
    bool readMaterials(StreamBase* stream, RelinkMap& map, s32 version);

    // Material id of a listed material; 0 for anything else.
    s32 getMaterialId(const Node* material) const;
    u32 getNumNodes() const { return static_cast<u32>(m_nodes.getSize()); }
    u32 getNumMaterials() const { return static_cast<u32>(m_materials.getSize()); }
    gm::ShaderNodeBase* getNode(u32 i) const { return m_nodes[i]; }
    gm::GraphMaterialDesc* getMaterial(u32 i) const { return m_materials[i]; }
    gm::ShaderNodeBase* getHeteroVolumeClosure() const { return m_heteroVolumeClosure; }
    s32 getStreamVersion() const { return m_streamVersion; }
    s32 getStackSizeLimit() const { return m_stackSizeLimit; }
    const std::string& getUserTextureSource(s32 index) const { return m_userTextureSources[index & 3]; }

    // False, with "Material %s: its node graph has a cycle through node %s (%s)\n" logged under
    // Error and in 'message', when a graph of the material loops back on itself.
    bool checkMaterial(const gm::GraphMaterialDesc* material, std::string* message = nullptr) const;

    // BRDF mask of every listed material, with the BRDF_TRANSPARENT bit when the scene holds
    // a texture.
    u32 getSceneBrdfTypes(bool sceneHasTextures);
    // The emissive material of an image-based light on 'texture': a "ibl" emissive closure fed
    // by an image texture. A null *material is filled with the material already made for that
    // texture when it is still listed, else with a new one. Writes the material's index (-1
    // when unlisted) to *index. Returns 0. The material holds no reference to the texture: it
    // lives while the texture does, and when the texture leaves its texture system or is
    // destroyed, the material and its two nodes leave the system and are released.
    s32 getIblMaterial(TextureBase* texture, gm::GraphMaterialDesc** material, s32* index);

private:
    void releaseAll();
    // Notes the emissive closure that a compile gave the material (forgetting an earlier one).
    void noteCompiledEmissive(gm::GraphMaterialDesc* material);
    void forgetCompiledEmissive(const gm::GraphMaterialDesc* material);
    // The node giving a parameter's value (not registered; nodes it builds below it are).
    gm::ShaderNodeBase* makeParamNode(MaterialParameter& p);
    // A new image texture node on the texture (not registered).
    gm::ShaderNodeBase* makeImageTextureNode(const Node* texture);
    // A new material with these roots, or the equal one already listed.
    gm::GraphMaterialDesc* newMaterial(const char* name, gm::ShaderNodeBase* root, gm::ShaderNodeBase* emissive);
    // The material's blend surface root, made (and registered) when the root is something else.
    gm::ShaderNodeBase* surfaceBlend(gm::GraphMaterialDesc* material);

    AddressIndexedArray<gm::ShaderNodeBase*> m_nodes;
    AddressIndexedArray<gm::GraphMaterialDesc*> m_materials;
    s32 m_stackSizeLimit = 160;
    gm::ShaderNodeBase* m_heteroVolumeClosure = nullptr;
    s32 m_streamVersion = 0;
    std::map<int, int> m_closureBrdfTypes;
    // The defines of the four user texture functions of these statements.
    static std::string userTextureText(const std::string* sources);
    std::string m_userTextureSources[4];
    // Where the elements of the last read start (relink touches those only).
    u64 m_firstReadNode = 0;
    u64 m_firstReadMaterial = 0;
    bool m_readPending = false;
    // Told by a texture that has an image-based light material here when the texture goes.
    class IblTextureGone final : public CallbackBase
    {
    public:
        explicit IblTextureGone(GraphMaterialSystem* system) : m_system(system) {}
        void invoke(TextureBase* texture) override;

    private:
        GraphMaterialSystem* m_system;
    };
    // Takes the material of a texture that goes out of the lists and releases it with its nodes.
    void dropIblMaterial(TextureBase* texture);
    // Image-based light materials by texture; every texture but null has m_iblTextureGone among
    // its deletion callbacks while it is listed here.
    std::map<TextureBase*, gm::GraphMaterialDesc*> m_iblMaterials;
    IblTextureGone m_iblTextureGone{this};
    // Emissive closure -> the listed materials whose compile took it, and back, so that removing
    // a node looks only at those (a material may have changed its closure since: each is looked at).
    std::unordered_map<const gm::ShaderNodeBase*, std::unordered_set<gm::GraphMaterialDesc*>> m_compiledEmissive;
    std::unordered_map<const gm::GraphMaterialDesc*, const gm::ShaderNodeBase*> m_emissiveCompiledFor;
};
}  // namespace Orvell
