// Image textures through the public interface on both render paths: a square seen head-on by an
// orthographic camera that it fills, emitting the colour of an image texture node, so that each
// pixel shows a known place of the image.

#include <Vlm/VelkorLumetra.h>
#include "ClientTestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
using clienttest::lastError;

// The picture of each square: Side x Side pixels over its texture coordinates 0 to 1.
const unsigned Side = 32;

// A row of squares, each with texture coordinates (0, 0) at its lower left and (1, 1) at its
// upper right, filling the view of an orthographic camera side by side (square k left of square
// k + 1), each emitting what the colour input of its own emissive node gives: an image texture
// node of its own.
struct TexturedSquares
{
    unsigned count = 0;
    vlm_context context = nullptr;
    vlm_scene scene = nullptr;
    vlm_camera camera = nullptr;
    vlm_material_system materials = nullptr;
    std::vector<vlm_shape> squares;
    std::vector<vlm_material_node> nodes;  // emissive nodes, texture nodes and others
    std::vector<vlm_material_node> textures;
    vlm_framebuffer colour = nullptr;
    vlm_framebuffer resolved = nullptr;
    std::vector<vlm_image> images;

    void build(vlm_uint creationFlags, unsigned n)
    {
        count = n;
        ASSERT_NO_FATAL_FAILURE(clienttest::openScene(&context, &scene, &camera, 0, 5, creationFlags));
        ASSERT_EQ(vlmCameraSetMode(camera, VLM_CAMERA_MODE_ORTHOGRAPHIC), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmCameraSetOrthoWidth(camera, 2.0f * float(n)), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmCameraSetOrthoHeight(camera, 2.0f), VLM_SUCCESS) << lastError(context);
        ASSERT_EQ(vlmContextCreateMaterialSystem(context, 0, &materials), VLM_SUCCESS);
        for (unsigned k = 0; k < n; ++k)
        {
            const float x0 = 2.0f * float(k) - float(n), x1 = x0 + 2.0f;
            const float vertices[] = {x0, -1, 0, x1, -1, 0, x1, 1, 0, x0, 1, 0};
            const float normals[] = {0, 0, 1};
            const float uvs[] = {0, 0, 1, 0, 1, 1, 0, 1};
            const vlm_int indices[] = {0, 1, 2, 0, 2, 3};
            const vlm_int normalIndices[] = {0, 0, 0, 0, 0, 0};
            const vlm_int faces[] = {3, 3};
            vlm_shape square = nullptr;
            ASSERT_EQ(vlmContextCreateMesh(context, vertices, 4, 12, normals, 1, 12, uvs, 4, 8, indices, 4,
                                           normalIndices, 4, indices, 4, faces, 2, &square),
                      VLM_SUCCESS)
                << lastError(context);
            squares.push_back(square);
            vlm_material_node emissive = nullptr, texture = nullptr;
            ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_EMISSIVE, &emissive), VLM_SUCCESS);
            nodes.push_back(emissive);
            ASSERT_EQ(vlmMaterialSystemCreateNode(materials, VLM_MATERIAL_NODE_IMAGE_TEXTURE, &texture), VLM_SUCCESS);
            nodes.push_back(texture);
            textures.push_back(texture);
            ASSERT_EQ(vlmMaterialNodeSetInputN(emissive, "color", texture), VLM_SUCCESS) << lastError(context);
            ASSERT_EQ(vlmShapeSetMaterial(square, emissive), VLM_SUCCESS) << lastError(context);
            ASSERT_EQ(vlmSceneAttachShape(scene, square), VLM_SUCCESS) << lastError(context);
        }
        ASSERT_NO_FATAL_FAILURE(clienttest::addColourTargets(context, Side * n, Side, &colour, &resolved));
    }

    // A new image of w x h texels of `channels` floats (rows from the top of the picture) for the
    // texture node of square k, read with the given filter and wrap mode, without gamma.
    void show(unsigned k, const std::vector<float>& texels, unsigned w, unsigned h, unsigned channels, vlm_uint filter,
              vlm_uint wrap = VLM_IMAGE_WRAP_TYPE_CLAMP_TO_EDGE)
    {
        const vlm_image_desc desc = {w, h, 1, 0, 0};
        vlm_image image = nullptr;
        ASSERT_EQ(vlmContextCreateImage(context, {channels, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texels.data(), &image),
                  VLM_SUCCESS)
            << lastError(context);
        images.push_back(image);
        ASSERT_EQ(vlmImageSetFilter(image, filter), VLM_SUCCESS);
        ASSERT_EQ(vlmImageSetWrap(image, wrap), VLM_SUCCESS);
        ASSERT_EQ(vlmImageSetGamma(image, 1.0f), VLM_SUCCESS);
        ASSERT_EQ(vlmMaterialNodeSetInputImageData(textures[k], "data", image), VLM_SUCCESS) << lastError(context);
    }

    // The picture, Side * count x Side pixels of four floats.
    std::vector<float> render()
    {
        EXPECT_EQ(vlmFrameBufferClear(colour), VLM_SUCCESS);
        return clienttest::renderResolved(context, colour, resolved, Side * count, Side, 1);
    }

    // Channel c of pixel (x, y) of square k in a picture.
    float at(const std::vector<float>& picture, unsigned k, unsigned x, unsigned y, int c) const
    {
        return picture[((size_t(y) * Side * count) + k * Side + x) * 4 + c];
    }

    void destroy()
    {
        for (void* o : {static_cast<void*>(resolved), static_cast<void*>(colour)})
            EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
        for (vlm_shape square : squares)
            EXPECT_EQ(vlmObjectDelete(square), VLM_SUCCESS);
        for (vlm_material_node node : nodes)
            EXPECT_EQ(vlmObjectDelete(node), VLM_SUCCESS);
        for (void* o : {static_cast<void*>(materials), static_cast<void*>(camera), static_cast<void*>(scene)})
            EXPECT_EQ(vlmObjectDelete(o), VLM_SUCCESS);
        for (vlm_image image : images)
            EXPECT_EQ(vlmObjectDelete(image), VLM_SUCCESS);
        EXPECT_EQ(vlmObjectDelete(context), VLM_SUCCESS);
    }
};

