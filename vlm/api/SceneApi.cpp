// Scene exports: the members of a scene (shapes, lights, heterogeneous volumes, curves), its
// camera, background image and environment overrides, and the scene information query.

#include <cstring>
#include <memory>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/SceneGraph.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "LinkIndex.h"
#include "model/ObjectDeletion.h"

using vlm::Node;

namespace {

using Key = HalvexSG::PropertyKey;

constexpr Key kShapeList = VLM_SCENE_SHAPE_LIST;
constexpr Key kLights = VLM_SCENE_LIGHT_LIST;
constexpr Key kVolumes = VLM_SCENE_HETEROVOLUME_LIST;
constexpr Key kCurves = VLM_SCENE_CURVE_LIST;
constexpr Key kCamera = 0x706;
constexpr Key kBackgroundImage = 0x708;

const vlm::Kinds kShapeKinds{NodeTypes::Mesh, NodeTypes::Instance};
const vlm::Kinds kLightKinds{NodeTypes::PointLight,       NodeTypes::DirectionalLight, NodeTypes::SpotLight,
                             NodeTypes::EnvironmentLight, NodeTypes::SkyLight,         NodeTypes::IESLight};

// Adds a member to (or removes it from) one of the scene's sets; only a real change is
// announced, with the member as the list change. The set keeps the change when the
// announcement fails.
vlm_int ChangeMember(const char* name, vlm_scene scene, void* member, vlm::Kinds kinds, Key key, bool attach) {
  return vlm::RunExport(
      {name, scene},
      [&] {
        vlm::CheckHandles({vlm::Required(scene, NodeTypes::Scene), vlm::Required(member, kinds)});
        Node* node = vlm::AsNode(scene);
        Node* object = vlm::AsNode(member);
        if (attach) {
          vlm::CheckSameContext(node, object);
          vlm::NoteLink(node, object);
        }
        vlm::NodeSet& set = node->GetProperty<vlm::NodeSet>(key);
        if (attach ? set.insert(object).second : set.erase(object) != 0) {
          HalvexSG::NodeListChange change(attach ? 0 : 1, object);
          node->NotifyPropertyChanged(key, &change);
        }
      },
      scene, member);
}

// A node-valued setting of the scene: null, or a node of `kinds`; of the scene's own context
// unless `acrossContexts` (the camera: the plug-in module sets cameras made in another context).
vlm_int StoreSetting(const char* name, vlm_scene scene, void* value, vlm::Kinds kinds, Key key, bool acrossContexts) {
  return vlm::StoreLinkExport(name, scene, NodeTypes::Scene, key, value, kinds, acrossContexts, value);
}

vlm_int ReadSetting(const char* name, vlm_scene scene, void** out, Key key) {
  return vlm::RunExport(
      {name, scene, vlm::kTraceAsComment},
      [&] {
        vlm::CheckHandles({vlm::Required(scene, NodeTypes::Scene)});
        Node* node = vlm::AsNode(scene);
        vlm::CheckNotNull(out, node);
        *out = node->GetProperty<vlm::NodeRef>(key);
      },
      scene);
}

void CheckOverrideSlot(vlm_uint slot, Node* scene) {
  if (slot < VLM_SCENE_ENVIRONMENT_OVERRIDE_REFLECTION || slot > VLM_SCENE_ENVIRONMENT_OVERRIDE_BACKGROUND) {
    VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid environment override", scene);
  }
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmSceneAttachShape(vlm_scene scene, vlm_shape shape) {
  return ChangeMember("vlmSceneAttachShape", scene, shape, kShapeKinds, kShapeList, true);
}
VLM_API vlm_int vlmSceneDetachShape(vlm_scene scene, vlm_shape shape) {
  return ChangeMember("vlmSceneDetachShape", scene, shape, kShapeKinds, kShapeList, false);
}
VLM_API vlm_int vlmSceneAttachLight(vlm_scene scene, vlm_light light) {
  return ChangeMember("vlmSceneAttachLight", scene, light, kLightKinds, kLights, true);
}
VLM_API vlm_int vlmSceneDetachLight(vlm_scene scene, vlm_light light) {
  return ChangeMember("vlmSceneDetachLight", scene, light, kLightKinds, kLights, false);
}
VLM_API vlm_int vlmSceneAttachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume) {
  return ChangeMember("vlmSceneAttachHeteroVolume", scene, heteroVolume, NodeTypes::HeteroVolume, kVolumes, true);
}
VLM_API vlm_int vlmSceneDetachHeteroVolume(vlm_scene scene, vlm_hetero_volume heteroVolume) {
  return ChangeMember("vlmSceneDetachHeteroVolume", scene, heteroVolume, NodeTypes::HeteroVolume, kVolumes, false);
}
VLM_API vlm_int vlmSceneAttachCurve(vlm_scene scene, vlm_curve curve) {
  return ChangeMember("vlmSceneAttachCurve", scene, curve, NodeTypes::Curve, kCurves, true);
}
VLM_API vlm_int vlmSceneDetachCurve(vlm_scene scene, vlm_curve curve) {
  return ChangeMember("vlmSceneDetachCurve", scene, curve, NodeTypes::Curve, kCurves, false);
}

// Detaches every member (shapes, lights, volumes, curves, each in set order), then clears the
// camera; the status of each step is not looked at. The trace records this call only.
VLM_API vlm_int vlmSceneClear(vlm_scene scene) {
  return vlm::RunExport(
      {"vlmSceneClear", scene},
      [&] {
        vlm::TracerLock lock;
        vlm::CheckHandles({vlm::Required(scene, NodeTypes::Scene)});
        Node* node = vlm::AsNode(scene);
        const vlm::NodeSet shapes = node->GetProperty<vlm::NodeSet>(kShapeList);
        const vlm::NodeSet lights = node->GetProperty<vlm::NodeSet>(kLights);
        const vlm::NodeSet volumes = node->GetProperty<vlm::NodeSet>(kVolumes);
        const vlm::NodeSet curves = node->GetProperty<vlm::NodeSet>(kCurves);
        for (Node* member : shapes) {
          vlm::NestedCall nested;
          vlmSceneDetachShape(scene, member);
        }
        for (Node* member : lights) {
          vlm::NestedCall nested;
          vlmSceneDetachLight(scene, member);
        }
        for (Node* member : volumes) {
          vlm::NestedCall nested;
          vlmSceneDetachHeteroVolume(scene, member);
        }
        for (Node* member : curves) {
          vlm::NestedCall nested;
          vlmSceneDetachCurve(scene, member);
        }
        vlm::NestedCall nested;
        vlmSceneSetCamera(scene, nullptr);
      },
      scene);
}

VLM_API vlm_int vlmSceneSetCamera(vlm_scene scene, vlm_camera camera) {
  return StoreSetting("vlmSceneSetCamera", scene, camera, NodeTypes::Camera, kCamera, true);
}
VLM_API vlm_int vlmSceneGetCamera(vlm_scene scene, vlm_camera* out_camera) {
  return ReadSetting("vlmSceneGetCamera", scene, out_camera, kCamera);
}
VLM_API vlm_int vlmSceneSetBackgroundImage(vlm_scene scene, vlm_image image) {
  // The image's texture belongs to the engine of the image's context: a scene of another context
  // is refused it, as it could not hold a registration of its own in that engine's texture system.
  return StoreSetting("vlmSceneSetBackgroundImage", scene, image, NodeTypes::Image, kBackgroundImage, false);
}
VLM_API vlm_int vlmSceneGetBackgroundImage(vlm_scene scene, vlm_image* out_image) {
  return ReadSetting("vlmSceneGetBackgroundImage", scene, out_image, kBackgroundImage);
}

// The slot is the key of its property; any light kind of the scene's own context fits any slot.
VLM_API vlm_int vlmSceneSetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light light) {
  return vlm::RunExport(
      {"vlmSceneSetEnvironmentOverride", scene},
      [&] {
        vlm::CheckHandles({vlm::Required(scene, NodeTypes::Scene), vlm::Optional(light, kLightKinds)});
        Node* node = vlm::AsNode(scene);
        CheckOverrideSlot(overrride, node);
        vlm::CheckSameContext(node, vlm::AsNode(light));
        vlm::StoreLink(node, overrride, vlm::AsNode(light));
      },
      scene, overrride, light);
}

