// The evaluation list of plug-in tags.
#include "hostsim/evaluation.h"

#include "hostsim/render.h"

#include <algorithm>

namespace brevix
{

bool PriorityList::Add(BaseTag* tag, Int32 priority, Int32 flags)
{
  if (!tag)
    return false;
  _entries.push_back(Entry{tag, priority, flags});
  return true;
}

std::vector<PriorityList::Entry> PriorityList::GetOrder() const
{
  std::vector<Entry> order = _entries;
  std::stable_sort(order.begin(), order.end(), [](const Entry& a, const Entry& b) { return a.priority < b.priority; });
  return order;
}

void ExecuteTags(BaseDocument& doc)
{
  PriorityList list;
  for (BaseObject* op : doc.GetAllObjects())
    for (const std::shared_ptr<BaseTag>& tag : op->GetTags())
      if (TagData* data = GetTagData(tag.get()))
        if (!data->AddToExecution(tag.get(), &list))
          list.Add(tag.get(), EXECUTION_PRIORITY_EXPRESSION, 0);
  for (const PriorityList::Entry& entry : list.GetOrder())
    if (TagData* data = GetTagData(entry.tag))
      data->Execute(entry.tag, &doc, entry.tag->GetObject());
}

}  // namespace brevix
