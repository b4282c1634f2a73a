// Documents: containers, nodes with dirty counts, objects, polygon objects, render data, documents.
#include "hostsim/document.h"
#include "hostsim/aliastranslator.h"
#include "hostsim/materials.h"
#include "hostsim/render.h"
#include "hostsim/evaluation.h"

#include "HostState.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace brevix
{

// ---------------------------------------------------------------------------------------------
// Matrices
// ---------------------------------------------------------------------------------------------

namespace
{
Vec3 Add(const Vec3& a, const Vec3& b) { return Vec3{{a[0] + b[0], a[1] + b[1], a[2] + b[2]}}; }
Vec3 Sub(const Vec3& a, const Vec3& b) { return Vec3{{a[0] - b[0], a[1] - b[1], a[2] - b[2]}}; }
Vec3 Mul(const Vec3& a, Float64 s) { return Vec3{{a[0] * s, a[1] * s, a[2] * s}}; }
// The order of the arguments decides the side: x cross y gives +z, y cross x gives -z. The polygon
// normals below depend on it.
Vec3 Cross(const Vec3& a, const Vec3& b)
{
  return Vec3{{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]}};
}
Float64 Dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
// A zero vector comes back unchanged instead of being divided by zero, so degenerate polygons and
// points without polygons yield a zero normal. For example, (3, 0, 4) has length 5 and gives (0.6,
// 0, 0.8).
Vec3 Normalize(const Vec3& v)
{
  Float64 l = std::sqrt(Dot(v, v));
  return l > 0 ? Mul(v, 1.0 / l) : v;
}
// Applies the axes without the offset, as directions need; operator* for points adds the offset on
// top.
Vec3 Rotate(const Matrix& m, const Vec3& v) { return Add(Add(Mul(m.v1, v[0]), Mul(m.v2, v[1])), Mul(m.v3, v[2])); }
}  // namespace

// The product applies b first, then a. Only the offset of b is moved as a point; its axes are
// directions and must not pick up a's offset. Moving by 10 times scaling by 2 takes x = 1 to 12,
// while scaling times moving takes it to 22.
Matrix operator*(const Matrix& a, const Matrix& b)
{
  Matrix r;
  r.off = a * b.off;
  r.v1 = Rotate(a, b.v1);
  r.v2 = Rotate(a, b.v2);
  r.v3 = Rotate(a, b.v3);
  return r;
}

Vec3 operator*(const Matrix& m, const Vec3& p) { return Add(m.off, Rotate(m, p)); }

Matrix MatrixMove(const Vec3& offset)
{
  Matrix m;
  m.off = offset;
  return m;
}

Matrix MatrixScale(const Vec3& s)
{
  Matrix m;
  m.v1 = Vec3{{s[0], 0, 0}};
  m.v2 = Vec3{{0, s[1], 0}};
  m.v3 = Vec3{{0, 0, s[2]}};
  return m;
}

// The angle is in radians. A quarter turn takes the x axis to -z and the z axis to +x; the y axis
// keeps its default.
Matrix MatrixRotY(Float64 w)
{
  Matrix m;
  Float64 c = std::cos(w), s = std::sin(w);
  m.v1 = Vec3{{c, 0, -s}};
  m.v3 = Vec3{{s, 0, c}};
  return m;
}

// A quarter turn takes the y axis to -z and the z axis to +y.
Matrix MatrixRotX(Float64 w)
{
  Matrix m;
  const Float64 c = std::cos(w), s = std::sin(w);
  m.v2 = Vec3{{0, c, -s}};
  m.v3 = Vec3{{0, s, c}};
  return m;
}

// A quarter turn takes the x axis to -y and the y axis to +x.
Matrix MatrixRotZ(Float64 w)
{
  Matrix m;
  const Float64 c = std::cos(w), s = std::sin(w);
  m.v1 = Vec3{{c, -s, 0}};
  m.v2 = Vec3{{s, c, 0}};
  return m;
}

// The rightmost factor acts first: the turn about z by hpb[2], then about x by hpb[1], then about
// y by hpb[0]. Another order gives a different orientation.
Matrix MatrixRotHPB(const Vec3& hpb) { return MatrixRotY(hpb[0]) * MatrixRotX(hpb[1]) * MatrixRotZ(hpb[2]); }

// ---------------------------------------------------------------------------------------------
// BaseContainer
// ---------------------------------------------------------------------------------------------

BaseContainer::BaseContainer(const BaseContainer& other) : _id(other._id), _values(other._values), _links(other._links)
{
  // Subcontainers are owned through unique pointers and need a deep copy. Links are copied as they
  // are, so both containers refer to the same nodes.
  for (const auto& e : other._containers)
    _containers.emplace(e.first, std::make_unique<BaseContainer>(*e.second));
}

BaseContainer& BaseContainer::operator=(const BaseContainer& other)
{
  if (this != &other)
  {
    // The full copy is made before this container changes, so the source may even be a
    // subcontainer of this one, which the move would otherwise destroy while it is being read.
    BaseContainer copy(other);
    *this = std::move(copy);
  }
  return *this;
}

// An id lives in one of the three maps at a time. Each setter clears it from the other two, and
// GetIds relies on this to list an id once.
void BaseContainer::SetData(Int32 id, Data value)
{
  _containers.erase(id);
  _links.erase(id);
  _values[id] = std::move(value);
}

// Finds plain values only; an id holding a subcontainer or a link gives null. The pointer refers
// to the stored entry, so do not keep it across a change to that id.
const Data* BaseContainer::GetDataPointer(Int32 id) const
{
  auto it = _values.find(id);
  return it == _values.end() ? nullptr : &it->second;
}

bool BaseContainer::Remove(Int32 id)
{
  // Adding the counts makes all three erasures run, where a logical or would stop after the first
  // hit.
  return (_values.erase(id) + _containers.erase(id) + _links.erase(id)) != 0;
}

// The ids of the three maps are merged and sorted, so the order does not depend on what kind of
// entry an id holds.
std::vector<Int32> BaseContainer::GetIds() const
{
  std::vector<Int32> ids;
  for (const auto& e : _values)
    ids.push_back(e.first);
  for (const auto& e : _containers)
    ids.push_back(e.first);
  for (const auto& e : _links)
    ids.push_back(e.first);
  std::sort(ids.begin(), ids.end());
  return ids;
}

void BaseContainer::SetVector(Int32 id, const Vec3& v)
{
  // Looked up once, on the first call in the process, and kept even if it is null. The vector type
  // must therefore be registered before the first SetVector.
  static const DataType* vec3 = [] {
    auto t = GetParametricType(Id("brevix.parametrictype.vec"));
    return t ? t.GetValue()->Instantiate(GetDataType(DataKind::FLOAT64), 3).GetValue() : nullptr;
  }();
  // MakeVector takes four components; the last is padding for the three-component type. If it
  // fails, the entry under this id stays as it was.
  auto d = Data::MakeVector(vec3, Vec4{{v[0], v[1], v[2], 0}});
  if (d)
    SetData(id, d.GetValue());
}

// An Int32 also counts, with nonzero as true. Values of other types give the default rather than a
// conversion.
Bool BaseContainer::GetBool(Int32 id, Bool def) const
{
  const Data* d = GetDataPointer(id);
  if (!d)
    return def;
  if (auto b = d->Get<Bool>())
    return b.GetValue();
  if (auto i = d->Get<Int32>())
    return i.GetValue() != 0;
  return def;
}

Int32 BaseContainer::GetInt32(Int32 id, Int32 def) const
{
  const Data* d = GetDataPointer(id);
  if (!d)
    return def;
  if (auto i = d->Get<Int32>())
    return i.GetValue();
  // A wider value is narrowed by the cast and keeps its low 32 bits: 4294967301 reads as 5.
  if (auto i = d->Get<Int64>())
    return static_cast<Int32>(i.GetValue());
  if (auto b = d->Get<Bool>())
    return b.GetValue() ? 1 : 0;
  return def;
}

