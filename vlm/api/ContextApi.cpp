// Context creation and the context's render state: its scene, active plug-in, AOV frame buffers,
// attached post effects, the render requests passed on to the active renderer, and the context
// information query.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/SceneGraph.h>

#include "ContextSupport.h"
#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "cache/HxImageCache.h"
#include "model/DeviceSlots.h"
#include "model/ObjectDeletion.h"
#include "params/ContextParameterTable.h"
#include "params/ContextParameterValues.h"

namespace vlm {

namespace {

// Creates contexts and drives them: the exports keep the scene, AOV slots and post effects as
// properties of the context node and pass rendering work to its active renderer. Creation runs in
// a fixed order, with properties and image cache first, then the renderers, then the device names
// that are asked from a renderer; until the end a PendingContext owns the node, so a failure drops
// it. Most other exports run inside RunExport, and some write their own trace first. Lists and
// slots are edited in place, so the code that edits them must also send the change notification.
constexpr const char* kVersionMessage =
    "This DLL is version: VLM_API_VERSION=0x010033300 - VLM_API_VERSION_MINOR=0xac4368b1";

// Writes the creation properties onto the new context; answers whether device names are to be
// copied. The list is read pair by pair up to a key of 0; a later pair of the same key wins.
bool ApplyCreationProperties(Node* context, const vlm_context_properties* props) {
  bool queryDeviceNames = false;
  // Each step covers a key and its value, so the list needs a closing 0 in a key position. A null
  // list counts as empty.
  for (const vlm_context_properties* p = props; p != nullptr && p[0] != 0; p += 2) {
    const vlm_context_properties value = p[1];
    // Settings stored as unsigned int take the low 32 bits of the pointer-sized value: 0x100000004
    // is stored as 4. The two engine pointers use the full value instead.
    const auto low = static_cast<unsigned int>(static_cast<std::uintptr_t>(value) & 0xFFFFFFFFu);
    switch (p[0]) {
      case VLM_CREATION_PROPERTY_CPU_THREAD_LIMIT:
        context->SetProperty<unsigned int>(318, low);
        break;
      case VLM_CREATION_PROPERTY_ENGINE_POINTER_1:
        context->SetProperty<OpaqueRef>(HxKey::CreationProperty601, reinterpret_cast<void*>(value));
        break;
      case VLM_CREATION_PROPERTY_ENGINE_POINTER_2:
        context->SetProperty<OpaqueRef>(HxKey::CreationProperty602, reinterpret_cast<void*>(value));
        break;
      case VLM_CREATION_PROPERTY_LOAD_BALANCER:
        context->SetProperty<unsigned int>(326, low);
        break;
      case VLM_CREATION_PROPERTY_ACCELERATION_STRUCTURE:
        context->SetProperty<unsigned int>(327, low);
        break;
      case VLM_CREATION_PROPERTY_DEBUG_LOGGING:
        context->SetProperty<unsigned int>(333, low);
        break;
      case VLM_CREATION_PROPERTY_QUERY_DEVICE_NAMES:
        // Just remembered, because the names come from a renderer and none is attached yet.
        queryDeviceNames = value != 0;
        break;
      case VLM_CREATION_PROPERTY_SAMPLER_TYPE:
        context->SetProperty<unsigned int>(344, low);
        break;
      default:
        // Properties from earlier pairs are already on the node by now; that does no harm, since
        // the caller's PendingContext drops the whole context.
        VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "bad in_props parameter.", nullptr);
    }
  }
  return queryDeviceNames;
}

// Asks the renderer for the text of a context information key and stores it under that key.
void CopyDeviceText(Node* context, HxRenderer* renderer, std::uint32_t key) {
  const std::size_t size = renderer->GetContextInfoSize(key);
  std::string text;
  if (size > 0) {
    // The buffer has exactly the size the renderer reported, and strnlen stops at that size, so a
    // text that fills it without a closing zero is still read within bounds.
    std::vector<char> buffer(size, '\0');
    renderer->GetContextInfo(key, buffer.data());
    text.assign(buffer.data(), strnlen(buffer.data(), size));
  }
  // Also stored when the renderer reports size 0. The key then holds an empty string, which
  // ContextGetInfo turns into VLM_ERROR_UNSUPPORTED for a device name.
  context->SetProperty<std::string>(key, text);
}

// Copies the names (and driver versions) of the devices enabled in the creation flags: GPU 0 to
// 15, then the CPU.
void CopyDeviceNames(Node* context, vlm_uint creationFlags) {
  // Needs an active renderer, so this can run only after AttachRenderers has succeeded.
  ActiveRenderer renderer = RequireActiveRenderer(context, VLM_ERROR_INTERNAL_ERROR, "No compute API plugin loaded!");
  DeviceSlot device{};
  // DeviceSlotOfIndex ends the loop by returning false past its last slot, so no count is repeated
  // here.
  for (std::int32_t index = 0; DeviceSlotOfIndex(index, device); ++index) {
    if ((creationFlags & device.flag) == 0) {
      continue;
    }
    CopyDeviceText(context, renderer.Get(), device.nameKey);
    // A driver key of 0 marks a slot that has no driver text.
    if (device.driverKey != 0) {
      CopyDeviceText(context, renderer.Get(), device.driverKey);
    }
  }
}

// The arguments of a context creation, as the replay program writes them. The development form
// (compiled by the replay) names the API version by its constant when the caller passed exactly
// that and leaves the cache path out; the other form has the caller's values.
void TraceCreateContextArguments(HxApiTracer& t, bool developmentForm, vlm_int apiVersion, std::size_t count,
                                 vlm_uint flags, const vlm_context_properties* props, const vlm_char* cachePath) {
  // With any other version the number is written out even in the development form, so the replay
  // makes the same call as the caller did.
  if (developmentForm && apiVersion == VLM_API_VERSION) {
    t.Write("(vlm_int)VLM_API_VERSION,");
  } else {
    t.WriteIntHex(apiVersion);
    t.WriteSeparator();
  }
  t.WritePluginIdListArgument();
  t.WriteSeparator();
  t.WriteSizeT(count);
  t.WriteSeparator();
  t.WriteCreationFlags(flags);
  t.WriteSeparator();
  t.WriteContextPropertiesArgument(props);
  t.WriteSeparator();
  if (developmentForm) {
    t.Write("0,");
  } else {
    t.WriteString(cachePath);
    t.WriteSeparator();
  }
}

// The failed call as a comment with its arguments, after the block opened at entry is closed.
void TraceFailedCreateContext(vlm_int apiVersion, const vlm_int* pluginIds, std::size_t count, vlm_uint flags,
                              const vlm_context_properties* props, const vlm_char* cachePath) {
  HxApiTracer& t = HxApiTracer::Instance();
  if (!t.IsActive()) {
    return;
  }
  // Closes the `#if defined(VLMTRACE_DEV)` that vlmCreateContext wrote at entry; without it the
  // rest of the replay program would stay inside that block.
  t.Write("#endif\r\nVLMTRACE_CHECK\r\n");
  t.DeclarePluginIdList(pluginIds, count);
  t.Write("// arguments: (");
  // Asks for the non-development form, so the comment shows the real version and cache path.
  TraceCreateContextArguments(t, false, apiVersion, count, flags, props, cachePath);
  t.Write("&out_context)\r\n");
}

// Drops a context that was not handed out; notifications are off, as nobody outside heard of it.
class PendingContext {
 public:
  PendingContext() = default;
  PendingContext(const PendingContext&) = delete;
  PendingContext& operator=(const PendingContext&) = delete;
  // Runs on every way out of vlmCreateContext. After Release the member is null, so the context
  // handed to the caller is not dropped. Copying is deleted because two owners would discard one
  // node twice.
  ~PendingContext() { DiscardContext(m_node); }

