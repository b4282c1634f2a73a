// Read-back and information queries of the renderer over nodes as the library builds them, with
// engine objects made directly: frame buffers copied in their public format, saved to files and
// cleared; image texels copied back; statistics, device texts, handles and material-node values.

#include <orvell/framebuffer/FrameBuffer.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/material/graphmaterialsystem/ShaderNodes.h>
#include <orvell/orvell/Api.h>
#include <orvell/renderer/Renderer.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureCreate.h>

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/memory/Allocator.h>
#include <orvellcommon/io/imagedecode/ImageDecode.h>

#include <ContextSupport.h>

#include <scenegraph/HxException.h>

#include "RendererTestUtil.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace Orvell
{
namespace
{
using rendertest::expectRefused;

// Each test gets its own context node and renderer. The helpers put an engine object behind a
// graph node and note the node in m_nodes, so a test only calls the renderer and compares what
// comes back. A test that takes an engine object off its node has to hand it to m_objects, because
// the node can no longer let go of it.
class RendererReadBackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The context node comes first because CreateContext works on it. A failed assertion here
        // skips the test body, but TearDown still runs.
        m_context = vlm::CreateContextNode(VLM_CREATION_FLAGS_ENABLE_CPU, nullptr);
        m_renderer = std::make_unique<Renderer>();
        ASSERT_EQ(m_renderer->CreateContext(m_context), 0);
    }
    void TearDown() override
    {
        // The nodes live in the graph that the context holds, so they go while renderer and
        // context both still exist; the renderer then goes before its context.
        for (HalvexSG::Node* node : m_nodes)
            graph().DeleteNode(node);
        for (ReferencedObject* object : m_objects)
            object->release();
        m_renderer.reset();
        vlm::DiscardContext(m_context);
    }

    // The reference is good only until TearDown discards the context, whose property holds the
    // graph.
    HalvexSG::SceneGraph& graph() { return *m_context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph); }

    // A frame-buffer node of the public format over a host frame buffer holding `pixels`.
    HalvexSG::Node* frameBufferNode(std::uint32_t width, std::uint32_t height, std::uint32_t componentType,
                                    const std::vector<float4>& pixels)
    {
        // Format and size are set inside the callback because the engine frame buffer is made from
        // them during CreateNode; set afterwards, they would come too late for the lookup below.
        HalvexSG::Node* node = graph().CreateNode(NodeTypes::FrameBuffer, [&](HalvexSG::Node* n) {
            n->GetProperty<_vlm_image_format>(0x1301) = _vlm_image_format{4, componentType};
            n->GetProperty<_vlm_framebuffer_desc>(0x1302) = _vlm_framebuffer_desc{width, height};
        });
        // Noted before the checks, so that the node is deleted even when no engine object is
        // found.
        m_nodes.push_back(node);
        // The renderer made the engine frame buffer in the node's format and size.
        auto* fb = static_cast<FrameBufferBase*>(Renderer::FindEngineObject(node));
        // ASSERT_NE cannot be used in a function that returns a value, so the failure is only
        // recorded and the null test below guards the write.
        EXPECT_NE(fb, nullptr);
        // The pointer carries no length: `pixels` must hold width x height entries, for example
        // four for a 2 x 2 buffer.
        if (fb != nullptr)
            fb->writeRect(0, int(width), 0, int(height), pixels.data());
        return node;
    }

    // An image node declaring (components, type, width, height, pitch) over a float texture: the
    // renderer makes the texture from four-float texels, then the node declares its own layout.
    HalvexSG::Node* imageNode(_vlm_image_format format, _vlm_image_desc desc, int texWidth, int texHeight,
                              const std::vector<float>& texels)
    {
        // Memory from new[] needs the array deleter; the shared pointer's default would use plain
        // delete.
        vlm::SharedBytes bytes(new unsigned char[texels.size() * sizeof(float)], std::default_delete<unsigned char[]>());
        std::memcpy(bytes.get(), texels.data(), texels.size() * sizeof(float));
        HalvexSG::Node* node = graph().CreateNode(NodeTypes::Image, [&](HalvexSG::Node* n) {
            // The texture is made from four floats a texel whatever the test declares later, so
            // `texels` must hold texWidth x texHeight x 4 values, 16 for 2 x 2.
            n->GetProperty<_vlm_image_format>(0x301) = _vlm_image_format{4, VLM_COMPONENT_TYPE_FLOAT32};
            n->GetProperty<_vlm_image_desc>(0x302) =
                _vlm_image_desc{unsigned(texWidth), unsigned(texHeight), 1, 0, 0};
            n->GetProperty<vlm::SharedBytes>(0x303) = bytes;
        });
        m_nodes.push_back(node);
        EXPECT_NE(Renderer::FindEngineObject(node), nullptr);
        // GetProperty gives a reference, so these assignments change the node itself. The texture
        // is already made and keeps its size, which lets a test declare a layout that does not fit
        // it, such as width 5 over a texture 2 wide.
        node->GetProperty<_vlm_image_format>(0x301) = format;
        node->GetProperty<_vlm_image_desc>(0x302) = desc;
        return node;
    }

    HalvexSG::Node* m_context = nullptr;
    std::unique_ptr<Renderer> m_renderer;
    // TearDown deletes these without asking the graph whether they are still there, so a test that
    // deletes a node itself must not leave it in this list.
    std::vector<HalvexSG::Node*> m_nodes;
    // Engine objects taken off their nodes; TearDown releases one reference of each.
    std::vector<ReferencedObject*> m_objects;
};

