#pragma once
// The check of a node's data buffer before a material compile hands its data id to the
// evaluators: noise nodes need their parameters and tables inside the buffer, gradient and
// Fresnel nodes their knots (and a gradient shader its noise tables). A buffer that fails reads
// as no data.

#include <orvellcommon/base/Types.h>

namespace Orvell
{
class DataBuffer;

// Null when the data buffer suits a node of this type (or the type reads no such data);
// otherwise what is wrong with it.
const char* nodeDataFault(u32 nodeType, const DataBuffer* buffer);
}  // namespace Orvell
