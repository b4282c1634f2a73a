// Documents of the headless host: parameter containers, scene nodes with dirty counts, objects with
// their hierarchy, matrices, tags and caches, polygon objects with smoothed normals, render data with
// their video posts and multipass entries, documents, and the modelling commands.
//
// Nodes are shared objects: a document owns its objects, materials and render data; links between
// nodes (a texture tag's material, an instance's reference) are weak and answer null once the linked
// node is gone.
#pragma once

#include "hostsim/core.h"

#include <optional>
#include <set>

namespace brevix
{

class BaseList2D;
class BaseObject;
class BaseTag;
class BaseDocument;
class BaseMaterial;
class BaseShader;
class RenderData;
class VideoPostNode;
class TagData;
class VolumeGrid;
class BaseDraw;
struct MultiInstanceData;

// Host type numbers of the nodes the host knows.
enum HostType : Int32
{
  TYPE_POLYGON = 5100,
  TYPE_LIGHT = 5102,
  TYPE_CAMERA = 5103,
  TYPE_INSTANCE = 5126,
  TYPE_NULL = 5140,
  TYPE_CUBE = 5159,
  TYPE_SPHERE = 5160,
  TYPE_PLANE = 5168,
  TYPE_DISC = 5164,
  TYPE_CYLINDER = 5170,
  TYPE_TORUS = 5163,
  TYPE_POINT_OBJECT = 5155,     // base type of every object with points
  TYPE_BASE_OBJECT = 5155000,   // base type of every object (never a node's own type)
  TYPE_TAG_POINT = 5600,
  TYPE_TAG_POLYGON = 5604,
  TYPE_TAG_SMOOTHING = 5612,
  TYPE_TAG_TEXTURE = 5616,
  TYPE_TAG_UVW = 5671,
  TYPE_TAG_POLYGON_SELECTION = 5673,
  TYPE_TAG_POINT_SELECTION = 5674,
  TYPE_TAG_EDGE_SELECTION = 5701,
  TYPE_MATERIAL_PLAIN = 5702,
  TYPE_MATERIAL = 5703,
  TYPE_SHADER = 5707,
  TYPE_RENDER_DATA = 110304,
  TYPE_VIDEO_POST = 1001100,
  TYPE_MULTIPASS = 300001048,
};

// Dirty flag classes. Every edit raises the counts of its classes; the count of a set of classes is
// the sum of their counts (-1: all classes), with 32-bit wrap-around.
enum DirtyFlags : Int32
{
  DIRTY_MATRIX = 2,           // placement (the local matrix)
  DIRTY_DATA = 4,             // parameters, geometry, tag data
  DIRTY_SELECT = 8,           // selections
  DIRTY_CACHE = 16,           // generator or deformed caches
  DIRTY_MATERIAL = 32,        // raised with DATA by edits of a material's own parameters
  DIRTY_SHADER = 64,          // raised with DATA by edits of a shader's parameters
  DIRTY_RENDERSETTINGS = 128, // raised with DATA by edits of render data and video posts
  DIRTY_ALL = -1,
};

// A 4 x 3 placement: offset and three axes.
struct Matrix
{
  // Laid out as twelve doubles (offset, then the three axes): host libraries hand out arrays of them.
  Vec3 off{{0, 0, 0}};
  Vec3 v1{{1, 0, 0}};
  Vec3 v2{{0, 1, 0}};
  Vec3 v3{{0, 0, 1}};
  bool operator==(const Matrix& o) const { return off == o.off && v1 == o.v1 && v2 == o.v2 && v3 == o.v3; }
  bool operator!=(const Matrix& o) const { return !(*this == o); }
};
static_assert(sizeof(Matrix) == 96, "host matrix arrays are twelve doubles per entry");
BREVIX_API Matrix operator*(const Matrix& a, const Matrix& b);
BREVIX_API Vec3 operator*(const Matrix& m, const Vec3& p);  // transforms a point
BREVIX_API Matrix MatrixMove(const Vec3& offset);
BREVIX_API Matrix MatrixScale(const Vec3& scale);
BREVIX_API Matrix MatrixRotY(Float64 angle);
// Rotations about the x and the z axis in the sense of a rotation vector's pitch and bank.
BREVIX_API Matrix MatrixRotX(Float64 angle);
BREVIX_API Matrix MatrixRotZ(Float64 angle);
// The rotation of a host rotation vector (heading, pitch, bank; radians): heading turns about the
// y axis as MatrixRotY does, pitch about the x axis (a pitch of -pi/2 turns the y axis into +z), bank
// about the z axis; the matrix is heading x pitch x bank.
BREVIX_API Matrix MatrixRotHPB(const Vec3& hpb);
// A placement as a host value of type 25, and back (none for another value).
BREVIX_API Data MakeMatrixData(const Matrix& m);
BREVIX_API std::optional<Matrix> GetMatrixData(const Data& value);

// A container of parameters by number: typed values, nested containers and weak links to nodes.
// Reading with a default answers the default when the id is missing or holds another type. A copy
// owns copies of the nested containers: it shares nothing that either side writes, so a copy and
// its original may be used on two threads (a render of a document's copy beside the document).
class BREVIX_API BaseContainer
{
public:
  explicit BaseContainer(Int32 id = 0) : _id(id) {}
  BaseContainer(const BaseContainer& other);
  BaseContainer& operator=(const BaseContainer& other);
  BaseContainer(BaseContainer&&) noexcept = default;
  BaseContainer& operator=(BaseContainer&&) noexcept = default;
  ~BaseContainer() = default;
  Int32 GetId() const { return _id; }

