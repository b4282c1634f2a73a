/*
 * Turns a host preview request into a job and hands back that job's pixels. Initialize reads the
 * request dictionary, picks the node to preview and fills a PreviewJob; ComputeIteration then
 * advances that job, and TakeOutput packs its present state for the host. When Initialize finds
 * nothing to preview it succeeds without a job, and the other two calls cope with that. The second
 * half holds the process-wide preview scene cache in a static handle, where an atomic state orders
 * creation and release while a spinlock guards the pointer.
 */
#include "nodematerial/previews/previewprovider.h"

#include "core/camera.h"
#include "nodematerial/ids.h"
#include "nodematerial/previews/previewscenecache.h"
#include "core/scene.h"

#include <VlmSupport/VlmSupport.h>

#include <hostsim/jobs.h>
#include <hostsim/renderframework.h>

namespace brevix::glintwork
{

namespace
{
const Id INTENT_MATERIALEXCHANGE{PREVIEWREQUEST_INTENT_MATERIALEXCHANGE};
const Id INTENT_GRADIENTBAR{"brevix.nodes.previewimagerequest.intent_gradientbar"};
const Id INTENT_GRADIENTAVERAGE{"brevix.nodes.previewimagerequest.intent_gradientaverage"};
const Id KEY_DEVICEID{"deviceid"};
const Id KEY_OOC{"ooc"};
const Id KEY_COMPILECALLBACK{"compilecallback"};
const Id KEY_PROGRESSIONTHRESHOLD{"brevix.nodes.previewimagerequest.progressionthreshold"};
const Id KEY_URANGE{"brevix.nodes.previewimagerequest.urange"};
const Id KEY_FLIPVERTICALLY{"brevix.nodes.previewimagerequest.flipvertically"};
const Id KEY_TAKEIMAGENODERESOLUTION{"TakeImageNodeResolution"};
const Id KEY_SCENETYPE{"brevix.nodes.previewimagerequest.scenetype"};

// Maps the request's intent id to the job's mode. Both gradient intents share one mode, and an id
// that matches none of the tests becomes a flat 2D bake instead of an error.
PREVIEW_INTEND IntentOf(Id intent)
{
  if (intent == INTENT_MATERIALEXCHANGE)
    return PREVIEW_INTEND::VIEWPORT;
  if (intent == INTENT_GRADIENTBAR || intent == INTENT_GRADIENTAVERAGE)
    return PREVIEW_INTEND::GRADIENTAREA;
  if (intent == ids::PREVIEW_INTENT_COMPILE)
    return PREVIEW_INTEND::COMPILE;
  return PREVIEW_INTEND::BAKE2D;
}

// A request value of a type, or the default when the key is missing.
template <typename T>
Result<T> ReadKey(const DataDictionary& request, const Id& key, T defaultValue)
{
  const Data* value = request.Get(key);
  if (!value || value->IsEmpty())
    return defaultValue;
  // The default covers a missing or empty value. For a value that is present, the result of Get is
  // passed on as it is, so a failed read reaches the caller as an error and is not replaced by the
  // default.
  return value->Get<T>();
}

// Reads a whole number whichever of three integer types the sender stored. The reads are tried in
// turn as Int64, Int32 and UInt32, and the narrower ones are widened, so no value is cut.
Result<Int64> ReadInteger(const DataDictionary& request, const Id& key, Int64 defaultValue)
{
  const Data* value = request.Get(key);
  if (!value || value->IsEmpty())
    return defaultValue;
  if (Result<Int64> v = value->Get<Int64>())
    return v.GetValue();
  if (Result<Int32> v = value->Get<Int32>())
    return static_cast<Int64>(v.GetValue());
  if (Result<UInt32> v = value->Get<UInt32>())
    return static_cast<Int64>(v.GetValue());
  // None of the three reads worked; the Int64 read is repeated to return its error.
  return value->Get<Int64>();
}

// Two numbers of a vector value (the texture size, the u range).
Result<std::pair<Float64, Float64>> ReadPair(const DataDictionary& request, const Id& key,
                                             std::pair<Float64, Float64> defaultValue)
{
  const Data* value = request.Get(key);
  if (!value || value->IsEmpty())
    return defaultValue;
  Result<Vec4> v = value->GetVector();
  if (!v)
    return v.GetError();
  // Components after the second are ignored, so a longer vector is accepted.
  return std::make_pair(v.GetValue()[0], v.GetValue()[1]);
}

// The texture ids of a viewport request: a dictionary whose values are ids, in order.
Result<std::vector<Id>> ReadTextureIds(const DataDictionary& request)
{
  std::vector<Id> ids;
  const Data* value = request.Get(Id(PREVIEWREQUEST_TEXTUREIDS));
  // No entry gives an empty list, not an error; Initialize decides that a viewport request without
  // textures fails.
  if (!value || value->IsEmpty())
    return ids;
  Result<DataDictionary> list = value->Get<DataDictionary>();
  if (!list)
    return list.GetError();
  for (const Id& key : list.GetValue().GetKeys())
  {
    Result<Id> id = list.GetValue().Get(key)->Get<Id>();
    if (!id)
      return id.GetError();
    ids.push_back(id.GetValue());
  }
  return ids;
}

// The host's texture search paths for the document named in the graph's node-space context (none
// for a graph of no saved document).
Result<std::vector<Url>> ReadSearchPaths(const NodeGraph& graph)
{
  if (!graph.IsValid())
    return std::vector<Url>();
  Result<DataDictionary> context = graph.GetNodeSpaceContext();
  if (!context)
    return context.GetError();
  Url documentPath;
  // The path may be stored as a Url or as plain text, and the two are tried in that order. Without
  // a usable entry documentPath stays empty and the lookup below still runs; an entry of another
  // type ends with the error of the Url read.
  if (const Data* path = context.GetValue().Get(Id(NODESPACE_DOCUMENTPATH)); path && !path->IsEmpty())
  {
    if (Result<Url> url = path->Get<Url>())
      documentPath = url.GetValue();
    else if (Result<String> text = path->Get<String>())
      documentPath = text.GetValue().empty() ? Url() : Url::FromPath(text.GetValue());
    else
      return url.GetError();
  }
  return GetDocumentTextureSearchPaths(documentPath);
}

// A size read from a request as a count of pixels: negative and non-finite values count as 0, and
// one side is at most 65536 pixels.
Int64 PixelCount(Float64 v)
{
  // Written as a negated comparison so that NaN, for which every comparison is false, also ends
  // here.
  if (!(v > 0))
    return 0;
  // The limit is tested before the cast, so infinity becomes 65536 and never reaches the integer
  // conversion. Fractions are cut off: 512.9 gives 512 and 0.5 gives 0.
  return v > 65536.0 ? 65536 : static_cast<Int64>(v);
}

// Allocates a zeroed image with four floats per pixel. With both sides limited by PixelCount the
// product is at most 65536 * 65536 * 4 = 2^34, which fits in Int64. A size of 0 gives an empty
// array, not a null pointer.
Result<PreviewPixels> MakePixels(Int64 width, Int64 height)
{
  try
  {
    return std::make_shared<std::vector<Float32>>(static_cast<size_t>(width * height * 4), 0.0f);
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
}
}  // namespace

// ---------------------------------------------------------------------------------------------
// The provider
// ---------------------------------------------------------------------------------------------

Result<void> GlintworkPreviewImageProvider::Initialize(const DataDictionary& request, UInt32 argument)
{
  // 1. The intent.
  Result<Id> intentId = ReadKey<Id>(request, Id(PREVIEWREQUEST_INTENT), Id(PREVIEWREQUEST_INTENT_NODE2D));
  if (!intentId)
    return intentId.GetError();
  const PREVIEW_INTEND intent = IntentOf(intentId.GetValue());

  // 2-3. The subject and the working graph. Graph nodes travel as a path in the graph the request
  // carries; the viewport intent names its end node by path.
  NodeGraph graph = GetRequestGraph(request, Id(PREVIEWREQUEST_GRAPH));
  GraphNode node;
  Result<String> subjectPath = ReadKey<String>(request, Id(PREVIEWREQUEST_SUBJECT), String());
  if (!subjectPath)
    return subjectPath.GetError();
  // A subject path that can't be found is no error: node stays invalid and step 9 falls back to
  // the material's end node.
  if (graph.IsValid() && !subjectPath.GetValue().empty())
    if (Result<GraphNode> found = graph.GetNode(subjectPath.GetValue()))
      node = found.GetValue();
  if (intent == PREVIEW_INTEND::VIEWPORT)
  {
    if (!graph.IsValid())
      return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "graph != nullptr");
    Result<String> endPath = ReadKey<String>(request, Id(PREVIEWREQUEST_ENDNODEPATH), String());
    if (!endPath)
      return endPath.GetError();
    // Drops a node found through the subject path, so that a wrong end node path fails below
    // instead of baking the subject.
    node = GraphNode();
    if (Result<GraphNode> found = graph.GetNode(endPath.GetValue()))
      node = found.GetValue();
    if (!node.IsValid())
      return ConditionError(ErrorKind::ILLEGAL_STATE, BREVIX_SOURCE_POS, "node.IsValid()");
  }

