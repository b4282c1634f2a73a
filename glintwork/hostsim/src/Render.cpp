// Render hooks: buffers, renders, video posts, tag and scene-hook plug-ins, libraries, volumes, the
// render-filter framework, descriptions and preferences pages.
#include "hostsim/render.h"
#include "hostsim/views.h"
#include "hostsim/aliastranslator.h"

#include "HostState.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>

namespace brevix
{

// ---------------------------------------------------------------------------------------------
// Render buffers and renders
// ---------------------------------------------------------------------------------------------

VPBuffer::VPBuffer(Int32 width, Int32 height, Int32 channels, String name, bool visible)
  : _width(std::max(0, width)), _height(std::max(0, height)), _channels(std::max(1, channels)), _name(std::move(name)),
    _visible(visible), _pixels(static_cast<size_t>(_width) * static_cast<size_t>(_height) * static_cast<size_t>(_channels), 0.f)
{
}

// An unknown info id answers 0 rather than an error. The bit depth is fixed at 32 because the
// pixels are stored as Float32.
Int64 VPBuffer::GetInfo(Int32 info) const
{
  switch (info)
  {
    case VPGETINFO_XRESOLUTION: return _width;
    case VPGETINFO_YRESOLUTION: return _height;
    case VPGETINFO_BITDEPTH: return 32;
    case VPGETINFO_CPP: return _channels;
    default: return 0;
  }
}

namespace
{
// Checks a horizontal span and turns it into an index into the interleaved float array. With w =
// 10, 4 channels and a span at (3, 2), the start is (2 * 10 + 3) * 4 = 92. GetLine and SetLine
// both rely on it for their bounds, so neither checks again before copying.
Result<size_t> SpanStart(Int32 x, Int32 y, Int32 cnt, Int32 w, Int32 h, Int32 channels, Int floats)
{
  // The sum is formed in 64 bits so that a large x plus cnt cannot wrap round and pass the test. A
  // span may end exactly at the right edge, and an empty span at x == w is accepted.
  if (x < 0 || y < 0 || cnt < 0 || y >= h || Int64(x) + cnt > w)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Span (@, @) of @ pixels outside the buffer of @ x @", x, y, cnt, w, h));
  // Line data longer than the span is accepted; the callers copy cnt * channels floats and leave
  // the rest alone.
  if (floats < Int(cnt) * channels)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Line data too small");
  return (static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * static_cast<size_t>(channels);
}
}  // namespace

Result<void> VPBuffer::GetLine(Int32 x, Int32 y, Int32 cnt, Float32* data, Int dataFloats) const
{
  BREVIX_CHECK_ARGUMENT(data != nullptr);
  auto start = SpanStart(x, y, cnt, _width, _height, _channels, dataFloats);
  if (!start)
    return start.GetError();
  std::copy_n(_pixels.begin() + static_cast<std::ptrdiff_t>(start.GetValue()), size_t(cnt) * size_t(_channels), data);
  return OK();
}

Result<void> VPBuffer::SetLine(Int32 x, Int32 y, Int32 cnt, const Float32* data, Int dataFloats)
{
  BREVIX_CHECK_ARGUMENT(data != nullptr);
  auto start = SpanStart(x, y, cnt, _width, _height, _channels, dataFloats);
  if (!start)
    return start.GetError();
  std::copy_n(data, size_t(cnt) * size_t(_channels), _pixels.begin() + static_cast<std::ptrdiff_t>(start.GetValue()));
  return OK();
}

Render::Render(const BaseContainer& settings, Int32 width, Int32 height, Int32 flags)
  : _settings(settings), _width(width), _height(height), _flags(flags),
    _main(std::make_unique<VPBuffer>(width, height, 4, "Image", true))
{
}

// The main image answers to sub id -1 alone, and multipass buffers answer to the ids
// AllocateBuffer returned. The render keeps ownership, so the pointer must not outlive it; null
// means there is no such buffer.
VPBuffer* Render::GetBuffer(Int32 kind, Int32 subId) const
{
  if (kind == VPBUFFER_RGBA && subId == -1)
    return _main.get();
  if (kind == VPBUFFER_MULTIPASS)
  {
    auto it = _multipass.find(subId);
    return it == _multipass.end() ? nullptr : it->second.get();
  }
  return nullptr;
}

Int32 Render::AllocateBuffer(const String& name, Int32 bitDepth, bool visible)
{
  (void)bitDepth;  // every buffer keeps 32-bit floats
  // Ids run 1, 2, 3 as buffers are added. They are derived from the map's size, so they stay
  // unique only as long as entries are not removed from the map.
  const Int32 id = static_cast<Int32>(_multipass.size()) + 1;
  _multipass[id] = std::make_unique<VPBuffer>(_width, _height, 4, name, visible);
  return id;
}

// ---------------------------------------------------------------------------------------------
// Plug-in registrations
// ---------------------------------------------------------------------------------------------

namespace
{
// An id-keyed table that carries its own lock. Find hands out a copy, so a caller can go on using
// a registration, and call its alloc, without holding the mutex and even after the entry has been
// removed.
template <typename T>
struct Registrations
{
  std::mutex mutex;
  std::map<Int32, T> entries;

