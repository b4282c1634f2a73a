#include "glintwork_nodes.h"

#include "ids.h"

#include <cstring>
#include <new>

namespace brevix::glintwork
{

namespace
{

// The operations of the two marker types. Their values hold no data: a value is one zero byte, two
// values are equal only when they are the same object, and they have no order and no hash.
template <typename T>
struct MarkerOperations
{
  static void Construct(void* value)
  {
    new (value) T();
    std::memset(value, 0, sizeof(T));
  }
  static void Destruct(void* value) { static_cast<T*>(value)->~T(); }
  static void Copy(void* destination, const void* source) { std::memcpy(destination, source, sizeof(T)); }
  static bool Equal(const void* a, const void* b) { return a == b; }
  static Int32 Compare(const void*, const void*)
  {
    DebugStop(BREVIX_SOURCE_POS, "Stop");
    return 0;
  }
  static UInt64 Hash(const void*)
  {
    DebugStop(BREVIX_SOURCE_POS, "Stop");
    return 0;
  }
  static String ToString(const DataType* type, const void* value)
  {
    return value ? GenericValueText(type, value) : String("nullptr");
  }
  static Result<void> ConvertFrom(void*, const Data&) { return NotImplementedError(BREVIX_SOURCE_POS); }

  static constexpr CustomTypeOperations TABLE{Construct, Destruct, Copy, Equal, Compare, Hash, ToString, ConvertFrom};
};

}  // namespace

const CustomTypeOperations& DisplacementTypeOperations() { return MarkerOperations<DisplacementType>::TABLE; }
const CustomTypeOperations& VolumeTypeOperations() { return MarkerOperations<VolumeType>::TABLE; }

Result<void> RegisterRenderDataTypes()
{
  Result<const DataType*> displacement = RegisterCustomDataType(
    ids::DATATYPE_DISPLACEMENT, sizeof(DisplacementType), alignof(DisplacementType), &DisplacementTypeOperations());
  if (displacement.IsError())
    return displacement.GetError();
  Result<const DataType*> volume =
    RegisterCustomDataType(ids::DATATYPE_VOLUME, sizeof(VolumeType), alignof(VolumeType), &VolumeTypeOperations());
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
