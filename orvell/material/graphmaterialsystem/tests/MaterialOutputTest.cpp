// What the graph material system hands to others besides programs: kernel option texts and
// user texture source, the kernel builds, JSON dumps and the log listing of materials.
#include "CompileTestUtil.h"

#include "ClTestEnvironment.h"

#include <orvell/material/graphmaterialsystem/GraphMaterialDump.h>
#include <orvell/material/graphmaterialsystem/GraphMaterialPrinter.h>
#include <orvell/texture/Texture2D.h>
#include <orvell/texture/TextureSystem.h>

#include <cmx/Buffer.h>
#include <cmx/BuiltinKernels.h>
#include <cmx/KernelRegistry.h>
#include <cmx/Launcher.h>

#include <gtest/gtest.h>

#include <cstdio>

using namespace compiletest;

namespace
{
// Runs appendCompileOptions on a zeroed buffer of the given capacity that already holds the start
// text, and returns the joined result. The start text has to fit the capacity, or snprintf cuts it
// short.
std::string options(GraphMaterialSystem& system, const char* start = "", size_t capacity = 2048)
{
    std::vector<char> buffer(capacity, '\0');
    std::snprintf(buffer.data(), capacity, "%s", start);
    system.appendCompileOptions(buffer.data(), capacity);
    return buffer.data();
}

TEST(MaterialKernelOptions, StackAndFeatureDefines)
{
    {
        Graph g;
        // Before the first compile only the stack size is known; the feature defines appear once a
        // program has been compiled.
        EXPECT_EQ(options(g.system()), " -D STACK_SIZE=32");
        g.compile();
        EXPECT_EQ(options(g.system(), "-I x"),
                  "-I x -D STACK_SIZE=32 -D USE_NOISE_NBM=1 -D USE_GRADIENT=1 -D USE_FRESNEL=1 -D USE_BLEND=1");
        // A text that already contains a stack size gets nothing added, not even the feature
        // defines. The test is for the bare characters, so the longer name MATERIAL_STACK_SIZE
        // matches as well.
        EXPECT_EQ(options(g.system(), " -D MATERIAL_STACK_SIZE=4"), " -D MATERIAL_STACK_SIZE=4");
        // A text that cannot take the defines is left as it is.
        EXPECT_EQ(options(g.system(), "0123456789", 30), "0123456789");
        g.system().setMinStackSize(96);
        // The first 17 characters are exactly the stack define. The raised minimum shows without
        // another compile.
        EXPECT_EQ(options(g.system()).substr(0, 17), " -D STACK_SIZE=96");
    }
    {
        Graph g;
        // Noise from a data buffer is what brings in USE_NOISE, in addition to the defines that
        // the first block got without such a node.
        DataBuffer* buffer = new DataBuffer(1, DataBuffer::TYPE_FLOAT32);
        ShaderNodeBase* noise = g.node(NODE_BREVIX_NOISE);
        noise->setResource(buffer);
        g.material(g.make(NODE_CLOSURE_DIFFUSE, {noise}));
        DataBufferList buffers;
        // The node refers to the buffer as its resource; the same buffer is also put in the list
        // that the compile receives.
        buffers.pushBack(buffer);
        g.compile(nullptr, &buffers);
        EXPECT_EQ(options(g.system()), " -D STACK_SIZE=32 -D USE_NOISE=1 -D USE_NOISE_NBM=1 -D USE_GRADIENT=1 "
                                       "-D USE_FRESNEL=1 -D USE_BLEND=1");
        buffer->release();
    }
}

TEST(MaterialKernelOptions, UserTextureFunctionsAreSourceText)
{
    Graph g;
    GraphMaterialSystem& s = g.system();
    const std::string initial = s.getUserTextureSourceText();
    EXPECT_EQ(initial,
              "#define USER_TEXTURE_0_FUNC out=make_float4(sin(_uv.x*PI)*sin(_uv.y*PI),0.0f,0.f,0.f);\n\n"
              "#define USER_TEXTURE_1_FUNC out=make_float4(1.f,0.f,0.f,0.f);\n\n"
              "#define USER_TEXTURE_2_FUNC out=make_float4(0.f,1.f,0.f,0.f);\n\n"
              "#define USER_TEXTURE_3_FUNC out=make_float4(0.f,0.f,1.f,0.f);\n\n");
    std::string before;
    s.appendUserTextureOptions(before);
    // The option is a fixed name of 22 characters followed by a hash of 16.
    ASSERT_EQ(before.size(), std::string(" -D USER_TEXTURE_HASH=").size() + 16);
    EXPECT_EQ(before.substr(0, 22), " -D USER_TEXTURE_HASH=");
    // What the kernel precompilation builds with: the text and option of functions never set.
    EXPECT_EQ(GraphMaterialSystem::defaultUserTextureSourceText(), initial);
    EXPECT_EQ(GraphMaterialSystem::userTextureHashOption(initial), before);

    // Each blank is stored as an empty comment. The preprocessor reads that as white space, so the
    // meaning stays the same while the text itself holds no blanks.
    s.setUserTextureSource(1, "out = in0 * 2.f ;");
    EXPECT_EQ(s.getUserTextureSource(1), "out/**/=/**/in0/**/*/**/2.f/**/;");
    std::string after;
    s.appendUserTextureOptions(after);
    EXPECT_NE(after, before);
    EXPECT_EQ(after, GraphMaterialSystem::userTextureHashOption(s.getUserTextureSourceText()));
    // The static default text does not follow what one system was given; a system with changed
    // functions therefore no longer matches what was built from it.
    EXPECT_EQ(GraphMaterialSystem::defaultUserTextureSourceText(), initial);
    // The options carry the hash alone, never the source.
    EXPECT_EQ(after.find("in0"), std::string::npos);

    LogCapture log;
    // A line break or a tab anywhere, even as the last character, gets the whole text refused, and
    // the slot keeps what it had.
    s.setUserTextureSource(2, "out=in0;\n-load evil.so");
    s.setUserTextureSource(3, "out=in0;\t");
    // The slots are 0 to 3; an index on either side of them is ignored and writes to no
    // neighbouring slot.
    s.setUserTextureSource(4, "out=in0;");
    s.setUserTextureSource(-1, "out=in0;");
    EXPECT_EQ(s.getUserTextureSource(2), "out=make_float4(0.f,1.f,0.f,0.f);");
    EXPECT_EQ(s.getUserTextureSource(3), "out=make_float4(0.f,0.f,1.f,0.f);");
    EXPECT_EQ(s.getUserTextureSource(0), "out=make_float4(sin(_uv.x*PI)*sin(_uv.y*PI),0.0f,0.f,0.f);");
    EXPECT_NE(log.text().find("User texture 2 refused: its source holds control characters"), std::string::npos);
}

// Runs each user texture function once and reports the layout of the material record. The
// functions assign to a variable named out, which in each block hides the kernel argument, so the
// results pass through r. The names _uv and in0 must exist because the function texts use them.
// The fifth output holds the size of GraphMaterialDescCmp and three member offsets, as floats.
const char* const kUserTextureProbe = R"CL(
__kernel void userTextureProbe(__global float4* out)
{
    float4 _uv = make_float4(0.5f, 0.5f, 0.f, 0.f);
    float4 in0 = make_float4(3.f, 0.f, 0.f, 0.f);
    float4 r[4];
    { float4 out = make_float4(0.f); USER_TEXTURE_0_FUNC r[0] = out; }
    { float4 out = make_float4(0.f); USER_TEXTURE_1_FUNC r[1] = out; }
    { float4 out = make_float4(0.f); USER_TEXTURE_2_FUNC r[2] = out; }
    { float4 out = make_float4(0.f); USER_TEXTURE_3_FUNC r[3] = out; }
    for (int i = 0; i < 4; i++)
        out[i] = r[i];
    GraphMaterialDescCmp d;
    out[4] = make_float4((float)sizeof(GraphMaterialDescCmp), (float)((__private char*)&d.m_heteroVolumeNode - (__private char*)&d),
                         (float)((__private char*)&d.m_aoFalloffInv - (__private char*)&d),
                         (float)((__private char*)&d.m_materialIor - (__private char*)&d));
}
)CL";

