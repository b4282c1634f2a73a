// Render hooks of the headless host: render buffers and the render of a frame, the video-post call
// record and volume data, video-post plug-ins (registration and the per-node instance), tag and
// scene-hook plug-ins, function libraries, the volume library, the render-filter framework with its
// identity denoiser, and preferences pages.
#pragma once

#include "hostsim/materials.h"

#include <cstddef>
#include <map>
#include <tuple>

namespace brevix
{

class BaseThread;

// ---------------------------------------------------------------------------------------------
// Render buffers
// ---------------------------------------------------------------------------------------------

enum RenderBufferKind : Int32
{
  VPBUFFER_RGBA = 1,         // the main output, sub-id -1
  VPBUFFER_MULTIPASS = 111,  // multipass buffers, sub-id = the id AllocateBuffer answered
};

enum RenderBufferInfo : Int32
{
  VPGETINFO_XRESOLUTION = 0,
  VPGETINFO_YRESOLUTION = 1,
  VPGETINFO_BITDEPTH = 2,
  VPGETINFO_CPP = 3,  // channels per pixel
};

// A render buffer: width x height pixels of `channels` 32-bit floats, and data entries by id (1015:
// the render time in ms).
class BREVIX_API VPBuffer
{
public:
  VPBuffer(Int32 width, Int32 height, Int32 channels, String name, bool visible);
  Int64 GetInfo(Int32 info) const;
  const String& GetName() const { return _name; }
  bool IsVisible() const { return _visible; }
  // Reads cnt pixels of row y from x into `data` (cnt x channels floats). An illegal-argument error
  // when the span leaves the buffer or the destination is too small; nothing is read then.
  Result<void> GetLine(Int32 x, Int32 y, Int32 cnt, Float32* data, Int dataFloats) const;
  Result<void> SetLine(Int32 x, Int32 y, Int32 cnt, const Float32* data, Int dataFloats);
  void SetData(Int32 id, const Data& value) { _data.SetData(id, value); }
  const BaseContainer& GetDataContainer() const { return _data; }

private:
  Int32 _width, _height, _channels;
  String _name;
  bool _visible;
  std::vector<Float32> _pixels;
  BaseContainer _data;
};

// Render flags of a render.
enum RenderFlags : Int32
{
  RENDERFLAGS_EXTERNAL = 1,        // a render to the picture viewer or a file (not the editor)
  RENDERFLAGS_NODOCUMENTCLONE = 2,
  RENDERFLAGS_PROGRESSIVE = 0x800, // progressive only
};

// The render of one frame: its settings container, its buffers and flags.
class BREVIX_API Render
{
public:
  Render(const BaseContainer& settings, Int32 width, Int32 height, Int32 flags);
  const BaseContainer& GetRenderData() const { return _settings; }
  void SetRenderData(const BaseContainer& settings) { _settings = settings; }
  Int32 GetFlags() const { return _flags; }
  // The buffer of a kind and sub-id (main output: kind 1, sub-id -1), or null.
  VPBuffer* GetBuffer(Int32 kind, Int32 subId) const;
  // Allocates a multipass buffer (kind 111) of the render's size; answers its id (1, 2, ...).
  Int32 AllocateBuffer(const String& name, Int32 bitDepth, bool visible);
  Int32 GetWidth() const { return _width; }
  Int32 GetHeight() const { return _height; }
  // The render status text the renderer hands over.
  void SetStatusText(const String& text) { _status = text; }
  const String& GetStatusText() const { return _status; }

private:
  BaseContainer _settings;
  Int32 _width, _height, _flags;
  std::unique_ptr<VPBuffer> _main;
  std::map<Int32, std::unique_ptr<VPBuffer>> _multipass;
  String _status;
};

// A host thread of a render: the renderer asks it whether the user broke the render.
class BREVIX_API BaseThread
{
public:
  bool TestBreak() const { return _break.load(); }
  void SetBreak(bool on) { _break.store(on); }

private:
  std::atomic<bool> _break{false};
};

// A progress display of the host (the status area of a render window): a text and a bar, or a busy
// display. Headless, it keeps what it was last told.
class ProgressDisplay
{
public:
  void SetText(const String& text) { std::lock_guard<std::mutex> l(_m); _text = text; }
  void SetBar(Float64 fraction) { std::lock_guard<std::mutex> l(_m); _bar = fraction; _busy = false; }
  void SetBusy() { std::lock_guard<std::mutex> l(_m); _busy = true; }
  String GetText() const { std::lock_guard<std::mutex> l(_m); return _text; }
  Float64 GetBar() const { std::lock_guard<std::mutex> l(_m); return _bar; }
  bool IsBusy() const { std::lock_guard<std::mutex> l(_m); return _busy; }

private:
  mutable std::mutex _m;
  String _text;
  Float64 _bar = -1;
  bool _busy = false;
};

// The motion of an object over the shutter as the host renderer keeps it: its global placements at
// shutter open and close. Bit 0 of the flags tells that the object moves.
enum MotionRecordFlags : Int32
{
  MOTIONRECORD_MOVING = 1,
};
struct MotionRecord
{
  Int32 flags = 0;
  Matrix first;
  Matrix second;
};
// An object the host renderer renders, with its motion records: one per instance the object makes
// (a plain object has one).
struct RenderObject
{
  BaseObject* object = nullptr;
  std::vector<MotionRecord> motion;
};
// A light of the host renderer: its object, the object its light link names (or null) and its
// motion record.
struct RenderLight
{
  BaseObject* object = nullptr;
  BaseObject* link = nullptr;
  std::vector<MotionRecord> motion;
};

// The host's volume data of a render: the camera, ray parameters, the render's objects and lights
// with their motion, and the progress display of the render (its status text and bar).
class BREVIX_API VolumeData : public ProgressDisplay
{
public:
  // The render objects and lights; null for an index outside the lists.
  Int32 GetObjectCount() const { return static_cast<Int32>(_objects.size()); }
  const RenderObject* GetObject(Int32 index) const
  {
    return index >= 0 && index < GetObjectCount() ? &_objects[static_cast<size_t>(index)] : nullptr;
  }
  Int32 GetLightCount() const { return static_cast<Int32>(_lights.size()); }
  const RenderLight* GetLight(Int32 index) const
  {
    return index >= 0 && index < GetLightCount() ? &_lights[static_cast<size_t>(index)] : nullptr;
  }
  // A motion record of a render object or light; null for an entry it does not have.
  static const MotionRecord* GetMotion(const std::vector<MotionRecord>& records, Int32 entry)
  {
    return entry >= 0 && entry < static_cast<Int32>(records.size()) ? &records[static_cast<size_t>(entry)] : nullptr;
  }
  // What the host renderer collected before the render (tests fill them).
  void AddRenderObject(RenderObject object) { _objects.push_back(std::move(object)); }
  void AddRenderLight(RenderLight light) { _lights.push_back(std::move(light)); }