// Texel (x, y) of the test images: every texel a colour of its own.
float texelValue(unsigned x, unsigned y, int channel)
{
    return channel == 0 ? (float(x) + 1.0f) / 17.0f : channel == 1 ? (float(y) + 1.0f) / 17.0f : 0.5f;
}

// The image's colour channel c at picture position (x, y) in pixels (rows from the top), as the
// filter reads it, clamped to the image's edges.
double expectedAt(unsigned w, unsigned h, vlm_uint filter, double x, double y, int c)
{
    const double s = x / Side * w, t = y / Side * h;
    auto at = [&](long i, long j) {
        const long x = std::clamp(i, 0L, long(w) - 1), y = std::clamp(j, 0L, long(h) - 1);
        return double(texelValue(unsigned(x), unsigned(y), c));
    };
    if (filter == VLM_IMAGE_FILTER_TYPE_NEAREST)
        return at(long(std::floor(s)), long(std::floor(t)));
    const double sx = s - 0.5, sy = t - 0.5;
    const long x0 = long(std::floor(sx)), y0 = long(std::floor(sy));
    const double fx = sx - double(x0), fy = sy - double(y0);
    return (at(x0, y0) * (1 - fx) + at(x0 + 1, y0) * fx) * (1 - fy) +
           (at(x0, y0 + 1) * (1 - fx) + at(x0 + 1, y0 + 1) * fx) * fy;
}

// How far a pixel's value lies outside what the filter gives anywhere within a pixel of the
// pixel's centre (where the camera may place the pixel's sample).
double distanceFromExpected(float value, unsigned w, unsigned h, vlm_uint filter, unsigned px, unsigned py, int c)
{
    double lo = INFINITY, hi = -INFINITY;
    for (int a = 0; a <= 16; ++a)
    {
        for (int b = 0; b <= 16; ++b)
        {
            const double e = expectedAt(w, h, filter, px - 0.5 + a / 8.0, py - 0.5 + b / 8.0, c);
            lo = std::min(lo, e);
            hi = std::max(hi, e);
        }
    }
    return value < lo ? lo - value : (value > hi ? value - hi : 0.0);
}