  bool Add(Int32 id, const T& r)
  {
    std::lock_guard<std::mutex> lock(mutex);
    // Id 0 is refused, and the first registration of an id wins: a second one fails instead of
    // replacing it.
    if (id == 0 || entries.count(id))
      return false;
    entries[id] = r;
    return true;
  }
  void Remove(Int32 id)
  {
    std::lock_guard<std::mutex> lock(mutex);
    entries.erase(id);
  }
  std::optional<T> Find(Int32 id)
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(id);
    return it == entries.end() ? std::nullopt : std::optional<T>(it->second);
  }
};

// These tables are allocated once and not deleted, so code that unregisters during process exit
// still finds them whatever the order of static destruction.
Registrations<VideoPostRegistration>& VideoPosts() { static auto* r = new Registrations<VideoPostRegistration>; return *r; }
Registrations<TagRegistration>& Tags() { static auto* r = new Registrations<TagRegistration>; return *r; }
Registrations<SceneHookRegistration>& SceneHooks() { static auto* r = new Registrations<SceneHookRegistration>; return *r; }
Registrations<PrefsRegistration>& PrefsPages() { static auto* r = new Registrations<PrefsRegistration>; return *r; }
}  // namespace

bool RegisterVideoPostPlugin(const VideoPostRegistration& r)
{
  // The checks run from left to right with Add last, so a missing alloc or an unknown description
  // resource leaves the table untouched.
  if (!r.alloc || (!r.description.empty() && !IsDescriptionResource(r.description)) || !VideoPosts().Add(r.id, r))
    return false;
  // The id is already in the table here. If the description is refused the entry is taken out
  // again, so the id is free for another attempt and no half-registered plug-in can be found.
  if (!r.description.empty() && !RegisterDescription(r.id, r.description))
  {
    UnregisterVideoPostPlugin(r.id);
    return false;
  }
  // The undo action captures the id by value, since r belongs to the caller and may be gone when
  // the action runs.
  detail::NoteModuleRegistration([id = r.id] { UnregisterVideoPostPlugin(id); });
  return true;
}
void UnregisterVideoPostPlugin(Int32 id) { VideoPosts().Remove(id); }
std::optional<VideoPostRegistration> FindVideoPostPlugin(Int32 id) { return VideoPosts().Find(id); }

// A type without a registered plug-in still yields a node, just one without an instance, which is
// why the other methods test _instance before using it. An error is returned only when a
// registered plug-in cannot allocate or initialise its data.
Result<std::shared_ptr<VideoPostNode>> VideoPostNode::Create(Int32 type)
{
  std::shared_ptr<VideoPostNode> node(new VideoPostNode(type));
  if (auto reg = FindVideoPostPlugin(type))
  {
    VideoPostData* data = reg->alloc();
    if (!data)
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    // Stored before Init, which receives the node and may already look for its instance there.
    node->_instance = data;
    if (!data->Init(node.get()))
    {
      // Deleted without a call to Free, as Init did not succeed. The pointer must then be cleared,
      // or the node's destructor would call Free on the dead instance and delete it a second time.
      delete data;
      node->_instance = nullptr;
      return IllegalStateError(BREVIX_SOURCE_POS, FormatString("Video post @ failed to initialise", type));
    }
  }
  return node;
}

VideoPostNode::~VideoPostNode()
{
  if (_instance)
  {
    // Free comes before the delete and gets the node while its members still exist, so the plug-in
    // can release what it attached to the node.
    _instance->Free(this);
    delete _instance;
  }
}

BaseDocument* VideoPostNode::GetDocument() const { return _renderData ? _renderData->GetDocument() : nullptr; }

void VideoPostNode::SetParameterFromUi(Int32 id, const Data& value)
{
  // The instance sees the new value first and can react to it; the node then stores the value
  // whatever the instance answered. SetParameter alone skips that first step.
  Int32 flags = 0;
  if (_instance)
    _instance->SetDParameter(this, id, value, flags);
  SetParameter(id, value);
}

bool RegisterTagPlugin(const TagRegistration& r)
{
  // Same sequence as for video posts: validate, claim the id, register the description, and give
  // the id back if that last step fails.
  if (!r.alloc || (!r.description.empty() && !IsDescriptionResource(r.description)) || !Tags().Add(r.id, r))
    return false;
  if (!r.description.empty() && !RegisterDescription(r.id, r.description))
  {
    UnregisterTagPlugin(r.id);
    return false;
  }
  detail::NoteModuleRegistration([id = r.id] { UnregisterTagPlugin(id); });
  return true;
}
void UnregisterTagPlugin(Int32 id) { Tags().Remove(id); }
std::optional<TagRegistration> FindTagPlugin(Int32 id) { return Tags().Find(id); }

// The functions below reach a tag's plug-in slot through this struct, which keeps knowledge of the
// member's name in one place.
struct TagDataAccess
{
  static std::shared_ptr<TagData>& Slot(BaseTag& tag) { return tag._pluginData; }
  static const std::shared_ptr<TagData>& Slot(const BaseTag& tag) { return tag._pluginData; }
};

namespace
{
// The tag owns the data from here on; they are freed with it.
void AttachTagData(BaseTag& tag, TagData* data)
{
  BaseTag* raw = &tag;
  // The deleter holds a raw tag pointer because a shared one would make the tag keep itself alive.
  // It passes that pointer to Free, so the slot's shared pointer must not be copied to a place
  // that outlives the tag.
  TagDataAccess::Slot(tag) = std::shared_ptr<TagData>(data, [raw](TagData* d) {
    d->Free(raw);
    delete d;
  });
}
}  // namespace

// Makes the tag and its plug-in data as one step: after a failure the object is meant to be left
// without the new tag.
Result<std::shared_ptr<BaseTag>> MakePluginTag(BaseObject& op, Int32 type)
{
  auto reg = FindTagPlugin(type);
  if (!reg)
    return Error(ErrorKind::UNREGISTERED_TYPE, FormatString("No tag plug-in @", type), BREVIX_SOURCE_POS);
  // Allocated before the tag is made, so a failed allocation needs no change to the object.
  TagData* data = reg->alloc();
  if (!data)
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  auto tag = op.MakeTag(type);
  AttachTagData(*tag, data);
  if (!data->Init(tag.get()))
  {
    // Resetting the slot runs the deleter, hence Free and then delete. A TagData's Free must
    // therefore cope with an Init that returned false, unlike a VideoPostData, whose Free is
    // skipped in that case.
    TagDataAccess::Slot(*tag).reset();
    // The tag is addressed by its index among the tags of its type. With two older tags of the
    // type the count is 3 and the index passed is 2, the last one; this relies on MakeTag placing
    // the new tag after the others.
    op.KillTag(type, static_cast<Int32>(std::count_if(op.GetTags().begin(), op.GetTags().end(),
                                                      [&](const auto& t) { return t->GetType() == type; })) - 1);
    return IllegalStateError(BREVIX_SOURCE_POS, FormatString("Tag @ failed to initialise", type));
  }
  return tag;
}

TagData* GetTagData(const BaseTag* tag) { return tag ? TagDataAccess::Slot(*tag).get() : nullptr; }

// Copies settings, links and plug-in data onto a tag of the same type. The destination may be a
// bare tag: it then gets plug-in data of its own first. The source must have plug-in data already,
// since that data performs the copy.
Result<void> CopyTag(const BaseTag& src, BaseTag& dst, Int32 flags, AliasTranslator* translator)
{
  TagData* from = GetTagData(&src);
  if (!from)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Tag of type @ has no plug-in data to copy", src.GetType()));
  if (src.GetType() != dst.GetType())
    return IllegalArgumentError(BREVIX_SOURCE_POS,
                                FormatString("Cannot copy a tag of type @ onto a tag of type @", src.GetType(), dst.GetType()));
  // Remembers whether this call attached the destination's data. A failed CopyTo then removes just
  // what was created here, and data the tag had before stays attached.
  const bool made = !GetTagData(&dst);
  if (made)
  {
    auto reg = FindTagPlugin(dst.GetType());
    if (!reg)
      return Error(ErrorKind::UNREGISTERED_TYPE, FormatString("No tag plug-in @", dst.GetType()), BREVIX_SOURCE_POS);
    TagData* data = reg->alloc();
    if (!data)
      return OutOfMemoryError(BREVIX_SOURCE_POS);
    AttachTagData(dst, data);
    if (!data->Init(&dst))
    {
      TagDataAccess::Slot(dst).reset();
      return IllegalStateError(BREVIX_SOURCE_POS, FormatString("Tag @ failed to initialise", dst.GetType()));
    }
  }
  // The settings and translated links go in before CopyTo, so the plug-in finds the destination's
  // container already filled when it copies its own members.
  dst.SetData(src.GetData());
  TranslateLinks(dst, flags, translator);
  if (!from->CopyTo(GetTagData(&dst), &src, &dst, flags, translator))
  {
    if (made)
      TagDataAccess::Slot(dst).reset();
    return IllegalStateError(BREVIX_SOURCE_POS, FormatString("Tag @ failed to copy its data", src.GetType()));
  }
  return {};
}

// False covers several cases alike: a null tag, a tag without plug-in data, and a plug-in that did
// not handle the message.
bool SendTagMessage(BaseTag* tag, Int32 type, void* data)
{
  TagData* d = GetTagData(tag);
  return d && d->Message(tag, type, data);
}

namespace
{
// Holds one instance per scene hook id. An instance is made when the first message is sent after
// registration and lives until the hook is unregistered.
struct HookInstances
{
  std::mutex mutex;
  std::map<Int32, std::unique_ptr<SceneHookData>> instances;
};
HookInstances& Hooks() { static auto* h = new HookInstances; return *h; }
}  // namespace

bool RegisterSceneHookPlugin(const SceneHookRegistration& r)
{
  if (!r.alloc || !SceneHooks().Add(r.id, r))
    return false;
  detail::NoteModuleRegistration([id = r.id] { UnregisterSceneHookPlugin(id); });
  return true;
}
void UnregisterSceneHookPlugin(Int32 id)
{
  {
    std::lock_guard<std::mutex> lock(Hooks().mutex);
    // The instance is destroyed with the mutex held, and the mutex is not recursive, so a hook's
    // destructor must not send scene-hook messages or unregister hooks.
    Hooks().instances.erase(id);
  }
  SceneHooks().Remove(id);
}
std::optional<SceneHookRegistration> FindSceneHookPlugin(Int32 id) { return SceneHooks().Find(id); }

// Delivers a message to the registered scene hooks by priority and returns how many answered true.
// An answer does not end the round: the remaining hooks still get the message.
Int32 SendSceneHookMessage(BaseDocument* doc, Int32 type, void* data)
{
  // Works on a copy of the registrations, so the table's lock is free while hooks run and a hook
  // may register another one. Such a newcomer gets the next message, not this one.
  std::vector<SceneHookRegistration> regs;
  {
    std::lock_guard<std::mutex> lock(SceneHooks().mutex);
    for (const auto& e : SceneHooks().entries)
      regs.push_back(e.second);
  }
  // Higher priorities come first. The list starts in id order and the sort is stable, so equal
  // priorities stay ordered by id: ids 1, 2, 3 with priorities 5, 10, 5 are called as 2, 1, 3.
  std::stable_sort(regs.begin(), regs.end(), [](const auto& a, const auto& b) { return a.priority > b.priority; });
  Int32 answered = 0;
  for (const auto& r : regs)
  {
    SceneHookData* hook = nullptr;
    {
      std::lock_guard<std::mutex> lock(Hooks().mutex);
      auto& slot = Hooks().instances[r.id];
      // The instance is created on demand under the lock, so two threads cannot both make one;
      // alloc must not call back into this function. If alloc returns null the slot stays empty
      // and the next message tries again.
      if (!slot)
        slot.reset(r.alloc());
      hook = slot.get();
    }
    // Runs without the lock, so a hook can send further messages from inside Message. The instance
    // must stay registered until the call returns, so a hook must not unregister itself there.
    if (hook && hook->Message(doc, type, data))
      ++answered;
  }
  return answered;
}

bool RegisterPrefsPage(const PrefsRegistration& r)
{
  if (!r.alloc || !PrefsPages().Add(r.id, r))
    return false;
  detail::NoteModuleRegistration([id = r.id] { UnregisterPrefsPage(id); });
  return true;
}
void UnregisterPrefsPage(Int32 id) { PrefsPages().Remove(id); }
std::optional<PrefsRegistration> FindPrefsPage(Int32 id) { return PrefsPages().Find(id); }

namespace
{
// Host-wide state behind a single mutex, set by the hostsim functions further down. An unset
// processor name or build number means that GetMachineInfo asks the system, and a kind absent from
// running counts as not running.
struct World
{
  std::mutex mutex;
  std::map<Int32, BaseContainer> containers;
  std::map<Int32, bool> running;
  std::optional<String> processorName;
  std::optional<Int64> osBuildNumber;
  std::shared_ptr<BaseDocument> activeDocument;
};
World& TheWorld() { static auto* w = new World; return *w; }
}  // namespace

BaseContainer GetWorldContainer(Int32 id)
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  auto it = brevix::TheWorld().containers.find(id);
  // An unknown id yields an empty container that carries the id, and the lookup adds nothing to
  // the map. The result is a copy; changes take effect only through SetWorldContainer.
  return it == brevix::TheWorld().containers.end() ? BaseContainer(id) : it->second;
}