VLM_API vlm_int vlmSceneGetEnvironmentOverride(vlm_scene scene, vlm_uint overrride, vlm_light* out_light) {
  return vlm::RunExport(
      {"vlmSceneGetEnvironmentOverride", scene, vlm::kTraceAsComment},
      [&] {
        vlm::CheckHandles({vlm::Required(scene, NodeTypes::Scene)});
        Node* node = vlm::AsNode(scene);
        CheckOverrideSlot(overrride, node);
        vlm::CheckNotNull(out_light, node);
        *out_light = node->GetProperty<vlm::NodeRef>(overrride);
      },
      scene, overrride);
}

// The bounding box is measured by the renderer on the context's current scene, so it is
// answered only for that scene.
VLM_API vlm_int vlmSceneGetInfo(vlm_scene scene, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmSceneGetInfo", scene, vlm::kInfoQuery},
      [&] {
        vlm::CheckHandles({vlm::Required(scene, NodeTypes::Scene)});
        Node* node = vlm::AsNode(scene);
        const vlm::NodeSet* list = nullptr;
        std::uint64_t count = 0;
        switch (info) {
          case VLM_SCENE_SHAPE_COUNT:
          case VLM_SCENE_LIGHT_COUNT:
          case VLM_SCENE_HETEROVOLUME_COUNT:
          case VLM_SCENE_CURVE_COUNT:
            count = sizeof(std::size_t);
            break;
          case VLM_SCENE_SHAPE_LIST:
          case VLM_SCENE_LIGHT_LIST:
          case VLM_SCENE_HETEROVOLUME_LIST:
          case VLM_SCENE_CURVE_LIST:
            list = &node->GetProperty<vlm::NodeSet>(info);
            count = sizeof(Node*) * list->size();
            break;
          case VLM_SCENE_AABB:
            count = 6 * sizeof(float);
            break;
          case VLM_OBJECT_NAME:
            count = vlm::ObjectNameSize(node);
            break;
          default:
            VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid scene info requested", node);
        }
        vlm::ActiveRenderer* renderer = nullptr;
        std::unique_ptr<vlm::ActiveRenderer> held;
        if (info == VLM_SCENE_AABB && data != nullptr && size >= count) {
          Node* context = vlm::OwningContext(node);
          held = std::make_unique<vlm::ActiveRenderer>(vlm::RequireActiveRenderer(node));
          renderer = held.get();
          if (context->GetProperty<vlm::NodeRef>(HxKey::Scene) != node) {
            VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "The bounding box is known for the context's current scene only",
                      node);
          }
        }
        vlm::AnswerInfo(node, count, size, data, size_ret, [&](unsigned char* out) {
          switch (info) {
            case VLM_SCENE_SHAPE_COUNT:
              vlm::WriteValue<std::size_t>(out, node->GetProperty<vlm::NodeSet>(kShapeList).size());
              break;
            case VLM_SCENE_LIGHT_COUNT:
              vlm::WriteValue<std::size_t>(out, node->GetProperty<vlm::NodeSet>(kLights).size());
              break;
            case VLM_SCENE_HETEROVOLUME_COUNT:
              vlm::WriteValue<std::size_t>(out, node->GetProperty<vlm::NodeSet>(kVolumes).size());
              break;
            case VLM_SCENE_CURVE_COUNT:
              vlm::WriteValue<std::size_t>(out, node->GetProperty<vlm::NodeSet>(kCurves).size());
              break;
            case VLM_SCENE_AABB:
              (*renderer)->SceneGetAABB(reinterpret_cast<float*>(out));
              break;
            case VLM_OBJECT_NAME:
              vlm::WriteObjectName(out, node);
              break;
            default:
              for (Node* member : *list) {
                vlm::WriteValue<Node*>(out, member);
                out += sizeof(Node*);
              }
              break;
          }
        });
      },
      scene, vlm::trace::ShapeInfo{info}, size);
}

}  // extern "C"