TEST_F(RendererReadBackTest, FrameBufferDataComesInThePublicFormat)
{
    // Every value here is exact as a half float too, so both halves of the test can compare for
    // equality without a tolerance.
    const std::vector<float4> pixels = {float4(0.5f, 1.0f, 2.0f, 1.0f), float4(-1.0f, 0.25f, 3.0f, 2.0f)};
    HalvexSG::Node* f32 = frameBufferNode(2, 1, VLM_COMPONENT_TYPE_FLOAT32, pixels);
    // Two pixels of four floats. The fill value -7 is in neither pixel, so a float that was not
    // written shows up.
    std::vector<float> out(8, -7.0f);
    m_renderer->FrameBufferGetData(f32, out.data());
    // The index splits into pixel and component: i = 6 is pixels[1][2], which is 3.0.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(out[i], pixels[i / 4][i % 4]) << i;

    // A half-float frame buffer is sized by the library at eight bytes a pixel: exactly that many
    // are written, as half floats.
    HalvexSG::Node* f16 = frameBufferNode(2, 1, VLM_COMPONENT_TYPE_FLOAT16, pixels);
    // 16 bytes for the two pixels and 4 guard bytes, which must keep 0xAB.
    std::vector<unsigned char> bytes(2 * 8 + 4, 0xAB);
    m_renderer->FrameBufferGetData(f16, bytes.data());
    for (int i = 0; i < 8; ++i)
    {
        half h;
        std::memcpy(&h, bytes.data() + 2 * i, 2);
        EXPECT_EQ(halfToFloat(h), pixels[i / 4][i % 4]) << i;
    }
    for (std::size_t i = 16; i < bytes.size(); ++i)
        EXPECT_EQ(bytes[i], 0xAB) << "written past the pixels at " << i;
}

// Reading and saving must report the missing frame buffer, or the caller would take untouched
// memory for pixels. Clearing the same node has nothing to do and passes quietly.
TEST_F(RendererReadBackTest, FrameBufferWithoutEngineObjectIsNotReadAsSuccess)
{
    HalvexSG::Node* node = graph().CreateNode(NodeTypes::FrameBuffer, [](HalvexSG::Node* n) {
        n->GetProperty<_vlm_image_format>(0x1301) = _vlm_image_format{4, VLM_COMPONENT_TYPE_FLOAT32};
        n->GetProperty<_vlm_framebuffer_desc>(0x1302) = _vlm_framebuffer_desc{1, 1};
    });
    m_nodes.push_back(node);
    // As a node whose engine frame buffer could not be made.
    node->GetProperty<Orvell::Node*>(Renderer::KEY_ENGINE_OBJECT) = nullptr;
    float out[4] = {};
    expectRefused([&] { m_renderer->FrameBufferGetData(node, out); }, VLM_ERROR_INVALID_OBJECT,
                 "OrvellFrameBuffer: no engine frame buffer");
    // The path could not be opened either; the expected text shows that the missing frame buffer
    // is reported ahead of any file error.
    expectRefused([&] { m_renderer->FrameBufferSaveToFile(node, "/nonexistent/x.png"); }, VLM_ERROR_INVALID_OBJECT,
                 "OrvellFrameBuffer: no engine frame buffer");
    EXPECT_NO_THROW(m_renderer->FrameBufferClear(node));
}

