// The context-parameter setters by key. They are internal: the by-name setters call them once
// the name is turned into a key. Each checks the context handle, refuses the read-only keys,
// writes the value (which tells the scene graph's listeners) and turns every failure into a
// status: a key the context does not hold gives VLM_ERROR_INVALID_PARAMETER, a key of another
// value type VLM_ERROR_INVALID_PARAMETER_TYPE (neither traced nor recorded as last error); a
// failure of the checks or of every listener is traced under the setter's own name and returns
// its code. Nothing else leaves them.
#pragma once

#include <Vlm/VelkorLumetra.h>

namespace vlm {

vlm_int vlmContextSetParameterByKey1f(vlm_context context, vlm_uint key, vlm_float x);
vlm_int vlmContextSetParameterByKey1u(vlm_context context, vlm_uint key, vlm_uint x);
// Stores (x, y, z, 0).
vlm_int vlmContextSetParameterByKey3f(vlm_context context, vlm_uint key, vlm_float x, vlm_float y, vlm_float z);
vlm_int vlmContextSetParameterByKey4f(vlm_context context, vlm_uint key, vlm_float x, vlm_float y, vlm_float z,
                                      vlm_float w);
// Stores a copy of the text; a null text gives VLM_ERROR_INVALID_PARAMETER.
vlm_int vlmContextSetParameterByKeyString(vlm_context context, vlm_uint key, const vlm_char* value);

}  // namespace vlm