  void Set(Node* node) { m_node = node; }
  Node* Get() const { return m_node; }
  // Ends the ownership: the caller of Release is responsible for the node from here on.
  Node* Release() {
    Node* node = m_node;
    m_node = nullptr;
    return node;
  }

 private:
  Node* m_node = nullptr;
};

// The list of attached post effects (key -12).
NodeList& PostEffectList(Node* context) { return context->GetProperty<NodeList>(HxKey::PostEffects); }

// The AOV slots (key -4); an AOV outside them is refused.
NodeVector& AovSlots(Node* context, vlm_uint aov) {
  // A reference into the node's own property, so writing a slot changes the context without
  // SetProperty and therefore without a notification.
  NodeVector& slots = context->GetProperty<NodeVector>(HxKey::AovFrameBuffers);
  if (aov >= slots.size()) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "invalid AOV", context);
  }
  return slots;
}

// ---- Information query ----------------------------------------------------------------------

constexpr std::uint32_t kKeyUnnamed260 = 260;
constexpr std::uint32_t kKeyUnnamed262 = 262;
constexpr std::uint32_t kKeyApiVersion = 334;
constexpr std::uint32_t kKeyApiVersionMinor = 335;
// Four 64-bit counters, 4 * 8 = 32 bytes; it must match the statistics array copied in
// ContextGetInfo.
constexpr std::uint64_t kRenderStatisticsSize = 32;

