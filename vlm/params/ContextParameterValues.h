// Reading a context parameter's current value by its type code, for the parameter listing and
// the context information query.
#pragma once

#include <cstdint>
#include <string>

#include "PropertyTypes.h"
#include "params/ContextParameterTable.h"

namespace vlm {

// Byte size of the current value of the context's parameter 'key': a text's length plus one, the
// fixed size of the other types.
std::uint64_t ContextParameterValueSize(Node* context, std::uint32_t key, ParameterTypeCode type);

// Writes the current value, read with the type of the code (texts with their zero byte).
void WriteContextParameterValue(unsigned char* data, Node* context, std::uint32_t key, ParameterTypeCode type);

// Writes a text and its zero byte.
void WriteText(unsigned char* data, const std::string& text);

}  // namespace vlm
