// Light exports: the settings of the six light kinds, the portal lists of environment and sky
// lights, the IES description and the light information query.

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include <Vlm/Math/matrix.h>
#include <Vlm/VelkorLumetra.h>

#include "ExportFrame.h"
#include "api/ObjectApiHelpers.h"
#include "api/PortalListChange.h"
#include "model/OwnedBlocks.h"
#include "model/ObjectDeletion.h"

using VelkorLumetra::float2;
using VelkorLumetra::float3;
using VelkorLumetra::matrix;

namespace {

using Key = HalvexSG::PropertyKey;

// Accepted by the exports that work on every kind of light: the transform, the group id and the
// information query. The other setters pass a single node type, so a handle to another kind of
// light does not match the kind they require.
const vlm::Kinds kAnyLight{NodeTypes::PointLight,       NodeTypes::DirectionalLight, NodeTypes::SpotLight,
                           NodeTypes::EnvironmentLight, NodeTypes::SkyLight,         NodeTypes::IESLight};
const vlm::Kinds kPortalShape{NodeTypes::Mesh, NodeTypes::Instance};

// Keys of the light nodes.
constexpr Key kLightKind = 0x801;
// These numbers are also the info values that vlmLightGetInfo switches on, so renumbering one
// changes what callers of that export have to pass, not only where the property is stored.
constexpr Key kLightTransform = 0x803;
constexpr Key kPointPower = 0x804;
constexpr Key kGroupId = 0x805;
constexpr Key kDirectionalPower = 0x808;
constexpr Key kShadowSoftness = 0x809;
constexpr Key kSpotPower = 0x80B;
constexpr Key kConeShape = 0x80C;
constexpr Key kEnvironmentImage = 0x80F;
constexpr Key kIntensityScale = 0x810;
constexpr Key kTurbidity = 0x812;
constexpr Key kAlbedo = 0x813;
constexpr Key kSkyScale = 0x814;
constexpr Key kSkyDirection = 0x815;
constexpr Key kIesPower = 0x816;
constexpr Key kIesDescription = 0x817;
constexpr Key kEnvironmentPortals = vlm::kEnvironmentPortalsKey;
// No setter writes this key. vlmLightGetInfo answers it from the current size of the set under
// kEnvironmentPortals, so the count cannot drift from the list. kSkyPortalCount works the same way
// with kSkyPortals.
constexpr Key kEnvironmentPortalCount = 0x819;
constexpr Key kSkyPortals = vlm::kSkyPortalsKey;
constexpr Key kSkyPortalCount = 0x821;

// Group ids 0 to 3, or none.
constexpr vlm_uint kMaxGroupId = 3;
// This value lies above kMaxGroupId, so the range test in vlmLightSetGroupId has to exempt it by
// name: 3 passes, 4 is refused, 0xFFFFFFFF passes.
constexpr vlm_uint kNoGroup = 0xFFFFFFFFu;

// A radiant power (or other colour) of three floats; a NaN component is refused.
vlm_int StorePower(const char* exportName, vlm_light light, NodeTypes kind, Key key, vlm_float r, vlm_float g,
                   vlm_float b) {
  return vlm::RunExport(
      {exportName, light},
      [&] {
        vlm::CheckHandles({vlm::Required(light, kind)});
        vlm::Node* node = vlm::AsNode(light);
        // Both checks come before the write, so a refused call leaves the stored power as it was.
        vlm::CheckNotNan({r, g, b}, node);
        // float3 is built from four values here; the last one is fixed at 0 and carries no part of
        // the colour. vlmLightGetInfo must read these keys back as the same float3 type.
        node->SetProperty<float3>(key, float3(r, g, b, 0.0f));
      },
      light, r, g, b);
}

// Stores a new IES description whose strings the light owns. The copies are made first; the
// light's owned blocks are then replaced, which frees the strings of the previous description,
// and the description is written and announced. When the announcement fails the new
// description stays in place with its strings.
void StoreIesDescription(vlm::Node* light, vlm_int width, vlm_int height, const char* text, std::size_t textLength,
                         const char* fileName) {
  // The text must not be null, which both callers check first; the file name may be null. The
  // length is passed in, so the text need not end in a zero: 10 characters take a block of 11
  // bytes, and empty text still gets a block of one byte holding the terminator.
  auto blocks = std::make_shared<vlm::HxOwnedBlocks>();
  char* textCopy = reinterpret_cast<char*>(blocks->Allocate(textLength + 1));
  std::memcpy(textCopy, text, textLength);
  textCopy[textLength] = '\0';
  // Stays null when the description came from memory, which is how a reader of the stored
  // description can tell it from one loaded from a file.
  const char* nameCopy = nullptr;
  if (fileName != nullptr) {
    nameCopy = reinterpret_cast<const char*>(blocks->Copy(fileName, std::strlen(fileName) + 1));
  }

  // Fetched before the blocks are replaced, so a failing lookup leaves the old description
  // together with its strings.
  _vlm_ies_image_desc& stored = light->GetProperty<_vlm_ies_image_desc>(kIesDescription);
  // Until the assignment below, the stored description still points at the strings freed here.
  // Nothing that reads the description, and no notification, may be placed between the two
  // statements.
  vlm::SetOwnedBlocks(light, std::move(blocks));
  stored = _vlm_ies_image_desc{width, height, textCopy, nameCopy};
  // The description was written through a reference and not with SetProperty, so marking it dirty
  // and notifying are done by hand, after the new pointers are in place.
  light->GetPropertyObject(kIesDescription).SetDirty();
  light->NotifyPropertyChanged(kIesDescription);
}

// The whole content of a text file; empty when the file cannot be read.
std::string ReadTextFile(const char* path) {
  // Opened in text mode, so on Windows line ends are translated while reading and the resulting
  // length can be smaller than the size of the file.
  std::ifstream file(path);
  if (!file) {
    return std::string();
  }
  std::ostringstream content;
  // An empty file inserts nothing, which sets the fail bit of the string stream only; the result
  // is then an empty string, the same as for a file that does not open.
  content << file.rdbuf();
  return file.bad() ? std::string() : content.str();
}

// Attaches (action 0) or detaches (action 1) a portal shape: the light's set changes first, then
// the change is announced with the scene; attaching a present or detaching an absent portal
// changes and announces nothing.
vlm_int ChangePortal(const char* exportName, vlm_scene scene, vlm_light light, vlm_shape shape, NodeTypes lightKind,
                     Key key, std::int32_t action) {
  return vlm::RunExport(
      {exportName, scene},
      [&] {
        // All three handles are checked before any of them is converted or the set is touched, so
        // a bad scene or shape leaves the portals unchanged.
        vlm::CheckHandles({vlm::Required(scene, NodeTypes::Scene), vlm::Required(light, lightKind),
                           vlm::Required(shape, kPortalShape)});
        vlm::Node* node = vlm::AsNode(light);
        vlm::Node* portal = vlm::AsNode(shape);
        // A reference to the light's own set: the insert and erase below change the stored list in
        // place, without SetProperty, which is why the notification at the end is needed.
        vlm::NodeSet& portals = node->GetProperty<vlm::NodeSet>(key);
        if (action == 0) {
          // Only attaching needs this check. Detaching a shape from another context simply finds
          // nothing to erase. The check stands before the insert so that a refused portal never
          // enters the set.
          vlm::CheckSameContext(node, portal);
          vlm::NoteLink(node, portal);
          if (!portals.insert(portal).second) {
            return;
          }
        } else if (portals.erase(portal) == 0) {
          // Erase returns the number of elements removed, 0 or 1 for a set, so 0 means the shape
          // was not a portal of this light.
          return;
        }
        // The change record lives on the stack and is passed by address, so a receiver may use it
        // only during the notification and must copy what it wants to keep.
        PortalListChange change{HalvexSG::NodeListChange(action, portal), vlm::AsNode(scene)};
        node->NotifyPropertyChanged(key, &change);
      },
      scene, light, shape);
}

// Writes the portal handles of a set in set order.
void WritePortals(unsigned char* data, const vlm::NodeSet& portals) {
  // Does no bounds check of its own: the buffer must hold one pointer per portal, the size that
  // vlmLightGetInfo works out from the same set. An empty set writes nothing.
  for (vlm::Node* portal : portals) {
    vlm::WriteValue<vlm::Node*>(data, portal);
    data += sizeof(vlm::Node*);
  }
}

}  // namespace

