#pragma once
// The engine interface's object functions: creating engine objects, setting and reading their
// parameters by name, linking them to one another, attaching them to scenes and reading frame
// buffers back. Unless a line says otherwise every function follows the entry convention of the
// engine interface (Api.h: the last error is cleared first, an engine exception becomes the last
// error and the failure value is returned).
//
// Objects are passed as engine nodes; the node type decides what a function does with them. New
// objects have reference count 0 and belong to the caller.

#include <orvell/orvell/Api.h>

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Array.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class WorldBase;
class WorldFactoryBase;
class Camera;
class DataBuffer;
class FrameBufferBase;
class LightBase;
class Node;
class PostEffectBase;
class ShapeBase;
class Scene;
class TextureBase;
class DefaultTextureSystem;
class MaterialSystemBase;
class RenderContextNode;

// ---- Creation ----------------------------------------------------------------------------------

// A camera with its defaults, named.
Camera* CreateCamera(Api* api, const char* name);
// A light of the kind (0 point, 1 spot, 2 directional, 6 goniophotometric) with its defaults,
// named; null with code 0 for any other kind.
LightBase* CreateLight(Api* api, const char* name, s32 kind);
// An image-based environment light and a sky light with their defaults, named.
LightBase* CreateEnvLight(Api* api, const char* name);
LightBase* CreateSkyLight(Api* api, const char* name);
// A post effect of the kind (1 down-sampler, 2 sample normalisation, 4 gamma correction,
// 6 shadow-catcher normalisation) with its defaults; not named and not attached. Kinds beyond 7
// give null with code 0; tone mapping (0 and 5), colour space (3) and bloom (7) are not part of
// the engine yet and give null with code 5.
PostEffectBase* CreatePostEffect(Api* api, const char* name, s32 kind);
// A data buffer holding a copy of count elements of `channels` four-byte channels, registered
// with the engine's data-buffer manager (which takes no reference). The byte count is formed in
// checked 64-bit arithmetic. Refused with code 1: a negative count, zero or negative channels, an
// unknown element type, a byte count that does not fit; with code 14: null data for a non-empty
// buffer. The name is not applied.
DataBuffer* CreateDataBuffer(Api* api, const char* name, const void* data, s32 count, s32 elementType,
                             s32 channels);

// A polygon mesh from client arrays. Vertex-like arrays hold 32-bit floats per element and are read
// through byte strides (offsets formed in 64 bits); index arrays hold one 32-bit index per face corner,
// read through their own byte strides; faceSizes holds 3 or 4 per face. vtxPtr, vtxIdx and
// nVtxPerFace are required (code 14); any other null array switches its part off. A corner count
// other than 3 or 4, an index outside its array or a negative count fails with code 4. uvDim (1 to
// 3) is the number of floats of a texture coordinate; the second set uses the first set's count and
// stride. The mesh has one material entry, null.
ShapeBase* CreateMesh(Api* api, const char* name, const float* vtxPtr, s32 nVtx, s32 vtxStride, const float* nPtr,
                      s32 nN, s32 nStride, const float* uvPtr, s32 nUv, s32 uvStride, const s32* vtxIdx,
                      s32 vtxIdxStride, const s32* nIdx, s32 nIdxStride, const s32* uvIdx, s32 uvIdxStride,
                      const s32* uv1Idx, s32 uv1IdxStride, const s32* nVtxPerFace, s32 nFaces, const float* uv1Ptr,
                      s32 uvDim);
// A one-face quad or triangle of the corners (three floats each), with its face normal.
ShapeBase* CreateQuad(Api* api, const char* name, const float* p0, const float* p1, const float* p2, const float* p3);
ShapeBase* CreateTriangle(Api* api, const char* name, const float* p0, const float* p1, const float* p2);
// The first shape a mesh file makes, named, read by the first registered mesh reader whose
// extension occurs in the path (the path is opened as given; no search prefix is tried). The
// reader's status becomes the last error: 1 when no reader takes the file ("no mesh reader for
// this file"), 3 when it cannot be opened ("mesh file could not be opened"), 0 when read. Null
// when the file makes no shape or its first shape has no faces. The scale goes to the reader.
ShapeBase* CreateMeshFromFile(Api* api, const char* name, const char* path, float scale);
// Reads every shape of a mesh file and attaches it to the current render context's current
// scene. With a target size above 0 the shapes are moved and scaled together so that their box is
// centred at the origin with its largest extent equal to the size. The reader's status becomes
// the last error (as above); code 1 ("no current scene") without a current scene, and then nothing
// is read. The pointer argument is not used.
void ImportMeshFile(Api* api, void* unused, const char* path, float targetSize);
// A curve shape: nControlPoints points (x, y, z floats) read through a byte stride; nSegments
// segments of four consecutive 32-bit control-point indices; per curve its segment count, its
// radius and optionally its (u, v). Required: the points, the indices, the radii and, for curves,
// the segment counts (code 14). Indices outside the points, negative counts and curves needing
// more segments than given fail with code 4.
ShapeBase* CreateCurve(Api* api, const char* name, const float* vtxPtr, s32 nControlPoints, s32 vtxStride,
                       const s32* cpIdx, s32 nSegments, s32 nCurves, const s32* segmentsPerCurve, const float* radius,
                       const float* uvs);
