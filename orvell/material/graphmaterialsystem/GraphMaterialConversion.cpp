// Library-record conversion, blend and layer materials, and the by-name setters of the graph
// material system.
#include <orvell/material/graphmaterialsystem/GraphMaterialConversion.h>

#include <orvell/material/Material.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/MaterialParamNames.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/volume/HeteroVolumeNode.h>
#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>
#include <orvellcommon/math/Color.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace Orvell
{
using gm::GraphMaterialDesc;
using gm::ShaderNodeBase;

namespace
{
bool is(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

bool isShaderNode(const Node* n) { return n != nullptr && dynamic_cast<const ShaderNodeBase*>(n) != nullptr; }

bool isType(const ShaderNodeBase* n, ShaderNodeType type) { return n != nullptr && n->getShaderNodeType() == type; }

// Never hands null to its callers, which use the result unchecked. The node is not registered: the
// caller has to pass it to addNode.
ShaderNodeBase* make(ShaderNodeType type)
{
    ShaderNodeBase* node = createShaderNode(type);
    if (node == nullptr)
        raiseOutOfMemory("ShaderNodeBase");
    return node;
}

ShaderNodeBase* makeConstant(const float4& v)
{
    ShaderNodeBase* node = make(NODE_CONSTANT_TEXTURE);
    node->setFloat4(v);
    return node;
}

// createLayeredMaterial treats a lone base of one of these types as the top layer.
bool isGlossy(const ShaderNodeBase* n)
{
    return isType(n, NODE_CLOSURE_MICROFACET) || isType(n, NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION) ||
           isType(n, NODE_CLOSURE_MICROFACET_BECKMANN) || isType(n, NODE_CLOSURE_PHONG);
}

// A NaN comes out as 0, because std::max keeps its first argument when the comparison is false.
float clamp01(float x) { return std::min(1.f, std::max(0.f, x)); }
}  // namespace

namespace gm
{
// Maps a parameter name to the closure's input, or -1 when the closure has no such parameter.
// Names are case-sensitive. The flags tell setMaterialNode whether a texture must go through a
// normal or bump map node before it is connected.
int getParamInputIndex(const ShaderNodeBase* node, const char* name, int* flags)
{
    if (flags != nullptr)
        *flags = 0;
    const ShaderNodeType type = node->getShaderNodeType();
    const bool bump = is(name, "bump") || is(name, "height");
    // The closures that accept a normal take it at input 1. PARAM_IS_HEIGHT is set only for the
    // name "height" and only where heightFlag allows it; the diffuse types pass false, so there
    // both names give the same flags.
    auto normalInput = [&](bool heightFlag) {
        if (flags != nullptr)
            *flags = PARAM_PERTURBS_NORMAL | (heightFlag && is(name, "height") ? PARAM_IS_HEIGHT : 0);
        return 1;
    };
    const bool kd = is(name, "kd") || is(name, "map_kd");
    const bool ks = is(name, "ks") || is(name, "map_ks");
    const bool ns = is(name, "ns") || is(name, "map_ns");
    switch (type)
    {
    case NODE_CLOSURE_DIFFUSE:
    case NODE_CLOSURE_DIFFUSE_REFRACTION:
        return kd ? 0 : bump ? normalInput(false) : -1;
    case NODE_CLOSURE_DIFFUSE_OREN_NAYAR:
        // The value named "ns" sits at input 2 here, not at 3 as in the glossy closures, and
        // setMaterialValue converts it differently too.
        return kd ? 0 : is(name, "ns") ? 2 : bump ? normalInput(false) : -1;
    case NODE_CLOSURE_MICROFACET:
    case NODE_CLOSURE_MICROFACET_BECKMANN:
    case NODE_CLOSURE_PHONG:
    case NODE_CLOSURE_MICROFACET_REFRACTION:
        return ks ? 0 : ns ? 3 : is(name, "ni") ? 2 : bump ? normalInput(true) : -1;
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION:
    case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION:
        return ks                         ? 0
               : ns                       ? 3
               : is(name, "ni")           ? 2
               : is(name, "anisotropic")  ? 4
               : is(name, "rotation")     ? 5
               : bump                     ? normalInput(true)
                                          : -1;
    case NODE_CLOSURE_REFLECTION:
        return ks ? 0 : bump ? normalInput(true) : -1;
    case NODE_CLOSURE_REFRACTION:
        return ks ? 0 : is(name, "ni") ? 2 : bump ? normalInput(true) : -1;
    case NODE_CLOSURE_TRANSPARENT:
        return is(name, "kd") ? 0 : -1;
    case NODE_CLOSURE_PASSTHROUGH:
        return kd ? 0 : -1;
    case NODE_CLOSURE_EMISSIVE:
        return is(name, "ke") ? 0 : -1;
    // Ward has two separate roughness inputs and does not accept "ns".
    case NODE_CLOSURE_WARD:
        return ks                       ? 0
               : is(name, "roughnessx") ? 2
               : is(name, "roughnessy") ? 3
               : is(name, "rotation")   ? 4
               : bump                   ? normalInput(true)
                                        : -1;
    case NODE_CLOSURE_VOLUME:
        return is(name, "sigmas") ? 0 : is(name, "sigmaa") ? 1 : is(name, "emission") ? 2 : is(name, "g") ? 3 : -1;
    default:
        OV_ASSERT(0, "not implemented", 5);
        return -1;
    }
}

// A material stands for its surface shader, which is returned as is and not copied, so the result
// is shared with that material. It is null when the material has no surface.
ShaderNodeBase* asShaderNode(Node* node)
{
    if (node == nullptr)
        return nullptr;
    if (GraphMaterialDesc* d = dynamic_cast<GraphMaterialDesc*>(node))
        return d->m_surfaceShader;
    return dynamic_cast<ShaderNodeBase*>(node);
}
}  // namespace gm

ShaderNodeBase* GraphMaterialSystem::makeImageTextureNode(const Node* texture)
{
    ShaderNodeBase* img = make(NODE_IMAGE_TEXTURE);
    img->setResource(texture);
    return img;
}

// Returns a node that is not yet registered; the caller adds it. The helper nodes for a scaled
// texture are registered here, since the caller never sees them.
ShaderNodeBase* GraphMaterialSystem::makeParamNode(MaterialParameter& p)
{
    const s32 type = p.getType();
    if (type == MaterialParameter::TYPE_TEX)
    {
        ShaderNodeBase* img = makeImageTextureNode(p.getTexture());
        float4 s;
        if (p.getModifier(MaterialParameter::MODIFIER_SCALE, &s))
        {
            ShaderNodeBase* lookup = make(NODE_INPUT_LOOKUP);
            lookup->setLookup(INPUT_UV);
            ShaderNodeBase* mul = make(NODE_ARITHMETIC);
            mul->setOp(OP_MUL);
            // The lookup is multiplied by the reciprocal, so a scale of 2 turns a coordinate of 1
            // into 0.5 and stretches the image to twice its size. The components of the scale must
            // not be 0.
            ShaderNodeBase* k = makeConstant(make_float4(1.f / s.x, 1.f / s.y, 1.f / s.z, 1.f / s.w));
            mul->setInput(0, lookup);
            mul->setInput(1, k);
            img->setInput(1, mul);
            addNode(lookup);
            addNode(mul);
            addNode(k);
        }
        return img;
    }
    return makeConstant(p.getValue());
}

// Builds the surface in steps. s is the closure built so far, and each further part wraps it in a
// blend: diffuse first, then specular, then transparency. An emitter skips all this and returns
// early. The texture system is not used.
void GraphMaterialSystem::createSystemMaterials(Material* m, TextureSystemBase* /*textures*/)
{
    if (m == nullptr)
        return;
    const std::string n = m->getName();
    const float ni = m->m_ni;
    const float4 niValue = make_float4(ni);

    bool hasEmission = false;
    float4 e;
    if (!m->m_ke.isEmpty() && m->m_ke.getType() == MaterialParameter::TYPE_VALUE)
    {
        e = m->m_ke.getValue();
        hasEmission = true;
    }
    if (!m->m_kd.isEmpty() && m->m_kd.getType() == MaterialParameter::TYPE_VALUE)
    {
        const float4& kd = m->m_kd.getValue();
        // A diffuse value above 1 in any colour channel is taken as emission and replaces the one
        // from m_ke. Example: kd (5, 5, 5) gives an emitter with that value.
        if (kd.x > 1.f || kd.y > 1.f || kd.z > 1.f)
        {
            e = kd;
            hasEmission = true;
        }
    }
    if (hasEmission)
    {
        ShaderNodeBase* emissive = make(NODE_CLOSURE_EMISSIVE);
        ShaderNodeBase* k = makeConstant(e);
        emissive->setInput(0, k);
        addNode(emissive);
        addNode(k);
        GraphMaterialDesc* material = new GraphMaterialDesc();
        if (material == nullptr)
            raiseOutOfMemory("GraphMaterialDesc");
        material->setName(n.c_str());
        material->m_surfaceShader = emissive;
        material->m_emissiveClosure = emissive;
        addMaterial(material);
        return;
    }

    ShaderNodeBase* s = nullptr;
    int count = 0;
    bool specularOnly = false;
    if (!m->m_kd.isEmpty())
    {
        // Unlike nodes from make, those from createClosureNode are not passed to addNode in this
        // method.
        ShaderNodeBase* b = createClosureNode((n + "_SYSlb").c_str(), NODE_CLOSURE_DIFFUSE);
        ShaderNodeBase* c = makeParamNode(m->m_kd);
        b->setInput(0, c);
        addNode(c);
        s = b;
        ++count;
    }
    // Opaque material without a diffuse colour: a black diffuse closure serves as the base that
    // the specular part is blended over.
    if (s == nullptr && m->m_d == 1.f)
    {
        ShaderNodeBase* b = make(NODE_CLOSURE_DIFFUSE);
        ShaderNodeBase* k = makeConstant(make_float4(0.f));
        b->setInput(0, k);
        addNode(b);
        addNode(k);
        s = b;
        ++count;
    }
    if (!m->m_ks.isEmpty())
    {
        float r = 1.f;
        if (m->m_ns.getType() == MaterialParameter::TYPE_VALUE)
        {
            // Maps an exponent from 0 to 100 to a roughness from 1 to 0: 25 gives 0.75, and 100 or
            // more gives 0. The result is stored back because makeParamNode reads m_ns below, so
            // the conversion changes the record it is given.
            r = clamp01(1.f - m->m_ns.getValue().x / 100.f);
            m->m_ns.setValue(make_float4(r));
        }
        // A roughness of exactly 0 selects the mirror closure. A textured m_ns leaves r at 1 and
        // so gets the microfacet closure.
        ShaderNodeBase* spec =
            createClosureNode((n + "_SYSmf").c_str(), r != 0.f ? NODE_CLOSURE_MICROFACET : NODE_CLOSURE_REFLECTION);
        ShaderNodeBase* c = makeParamNode(m->m_ks);
        addNode(c);
        spec->setInput(0, c);
        if (!m->m_bump.isEmpty())
        {
            ShaderNodeBase* img = makeImageTextureNode(m->m_bump.getTexture());
            addNode(img);
            ShaderNodeBase* nm = make(NODE_NORMAL_MAP);
            nm->setInput(0, img);
            addNode(nm);
            spec->setInput(1, nm);
        }
        ShaderNodeBase* k = makeConstant(niValue);
        addNode(k);
        spec->setInput(2, k);
        ShaderNodeBase* rn = makeParamNode(m->m_ns);
        addNode(rn);
        spec->setInput(3, rn);
        if (s != nullptr)
        {
            // The Fresnel value is the blend weight: 0 selects the closure built so far at input
            // 1, and 1 selects the specular closure at input 2.
            ShaderNodeBase* f = make(NODE_FRESNEL);
            ShaderNodeBase* kf = makeConstant(niValue);
            f->setInput(2, kf);
            ShaderNodeBase* bl = make(NODE_BLEND_CLOSURE);
            bl->setInput(0, f);
            bl->setInput(2, spec);
            bl->setInput(1, s);
            addNode(kf);
            addNode(f);
            addNode(bl);
            s = bl;
        }
        else
        {
            s = spec;
            specularOnly = true;
        }
        ++count;
    }
    if (m->m_d != 1.f || !m->m_mapD.isEmpty())
    {
        ShaderNodeBase* t;
        ShaderNodeBase* kI = nullptr;
        // With an ior of 1 light is not bent, so a transparent closure replaces refraction. kI
        // then stays null.
        if (ni == 1.f)
            t = make(NODE_CLOSURE_TRANSPARENT);
        else
        {
            t = make(NODE_CLOSURE_REFRACTION);
            kI = makeConstant(niValue);
            t->setInput(2, kI);
            addNode(kI);
        }
        ShaderNodeBase* w = nullptr;
        // Opacity is the weight when there is only a diffuse part or no bending. Otherwise Fresnel
        // divides light between refraction and the surface. The ni test also guarantees that kI is
        // set in the else branch.
        if ((count == 1 && !specularOnly) || ni == 1.f)
        {
            // A map that is not a plain value drives the weight; otherwise the constant m_d does.
            if (m->m_mapD.getType() != MaterialParameter::TYPE_VALUE)
                w = makeParamNode(m->m_mapD);
            if (w == nullptr || m->m_mapD.getType() == MaterialParameter::TYPE_VALUE)
                w = makeConstant(make_float4(m->m_d));
        }
        else
        {
            w = make(NODE_FRESNEL);
            w->setInput(2, kI);
        }
        ShaderNodeBase* bl = make(NODE_BLEND_CLOSURE);
        // Input 1 is the transparent side and input 2 the surface, so an opacity of 0 shows only t
        // and 1 only s.
        bl->setInput(0, w);
        if (s != nullptr)
            bl->setInput(2, s);
        bl->setInput(1, t);
        addNode(t);
        addNode(w);
        addNode(bl);
        s = bl;
    }
    if (s == nullptr)
        s = createClosureNode("transp", NODE_CLOSURE_TRANSPARENT);
    // Reached only when neither specular nor transparency was added, as both leave something other
    // than a diffuse closure in s. The colour is scaled by 1 - Fresnel: with a Fresnel value of
    // 0.04, a colour of 0.8 becomes 0.8 * 0.96 = 0.768.
    if (isType(s, NODE_CLOSURE_DIFFUSE) && ni > 1.f)
    {
        ShaderNodeBase* f = make(NODE_FRESNEL);
        ShaderNodeBase* kf = makeConstant(niValue);
        f->setInput(2, kf);
        // Read before input 0 is overwritten, since the old colour becomes a factor of the new
        // one.
        ShaderNodeBase* c0 = s->getInput(0);
        ShaderNodeBase* a1 = make(NODE_ARITHMETIC);
        a1->setOp(OP_SUB);
        ShaderNodeBase* one = makeConstant(make_float4(1.f));
        addNode(one);
        a1->setInput(0, one);
        a1->setInput(1, f);
        addNode(f);
        ShaderNodeBase* w = a1;
        if (c0 != nullptr)
        {
            ShaderNodeBase* a2 = make(NODE_ARITHMETIC);
            a2->setOp(OP_MUL);
            a2->setInput(0, c0);
            a2->setInput(1, a1);
            addNode(a1);
            w = a2;
        }
        s->setInput(0, w);
        // w is a1 or a2, whichever ended the chain. When it is a2, a1 was registered above, so no
        // node is added twice.
        addNode(w);
        addNode(kf);
    }
    GraphMaterialDesc* material = new GraphMaterialDesc();
    if (material == nullptr)
        raiseOutOfMemory("GraphMaterialDesc");
    material->setName(n.c_str());
    material->m_surfaceShader = s;
    m_materials.pushBack(material);
}

// Returns what addUniqueMaterial returns, so callers should use that pointer. root may be null,
// which gives a material without a surface.
GraphMaterialDesc* GraphMaterialSystem::newMaterial(const char* name, ShaderNodeBase* root, ShaderNodeBase* emissive)
{
    GraphMaterialDesc* material = new GraphMaterialDesc();
    if (material == nullptr)
        raiseOutOfMemory("GraphMaterialDesc");
    material->setName(name != nullptr ? name : "");
    material->m_surfaceShader = root;
    material->m_emissiveClosure = emissive;
    return addUniqueMaterial(material);
}

Node* GraphMaterialSystem::createBlendMaterial(const char* name, Node* base, Node* top, Node* weight)
{
    // Checked before anything is allocated: base or top has to be a shader node.
    if (!isShaderNode(base) && !isShaderNode(top))
        return nullptr;
    GraphMaterialDesc* material = new GraphMaterialDesc();
    if (material == nullptr)
        raiseOutOfMemory("GraphMaterialDesc");
    material->setName(name != nullptr ? name : "");
    // The first call with a usable value creates the blend through surfaceBlend and the later ones
    // fill the same blend. A null argument is ignored and leaves its input open.
    setMaterialNode(material, "base", base);
    setMaterialNode(material, "top", top);
    setMaterialNode(material, "weight", weight);
    m_materials.pushBack(material);
    return material;
}

Node* GraphMaterialSystem::createBlendMaterialWeighted(const char* name, Node* base, Node* top, float weight)
{
    // The cast is valid because isShaderNode has already tested the dynamic type.
    ShaderNodeBase* b = isShaderNode(base) ? static_cast<ShaderNodeBase*>(base) : nullptr;
    ShaderNodeBase* t = isShaderNode(top) ? static_cast<ShaderNodeBase*>(top) : nullptr;
    if (b == nullptr && t == nullptr)
        return nullptr;
    ShaderNodeBase* k = makeConstant(make_float4(weight));
    ShaderNodeBase* bl = make(NODE_BLEND_CLOSURE);
    bl->setInput(0, k);
    // A missing side stays unconnected, and the compiler puts a default diffuse closure there.
    if (t != nullptr)
        bl->setInput(1, t);
    if (b != nullptr)
        bl->setInput(2, b);
    addNode(k);
    addNode(bl);
    ShaderNodeBase* emissive = nullptr;
    if (isType(t, NODE_CLOSURE_EMISSIVE))
        emissive = t;
    // Tested last, so the base is recorded when both closures emit. compileMaterial determines
    // this pointer again when it runs.
    if (isType(b, NODE_CLOSURE_EMISSIVE))
        emissive = b;
    return newMaterial(name, bl, emissive);
}

// With two layers it builds a Fresnel blend. With one layer it scales a copy of that closure by
// the Fresnel term, or uses the closure unchanged when its ior is 1. Two null arguments give an
// empty material, while arguments that contain no shader node give null.
Node* GraphMaterialSystem::createLayeredMaterial(const char* name, Node* base, Node* top, float topIor, float baseIor)
{
    if (base == nullptr && top == nullptr)
        return newMaterial(name, nullptr, nullptr);
    ShaderNodeBase* b = gm::asShaderNode(base);
    ShaderNodeBase* t = gm::asShaderNode(top);
    // A lone glossy base acts as a coating. As the top layer it is scaled by the Fresnel value
    // instead of by its complement.
    if (top == nullptr && isGlossy(b))
        std::swap(b, t);
    if (b == nullptr && t == nullptr)
        return nullptr;
    auto emissiveUnder = [](ShaderNodeBase* root) {
        return gm::findNodeOfType(root, NODE_CLOSURE_EMISSIVE) != nullptr ? root : nullptr;
    };
    // An ior of 1 means no reflection at the boundary, so there is nothing to scale and no copy is
    // made.
    if (t == nullptr && topIor == 1.f)
        return newMaterial(name, b, emissiveUnder(b));
    if (b == nullptr && baseIor == 1.f)
        return newMaterial(name, t, emissiveUnder(t));
    if (b == nullptr || t == nullptr)
    {
        ShaderNodeBase* x = b != nullptr ? b : t;
        // Input 0 is replaced below. Doing that on a copy keeps the closure unchanged for other
        // materials that use it.
        ShaderNodeBase* copy = x->cloneClosure();
        if (copy == nullptr)
            raiseOutOfMemory("ShaderNodeBase");
        addNode(copy);
        ShaderNodeBase* f = make(NODE_FRESNEL);
        ShaderNodeBase* k = makeConstant(make_float4(topIor));
        f->setInput(2, k);
        // g is the end of the factor chain. A node is registered when the next one takes its
        // place, and the last one after the chain is complete, so none is missed or added twice.
        ShaderNodeBase* g = f;
        // A base gets what the boundary lets through, 1 - Fresnel. With a Fresnel value of 0.04
        // its colour is multiplied by 0.96, while a lone top layer would be multiplied by 0.04.
        if (b != nullptr)
        {
            ShaderNodeBase* a1 = make(NODE_ARITHMETIC);
            a1->setOp(OP_SUB);
            ShaderNodeBase* one = makeConstant(make_float4(1.f));
            addNode(one);
            a1->setInput(0, one);
            a1->setInput(1, g);
            addNode(g);
            g = a1;
        }
        // Without a colour at input 0, the factor itself becomes the colour.
        if (ShaderNodeBase* c = copy->getInput(0))
        {
            ShaderNodeBase* a2 = make(NODE_ARITHMETIC);
            a2->setOp(OP_MUL);
            a2->setInput(0, c);
            a2->setInput(1, g);
            addNode(g);
            g = a2;
        }
        copy->setInput(0, g);
        addNode(g);
        addNode(k);
        return newMaterial(name, copy, isType(copy, NODE_CLOSURE_EMISSIVE) ? copy : nullptr);
    }
    ShaderNodeBase* f = make(NODE_FRESNEL);
    ShaderNodeBase* k = makeConstant(make_float4(topIor));
    f->setInput(2, k);
    ShaderNodeBase* bl = make(NODE_BLEND_CLOSURE);
    // A Fresnel value of 0 selects the base at input 1, and 1 selects the top at input 2.
    bl->setInput(0, f);
    bl->setInput(2, t);
    bl->setInput(1, b);
    addNode(f);
    addNode(k);
    addNode(bl);
    ShaderNodeBase* emissive = nullptr;
    if (isType(t, NODE_CLOSURE_EMISSIVE))
        emissive = t;
    if (isType(b, NODE_CLOSURE_EMISSIVE))
        emissive = b;
    return newMaterial(name, bl, emissive);
}

// Ensures the surface is a blend whose inputs can be set one by one, in whatever order. A surface
// of another type, or none, is replaced by an empty blend; the former closure does not become one
// of its inputs.
ShaderNodeBase* GraphMaterialSystem::surfaceBlend(GraphMaterialDesc* d)
{
    if (!isType(d->m_surfaceShader, NODE_BLEND_CLOSURE))
    {
        ShaderNodeBase* bl = make(NODE_BLEND_CLOSURE);
        addNode(bl);
        d->m_surfaceShader = bl;
    }
    return d->m_surfaceShader;
}

// Works on two kinds of target. On a material it connects volumes or the parts of the surface
// blend. On a closure it connects a texture to a named parameter, wrapped in the nodes that this
// parameter needs.
void GraphMaterialSystem::setMaterialNode(Node* material, const char* name, Node* value)
{
    if (material == nullptr || name == nullptr)
        return;
    if (GraphMaterialDesc* d = dynamic_cast<GraphMaterialDesc*>(material))
    {
        if (is(name, "map_vol"))
        {
            // Null disconnects the volume, while a value of the wrong type is ignored. The same
            // goes for "heterovol".
            if (value == nullptr)
                d->m_volumeShader = nullptr;
            else if (isShaderNode(value))
                d->m_volumeShader = static_cast<ShaderNodeBase*>(value);
        }
        else if (is(name, "heterovol"))
        {
            if (value == nullptr)
                d->m_heteroVolume = nullptr;
            else if (auto* volume = dynamic_cast<HeteroVolumeNode*>(value))
                d->m_heteroVolume = volume;
        }
        else if (is(name, "base") || is(name, "top") || is(name, "weight"))
        {
            ShaderNodeBase* v = gm::asShaderNode(value);
            // Only the weight can be given as a bare texture, since base and top have to be shader
            // nodes.
            if (v == nullptr && is(name, "weight") && value != nullptr && value->getNodeType() == NODE_TEXTURE)
            {
                v = makeImageTextureNode(value);
                addNode(v);
            }
            // Must come before surfaceBlend, so that an unusable value does not replace the
            // material's current surface with an empty blend.
            if (v == nullptr)
                return;
            ShaderNodeBase* bl = surfaceBlend(d);
            bl->setInput(is(name, "weight") ? 0 : is(name, "base") ? 1 : 2, v);
        }
        return;
    }
    ShaderNodeBase* node = dynamic_cast<ShaderNodeBase*>(material);
    if (node == nullptr)
        return;
    // Closure parameters accept only textures here; constants go through setMaterialValue.
    if (value == nullptr || value->getNodeType() != NODE_TEXTURE)
        OV_ASSERT(0, "not implemented", 5);
    int flags = 0;
    const int i = gm::getParamInputIndex(node, name, &flags);
    // Leaves before a node is created, so an unknown name changes nothing.
    if (i == -1)
        return;
    ShaderNodeBase* x;
    // An ordinary parameter reads the image directly, a height goes through a bump map node, and
    // other normal input goes through a normal map node.
    if ((flags & gm::PARAM_PERTURBS_NORMAL) == 0)
        x = makeImageTextureNode(value);
    else if (flags & gm::PARAM_IS_HEIGHT)
    {
        ShaderNodeBase* t = makeImageTextureNode(value);
        addNode(t);
        x = make(NODE_BUMP_MAP);
        x->setInput(0, t);
    }
    else
    {
        ShaderNodeBase* img = makeImageTextureNode(value);
        addNode(img);
        x = make(NODE_NORMAL_MAP);
        x->setInput(0, img);
    }
    addNode(x);
    ShaderNodeBase* c = node->getInput(0);
    // Keeps a constant emission as the strength of the texture: a constant of 10 and a texel of
    // 0.5 emit 5. Connecting the texture directly would lose the constant.
    if (isType(node, NODE_CLOSURE_EMISSIVE) && isType(c, NODE_CONSTANT_TEXTURE))
    {
        ShaderNodeBase* m = make(NODE_ARITHMETIC);
        m->setOp(OP_MUL);
        m->setInput(0, c);
        m->setInput(1, x);
        node->setInput(i, m);
        addNode(m);
    }
    else
        node->setInput(i, x);
}

// Sets a constant on a material's blend or on a named closure parameter. Names that the target
// does not know are ignored.
void GraphMaterialSystem::setMaterialValue(Node* material, const char* name, const float4& value)
{
    if (material == nullptr || name == nullptr)
        return;
    if (GraphMaterialDesc* d = dynamic_cast<GraphMaterialDesc*>(material))
    {
        // Checked first because surfaceBlend may replace the surface, which must not happen for an
        // unknown name.
        if (!is(name, "topior") && !is(name, "baseior") && !is(name, "weight"))
            return;
        ShaderNodeBase* bl = surfaceBlend(d);
        ShaderNodeBase* k = makeConstant(make_float4(value.x));
        addNode(k);
        if (is(name, "weight"))
        {
            // Replaces whatever drove the blend before, including a Fresnel node set up by an
            // earlier ior.
            bl->setInput(0, k);
            return;
        }
        ShaderNodeBase* f = bl->getInput(0);
        // The reverse case: an ior needs a Fresnel node as weight, so a constant or textured
        // weight is replaced. An existing Fresnel node is kept and only its ior changes.
        if (!isType(f, NODE_FRESNEL))
        {
            f = make(NODE_FRESNEL);
            addNode(f);
            bl->setInput(0, f);
        }
        f->setInput(2, k);
        return;
    }
    ShaderNodeBase* node = dynamic_cast<ShaderNodeBase*>(material);
    if (node == nullptr)
        return;
    float4 v = value;
    const char* param = name;
    if (is(name, "temperature"))
    {
        // x is the temperature in kelvin and y the strength. The colour is normalised first, so
        // that its magnitude does not add to the strength.
        v = normalize3(kelvinToRgb(value.x)) * make_float4(value.y);
        // From here on the value is an ordinary emission colour, so closures without "ke" ignore a
        // temperature.
        param = "ke";
    }
    const int i = gm::getParamInputIndex(node, param, nullptr);
    if (is(param, "ns"))
    {
        switch (node->getShaderNodeType())
        {
        case NODE_CLOSURE_DIFFUSE_OREN_NAYAR:
            // Used as a roughness directly, only limited to 0 to 1 and spread over all components.
            v = make_float4(clamp01(v.x));
            break;
        case NODE_CLOSURE_MICROFACET:
        case NODE_CLOSURE_MICROFACET_BECKMANN:
        case NODE_CLOSURE_MICROFACET_REFRACTION:
        case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFLECTION:
        case NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION:
        case NODE_CLOSURE_PHONG:
            // Turns glossiness into roughness: 0.75 becomes 0.25, and values of 1 or more become
            // 0. The range here is 0 to 1, unlike the 0 to 100 in createSystemMaterials. Only x is
            // changed.
            v.x = clamp01(1.f - v.x);
            break;
        default:
            break;
        }
    }
    if (i == -1)
        return;
    // A new constant is made on each call instead of changing the connected one, so other nodes
    // that share the old constant keep their value.
    ShaderNodeBase* k = makeConstant(v);
    addNode(k);
    node->setInput(i, k);
}
}  // namespace Orvell