void SetWorldContainer(Int32 id, const BaseContainer& c)
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  brevix::TheWorld().containers[id] = c;
}

bool CheckIsRunning(Int32 kind)
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  auto it = brevix::TheWorld().running.find(kind);
  return it != brevix::TheWorld().running.end() && it->second;
}

namespace
{
// The processor's name as the system reports it ("model name" of /proc/cpuinfo).
String SystemProcessorName()
{
  std::ifstream in("/proc/cpuinfo");
  String line;
  while (std::getline(in, line))
    if (line.rfind("model name", 0) == 0)
    {
      const size_t colon = line.find(':');
      if (colon != String::npos)
      {
        // Skips the blanks after the colon, so "model name : Abc 1" gives "Abc 1". A line with
        // nothing after the colon gives an empty name.
        size_t start = line.find_first_not_of(" \t", colon + 1);
        return start == String::npos ? String() : line.substr(start);
      }
    }
  // Reached when the file cannot be opened or has no such line, as on processors whose listing
  // lacks it.
  return "Processor";
}

// The running kernel's release as one number: major * 10000 + minor * 100 + patch (0 when unknown).
Int64 SystemBuildNumber()
{
  // A release of "6.8.12-generic" is read as 6, 8 and 12 and gives 60812; reading stops at the
  // first character that does not fit. If the file cannot be opened the parts stay 0.
  std::ifstream in("/proc/sys/kernel/osrelease");
  Int64 parts[3] = {0, 0, 0};
  char dot = 0;
  in >> parts[0] >> dot >> parts[1] >> dot >> parts[2];
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}
}  // namespace