// Looks a key up in three stages: keys with a fixed answer, then the context parameter table, then
// the active renderer. A key added to the switch therefore hides a parameter or renderer key of
// the same number.
void ContextGetInfo(vlm_context context, vlm_uint key, std::size_t size, void* data, std::size_t* sizeRet) {
  CheckHandles({Required(context, NodeTypes::Context)});
  Node* node = AsNode(context);
  switch (key) {
    case HxKey::ObjectName:
      AnswerObjectName(node, size, data, sizeRet);
      return;
    case HxKey::CreationFlags:
    case kKeyUnnamed260:
    case kKeyUnnamed262:
      AnswerInfo(node, 4, size, data, sizeRet,
                 [&](unsigned char* out) { WriteStoredValue<unsigned int>(out, node, key); });
      return;
    case HxKey::CachePath: {
      const std::string& path = node->GetProperty<std::string>(key);
      // One byte more than the text for the closing zero: a path of 10 characters needs 11.
      AnswerInfo(node, path.size() + 1, size, data, sizeRet, [&](unsigned char* out) { WriteText(out, path); });
      return;
    }
    case VLM_CONTEXT_RENDER_STATISTICS:
      AnswerInfo(node, kRenderStatisticsSize, size, data, sizeRet, [&](unsigned char* out) {
        // The renderer is looked up inside the writer, so the fixed size can be given to
        // AnswerInfo without one.
        ActiveRenderer renderer = RequireActiveRenderer(node);
        std::uint64_t statistics[4] = {0, 0, 0, 0};
        renderer->GetRenderStatistics(statistics);
        std::memcpy(out, statistics, sizeof(statistics));
      });
      return;
    case HxKey::ParameterCount:
      AnswerInfo(node, 8, size, data, sizeRet, [&](unsigned char* out) {
        // Stored as an unsigned int but answered as 64 bits, hence the 8 above and the widening
        // here; WriteStoredValue would give the stored width.
        WriteValue<std::uint64_t>(out, node->GetProperty<unsigned int>(key));
      });
      return;
    case HxKey::ActivePlugin:
      VLM_THROW(VLM_ERROR_UNIMPLEMENTED, "", node);
    case HxKey::Scene:
      AnswerInfo(node, sizeof(void*), size, data, sizeRet,
                 [&](unsigned char* out) { WriteStoredValue<NodeRef>(out, node, key); });
      return;
    default:
      break;
  }

  // Parameters are sized by their type and current value, so the node is passed along with the
  // key.
  if (const ParameterDesc* desc = FindContextParameter(key)) {
    AnswerInfo(node, ContextParameterValueSize(node, key, desc->type), size, data, sizeRet,
               [&](unsigned char* out) {
                 WriteContextParameterValue(out, node, key, desc->type);
                 // A device that the context does not have answers an empty name.
                 if (IsDeviceNameKey(key) && out[0] == '\0') {
                   VLM_THROW(VLM_ERROR_UNSUPPORTED, "", node);
                 }
               });
    return;
  }

  // Every other key is the active renderer's.
  ActiveRenderer renderer = RequireActiveRenderer(node);
  // The renderer object stays in scope until AnswerInfo returns, because the writer below uses it
  // by reference.
  const std::size_t needed = renderer->GetContextInfoSize(key);
  AnswerInfo(node, needed, size, data, sizeRet,
             [&](unsigned char* out) { renderer->GetContextInfo(key, out); });
}


}  // namespace

}  // namespace vlm

using namespace vlm;

