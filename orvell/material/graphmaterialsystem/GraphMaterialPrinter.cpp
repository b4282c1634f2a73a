/*
 * Turns a material's surface graph into shader-like source text for the log, as a list of
 * messages. printClosure starts at the root and picks one of three forms by node type: below 5 a
 * block around its children, 5 to 271 a closure that fills out, 272 and up a plain value. For
 * values, printRegisters writes the inputs before the node that uses them, one float4 register per
 * line, and printExpression supplies the right-hand side. Text and register counter are passed by
 * reference through that recursion, which keeps the names distinct within a block.
 */
#include <orvell/material/graphmaterialsystem/GraphMaterialPrinter.h>

#include <orvell/material/graphmaterialsystem/GraphMaterialDump.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Log.h>

#include <cstdio>
#include <map>

namespace Orvell
{
using gm::ShaderNodeBase;

namespace
{
// Deeper graphs than this are not listed further (a loop in the graph ends there).
constexpr int kMaxLevel = 256;

// Entries 0 to 3 are infix signs; the later ones end in an open parenthesis that printExpression
// closes, and a new entry must do the same. Entries 0 to 6 have to stay, because they are read
// with at(), which throws on a missing key.
const std::map<u32, const char*>& opFunctionText()
{
    static const std::map<u32, const char*> table = {
        {0, "+"}, {1, "-"}, {2, "*"}, {3, "/"}, {4, "sin("}, {5, "cos("}, {6, "tan("}, {7, "bcx("}, {8, "bcy("},
        {9, "bcz("}, {10, "bcw("}, {11, "("}, {12, "dot3("}, {13, "dot4("}, {14, "cross3("}, {15, "length3("},
        {16, "normalize3("}, {17, "pow("}, {18, "acos("}, {19, "asin("}, {20, "atan("}, {22, "average3("},
        {23, "average("}, {24, "min("}, {25, "max("}, {26, "floor("}, {27, "mod("}, {28, "abs("}, {29, "shuffle("},
        {30, "shuffle("}, {31, "shuffle("}, {32, "matMul("}, {67, "log("}, {68, "le("}, {69, "lt("}, {70, "ge("},
        {71, "gt("}, {72, "eq("}, {73, "nq("}, {74, "and("}, {75, "or("}, {76, "ternaryop("}};
    return table;
}

// A type without an entry, such as 271, is printed as BRDF_DEFAULT.
const std::map<u32, const char*>& closureBrdfName()
{
    static const std::map<u32, const char*> table = {
        {255, "BRDF_LAMBERT"}, {256, "BRDF_LAMBERT_REFRACTION"}, {257, "BRDF_DIFFUSE_ORENNAYAR"},
        {258, "BRDF_MICROFACET"}, {259, "BRDF_MICROFACET_BECKMANN"}, {260, "BRDF_MICROFACET_REFRACTION"},
        {261, "BRDF_MICROFACET_ANISOTROPIC_REFLECTION"}, {262, "BRDF_MICROFACET_ANISOTROPIC_REFRACTION"},
        {263, "BRDF_REFLECT"}, {264, "BRDF_REFRACT"}, {265, "BRDF_TRANSPARENT"}, {266, "BRDF_PASSTHROUGH"},
        {267, "BRDF_EMISSIVE"}, {268, "BRDF_WARD"}, {269, "BRDF_VOLUME"}, {270, "BRDF_PHONG"}};
    return table;
}

// Member path of closure parameter j (2 to 7).
const char* closureParamName(u32 type, int j)
{
    // The tables are indexed by j - 2, since inputs 0 and 1 are the coefficient and the normal,
    // which printClosure writes through setCoeff and setN. For type 259, j = 3 picks entry 1,
    // m_microfacet.m_roughness.
    static const char* const diffuse[6] = {"m_difuse.m_roughness", "m_", "m_", "m_", "m_", "m_"};
    static const char* const microfacet[6] = {"m_microfacet.m_ior",      "m_microfacet.m_roughness",
                                              "m_microfacet.m_aniso",    "m_microfacet.m_rotation",
                                              "m_microfacet.m_tangent",  "m_microfacet.m_caustics"};
    static const char* const refraction[6] = {"m_ior", "m_caustics", "m_", "m_", "m_", "m_"};
    if (j < 2 || j > 7)
        return "m_";
    if (type >= 255 && type <= 257)
        return diffuse[j - 2];
    if (type >= 258 && type <= 262)
        return microfacet[j - 2];
    if (type == 264)
        return refraction[j - 2];
    return "m_";
}

std::string nodeName(const ShaderNodeBase* node)
{
    const char* name = getShaderNodeTypeName(node->getShaderNodeType());
    return name[0] != '\0' ? std::string(name) : std::string(node->getTypeName());
}

std::string fixed(float v)
{
    char buffer[64];
    // Six decimals are written, so 0.5 becomes 0.500000. The longest finite float takes 47
    // characters with its sign, which fits the buffer.
    std::snprintf(buffer, sizeof(buffer), "%f", static_cast<double>(v));
    return buffer;
}
}  // namespace

std::vector<std::string> GraphMaterialPrinterImpl::collect(const gm::GraphMaterialDesc* desc,
                                                           const TextureSystemBase* textureSystem)
{
    GraphMaterialPrinterImpl printer(textureSystem);
    // printClosure reads its node without a null test, so its callers test first. A material
    // without a surface gives an empty list.
    if (desc != nullptr && desc->m_surfaceShader != nullptr)
        printer.printClosure(desc->m_surfaceShader, 0);
    return printer.m_messages;
}

void GraphMaterialPrinterImpl::print(const gm::GraphMaterialDesc* desc, const TextureSystemBase* textureSystem)
{
    Logger* log = Logger::getInstance();
    for (const std::string& message : collect(desc, textureSystem))
        log->print(LOG_MAT, "%s", message.c_str());
}

void GraphMaterialPrinterImpl::printClosure(const ShaderNodeBase* node, int depth)
{
    std::string indent;
    for (int i = 0; i < depth; ++i)
        indent += "  ";
    const u32 type = node->getShaderNodeType();
    const std::string name = nodeName(node);
    if (type >= 272)
    {
        std::string text = indent + "{\n";
        int counter = 0;
        std::string reg;
        // The result register's name goes unused here, as there is no closure to take it.
        printRegisters(node, counter, reg, text, indent);
        emit(text + indent + "}\n");
        return;
    }
    if (type < 5)
    {
        // The opening brace is emitted on its own because each child emits its messages before the
        // closing one.
        emit(indent + "{// " + name + "\n");
        if (depth < kMaxLevel)
            for (int i = 0; i < node->getNumInputs(); ++i)
                if (node->getInput(i) != nullptr)
                    printClosure(node->getInput(i), depth + 1);
        emit(indent + "}\n");
        return;
    }
    emit(indent + "//" + name + "\n");
    const auto brdf = closureBrdfName().find(type);
    std::string text = indent + "{\n";
    text += indent + "out.m_type = " + (brdf != closureBrdfName().end() ? brdf->second : "BRDF_DEFAULT") + ";\n";
    text += indent + "out.m_pdf = 1.f;\n";
    // One counter serves all inputs of this closure, so later inputs continue the numbering; the
    // next closure starts again at _reg0 inside its own braces.
    int counter = 0;
    for (int j = 0; j < node->getNumInputs(); ++j)
    {
        const ShaderNodeBase* child = node->getInput(j);
        std::string value;
        if (child != nullptr)
            printRegisters(child, counter, value, text, indent);
        else
            value = j == 0 ? "make_float4(1.f,1.f,1.f,1.f)" : (j == 1 ? "inputs->m_n" : "1.f");
        // Registers are float4 while a parameter takes one number, hence the .x on linked inputs.
        // For type 258 with only input 3 linked to a leaf, the line reads
        // out.m_params.m_microfacet.m_roughness = _reg0.x;
        if (j == 0)
            text += indent + "setCoeff( &out, " + value + " );\n";
        else if (j == 1)
            text += indent + "setN( &out, " + value + " );\n";
        else
            text += indent + "out.m_params." + closureParamName(type, j) + " = " + value + (child != nullptr ? ".x" : "") +
                    ";\n";
    }
    emit(text + indent + "}\n");
}

// Works in post order, so a register is declared before the line that reads it. With two leaf
// inputs, the first gets _reg0, the second _reg2 and the node itself _reg4, leaving the counter at
// 5; the gaps come from the extra step after each input. A node reached through two links is
// written twice, under two names.
void GraphMaterialPrinterImpl::printRegisters(const ShaderNodeBase* node, int& counter, std::string& registerName,
                                              std::string& text, const std::string& indent, int level)
{
    // Ten slots, so the loops over inputs here and in printExpression both stop at 10.
    std::string inputs[10];
    const u32 type = node->getShaderNodeType();
    const bool leaf = type > 1278 && type != NODE_NULL;
    if (!leaf && level < kMaxLevel)
        for (int i = 0; i < node->getNumInputs() && i < 10; ++i)
            if (node->getInput(i) != nullptr && node->isInputValid(i))
            {
                printRegisters(node->getInput(i), counter, inputs[i], text, indent, level + 1);
                ++counter;
            }
    // The name is taken only now because the inputs have moved the counter.
    registerName = "_reg" + std::to_string(counter);
    text += indent + "float4 " + registerName + " = ";
    printExpression(node, inputs, text);
    ++counter;
}

void GraphMaterialPrinterImpl::printExpression(const ShaderNodeBase* node, const std::string* in, std::string& text)
{
    const u32 type = node->getShaderNodeType();
    auto orLiteral = [&](int i, const char* literal) { return node->getInput(i) != nullptr ? in[i] : std::string(literal); };
    switch (type)
    {
    case NODE_LERP_VALUE:
        // The x of input 0 is the weight: 0 gives input 1, 1 gives input 2.
        text += in[1] + "*(1.f-" + in[0] + ".x) + " + in[2] + "*" + in[0] + ".x";
        break;
    case NODE_ARITHMETIC:
    {
        const u32 op = static_cast<u32>(node->getValue(4));
        if (op <= 3)
            text += in[0] + opFunctionText().at(op) + in[1];
        else if (op <= 6)
        {
            const std::string f = opFunctionText().at(op);
            // The function is applied to x alone and repeated: op 4 on _reg0 gives
            // make_float4(sin(_reg0.x),sin(_reg0.x),sin(_reg0.x) ).
            text += "make_float4(" + f + in[0] + ".x)," + f + in[0] + ".x)," + f + in[0] + ".x) )";
        }
        else
        {
            const auto entry = opFunctionText().find(op);
            // Operations missing from the table use their dump name: op 21 starts with OP_ATAN2(
            // instead.
            const std::string f = entry != opFunctionText().end() ? std::string(entry->second)
                                                                  : std::string(gm::getOperationName(op)) + "(";
            text += f + in[0] + ")/*todo.*/";
        }
        break;
    }
    case NODE_FRESNEL:
        text += "fresnelImpl( inputs, " + orLiteral(0, "inputs->m_inVec") + "," + orLiteral(1, "inputs->m_n") + "," +
                orLiteral(2, "1.f") + " )";
        break;
    case NODE_FRESNEL_SCHLICK_REFLECTANCE:
        text += "fresnelSchlickImpl( inputs, " + orLiteral(0, "inputs->m_inVec") + "," + orLiteral(1, "inputs->m_n") +
                "," + orLiteral(2, "make_float4(0.f,0.f,0.f,0.f)") + " )";
        break;
    case NODE_NORMAL_MAP:
        text += "normalmapImpl( " + orLiteral(0, "make_float4( 0.5f, 0.5f, 1.f, 1.f )") + ", " +
                (node->getInput(1) != nullptr ? in[1] + ".x" : std::string("1.f")) + ", " +
                orLiteral(2, "make_float4(1.f,1.f,1.f,1.f)") + ", inputs " + ")";
        break;
    case NODE_IMAGE_TEXTURE:
    {
        // Word 0 of an image texture holds a texture address, not a node. Without a texture system
        // the index is printed as -1.
        const TextureBase* texture = reinterpret_cast<const TextureBase*>(node->getInputWord(0));
        const s32 index = m_textureSystem != nullptr ? m_textureSystem->getTextureIndex(texture) : -1;
        text += "Texture_fetchLod( " + std::to_string(index) + ", ";
        text += node->getInput(1) != nullptr ? in[1] + ".x" + ", " + in[1] + ".y"
                                             : std::string("inputs->m_uv.x, inputs->m_uv.y");
        text += ",0, TEXTURE_ARG_LIST )";
        break;
    }
    case NODE_CONSTANT_TEXTURE:
    {
        const float4 v = node->getFloat4();
        text += "make_float4(" + fixed(v.x) + "," + fixed(v.y) + "," + fixed(v.z) + "," + fixed(v.w) + ")";
        break;
    }
    case NODE_INPUT_LOOKUP:
    {
        static const char* const names[5] = {"uv", "n", "p", "inVec", "uv1"};
        const u32 kind = static_cast<u32>(node->getValue(0));
        // Kind 3 gives inputs->m_inVec; a kind of 5 or more leaves just the prefix.
        text += std::string("inputs->m_") + (kind < 5 ? names[kind] : "");
        break;
    }
    default:
        text += nodeName(node) + "(";
        // An unlinked input leaves its slot empty, so the commas still show each position.
        for (int i = 0; i < node->getNumInputs() && i < 10; ++i)
            text += in[i] + ",";
        text += ")/*todo.*/";
        break;
    }
    text += ";\n";
}
}  // namespace Orvell