TEST_F(RendererReadBackTest, ClearZeroesTheEngineFrameBuffer)
{
    HalvexSG::Node* node = frameBufferNode(2, 2, VLM_COMPONENT_TYPE_FLOAT32, std::vector<float4>(4, float4(3.0f)));
    m_renderer->FrameBufferClear(node);
    // Filled with -1 so that the zeros can only come from the read-back, not from the vector
    // itself.
    std::vector<float> out(16, -1.0f);
    m_renderer->FrameBufferGetData(node, out.data());
    for (float v : out)
        EXPECT_EQ(v, 0.0f);
}

TEST_F(RendererReadBackTest, SavedFilesDivideByWeightAndClampBytes)
{
    // Red 1.5 after division by the weight, green negative, blue 0.5 (255 x 0.5 = 127.5 -> 127).
    const std::vector<float4> pixels = {float4(3.0f, -2.0f, 1.0f, 2.0f), float4(0.0f, 0.0f, 0.0f, 1.0f)};
    HalvexSG::Node* node = frameBufferNode(2, 1, VLM_COMPONENT_TYPE_FLOAT32, pixels);
    char dir[] = "/tmp/ov_readback_XXXXXX";
    // mkdtemp writes the final name over the X characters, so `dir` must be a writable array, and
    // `base` can be taken only after this call.
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string base = dir;

    for (const char* suffix : {".png", ".bmp", ".tga"})
    {
        const std::string path = base + "/out" + suffix;
        m_renderer->FrameBufferSaveToFile(node, path.c_str());
        // The letter after the dot picks the decoder: p for PNG, b for BMP, otherwise TGA. The
        // expected bytes are the same for all three, red first.
        const ImageDecode::Result r = ImageDecode::DecodeFile(
            path, suffix[1] == 'p' ? ImageDecode::FileFormat::Png : (suffix[1] == 'b' ? ImageDecode::FileFormat::Bmp : ImageDecode::FileFormat::Tga));
        ASSERT_TRUE(r.ok()) << suffix;
        const auto* px = static_cast<const unsigned char*>(r.image.texels.get());
        EXPECT_EQ(px[0], 255) << suffix;
        EXPECT_EQ(px[1], 0) << suffix;
        EXPECT_EQ(px[2], 127) << suffix;
        std::remove(path.c_str());
    }
    // The final suffix chooses the format.
    const std::string twice = base + "/out.exr.png";
    m_renderer->FrameBufferSaveToFile(node, twice.c_str());
    EXPECT_TRUE(ImageDecode::DecodeFile(twice, ImageDecode::FileFormat::Png).ok());
    std::remove(twice.c_str());

    const std::string exr = base + "/out.exr";
    m_renderer->FrameBufferSaveToFile(node, exr.c_str());
    const ImageDecode::Result r = ImageDecode::DecodeFile(exr, ImageDecode::FileFormat::Exr);
    ASSERT_TRUE(r.ok());
    const auto* f = reinterpret_cast<const float*>(r.image.texels.get());
    // EXR keeps floats, so nothing is clamped: 3.0 / 2.0 = 1.5 and -2.0 / 2.0 = -1.0. The fourth
    // channel holds the weight itself, 2.0, undivided.
    EXPECT_FLOAT_EQ(f[0], 1.5f);
    EXPECT_FLOAT_EQ(f[1], -1.0f);
    EXPECT_FLOAT_EQ(f[3], 2.0f);
    std::remove(exr.c_str());

    // Suffixes are matched by case: .PNG is refused although .png is written above.
    expectRefused([&] { m_renderer->FrameBufferSaveToFile(node, (base + "/out.PNG").c_str()); },
                 VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT, "can't export in this format");
    // The suffix is a supported one here, so the refusal comes from the directory that does not
    // exist.
    expectRefused([&] { m_renderer->FrameBufferSaveToFile(node, (base + "/missing/out.png").c_str()); },
                 VLM_ERROR_IO_ERROR, "OrvellFrameBuffer: Can't perform I/O");
    // rmdir removes only an empty directory, which is why each file is removed right after its
    // check.
    rmdir(dir);
}