extern "C" {

// Does not use RunExport: there is no context to check at entry, and the trace block opened here
// has to be closed differently for success, refusal and failure. Exceptions are turned into status
// codes by the two handlers at the end.
VLM_API vlm_int vlmCreateContext(vlm_int api_version, const vlm_int* pluginIDs, size_t pluginIDsCount,
                                 vlm_uint creation_flags, const vlm_context_properties* props,
                                 const vlm_char* cache_path, vlm_context* out_context) {
  // The tracer lock is held for the whole creation, failures included.
  std::optional<TracerLock> lock;
  HxApiTracer& t = HxApiTracer::Instance();
  // Declared after the lock and so destroyed before it: a failed context is discarded while the
  // tracer is still locked.
  PendingContext pending;
  try {
    // Taken inside the try block, so a failure to lock becomes a status and does not leave this C
    // function as an exception.
    lock.emplace();
    if (t.IsActive()) {
      t.Write("\r\n//Context creation\r\n");
      t.DeclareContextProperties(props);
      t.Write("#if defined(VLMTRACE_DEV)\r\n");
      // Flushed before the real work starts, so the opening of the block is passed on even if
      // creation does not return.
      t.Flush();
    }
    // Tested before the other arguments are checked or any node is made.
    if (api_version != VLM_API_VERSION) {
      VLM_THROW(VLM_ERROR_INVALID_API_VERSION, kVersionMessage, nullptr);
    }
    if (pluginIDs == nullptr || pluginIDsCount == 0) {
      VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "bad pluginID list.", nullptr);
    }
    // Checked up front, since a finished context could not be handed out through a null pointer.
    CheckNotNull(out_context, nullptr);

    pending.Set(CreateContextNode(creation_flags, cache_path));
    Node* context = pending.Get();
    // The properties and the image cache are put on the node before AttachRenderers, so they are
    // present when the renderers receive the context.
    const bool queryDeviceNames = ApplyCreationProperties(context, props);
    context->SetProperty<SharedImageCache>(HxKey::ImageCache, CreateImageCache(context));

    if (AttachRenderers(context, pluginIDs, pluginIDsCount) != 0) {
      // A renderer refused the context: it is dropped and no call is recorded.
      if (t.IsActive()) {
        t.Write("#endif\r\n");
      }
      // Returning here lets PendingContext drop the node. The `#endif` above closes the trace
      // block, as no call is written into it.
      return 1;
    }
    if (queryDeviceNames) {
      CopyDeviceNames(context, creation_flags);
    }

    if (t.IsActive()) {
      // The handle is registered and its variable declared before the call text is written, which
      // refers to that variable by address.
      t.RegisterHandle(HxApiTracer::kContext, context);
      t.DeclareHandleVariable("vlm_context", "context_0x", context);
      const std::string variable = "&context_0x" + HxApiTracer::ToHex(reinterpret_cast<std::uintptr_t>(context), 16);
      // Writes the call twice: the first pass fills the `#if` branch opened at entry, the second
      // goes behind `#else`. The plug-in list is declared again in the second pass because just
      // one branch is compiled.
      for (bool developmentForm : {true, false}) {
        if (!developmentForm) {
          t.Write("#else\r\n");
        }
        t.DeclarePluginIdList(pluginIDs, pluginIDsCount);
        t.Write("status = ");
        t.BeginCall("vlmCreateContext");
        TraceCreateContextArguments(t, developmentForm, api_version, pluginIDsCount, creation_flags, props,
                                    cache_path);
        t.Write("%s);\r\n", variable.c_str());
      }
      t.Write("#endif\r\nVLMTRACE_CHECK\r\n\r\n");
      t.Flush();
    }
    *out_context = pending.Release();
    // Ownership has passed to the caller on the line above, after all the steps that can throw, so
    // a failure in tracing still drops the context.
    return VLM_SUCCESS;
  } catch (const HxException& e) {
    // Tracing can throw as well. The inner handler swallows that, so the caller gets the code of
    // the first error.
    try {
      TraceFailedCreateContext(api_version, pluginIDs, pluginIDsCount, creation_flags, props, cache_path);
      t.TraceError(nullptr, "vlmCreateContext", e.GetErrorCode());
    } catch (...) {
    }
    return e.GetErrorCode();
  } catch (...) {
    try {
      TraceFailedCreateContext(api_version, pluginIDs, pluginIDsCount, creation_flags, props, cache_path);
    } catch (...) {
    }
    return VLM_ERROR_INTERNAL_ERROR;
  }
}

