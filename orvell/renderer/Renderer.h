#pragma once
// The engine's renderer: what the library drives through the renderer interface. It owns the
// engine handle of one context, follows the context's scene graph through its three events and
// turns every engine failure into an HxException that the library reports as a status.

#include <vlm/PropertyTypes.h>
#include <vlm/renderer/HxRenderer.h>

#include <scenegraph/SceneGraph.h>

#include <orvell/renderer/RenderOrigin.h>

#include <orvellcommon/math/Math.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Orvell
{
class Api;
class Compositor;
class FrameBufferBase;
class GraphMaterialSystem;
class Node;
class RenderContextNode;
class ShapeBase;
namespace gm
{
class GraphMaterialDesc;
class ShaderNodeBase;
}

// Source names the renderer's exceptions carry: the value converters and the renderer itself.
constexpr const char* CONVERTER_SOURCE = "orvell/orvellcommon";
constexpr const char* RENDERER_SOURCE = "orvell/renderer";

// Throws the HxException of a setting the renderer refuses (status and text), naming the node.
[[noreturn]] void refuse(int status, const char* text, HalvexSG::Node* context);

// Engine error of a failed engine call raised as an HxException (file, line, engine code, text).
#define OV_CHECK_ENGINE_ERROR(api, contextText, node)                                                      \
    ::Orvell::Renderer::CheckEngineError(::Orvell::RENDERER_SOURCE, __LINE__, ::Orvell::getLastError(api), \
                                         ::Orvell::getLastErrorMessage(api), (contextText), (node))

class Renderer : public HxRenderer
{
public:
    using ApiNode = HalvexSG::Node;

    // Value of the render context's "version": the library's API version in the high half.
    static constexpr std::uint64_t ENGINE_VERSION = 0x100333007e78f992ull;
    // Creation flag added when GPUs are requested while REPLACE_CL_WITH_METAL is present.
    static constexpr std::uint32_t CREATION_FLAG_METAL = 0x80000u;
    static constexpr std::uint32_t CREATION_FLAG_FULL_LOG = 0x20000u;
    static constexpr std::uint32_t CREATION_FLAG_GL_INTEROP = 0x40000u;
    // Answer of GetInputSlot for a pair the input table does not hold.
    static constexpr std::uint32_t NO_INPUT_SLOT = 0xFFFFFFFFu;
    // Private keys of API nodes: the engine object made for the node, and a material node's shader node.
    static constexpr HalvexSG::PropertyKey KEY_ENGINE_OBJECT = 0xFFFFEFFFu;
    // The context's display gamma.
    static constexpr HalvexSG::PropertyKey KEY_DISPLAY_GAMMA = 292;
    static constexpr HalvexSG::PropertyKey KEY_SHADER_NODE = 0xFFFFEFFAu;
    // Public material-node type of a material node.
    static constexpr HalvexSG::PropertyKey KEY_MATERIAL_NODE_TYPE = 0x1101u;

    Renderer();
    ~Renderer() override;
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    std::int32_t CreateContext(ApiNode* context) override;
    void Render() override;
    void ImageGetData(ApiNode* image, void* data) override;
    void RenderTile(std::uint32_t xmin, std::uint32_t xmax, std::uint32_t ymin, std::uint32_t ymax) override;
    void ClearMemory() override;
    void FrameBufferClear(ApiNode* frameBuffer) override;
    void FrameBufferSaveToFile(ApiNode* frameBuffer, const char* path) override;
    void FrameBufferGetData(ApiNode* frameBuffer, void* data) override;
    void ResolveFrameBuffer(ApiNode* source, ApiNode* destination, bool noDisplayGamma) override;
    void ResolveComposite(ApiNode* composite, ApiNode* frameBuffer) override;
    void GetRenderStatistics(void* statistics) override;
    std::size_t GetObjectInfoSize(ApiNode* object, std::uint32_t key) override;
    std::size_t GetContextInfoSize(std::uint32_t key) override;
    void GetObjectInfo(ApiNode* object, std::uint32_t key, void* data) override;
    void GetContextInfo(std::uint32_t key, void* data) override;
    std::uint32_t MaterialNodeGetInputUint(ApiNode* materialNode, std::uint32_t input) override;
    VelkorLumetra::float3 MaterialNodeGetInputFloat4(ApiNode* materialNode, std::uint32_t input) override;
    void SceneGetAABB(float* box) override;
    std::int32_t MaterialSystemGetSize() override;
    void ShapeAutoAdaptSubdivisionFactor(ApiNode* shape, ApiNode* camera, ApiNode* frameBuffer,
                                         std::int32_t factor) override;
    void SetAOVindexLookup(std::int32_t key, const float& x, const float& y, const float& z, const float& w) override;
    void AbortRender() override;
    std::int32_t MaterialNodeBake(ApiNode* materialNode, std::uint32_t a1, std::uint32_t a2, std::int32_t a3,
                                  std::int32_t a4, std::int32_t a5, std::int32_t a6, std::int32_t a7,
                                  std::int32_t a8, void* output) override;

    // Scene-graph events.
    void OnNodeCreate(ApiNode* node);
    void OnNodeDelete(ApiNode* node);
    // A material node's input changed: mirrored in its shader node (enumerations, the constant
    // colour, links, the texture or data buffer it holds).
    void OnMaterialNodePropertyChanged(ApiNode* node, const unsigned& key, void* value);
    // Releases every material description recorded for the shape and forgets them.
    void ReleaseMaterialDescs(ApiNode* shapeNode);
    // A shape's material keys: the shape material, the material id and the per-face materials
    // mirrored in the shape's material descriptions.
    void OnShapePropertyChanged(ApiNode* node, unsigned key, void* value);
    // The camera's position, the point it looks at (with the focus distance) and its up vector.
    void onCameraPlacementChanged(ApiNode* camera, unsigned key);

    // Voxel of a grid index entry.
    struct GridVoxel
    {
        std::int32_t x, y, z;
    };
    // Voxel coordinates of the index entries of a grid of nx x ny x nz voxels: 64-bit linear
    // indices (I_U64, I_S64) or three 32-bit coordinates (XYZ_U32, XYZ_S32) per entry. Refused with
    // VLM_ERROR_INVALID_PARAMETER: an unknown topology ("OnNodeCreate Grid bad indicesTopology"), a
    // size beyond 32-bit coordinates, more entries than float values in valueBytes, a voxel outside
    // the grid or a negative signed index.
    static std::vector<GridVoxel> GridVoxelCoordinates(std::uint64_t nx, std::uint64_t ny, std::uint64_t nz,
                                                       const void* indices, std::uint64_t count,
                                                       std::uint32_t topology, std::uint64_t valueBytes,
                                                       ApiNode* context);
    // Public component type of a frame buffer over a display texture of the internal format: four
    // half floats or four 32-bit floats; any other format VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT.
    static std::uint32_t GlTextureComponentType(std::int32_t internalFormat, ApiNode* context);
    // Second-channel texture coordinates of a mesh need the first channel with the same count and
    // index stride; otherwise VLM_ERROR_INVALID_PARAMETER "Orvell: Can't create Mesh Orvell object".
    static void CheckMeshTexcoordChannels(ApiNode* mesh, ApiNode* context);
    void OnPropertyChanged(ApiNode* node, const unsigned& key, void* value);
    // Lens of a camera node (focal length, f-stop, sensor size) sent to its engine camera as
    // "fov", "lensr" and "sensorsize".
    void OnCameraPropertyChanged(ApiNode* camera);

    // Translation, rotation (axis and angle) and scale of a public 4x4 transform as the engine
    // takes them; a matrix whose element 15 is 0 is refused with VLM_ERROR_INVALID_PARAMETER and
    // the given message. With 'whole' (shapes and volumes, which take a local rotation), a
    // transform whose axes are not at right angles (a shear, a scale across turned axes) is split
    // whole instead: a local rotation (a quaternion), then the scale and the rotation; otherwise
    // the local rotation is the identity.
    struct Placement
    {
        float translation[3];
        float axis[3];
        float angle;
        float scale[3];
        float localQuaternion[4];
    };
    static Placement SplitTransform(const VelkorLumetra::matrix& transform, const char* singularMessage,
                                    ApiNode* context, bool whole = false);

    // Nothing for code 0; otherwise throws HxException(file, line, ToStatus(code), message, node)
    // with the message "<contextText> ////" followed by " ORVELLERROR: <engineMessage>" when the
    // engine left a text.
    static void CheckEngineError(const char* file, int line, int code, const char* engineMessage,
                                 const std::string& contextText, ApiNode* node);
    // Engine error code -> public status, always one the public header defines.
    static std::int32_t ToStatus(int code);

    // Value converters: public value -> engine value. A value without a counterpart throws
    // HxException (VLM_ERROR_INTERNAL_ERROR "invalid VLM value", or as noted) naming the node.
    static std::uint32_t ToDeviceMask(std::uint32_t creationFlags);
    // 0 for four 32-bit floats, 1 for four half floats; other formats VLM_ERROR_UNSUPPORTED_IMAGE_FORMAT.
    static std::uint32_t ToFrameBufferFormat(const _vlm_image_format& format, ApiNode* node);
    static std::uint32_t ToRenderStage(std::int32_t mode, ApiNode* node);
    static std::uint32_t ToColorSpace(std::int32_t value, ApiNode* node);
    static std::uint32_t ToCompositeType(std::int32_t value, ApiNode* node);
    static std::uint32_t ToContextImageFilter(std::int32_t value, ApiNode* node);
    static std::uint32_t ToShaderNodeType(std::int32_t type, ApiNode* node);
    static std::uint32_t ToPostEffectType(std::int32_t value, ApiNode* node);
    static std::uint32_t ToToneMapType(std::int32_t value, ApiNode* node);
    // Writes "sobol", "random" or "cmj" (with its terminator) into text; a refusal leaves it.
    static void GetSamplerType(std::int32_t value, ApiNode* node, char* text);

    // The renderer's own translators; their refusals name the context node.
    std::uint32_t GetAovKey(std::int32_t aov) const;
    std::uint32_t GetArithmeticOp(std::int32_t op) const;
    std::uint32_t GetPublicArithmeticOp(std::int32_t op) const;
    std::uint32_t GetLookupValue(std::int32_t value) const;
    std::uint32_t GetPublicLookupValue(std::int32_t value) const;
    std::uint32_t GetSubdivBoundary(std::int32_t value) const;
    std::uint32_t GetImageFilterType(std::int32_t value) const;
    std::uint32_t GetImageWrapType(std::int32_t value) const;
    std::uint32_t GetUvType(std::int32_t value) const;
    std::uint32_t GetPublicUvType(std::int32_t value) const;
    // Engine input slot of a public material-node input; NO_INPUT_SLOT when the table has none.
    static std::uint32_t GetInputSlot(std::uint32_t type, std::uint32_t key);

    // The engine object (key KEY_ENGINE_OBJECT) or shader node (KEY_SHADER_NODE) of an API node;
    // null when the node has none.
    static Orvell::Node* FindEngineObject(const ApiNode* node);
    static gm::ShaderNodeBase* FindShaderNode(const ApiNode* node);
    // The emissive closure of a surface shader's graph, or null (also for a null shader).
    static gm::ShaderNodeBase* EmissiveClosureOf(gm::ShaderNodeBase* shader);

    // Device mask of a device-name key (295 to 311) or driver key (349 to 364); with the
    // engine-internal creation flag 0x80000 bit 31 is added.
    static std::uint32_t DeviceMaskOfKey(std::uint32_t key, std::uint32_t creationFlags);
    // Device-name text of keys 295 to 311 (the board name for devices of the engine maker when it
    // has one) and driver-version text of keys 349 to 364; other keys leave the text as it was.
    void GetDeviceName(std::uint32_t key, std::string& text) const;
    void GetDeviceInfo(std::uint32_t key, std::string& text) const;

    // A colour component as a byte: the integer part of value x 255, clamped to 0..255.
    static std::uint8_t ToByte(float value);

    // State, for the engine's own use and its tests.
    Api* getApi() const { return m_api.get(); }
    RenderContextNode* getRenderContext() const { return m_nodeRenderContext; }
    ApiNode* getContextNode() const { return m_nodeContext; }
    std::uint32_t getCreationFlags() const { return m_creationFlags; }
    bool isListed(ApiNode* node) const { return m_listedNodes.count(node) != 0; }
    // The material descriptions kept for a shape (the first bound to it), or null.
    const std::list<gm::GraphMaterialDesc*>* materialDescsOf(ApiNode* shape) const
    {
        const auto it = m_materialDescs.find(shape);
        return it != m_materialDescs.end() ? &it->second : nullptr;
    }
    Orvell::Node* defaultShader() const { return m_defaultShader; }

private:
    [[noreturn]] void notImplemented(const char* operation) const;
    // Pixels [0, width) x [0, height) of the node's engine frame buffer as four floats each.
    void readFrameBufferPixels(ApiNode* frameBuffer, std::uint32_t width, std::uint32_t height, float4* out) const;
    // Writes the format and size of a frame buffer's display texture (name 4870, level 4869) into
    // the node (4865, 4866); a texture the display layer does not know, or of a format other than
    // four half or 32-bit floats, is refused.
    void describeDisplayTexture(ApiNode* frameBuffer);
    // Refuses creation data the engine object of the node cannot be made from.
    void checkCreationData(ApiNode* node);
    // Makes the engine object of a new node of the kinds the engine has (scene, camera, frame
    // buffer, mesh, instance, lights, and through createResourceObject images, buffers,
    // environment and sky lights, post effects and curves) and records it under KEY_ENGINE_OBJECT.
    void createEngineObject(ApiNode* node);
    // Lets go of the engine object recorded for a deleted node.
    void deleteEngineObject(ApiNode* node);
    // The frame buffer of the context's colour AOV; refused when there is none.
    ApiNode* colourFrameBuffer() const;
    // The current scene's engine environment light follows the light last attached to the scene,
    // or none while any environment or sky light of the scene has portals. Refuses a current
    // scene without a camera.
    void updateSceneEnvLight();
    // Context settings that reach the render context: the current scene, the AOV frame buffers
    // and the list of post effects.
    void onContextPropertyChanged(ApiNode* context, unsigned key, void* value);
    // The engine post effect of a new post-effect node (null for a kind the engine lacks), and its
    // release when the node goes.
    void createPostEffectObject(ApiNode* node);
    void deletePostEffectObject(ApiNode* node, Orvell::Node* effect);
    // Releases the engine effects of post-effect nodes still in the graph when the renderer goes.
    void releaseRemainingPostEffects(const HalvexSG::SceneGraph& graph) noexcept;
    // An effect attached to the context's list joins the render context's chain; a detached one
    // leaves it.
    void onPostEffectListChanged(void* value);
    // Scene lists of shapes and lights and the scene camera, mirrored in the engine scene.
    void onScenePropertyChanged(ApiNode* scene, unsigned key, void* value);
    // A new material description on the default material, listed for the shape; the first one
    // made for a shape is bound to its engine shape.
    gm::GraphMaterialDesc* getMaterialDesc(ApiNode* shapeNode);
    // Takes a deleted shape, light, volume or curve out of every listed scene's list of its kind,
    // announcing each removal to the scene.
    void detachFromScenes(ApiNode* node, HalvexSG::PropertyKey listKey);
    // Clears engine references to the node's engine object held by other engine objects.
    void forgetEngineReferences(ApiNode* node);
    // Deletes the nodes the library made on behalf of a material node.
    void deleteOwnedNodes(ApiNode* materialNode);
    // The engine's graph material system, or null.
    GraphMaterialSystem* graphMaterialSystem() const;
    // The shader node of a new material node (key KEY_SHADER_NODE), registered with the material system.
    void createShaderNodeFor(ApiNode* node);
    // Gives back the resource a material node's shader node held: a texture to the texture system,
    // a data buffer to the data-buffer manager.
    void releaseResource(std::uint32_t materialType, std::uint64_t resource);
    // Clears and gives back a deleted material node's resource, unregisters and releases its shader node.
    void deleteShaderNodeOf(ApiNode* node);
    // Notes that a description of the shape takes the shader as its surface or volume shader, and
    // the shader's emissive closure with it, so that deleting either shader node visits only the
    // shapes noted for it (a note may outlive the use; the visit looks at the descriptions).
    void noteShaderWorn(ApiNode* shapeNode, gm::ShaderNodeBase* shader);
    // Writes the engine's render defaults on the render context.
    void setRenderDefaults(std::int32_t samplerType);

    // Engine objects of images, data buffers, environment and sky lights, post effects and curves;
    // false for kinds it does not make. Kinds the engine has no class for (composites, LUTs) keep
    // what the library stored and get a null engine object.
    bool createResourceObject(ApiNode* node);
    // Lets go of the engine object of those kinds; false for other kinds.
    bool deleteResourceObject(ApiNode* node, Orvell::Node* object);
    // Light keys of the six light kinds: placement, power, shape, image, profile and portals.
    void onLightPropertyChanged(ApiNode* light, unsigned key, void* value);
    // A portal shape given to (or taken from) an environment or sky light.
    void onPortalChanged(Orvell::Node* engineLight, void* change);
    // The environment image of an environment light, registered with the texture system.
    void setEnvironmentImage(ApiNode* light, Orvell::Node* engineLight);
    // The profile of a profile light from a file or from profile text.
    void setLightProfile(ApiNode* light, Orvell::Node* engineLight);
    // Heterogeneous volume keys, and the names of buffers, LUTs and grids.
    void onVolumePropertyChanged(ApiNode* volume, unsigned key);
    // Engine objects of heterogeneous volumes and grids (a grid with its voxels); false for other
    // kinds. The release clears every material's link to a volume first.
    bool createVolumeObject(ApiNode* node);
    void releaseVolumeObject(ApiNode* node, Orvell::Node* object);
    void onDataNodePropertyChanged(ApiNode* node, unsigned key);
    // Image sampling keys, and the name of a frame buffer.
    void onImagePropertyChanged(ApiNode* image, unsigned key);
    // Camera keys other than the lens and the placement.
    void onCameraSettingChanged(ApiNode* camera, unsigned key);
    // Scene keys of the background image, environment overrides, volumes, curves and the name.
    void onSceneSettingChanged(ApiNode* scene, Orvell::Node* engineScene, unsigned key, void* value);
    // Lets go of the scene's background texture (when it has one): the scene stops observing it,
    // drops its own reference and its registration in the texture system.
    void releaseBackgroundImage(Orvell::Node* engineScene);
    // Context settings sent to the render context.
    void onContextSettingChanged(ApiNode* context, unsigned key, void* value);
    // Shape keys other than the material keys: placement, motion, subdivision, visibility, groups.
    void onShapeSettingChanged(ApiNode* shape, unsigned key);
    // The rendering origin of the context (RenderOrigin.h) for the current scene's camera and
    // bounds; when it moves, every placement, light position and the camera are sent again
    // relative to it, and the engine learns it ("renderorigin"), which shading and the position
    // AOV add back to the positions they read. (A user texture needs no exception: its code sees
    // only its inputs, which the lookups give in world or object space, and the texture
    // coordinates.)
    void updateRenderOrigin();
    // The centre the points an object places were rebased about: a mesh's or a curve's own, an
    // instance's base's; the world's origin for other objects.
    RenderPoint dataCentre(const ApiNode* node) const;
    // Records the centre a shape's points were rebased about (dataCentre) and tells the engine
    // (the shape parameter "datacentre"), whose lookups in the object's space add it back.
    void keepDataCentre(ApiNode* node, ShapeBase* shape, const RenderPoint& centre);
    // The translation the engine places an object at: t (the translation of m, its transform)
    // plus m's linear part applied to the object's data centre, less the rendering origin; in
    // double, rounded once.
    void renderedTranslation(const ApiNode* node, const VelkorLumetra::matrix& m, const float t[3],
                             float out[3]) const;
    // Sends the node's placement (shapes, volumes, positioned lights, the camera) to its engine
    // object as rendered; nothing for other kinds.
    void sendRenderedPlacement(ApiNode* node);
    // Whether the node's engine object is placed otherwise than its node says: a rendering origin
    // other than the world's, or data rebased about a centre.
    bool placedApart(const ApiNode* node) const;
    // A point given in world space relative to the rendering origin.
    void renderedPoint(double x, double y, double z, float out[3]) const;
    // A mesh's engine object from its node's data, the vertices rebased about their centre
    // (rebaseCentre) when modelled far from their own origin and each of them less it is exact in
    // float; the centre is recorded.
    ShapeBase* createMeshObject(ApiNode* node);
    // Post-effect keys.
    void onPostEffectPropertyChanged(ApiNode* effect, unsigned key);
    // Composite inputs, checked by the composite's kind and passed to its engine node.
    void onCompositePropertyChanged(ApiNode* composite, unsigned key);
    // The engine composite node of a composite, or the LUT of a LUT node (true), read from its
    // file or text by the context's compositor; false for other kinds.
    bool createCompositeObject(ApiNode* node);
    // No composite node may lead to the engine object (a composite node, LUT or frame buffer)
    // any more.
    void forgetCompositeReferences(Orvell::Node* object);
    // Composite and LUT nodes still in the graph give back their engine objects, then the
    // compositor goes.
    void releaseRemainingComposites(const HalvexSG::SceneGraph& graph) noexcept;

    std::uint32_t m_creationFlags = 0;
    std::shared_ptr<Api> m_api;
    ApiNode* m_nodeContext = nullptr;
    RenderContextNode* m_nodeRenderContext = nullptr;
    Orvell::Node* m_defaultShader = nullptr;
    FrameBufferBase* m_fb1 = nullptr;
    FrameBufferBase* m_fb2 = nullptr;
    std::uint32_t m_fbSize[2] = {0, 0};
    Compositor* m_compositor = nullptr;
    std::map<ApiNode*, ApiNode*> m_sceneEnvLights;
    // The rendering origin every position sent to the engine is taken relative to, and the
    // centres meshes' vertices and curves' control points were rebased about.
    RenderPoint m_renderOrigin = {0.0, 0.0, 0.0};
    std::unordered_map<const ApiNode*, RenderPoint> m_dataCentres;
    std::unordered_set<ApiNode*> m_listedNodes;
    // The listed nodes of the kinds a deletion looks through, so that it visits those instead of
    // every node: scenes (their member lists), post effects (their frame buffers), composites (their
    // inputs) and the material nodes that take a texture or data buffer (their resources).
    std::unordered_set<ApiNode*> m_listedScenes;
    std::unordered_set<ApiNode*> m_listedPostEffects;
    std::unordered_set<ApiNode*> m_listedComposites;
    std::unordered_set<ApiNode*> m_listedResourceNodes;
    // The set of those above the node belongs in, or null.
    std::unordered_set<ApiNode*>* kindListOf(ApiNode* node);
    // Shader node -> the shapes whose descriptions may use it, and back (noteShaderWorn).
    std::unordered_map<const gm::ShaderNodeBase*, std::unordered_set<ApiNode*>> m_shapesWearing;
    std::unordered_map<ApiNode*, std::unordered_set<const gm::ShaderNodeBase*>> m_shadersWornBy;
    std::unordered_map<ApiNode*, std::list<gm::GraphMaterialDesc*>> m_materialDescs;

    // The graph the listeners are registered with, held weakly: the listeners are removed when
    // the renderer goes, while the graph still exists.
    std::weak_ptr<HalvexSG::SceneGraph> m_graph;
    std::vector<HalvexSG::CallbackId> m_callbacks;
};

// What the plug-in's two exports do: a new renderer on the general heap (null when the heap
// refuses), and its destruction (nothing for null).
HxRenderer* createRenderer();
void deleteRenderer(HxRenderer* renderer);
}  // namespace Orvell
