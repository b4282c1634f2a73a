#pragma once
// The engine interface: the engine handle and the free functions that start the engine, pick its
// compute devices and answer information, statistics and process-wide options.
//
// Every function marked "guarded" clears the process-wide last-error record on entry, runs inside a
// handler for Orvell::Exception and, when one is caught, keeps its code as the last error and returns
// its failure value (null, 0, the empty text or nothing). The record is read with getLastError and
// getLastErrorMessage right after the call.

#include <orvellcommon/base/Error.h>
#include <orvellcommon/base/Types.h>
#include <orvellcommon/base/memory/Allocator.h>

namespace cmx
{
struct Device;
}

namespace Orvell
{
class ApiImpl;
class Node;
class MaterialSystemBase;
class DataBufferManager;
class RenderContextNode;
class Scene;

// Device mask bits: bits 0..29 name OpenCL GPUs by index, DEVICE_CPU the CPU path.
enum : u32
{
    DEVICE_CPU = 0x40000000u,
    DEVICE_ALL_GPUS = 0x3fffffffu,
};

// Error codes the engine interface sets itself.
enum : int
{
    OV_ERROR_NO_OBJECT = 1,
    OV_ERROR_BAD_VALUE = 4,
    OV_ERROR_NOT_SUPPORTED = 11,
    OV_ERROR_CL = 13,
    OV_ERROR_NULL = 14,
    OV_ERROR_MOVED = 123,
};

// The engine handle. m_impl is null when device selection failed; such a handle is still
// destroyed with destroy().
class Api
{
public:
    OV_DECLARE_ALLOCATOR(Api)

    // Device selection of create(): makes one OpenCL device per GPU bit of the mask and, when it
    // succeeds, the engine state over them. A failed selection leaves m_impl null and code 11.
    Api(u32 deviceMask, s32 width, s32 height, u32 threadLimit, void* identifier0, void* identifier1);
    // Deletes the engine state and clears the flag with which the first render applies the
    // environment settings.
    ~Api() noexcept(false);
    Api(const Api&) = delete;
    Api& operator=(const Api&) = delete;

    // Takes an engine state that was built for this handle (GL-interop creation).
    explicit Api(ApiImpl* impl) : m_impl(impl) {}