  void SetData(Int32 id, Data value);
  const Data* GetDataPointer(Int32 id) const;
  bool Remove(Int32 id);
  std::vector<Int32> GetIds() const;  // ascending; values, containers and links

  void SetBool(Int32 id, Bool v) { SetData(id, Data(v)); }
  void SetInt32(Int32 id, Int32 v) { SetData(id, Data(v)); }
  void SetInt64(Int32 id, Int64 v) { SetData(id, Data(v)); }
  void SetFloat(Int32 id, Float64 v) { SetData(id, Data(v)); }
  void SetVector(Int32 id, const Vec3& v);
  void SetString(Int32 id, const String& v) { SetData(id, Data(v)); }
  Bool GetBool(Int32 id, Bool def = false) const;
  Int32 GetInt32(Int32 id, Int32 def = 0) const;  // also reads bools and 64-bit integers
  Int64 GetInt64(Int32 id, Int64 def = 0) const;
  Float64 GetFloat(Int32 id, Float64 def = 0) const;  // also reads 32-bit floats
  Vec3 GetVector(Int32 id, const Vec3& def = {}) const;
  String GetString(Int32 id, const String& def = {}) const;

  void SetContainer(Int32 id, const BaseContainer& c);
  // The nested container, or null.
  const BaseContainer* GetContainer(Int32 id) const;
  BaseContainer* GetContainerInstance(Int32 id);

  void SetLink(Int32 id, const std::shared_ptr<BaseList2D>& node);
  // The linked node while it lives, else null.
  std::shared_ptr<BaseList2D> GetLink(Int32 id) const;

  bool operator==(const BaseContainer& o) const;

private:
  Int32 _id;
  std::map<Int32, Data> _values;
  std::map<Int32, std::unique_ptr<BaseContainer>> _containers;
  std::map<Int32, std::weak_ptr<BaseList2D>> _links;
};

// Base of every node: type, name, parameters, dirty counts, bits and identity.
class BREVIX_API BaseList2D : public std::enable_shared_from_this<BaseList2D>
{
public:
  explicit BaseList2D(Int32 type);
  virtual ~BaseList2D();
  BaseList2D(const BaseList2D&) = delete;
  BaseList2D& operator=(const BaseList2D&) = delete;

  Int32 GetType() const { return _type; }
  // True for the node's own type and its base types (objects: TYPE_BASE_OBJECT, point objects:
  // TYPE_POINT_OBJECT).
  virtual bool IsInstanceOf(Int32 type) const { return type == _type; }
  const String& GetName() const { return _name; }
  void SetName(const String& name);

  // Parameters. Setting a value raises DIRTY_DATA and the node's class (materials, shaders,
  // render data); setting an equal value raises nothing.
  const BaseContainer& GetData() const { return _data; }
  // The parameters themselves, for bookkeeping the host keeps in a node without it counting as an
  // edit (render status lines): writing through it raises no dirty count.
  BaseContainer& GetDataInstance() { return _data; }
  void SetParameter(Int32 id, const Data& value);
  void SetParameterVector(Int32 id, const Vec3& value);
  void SetParameterLink(Int32 id, const std::shared_ptr<BaseList2D>& node);
  void SetParameterContainer(Int32 id, const BaseContainer& c);
  // Replaces the whole container (one DATA raise).
  void SetData(const BaseContainer& c);