TEST(MaterialKernelOptions, UserTexturesAndMaterialRecordBuildOnTheDevice)
{
    cmx::Device* device = cmxtest::clDevice();
    ASSERT_NE(device, nullptr);
    Graph g;
    g.system().setUserTextureSource(1, "out = in0 * 2.f ;");
    const std::string userText = g.system().getUserTextureSourceText();
    // The order matters: the probe comes last because it uses the record type and the USER_TEXTURE
    // macros that the sources before it define.
    const char* sources[4] = {getClKernelText("Math.cl"), getClKernelText("GraphMaterialSystem.cl"), userText.c_str(),
                              kUserTextureProbe};
    std::string opts = baseCompileOptions;
    g.system().appendUserTextureOptions(opts);
    cmx::Kernel* kernel = nullptr;
    try
    {
        kernel = device->getKernel(nullptr, "userTextureProbe", opts.c_str(), sources, 4, nullptr, 0, true);
    }
    catch (const Exception&)
    {
        // Turns a failed build into a test failure that shows the recorded error message instead
        // of a bare exception.
        FAIL() << getLastErrorMessage();
    }
    ASSERT_NE(kernel, nullptr);
    // Four function results and one element for the record layout.
    cmx::Buffer<float4> out(device, 5);
    {
        cmx::Launcher launcher(device, kernel);
        cmx::BufferInfo info(&out);
        launcher.setBuffers(&info, 1);
        launcher.launch1D(1, 1);
    }
    std::vector<float4> r(5);
    out.read(r.data(), 5);
    // Comes before the first look at r, so the launch and the read are complete by then.
    cmx::finishDevice(device);
    EXPECT_NEAR(r[0].x, 1.f, 1e-3f);  // sin(PI / 2) squared, with the kernels' PI
    // The function set above doubles in0, whose x is 3; slots 2 and 3 still hold their default
    // functions.
    EXPECT_EQ(r[1].x, 6.f);
    EXPECT_EQ(r[2].y, 1.f);
    EXPECT_EQ(r[3].z, 1.f);
    // The record is 40 bytes on the device, with the three members at bytes 20, 28 and 36. A
    // change to the record has to change these numbers too.
    EXPECT_EQ(r[4].x, 40.f);
    EXPECT_EQ(r[4].y, 20.f);
    EXPECT_EQ(r[4].z, 28.f);
    EXPECT_EQ(r[4].w, 36.f);
}

