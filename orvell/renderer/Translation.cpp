/*
 * Translates numbers of the public interface into the engine's own, and a few of them back.
 * Depending on the enumeration this is a table lookup, a shift by one or a checked pass-through.
 * Input without a counterpart ends in an HxException thrown through refuse, except in ToDeviceMask
 * and GetInputSlot, which do not throw. Converters that receive a node attach it to the exception,
 * while the others attach m_nodeContext. The tables are constant, and the arithmetic, lookup and
 * UV converters come in pairs that have to stay inverse to each other.
 */
#include <orvell/renderer/Renderer.h>

#include <scenegraph/HxException.h>

#include <cstring>
#include <map>
#include <utility>

namespace Orvell
{
namespace
{
using InputTable = std::map<std::uint32_t, std::map<std::uint32_t, std::uint32_t>>;

// Public material-node type -> engine shader-node type.
const std::pair<std::int32_t, std::uint32_t> SHADER_NODE_TYPES[] = {
    {1, 255}, {2, 258}, {3, 263}, {4, 264}, {5, 260}, {6, 265}, {7, 267}, {8, 268},
    {9, 1}, {10, 2}, {11, 513}, {12, 514}, {13, 541}, {14, 545}, {15, 767}, {16, 768},
    {17, 769}, {18, 770}, {19, 1279}, {20, 1280}, {22, 512}, {23, 266}, {24, 257}, {25, 515},
    {27, 256}, {28, 542}, {29, 269}, {30, 261}, {31, 262}, {32, 3}, {33, 546}, {34, 516},
    {35, 517}, {36, 518}, {37, 519}, {38, 520}, {39, 521}, {40, 772}, {41, 773}, {42, 774},
    {43, 259}, {44, 270}, {45, 524}, {46, 523}, {47, 522}, {48, 544}, {49, 547}, {50, 543},
    {51, 775}, {52, 776}, {53, 777}, {54, 778}, {80, 525}, {81, 526}, {82, 527}, {83, 532},
    {84, 533}, {85, 534}, {86, 535}, {87, 531}, {88, 536}, {89, 537}, {90, 528}, {91, 529},
    {92, 530}, {93, 538}, {94, 539}, {95, 540},
};

// Public arithmetic operation i -> engine operation ARITHMETIC_OPS[i].
const std::uint32_t ARITHMETIC_OPS[] = {
    0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 14, 15, 16, 17,
    18, 19, 20, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 10, 13,
    33, 34, 35, 36, 37, 38, 39, 40, 41, 43, 44, 45, 46, 47, 48, 49,
    50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64, 65,
    66, 67, 42, 68, 69, 70, 71, 72, 73, 74, 75, 76, 21, 77,
};

// Public AOV i (1 to 28) -> engine AOV key AOV_KEYS[i]; the colour output (0) has none.
const std::uint32_t AOV_KEYS[] = {
    0xFFFFFFFFu, 0, 1, 2, 3, 5, 6, 7, 8, 9, 11, 12, 16, 13, 15, 17,
    10, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 4, 14,
};

// Public material-node type -> (public input key -> engine input slot).
const InputTable g_inputTable = {
    {1, {{0, 0}, {3, 1}, {6, 2}}},
    {2, {{0, 0}, {3, 1}, {7, 2}, {6, 3}}},
    {3, {{0, 0}, {3, 1}}},
    {4, {{0, 0}, {3, 1}, {7, 2}, {64, 3}}},
    {5, {{0, 0}, {3, 1}, {7, 2}, {6, 3}, {64, 4}}},
    {6, {{0, 0}}},
    {7, {{0, 0}}},
    {8, {{0, 0}, {3, 1}, {8, 2}, {9, 3}, {10, 4}}},
    {9, {{1, 0}, {2, 1}}},
    {10, {{11, 0}, {1, 1}, {2, 2}, {65, 3}, {66, 4}}},
    {11, {{1, 0}, {2, 1}, {23, 2}, {24, 3}, {12, 4}}},
    {12, {{13, 0}, {3, 1}, {7, 2}, {74, 3}}},
    {13, {{0, 0}, {17, 1}, {43, 2}}},
    {14, {{5, 0}, {4, 1}}},
    {15, {{4, 0}}},
    {16, {{4, 0}}},
    {17, {{4, 0}, {1, 1}, {2, 2}}},
    {18, {{1, 0}, {2, 1}, {14, 2}, {4, 3}}},
    {19, {}},
    {20, {{15, 0}}},
    {21, {}},
    {22, {{11, 0}, {1, 1}, {2, 2}}},
    {23, {{0, 0}}},
    {24, {{0, 0}, {3, 1}, {6, 2}}},
    {25, {{13, 0}, {3, 1}, {16, 2}}},
    {27, {{0, 0}, {3, 1}, {6, 2}}},
    {28, {{0, 0}, {17, 1}}},
    {29, {{18, 0}, {19, 1}, {20, 2}, {21, 3}, {22, 4}}},
    {30, {{0, 0}, {3, 1}, {7, 2}, {6, 3}, {25, 4}, {10, 5}}},
    {31, {{0, 0}, {3, 1}, {7, 2}, {6, 3}, {25, 4}, {10, 5}}},
    {32, {{26, 0}, {27, 1}}},
    {33, {{33, 0}, {28, 1}, {29, 2}, {30, 3}, {14, 4}, {31, 5}}},
    {34, {{15, 0}, {34, 1}, {35, 2}, {36, 3}, {37, 4}}},
    {35, {{39, 0}, {38, 1}}},
    {36, {{39, 0}, {38, 1}}},
    {37, {{39, 0}, {38, 1}}},
    {38, {{39, 0}, {3, 1}, {38, 2}}},
    {39, {{4, 0}, {40, 1}}},
    {40, {{1, 0}, {2, 1}}},
    {41, {{13, 0}, {3, 1}, {7, 2}, {41, 3}, {42, 4}}},
    {42, {{1, 0}, {2, 1}, {11, 2}}},
    {43, {{0, 0}, {3, 1}, {7, 2}, {6, 3}}},
    {44, {{0, 0}, {3, 1}, {7, 2}, {6, 3}}},
    {45, {{5, 0}, {0, 1}, {1, 2}, {2, 3}, {4, 4}}},
    {46, {{5, 0}, {4, 1}}},
    {47, {{5, 0}, {0, 1}, {1, 2}}},
    {48, {{5, 0}, {4, 1}}},
    {49, {{32, 0}, {29, 1}, {30, 2}, {14, 3}, {11, 4}}},
    {50, {{56, 0}, {57, 1}}},
    {51, {{69, 0}, {70, 1}, {71, 2}, {72, 3}, {73, 4}}},
    {52, {{69, 0}, {70, 1}, {71, 2}, {72, 3}, {73, 4}}},
    {53, {{69, 0}, {70, 1}, {71, 2}, {72, 3}, {73, 4}}},
    {54, {{69, 0}, {70, 1}, {71, 2}, {72, 3}, {73, 4}}},
    {80, {{44, 0}, {45, 1}, {46, 2}, {10, 3}, {4, 4}}},
    {81, {{1, 0}, {2, 1}, {47, 2}, {11, 3}, {48, 4}}},
    {82, {{5, 0}, {1, 1}, {2, 2}, {23, 3}, {24, 4}, {4, 5}}},
    {83, {{0, 0}, {1, 1}, {2, 2}, {23, 3}, {24, 4}}},
    {84, {{50, 0}, {39, 1}, {17, 2}, {10, 3}, {49, 4}, {4, 5}}},
    {85, {{0, 0}, {12, 1}, {15, 2}}},
    {86, {{1, 0}, {2, 1}, {11, 2}, {48, 3}}},
    {87, {{5, 0}, {0, 1}, {4, 2}}},
    {88, {{0, 0}, {51, 1}, {52, 2}, {53, 3}, {54, 4}}},
    {89, {{55, 0}, {48, 1}, {50, 2}}},
    {90, {{5, 0}, {1, 1}, {2, 2}, {23, 3}, {24, 4}, {4, 5}}},
    {91, {{5, 0}, {1, 1}, {2, 2}, {23, 3}, {24, 4}, {4, 5}}},
    {92, {{5, 0}, {1, 1}, {2, 2}, {23, 3}, {24, 4}, {4, 5}}},
    {93, {{0, 0}, {50, 1}}},
    {94, {{0, 0}, {11, 1}, {28, 2}, {4, 3}}},
    {95, {{50, 0}, {67, 1}, {68, 2}, {4, 3}}},
};

// The line reported is that of this throw for every caller, so the text and the file name are what
// tell the cases apart. Being noreturn, it lets converters end in a call to it without a return
// value.
[[noreturn]] void refuse(const char* file, const char* text, std::int32_t status, HalvexSG::Node* node)
{
    throw HxException(file, __LINE__, status, text, node);
}

// Shared by the converters that report CONVERTER_SOURCE; those with a text of their own call
// refuse directly.
[[noreturn]] void invalidValue(HalvexSG::Node* node)
{
    refuse(CONVERTER_SOURCE, "invalid VLM value", VLM_ERROR_INTERNAL_ERROR, node);
}
}  // namespace

std::uint32_t Renderer::ToDeviceMask(std::uint32_t creationFlags)
{
    // The low 16 bits pass through as they are, the two flags become bits 30 and 31, and bits 16
    // to 29 of the result are always zero.
    std::uint32_t mask = creationFlags & 0xFFFFu;
    if ((creationFlags & VLM_CREATION_FLAGS_ENABLE_CPU) != 0)
        mask |= 0x40000000u;
    if ((creationFlags & CREATION_FLAG_METAL) != 0)
        mask |= 0x80000000u;
    return mask;
}

std::uint32_t Renderer::ToFrameBufferFormat(const _vlm_image_format& format, ApiNode* node)
{
    // The component count is tested before the type, so a three-component float format is refused
    // for its count. What remains is 0 for 32-bit and 1 for 16-bit floats.
    if (format.num_components != 4)
        refuse(RENDERER_SOURCE, "OrvellFrameBuffer: Cannot use non-4 component format as a framebuffer",
               VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, node);
    if (format.type == VLM_COMPONENT_TYPE_FLOAT32)
        return 0;
    if (format.type == VLM_COMPONENT_TYPE_FLOAT16)
        return 1;
    refuse(RENDERER_SOURCE, "OrvellFrameBuffer: Cannot use non-float image types as a framebuffer",
           VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, node);
}

std::uint32_t Renderer::ToRenderStage(std::int32_t mode, ApiNode* node)
{
    // Indexed by mode - 1, since public modes start at 1: mode 1 gives 0xFFFF, mode 4 gives 6 and
    // mode 10 gives 258. The range test has to match the table's length.
    static const std::uint32_t stages[] = {0xFFFF, 256, 255, 6, 5, 2, 3, 4, 0x10000, 258};
    if (mode < 1 || mode > 10)
        invalidValue(node);
    return stages[mode - 1];
}

std::uint32_t Renderer::ToColorSpace(std::int32_t value, ApiNode* node)
{
    // The public values start at 1 and the engine's at 0, so 1 to 4 become 0 to 3.
    if (value < 1 || value > 4)
        invalidValue(node);
    return static_cast<std::uint32_t>(value - 1);
}

std::uint32_t Renderer::ToCompositeType(std::int32_t value, ApiNode* node)
{
    // The first eight follow the public order, then the numbering jumps: 8 gives 7, 9 gives 10 and
    // 14 gives 13. The engine kinds 8 and 9 are never returned.
    static const std::uint32_t kinds[] = {0, 1, 2, 3, 4, 5, 6, 7, 10, 11, 12, 14, 15, 13};
    if (value < 1 || value > 14)
        invalidValue(node);
    return kinds[value - 1];
}

std::uint32_t Renderer::ToContextImageFilter(std::int32_t value, ApiNode* node)
{
    // Both sides number these alike, so only the range is checked.
    if (value < 0 || value > 6)
        invalidValue(node);
    return static_cast<std::uint32_t>(value);
}

std::uint32_t Renderer::ToShaderNodeType(std::int32_t type, ApiNode* node)
{
    // The public types have gaps, so this is a search and not an index. Type 5 gives 260; type 21
    // has no row and is refused, although g_inputTable holds an empty entry for it.
    for (const auto& row : SHADER_NODE_TYPES)
    {
        if (row.first == type)
            return row.second;
    }
    invalidValue(node);
}

std::uint32_t Renderer::ToPostEffectType(std::int32_t value, ApiNode* node)
{
    // Indexed directly, as these values start at 0: 1 gives 3 and 3 gives 2.
    static const std::uint32_t kinds[] = {0, 3, 5, 2, 4, 7};
    if (value < 0 || value > 5)
        invalidValue(node);
    return kinds[value];
}

std::uint32_t Renderer::ToToneMapType(std::int32_t value, ApiNode* node)
{
    if (value < 0 || value > 6)
        invalidValue(node);
    return static_cast<std::uint32_t>(value);
}

void Renderer::GetSamplerType(std::int32_t value, ApiNode* node, char* text)
{
    static const char* const names[] = {"sobol", "random", "cmj"};
    // Checked before the copy, so text is left untouched when the value is refused.
    if (value < 1 || value > 3)
        refuse(RENDERER_SOURCE, "invalid VLM value", VLM_ERROR_INTERNAL_ERROR, node);
    // No size is passed in, so the caller's buffer must hold at least 7 characters: "random" and
    // its terminator.
    std::strcpy(text, names[value - 1]);
}

std::uint32_t Renderer::GetAovKey(std::int32_t aov) const
{
    // Zero is a valid public AOV without an engine key, so it gets a message of its own, and the
    // filler at AOV_KEYS[0] is never returned.
    if (aov == 0)
        refuse(RENDERER_SOURCE, "no Orvell key for VLM_AOV_COLOR.", VLM_ERROR_INTERNAL_ERROR, m_nodeContext);
    if (aov < 0 || aov > 28)
        refuse(RENDERER_SOURCE, "no Orvell key for aov.", VLM_ERROR_INTERNAL_ERROR, m_nodeContext);
    // The order differs in places: 1 gives 0, but 27 gives 4 and 28 gives 14.
    return AOV_KEYS[aov];
}

std::uint32_t Renderer::GetArithmeticOp(std::int32_t op) const
{
    // The bound comes from the table itself, so a new operation needs only a new entry. Operation
    // 10 gives 11, and 30 gives 10.
    if (op < 0 || op >= static_cast<std::int32_t>(sizeof(ARITHMETIC_OPS) / sizeof(ARITHMETIC_OPS[0])))
        refuse(RENDERER_SOURCE, "no Orvell key for vlm_material_node_arithmetic_operation", VLM_ERROR_INTERNAL_ERROR,
               m_nodeContext);
    return ARITHMETIC_OPS[op];
}

std::uint32_t Renderer::GetPublicArithmeticOp(std::int32_t op) const
{
    // Searches the same table backwards, so the two directions cannot drift apart. Each engine
    // operation occurs once in it, which makes the match unique: 10 leads back to 30.
    for (std::uint32_t i = 0; i < sizeof(ARITHMETIC_OPS) / sizeof(ARITHMETIC_OPS[0]); ++i)
    {
        // The sign test keeps a negative number from being turned into a large unsigned one by the
        // cast.
        if (op >= 0 && ARITHMETIC_OPS[i] == static_cast<std::uint32_t>(op))
            return i;
    }
    refuse(RENDERER_SOURCE, "no Orvell key for ArithmeticOps", VLM_ERROR_INTERNAL_ERROR, m_nodeContext);
}

std::uint32_t Renderer::GetLookupValue(std::int32_t value) const
{
    // Public value 4 has no engine counterpart and is refused first, with its own message. This
    // must precede the shift below, which would map it to 3, the result for 3 itself.
    if (value == 4)
        refuse(RENDERER_SOURCE, "no Orvell key for VLM_MATERIAL_NODE_LOOKUP_OUTVEC", VLM_ERROR_INTERNAL_ERROR,
               m_nodeContext);
    if (value < 0 || value > 21)
        refuse(RENDERER_SOURCE, "no Orvell key for vlm_material_node_lookup_value", VLM_ERROR_INTERNAL_ERROR,
               m_nodeContext);
    // Closes the gap left by 4: 3 stays 3, 5 becomes 4 and 21 becomes 20.
    return static_cast<std::uint32_t>(value < 4 ? value : value - 1);
}

std::uint32_t Renderer::GetPublicLookupValue(std::int32_t value) const
{
    if (value < 0 || value > 20)
        refuse(RENDERER_SOURCE, "no Orvell key for InputLookups", VLM_ERROR_INTERNAL_ERROR, m_nodeContext);
    // Opens the gap again, so 4 becomes 5 and 20 becomes 21; public value 4 is never returned.
    return static_cast<std::uint32_t>(value < 4 ? value : value + 1);
}

std::uint32_t Renderer::GetSubdivBoundary(std::int32_t value) const
{
    // Zero is refused as well, so a caller has to supply one of the two values explicitly.
    if (value != 1 && value != 2)
        refuse(RENDERER_SOURCE, "no Orvell key for vlm_subdiv_boundary_interfop_type", VLM_ERROR_INTERNAL_ERROR,
               m_nodeContext);
    return static_cast<std::uint32_t>(value);
}

std::uint32_t Renderer::GetImageFilterType(std::int32_t value) const
{
    if (value != 1 && value != 2)
        refuse(RENDERER_SOURCE, "no Orvell key for vlm_image_filter_type", VLM_ERROR_INTERNAL_ERROR, m_nodeContext);
    return static_cast<std::uint32_t>(value);
}

std::uint32_t Renderer::GetImageWrapType(std::int32_t value) const
{
    // The results are single bits, each equal to 2 shifted left by the value: 1 gives 4 and 6
    // gives 128. Value 4 has no case and is refused with the rest.
    switch (value)
    {
    case 1:
        return 4;
    case 2:
        return 8;
    case 3:
        return 16;
    case 5:
        return 64;
    case 6:
        return 128;
    default:
        refuse(RENDERER_SOURCE, "no Orvell key for vlm_image_wrap_type", VLM_ERROR_INTERNAL_ERROR, m_nodeContext);
    }
}

std::uint32_t Renderer::GetUvType(std::int32_t value) const
{
    // UV types are numbered alike on both sides, so this and GetPublicUvType differ only in the
    // message, which shows the direction that failed.
    if (value < 0 || value > 3)
        refuse(RENDERER_SOURCE, "no Orvell key for vlm_material_node_uvtype_value", VLM_ERROR_INTERNAL_ERROR,
               m_nodeContext);
    return static_cast<std::uint32_t>(value);
}

std::uint32_t Renderer::GetPublicUvType(std::int32_t value) const
{
    if (value < 0 || value > 3)
        refuse(RENDERER_SOURCE, "no Orvell key for uvtype", VLM_ERROR_INTERNAL_ERROR, m_nodeContext);
    return static_cast<std::uint32_t>(value);
}

std::uint32_t Renderer::GetInputSlot(std::uint32_t type, std::uint32_t key)
{
    // The slot depends on the node type as well as the key: key 64 is slot 3 for type 4 but slot 4
    // for type 5. An unknown type and an unknown key both give NO_INPUT_SLOT, so callers must test
    // for it before using the result as a slot.
    auto typeIt = g_inputTable.find(type);
    if (typeIt == g_inputTable.end())
        return NO_INPUT_SLOT;
    auto keyIt = typeIt->second.find(key);
    return keyIt == typeIt->second.end() ? NO_INPUT_SLOT : keyIt->second;
}
}  // namespace Orvell