  // Dirty counts: the sum of the counts of the classes in `flags` (-1 all).
  UInt32 GetDirty(Int32 flags) const;
  // The node's count plus the hierarchical counts of its sub-nodes (child objects, shaders).
  UInt32 GetHDirty(Int32 flags) const;
  // Raises the count of every class in `flags` by one.
  void SetDirty(Int32 flags);

  // Bits by number (host bits 4, 93, 94, ...).
  void SetBit(Int32 bit, bool on);
  bool GetBit(Int32 bit) const;

  // An identity unique in the process (8 bytes), never reused.
  UInt64 GetGuid() const { return _guid; }

  std::shared_ptr<BaseList2D> GetShared() { return shared_from_this(); }

protected:
  // The class raised with DIRTY_DATA by parameter edits (0: none).
  virtual Int32 GetEditClass() const { return 0; }
  virtual void CollectSubNodes(std::vector<const BaseList2D*>& out) const { (void)out; }
  BaseContainer _data;

private:
  Int32 _type;
  String _name;
  UInt64 _guid;
  std::array<UInt32, 32> _dirty{};
  std::set<Int32> _bits;
};

// A selection of indices (points, polygons or edges).
class BREVIX_API BaseSelect
{
public:
  void Select(Int32 i) { _set.insert(i); }
  void Deselect(Int32 i) { _set.erase(i); }
  bool IsSelected(Int32 i) const { return _set.count(i) != 0; }
  Int32 GetCount() const { return static_cast<Int32>(_set.size()); }
  std::vector<Int32> GetIndices() const { return {_set.begin(), _set.end()}; }

private:
  std::set<Int32> _set;
};

// Parameters of the tags the host gives.
enum TagParameter : Int32
{
  SMOOTHING_ANGLE_LIMIT = 1,  // bool, default false: smooth across every edge
  SMOOTHING_ANGLE = 2,        // real, radians, default 80 degrees
  TEXTURE_MATERIAL = 1010,    // link to the material
  TEXTURE_PROJECTION = 1004,  // integer, 6 is UVW mapping
  TEXTURE_RESTRICTION = 1006, // string: name of a polygon selection tag
  SELECTION_NAME = 1000,      // string: the selection tag's name
};

// A tag of an object. UVW tags keep four UVW triples per polygon; selection tags a selection.
// Edits raise the tag's counts; the object's counts stay.
class BREVIX_API BaseTag : public BaseList2D
{
public:
  // A texture tag starts with the host's placement: one tile of the whole length, tiled, no offset.
  explicit BaseTag(Int32 type);
  BaseObject* GetObject() const { return _object; }

  // UVW tags: corners a, b, c, d of each polygon.
  struct UVWRecord
  {
    Vec3 a, b, c, d;
  };
  Int32 GetUVWCount() const { return static_cast<Int32>(_uvw.size()); }
  // The record of polygon i; an illegal-argument error outside the tag's count.
  Result<UVWRecord> GetUVW(Int32 i) const;
  void SetUVWs(std::vector<UVWRecord> records);

  // Selection tags.
  const BaseSelect& GetSelection() const { return _select; }
  void SetSelection(const BaseSelect& s);

  // The tag's placement (texture tags: the projection's placement in the object; the identity
  // unless set). Setting a new one raises the tag's data count.
  const Matrix& GetMl() const { return _ml; }
  void SetMl(const Matrix& m);

private:
  friend class BaseObject;
  friend struct TagDataAccess;
  BaseObject* _object = nullptr;
  std::shared_ptr<TagData> _pluginData;  // a plug-in tag's data (freed with the tag)
  std::vector<UVWRecord> _uvw;
  BaseSelect _select;
  Matrix _ml;
};

// Information flags of an object's info value (bit numbers).
enum ObjectInfoBit : Int32
{
  OBJECT_INFO_GENERATOR = 1,
  OBJECT_INFO_INPUT = 9,     // the object takes its children as input
  OBJECT_INFO_ISSPLINE = 10,
};

// An object of a document: a node with a local matrix, a place in the hierarchy, tags and caches.
class BREVIX_API BaseObject : public BaseList2D
{
public:
  explicit BaseObject(Int32 type);
  ~BaseObject() override;
  bool IsInstanceOf(Int32 type) const override;