struct Size
{
    unsigned w, h;
};

class ClientTexture : public ::testing::TestWithParam<clienttest::RenderPath>
{
};

// Images of every size are drawn over the whole square, one texel per 1/w of u and 1/h of v,
// whether or not their sides are multiples of 4.
TEST_P(ClientTexture, ImagesOfAnySizeSpanTheSquare)
{
    // Both orientations of sides that are and are not multiples of 4, from 1 to 17.
    const Size sizes[] = {{1, 1}, {6, 2}, {2, 6}, {5, 7},  {7, 5},  {3, 1},
                          {1, 3}, {4, 4}, {12, 9}, {9, 12}, {17, 3}, {3, 17}};
    const vlm_uint filters[] = {VLM_IMAGE_FILTER_TYPE_NEAREST, VLM_IMAGE_FILTER_TYPE_LINEAR};
    // One picture: square 2i shows size i with the nearest filter, square 2i + 1 with the linear.
    const unsigned n = unsigned(2 * std::size(sizes));
    TexturedSquares q;
    ASSERT_NO_FATAL_FAILURE(q.build(GetParam().creationFlags, n));
    for (unsigned k = 0; k < n; ++k)
    {
        const Size& size = sizes[k / 2];
        std::vector<float> texels(size_t(size.w) * size.h * 4);
        for (unsigned y = 0; y < size.h; ++y)
            for (unsigned x = 0; x < size.w; ++x)
                for (int c = 0; c < 4; ++c)
                    texels[(size_t(y) * size.w + x) * 4 + c] = c < 3 ? texelValue(x, y, c) : 1.0f;
        ASSERT_NO_FATAL_FAILURE(q.show(k, texels, size.w, size.h, 4, filters[k % 2]));
    }
    const std::vector<float> px = q.render();
    for (unsigned k = 0; k < n; ++k)
    {
        const Size& size = sizes[k / 2];
        // The outermost pixels of a square may take samples beside it.
        double worst = 0.0;
        for (unsigned y = 1; y + 1 < Side; ++y)
            for (unsigned x = 1; x + 1 < Side; ++x)
                for (int c = 0; c < 3; ++c)
                    worst = std::max(worst, distanceFromExpected(q.at(px, k, x, y, c), size.w, size.h,
                                                                 filters[k % 2], x, y, c));
        EXPECT_LT(worst, 1e-3) << size.w << " x " << size.h << (k % 2 == 0 ? " nearest" : " linear");
    }
    q.destroy();
}

// A one-channel float image is held in half floats: values beyond the largest half read as the
// largest half, not as 0 or infinity.
TEST_P(ClientTexture, OneChannelFloatValuesBeyondTheLargestHalfSaturate)
{
    const std::vector<float> row = {0.957f, 1000.0f, 42700.0f, 65504.0f, 65519.0f, 70000.0f, 100000.0f, 1e30f};
    const double halves[] = {0.95703125, 1000.0, 42688.0, 65504.0, 65504.0, 65504.0, 65504.0, 65504.0};
    TexturedSquares q;
    ASSERT_NO_FATAL_FAILURE(q.build(GetParam().creationFlags, 1));
    ASSERT_NO_FATAL_FAILURE(q.show(0, row, unsigned(row.size()), 1, 1, VLM_IMAGE_FILTER_TYPE_NEAREST));
    const std::vector<float> px = q.render();
    // Texel k spans pixels 4k to 4k + 3; pixels 4k + 1 and 4k + 2 show it wherever their samples lie.
    for (unsigned k = 0; k < row.size(); ++k)
    {
        for (unsigned x : {4 * k + 1, 4 * k + 2})
            for (int c = 0; c < 3; ++c)
                EXPECT_NEAR(q.at(px, 0, x, Side / 2, c), halves[k], halves[k] * 1e-6) << "texel " << k;
    }
    q.destroy();
}