Int64 BaseContainer::GetInt64(Int32 id, Int64 def) const
{
  const Data* d = GetDataPointer(id);
  if (!d)
    return def;
  if (auto i = d->Get<Int64>())
    return i.GetValue();
  if (auto i = d->Get<Int32>())
    return i.GetValue();
  return def;
}

// Integers are not converted: a parameter stored as Int32 5 reads as the default, so floats must
// be stored as floats.
Float64 BaseContainer::GetFloat(Int32 id, Float64 def) const
{
  const Data* d = GetDataPointer(id);
  if (!d)
    return def;
  if (auto f = d->Get<Float64>())
    return f.GetValue();
  if (auto f = d->Get<Float32>())
    return f.GetValue();
  return def;
}

Vec3 BaseContainer::GetVector(Int32 id, const Vec3& def) const
{
  const Data* d = GetDataPointer(id);
  if (!d)
    return def;
  auto v = d->GetVector();
  if (!v)
    return def;
  return Vec3{{v.GetValue()[0], v.GetValue()[1], v.GetValue()[2]}};
}

String BaseContainer::GetString(Int32 id, const String& def) const
{
  const Data* d = GetDataPointer(id);
  if (!d)
    return def;
  auto s = d->Get<String>();
  return s ? s.GetValue() : def;
}

// Stores a copy, so later changes to c do not show here. Use GetContainerInstance to change the
// stored one.
void BaseContainer::SetContainer(Int32 id, const BaseContainer& c)
{
  _values.erase(id);
  _links.erase(id);
  _containers[id] = std::make_unique<BaseContainer>(c);
}

const BaseContainer* BaseContainer::GetContainer(Int32 id) const
{
  auto it = _containers.find(id);
  return it == _containers.end() ? nullptr : it->second.get();
}

// Edits through this pointer bypass the dirty counts of the node that owns the container; the
// caller has to raise them if a cache depends on the data.
BaseContainer* BaseContainer::GetContainerInstance(Int32 id)
{
  auto it = _containers.find(id);
  return it == _containers.end() ? nullptr : it->second.get();
}

// Links are weak, so they do not keep the node alive and two nodes may link to each other without
// leaking.
void BaseContainer::SetLink(Int32 id, const std::shared_ptr<BaseList2D>& node)
{
  _values.erase(id);
  _containers.erase(id);
  _links[id] = node;
}

// Null means that no link was set, that it was set to null, or that the node has since been
// destroyed.
std::shared_ptr<BaseList2D> BaseContainer::GetLink(Int32 id) const
{
  auto it = _links.find(id);
  return it == _links.end() ? nullptr : it->second.lock();
}