  struct Progress
  {
    Float64 value;
    Int32 type;
  };
  // The render region in output pixels, inclusive bounds.
  struct RayParameter
  {
    Int32 left = 0, top = 0, right = -1, bottom = -1;
  };
  BaseObject* GetCameraObject() const { return _camera; }
  void SetCameraObject(BaseObject* cam) { _camera = cam; }
  // The ray parameters of the render, or null before the host set them.
  const RayParameter* GetRayParameter() const { return _hasRayParameter ? &_rayParameter : nullptr; }
  void SetRayParameter(const RayParameter& p) { _rayParameter = p; _hasRayParameter = true; }
  void SetRenderProgress(Float64 value, Int32 type) { std::lock_guard<std::mutex> l(_m); _progress.push_back({value, type}); }
  std::vector<Progress> GetProgress() const { std::lock_guard<std::mutex> l(_m); return _progress; }
  // Things the render interface was handed in the RENDER phase (recorded).
  void RecordRenderCall(const String& what) { std::lock_guard<std::mutex> l(_m); _renderCalls.push_back(what); }
  std::vector<String> GetRenderCalls() const { std::lock_guard<std::mutex> l(_m); return _renderCalls; }
  // The status area of the render's window (the volume data is its own progress display).
  ProgressDisplay& GetProgressDisplay() { return *this; }

private:
  BaseObject* _camera = nullptr;
  RayParameter _rayParameter;
  bool _hasRayParameter = false;
  std::vector<RenderObject> _objects;
  std::vector<RenderLight> _lights;
  mutable std::mutex _m;
  std::vector<Progress> _progress;
  std::vector<String> _renderCalls;
};

// Phases of a video-post call.
enum VideoPostCall : Int32
{
  VIDEOPOSTCALL_FRAMESEQUENCE = 1,
  VIDEOPOSTCALL_FRAME = 2,
  VIDEOPOSTCALL_SUBFRAME = 3,
  VIDEOPOSTCALL_RENDER = 4,
  VIDEOPOSTCALL_INNER = 5,
  VIDEOPOSTCALL_TILE = 6,
};

// The call record of a video-post execution.
struct VideoPostStruct
{
  VideoPostCall vp = VIDEOPOSTCALL_FRAMESEQUENCE;
  bool open = false;
  Int32 renderFlags = 0;
  BaseDocument* doc = nullptr;
  Render* render = nullptr;
  VolumeData* vd = nullptr;
  BaseThread* thread = nullptr;
  Int32 skip = 0;        // non-zero: the host skips rendering this frame
  Int32 subFrame = 0;
  Int32 subFrameCount = 1;
  Int32 frame = 0;
  Int32 frameCount = 1;
  // The render camera's motion over the shutter (its global placements at shutter open and close);
  // flags 0 when the render has no motion blur.
  MotionRecord cameraMotion;
};

// Render results.
enum RenderResult : Int32
{
  RENDERRESULT_OK = 0,
  RENDERRESULT_FAILED = 1,
  RENDERRESULT_USERBREAK = 6,
};

// ---------------------------------------------------------------------------------------------
// Video posts
// ---------------------------------------------------------------------------------------------

class VideoPostNode;
class Description;

// The operations a video-post plug-in overrides, in the order of the host's method table. The
// defaults are the host base's behaviour.
class BREVIX_API VideoPostData
{
public:
  virtual ~VideoPostData() = default;  // destroy
  virtual bool Init(VideoPostNode* node) { (void)node; return true; }
  virtual void Free(VideoPostNode* node) { (void)node; }
  virtual bool Read(VideoPostNode* node, Int32 diskLevel) { (void)node; (void)diskLevel; return true; }
  virtual bool GetDDescription(VideoPostNode* node, Description* description, Int32& flags)
  {
    (void)node; (void)description; (void)flags; return true;
  }
  virtual bool SetDParameter(VideoPostNode* node, Int32 id, const Data& value, Int32& flags)
  {
    (void)node; (void)id; (void)value; (void)flags; return false;
  }
  virtual bool GetDEnabling(VideoPostNode* node, Int32 id) { (void)node; (void)id; return true; }
  virtual void AllocateBuffers(VideoPostNode* node, Render* render, BaseDocument* doc) { (void)node; (void)render; (void)doc; }
  virtual Int32 GetRenderInfo(VideoPostNode* node) { (void)node; return 0; }
  virtual Int32 Execute(VideoPostNode* node, VideoPostStruct* vps) { (void)node; (void)vps; return RENDERRESULT_OK; }
  virtual bool RenderEngineCheck(VideoPostNode* node, Int32 feature) { (void)node; (void)feature; return true; }
  virtual bool GetFilterInfo(VideoPostNode* node, void* record) { (void)node; (void)record; return false; }
};

using VideoPostAllocator = VideoPostData* (*)();

// A registered video post: id, name, info flags, allocation, description name, disk level, priority.
struct VideoPostRegistration
{
  Int32 id = 0;
  String name;
  Int32 info = 0;
  VideoPostAllocator alloc = nullptr;
  String description;
  Int32 diskLevel = 0;
  Int32 priority = 0;
};
// Registers a video post with the host; false for id 0, no allocation or an id taken. A named
// description is filed under the id (RegisterDescription) and must be a description resource.
BREVIX_API bool RegisterVideoPostPlugin(const VideoPostRegistration& registration);
BREVIX_API void UnregisterVideoPostPlugin(Int32 id);
BREVIX_API std::optional<VideoPostRegistration> FindVideoPostPlugin(Int32 id);

// A video post in render data: its settings (the node's parameters) and the plug-in's instance for
// a registered plug-in type (none for the host's own video posts).
class BREVIX_API VideoPostNode : public BaseList2D
{
public:
  // Creates the node; for a registered plug-in type the registered allocation makes the instance and
  // its Init writes the defaults. A failed allocation or Init is an error and leaves nothing.
  static Result<std::shared_ptr<VideoPostNode>> Create(Int32 type);
  ~VideoPostNode() override;
  VideoPostData* GetNodeData() const { return _instance; }
  RenderData* GetRenderData() const { return _renderData; }
  BaseDocument* GetDocument() const;
  // The host disabled bit (value 4).
  bool IsDisabled() const { return GetBit(4); }
  // Edits through the plug-in's SetDParameter, then stores the value.
  void SetParameterFromUi(Int32 id, const Data& value);

protected:
  Int32 GetEditClass() const override { return DIRTY_RENDERSETTINGS; }

private:
  friend class RenderData;
  explicit VideoPostNode(Int32 type) : BaseList2D(type) {}
  VideoPostData* _instance = nullptr;
  RenderData* _renderData = nullptr;
};

// ---------------------------------------------------------------------------------------------
// Tag and scene-hook plug-ins
// ---------------------------------------------------------------------------------------------

class HyperFile;
class PriorityList;
class AliasTranslator;

// The operations of a tag plug-in's data.
class BREVIX_API TagData
{
public:
  virtual ~TagData() = default;
  virtual bool Init(BaseTag* tag) { (void)tag; return true; }
  virtual void Free(BaseTag* tag) { (void)tag; }
  // The plug-in's part of the tag in a file (hostsim/hyperfile.h), after the host's part; the level
  // is the disk level the tag was written with.
  virtual bool Read(BaseTag* tag, HyperFile* file, Int32 diskLevel) { (void)tag; (void)file; (void)diskLevel; return true; }
  virtual bool Write(const BaseTag* tag, HyperFile* file) const { (void)tag; (void)file; return true; }
  // The plug-in's part of a tag copy into the data of a tag of the same type, with the flags of the
  // copy and, while a document or hierarchy is cloned, the translator of its copies (else null;
  // hostsim/aliastranslator.h).
  virtual bool CopyTo(TagData* dest, const BaseTag* src, BaseTag* dst, Int32 flags, AliasTranslator* translator)
  {
    (void)dest; (void)src; (void)dst; (void)flags; (void)translator;
    return true;
  }
  // Messages: 18 (description validate), 22 (description command), 26 (description post-set).
  virtual bool Message(BaseTag* tag, Int32 type, void* data) { (void)tag; (void)type; (void)data; return true; }
  virtual bool GetDDescription(BaseTag* tag, Description* description, Int32& flags) { (void)tag; (void)description; (void)flags; return true; }
  // A parameter set by the user: true when the tag stored it itself (flags: what it did); false leaves
  // it to the host, which stores the value.
  virtual bool SetDParameter(BaseTag* tag, Int32 id, const Data& value, Int32& flags) { (void)tag; (void)id; (void)value; (void)flags; return false; }
  virtual bool GetDEnabling(BaseTag* tag, Int32 id) { (void)tag; (void)id; return true; }
  virtual Int32 Execute(BaseTag* tag, BaseDocument* doc, BaseObject* op) { (void)tag; (void)doc; (void)op; return 0; }
  // The tag's place in the evaluation list (hostsim/evaluation.h); false leaves it to the host.
  virtual bool AddToExecution(BaseTag* tag, PriorityList* list) { (void)tag; (void)list; return false; }
};
using TagAllocator = TagData* (*)();

struct TagRegistration
{
  Int32 id = 0;
  String name;
  Int32 info = 0;
  TagAllocator alloc = nullptr;
  String description;
  Int32 diskLevel = 0;
};
// Registers a tag plug-in; its description as for video posts.
BREVIX_API bool RegisterTagPlugin(const TagRegistration& registration);
BREVIX_API void UnregisterTagPlugin(Int32 id);
BREVIX_API std::optional<TagRegistration> FindTagPlugin(Int32 id);
// Makes a tag of a registered plug-in type on the object: its data are allocated and initialised
// (an error and no tag on failure). The data live as long as the tag (GetTagData).
BREVIX_API Result<std::shared_ptr<BaseTag>> MakePluginTag(BaseObject& op, Int32 type);
BREVIX_API TagData* GetTagData(const BaseTag* tag);
// The host's copy of a plug-in tag onto another tag of the same type: the destination gets data of
// the plug-in (allocated and initialised when it has none), then the source's parameters, their
// links through the link copy, and last the source's data copy themselves into the destination's.
// An error when the source has no plug-in data, the types differ, or the allocation,
// initialisation or copy fails (newly made data are then removed again).
BREVIX_API Result<void> CopyTag(const BaseTag& src, BaseTag& dst, Int32 flags, AliasTranslator* translator);
// Sends a message to the tag's plug-in data (false without data).
BREVIX_API bool SendTagMessage(BaseTag* tag, Int32 type, void* data);

// A scene hook: the host calls it for every document with messages.
class BREVIX_API SceneHookData
{
public:
  virtual ~SceneHookData() = default;
  virtual bool Message(BaseDocument* doc, Int32 type, void* data) { (void)doc; (void)type; (void)data; return true; }
};
using SceneHookAllocator = SceneHookData* (*)();
struct SceneHookRegistration
{
  Int32 id = 0;
  String name;
  SceneHookAllocator alloc = nullptr;
  Int32 priority = 0;
};
BREVIX_API bool RegisterSceneHookPlugin(const SceneHookRegistration& registration);
BREVIX_API void UnregisterSceneHookPlugin(Int32 id);
BREVIX_API std::optional<SceneHookRegistration> FindSceneHookPlugin(Int32 id);
// Sends a plug-in message to every registered scene hook for the document (instances are made on
// first use per hook and kept until the hook is unregistered); answers how many answered true.
BREVIX_API Int32 SendSceneHookMessage(BaseDocument* doc, Int32 type, void* data);

// ---------------------------------------------------------------------------------------------
// Plug-ins of the host by kind
// ---------------------------------------------------------------------------------------------

// A plug-in the host lists under a kind and an id, with its information flags.
struct HostPluginInfo
{
  Int32 kind = 0;
  Int32 id = 0;
  Int32 info = 0;
};
// The host's plug-in of that kind and id, if it has one (hostsim::SetHostPlugin lists them).
BREVIX_API std::optional<HostPluginInfo> FindPlugin(Int32 id, Int32 kind);

// ---------------------------------------------------------------------------------------------
// Function libraries
// ---------------------------------------------------------------------------------------------

// A function library: a table of function pointers under an id with a version. Installing a taken
// id fails; the table must outlive the installation.
BREVIX_API bool InstallLibrary(Int32 id, const void* table, Int32 version, Int32 size);
BREVIX_API void UninstallLibrary(Int32 id);
// The table when one of at least `size` bytes is installed under the id, else null.
BREVIX_API const void* CheckLibrary(Int32 id, Int32 size);

// The host's own libraries. CheckLibrary answers their tables without installation.
constexpr Int32 CACHE_COUNTER_LIBRARY_ID = 431000179;
constexpr Int32 MULTI_INSTANCE_LIBRARY_ID = 431000180;

// Multi-instance data of an instance object: the mode and per-instance matrices, colours and
// integers. The count is kept apart from the arrays, which may be shorter.
struct MultiInstanceData
{
  bool enabled = false;
  Int64 count = 0;
  std::vector<Matrix> matrices;
  std::vector<Vec3> colors;
  std::vector<Int32> values;
};
// Sets an object's multi-instance data (raises DIRTY_DATA | DIRTY_MATRIX).
BREVIX_API void SetMultiInstanceData(BaseObject& op, MultiInstanceData data);

// Function table of the multi-instance library: entries at byte offsets 48 (count, with the
// document), 64 (mode), 80 (matrices), 112 (colours) and 152 (integers). Arrays answer their length
// through `length` (0 and null outside multi-instance mode).
struct MultiInstanceLibrary
{
  void* reserved0[6];
  Int64 (*GetCount)(const BaseObject* op, const BaseDocument* doc);
  void* reserved1;
  bool (*IsMultiInstance)(const BaseObject* op);
  void* reserved2;
  const Matrix* (*GetMatrices)(const BaseObject* op, Int64* length);
  void* reserved3[3];
  const Vec3* (*GetColors)(const BaseObject* op, Int64* length);
  void* reserved4[4];
  const Int32* (*GetValues)(const BaseObject* op, Int64* length);
};
static_assert(offsetof(MultiInstanceLibrary, GetCount) == 48 && offsetof(MultiInstanceLibrary, IsMultiInstance) == 64 &&
                offsetof(MultiInstanceLibrary, GetMatrices) == 80 && offsetof(MultiInstanceLibrary, GetColors) == 112 &&
                offsetof(MultiInstanceLibrary, GetValues) == 152,
              "entry offsets of the multi-instance library");

// Function table of the cache-counter library: entry at byte offset 168, a 32-bit counter of an
// object that changes whenever anything below it changes (its hierarchical count of every class and
// that of its caches).
struct CacheCounterLibrary
{
  void* reserved[21];
  Int32 (*GetCounter)(const BaseObject* op);
};
static_assert(offsetof(CacheCounterLibrary, GetCounter) == 168, "entry offset of the cache-counter library");

// Libraries of the host's custom value types (HostValue): each answers for values of its type and
// 0, null or false for any other value.
constexpr Int32 GRADIENT_HASH_LIBRARY_ID = 1000480;
constexpr Int32 POINT_LIST_LIBRARY_ID = 1009059;
constexpr Int32 INDEX_TRIPLE_LIBRARY_ID = 1009364;
constexpr Int32 VECTOR_VALUE_LIBRARY_ID = 1009383;
// A 32-bit hash of a gradient value (HOSTVALUE_GRADIENT).
struct GradientHashLibrary
{
  UInt32 (*GetHash)(const Data& value);
};
// The elements of a point list (HOSTVALUE_POINT_LIST), 24 bytes each.
struct PointListLibrary
{
  Int32 (*GetCount)(const Data& value);
  const unsigned char* (*GetElement)(const Data& value, Int32 index);
};
// The values of an index triple (HOSTVALUE_INDEX_TRIPLE) by index 0, 1 and 2.
struct IndexTripleLibrary
{
  Int32 (*GetElement)(const Data& value, Int32 index);
};
// The 24 bytes of a vector value (HOSTVALUE_VECTOR).
struct VectorValueLibrary
{
  bool (*GetBytes)(const Data& value, unsigned char out[24]);
};

// ---------------------------------------------------------------------------------------------
// Volumes (the host's volume library 1039962)
// ---------------------------------------------------------------------------------------------

constexpr Int32 VOLUME_LIBRARY_ID = 1039962;

// Value kinds of a grid.
enum GridValueKind : Int32
{
  GRIDVALUE_FLOAT = 1,
  GRIDVALUE_VECTOR32 = 6,
};

// Leaf kinds the iterator reports.
enum GridLeafKind : Int32
{
  GRIDLEAF_TILE = 2,   // a constant block of 8 x 8 x 8 voxels whose lowest corner is the coordinate
  GRIDLEAF_VOXEL = 3,
};

struct IntVector3
{
  Int32 x = 0, y = 0, z = 0;
  bool operator==(const IntVector3& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct Box3
{
  Vec3 minimum{{1, 1, 1}}, maximum{{-1, -1, -1}};  // empty when minimum > maximum
  bool IsEmpty() const { return minimum[0] > maximum[0] || minimum[1] > maximum[1] || minimum[2] > maximum[2]; }
};

// A sparse grid: single voxels and tiles (8-aligned), values of one kind (vectors keep 3 floats),
// an index-to-object transform.
class BREVIX_API VolumeGrid
{
public:
  VolumeGrid(String name, GridValueKind kind) : _name(std::move(name)), _kind(kind) {}
  const String& GetName() const { return _name; }
  GridValueKind GetValueKind() const { return _kind; }
  // Sets a voxel (a value of the grid's kind: 1 or 3 floats); a voxel inside a tile splits nothing:
  // the voxel is reported on its own after the tile. The grid's voxels keep to the index range of
  // Int32 with room for the end of their box: a voxel at INT32_MAX, or one that would make the grid
  // span more than INT32_MAX voxels on an axis, is an illegal-argument error.
  Result<void> SetVoxel(const IntVector3& c, const std::vector<Float32>& value);
  // Sets a tile at an 8-aligned corner; an illegal-argument error for a corner that is not, and, as
  // for voxels, for a tile whose voxels leave the index range.
  Result<void> SetTile(const IntVector3& corner, const std::vector<Float32>& value);
  // Active voxels: tiles count 512 each.
  Int64 GetActiveVoxelCount() const;
  // The index box of the active voxels (inclusive), dimensions = maximum - minimum + 1 per axis.
  IntVector3 GetMinIndex() const;
  IntVector3 GetDimensions() const;
  // The object-space bounds of the active voxels (empty box for an empty grid).
  Box3 GetWorldBounds() const;
  const Matrix& GetGridTransform() const { return _transform; }
  void SetGridTransform(const Matrix& m) { _transform = m; }
  // The minimum and maximum of the values (vector grids: of the lengths); (0, 0) when empty.
  std::pair<Float32, Float32> GetValueRange() const;

  // Iterates the active items: tiles first in corner order, then voxels in coordinate order.
  struct Item
  {
    IntVector3 coord;
    GridLeafKind leaf;
    std::vector<Float32> value;
  };
  std::vector<Item> GetItems() const;

  // A copy of the grid resampled into another index-to-object transform (mode 2: nearest voxel of
  // each voxel centre); an illegal-argument error for another mode or a singular transform.
  Result<std::shared_ptr<VolumeGrid>> Resample(const Matrix& target, Int32 mode) const;

  // The grid's class as the host files it (1: a fog volume, the default; other values: level sets
  // and unclassified grids).
  Int32 GetGridClass() const { return _class; }
  void SetGridClass(Int32 gridClass) { _class = gridClass; }

private:
  String _name;
  GridValueKind _kind;
  Int32 _class = 1;
  Matrix _transform;
  // Widens the index box (_lo, _hi) by the voxels first to last (inclusive); an illegal-argument
  // error, the box unchanged, when the grid would leave the index range.
  Result<void> Extend(const IntVector3& first, const IntVector3& last);

  std::map<std::tuple<Int32, Int32, Int32>, std::vector<Float32>> _voxels, _tiles;
  IntVector3 _lo, _hi;  // the index box of the items (inclusive) while there are any
};

// A volume object's grids (a host object of type 1039866 keeps them).
constexpr Int32 TYPE_VOLUME = 1039866;
BREVIX_API void SetVolumeGrids(BaseObject& op, std::vector<std::shared_ptr<VolumeGrid>> grids);
// The grids of a volume object (empty for other objects).
BREVIX_API std::vector<std::shared_ptr<VolumeGrid>> GetVolumeGrids(const BaseObject& op);

// A grid object: a host object of type 1039858 holding one grid (the volume objects of generators
// and their caches); GetVolumeGrids answers its grid. Objects of type 1039867 load grids from files
// and are left out of the names plug-ins show.
constexpr Int32 TYPE_VOLUME_GRID_OBJECT = 1039858;
constexpr Int32 TYPE_VOLUME_LOADER = 1039867;
// Makes a grid object named after the object (not in a document); a null grid gives an empty one.
BREVIX_API std::shared_ptr<BaseObject> MakeVolumeGridObject(const String& name, std::shared_ptr<VolumeGrid> grid);

// The volume library (1039962) of grid objects; CheckLibrary answers it as one of the host's own.
struct VolumeObjectLibrary
{
  // The grid of a grid object (its volume interface); null for null and for other objects.
  const VolumeGrid* (*GetVolumeInterface)(const BaseObject* op);
  // The value kind (GridValueKind) of the grid; 0 without one.
  Int32 (*GetValueKind)(const BaseObject* op);
  // The grid class (VolumeGrid::GetGridClass); 0 without a grid.
  Int32 (*GetGridClass)(const BaseObject* op);
};

// ---------------------------------------------------------------------------------------------
// Render filters and the denoiser
// ---------------------------------------------------------------------------------------------

// Registered names of the render-filter framework.
namespace renderfilter
{
constexpr const char* CONTEXT_CLASS = "brevix.renderfilter.filterclass.oidncontext";
constexpr const char* FILTER_CLASS = "brevix.renderfilter.filterclass.oidn.rt";
constexpr const char* PARAMETER_HDR = "brevix.renderfilter.parameter.oidn.hdr";
constexpr const char* PARAMETER_ALBEDO = "brevix.renderfilter.parameter.oidn.albedo";
constexpr const char* PARAMETER_NORMAL = "brevix.renderfilter.parameter.oidn.normal";
constexpr const char* DESCRIPTION_WIDTH = "brevix.renderfilter.filterimage.description.width";
constexpr const char* DESCRIPTION_HEIGHT = "brevix.renderfilter.filterimage.description.height";
}  // namespace renderfilter

// A filter image: width x height pixels of four floats.
class BREVIX_API FilterImage
{
public:
  FilterImage(Int32 width, Int32 height) : _width(width), _height(height), _pixels(size_t(width) * size_t(height) * 4) {}
  Int32 GetWidth() const { return _width; }
  Int32 GetHeight() const { return _height; }
  // Copies width x height x 4 floats in or out; an illegal-argument error when the count differs.
  Result<void> CopyFrom(const Float32* data, Int floats);
  Result<void> CopyTo(Float32* data, Int floats) const;
  std::vector<Float32>& Pixels() { return _pixels; }

private:
  Int32 _width, _height;
  std::vector<Float32> _pixels;
};

// A filter: its class, parameters (data values, guide images as references) and inputs.
class BREVIX_API Filter
{
public:
  explicit Filter(Id filterClass) : _class(filterClass) {}
  Id GetClass() const { return _class; }
  void SetParameter(Id id, const Data& value) { _parameters[id] = value; }
  void SetImageParameter(Id id, std::shared_ptr<FilterImage> image) { _images[id] = std::move(image); }
  const std::map<Id, Data>& GetParameters() const { return _parameters; }
  const std::map<Id, std::shared_ptr<FilterImage>>& GetImageParameters() const { return _images; }

private:
  Id _class;
  std::map<Id, Data> _parameters;
  std::map<Id, std::shared_ptr<FilterImage>> _images;
};

// A command queue: filters attached with an input and an output image.
class BREVIX_API FilterCommandQueue
{
public:
  Result<void> AttachFilter(std::shared_ptr<Filter> filter, std::shared_ptr<FilterImage> input,
                            std::shared_ptr<FilterImage> output);
  struct Entry
  {
    std::shared_ptr<Filter> filter;
    std::shared_ptr<FilterImage> input, output;
  };
  const std::vector<Entry>& GetEntries() const { return _entries; }

private:
  std::vector<Entry> _entries;
};

// A render-filter context. The host's denoising filter is an identity here: Execute copies every
// attached filter's input into its output. Every call is recorded (hostsim::GetRenderFilterCalls).
class BREVIX_API FilterContext
{
public:
  // A context of a registered class; an unregistered-type error for any other class id.
  static Result<std::shared_ptr<FilterContext>> Create(Id contextClass);
  Result<void> Init(const DataDictionary& settings);
  Result<std::shared_ptr<FilterCommandQueue>> CreateCommandQueue();
  // A filter of a class the context knows; an unregistered-type error otherwise.
  Result<std::shared_ptr<Filter>> CreateFilter(Id filterClass);
  // An image of the description's width and height (32-bit integers, at least 1).
  Result<std::shared_ptr<FilterImage>> CreateImage(const DataDictionary& description);
  Result<void> ExecuteCommandQueue(const std::shared_ptr<FilterCommandQueue>& queue);

private:
  bool _initialized = false;
};

// ---------------------------------------------------------------------------------------------
// Descriptions and preferences pages
// ---------------------------------------------------------------------------------------------

// A parameter description: the elements a plug-in adds to its page (static texts and check boxes by
// id, group, label). Loading a static description by name records its name.
class BREVIX_API Description
{
public:
  struct Element
  {
    Int32 id = 0;
    Int32 group = 0;
    Int32 kind = 0;  // 1 static text, 2 check box
    String label;
  };
  // Loads a description resource by name; false for a name that is none.
  bool LoadDescription(const String& name);
  const String& GetLoaded() const { return _loaded; }
  void AddElement(const Element& e) { _elements.push_back(e); }
  const std::vector<Element>& GetElements() const { return _elements; }

  // An element as a dynamic description adds it: its id and data type, the parent group and its
  // settings (attributes by number). Adding an id that the description holds already fails.
  struct ElementSettings
  {
    Int32 id = 0;
    Int32 dataType = 0;
    Int32 group = 0;
    BaseContainer attributes;
  };
  bool SetParameter(const ElementSettings& element);
  const std::vector<ElementSettings>& GetParameters() const { return _parameters; }

  // The items a cycle parameter offers: per value its text and icon id (0: none).
  struct CycleItem
  {
    Int32 value = 0;
    String name;
    Int32 icon = 0;
  };
  void SetCycle(Int32 id, std::vector<CycleItem> items) { _cycles[id] = std::move(items); }
  // The items of the cycle, or null when none were set.
  const std::vector<CycleItem>* GetCycle(Int32 id) const
  {
    auto it = _cycles.find(id);
    return it == _cycles.end() ? nullptr : &it->second;
  }

private:
  std::map<Int32, std::vector<CycleItem>> _cycles;
  String _loaded;
  std::vector<Element> _elements;
  std::vector<ElementSettings> _parameters;
};

// A preferences page: the host keeps its settings container (world preferences under the page id)
// and calls the page's operations.
class BREVIX_API PrefsDialogObject
{
public:
  virtual ~PrefsDialogObject() = default;
  virtual bool InitValues(BaseContainer& prefs) { (void)prefs; return true; }
  virtual bool GetDDescription(Description* description, Int32& flags) { (void)description; (void)flags; return true; }
  virtual bool SetDParameter(BaseContainer& prefs, Int32 id, const Data& value) { prefs.SetData(id, value); return true; }
  virtual bool GetDEnabling(const BaseContainer& prefs, Int32 id) { (void)prefs; (void)id; return true; }
  // Reads a value for the page's view of it; false leaves it to the host (the container's value).
  virtual bool GetDParameter(const BaseContainer& prefs, Int32 id, Data& value)
  {
    (void)prefs; (void)id; (void)value;
    return false;
  }
  // A button of the page was pressed (the host's description command).
  virtual bool Command(BaseContainer& prefs, Int32 id) { (void)prefs; (void)id; return true; }
};
using PrefsAllocator = PrefsDialogObject* (*)();
struct PrefsRegistration
{
  Int32 id = 0;
  String name;
  PrefsAllocator alloc = nullptr;
  Int32 parentId = 0;
  Int32 sortId = 0;
};
BREVIX_API bool RegisterPrefsPage(const PrefsRegistration& registration);
BREVIX_API void UnregisterPrefsPage(Int32 id);
BREVIX_API std::optional<PrefsRegistration> FindPrefsPage(Int32 id);
// The host's world preferences: the container of a page (by id), or of the host itself (id 0).
BREVIX_API BaseContainer GetWorldContainer(Int32 id);
BREVIX_API void SetWorldContainer(Int32 id, const BaseContainer& c);


// The host's running-state query: whether the host is busy with the kind of activity asked for
// (0: the user is interacting with a view). Headless, the tests set the answer.
BREVIX_API bool CheckIsRunning(Int32 kind);

// The host's machine information: string 2003 is the processor's name, 64-bit integer 2010 the
// operating system's build number (an update of the system changes it).
constexpr Int32 MACHINEINFO_PROCESSOR_NAME = 2003;
constexpr Int32 MACHINEINFO_OS_BUILD_NUMBER = 2010;
BREVIX_API BaseContainer GetMachineInfo();

// The document the user works on, or null.
BREVIX_API BaseDocument* GetActiveDocument();

// The scene hooks' message of document events, and the kind sent when a document is closed.
constexpr Int32 MSG_DOCUMENT_INFO = 1001078;
constexpr Int32 DOCUMENT_INFO_CLOSED = 1000;

}  // namespace brevix

namespace hostsim
{
using namespace brevix;
// The render-filter calls made so far ("Create <class>", "Init", "CreateCommandQueue",
// "CreateFilter <class>", "CreateImage <w>x<h>", "AttachFilter", "Execute").
BREVIX_API std::vector<String> GetRenderFilterCalls();
BREVIX_API void ClearRenderFilterCalls();
// A function every filter execution runs first (on the executing thread), for tests that hold a
// filter up; null removes it.
BREVIX_API void SetFilterExecuteHook(std::function<void()> hook);
BREVIX_API void RunFilterExecuteHook();
// The answer of CheckIsRunning for a kind (false until set).
BREVIX_API void SetRunningState(Int32 kind, bool running);
// The processor name the machine information reports (the system's own when not set).
BREVIX_API void SetProcessorName(const String& name);
// The build number the machine information reports (the running system's own when not set).
BREVIX_API void SetOsBuildNumber(std::optional<Int64> build);
// The active document (the host keeps a reference while it is active); null clears it.
BREVIX_API void SetActiveDocument(const std::shared_ptr<BaseDocument>& doc);
// Closes a document as the host does: the scene hooks get the closed event (MSG_DOCUMENT_INFO, kind
// DOCUMENT_INFO_CLOSED) while the document still exists, on the calling thread (the host's main
// thread); then the host lets go of it (no longer active) and so does the caller's reference.
BREVIX_API void CloseDocument(std::shared_ptr<BaseDocument>& doc);
// Lists a plug-in of the host under its kind and id with its information flags (replacing one
// listed before); RemoveHostPlugin takes it out.
BREVIX_API void SetHostPlugin(const HostPluginInfo& plugin);
BREVIX_API void RemoveHostPlugin(Int32 kind, Int32 id);
}  // namespace hostsim