extern "C" {

VLM_API vlm_int vlmLightSetTransform(vlm_light light, vlm_int transpose, const vlm_float* transform) {
  return vlm::StoreTransformExport("vlmLightSetTransform", light, kAnyLight, kLightTransform, transpose, transform);
}

VLM_API vlm_int vlmLightSetGroupId(vlm_light light, vlm_uint groupId) {
  return vlm::RunExport(
      {"vlmLightSetGroupId", light},
      [&] {
        // The id is checked before the handle, so a bad id is reported even for a null light (and
        // names the light only when it is a living object).
        if (groupId > kMaxGroupId && groupId != kNoGroup) {
          VLM_THROW(VLM_ERROR_INVALID_OBJECT, "invalid groupId", vlm::NodeIfLive(light));
        }
        vlm::CheckHandles({vlm::Required(light, kAnyLight)});
        vlm::AsNode(light)->SetProperty<vlm_uint>(kGroupId, groupId);
      },
      light, groupId);
}

VLM_API vlm_int vlmPointLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return StorePower("vlmPointLightSetRadiantPower3f", light, NodeTypes::PointLight, kPointPower, r, g, b);
}

VLM_API vlm_int vlmDirectionalLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return StorePower("vlmDirectionalLightSetRadiantPower3f", light, NodeTypes::DirectionalLight, kDirectionalPower, r,
                    g, b);
}