// An instance of a shape, named; null with code 0 unless the base is a shape.
ShapeBase* CreateInstance(Api* api, const char* name, Node* base);
// The shape's own copy, named; null with code 0 for a null or non-shape argument or a shape that
// makes no copy.
ShapeBase* CloneShape(Api* api, const char* name, Node* shape);

// A scene with the engine's systems, data-buffer manager and worker pool, added to the render
// context as its current scene (the context holds one reference, the caller the creation one).
// Code 1 unless renderContext is a render context.
Scene* CreateScene(Api* api, const char* name, Node* renderContext);

// Textures from texels (width x height texels of 1 to 4 channels, row after row): 8-bit texels
// take the 8-bit low-dynamic-range format (or 8-bit RGBA), floats the high-dynamic-range format,
// halves RGBA16F. Code 1 when the texture could not be made. Not registered with the texture system.
TextureBase* CreateTextureU8(Api* api, const char* name, const u8* texels, s32 width, s32 height, s32 channels);
TextureBase* CreateTextureF32(Api* api, const char* name, const float* texels, s32 width, s32 height, s32 channels);
TextureBase* CreateTextureF16(Api* api, const char* name, const half* texels, s32 width, s32 height, s32 channels);
// A texture read from an image file found through the search paths (code 3 when none finds it,
// code 6 when no reader reads it). ".ies", ".hdr", ".exr" and ".tif" files take the
// high-dynamic-range format, others the low-dynamic-range one.
TextureBase* CreateTextureFromFile(Api* api, const char* name, const char* path, s32 width, s32 height,
                                   s32 channels);
// A four-float texture of an IES profile text (code 6 when it does not read).
TextureBase* CreateIesTexture(Api* api, const char* name, const char* profile, s32 width, s32 height);

// Materials through the engine's material system (null, code 0, without one or when the system
// makes none). Material arguments must be materials or descriptions (code 15).
Node* CreateMaterial(Api* api, const char* name, u32 type);
Node* CreateEmptyMaterial(Api* api, const char* name);
// The weight must be a texture (code 1).
Node* CreateBlendMaterial(Api* api, const char* name, Node* base, Node* top, Node* weight);
Node* CreateLayeredMaterial(Api* api, const char* name, Node* base, Node* top, float value);
Node* CreateLayeredMaterialEx(Api* api, const char* name, Node* base, Node* top, float value0, float value1);
Node* CreateSingleLayerMaterial(Api* api, const char* name, Node* base);
// The weight is clamped to [0, 1].
Node* CreateMixMaterial(Api* api, const char* name, Node* base, Node* top, float weight);
// A shader node of the type, or null (code 0) for a type without a creation function.
Node* CreateShaderNode(Api* api, s32 type);

// The engine's systems. Not guarded.
MaterialSystemBase* getMaterialSystem(Api* api);
DefaultTextureSystem* getTextureSystem(Api* api);
// The box of the current render context's current scene: minimum x, y, z, then maximum x, y, z.
// Code 1 (nothing written) without a current scene.
void getSceneAabb(Api* api, float* out);
// Raises the abort flag of the current scene of the current render context, which render loops
// and bakes poll; code 1 without a current render context, nothing without a current scene.
void abortRender(Api* api);
// Bakes the material node over the unit square of texture coordinates into width x height pixels
// of channels (1 or 4) x bytesPerChannel (1 or 4) bytes, samplesPerAxis^2 subsamples a pixel, on
// the engine's bake pool (made by the first bake with at least one worker). Code 11 for another
// pixel layout or a scene without the graph material system.
void bakeMaterial(Api* api, Node* node, Node* scene, s32 threads, u32 width, u32 height, s32 channels,
                  s32 bytesPerChannel, u32 samplesPerAxis, bool flipU, bool flipV, void* output);