BaseContainer GetMachineInfo()
{
  // The overrides are copied out under the lock and the system files are read after it is
  // released, so slow file access does not hold up other users of the world state.
  std::optional<String> name;
  std::optional<Int64> build;
  {
    std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
    name = brevix::TheWorld().processorName;
    build = brevix::TheWorld().osBuildNumber;
  }
  BaseContainer info;
  info.SetString(MACHINEINFO_PROCESSOR_NAME, name ? *name : SystemProcessorName());
  info.SetInt64(MACHINEINFO_OS_BUILD_NUMBER, build ? *build : SystemBuildNumber());
  return info;
}

// The pointer carries no ownership. It stays good only while the document is still the active one
// or someone else holds a reference to it.
BaseDocument* GetActiveDocument()
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  return brevix::TheWorld().activeDocument.get();
}

bool Description::SetParameter(const ElementSettings& element)
{
  // A repeated id is refused and the first element stays as it is. The scan is linear and keeps
  // the elements in the order they were added.
  for (const auto& e : _parameters)
    if (e.id == element.id)
      return false;
  _parameters.push_back(element);
  return true;
}

// Records the name of a known resource and reads no parameters from it. An unknown name leaves the
// previously loaded one in place.
bool Description::LoadDescription(const String& name)
{
  if (!IsDescriptionResource(name))
    return false;
  _loaded = name;
  return true;
}

// ---------------------------------------------------------------------------------------------
// Function libraries
// ---------------------------------------------------------------------------------------------

namespace
{
// The table is kept as a bare pointer, so whoever installs it must keep it alive until
// UninstallLibrary. The size is what CheckLibrary compares with the caller's request.
struct InstalledLibrary
{
  const void* table;
  Int32 version;
  Int32 size;
};
Registrations<InstalledLibrary>& Libraries() { static auto* r = new Registrations<InstalledLibrary>; return *r; }
// The host's own library under the id, or null.
const InstalledLibrary* FindHostOwnLibrary(Int32 id);
}  // namespace

namespace
{
struct HostPlugins
{
  std::mutex mutex;
  // One id may be listed under several kinds.
  std::map<std::pair<Int32, Int32>, HostPluginInfo> entries;  // by (kind, id)
};
HostPlugins& ListedHostPlugins() { static auto* r = new HostPlugins; return *r; }
}  // namespace

// The arguments come as id, then kind, while the map's key is kind, then id; both are the same
// integer type, so a swap would compile unnoticed.
std::optional<HostPluginInfo> FindPlugin(Int32 id, Int32 kind)
{
  HostPlugins& plugins = ListedHostPlugins();
  std::lock_guard<std::mutex> lock(plugins.mutex);
  auto it = plugins.entries.find({kind, id});
  return it == plugins.entries.end() ? std::nullopt : std::optional<HostPluginInfo>(it->second);
}

bool InstallLibrary(Int32 id, const void* table, Int32 version, Int32 size)
{
  // CheckLibrary looks at the host's own libraries first, so a table installed under one of their
  // ids could never be found; it is refused here instead.
  if (FindHostOwnLibrary(id))
    return false;
  if (!table || size <= 0 || !Libraries().Add(id, InstalledLibrary{table, version, size}))
    return false;
  detail::NoteModuleRegistration([id] { UninstallLibrary(id); });
  return true;
}
void UninstallLibrary(Int32 id) { Libraries().Remove(id); }
// The data are replaced as a whole and are const once stored. Array pointers handed out by the
// multi-instance library point into them and may end with the next Set.
struct MultiInstanceAccess
{
  static const MultiInstanceData* Get(const BaseObject* op) { return op ? op->_multiInstance.get() : nullptr; }
  static void Set(BaseObject& op, MultiInstanceData data) { op._multiInstance = std::make_shared<const MultiInstanceData>(std::move(data)); }
};

void SetMultiInstanceData(BaseObject& op, MultiInstanceData data)
{
  MultiInstanceAccess::Set(op, std::move(data));
  // The matrix flag is raised as well because the data include the matrices of the instances.
  op.SetDirty(DIRTY_DATA | DIRTY_MATRIX);
}

