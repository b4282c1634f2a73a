// Camera settings other than the lens and the placement (projection mode, shutter, clipping
// planes, lens tilt and shift, stereo, motion) and the scene's background image, environment
// overrides, volumes and curves.

#include <orvell/renderer/Renderer.h>

#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/renderer/MappingValues.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>
#include <orvellcommon/base/Node.h>

#include <scenegraph/HxException.h>

#include <string>

namespace Orvell
{
namespace
{
// Pushes changed properties of public camera and scene nodes into the engine objects behind them.
// The numeric key picks a switch case, which reads the current value from the node and writes it
// under the engine's string name. Camera cases that break out of their switch share one error
// check at the end, while the others return without it. On the scene side, a new background image
// first lets go of the old texture through releaseBackgroundImage, then is registered, attached
// and stored. Changes to the volume and curve lists attach or detach the member's engine object.
constexpr const char* CAMERA_A = "Orvell camera can't apply this setting";
constexpr const char* CAMERA_B = "OrvellCamera: can't apply the setting";
// Flag for markDirty, raised when a volume or a curve leaves the scene.
constexpr u32 DIRTY_VOLUMES = 0x10000;
}  // namespace

// The value is read back from the node, so the node must already hold the new one when this runs.
// Without an api or an engine camera the change is dropped silently.
void Renderer::onCameraSettingChanged(ApiNode* node, unsigned key)
{
    Api* api = m_api.get();
    Orvell::Node* camera = FindEngineObject(node);
    if (api == nullptr || camera == nullptr)
        return;
    // Reading waits until a case calls one of these, because the stored type depends on the key:
    // 521 holds a float, 528 a float2, 533 a float3.
    auto f = [node, key] { return node->GetProperty<float>(key); };
    auto f2 = [node, key] { return node->GetProperty<VelkorLumetra::float2>(key); };
    auto f3 = [node, key] { return node->GetProperty<VelkorLumetra::float3>(key); };
    // Message for the shared check after the switch. A case that ends in break has to set it
    // first; a case that returns never uses it.
    const char* check = nullptr;
    switch (key)
    {
    case HxKey::ObjectName:
        camera->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    case 515:
        // The blade count is an unsigned on the node but goes to the engine as a float, so 6
        // becomes 6.0f.
        set1f(api, camera, "nblades", static_cast<float>(node->GetProperty<unsigned int>(key)));
        return;
    case 517:
        set1f(api, camera, "shutterInterval", f());
        check = CAMERA_A;
        break;
    case 520:
    {
        float ortho = 0.0f, type = 0.0f;
        // One public mode becomes two engine values. An unknown mode throws before either is sent,
        // so the camera keeps its previous pair.
        if (!CameraModeValues(node->GetProperty<unsigned int>(key), ortho, type))
            throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INVALID_PARAMETER, "invalid camera mode",
                              m_nodeContext);
        set1f(api, camera, "ortho", ortho);
        set1f(api, camera, "type", type);
        check = CAMERA_A;
        break;
    }
    case 521:
        set1f(api, camera, "orthoWidth", f());
        check = CAMERA_A;
        break;
    case 522:
        set1f(api, camera, "orthoHeight", f());
        check = CAMERA_A;
        break;
    case 527:
        // A single float travels in the first of four components, with the rest zero.
        set4f(api, camera, "lenstilt", f(), 0.0f, 0.0f, 0.0f);
        check = CAMERA_B;
        break;
    case 528:
        set4f(api, camera, "lensshift", f2().x, f2().y, 0.0f, 0.0f);
        check = CAMERA_B;
        break;
    case 529:
        set1f(api, camera, "ipd", f());
        check = CAMERA_B;
        break;
    case 530:
        set4f(api, camera, "tiltcorrect", f2().x, f2().y, 0.0f, 0.0f);
        check = CAMERA_B;
        break;
    case 531:
        set1f(api, camera, "near", f());
        check = CAMERA_A;
        break;
    case 532:
        set1f(api, camera, "far", f());
        check = CAMERA_A;
        break;
    case 533:
    {
        const VelkorLumetra::float3 v = f3();
        set4f(api, camera, "linearmotion", v.x, v.y, v.z, 0.0f);
        return;
    }
    case 534:
    {
        const VelkorLumetra::float3 v = f3();
        // Unlike linearmotion, which sends 0 as its fourth component, this passes on v.w as well.
        set4f(api, camera, "angularmotion", v.x, v.y, v.z, v.w);
        return;
    }
    default:
        return;
    }
    OV_CHECK_ENGINE_ERROR(api, check, m_nodeContext);
}

