// Engine objects of the nodes that carry data or surround the scene: images become textures,
// buffers data buffers, environment and sky lights their engine lights, post effects the effects
// the engine has, and curves engine curves. Image sampling settings live in the texture's option
// word. Kinds the engine has no class for keep their values in the node.

#include <orvell/renderer/Renderer.h>

#include <orvell/light/Ibl.h>
#include <orvell/material/graphmaterialsystem/ShaderNodeBase.h>
#include <orvell/light/LightBase.h>
#include <orvell/orvell/Api.h>
#include <orvell/orvell/ApiImpl.h>
#include <orvell/orvell/CallGuard.h>
#include <orvell/orvell/ObjectApi.h>
#include <orvell/posteffect/PostEffect.h>
#include <orvell/renderer/MappingValues.h>
#include <orvell/scene/DataBuffer.h>
#include <orvell/shape/ShapeBase.h>
#include <orvell/texture/TextureBase.h>
#include <orvell/texture/TextureSystem.h>

#include <orvellcommon/base/Log.h>
#include <orvellcommon/math/Color.h>

#include <scenegraph/HxException.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

namespace Orvell
{
// Builds the engine object for the node's type and stores it in the node under KEY_ENGINE_OBJECT,
// where deleteResourceObject later clears it. Returns false for a type not handled here, so the
// caller can tell "not mine" from "done". Composite, LUT and volume types pass on the result of
// their own create functions.
bool Renderer::createResourceObject(ApiNode* node)
{
    Api* api = m_api.get();
    // Each case calls this only after its creation checks, so the node takes a pointer once the
    // engine has reported no error for it.
    auto record = [node](Orvell::Node* object) { node->AddProperty<Orvell::Node*>(KEY_ENGINE_OBJECT, object); };
    switch (node->GetType())
    {
    case NodeTypes::Image:
    {
        const _vlm_image_format format = node->GetProperty<_vlm_image_format>(769);
        const _vlm_image_desc desc = node->GetProperty<_vlm_image_desc>(770);
        const vlm::SharedBytes texels = node->GetProperty<vlm::SharedBytes>(771);
        // The sizes are unsigned in the description but signed in the engine calls. The limit is
        // tested before the casts because a width of 2147483648 would otherwise turn negative as
        // an s32.
        if (desc.image_width > unsigned(INT_MAX) || desc.image_height > unsigned(INT_MAX))
            refuse(VLM_ERROR_INVALID_PARAMETER, "image create fail 1", m_nodeContext);
        const s32 width = static_cast<s32>(desc.image_width);
        const s32 height = static_cast<s32>(desc.image_height);
        const s32 channels = static_cast<s32>(format.num_components);
        TextureBase* texture = nullptr;
        // The component type only decides how the same raw bytes are read: as float, as 8-bit
        // values or as half. No conversion happens here, so the texel block must already be laid
        // out in the declared format.
        switch (format.type)
        {
        case VLM_COMPONENT_TYPE_FLOAT32:
            texture = CreateTextureF32(api, "image", reinterpret_cast<const float*>(texels.get()), width, height,
                                       channels);
            break;
        case VLM_COMPONENT_TYPE_UINT8:
            texture = CreateTextureU8(api, "image", texels.get(), width, height, channels);
            break;
        case VLM_COMPONENT_TYPE_FLOAT16:
            texture = CreateTextureF16(api, "image", reinterpret_cast<const half*>(texels.get()), width, height,
                                       channels);
            break;
        default:
            refuse(VLM_ERROR_INVALID_PARAMETER, "wrong format.type", m_nodeContext);
        }
        // The engine's own error is looked at before the null test, so a reported cause wins.
        // "image create fail 2" is left for the case where no error was raised and still no
        // texture came back.
        OV_CHECK_ENGINE_ERROR(api, "image create fail 1", m_nodeContext);
        if (texture == nullptr)
            refuse(VLM_ERROR_INVALID_PARAMETER, "image create fail 2", m_nodeContext);
        record(texture);
        return true;
    }
    case NodeTypes::Buffer:
    {
        const _vlm_buffer_desc desc = node->GetProperty<_vlm_buffer_desc>(848);
        const vlm::SharedBytes elements = node->GetProperty<vlm::SharedBytes>(849);
        // Only INT32 maps to 0; every other element type is passed as 1.
        const s32 type = desc.element_type == VLM_BUFFER_ELEMENT_TYPE_INT32 ? 0 : 1;
        if (desc.nb_element > unsigned(INT_MAX) || desc.element_channel_size > unsigned(INT_MAX))
            refuse(VLM_ERROR_INVALID_PARAMETER, "wrong desc.nb_element", m_nodeContext);
        DataBuffer* buffer = CreateDataBuffer(api, "buffer", elements.get(), static_cast<s32>(desc.nb_element), type,
                                              static_cast<s32>(desc.element_channel_size));
        OV_CHECK_ENGINE_ERROR(api, "buffer create fail", m_nodeContext);
        record(buffer);
        return true;
    }
    case NodeTypes::EnvironmentLight:
    {
        LightBase* light = CreateEnvLight(api, "envlight");
        OV_CHECK_ENGINE_ERROR(api, "OrvellLight: can't create Orvell object", m_nodeContext);
        set1f(api, light, "useis", 1.0f);
        record(light);
        return true;
    }
    case NodeTypes::SkyLight:
    {
        LightBase* light = CreateSkyLight(api, "skylight");
        OV_CHECK_ENGINE_ERROR(api, "OrvellLight: can't create Orvell object", m_nodeContext);
        // The sky light starts with its direction along +Y, (0, 1, 0), so it has a defined
        // direction before any property of the node is applied.
        set4f(api, light, "direction", 0.0f, 1.0f, 0.0f, 1.0f);
        record(light);
        return true;
    }
    case NodeTypes::Curve:
    {
        const vlm::SharedBytes points = node->GetProperty<vlm::SharedBytes>(2097);
        const vlm::SharedBytes indices = node->GetProperty<vlm::SharedBytes>(2100);
        const vlm::SharedFloats radii = node->GetProperty<vlm::SharedFloats>(2101);
        const vlm::SharedFloats uvs = node->GetProperty<vlm::SharedFloats>(2102);
        const vlm::SharedInts segments = node->GetProperty<vlm::SharedInts>(2104);
        const vlm::UInt64 pointCount = node->GetProperty<vlm::UInt64>(2096);
        const vlm::UInt64 indexCount = node->GetProperty<vlm::UInt64>(2099);
        // Property 2099 is four times the number of s32 indices handed to the engine: a value of
        // 16 means 4 indices. The limit is therefore tested on the quotient, the number that is
        // really cast below, while the point count is tested as it stands.
        if (pointCount > vlm::UInt64(INT_MAX) || indexCount / 4 > vlm::UInt64(INT_MAX))
            refuse(VLM_ERROR_INVALID_PARAMETER, "Orvell: Can't create Curve Orvell object", m_nodeContext);
        // Control points modelled far from their own origin are sent about their centre, as a
        // mesh's vertices are, which the curve's placement takes up (renderedTranslation): the
        // rays cast in the curve's space then keep small coordinates too.
        const float* controlPoints = reinterpret_cast<const float*>(points.get());
        // The stride is the distance in bytes between control points. It is not const because it
        // must change together with controlPoints when the points are rebased. A null pointer or a
        // stride of zero or less skips rebasing, and the values then go to the engine as they are.
        s32 stride = node->GetProperty<std::int32_t>(2098);
        std::vector<float> rebased;
        const RenderPoint centre = controlPoints != nullptr && stride > 0
                                       ? rebasePoints(controlPoints, std::size_t(pointCount), std::size_t(stride),
                                                      rebased)
                                       : RenderPoint{0.0, 0.0, 0.0};
        if (!rebased.empty())
        {
            // A filled vector means the points were shifted. It is tightly packed, three floats to
            // a point, so the stride becomes 12 whatever it was in the source data; keeping an old
            // stride of 16, say, would read the wrong floats from the second point on. An empty
            // vector leaves the source pointer and stride in use.
            controlPoints = rebased.data();
            stride = s32(3 * sizeof(float));
        }
        ShapeBase* curve = CreateCurve(api, "", controlPoints, static_cast<s32>(pointCount), stride,
                                       reinterpret_cast<const s32*>(indices.get()), static_cast<s32>(indexCount / 4),
                                       static_cast<s32>(node->GetProperty<unsigned int>(2103)), segments.get(),
                                       radii.get(), uvs.get());
        // The centre is kept only for a curve that exists and whose points were really shifted.
        // Storing it for unshifted points would move the curve by an offset that was never taken
        // out of its data.
        OV_CHECK_ENGINE_ERROR(api, "Orvell: Can't create Curve Orvell object", m_nodeContext);
        if (curve != nullptr && !rebased.empty())
            keepDataCentre(node, curve, centre);
        record(curve);
        getMaterialDesc(node);
        return true;
    }
    case NodeTypes::Composite:
    case NodeTypes::LUT:
        // The called function takes over the whole creation, including its result, so record is
        // not used on this path.
        return createCompositeObject(node);
    case NodeTypes::HeteroVolume:
    case NodeTypes::Grid:
        return createVolumeObject(node);
    default:
        return false;
    }
}

// Undoes createResourceObject for one node: detaches the object from its users where the type
// needs it, drops the node's reference, then clears the stored pointer. The api may already be
// gone; the engine-side steps are then skipped, but the reference is still released. Returns false
// for a type not handled here.
bool Renderer::deleteResourceObject(ApiNode* node, Orvell::Node* object)
{
    Api* api = m_api.get();
    switch (node->GetType())
    {
    case NodeTypes::Image:
    {
        // Users of the texture (material nodes, environment lights) hold their own references and
        // registrations; the last one to go takes it out of the texture system.
        auto* texture = static_cast<TextureBase*>(object);
        // Stays null when there is no api, and each later use of the system tests for that.
        TextureSystemBase* system = api != nullptr ? getTextureSystem(api) : nullptr;
        // No image-texture node may keep the texture as its resource; the materials of those
        // that did are compiled again.
        for (ApiNode* listed : m_listedResourceNodes)
        {
            if (listed->GetProperty<unsigned int>(KEY_MATERIAL_NODE_TYPE) != VLM_MATERIAL_NODE_IMAGE_TEXTURE)
                continue;
            // Input word 0 of the shader node holds its resource as an integer, so comparing it
            // with the texture's address finds exactly the nodes that use this texture. Nodes with
            // no shader yet, or with another texture, are passed over.
            gm::ShaderNodeBase* shader = FindShaderNode(listed);
            if (shader == nullptr || shader->getInputWord(0) != reinterpret_cast<std::uint64_t>(texture))
                continue;
            // The shader lets go of the texture before the system is told. Releases are counted
            // per user: two shader nodes showing this texture lead to two releaseTexture calls.
            shader->setResource(nullptr);
            if (system != nullptr)
                system->releaseTexture(texture);
            if (api != nullptr)
                markDirty(api, DIRTY_MATERIALS);
        }
        // The registration goes when the node's own reference is the only other one.
        if (system != nullptr && system->getTextureIndex(texture) >= 0 && texture->getRefCount() == 1)
            system->removeTexture(texture);
        // Comes last because the steps above still compare and call through the texture pointer.
        releaseObject(object);
        break;
    }
    case NodeTypes::Buffer:
        // The data-buffer manager let go of it with the other engine references.
        releaseObject(object);
        break;
    case NodeTypes::EnvironmentLight:
    {
        // The environment image's registration goes with the light.
        // The light lets go of its image first, so that the texture system sees whether it
        // held the last reference.
        auto* ibl = dynamic_cast<Ibl*>(object);
        // The image is read before setMaterial clears it, since the pointer is still needed for
        // the release that follows. An object that is not an Ibl gives null here and goes straight
        // to the common deletion.
        TextureBase* image = ibl != nullptr ? ibl->getTexture() : nullptr;
        if (image != nullptr && api != nullptr)
        {
            // The light's registration keeps the texture alive until the release.
            setMaterial(api, object, nullptr);
            getTextureSystem(api)->releaseTexture(image);
        }
        [[fallthrough]];
    }
    case NodeTypes::SkyLight:
    case NodeTypes::Curve:
        // Deleting from the engine needs the api, while giving up the node's reference does not,
        // so only the first step is conditional.
        if (api != nullptr)
            deleteObject(api, object);
        releaseObject(object);
        break;
    case NodeTypes::Composite:
    case NodeTypes::LUT:
        // A LUT lives on in the compositor's registry until the compositor goes.
        releaseObject(object);
        break;
    case NodeTypes::HeteroVolume:
    case NodeTypes::Grid:
        releaseVolumeObject(node, object);
        // Returns at once, so the common clearing of KEY_ENGINE_OBJECT below is not run for
        // volumes.
        return true;
    default:
        return false;
    }
    // GetProperty gives a reference, so this assignment writes into the node itself and leaves no
    // pointer to the released object behind.
    node->GetProperty<Orvell::Node*>(KEY_ENGINE_OBJECT) = nullptr;
    return true;
}

// Passes one changed property of the node on to its engine object. The name is handled first and
// for any node type, as it needs neither the api nor an image; all other keys apply to images
// alone.
void Renderer::onImagePropertyChanged(ApiNode* node, unsigned key)
{
    Api* api = m_api.get();
    Orvell::Node* object = FindEngineObject(node);
    if (key == HxKey::ObjectName)
    {
        if (object != nullptr)
            object->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    if (node->GetType() != NodeTypes::Image || api == nullptr || object == nullptr)
        return;
    switch (key)
    {
    case 773:
    {
        const std::uint32_t wrap = GetImageWrapType(static_cast<std::int32_t>(node->GetProperty<unsigned int>(key)));
        // Wrap and filter share the one options word, so the current word is read, altered and
        // written back. Writing the wrap value by itself would lose the filter, and the same holds
        // the other way round for key 774.
        set1u(api, object, "options", ImageOptionsWithWrap(get1u(api, object, "options"), wrap));
        break;
    }
    case 774:
    {
        const std::uint32_t filter =
            GetImageFilterType(static_cast<std::int32_t>(node->GetProperty<unsigned int>(key)));
        set1u(api, object, "options", ImageOptionsWithFilter(get1u(api, object, "options"), filter));
        break;
    }
    case 775:
        set4f(api, object, "gamma", node->GetProperty<float>(key), 0.0f, 0.0f, 0.0f);
        break;
    case 776:
        set1u(api, object, "mipmap", static_cast<u32>(node->GetProperty<std::int32_t>(key)));
        break;
    default:
        // Unknown keys leave here, so that textures are marked dirty only when something was
        // really set.
        return;
    }
    markDirty(api, DIRTY_TEXTURES);
}

// Checks a changed property against the kind of post effect, then sends it to the engine effect.
// The check comes before the test for a missing effect, so a wrong key is refused even when there
// is nothing to apply it to.
void Renderer::onPostEffectPropertyChanged(ApiNode* node, unsigned key)
{
    Api* api = m_api.get();
    Orvell::Node* effect = FindEngineObject(node);
    if (key == HxKey::ObjectName)
    {
        if (effect != nullptr)
            effect->setName(node->GetProperty<std::string>(HxKey::ObjectName).c_str());
        return;
    }
    // Property 0 selects the range of keys allowed: kind 1 takes 4 and 5, kind 2 takes 6 to 8,
    // kind 5 takes 9 to 11. Key 9 on kind 2 is thus refused. Kinds 0, 3 and 4 ignore every key but
    // the name.
    const unsigned kind = node->GetProperty<unsigned int>(0);
    bool valid = false;
    switch (kind)
    {
    case 0:
    case 3:
    case 4:
        return;
    case 1:
        valid = key == 4 || key == 5;
        break;
    case 2:
        valid = key >= 6 && key <= 8;
        break;
    case 5:
        valid = key >= 9 && key <= 11;
        break;
    default:
        refuse(VLM_ERROR_INVALID_PARAMETER_TYPE, "Post effect: Invalid parameter tyep", m_nodeContext);
    }
    if (!valid)
        refuse(VLM_ERROR_INVALID_PARAMETER, "Post effect: Invalid parameter", m_nodeContext);
    if (api == nullptr || effect == nullptr)
        return;
    // The key alone picks the parameter from here on, because the accepted ranges do not overlap
    // and the kind has been checked.
    if (key == 4)
    {
        const std::uint32_t space = ToColorSpace(static_cast<std::int32_t>(node->GetProperty<unsigned int>(key)), m_nodeContext);
        set4f(api, effect, "colorspace", static_cast<float>(space), 0.0f, 0.0f, 0.0f);
    }
    else if (key == 5)
    {
        // The white of a black body of that temperature (at least 1000 K), as a colour of length 1.
        const float kelvin = std::max(1000.0f, node->GetProperty<float>(key));
        // A setting of 500 has been raised to 1000 by now. Scaling to length 1 keeps the tint and
        // drops the brightness: an even (1, 1, 1) would become about 0.577 in each channel.
        const float4 white = normalize3(kelvinToRgb(kelvin));
        set4f(api, effect, "whitergb", white.x, white.y, white.z, 0.0f);
    }
    else if (key == 6 || key == 7)
        set4f(api, effect, key == 6 ? "exposure" : "contrast", node->GetProperty<float>(key), 0.0f, 0.0f, 0.0f);
    else if (key == 8)
        set4f(api, effect, "tonemap", static_cast<float>(node->GetProperty<unsigned int>(key)), 0.0f, 0.0f, 0.0f);
    else if (key >= 9)
        set1f(api, effect, key == 9 ? "radius" : (key == 10 ? "threshold" : "weight"), node->GetProperty<float>(key));
    // One check after the chain covers whichever setter ran.
    OV_CHECK_ENGINE_ERROR(api, "OrvellPostEffect: can't apply the setting", m_nodeContext);
}

}  // namespace Orvell