  // Hierarchy. Inserting moves the object from where it was (raising DATA of the old and new
  // parent's hierarchy counts through the child's own counts).
  BaseObject* GetUp() const { return _parent; }
  const std::vector<std::shared_ptr<BaseObject>>& GetChildren() const { return _children; }
  BaseObject* GetDown() const { return _children.empty() ? nullptr : _children.front().get(); }
  // Inserts `child` as the last child; fails for a null child or for a child that is this object or
  // one of its ancestors.
  Result<void> InsertUnderLast(const std::shared_ptr<BaseObject>& child);
  // Removes the object from its parent or document; answers the owning reference.
  std::shared_ptr<BaseObject> Remove();
  BaseDocument* GetDocument() const;

  // Matrices. SetMl raises DIRTY_MATRIX; the global matrix is the cache parent's or parent's global
  // matrix times the local one.
  const Matrix& GetMl() const { return _ml; }
  void SetMl(const Matrix& m);
  Matrix GetMg() const;

  // Info value (bits OBJECT_INFO_*), render and editor modes (0 on, 1 off, 2 undefined) and the
  // enabled switch.
  Int32 GetInfo() const { return _info; }
  void SetInfo(Int32 info) { _info = info; }
  Int32 GetRenderMode() const { return _renderMode; }
  void SetRenderMode(Int32 mode);
  Int32 GetEditorMode() const { return _editorMode; }
  void SetEditorMode(Int32 mode);
  bool GetEnabled() const { return _enabled; }
  void SetEnabled(bool on);
  // The object's layer flags (visible in the renderer / in the viewport).
  struct Layer
  {
    bool render = true;
    bool view = true;
  };
  const Layer& GetLayer() const { return _layer; }
  void SetLayer(const Layer& layer);

  // Tags, in order.
  const std::vector<std::shared_ptr<BaseTag>>& GetTags() const { return _tags; }
  BaseTag* GetTag(Int32 type, Int32 nr = 0) const;
  // Makes a tag of the type and appends it (raises the object's DATA).
  std::shared_ptr<BaseTag> MakeTag(Int32 type);
  void KillTag(Int32 type, Int32 nr = 0);

  // Caches: the generated object (with its own hierarchy) and the deformed copy. Setting a cache
  // raises DIRTY_CACHE; the cached object's cache parent is this object.
  BaseObject* GetCache() const { return _cache.get(); }
  BaseObject* GetDeformCache() const { return _deformCache.get(); }
  void SetCache(const std::shared_ptr<BaseObject>& cache);
  void SetDeformCache(const std::shared_ptr<BaseObject>& cache);
  BaseObject* GetCacheParent() const { return _cacheParent; }

  // A deep copy: parameters, matrix, modes, tags (links kept), children and caches; not in a document.
  virtual std::shared_ptr<BaseObject> Clone() const;

protected:
  void CollectSubNodes(std::vector<const BaseList2D*>& out) const override;
  void CopyTo(BaseObject& dst) const;

private:
  friend class BaseDocument;
  friend struct VolumeAccess;
  friend struct MultiInstanceAccess;
  std::shared_ptr<const MultiInstanceData> _multiInstance;  // instance objects in multi-instance mode
  std::vector<std::shared_ptr<VolumeGrid>> _volumeGrids;  // volume objects' grids (shared by copies)
  BaseObject* _parent = nullptr;
  BaseObject* _cacheParent = nullptr;
  BaseDocument* _document = nullptr;
  std::vector<std::shared_ptr<BaseObject>> _children;
  std::vector<std::shared_ptr<BaseTag>> _tags;
  std::shared_ptr<BaseObject> _cache, _deformCache;
  UInt32 _cacheBuiltAt = 0;  // the data dirty count the generator cache was built for
  UInt32 _deformBuiltAt = 0; // the data dirty counts (object and deformers) the deformed cache was built for
  Matrix _ml;
  Int32 _info = 0;
  Int32 _renderMode = 2, _editorMode = 2;
  bool _enabled = true;
  Layer _layer;
  void SetDocumentRecursive(BaseDocument* doc);
};

// A polygon: point indices a, b, c, d; a triangle has c == d.
struct CPolygon
{
  Int32 a = 0, b = 0, c = 0, d = 0;
  bool IsTriangle() const { return c == d; }
};

// A polygon object (type 5100): points and polygons (kept as the point and polygon tags of the host
// would keep them).
class BREVIX_API PolygonObject : public BaseObject
{
public:
  PolygonObject() : BaseObject(TYPE_POLYGON) {}
  bool IsInstanceOf(Int32 type) const override { return type == TYPE_POINT_OBJECT || BaseObject::IsInstanceOf(type); }