void Renderer::releaseBackgroundImage(Orvell::Node* engineScene)
{
    Api* api = m_api.get();
    // A missing api and a scene without a background both give null here, so one early return
    // covers them.
    Orvell::Node* old = api != nullptr ? getNode(api, engineScene, "backgroundplane") : nullptr;
    if (old == nullptr)
        return;
    // Not a detach from the scene: that would take the texture out of the texture system with
    // the registrations of its other users.
    if (auto* observable = dynamic_cast<Observable*>(old))
        observable->removeObserver(dynamic_cast<Observer*>(engineScene));
    // The texture system's registration keeps the texture alive until the release below.
    setNode(api, engineScene, "backgroundplane", nullptr);
    if (auto* texture = dynamic_cast<TextureBase*>(old); texture != nullptr && getImpl(api) != nullptr)
        getTextureSystem(api)->releaseTexture(texture);
    // Reached only when a background was really removed, so clearing an empty one leaves the
    // textures unmarked.
    markDirty(api, DIRTY_TEXTURES);
}

// Only keys 1806 and 1808 use value, as a list change; the others read the property from the scene
// node. Unknown keys are ignored.
void Renderer::onSceneSettingChanged(ApiNode* scene, Orvell::Node* engineScene, unsigned key, void* value)
{
    Api* api = m_api.get();
    switch (key)
    {
    case 1800:
    {
        ApiNode* image = scene->GetProperty<vlm::NodeRef>(key);
        Orvell::Node* texture = image != nullptr ? FindEngineObject(image) : nullptr;
        // Setting the image that is already in place changes nothing. Without this test the
        // release below could drop the texture's last registration just before it is wanted again.
        // A null image skips the test and goes on to the release.
        if (image != nullptr && texture == getNode(api, engineScene, "backgroundplane"))
            break;
        // For a null image this is the whole job: the old background goes and nothing replaces it.
        releaseBackgroundImage(engineScene);
        if (image != nullptr)
        {
            // Like every other user of the texture (image-texture nodes, environment lights) the
            // background holds a registration of its own, so that whichever user lets go first
            // leaves the texture registered, and alive, for the others.
            TextureSystemBase* system = api != nullptr && getImpl(api) != nullptr ? getTextureSystem(api) : nullptr;
            // Balances the releaseTexture call in releaseBackgroundImage: one registration is
            // added here and one is given back there.
            if (auto* registered = dynamic_cast<TextureBase*>(texture); registered != nullptr && system != nullptr)
                system->addTextureRef(registered);
            sceneAttach(api, engineScene, texture);
            setNode(api, engineScene, "backgroundplane", texture);
        }
        break;
    }
    case 1801:
    case 1802:
    case 1803:
    case 1804:
    {
        static const char* const names[] = {"envlight.spec.refl", "envlight.spec.refr", "envlight.transp",
                                            "background"};
        // The keys are consecutive and index the table, so its order must follow them: 1803 - 1801
        // = 2 selects "envlight.transp".
        setNode(api, engineScene, names[key - 1801], FindEngineObject(scene->GetProperty<vlm::NodeRef>(key)));
        break;
    }
    case 1806:
    case 1808:
    {
        auto* change = static_cast<HalvexSG::NodeListChange*>(value);
        if (change == nullptr)
            return;
        ApiNode* member = change->GetNode();
        Orvell::Node* object = FindEngineObject(member);
        // The key fixes the node type the list accepts: 1806 takes volumes and 1808 curves.
        const NodeTypes kind = key == 1806 ? NodeTypes::HeteroVolume : NodeTypes::Curve;
        if (member == nullptr || member->GetType() != kind)
            throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INTERNAL_ERROR,
                              "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
        // The engine object has to fit too, and for a curve that means a shape node. Both tests
        // come before any attach or detach, so a refused member leaves the scene as it was.
        if (object == nullptr || (kind == NodeTypes::Curve && object->getNodeType() != NODE_SHAPE) ||
            (kind == NodeTypes::HeteroVolume && object->getNodeType() != NODE_HETERO_VOLUME))
            throw HxException(RENDERER_SOURCE, __LINE__, VLM_ERROR_INTERNAL_ERROR,
                              "OrvellContext::SetParameter can't apply the setting", m_nodeContext);
        // Action 0 attaches and 1 detaches; any other action does nothing.
        if (change->GetAction() == 0)
        {
            sceneAttach(api, engineScene, object);
        }
        else if (change->GetAction() == 1)
        {
            sceneDetach(api, engineScene, object);
            // Both flags are raised on removal whichever list changed, while attaching raises none
            // here.
            markDirty(api, DIRTY_VOLUMES);
            markDirty(api, DIRTY_MATERIALS);
        }
        break;
    }
    default:
        break;
    }
}
}  // namespace Orvell
