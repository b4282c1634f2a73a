// The host's views on documents: their render-class instances and their redraws.
#include "hostsim/views.h"

#include "HostState.h"

#include <algorithm>

namespace hostsim
{

namespace
{

constexpr const char* VIEW_HOST_CLASS = "brevix.drawport.renderclass.cvx";
constexpr const char* VIEW_PASS_SHADED = "brevix.drawport.drawpasstype.shaded";
constexpr const char* VIEW_PASS_OVERLAY = "brevix.drawport.drawpasstype.overlay";

// Held by shared pointers, so a drawing job that captured a record keeps it alive even after the
// table has dropped it.
struct ViewRecord
{
  std::unique_ptr<BaseDraw> view;
  // Weak, so an open view does not keep its document alive; the redraw checks for expiry.
  std::weak_ptr<BaseList2D> document;
  std::shared_ptr<BaseObject> passObject;  // the host object handed with the overlay pass
  // Used on the drawing queue only.
  std::unique_ptr<ViewportRenderInterface> instance;
  // The host class here means that there is no instance. The two fields change together, and
  // SyncViewInstance relies on that.
  String instanceClass = VIEW_HOST_CLASS;
  Int redraws = 0;
  bool redrawPending = false;  // guarded by the table's mutex
};
using ViewRecordRef = std::shared_ptr<ViewRecord>;

// The mutex must not be held while waiting for a drawing job, because such jobs lock it
// themselves, for instance to count instances.
struct ViewTable
{
  std::mutex mutex;
  std::vector<ViewRecordRef> views;
  JobQueueRef drawing;
  // True from the queuing of a redraw job on the main thread until that job collects the marked
  // views.
  bool redrawScheduled = false;
  Int made = 0, freed = 0;
};

ViewTable& ViewTableOf()
{
  static ViewTable* table = new ViewTable;  // used by threads until exit
  return *table;
}

ViewRecordRef FindViewRecord(const BaseDraw* view)
{
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Compares addresses without dereferencing the argument, so a pointer to a closed view just
  // finds nothing.
  for (const ViewRecordRef& r : t.views)
    if (r->view.get() == view)
      return r;
  return nullptr;
}

JobQueueRef ViewDrawingQueue()
{
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  // Created on first need. If creation fails the member stays empty and the next call tries again.
  if (!t.drawing)
  {
    Result<JobQueueRef> queue = JobQueue::Create(JobQueueType::NORMAL, JobQueueMode::DEFAULT, 0, "Viewport Drawing");
    if (queue.IsSuccess())
      t.drawing = queue.GetValue();
  }
  return t.drawing;
}

// Runs the body as a job on the drawing queue and waits for its end.
Result<void> OnViewDrawingQueue(std::function<Result<void>(Job&)> body)
{
  JobQueueRef queue = ViewDrawingQueue();
  if (!queue)
    return IllegalStateError(BREVIX_SOURCE_POS, "The host has no drawing queue");
  Result<JobRef> job = Job::Create(std::move(body));
  if (job.IsError())
    return job.GetError();
  Result<void> r = job.GetValue()->Enqueue(queue);
  if (r.IsError())
    return r;
  // The caller blocks until the job has ended, which is what lets bodies capture the caller's
  // locals by reference.
  job.GetValue()->Wait();
  if (job.GetValue()->GetState() == JobState::CANCELLED)
    return IllegalStateError(BREVIX_SOURCE_POS, "The drawing job was cancelled");
  return job.GetValue()->GetResult();
}

// Must run on the drawing queue. The closed flag chooses whether the instance is told with
// ViewportClosed first; a change of class frees it without that call.
void FreeViewInstance(ViewRecord& record, bool closed)
{
  if (!record.instance)
    return;
  if (closed)
    (void)record.instance->ViewportClosed();
  record.instance.reset();
  record.instanceClass = VIEW_HOST_CLASS;
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  ++t.freed;
}

// The instance of the view's render class: the old one freed when the class changed, a new one made.
Result<void> SyncViewInstance(ViewRecord& record)
{
  const String wanted = record.view->GetRenderClass();
  if (wanted == record.instanceClass)
    return OK();
  FreeViewInstance(record, false);
  if (wanted == VIEW_HOST_CLASS)
    return OK();
  std::optional<RenderClassFactory> factory = RenderClassRegistry().Find(Id(wanted));
  if (!factory || !*factory)
  {
    // Falls back to the host class, so the error is reported once and the next redraw does not
    // repeat the failed lookup.
    record.view->SetRenderClass(VIEW_HOST_CLASS);
    return IllegalArgumentError(BREVIX_SOURCE_POS, "No render class " + wanted);
  }
  record.instance = (*factory)();
  if (!record.instance)
  {
    record.view->SetRenderClass(VIEW_HOST_CLASS);
    return OutOfMemoryError(BREVIX_SOURCE_POS);
  }
  record.instanceClass = wanted;
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  ++t.made;
  return OK();
}

Result<void> RedrawViewRecord(ViewRecord& record, Job& job)
{
  BaseDraw& view = *record.view;
  // Detaches the view from a document that has died, before the drawing below can use it.
  if (record.document.expired())
    view.SetDocument(nullptr);
  Result<void> result = SyncViewInstance(record);
  const BaseDraw::Frame& f = view.GetFrame();
  DrawPort& port = view.GetDrawPort();
  // Frame edges are inclusive: left 0 and right 639 make a width of 640.
  port.BeginFrame(f.right - f.left + 1, f.bottom - f.top + 1);
  ++record.redraws;
  if (!record.instance)
  {
    port.Clear();
    return result;
  }
  JobRef self = job.shared_from_this();
  Result<void> r = record.instance->PrepareScene(&port, &view, self);
  // The first error is the one returned, but the later steps still run, so Finished is called even
  // after a failed PrepareScene or Draw.
  if (r.IsError() && result.IsSuccess())
    result = r;
  for (const char* pass : {VIEW_PASS_SHADED, VIEW_PASS_OVERLAY})
  {
    r = record.instance->Draw(&port, pass, 0, String(pass) == VIEW_PASS_OVERLAY ? record.passObject.get() : nullptr, &view);
    if (r.IsError() && result.IsSuccess())
      result = r;
  }
  r = record.instance->Finished(&port, &view);
  if (r.IsError() && result.IsSuccess())
    result = r;
  return result;
}

// The instance is freed on the drawing queue while the view still exists; then the record leaves
// the table, and the document's active view is cleared if it was this one.
void CloseViewRecord(const ViewRecordRef& record)
{
  (void)OnViewDrawingQueue([record](Job&) {
    FreeViewInstance(*record, true);
    return OK();
  });
  {
    ViewTable& t = ViewTableOf();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.views.erase(std::remove(t.views.begin(), t.views.end(), record), t.views.end());
  }
  if (std::shared_ptr<BaseList2D> doc = record->document.lock())
  {
    auto* document = static_cast<BaseDocument*>(doc.get());
    if (document->GetActiveBaseDraw() == record->view.get())
      document->SetActiveBaseDraw(nullptr);
  }
}

// The main loop's side of redraw events: redraws every view marked since.
void RedrawPendingViews()
{
  // Marks are collected and cleared under the lock, and drawing follows without it. A view marked
  // again meanwhile gets a new job, since redrawScheduled is already false.
  std::vector<ViewRecordRef> pending;
  {
    ViewTable& t = ViewTableOf();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.redrawScheduled = false;
    for (const ViewRecordRef& r : t.views)
      if (r->redrawPending)
      {
        r->redrawPending = false;
        pending.push_back(r);
      }
  }
  for (const ViewRecordRef& r : pending)
    (void)OnViewDrawingQueue([r](Job& job) { return RedrawViewRecord(*r, job); });
}

}  // namespace

// The returned pointer belongs to the table and is valid until the view is closed. The first view
// opened on a document without an active one becomes active.
BaseDraw* OpenView(BaseDocument* doc, Int32 width, Int32 height)
{
  if (!doc || width < 1 || height < 1)
    return nullptr;
  auto record = std::make_shared<ViewRecord>();
  record->view = std::make_unique<BaseDraw>();
  record->view->SetFrame(BaseDraw::Frame{0, 0, width - 1, height - 1});
  record->view->SetDocument(doc);
  record->document = doc->GetShared();
  record->passObject = AllocObject(TYPE_POLYGON);
  if (!record->passObject)
    return nullptr;
  record->passObject->SetName("View Pass Object");
  if (!doc->GetActiveBaseDraw())
    doc->SetActiveBaseDraw(record->view.get());
  BaseDraw* view = record->view.get();
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.views.push_back(std::move(record));
  return view;
}

void CloseView(BaseDraw* view)
{
  if (ViewRecordRef record = FindViewRecord(view))
    CloseViewRecord(record);
}

void CloseViews(const BaseDocument* doc)
{
  // Walks a copy of the list, because CloseView removes entries from the table. A null document
  // selects the views of all documents.
  for (BaseDraw* view : GetViews(doc))
    CloseView(view);
}

void CloseAllViews()
{
  CloseViews(nullptr);
  JobQueueRef queue;
  {
    ViewTable& t = ViewTableOf();
    std::lock_guard<std::mutex> lock(t.mutex);
    // Taken only after the views are closed, as closing needs the queue. Waiting happens outside
    // the lock, and a later view job creates a new queue.
    queue = std::move(t.drawing);
    t.drawing.reset();
  }
  if (queue)
    queue->WaitIdle();
}

std::vector<BaseDraw*> GetViews(const BaseDocument* doc)
{
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  std::vector<BaseDraw*> out;
  for (const ViewRecordRef& r : t.views)
    if (!doc || r->view->GetDocument() == doc)
      out.push_back(r->view.get());
  return out;
}

Result<void> RedrawView(BaseDraw* view)
{
  ViewRecordRef record = FindViewRecord(view);
  if (!record)
    return IllegalArgumentError(BREVIX_SOURCE_POS, "The host holds no such view");
  return OnViewDrawingQueue([record](Job& job) { return RedrawViewRecord(*record, job); });
}

ViewportRenderInterface* GetRenderInstance(BaseDraw* view)
{
  ViewRecordRef record = FindViewRecord(view);
  if (!record)
    return nullptr;
  // Read in a job because the instance belongs to the drawing queue. The record keeps ownership,
  // so the pointer ends with a change of render class, a release or a close.
  ViewportRenderInterface* instance = nullptr;
  (void)OnViewDrawingQueue([record, &instance](Job&) {
    instance = record->instance.get();
    return OK();
  });
  return instance;
}

Int GetRedrawCount(BaseDraw* view)
{
  ViewRecordRef record = FindViewRecord(view);
  if (!record)
    return 0;
  Int count = 0;
  (void)OnViewDrawingQueue([record, &count](Job&) {
    count = record->redraws;
    return OK();
  });
  return count;
}

Int GetRenderInstancesMade()
{
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.made;
}

Int GetRenderInstancesFreed()
{
  ViewTable& t = ViewTableOf();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.freed;
}

void ReleaseRenderInstances()
{
  std::vector<ViewRecordRef> all;
  {
    ViewTable& t = ViewTableOf();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!t.drawing)
      return;  // no redraw ever made an instance
    all = t.views;
  }
  for (const ViewRecordRef& r : all)
    (void)OnViewDrawingQueue([r](Job&) {
      // The view keeps its chosen render class, so its next redraw makes a new instance.
      FreeViewInstance(*r, true);
      return OK();
    });
}

}  // namespace hostsim

namespace brevix::detail
{

// Zero marks all views; another value is a view's address as an integer.
void ScheduleViewRedraw(Int64 view)
{
  using namespace hostsim;
  ViewTable& t = ViewTableOf();
  {
    std::lock_guard<std::mutex> lock(t.mutex);
    bool any = false;
    for (const ViewRecordRef& r : t.views)
      if (view == 0 || reinterpret_cast<Int64>(r->view.get()) == view)
      {
        r->redrawPending = true;
        any = true;
      }
    // Merges requests: ten calls before the main loop gets to run queue one job.
    if (!any || t.redrawScheduled)
      return;
    t.redrawScheduled = true;
  }
  // The main loop redraws when it gets to it, never inside the caller.
  Result<JobRef> job = Job::Create([](Job&) {
    RedrawPendingViews();
    return OK();
  });
  if (job.IsError() || job.GetValue()->Enqueue(GetMainThreadQueue()).IsError())
  {
    // Without this reset, later requests would wait for a job that was never queued. The views
    // stay marked and are drawn with the next successful request.
    std::lock_guard<std::mutex> lock(t.mutex);
    t.redrawScheduled = false;
  }
}

}  // namespace brevix::detail