// A transform node whose value input is unconnected transforms its documented default
// (0, 0, 0, 1): with the identity rows it gives its translation, and both paths read the texel
// there, also where that lies on the edge between two texels (v = 0 reads the last row, as
// texture coordinates run up from it).
TEST_P(ClientTexture, TransformNodeWithoutValueGivesItsTranslation)
{
    struct Case
    {
        bool translated;  // else no input is connected: the translation's default (0, 0, 0, 1)
        float tx, ty;
        vlm_uint wrap;
        unsigned column, row;  // the texel read, rows from the top
    };
    const Case cases[] = {{true, 0.3f, 0.6f, VLM_IMAGE_WRAP_TYPE_CLAMP_TO_EDGE, 1, 1},
                          {true, 0.3f, 0.0f, VLM_IMAGE_WRAP_TYPE_REPEAT, 1, 3},
                          {true, 0.3f, 0.5f, VLM_IMAGE_WRAP_TYPE_REPEAT, 1, 1},
                          {false, 0.0f, 0.0f, VLM_IMAGE_WRAP_TYPE_REPEAT, 0, 3}};
    std::vector<float> texels(4 * 4 * 4);
    for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
            for (int c = 0; c < 4; ++c)
                texels[(y * 4 + x) * 4 + c] = c < 3 ? texelValue(x, y, c) : 1.0f;
    // A square a case.
    TexturedSquares q;
    ASSERT_NO_FATAL_FAILURE(q.build(GetParam().creationFlags, unsigned(std::size(cases))));
    for (unsigned k = 0; k < std::size(cases); ++k)
    {
        const Case& c = cases[k];
        ASSERT_NO_FATAL_FAILURE(q.show(k, texels, 4, 4, 4, VLM_IMAGE_FILTER_TYPE_NEAREST, c.wrap));
        vlm_material_node transform = nullptr;
        ASSERT_EQ(vlmMaterialSystemCreateNode(q.materials, VLM_MATERIAL_NODE_TRANSFORM, &transform), VLM_SUCCESS);
        q.nodes.push_back(transform);
        if (c.translated)
        {
            ASSERT_EQ(vlmMaterialNodeSetInputF(transform, "translation", c.tx, c.ty, 0.0f, 0.0f), VLM_SUCCESS)
                << lastError(q.context);
        }
        ASSERT_EQ(vlmMaterialNodeSetInputN(q.textures[k], "uv", transform), VLM_SUCCESS) << lastError(q.context);
    }
    const std::vector<float> px = q.render();
    for (unsigned k = 0; k < std::size(cases); ++k)
    {
        const Case& c = cases[k];
        // The outermost pixels of a square may take samples beside it.
        double worst = 0.0;
        for (unsigned y = 1; y + 1 < Side; ++y)
            for (unsigned x = 1; x + 1 < Side; ++x)
                for (int ch = 0; ch < 2; ++ch)
                    worst = std::max(worst, std::fabs(double(q.at(px, k, x, y, ch)) - texelValue(c.column, c.row, ch)));
        EXPECT_LT(worst, 1e-6) << "translation " << c.tx << ", " << c.ty << " reads texel (" << c.column << ", "
                               << c.row << "); the middle pixel shows texel ("
                               << q.at(px, k, Side / 2, Side / 2, 0) * 17 - 1 << ", "
                               << q.at(px, k, Side / 2, Side / 2, 1) * 17 - 1 << ")";
    }
    // Texture nodes first, then what they read.
    for (vlm_material_node texture : q.textures)
        EXPECT_EQ(vlmMaterialNodeSetInputN(texture, "uv", nullptr), VLM_SUCCESS);
    q.destroy();
}

