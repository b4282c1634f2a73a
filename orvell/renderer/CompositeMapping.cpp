// Composites and LUTs: their engine objects, their inputs and resolving a composite into a frame
// buffer through the context's compositor.
#include <orvell/renderer/Renderer.h>

#include <orvell/compositor/Compositor.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/CompositeApi.h>
#include <orvell/orvell/ObjectApi.h>

#include <orvellcommon/io/imageio/CubeIoFunc.h>

#include <scenegraph/HxException.h>

#include <sstream>
#include <string>

namespace Orvell
{
namespace
{
}  // namespace

// Ties public composite and LUT nodes to their engine objects. Creation stores the object on the
// node under KEY_ENGINE_OBJECT, where the other methods find it through FindEngineObject; node
// types other than these two return false. Property changes are matched against a table by
// composite kind and key, then sent as a node link, an operator, an AOV key or a four-component
// value. ResolveComposite runs a composite into a frame buffer. For teardown, one method takes an
// object out of the inputs of listed composites and another releases the engine objects that
// listed nodes still hold.
bool Renderer::createCompositeObject(ApiNode* node)
{
    Api* api = m_api.get();
    auto record = [node](Orvell::Node* object) { node->AddProperty<Orvell::Node*>(KEY_ENGINE_OBJECT, object); };
    if (node->GetType() == NodeTypes::Composite)
    {
        // Property 1 is the composite kind; onCompositePropertyChanged reads it again to pick the
        // inputs that are allowed.
        const std::uint32_t kind =
            ToCompositeType(static_cast<std::int32_t>(node->GetProperty<unsigned int>(1)), m_nodeContext);
        CompositeNodeBase* composite = CreateCompositeNode("composite", static_cast<s32>(kind));
        OV_CHECK_ENGINE_ERROR(api, "OrvellComposite: can't create Orvell object", m_nodeContext);
        // Catches a creation that gave no object yet raised no engine error.
        if (composite == nullptr)
            refuse(VLM_ERROR_INTERNAL_ERROR, "OrvellComposite: can't create Orvell object", m_nodeContext);
        record(composite);
        return true;
    }
    if (node->GetType() == NodeTypes::LUT)
    {
        const std::string path = node->GetProperty<std::string>(2128);
        const std::string text = node->GetProperty<std::string>(2129);
        Lut* lut = nullptr;
        // Inline text wins over the file: when property 2129 is not empty, the path in 2128 is
        // ignored.
        if (!text.empty())
        {
            std::istringstream stream(text);
            lut = CreateLutFromStream(m_compositor, stream);
        }
        else
            lut = CreateLutFromFile(m_compositor, path.c_str());
        // One test covers both ways of loading, and it comes before record so that a null LUT is
        // not stored on the node.
        if (lut == nullptr)
            refuse(VLM_ERROR_INVALID_PARAMETER, "not able to create LUT", m_nodeContext);
        record(lut);
        return true;
    }
    return false;
}

void Renderer::onCompositePropertyChanged(ApiNode* node, unsigned key)
{
    Orvell::Node* composite = FindEngineObject(node);
    // Names are handled before the kind is read, so they need no table row. Without an engine
    // object the new name is simply not forwarded.
    if (key == HxKey::ObjectName)
    {
        if (composite != nullptr)
            composite->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    // Inputs each composite kind takes: key, the engine input name, and the node type of a node
    // input (isNode) or a value.
    struct Input
    {
        // The type and name fields are used only when isNode is true. Value rows are told apart by
        // key further down, and their Composite type is just a filler.
        unsigned kind, key;
        NodeTypes type;
        bool isNode;
        const char* name;
    };
    // As an example, {14, 13, LUT, true, "lut"} lets kind 14 take a LUT node under key 13. A kind
    // without rows, such as 3, accepts no input and ends at the refusal below the loop.
    static const Input inputs[] = {
        {1, 9, NodeTypes::Composite, true, "color0"},    {1, 10, NodeTypes::Composite, true, "color1"},
        {1, 11, NodeTypes::Composite, false, "op"},      {2, 6, NodeTypes::Composite, true, "color0"},
        {2, 7, NodeTypes::Composite, true, "color1"},    {2, 8, NodeTypes::Composite, true, "weight"},
        {4, 3, NodeTypes::Composite, true, "color"},     {4, 4, NodeTypes::Composite, false, "aovtype"},
        {5, 12, NodeTypes::Composite, true, "color"},    {12, 2, NodeTypes::FrameBuffer, true, "node"},
        {13, 5, NodeTypes::Composite, false, "input"},   {14, 13, NodeTypes::LUT, true, "lut"},
        {14, 14, NodeTypes::Composite, true, "color"},
    };
    const unsigned kind = node->GetProperty<unsigned int>(1);
    // Accepts 1 to 14. The value is unsigned, so a negative number stored in it would turn large
    // and fail as well.
    if (kind == 0 || kind > 14)
        refuse(VLM_ERROR_INVALID_PARAMETER_TYPE, "Composite: Invalid parameter tyep", m_nodeContext);
    for (const Input& input : inputs)
    {
        // Kind and key must both match: key 9 belongs to kind 1, so on a composite of kind 2 it
        // finds no row.
        if (input.kind != kind || input.key != key)
            continue;
        Api* api = m_api.get();
        if (input.isNode)
        {
            ApiNode* value = node->GetProperty<vlm::NodeRef>(key);
            // Leaves the loop, not the method, so a null node or one of the wrong type ends at the
            // refusal below. An input therefore can't be cleared by setting it to null.
            if (value == nullptr || value->GetType() != input.type)
                break;
            // Comes after the type test, so a wrong input is refused even while there is no engine
            // object to receive it.
            if (api == nullptr || composite == nullptr)
                return;
            compositeSetInput(composite, input.name, FindEngineObject(value));
        }
        else if (key == 11)
        {
            const std::uint32_t op = GetArithmeticOp(static_cast<std::int32_t>(node->GetProperty<unsigned int>(key)));
            if (api == nullptr || composite == nullptr)
                return;
            compositeSetOp(composite, static_cast<s32>(op));
        }
        else if (key == 4)
        {
            const std::uint32_t aov = GetAovKey(static_cast<std::int32_t>(node->GetProperty<unsigned int>(key)));
            if (api == nullptr || composite == nullptr)
                return;
            compositeSet1u(composite, "aovtype", static_cast<s32>(aov));
        }
        else
        {
            // Only key 5 of kind 13 gets here. The fourth component, w, is sent along with the
            // other three.
            const VelkorLumetra::float3 v = node->GetProperty<VelkorLumetra::float3>(key);
            if (api == nullptr || composite == nullptr)
                return;
            compositeSet4f(composite, v.x, v.y, v.z, v.w);
        }
        // Shared by all four branches above, so a new branch should fall through to it after its
        // engine call.
        OV_CHECK_ENGINE_ERROR(api, "OrvellPostEffect: can't apply the setting", m_nodeContext);
        return;
    }
    refuse(VLM_ERROR_INVALID_PARAMETER, "Composite: Invalid parameter", m_nodeContext);
}

void Renderer::ResolveComposite(ApiNode* composite, ApiNode* frameBuffer)
{
    Api* api = m_api.get();
    compositorExecute(m_compositor, FindEngineObject(composite), FindEngineObject(frameBuffer));
    OV_CHECK_ENGINE_ERROR(api, "Renderer::ResolveComposite: executeComp error", m_nodeContext);
}

void Renderer::forgetCompositeReferences(Orvell::Node* object)
{
    if (object == nullptr)
        return;
    // One object may feed several composites, so the whole list is walked instead of stopping at
    // the first match. The object itself is skipped when it is a listed composite.
    for (ApiNode* listed : m_listedComposites)
    {
        Orvell::Node* composite = FindEngineObject(listed);
        if (composite != nullptr && composite != object)
            compositeForgetInput(composite, object);
    }
}

void Renderer::releaseRemainingComposites(const HalvexSG::SceneGraph& graph) noexcept
{
    // Composite and LUT nodes hold no share of the renderer, so they may outlive it: their
    // engine objects go with it (a LUT's last reference may be the compositor's).
    for (ApiNode* node : m_listedNodes)
    {
        const NodeTypes type = node->GetType();
        if ((type != NodeTypes::Composite && type != NodeTypes::LUT) || !graph.ContainsNode(node))
            continue;
        // The try block sits inside the loop so that a failure on one node doesn't keep the rest
        // from being released, and because an exception leaving this noexcept method would end the
        // program.
        try
        {
            if (Orvell::Node* object = FindEngineObject(node))
            {
                // GetProperty gives a reference here, so this clears the stored pointer itself.
                // Doing it before the release means the node doesn't point at an object that is
                // already gone.
                node->GetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT) = nullptr;
                releaseObject(object);
            }
        }
        catch (...)
        {
            // The node lost its key: nothing of it is reachable from it.
        }
    }
}
}  // namespace Orvell