namespace
{
// Disabled data are treated like absent data, so the library functions built on this need no test
// of their own.
const MultiInstanceData* ActiveMultiInstance(const BaseObject* op)
{
  const MultiInstanceData* d = MultiInstanceAccess::Get(op);
  return d && d->enabled ? d : nullptr;
}

// Shared body of the array getters; the member pointer picks the vector. The length is written
// even when the result is null, so a caller always gets a defined count, and an empty vector gives
// null rather than a pointer that must not be read.
template <typename T>
const T* ArrayOf(const BaseObject* op, const std::vector<T> MultiInstanceData::*member, Int64* length)
{
  const MultiInstanceData* d = ActiveMultiInstance(op);
  const std::vector<T>* v = d ? &(d->*member) : nullptr;
  if (length)
    *length = v ? Int64(v->size()) : 0;
  return v && !v->empty() ? v->data() : nullptr;
}

// Adds up change counters so that a change below the object shows as a different number. With 3 on
// the object, 2 on its cache and 4 on a child's cache, and no further caches, the sum is 9. It is
// unsigned and may wrap round, so compare two results for equality, not for order.
UInt32 SubtreeCounter(const BaseObject* op)
{
  UInt32 sum = op->GetHDirty(DIRTY_ALL);
  for (const BaseObject* cache : {op->GetCache(), op->GetDeformCache()})
    if (cache)
      sum += SubtreeCounter(cache);
  for (const auto& child : op->GetChildren())
    for (const BaseObject* cache : {child->GetCache(), child->GetDeformCache()})
      if (cache)
        sum += SubtreeCounter(cache);
  return sum;
}

const MultiInstanceLibrary& HostMultiInstanceLibrary()
{
  // Built once on first use and kept for the life of the process, as FindHostOwnLibrary stores its
  // address. The lambdas capture nothing, so they convert to the plain function pointers a library
  // table holds.
  static const MultiInstanceLibrary lib = [] {
    MultiInstanceLibrary l{};
    l.GetCount = [](const BaseObject* op, const BaseDocument*) -> Int64 {
      const MultiInstanceData* d = ActiveMultiInstance(op);
      return d ? d->count : 0;
    };
    l.IsMultiInstance = [](const BaseObject* op) { return ActiveMultiInstance(op) != nullptr; };
    l.GetMatrices = [](const BaseObject* op, Int64* n) { return ArrayOf(op, &MultiInstanceData::matrices, n); };
    l.GetColors = [](const BaseObject* op, Int64* n) { return ArrayOf(op, &MultiInstanceData::colors, n); };
    l.GetValues = [](const BaseObject* op, Int64* n) { return ArrayOf(op, &MultiInstanceData::values, n); };
    return l;
  }();
  return lib;
}

const CacheCounterLibrary& HostCacheCounterLibrary()
{
  static const CacheCounterLibrary lib = [] {
    CacheCounterLibrary l{};
    // A null object answers -1; otherwise the unsigned sum is passed on in the signed type of the
    // interface.
    l.GetCounter = [](const BaseObject* op) -> Int32 { return op ? static_cast<Int32>(SubtreeCounter(op)) : -1; };
    return l;
  }();
  return lib;
}
// The bytes of a host value of the type, or null.
const std::vector<unsigned char>* BytesOf(const Data& value, Int32 type)
{
  const HostValue* v = value.GetHostValue();
  // The type test keeps each library from reading the bytes of another kind of value as its own.
  return v && v->type == type ? &v->bytes : nullptr;
}

const GradientHashLibrary& HostGradientHashLibrary()
{
  static const GradientHashLibrary lib{[](const Data& value) -> UInt32 {
    const std::vector<unsigned char>* bytes = BytesOf(value, HOSTVALUE_GRADIENT);
    // Zero stands for a value that is no gradient. A gradient without bytes still yields the
    // hash's start value, so the two cases differ.
    if (!bytes)
      return 0;
    // FNV-1a over the gradient's bytes.
    UInt32 h = 2166136261u;
    for (unsigned char c : *bytes)
      h = (h ^ c) * 16777619u;
    return h;
  }};
  return lib;
}

const PointListLibrary& HostPointListLibrary()
{
  static const PointListLibrary lib{
    [](const Data& value) -> Int32 {
      const std::vector<unsigned char>* bytes = BytesOf(value, HOSTVALUE_POINT_LIST);
      // A point takes 24 bytes, and an incomplete one at the end is not counted: 50 bytes hold 2
      // points.
      return bytes ? static_cast<Int32>(bytes->size() / 24) : 0;
    },
    [](const Data& value, Int32 index) -> const unsigned char* {
      const std::vector<unsigned char>* bytes = BytesOf(value, HOSTVALUE_POINT_LIST);
      if (!bytes || index < 0 || static_cast<size_t>(index) >= bytes->size() / 24)
        return nullptr;
      // Points into the value's own bytes, at 24 for index 1 and 48 for index 2. It must not be
      // used after the value has changed or gone.
      return bytes->data() + static_cast<size_t>(index) * 24;
    }};
  return lib;
}

const IndexTripleLibrary& HostIndexTripleLibrary()
{
  static const IndexTripleLibrary lib{[](const Data& value, Int32 index) -> Int32 {
    const std::vector<unsigned char>* bytes = BytesOf(value, HOSTVALUE_INDEX_TRIPLE);
    // All three numbers must be present even if just the first is asked for. The 0 for a bad index
    // or type looks the same as a stored 0.
    if (!bytes || index < 0 || index > 2 || bytes->size() < 12)
      return 0;
    Int32 v = 0;
    // Index 2 reads bytes 8 to 11. Copying avoids reading an Int32 through a byte pointer that may
    // not be aligned for it.
    std::memcpy(&v, bytes->data() + index * 4, sizeof(v));
    return v;
  }};
  return lib;
}

const VectorValueLibrary& HostVectorValueLibrary()
{
  static const VectorValueLibrary lib{[](const Data& value, unsigned char out[24]) -> bool {
    const std::vector<unsigned char>* bytes = BytesOf(value, HOSTVALUE_VECTOR);
    // The size must match exactly, and on failure the output is left untouched, so the caller has
    // to look at the result before using it.
    if (!bytes || bytes->size() != 24 || !out)
      return false;
    std::memcpy(out, bytes->data(), 24);
    return true;
  }};
  return lib;
}
}  // namespace

// The volume library of grid objects (VolumeObjects.cpp).
const VolumeObjectLibrary& HostVolumeObjectLibrary();

namespace
{
const InstalledLibrary* FindHostOwnLibrary(Int32 id)
{
  // Filled on the first call, when the tables are built too. The map does not change afterwards,
  // so the returned entries stay valid and can be read without a lock.
  static const std::map<Int32, InstalledLibrary> own = {
    {MULTI_INSTANCE_LIBRARY_ID, {&HostMultiInstanceLibrary(), 0, Int32(sizeof(MultiInstanceLibrary))}},
    {CACHE_COUNTER_LIBRARY_ID, {&HostCacheCounterLibrary(), 0, Int32(sizeof(CacheCounterLibrary))}},
    {GRADIENT_HASH_LIBRARY_ID, {&HostGradientHashLibrary(), 0, Int32(sizeof(GradientHashLibrary))}},
    {POINT_LIST_LIBRARY_ID, {&HostPointListLibrary(), 0, Int32(sizeof(PointListLibrary))}},
    {INDEX_TRIPLE_LIBRARY_ID, {&HostIndexTripleLibrary(), 0, Int32(sizeof(IndexTripleLibrary))}},
    {VECTOR_VALUE_LIBRARY_ID, {&HostVectorValueLibrary(), 0, Int32(sizeof(VectorValueLibrary))}},
    {VOLUME_LIBRARY_ID, {&HostVolumeObjectLibrary(), 0, Int32(sizeof(VolumeObjectLibrary))}},
  };
  auto it = own.find(id);
  return it == own.end() ? nullptr : &it->second;
}
}  // namespace

// Gives the table only if it is at least as large as the caller expects, so a caller built for a
// shorter table still gets a longer one. For a table of 48 bytes, a request for 40 succeeds and
// one for 56 gives null. This fits only tables that grow at the end, with existing members kept in
// place.
const void* CheckLibrary(Int32 id, Int32 size)
{
  if (const InstalledLibrary* lib = FindHostOwnLibrary(id))
    return size <= lib->size ? lib->table : nullptr;
  auto lib = Libraries().Find(id);
  return lib && lib->size >= size ? lib->table : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Volumes
// ---------------------------------------------------------------------------------------------

namespace
{
// A vector grid takes three components per value and other kinds take one.
Result<void> CheckValue(GridValueKind kind, const std::vector<Float32>& v)
{
  const size_t n = kind == GRIDVALUE_VECTOR32 ? 3 : 1;
  if (v.size() != n)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("A grid value needs @ components, not @", n, v.size()));
  return OK();
}
Float32 ValueMagnitude(const std::vector<Float32>& v)
{
  // A scalar keeps its sign and is not made absolute, so a range over a scalar grid can be
  // negative. A vector counts by its length: (3, 4, 0) gives 5.
  if (v.size() == 1)
    return v[0];
  Float64 s = 0;
  for (Float32 c : v)
    s += Float64(c) * c;
  return static_cast<Float32>(std::sqrt(s));
}
}  // namespace

