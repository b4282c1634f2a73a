#pragma once
// The fixture and checks shared by the renderer's tests over nodes as the library builds them.
#include <orvell/renderer/Renderer.h>

#include <ContextSupport.h>

#include <scenegraph/HxException.h>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace rendertest
{
// The call throws the library's exception with the status and exactly the text.
inline void expectRefused(const std::function<void()>& call, int status, const char* text)
{
    try
    {
        call();
        ADD_FAILURE() << "no exception, expected " << text;
    }
    catch (const HxException& e)
    {
        EXPECT_EQ(e.GetErrorCode(), status) << text;
        EXPECT_STREQ(e.what(), text);
    }
}

// A renderer over a new context node; the test's nodes live in the context's scene graph.
class RendererFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_context = vlm::CreateContextNode(creationFlags(), nullptr);
        m_renderer = std::make_unique<Orvell::Renderer>();
        ASSERT_EQ(m_renderer->CreateContext(m_context), 0);
    }
    // A test's own TearDown removes its nodes first, then calls this: the renderer goes before
    // its context.
    void TearDown() override
    {
        m_renderer.reset();
        vlm::DiscardContext(m_context);
    }

    HalvexSG::SceneGraph& graph() { return *m_context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph); }
    // The devices the context is made for: the CPU unless a fixture says otherwise.
    virtual unsigned creationFlags() const { return VLM_CREATION_FLAGS_ENABLE_CPU; }

    HalvexSG::Node* m_context = nullptr;
    std::unique_ptr<Orvell::Renderer> m_renderer;
};

// The renderer fixture with nodes made by the test in the context's scene graph; those still
// there are deleted, newest first, before the renderer goes.
class NodeFixture : public RendererFixture
{
protected:
    void TearDown() override
    {
        for (auto it = m_nodes.rbegin(); it != m_nodes.rend(); ++it)
        {
            if (graph().ContainsNode(*it))
                graph().DeleteNode(*it);
        }
        RendererFixture::TearDown();
    }

    // A node of the type in the context's scene graph, set up by init before the graph sees it.
    HalvexSG::Node* create(NodeTypes type, const std::function<void(HalvexSG::Node*)>& init = nullptr)
    {
        HalvexSG::Node* node = graph().CreateNode(type, [&](HalvexSG::Node* n) {
            n->AddProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph,
                                                  m_context->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph));
            if (init)
                init(n);
        });
        m_nodes.push_back(node);
        return node;
    }

    std::vector<HalvexSG::Node*> m_nodes;
};
}  // namespace rendertest
