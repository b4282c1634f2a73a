#pragma once
// Render-context parameters, shared by the setters and readers by name.

#include <orvellcommon/base/Types.h>
#include <orvellcommon/math/Math.h>

namespace Orvell
{
class ApiImpl;
class RenderContextNode;
struct ParameterTables;

namespace detail
{
// set4f / set1f on a render context (name already lower-cased).
void setContext4f(ApiImpl* impl, RenderContextNode* context, const char* name, const float4& v);
// set1u on a render context (name already lower-cased).
void setContext1u(ApiImpl* impl, RenderContextNode* context, const char* name, u32 value);
// get4f on a render context: the count of values written to values (room for four).
s32 getContext4f(const ParameterTables& tables, RenderContextNode* context, const char* name, float* values);
// get1u on a render context (name compared as given).
u32 getContext1u(const ParameterTables& tables, RenderContextNode* context, const char* name);
// setString on a render context (name compared as given).
void setContextString(ApiImpl* impl, RenderContextNode* context, const char* name, const char* text);
}  // namespace detail
}  // namespace Orvell
