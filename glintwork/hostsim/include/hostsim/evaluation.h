// The host's evaluation list: in a document evaluation, after the generators have built their
// caches, the plug-in tags run in the order of the priorities they ask for (lowest first, equal
// priorities in the order they were added).
#pragma once

#include "hostsim/document.h"

#include <vector>

namespace brevix
{

// The place of a tag that asks for none.
constexpr Int32 EXECUTION_PRIORITY_EXPRESSION = 3000;

class BREVIX_API PriorityList
{
public:
  struct Entry
  {
    BaseTag* tag = nullptr;
    Int32 priority = 0;
    Int32 flags = 0;
  };
  // False for a null tag.
  bool Add(BaseTag* tag, Int32 priority, Int32 flags);
  const std::vector<Entry>& GetEntries() const { return _entries; }
  // The entries in the order they run.
  std::vector<Entry> GetOrder() const;

private:
  std::vector<Entry> _entries;
};

// Runs the plug-in tags of the document's objects (TagData::Execute) in the order of the evaluation
// list each tag's TagData::AddToExecution fills; a tag that adds nothing and answers false runs at
// the expression priority. BaseDocument::ExecutePasses calls it after building the caches.
BREVIX_API void ExecuteTags(BaseDocument& doc);

}  // namespace brevix