VLM_API vlm_int vlmDirectionalLightSetShadowSoftness(vlm_light light, vlm_float softness) {
  return vlm::StoreValueExport("vlmDirectionalLightSetShadowSoftness", light, NodeTypes::DirectionalLight,
                               kShadowSoftness, softness, softness);
}

VLM_API vlm_int vlmSpotLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return StorePower("vlmSpotLightSetRadiantPower3f", light, NodeTypes::SpotLight, kSpotPower, r, g, b);
}

VLM_API vlm_int vlmSpotLightSetConeShape(vlm_light light, vlm_float iangle, vlm_float oangle) {
  // Both angles are stored as one float2, iangle first, so they change together and a query for
  // the cone shape returns them as a pair.
  return vlm::StoreValueExport("vlmSpotLightSetConeShape", light, NodeTypes::SpotLight, kConeShape,
                               float2(iangle, oangle), iangle, oangle);
}

VLM_API vlm_int vlmEnvironmentLightSetImage(vlm_light light, vlm_image image) {
  // The light stores a link to the image node, not a plain value; the query reads it back as a
  // NodeRef.
  return vlm::StoreLinkExport("vlmEnvironmentLightSetImage", light, NodeTypes::EnvironmentLight, kEnvironmentImage,
                              image, NodeTypes::Image, false, image);
}

VLM_API vlm_int vlmEnvironmentLightSetIntensityScale(vlm_light light, vlm_float scale) {
  return vlm::StoreValueExport("vlmEnvironmentLightSetIntensityScale", light, NodeTypes::EnvironmentLight,
                               kIntensityScale, scale, scale);
}

VLM_API vlm_int vlmEnvironmentLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  return ChangePortal("vlmEnvironmentLightAttachPortal", scene, light, portal, NodeTypes::EnvironmentLight,
                      kEnvironmentPortals, 0);
}