  Int32 GetPointCount() const { return static_cast<Int32>(_points.size()); }
  Int32 GetPolygonCount() const { return static_cast<Int32>(_polygons.size()); }
  const std::vector<Vec3>& GetPoints() const { return _points; }
  const std::vector<CPolygon>& GetPolygons() const { return _polygons; }
  // Replaces the geometry (raises DATA). Polygons are stored as given, unchecked: readers must
  // check the indices.
  void SetGeometry(std::vector<Vec3> points, std::vector<CPolygon> polygons);

  // Smoothed corner normals: four per polygon (corners a, b, c, d), only when the object has a
  // smoothing tag (5612); empty otherwise. Corners of polygons that share a point are averaged
  // (weighted by corner angle) where the angle between their face normals is at most the tag's
  // angle (or everywhere when its angle limit is off). Polygons with indices outside the points
  // have zero normals and take no part.
  std::vector<Vec3f> CreatePhongNormals() const;

  std::shared_ptr<BaseObject> Clone() const override;

private:
  std::vector<Vec3> _points;
  std::vector<CPolygon> _polygons;
};

// The display colour of an object: its mode (0 off, 1 automatic, 2 on, 3 the layer's) and colour.
// Modes other than 0 use the colour.
enum ObjectColorParameter : Int32
{
  OBJECT_USE_COLOR = 906,  // integer, default 0
  OBJECT_COLOR = 880,      // colour, default (0.8, 0.8, 0.8)
};

// Makes an object of the type: a polygon object for 5100, a plain object otherwise.
BREVIX_API std::shared_ptr<BaseObject> AllocObject(Int32 type);

// Parameters of the primitives the host meshes.
enum PrimitiveParameter : Int32
{
  PRIM_CUBE_SIZE = 1100,      // vector, default (200, 200, 200)
  PRIM_CUBE_SEGMENTS_X = 1102,// integer segments per side; the headless host meshes one whatever they hold
  PRIM_CUBE_SEGMENTS_Y = 1103,
  PRIM_CUBE_SEGMENTS_Z = 1104,
  PRIM_SPHERE_RADIUS = 1110,  // real, default 100
  PRIM_SPHERE_SEGMENTS = 1111,// integer, default 24, at least 3
  PRIM_SPHERE_TYPE = 1112,    // integer, default 0 (the whole sphere); 5 is its upper half, open at the equator
  PRIM_DISC_RADIUS = 1161,    // real, default 100; the disc lies in the xz plane, facing +y
  PRIM_DISC_RINGS = 1162,     // integer, default 1, at least 1 (24 points round each ring)
  PRIM_PLANE_WIDTH = 1230,    // real, default 400 (along x); the plane lies in the xz plane, facing +y
  PRIM_PLANE_HEIGHT = 1231,   // real, default 400 (along z)
  PRIM_PLANE_SEGMENTS_X = 1232,  // integer, default 1, at least 1
  PRIM_PLANE_SEGMENTS_Z = 1233,  // integer, default 1, at least 1
  PRIM_CYLINDER_ORIENTATION = 1300,  // integer, the axis: 0 +x, 1 -x, 2 +y (default), 3 -y, 4 +z, 5 -z
  PRIM_CYLINDER_RADIUS = 5000,       // real, default 50
  PRIM_CYLINDER_HEIGHT = 5005,       // real, default 200; capped at both ends, 24 points round
  PRIM_TORUS_RING_RADIUS = 1150,     // real, default 100: the ring round the y axis, in the xz plane
  PRIM_TORUS_PIPE_RADIUS = 1151,     // real, default 25
  PRIM_TORUS_SEGMENTS = 1152,        // integer, default 24, at least 3: points round the ring (half as many round the pipe)
};

// Render settings the host gives (the render data's own container).
enum RenderSetting : Int32
{
  RENDERSETTING_XRES = 5008,       // integer, default 800
  RENDERSETTING_YRES = 5009,       // integer, default 600
  RENDERSETTING_MULTIPASS = 5202,  // bool: multipass buffers on
};

// A multipass entry of render data (type 300001048 for the plug-in's entry).
struct MultipassEntry
{
  Int32 type = 0;
  bool disabled = false;  // the host's disabled bit (value 4)
  BaseContainer data;
};

// Render data: the render settings container and the ordered video posts and multipass entries.
class BREVIX_API RenderData : public BaseList2D
{
public:
  RenderData() : BaseList2D(TYPE_RENDER_DATA) {}
  BaseDocument* GetDocument() const { return _document; }
  const std::vector<std::shared_ptr<VideoPostNode>>& GetVideoPosts() const { return _videoPosts; }
  VideoPostNode* FindVideoPost(Int32 type) const;
  void InsertVideoPost(const std::shared_ptr<VideoPostNode>& vp);
  std::vector<MultipassEntry>& GetMultipasses() { return _multipasses; }
  const std::vector<MultipassEntry>& GetMultipasses() const { return _multipasses; }
  void InsertMultipassFirst(MultipassEntry entry);

protected:
  Int32 GetEditClass() const override { return DIRTY_RENDERSETTINGS; }
  void CollectSubNodes(std::vector<const BaseList2D*>& out) const override;

private:
  friend class BaseDocument;
  BaseDocument* _document = nullptr;
  std::vector<std::shared_ptr<VideoPostNode>> _videoPosts;
  std::vector<MultipassEntry> _multipasses;
};

// Document settings the host gives.
enum DocumentParameter : Int32
{
  DOCUMENT_FPS = 1003,              // integer, default 30
  DOCUMENT_TIME = 1004,             // real seconds, default 0
  DOCUMENT_COLOR_MODE = 2101,       // integer colour-profile mode, default 0
  DOCUMENT_LINEAR_WORKFLOW = 2102,  // bool, default true
  DOCUMENT_DEFAULT_COLOR = 2112,    // colour, default (0.8, 0.8, 0.8)
  DOCUMENT_UNIT_SCALE = 2117,       // real: scene units to metres, default 0.01 (centimetres)
};

// A document: its settings, objects (top level in order), materials, render data (one active) and
// time.
class BREVIX_API BaseDocument : public BaseList2D
{
public:
  BaseDocument();
  ~BaseDocument() override;
  static std::shared_ptr<BaseDocument> Alloc();