  // 4. Device, out-of-core and compile callback.
  Result<Int64> deviceId = ReadInteger(request, KEY_DEVICEID, VLM_CREATION_FLAGS_ENABLE_CPU);
  if (!deviceId)
    return deviceId.GetError();
  Result<Bool> ooc = ReadKey<Bool>(request, KEY_OOC, false);
  if (!ooc)
    return ooc.GetError();
  void* compileCallback = nullptr;
  if (const Data* callback = request.Get(KEY_COMPILECALLBACK); callback && !callback->IsEmpty())
  {
    Result<void*> pointer = callback->Get<void*>();
    if (!pointer)
      return pointer.GetError();
    compileCallback = pointer.GetValue();
  }

  // 5. The texture search paths of the document that holds the graph.
  Result<std::vector<Url>> searchPaths = ReadSearchPaths(graph);
  if (!searchPaths)
    return searchPaths.GetError();

  // 6-8. Progression threshold, texture size, u range.
  Result<Int64> threshold = ReadInteger(request, KEY_PROGRESSIONTHRESHOLD, 1);
  if (!threshold)
    return threshold.GetError();
  Result<std::pair<Float64, Float64>> size = ReadPair(request, Id(PREVIEWREQUEST_TEXTURESIZE), {0, 0});
  if (!size)
    return size.GetError();
  // The size goes into the members before the early successful returns below, because TakeOutput
  // needs it for the blank image when there is no job.
  _textureWidth = PixelCount(size.GetValue().first);
  _textureHeight = PixelCount(size.GetValue().second);
  Result<std::pair<Float64, Float64>> range = ReadPair(request, KEY_URANGE, {-1, -1});
  if (!range)
    return range.GetError();
  // Only the start of the range is used. The default {-1, -1} passes the test and gives -1, {0.25,
  // 0.75} gives 0.25, and a reversed range such as {0.8, 0.2} gives 0.
  const Float64 uPosition = range.GetValue().second >= range.GetValue().first ? range.GetValue().first : 0.0;
  // A gradient is computed as a single row, so a request for 256 x 32 yields an image of 256 x 1.
  if (intent == PREVIEW_INTEND::GRADIENTAREA)
    _textureHeight = 1;

