/*
 * Turns library records into small binary trees whose leaves are lobe materials and whose inner
 * nodes are descriptions. createSystemMaterials picks the lobes from the record's parameters and
 * gives the record's name to the root, which is what findMaterial looks for. The blend and layer
 * creators build the same kind of description over existing nodes. Emission queries flatten a tree
 * into weighted leaves and then look for emissive ones. Lobes and descriptions are kept in two
 * separate inherited lists.
 */
#include <orvell/material/defaultmaterialsystem/DefaultMaterialSystem.h>

#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <cstring>
#include <string>

namespace Orvell
{
namespace
{
// Guards the static_casts to MaterialNode below. The node is dereferenced at once, so callers test
// for null first.
bool isMaterialNode(const Node* n)
{
    return n->getNodeType() == NODE_MATERIAL || n->getNodeType() == NODE_MATERIAL_DESC;
}
}  // namespace

Material* DefaultMaterialSystem::createSystemMaterial(const char* name, const Material* source, u32 brdfType)
{
    Material* m = new Material(*source);
    // Only the copy loses its specular parameter; the source keeps it for further lobes made from
    // the same record.
    if (brdfType == BRDF_LAMBERT)
        m->m_ks.reset();
    m->setName(name);
    m->setBrdfType(brdfType);
    m_materials.pushBack(m);
    return m;
}

MaterialDesc* DefaultMaterialSystem::createDescription(const char* name, MaterialNode* base, MaterialNode* top,
                                                       float weight, float baseIor, float topIor, s32 add)
{
    MaterialDesc* d = new MaterialDesc();
    d->setName(name != nullptr ? name : "");
    // The leaf flag later decides which type the child is cast to in collectWeightedLeaves, so it
    // must agree with the node type. A null child counts as a leaf and is skipped there.
    d->setChild(base, base == nullptr || base->getNodeType() == NODE_MATERIAL, 0);
    d->setChild(top, top == nullptr || top->getNodeType() == NODE_MATERIAL, 1);
    d->setWeight(weight);
    // With a single child the caller's weight is overridden so that this child gets the full
    // probability. For a null base, weight 0 gives child 1 a share of 1 - 0 = 1, even if 0.5 was
    // passed.
    if (base != nullptr || top != nullptr)
    {
        if (top == nullptr)
            d->setWeight(1.f);
        else if (base == nullptr)
            d->setWeight(0.f);
    }
    // The add flag and the indices of refraction must be set after the weight, because setWeight
    // clears them.
    d->setAdd(add);
    d->setIor(0, baseIor);
    d->setIor(1, topIor);
    m_materialDescs.pushBack(d);
    return d;
}

// The tests run in a fixed order and the first match returns: fur, emission, transparency, then
// the opaque cases by m_ns. An emissive record with m_d below 1 therefore gets only the emissive
// lobe.
void DefaultMaterialSystem::createSystemMaterials(Material* s, TextureSystemBase* textures)
{
    if (s == nullptr)
        return;
    const std::string n = s->getName();
    auto named = [&](const char* suffix) { return n + suffix; };

    if (s->m_kaColor.y == 1.f)
    {
        Material* f = createSystemMaterial(named("fur").c_str(), s, BRDF_FUR);
        createDescription(n.c_str(), f, nullptr, 1.f, 0.f, 0.f, 0);
        return;
    }
    // Has to run before the emission test, which reads m_ke. One component above 1 is enough to
    // copy the whole colour: (3, 0.2, 0.2) arrives in m_ke unchanged.
    if (s->m_kd.getType() == MaterialParameter::TYPE_VALUE)
    {
        const float4& kd = s->m_kd.getValue();
        if (kd.x > 1.f || kd.y > 1.f || kd.z > 1.f)
            s->m_ke.setValue(kd);
    }
    if (!s->m_ke.isEmpty())
    {
        Material* e = createSystemMaterial(named("_SYSemi").c_str(), s, BRDF_EMISSIVE);
        createDescription(n.c_str(), e, nullptr, 1.f, 0.f, 0.f, 0);
        return;
    }
    const bool nsConstant = s->m_ns.getType() == MaterialParameter::TYPE_VALUE;
    const float ns = s->m_ns.getValue().x;
    if (s->m_d < 1.f)
    {
        // The refraction lobe takes the diffuse parameter as its specular one. Working on a copy
        // keeps the record's own m_ks intact for the top lobe, which is made from s.
        Material copy(*s);
        copy.m_ks = s->m_kd;
        Material* r = createSystemMaterial(named("_SYStra").c_str(), &copy, BRDF_REFRACT);
        Material* top = nullptr;
        float topIor = 0.f;
        if (nsConstant && ns < 98.f)
            top = createSystemMaterial(named("_SYSmf").c_str(), s, BRDF_MICROFACET);
        else if (nsConstant && ns >= 98.f)
        {
            top = createSystemMaterial(named("_SYSref").c_str(), s, BRDF_REFLECT);
            topIor = s->m_ni;
        }
        // Top index comes before base index here, the reverse of createDescription. With no top
        // lobe, the refraction lobe gets weight 1.
        createLayeredMaterial(n.c_str(), r, top, topIor, s->m_ni);
        return;
    }
    if (!nsConstant)
        return;
    // For example, m_ns = 40 with a diffuse colour gives a microfacet lobe over a Lambert lobe; at
    // 98 the next branch uses a reflection lobe instead.
    if (ns > 0.f && ns < 98.f)
    {
        Material* g = createSystemMaterial(named("_SYSmf").c_str(), s, BRDF_MICROFACET);
        if (s->m_kd.isEmpty())
            createLayeredMaterial(n.c_str(), nullptr, g, 0.f, 0.f);
        else
        {
            Material* l = createSystemMaterial(named("_SYSlb").c_str(), s, BRDF_LAMBERT);
            createLayeredMaterial(n.c_str(), l, g, s->m_ni, s->m_ni);
        }
        return;
    }
    if (ns >= 98.f)
    {
        Material* m = createSystemMaterial(named("_SYSref").c_str(), s, BRDF_REFLECT);
        if (s->m_kd.isEmpty())
            createLayeredMaterial(n.c_str(), nullptr, m, s->m_ni, s->m_ni);
        else
        {
            // Affects only the reflection lobe. The Lambert lobe is copied from s afterwards and
            // still has the bump parameter.
            m->m_bump.reset();
            Material* l = createSystemMaterial(named("_SYSlb").c_str(), s, BRDF_LAMBERT);
            createLayeredMaterial(n.c_str(), l, m, s->m_ni, s->m_ni);
        }
        return;
    }
    Material* l = createSystemMaterial(named("_SYSlb").c_str(), s, BRDF_LAMBERT);
    // The type test must come first, since getTexName fails on a parameter that holds no name.
    if (s->m_kd.getType() == MaterialParameter::TYPE_TEX_NAME && textureHasAlpha(textures, s->m_kd.getTexName()))
    {
        Material clear;
        clear.m_kd.setValue(make_float4(0.f, 0.f, 0.f, 0.f));
        Material* p = createSystemMaterial(named("_SYStransp").c_str(), &clear, BRDF_TRANSPARENT);
        MaterialDesc* d = createDescription(n.c_str(), l, p, 0.5f, 0.f, 0.f, 0);
        // Replaces the 0.5 placeholder, so the texture sets the probability of child 0, the
        // Lambert lobe. The textures pointer is not null here, because textureHasAlpha returns
        // true only after loading through it.
        d->setWeightTexture(textures->loadTexture(s->m_kd.getTexName()));
        return;
    }
    createLayeredMaterial(n.c_str(), l, nullptr, s->m_ni, s->m_ni);
}

bool DefaultMaterialSystem::textureHasAlpha(TextureSystemBase* textures, const char* name)
{
    if (name == nullptr || name[0] == '\0')
        return false;
    TextureBase* t = textures != nullptr ? textures->loadTexture(name) : nullptr;
    if (t == nullptr)
    {
        debugPrintf("texture not found (%s)\n", name);
        Logger::getInstance()->print(LOG_DEBUG, "texture not found (%s)\n", name);
        return false;
    }
    const int2 res = t->getRes();
    // Stops at the first texel whose w differs from 0, NaN included. A texture with no texels, or
    // with w zero throughout, is scanned to the end and gives false.
    for (int y = 0; y < res.y; ++y)
        for (int x = 0; x < res.x; ++x)
            if (!(t->fetch(x, y, 0).w == 0.f))
                return true;
    return false;
}

MaterialNode* DefaultMaterialSystem::findMaterial(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // Lobes are not searched, so a suffixed name such as "x_SYSlb" finds nothing unless a
    // description bears it.
    for (u64 i = 0; i < m_materialDescs.getSize(); ++i)
        if (std::strcmp(m_materialDescs[i]->getName(), name) == 0)
            return m_materialDescs[i];
    return nullptr;
}

s32 DefaultMaterialSystem::getMaterialIdx(const Node* material)
{
    for (u64 i = 0; i < m_materialDescs.getSize(); ++i)
        if (m_materialDescs[i] == material)
            return s32(i);
    return -1;
}

bool DefaultMaterialSystem::collectWeightedLeaves(const MaterialDesc* root, Leaf* leaves, int& count) const
{
    struct Entry
    {
        const MaterialDesc* d;
        float w;
        int depth;
    };
    // While a node at depth d is expanded, at most d siblings wait and two children are added, so
    // the stack peaks at MAX_TREE_DEPTH + 1 entries, within this array.
    Entry stack[MAX_TREE_DEPTH * 2 + 2];
    int size = 0;
    int visited = 0;
    count = 0;
    stack[size++] = {root, 1.f, 0};
    while (size > 0)
    {
        const Entry e = stack[--size];
        // The depth limit ends cycles. The visit limit bounds graphs that share nodes: if both
        // children are the same description at each level, the visits double per level.
        if (e.depth >= MAX_TREE_DEPTH || ++visited > 4096)
        {
            Logger::getInstance()->print(LOG_ERROR, "Material description %s: tree too deep or cyclic\n",
                                         root->getName());
            return false;
        }
        for (int c = 0; c < 2; ++c)
        {
            // Weight 0.25 sends 0.25 to child 0 and 0.75 to child 1; under a parent branch of 0.5
            // these become 0.125 and 0.375. The add flag plays no part.
            const float weight = e.d->getWeight();
            const float factor = c == 0 ? weight : 1.f - weight;
            MaterialNode* child = e.d->getChild(c);
            // Written as a negated comparison so that a NaN factor is dropped too, along with zero
            // and negative ones.
            if (!(factor > 0.f) || child == nullptr)
                continue;
            if (e.d->isLeaf(c))
            {
                const int nMaterials = count;
                OV_ASSERT(nMaterials < MAX_SIZE, 4);
                // A leaf is reached with its own branch's probability.
                leaves[count++] = {static_cast<Material*>(child), e.w * factor};
            }
            else
                stack[size++] = {static_cast<const MaterialDesc*>(child), e.w * factor, e.depth + 1};
        }
    }
    return true;
}

bool DefaultMaterialSystem::isEmissive(const Node* material)
{
    if (material == nullptr || material->getNodeType() != NODE_MATERIAL_DESC)
        return false;
    Leaf leaves[MAX_SIZE];
    int count = 0;
    if (!collectWeightedLeaves(static_cast<const MaterialDesc*>(material), leaves, count))
        return false;
    // Uses the same leaf condition as evaluateEmission, so keep the two in step. An emissive lobe
    // whose m_ke is a texture or a name does not count.
    for (int i = 0; i < count; ++i)
        if (leaves[i].material->getBrdfType() == BRDF_EMISSIVE &&
            leaves[i].material->m_ke.getType() == MaterialParameter::TYPE_VALUE)
            return true;
    return false;
}

void DefaultMaterialSystem::evaluateEmission(const Node* material, s32 count, const float4* /*positions*/,
                                             const float4* /*normals*/, const float2* /*uvs*/,
                                             const ShapeBase* /*shape*/, float4* colours, const float4& /*renderOrigin*/)
{
    // Stays zero for null, for a node that is no description and for a failed walk, so the colours
    // are written in those cases too. A constant of 4 on a leaf reached with probability 0.5
    // yields 2.
    float4 result = make_float4(0.f, 0.f, 0.f, 0.f);
    if (material != nullptr && material->getNodeType() == NODE_MATERIAL_DESC)
    {
        Leaf leaves[MAX_SIZE];
        int n = 0;
        if (collectWeightedLeaves(static_cast<const MaterialDesc*>(material), leaves, n))
            for (int i = 0; i < n; ++i)
            {
                const Material* m = leaves[i].material;
                if (m->getBrdfType() == BRDF_EMISSIVE && m->m_ke.getType() == MaterialParameter::TYPE_VALUE)
                    result = m->m_ke.getValue() * make_float4(leaves[i].weight);
            }
    }
    for (s32 i = 0; i < count; ++i)
        colours[i] = result;
}

bool DefaultMaterialSystem::hasVolume(const Node* /*material*/)
{
    OV_ASSERT(0, 5);
    return false;
}

Node* DefaultMaterialSystem::createBlendMaterial(const char* name, Node* base, Node* top, Node* weightTexture)
{
    // Cast only once the kinds are checked: a node of another kind is no MaterialNode.
    if (base != nullptr && !isMaterialNode(base))
        assertFailed(__FILE__, __LINE__,
                     "baseMat->getNodeType()==NODE_MATERIAL ||baseMat->getNodeType()==NODE_MATERIAL_DESC", "", 15);
    if (top != nullptr && !isMaterialNode(top))
        assertFailed(__FILE__, __LINE__,
                     "topMat->getNodeType()==NODE_MATERIAL ||topMat->getNodeType()==NODE_MATERIAL_DESC", "", 15);
    MaterialNode* baseMat = static_cast<MaterialNode*>(base);
    MaterialNode* topMat = static_cast<MaterialNode*>(top);
    MaterialDesc* d = createDescription(name, baseMat, topMat, 0.5f, 0.f, 0.f, 0);
    TextureBase* texture = weightTexture != nullptr && weightTexture->getNodeType() == NODE_TEXTURE
                               ? dynamic_cast<TextureBase*>(weightTexture)
                               : nullptr;
    // setWeightTexture also clears the indices of refraction and the add flag, which costs nothing
    // here as they were created as 0.
    if (texture != nullptr)
        d->setWeightTexture(texture);
    return d;
}

Node* DefaultMaterialSystem::createBlendMaterialWeighted(const char* name, Node* base, Node* top, float weight)
{
    // A child of the wrong kind yields null before anything is created or registered, whereas
    // createBlendMaterial reports a failed assertion.
    if ((base != nullptr && !isMaterialNode(base)) || (top != nullptr && !isMaterialNode(top)))
        return nullptr;
    return createDescription(name, static_cast<MaterialNode*>(base), static_cast<MaterialNode*>(top), weight, 0.f,
                             0.f, 0);
}

Node* DefaultMaterialSystem::createLayeredMaterial(const char* name, Node* base, Node* top, float topIor,
                                                   float baseIor)
{
    if ((base != nullptr && !isMaterialNode(base)) || (top != nullptr && !isMaterialNode(top)))
        return nullptr;
    // The 0.5 gives each child an equal share in the emission walk; createDescription changes it
    // to 1 or 0 when one child is null.
    return createDescription(name, static_cast<MaterialNode*>(base), static_cast<MaterialNode*>(top), 0.5f, baseIor,
                             topIor, 1);
}
}  // namespace Orvell