  void InsertObject(const std::shared_ptr<BaseObject>& op);  // appended at the top level
  const std::vector<std::shared_ptr<BaseObject>>& GetObjects() const { return _objects; }
  BaseObject* GetFirstObject() const { return _objects.empty() ? nullptr : _objects.front().get(); }
  // Depth-first search by name over the objects and their children (not caches).
  BaseObject* SearchObject(const String& name) const;
  // Every object in depth-first order (not caches).
  std::vector<BaseObject*> GetAllObjects() const;

  void InsertMaterial(const std::shared_ptr<BaseMaterial>& mat);
  const std::vector<std::shared_ptr<BaseMaterial>>& GetMaterials() const { return _materials; }
  BaseMaterial* SearchMaterial(const String& name) const;

  void InsertRenderData(const std::shared_ptr<RenderData>& rd);
  RenderData* GetActiveRenderData() const { return _activeRenderData.get(); }
  void SetActiveRenderData(const std::shared_ptr<RenderData>& rd);

  Float64 GetTime() const { return _data.GetFloat(DOCUMENT_TIME, 0); }
  Int32 GetFps() const { return _data.GetInt32(DOCUMENT_FPS, 30); }

  // The file the document was loaded from or saved to; empty for a new document.
  const Url& GetDocumentPath() const { return _documentPath; }
  void SetDocumentPath(const Url& file) { _documentPath = file; }
  Float64 GetUnitScale() const { return _data.GetFloat(DOCUMENT_UNIT_SCALE, 0.01); }

  // A copy of the document (objects, materials with their links rebound to the copies, render data;
  // plug-in tags copy their data with the copy flags and the translator of the copies).
  std::shared_ptr<BaseDocument> Clone(Int32 copyFlags = 0) const;

  // The view the user works in (owned by the host's window), or null.
  BaseDraw* GetActiveBaseDraw() const { return _activeBaseDraw; }
  void SetActiveBaseDraw(BaseDraw* view) { _activeBaseDraw = view; }

  // The document-wide dirty sum: raised by every change of a node in the document.
  UInt32 GetDocumentDirty() const;

