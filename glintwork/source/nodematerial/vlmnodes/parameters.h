// Reading recorded input parameters as plain values: a constant of a fitting type gives its
// value, anything else (no value, a connection, a node handle, another type) the fallback.
#pragma once

#include "nodematerial/vlmgraphnode.h"

namespace brevix::glintwork
{

inline Id IdParameter(const InputParameter& p)
{
  if (p.kind != InputParameter::Kind::CONSTANT)
    return Id();
  Result<Id> id = p.value.Get<Id>();
  return id ? id.GetValue() : Id();
}

// Floats and integers of any width.
inline Float64 NumberParameter(const InputParameter& p, Float64 fallback = 0)
{
  if (p.kind != InputParameter::Kind::CONSTANT)
    return fallback;
  if (auto f = p.value.Get<Float64>())
    return f.GetValue();
  if (auto f = p.value.Get<Float32>())
    return f.GetValue();
  if (auto i = p.value.Get<Int32>())
    return i.GetValue();
  if (auto i = p.value.Get<Int64>())
    return static_cast<Float64>(i.GetValue());
  return fallback;
}

inline Int64 IntParameter(const InputParameter& p, Int64 fallback)
{
  if (p.kind != InputParameter::Kind::CONSTANT)
    return fallback;
  if (auto i = p.value.Get<Int64>())
    return i.GetValue();
  if (auto i = p.value.Get<Int32>())
    return i.GetValue();
  return fallback;
}

inline bool BoolParameter(const InputParameter& p)
{
  if (p.kind != InputParameter::Kind::CONSTANT)
    return false;
  Result<Bool> b = p.value.Get<Bool>();
  return b && b.GetValue();
}

}  // namespace brevix::glintwork
