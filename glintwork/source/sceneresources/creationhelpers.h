// Creation of library material nodes, images and buffers for the translated materials, each kept in
// a release pool, with a small algebra of node combinations and the texture-projection transforms.
// Every creation runs under the render context's scene lock; every library status is checked.
#pragma once

#include "core/imagecache.h"
#include "sceneresources/editcontext.h"
#include "sceneresources/sceneresource.h"

#include <hostsim/document.h>

#include <Vlm/VelkorLumetra.h>

#include <array>
#include <cstddef>
#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace brevix::glintwork
{

// Arithmetic operations of VLM_MATERIAL_NODE_ARITHMETIC ("op"), by their library values.
enum VlmArithmeticOp : vlm_uint
{
  VLM_ARITHMETIC_ADD = 0,
  VLM_ARITHMETIC_SUB = 1,
  VLM_ARITHMETIC_MUL = 2,
  VLM_ARITHMETIC_SELECT_X = 7,
  VLM_ARITHMETIC_SELECT_Z = 9,
  VLM_ARITHMETIC_AVERAGE_XYZ = 19,
  VLM_ARITHMETIC_MIN = 21,
  VLM_ARITHMETIC_MAX = 22,
  VLM_ARITHMETIC_SET_W = 58,
};

// Library objects (nodes, images, buffers) the owner deletes, and the image-cache keys whose
// references it holds.
using VlmHandleSet = std::unordered_set<void*>;
struct ReleasePool
{
  VlmHandleSet handles;
  ImageKeySet imageKeys;

  // Deletes every handle under the scene lock, stopping at the first failure (the rest stay), then
  // releases every image key in the context's image cache and empties the key set.
  Result<void> Release(SceneEditContext& context);
};

// Deletes every handle (no lock), answers the first failure and empties the set.
Result<void> DeleteVlmObjects(VlmHandleSet& handles);

// A block of bytes for a buffer.
struct DataBlock
{
  const void* data = nullptr;
  Int64 size = 0;
};

// Sets a four-float input; answers the library's status.
Int32 SetInputF4(vlm_material_node node, const char* name, Float64 x, Float64 y, Float64 z, Float64 w);
// Runs the setters under the scene lock; a failed status becomes an error.
Result<void> ExecuteSettersLocked(SceneEditContext& context, const std::function<Int32()>& setters);

Result<vlm_material_node> CreatePooledMaterialNode(SceneEditContext& context, vlm_material_system system, vlm_uint type,
                                                   ReleasePool& pool);
// Checks the renderer's memory first (unless the context keeps an out-of-core texture cache): an
// image above the largest allocation or the memory left is refused with a message to the user.
Result<vlm_image> CreatePooledImage(SceneEditContext& context, const vlm_image_format& format,
                                    const vlm_image_desc& desc, const void* pixels, ReleasePool& pool,
                                    const String& imageName);
// A buffer of 32-bit floats holding the block; a block whose size is not a multiple of four is
// copied zero-padded, so the library never reads past it.
Result<vlm_buffer> CreatePooledBuffer(SceneEditContext& context, const DataBlock& block, ReleasePool& pool);
// A 4 x 4 image of three floats, every pixel the colour (1 - c per component when inverted).
Result<vlm_image> CreateConstantColorImage(SceneEditContext& context, const Vec3& color, ReleasePool& pool, bool invert);
Result<vlm_material_node> CreateConstantColorNode(SceneEditContext& context, vlm_material_system system, const Vec3& color,
                                                  ReleasePool& pool);
Result<vlm_material_node> CreateConstantColorNode4(SceneEditContext& context, vlm_material_system system,
                                                   const Vec4& color, ReleasePool& pool);
// An input-lookup node of the kind feeding a transform node; answers the transform node.
Result<vlm_material_node> CreateLookupTransformNode(SceneEditContext& context, vlm_material_system system, vlm_uint kind,
                                                    ReleasePool& pool);

// Node algebra. Each makes one node in the pool. The in/out forms replace `node` with the new node
// and leave it as it was on any failure.
void MultiplyByColor(SceneEditContext& context, vlm_material_system system, ReleasePool& pool, const Vec3& color,
                     vlm_material_node& node);
void MultiplyByColor4(SceneEditContext& context, vlm_material_system system, ReleasePool& pool, const Vec4& color,
                      vlm_material_node& node);
// Nothing for a vector of squared length below 1e-4.
void AddColor(SceneEditContext& context, vlm_material_system system, ReleasePool& pool, const Vec3& v,
              vlm_material_node& node);
Result<vlm_material_node> MultiplyNodes(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                        vlm_material_node a, vlm_material_node b);
Result<vlm_material_node> InvertNode(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                     vlm_material_node node);
Result<vlm_material_node> AddNodes(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                   vlm_material_node a, vlm_material_node b);
Result<vlm_material_node> ClampToZero(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                      vlm_material_node node);
Result<vlm_material_node> MaxWithConstant(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                          vlm_material_node node, const std::array<Float32, 4>& value);
// With a null side nothing is made: the other side is answered (null when both are).
Result<vlm_material_node> AddShaders(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                     vlm_material_node a, vlm_material_node b);
Result<vlm_material_node> BlendShaders(SceneEditContext& context, vlm_material_system system, ReleasePool& pool,
                                       vlm_material_node a, vlm_material_node b, vlm_material_node weight);

// Inputs and transforms.
Result<void> ConnectUv(SceneEditContext& context, vlm_material_node node, vlm_material_node uv);
Result<void> SetColorInput(SceneEditContext& context, vlm_material_node node, vlm_material_node color);
// Connects "uv" and registers the node with kind 0; a failed connection registers nothing.
void ConnectUvAndRegister(SceneEditContext& context, vlm_material_node node, vlm_material_node uv,
                          std::unordered_map<vlm_material_node, Int32>& uvConsumers);
Result<void> SetNodeTranslation(SceneEditContext& context, const Vec3& v, vlm_material_node node);
Result<void> SetNodeRotationRows(SceneEditContext& context, const Matrix& m, vlm_material_node node);
// The projection node's transform for the placement W (object matrix times tag matrix): the inverse
// of W, whose Z axis is first replaced for the projection mode 5.
Result<void> SetProjectionTransform(SceneEditContext& context, const Matrix& objectMatrix, const Matrix& tagMatrix,
                                    Int32 projectionMode, vlm_material_node node);
// The rotation rows of the inverse of W.
Result<void> SetNormalTransform(SceneEditContext& context, const Matrix& objectMatrix, const Matrix& tagMatrix,
                                vlm_material_node node);

// Readers of host parameters.

// A container's switch: its colours are used as they are, without the document's colour rule.
inline constexpr Int32 SKIP_COLOR_CONVERSION = 1001070;

// A classic channel's parameters: the colour (colour times brightness, converted when asked and
// the container's switch 1001070 is off), the shader (only a host shader), mix mode and strength.
// The host shader linked under `id`; null for no link or a link to anything else.
BaseShader* ReadShaderLink(const BaseContainer& data, Int32 id);

struct ChannelParameters
{
  Int32 mixMode = 0;
  Float64 mixStrength = 1.0;
  BaseShader* shader = nullptr;
  Vec3 color{};
};
ChannelParameters ReadChannelParameters(const BaseContainer& data, const ConversionSettings& settings, Int32 colorId,
                                        Int32 brightnessId, Int32 shaderId, Int32 mixModeId, Int32 mixStrengthId,
                                        bool convert);
// Colour times brightness, converted as above; black without container.
Vec3 ReadColorParameter(const BaseContainer* data, const ConversionSettings& settings, Int32 colorId,
                        Int32 brightnessId, bool convert);
// The colour tag (1018768) of the object, else of its ancestors and cache parents in turn; on those an
// object linked by parameter 440000073 counts as found and answers its own colour tag. Null when none.
const BaseTag* FindColorTagData(const BaseObject* object);
// Colours A and B of a colour tag holding colours; otherwise A is the object's display colour when
// it uses one, else white. Nothing changes without object.
void ReadTagColors(const BaseTag* tag, const BaseObject* object, Vec3& colorA, Vec3& colorB);
// True and the display colour when the object uses it; else false and white.
bool ReadObjectDisplayColor(const BaseObject* object, Vec3& color);
// The colour of entry `index` of the tag's colour list, when the flag, the tag, a non-negative index
// and the tag's switch 440000074 all allow it; else white.
Vec3 ReadIndexedColor(const BaseTag* tag, const BaseObject* object, bool flag, Int32 index);
// Whether a texture tag needs the tile mask: its tiling (1007) off or an offset (1201, 1202) above 0.
bool NeedsTileMask(const BaseTag* textureTag);

// The inverse placement; the identity when the axes are singular.
Matrix InverseOrIdentity(const Matrix& m);

Result<vlm_uint> GetProjectionNodeType(Int32 projectionMode);
bool HasProjectionNode(Int32 projectionMode);
bool IsCameraProjection(Int32 projectionMode);
// The node's library type; 0 when it cannot be read.
vlm_uint GetMaterialNodeType(vlm_material_node node);
void SetImageMipmapEnabled(const vlm_image* image, bool enabled);

}  // namespace brevix::glintwork
