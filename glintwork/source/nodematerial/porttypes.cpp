/*
 * Builds the vector and colour data types from a fixed table and sorts any data type into a small
 * port code. A declared type is created on its first request and then kept in a cache that one
 * mutex guards. Classification compares type addresses with the registered scalar types first and
 * then with the declared types, so classifying a type that is not a scalar can itself fill the
 * cache.
 */
#include "porttypes.h"

#include <array>
#include <mutex>

namespace brevix::glintwork
{

namespace
{
struct Declaration
{
  const char* parametric;
  Int count;
  DataKind base;
};
// The enum value is the row index, so the rows must stay in the order of DeclaredType: COL3_F64
// has value 4 and picks the fifth row, three FLOAT64 components.
constexpr std::array<Declaration, static_cast<size_t>(DeclaredType::COUNT)> DECLARATIONS{{
  {"brevix.parametrictype.col", 3, DataKind::FLOAT32},
  {"brevix.parametrictype.col", 4, DataKind::FLOAT32},
  {"brevix.parametrictype.vec", 2, DataKind::FLOAT32},
  {"brevix.parametrictype.vec", 3, DataKind::FLOAT32},
  {"brevix.parametrictype.col", 3, DataKind::FLOAT64},
  {"brevix.parametrictype.col", 4, DataKind::FLOAT64},
  {"brevix.parametrictype.vec", 2, DataKind::FLOAT64},
  {"brevix.parametrictype.vec", 3, DataKind::FLOAT64},
}};

Result<const DataType*> CreateDeclaredType(const Declaration& d)
{
  const DataType* base = GetDataType(d.base);
  if (!base)
    return Error(ErrorKind::UNREGISTERED_TYPE, d.base == DataKind::FLOAT32 ? "float32" : "float64", BREVIX_SOURCE_POS);
  Result<const ParametricType*> parametric = GetParametricType(Id(d.parametric));
  if (parametric.IsError())
    return parametric.GetError();
  return parametric.GetValue()->Instantiate(base, d.count);
}

struct Cache
{
  std::mutex mutex;
  std::array<const DataType*, static_cast<size_t>(DeclaredType::COUNT)> types{};
};
Cache& TheCache()
{
  static Cache cache;
  return cache;
}
}  // namespace

Result<const DataType*> GetDeclaredType(DeclaredType which)
{
  const auto index = static_cast<size_t>(which);
  if (index >= DECLARATIONS.size())
    return IllegalArgumentError(BREVIX_SOURCE_POS, "no such declared type");
  Cache& cache = TheCache();
  // The lock is held during creation too, so two threads cannot create the same entry. A failed
  // creation leaves the entry null, and the next request tries again.
  std::lock_guard<std::mutex> lock(cache.mutex);
  if (!cache.types[index])
  {
    Result<const DataType*> created = CreateDeclaredType(DECLARATIONS[index]);
    if (created.IsError())
      return created;
    cache.types[index] = created.GetValue();
  }
  return cache.types[index];
}

Result<Data> MakeColor3Data(const Vec3& color)
{
  Result<const DataType*> type = GetDeclaredType(DeclaredType::COL3_F64);
  if (!type)
    return type.GetError();
  return Data::MakeVector(type.GetValue(), Vec4{{color[0], color[1], color[2], 0}});
}

PortDataTypeCode ClassifyDataType(const DataType* type)
{
  // Null has to leave here: GetDataType can return null for an unregistered kind, and a null type
  // would then match it and count as INTEGER.
  if (!type)
    return PortDataTypeCode::OTHER;
  for (DataKind k : {DataKind::INT32, DataKind::INT64, DataKind::UINT32, DataKind::UINT64})
    if (type == GetDataType(k))
      return PortDataTypeCode::INTEGER;
  for (DataKind k : {DataKind::FLOAT32, DataKind::FLOAT64})
    if (type == GetDataType(k))
      return PortDataTypeCode::FLOAT;
  auto is = [type](DeclaredType which) {
    Result<const DataType*> t = GetDeclaredType(which);
    // A declared type that cannot be created counts as no match, so the caller gets OTHER instead
    // of an error.
    return t.IsSuccess() && t.GetValue() == type;
  };
  if (is(DeclaredType::VEC2_F32) || is(DeclaredType::VEC2_F64))
    return PortDataTypeCode::VECTOR2;
  if (is(DeclaredType::VEC3_F32) || is(DeclaredType::VEC3_F64))
    return PortDataTypeCode::VECTOR3;
  if (is(DeclaredType::COL3_F32) || is(DeclaredType::COL4_F32) || is(DeclaredType::COL3_F64) ||
      is(DeclaredType::COL4_F64))
    return PortDataTypeCode::COLOR;
  return PortDataTypeCode::OTHER;
}

UInt32 ClassifyPortTypePair(const Result<const DataType*>& first, const Result<const DataType*>& second)
{
  if (first.IsError() || second.IsError())
    return 255;
  // FLOAT with COLOR gives 2 + 65536 * 5 = 327682. Codes end at 5, so no valid pair equals 255.
  return static_cast<UInt32>(ClassifyDataType(first.GetValue())) +
         65536u * static_cast<UInt32>(ClassifyDataType(second.GetValue()));
}

}  // namespace brevix::glintwork
