#include "model/ObjectIndex.h"

#include <scenegraph/PropertyErrors.h>

namespace vlm {

namespace {

bool HoldsIndex(Node* node) {
  try {
    return node->GetPropertyObject(kObjectIndexKey).GetTypeHash() == HalvexSG::TypeHashOf<HxObjectIndexRef>();
  } catch (const HalvexSG::property_not_found_error&) {
    return false;
  }
}

}  // namespace

HxObjectIndexRef ContextObjectIndex(Node* context) {
  if (HoldsIndex(context)) {
    return context->GetProperty<HxObjectIndexRef>(kObjectIndexKey);
  }
  auto index = std::make_shared<HxObjectIndex>();
  index->context = context;
  context->AddProperty<HxObjectIndexRef>(kObjectIndexKey, index);
  return index;
}

HxObjectIndexRef FindObjectIndex(Node* node) {
  return HoldsIndex(node) ? node->GetProperty<HxObjectIndexRef>(kObjectIndexKey) : HxObjectIndexRef();
}

}  // namespace vlm