TEST(MaterialKernelOptions, NodeDefines)
{
    Graph g;
    MaterialProgram program;
    // The node type is the first word of an instruction. It occurs there twice, and once more as
    // the second word of another instruction, yet the define is appended a single time.
    program.pushBack(uint4{NODE_UV_PROCEDURAL, 0, N, N});
    program.pushBack(uint4{0xFFFFFFFFu, NODE_UV_PROCEDURAL, N, N});
    program.pushBack(uint4{NODE_UV_PROCEDURAL, 1, N, N});
    char text[64] = "-D A";
    g.system().appendNodeDefines(program, text, sizeof(text));
    EXPECT_STREQ(text, "-D A -D HAS_NODE_UV_PROCEDURAL");
    MaterialProgram plain;
    // A diffuse closure has no define of its own, so the text stays empty.
    plain.pushBack(uint4{NODE_CLOSURE_DIFFUSE, N, N, N});
    char other[64] = "";
    g.system().appendNodeDefines(plain, other, sizeof(other));
    EXPECT_STREQ(other, "");
}

// Records what the material system asks of a device.
class RecordingDevice : public cmx::Device
{
public:
    RecordingDevice() : cmx::Device(0) {}
    void initialize(const cmx::DeviceConfig*) override {}
    void release() override {}
    void waitForSync(cmx::SyncObject*) override {}
    void finish() override {}
    bool isSyncComplete(cmx::SyncObject*) override { return true; }
    void flush() override {}
    uint64_t getExecutionTime(cmx::SyncObject*) override { return 0; }
    bool isExtensionSupported(int) const override { return false; }
    cmx::Kernel* getKernel(const char* programPath, const char* kernelName, const char* options,
                           const char* const* sources, int sourceCount, const char* const* dependencyPaths,
                           int dependencyCount, bool useCache) override
    {
        // The three texts are copied into strings, so none of them may be null.
        m_path = programPath;
        m_kernel = kernelName;
        m_options = options;
        // Keeps the pointers, not the texts. Comparisons with this list ask whether the very same
        // source tables were passed.
        m_sources.assign(sources, sources + sourceCount);
        // The first source is copied as text as well, because for shader execution it is a string
        // built for the call and may be gone once the call returns.
        m_firstSource = sourceCount > 0 && sources[0] != nullptr ? sources[0] : "";
        // True when no dependencies were passed, the reverse of what the name suggests.
        m_dependencies = dependencyPaths == nullptr && dependencyCount == 0;
        m_useCache = useCache;
        // There is no kernel to give, so buildKernels has to cope with a null result.
        return nullptr;
    }

