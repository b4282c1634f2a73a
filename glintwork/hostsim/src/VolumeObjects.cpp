// Grid objects and the host's volume library over them.
#include "hostsim/render.h"

namespace brevix
{

std::shared_ptr<BaseObject> MakeVolumeGridObject(const String& name, std::shared_ptr<VolumeGrid> grid)
{
  auto op = AllocObject(TYPE_VOLUME_GRID_OBJECT);
  op->SetName(name);
  if (grid)
    SetVolumeGrids(*op, {std::move(grid)});
  return op;
}

namespace
{
const VolumeGrid* GridOf(const BaseObject* op)
{
  if (!op || op->GetType() != TYPE_VOLUME_GRID_OBJECT)
    return nullptr;
  std::vector<std::shared_ptr<VolumeGrid>> grids = GetVolumeGrids(*op);
  // The object owns its grid, so the pointer stays valid while the object keeps it.
  return grids.empty() ? nullptr : grids.front().get();
}
}  // namespace

const VolumeObjectLibrary& HostVolumeObjectLibrary()
{
  static const VolumeObjectLibrary lib{
    GridOf,
    [](const BaseObject* op) -> Int32 {
      const VolumeGrid* g = GridOf(op);
      return g ? static_cast<Int32>(g->GetValueKind()) : 0;
    },
    [](const BaseObject* op) -> Int32 {
      const VolumeGrid* g = GridOf(op);
      return g ? g->GetGridClass() : 0;
    }};
  return lib;
}

}  // namespace brevix