// Grows the grid's inclusive index box to take in a span. SetVoxel and SetTile must call it before
// they insert, because an empty grid is recognised by its maps and would otherwise be merged with
// box corners that mean nothing yet.
Result<void> VolumeGrid::Extend(const IntVector3& first, const IntVector3& last)
{
  const bool empty = _voxels.empty() && _tiles.empty();
  const Int64 firsts[3] = {first.x, first.y, first.z}, lasts[3] = {last.x, last.y, last.z};
  const Int32 los[3] = {_lo.x, _lo.y, _lo.z}, his[3] = {_hi.x, _hi.y, _hi.z};
  Int64 lo[3], hi[3];
  for (int k = 0; k < 3; ++k)
  {
    // Worked out in 64 bits and kept in locals, so the limits can be tested without overflow.
    lo[k] = empty ? firsts[k] : std::min<Int64>(los[k], firsts[k]);
    hi[k] = empty ? lasts[k] : std::max<Int64>(his[k], lasts[k]);
    // The box's end (hi + 1) and its size must both be Int32 values.
    if (hi[k] >= INT32_MAX || hi[k] - lo[k] + 1 > INT32_MAX)
      return IllegalArgumentError(BREVIX_SOURCE_POS,
                                  FormatString("Voxels (@, @, @) to (@, @, @) leave the grid's index range", first.x,
                                               first.y, first.z, last.x, last.y, last.z));
  }
  // Written only after all three axes have passed, so a refused span leaves the old box intact.
  _lo = {Int32(lo[0]), Int32(lo[1]), Int32(lo[2])};
  _hi = {Int32(hi[0]), Int32(hi[1]), Int32(hi[2])};
  return OK();
}

// The value and the box are checked before the store, so a failure adds no voxel. Setting the same
// index again overwrites its value.
Result<void> VolumeGrid::SetVoxel(const IntVector3& c, const std::vector<Float32>& value)
{
  auto ok = CheckValue(_kind, value);
  if (!ok)
    return ok;
  ok = Extend(c, c);
  if (!ok)
    return ok;
  _voxels[{c.x, c.y, c.z}] = value;
  return OK();
}

Result<void> VolumeGrid::SetTile(const IntVector3& c, const std::vector<Float32>& value)
{
  auto ok = CheckValue(_kind, value);
  if (!ok)
    return ok;
  // The low three bits must be clear. This also holds for negative corners in two's complement: -8
  // & 7 is 0, while -3 & 7 is 5.
  if ((c.x & 7) || (c.y & 7) || (c.z & 7))
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Tile corner (@, @, @) is not 8-aligned", c.x, c.y, c.z));
  // An aligned corner is at most INT32_MAX - 7: its last voxel is an Int32 value.
  ok = Extend(c, {c.x + 7, c.y + 7, c.z + 7});
  if (!ok)
    return ok;
  // A single value stands for all 8 x 8 x 8 voxels from this corner on.
  _tiles[{c.x, c.y, c.z}] = value;
  return OK();
}

// Each tile counts for 8 * 8 * 8 = 512 voxels, so one tile and two single voxels make 514.
Int64 VolumeGrid::GetActiveVoxelCount() const { return Int64(_voxels.size()) + 512 * Int64(_tiles.size()); }

IntVector3 VolumeGrid::GetMinIndex() const
{
  if (_voxels.empty() && _tiles.empty())
    return {};
  return _lo;
}

IntVector3 VolumeGrid::GetDimensions() const
{
  if (_voxels.empty() && _tiles.empty())
    return {};
  // In 64 bits; the box keeps its size within Int32 (Extend).
  return {Int32(Int64(_hi.x) - _lo.x + 1), Int32(Int64(_hi.y) - _lo.y + 1), Int32(Int64(_hi.z) - _lo.z + 1)};
}

// Transforms all eight corners of the index box, since under a rotation any of them may become the
// outermost. The far side lies at the last index plus one, so a single voxel at 2 spans 2 to 3
// under an identity transform. An empty grid returns a default box.
Box3 VolumeGrid::GetWorldBounds() const
{
  Box3 box;
  if (_voxels.empty() && _tiles.empty())
    return box;
  const IntVector3 lo = GetMinIndex(), d = GetDimensions();
  // Starts inside out, so the first corner replaces both limits.
  box.minimum = Vec3{{1e300, 1e300, 1e300}};
  box.maximum = Vec3{{-1e300, -1e300, -1e300}};
  for (int i = 0; i < 8; ++i)
  {
    // The three bits of i choose the near or far side on x, y and z: i = 5 takes the far side on x
    // and z and the near side on y.
    Vec3 p{{Float64(Int64(lo.x) + ((i & 1) ? d.x : 0)), Float64(Int64(lo.y) + ((i & 2) ? d.y : 0)),
            Float64(Int64(lo.z) + ((i & 4) ? d.z : 0))}};
    Vec3 w = _transform * p;
    for (int k = 0; k < 3; ++k)
    {
      box.minimum[k] = std::min(box.minimum[k], w[k]);
      box.maximum[k] = std::max(box.maximum[k], w[k]);
    }
  }
  return box;
}

std::pair<Float32, Float32> VolumeGrid::GetValueRange() const
{
  // The first value sets both limits, so the 0 they start from does not leak into the range:
  // values 2 and 5 give (2, 5), not (0, 5). A grid without values gives (0, 0).
  bool any = false;
  Float32 lo = 0, hi = 0;
  auto take = [&](const auto& map) {
    for (const auto& e : map)
    {
      Float32 v = ValueMagnitude(e.second);
      lo = any ? std::min(lo, v) : v;
      hi = any ? std::max(hi, v) : v;
      any = true;
    }
  };
  take(_tiles);
  take(_voxels);
  return {lo, hi};
}

// Tiles are listed before voxels, so a reader that writes the items in order ends with a single
// voxel's value on top of a tile covering it.
std::vector<VolumeGrid::Item> VolumeGrid::GetItems() const
{
  std::vector<Item> items;
  for (const auto& e : _tiles)
    items.push_back({{std::get<0>(e.first), std::get<1>(e.first), std::get<2>(e.first)}, GRIDLEAF_TILE, e.second});
  for (const auto& e : _voxels)
    items.push_back({{std::get<0>(e.first), std::get<1>(e.first), std::get<2>(e.first)}, GRIDLEAF_VOXEL, e.second});
  return items;
}