  // Evaluates the document as the host does before a render: every primitive (IsMeshedPrimitive)
  // without a cache, or whose data changed since its cache was built, gets a new polygon cache;
  // every polygon object (a primitive's polygon cache among them) with enabled deformers below it
  // (below the primitive for its cache) gets a deformed cache when it or its deformers changed, and
  // loses it when no deformer is left; then the plug-in tags run in the order of the evaluation list
  // (hostsim/evaluation.h).
  void ExecutePasses();

protected:
  void CollectSubNodes(std::vector<const BaseList2D*>& out) const override;

private:
  friend class BaseObject;
  std::vector<std::shared_ptr<BaseObject>> _objects;
  std::vector<std::shared_ptr<BaseMaterial>> _materials;
  std::vector<std::shared_ptr<RenderData>> _renderData;
  std::shared_ptr<RenderData> _activeRenderData;
  BaseDraw* _activeBaseDraw = nullptr;
  Url _documentPath;
};

// The displacer, a deformer: placed below a polygon object (or below a primitive, whose generated
// polygons it then deforms), it moves every point along its normal (the normalised sum of the face
// normals of the polygons around it) by its height. The host's evaluation (ExecutePasses) keeps the
// deformed copy as the deformed cache of the polygon object it deforms, and the current-state
// command returns it.
enum DisplacerParameter : Int32
{
  DISPLACER_USE_MATERIAL = 1007,  // integer: non-zero takes the height from the object's material
  DISPLACER_HEIGHT = 1100,        // real, host units, default 10: the height without material
  // The height with material: the first material on the object's texture tags (a primitive's, for
  // the polygons it generates) whose displacement channel is on gives its maximum height (material
  // parameter 1026; the headless host takes no texture into account). Without such a material the
  // points stay.
  DISPLACEMENT_MAXIMUM_HEIGHT = 1026,
};

// Whether the object is a deformer (an enabled one deforms its parent).
BREVIX_API bool IsDeformer(const BaseObject& object);
// The polygon object deformed by the enabled deformers directly below `owner`, in their order: a
// copy with the tags of `source` and no children, placed at its source (identity local matrix).
BREVIX_API std::shared_ptr<PolygonObject> DeformedCopy(const PolygonObject& source, const BaseObject& owner);

// Modelling commands.
enum ModelingCommand : Int32
{
  MCOMMAND_REVERSENORMALS = 217,  // a polygon object's polygons turned round in place (mode 2)
  MCOMMAND_MAKEEDITABLE = 230,  // a primitive or polygon object -> a polygon object (with children)
  MCOMMAND_SUBDIVIDE = 242,     // a polygon object split in place: settings 2101 levels (each polygon -> 4)
  MCOMMAND_CURRENTSTATE = 245,  // the object as it stands with its deformers -> a polygon object
  MCOMMAND_JOIN = 246,          // the polygon objects under the object -> one polygon object
};

// Settings of the subdivision command and the host's displacement deformer.
enum SubdivisionSetting : Int32
{
  MDATA_SUBDIVIDE_SUB = 2101,         // integer levels, 0 to 6 (default 1)
  MDATA_SUBDIVIDE_HYPER = 2098,       // bool: smooth subdivision (the headless host splits linearly)
  MDATA_SUBDIVIDE_ANGLE = 2099,       // real: the smoothing angle
  TYPE_DISPLACER = 1018685,           // the displacement deformer (see DisplacerParameter)
};

// Modes of a modelling command.
enum ModelingCommandMode : Int32
{
  MODELINGCOMMANDMODE_ALL = 0,
  MODELINGCOMMANDMODE_POLYGONSELECTION = 2,  // the headless host keeps no selection here: every polygon
};

struct ModelingCommandData
{
  BaseDocument* doc = nullptr;
  BaseObject* op = nullptr;
  BaseContainer settings;
  Int32 mode = 0;
  Int32 flags = 0;
  std::vector<std::shared_ptr<BaseObject>> result;  // belongs to the caller
};

// Runs a modelling command. False (and nothing in the result) for a missing object, an object the
// command cannot handle or an unknown command; the host's current error tells why.
BREVIX_API bool SendModelingCommand(Int32 command, ModelingCommandData& data);

// Whether the host meshes objects of the type: cube, sphere, plane, disc and cylinder.
BREVIX_API bool IsMeshedPrimitive(Int32 type);
// The polygon mesh of a primitive (see IsMeshedPrimitive) with its parameters; an unsupported-type
// error for other types.
BREVIX_API Result<std::shared_ptr<PolygonObject>> MeshPrimitive(const BaseObject& primitive);

}  // namespace brevix
