// Object deletion and naming. How an object leaves its lists and what follows it is described
// with the deletion itself (model/ObjectDeletion.h). The memory an object owns outside its values
// (mesh arrays, IES strings) is held by an owning property and goes with the node, once, when the
// scene graph destroys it.

#include <string>

#include <Vlm/VelkorLumetra.h>
#include <scenegraph/SceneGraph.h>

#include "ExportFrame.h"
#include "model/ObjectDeletion.h"

using vlm::Node;

extern "C" {

// The scene graph is held until the deletion has finished, so that deleting its last holder
// destroys it only afterwards. When a listener refuses the deletion the object stays, whole.
VLM_API vlm_int vlmObjectDelete(void* obj) {
  return vlm::RunExport(
      {"vlmObjectDelete", obj},
      [&] {
        vlm::CheckHandles({vlm::RequiredAnyKind(obj)});
        Node* node = vlm::AsNode(obj);
        const vlm::SharedSceneGraph graph = node->GetProperty<vlm::SharedSceneGraph>(HxKey::SceneGraph);
        vlm::DeleteObjectNode(*graph, node);
        vlm::ForgetFrameNode();
      },
      obj);
}

VLM_API vlm_int vlmObjectSetName(void* node, const vlm_char* name) {
  return vlm::RunExport(
      {"vlmObjectSetName", node},
      [&] {
        vlm::CheckHandles({vlm::RequiredAnyKind(node)});
        Node* object = vlm::AsNode(node);
        if (name == nullptr) {
          VLM_THROW(VLM_ERROR_INVALID_PARAMETER, "null argument", object);
        }
        object->SetProperty<std::string>(HxKey::ObjectName, std::string(name));
      },
      node, name);
}

}  // extern "C"
