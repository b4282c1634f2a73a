// Documents shown in a view and rendered by the viewport renderer, for the lifecycle tests: the
// end-to-end document of the final-render tests at a small size, the CPU as the only device, and
// the host's closing of a document.
#pragma once

#include "FinalRenderSupport.h"

#include "viewport_render/viewportrenderer.h"

#include <hostsim/docbuilder.h>

#include <memory>

namespace glintwork_test
{
using namespace brevix;
using namespace brevix::glintwork;

constexpr Int32 LIFECYCLE_SIZE = 8;

// A document and the view that shows it. The view outlives the document (the document names it as
// its active view).
struct ViewedDocument
{
  BaseDraw view;
  std::unique_ptr<hostsim::DocBuilder> builder = std::make_unique<hostsim::DocBuilder>();

  BaseDocument* Get() const { return builder ? builder->GetDocument().get() : nullptr; }
  // Closes the document as the host does (the scene hooks hear of it first); the view shows
  // nothing from then on.
  void Close()
  {
    if (!builder)
      return;
    std::shared_ptr<BaseDocument> doc = builder->GetDocument();
    builder.reset();
    hostsim::CloseDocument(doc);
  }
};

class LifecycleFixture : public FinalRenderFixture
{
protected:
  // Renders on the CPU only: the final and the viewport device choices of the preferences name it.
  static void SetUpTestSuite()
  {
    FinalRenderFixture::SetUpTestSuite();
    BaseContainer prefs = GetPreferencesContainer();
    prefs.SetBool(1100, true);
    prefs.SetBool(1101, true);
    SetPreferencesContainer(prefs);
  }

  // The end-to-end document at LIFECYCLE_SIZE, `iterations` for the final render and the viewport
  // (one sample per call, no resolution levels), shown in its view through its camera.
  VideoPostNode* Show(ViewedDocument& d, Int32 iterations = 2)
  {
    VideoPostNode* node = BuildDocument(*d.builder, PointLight());
    if (!node)
      return nullptr;
    d.builder->SetRenderSize(LIFECYCLE_SIZE, LIFECYCLE_SIZE);
    node->SetParameter(5000, Data(false));
    node->SetParameter(3004, Data(iterations));
    node->SetParameter(1001, Data(Int32(1)));
    node->SetParameter(1028, Data(Int32(1)));
    node->SetParameter(3001, Data(Int32(0)));
    node->SetParameter(3005, Data(iterations));
    d.view.SetFrame(BaseDraw::Frame{0, 0, LIFECYCLE_SIZE - 1, LIFECYCLE_SIZE - 1});
    d.view.SetDocument(d.Get());
    for (BaseObject* op : d.Get()->GetAllObjects())
    {
      op->SetInfo(op->GetInfo() | 2);
      if (op->GetType() == 5103)
        d.view.SetSceneCamera(op);
    }
    d.Get()->SetActiveBaseDraw(&d.view);
    return node;
  }

  // One redraw of the view by the renderer, as the host's redraw job asks for it.
  static Result<void> Redraw(GlintworkViewportRenderer& renderer, ViewedDocument& d)
  {
    Result<JobRef> job = Job::Create([](Job&) { return OK(); });
    if (job.IsError())
      return job.GetError();
    return renderer.PrepareScene(&d.view.GetDrawPort(), &d.view, job.GetValue());
  }
};

}  // namespace glintwork_test
