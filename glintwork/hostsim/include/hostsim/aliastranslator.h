// The host's alias translator and link copy: while a document or a hierarchy is cloned, the host
// records which node each copy was made from; a link copied through the translator then answers
// the copy of its node, and the original when that node was not copied.
#pragma once

#include "hostsim/document.h"

#include <map>
#include <memory>

namespace brevix
{

class BREVIX_API AliasTranslator
{
public:
  // Records that `copy` was made from `original` (a later record for the same original wins);
  // null nodes are ignored.
  void Add(const BaseList2D* original, const std::shared_ptr<BaseList2D>& copy);
  // The copy made from the node; null when it was not copied or its copy is gone.
  std::shared_ptr<BaseList2D> Find(const BaseList2D* original) const;
  Int32 GetCount() const { return static_cast<Int32>(_copies.size()); }

private:
  std::map<const BaseList2D*, std::weak_ptr<BaseList2D>> _copies;
};

// The host's link copy: the copy of the linked node when the translator knows one, else the
// linked node itself (also without a translator). The copy flags are those of the copy in
// progress; the link copy takes none into account. An empty or dead link stays empty.
BREVIX_API std::shared_ptr<BaseList2D> CopyLink(const std::shared_ptr<BaseList2D>& link, Int32 flags,
                                                const AliasTranslator* translator);

// The links of the node's parameters copied through the link copy (only with a translator do they
// change).
BREVIX_API void TranslateLinks(BaseList2D& node, Int32 flags, const AliasTranslator* translator);

// The same for a link kept as a weak pointer to a kind of node; a copy of another kind leaves the
// link empty.
template <typename T>
std::weak_ptr<T> CopyLink(const std::weak_ptr<T>& link, Int32 flags, const AliasTranslator* translator)
{
  std::shared_ptr<BaseList2D> copied = CopyLink(std::shared_ptr<BaseList2D>(link.lock()), flags, translator);
  return std::dynamic_pointer_cast<T>(copied);
}

}  // namespace brevix
