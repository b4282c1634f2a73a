#pragma once
// The node classes of material graphs. A class binds one node type to the base and fixes its
// input layout (count, links, resources, values); what a node computes is decided by its type
// wherever graphs are compiled or evaluated. Every class allocates through the tracking
// allocator under its tag and has a factory 'create' that gives null when memory is exhausted.

#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>

namespace Orvell
{
namespace gm
{
#define OV_GM_NODE_COMMON(Class, Tag, Inputs, ValueMask, ResourceMask)                            \
public:                                                                                           \
    OV_GM_DECLARE_ALLOCATOR(Tag)                                                                  \
    static ShaderNodeBase* create() { return new Class(); }                                      \
    int getNumInputs() const override { return Inputs; }                                        \
    bool isInputValid(int i) const override { return (((ValueMask) | (ResourceMask)) >> i & 1) == 0; } \
    bool isResourceInput(int i) const override { return ((ResourceMask) >> i & 1) != 0; }

#define OV_GM_COPY_0(Class)
#define OV_GM_COPY_1(Class) \
    Class(const Class& other) : ShaderNodeBase(other) {}
#define OV_GM_NODE(Class, Type, TypeName, Tag, Inputs, ValueMask, ResourceMask, Closure) \
    class Class final : public ShaderNodeBase                                                     \
    {                                                                                             \
        OV_GM_NODE_COMMON(Class, Tag, Inputs, ValueMask, ResourceMask)                            \
        Class() : ShaderNodeBase(Type, TypeName) {}                                               \
        OV_GM_COPY_##Closure(Class)                                                               \
    };
#include <orvell/material/graphmaterialsystem/ShaderNodeClasses.def>
#undef OV_GM_NODE

// A constant: inputs 0 to 3 hold the bit patterns of a float4; no input is a link.
class ConstantTexture final : public ShaderNodeBase
{
    OV_GM_NODE_COMMON(ConstantTexture, "ConstantTexture", 4, 0x3f, 0)
    ConstantTexture() : ShaderNodeBase(NODE_CONSTANT_TEXTURE, "NODE_CONSTANT_TEXTURE") {}
    explicit ConstantTexture(const float4& value) : ConstantTexture() { setFloat4(value); }
};
}  // namespace gm
}  // namespace Orvell
