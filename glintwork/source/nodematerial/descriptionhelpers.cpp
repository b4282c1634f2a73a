/*
 * Fills element settings for a static text or a check box and hands them to the description. Both
 * functions share NamedElement for the id, type, parent group and name, then add their own
 * attributes.
 */
#include "descriptionhelpers.h"

namespace brevix::glintwork
{

namespace
{
constexpr Int32 DESC_NAME = 1;

// An element of the given type named name in parentGroup.
Description::ElementSettings NamedElement(Int32 id, Int32 dataType, const String& name, Int32 parentGroup)
{
  Description::ElementSettings e;
  e.id = id;
  e.dataType = dataType;
  e.group = parentGroup;
  e.attributes.SetString(DESC_NAME, name);
  return e;
}
}  // namespace

bool AddStaticTextElement(Description* description, const Int32* singleId, Int32 id, const String& name, Int32 parentGroup,
                          Int32 flags)
{
  if (!description)
    return false;
  // A request for another element counts as success, so a caller can go through its whole list of
  // elements without treating the skipped ones as errors.
  if (singleId && *singleId != id)
    return true;
  Description::ElementSettings e = NamedElement(id, DTYPE_STATICTEXT, name, parentGroup);
  // Flags combine: 5 is 1 + 4 and sets 2400 and 2402. Bits 8 and 16 lead to the same attribute, so
  // 24 sets just 2403.
  constexpr std::pair<Int32, Int32> FLAG_ATTRIBUTES[] = {{1, 2400}, {2, 2401}, {4, 2402}, {8, 2403},
                                                         {16, 2403}, {32, 34}, {64, 30}};
  for (const auto& [bit, attribute] : FLAG_ATTRIBUTES)
    if (flags & bit)
      e.attributes.SetBool(attribute, true);
  return description->SetParameter(e);
}

bool AddBoolElement(Description* description, const Int32* singleId, Int32 id, const String& name, bool value,
                    Int32 parentGroup, Int32 intValue)
{
  if (!description)
    return false;
  if (singleId && *singleId != id)
    return true;
  Description::ElementSettings e = NamedElement(id, DTYPE_BOOL_ELEMENT, name, parentGroup);
  e.attributes.SetBool(16, value);
  e.attributes.SetInt32(10, intValue);
  return description->SetParameter(e);
}

}  // namespace brevix::glintwork
