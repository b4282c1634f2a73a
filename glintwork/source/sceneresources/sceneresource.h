// The scene resources: one per host object, light, sky and material the scene translates, driven by
// the translation pass through a fixed protocol; and the record every translated scene begins with.
#pragma once

#include "nodematerial/enums.h"
#include "sceneresources/editcontext.h"

#include <hostsim/document.h>

#include <Vlm/VelkorLumetra.h>
#include <VlmSupport/VlmSupport.h>

#include <limits>
#include <memory>
#include <unordered_map>
#include <vector>

namespace brevix::glintwork
{

// How colours read from the host become linear: the document whose links are resolved, its
// linear-workflow switch and its colour-profile mode.
struct ConversionSettings
{
  BaseDocument* document = nullptr;
  bool linearWorkflow = false;
  Int32 colorProfile = 0;
  // Set while the host renders the document itself: it has initialised the shaders already, so
  // translation neither initialises nor releases a shader for rendering.
  const void* hostRenderData = nullptr;

  // The settings of a document (none: the defaults).
  static ConversionSettings FromDocument(BaseDocument* doc);
  // Mode 0 with linear workflow: sRGB to linear; mode 1 without: linear to sRGB; otherwise unchanged.
  Vec3 ConvertColor(const Vec3& color) const;
};

// Resource kinds (SCENERESOURCE_TYPE): IsType answers only a class's own value, it is not a
// kind-of test.
class SceneResource;
class MaterialBase;
class SceneEnvironment;
struct MaterialSlot;

// The record every translated scene begins with; node-material translation and previews use a
// stand-alone one as their translation context.
struct SceneTranslationInfo
{
  SceneTranslationInfo() = default;
  virtual ~SceneTranslationInfo() = default;
  SceneTranslationInfo(const SceneTranslationInfo&) = delete;
  SceneTranslationInfo& operator=(const SceneTranslationInfo&) = delete;

  // The scene's unit scale: scene units to metres.
  virtual Float64 GetUnitScale() const { return 0.01; }
  // The document's current time in seconds; 0 without a document.
  virtual Float64 GetCurrentTime() const { return 0.0; }
  // The scene's environment (portals attach to its light); none for a bare translation context.
  virtual SceneEnvironment* GetEnvironment() { return nullptr; }
  // The material slots of the scene's root node, when it has one.
  virtual const std::vector<MaterialSlot>* GetRootMaterialSlots() const { return nullptr; }
  // Shows a translation step's progress (percent) in the render status line with the status state;
  // a bare translation context shows nothing.
  virtual void ShowProgress(Int32 state, Float64 percent)
  {
    (void)state;
    (void)percent;
  }

  std::unordered_map<UInt32, std::shared_ptr<SceneResource>> _resources;  // by object key
  std::unordered_map<UInt32, std::shared_ptr<MaterialBase>> _materials;   // by texture-tag key
  vlm_scene _vlmScene = nullptr;
  vlm_material_system _materialSystem = nullptr;
  Vec3 _defaultColor{};
  vlm_material_node _defaultMaterial = nullptr;
  vlm_material_node _blackMaterial = nullptr;
  vlm_material_node _objectColorLookup = nullptr;
  bool _hasVisibleLight = false;
  ConversionSettings _conversionSettings;
  // Where texture files named without a folder are searched; empty: the image nodes search the
  // document's folders.
  std::vector<Url> _searchLocations;
  // The scene's bounding box in library units; empty (minimum above maximum) at first.
  Vec3 _boundsMin{{std::numeric_limits<Float64>::max(), std::numeric_limits<Float64>::max(),
                   std::numeric_limits<Float64>::max()}};
  Vec3 _boundsMax{{-std::numeric_limits<Float64>::max(), -std::numeric_limits<Float64>::max(),
                   -std::numeric_limits<Float64>::max()}};
  vlmx_context _uberContext = nullptr;
};

class SceneResource
{
public:
  SceneResource(SceneEditContext* context, SceneTranslationInfo* scene) : _scene(scene), _renderContext(context) {}
  virtual ~SceneResource() = default;
  SceneResource(const SceneResource&) = delete;
  SceneResource& operator=(const SceneResource&) = delete;

  virtual bool IsType(SCENERESOURCE_TYPE type) const { return type == SCENERESOURCE_TYPE::DEFAULT; }

  void SetUsed() { _used = true; }
  void ClearUsed() { _used = false; }
  bool IsUsed() const { return _used; }

  SceneTranslationInfo* GetScene() const { return _scene; }
  SceneEditContext* GetRenderContext() const { return _renderContext; }

protected:
  bool _used = true;
  SceneTranslationInfo* _scene;
  SceneEditContext* _renderContext;
};

}  // namespace brevix::glintwork
