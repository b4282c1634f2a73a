# Generates trace/ConstantNames.inc: one {name, value} entry for every numeric VLM_* constant of
# the public header, so that the tracer prints exactly the names the header declares.
set(_vlm_header ${VLM_PUBLIC_INCLUDE_DIR}/Vlm/VelkorLumetra.h)
file(STRINGS ${_vlm_header} _vlm_define_lines
     REGEX "^#define VLM_[A-Z0-9_]+[ \t]+[-+()0-9A-Fa-fxXuUlL<> \t]+([ \t]*/\\*.*)?$")
set(_vlm_entries "")
foreach(_line IN LISTS _vlm_define_lines)
  string(REGEX REPLACE "^#define (VLM_[A-Z0-9_]+)[ \t].*$" "\\1" _name "${_line}")
  string(APPEND _vlm_entries "    {\"${_name}\", static_cast<long long>(${_name})},\n")
endforeach()
set(VLM_TRACE_GENERATED_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${VLM_TRACE_GENERATED_DIR}/trace/ConstantNames.inc CONTENT "${_vlm_entries}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_vlm_header})
