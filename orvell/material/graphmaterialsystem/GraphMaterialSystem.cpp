/*
 * Owns the shader nodes and graph materials of a scene in two address-indexed lists and answers
 * queries by walking the graphs that the materials point into. The constructor fills in the
 * built-in content, and later nodes and materials join through the add, create and image-based
 * light functions. Loading takes two calls: readMaterials appends elements whose links are still
 * stored addresses, then relink turns these into live pointers and upgrades old graphs, so the
 * graphs may be walked only after it. Two further tables, compiled emissive closures and
 * image-based light materials, point at listed elements and must be updated whenever an element
 * leaves a list.
 */
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/serialization/RelinkMap.h>
#include <orvellcommon/serialization/stream/DataStream.h>
#include <orvellcommon/serialization/stream/StreamBase.h>

#include <cmath>
#include <cstring>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

namespace Orvell
{
using gm::GraphMaterialDesc;
using gm::ShaderNodeBase;

namespace
{
// Node types of the legacy type indices of streams before version 4.
const u32 kLegacyTypesV2[] = {0,   1,   2,   4,   255, 256, 257, 258, 260, 261, 262, 263, 264,
                              265, 266, 267, 268, 269, 271, 511, 512, 513, 514, 515, 541, 542,
                              545, 767, 768, 769, 770, 771, 1023, 1024, 1025, 1279, 1280};
// Version 3 has type 3 inserted at index 3, so every later index moves up by one: index 5 means
// type 256 in the table above but 255 here. Picking the wrong table would silently give other node
// types.
const u32 kLegacyTypesV3[] = {0,   1,   2,   3,   4,   255, 256, 257, 258, 260, 261, 262, 263,
                              264, 265, 266, 267, 268, 269, 271, 511, 512, 513, 514, 515, 541,
                              542, 545, 767, 768, 769, 770, 771, 1023, 1024, 1025, 1279, 1280};
// The sizes are repeated as plain numbers in readMaterials for its bounds check; these asserts
// stop the build when a table changes without them.
static_assert(sizeof(kLegacyTypesV2) / sizeof(u32) == 37, "37 legacy types up to version 2");
static_assert(sizeof(kLegacyTypesV3) / sizeof(u32) == 38, "38 legacy types in version 3");

// Shared by the constructor and defaultUserTextureSourceText, so that a system whose functions
// were never set yields the same text as the static function.
const char* const kUserTextureSources[4] = {
    "out=make_float4(sin(_uv.x*PI)*sin(_uv.y*PI),0.0f,0.f,0.f);",
    "out=make_float4(1.f,0.f,0.f,0.f);",
    "out=make_float4(0.f,1.f,0.f,0.f);",
    "out=make_float4(0.f,0.f,1.f,0.f);",
};

// Declared noreturn so that a function with a result, such as getMaterialDataSize, can end in this
// call without a return statement.
[[noreturn]] void notImplemented(const char* file, int line) { assertFailed(file, line, "0", "not implemented", 5); }

// Passes the pointer through, so a creation and its null check fit in one expression. A null
// object fails with code 14 and 'what' as the message.
template <class T>
T* required(T* object, const char* what)
{
    OV_ASSERT(object != nullptr, what, 14);
    return object;
}
}  // namespace

// The cheap node type test comes first; the dynamic_cast then confirms the class, so a node that
// merely reports NODE_MATERIAL_DESC still gives null.
const GraphMaterialDesc* asGraphMaterial(const Node* node)
{
    if (node == nullptr || node->getNodeType() != NODE_MATERIAL_DESC)
        return nullptr;
    return dynamic_cast<const GraphMaterialDesc*>(node);
}

// ---------------------------------------------------------------------------------------------
// Iterator

const MaterialNode* GraphMaterialSystemIterator::get() const
{
    if (!hasCurrent())
        return nullptr;
    // One position covers both lists. With 5 nodes and 1 material, positions 0 to 4 are nodes,
    // position 5 is material 0 and position 6 is off the end.
    const s32 nodes = static_cast<s32>(m_system->getNumNodes());
    if (m_position < nodes)
        return m_system->getNode(static_cast<u32>(m_position));
    return m_system->getMaterial(static_cast<u32>(m_position - nodes));
}

// Advances in place and returns the same object, so a loop allocates nothing per step and an
// earlier pointer to the iterator moves along with it.
MaterialSystemBase::IteratorBase* GraphMaterialSystemIterator::next()
{
    ++m_position;
    return this;
}

// The sizes are read afresh at each call, so elements appended during a walk are still visited,
// while a removal can move an unvisited element to a position already passed.
bool GraphMaterialSystemIterator::hasCurrent() const
{
    return m_position >= 0 &&
           m_position < static_cast<s32>(m_system->getNumNodes() + m_system->getNumMaterials());
}

// ---------------------------------------------------------------------------------------------
// Construction

GraphMaterialSystem::GraphMaterialSystem() : MaterialSystemBase(2)
{
    buildMaterialParamNames();
    // The counter is static and has to be reset before the first description is made; this is what
    // gives DefaultMaterialDesc the id 0.
    GraphMaterialDesc::s_nextId = 0;
    try
    {
        // createClosureNode already lists the closure, so only the constant needs addNode. That
        // order makes "grey" node 0 and its constant node 1.
        ShaderNodeBase* grey = required(createClosureNode("grey", NODE_CLOSURE_DIFFUSE), "grey");
        ShaderNodeBase* color = required(new gm::ConstantTexture(float4(0.5f, 0.5f, 0.5f, 0.5f)), "constant");
        grey->setInput(0, color);
        addNode(color);

        GraphMaterialDesc* desc = required(new GraphMaterialDesc(), "DefaultMaterialDesc");
        desc->setName("DefaultMaterialDesc");
        m_materials.pushBack(desc);
        desc->m_surfaceShader = grey;

        // Kept in a member besides the list, for getHeteroVolumeClosure. The member holds no
        // reference of its own; the list entry keeps the closure alive.
        m_heteroVolumeClosure = required(createClosureNode("volume", NODE_CLOSURE_VOLUME), "volume");
        ShaderNodeBase* sigmas = required(new gm::ConstantTexture(float4(10.f, 10.f, 10.f, 10.f)), "constant");
        m_heteroVolumeClosure->setInput(0, sigmas);
        addNode(sigmas);
        ShaderNodeBase* multiScatter = required(new gm::ConstantTexture(float4(1.f, 1.f, 1.f, 1.f)), "constant");
        m_heteroVolumeClosure->setInput(4, multiScatter);
        addNode(multiScatter);
    }
    catch (...)
    {
        // A constructor that throws never gets its destructor run, so what was listed so far is
        // released here before the exception goes on.
        releaseAll();
        throw;
    }

    // Doubles as the stop list of getBrdfTypes: a node type found here is a leaf of its walk, and
    // a type missing here is walked through and adds no bit itself.
    m_closureBrdfTypes = {
        {NODE_CLOSURE_DIFFUSE, BRDF_LAMBERT},
        {NODE_CLOSURE_DIFFUSE_REFRACTION, BRDF_LAMBERT_REFRACTION},
        {NODE_CLOSURE_DIFFUSE_OREN_NAYAR, BRDF_DIFFUSE_ORENNAYAR},
        {NODE_CLOSURE_MICROFACET, BRDF_MICROFACET},
        {NODE_CLOSURE_MICROFACET_BECKMANN, BRDF_MICROFACET_BECKMANN},
        {NODE_CLOSURE_MICROFACET_REFRACTION, BRDF_MICROFACET_REFRACTION},
        {NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION, BRDF_MICROFACET_ANISOTROPIC_REFLECTION},
        {NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION, BRDF_MICROFACET_ANISOTROPIC_REFRACTION},
        {NODE_CLOSURE_REFLECTION, BRDF_REFLECT},
        {NODE_CLOSURE_REFRACTION, BRDF_REFRACT},
        {NODE_CLOSURE_TRANSPARENT, BRDF_TRANSPARENT},
        {NODE_CLOSURE_PASSTHROUGH, BRDF_PASSTHROUGH},
        {NODE_CLOSURE_EMISSIVE, BRDF_EMISSIVE},
        {NODE_CLOSURE_WARD, BRDF_WARD},
        {NODE_CLOSURE_VOLUME, BRDF_VOLUME},
        {NODE_CLOSURE_PHONG, BRDF_PHONG},
    };
    for (int i = 0; i < 4; ++i)
        m_userTextureSources[i] = kUserTextureSources[i];
}

GraphMaterialSystem::~GraphMaterialSystem() { releaseAll(); }

std::string GraphMaterialSystem::defaultUserTextureSourceText()
{
    // Works on a local copy because userTextureText takes an array of strings; no material system
    // is needed.
    std::string sources[4];
    for (int i = 0; i < 4; ++i)
        sources[i] = kUserTextureSources[i];
    return userTextureText(sources);
}

// Gives back the one reference each list entry stands for and empties the side tables, which hold
// bare pointers. Called by the destructor and by a failing constructor, so it has to cope with
// partly filled lists.
void GraphMaterialSystem::releaseAll()
{
    for (u64 i = 0; i < m_materials.getSize(); ++i)
        m_materials[i]->release();
    m_materials.clear();
    for (u64 i = 0; i < m_nodes.getSize(); ++i)
        m_nodes[i]->release();
    m_nodes.clear();
    // Only the keys are used, as the materials were released above. Without this step a texture
    // outliving the system would later call into a destroyed object. The null texture never had a
    // callback.
    for (const auto& entry : m_iblMaterials)
        if (entry.first != nullptr)
            entry.first->removeDeleteCallback(&m_iblTextureGone);
    m_iblMaterials.clear();
    m_compiledEmissive.clear();
    m_emissiveCompiledFor.clear();
}

// Keeps the two emissive maps mirror images of each other. Recompiling with the same closure
// changes nothing; going from closure A to B takes the material out of A's set before it enters
// B's; a null closure leaves it in neither map.
void GraphMaterialSystem::noteCompiledEmissive(GraphMaterialDesc* material)
{
    auto noted = m_emissiveCompiledFor.find(material);
    if (noted != m_emissiveCompiledFor.end() && noted->second == material->m_emissiveClosure)
        return;
    forgetCompiledEmissive(material);
    if (material->m_emissiveClosure == nullptr)
        return;
    m_compiledEmissive[material->m_emissiveClosure].insert(material);
    m_emissiveCompiledFor[material] = material->m_emissiveClosure;
}

void GraphMaterialSystem::forgetCompiledEmissive(const GraphMaterialDesc* material)
{
    auto noted = m_emissiveCompiledFor.find(material);
    if (noted == m_emissiveCompiledFor.end())
        return;
    // The closure is looked up from the note, not from the material, whose m_emissiveClosure may
    // have changed since the compile.
    auto users = m_compiledEmissive.find(noted->second);
    if (users != m_compiledEmissive.end())
    {
        users->second.erase(const_cast<GraphMaterialDesc*>(material));
        // Empty sets are dropped, so a closure is a key only while some material is noted for it.
        if (users->second.empty())
            m_compiledEmissive.erase(users);
    }
    m_emissiveCompiledFor.erase(noted);
}

// ---------------------------------------------------------------------------------------------
// Interface

MaterialNode* GraphMaterialSystem::findMaterial(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // A linear, case-sensitive search; when several materials share a name, the first in list
    // order wins.
    for (u64 i = 0; i < m_materials.getSize(); ++i)
    {
        if (std::strcmp(m_materials[i]->getName(), name) == 0)
            return m_materials[i];
    }
    return nullptr;
}

// Null gives 0, the slot where the constructor puts DefaultMaterialDesc, but an empty list gives
// -1 even for null. The result is a list position, which a removal can change; getMaterialId gives
// the id instead.
s32 GraphMaterialSystem::getMaterialIdx(const Node* material)
{
    if (m_materials.getSize() == 0)
        return -1;
    if (material == nullptr)
        return 0;
    const GraphMaterialDesc* desc = dynamic_cast<const GraphMaterialDesc*>(material);
    if (desc == nullptr)
        return -1;
    return static_cast<s32>(m_materials.find(const_cast<GraphMaterialDesc*>(desc)));
}

s32 GraphMaterialSystem::getMaterialDataSize() { notImplemented(__FILE__, __LINE__); }

// Reads the closure recorded on the description and does not search the graph. A material fresh
// from getIblMaterial therefore answers false, although its surface root is an emissive closure,
// until m_emissiveClosure is set.
bool GraphMaterialSystem::isEmissive(const Node* material)
{
    const GraphMaterialDesc* desc = asGraphMaterial(material);
    return desc != nullptr && desc->m_emissiveClosure != nullptr;
}

bool GraphMaterialSystem::hasVolume(const Node* material)
{
    const GraphMaterialDesc* desc = asGraphMaterial(material);
    return desc != nullptr && desc->hasVolume();
}

// Only logs; the lists stay as they are. removeMaterial is the function that unlists a material.
void GraphMaterialSystem::remove(Node* /*material*/)
{
    Logger::getInstance()->print(LOG_ERROR, "GraphMaterialSystem::remove is not implemented\n");
}

// Collects one bit per BRDF type reachable from the surface and volume roots. A blend over a
// diffuse and a microfacet closure gives the bits of BRDF_LAMBERT, BRDF_MICROFACET and
// BRDF_REFLECT. Null or another kind of node gives 0.
u32 GraphMaterialSystem::getBrdfTypes(const Node* material)
{
    const GraphMaterialDesc* desc = asGraphMaterial(material);
    if (desc == nullptr)
        return 0;
    u32 mask = desc->m_heteroVolume != nullptr ? (1u << BRDF_VOLUME) : 0u;
    // Closures end the walk; every other node is walked through, each once.
    std::vector<const ShaderNodeBase*> stack;
    // Nodes are marked when pushed, not when popped, so a shared node enters the stack once and
    // the walk ends even on a graph with a cycle.
    std::unordered_set<const ShaderNodeBase*> seen;
    for (const ShaderNodeBase* root : {desc->m_surfaceShader, desc->m_volumeShader})
    {
        if (root != nullptr && seen.insert(root).second)
            stack.push_back(root);
    }
    while (!stack.empty())
    {
        const ShaderNodeBase* node = stack.back();
        stack.pop_back();
        auto kind = m_closureBrdfTypes.find(static_cast<int>(node->getShaderNodeType()));
        if (kind != m_closureBrdfTypes.end())
        {
            const int b = kind->second;
            mask |= 1u << b;
            // Rough reflection closures also set the perfect reflection bit, and the rough
            // refraction ones below the perfect refraction bit. Phong and Ward set just their own.
            if (b == BRDF_MICROFACET || b == BRDF_MICROFACET_BECKMANN || b == BRDF_MICROFACET_ANISOTROPIC_REFLECTION)
                mask |= 1u << BRDF_REFLECT;
            if (b == BRDF_MICROFACET_REFRACTION || b == BRDF_MICROFACET_ANISOTROPIC_REFRACTION)
                mask |= 1u << BRDF_REFRACT;
            // The inputs of a closure are not followed, so nodes feeding its colour or roughness
            // cannot add bits.
            continue;
        }
        const int count = node->getNumInputs();
        for (int i = 0; i < count; ++i)
        {
            const ShaderNodeBase* input = node->getInput(i);
            if (node->isInputValid(i) && input != nullptr && seen.insert(input).second)
                stack.push_back(input);
        }
    }
    return mask;
}

// Maps a BRDF type to its closure type and returns the new closure, already listed. A type without
// a case, BRDF_LAMBERT among them, gives a diffuse closure.
Node* GraphMaterialSystem::createNode(const char* name, s32 brdfType)
{
    ShaderNodeType type = NODE_CLOSURE_DIFFUSE;
    switch (brdfType)
    {
    case BRDF_MICROFACET: type = NODE_CLOSURE_MICROFACET; break;
    case BRDF_REFLECT: type = NODE_CLOSURE_REFLECTION; break;
    case BRDF_REFRACT: type = NODE_CLOSURE_REFRACTION; break;
    case BRDF_EMISSIVE: type = NODE_CLOSURE_EMISSIVE; break;
    case BRDF_DIFFUSE_ORENNAYAR: type = NODE_CLOSURE_DIFFUSE_OREN_NAYAR; break;
    case BRDF_TRANSPARENT: type = NODE_CLOSURE_TRANSPARENT; break;
    case BRDF_PHONG: type = NODE_CLOSURE_PHONG; break;
    case BRDF_WARD: type = NODE_CLOSURE_WARD; break;
    case BRDF_MICROFACET_REFRACTION: type = NODE_CLOSURE_MICROFACET_REFRACTION; break;
    case BRDF_PASSTHROUGH: type = NODE_CLOSURE_PASSTHROUGH; break;
    case BRDF_LAMBERT_REFRACTION: type = NODE_CLOSURE_DIFFUSE_REFRACTION; break;
    case BRDF_MICROFACET_ANISOTROPIC_REFLECTION: type = NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION; break;
    case BRDF_MICROFACET_ANISOTROPIC_REFRACTION: type = NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION; break;
    case BRDF_MICROFACET_BECKMANN: type = NODE_CLOSURE_MICROFACET_BECKMANN; break;
    default: break;
    }
    return createClosureNode(name, type);
}

MaterialSystemBase::IteratorBase* GraphMaterialSystem::begin() { return new GraphMaterialSystemIterator(this, 0); }

// The end position is fixed at this call. Elements added later lie beyond it, unlike with
// hasCurrent, which follows the lists.
MaterialSystemBase::IteratorBase* GraphMaterialSystem::end()
{
    return new GraphMaterialSystemIterator(this, static_cast<s32>(m_nodes.getSize() + m_materials.getSize()));
}

bool GraphMaterialSystem::countLobes(s32 brdfType, const int4& limits, int4& counts)
{
    return countMaterialLobes(static_cast<unsigned int>(brdfType), limits, &counts);
}

// ---------------------------------------------------------------------------------------------
// Lists

ShaderNodeBase* GraphMaterialSystem::createClosureNode(const char* name, ShaderNodeType type)
{
    // The cast to unsigned turns a negative type into a huge value, so the upper bound refuses it
    // as well.
    if (static_cast<u32>(type) < NODE_CLOSURE_DIFFUSE || static_cast<u32>(type) > NODE_CLOSURE_PHONG)
        notImplemented(__FILE__, __LINE__);
    ShaderNodeBase* node = createShaderNode(type);
    if (node == nullptr)
        return nullptr;
    node->setName(name != nullptr ? name : "");
    // From here the list owns the node; callers link the returned pointer but must not add or
    // release it for themselves.
    addNode(node);
    return node;
}

// Hands the caller's reference to the list. A second entry for one node would make releaseAll
// release it twice, so a listed node is refused with a log line.
void GraphMaterialSystem::addNode(ShaderNodeBase* node)
{
    if (node == nullptr)
        return;
    if (m_nodes.find(node) >= 0)
    {
        Logger::getInstance()->print(LOG_MAT, "gm::ShaderNodeBase %s already exists\n", node->getName());
        return;
    }
    m_nodes.pushBack(node);
}

// Follows the same rule as addNode: one entry, one reference, and null is ignored.
void GraphMaterialSystem::addMaterial(GraphMaterialDesc* material)
{
    if (material == nullptr)
        return;
    if (m_materials.find(material) >= 0)
    {
        Logger::getInstance()->print(LOG_MAT, "gm::GraphMaterialDesc %s already exists\n", material->getName());
        return;
    }
    m_materials.pushBack(material);
}

// Takes over 'material', so the caller must go on with the returned pointer only. Roots are
// compared by address: two graphs built alike from different nodes count as different materials,
// and so do equal roots under different names.
GraphMaterialDesc* GraphMaterialSystem::addUniqueMaterial(GraphMaterialDesc* material)
{
    if (material == nullptr || m_materials.find(material) >= 0)
        return material;
    for (u64 i = 0; i < m_materials.getSize(); ++i)
    {
        GraphMaterialDesc* other = m_materials[i];
        if (other->m_surfaceShader == material->m_surfaceShader &&
            other->m_emissiveClosure == material->m_emissiveClosure &&
            other->m_volumeShader == material->m_volumeShader && other->m_heteroVolume == material->m_heteroVolume &&
            std::strcmp(other->getName(), material->getName()) == 0)
        {
            // Deleted directly, since this description never entered the list and no entry holds a
            // reference to it.
            delete material;
            return other;
        }
    }
    m_materials.pushBack(material);
    return material;
}

// The result tells whether a material lost its emissive closure, not whether the node was listed.
// The emissive table is consulted even for a node that is not in the list.
bool GraphMaterialSystem::removeNode(ShaderNodeBase* node)
{
    const s64 idx = m_nodes.find(node);
    if (node != nullptr && idx >= 0)
        m_nodes.removeAt(static_cast<u64>(idx));
    auto users = m_compiledEmissive.find(node);
    if (users == m_compiledEmissive.end())
        return false;
    bool changed = false;
    for (GraphMaterialDesc* material : users->second)
    {
        // Erases from the other map, so the set being iterated stays intact; the whole set goes
        // after the loop.
        m_emissiveCompiledFor.erase(material);
        // A material may have been given another closure since its compile; that newer one must
        // not be cleared.
        if (material->m_emissiveClosure == node)
        {
            material->m_emissiveClosure = nullptr;
            changed = true;
        }
    }
    m_compiledEmissive.erase(users);
    return changed;
}

void GraphMaterialSystem::removeMaterial(GraphMaterialDesc* material)
{
    // Other materials sharing the volume root keep it: nothing is released here.
    const s64 idx = m_materials.find(material);
    if (material == nullptr || idx < 0)
        return;
    m_materials.removeAt(static_cast<u64>(idx));
    // The emissive tables must not keep a pointer to a material that the caller may now release.
    forgetCompiledEmissive(material);
    // More than one texture could lead to this material, so the whole map is searched. The
    // iterator returned by erase is used to go on, as the erased one is no longer valid.
    for (auto it = m_iblMaterials.begin(); it != m_iblMaterials.end();)
    {
        if (it->second != material)
        {
            ++it;
            continue;
        }
        // Withdrawn together with the entry, which keeps the rule that a texture has the callback
        // exactly while it is a key here.
        if (it->first != nullptr)
            it->first->removeDeleteCallback(&m_iblTextureGone);
        it = m_iblMaterials.erase(it);
    }
}

void GraphMaterialSystem::IblTextureGone::invoke(TextureBase* texture) { m_system->dropIblMaterial(texture); }

// Called while the texture walks its deletion callbacks, which it forgets afterwards: its list
// is left alone here.
void GraphMaterialSystem::dropIblMaterial(TextureBase* texture)
{
    const auto it = m_iblMaterials.find(texture);
    if (it == m_iblMaterials.end())
        return;
    // Fetched before the erase, which invalidates the iterator.
    GraphMaterialDesc* material = it->second;
    m_iblMaterials.erase(it);
    const s64 idx = m_materials.find(material);
    // A material that is no longer listed is not this system's to release, so only the table entry
    // goes.
    if (idx < 0)
        return;
    m_materials.removeAt(static_cast<u64>(idx));
    forgetCompiledEmissive(material);
    // Relies on the shape built by getIblMaterial: the closure is the surface root and the image
    // texture its input 0. Both pointers are read before anything is released.
    ShaderNodeBase* emissive = material->m_surfaceShader;
    ShaderNodeBase* image = emissive != nullptr ? emissive->getInput(0) : nullptr;
    for (ShaderNodeBase* node : {image, emissive})
    {
        // A node that has already left the list holds no list reference any more, so it is skipped
        // instead of being released again.
        if (node == nullptr || m_nodes.find(node) < 0)
            continue;
        // removeNode only unlists; the release after it gives up the reference the list held.
        removeNode(node);
        node->release();
    }
    material->release();
}

// ---------------------------------------------------------------------------------------------
// Stream record

void GraphMaterialSystem::write(StreamBase* stream) const
{
    const s32 nodeCount = static_cast<s32>(m_nodes.getSize());
    stream->write(&nodeCount, sizeof(nodeCount));
    for (u64 i = 0; i < m_nodes.getSize(); ++i)
    {
        const ShaderNodeBase* node = m_nodes[i];
        // Zeroed in full so that the bytes after the name are defined; readMaterials needs a
        // terminator within the 64 bytes.
        char name[STREAM_NAME_SIZE] = {};
        formatString(name, sizeof(name), "%s", getShaderNodeTypeName(node->getShaderNodeType()));
        stream->write(name, sizeof(name));
        // The address serves purely as an identity. If node A is stored under 0x1000 and a
        // closure's input holds 0x1000, reading maps 0x1000 to the new A and relink replaces the
        // input by it.
        const u64 address = reinterpret_cast<u64>(node);
        stream->write(&address, sizeof(address));
        node->write(stream);
    }
    const s32 materialCount = static_cast<s32>(m_materials.getSize());
    stream->write(&materialCount, sizeof(materialCount));
    for (u64 i = 0; i < m_materials.getSize(); ++i)
    {
        const u64 address = reinterpret_cast<u64>(m_materials[i]);
        stream->write(&address, sizeof(address));
        m_materials[i]->write(stream);
    }
}

// Builds everything in local vectors and touches the lists, the map and the read state only once
// the whole record has been read, so a refusal leaves nothing half added.
bool GraphMaterialSystem::readMaterials(StreamBase* stream, RelinkMap& map, s32 version)
{
    Logger* log = Logger::getInstance();
    if (stream == nullptr)
    {
        log->print(LOG_ERROR, "GraphMaterialSystem::readMaterials: no stream\n");
        return false;
    }
    const DataStream* data = dynamic_cast<const DataStream*>(stream);
    const bool legacy = version < 4;
    // Smallest size of one stored node: 64 + 8 + 52 = 124 bytes, or 4 + 8 + 52 = 64 in legacy
    // streams. With 1000 bytes left, 8 nodes (992) fit and 9 (1116) do not. A material takes 8 +
    // 24 = 32.
    const u64 nodeRecordBytes = (legacy ? sizeof(u32) : STREAM_NAME_SIZE) + sizeof(u64) + ShaderNodeBase::RECORD_SIZE;
    const u64 materialRecordBytes = sizeof(u64) + GraphMaterialDesc::RECORD_SIZE;
    // A count fits when it is not negative, stays below the cap and (when the stream knows its
    // length) its records can be in what is left.
    auto countFits = [&](s32 count, s32 cap, u64 recordBytes) {
        if (count < 0 || count > cap)
            return false;
        // Widened to 64 bits before multiplying, so a large count cannot wrap around. A stream
        // that is no DataStream is held to the cap alone.
        return data == nullptr || static_cast<u64>(count) * recordBytes <= data->getRemaining();
    };

    std::vector<ShaderNodeBase*> nodes;
    std::vector<GraphMaterialDesc*> materials;
    std::vector<std::pair<u64, void*>> pairs;
    // Plain deletes are right here because nothing has been listed yet.
    auto discard = [&]() {
        for (GraphMaterialDesc* m : materials)
            delete m;
        for (ShaderNodeBase* n : nodes)
            delete n;
    };

    try
    {
        s32 nodeCount = 0;
        stream->read(&nodeCount, sizeof(nodeCount));
        if (!countFits(nodeCount, MAX_STREAM_NODES, nodeRecordBytes))
        {
            log->print(LOG_ERROR, "GraphMaterialSystem::readMaterials: node count %d does not fit the stream\n",
                       nodeCount);
            return false;
        }
        for (s32 n = 0; n < nodeCount; ++n)
        {
            u32 type = NODE_NULL;
            bool known = false;
            // One byte longer than the field, so the text stays terminated for the log even when
            // all 64 bytes read are non-zero.
            char name[STREAM_NAME_SIZE + 1] = {};
            if (legacy)
            {
                u32 index = 0;
                stream->read(&index, sizeof(index));
                const u32* types = version == 3 ? kLegacyTypesV3 : kLegacyTypesV2;
                const u32 size = version == 3 ? 38 : 37;
                if (index < size)
                {
                    type = types[index];
                    known = true;
                }
            }
            else
            {
                stream->read(name, STREAM_NAME_SIZE);
                // Names are terminated inside their field; an unterminated one is unknown.
                if (std::memchr(name, 0, STREAM_NAME_SIZE) != nullptr)
                    known = findShaderNodeType(name, &type);
            }
            u64 address = 0;
            stream->read(&address, sizeof(address));
            ShaderNodeBase* node = known ? createShaderNode(type) : nullptr;
            if (node == nullptr)
            {
                if (!legacy)
                    log->print(LOG_ERROR, "Material node not found %s\n", name);
                // Records have a fixed size, so skipping one keeps the following nodes aligned. No
                // pair is stored for it, so its address does not enter the map.
                stream->skip(ShaderNodeBase::RECORD_SIZE);
                continue;
            }
            // Entered before its record is read, so that discard also frees this node if the read
            // throws.
            nodes.push_back(node);
            node->read(stream);
            // Cleared before relink runs, so the old value of this input is never resolved.
            if (version <= 8 && node->getShaderNodeType() == NODE_CLOSURE_REFRACTION)
                node->setInput(3, nullptr);
            pairs.emplace_back(address, static_cast<void*>(node));
        }

        s32 materialCount = 0;
        stream->read(&materialCount, sizeof(materialCount));
        // Checked against what is left after the nodes, with the material record size.
        if (!countFits(materialCount, MAX_STREAM_MATERIALS, materialRecordBytes))
        {
            log->print(LOG_ERROR, "GraphMaterialSystem::readMaterials: material count %d does not fit the stream\n",
                       materialCount);
            discard();
            return false;
        }
        for (s32 m = 0; m < materialCount; ++m)
        {
            u64 address = 0;
            stream->read(&address, sizeof(address));
            GraphMaterialDesc* desc = required(new GraphMaterialDesc(), "GraphMaterialDesc");
            materials.push_back(desc);
            desc->read(stream);
            pairs.emplace_back(address, static_cast<void*>(desc));
        }
    }
    catch (const Exception& e)
    {
        discard();
        log->print(LOG_ERROR, "GraphMaterialSystem::readMaterials: the material record ends early or is damaged (%d)\n",
                   e.getCode());
        return false;
    }

    m_streamVersion = version;
    // The start marks are set by the first read only. After two reads in a row, relink begins
    // where the first one started and covers both; the stream version is that of the last read.
    if (!m_readPending)
    {
        // Elements of several reads before one relink are relinked together.
        m_firstReadNode = m_nodes.getSize();
        m_firstReadMaterial = m_materials.getSize();
        m_readPending = true;
    }
    for (ShaderNodeBase* node : nodes)
        m_nodes.pushBack(node);
    for (GraphMaterialDesc* desc : materials)
        m_materials.pushBack(desc);
    // The map is filled last and maps each stored address to its new object; relink needs it
    // complete, since links may point forward in the stream.
    for (const auto& pair : pairs)
        map.insert(pair.first, pair.second);
    return true;
}

void GraphMaterialSystem::relink(const RelinkMap& map)
{
    if (!m_readPending)
        return;
    // Cleared at once, so another relink without a new read does nothing and cannot treat live
    // pointers as stored addresses.
    m_readPending = false;

    // All nodes are linked before any upgrade, because the steps below follow getInput and need
    // live pointers.
    for (u64 i = m_firstReadNode; i < m_nodes.getSize(); ++i)
        m_nodes[i]->relink(map);

    if (m_streamVersion <= 8)
    {
        // Roughness became squared in version 9: take the root of each constant once, however
        // many closures share it.
        std::set<ShaderNodeBase*> upgraded;
        for (u64 i = m_firstReadNode; i < m_nodes.getSize(); ++i)
        {
            const ShaderNodeBase* node = m_nodes[i];
            const ShaderNodeType type = node->getShaderNodeType();
            if (type != NODE_CLOSURE_MICROFACET && type != NODE_CLOSURE_MICROFACET_BECKMANN &&
                type != NODE_CLOSURE_PHONG)
                continue;
            ShaderNodeBase* roughness = node->getInput(3);
            // Only constants can be converted in place. A constant 0.25 becomes 0.5; taking the
            // root again for a second closure sharing it would give about 0.71, which the set
            // prevents.
            if (roughness == nullptr || roughness->getShaderNodeType() != NODE_CONSTANT_TEXTURE ||
                !upgraded.insert(roughness).second)
                continue;
            const float4 v = roughness->getFloat4();
            roughness->setFloat4(float4(std::sqrt(v.x), std::sqrt(v.y), std::sqrt(v.z), std::sqrt(v.w)));
        }
    }

    for (u64 i = m_firstReadMaterial; i < m_materials.getSize(); ++i)
    {
        GraphMaterialDesc* desc = m_materials[i];
        desc->relink(map);
        if (m_streamVersion <= 2 && desc->m_surfaceShader != nullptr)
        {
            // Bump and normal maps of old streams are cut out of the surface graph.
            std::vector<ShaderNodeBase*> stack{desc->m_surfaceShader};
            // Also ends the walk on a cyclic graph, which is possible here as checkMaterial runs
            // only afterwards.
            std::unordered_set<const ShaderNodeBase*> seen{desc->m_surfaceShader};
            while (!stack.empty())
            {
                ShaderNodeBase* node = stack.back();
                stack.pop_back();
                const int count = node->getNumInputs();
                for (int j = 0; j < count; ++j)
                {
                    ShaderNodeBase* input = node->getInput(j);
                    if (!node->isInputValid(j) || input == nullptr)
                        continue;
                    const ShaderNodeType type = input->getShaderNodeType();
                    // Only the link is cut: the map node stays in the list, and nothing behind it
                    // is visited through this input.
                    if (type == NODE_BUMP_MAP || type == NODE_NORMAL_MAP)
                        node->setInput(j, nullptr);
                    else if (seen.insert(input).second)
                        stack.push_back(input);
                }
            }
        }
        // Called for its log message; a material with a cycle stays listed.
        checkMaterial(desc);
    }
}

// ---------------------------------------------------------------------------------------------
// Queries

s32 GraphMaterialSystem::getMaterialId(const Node* material) const
{
    // Zero is also the id of DefaultMaterialDesc, so the result does not tell an unlisted material
    // from the default one.
    if (m_materials.getSize() == 0 || material == nullptr)
        return 0;
    const GraphMaterialDesc* desc = dynamic_cast<const GraphMaterialDesc*>(material);
    if (desc == nullptr || m_materials.find(const_cast<GraphMaterialDesc*>(desc)) < 0)
        return 0;
    return desc->getId();
}

bool GraphMaterialSystem::checkMaterial(const GraphMaterialDesc* material, std::string* message) const
{
    if (material == nullptr)
        return true;
    // The surface graph is checked first and the function stops at the first cycle, so at most one
    // message is logged per call. 'message' is written only on failure.
    for (const ShaderNodeBase* root : {material->m_surfaceShader, material->m_volumeShader})
    {
        const ShaderNodeBase* node = gm::findCycle(root);
        if (node == nullptr)
            continue;
        char text[640];
        formatString(text, sizeof(text), "Material %s: its node graph has a cycle through node %s (%s)\n",
                     material->getName(), node->getName(), getShaderNodeTypeName(node->getShaderNodeType()));
        Logger::getInstance()->printText(LOG_ERROR, text);
        if (message != nullptr)
            *message = text;
        return false;
    }
    return true;
}

u32 GraphMaterialSystem::getSceneBrdfTypes(bool sceneHasTextures)
{
    u32 mask = 0;
    for (u64 i = 0; i < m_materials.getSize(); ++i)
        mask |= getBrdfTypes(m_materials[i]);
    // Set whatever the materials contain; a scene with textures gets this bit even if no graph has
    // a transparent closure.
    if (sceneHasTextures)
        mask |= 1u << BRDF_TRANSPARENT;
    return mask;
}

s32 GraphMaterialSystem::getIblMaterial(TextureBase* texture, GraphMaterialDesc** material, s32* index)
{
    // The only failure return; neither output is written.
    if (material == nullptr || index == nullptr)
    {
        Logger::getInstance()->print(LOG_ERROR, "GraphMaterialSystem::getIblMaterial: no material or index to fill\n");
        return -1;
    }
    // A material passed in is kept as it is and merely has its index looked up, which gives -1
    // when it is not listed.
    if (*material == nullptr)
    {
        // One material per texture, however often a light asks (every scene compile does).
        auto it = m_iblMaterials.find(texture);
        // The table entry alone is not enough: its material must still be listed to be handed out.
        if (it != m_iblMaterials.end() && m_materials.find(it->second) >= 0)
        {
            *material = it->second;
        }
        else
        {
            // createClosureNode lists the closure, so only the image node needs addNode.
            // dropIblMaterial takes this pair apart again and depends on the image being input 0.
            ShaderNodeBase* emissive = required(createClosureNode("ibl", NODE_CLOSURE_EMISSIVE), "ibl");
            ShaderNodeBase* image = required(gm::ImageTexture::create(), "ImageTexture");
            image->setResource(texture);
            emissive->setInput(0, image);
            addNode(image);
            GraphMaterialDesc* desc = required(new GraphMaterialDesc(), "GraphMaterialDesc");
            m_materials.pushBack(desc);
            desc->m_surfaceShader = emissive;
            desc->m_emissiveClosure = nullptr;
            m_iblMaterials[texture] = desc;
            // Registered along with the new table entry, so that the texture's end removes the
            // material. A null texture gets a cached material too, but nothing that could announce
            // its end.
            if (texture != nullptr)
                texture->addDeleteCallback(&m_iblTextureGone);
            *material = desc;
        }
    }
    *index = static_cast<s32>(m_materials.find(*material));
    return 0;
}
}  // namespace Orvell
