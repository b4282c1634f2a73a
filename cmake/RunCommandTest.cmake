# Runs a program and checks both how it ended and what it printed:
#   cmake -DEXIT=<status> -DMATCH=<regex> [-DNO_MATCH=<regex>] -P RunCommandTest.cmake -- <program> <arguments>...
# The test passes when the program ends with exit status EXIT and its output (standard output, then
# standard error) matches MATCH and not NO_MATCH. A program that prints what is expected and then
# crashes, or whose sanitizer reports at exit, fails.
foreach(var EXIT MATCH)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunCommandTest.cmake: ${var} is not set")
  endif()
endforeach()

set(command "")
set(collect OFF)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(collect)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(collect ON)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "RunCommandTest.cmake: no program after --")
endif()

execute_process(COMMAND ${command} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(text "${out}${err}")
message("${text}")
if(NOT rc STREQUAL "${EXIT}")
  message(FATAL_ERROR "the program ended with ${rc}, not ${EXIT}")
endif()
if(NOT text MATCHES "${MATCH}")
  message(FATAL_ERROR "the output does not match: ${MATCH}")
endif()
if(DEFINED NO_MATCH AND NOT NO_MATCH STREQUAL "" AND text MATCHES "${NO_MATCH}")
  message(FATAL_ERROR "the output matches what it must not: ${NO_MATCH}")
endif()
