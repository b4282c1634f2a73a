/*
 * Keeps materials and two-child descriptions in two lists that own their nodes, and edits them by
 * node pointer and parameter name. Texture and child links go through tables of function pointers
 * held by the dispatcher, while plain values are matched by comparing strings. Descriptions form a
 * graph that may share nodes but must stay free of cycles, so a new link is first checked with a
 * bounded walk. A similar walk gathers the leaf materials when a volume parameter is set on a
 * description. Iterators number the materials first and the descriptions after them.
 */
#include <orvell/material/defaultmaterialsystem/SimpleMaterialSystem.h>

#include <cmx/BuiltinKernels.h>
#include <cmx/Device.h>
#include <cmx/KernelRegistry.h>
#include <orvell/texture/TextureBase.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/math/Color.h>

#include <cstring>

namespace Orvell
{
namespace
{
// The depth limit alone does not bound the work, because a shared description is visited once per
// path to it. Twelve levels whose two slots both hold the next level make 4095 visits and pass; a
// thirteenth makes 8191 and is refused.
constexpr int MAX_WALK_ENTRIES = 4096;

// The leaf flag must agree with the node's type, because the tree walks cast a child by that flag
// alone. An empty slot is stored as a leaf.
void setChildOrClear(MaterialDesc* desc, MaterialNode* node, int i)
{
    if (node == nullptr)
        desc->setChild(nullptr, true, i);
    else
        desc->setChild(node, node->getNodeType() == NODE_MATERIAL, i);
}

// Returns the bit pattern, not the rounded number: 1.0f gives 1065353216. Callers pass an integer
// through a float by copying its bits.
s32 bitsOf(float f)
{
    s32 i;
    std::memcpy(&i, &f, sizeof(i));
    return i;
}
}  // namespace

SimpleMaterialSystemDispatcher::SimpleMaterialSystemDispatcher()
{
    // The table holds plain function pointers, so these lambdas cannot capture anything. Each
    // entry is stored under two names, with and without the "map_" prefix.
    const MatTex kd = {[](Material* m, TextureBase* t) { m->m_kd.setTexture(t); },
                       [](const Material* m) { return m->m_kd.getTexture(); }};
    const MatTex ka = {[](Material* m, TextureBase* t) { m->m_ka.setTexture(t); },
                       [](const Material* m) { return m->m_ka.getTexture(); }};
    const MatTex ks = {[](Material* m, TextureBase* t) { m->m_ks.setTexture(t); },
                       [](const Material* m) { return m->m_ks.getTexture(); }};
    const MatTex bump = {[](Material* m, TextureBase* t) { m->m_bump.setTexture(t); },
                         [](const Material* m) { return m->m_bump.getTexture(); }};
    const MatTex ns = {[](Material* m, TextureBase* t) { m->m_ns.setTexture(t); },
                       [](const Material* m) { return m->m_ns.getTexture(); }};
    m_texParams["map_kd"] = kd;
    m_texParams["kd"] = kd;
    m_texParams["map_ka"] = ka;
    m_texParams["ka"] = ka;
    m_texParams["map_ks"] = ks;
    m_texParams["ks"] = ks;
    m_texParams["map_bump"] = bump;
    m_texParams["bump"] = bump;
    m_texParams["map_ns"] = ns;
    m_texParams["ns"] = ns;
    // Slot 0 is the base and slot 1 the top. These setters do not look for cycles; setMaterialNode
    // does so before it calls them.
    m_matParams["base"] = {[](MaterialDesc* d, MaterialNode* n) { setChildOrClear(d, n, 0); },
                           [](const MaterialDesc* d) { return d->getChild(0); }};
    m_matParams["top"] = {[](MaterialDesc* d, MaterialNode* n) { setChildOrClear(d, n, 1); },
                          [](const MaterialDesc* d) { return d->getChild(1); }};
}

// With 3 materials and 2 descriptions, index 4 is description 1. There is no range check here, so
// hasCurrent must be true first.
const MaterialNode* DefaultMaterialIterator::get() const
{
    const s32 nMaterials = m_system->getNumMaterials();
    if (m_index < nMaterials)
        return m_system->getMaterial(m_index);
    return m_system->getMaterialDesc(m_index - nMaterials);
}

// The counts are read again on each call. A material added during a walk moves the descriptions up
// by one index: with one of each, index 1 changes from the description to the new material.
bool DefaultMaterialIterator::hasCurrent() const
{
    return m_index < m_system->getNumMaterials() + m_system->getNumMaterialDescs();
}

SimpleMaterialSystem::SimpleMaterialSystem() : MaterialSystemBase(0), m_dispatcher(nullptr)
{
    Material* material = new Material();
    material->setName("SimpleMaterial");
    material->setBrdfType(BRDF_LAMBERT);
    material->m_kd.setValue(make_float4(0.5f, 0.5f, 0.5f, 0.5f));
    m_materials.pushBack(material);

    MaterialDesc* desc = new MaterialDesc();
    desc->setName("DefaultMaterialDesc");
    // Both slots hold the same material, so a walk over the leaves lists it twice.
    desc->setChild(material, true, 0);
    desc->setChild(material, true, 1);
    desc->setWeight(1.f);
    desc->setAdd(1);
    desc->setIor(0, 1.f);
    desc->setIor(1, 1.f);
    m_materialDescs.pushBack(desc);

    m_dispatcher = new SimpleMaterialSystemDispatcher();
}

SimpleMaterialSystem::~SimpleMaterialSystem()
{
    releaseAll();
    delete m_dispatcher;
}

MaterialNode* SimpleMaterialSystem::findMaterial(const char* /*name*/)
{
    return m_materialDescs.getSize() != 0 ? m_materialDescs[0] : nullptr;
}

s32 SimpleMaterialSystem::getMaterialIdx(const Node* material)
{
    // The size is tested first so that element 0 is not read from an empty list.
    if (m_materialDescs.getSize() != 0 && material == m_materialDescs[0])
        return 0;
    OV_ASSERT(0, "not implemented", 5);
    return -1;
}

void SimpleMaterialSystem::evaluateEmission(const Node* /*material*/, s32 count, const float4* /*positions*/,
                                            const float4* /*normals*/, const float2* /*uvs*/,
                                            const ShapeBase* /*shape*/, float4* colours, const float4& /*renderOrigin*/)
{
    // Black for each of the count entries, in line with isEmissive returning false. The geometry
    // arguments are not read, and a count of zero writes nothing.
    for (s32 i = 0; i < count; ++i)
        colours[i] = make_float4(0.f, 0.f, 0.f, 0.f);
}

void SimpleMaterialSystem::remove(Node* material)
{
    if (material == nullptr)
        return;
    s64 at = -1;
    if (material->getNodeType() == NODE_MATERIAL)
        at = m_materials.find(static_cast<Material*>(material));
    else if (material->getNodeType() == NODE_MATERIAL_DESC)
        at = m_materialDescs.find(static_cast<MaterialDesc*>(material));
    // A node that is in neither list is left alone and not released.
    if (at < 0)
        return;
    // No description keeps a link to what is released.
    for (u64 i = 0; i < m_materialDescs.getSize(); ++i)
        for (int c = 0; c < 2; ++c)
            if (m_materialDescs[i]->getChild(c) == material)
                m_materialDescs[i]->setChild(nullptr, true, c);
    if (material->getNodeType() == NODE_MATERIAL)
        m_materials.removeAt(u64(at));
    else
        m_materialDescs.removeAt(u64(at));
    // Release comes last: the steps above still read the node's type, and the object may be gone
    // afterwards. The children of a removed description stay in their own lists.
    material->release();
}

// Descriptions go before the materials they point to. Clearing the lists makes a second call
// harmless, as when clear is followed by the destructor. The default nodes are not made again, so
// findMaterial then returns null.
void SimpleMaterialSystem::releaseAll()
{
    for (u64 i = 0; i < m_materialDescs.getSize(); ++i)
        m_materialDescs[i]->release();
    m_materialDescs.clear();
    for (u64 i = 0; i < m_materials.getSize(); ++i)
        m_materials[i]->release();
    m_materials.clear();
}

// Makes a material without a description over it, so findMaterial cannot return it. A null name
// becomes an empty one, and the type is stored without a range check.
Node* SimpleMaterialSystem::createNode(const char* name, s32 brdfType)
{
    Material* material = new Material();
    material->setBrdfType(u32(brdfType));
    material->setName(name != nullptr ? name : "");
    m_materials.pushBack(material);
    return material;
}

// Depth-first walk with its own stack. The start node is compared too, so linking a description to
// itself counts as a cycle. A plain material has no children and reaches nothing.
bool SimpleMaterialSystem::reaches(const MaterialNode* node, const MaterialDesc* desc)
{
    if (node == nullptr || node->getNodeType() != NODE_MATERIAL_DESC)
        return false;
    struct Entry
    {
        const MaterialDesc* d;
        int depth;
    };
    // A pop removes one entry and pushes at most two, so the stack grows by at most one per level.
    // It peaks at 33 entries for a depth of 32, within the 66 reserved.
    Entry stack[MAX_TREE_DEPTH * 2 + 2];
    int size = 0;
    int visited = 0;
    stack[size++] = {static_cast<const MaterialDesc*>(node), 0};
    while (size > 0)
    {
        const Entry e = stack[--size];
        if (e.d == desc)
            return true;
        // Too deep or too large to tell: treat as reaching, so that nothing is linked.
        if (e.depth >= MAX_TREE_DEPTH || ++visited > MAX_WALK_ENTRIES)
            return true;
        for (int c = 0; c < 2; ++c)
            if (e.d->getChild(c) != nullptr && !e.d->isLeaf(c))
                stack[size++] = {static_cast<const MaterialDesc*>(e.d->getChild(c)), e.depth + 1};
    }
    return false;
}

// The root must not be null. On failure, out may already hold some of the leaves, so callers must
// drop it.
bool SimpleMaterialSystem::collectLeafMaterials(const MaterialDesc* root, Array<Material*, 0>& out)
{
    struct Entry
    {
        const MaterialDesc* d;
        int depth;
    };
    Entry stack[MAX_TREE_DEPTH * 2 + 2];
    int size = 0;
    int visited = 0;
    stack[size++] = {root, 0};
    while (size > 0)
    {
        const Entry e = stack[--size];
        // Descriptions at depths 0 to 31 are accepted. A cycle keeps adding depth and ends here as
        // well.
        if (e.depth >= MAX_TREE_DEPTH || ++visited > MAX_WALK_ENTRIES)
        {
            Logger::getInstance()->print(LOG_ERROR, "Material description %s: tree too deep or cyclic\n",
                                         root->getName());
            return false;
        }
        // Direct leaves are added in slot order, but a pushed description is expanded later, last
        // in first out. When both children are descriptions, the leaves of the top one come first.
        for (int c = 0; c < 2; ++c)
        {
            MaterialNode* child = e.d->getChild(c);
            if (child == nullptr)
                continue;
            if (e.d->isLeaf(c))
                out.pushBack(static_cast<Material*>(child));
            else
                stack[size++] = {static_cast<const MaterialDesc*>(child), e.depth + 1};
        }
    }
    return true;
}

void SimpleMaterialSystem::setMaterialNode(Node* material, const char* name, Node* value)
{
    if (material == nullptr || name == nullptr)
        return;
    if (material->getNodeType() == NODE_MATERIAL)
    {
        // A null value is refused here, so this call can replace a material's texture but not
        // clear it.
        if (value == nullptr || value->getNodeType() != NODE_TEXTURE)
            return;
        auto it = m_dispatcher->m_texParams.find(name);
        TextureBase* texture = dynamic_cast<TextureBase*>(value);
        if (it != m_dispatcher->m_texParams.end() && texture != nullptr)
            it->second.set(static_cast<Material*>(material), texture);
        return;
    }
    if (material->getNodeType() != NODE_MATERIAL_DESC)
        return;
    MaterialDesc* desc = static_cast<MaterialDesc*>(material);
    // A texture given to a description becomes its weight texture whatever the name says.
    if (value != nullptr && value->getNodeType() == NODE_TEXTURE)
    {
        TextureBase* texture = dynamic_cast<TextureBase*>(value);
        if (texture != nullptr)
            desc->setWeightTexture(texture);
        return;
    }
    if (value != nullptr && value->getNodeType() != NODE_MATERIAL && value->getNodeType() != NODE_MATERIAL_DESC)
        return;
    // Looked up with find because operator[] would insert an unknown name with null function
    // pointers.
    auto it = m_dispatcher->m_matParams.find(name);
    if (it == m_dispatcher->m_matParams.end())
        return;
    // Value is now null, a material or a description. Null skips the cycle check and empties the
    // slot.
    MaterialNode* child = static_cast<MaterialNode*>(value);
    // A description may not become its own descendant.
    if (child != nullptr && reaches(child, desc))
    {
        Logger::getInstance()->print(LOG_ERROR, "Material description %s: \"%s\" would make a cycle; ignored\n",
                                     desc->getName(), name);
        return;
    }
    it->second.set(desc, child);
}

void SimpleMaterialSystem::setMaterialValue(Node* node, const char* name, const float4& value)
{
    if (node == nullptr || name == nullptr)
        return;
    if (node->getNodeType() == NODE_MATERIAL)
    {
        Material* m = static_cast<Material*>(node);
        // Names are case-sensitive and unknown ones are ignored. Scalar parameters read x alone;
        // "ns" is scaled by 100, so 0.5 is stored as 50, and "brdftype" drops the fraction.
        if (std::strcmp(name, "ka") == 0)
        {
            m->m_kaColor = value;
            m->m_ka.setValue(value);
        }
        else if (std::strcmp(name, "kd") == 0)
            m->m_kd.setValue(value);
        else if (std::strcmp(name, "params") == 0)
            m->m_params = value;
        else if (std::strcmp(name, "ks") == 0)
            m->m_ks.setValue(value);
        else if (std::strcmp(name, "ke") == 0)
            m->m_ke.setValue(value);
        else if (std::strcmp(name, "d") == 0)
            m->m_d = value.x;
        else if (std::strcmp(name, "ns") == 0)
            m->m_ns.setValue(make_float4(100.f * value.x));
        else if (std::strcmp(name, "ni") == 0)
            m->m_ni = value.x;
        else if (std::strcmp(name, "brdftype") == 0)
            m->setBrdfType(u32(s32(value.x)));
        else if (std::strcmp(name, "temperature") == 0)
        {
            // x is the temperature and y the strength. Normalising removes the brightness of the
            // converted colour, so y alone sets how strong the emission is.
            const float4 c = normalize3(kelvinToRgb(value.x));
            m->m_ke.setValue(c * make_float4(value.y));
        }
        return;
    }
    if (node->getNodeType() != NODE_MATERIAL_DESC)
        return;
    MaterialDesc* desc = static_cast<MaterialDesc*>(node);
    // "add" and "blend" ignore the value: "add" with 0 still switches to adding.
    if (std::strcmp(name, "baseior") == 0)
        desc->setIor(0, value.x);
    else if (std::strcmp(name, "topior") == 0)
        desc->setIor(1, value.x);
    else if (std::strcmp(name, "weight") == 0)
        desc->setWeight(value.x);
    else if (std::strcmp(name, "add") == 0)
        desc->setAdd(1);
    else if (std::strcmp(name, "blend") == 0)
        desc->setAdd(0);
    else
    {
        // Any other name is taken as a volume parameter for the leaves below. An unknown one walks
        // the tree and changes nothing. Setting a shared leaf twice does no harm, as the same
        // value is written.
        Array<Material*, 0> leaves;
        if (!collectLeafMaterials(desc, leaves))
            return;
        for (u64 i = 0; i < leaves.getSize(); ++i)
        {
            Material* m = leaves[i];
            if (m->getBrdfType() != BRDF_TRANSPARENT && m->getBrdfType() != BRDF_REFRACT)
                continue;
            Volume& v = m->m_vol;
            if (std::strcmp(name, "voltype") == 0)
            {
                // The type travels as integer bits, so a value of 1.0f is neither 0 nor 1 and is
                // ignored.
                const s32 type = bitsOf(value.x);
                if (type == 0 || type == 1)
                {
                    // Clearing comes before the type is set and drops earlier settings, so
                    // "voltype" has to be sent before the coefficients.
                    v.clear();
                    v.m_type = type == 0 ? Volume::VOLUME_HOMOGENEOUS : Volume::VOLUME_HETEROGENEOUS;
                }
            }
            else if (std::strcmp(name, "sigmas") == 0)
                v.m_homogeneous.m_sigmaS = value;
            else if (std::strcmp(name, "sigmaa") == 0)
                v.m_homogeneous.m_sigmaA = value;
            else if (std::strcmp(name, "volemis") == 0)
            {
                // Emission belongs to the homogeneous form; a leaf of another volume type keeps
                // its data.
                if (v.m_type == Volume::VOLUME_HOMOGENEOUS)
                    v.m_homogeneous.m_emission = value;
            }
            else if (std::strcmp(name, "volg") == 0)
            {
                if (v.m_type == Volume::VOLUME_HOMOGENEOUS)
                    v.m_homogeneous.m_g = value;
            }
            else if (std::strcmp(name, "volflags") == 0)
                v.m_flags = u32(bitsOf(value.x));
        }
    }
}

// Both begin and end return a new heap object that this system does not keep track of, so freeing
// it is up to the caller.
MaterialSystemBase::IteratorBase* SimpleMaterialSystem::begin() { return new DefaultMaterialIterator(this, 0); }

MaterialSystemBase::IteratorBase* SimpleMaterialSystem::end()
{
    // One past the last description, fixed at the time of the call: 2 for a new system.
    return new DefaultMaterialIterator(this, getNumMaterials() + getNumMaterialDescs());
}

cmx::Kernel* SimpleMaterialSystem::buildKernels(cmx::Device* device, s32 kernelIndex, const char* options)
{
    // The order is part of the interface, because callers choose a kernel by its position.
    static const char* const names[5] = {"ShaderExecuteKernel", "BrdfEvalKernel", "BrdfSampleKernel",
                                         "ImplicitConnectionKernel", "PrepareImplicitConnectionKernel"};
    if (kernelIndex < 0 || kernelIndex > 4)
        OV_ASSERT(0, "not implemented", 5);
    char path[KERNEL_PATH_SIZE];
    getKernelPath("Orvell/ClKernels/DefaultMaterialSystemKernels", path);
    return device->getKernel(path, names[kernelIndex], options != nullptr ? options : "",
                             clprograms::DefaultMaterialSystemKernels, clprograms::DefaultMaterialSystemKernelsCount,
                             nullptr, 0, true);
}
}  // namespace Orvell