// A square that fills the orthographic view exactly covers every pixel, the outermost columns and
// rows too: each pixel takes its samples within its own part of the view.
TEST_P(ClientTexture, ASquareFillingTheViewCoversTheOutermostPixels)
{
    TexturedSquares q;
    ASSERT_NO_FATAL_FAILURE(q.build(GetParam().creationFlags, 1));
    const std::vector<float> texel = {0.25f, 0.5f, 0.75f, 1.0f};
    ASSERT_NO_FATAL_FAILURE(q.show(0, texel, 1, 1, 4, VLM_IMAGE_FILTER_TYPE_NEAREST));
    const std::vector<float> px = q.render();
    unsigned missed = 0;
    for (unsigned y = 0; y < Side; ++y)
        for (unsigned x = 0; x < Side; ++x)
        {
            bool shown = true;
            for (int c = 0; c < 3; ++c)
                shown = shown && std::fabs(q.at(px, 0, x, y, c) - texel[size_t(c)]) < 1e-5f;
            if (!shown && ++missed <= 4)
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") shows (" << q.at(px, 0, x, y, 0) << ", "
                              << q.at(px, 0, x, y, 1) << ", " << q.at(px, 0, x, y, 2) << ")";
        }
    EXPECT_EQ(missed, 0u) << "of " << Side * Side << " pixels";
    q.destroy();
}