  // 9-10. What to preview.
  UInt32 yFlip = 0;
  // Without a usable node the whole material is previewed from its end node. The flip key is read
  // in this case alone; for a named node yFlip stays 0, while here it is 1 unless the request sets
  // the key to true.
  if (!(node.IsValid() && !node.GetPath().empty()))
  {
    node = NodeMaterial::FindMaterialEndNode(graph);
    // Success with no job: ComputeIteration then does nothing and TakeOutput returns a blank final
    // image.
    if (!node.IsValid())
      return OK();
    if (g_vlmDisableMaterialThumbnail && threshold.GetValue() == 0)
      return OK();
    Result<Bool> flip = ReadKey<Bool>(request, KEY_FLIPVERTICALLY, false);
    if (!flip)
      return flip.GetError();
    yFlip = flip.GetValue() ? 0 : 1;
  }
  // For an input port the preview shows what feeds it. An unconnected port stays the subject
  // itself.
  if (node.GetKind() == NODE_KIND_INPORT)
  {
    Result<GraphNode> source = node.GetConnectedPort();
    if (source && source.GetValue().IsValid())
      node = source.GetValue();
  }

  // 11. Image-node resolution and scene type.
  Result<Bool> takeResolution = ReadKey<Bool>(request, KEY_TAKEIMAGENODERESOLUTION, false);
  if (!takeResolution)
    return takeResolution.GetError();
  Result<Int64> sceneType = ReadInteger(request, KEY_SCENETYPE, PREVIEW_SCENE_NONE);
  if (!sceneType)
    return sceneType.GetError();