// The material system lets go of its materials and the texture system of every texture. Not guarded.
void clearMemory(Api* api);

// ---- Parameters by name ------------------------------------------------------------------------

// Four floats by name. Names are compared lower-cased and may have at most 127 characters (code 4
// otherwise). A null object does nothing.
void set4f(Api* api, Node* object, const char* name, float x, float y, float z, float w);
// set4f with (x, 0, 0, 0).
void set1f(Api* api, Node* object, const char* name, float x);
// One unsigned value by name (names as for set4f). A null object does nothing.
void set1u(Api* api, Node* object, const char* name, u32 value);
// A text by name, the name compared as given: "name" renames any object. Code 1 for a null object.
void setString(Api* api, Node* object, const char* name, const char* text);

// Reads up to four floats by name into out (room for four); returns how many were written (0, 1, 2
// or 4). Names as for set4f. Code 14 for a null object.
s32 get4f(Api* api, Node* object, const char* name, float* out);
// One unsigned value by name, the name compared as given; "type" answers the node type of any
// object. Code 1 and 0 for a null object.
u32 get1u(Api* api, Node* object, const char* name);
// A linked node by name (borrowed), the name compared as given. Code 1 and null for a null object.
Node* getNode(Api* api, Node* object, const char* name);

// ---- Links between objects ---------------------------------------------------------------------

// A node-valued parameter (name lower-cased). Scenes: "envlight", "envlight.spec.refl",
// "envlight.spec.refr", "envlight.transp" and "background" take an image-based or sky light or
// null; "backgroundplane" a texture or null. Post effects: "in" and "out" take a frame buffer.
// Code 1 for a null object.
void setNode(Api* api, Node* object, const char* name, Node* node);
// Shapes: the material (a description as it is, a shader node wrapped into one; any other object
// clears it); code 1 for a null material. Goniophotometric lights: a texture becomes the profile.
// Render contexts: a shader node joins the graph material system, a post effect is attached.
// Code 1 for a null object.
void setMaterial(Api* api, Node* object, Node* material);
// The material on each listed face of the shape; code 1 for a null shape or material, code 4 for
// a face index outside the shape (no face changes then).
void setMaterialFaces(Api* api, Node* shape, Node* material, const u32* faces, u32 count);
// Shader nodes (code 1 for a missing node or input or a node that is not a shader node; code 4
// when the node refuses the connection). A texture input feeds an image-texture node.
void setShaderInput(Node* node, s32 index, Node* input);
// The lookup kind of an input-lookup node, the operation of an arithmetic node, the uv kind of a
// procedural uv node; other nodes are unchanged.
void setShaderNode1u(Node* node, s32 value);
// The value of a constant node; other nodes are unchanged.
void setShaderNode4f(Node* node, float x, float y, float z, float w);
// An input by name: "surface" and "volume" of a material description, "node" of an image-texture
// (a texture) or buffer-sampler (a data buffer) node, otherwise one of the node type's input names.
void setShaderNodeInput(Node* node, const char* name, Node* input);
// Every refraction closure of the graph material system takes a zero constant on input 3; the
// constant is made once and listed by the material system. Not guarded.
void clearRefractionInput(Api* api);
// The first of the six names (null entries skipped) equal to name, or 0xFFFFFFFF. Not guarded.
u32 findMaterialInputIndex(const char* const* names, const char* name);

// True when the names are equal and, for a present node, its type is the expected one. Not guarded.
bool matchNodeParameter(Node* node, const char* name, s32 expectedType, const char* parameterName);

// ---- Scenes and ownership ----------------------------------------------------------------------

// Attaches the object to the scene, then tells what depends on it that it changed. Code 1 unless
// the scene is a scene and the object is present.
void sceneAttach(Api* api, Node* scene, Node* object);
// Tells what depends on the object that it changed, then detaches it. Checks as sceneAttach.
void sceneDetach(Api* api, Node* scene, Node* object);
// Ends the caller's hold of the object; materials and material descriptions are left to their
// material system. A null object does nothing.
void releaseObject(Node* object);
// Clears a frame buffer; other objects are left alone with code 0.
void frameBufferClear(Api* api, Node* object);