    std::string m_path, m_kernel, m_options, m_firstSource;
    std::vector<const char*> m_sources;
    bool m_dependencies = false;
    bool m_useCache = false;
};

TEST(MaterialKernelOptions, KernelRequests)
{
    Graph g;
    g.compile();
    RecordingDevice device;
    char root[KERNEL_PATH_SIZE];
    // An empty name yields the folder prefix that every program path below starts with.
    getKernelPath("", root);
    struct Case
    {
        int index;
        const char* program;
        const char* kernel;
        const char* const* sources;
        int count;
    };
    // Kernels 3, 4 and 5 come from one program with the same 21 sources and differ in the kernel
    // name alone.
    const Case cases[] = {
        {1, "Orvell/ClKernels/GraphMaterialSystemKernels1", "BrdfEvalKernel", clprograms::GraphMaterialSystemKernels1, 17},
        {2, "Orvell/ClKernels/GraphMaterialSystemKernels2", "BrdfSampleKernel", clprograms::GraphMaterialSystemKernels2, 16},
        {3, "Orvell/ClKernels/GraphMaterialSystemKernels3", "ImplicitConnectionKernel", clprograms::GraphMaterialSystemKernels3, 21},
        {4, "Orvell/ClKernels/GraphMaterialSystemKernels3", "PrepareImplicitConnectionKernel",
         clprograms::GraphMaterialSystemKernels3, 21},
        {5, "Orvell/ClKernels/GraphMaterialSystemKernels3", "PrepareAndConnectImplicitKernel",
         clprograms::GraphMaterialSystemKernels3, 21},
    };
    for (const Case& c : cases)
    {
        g.system().buildKernels(&device, c.index, "-D X=1");
        EXPECT_EQ(device.m_path, std::string(root) + c.program);
        EXPECT_EQ(device.m_kernel, c.kernel);
        // For kernels 1 to 5 the caller's options go through unchanged, with no stack size,
        // feature define or hash added.
        EXPECT_EQ(device.m_options, "-D X=1");
        EXPECT_EQ(device.m_sources, std::vector<const char*>(c.sources, c.sources + c.count));
        EXPECT_TRUE(device.m_dependencies);
        EXPECT_TRUE(device.m_useCache);
    }
    // Shader execution: the caller's text (even with a stack size of its own), then the stack and
    // feature defines and the user texture hash; the user texture functions lead the sources.
    g.system().buildKernels(&device, 0, "-D STACK_SIZE=8");
    std::string hash;
    g.system().appendUserTextureOptions(hash);
    EXPECT_EQ(device.m_path, std::string(root) + "Orvell/ClKernels/GraphMaterialSystemKernels");
    EXPECT_EQ(device.m_kernel, "ShaderExecuteKernel");
    // Unlike appendCompileOptions on a text that has a stack size, this path still adds the
    // system's own defines, so the caller's 8 is followed by 32.
    EXPECT_EQ(device.m_options, "-D STACK_SIZE=8 -D STACK_SIZE=32 -D USE_NOISE_NBM=1 -D USE_GRADIENT=1 -D USE_FRESNEL=1 "
                                "-D USE_BLEND=1" + hash);
    // One generated text for the user texture functions and the 44 fixed sources after it.
    ASSERT_EQ(device.m_sources.size(), 45u);
    EXPECT_EQ(device.m_firstSource, g.system().getUserTextureSourceText());
    // The fixed sources must follow in table order, compared by address and starting at the second
    // entry.
    EXPECT_EQ(std::vector<const char*>(device.m_sources.begin() + 1, device.m_sources.end()),
              std::vector<const char*>(clprograms::GraphMaterialSystemKernels, clprograms::GraphMaterialSystemKernels + 44));
}

