// The renderer object itself: status mapping, the engine-error message, and a renderer that is
// made and deleted without a context.

#include <orvell/renderer/Renderer.h>

#include <scenegraph/HxException.h>

#include <gtest/gtest.h>

namespace Orvell
{
namespace
{
TEST(RendererTest, EngineCodesMapToStatuses)
{
    const std::pair<int, std::int32_t> cases[] = {
        {2, -3},   {3, -19},  {4, -12},  {6, -8},  {10, -21}, {11, -23}, {12, -25}, {13, -26},
        {14, -27}, {15, -28}, {16, -24}, {17, -29}, {1, -18}, {5, -18},  {7, -18},  {123, -18}, {-1, -18},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Renderer::ToStatus(c.first), c.second) << c.first;
}

TEST(RendererTest, EngineErrorMessage)
{
    EXPECT_NO_THROW(Renderer::CheckEngineError("f", 1, 0, "ignored", "ctx", nullptr));
    struct Case
    {
        int code;
        const char* engineMessage;
        const char* text;
        int status;
    } cases[] = {
        {4, "bad", "OrvellContext: compile failed //// ORVELLERROR: bad", -12},
        {13, "", "OrvellContext: compile failed ////", -26},
        {5, nullptr, "OrvellContext: compile failed ////", -18},
    };
    for (const Case& c : cases)
    {
        try
        {
            Renderer::CheckEngineError("f", 1, c.code, c.engineMessage, "OrvellContext: compile failed", nullptr);
            ADD_FAILURE() << "no exception for code " << c.code;
        }
        catch (const HxException& e)
        {
            EXPECT_STREQ(e.what(), c.text);
            EXPECT_EQ(e.GetErrorCode(), c.status);
        }
    }
}

TEST(RendererTest, MadeAndDeletedWithoutContext)
{
    HxRenderer* renderer = createRenderer();
    ASSERT_NE(renderer, nullptr);
    Renderer* r = static_cast<Renderer*>(renderer);
    EXPECT_EQ(r->getApi(), nullptr);
    EXPECT_EQ(r->getRenderContext(), nullptr);
    EXPECT_EQ(r->getCreationFlags(), 0u);
    deleteRenderer(renderer);
    deleteRenderer(nullptr);
}

TEST(RendererTest, ColourLookupBeforeTheContextIsRefused)
{
    Renderer renderer;
    try
    {
        renderer.SetAOVindexLookup(1, 1.0f, 1.0f, 1.0f, 1.0f);
        FAIL();
    }
    catch (const HxException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), -12);
        EXPECT_STREQ(e.what(), "SetAOVindexLookup fail 1");
    }
}
}  // namespace
}  // namespace Orvell