// The render context's current scene and render options as a scene record stream, in a block
// allocated with malloc that the caller frees (freeData). Code 1 and null unless the object is a
// render context with a current scene; size is written only on success.
void* serializeContext(Api* api, Node* renderContext, u64* size);
// Reads a scene record stream into the current render context's current scene and its options
// record into the given render context. Code 1 unless the object is a render context and there is
// a current render context with a current scene; code 14 for null data. The size bounds every
// read: a stream that is damaged, ends early or mixes versions changes nothing and leaves the
// reader's error code (4 or 5).
void deserializeContext(Api* api, Node* renderContext, const void* data, u64 size);
// Reads the whole file and deserialises it. An empty or unreadable file is only logged ("The file
// %s was empty\n"). Not guarded.
void loadContextFromFile(Api* api, const char* path, Node* renderContext);

// ---- The current render context -----------------------------------------------------------------
// (setCurrent and CreateRenderContext are in rendercontext/RenderContextApi.h.)

// A 64-bit value by name: "version" on a render context goes to every compute device of the engine.
void set1ul(Api* api, Node* object, const char* name, u64 value);
// AOV slot 0..31 of the current render context holds the frame buffer (any other object clears
// it; no reference is taken). Code 1 without a current render context or for an index outside.
void setAov(Api* api, s32 index, Node* frameBuffer);
// Flags of markDirty: what the scenes bring up to date.
constexpr u32 DIRTY_LIGHTS = 1;
constexpr u32 DIRTY_MATERIALS = 8;
constexpr u32 DIRTY_TEXTURES = 32;
// Every scene of the current render context updates with the flags. Not guarded.
void markDirty(Api* api, u32 flags);
// Attaches a frame buffer, scene or post effect to the current render context (code 1 without one).
void attachToContext(Api* api, Node* object);
// For node type 11 every post effect of the context gives back its reference and leaves the list;
// other types do nothing. Code 1 unless renderContext is a render context.
void detachAllFromContext(Api* api, Node* renderContext, s32 nodeType);
// Ends an object held by the current render context (frame buffers, scenes, post effects);
// other objects are left alone. Code 1 without a current render context.
void deleteObject(Api* api, Node* object);
// Compiles the current render context; its status becomes the last error (code 1 without one).
void compile(Api* api);
// A four-float frame buffer on the first device over the display texture, named and held by the
// current render context. Code 11 without compute devices (logged), code 1 when the texture cannot
// be shared (logged) or without a current render context.
FrameBufferBase* CreateFrameBufferFromGLTexture(Api* api, const char* name, u32 texture);
// A frame buffer of format 0 (float4), 1 (half4) or 2 (8-bit) on the engine's first device, or in
// host memory without devices, named and held by the current render context alone. Code 1 without
// a current render context, code 4 for another format.
FrameBufferBase* CreateFrameBuffer(Api* api, const char* name, s32 format);
// The current render context renders through the factory (one reference taken); without a
// current render context or factory nothing happens. Not guarded.
void setWorldFactory(Api* api, WorldFactoryBase* factory);
// The worlds of the current scene set. Not guarded: code 14 without a current render context.
Array<WorldBase*>& getCurrentWorlds(Api* api);
// The share of the frame that device index renders: 0 without worlds. Not guarded.
float getDeviceWorkShare(Api* api, s32 deviceIndex);

// ---- Render, resolve, normalise ------------------------------------------------------------------

// Renders [xmin, xmax) x [ymin, ymax) of the current scene into the frame buffer. Code 1 without a
// current render context or frame buffer; the render's status (17 after an abort request, which
// is then cleared) otherwise.
void renderTile(Api* api, s32 xmin, s32 xmax, s32 ymin, s32 ymax, Node* frameBuffer);
// Runs the current render context's post effects from src to dst (AOV key 11: the shadow-catcher
// normalisation only). Code 1 for missing or non-frame-buffer arguments, frame buffers of different
// sizes or no current render context; code 4 when an effect of the chain lacks its input or output.
void resolve(Api* api, Node* src, Node* dst, s32 aov);
// Sample normalisation only (AOV key 11: shadow-catcher normalisation).
void normalize(Api* api, Node* src, Node* dst, s32 aov);
void normalizeSamples(Node* src, Node* dst, Api* api, s32 aov);
void normalizeShadowCatcher(Node* src, Node* dst, Api* api, s32 aov);

// ---- Read-back and memory ----------------------------------------------------------------------

// Pixels [x0, x1) x [y0, y1) of a frame buffer as float4; other objects: nothing, code 0.
void readFrameBuffer(Api* api, Node* object, s32 x0, s32 x1, s32 y0, s32 y1, float4* out);
// The native handle of a frame buffer's pixels, 0 for any other object. Not guarded.
u64 getFrameBufferHandle(Api* api, Node* object);
// Returns a block the engine handed out to the C heap; null is ignored.
void freeData(Api* api, void* block);
}  // namespace Orvell