TEST(MaterialKernelOptions, KernelIndexOutsideTheSix)
{
    Graph g;
    // Valid indices run from 0 to 5; the first value on either side is refused with error 5.
    EXPECT_OV_ERROR(g.system().buildKernels(cmxtest::clDevice(), 6, ""), 5);
    EXPECT_OV_ERROR(g.system().buildKernels(cmxtest::clDevice(), -1, ""), 5);
}

// --- JSON dump ---------------------------------------------------------------------------------

std::string dumpToText(GraphMaterialSystem& system, const GraphMaterialDesc* material)
{
    // The dump writes to a C stream, so a temporary file collects it; the file disappears when it
    // is closed.
    std::FILE* file = std::tmpfile();
    system.dumpMaterial(material, file);
    std::fflush(file);
    // Changing from writing to reading on one stream needs a flush or a repositioning in between,
    // and the reading has to start at the beginning.
    std::rewind(file);
    std::string text;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        text.append(buffer, n);
    std::fclose(file);
    return text;
}

TEST(MaterialDump, DiffuseWithAConstant)
{
    Graph g;
    // Only the first of the closure's two inputs is set. The other one is still written, as a
    // child named NULL, so the position in the child list tells which input is meant.
    GraphMaterialDesc* m = g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.constant(float4(0.5f))}));
    EXPECT_EQ(dumpToText(g.system(), m),
              "{\n\"surfaceshader\":\n"
              "{\n\"name\":\"NODE_CLOSURE_DIFFUSE\",\n\"child\":\n[\n"
              "  {\n  \"name\":\"NODE_CONSTANT_TEXTURE\",\n  \"color\":[0.50, 0.50, 0.50, 0.50]  }\n"
              ", \n"
              "  {\"name\":\"NULL\"}\n]\n}\n"
              "}\n");
}

TEST(MaterialDump, TexturesOperationsAndVolumes)
{
    Graph g;
    // No texture is attached to this node, and the dump puts a fixed text where the path would be.
    ShaderNodeBase* image = g.make(NODE_IMAGE_TEXTURE, {nullptr, g.lookup(INPUT_N)});
    ShaderNodeBase* atan2 = g.arith(OP_ATAN2, image);
    GraphMaterialDesc* m = g.material(g.make(NODE_CLOSURE_EMISSIVE, {atan2}));
    // The volume graph follows as a second member of the same JSON object, after a comma.
    m->m_volumeShader = g.node(NODE_CLOSURE_VOLUME);
    const std::string text = dumpToText(g.system(), m);
    EXPECT_NE(text.find("\"path\":\"texture data\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"op\":\"OP_ATAN2\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"op\":\"OP_SUB\""), std::string::npos) << text;  // the lookup kind 1 through the same table
    EXPECT_NE(text.find(",\"volumeshader\":\n{\n\"name\":\"NODE_CLOSURE_VOLUME\""), std::string::npos) << text;
    EXPECT_STREQ(getOperationName(OP_MIX), "OP_MIX");
    EXPECT_STREQ(getOperationName(LE_OP), "LE_OP");
    EXPECT_STREQ(getOperationName(OP_MUL), "OP_MUL");
}

