#pragma once

#include <cstddef>
#include <cstdint>

#include <Vlm/Math/mathutils.h>
#include <scenegraph/Visibility.h>

namespace HalvexSG {
class Node;
}

// The abstract renderer of a render-engine plug-in. A plug-in creates it in its exported
// "CreateRendererInstance" and destroys it in "DeleteRendererInstance"; the library owns it in
// between. The order of the virtual operations is the binary contract with the plug-ins and must
// not change. Every node passed in is an API node of the renderer's context. Operations report
// failure by throwing HxException.
class HX_SG_VISIBLE HxRenderer {
 public:
  using Node = HalvexSG::Node;

  virtual ~HxRenderer() = default;  // slot 0

  // Initialises the renderer for a new context node; 0 when accepted.
  virtual std::int32_t CreateContext(Node* context) = 0;  // slot 1
  virtual void Render() = 0;
  virtual void ImageGetData(Node* image, void* data) = 0;
  virtual void RenderTile(std::uint32_t xmin, std::uint32_t xmax, std::uint32_t ymin, std::uint32_t ymax) = 0;
  virtual void ClearMemory() = 0;  // slot 5
  virtual void FrameBufferClear(Node* frameBuffer) = 0;
  virtual void FrameBufferSaveToFile(Node* frameBuffer, const char* path) = 0;
  virtual void FrameBufferGetData(Node* frameBuffer, void* data) = 0;
  // normalizeOnly true: the source's samples are normalised into the destination only; false:
  // the context's attached post effects are applied in attachment order.
  virtual void ResolveFrameBuffer(Node* source, Node* destination, bool normalizeOnly) = 0;
  virtual void ResolveComposite(Node* composite, Node* frameBuffer) = 0;  // slot 10
  // Fills four 64-bit values: GPU memory, peak GPU memory, largest GPU allocation, host memory.
  virtual void GetRenderStatistics(void* statistics) = 0;
  virtual std::size_t GetObjectInfoSize(Node* /*object*/, std::uint32_t /*key*/) { return 0; }
  virtual std::size_t GetContextInfoSize(std::uint32_t /*key*/) { return 0; }
  virtual void GetObjectInfo(Node* /*object*/, std::uint32_t /*key*/, void* /*data*/) {}
  virtual void GetContextInfo(std::uint32_t /*key*/, void* /*data*/) {}  // slot 15
  virtual std::uint32_t MaterialNodeGetInputUint(Node* /*materialNode*/, std::uint32_t /*input*/) { return 0; }
  virtual VelkorLumetra::float3 MaterialNodeGetInputFloat4(Node* /*materialNode*/, std::uint32_t /*input*/) {
    return VelkorLumetra::float3(0.0f, 0.0f, 0.0f, 0.0f);
  }
  // Minimum x, y, z then maximum x, y, z of the current scene.
  virtual void SceneGetAABB(float* box) = 0;
  virtual std::int32_t MaterialSystemGetSize() { return 0; }
  virtual void ShapeAutoAdaptSubdivisionFactor(Node* shape, Node* camera, Node* frameBuffer, std::int32_t factor) = 0;  // slot 20
  virtual void SetAOVindexLookup(std::int32_t key, const float& x, const float& y, const float& z, const float& w) = 0;
  virtual void AbortRender() = 0;
  // Bakes a material node; the eight integers and the output pointer are handed on unchanged, in
  // order, from vlmMaterialNodeBake. Returns a status (0 on success).
  virtual std::int32_t MaterialNodeBake(Node* materialNode, std::uint32_t a1, std::uint32_t a2, std::int32_t a3,
                                        std::int32_t a4, std::int32_t a5, std::int32_t a6, std::int32_t a7,
                                        std::int32_t a8, void* output) = 0;  // slot 23
};

// The two functions every render-engine plug-in exports (extern "C"), looked up by these names.
extern "C" {
typedef HxRenderer* (*CreateRendererInstanceFn)();
typedef void (*DeleteRendererInstanceFn)(HxRenderer*);
}