VLM_API vlm_int vlmContextSetActivePlugin(vlm_context context, vlm_int pluginID) {
  return RunExport(
      {"vlmContextSetActivePlugin", context},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context)});
        Node* node = AsNode(context);
        const RendererMap& renderers = node->GetProperty<RendererMap>(HxKey::Renderers);
        // A plug-in can be made active only if it was attached to this context at creation.
        auto it = renderers.find(pluginID);
        if (it == renderers.end()) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid plugin ID", node);
        }
        // Copies the shared holder out of the map, so the move below empties the copy and the map
        // keeps its entry for later switches.
        SharedRenderer holder = it->second;
        node->SetProperty<SharedRenderer>(HxKey::ActivePlugin, std::move(holder));
      },
      context, trace::PluginId{pluginID});
}

VLM_API vlm_int vlmContextSetScene(vlm_context context, vlm_scene scene) {
  return RunExport(
      {"vlmContextSetScene", context},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context), Optional(scene, NodeTypes::Scene)});
        CheckSameContext(AsNode(context), AsNode(scene));
        StoreLink(AsNode(context), HxKey::Scene, AsNode(scene), scene);
      },
      context, scene);
}

VLM_API vlm_int vlmContextGetScene(vlm_context context, vlm_scene* out_scene) {
  return RunExport(
      {"vlmContextGetScene", context, kTraceAsComment},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context)});
        CheckNotNull(out_scene, AsNode(context));
        *out_scene = AsNode(context)->GetProperty<NodeRef>(HxKey::Scene);
      },
      context);
}

VLM_API vlm_int vlmContextSetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer frame_buffer) {
  // Recorded by hand because the tracer must also remember which frame buffer belongs to the AOV.
  // The lock covers both steps, and kNoTraceStep below prevents a second record.
  RecordSafely([&] {
    if (HxApiTracer::Instance().IsActive()) {
      TracerLock lock;
      TraceCall({"vlmContextSetAOV", context}, context, trace::Aov{aov}, frame_buffer);
      HxApiTracer::Instance().RememberColorFrameBuffer(context, aov, frame_buffer);
    }
  });
  return RunExport({"vlmContextSetAOV", context, kNoTraceStep}, [&] {
    CheckHandles({Required(context, NodeTypes::Context), Optional(frame_buffer, NodeTypes::FrameBuffer)});
    Node* node = AsNode(context);
    CheckSameContext(node, AsNode(frame_buffer));
    // The AOV is tested before the link is noted, so a refused index leaves no link behind.
    NodeVector& slots = AovSlots(node, aov);
    NoteLink(node, AsNode(frame_buffer));
    slots[aov] = AsNode(frame_buffer);
    vlm_uint changed = aov;
    // The slot was written directly, so the change is announced here, with the slot number telling
    // listeners which one changed. It points to a local variable and is valid just for the
    // duration of this call.
    node->NotifyPropertyChanged(HxKey::AovFrameBuffers, &changed);
  });
}

VLM_API vlm_int vlmContextGetAOV(vlm_context context, vlm_uint aov, vlm_framebuffer* out_frame_buffer) {
  return RunExport(
      {"vlmContextGetAOV", context, kTraceAsComment},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context)});
        Node* node = AsNode(context);
        CheckNotNull(out_frame_buffer, node);
        *out_frame_buffer = AovSlots(node, aov)[aov];
      },
      context, trace::Aov{aov});
}

VLM_API vlm_int vlmContextSetAOVindexLookup(vlm_context context, vlm_int key, vlm_float r, vlm_float g, vlm_float b,
                                            vlm_float a) {
  return RunExport(
      {"vlmContextSetAOVindexLookup", context},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context)});
        // The colour goes straight to the active renderer and is not kept on the context here, so
        // a renderer must be active already.
        ActiveRenderer renderer = RequireActiveRenderer(AsNode(context));
        renderer->SetAOVindexLookup(key, r, g, b, a);
      },
      context, key, r, g, b, a);
}