TEST(MaterialDump, FileNamesStayInTheDumpFolder)
{
    // The id is padded to four digits and the blank becomes an underscore.
    EXPECT_EQ(GraphMaterialSystem::getDumpFileName(7, "Red Paint"), "materialdumps/mat0007_Red_Paint.json");
    // Dots and slashes become underscores one for one: the six characters of "../../" give six,
    // after the one that always follows the id. With no separator left, the name cannot lead out
    // of the folder.
    EXPECT_EQ(GraphMaterialSystem::getDumpFileName(12, "../../etc/passwd"), "materialdumps/mat0012_______etc_passwd.json");
    // The name part is cut to 64 characters, so a long material name cannot make a file name of
    // unlimited length.
    EXPECT_EQ(GraphMaterialSystem::getDumpFileName(0, std::string(300, 'a').c_str()),
              "materialdumps/mat0000_" + std::string(64, 'a') + ".json");
}

// --- Listing -------------------------------------------------------------------------------

TEST(MaterialListing, ClosureBlocks)
{
    Graph g;
    DefaultTextureSystem textures;
    {
        GraphMaterialDesc* m = g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.constant(float4(0.5f, 0.25f, 1.f, 1.f))}));
        // A closure gives two messages, its title and then its whole block. Without a second input
        // the normal falls back to inputs->m_n.
        const std::vector<std::string> expected = {
            "//NODE_CLOSURE_DIFFUSE\n",
            "{\nout.m_type = BRDF_LAMBERT;\nout.m_pdf = 1.f;\n"
            "float4 _reg0 = make_float4(0.500000,0.250000,1.000000,1.000000);\n"
            "setCoeff( &out, _reg0 );\nsetN( &out, inputs->m_n );\n}\n"};
        EXPECT_EQ(GraphMaterialPrinterImpl::collect(m, &textures), expected);
    }
    {
        ShaderNodeBase* c = g.constant(float4(0.5f, 0.25f, 1.f, 1.f));
        // Operands are written before the operation that uses them. The register numbers go up in
        // steps of two here: 0 for the constant, 2 for the lookup and 4 for the product.
        GraphMaterialDesc* m = g.material(g.make(NODE_CLOSURE_DIFFUSE, {g.arith(OP_MUL, c, g.lookup(INPUT_UV))}));
        const std::vector<std::string> messages = GraphMaterialPrinterImpl::collect(m, &textures);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[1].find("float4 _reg0 = make_float4(0.500000,0.250000,1.000000,1.000000);\n"
                                   "float4 _reg2 = inputs->m_uv;\nfloat4 _reg4 = _reg0*_reg2;\nsetCoeff( &out, _reg4 );\n"),
                  std::string::npos)
            << messages[1];
    }
    {
        // Only input 2 is set, and it lands in the index of refraction, which takes the x
        // component of its register. The unset coefficient and roughness are written as 1.
        GraphMaterialDesc* m = g.material(g.make(NODE_CLOSURE_MICROFACET, {nullptr, nullptr, g.lookup(INPUT_P)}));
        const std::vector<std::string> messages = GraphMaterialPrinterImpl::collect(m, &textures);
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_NE(messages[1].find("setCoeff( &out, make_float4(1.f,1.f,1.f,1.f) );\n"), std::string::npos);
        EXPECT_NE(messages[1].find("out.m_params.m_microfacet.m_ior = _reg0.x;\n"), std::string::npos) << messages[1];
        EXPECT_NE(messages[1].find("out.m_params.m_microfacet.m_roughness = 1.f;\n"), std::string::npos);
    }
}