TEST_F(RendererReadBackTest, ImageTexelsComeBackInTheDeclaredLayout)
{
    // 2 x 2 texels; the image declares 3 components.
    const std::vector<float> texels = {1.5f, 1.0f, -0.5f, 9.0f, 0.5f, 0.25f, 0.0f, 9.0f,
                                       0.1f, 0.2f, 0.3f,  9.0f, 2.0f, 3.0f,  4.0f, 9.0f};
    // Three bytes a texel make 6 bytes a row; the declared pitch of 8 leaves 2 bytes of padding,
    // and two rows fill the 16-byte buffer.
    HalvexSG::Node* u8 = imageNode({3, VLM_COMPONENT_TYPE_UINT8}, {2, 2, 1, 8, 0}, 2, 2, texels);
    std::vector<unsigned char> bytes(16, 0xCD);
    m_renderer->ImageGetData(u8, bytes.data());
    // 1.5 clamps to 255; 1.0 is 255; negative values give 0; 0.5 gives 127.
    EXPECT_EQ(bytes[0], 255);
    EXPECT_EQ(bytes[1], 255);
    EXPECT_EQ(bytes[2], 0);
    // Offset 3 is the red of the second texel: the fourth float of the first, 9.0, is dropped and
    // would have given 255.
    EXPECT_EQ(bytes[3], 127);
    EXPECT_EQ(bytes[6], 0xCD);  // padding of the 8-byte pitch untouched
    // The second row starts at the pitch, offset 8. Its red is 0.1 x 255 = 25.5, cut to 25 and not
    // rounded up.
    EXPECT_EQ(bytes[8], 25);

    // Pitch 0: 3 half-float components of width 2 give 12 bytes a row.
    HalvexSG::Node* f16 = imageNode({3, VLM_COMPONENT_TYPE_FLOAT16}, {2, 2, 1, 0, 0}, 2, 2, texels);
    std::vector<half> halves(12);
    m_renderer->ImageGetData(f16, halves.data());
    // Six halves a row put the second row's first value at index 6. 0.1 is not exact as a half, so
    // the expected value takes the same conversion.
    EXPECT_EQ(halfToFloat(halves[6]), halfToFloat(floatToHalf(0.1f)));
    EXPECT_EQ(halfToFloat(halves[11]), 4.0f);

    // A larger texture is read in its top-left corner.
    HalvexSG::Node* corner = imageNode({1, VLM_COMPONENT_TYPE_FLOAT32}, {1, 1, 1, 0, 0}, 2, 2, texels);
    float one = 0.0f;
    // The target is a single float, so the copy must follow the declared 1 x 1 size and one
    // component, not the texture's 2 x 2 texels of four.
    m_renderer->ImageGetData(corner, &one);
    EXPECT_EQ(one, 1.5f);
}

TEST_F(RendererReadBackTest, ImageRefusalsWriteNothing)
{
    const std::vector<float> texels(16, 0.5f);
    // Each row breaks one rule and is otherwise valid for the 2 x 2 texture, so a refusal points
    // at that rule.
    struct Case
    {
        _vlm_image_format format;
        _vlm_image_desc desc;
        const char* text;
    } cases[] = {
        {{4, VLM_COMPONENT_TYPE_FLOAT32}, {2, 2, 2, 0, 0}, "not supported"},  // depth 2
        {{0, VLM_COMPONENT_TYPE_FLOAT32}, {2, 2, 1, 0, 0}, "not supported"},  // no components
        {{5, VLM_COMPONENT_TYPE_FLOAT32}, {2, 2, 1, 0, 0}, "not supported"},
        {{4, VLM_COMPONENT_TYPE_FLOAT32}, {5, 2, 1, 0, 0}, "not supported"},  // wider than the texture
        {{4, 0}, {2, 2, 1, 0, 0}, "not supported"},                          // unknown component type
    };
    for (const Case& c : cases)
    {
        HalvexSG::Node* node = imageNode(c.format, c.desc, 2, 2, texels);
        // Larger than any layout in the table (5 x 2 texels of 16 bytes take 160), so a wrong
        // write would land inside the buffer and be seen.
        std::vector<unsigned char> out(256, 0xEE);
        // Width, depth and component count as digits name the failing row: the first gives 224,
        // the fourth 514.
        SCOPED_TRACE(c.desc.image_width * 100 + c.desc.image_depth * 10 + c.format.num_components);
        expectRefused([&] { m_renderer->ImageGetData(node, out.data()); }, VLM_ERROR_INVALID_OBJECT, c.text);
        for (unsigned char b : out)
            ASSERT_EQ(b, 0xEE);
    }
    // An image whose texture went.
    HalvexSG::Node* bare = imageNode({4, VLM_COMPONENT_TYPE_FLOAT32}, {1, 1, 1, 0, 0}, 2, 2, texels);
    // A reference into the node, so the null assigned below takes the texture off it. The pointer
    // must be saved in m_objects before that, or it could not be released.
    Orvell::Node*& texture = bare->GetProperty<Orvell::Node*>(Renderer::KEY_ENGINE_OBJECT);
    m_objects.push_back(texture);
    texture = nullptr;
    float out = 0.0f;
    expectRefused([&] { m_renderer->ImageGetData(bare, &out); }, VLM_ERROR_INVALID_OBJECT, "null");
}

