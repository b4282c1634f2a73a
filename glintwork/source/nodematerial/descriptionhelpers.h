// Helpers that add user-interface elements to a description being built: a static text and a
// check box. A request for a single element builds only that element.
#pragma once

#include <hostsim/render.h>

namespace brevix::glintwork
{

constexpr Int32 DTYPE_STATICTEXT = 12;
constexpr Int32 DTYPE_BOOL_ELEMENT = 400006001;

// Flags: 1 -> 2400, 2 -> 2401, 4 -> 2402, 8 and 16 -> 2403, 32 -> 34, 64 -> 30 (captions).
bool AddStaticTextElement(Description* description, const Int32* singleId, Int32 id, const String& name, Int32 parentGroup,
                          Int32 flags);
bool AddBoolElement(Description* description, const Int32* singleId, Int32 id, const String& name, bool value,
                    Int32 parentGroup, Int32 intValue);

}  // namespace brevix::glintwork