namespace
{
// The inverse of an affine placement; false when singular.
bool Invert(const Matrix& m, Matrix& inv)
{
  // The matrix's three vectors are the columns of its rotation part. Inv is written only once the
  // determinant has passed, so a singular input leaves it unchanged.
  const Vec3 &a = m.v1, &b = m.v2, &c = m.v3;
  const Float64 det = a[0] * (b[1] * c[2] - b[2] * c[1]) - b[0] * (a[1] * c[2] - a[2] * c[1]) + c[0] * (a[1] * b[2] - a[2] * b[1]);
  if (std::fabs(det) < 1e-300)
    return false;
  const Float64 id = 1.0 / det;
  // Rows of the inverse rotation are the cross products of the columns.
  Vec3 r0{{(b[1] * c[2] - b[2] * c[1]) * id, (c[1] * a[2] - c[2] * a[1]) * id, (a[1] * b[2] - a[2] * b[1]) * id}};
  Vec3 r1{{(b[2] * c[0] - b[0] * c[2]) * id, (c[2] * a[0] - c[0] * a[2]) * id, (a[2] * b[0] - a[0] * b[2]) * id}};
  Vec3 r2{{(b[0] * c[1] - b[1] * c[0]) * id, (c[0] * a[1] - c[1] * a[0]) * id, (a[0] * b[1] - a[1] * b[0]) * id}};
  // Each r gathers one component from every cross product, which makes it a column of the inverse,
  // and columns are what v1 to v3 hold.
  inv.v1 = r0;
  inv.v2 = r1;
  inv.v3 = r2;
  // The offset must be zero for the next product, which then applies the inverse rotation alone.
  // With a scale of 2 and an offset of 10, that product is 5 and the stored offset -5, so 14 maps
  // to 7 - 5 = 2, and 2 * 2 + 10 is 14 again.
  inv.off = Vec3{{0, 0, 0}};
  Vec3 o = inv * m.off;
  inv.off = Vec3{{-o[0], -o[1], -o[2]}};
  return true;
}
}  // namespace

// Moves each stored value to the nearest cell of a new grid with the target transform. Where
// several values land in the same cell, the later write stays, and single voxels are written after
// tiles. This grid is not changed, and on an error the partly filled result is dropped.
Result<std::shared_ptr<VolumeGrid>> VolumeGrid::Resample(const Matrix& target, Int32 mode) const
{
  if (mode != 2)
    return IllegalArgumentError(BREVIX_SOURCE_POS, FormatString("Resampling mode @ is not available", mode));
  Matrix inv;
  if (!Invert(target, inv))
    return IllegalArgumentError(BREVIX_SOURCE_POS, "Singular grid transform");
  auto out = std::make_shared<VolumeGrid>(_name, _kind);
  out->SetGridTransform(target);
  // A voxel centre that lands outside the index range fails the resampling.
  auto put = [&](Int32 x, Int32 y, Int32 z, const std::vector<Float32>& v) -> Result<void> {
    // Goes from this grid's index to world space and on to the target's index. From unit voxels to
    // voxels of size 2, index 6 becomes 3, and index 5 becomes 2.5, which std::round also takes to
    // 3.
    Vec3 p = inv * (_transform * Vec3{{x + 0.0, y + 0.0, z + 0.0}});
    Int32 c[3];
    for (int k = 0; k < 3; ++k)
    {
      const Float64 r = std::round(p[k]);
      // Phrased as a negated range test so that NaN fails too. The check has to precede the cast,
      // as converting a float outside the Int32 range is undefined.
      if (!(r >= Float64(INT32_MIN) && r <= Float64(INT32_MAX)))
        return IllegalArgumentError(BREVIX_SOURCE_POS, "Resampled voxel outside the grid's index range");
      c[k] = Int32(r);
    }
    return out->SetVoxel({c[0], c[1], c[2]}, v);
  };
  // A tile need not stay aligned under the new transform, so it is spread into its 512 voxels and
  // the result holds voxels only. The counter splits into x, y and z offsets: i = 83 gives 1, 2
  // and 3.
  for (const auto& e : _tiles)
    for (Int32 i = 0; i < 512; ++i)
    {
      Result<void> r =
        put(std::get<0>(e.first) + i / 64, std::get<1>(e.first) + (i / 8) % 8, std::get<2>(e.first) + i % 8, e.second);
      if (!r)
        return r.GetError();
    }
  for (const auto& e : _voxels)
  {
    Result<void> r = put(std::get<0>(e.first), std::get<1>(e.first), std::get<2>(e.first), e.second);
    if (!r)
      return r.GetError();
  }
  return out;
}

struct VolumeAccess
{
  static std::vector<std::shared_ptr<VolumeGrid>>& Grids(BaseObject& op) { return op._volumeGrids; }
  static const std::vector<std::shared_ptr<VolumeGrid>>& Grids(const BaseObject& op) { return op._volumeGrids; }
};

// Stores the grids on any type of object, but GetVolumeGrids hands them out for the two volume
// types alone.
void SetVolumeGrids(BaseObject& op, std::vector<std::shared_ptr<VolumeGrid>> grids)
{
  VolumeAccess::Grids(op) = std::move(grids);
  op.SetDirty(DIRTY_DATA);
}

std::vector<std::shared_ptr<VolumeGrid>> GetVolumeGrids(const BaseObject& op)
{
  if (op.GetType() != TYPE_VOLUME && op.GetType() != TYPE_VOLUME_GRID_OBJECT)
    return {};
  // The list is a copy but its grids are shared, so changing one through the result changes the
  // object's grid without marking the object dirty.
  return VolumeAccess::Grids(op);
}

// ---------------------------------------------------------------------------------------------
// Render filters
// ---------------------------------------------------------------------------------------------

namespace
{
// A log of render-filter calls in the order they were made. Entries are added after a call's
// argument and state checks, so a rejected call leaves no trace in it.
struct FilterCalls
{
  std::mutex mutex;
  std::vector<String> calls;
};
FilterCalls& Calls() { static auto* c = new FilterCalls; return *c; }
void RecordFilterCall(const String& text)
{
  std::lock_guard<std::mutex> lock(Calls().mutex);
  Calls().calls.push_back(text);
}
}  // namespace

Result<void> FilterImage::CopyFrom(const Float32* data, Int floats)
{
  BREVIX_CHECK_ARGUMENT(data != nullptr);
  // The buffer must match the image exactly; unlike the line functions of VPBuffer, a longer one
  // is refused.
  BREVIX_CHECK_ARGUMENT(floats == static_cast<Int>(_pixels.size()));
  std::copy_n(data, _pixels.size(), _pixels.begin());
  return OK();
}

Result<void> FilterImage::CopyTo(Float32* data, Int floats) const
{
  BREVIX_CHECK_ARGUMENT(data != nullptr);
  BREVIX_CHECK_ARGUMENT(floats == static_cast<Int>(_pixels.size()));
  std::copy(_pixels.begin(), _pixels.end(), data);
  return OK();
}

Result<void> FilterCommandQueue::AttachFilter(std::shared_ptr<Filter> filter, std::shared_ptr<FilterImage> input,
                                              std::shared_ptr<FilterImage> output)
{
  BREVIX_CHECK_ARGUMENT(filter && input && output);
  // Execution assigns the input's whole pixel array to the output, so images of different sizes
  // would leave the output with an array that does not fit its width and height.
  BREVIX_CHECK_ARGUMENT(input->GetWidth() == output->GetWidth() && input->GetHeight() == output->GetHeight());
  RecordFilterCall("AttachFilter");
  // The queue shares the images and copies no pixels yet, so an input may still be filled between
  // attaching and execution.
  _entries.push_back({std::move(filter), std::move(input), std::move(output)});
  return OK();
}