  // 12. The job.
  PreviewJobRef job;
  try
  {
    job = std::make_shared<PreviewJob>();
  }
  catch (const std::bad_alloc&)
  {
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  job->_subjectPath = node.GetPath();
  job->_initArgument = argument;
  _job = job;

  // 13. Configuration. The job works on its own copy of the graph, so that gradient previews may
  // edit it.
  job->_intent = intent;
  job->_uPosition = static_cast<Float32>(uPosition);
  job->_sceneType = static_cast<Int32>(sceneType.GetValue());
  job->_deviceFlags = static_cast<UInt32>(deviceId.GetValue());
  job->_outOfCore = ooc.GetValue();
  job->_compileCallback = compileCallback;
  job->_yFlip = yFlip;
  job->_searchPaths = std::move(searchPaths.GetValue());
  Result<NodeGraph> copy = graph.Copy();
  if (!copy)
    return copy.GetError();
  job->_graph = copy.GetValue();
  // IsFinal tests _iterationCount - _iteration < 2. With a count of 1, the start value -1 gives 2,
  // not final, and iteration 0 gives 1, final. With the viewport's count of 2, iteration 0 gives 2
  // and iteration 1 gives 1, so the second resolution is the last.
  job->_iteration = -1;
  job->_iterationCount = 1;
  job->_pixels.reset();
  job->_width = _textureWidth;
  job->_height = _textureHeight;
  if (intent == PREVIEW_INTEND::VIEWPORT)
  {
    // A small 64 x 64 pass comes first, then the requested size, and the iteration count follows
    // from the list. _pixels stays null in this mode, because the results go into _bakedTextures.
    job->_textureResolutions = {{64, 64}, {_textureWidth, _textureHeight}};
    job->_iterationCount = static_cast<Int64>(job->_textureResolutions.size());
  }
  else
  {
    // The array exists from the start, so TakeOutput has zeroed pixels to hand out even before the
    // first iteration.
    Result<PreviewPixels> pixels = MakePixels(job->_width, job->_height);
    if (!pixels)
      return pixels.GetError();
    job->_pixels = pixels.GetValue();
  }
  job->_takeImageNodeResolution = takeResolution.GetValue();

  // 14. The textures of a viewport request.
  if (intent == PREVIEW_INTEND::VIEWPORT)
  {
    Result<std::vector<Id>> textureIds = ReadTextureIds(request);
    if (!textureIds)
      return textureIds.GetError();
    if (textureIds.GetValue().empty())
      return IllegalStateError(BREVIX_SOURCE_POS, "Nothing to bake.");
    job->_textureIds = std::move(textureIds.GetValue());
  }
  return OK();
}

Result<void> GlintworkPreviewImageProvider::ComputeIteration() { return ComputeIteration(GetCurrentJob()); }

Result<void> GlintworkPreviewImageProvider::ComputeIteration(const Job* hostJob)
{
  // Cancellation counts as success: the job is left as it was, and TakeOutput still reports its
  // last state.
  if (hostJob && hostJob->IsCancelled())
    return OK();
  if (!_job)
    return OK();
  if (_job->_intent == PREVIEW_INTEND::VIEWPORT)
    return _job->ComputeViewportIteration(hostJob);
  return _job->ComputePreviewIteration(hostJob);
}

Result<PreviewOutput> GlintworkPreviewImageProvider::TakeOutput()
{
  PreviewOutput output;
  if (!_job)
  {
    Result<PreviewPixels> blank = MakePixels(_textureWidth, _textureHeight);
    if (!blank)
      return blank.GetError();
    output.progression = 0;
    output.total = 1;
    output.final = true;
    // The empty Id is the key for a request's single image; viewport textures are keyed by their
    // own ids instead.
    output.images[Id()] = PreviewImage{_textureWidth, _textureHeight, blank.GetValue(), true};
    return output;
  }
  output.progression = _job->_iteration;
  output.total = _job->_iterationCount;
  output.final = _job->IsFinal();
  if (_job->_intent == PREVIEW_INTEND::VIEWPORT)
  {
    for (BakedTexture& texture : _job->_bakedTextures)
      output.images[texture.id] = PreviewImage{texture.width, texture.height, texture.image, output.final};
    // Emptied so that each baked texture is handed out once; a second call before the next
    // iteration returns no images.
    _job->_bakedTextures.clear();
    return output;
  }
  // The host keeps the array it is handed: the next iteration reads back into a new one.
  output.images[Id()] = PreviewImage{_job->_width, _job->_height, _job->_pixels, output.final};
  return output;
}

Result<Data> MakePreviewSize(Float64 width, Float64 height) { return MakePreviewRequestSize(width, height); }

Result<void> RegisterPreviewImageProvider()
{
  return PreviewProviderRegistry().Insert(PREVIEW_PROVIDER_CLASS, []() -> std::unique_ptr<PreviewImageProviderInterface> {
    try
    {
      return std::make_unique<GlintworkPreviewImageProvider>();
    }
    catch (const std::bad_alloc&)
    {
      // A null pointer reports the failed allocation, so the exception doesn't pass into the
      // host's registry code.
      return nullptr;
    }
  });
}

void UnregisterPreviewImageProvider() { (void)PreviewProviderRegistry().Erase(PREVIEW_PROVIDER_CLASS); }

// ---------------------------------------------------------------------------------------------
// The process-wide preview scene cache
// ---------------------------------------------------------------------------------------------

namespace
{
// The two guards have separate tasks: state lets one thread at a time create or release the cache,
// and lock covers the short moments in which the pointer is read or swapped.
struct CacheHandle
{
  Spinlock lock;
  PreviewSceneCacheRef cache;
  std::atomic<Int32> state{0};  // 0 not created, 1 being created, 2 created
};
// A static of the module: it goes when the module is unloaded (the module's end has emptied it).
CacheHandle& Handle()
{
  static CacheHandle handle;
  return handle;
}
}  // namespace

// Replaces the cache in the handle but leaves state alone; GetPreviewSceneCache sets it around the
// call. A failed allocation also drops the cache held before.
bool CreatePreviewSceneCache()
{
  PreviewSceneCacheRef cache;
  try
  {
    cache = std::make_shared<PreviewSceneCache>();
  }
  catch (const std::bad_alloc&)
  {
    SetCurrentError(OutOfMemoryError(BREVIX_SOURCE_POS));
    ScopedLock<Spinlock> lock(Handle().lock);
    Handle().cache.reset();
    return false;
  }
  // Declared outside the locked block, so that the old cache and its documents are destroyed after
  // the spinlock is released.
  PreviewSceneCacheRef previous;
  {
    ScopedLock<Spinlock> lock(Handle().lock);
    previous = std::move(Handle().cache);
    Handle().cache = cache;
  }
  return true;
}

std::shared_ptr<PreviewSceneCache> GetPreviewSceneCache()
{
  CacheHandle& handle = Handle();
  for (;;)
  {
    // Must be set anew in each round, since a failed exchange overwrites it with the state it
    // found. The check for 2 below relies on that value.
    Int32 expected = 0;
    if (handle.state.compare_exchange_strong(expected, 1))
    {
      const bool created = CreatePreviewSceneCache();
      // Going back to 0 after a failure lets a later call, or a thread waiting in this loop, try
      // again.
      handle.state.store(created ? 2 : 0);
      if (!created)
        return nullptr;
      break;
    }
    if (expected == 2)
      break;
    std::this_thread::yield();
  }
  // A release may run between the loop and this lock, in which case the pointer returned is null.
  ScopedLock<Spinlock> lock(handle.lock);
  return handle.cache;
}

void ReleasePreviewSceneCache()
{
  CacheHandle& handle = Handle();
  // Wait for a creation under way, then take the cache out of the handle.
  for (;;)
  {
    Int32 expected = 2;
    // Taking the state from 2 to 1 makes threads in GetPreviewSceneCache wait until the release is
    // done. State 0 means that no cache was created, so there is nothing to wait for.
    if (handle.state.compare_exchange_strong(expected, 1) || expected == 0)
      break;
    std::this_thread::yield();
  }
  PreviewSceneCacheRef cache;
  {
    ScopedLock<Spinlock> lock(handle.lock);
    cache = std::move(handle.cache);
  }
  handle.state.store(0);
  // Other owners may still hold the cache object, so its documents are freed explicitly and not
  // left to the last reference. This runs after the handle's lock is released.
  if (cache)
    cache->Clear();
}

}  // namespace brevix::glintwork
