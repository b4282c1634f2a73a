#include "hostsim/aliastranslator.h"

namespace brevix
{

void AliasTranslator::Add(const BaseList2D* original, const std::shared_ptr<BaseList2D>& copy)
{
  if (original && copy)
    _copies[original] = copy;
}

std::shared_ptr<BaseList2D> AliasTranslator::Find(const BaseList2D* original) const
{
  auto it = _copies.find(original);
  return it == _copies.end() ? nullptr : it->second.lock();
}

std::shared_ptr<BaseList2D> CopyLink(const std::shared_ptr<BaseList2D>& link, Int32, const AliasTranslator* translator)
{
  if (!link || !translator)
    return link;
  std::shared_ptr<BaseList2D> copy = translator->Find(link.get());
  return copy ? copy : link;
}

void TranslateLinks(BaseList2D& node, Int32 flags, const AliasTranslator* translator)
{
  if (!translator)
    return;
  BaseContainer data = node.GetData();
  bool changed = false;
  for (Int32 id : data.GetIds())
  {
    auto link = data.GetLink(id);
    if (!link)
      continue;
    auto copied = CopyLink(link, flags, translator);
    if (copied != link)
    {
      data.SetLink(id, copied);
      changed = true;
    }
  }
  if (changed)
    node.SetData(data);
}

}  // namespace brevix
