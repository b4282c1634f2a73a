/*
 * Flattens a material's node graph into records appended to a shared program, so stored indices
 * count from the start of that program, not of the material. compileMaterial drives the work: it
 * drops cyclic roots, then pops closures from a work stack, emits them and writes their start into
 * the parent's record. compileNode emits value graphs depth first, inputs before the node, after
 * folding and simplifying. Closure inputs still open at the end get a default diffuse closure, and
 * a last walk collects the AO radii. The stack estimate and the ior search walk the graph
 * separately and emit nothing.
 */
#include <orvell/material/graphmaterialsystem/GraphMaterialCompiler.h>

#include <orvell/material/graphmaterialsystem/NodeEvaluation.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/shading/NodeDataCheck.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <algorithm>
#include <vector>

namespace Orvell
{
namespace gm
{
namespace
{
const char* const kSource = "orvell/material/graphmaterialsystem/graphmaterialsystemimpl";

// Must not return: dataBufferWord ends in this call without a return value of its own.
[[noreturn]] void fail(int line, const char* expression, const char* message, int code)
{
    assertFailed(kSource, line, expression, message, code);
}

// Operations have closures as inputs. They are deferred to the work stack, while the closures they
// combine are emitted along with them.
bool isClosureOp(u32 type) { return type == NODE_ADD_CLOSURE || type == NODE_BLEND_CLOSURE || type == NODE_SELECT_SIDE_CLOSURE; }
bool isClosure(u32 type) { return type >= 5 && type <= 270; }
// Leaves have their input words copied as raw data instead of being followed as nodes. NODE_NULL
// needs its own test because, as the largest u32, it would pass the comparison.
bool isLeafType(u32 type) { return type > 1278 && type != NODE_NULL; }

bool isDataBufferFamily(u32 type)
{
    switch (type)
    {
    case NODE_BUFFER_SAMPLER: case NODE_BREVIX_FRESNEL: case NODE_BREVIX_GRADIENT: case NODE_BREVIX_NOISE:
    case NODE_BREVIX_NOISENBM: case NODE_BREVIX_NOISENBM0: case NODE_BREVIX_NOISENBM1: case NODE_BREVIX_NOISENBM2:
    case NODE_BREVIX_GRADIENTNBM:
        return true;
    default:
        return false;
    }
}

u32 programSize(const MaterialProgram& program) { return static_cast<u32>(program.getSize()); }

// Inputs start as NODE_NULL and keep it when nothing is connected; fillDefaultClosures finds open
// closure inputs by this value.
uint4 nullRecord(u32 x) { return uint4{x, NODE_NULL, NODE_NULL, NODE_NULL}; }

// Word of input i: y, z, w of the first record for inputs 0 to 2, of the second for 3 to 5.
u32& inputWord(uint4 (&records)[2], int i)
{
    // Example: input 4 goes to the second record with k = 4 - 3 = 1, which is z.
    uint4& r = records[i < 3 ? 0 : 1];
    const int k = i < 3 ? i : i - 3;
    return k == 0 ? r.y : (k == 1 ? r.z : r.w);
}

// A node with 3 inputs takes one record and one with 4 takes two. The second keeps NODE_NULL in x,
// so a scan over the program does not take it for an operation.
void appendRecords(MaterialProgram& program, const ShaderNodeBase* node, uint4 (&records)[2])
{
    program.pushBack(records[0]);
    if (node->getNumInputs() > 3)
        program.pushBack(records[1]);
}

const char* typeName(const ShaderNodeBase* node) { return getShaderNodeTypeName(node->getShaderNodeType()); }

// Gives the texture's index in the texture system. A resource that has none there may be a node of
// type 546 to 1278, which is encoded as its negated type; otherwise the error is logged and the
// word is NODE_NULL.
u32 textureWord(const ShaderNodeBase* node, const TextureSystemBase* textures)
{
    const u64 word = node->getInputWord(0);
    const TextureBase* texture = reinterpret_cast<const TextureBase*>(word);
    const s32 index = (textures != nullptr && texture != nullptr) ? textures->getTextureIndex(texture) : -1;
    if (index >= 0)
        return static_cast<u32>(index);
    const ShaderNodeBase* asNode = texture != nullptr ? dynamic_cast<const ShaderNodeBase*>(
                                                            reinterpret_cast<const Node*>(word))
                                                      : nullptr;
    // Example: type 600 becomes -600, stored as 0xFFFFFDA8.
    if (asNode != nullptr && asNode->getShaderNodeType() >= 546 && asNode->getShaderNodeType() <= 1278)
        return static_cast<u32>(-static_cast<s32>(asNode->getShaderNodeType()));
    Logger::getInstance()->print(LOG_ERROR, "Texture not found\n");
    return NODE_NULL;
}

// The word is the buffer's position in the list, so a compiled program is tied to the order of
// that list. A connected buffer that is not in the list is a hard failure, unlike a null one.
u32 dataBufferWord(const ShaderNodeBase* node, int i, const DataBufferList* buffers)
{
    const DataBuffer* buffer = reinterpret_cast<const DataBuffer*>(node->getInputWord(i));
    // No buffer connected (set to null, or deleted while connected): the node reads no data, as
    // an image texture without an image does.
    if (buffer == nullptr)
        return NODE_NULL;
    if (buffers != nullptr)
        for (u64 k = 0; k < buffers->getSize(); ++k)
            if ((*buffers)[k] == buffer)
            {
                // Data the node would read outside of is no data: the node evaluates without it.
                if (const char* fault = nodeDataFault(node->getShaderNodeType(), buffer))
                {
                    Logger::getInstance()->print(LOG_ERROR, "%s: %s; the node reads no data\n", typeName(node), fault);
                    return NODE_NULL;
                }
                return static_cast<u32>(k);
            }
    fail(__LINE__, "0", "", 100);
}

bool isZero(const float4& v) { return v.x == 0.f && v.y == 0.f && v.z == 0.f && v.w == 0.f; }
bool isOne(const float4& v) { return v.x == 1.f && v.y == 1.f && v.z == 1.f && v.w == 1.f; }

// Selects input 1 for a constant weight of exactly 0 and input 2 for exactly 1.
bool simplifyByWeight(const ShaderNodeBase* node, ShaderNodeBase*& replacement)
{
    // Only x counts and the match is exact: a weight of 0.999 leaves the node in place. The
    // selected input may be unconnected, so a true result can come with a null replacement.
    float4 w;
    if (!foldConstant(node->getInput(0), w))
        return false;
    if (w.x == 0.f)
        replacement = node->getInput(1);
    else if (w.x == 1.f)
        replacement = node->getInput(2);
    else
        return false;
    return true;
}

// Removes operations with a neutral or absorbing constant on either side. All four components must
// match: a product with (1, 1, 1, 0) is kept.
bool simplifyArithmetic(const ShaderNodeBase* node, ShaderNodeBase*& replacement)
{
    const u32 op = static_cast<u32>(node->getValue(4));
    if (!isBinaryArithmeticOp(op))
        return false;
    for (int k = 0; k < 2; ++k)
    {
        float4 v;
        if (!foldConstant(node->getInput(k), v))
            continue;
        ShaderNodeBase* other = node->getInput(1 - k);
        switch (op)
        {
        case OP_ADD:
            if (isZero(v)) { replacement = other; return true; }
            break;
        case OP_SUB:
            // Only x - 0 reduces to x. With the zero on the left the result is -x, which still
            // needs the node.
            if (isZero(v) && k == 1) { replacement = node->getInput(0); return true; }
            break;
        case OP_MUL:
            // The constant zero input itself becomes the replacement, so the other operand's graph
            // is never emitted.
            if (isZero(v)) { replacement = node->getInput(k); return true; }
            if (isOne(v)) { replacement = other; return true; }
            break;
        case OP_DIV:
            if (isOne(v) && k == 1) { replacement = node->getInput(0); return true; }
            break;
        default:
            break;
        }
    }
    return false;
}

void logCycle(const ShaderNodeBase* root, const GraphMaterialDesc* material)
{
    const ShaderNodeBase* node = findCycle(root);
    Logger::getInstance()->print(LOG_ERROR, "Material %s: its node graph has a cycle through node %s (%s)\n",
                                 material->getName(), node->getName(), typeName(node));
}

// Writes default diffuse closures into the closure inputs of the material's closure operations
// that are still open. Every operation is visited once.
void fillDefaultClosures(MaterialProgram& program, u32 base)
{
    std::vector<u32> stack(1, base);
    std::vector<bool> visited;
    while (!stack.empty())
    {
        u32 idx = stack.back();
        stack.pop_back();
        while (idx < programSize(program))
        {
            // Worked on as a copy, since pushBack below extends the same array; it is written back
            // once both words are filled.
            uint4 r = program[idx];
            // Types below 4 are the operations. A start index may point at the records of an
            // operation's weight, so the scan moves forward until it meets the operation itself.
            if (r.x >= 4)
            {
                ++idx;
                continue;
            }
            if (visited.size() < programSize(program))
                visited.resize(programSize(program), false);
            // The forward scan from a plain closure can run into operations that belong to another
            // branch. Stopping at a visited one keeps the walk finite and avoids repeating it.
            if (visited[idx])
                break;
            visited[idx] = true;
            const uint4 diffuse = nullRecord(NODE_CLOSURE_DIFFUSE);
            // A blend holds its weight in y and its closures in z and w; add and select hold their
            // closures in y and z.
            u32* first = r.x == NODE_BLEND_CLOSURE ? &r.z : &r.y;
            u32* second = r.x == NODE_BLEND_CLOSURE ? &r.w : &r.z;
            for (u32* word : {first, second})
                if (*word == NODE_NULL)
                {
                    *word = programSize(program);
                    program.pushBack(diffuse);
                }
            program[idx] = r;
            // Add and select keep their first child in y: walk it as well.
            if (r.x != NODE_BLEND_CLOSURE)
                stack.push_back(r.y);
            // For add and select this word may be NODE_NULL. That lies past the end of the
            // program, so the inner loop does not start for it.
            stack.push_back(r.w);
            idx = r.z;
        }
    }
}

// Keeps the largest radius for each side. There is no visited set: it ends because compileMaterial
// has dropped cyclic roots, and meeting a shared node twice does not change a maximum.
void aoPass(const ShaderNodeBase* node, GraphMaterialDescCmp& d)
{
    if (node == nullptr)
        return;
    if (node->getShaderNodeType() == NODE_AO_MAP)
    {
        // These defaults hold for unconnected inputs and also for inputs that are not constant,
        // which are logged and otherwise ignored.
        float radius = 0.1f;
        bool front = true;
        const ShaderNodeBase* r = node->getInput(0);
        const ShaderNodeBase* s = node->getInput(1);
        if (r != nullptr)
        {
            if (r->getShaderNodeType() == NODE_CONSTANT_TEXTURE)
                radius = r->getFloat4().x;
            else
                Logger::getInstance()->print(LOG_ERROR, "AoMap only supports constant texture as input");
        }
        if (s != nullptr)
        {
            if (s->getShaderNodeType() == NODE_CONSTANT_TEXTURE)
                front = s->getFloat4().x == 1.f;
            else
                Logger::getInstance()->print(LOG_ERROR, "AoMap only supports constant texture as input");
        }
        if (front)
            d.m_aoFalloff = std::max(radius, d.m_aoFalloff);
        else
            d.m_aoFalloffInv = std::max(radius, d.m_aoFalloffInv);
    }
    for (int i = 0; i < node->getNumInputs(); ++i)
        if (node->isInputValid(i) && node->getInput(i) != nullptr)
            aoPass(node->getInput(i), d);
}
}  // namespace

GraphMaterialDescCmp makeGraphMaterialDescCmp()
{
    GraphMaterialDescCmp d;
    d.m_surface = 0;
    // compileMaterial leaves this field and m_heteroVolumeNode as set here.
    d.m_diffuse = NODE_NULL;
    d.m_emissive = NODE_NULL;
    d.m_volumeNode = NODE_NULL;
    d.m_hasTransmission = 0;
    d.m_heteroVolumeNode = NODE_NULL;
    d.m_aoFalloff = 0.f;
    d.m_aoFalloffInv = 0.f;
    d.m_matId = 0;
    d.m_materialIor = 0.f;
    return d;
}

// Separate from simplify because blends are resolved on the work stack in compileMaterial. They
// must not reach compileNode, which rejects operations.
bool GraphMaterialSystemImpl::simplifyBlendClosure(const ShaderNodeBase* node, ShaderNodeBase*& replacement)
{
    if (node == nullptr || node->getShaderNodeType() != NODE_BLEND_CLOSURE)
        return false;
    return simplifyByWeight(node, replacement);
}

bool GraphMaterialSystemImpl::simplify(const ShaderNodeBase* node, ShaderNodeBase*& replacement)
{
    if (node == nullptr)
        return false;
    if (node->getShaderNodeType() == NODE_LERP_VALUE)
        return simplifyByWeight(node, replacement);
    if (node->getShaderNodeType() == NODE_ARITHMETIC)
        return simplifyArithmetic(node, replacement);
    return false;
}

// Emits the inputs first and then the node, and returns the index of the node's last record, which
// the parent stores as its input word. Nothing remembers what was emitted, so a node used by two
// inputs is emitted twice.
int GraphMaterialSystemImpl::compileNode(const ShaderNodeBase* node, Context& ctx, int& bumpStart)
{
    if (node == nullptr)
        return -1;
    MaterialProgram& program = *ctx.m_program;
    const u32 type = node->getShaderNodeType();
    uint4 records[2] = {nullRecord(type), nullRecord(NODE_NULL)};
    if (!(type > NODE_CLOSURE_OPS_END))
        fail(__LINE__, "node->getShaderNodeType() > NODE_CLOSURE_OPS_END", "", 4);
    // Taken before the inputs are emitted, so it is the start of the closure's whole run of
    // records and not the index of the closure's own record.
    if (type == NODE_CLOSURE_EMISSIVE)
        ctx.m_desc->m_emissive = programSize(program);
    if (isTransmissiveClosure(type))
        ctx.m_transmission = true;
    if (type == NODE_BUMP_MAP)
    {
        // bumpStart is shared by the whole value graph being compiled, so a second bump map is
        // rejected wherever it sits in that graph.
        if (bumpStart != 0)
            fail(__LINE__, "bumpStart == 0", "two Bump maps cannot be connected.", 5);
        bumpStart = static_cast<int>(programSize(program));
    }
    const int count = node->getNumInputs();
    if (isLeafType(type))
    {
        for (int i = 0; i < count; ++i)
            inputWord(records, i) = static_cast<u32>(node->getInputWord(i));
    }
    else
    {
        float4 value;
        if (foldConstant(node, value))
        {
            // The temporary can go out of scope afterwards because, as a leaf, it has its words
            // copied into the program by the nested call.
            ConstantTexture constant(value);
            return compileNode(&constant, ctx, bumpStart);
        }
        // A replacement may be null. The nested call then returns -1 and the parent keeps
        // NODE_NULL for that input.
        ShaderNodeBase* replacement = nullptr;
        if (simplify(node, replacement))
            return compileNode(replacement, ctx, bumpStart);
        for (int i = 0; i < count; ++i)
        {
            if (node->isInputValid(i))
            {
                const int last = compileNode(node->getInput(i), ctx, bumpStart);
                inputWord(records, i) = last < 0 ? NODE_NULL : static_cast<u32>(last);
            }
            else if (node->isResourceInput(i))
            {
                // Resource inputs of other node types keep NODE_NULL.
                if (isDataBufferFamily(type))
                    inputWord(records, i) = dataBufferWord(node, i, ctx.m_buffers);
                else if (type == NODE_IMAGE_TEXTURE)
                    inputWord(records, i) = textureWord(node, ctx.m_textures);
            }
            else
            {
                inputWord(records, i) = static_cast<u32>(node->getInputWord(i));
            }
        }
    }
    // Overwrites whatever input 2 left in w with the start of the bump map's input records. If the
    // program had 20 records on entry and the inputs take 20 to 22, the bump record is 23 and its
    // w is 20.
    if (type == NODE_BUMP_MAP)
        records[0].w = static_cast<u32>(bumpStart);
    appendRecords(program, node, records);
    return static_cast<int>(programSize(program)) - 1;
}

// Handles a closure that comes straight from the work stack: a material root, or what a simplified
// blend left. Closures directly under an operation go through compileNode instead.
void GraphMaterialSystemImpl::compileClosure(const ShaderNodeBase* node, Context& ctx)
{
    if (node == nullptr || !isClosure(node->getShaderNodeType()))
        return;
    int bumpStart = 0;
    if (isTransmissiveClosure(node->getShaderNodeType()))
        ctx.m_transmission = true;
    uint4 records[2] = {nullRecord(node->getShaderNodeType()), nullRecord(NODE_NULL)};
    for (int i = 0; i < node->getNumInputs(); ++i)
    {
        const ShaderNodeBase* child = node->isInputValid(i) ? node->getInput(i) : nullptr;
        if (child == nullptr)
            continue;
        // Closures can be combined only by operations, so one used as an input here stops the
        // compile.
        const u32 childType = child->getShaderNodeType();
        if (isClosureOp(childType) || isClosure(childType))
            fail(__LINE__, "0", "", 5);
        // Reset for each input, so that the normal and another input may both contain a bump map.
        bumpStart = 0;
        const int last = compileNode(child, ctx, bumpStart);
        inputWord(records, i) = last < 0 ? NODE_NULL : static_cast<u32>(last);
    }
    appendRecords(*ctx.m_program, node, records);
}

// Layout: the weight's records, the operation, then its plain closure inputs. Operations nested
// below it go on the work stack and are linked later by compileMaterial.
void GraphMaterialSystemImpl::compileClosureOp(GraphMaterialDesc* material, ShaderNodeBase* node, Context& ctx,
                                               WorkStack& stack)
{
    if (node == nullptr || !isClosureOp(node->getShaderNodeType()))
        return;
    MaterialProgram& program = *ctx.m_program;
    const u32 type = node->getShaderNodeType();
    int bumpStart = 0;
    uint4 records[2] = {nullRecord(type), nullRecord(NODE_NULL)};
    const int firstClosure = type == NODE_BLEND_CLOSURE ? 1 : 0;
    auto isClosureInput = [&](int i) { return i == firstClosure || i == firstClosure + 1; };
    Logger* log = Logger::getInstance();
    for (int i = 0; i < node->getNumInputs(); ++i)
    {
        const ShaderNodeBase* child = node->getInput(i);
        if (child == nullptr)
            continue;
        const u32 childType = child->getShaderNodeType();
        const bool childIsClosure = isClosureOp(childType) || isClosure(childType);
        if (isClosureInput(i))
        {
            // The word stays NODE_NULL, so fillDefaultClosures later puts a diffuse closure there.
            if (!childIsClosure)
                log->print(LOG_MAT, "Input to %s closure node(\"%s\") must be closure, but %s is connected\n",
                           typeName(node), node->getName(), typeName(child));
        }
        else if (childIsClosure)
        {
            // The input counts as unconnected: the kernels take its default.
            log->print(LOG_MAT, "Input to weight  of %s closure node(\"%s\") must not be closure, but %s is connected\n",
                       typeName(node), node->getName(), typeName(child));
        }
        else
        {
            const int last = compileNode(child, ctx, bumpStart);
            inputWord(records, i) = last < 0 ? NODE_NULL : static_cast<u32>(last);
        }
    }
    // The record is appended now to reserve its place ahead of the closures and is rewritten at
    // the end, when their positions are known.
    const u32 op = programSize(program);
    appendRecords(program, node, records);
    for (int i = firstClosure; i < firstClosure + 2; ++i)
    {
        ShaderNodeBase* child = node->getInput(i);
        if (child == nullptr || !isClosure(child->getShaderNodeType()))
            continue;
        // Closures are referenced by their first record, values by their last. If a closure's
        // inputs take records 12 and 13 and the closure itself 14, this word is 12.
        inputWord(records, i) = programSize(program);
        bumpStart = 0;
        compileNode(child, ctx, bumpStart);
        if (child->getShaderNodeType() == NODE_CLOSURE_EMISSIVE)
            material->m_emissiveClosure = child;
    }
    // These inputs stay NODE_NULL until the work item is popped. The last one pushed is compiled
    // first, which affects only the order of the records, since the links are explicit.
    for (int i = firstClosure; i < firstClosure + 2; ++i)
    {
        ShaderNodeBase* child = node->getInput(i);
        if (child != nullptr && isClosureOp(child->getShaderNodeType()))
            stack.pushBack(ComplStruct{child, static_cast<int>(op), i});
    }
    program[op] = records[0];
    if (node->getNumInputs() > 3)
        program[op + 1] = records[1];
}

GraphMaterialDescCmp GraphMaterialSystemImpl::compileMaterial(GraphMaterialDesc* material, MaterialProgram& program,
                                                              const TextureSystemBase* textures,
                                                              const DataBufferList& buffers)
{
    material->m_emissiveClosure = nullptr;
    GraphMaterialDescCmp d = makeGraphMaterialDescCmp();
    d.m_matId = static_cast<u32>(material->getId());
    // Local copies: dropping a cyclic root here leaves the material's own pointers alone. It has
    // to come before getMaterialIor and aoPass, which would not end on a cycle.
    ShaderNodeBase* roots[2] = {material->m_surfaceShader, material->m_volumeShader};
    for (ShaderNodeBase*& root : roots)
        if (root != nullptr && findCycle(root) != nullptr)
        {
            logCycle(root, material);
            root = nullptr;
        }
    d.m_materialIor = roots[0] != nullptr ? getMaterialIor(roots[0]) : 0.f;
    const u32 base = programSize(program);
    Context ctx{&program, &d, textures, &buffers, false};
    for (int r = 0; r < 2; ++r)
    {
        if (roots[r] == nullptr)
            continue;
        // Cleared for each root, so a volume closure cannot mark the surface as transmissive.
        ctx.m_transmission = false;
        (r == 0 ? d.m_surface : d.m_volumeNode) = programSize(program);
        WorkStack stack;
        stack.pushBack(ComplStruct{roots[r], -1, 0});
        while (stack.getSize() > 0)
        {
            const ComplStruct e = stack.popBack();
            ShaderNodeBase* node = e.m_node;
            ShaderNodeBase* replacement = nullptr;
            // Loops because the selected input can itself be a blend with a constant weight. It
            // ends on null as well, when the selected input is unconnected.
            while (simplifyBlendClosure(node, replacement))
                node = replacement;
            if (node == nullptr)
            {
                // A root that simplifies to nothing still needs a closure at its start.
                if (e.m_parentIdx == -1)
                    program.pushBack(nullRecord(NODE_CLOSURE_DIFFUSE));
                // For a nested item the parent's word is left at NODE_NULL and becomes a default
                // diffuse closure at the end.
                continue;
            }
            const u32 type = node->getShaderNodeType();
            if (type == NODE_CLOSURE_EMISSIVE)
            {
                // Set together with m_emissive, so both refer to the same closure. With several
                // emissive closures the last one compiled wins.
                material->m_emissiveClosure = node;
                d.m_emissive = programSize(program);
            }
            // Read before anything is emitted. For an operation with a weight this is the first
            // record of the weight, which has to be evaluated first.
            const u32 pos = programSize(program);
            if (isClosureOp(type))
                compileClosureOp(material, node, ctx, stack);
            else if (isClosure(type))
                compileClosure(node, ctx);
            else
                fail(__LINE__, "0", "not implemented", 5);
            if (e.m_parentIdx != -1)
            {
                // Looked up only after the child is emitted, because emitting extends the array.
                // Example: parent 11, input 2 and pos 20 give program[11].w = 20.
                uint4& parent = program[static_cast<u64>(e.m_parentIdx)];
                (e.m_inputIdx == 0 ? parent.y : (e.m_inputIdx == 1 ? parent.z : parent.w)) = pos;
            }
        }
        if (r == 0)
            d.m_hasTransmission = ctx.m_transmission ? 1u : 0u;
    }
    // Runs after both roots, when a word that is still NODE_NULL really means an open input and
    // not an operation waiting on the stack.
    fillDefaultClosures(program, base);
    aoPass(roots[0], d);
    return d;
}

void GraphMaterialSystemImpl::markFeatures(u32 type, u32* flags)
{
    *flags |= 0x3C;
    if (type == NODE_BREVIX_NOISE)
        *flags |= 0x02;
}

// Adds up the needs of the inputs. A lookup multiplied by a constant 0.5 needs 1 + 2 = 3. It folds
// and simplifies as compileNode does, so the estimate follows what is emitted.
int GraphMaterialSystemImpl::estimateStackSize(const ShaderNodeBase* node, u32* flags)
{
    if (node == nullptr)
        return 0;
    const u32 type = node->getShaderNodeType();
    // Bits are only ORed in: the caller passes a valid pointer and clears the flags beforehand. A
    // node that is folded away below has already been counted.
    markFeatures(type, flags);
    if (type == NODE_INPUT_LOOKUP)
        return 1;
    if (type == NODE_CONSTANT_TEXTURE)
        return 2;
    float4 value;
    // Constants must be handled above this, or the temporary built here would be folded again
    // without end.
    if (foldConstant(node, value))
    {
        ConstantTexture constant(value);
        return estimateStackSize(&constant, flags);
    }
    ShaderNodeBase* replacement = nullptr;
    if (simplify(node, replacement))
        return estimateStackSize(replacement, flags);
    int need = 0;
    for (int i = 0; i < node->getNumInputs(); ++i)
    {
        const ShaderNodeBase* child = node->isInputValid(i) ? node->getInput(i) : nullptr;
        if (child == nullptr)
            continue;
        need += estimateStackSize(child, flags);
        if (child->getShaderNodeType() == NODE_BUMP_MAP)
            need += 4;
    }
    return need;
}

// Collects the closures and weights below the operations and takes the largest need among them.
// Blends are not simplified here, so branches the compile drops are counted too. The graphs must
// be free of cycles, as no visited set is kept.
int GraphMaterialSystemImpl::getStackSize(const GraphMaterialDesc* material, u32* flags)
{
    std::vector<const ShaderNodeBase*> stack;
    std::vector<const ShaderNodeBase*> collected;
    if (material->m_surfaceShader != nullptr)
        stack.push_back(material->m_surfaceShader);
    if (material->m_volumeShader != nullptr)
        stack.push_back(material->m_volumeShader);
    while (!stack.empty())
    {
        const ShaderNodeBase* node = stack.back();
        stack.pop_back();
        if (node->getShaderNodeType() > NODE_CLOSURE_OPS_END)
        {
            collected.push_back(node);
            continue;
        }
        for (int i = 0; i < node->getNumInputs(); ++i)
        {
            const ShaderNodeBase* child = node->getInput(i);
            if (child == nullptr)
                continue;
            if (child->getShaderNodeType() <= NODE_CLOSURE_OPS_END)
                stack.push_back(child);
            else
                collected.push_back(child);
        }
    }
    int need = 0;
    for (const ShaderNodeBase* node : collected)
        need = std::max(need, estimateStackSize(node, flags));
    return need;
}

float GraphMaterialSystemImpl::getMaterialIor(const ShaderNodeBase* root)
{
    std::vector<const ShaderNodeBase*> stack;
    if (root != nullptr)
        stack.push_back(root);
    while (!stack.empty())
    {
        const ShaderNodeBase* node = stack.back();
        stack.pop_back();
        const u32 type = node->getShaderNodeType();
        const bool refractive = type == NODE_CLOSURE_MICROFACET_REFRACTION ||
                                type == NODE_CLOSURE_MICROFACET_ANISOTROPIC_REFRACTION || type == NODE_CLOSURE_REFRACTION;
        // Pushed in reverse so that input 0 is popped first, which makes the search depth first
        // from left to right.
        for (int i = node->getNumInputs() - 1; i >= 0; --i)
        {
            if (refractive && node->isInputValid(2))
            {
                float4 ior;
                if (foldConstant(node->getInput(2), ior))
                    return ior.x;
                Logger::getInstance()->print(LOG_ERROR, "The material ior can't be evaluated at initialization.");
            }
            const ShaderNodeBase* child = node->isInputValid(i) ? node->getInput(i) : nullptr;
            if (child == nullptr)
                continue;
            const u32 childType = child->getShaderNodeType();
            // Leaves and image textures are not entered when looking for refractive closures.
            if (!isLeafType(childType) && childType != NODE_IMAGE_TEXTURE)
                stack.push_back(child);
        }
    }
    return 0.f;
}
}  // namespace gm
}  // namespace Orvell
