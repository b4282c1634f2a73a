// The renderer object itself: status mapping, the engine-error message, and a renderer that is
// made and deleted without a context.

#include <orvell/renderer/Renderer.h>

#include <scenegraph/HxException.h>

#include <gtest/gtest.h>

namespace Orvell
{
namespace
{
// Every engine code, and codes beyond them, give a status of the public header.
TEST(RendererTest, EngineCodesMapToStatuses)
{
    // Several codes share a status (2 and 13 are both out of video memory), so the engine code
    // cannot be recovered from it. 123 and -1 lie outside the listed 1 to 18 and fall back to the
    // internal error.
    const std::pair<int, std::int32_t> cases[] = {
        {1, VLM_ERROR_INTERNAL_ERROR},
        {2, VLM_ERROR_OUT_OF_VIDEO_MEMORY},
        {3, VLM_ERROR_IO_ERROR},
        {4, VLM_ERROR_INVALID_PARAMETER},
        {5, VLM_ERROR_INTERNAL_ERROR},
        {6, VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT},
        {7, VLM_ERROR_INTERNAL_ERROR},
        {8, VLM_ERROR_INTERNAL_ERROR},
        {9, VLM_ERROR_INTERNAL_ERROR},
        {10, VLM_ERROR_MATERIAL_STACK_OVERFLOW},
        {11, VLM_ERROR_UNSUPPORTED},
        {12, VLM_ERROR_INVALID_GL_TEXTURE},
        {13, VLM_ERROR_OUT_OF_VIDEO_MEMORY},
        {14, VLM_ERROR_INVALID_PARAMETER},  // null pointer, e.g. a mesh without faces
        {15, VLM_ERROR_INVALID_PARAMETER},
        {16, VLM_ERROR_OUT_OF_SYSTEM_MEMORY},
        {17, VLM_ERROR_RENDER_ABORTED},
        {18, VLM_ERROR_INTERNAL_ERROR},
        {123, VLM_ERROR_INTERNAL_ERROR},
        {-1, VLM_ERROR_INTERNAL_ERROR},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Renderer::ToStatus(c.first), c.second) << c.first;
}

TEST(RendererTest, EngineErrorMessage)
{
    // Code 0 is success: nothing is thrown, whatever message comes with it.
    EXPECT_NO_THROW(Renderer::CheckEngineError("f", 1, 0, "ignored", "ctx", nullptr));
    // The text is the context, " ////" and, only if the engine gave a message, " ORVELLERROR: "
    // with that message. Empty and null messages both end at the slashes, with no space after
    // them.
    struct Case
    {
        int code;
        const char* engineMessage;
        const char* text;
        int status;
    } cases[] = {
        {4, "bad", "OrvellContext: compile failed //// ORVELLERROR: bad", -12},
        {13, "", "OrvellContext: compile failed ////", VLM_ERROR_OUT_OF_VIDEO_MEMORY},
        {5, nullptr, "OrvellContext: compile failed ////", -18},
    };
    for (const Case& c : cases)
    {
        try
        {
            Renderer::CheckEngineError("f", 1, c.code, c.engineMessage, "OrvellContext: compile failed", nullptr);
            // Reached only if nothing was thrown; ADD_FAILURE records it and the loop goes on to
            // the next case.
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
    // Until CreateContext runs, the getters must answer with null and zero.
    EXPECT_EQ(r->getApi(), nullptr);
    EXPECT_EQ(r->getRenderContext(), nullptr);
    EXPECT_EQ(r->getCreationFlags(), 0u);
    // The renderer goes back through deleteRenderer, the partner of createRenderer, which also
    // accepts null.
    deleteRenderer(renderer);
    deleteRenderer(nullptr);
}

TEST(RendererTest, ColourLookupBeforeTheContextIsRefused)
{
    Renderer renderer;
    try
    {
        // No CreateContext came before, so the call must throw instead of reaching for a context
        // that is not there.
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
