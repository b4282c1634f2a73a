// The graph material system's compile driver, kernel builds and options, material dumps and
// emission estimates.
#include <orvell/material/graphmaterialsystem/GraphMaterialDump.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialPrinter.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialSystem.h>
#include <orvell/material/graphmaterialsystem/NodeEvaluation.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/shading/Closure.h>
#include <orvell/shading/ShaderInputs.h>
#include <orvell/volume/HeteroVolumeNode.h>

#include <cmx/cmx/BuiltinKernels.h>
#include <cmx/cmx/Device.h>
#include <cmx/cmx/KernelRegistry.h>

#include <orvellcommon/base/Assert.h>
#include <orvellcommon/base/Log.h>

#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#ifndef OV_GM_DUMP_MATERIALS
// Set to 1 to write each material's graphs as JSON before it is compiled.
#define OV_GM_DUMP_MATERIALS 0
#endif

namespace Orvell
{
using gm::GraphMaterialDesc;
using gm::GraphMaterialDescCmp;
using gm::GraphMaterialSystemImpl;
using gm::ShaderNodeBase;

namespace
{
// A relative path, so dumps land under the process's working directory. compileMaterials creates
// the folder before it opens a file in it.
const char* const kDumpFolder = "materialdumps";

// Whether a homogeneous medium's volume closure emits: its emission input is connected to
// anything but a constant of zero.
bool homogeneousVolumeEmits(const ShaderNodeBase* volume)
{
    // A null volume and any other kind of volume closure count as not emitting, so the caller can
    // pass the shader of a material without a medium.
    if (volume == nullptr || volume->getShaderNodeType() != NODE_CLOSURE_VOLUME)
        return false;
    const ShaderNodeBase* emission = volume->getInput(2);
    if (emission == nullptr)
        return false;
    // Any other node counts as emission without being evaluated, so a texture that happens to be
    // black still makes the volume emissive. The guess errs towards tracing the medium rather than
    // losing its light.
    if (emission->getShaderNodeType() != NODE_CONSTANT_TEXTURE)
        return true;
    const float4 v = emission->getFloat4();
    // The fourth component takes no part: (0, 0, 0, 1) does not emit.
    return v.x != 0.f || v.y != 0.f || v.z != 0.f;
}

// Being noreturn, it lets the default case of kernelEntry end without returning a value. The
// caller passes its own line so that the message points at the unsupported case.
[[noreturn]] void notImplemented(int line) { assertFailed(__FILE__, line, "0", "not implemented", 5); }

// Appends 'text' to the NUL-terminated 'options' when the whole of it fits into 'capacity'.
bool appendBounded(char* options, size_t capacity, const std::string& text)
{
    const size_t length = std::strlen(options);
    // The 1 is for the terminator. With a capacity of 512 and 500 characters present, a text of 11
    // still fits and one of 12 is refused. A refusal leaves the options as they were, so a define
    // is never cut in half.
    if (length + text.size() + 1 > capacity)
    {
        Logger::getInstance()->print(LOG_ERROR, "Kernel options do not fit into %zu characters\n", capacity);
        return false;
    }
    // The copy starts on the old terminator and brings the new one along from c_str().
    std::memcpy(options + length, text.c_str(), text.size() + 1);
    return true;
}

// 64-bit FNV-1a: xor first, then multiply, wrapping modulo 2^64. The loop reads unsigned bytes so
// that those above 0x7f are not sign-extended, which would change the hash between platforms.
u64 fnv1a64(const std::string& text)
{
    u64 hash = 14695981039346656037ull;
    for (unsigned char c : text)
    {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// What buildKernels needs to request one kernel. The pointers refer to string literals and to the
// embedded source arrays, so an entry owns nothing and can be copied freely; count is the number
// of strings in sources.
struct KernelEntry
{
    const char* program;
    const char* kernel;
    const char* const* sources;
    int count;
};

// Maps the index 0 to 5 to a kernel. Indices 3, 4 and 5 share one program and differ in the entry
// point alone. Any other index ends in the assertion.
KernelEntry kernelEntry(s32 index)
{
    switch (index)
    {
    case 0:
        return {"Orvell/ClKernels/GraphMaterialSystemKernels", "ShaderExecuteKernel", clprograms::GraphMaterialSystemKernels,
                clprograms::GraphMaterialSystemKernelsCount};
    case 1:
        return {"Orvell/ClKernels/GraphMaterialSystemKernels1", "BrdfEvalKernel", clprograms::GraphMaterialSystemKernels1,
                clprograms::GraphMaterialSystemKernels1Count};
    case 2:
        return {"Orvell/ClKernels/GraphMaterialSystemKernels2", "BrdfSampleKernel", clprograms::GraphMaterialSystemKernels2,
                clprograms::GraphMaterialSystemKernels2Count};
    case 3:
        return {"Orvell/ClKernels/GraphMaterialSystemKernels3", "ImplicitConnectionKernel",
                clprograms::GraphMaterialSystemKernels3, clprograms::GraphMaterialSystemKernels3Count};
    case 4:
        return {"Orvell/ClKernels/GraphMaterialSystemKernels3", "PrepareImplicitConnectionKernel",
                clprograms::GraphMaterialSystemKernels3, clprograms::GraphMaterialSystemKernels3Count};
    case 5:
        return {"Orvell/ClKernels/GraphMaterialSystemKernels3", "PrepareAndConnectImplicitKernel",
                clprograms::GraphMaterialSystemKernels3, clprograms::GraphMaterialSystemKernels3Count};
    default:
        notImplemented(__LINE__);
    }
}

// The first node of a surface program after its leading constants (n: the program's length).
u32 firstNodeAfterConstants(const gm::MaterialProgram& program, u32 n, u32 idx)
{
    // The low 16 bits of a record's x hold the node type. A constant takes two records, its header
    // and its value, so the step of 2 keeps a value from being read as a node. From idx 10, two
    // constants lead to 14.
    while (idx < n && (program[idx].x & 0xFFFFu) == NODE_CONSTANT_TEXTURE)
        idx += 2;
    // This can be n or more when nothing but constants follows, so callers compare it with n
    // before they read the program there.
    return idx;
}

// The closure a surface program gives at a shading point of normal `normal` seen from its front, with
// nothing else of a hit or a ray (*mul: the program's throughput factor).
ClosureParams closureAtProbe(const gm::MaterialProgram& program, u32 n, u32 start, float4 normal, float4* mul)
{
    // The inputs are filled with fixed values so that the result depends on the program and the
    // normal alone. That is meaningful just for programs whose nodes read nothing else, which both
    // callers establish from the node type first.
    ShaderInputs si;
    si.m_p = float4(0.f, 0.f, 0.f, 0.f);
    si.m_n = normal;
    si.m_ng = si.m_n;
    // The ray runs down the z axis. Against the normals used here, (0, 0, 1) and (0.6, 0, 0.8),
    // its dot product is -1 and -0.8, so it meets the front, in agreement with setSide(true)
    // below.
    si.m_inVec = float4(0.f, 0.f, -1.f, 0.f);
    si.m_outVec = float4(0.f);
    si.m_origin = float4(0.f);
    si.m_dpdu = float4(0.f);
    si.m_dpdv = float4(0.f);
    si.m_uv = float3{0.f, 0.f, 0.f};
    si.m_uv1 = float3{0.f, 0.f, 0.f};
    si.m_faceIdx = 0;
    si.setSide(true);
    return hostClosureEval(program.begin(), n, start, si, nullptr, 0, 0.f, mul);
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// Compile

void GraphMaterialSystem::compile(const TextureSystemBase* textures, const gm::DataBufferList& buffers,
                                  gm::MaterialProgram& program, gm::MaterialDescCmpArray& descs, bool* emissiveVolume,
                                  s32* status)
{
    // Starts the flags afresh so that a feature of an earlier compile does not linger. Bit 0 has
    // no define of its own: appendCompileOptions looks at bits 1 to 5. Compile before building
    // kernel 0, whose options come from these flags and from m_maxStackSize.
    m_featureFlags = 1;
    m_maxStackSize = compileMaterials(textures, buffers, program, descs, emissiveVolume, status, &m_featureFlags);
}

// Appends each material's program and descriptor and returns the stack size that the kernels need.
// It works on a copy of each material, so that substituted shaders do not end up in the user's
// graph.
s32 GraphMaterialSystem::compileMaterials(const TextureSystemBase* textures, const gm::DataBufferList& buffers,
                                          gm::MaterialProgram& program, gm::MaterialDescCmpArray& descs,
                                          bool* emissiveVolume, s32* /*status*/, u32* featureFlags)
{
    Logger* log = Logger::getInstance();
    log->print(LOG_MAT, "GraphMaterialSystemCompile\n");
    // Starting from the previous size means that recompiling can raise the stack size but not
    // lower it.
    s32 size = m_maxStackSize;
    GraphMaterialDesc scratch;
    for (u64 i = 0; i < m_materials.getSize(); ++i)
    {
        GraphMaterialDesc* material = m_materials[i];
        if (OV_GM_DUMP_MATERIALS)
        {
            const std::string path = getDumpFileName(static_cast<s32>(i), material->getName());
            // The result is ignored because the call fails for every material after the first,
            // when the folder is already there.
            mkdir(kDumpFolder, 0755);
            std::FILE* file = std::fopen(path.c_str(), "w");
            dumpMaterial(material, file);
            if (file != nullptr)
                std::fclose(file);
        }
        scratch = *material;
        // A graph that loops back on itself is not compiled: the material renders as the
        // default material (surface start 0).
        if (!checkMaterial(material))
        {
            // A rejected material that has a heterogeneous volume still gets its volume closure,
            // since that is assigned further down, after this reset.
            scratch.m_surfaceShader = nullptr;
            scratch.m_volumeShader = nullptr;
        }
        if (material->m_heteroVolume != nullptr)
        {
            // One closure serves all heterogeneous volumes. The index put into the descriptor
            // further down tells them apart.
            scratch.m_volumeShader = m_heteroVolumeClosure;
            // A volume with an emission grid makes the scene emissive; the flag is never cleared here.
            if (material->m_heteroVolume->getGrid(HeteroVolumeNode::CHANNEL_EMISSION) != nullptr &&
                emissiveVolume != nullptr)
                *emissiveVolume = true;
        }
        // So does a homogeneous medium that emits: without it, a scene without lights would end
        // its paths at the first surface and never reach the medium behind it.
        else if (homogeneousVolumeEmits(scratch.m_volumeShader) && emissiveVolume != nullptr)
            *emissiveVolume = true;
        // Taken before compiling: the records from here to the end of the program are this
        // material's, and the search for a diffuse lobe below relies on that.
        const u32 start = static_cast<u32>(program.getSize());
        GraphMaterialDescCmp d = GraphMaterialSystemImpl::compileMaterial(&scratch, program, textures, buffers);
        // The closure has to be carried from the copy back to the material, where
        // getEmissionTexture looks for it.
        material->m_emissiveClosure = scratch.m_emissiveClosure;
        noteCompiledEmissive(material);
        // The filter is tested first so that the graph is not walked for output nobody sees.
        if ((log->getFilter() & LOG_MAT) != 0)
        {
            log->print(LOG_MAT, "//[Material %d (%d)]\n", static_cast<int>(i), static_cast<int>(start));
            GraphMaterialPrinterImpl::print(&scratch, textures);
        }
        for (u32 j = start; j < program.getSize(); ++j)
        {
            const u32 type = program[j].x & 0xFFFF;
            if (type != NODE_CLOSURE_DIFFUSE && type != NODE_CLOSURE_DIFFUSE_OREN_NAYAR)
                continue;
            d.m_diffuse = start;
            // k is compared before it is decremented, so the body sees j - 1 down to start, and a
            // start of 0 does not make the unsigned counter wrap into the loop.
            for (u32 k = j; k-- > start;)
                if ((program[k].x & 0xFFFF) <= NODE_CLOSURE_END)
                {
                    d.m_diffuse = k + 1;
                    break;
                }
            // The first diffuse record decides. Without one, m_diffuse stays as compileMaterial
            // left it.
            break;
        }
        // Also receives the flags shared by the whole scene, which become kernel defines later.
        const s32 need = GraphMaterialSystemImpl::getStackSize(&scratch, featureFlags);
        if (need > size)
        {
            // Growth goes in steps of 32. A size of 64 and a need of 100 give ceil(36 / 32) = 2
            // steps, so 128. With a limit of 96 the size stops there, the need is logged as
            // larger, and the maximum at the end of the loop makes it 100.
            const int steps = static_cast<int>(std::ceil(static_cast<float>(need - size) / 32.f));
            log->print(LOG_MAT, "MaxStackSize of %d was too small, increasing by %d steps to %d \n", size, steps,
                       size + 32 * steps);
            size = std::min(m_stackSizeLimit, size + 32 * steps);
        }
        if (need > size)
            log->print(LOG_MAT, "Material stack size is larger %d\n", need);
        if (material->m_heteroVolume != nullptr)
            d.m_heteroVolumeNode = material->m_heteroVolume->getIndex();
        // Rejected materials get a descriptor too, so the descriptors follow the order of
        // m_materials.
        descs.pushBack(d);
        size = std::max(size, need);
    }
    log->print(LOG_MAT, "MaxStackSize of the largest shader in the scene: %d\n", size);
    return size;
}

// Fills one entry per descriptor, colour in xyz and the closure's m_pdf in w, and returns whether
// every emissive material could be tabulated. An entry with w = -1 stands for both "does not emit"
// and "not constant"; the return value is what separates the two, for the table as a whole.
bool GraphMaterialSystem::constantEmissions(const gm::MaterialProgram& program, const gm::MaterialDescCmpArray& descs,
                                            Array<float4>* out)
{
    OV_ASSERT(out != nullptr, "no table for the constant emissions", 4);
    // A w of -1 cannot collide with a stored entry, because those are required to have a positive
    // m_pdf.
    const float4 none(0.f, 0.f, 0.f, -1.f);
    const u32 n = static_cast<u32>(program.getSize());
    bool all = true;
    out->resize(descs.getSize(), false);
    for (u64 i = 0; i < descs.getSize(); ++i)
    {
        const GraphMaterialDescCmp& d = descs[i];
        (*out)[i] = none;
        // A material that does not emit leaves the result untouched: a scene with no emitters at
        // all returns true.
        if (d.m_emissive == NODE_NULL || d.m_surface == NODE_NULL)
            continue;
        // Constants, then the emissive lobe: nothing reads the hit or draws a number.
        const u32 idx = firstNodeAfterConstants(program, n, d.m_surface);
        // Any node between the constants and the lobe, such as a texture or a blend, means the
        // emission may vary over the surface.
        if (idx >= n || (program[idx].x & 0xFFFFu) != NODE_CLOSURE_EMISSIVE)
        {
            all = false;
            continue;
        }
        // Seen from the front of a usable normal: the sampling applies the side test itself.
        float4 mul;
        const ClosureParams c = closureAtProbe(program, n, d.m_surface, float4(0.f, 0.f, 1.f, 0.f), &mul);
        // Written as a negated comparison so that a NaN is refused as well. The throughput factor
        // has to be exactly 1 because the entry has no room for it, and dropping another factor
        // would change the brightness.
        if (c.m_type != BRDF_EMISSIVE || !(c.m_pdf > 0.f) || mul.x != 1.f || mul.y != 1.f || mul.z != 1.f)
        {
            all = false;
            continue;
        }
        (*out)[i] = float4(c.m_coeffx, c.m_coeffy, c.m_coeffz, c.m_pdf);
    }
    return all;
}

// Fills one closure record per descriptor for surfaces whose lobe is the same at every hit apart
// from the normal, and returns how many there are. The others get a record whose type is
// CONSTANT_SURFACE_NONE.
u32 GraphMaterialSystem::constantSurfaces(const gm::MaterialProgram& program, const gm::MaterialDescCmpArray& descs,
                                          Array<float4>* out)
{
    OV_ASSERT(out != nullptr, "no table for the constant surface closures", 4);
    // The table is an array of float4 that records are copied into byte by byte, so a closure of
    // another size would shift every record after the first.
    static_assert(sizeof(ClosureParams) == 5 * sizeof(float4), "closure record of five float4");
    ClosureParams none;
    // Clears the whole record, padding included, so that no indeterminate bytes enter the table.
    std::memset(&none, 0, sizeof(none));
    none.m_type = CONSTANT_SURFACE_NONE;
    const u32 n = static_cast<u32>(program.getSize());
    u32 count = 0;
    // Record i fills entries 5 * i to 5 * i + 4; descriptor 3 has entries 15 to 19.
    out->resize(descs.getSize() * 5, false);
    for (u64 i = 0; i < descs.getSize(); ++i)
    {
        const GraphMaterialDescCmp& d = descs[i];
        // Constants, then the lobe: nothing draws a number or reads the hit before it.
        const u32 idx = firstNodeAfterConstants(program, n, d.m_surface);
        // The bound is tested first, as a program can end after its constants.
        const u32 type = idx < n ? program[idx].x & 0xFFFFu : 0u;
        // The lobes that read nothing of the shading point but its normal, and of the ray nothing
        // (the emissive lobe's side test reads it, the microfacet lobes' roughness limit the ray
        // depth, the anisotropic and Ward lobes the tangent frame, the volume the material record).
        const bool plainLobe = type == NODE_CLOSURE_DIFFUSE || type == NODE_CLOSURE_DIFFUSE_REFRACTION ||
                               type == NODE_CLOSURE_DIFFUSE_OREN_NAYAR || type == NODE_CLOSURE_REFLECTION ||
                               type == NODE_CLOSURE_REFRACTION || type == NODE_CLOSURE_TRANSPARENT ||
                               type == NODE_CLOSURE_PASSTHROUGH;
        // Its normal is the hit's: the normal input (the node's third word) is not connected.
        if (d.m_surface == NODE_NULL || !plainLobe || program[idx].z != NODE_NULL)
        {
            std::memcpy(out->begin() + 5 * i, &none, sizeof(none));
            continue;
        }
        // Evaluated at a usable normal, seen from the front (the kernels' side); an oblique one,
        // which the record keeps, so that a record applied without the hit's normal shows.
        const float4 probe(0.6f, 0.f, 0.8f, 0.f);
        float4 mul;
        // The probe has unit length, 0.36 + 0.64 = 1. Its components are compared exactly below,
        // which works because an unconnected normal is handed through and not recomputed.
        const ClosureParams c = closureAtProbe(program, n, d.m_surface, probe, &mul);
        // The lobe was built from its inputs (a program that stopped early gives no lobe) with the
        // hit's normal.
        if (c.m_type == BRDF_DEFAULT || c.m_pdf != 1.f || mul.x != 1.f || mul.y != 1.f || mul.z != 1.f ||
            c.m_nx != probe.x || c.m_ny != probe.y || c.m_nz != probe.z)
        {
            std::memcpy(out->begin() + 5 * i, &none, sizeof(none));
            continue;
        }
        std::memcpy(out->begin() + 5 * i, &c, sizeof(c));
        ++count;
    }
    // A count below the number of descriptors means that some surfaces still have to run their
    // program.
    return count;
}

// Compiles one material directly, not through a copy. The steps of compileMaterials around that
// call are absent: no check for loops, no volume substitution, no stack size or feature flags. The
// caller has to hand in a graph without loops.
GraphMaterialDescCmp& GraphMaterialSystem::compileMaterial(GraphMaterialDescCmp& desc, const TextureSystemBase* textures,
                                                           const gm::DataBufferList& buffers,
                                                           GraphMaterialDesc* material, gm::MaterialProgram& program)
{
    desc = GraphMaterialSystemImpl::compileMaterial(material, program, textures, buffers);
    return desc;
}

ShaderNodeBase* GraphMaterialSystem::findNodeOfType(ShaderNodeBase* root, ShaderNodeType type)
{
    return gm::findNodeOfType(root, type);
}

// ---------------------------------------------------------------------------------------------
// Kernels and options

cmx::Kernel* GraphMaterialSystem::buildKernels(cmx::Device* device, s32 kernelIndex, const char* options)
{
    const KernelEntry entry = kernelEntry(kernelIndex);
    char path[KERNEL_PATH_SIZE];
    getKernelPath(entry.program, path);
    const char* base = options != nullptr ? options : "";
    // Kernels 1 to 5 are built with the caller's options alone; stack size, feature defines and
    // user textures go to kernel 0.
    if (kernelIndex != 0)
        return device->getKernel(path, entry.kernel, base, entry.sources, entry.count, nullptr, 0, true);

    std::string text(base);
    // Starts out empty so that the check for an existing STACK_SIZE in appendCompileOptions passes
    // and the options are written.
    char scratch[512] = "";
    appendCompileOptions(scratch, sizeof(scratch));
    text += scratch;
    // The hash makes the option string differ whenever a user texture's source does.
    appendUserTextureOptions(text);
    // The user texture functions come first, as source text.
    const std::string userText = getUserTextureSourceText();
    std::vector<const char*> sources;
    // The macros have to be defined ahead of the kernel source that uses them. The vector holds
    // just a pointer into userText, which therefore has to live until getKernel returns.
    sources.push_back(userText.c_str());
    sources.insert(sources.end(), entry.sources, entry.sources + entry.count);
    return device->getKernel(path, entry.kernel, text.c_str(), sources.data(), static_cast<int>(sources.size()),
                             nullptr, 0, true);
}

// The caller's buffer must hold at least COMPILE_OPTIONS_SIZE characters, as its real size is not
// known here.
void GraphMaterialSystem::appendCompileOptions(char* options) { appendCompileOptions(options, COMPILE_OPTIONS_SIZE); }

void GraphMaterialSystem::appendCompileOptions(char* options, size_t capacity)
{
    // Makes a second call on the same buffer harmless: the stack size and feature defines are not
    // added twice.
    if (options == nullptr || std::strstr(options, "STACK_SIZE") != nullptr)
        return;
    std::string text = " -D STACK_SIZE=" + std::to_string(std::max(m_maxStackSize, m_minStackSize));
    // Bit i + 1 belongs to define i. Flags of 11, binary 1011, have bits 1 and 3 set and add
    // defines 0 and 2.
    for (int i = 0; i < 5; ++i)
        if ((m_featureFlags >> (i + 1) & 1u) != 0)
            text += std::string(" -D ") + m_featureDefines[i] + "=1";
    // Everything goes in with one append, so a buffer that is too small gets none of the options
    // rather than some of them.
    appendBounded(options, capacity, text);
}

// Turns the sources into four macros, one per slot. The argument must point to four strings; an
// empty one still defines its macro, with an empty body.
std::string GraphMaterialSystem::userTextureText(const std::string* sources)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        // The blank line ends the define even after a trailing backslash.
        text += "#define USER_TEXTURE_" + std::to_string(i) + "_FUNC " + sources[i] + "\n\n";
    return text;
}

std::string GraphMaterialSystem::getUserTextureSourceText() const { return userTextureText(m_userTextureSources); }

// Hashes the text with its define lines, so moving a source from one slot to another changes the
// option as well. The value is padded to 16 hex digits.
std::string GraphMaterialSystem::userTextureHashOption(const std::string& sourceText)
{
    char hash[32];
    std::snprintf(hash, sizeof(hash), "%016llx", static_cast<unsigned long long>(fnv1a64(sourceText)));
    return std::string(" -D USER_TEXTURE_HASH=") + hash;
}

void GraphMaterialSystem::appendUserTextureOptions(std::string& options)
{
    options += userTextureHashOption(getUserTextureSourceText());
}

void GraphMaterialSystem::setUserTextureSource(s32 index, const char* source)
{
    // An index outside 0 to 3 or a null source is ignored without a message.
    if (index < 0 || index > 3 || source == nullptr)
        return;
    // The whole source is checked before anything is stored, so a refusal keeps the previous one.
    // Line breaks and tabs are refused too: the text becomes the body of a single-line define. The
    // cast lets bytes above 0x7f through.
    for (const char* c = source; *c != '\0'; ++c)
        if (static_cast<unsigned char>(*c) < 0x20 || *c == 0x7f)
        {
            Logger::getInstance()->print(LOG_ERROR, "User texture %d refused: its source holds control characters\n",
                                         static_cast<int>(index));
            return;
        }
    std::string text;
    for (const char* c = source; *c != '\0'; ++c)
    {
        if (*c == ' ')
            text += "/**/";
        else
            text += *c;
    }
    // Takes effect the next time kernel 0 is built, when the text and its hash are read.
    m_userTextureSources[index] = text;
}

void GraphMaterialSystem::appendNodeDefines(const gm::MaterialProgram& program, char* options, size_t capacity)
{
    std::set<u32> types;
    for (u64 i = 0; i < program.getSize(); ++i)
        if (program[i].x != 0xFFFFFFFFu)
            types.insert(program[i].x);
    // The define is added once, however many such nodes the program has.
    if (types.count(NODE_UV_PROCEDURAL) != 0 && options != nullptr)
        appendBounded(options, capacity, std::string(" -D HAS_") + getShaderNodeTypeName(NODE_UV_PROCEDURAL));
}

// ---------------------------------------------------------------------------------------------
// Emission

void GraphMaterialSystem::evaluateEmission(const Node* material, s32 count, const float4* positions,
                                           const float4* normals, const float2* uvs, const ShapeBase* shape,
                                           float4* colours, const float4& renderOrigin)
{
    const GraphMaterialDesc* desc = asGraphMaterial(material);
    ShaderNodeBase* emissive = nullptr;
    // A looping graph counts as not emitting, which matches compileMaterials, where such a
    // material falls back to the default. The search gives a single node, so one emissive closure
    // stands for the material.
    if (desc != nullptr && gm::findCycle(desc->m_surfaceShader) == nullptr)
        emissive = gm::findNodeOfType(desc->m_surfaceShader, NODE_CLOSURE_EMISSIVE);
    for (s32 j = 0; j < count; ++j)
    {
        if (emissive == nullptr)
        {
            // Every one of the count colours is written, black where there is no emission, so the
            // caller need not clear the array.
            colours[j] = make_float4(0.f, 0.f, 0.f, 0.f);
            continue;
        }
        // Built anew for each point, so the fields not set below are the same for all of them.
        ShaderInputs point = ShaderInputs();
        point.m_p = positions[j];
        point.m_ng = normals[j];
        point.m_n = normals[j];
        point.m_shape = const_cast<ShapeBase*>(shape);
        point.m_uv = make_float3(uvs[j].x, uvs[j].y, 0.f);
        // The positions are the rendered scene's: its lookups of positions read them as shading does.
        cl::shading::setRenderOrigin(&point, renderOrigin);
        // evaluateNode wants a place to report a texture; here just the colour is used, while
        // getEmissionTexture does the reverse.
        TextureBase* texture = nullptr;
        colours[j] = gm::evaluateNode(emissive->getInput(0), point, &texture);
    }
}

TextureBase* GraphMaterialSystem::getEmissionTexture(const Node* material)
{
    const GraphMaterialDesc* desc = asGraphMaterial(material);
    // Relies on the closure that compileMaterials stores in the material, not on a search of the
    // surface graph as evaluateEmission does.
    if (desc == nullptr || desc->m_emissiveClosure == nullptr || gm::findCycle(desc->m_emissiveClosure) != nullptr)
        return nullptr;
    TextureBase* texture = nullptr;
    // A blank shading point is enough, since the evaluated colour is dropped and just the texture
    // met on the way is wanted. The result stays null if none is reported.
    const ShaderInputs point = ShaderInputs();
    gm::evaluateNode(desc->m_emissiveClosure->getInput(0), point, &texture);
    return texture;
}

// ---------------------------------------------------------------------------------------------
// Dump

std::string GraphMaterialSystem::getDumpFileName(s32 index, const char* name)
{
    std::string clean;
    // A null name counts as empty, and a long one is cut at 64 characters.
    for (const char* c = name != nullptr ? name : ""; *c != '\0' && clean.size() < 64; ++c)
    {
        const char ch = *c;
        const bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
                        ch == '-';
        // Path separators and dots become underscores too, so a material's name cannot lead out of
        // the dump folder. Index 7 with "red wood/2" gives materialdumps/mat0007_red_wood_2.json;
        // the index keeps equal names apart.
        clean += ok ? ch : '_';
    }
    // Large enough for the longest case: at most 11 characters of index, 64 of name and the fixed
    // parts.
    char file[128];
    std::snprintf(file, sizeof(file), "mat%04d_%s.json", static_cast<int>(index), clean.c_str());
    return std::string(kDumpFolder) + "/" + file;
}

void GraphMaterialSystem::dumpMaterial(const GraphMaterialDesc* material, std::FILE* file)
{
    if (material == nullptr)
        return;
    std::printf(">> %s---\n", material->getName());
    gm::dumpText(file, "{\n\"surfaceshader\":\n");
    gm::dumpNode(material->m_surfaceShader, file, 1);
    // The comma is written together with the optional member, so the object stays valid JSON when
    // there is no volume shader.
    if (material->m_volumeShader != nullptr)
    {
        gm::dumpText(file, ",\"volumeshader\":\n");
        gm::dumpNode(material->m_volumeShader, file, 1);
    }
    gm::dumpText(file, "}\n");
}
}  // namespace Orvell