    ApiImpl* m_impl = nullptr;
};

// Process start-up, run by both creation functions. Takes the start-up references (OpenCL binding,
// image and mesh reader registries, search paths) that destroy() gives back, registers an OBJ
// reader under ".obj" (appended behind any earlier one) and installs the lights' texture and
// environment services; the process-wide set-up (default log directory, driver environment, debug
// variable) runs only at the first start-up of the process. Not guarded.
void initialize();

// Engine for the devices of the mask (guarded). Without an OpenCL runtime the CPU path is used.
// Returns a handle (possibly without engine state, last error 11), or null after an exception;
// a null result holds no start-up references.
Api* create(u32 deviceMask, s32 width, s32 height, u32 threadLimit, void* identifier0 = nullptr,
            void* identifier1 = nullptr);
// Engine whose first GPU shares the calling thread's current OpenGL context (guarded). Null with
// code 11 when that is not possible; a null result holds no start-up references.
Api* createWithGlInterop(u32 deviceMask, s32 unused0, s32 unused1, void* identifier0, void* identifier1);
// Releases the start-up references of the handle and the handle with its state (guarded). A null
// handle does nothing: its creation already gave its references back.
void destroy(Api* api);
// Gives back one reference of each process-wide registry taken by initialize().
void releaseRegistries();

// Frees a node list handed out by getNodeList (guarded).
void freeNodeList(Api* api, Node** list);
// The entry at the index; null for a null list or an index outside the list (guarded).
Node* getNodeListItem(Api* api, Node** list, s32 index);
// The nodes of engine node type `type` in a scene (its shapes, lights, camera, material nodes and
// textures) or a render context (its attached frame buffers and scenes; for materials the engine's
// material nodes, for shapes and lights those of its current scene): their number, and a new list
// of them in the same order, to be given back to freeNodeList. Another container, or none, sets
// code 1 and answers 0 or null (guarded).
u32 getNodeCount(Api* api, Node* container, s32 type);
Node** getNodeList(Api* api, Node* container, s32 type);
// The first node named exactly `name`: the render contexts, then the current context's frame
// buffers and scenes, then its current scene's objects; null without a current context (guarded).
Node* findNodeByName(Api* api, const char* name);
// Of the current render context: type 7 the context, 6 its current scene, 2 that scene's camera;
// null for any other type or without a current context. Not guarded.
Node* getCurrentNode(Api* api, Node* object, s32 type);
Scene* getCurrentScene(Api* api);
// A shader node's number of inputs and the name of input `index` (0 to 5; null for another index
// or a node type without names); code 1 for a node that is not a shader node (guarded).
s32 getMaterialInputCount(Node* node);
const char* getMaterialInputName(Node* node, s32 index);
// A render context's text setting: "samplertype" (exact) answers the sampler type, any other name
// null; code 1 for an object that is not a render context (guarded).
const char* getString(Api* api, Node* object, const char* name);
// Writes a frame buffer (node type 8) as an image file whose suffix picks the writer; other
// objects are ignored. A file that could not be written leaves code 4 (guarded).
void saveFrameBuffer(Api* api, void* framebuffer, const char* path);
// The node's name, null for a null node (guarded).
const char* getNodeName(Api* api, Node* node);
// The node's engine node type, 0 for a null node (guarded).
s32 getObjectType(Api* api, Node* node);

// Engine state behind the handle; null for a null handle or one without state. Not guarded.
ApiImpl* getImpl(Api* api);

// OpenCL version of an OpenCL device as a float ("OpenCL 1.2 ..." gives 1.2). Not guarded: a
// device that is not OpenCL raises code 13, a version text without a number code 11.
float getDeviceCLVersion(cmx::Device* device);
// An OpenCL device for GPU index whose context shares the calling thread's current OpenGL
// context, or null. Not guarded.
cmx::Device* createGlSharedDevice(s32 index, void* identifier0, void* identifier1);

// Information (guarded). Names are compared exactly.
const char* getInfo(Api* api, const char* name, s32 deviceIndex);
// Describes an OpenCL device of the mask without an engine (guarded): 0 vendor, 1 device name,
// 2 board name, 3 driver version.
const char* getDeviceInfo(u32 deviceMask, s32 type);
// Statistic by name, any case (guarded).
u64 getStatistic(Api* api, const char* name, s32 deviceIndex);

// Native OpenCL handles of the device at the index (clamped to the last device); null / 0 when
// that entry is not an OpenCL device. Not guarded.
void* getCLContext(Api* api, s32 deviceIndex);
void* getCLCommandQueue(Api* api, s32 deviceIndex);
u64 getCLDevice(Api* api, s32 deviceIndex);
DataBufferManager* getDataBufferManager(Api* api);

// The process-wide last-error record; the handle plays no part. Not guarded.
int getLastError(Api* api);
const char* getLastErrorMessage(Api* api);

// Process-wide options (guarded). Names are compared in any case, values as given.
void setOption(const char* name, const char* value);
const char* getOption(const char* name);
// A non-zero mask is added to the log filter; 0 clears it (guarded).
void setLogFilter(s32 mask);
// mask AND the log filter (guarded).
s32 checkLogFilter(s32 mask);

// Sets the variable in the process environment and logs "Env. variable set %s %s\n" with the
// value read back. Not guarded.
void setEnvironmentVariable(const char* name, const char* value);
// Sets GPU_ADD_QLMV_SIZE=1 in the process environment and logs it. Not guarded.
void setDriverEnvironment();
// True while the environment variable OV_PROFILE is set. Not guarded.
bool isProfiling();
// Reads the engine's environment variables. At start-up (startup true, no context) only
// OV_DEBUG=1 acts: the log filter takes every category. With an engine and a render context,
// OV_DEBUG=100 and OV_DUMP_BINARY write the context's scene stream to "./ctxt.bin" and to the
// given path (used exactly as given); OV_DEBUG=2 and OV_MODE set the render stage;
// OV_OOC_CACHE_PATH and OV_OOC_TEX_CACHE the out-of-core cache; OV_CMX_MAX_ALLOC_OVERRIDE lowers
// the OpenCL devices' largest allocation; OV_USE_MPS sets the MPS flag. Dump failures are only
// logged. Not guarded.
void applyEnvironmentSettings(bool startup, Api* api, RenderContextNode* renderContext);

// Whether the environment settings were applied to a render context since the last handle went.
bool isEnvironmentApplied();
void setEnvironmentApplied(bool applied);

// Material-system creators; the process-wide choice is read by every new engine state.
typedef MaterialSystemBase* (*MaterialSystemCreator)(ApiImpl* impl);
MaterialSystemBase* createGraphMaterialSystem(ApiImpl* impl);
MaterialSystemBase* createDefaultMaterialSystem(ApiImpl* impl);
void setMaterialSystemCreator(MaterialSystemCreator creator);
MaterialSystemCreator getMaterialSystemCreator();

// Called at the end of every start-up when set.
typedef void (*StartupHook)();
void setStartupHook(StartupHook hook);

// Process-wide texture formats of new textures (texel types: 0 float4, 1 half4, 2 rgba8,
// 3 block-compressed rgba8, 4 r8, 5 r16f), load balancing and acceleration-structure choice.
s32 getTextureFormatHdr();
s32 getTextureFormatLdr();
bool isSemiStaticLoadBalancing();
// 0 automatic, 1 default, 2 fat node.
s32 getAccelerationKind();
}  // namespace Orvell