TEST(MaterialListing, OperatorsAndValueNodes)
{
    Graph g;
    DefaultTextureSystem textures;
    TextureRgba32f* texture = new TextureRgba32f();
    textures.addTexture(texture);
    texture->release();  // the texture system holds it from here
    ShaderNodeBase* image = g.node(NODE_IMAGE_TEXTURE);
    image->setResource(texture);
    // The same node type with the two cases swapped: the first image has a texture and no
    // coordinates, this one has coordinates and no texture.
    ShaderNodeBase* mapped = g.make(NODE_IMAGE_TEXTURE, {nullptr, g.lookup(INPUT_UV)});
    ShaderNodeBase* shared = g.constant(float4(1.f));
    ShaderNodeBase* a = g.make(NODE_CLOSURE_PHONG, {g.arith(OP_DOT3, image, mapped), g.make(NODE_PROJ_SPHERICAL, {}),
                                                     g.make(NODE_LERP_VALUE, {}), g.arith(OP_ADD, shared, shared)});
    GraphMaterialDesc* m = g.material(g.make(NODE_ADD_CLOSURE, {a, g.node(NODE_CLOSURE_EMISSIVE)}));
    const std::vector<std::string> messages = GraphMaterialPrinterImpl::collect(m, &textures);
    // The opening of the add operator, a title and a block for each of its two closures, and the
    // closing brace.
    ASSERT_EQ(messages.size(), 6u);
    EXPECT_EQ(messages[0], "{// NODE_ADD_CLOSURE\n");
    EXPECT_EQ(messages[1], "  //NODE_CLOSURE_PHONG\n");
    const std::string& block = messages[2];
    // Everything below an operator is indented by two spaces.
    EXPECT_EQ(block.substr(0, 4), "  {\n");
    // Without a coordinate input the fetch uses inputs->m_uv. The texture is written as its index
    // in the texture system, 0 for the only one registered.
    EXPECT_NE(block.find("  float4 _reg0 = Texture_fetchLod( 0, inputs->m_uv.x, inputs->m_uv.y,0, TEXTURE_ARG_LIST );\n"),
              std::string::npos) << block;
    // A node without a texture gets index -1, and its coordinates come from the register of the
    // lookup.
    EXPECT_NE(block.find("  float4 _reg4 = Texture_fetchLod( -1, _reg2.x, _reg2.y,0, TEXTURE_ARG_LIST );\n"),
              std::string::npos) << block;
    EXPECT_NE(block.find("  float4 _reg6 = dot3(_reg0)/*todo.*/;\n"), std::string::npos) << block;
    EXPECT_NE(block.find(" = NODE_PROJ_SPHERICAL(,,)/*todo.*/;\n"), std::string::npos) << block;
    EXPECT_NE(block.find(" = *(1.f-.x) + *.x;\n"), std::string::npos) << block;
    // A node used by both operands is written out once per use, here into registers 9 and 11; the
    // listing does not reuse the first one.
    EXPECT_NE(block.find("_reg9 = make_float4(1.000000,1.000000,1.000000,1.000000);\n  float4 _reg11 = make_float4("),
              std::string::npos) << block;
    EXPECT_EQ(messages[3], "  //NODE_CLOSURE_EMISSIVE\n");
    EXPECT_EQ(messages[5], "}\n");
}

TEST(MaterialListing, CompileLogsTheListingWhenMaterialsAreLogged)
{
    // Has to be in place before the compile, because the listing is written to the log while
    // compiling.
    LogCapture log;
    Graph g;
    g.compile();
    const std::string text = log.text();
    EXPECT_NE(text.find("GraphMaterialSystemCompile"), std::string::npos) << text;
    // Only the built-in material is there, so the listing starts with number 0 and shows its
    // diffuse closure as BRDF_LAMBERT.
    EXPECT_NE(text.find("//[Material 0 (0)]"), std::string::npos) << text;
    EXPECT_NE(text.find("out.m_type = BRDF_LAMBERT;"), std::string::npos) << text;
    // The default material leaves the reported size at 32, the minimum that a new system starts
    // with.
    EXPECT_NE(text.find("MaxStackSize of the largest shader in the scene: 32"), std::string::npos) << text;
}
}  // namespace