// The sizes are compared first, so looking up this side's ids in the other is enough to prove the
// sets equal. Subcontainers compare by content and links by node identity; two links whose nodes
// are gone compare equal.
bool BaseContainer::operator==(const BaseContainer& o) const
{
  if (_id != o._id || _values != o._values || _containers.size() != o._containers.size() || _links.size() != o._links.size())
    return false;
  for (const auto& e : _containers)
  {
    auto it = o._containers.find(e.first);
    if (it == o._containers.end() || !(*e.second == *it->second))
      return false;
  }
  for (const auto& e : _links)
  {
    auto it = o._links.find(e.first);
    if (it == o._links.end() || e.second.lock() != it->second.lock())
      return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// BaseList2D
// ---------------------------------------------------------------------------------------------

namespace
{
// Atomic, so nodes created on different threads get different values. fetch_add returns the old
// value, so the first node gets 0x1000 and the next 0x1001.
std::atomic<UInt64> g_nextGuid{0x1000};

}  // namespace

BaseList2D::BaseList2D(Int32 type) : _type(type), _guid(g_nextGuid.fetch_add(1)) {}
BaseList2D::~BaseList2D() = default;

void BaseList2D::SetName(const String& name)
{
  if (name == _name)
    return;
  _name = name;
  SetDirty(DIRTY_DATA);
}

void BaseList2D::SetParameter(Int32 id, const Data& value)
{
  const Data* old = _data.GetDataPointer(id);
  // Storing an equal value leaves the dirty counts alone, so caches stamped with them are not
  // rebuilt for nothing.
  if (old && *old == value)
    return;
  _data.SetData(id, value);
  SetDirty(DIRTY_DATA | GetEditClass());
}

// Going through a temporary container gives the value the same form as BaseContainer::SetVector,
// so SetParameter can compare it with the stored one.
void BaseList2D::SetParameterVector(Int32 id, const Vec3& value)
{
  BaseContainer probe;
  probe.SetVector(id, value);
  SetParameter(id, *probe.GetDataPointer(id));
}

void BaseList2D::SetParameterLink(Int32 id, const std::shared_ptr<BaseList2D>& node)
{
  // A null node is not treated as unchanged: GetLink also returns null when the id holds a plain
  // value or a dead link, and that entry still has to be replaced.
  if (_data.GetLink(id) == node && node)
    return;
  _data.SetLink(id, node);
  SetDirty(DIRTY_DATA | GetEditClass());
}

void BaseList2D::SetParameterContainer(Int32 id, const BaseContainer& c)
{
  _data.SetContainer(id, c);
  SetDirty(DIRTY_DATA | GetEditClass());
}

// Replaces the whole container, defaults included, and counts as a change even when the content is
// equal. Set single parameters after this call, not before.
void BaseList2D::SetData(const BaseContainer& c)
{
  _data = c;
  SetDirty(DIRTY_DATA | GetEditClass());
}

// Adds up the counters of the requested bits. With counts of 2 and 3 for two bits, asking for both
// gives 5. Compare the result with an earlier one for the same flags; the number itself has no
// meaning.
UInt32 BaseList2D::GetDirty(Int32 flags) const
{
  UInt32 sum = 0;
  for (int i = 0; i < 32; ++i)
    if (static_cast<UInt32>(flags) & (1u << i))
      sum += _dirty[static_cast<size_t>(i)];
  return sum;
}

// Adds the counts of the whole tree below, as reported by CollectSubNodes. Compare for a
// difference, not for growth, because a removed subnode takes its counts out of the sum.
UInt32 BaseList2D::GetHDirty(Int32 flags) const
{
  UInt32 sum = GetDirty(flags);
  std::vector<const BaseList2D*> subs;
  CollectSubNodes(subs);
  for (const BaseList2D* s : subs)
    sum += s->GetHDirty(flags);
  return sum;
}

// Raises one counter per set bit. Setting two bits at once therefore moves a sum over both by 2.
void BaseList2D::SetDirty(Int32 flags)
{
  for (int i = 0; i < 32; ++i)
    if (static_cast<UInt32>(flags) & (1u << i))
      ++_dirty[static_cast<size_t>(i)];
}

void BaseList2D::SetBit(Int32 bit, bool on)
{
  if (on)
    _bits.insert(bit);
  else
    _bits.erase(bit);
}

bool BaseList2D::GetBit(Int32 bit) const { return _bits.count(bit) != 0; }

// ---------------------------------------------------------------------------------------------
// Tags
// ---------------------------------------------------------------------------------------------

BaseTag::BaseTag(Int32 type) : BaseList2D(type)
{
  // Only texture tags start with preset data. Parameters set later override it, and
  // BaseObject::CopyTo replaces it with the data of the source tag.
  if (type != TYPE_TAG_TEXTURE)
    return;
  BaseContainer data;
  data.SetFloat(1002, 1.0);
  data.SetFloat(1003, 1.0);
  data.SetBool(1007, true);
  SetData(data);
}

Result<BaseTag::UVWRecord> BaseTag::GetUVW(Int32 i) const
{
  // The upper bound is exclusive: with 6 records the valid indices are 0 to 5, and a tag without
  // records rejects each index.
  if (i < 0 || i >= GetUVWCount())
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("UVW record @ outside the tag's @ records", i, GetUVWCount()));
  return _uvw[static_cast<size_t>(i)];
}

void BaseTag::SetUVWs(std::vector<UVWRecord> records)
{
  _uvw = std::move(records);
  SetDirty(DIRTY_DATA);
}

void BaseTag::SetMl(const Matrix& m)
{
  if (m == _ml)
    return;
  _ml = m;
  SetDirty(DIRTY_DATA);
}

// Wraps the bytes of the matrix in a typed host value. The layout is that of this process's
// Matrix, and GetMatrixData is the matching reader.
Data MakeMatrixData(const Matrix& m)
{
  HostValue v{HOSTVALUE_MATRIX, std::vector<unsigned char>(sizeof(Matrix))};
  std::memcpy(v.bytes.data(), &m, sizeof(Matrix));
  return Data(std::move(v));
}

std::optional<Matrix> GetMatrixData(const Data& value)
{
  const HostValue* v = value.GetHostValue();
  // Both the type and the byte count must fit before the bytes are copied into a Matrix; a value
  // of another kind gives nullopt.
  if (!v || v->type != HOSTVALUE_MATRIX || v->bytes.size() != sizeof(Matrix))
    return std::nullopt;
  Matrix m;
  std::memcpy(&m, v->bytes.data(), sizeof(Matrix));
  return m;
}

void BaseTag::SetSelection(const BaseSelect& s)
{
  _select = s;
  // Selections have a dirty bit of their own, so data that does not depend on them need not be
  // rebuilt.
  SetDirty(DIRTY_SELECT);
}

// ---------------------------------------------------------------------------------------------
// Objects
// ---------------------------------------------------------------------------------------------

BaseObject::BaseObject(Int32 type) : BaseList2D(type) {}

// Children, tags and caches are shared and may outlive this object through other owners. Their
// back pointers are raw, so they are cleared here to keep them from dangling.
BaseObject::~BaseObject()
{
  for (auto& c : _children)
    c->_parent = nullptr;
  for (auto& t : _tags)
    t->_object = nullptr;
  if (_cache)
    _cache->_cacheParent = nullptr;
  if (_deformCache)
    _deformCache->_cacheParent = nullptr;
}

bool BaseObject::IsInstanceOf(Int32 type) const { return type == TYPE_BASE_OBJECT || BaseList2D::IsInstanceOf(type); }

BaseDocument* BaseObject::GetDocument() const
{
  // SetCache and SetDeformCache set no document on the cache, so the answer comes from the
  // generator. The loop is needed because they nest: a deform cache may hang on the polygon cache
  // of a primitive.
  const BaseObject* o = this;
  while (o->_cacheParent)
    o = o->_cacheParent;
  return o->_document;
}

void BaseObject::SetDocumentRecursive(BaseDocument* doc)
{
  _document = doc;
  for (auto& c : _children)
    c->SetDocumentRecursive(doc);
}

Result<void> BaseObject::InsertUnderLast(const std::shared_ptr<BaseObject>& child)
{
  BREVIX_CHECK_ARGUMENT(child != nullptr);
  // Walks up from this object to the root. Finding the child on the way means the insertion would
  // close a cycle, which would make the recursive walks endless.
  for (const BaseObject* o = this; o; o = o->_parent)
    if (o == child.get())
      return IllegalArgumentError(BREVIX_SOURCE_POS, "An object cannot be inserted under itself or its children");
  // The argument may refer to an entry of the very list that Remove erases from, so a copy has to
  // hold the object until it is in its new place.
  std::shared_ptr<BaseObject> keep = child;
  keep->Remove();
  keep->_parent = this;
  keep->SetDocumentRecursive(_document);
  _children.push_back(keep);
  keep->SetDirty(DIRTY_DATA);
  return OK();
}

// Detaches the object from its parent or, for a root object, from the document's list, and returns
// it so the caller can keep it. The object must be owned by a shared pointer, as shared_from_this
// requires. A detached object passes through without harm.
std::shared_ptr<BaseObject> BaseObject::Remove()
{
  std::shared_ptr<BaseObject> self = std::static_pointer_cast<BaseObject>(shared_from_this());
  auto take = [&](std::vector<std::shared_ptr<BaseObject>>& list) {
    auto it = std::find(list.begin(), list.end(), self);
    if (it != list.end())
      list.erase(it);
  };
  // The list has to be chosen before the back pointers are cleared below, since they are what
  // tells where the object sits.
  if (_parent)
    take(_parent->_children);
  else if (_document)
    take(_document->_objects);
  _parent = nullptr;
  SetDocumentRecursive(nullptr);
  return self;
}

void BaseObject::SetMl(const Matrix& m)
{
  if (m == _ml)
    return;
  _ml = m;
  SetDirty(DIRTY_MATRIX);
}

// Builds the global matrix from the outside in. A cache continues from its generator, not from a
// parent. A child at (0, 5, 0) below a parent at (10, 0, 0), both without rotation or scale, ends
// at (10, 5, 0).
Matrix BaseObject::GetMg() const
{
  if (_cacheParent)
    return _cacheParent->GetMg() * _ml;
  if (_parent)
    return _parent->GetMg() * _ml;
  return _ml;
}

void BaseObject::SetRenderMode(Int32 mode)
{
  if (mode != _renderMode)
  {
    _renderMode = mode;
    SetDirty(DIRTY_DATA);
  }
}

void BaseObject::SetEditorMode(Int32 mode)
{
  if (mode != _editorMode)
  {
    _editorMode = mode;
    SetDirty(DIRTY_DATA);
  }
}

void BaseObject::SetEnabled(bool on)
{
  if (on != _enabled)
  {
    _enabled = on;
    SetDirty(DIRTY_DATA);
  }
}

void BaseObject::SetLayer(const Layer& layer)
{
  _layer = layer;
  SetDirty(DIRTY_DATA);
}

BaseTag* BaseObject::GetTag(Int32 type, Int32 nr) const
{
  // nr counts down only on tags of the wanted type, because the type test comes first. So nr 1
  // finds the second tag of that type, whatever lies between them.
  for (const auto& t : _tags)
    if (t->GetType() == type && nr-- == 0)
      return t.get();
  return nullptr;
}

std::shared_ptr<BaseTag> BaseObject::MakeTag(Int32 type)
{
  auto tag = std::make_shared<BaseTag>(type);
  tag->_object = this;
  _tags.push_back(tag);
  SetDirty(DIRTY_DATA);
  return tag;
}

void BaseObject::KillTag(Int32 type, Int32 nr)
{
  for (auto it = _tags.begin(); it != _tags.end(); ++it)
    if ((*it)->GetType() == type && nr-- == 0)
    {
      (*it)->_object = nullptr;
      _tags.erase(it);
      SetDirty(DIRTY_DATA);
      // The erase has invalidated the iterator, so the loop must not go on.
      return;
    }
}

// The old cache is released before the new one is attached, so setting the same cache again ends
// with the right back pointer. DIRTY_CACHE is raised instead of DIRTY_DATA, which lets
// ExecutePasses store a cache without outdating the stamp it was built for.
void BaseObject::SetCache(const std::shared_ptr<BaseObject>& cache)
{
  if (_cache)
    _cache->_cacheParent = nullptr;
  _cache = cache;
  if (_cache)
    _cache->_cacheParent = this;
  SetDirty(DIRTY_CACHE);
}

void BaseObject::SetDeformCache(const std::shared_ptr<BaseObject>& cache)
{
  if (_deformCache)
    _deformCache->_cacheParent = nullptr;
  _deformCache = cache;
  if (_deformCache)
    _deformCache->_cacheParent = this;
  SetDirty(DIRTY_CACHE);
}

void BaseObject::CollectSubNodes(std::vector<const BaseList2D*>& out) const
{
  for (const auto& c : _children)
    out.push_back(c.get());
}

// Meant for a fresh destination, as tags and children are appended to what is there. Copied links
// still point to the original nodes; BaseDocument::Clone redirects them afterwards. The order of
// tags and children is kept, which Clone needs to pair them by index.
void BaseObject::CopyTo(BaseObject& dst) const
{
  dst._data = _data;
  dst.SetName(GetName());
  dst._ml = _ml;
  dst._info = _info;
  dst._renderMode = _renderMode;
  dst._editorMode = _editorMode;
  dst._enabled = _enabled;
  dst._layer = _layer;
  dst._volumeGrids = _volumeGrids;
  dst._multiInstance = _multiInstance;
  for (const auto& t : _tags)
  {
    auto copy = dst.MakeTag(t->GetType());
    copy->_data = t->_data;
    copy->SetName(t->GetName());
    copy->_uvw = t->_uvw;
    copy->_select = t->_select;
  }
  for (const auto& c : _children)
    dst.InsertUnderLast(c->Clone());
  if (_cache)
    dst.SetCache(_cache->Clone());
  if (_deformCache)
    dst.SetDeformCache(_deformCache->Clone());
}

std::shared_ptr<BaseObject> BaseObject::Clone() const
{
  auto copy = std::make_shared<BaseObject>(GetType());
  CopyTo(*copy);
  return copy;
}

// Polygon objects need their own class, since code such as CollectPolygons casts on the strength
// of the type number alone.
std::shared_ptr<BaseObject> AllocObject(Int32 type)
{
  if (type == TYPE_POLYGON)
    return std::make_shared<PolygonObject>();
  return std::make_shared<BaseObject>(type);
}

// ---------------------------------------------------------------------------------------------
// Polygon objects
// ---------------------------------------------------------------------------------------------

void PolygonObject::SetGeometry(std::vector<Vec3> points, std::vector<CPolygon> polygons)
{
  // Indices are not checked against the points here. CreatePhongNormals and Displace skip polygons
  // that point outside.
  _points = std::move(points);
  _polygons = std::move(polygons);
  SetDirty(DIRTY_DATA);
}

std::shared_ptr<BaseObject> PolygonObject::Clone() const
{
  auto copy = std::make_shared<PolygonObject>();
  CopyTo(*copy);
  copy->_points = _points;
  copy->_polygons = _polygons;
  return copy;
}

// Returns four normals per polygon, so corner j of polygon i is at i * 4 + j. For a triangle the
// fourth repeats the third. Without a smoothing tag the result is empty, and polygons with bad
// indices keep zero normals.
std::vector<Vec3f> PolygonObject::CreatePhongNormals() const
{
  const BaseTag* tag = GetTag(TYPE_TAG_SMOOTHING);
  if (!tag)
    return {};
  const bool limit = tag->GetData().GetBool(SMOOTHING_ANGLE_LIMIT, false);
  const Float64 angle = tag->GetData().GetFloat(SMOOTHING_ANGLE, 80.0 * M_PI / 180.0);
  // The cosine falls as the angle grows from 0 to 180 degrees, so "within the limit" becomes "dot
  // product at least this value". The default of 80 degrees gives about 0.174.
  const Float64 cosLimit = std::cos(angle);
  const Int32 pointCount = GetPointCount();

  // Face normals (zero for polygons with indices outside the points) and corner angle weights.
  const size_t P = _polygons.size();
  std::vector<Vec3> faceNormal(P);
  std::vector<bool> valid(P, false);
  auto inRange = [&](Int32 i) { return i >= 0 && i < pointCount; };
  for (size_t i = 0; i < P; ++i)
  {
    const CPolygon& p = _polygons[i];
    if (!inRange(p.a) || !inRange(p.b) || !inRange(p.c) || !inRange(p.d))
      continue;
    valid[i] = true;
    const Vec3& a = _points[size_t(p.a)];
    const Vec3& b = _points[size_t(p.b)];
    const Vec3& c = _points[size_t(p.c)];
    const Vec3& d = _points[size_t(p.d)];
    // Quadrangles: the cross product of the diagonals.
    faceNormal[i] = Normalize(p.IsTriangle() ? Cross(Sub(b, a), Sub(c, a)) : Cross(Sub(c, a), Sub(d, b)));
  }
  // Polygons around each point, with the corner angle as weight.
  struct Corner
  {
    size_t polygon;
    Float64 weight;
  };
  std::vector<std::vector<Corner>> around(static_cast<size_t>(pointCount));
  auto cornerAngle = [&](Int32 prev, Int32 at, Int32 next) {
    Vec3 u = Normalize(Sub(_points[size_t(prev)], _points[size_t(at)]));
    Vec3 v = Normalize(Sub(_points[size_t(next)], _points[size_t(at)]));
    // Rounding can push the dot product of two unit vectors just past 1 or -1, where acos would
    // return NaN, hence the clamp.
    return std::acos(std::max(-1.0, std::min(1.0, Dot(u, v))));
  };
  for (size_t i = 0; i < P; ++i)
  {
    if (!valid[i])
      continue;
    const CPolygon& p = _polygons[i];
    std::vector<Int32> c = p.IsTriangle() ? std::vector<Int32>{p.a, p.b, p.c} : std::vector<Int32>{p.a, p.b, p.c, p.d};
    for (size_t j = 0; j < c.size(); ++j)
    {
      // Adding the size before subtracting 1 avoids wrapping below zero in unsigned arithmetic:
      // for j = 0 in a quad the previous corner is 3.
      Int32 prev = c[(j + c.size() - 1) % c.size()], next = c[(j + 1) % c.size()];
      around[size_t(c[j])].push_back({i, cornerAngle(prev, c[j], next)});
    }
  }
  std::vector<Vec3f> out(P * 4, Vec3f{{0, 0, 0}});
  for (size_t i = 0; i < P; ++i)
  {
    if (!valid[i])
      continue;
    const CPolygon& p = _polygons[i];
    const Int32 corners[4] = {p.a, p.b, p.c, p.d};
    for (int j = 0; j < 4; ++j)
    {
      Vec3 sum{{0, 0, 0}};
      // The polygon's own normal always takes part; others only within the limit, with a small
      // tolerance for rounding. On a cube, neighbouring faces have a dot product of 0, below
      // 0.174, so each corner keeps its flat face normal. Without the limit the three faces
      // average to the diagonal.
      for (const Corner& c : around[size_t(corners[j])])
        if (c.polygon == i || !limit || Dot(faceNormal[c.polygon], faceNormal[i]) >= cosLimit - 1e-12)
          sum = Add(sum, Mul(faceNormal[c.polygon], c.weight));
      Vec3 n = Normalize(sum);
      out[i * 4 + size_t(j)] = Vec3f{{Float32(n[0]), Float32(n[1]), Float32(n[2])}};
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Render data and documents
// ---------------------------------------------------------------------------------------------

VideoPostNode* RenderData::FindVideoPost(Int32 type) const
{
  // If several posts share a type, the first inserted one is found.
  for (const auto& vp : _videoPosts)
    if (vp->GetType() == type)
      return vp.get();
  return nullptr;
}

void RenderData::InsertVideoPost(const std::shared_ptr<VideoPostNode>& vp)
{
  if (!vp)
    return;
  vp->_renderData = this;
  _videoPosts.push_back(vp);
  SetDirty(DIRTY_DATA | DIRTY_RENDERSETTINGS);
}

void RenderData::InsertMultipassFirst(MultipassEntry entry)
{
  _multipasses.insert(_multipasses.begin(), std::move(entry));
  SetDirty(DIRTY_DATA | DIRTY_RENDERSETTINGS);
}

void RenderData::CollectSubNodes(std::vector<const BaseList2D*>& out) const
{
  for (const auto& vp : _videoPosts)
    out.push_back(vp.get());
}

BaseDocument::BaseDocument() : BaseList2D(1) {}

BaseDocument::~BaseDocument()
{
  for (auto& o : _objects)
    o->SetDocumentRecursive(nullptr);
  for (auto& m : _materials)
    m->_document = nullptr;
  for (auto& r : _renderData)
    r->_document = nullptr;
}

// A document made with make_shared alone has no render data. This one has an active one from the
// start, while Clone uses the bare form so that only the copied render data end up in the copy.
std::shared_ptr<BaseDocument> BaseDocument::Alloc()
{
  auto doc = std::make_shared<BaseDocument>();
  auto rd = std::make_shared<RenderData>();
  rd->SetName("My Render Setting");
  doc->InsertRenderData(rd);
  doc->SetActiveRenderData(rd);
  return doc;
}

void BaseDocument::InsertObject(const std::shared_ptr<BaseObject>& op)
{
  if (!op)
    return;
  // As in InsertUnderLast, op may refer to an entry of the list Remove erases from. Removing first
  // also keeps an object in one place only; inserting it again moves it to the end.
  std::shared_ptr<BaseObject> keep = op;
  keep->Remove();
  keep->SetDocumentRecursive(this);
  _objects.push_back(keep);
  SetDirty(DIRTY_DATA);
}

namespace
{
// Depth first, each object before its children. Caches are not visited, so generated geometry does
// not appear among the document's objects.
void Walk(const std::vector<std::shared_ptr<BaseObject>>& list, std::vector<BaseObject*>& out)
{
  for (const auto& o : list)
  {
    out.push_back(o.get());
    Walk(o->GetChildren(), out);
  }
}
}  // namespace

std::vector<BaseObject*> BaseDocument::GetAllObjects() const
{
  std::vector<BaseObject*> out;
  Walk(_objects, out);
  return out;
}

// Names need not be unique; the first match in the order of Walk wins.
BaseObject* BaseDocument::SearchObject(const String& name) const
{
  for (BaseObject* o : GetAllObjects())
    if (o->GetName() == name)
      return o;
  return nullptr;
}

void BaseDocument::InsertMaterial(const std::shared_ptr<BaseMaterial>& mat)
{
  if (!mat)
    return;
  mat->_document = this;
  _materials.push_back(mat);
  SetDirty(DIRTY_DATA);
}

BaseMaterial* BaseDocument::SearchMaterial(const String& name) const
{
  for (const auto& m : _materials)
    if (m->GetName() == name)
      return m.get();
  return nullptr;
}

void BaseDocument::InsertRenderData(const std::shared_ptr<RenderData>& rd)
{
  if (!rd)
    return;
  rd->_document = this;
  _renderData.push_back(rd);
  // The first render data inserted becomes the active one, and later ones do not displace it.
  if (!_activeRenderData)
    _activeRenderData = rd;
}

// Render data not yet in the document is inserted first. Passing null leaves the document without
// active render data, a case FinalRenderDriver::Render answers with a failure.
void BaseDocument::SetActiveRenderData(const std::shared_ptr<RenderData>& rd)
{
  if (std::find(_renderData.begin(), _renderData.end(), rd) == _renderData.end())
    InsertRenderData(rd);
  _activeRenderData = rd;
}

void BaseDocument::CollectSubNodes(std::vector<const BaseList2D*>& out) const
{
  for (const auto& o : _objects)
    out.push_back(o.get());
  for (const auto& m : _materials)
    out.push_back(m.get());
  for (const auto& r : _renderData)
    out.push_back(r.get());
}

UInt32 BaseDocument::GetDocumentDirty() const { return GetHDirty(DIRTY_ALL); }

// ---------------------------------------------------------------------------------------------
// Deformers
// ---------------------------------------------------------------------------------------------

bool IsDeformer(const BaseObject& object) { return object.GetType() == TYPE_DISPLACER; }

namespace
{
// Only direct children count, and their order is the order in which DeformedCopy applies them.
std::vector<const BaseObject*> EnabledDeformers(const BaseObject& owner)
{
  std::vector<const BaseObject*> deformers;
  for (const std::shared_ptr<BaseObject>& child : owner.GetChildren())
    if (IsDeformer(*child) && child->GetEnabled())
      deformers.push_back(child.get());
  return deformers;
}

// The height a displacer below `owner` moves the points of `target` by: `owner` itself, or the
// polygons it generates, whose material is the generator's (its texture tags stay on it).
Float64 DisplacerHeight(const BaseObject& displacer, const BaseObject& target, const BaseObject& owner)
{
  const BaseContainer& data = displacer.GetData();
  if (data.GetInt32(DISPLACER_USE_MATERIAL, 0) == 0)
    return data.GetFloat(DISPLACER_HEIGHT, 10);
  // Tags on the target win over those on the owner, and the first material with its displacement
  // channel on decides. For a polygon object both are the same, and the second pass finds nothing
  // new.
  for (const BaseObject* carrier : {&target, &owner})
    for (const std::shared_ptr<BaseTag>& tag : carrier->GetTags())
    {
      if (tag->GetType() != TYPE_TAG_TEXTURE)
        continue;
      // The cast gives null for an empty or dead link as well as for a node that is no material.
      auto* material = dynamic_cast<BaseMaterial*>(tag->GetData().GetLink(TEXTURE_MATERIAL).get());
      if (material && material->GetChannelState(CHANNEL_DISPLACEMENT))
        return material->GetData().GetFloat(DISPLACEMENT_MAXIMUM_HEIGHT, 0);
    }
  return 0;
}

// Moves every point along the normalised sum of the face normals around it; polygons with indices
// outside the points take no part.
void Displace(PolygonObject& op, Float64 height)
{
  // Returning early keeps the geometry and its dirty count untouched.
  if (height == 0)
    return;
  std::vector<Vec3> points = op.GetPoints();
  std::vector<Vec3> normals(points.size(), Vec3{{0, 0, 0}});
  const Int32 count = static_cast<Int32>(points.size());
  for (const CPolygon& p : op.GetPolygons())
  {
    const Int32 corners[4] = {p.a, p.b, p.c, p.d};
    if (std::any_of(std::begin(corners), std::end(corners), [count](Int32 i) { return i < 0 || i >= count; }))
      continue;
    // The polygon's normal: the cross product of its diagonals (of its edges for a triangle).
    const Vec3 n = p.IsTriangle() ? Cross(Sub(points[p.b], points[p.a]), Sub(points[p.c], points[p.a]))
                                  : Cross(Sub(points[p.c], points[p.a]), Sub(points[p.d], points[p.b]));
    // Normalising first gives each polygon the same weight, whatever its area.
    const Vec3 unit = Normalize(n);
    // A triangle repeats its third corner as the fourth, so going to 4 would count its normal
    // twice there.
    for (Int32 k = 0; k < (p.IsTriangle() ? 3 : 4); ++k)
      normals[static_cast<size_t>(corners[k])] = Add(normals[static_cast<size_t>(corners[k])], unit);
  }
  // Points move only after all normals are summed, so the result does not depend on the polygon
  // order. A point without a usable polygon has a zero sum and stays put.
  for (size_t i = 0; i < points.size(); ++i)
    points[i] = Add(points[i], Mul(Normalize(normals[i]), height));
  op.SetGeometry(std::move(points), op.GetPolygons());
}
}  // namespace

std::shared_ptr<PolygonObject> DeformedCopy(const PolygonObject& source, const BaseObject& owner)
{
  auto copy = std::static_pointer_cast<PolygonObject>(source.Clone());
  // The deformers are themselves children, and the copy is pure geometry. Remove shortens the list
  // each time, which ends the loop.
  while (!copy->GetChildren().empty())
    copy->GetChildren().front()->Remove();
  copy->SetCache(nullptr);
  // The clone carried over the source's previous deformed result, which must not nest inside the
  // new one.
  copy->SetDeformCache(nullptr);
  // The copy becomes a cache, and GetMg multiplies by the cache parent's matrix; keeping the
  // source's own matrix would apply it twice.
  copy->SetMl(Matrix());
  // Each displacer works on the result of the one before it, with normals computed afresh, while
  // the heights are read from the source's tags.
  for (const BaseObject* deformer : EnabledDeformers(owner))
    if (deformer->GetType() == TYPE_DISPLACER)
      Displace(*copy, DisplacerHeight(*deformer, source, owner));
  return copy;
}

// Brings the document up to date in three steps that need this order: primitives are meshed,
// deformers run on polygon objects and on those meshes, and tags execute last, with the caches in
// place. Unchanged objects keep their caches.
void BaseDocument::ExecutePasses()
{
  for (BaseObject* op : GetAllObjects())
  {
    const Int32 type = op->GetType();
    if (!IsMeshedPrimitive(type))
      continue;
    // The count is taken as the stamp of the build. A later parameter change raises it, the
    // comparison fails and the mesh is rebuilt.
    const UInt32 data = op->GetDirty(DIRTY_DATA);
    if (op->_cache && op->_cacheBuiltAt == data)
      continue;
    auto mesh = MeshPrimitive(*op);
    if (!mesh)
      continue;
    mesh.GetValue()->SetMl(Matrix());  // the cache sits at its generator
    op->SetCache(mesh.GetValue());
    op->_cacheBuiltAt = data;
  }
  // Deformed caches: of a polygon object with deformers below it, or of a primitive's polygon cache
  // when the deformers sit below the primitive.
  for (BaseObject* op : GetAllObjects())
  {
    // A primitive's deformers sit below the primitive but act on its cache, so op supplies the
    // deformers and target the geometry. An object with neither gives null in the cast and is
    // skipped.
    BaseObject* target = op->GetType() == TYPE_POLYGON ? op : op->GetCache();
    auto* polygons = dynamic_cast<PolygonObject*>(target);
    if (!polygons)
      continue;
    const std::vector<const BaseObject*> deformers = EnabledDeformers(*op);
    if (deformers.empty())
    {
      // The last deformer was removed or disabled, so the old result has to go.
      if (polygons->_deformCache)
        polygons->SetDeformCache(nullptr);
      continue;
    }
    // One more than the counts, so that a fresh object (all counts 0) never reads as built.
    UInt32 stamp = polygons->GetDirty(DIRTY_DATA) + 1;
    // A polygon object at count 3 with one displacer at 2 gives 4 + 3 = 7; editing the displacer
    // once makes it 8. The extra 1 per deformer makes a newly added one show even at count 0.
    for (const BaseObject* deformer : deformers)
      stamp += deformer->GetDirty(DIRTY_DATA) + 1;
    if (polygons->_deformCache && polygons->_deformBuiltAt == stamp)
      continue;
    polygons->SetDeformCache(DeformedCopy(*polygons, *op));
    polygons->_deformBuiltAt = stamp;
  }
  ExecuteTags(*this);
}

namespace
{
// Records each object of the copied hierarchy (children and generator caches) as the copy of its
// original.
void PairObjects(const BaseObject& a, BaseObject& b, AliasTranslator& translator,
                 std::vector<std::pair<const BaseObject*, BaseObject*>>& pairs)
{
  translator.Add(&a, b.GetShared());
  pairs.emplace_back(&a, &b);
  // Pairing by index works because CopyTo keeps the order of the children.
  for (size_t i = 0; i < a.GetChildren().size() && i < b.GetChildren().size(); ++i)
    PairObjects(*a.GetChildren()[i], *b.GetChildren()[i], translator, pairs);
  if (a.GetCache() && b.GetCache())
    PairObjects(*a.GetCache(), *b.GetCache(), translator, pairs);
  if (a.GetDeformCache() && b.GetDeformCache())
    PairObjects(*a.GetDeformCache(), *b.GetDeformCache(), translator, pairs);
}
}  // namespace

// Copies in two stages. First the objects, materials and render data are duplicated and each
// object and material copy is recorded in the translator; only then are links redirected, since an
// object may link to something copied after it.
std::shared_ptr<BaseDocument> BaseDocument::Clone(Int32 copyFlags) const
{
  auto doc = std::make_shared<BaseDocument>();
  doc->_data = _data;
  doc->SetName(GetName());
  doc->_documentPath = _documentPath;
  AliasTranslator translator;
  std::vector<std::pair<const BaseObject*, BaseObject*>> pairs;
  for (const auto& o : _objects)
  {
    auto copy = o->Clone();
    doc->InsertObject(copy);
    PairObjects(*o, *copy, translator, pairs);
  }
  for (const auto& m : _materials)
  {
    auto copy = m->Clone();
    translator.Add(m.get(), copy);
    doc->InsertMaterial(copy);
  }
  for (const auto& r : _renderData)
  {
    auto copy = std::make_shared<RenderData>();
    copy->SetName(r->GetName());
    copy->SetData(r->GetData());
    copy->GetMultipasses() = r->GetMultipasses();
    for (const auto& vp : r->GetVideoPosts())
    {
      // Video posts are created anew from their type and then given the data. A type that cannot
      // be created is left out of the copy without failing the whole clone.
      auto vc = VideoPostNode::Create(vp->GetType());
      if (!vc)
        continue;
      vc.GetValue()->SetData(vp->GetData());
      copy->InsertVideoPost(vc.GetValue());
    }
    doc->InsertRenderData(copy);
    // Inserting has made the first copy active, so the counterpart of the original's active render
    // data is set explicitly.
    if (r == _activeRenderData)
      doc->SetActiveRenderData(copy);
  }
  // With every copy known, links follow their copies, and plug-in tags are copied again with their
  // data through the translator. A plug-in tag that fails to copy stays on the copy without its
  // plug-in data.
  for (auto& p : pairs)
  {
    TranslateLinks(*p.second, copyFlags, &translator);
    for (size_t i = 0; i < p.first->GetTags().size() && i < p.second->GetTags().size(); ++i)
    {
      const BaseTag& from = *p.first->GetTags()[i];
      BaseTag& to = *p.second->GetTags()[i];
      // Plug-in tags go through CopyTag, and the short circuit keeps it from being called for
      // plain tags. Plain tags and failed copies only get their links redirected.
      if (!GetTagData(&from) || !CopyTag(from, to, copyFlags, &translator))
        TranslateLinks(to, copyFlags, &translator);
    }
  }
  return doc;
}

// ---------------------------------------------------------------------------------------------
// Primitives and modelling commands
// ---------------------------------------------------------------------------------------------

namespace
{
// The polygons of a pole (point 0) with `rings` rings of `seg` points each around it (points 1 on):
// triangles from the pole to the first ring, quads between neighbouring rings.
void AddRingPolygons(std::vector<CPolygon>& polys, Int32 seg, Int32 rings)
{
  // The modulo closes the ring: with 24 points, ring(2, 24) is 1 + 24 + 0 = 25, the same point as
  // ring(2, 0).
  auto ring = [&](Int32 j, Int32 i) { return 1 + (j - 1) * seg + (i % seg); };
  // Triangles are stored as quads whose last two indices are equal.
  for (Int32 i = 0; i < seg; ++i)
    polys.push_back({0, ring(1, i), ring(1, i + 1), ring(1, i + 1)});
  for (Int32 j = 1; j < rings; ++j)
    for (Int32 i = 0; i < seg; ++i)
      polys.push_back({ring(j, i), ring(j + 1, i), ring(j + 1, i + 1), ring(j, i + 1)});
}
}  // namespace

// Keep this list in step with the switch in MeshPrimitive. A type listed only here would get no
// cache from ExecutePasses and would make MakeEditable fail.
bool IsMeshedPrimitive(Int32 type)
{
  return type == TYPE_CUBE || type == TYPE_SPHERE || type == TYPE_PLANE || type == TYPE_DISC || type == TYPE_CYLINDER ||
         type == TYPE_TORUS;
}

// Missing parameters fall back to defaults and segment counts are raised to a usable minimum, so
// the divisions below never see zero. The mesh takes the primitive's name and matrix;
// ExecutePasses resets the matrix for caches, MakeEditable keeps it.
Result<std::shared_ptr<PolygonObject>> MeshPrimitive(const BaseObject& prim)
{
  auto poly = std::make_shared<PolygonObject>();
  std::vector<Vec3> pts;
  std::vector<CPolygon> polys;
  const BaseContainer& bc = prim.GetData();
  switch (prim.GetType())
  {
    case TYPE_CUBE:
    {
      Vec3 size = bc.GetVector(PRIM_CUBE_SIZE, Vec3{{200, 200, 200}});
      Vec3 h = Mul(size, 0.5);
      // The three bits of i pick the signs of x, y and z: i = 5 is binary 101 and gives (+, -, +).
      // The face table below depends on this numbering.
      for (int i = 0; i < 8; ++i)
        pts.push_back(Vec3{{(i & 1) ? h[0] : -h[0], (i & 2) ? h[1] : -h[1], (i & 4) ? h[2] : -h[2]}});
      // Outward faces, corners counter-clockwise seen from outside.
      polys = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
      break;
    }
    case TYPE_SPHERE:
    {
      const Float64 r = bc.GetFloat(PRIM_SPHERE_RADIUS, 100);
      const Int32 seg = std::max(3, bc.GetInt32(PRIM_SPHERE_SEGMENTS, 24));
      // The count includes the south pole as the last step: 24 segments give 12 steps, so 11 real
      // rings between the poles and 2 + 11 * 24 = 266 points.
      const Int32 rings = std::max(2, seg / 2);
      // The upper half ends at the equator's ring (or the ring just above it for an odd count).
      const bool half = bc.GetInt32(PRIM_SPHERE_TYPE, 0) == 5;
      const Int32 lastRing = half ? std::max(1, rings / 2) : rings - 1;
      // Poles and rings 1 .. lastRing of seg points each.
      pts.push_back(Vec3{{0, r, 0}});
      for (Int32 j = 1; j <= lastRing; ++j)
      {
        Float64 theta = M_PI * j / rings;
        for (Int32 i = 0; i < seg; ++i)
        {
          Float64 phi = 2 * M_PI * i / seg;
          pts.push_back(Vec3{{r * std::sin(theta) * std::sin(phi), r * std::cos(theta), r * std::sin(theta) * std::cos(phi)}});
        }
      }
      AddRingPolygons(polys, seg, lastRing);
      auto ring = [&](Int32 j, Int32 i) { return 1 + (j - 1) * seg + (i % seg); };
      // The half sphere stays open at the bottom, so it has neither a south pole nor the triangles
      // around it.
      if (half)
        break;
      pts.push_back(Vec3{{0, -r, 0}});
      const Int32 south = static_cast<Int32>(pts.size()) - 1;
      // Follows the quad pattern of AddRingPolygons with the lower ring shrunk to one point, which
      // keeps the facing the same as above.
      for (Int32 i = 0; i < seg; ++i)
        polys.push_back({ring(rings - 1, i), south, ring(rings - 1, i + 1), ring(rings - 1, i + 1)});
      break;
    }
    case TYPE_PLANE:
    {
      const Float64 w = bc.GetFloat(PRIM_PLANE_WIDTH, 400), hgt = bc.GetFloat(PRIM_PLANE_HEIGHT, 400);
      const Int32 nx = std::max(1, bc.GetInt32(PRIM_PLANE_SEGMENTS_X, 1)), nz = std::max(1, bc.GetInt32(PRIM_PLANE_SEGMENTS_Z, 1));
      // Points run along x first, centred on the origin: with a width of 400, x goes from -200 to
      // 200. A grid of nx by nz polygons needs one more point each way.
      for (Int32 k = 0; k <= nz; ++k)
        for (Int32 i = 0; i <= nx; ++i)
          pts.push_back(Vec3{{w * (static_cast<Float64>(i) / nx - 0.5), 0, hgt * (static_cast<Float64>(k) / nz - 0.5)}});
      auto at = [&](Int32 i, Int32 k) { return k * (nx + 1) + i; };
      for (Int32 k = 0; k < nz; ++k)
        for (Int32 i = 0; i < nx; ++i)
          polys.push_back({at(i, k), at(i, k + 1), at(i + 1, k + 1), at(i + 1, k)});
      break;
    }
    case TYPE_DISC:
    {
      const Float64 r = bc.GetFloat(PRIM_DISC_RADIUS, 100);
      const Int32 rings = std::max(1, bc.GetInt32(PRIM_DISC_RINGS, 1));
      constexpr Int32 seg = 24;
      pts.push_back(Vec3{{0, 0, 0}});
      for (Int32 j = 1; j <= rings; ++j)
        for (Int32 i = 0; i < seg; ++i)
        {
          // Ring j lies at the fraction j / rings of the radius, so the outermost ring is exactly
          // at r. The centre must be point 0 for AddRingPolygons.
          const Float64 phi = 2 * M_PI * i / seg, rr = r * j / rings;
          pts.push_back(Vec3{{rr * std::sin(phi), 0, rr * std::cos(phi)}});
        }
      AddRingPolygons(polys, seg, rings);
      break;
    }
    case TYPE_CYLINDER:
    {
      const Float64 r = bc.GetFloat(PRIM_CYLINDER_RADIUS, 50), h = bc.GetFloat(PRIM_CYLINDER_HEIGHT, 200) * 0.5;
      constexpr Int32 seg = 24;
      // Built along +y: the bottom ring, the top ring, then the two cap centres.
      for (Int32 k = 0; k < 2; ++k)
        for (Int32 i = 0; i < seg; ++i)
        {
          const Float64 phi = 2 * M_PI * i / seg;
          pts.push_back(Vec3{{r * std::sin(phi), k ? h : -h, r * std::cos(phi)}});
        }
      pts.push_back(Vec3{{0, -h, 0}});
      pts.push_back(Vec3{{0, h, 0}});
      // With 24 segments the bottom ring is 0 to 23, the top ring 24 to 47, and the cap centres
      // are 48 and 49. The last side polygon wraps round to 23, 0, 24, 47.
      for (Int32 i = 0; i < seg; ++i)
      {
        const Int32 n = (i + 1) % seg;
        polys.push_back({i, n, seg + n, seg + i});
        polys.push_back({2 * seg + 1, seg + i, seg + n, seg + n});
        polys.push_back({2 * seg, n, i, i});
      }
      // The axis the orientation asks for.
      const Int32 axis = bc.GetInt32(PRIM_CYLINDER_ORIENTATION, 2);
      // An orientation of 2, or one outside 0 to 5, leaves the default matrix and thus +y. The
      // others send +y to +x, -x, -y, +z or -z for 0, 1, 3, 4 and 5. They are pure rotations
      // without mirroring, so the polygons keep facing the same way.
      Matrix turn;
      if (axis == 0 || axis == 1)
        turn = Matrix{Vec3{{0, 0, 0}}, Vec3{{0, axis == 0 ? -1.0 : 1.0, 0}}, Vec3{{axis == 0 ? 1.0 : -1.0, 0, 0}}, Vec3{{0, 0, 1}}};
      else if (axis == 3)
        turn = Matrix{Vec3{{0, 0, 0}}, Vec3{{-1, 0, 0}}, Vec3{{0, -1, 0}}, Vec3{{0, 0, 1}}};
      else if (axis == 4 || axis == 5)
        turn = Matrix{Vec3{{0, 0, 0}}, Vec3{{1, 0, 0}}, Vec3{{0, 0, axis == 4 ? 1.0 : -1.0}}, Vec3{{0, axis == 4 ? -1.0 : 1.0, 0}}};
      for (Vec3& p : pts)
        p = turn * p;
      break;
    }
    case TYPE_TORUS:
    {
      const Float64 ring = bc.GetFloat(PRIM_TORUS_RING_RADIUS, 100), pipe = bc.GetFloat(PRIM_TORUS_PIPE_RADIUS, 25);
      const Int32 seg = std::max(3, bc.GetInt32(PRIM_TORUS_SEGMENTS, 24)), round = std::max(3, seg / 2);
      for (Int32 i = 0; i < seg; ++i)
        for (Int32 k = 0; k < round; ++k)
        {
          const Float64 phi = 2 * M_PI * i / seg, theta = 2 * M_PI * k / round;
          // Distance from the y axis: with the defaults, 125 on the outer side of the pipe and 75
          // on the inner side.
          const Float64 d = ring + pipe * std::cos(theta);
          pts.push_back(Vec3{{d * std::sin(phi), pipe * std::sin(theta), d * std::cos(phi)}});
        }
      // Both directions wrap, so the surface closes without duplicate seam points: with 24 by 12
      // points, at(24, 12) is point 0 again.
      auto at = [&](Int32 i, Int32 k) { return (i % seg) * round + (k % round); };
      for (Int32 i = 0; i < seg; ++i)
        for (Int32 k = 0; k < round; ++k)
          polys.push_back({at(i, k), at(i + 1, k), at(i + 1, k + 1), at(i, k + 1)});
      break;
    }
    default:
      return Error(ErrorKind::UNSUPPORTED, FormatString("Object type @ is no primitive the host meshes", prim.GetType()),
                   BREVIX_SOURCE_POS);
  }
  poly->SetGeometry(std::move(pts), std::move(polys));
  poly->SetName(prim.GetName());
  poly->SetMl(prim.GetMl());
  return poly;
}

namespace
{
// The editable form of an object: primitives meshed, polygon objects and others copied; children
// follow in their editable forms.
Result<std::shared_ptr<BaseObject>> MakeEditable(const BaseObject& op)
{
  std::shared_ptr<BaseObject> result;
  if (IsMeshedPrimitive(op.GetType()))
  {
    auto mesh = MeshPrimitive(op);
    if (!mesh)
      return mesh.GetError();
    result = mesh.GetValue();
    for (const auto& t : op.GetTags())
    {
      auto copy = result->MakeTag(t->GetType());
      copy->SetData(t->GetData());
    }
  }
  else
  {
    result = op.Clone();
    // Clone brought the children along in their original form. They are dropped here, and the loop
    // below adds them in editable form.
    while (!result->GetChildren().empty())
      result->GetChildren().front()->Remove();
  }
  for (const auto& c : op.GetChildren())
  {
    auto child = MakeEditable(*c);
    // One child that cannot be converted fails the whole command. The source is untouched, as the
    // work is done on copies.
    if (!child)
      return child.GetError();
    result->InsertUnderLast(child.GetValue());
  }
  return result;
}

void CollectPolygons(const BaseObject& op, const Matrix& toRoot, std::vector<Vec3>& pts, std::vector<CPolygon>& polys)
{
  for (const auto& c : op.GetChildren())
  {
    // Matrices are gathered from the starting object down, leaving its own out. MCOMMAND_JOIN
    // gives the joined object that matrix, so the geometry stays where it was.
    Matrix m = toRoot * c->GetMl();
    if (c->GetType() == TYPE_POLYGON)
    {
      const auto& poly = static_cast<const PolygonObject&>(*c);
      // Taken before this object's points are added, as it is their offset in the joined list.
      // After an object with 8 points, polygon 0, 2, 3, 1 becomes 8, 10, 11, 9.
      const Int32 base = static_cast<Int32>(pts.size());
      for (const Vec3& p : poly.GetPoints())
        pts.push_back(m * p);
      for (CPolygon q : poly.GetPolygons())
        polys.push_back({q.a + base, q.b + base, q.c + base, q.d + base});
    }
    // Also descends through objects that are no polygon objects, so geometry grouped below them is
    // found.
    CollectPolygons(*c, m, pts, polys);
  }
}
}  // namespace

// On the failures raised in this function, the error is left with SetCurrentError and false is
// returned. Results of an earlier command are cleared first. Reversing normals changes the object
// in place and leaves the result list empty, whereas making editable and joining return new
// objects.
bool SendModelingCommand(Int32 command, ModelingCommandData& data)
{
  data.result.clear();
  if (!data.op)
  {
    SetCurrentError(IllegalArgumentError(BREVIX_SOURCE_POS, "Modelling command without an object"));
    return false;
  }
  switch (command)
  {
    case MCOMMAND_MAKEEDITABLE:
    {
      auto r = MakeEditable(*data.op);
      if (!r)
      {
        SetCurrentError(r.GetError());
        return false;
      }
      data.result.push_back(r.GetValue());
      return true;
    }
    case MCOMMAND_REVERSENORMALS:
    {
      // The type test has to come before the static cast below.
      if (!data.op->IsInstanceOf(TYPE_POLYGON) || data.mode != MODELINGCOMMANDMODE_POLYGONSELECTION)
      {
        SetCurrentError(IllegalArgumentError(BREVIX_SOURCE_POS, "Reversing normals needs a polygon object in polygon mode"));
        return false;
      }
      auto& poly = static_cast<PolygonObject&>(*data.op);
      std::vector<CPolygon> turned = poly.GetPolygons();
      // Keeps the first corner and runs the rest backwards: 0, 2, 3, 1 becomes 0, 1, 3, 2. A
      // triangle needs its own form so that its last two indices stay equal.
      for (CPolygon& q : turned)
        q = q.IsTriangle() ? CPolygon{q.a, q.c, q.b, q.b} : CPolygon{q.a, q.d, q.c, q.b};
      poly.SetGeometry(poly.GetPoints(), std::move(turned));
      return true;
    }
    case MCOMMAND_SUBDIVIDE:
      return detail::SubdividePolygons(data);
    case MCOMMAND_CURRENTSTATE:
      return detail::CurrentStateToObject(data);
    case MCOMMAND_JOIN:
    {
      std::vector<Vec3> pts;
      std::vector<CPolygon> polys;
      CollectPolygons(*data.op, Matrix(), pts, polys);
      // Points alone are not enough; without a single polygon below the object the command fails.
      if (polys.empty())
      {
        SetCurrentError(IllegalStateError(BREVIX_SOURCE_POS, "Nothing to join"));
        return false;
      }
      auto joined = std::make_shared<PolygonObject>();
      joined->SetName(data.op->GetName());
      joined->SetGeometry(std::move(pts), std::move(polys));
      joined->SetMl(data.op->GetMl());
      data.result.push_back(joined);
      return true;
    }
    default:
      SetCurrentError(Error(ErrorKind::UNSUPPORTED, FormatString("Modelling command @ is not available", command),
                            BREVIX_SOURCE_POS));
      return false;
  }
}

}  // namespace brevix