VLM_API vlm_int vlmContextAttachPostEffect(vlm_context context, vlm_post_effect effect) {
  return RunExport(
      {"vlmContextAttachPostEffect", context},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context), Required(effect, NodeTypes::PostEffect)});
        Node* node = AsNode(context);
        CheckSameContext(node, AsNode(effect));
        NodeList& effects = PostEffectList(node);
        // Attaching an effect twice succeeds without a second entry or a notification, and the
        // effect keeps its place in the chain.
        if (std::find(effects.begin(), effects.end(), AsNode(effect)) != effects.end()) {
          return;
        }
        NoteLink(node, AsNode(effect));
        effects.push_back(AsNode(effect));
        // The first argument tells the kind of change: 0 here for an added effect, 1 in
        // vlmContextDetachPostEffect for a removed one.
        HalvexSG::NodeListChange change(0, AsNode(effect));
        node->NotifyPropertyChanged(HxKey::PostEffects, &change);
        // Writing the tone-mapping type again lets the engine pick the new chain up.
        NestedCall nested;
        // Reads the current type and writes the same value back, so the setting itself does not
        // change. This comes after the list change and its notification, and the status of the
        // inner call is ignored.
        const unsigned int toneMapping = node->GetProperty<unsigned int>(275);
        (void)vlmContextSetParameter1u(context, "tonemapping.type", toneMapping);
      },
      context, effect);
}

VLM_API vlm_int vlmContextDetachPostEffect(vlm_context context, vlm_post_effect effect) {
  return RunExport(
      {"vlmContextDetachPostEffect", context},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context), Required(effect, NodeTypes::PostEffect)});
        Node* node = AsNode(context);
        NodeList& effects = PostEffectList(node);
        auto it = std::find(effects.begin(), effects.end(), AsNode(effect));
        // Detaching an effect that is not in the list succeeds and changes nothing.
        if (it == effects.end()) {
          return;
        }
        effects.erase(it);
        // The change names the effect itself and not its position, as the iterator is no longer
        // valid after the erase.
        HalvexSG::NodeListChange change(1, AsNode(effect));
        node->NotifyPropertyChanged(HxKey::PostEffects, &change);
      },
      context, effect);
}

VLM_API vlm_int vlmContextGetAttachedPostEffectCount(vlm_context context, vlm_uint* nb) {
  return RunExport({"vlmContextGetAttachedPostEffectCount", context, kTraceAsComment}, [&] {
    CheckHandles({Required(context, NodeTypes::Context)});
    Node* node = AsNode(context);
    CheckNotNull(nb, node);
    *nb = static_cast<vlm_uint>(PostEffectList(node).size());
  });
}

VLM_API vlm_int vlmContextGetAttachedPostEffect(vlm_context context, vlm_uint i, vlm_post_effect* out_effect) {
  // Cleared before any check, so a call that fails, for example with a bad index, leaves null and
  // not an old handle.
  if (out_effect != nullptr) {
    *out_effect = nullptr;
  }
  return RunExport({"vlmContextGetAttachedPostEffect", context, kTraceAsComment}, [&] {
    CheckHandles({Required(context, NodeTypes::Context)});
    Node* node = AsNode(context);
    CheckNotNull(out_effect, node);
    const NodeList& effects = PostEffectList(node);
    // Valid indices run from 0 to the count minus 1: with two attached effects, 2 is refused.
    // Without the test, std::next would walk past the end of the list.
    if (i >= effects.size()) {
      VLM_THROW(VLM_ERROR_INTERNAL_ERROR, "wrong index", node);
    }
    *out_effect = *std::next(effects.begin(), i);
  });
}

VLM_API vlm_int vlmContextRender(vlm_context context) {
  // The call is recorded before the render starts, and this lock is released at the end of the
  // block, so it is not held while the renderer works.
  RecordSafely([&] {
    if (HxApiTracer::Instance().IsActive()) {
      TracerLock lock;
      TraceCall({"vlmContextRender", context}, context);
      HxApiTracer::Instance().WriteSaveFrameBufferComment(context);
    }
  });
  return RunExport({"vlmContextRender", context, kNoTraceStep}, [&] {
    CheckHandles({Required(context, NodeTypes::Context)});
    ActiveRenderer renderer = RequireActiveRenderer(AsNode(context));
    renderer->Render();
  });
}

