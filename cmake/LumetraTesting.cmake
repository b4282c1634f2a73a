# lumetra_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                   [LSAN_OPTIONS <options>])
# In a sanitizer build (LUMETRA_SANITIZE) the leak checker skips what tools/lsan-suppressions.txt
# names (the OpenCL runtime's own leaks); LSAN_OPTIONS adds options for one executable's tests. In a
# thread-sanitizer build (LUMETRA_TSAN) the reports that tools/tsan-suppressions.txt names are skipped.
# Builds one GoogleTest executable and registers its tests with CTest.
# Executables with the label "concurrency" also join the target `concurrency_tests`, which the
# thread-sanitizer run of tools/test.sh builds (then it runs `ctest -L concurrency`).
if(LUMETRA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(lumetra_add_test name)
  if(NOT LUMETRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LSAN_OPTIONS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  # Several labels become one ("cmx-concurrency"): a list does not survive test discovery, and
  # `ctest -L` takes a regular expression, so each part still selects the tests.
  string(JOIN "-" label ${T_LABELS})
  set(environment "")
  if(LUMETRA_SANITIZE)
    set(lsan "suppressions=${PROJECT_SOURCE_DIR}/tools/lsan-suppressions.txt")
    if(T_LSAN_OPTIONS)
      string(APPEND lsan ":${T_LSAN_OPTIONS}")
    endif()
    set(environment ENVIRONMENT "LSAN_OPTIONS=${lsan}")
  endif()
  if(LUMETRA_TSAN)
    # Appended to the caller's TSAN_OPTIONS (tools/test.sh sets them).
    set(environment ENVIRONMENT_MODIFICATION
      "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tools/tsan-suppressions.txt")
  endif()
  gtest_discover_tests(${name}
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS "${label}" ${environment})
  if("concurrency" IN_LIST T_LABELS)
    if(NOT TARGET concurrency_tests)
      add_custom_target(concurrency_tests)
    endif()
    add_dependencies(concurrency_tests ${name})
  endif()
endfunction()