// Changing the image of one of several image texture nodes after a render (a new image, its
// image deleted or taken off, the node replaced by another) leaves every square showing its own
// image, whichever square changes and in whichever order: the changes run one after another on
// one scene, each followed by a render.
TEST_P(ClientTexture, EverySquareKeepsItsOwnImageWhenAnotherChanges)
{
    enum Change
    {
        NewImage,     // the node gets a new image; the client keeps the old one
        DeleteImage,  // the client deletes the node's image
        DropImage,    // the node's image input is cleared; the client keeps the image
        NewNode,      // a new image texture node with a new image takes the node's place; the old node goes
        NewSpare,     // an image texture node that no square uses gets an image (the square is ignored)
        DeleteSpare,  // that node is deleted
    };
    struct Step
    {
        Change change;
        unsigned square;
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
    };
    const Case cases[] = {
        {"new image on the first", {{NewImage, 0}}},
        {"new image on a middle one", {{NewImage, 1}}},
        {"new image on the last", {{NewImage, 3}}},
        {"new images on the last and the first", {{NewImage, 3}, {NewImage, 0}}},
        {"the image of the first deleted", {{DeleteImage, 0}}},
        {"a new image on the emptied first", {{NewImage, 0}}},
        {"the image of a middle one deleted", {{DeleteImage, 2}}},
        {"the image of the last taken off", {{DropImage, 3}}},
        {"a new node on a middle one", {{NewNode, 1}}},
        {"new images on all, middle ones first", {{NewImage, 2}, {NewImage, 1}, {NewImage, 3}, {NewImage, 0}}},
        {"a new node on the first, then on the last", {{NewNode, 0}, {NewNode, 3}}},
        {"an unused node with an image", {{NewSpare, 0}}},
        {"new images on the first and a middle one", {{NewImage, 0}, {NewImage, 2}}},
        {"the unused node deleted", {{DeleteSpare, 0}}},
    };
    const unsigned n = 4;
    TexturedSquares q;
    ASSERT_NO_FATAL_FAILURE(q.build(GetParam().creationFlags, n));
    // The squares' emissive nodes, made each before its square's texture node.
    std::vector<vlm_material_node> emissives;
    for (unsigned k = 0; k < n; ++k)
        emissives.push_back(q.nodes[2 * k]);
    // Image i is one texel of a colour of its own; -1 stands for no image (black).
    auto colourOf = [](int image, int c) {
        return image < 0 ? 0.0f : c == 0 ? 0.05f + 0.04f * float(image) : c == 1 ? 0.95f - 0.04f * float(image) : 0.5f;
    };
    int images = 0;
    std::vector<int> shown(n, -1);
    std::vector<vlm_image> imageOf(n, nullptr);
    auto newImage = [&](unsigned k) {
        const int id = images++;
        const std::vector<float> texel = {colourOf(id, 0), colourOf(id, 1), colourOf(id, 2), 1.0f};
        ASSERT_NO_FATAL_FAILURE(q.show(k, texel, 1, 1, 4, VLM_IMAGE_FILTER_TYPE_NEAREST));
        shown[k] = id;
        imageOf[k] = q.images.back();
    };
    vlm_material_node spare = nullptr;
    auto check = [&](const char* after) {
        const std::vector<float> px = q.render();
        for (unsigned k = 0; k < n; ++k)
        {
            // The outermost pixels of a square may take samples beside it.
            double worst = 0.0;
            for (unsigned y = 1; y + 1 < Side; ++y)
                for (unsigned x = 1; x + 1 < Side; ++x)
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::fabs(double(q.at(px, k, x, y, c)) - colourOf(shown[k], c)));
            EXPECT_LT(worst, 1e-4) << "after " << after << ": square " << k << " should show image " << shown[k]
                                   << "; its middle shows (" << q.at(px, k, Side / 2, Side / 2, 0) << ", "
                                   << q.at(px, k, Side / 2, Side / 2, 1) << ")";
        }
    };
    for (unsigned k = 0; k < n; ++k)
        ASSERT_NO_FATAL_FAILURE(newImage(k));
    check("the first render");
    for (const Case& c : cases)
    {
        for (const Step& step : c.steps)
        {
            const unsigned k = step.square;
            switch (step.change)
            {
            case NewImage:
                ASSERT_NO_FATAL_FAILURE(newImage(k));
                break;
            case DeleteImage:
                ASSERT_NE(imageOf[k], nullptr);
                ASSERT_EQ(vlmObjectDelete(imageOf[k]), VLM_SUCCESS) << lastError(q.context);
                q.images.erase(std::find(q.images.begin(), q.images.end(), imageOf[k]));
                imageOf[k] = nullptr;
                shown[k] = -1;
                break;
            case DropImage:
                ASSERT_EQ(vlmMaterialNodeSetInputImageData(q.textures[k], "data", nullptr), VLM_SUCCESS)
                    << lastError(q.context);
                imageOf[k] = nullptr;
                shown[k] = -1;
                break;
            case NewNode:
            {
                vlm_material_node old = q.textures[k], texture = nullptr;
                ASSERT_EQ(vlmMaterialSystemCreateNode(q.materials, VLM_MATERIAL_NODE_IMAGE_TEXTURE, &texture),
                          VLM_SUCCESS);
                q.nodes.push_back(texture);
                q.textures[k] = texture;
                ASSERT_NO_FATAL_FAILURE(newImage(k));
                ASSERT_EQ(vlmMaterialNodeSetInputN(emissives[k], "color", texture), VLM_SUCCESS)
                    << lastError(q.context);
                q.nodes.erase(std::find(q.nodes.begin(), q.nodes.end(), old));
                ASSERT_EQ(vlmObjectDelete(old), VLM_SUCCESS) << lastError(q.context);
                break;
            }
            case NewSpare:
            {
                ASSERT_EQ(vlmMaterialSystemCreateNode(q.materials, VLM_MATERIAL_NODE_IMAGE_TEXTURE, &spare),
                          VLM_SUCCESS);
                q.nodes.push_back(spare);
                const vlm_image_desc desc = {1, 1, 1, 0, 0};
                const float texel[] = {1.0f, 1.0f, 1.0f, 1.0f};
                vlm_image image = nullptr;
                ASSERT_EQ(vlmContextCreateImage(q.context, {4, VLM_COMPONENT_TYPE_FLOAT32}, &desc, texel, &image),
                          VLM_SUCCESS);
                q.images.push_back(image);
                ASSERT_EQ(vlmMaterialNodeSetInputImageData(spare, "data", image), VLM_SUCCESS) << lastError(q.context);
                break;
            }
            case DeleteSpare:
                ASSERT_EQ(vlmObjectDelete(spare), VLM_SUCCESS) << lastError(q.context);
                q.nodes.erase(std::find(q.nodes.begin(), q.nodes.end(), spare));
                break;
            }
        }
        check(c.name);
    }
    q.destroy();
}

INSTANTIATE_TEST_SUITE_P(BothPaths, ClientTexture, ::testing::ValuesIn(clienttest::kBothPaths),
                         [](const ::testing::TestParamInfo<clienttest::RenderPath>& info) {
                             return std::string(info.param.name);
                         });
}  // namespace
