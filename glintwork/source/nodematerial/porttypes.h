// Kinds of the values graph ports carry, for choosing the conversion between two connected ports,
// and the vector and colour types the module creates on first use.
#pragma once

#include <hostsim/core.h>

namespace brevix::glintwork
{

enum class PortDataTypeCode : UInt32
{
  OTHER = 0,
  INTEGER = 1,
  FLOAT = 2,
  VECTOR2 = 3,
  VECTOR3 = 4,
  COLOR = 5,
};

// The eight vector and colour types: created the first time they are asked for, then kept.
enum class DeclaredType : Int32
{
  COL3_F32,
  COL4_F32,
  VEC2_F32,
  VEC3_F32,
  COL3_F64,
  COL4_F64,
  VEC2_F64,
  VEC3_F64,
  COUNT,
};
Result<const DataType*> GetDeclaredType(DeclaredType which);
// A colour value of three 64-bit floats (COL3_F64).
Result<Data> MakeColor3Data(const Vec3& color);

PortDataTypeCode ClassifyDataType(const DataType* type);

// The pair code of two ports from their data types as read from the graph: the first port's code
// in bits 0-7, the second's in bits 16-23; 255 when either type could not be read. A port read
// without a type (null) counts as code 0.
UInt32 ClassifyPortTypePair(const Result<const DataType*>& first, const Result<const DataType*>& second);

}  // namespace brevix::glintwork
