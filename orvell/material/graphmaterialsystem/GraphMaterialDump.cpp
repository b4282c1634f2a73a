/*
 * Walks a shader graph from a given node and writes it as nested JSON-style objects, to standard
 * output and optionally to a file. dumpNode passes over the inputs twice: first for the values of
 * unlinked ones, then to recurse into the linked ones as a child array. Visited nodes are not
 * remembered, so a node shared by two parents is written under each.
 */
#include <orvell/material/graphmaterialsystem/GraphMaterialDump.h>

#include <orvellcommon/base/Log.h>

#include <string>

namespace Orvell
{
namespace gm
{
namespace
{
// Indexed by the operation value, so the order must follow the enumeration; the count check below
// cannot notice two swapped names.
const char* const kOperationNames[] = {
    "OP_ADD", "OP_SUB", "OP_MUL", "OP_DIV", "OP_SIN", "OP_COS", "OP_TAN", "OP_BC_X", "OP_BC_Y", "OP_BC_Z",
    "OP_BC_W", "OP_COMBINE", "OP_DOT3", "OP_DOT4", "OP_CROSS3", "OP_LENGTH3", "OP_NORMALIZE3", "OP_POW",
    "OP_ACOS", "OP_ASIN", "OP_ATAN", "OP_ATAN2", "OP_AVERAGE_XYZ", "OP_AVERAGE", "OP_MIN", "OP_MAX",
    "OP_FLOOR", "OP_MOD", "OP_ABS", "OP_SHUFFLE_YZWX", "OP_SHUFFLE_ZWXY", "OP_SHUFFLE_WXYZ", "OP_MAT_MUL",
    "OP_CEIL", "OP_ROUND", "OP_SUM", "OP_LUM", "OP_COMBINE4", "OP_ANY", "OP_ALL", "OP_CLAMP", "OP_COMPARE",
    "OP_FRACTION", "OP_SIGN", "OP_SMOOTHSTEP", "OP_STEP", "OP_ROOT", "OP_REFLECT", "OP_COMBINE2", "OP_BOOL",
    "OP_BOXSTEP", "OP_DISTANCE", "OP_SELECT", "OP_BREVIX_LENGTH", "OP_NORMALIZE2", "OP_NORMALIZE4",
    "OP_QUANTIZE", "OP_SINH", "OP_COSH", "OP_TANH", "OP_SET_W", "OP_BC_XY", "OP_BC_XYZ", "OP_BC_COMP",
    "OP_ANGLE", "OP_COLOR_SPACE", "OP_IF", "OP_LOG", "LE_OP", "LT_OP", "GE_OP", "GT_OP", "EQ_OP", "NE_OP",
    "AND_OP", "OR_OP", "TERNARY_OP", "OP_MIX"};
static_assert(sizeof(kOperationNames) / sizeof(kOperationNames[0]) == OP_MIX + 1, "one name per operation");

// Deeper graphs than this are cut (a loop in the graph ends there).
constexpr int kMaxDumpDepth = 256;

void dumpLine(std::FILE* file, const char* fmt, const char* a, const char* b = "")
{
    char buffer[512];
    formatString(buffer, sizeof(buffer), fmt, a, b);
    dumpText(file, buffer);
}
}  // namespace

const char* getOperationName(u32 op) { return op <= OP_MIX ? kOperationNames[op] : "unknown"; }

void dumpText(std::FILE* file, const char* text)
{
    // fputs copies the text as it is, so a percent sign in it is not taken as a format.
    std::fputs(text, stdout);
    if (file != nullptr)
        std::fputs(text, file);
}

void dumpNode(const ShaderNodeBase* node, std::FILE* file, int depth)
{
    const std::string indent = depth > 1 ? std::string(static_cast<size_t>(depth), ' ') : std::string();
    const char* p = indent.c_str();
    // Depth 256 is still written; at 257 a NULL object stands in, so the parent's array keeps an
    // element for that input.
    if (node == nullptr || depth > kMaxDumpDepth)
    {
        dumpLine(file, "%s{\"name\":\"NULL\"}", p);
        return;
    }
    dumpLine(file, "%s{\n", p);
    dumpLine(file, "%s\"name\":\"%s\"", p, getShaderNodeTypeName(node->getShaderNodeType()));
    const u32 type = node->getShaderNodeType();
    bool anyLink = false;
    for (int j = 0; j < node->getNumInputs(); ++j)
    {
        if (node->isInputValid(j))
        {
            // Linked inputs are only noted here; the second loop writes them.
            anyLink = true;
            continue;
        }
        if (node->isResourceInput(j))
            dumpLine(file, ",\n%s\"path\":\"%s\"", p, "texture data");
        else if (type == NODE_CONSTANT_TEXTURE)
        {
            const float4 v = node->getFloat4();
            char buffer[512];
            formatString(buffer, sizeof(buffer), ",\n%s\"color\":[%3.2f, %3.2f, %3.2f, %3.2f]", p, v.x, v.y, v.z, v.w);
            dumpText(file, buffer);
            // The color is the value of the whole node, so going on would repeat it for each
            // further unlinked input.
            break;
        }
        else if (type == NODE_ARITHMETIC || type == NODE_INPUT_LOOKUP)
            dumpLine(file, ",\n%s\"op\":\"%s\"", p, getOperationName(static_cast<u32>(node->getValue(j))));
        else
            dumpLine(file, ",\n%s\"name\":\"NULL\"", p);
    }
    // Types above 1278 end here even when they have links.
    if (type > 1278 || !anyLink)
    {
        dumpLine(file, "%s}\n", p);
        return;
    }
    dumpLine(file, ",\n%s\"child\":\n%s[\n", p, p);
    // Unlinked inputs get a placeholder, so the array position equals the input index: with only
    // input 1 of three linked, the list is NULL, the node, NULL.
    for (int m = 0; m < node->getNumInputs(); ++m)
    {
        if (m > 0)
            dumpText(file, ", \n");
        if (node->isInputValid(m))
            dumpNode(node->getInput(m), file, depth + 1);
        else
            dumpLine(file, "%s{\"name\":\"NULL\"}", p);
    }
    dumpLine(file, "\n%s]\n", p);
    dumpLine(file, "%s}\n", p);
}
}  // namespace gm
}  // namespace Orvell