VLM_API vlm_int vlmEnvironmentLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  return ChangePortal("vlmEnvironmentLightDetachPortal", scene, light, portal, NodeTypes::EnvironmentLight,
                      kEnvironmentPortals, 1);
}

VLM_API vlm_int vlmSkyLightSetTurbidity(vlm_light light, vlm_float turbidity) {
  return vlm::StoreValueExport("vlmSkyLightSetTurbidity", light, NodeTypes::SkyLight, kTurbidity, turbidity,
                               turbidity);
}

VLM_API vlm_int vlmSkyLightSetAlbedo(vlm_light light, vlm_float albedo) {
  return vlm::StoreValueExport("vlmSkyLightSetAlbedo", light, NodeTypes::SkyLight, kAlbedo, albedo, albedo);
}

VLM_API vlm_int vlmSkyLightSetScale(vlm_light light, vlm_float scale) {
  return vlm::StoreValueExport("vlmSkyLightSetScale", light, NodeTypes::SkyLight, kSkyScale, scale, scale);
}

VLM_API vlm_int vlmSkyLightSetDirection(vlm_light light, vlm_float x, vlm_float y, vlm_float z) {
  // The direction is passed on as given, with a fourth component of 0; it is not scaled to unit
  // length here.
  return vlm::StoreValueExport("vlmSkyLightSetDirection", light, NodeTypes::SkyLight, kSkyDirection,
                               float3(x, y, z, 0.0f), x, y, z);
}

VLM_API vlm_int vlmSkyLightAttachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  // Sky portals are kept under their own key, and the required light kind differs too, so a sky
  // light cannot be changed through the environment exports or the other way round.
  return ChangePortal("vlmSkyLightAttachPortal", scene, light, portal, NodeTypes::SkyLight, kSkyPortals, 0);
}

VLM_API vlm_int vlmSkyLightDetachPortal(vlm_scene scene, vlm_light light, vlm_shape portal) {
  return ChangePortal("vlmSkyLightDetachPortal", scene, light, portal, NodeTypes::SkyLight, kSkyPortals, 1);
}

VLM_API vlm_int vlmIESLightSetRadiantPower3f(vlm_light light, vlm_float r, vlm_float g, vlm_float b) {
  return StorePower("vlmIESLightSetRadiantPower3f", light, NodeTypes::IESLight, kIesPower, r, g, b);
}

VLM_API vlm_int vlmIESLightSetImageFromFile(vlm_light light, const vlm_char* imagePath, vlm_int nx, vlm_int ny) {
  return vlm::RunExport(
      {"vlmIESLightSetImageFromFile", light},
      [&] {
        vlm::CheckHandles({vlm::Required(light, NodeTypes::IESLight)});
        vlm::Node* node = vlm::AsNode(light);
        // Checked after the handle because the error is reported on the node, which must be known
        // to be a light first.
        vlm::CheckNotNull(imagePath, node);
        // A file that cannot be read is not reported as an error here: the light then gets a
        // description with empty text and the given path.
        const std::string text = ReadTextFile(imagePath);
        // The string is local to this call, which is fine because StoreIesDescription copies both
        // the text and the path into blocks owned by the light.
        StoreIesDescription(node, nx, ny, text.c_str(), text.size(), imagePath);
      },
      light, imagePath, nx, ny);
}

VLM_API vlm_int vlmIESLightSetImageFromIESdata(vlm_light light, const vlm_char* iesData, vlm_int nx, vlm_int ny) {
  return vlm::RunExport(
      {"vlmIESLightSetImageFromIESdata", light},
      [&] {
        vlm::CheckHandles({vlm::Required(light, NodeTypes::IESLight)});
        vlm::Node* node = vlm::AsNode(light);
        vlm::CheckNotNull(iesData, node);
        // The data must end in a zero, since its length is measured here; whatever follows the
        // first zero is not stored.
        StoreIesDescription(node, nx, ny, iesData, std::strlen(iesData), nullptr);
      },
      light, iesData, nx, ny);
}

