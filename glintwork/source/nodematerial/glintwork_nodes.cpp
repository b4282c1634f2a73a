#include "glintwork_nodes.h"

#include "ids.h"

namespace brevix::glintwork
{

Result<void> RegisterRenderDataTypes()
{
  Result<const DataType*> displacement =
    RegisterCustomDataType(ids::DATATYPE_DISPLACEMENT, sizeof(DisplacementType), alignof(DisplacementType));
  if (displacement.IsError())
    return displacement.GetError();
  Result<const DataType*> volume = RegisterCustomDataType(ids::DATATYPE_VOLUME, sizeof(VolumeType), alignof(VolumeType));
  if (volume.IsError())
  {
    UnregisterDataType(ids::DATATYPE_DISPLACEMENT);
    return volume.GetError();
  }
  return OK();
}

void UnregisterRenderDataTypes()
{
  UnregisterDataType(ids::DATATYPE_VOLUME);
  UnregisterDataType(ids::DATATYPE_DISPLACEMENT);
}

}  // namespace brevix::glintwork