TEST_F(RendererReadBackTest, ContextInformationKeys)
{
    for (std::uint32_t key : {0x3001u, 0x3002u, 0x3003u})
        EXPECT_EQ(m_renderer->GetContextInfoSize(key), 8u);
    // A stale failure of an earlier engine call does not turn a handle request into a failure.
    setLastError(4);
    // Starts at 1 so that the expected zero must have been written by the call.
    std::uint64_t handle = 1;
    EXPECT_NO_THROW(m_renderer->GetContextInfo(0x3002, &handle));
    EXPECT_EQ(handle, 0u);  // the CPU path has no OpenCL device

    // Size and value requests refuse the same keys, so a caller meets the error even when asking
    // only for the size.
    for (std::uint32_t key : {294u, 312u, 348u, 365u, 0x3004u})
    {
        expectRefused([&] { m_renderer->GetContextInfoSize(key); }, VLM_ERROR_INVALID_PARAMETER,
                     "Invalid context info requested");
        expectRefused([&] { m_renderer->GetContextInfo(key, &handle); }, VLM_ERROR_INVALID_PARAMETER,
                     "Invalid context info requested");
    }
    // Device texts come with their terminating zero and the size counts it.
    for (std::uint32_t key : {295u, 310u, 311u, 349u, 364u})
    {
        const std::size_t size = m_renderer->GetContextInfoSize(key);
        ASSERT_GE(size, 1u);
        // The x fill means that the first zero must be written by the call, at index size - 1; a
        // size that left the zero out would fail the comparison.
        std::vector<char> text(size + 8, 'x');
        m_renderer->GetContextInfo(key, text.data());
        EXPECT_EQ(std::strlen(text.data()) + 1, size) << key;
    }
}

TEST_F(RendererReadBackTest, DeviceMasksOfKeys)
{
    EXPECT_EQ(Renderer::DeviceMaskOfKey(295, 0), 1u);
    EXPECT_EQ(Renderer::DeviceMaskOfKey(310, 0), 1u << 15);
    EXPECT_EQ(Renderer::DeviceMaskOfKey(311, 0), 0x40000000u);
    EXPECT_EQ(Renderer::DeviceMaskOfKey(349, 0), 1u);
    // With 0x80000 as second argument two bits are expected together: 0x8000 and 0x80000000, that
    // is 0x80008000.
    EXPECT_EQ(Renderer::DeviceMaskOfKey(364, 0x80000u), (1u << 15) | 0x80000000u);
}

TEST_F(RendererReadBackTest, StatisticsAndFrameBufferHandle)
{
    std::uint64_t record[5] = {9, 9, 9, 9, 9};
    m_renderer->GetRenderStatistics(record);
    EXPECT_EQ(record[0], 0u);  // no compute device on the CPU path
    EXPECT_GT(record[3], 0u);
    // The fifth entry keeps its fill value: the call must not write past the fourth.
    EXPECT_EQ(record[4], 9u);

    const std::vector<float4> pixels(1, float4(1.0f));
    HalvexSG::Node* fb = frameBufferNode(1, 1, VLM_COMPONENT_TYPE_FLOAT32, pixels);
    EXPECT_EQ(m_renderer->GetObjectInfoSize(fb, 0x4001), 8u);
    // An unknown object key gives size 0, unlike an unknown context key, which throws.
    EXPECT_EQ(m_renderer->GetObjectInfoSize(fb, 0x4002), 0u);
    std::uint64_t handle = 0;
    m_renderer->GetObjectInfo(fb, 0x4001, &handle);
    auto* engineFb = static_cast<FrameBufferBase*>(Renderer::FindEngineObject(fb));
    // On the CPU path the handle is the address of the frame buffer's own data, not a copy.
    EXPECT_EQ(handle, reinterpret_cast<std::uint64_t>(engineFb->getData()));

    HalvexSG::Node* scene = graph().CreateNode(NodeTypes::Scene);
    m_nodes.push_back(scene);
    EXPECT_EQ(m_renderer->GetObjectInfoSize(scene, 0x4001), 0u);
    handle = 77;
    // A node that is no frame buffer is neither refused nor answered: the size is 0 and the
    // caller's 77 stays.
    m_renderer->GetObjectInfo(scene, 0x4001, &handle);
    EXPECT_EQ(handle, 77u);
}
}  // namespace
}  // namespace Orvell
