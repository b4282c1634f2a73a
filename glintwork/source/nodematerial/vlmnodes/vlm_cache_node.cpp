// The 2D cache node: bakes what feeds its colour input into a float image, or shows a constant.
#include "nodematerial/node_material.h"
#include "nodematerial/vlmnodes/vlm_texture_nodes.h"
#include "nodematerial/vlmnodes/parameters.h"
#include "utility.h"

namespace brevix::glintwork
{

namespace
{
// Baked images larger than this on a side are refused (the library's sizes are 32-bit).
constexpr Int64 MAX_BAKE_SIDE = 16384;

}  // namespace

// Decides between showing a constant and baking, and creates only the node that choice needs.
// ConnectInputs relies on the choice and on the context stored here, so this has to run first.
Result<bool> VlmCache2dNodeImpl::UpdateVLMNodes(SceneEditContext* renderContext, MaterialContext& context, NodeMaterial&)
{
  const bool offlineOnly = BoolParameter(GetParameter("offlineonly"));
  _useConstant = IsConstantData(GetParameter("color"));
  // With "offlineonly" set, baking happens only in a private context. A missing context counts as
  // not private.
  if (offlineOnly && !(renderContext && renderContext->IsPrivate()))
    _useConstant = true;
  Result<void> made = _useConstant
                        ? CreateNamedVlmMaterialNode(context, _constantNode, VLM_MATERIAL_NODE_CONSTANT_TEXTURE, nullptr)
                        : CreateNamedVlmMaterialNode(context, _textureNode, VLM_MATERIAL_NODE_IMAGE_TEXTURE, nullptr);
  if (!made)
    return made.GetError();
  _vlmContext = renderContext;
  return false;
}

// Chooses the output: the connected node itself, the texture with the baked image, or the constant
// node. The result is true when the output handle changes.
Result<bool> VlmCache2dNodeImpl::ConnectInputs(NodeMaterial& material)
{
  const InputParameter& color = GetParameter("color");
  vlm_material_node connected = nullptr;
  if (color.kind == InputParameter::Kind::PORT)
    connected = GetConnectedVlmNode(color.port, material);
  else if (color.kind == InputParameter::Kind::HANDLE)
    connected = color.handle;

  auto makeMain = [this](vlm_material_node node) {
    const bool changed = _mainNode != node;
    _mainNode = node;
    return changed;
  };
  // Baking is switched off but something is connected, so that node is passed straight through.
  if (_useConstant && connected)
    return makeMain(connected);
  // A bare handle has no graph node that Bake could evaluate, so the output stays as it was.
  if (!_useConstant && connected && color.kind == InputParameter::Kind::HANDLE)
    return false;
  if (!_useConstant && connected)
  {
    const Int64 width = IntParameter(GetParameter("width"), 256);
    const Int64 height = IntParameter(GetParameter("height"), 256);
    // Both sides must lie between 1 and MAX_BAKE_SIDE, and are checked before any memory is
    // reserved.
    if (width <= 0 || height <= 0 || width > MAX_BAKE_SIDE || height > MAX_BAKE_SIDE)
      return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Invalid image size @ x @", width, height));
    std::vector<Float32> pixels;
    try
    {
      // Four floats per pixel: the default 256 x 256 image takes 262144 values.
      pixels.resize(static_cast<size_t>(width * height * 4));
    }
    catch (const std::bad_alloc&)
    {
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    }
    Result<GraphNode> source = color.port.GetOwnerNode();
    if (!source)
      return source.GetError();
    const std::pair<Int64, Int64> baked = Bake(source.GetValue(), {width, height}, 4, pixels, false);
    // Only what the bake delivered becomes the image: a failed bake empties the pixels, and the
    // returned size is the one the pixels have.
    const bool delivered = baked.first > 0 && baked.second > 0 && baked.first <= MAX_BAKE_SIDE &&
                           baked.second <= MAX_BAKE_SIDE &&
                           pixels.size() == static_cast<size_t>(baked.first * baked.second * 4);
    // A bake that delivered nothing hands the connected node on, as the offline-only path does.
    if (!delivered)
      return makeMain(connected);
    {
      if (!_vlmContext)
        return IllegalStateError(BREVIX_SOURCE_POS, "Condition _vlmContext != nullptr not fulfilled. ");
      const vlm_uint w = static_cast<vlm_uint>(baked.first), h = static_cast<vlm_uint>(baked.second);
      // A pixel is four 4-byte floats, 16 bytes, so a row of 256 pixels takes 4096 bytes.
      const vlm_image_desc desc{w, h, 1, w * 16, w * 16 * h};
      vlm_image image = nullptr;
      GLINTWORK_VLM_CHECK(vlmContextCreateImage(_vlmContext->GetVlmContext(), vlm_image_format{4, VLM_COMPONENT_TYPE_FLOAT32},
                                                &desc, pixels.data(), &image));
      const vlm_int connectedImage = vlmMaterialNodeSetInputImageData(_textureNode, "data", image);
      // On failure the new image is deleted here, since no member holds it yet, and _bakedImage
      // remains the previous one.
      if (connectedImage != VLM_SUCCESS)
      {
        (void)vlmObjectDelete(image);
        GLINTWORK_VLM_CHECK(connectedImage);
      }
      // The previous image is released only once the texture node reads the new one.
      if (_bakedImage)
        (void)vlmObjectDelete(_bakedImage);
      _bakedImage = image;
      // An interpolation other than "linear" or "nearest" leaves the new image's filter as the
      // library set it.
      const Id mode = IdParameter(GetParameter("interpolation"));
      if (mode == Id("linear"))
        GLINTWORK_VLM_CHECK(vlmImageSetFilter(_bakedImage, VLM_IMAGE_FILTER_TYPE_LINEAR));
      else if (mode == Id("nearest"))
        GLINTWORK_VLM_CHECK(vlmImageSetFilter(_bakedImage, VLM_IMAGE_FILTER_TYPE_NEAREST));
      Result<void> uv = SetVlmNodeInputs(_textureNode, material, InputParameter::Handle(GetUvVlmNode(material, Id("uv"))),
                                         VLM_MATERIAL_INPUT_UV);
      if (!uv)
        return uv.GetError();
      return makeMain(_textureNode);
    }
  }
  // A constant colour, or nothing to show.
  if (_constantNode)
  {
    // Takes the colour parameter as it is, so a changed constant reaches the node without a
    // rebuild.
    Result<void> set = SetVlmNodeInputs(_constantNode, material, color, VLM_MATERIAL_INPUT_VALUE);
    if (!set)
      return set.GetError();
  }
  // If no constant node was ever made, the output becomes null.
  return makeMain(_constantNode);
}

// Both nodes may exist, since an update that switches between constant and baking does not delete
// the other one. The cleared image handle keeps a second call from deleting it again.
Result<void> VlmCache2dNodeImpl::Cleanup()
{
  if (_bakedImage)
    (void)vlmObjectDelete(_bakedImage);
  _bakedImage = nullptr;
  (void)DeleteVlmNode(_textureNode);
  (void)DeleteVlmNode(_constantNode);
  _mainNode = nullptr;
  return VlmGraphNodeBase::Cleanup();
}

}  // namespace brevix::glintwork