// The new context is not usable yet: queues, filters, images and execution all demand that Init
// has been called first.
Result<std::shared_ptr<FilterContext>> FilterContext::Create(Id contextClass)
{
  if (contextClass != Id(renderfilter::CONTEXT_CLASS))
    return Error(ErrorKind::UNREGISTERED_TYPE, "No render-filter context class " + contextClass.GetString(), BREVIX_SOURCE_POS);
  RecordFilterCall("Create " + contextClass.GetString());
  return std::make_shared<FilterContext>();
}

Result<void> FilterContext::Init(const DataDictionary& settings)
{
  (void)settings;
  RecordFilterCall("Init");
  _initialized = true;
  return OK();
}

Result<std::shared_ptr<FilterCommandQueue>> FilterContext::CreateCommandQueue()
{
  BREVIX_CHECK_STATE(_initialized);
  RecordFilterCall("CreateCommandQueue");
  return std::make_shared<FilterCommandQueue>();
}

Result<std::shared_ptr<Filter>> FilterContext::CreateFilter(Id filterClass)
{
  BREVIX_CHECK_STATE(_initialized);
  if (filterClass != Id(renderfilter::FILTER_CLASS))
    return Error(ErrorKind::UNREGISTERED_TYPE, "No render filter class " + filterClass.GetString(), BREVIX_SOURCE_POS);
  RecordFilterCall("CreateFilter " + filterClass.GetString());
  return std::make_shared<Filter>(filterClass);
}

Result<std::shared_ptr<FilterImage>> FilterContext::CreateImage(const DataDictionary& description)
{
  BREVIX_CHECK_STATE(_initialized);
  const Data* w = description.Get(Id(renderfilter::DESCRIPTION_WIDTH));
  const Data* h = description.Get(Id(renderfilter::DESCRIPTION_HEIGHT));
  BREVIX_CHECK_ARGUMENT(w && h);
  auto wi = w->Get<Int32>();
  auto hi = h->Get<Int32>();
  // Fails when either entry holds something that cannot be read as Int32; both keys must be
  // present as well.
  BREVIX_CHECK_ARGUMENT(wi && hi);
  // Each side is limited to 1 to 65536, checked before the image allocates its pixels.
  BREVIX_CHECK_ARGUMENT(wi.GetValue() >= 1 && hi.GetValue() >= 1 && wi.GetValue() <= 65536 && hi.GetValue() <= 65536);
  RecordFilterCall(FormatString("CreateImage @x@", wi.GetValue(), hi.GetValue()));
  return std::make_shared<FilterImage>(wi.GetValue(), hi.GetValue());
}

// Entries run in the order they were attached, so one entry's output can serve as the input of a
// later one. The queue is not emptied, and running it again copies the inputs' current pixels.
Result<void> FilterContext::ExecuteCommandQueue(const std::shared_ptr<FilterCommandQueue>& queue)
{
  BREVIX_CHECK_ARGUMENT(queue != nullptr);
  BREVIX_CHECK_STATE(_initialized);
  RecordFilterCall("Execute");
  // Called before any pixels are copied, so the hook still sees the outputs as they were.
  hostsim::RunFilterExecuteHook();
  // The denoiser of this host is an identity: the output is the input.
  for (const auto& e : queue->GetEntries())
    e.output->Pixels() = e.input->Pixels();
  return OK();
}

}  // namespace brevix

namespace hostsim
{
namespace
{
std::mutex g_filterHookLock;
std::function<void()> g_filterHook;
}  // namespace

void SetFilterExecuteHook(std::function<void()> hook)
{
  std::lock_guard<std::mutex> lock(g_filterHookLock);
  g_filterHook = std::move(hook);
}

void RunFilterExecuteHook()
{
  // Copied under the lock and called outside it, so the hook may itself install or clear a hook
  // without deadlock.
  std::function<void()> hook;
  {
    std::lock_guard<std::mutex> lock(g_filterHookLock);
    hook = g_filterHook;
  }
  if (hook)
    hook();
}

std::vector<String> GetRenderFilterCalls()
{
  std::lock_guard<std::mutex> lock(Calls().mutex);
  return Calls().calls;
}

void ClearRenderFilterCalls()
{
  std::lock_guard<std::mutex> lock(Calls().mutex);
  Calls().calls.clear();
}
}  // namespace hostsim

namespace hostsim
{
void SetRunningState(Int32 kind, bool running)
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  brevix::TheWorld().running[kind] = running;
}

void SetProcessorName(const String& name)
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  brevix::TheWorld().processorName = name;
}

// Passing no value drops the override, and GetMachineInfo goes back to the kernel's number.
void SetOsBuildNumber(std::optional<Int64> build)
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  brevix::TheWorld().osBuildNumber = build;
}

void SetActiveDocument(const std::shared_ptr<BaseDocument>& doc)
{
  std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
  brevix::TheWorld().activeDocument = doc;
}

// Closes in a fixed order: the scene hooks are told while the document is still alive and active,
// then its views close, then it stops being the active document, and the caller's reference goes
// last. A null document is ignored. The document itself ends only when nobody else holds a
// reference.
void CloseDocument(std::shared_ptr<BaseDocument>& doc)
{
  if (!doc)
    return;
  // Lives on this stack frame, so a hook may read it during Message but must not keep the pointer.
  Int32 kind = DOCUMENT_INFO_CLOSED;
  (void)SendSceneHookMessage(doc.get(), MSG_DOCUMENT_INFO, &kind);
  // The document's windows go with it (their renderers are told the view closed).
  CloseViews(doc.get());
  {
    // The lock ends before the caller's reference is dropped. Doc still holds the document while
    // the active slot is cleared, so its destructor cannot run under the world mutex and may use
    // the world functions.
    std::lock_guard<std::mutex> lock(brevix::TheWorld().mutex);
    if (brevix::TheWorld().activeDocument == doc)
      brevix::TheWorld().activeDocument.reset();
  }
  doc.reset();
}

void SetHostPlugin(const HostPluginInfo& plugin)
{
  brevix::HostPlugins& plugins = brevix::ListedHostPlugins();
  std::lock_guard<std::mutex> lock(plugins.mutex);
  // An entry with the same kind and id is replaced, unlike the plug-in registrations above, which
  // refuse duplicates.
  plugins.entries[{plugin.kind, plugin.id}] = plugin;
}

void RemoveHostPlugin(Int32 kind, Int32 id)
{
  brevix::HostPlugins& plugins = brevix::ListedHostPlugins();
  std::lock_guard<std::mutex> lock(plugins.mutex);
  plugins.entries.erase({kind, id});
}
}  // namespace hostsim