VLM_API vlm_int vlmContextRenderTile(vlm_context context, vlm_uint xmin, vlm_uint xmax, vlm_uint ymin, vlm_uint ymax) {
  RecordSafely([&] {
    if (HxApiTracer::Instance().IsActive()) {
      TracerLock lock;
      // The bounds are passed as both x values and then both y values, here and to the renderer;
      // keep that order in both places.
      TraceCall({"vlmContextRenderTile", context}, context, xmin, xmax, ymin, ymax);
      HxApiTracer::Instance().Write(
          "//vlmFrameBufferSaveToFile(unknownFrameBuffer, \"tile.png\"); "
          "// <-- uncomment if you want export image\n\n");
    }
  });
  return RunExport({"vlmContextRenderTile", context, kNoTraceStep}, [&] {
    CheckHandles({Required(context, NodeTypes::Context)});
    ActiveRenderer renderer = RequireActiveRenderer(AsNode(context));
    renderer->RenderTile(xmin, xmax, ymin, ymax);
  });
}

VLM_API vlm_int vlmContextAbortRender(vlm_context context) {
  // No trace step: an abort may come from another thread while a render runs.
  return RunExport({"vlmContextAbortRender", context, kNoTraceStep}, [&] {
    CheckHandles({Required(context, NodeTypes::Context)});
    // Acts on whichever renderer is active at this moment, so switching the plug-in during a
    // render would send the abort to the new one.
    ActiveRenderer renderer = RequireActiveRenderer(AsNode(context));
    renderer->AbortRender();
  });
}

VLM_API vlm_int vlmContextClearMemory(vlm_context context) {
  return RunExport(
      {"vlmContextClearMemory", context},
      [&] {
        CheckHandles({Required(context, NodeTypes::Context)});
        // Without an active renderer this reports VLM_ERROR_INVALID_OBJECT instead of the default
        // code the render calls use.
        ActiveRenderer renderer = RequireActiveRenderer(AsNode(context), VLM_ERROR_INVALID_OBJECT);
        renderer->ClearMemory();
      },
      context);
}

VLM_API vlm_int vlmContextResolveFrameBuffer(vlm_context context, vlm_framebuffer src_frame_buffer,
                                             vlm_framebuffer dst_frame_buffer, vlm_uint noDisplayGamma) {
  return RunExport(
      {"vlmContextResolveFrameBuffer", context},
      [&] {
        // Both frame buffers are required. The renderer used below is the context's, not one
        // looked up from either buffer.
        CheckHandles({Required(context, NodeTypes::Context), Required(src_frame_buffer, NodeTypes::FrameBuffer),
                      Required(dst_frame_buffer, NodeTypes::FrameBuffer)});
        ActiveRenderer renderer = RequireActiveRenderer(AsNode(context), VLM_ERROR_INVALID_OBJECT);
        // Any non-zero flag counts as true, and the trace records the same reduced value.
        renderer->ResolveFrameBuffer(AsNode(src_frame_buffer), AsNode(dst_frame_buffer), noDisplayGamma != 0);
      },
      context, src_frame_buffer, dst_frame_buffer, noDisplayGamma != 0);
}

VLM_API vlm_int vlmContextGetInfo(vlm_context context, vlm_uint context_info, size_t size, void* data,
                                  size_t* size_ret) {
  vlm::TraceQueryComment("//", "vlmContextGetInfo", context, true);
  // The API versions are answered to any caller with room for them, context or not.
  if (context_info == kKeyApiVersion && data != nullptr && size >= 4) {
    vlm::WriteValue<std::uint32_t>(static_cast<unsigned char*>(data), VLM_API_VERSION);
    if (size_ret != nullptr) {
      *size_ret = 4;
    }
    return VLM_SUCCESS;
  }
  // The minor version is answered as 64 bits, so it needs 8 bytes where the main version needs 4.
  // With less room or a null pointer the query goes on to ContextGetInfo, which does require a
  // valid context.
  if (context_info == kKeyApiVersionMinor && data != nullptr && size >= 8) {
    vlm::WriteValue<std::int64_t>(static_cast<unsigned char*>(data), VLM_API_VERSION_MINOR);
    if (size_ret != nullptr) {
      *size_ret = 8;
    }
    return VLM_SUCCESS;
  }
  return vlm::RunExport({"vlmContextGetInfo", context, vlm::kNoTraceStep | vlm::kPropertyErrorsAsStatus},
                   [&] { vlm::ContextGetInfo(context, context_info, size, data, size_ret); });
}

}  // extern "C"