VLM_API vlm_int vlmLightGetInfo(vlm_light light, vlm_uint info, size_t size, void* data, size_t* size_ret) {
  return vlm::RunExport(
      {"vlmLightGetInfo", light, vlm::kPropertyErrorsAsStatus | vlm::kTraceAsComment},
      [&] {
        vlm::CheckHandles({vlm::Required(light, kAnyLight)});
        vlm::Node* node = vlm::AsNode(light);

        // Size of the answer in bytes, not a number of elements. It is settled before anything is
        // written and must match what the writer below produces for the same info value.
        std::uint64_t count = 0;
        switch (info) {
          case kEnvironmentPortalCount:
          case kSkyPortalCount:
            count = sizeof(std::size_t);
            break;
          case kEnvironmentPortals:
          case kSkyPortals:
            // The info value serves directly as the property key. With 8-byte pointers, three
            // portals give 3 * 8 = 24 bytes and an empty set gives 0.
            count = node->GetProperty<vlm::NodeSet>(info).size() * sizeof(vlm::Node*);
            break;
          default:
            // Every other info value is sized from the stored property, so a new key needs its own
            // case in this switch only when its answer differs in size from what is stored.
            count = vlm::StoredInfoSize(node, info);
            break;
        }

        vlm::AnswerInfo(
            node, count, size, data, size_ret,
            [&](unsigned char* out) {
              switch (info) {
                case kLightKind:
                  // Kinds 1 to 6 follow the node types of the six lights in order.
                  vlm::WriteValue<vlm_uint>(out, static_cast<vlm_uint>(node->GetType()) -
                                                     static_cast<vlm_uint>(NodeTypes::PointLight) + 1u);
                  break;
                case kLightTransform:
                  vlm::WriteStoredValue<matrix>(out, node, info);
                  break;
                case kPointPower:
                case kDirectionalPower:
                case kSpotPower:
                case kSkyDirection:
                case kIesPower:
                  vlm::WriteStoredValue<float3>(out, node, info);
                  break;
                case kGroupId:
                  vlm::WriteStoredValue<vlm_uint>(out, node, info);
                  break;
                case kShadowSoftness:
                case kIntensityScale:
                case kTurbidity:
                case kAlbedo:
                case kSkyScale:
                  vlm::WriteStoredValue<float>(out, node, info);
                  break;
                case kConeShape:
                  vlm::WriteStoredValue<float2>(out, node, info);
                  break;
                case kEnvironmentImage:
                  vlm::WriteStoredValue<vlm::NodeRef>(out, node, info);
                  break;
                case kIesDescription:
                  // The strings in this description belong to the light and are freed when its
                  // description is next replaced.
                  vlm::WriteStoredValue<_vlm_ies_image_desc>(out, node, info);
                  break;
                case kEnvironmentPortals:
                case kSkyPortals:
                  WritePortals(out, node->GetProperty<vlm::NodeSet>(info));
                  break;
                case kEnvironmentPortalCount:
                  // The set is looked up by its own key, because info here names the count, under
                  // which no set is stored.
                  vlm::WriteValue<std::size_t>(out, node->GetProperty<vlm::NodeSet>(kEnvironmentPortals).size());
                  break;
                case kSkyPortalCount:
                  vlm::WriteValue<std::size_t>(out, node->GetProperty<vlm::NodeSet>(kSkyPortals).size());
                  break;
                case HxKey::ObjectName:
                  vlm::WriteObjectName(out, node);
                  break;
                default:
                  // Also reached by a key that was given a size above but has no case here, so
                  // each new light property needs a case in this switch with the type its setter
                  // stores.
                  VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "Invalid light info requested", node);
              }
            },
            "Invalid light info size requested");
      },
      light);
}

}  // extern "C"
