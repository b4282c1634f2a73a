// The host's views on documents and how it draws them. A view (BaseDraw, owned by the host) shows one
// document and draws with the render class chosen for it (BaseDraw::SetRenderClass): the host's own
// ("brevix.drawport.renderclass.cvx") or a class of the registry of render classes, of which the host
// makes one instance per view at the view's next redraw and frees it when the view's class changes
// (also when the instance itself hands the view back) or the view closes.
//
// A redraw runs as a host job on the host's drawing queue ("Viewport Drawing", one thread): the view's
// draw port starts a frame at the view's size, then the host calls the instance's PrepareScene (with
// the redraw's job), Draw for the shaded pass and for the overlay pass (with the view's pass object),
// and Finished; the host's own class only clears. A redraw event (200000099, posted through PostEvent)
// asks the host's main loop for a redraw of the view its first value names (its BaseDraw), or of every
// view when that is 0: the main thread redraws them when it processes its jobs.
#pragma once

#include "hostsim/drawport.h"

namespace hostsim
{
using namespace brevix;

// The redraw event of the host.
constexpr Int32 EVENT_VIEW_REDRAW = 200000099;

// Opens a view of width x height pixels on the document (the document's active view when it has
// none); null without a document or for a size below 1.
BREVIX_API BaseDraw* OpenView(BaseDocument* doc, Int32 width, Int32 height);
// Closes the view: its instance is told (ViewportClosed) and freed, then the view goes. Views the host
// does not hold are ignored.
BREVIX_API void CloseView(BaseDraw* view);
// Closes every view of the document, or every view.
BREVIX_API void CloseViews(const BaseDocument* doc);
BREVIX_API void CloseAllViews();
// The open views, of one document or (null) of all, in the order they were opened.
BREVIX_API std::vector<BaseDraw*> GetViews(const BaseDocument* doc = nullptr);

// Redraws the view in a job on the drawing queue and waits for it; answers the error of the
// instance's PrepareScene or of a pass (the passes are drawn all the same), or an illegal-argument
// error for a view the host does not hold.
BREVIX_API Result<void> RedrawView(BaseDraw* view);
// The render-class instance that draws the view now, or null (the host's own class).
BREVIX_API ViewportRenderInterface* GetRenderInstance(BaseDraw* view);
// Redraws the view has had, and render-class instances made and freed so far.
BREVIX_API Int GetRedrawCount(BaseDraw* view);
BREVIX_API Int GetRenderInstancesMade();
BREVIX_API Int GetRenderInstancesFreed();
// Frees every render-class instance (told with ViewportClosed); the views stay and draw with the
// host's own class until their class is chosen again. The host does this before a module unloads.
BREVIX_API void ReleaseRenderInstances();

}  // namespace hostsim

namespace brevix::detail
{
// The host's main loop takes a posted redraw event (PostEvent).
void ScheduleViewRedraw(Int64 view);
}  // namespace brevix::detail
