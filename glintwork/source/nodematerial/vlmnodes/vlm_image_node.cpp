/*
 * Translates the image node into library nodes: two image textures, a default colour constant and
 * constants for the texture's measurements. UpdateVLMNodes goes first: it loads the texture,
 * rebuilds the library images only when needed and picks the main node. ConnectInputs relies on
 * the images and the _noImage flag from that pass when it sets the default colour, or the filter
 * and UV inputs. GetVLMNode then maps an output port to one of the nodes.
 */
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_texture_nodes.h"
#include "nodematerial/vlmnodes/parameters.h"
#include "utility.h"

namespace brevix::glintwork
{

namespace
{
const Id RESULT{"brevix.glintwork.node.image.result"};
const Id RESULT_ALPHA{"brevix.glintwork.node.image.result.alpha"};
const Id RESULT_WIDTH{"brevix.glintwork.node.image.result.width"};
const Id RESULT_HEIGHT{"brevix.glintwork.node.image.result.height"};
const Id RESULT_LENGTH{"brevix.glintwork.node.image.result.length"};
const Id RESULT_FPS{"brevix.glintwork.node.image.result.fps"};
const Id INTERPOLATION{"brevix.glintwork.node.image.interpolation"};
const Id DEFAULTCOLOR{"brevix.glintwork.node.image.defaultcolor"};
const Id UV{"brevix.glintwork.node.image.uv"};
constexpr Int32 DOCUMENT_SEARCH_LOCATION = 50012;

}  // namespace

VlmImageNodeImpl::~VlmImageNodeImpl()
{
  // Cleanup ran when the node left its material; what is left are the host references.
  _threadedTexture.reset();
  _texture.reset();
}

Result<bool> VlmImageNodeImpl::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context,
                                               NodeMaterial& material)
{
  for (auto [slot, type] : {std::pair{&_defaultColorNode, VLM_MATERIAL_NODE_CONSTANT_TEXTURE},
                            std::pair{&_colorTextureNode, VLM_MATERIAL_NODE_IMAGE_TEXTURE},
                            std::pair{&_alphaTextureNode, VLM_MATERIAL_NODE_IMAGE_TEXTURE}})
  {
    Result<void> made = CreateNamedVlmMaterialNode(context, *slot, static_cast<vlm_uint>(type), nullptr);
    if (!made)
      return made.GetError();
  }
  // Starting on the colour texture keeps a first pass that finds an image from reporting a changed
  // main node.
  if (!_mainNode)
    _mainNode = _colorTextureNode;
  if (!_lengthNode)
    for (vlm_material_node* slot : {&_lengthNode, &_fpsNode, &_widthNode, &_heightNode})
    {
      Result<void> made = CreateNamedVlmMaterialNode(context, *slot, VLM_MATERIAL_NODE_CONSTANT_TEXTURE, nullptr);
      if (!made)
        return made.GetError();
    }

  // The locations are taken once and kept until Cleanup. The context's list wins; the document's
  // own entry, stored as a Url or as a path string, is read only when that list is empty. An empty
  // entry adds nothing, so the next update looks again.
  if (_searchLocations.empty() && !context._searchLocations.empty())
    _searchLocations = context._searchLocations;
  else if (_searchLocations.empty())
    if (BaseDocument* doc = context._conversionSettings.document)
    {
      if (const Data* location = doc->GetData().GetDataPointer(DOCUMENT_SEARCH_LOCATION))
      {
        if (Result<Url> url = location->Get<Url>(); url && !url.GetValue().IsEmpty())
          _searchLocations.push_back(url.GetValue());
        else if (Result<String> text = location->Get<String>(); text && !text.GetValue().empty())
          _searchLocations.push_back(Url::FromPath(text.GetValue()));
      }
    }

  // A solo node wants both images, whatever is connected.
  _wantColor = IsPortConnected(RESULT, material, PORT_DIR_OUTPUT) || IsSoloNode(material);
  _wantAlpha = IsPortConnected(RESULT_ALPHA, material, PORT_DIR_OUTPUT) || IsSoloNode(material);
  if (material.IsPreview())
  {
    // The preview port may carry the short or the full id, so both forms are compared.
    const GraphNode preview = GetPreviewPort(material);
    if (preview.IsValid() && (preview.GetId() == Id("result") || preview.GetId() == RESULT))
      _wantColor = true;
    if (preview.IsValid() && (preview.GetId() == Id("result.alpha") || preview.GetId() == RESULT_ALPHA))
      _wantAlpha = true;
  }

  bool changed = false;
  // A failed load does not fail the update: images from an earlier pass stay in use, and without a
  // colour image the default colour takes over below.
  Result<TextureRef> texture = LoadImageTexture(_searchLocations, _inputParameters);
  if (texture)
  {
    const Id alphaMode = IdParameter(GetParameter(imageports::ALPHA));
    const Id colorMode = IdParameter(GetParameter(imageports::MODE));
    bool rebuild;
    // With unchanged modes, only a wanted image that is missing forces a rebuild, for example when
    // the alpha output gets its first connection. An image that is no longer wanted does not.
    if (alphaMode == _lastAlphaMode && colorMode == _lastColorMode)
      rebuild = (_wantColor && !_colorImage) || (_wantAlpha && !_alphaImage);
    else
    {
      _lastAlphaMode = alphaMode;
      _lastColorMode = colorMode;
      rebuild = true;
    }
    if (rebuild || texture.GetValue() != _texture)
    {
      // The old images and measurements go before the new texture is read, so nothing of the
      // previous file can mix with the new one.
      DeleteStateImages(*this);
      _width = _height = _fps = _length = 0;
      _texture = texture.GetValue();
      _threadedTexture = std::make_shared<ThreadedTexture>();
      Result<void> init = _threadedTexture->Init(_texture);
      if (!init)
        return init.GetError();
      if (_threadedTexture->GetImage())
      {
        CreateVlmImagesFromTexture(*this, _inputParameters, renderContext, _texture, *_threadedTexture);
        if (_colorImage)
        {
          // This counts as a change only when the node showed the default colour until now.
          changed = changed || _mainNode != _colorTextureNode;
          _mainNode = _colorTextureNode;
          GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputImageData(_colorTextureNode, "data", _colorImage));
        }
        if (_alphaImage)
          GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputImageData(_alphaTextureNode, "data", _alphaImage));
        // Each measurement fills all four components, so a _width of 1920 is set as 1920, 1920,
        // 1920, 1920.
        for (auto [node, value] : {std::pair{_lengthNode, _length}, std::pair{_fpsNode, _fps},
                                   std::pair{_widthNode, _width}, std::pair{_heightNode, _height}})
          GLINTWORK_VLM_CHECK(vlmMaterialNodeSetInputFByKey(node, VLM_MATERIAL_INPUT_VALUE, value, value, value, value));
      }
    }
  }

  // Only the colour image counts here. With just an alpha image the main node is the default
  // colour, while the alpha output still has its own texture node.
  _noImage = _colorImage == nullptr;
  if (_noImage)
  {
    changed = changed || _mainNode != _defaultColorNode;
    _mainNode = _defaultColorNode;
  }
  // True means that _mainNode switched; new images on the same node do not count.
  return changed;
}

