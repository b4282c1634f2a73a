# Turns the clear-sky coefficient tables (one value a line) into a C++ source of float arrays.
# Usage: cmake -DDIR=<table folder> -DOUT=<generated .cpp> -P GenerateSkyData.cmake
# Each table must hold exactly its expected count of values; anything else stops the build.

include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/WriteIfChanged.cmake)

set(tables datasetRGB1 datasetRGB2 datasetRGB3 datasetRGBRad1 datasetRGBRad2 datasetRGBRad3)
set(counts 1080 1080 1080 120 120 120)

set(text "// Generated from orvell/light/data/sky-rgb by GenerateSkyData.cmake; do not edit.\n")
string(APPEND text "// The tables are published under the 3-clause BSD licence: see orvell/light/data/sky-rgb/LICENSE.txt.\n")
string(APPEND text "#include <orvell/light/SkyModelData.h>\n\nnamespace Orvell\n{\n")

foreach(i RANGE 5)
  list(GET tables ${i} name)
  list(GET counts ${i} expected)
  file(STRINGS ${DIR}/${name}.txt values)
  list(LENGTH values n)
  if(NOT n EQUAL expected)
    message(FATAL_ERROR "${name}.txt holds ${n} values, ${expected} expected")
  endif()
  foreach(v IN LISTS values)
    if(NOT v MATCHES "^[ ]*[-+]?[0-9]+(\\.[0-9]*)?([eE][-+]?[0-9]+)?[ ]*$")
      message(FATAL_ERROR "${name}.txt: '${v}' is not a number")
    endif()
  endforeach()
  set(literals "")
  foreach(v IN LISTS values)
    string(STRIP "${v}" v)
    if(NOT v MATCHES "[.eE]")
      set(v "${v}.0")
    endif()
    list(APPEND literals "${v}f")
  endforeach()
  string(REPLACE ";" ",\n    " body "${literals}")
  string(APPEND text "const float ${name}[${expected}] = {\n    ${body}};\n\n")
endforeach()
string(APPEND text "}  // namespace Orvell\n")

lumetra_write_if_changed(${OUT} "${text}")