Result<bool> VlmImageNodeImpl::ConnectInputs(NodeMaterial& material)
{
  if (_noImage)
  {
    const InputParameter& color = GetParameter(DEFAULTCOLOR);
    // An empty default colour port is replaced by a constant 0.
    Result<void> set = SetRootVlmNodeInput(
      material, color.IsEmpty() ? InputParameter::Constant(Data(Float64(0))) : color, VLM_MATERIAL_INPUT_VALUE);
    if (!set)
      return set.GetError();
  }
  else if (_colorImage)
  {
    // "mip" keeps linear filtering and adds mipmaps outside previews, "none" selects nearest, and
    // other values give plain linear. These settings go to the colour image only.
    const Id interpolation = IdParameter(GetParameter(INTERPOLATION));
    vlm_uint filter = VLM_IMAGE_FILTER_TYPE_LINEAR;
    vlm_int mipmap = 0;
    if (interpolation == Id("mip"))
      mipmap = material.IsPreview() ? 0 : 1;
    else if (interpolation == Id("none"))
      filter = VLM_IMAGE_FILTER_TYPE_NEAREST;
    GLINTWORK_VLM_CHECK(vlmImageSetFilter(_colorImage, filter));
    GLINTWORK_VLM_CHECK(vlmImageSetMipmapEnabled(_colorImage, mipmap));
  }
  // Colour and alpha sample at the same UV port, so they stay aligned; a texture node without an
  // image is skipped.
  for (auto [image, node] : {std::pair{_colorImage, _colorTextureNode}, std::pair{_alphaImage, _alphaTextureNode}})
  {
    if (!image)
      continue;
    Result<void> set = SetVlmNodeInputs(node, material, InputParameter::Handle(GetUvVlmNode(material, UV)), VLM_MATERIAL_INPUT_UV);
    if (!set)
      return set.GetError();
  }
  return false;
}

vlm_material_node VlmImageNodeImpl::GetVLMNode(const GraphNode& port)
{
  const Id id = port.GetId();
  if (id == RESULT)
    return _mainNode;
  if (id == RESULT_ALPHA)
    return _alphaTextureNode;
  if (id == RESULT_LENGTH)
    return _lengthNode;
  if (id == RESULT_FPS)
    return _fpsNode;
  if (id == RESULT_WIDTH)
    return _widthNode;
  if (id == RESULT_HEIGHT)
    return _heightNode;
  BREVIX_CRITICAL_OUTPUT("Stop: Invalid VLM Image node output request");
  return nullptr;
}

Result<void> VlmImageNodeImpl::Cleanup()
{
  DeleteStateImages(*this);
  _width = _height = _fps = _length = 0;
  // The main node is one of the nodes below; the base must not delete it a second time.
  _mainNode = nullptr;
  // Results are ignored so that one failed deletion does not keep the other nodes from being
  // deleted.
  for (vlm_material_node* slot : {&_colorTextureNode, &_defaultColorNode, &_alphaTextureNode, &_lengthNode, &_fpsNode,
                                  &_widthNode, &_heightNode})
    (void)DeleteVlmNode(*slot);
  _threadedTexture.reset();
  // The last modes survive Cleanup, but with _texture empty the next loaded texture differs from
  // it and its images are built again.
  _texture.reset();
  _searchLocations.clear();
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
