# lumetra_add_test(<name> SOURCES <files...> [LIBS <targets...>] [LABELS <labels...>]
#                   [LSAN_OPTIONS <options>] [ENVIRONMENT <NAME=VALUE>...] [FIXTURES <fixtures...>]
#                   [ONE_PROCESS] [PER_TEST] [SANITIZE_SKIP <Suite.Test>...] [RESOURCE_LOCK <name>])
# ENVIRONMENT sets variables for the executable's tests alone (e.g. a device list of the OpenCL
# runtime), never for the rest of the run. FIXTURES: CTest fixtures the executable's tests require
# (FIXTURES_REQUIRED; e.g. a test that fills a kernel cache the tests then read). ONE_PROCESS: with LUMETRA_TEST_PER_SUITE, the whole
# executable is one CTest test, for suites that build the same large kernel programs (in one process
# they are built once; suites started side by side would each build them). Without it, the suites of
# an executable with the OpenCL test set-up still run one after the other (a resource lock), so that
# each finds the programs of the ones before in the tree's kernel cache.
# RESOURCE_LOCK: a CTest resource lock the executable's tests hold, so that they run one after the
# other with every other test that names it (e.g. programs that fill one kernel cache).
# PER_TEST: each test is a CTest test of its own also with LUMETRA_TEST_PER_SUITE (the test of this
# registration itself, so that every tree runs both kinds of entry).
# SANITIZE_SKIP: tests the lean sanitizer tree (LUMETRA_SANITIZE_LEAN) does not run, for tests that
# only repeat the code paths of their suite's others with many more samples (they still run in
# every other tree).
# In a sanitizer build (LUMETRA_SANITIZE or LUMETRA_SANITIZE_LEAN) the tests run with LUMETRA_SANITIZER_ENVIRONMENT (below);
# LSAN_OPTIONS adds leak-checker options for one executable's tests. In a
# thread-sanitizer build (LUMETRA_TSAN) the reports that tools/tsan-suppressions.txt names are skipped.
# Builds one GoogleTest executable and registers its tests with CTest.
# Executables with the label "concurrency" also join the target `concurrency_tests`, which the
# thread-sanitizer run of tools/test.sh builds (then it runs `ctest -L concurrency`); those with the
# label "sanitize" (the CPU path's renders and the tests of what deletions free) join
# `sanitize_tests`, which its run of the address and undefined-behaviour sanitizers builds (then
# `ctest -L sanitize`).
# The OpenCL test set-up cmx/tests/ClTestEnvironment.cpp may stand among the sources: it is compiled
# once per build tree (object library `lumetra_cl_test_environment`) and linked into each such test.
# Without a compiler cache (as in CI) every test shares one precompiled GoogleTest header
# (LUMETRA_TEST_PCH); with one, the default is off, since a compiler cache does not store
# compilations that use a precompiled header unless configured for it.
# LUMETRA_SANITIZER_ENVIRONMENT: the variables every test of a sanitizer build (LUMETRA_SANITIZE or _LEAN)
# runs with; tests registered with add_test alone add them to their ENVIRONMENT. The leak checker
# skips what tools/lsan-suppressions.txt names. The OpenCL runtime's compiler, when it builds
# kernels on a thread, gives that thread an alternate signal stack of its own from the heap in place
# of the address sanitizer's; the sanitizer unmaps whatever alternate stack a thread has when the
# thread ends, and on that heap block it aborts ("unable to unmap"). With use_sigaltstack=0 it
# installs and unmaps none (a stack overflow then ends a test with a plain SIGSEGV, no report).
# Programs that load and unload the engine plug-in, which loads the OpenCL loader, keep the whole
# stack of each allocation (lumetra_full_malloc_stacks(), or FULL_MALLOC_STACKS of lumetra_add_test):
# the loader is built without frame pointers, and only the whole stack shows our call into it, by
# which tools/lsan-suppressions.txt finds the loader's own leak once the loader is gone. It slows
# allocation severalfold, so the other tests keep the fast stacks.
set(LUMETRA_SANITIZER_ENVIRONMENT "")
set(lumetra_asan_options "ASAN_OPTIONS=use_sigaltstack=0")
set(lumetra_asan_full_stacks "ASAN_OPTIONS=use_sigaltstack=0:fast_unwind_on_malloc=0")
set(lumetra_lsan_options "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tools/lsan-suppressions.txt")
if(LUMETRA_SANITIZE OR LUMETRA_SANITIZE_LEAN)
  set(LUMETRA_SANITIZER_ENVIRONMENT "${lumetra_asan_options}" "${lumetra_lsan_options}")
endif()

# The tests of the calling directory that follow keep whole allocation stacks (see above).
macro(lumetra_full_malloc_stacks)
  set(lumetra_asan_options "${lumetra_asan_full_stacks}")
  if(LUMETRA_SANITIZE OR LUMETRA_SANITIZE_LEAN)
    set(LUMETRA_SANITIZER_ENVIRONMENT "${lumetra_asan_options}" "${lumetra_lsan_options}")
  endif()
endmacro()

if(LUMETRA_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
  if(CMAKE_CXX_COMPILER_LAUNCHER)
    set(lumetra_test_pch_default OFF)
  else()
    set(lumetra_test_pch_default ON)
  endif()
  option(LUMETRA_TEST_PCH "Precompile the GoogleTest header once for every test" ${lumetra_test_pch_default})
  option(LUMETRA_TEST_PER_SUITE
    "One CTest test per test suite, its tests in one process, instead of one per test" OFF)
endif()

# Compile settings every test source shares (the tests, their OpenCL set-up and the precompiled
# header must agree on them): in the CI build type the tests' own code unoptimised, -O0 (the work of
# their programs is in the engine's code and the OpenCL runtime; test sources are mostly templates of
# the test framework, whose optimisation cost more than the tests' run), and with the precompiled
# header position-independent code as in an executable.
function(lumetra_test_compile_settings target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:CI>:-O0>)
  if(LUMETRA_SANITIZE_LEAN)
    # The undefined-behaviour checks are meant for the code under test; in the tests' own code
    # they would double the compile time of the tree's test programs (the address checks stay).
    target_compile_options(${target} PRIVATE -fno-sanitize=undefined)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest)
  if(LUMETRA_TEST_PCH)
    set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
    target_compile_options(${target} PRIVATE -fPIE)
    if(NOT TARGET lumetra_test_pch)
      set(source ${CMAKE_BINARY_DIR}/lumetra_test_pch.cpp)
      file(CONFIGURE OUTPUT ${source} CONTENT "// The precompiled GoogleTest header of the tests.\n")
      add_library(lumetra_test_pch OBJECT ${source})
      lumetra_test_compile_settings(lumetra_test_pch)
      target_precompile_headers(lumetra_test_pch PRIVATE <gtest/gtest.h>)
    endif()
    if(NOT target STREQUAL "lumetra_test_pch")
      target_precompile_headers(${target} REUSE_FROM lumetra_test_pch)
    endif()
  endif()
endfunction()

# Registers a test that runs a program (COMMAND, generator expressions allowed) and passes when it
# ends with exit status EXIT and its output matches MATCH (and not NO_MATCH, if given). CTest's own
# PASS_REGULAR_EXPRESSION ignores the exit status, so a program that prints the expected lines and
# then crashes, or whose sanitizer reports leaks at exit, would pass. ENVIRONMENT: variables of the
# test; a sanitizer build adds LUMETRA_SANITIZER_ENVIRONMENT. LABELS: the test's labels.
function(lumetra_add_command_test name)
  cmake_parse_arguments(T "" "EXIT;MATCH;NO_MATCH" "COMMAND;ENVIRONMENT;LABELS" ${ARGN})
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DEXIT=${T_EXIT} "-DMATCH=${T_MATCH}" "-DNO_MATCH=${T_NO_MATCH}"
            -P ${PROJECT_SOURCE_DIR}/cmake/RunCommandTest.cmake -- ${T_COMMAND})
  set(variables ${T_ENVIRONMENT} ${LUMETRA_SANITIZER_ENVIRONMENT})
  if(variables)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${variables}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# In a sanitizer build, gives every test of the calling directory that does not set the sanitizer
# options itself LUMETRA_SANITIZER_ENVIRONMENT (tests made with add_test alone); called at the end
# of a directory's list file, as tests can be changed only from their own directory.
function(lumetra_sanitize_directory_tests)
  if(NOT LUMETRA_SANITIZER_ENVIRONMENT)
    return()
  endif()
  get_property(tests DIRECTORY PROPERTY TESTS)
  foreach(test IN LISTS tests)
    get_test_property(${test} ENVIRONMENT variables)
    if(NOT variables MATCHES "ASAN_OPTIONS=")
      set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT ${LUMETRA_SANITIZER_ENVIRONMENT})
    endif()
  endforeach()
endfunction()

# Appends " <property> [==[<value>]==]" to the variable `out` when the value (a list or a single
# value) is not empty: a property of set_tests_properties in a file CTest reads, the list whole.
function(lumetra_append_list_property out property value)
  if(NOT "${value}" STREQUAL "")
    set(${out} "${${out}} ${property} [==[${value}]==]" PARENT_SCOPE)
  endif()
endfunction()

function(lumetra_add_test name)
  if(NOT LUMETRA_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "ONE_PROCESS;FULL_MALLOC_STACKS;PER_TEST" "LSAN_OPTIONS;TIMEOUT;RESOURCE_LOCK"
    "SOURCES;LIBS;LABELS;ENVIRONMENT;FIXTURES;SANITIZE_SKIP" ${ARGN})
  # The tests left out here, as a negative GoogleTest filter (without its leading "-").
  set(skip "")
  if(LUMETRA_SANITIZE_LEAN AND T_SANITIZE_SKIP)
    string(JOIN ":" skip ${T_SANITIZE_SKIP})
  endif()
  # TIMEOUT: seconds a test (with LUMETRA_TEST_PER_SUITE, a suite; default 3600 there) may run.
  set(suite_timeout 3600)
  set(timeout_property "")
  if(T_TIMEOUT)
    set(suite_timeout ${T_TIMEOUT})
    set(timeout_property TIMEOUT ${T_TIMEOUT})
  endif()
  set(sources "")
  set(cl_environment OFF)
  foreach(source ${T_SOURCES})
    get_filename_component(path ${source} ABSOLUTE)
    if(path STREQUAL "${PROJECT_SOURCE_DIR}/cmx/tests/ClTestEnvironment.cpp")
      set(cl_environment ON)
    else()
      list(APPEND sources ${source})
    endif()
  endforeach()
  add_executable(${name} ${sources})
  # In a unity build all of a test's sources form one batch: they share the test framework's and
  # the engine's headers, and test executables are many enough to keep every core busy.
  set_target_properties(${name} PROPERTIES UNITY_BUILD_BATCH_SIZE 0)
  lumetra_test_compile_settings(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
  if(cl_environment)
    if(NOT TARGET lumetra_cl_test_environment)
      add_library(lumetra_cl_test_environment OBJECT ${PROJECT_SOURCE_DIR}/cmx/tests/ClTestEnvironment.cpp)
      lumetra_test_compile_settings(lumetra_cl_test_environment)
      target_include_directories(lumetra_cl_test_environment PUBLIC ${PROJECT_SOURCE_DIR}/cmx/tests)
      target_link_libraries(lumetra_cl_test_environment PUBLIC cmx)
      target_compile_definitions(lumetra_cl_test_environment PRIVATE
        LUMETRA_TEST_KERNEL_CACHE="${CMAKE_BINARY_DIR}/cmx-test-cache")
    endif()
    target_link_libraries(${name} PRIVATE lumetra_cl_test_environment)
  endif()
  # Several labels become one ("cmx-concurrency"): a list does not survive test discovery, and
  # `ctest -L` takes a regular expression, so each part still selects the tests.
  string(JOIN "-" label ${T_LABELS})
  set(variables ${T_ENVIRONMENT})
  if(LUMETRA_SANITIZE OR LUMETRA_SANITIZE_LEAN)
    set(lsan "${lumetra_lsan_options}")
    if(T_LSAN_OPTIONS)
      string(APPEND lsan ":${T_LSAN_OPTIONS}")
    endif()
    if(T_FULL_MALLOC_STACKS)
      list(APPEND variables "${lumetra_asan_full_stacks}" "${lsan}")
    else()
      list(APPEND variables "${lumetra_asan_options}" "${lsan}")
    endif()
  endif()
  set(modification "")
  if(LUMETRA_TSAN)
    # Appended to the caller's TSAN_OPTIONS (tools/test.sh sets them).
    set(modification "TSAN_OPTIONS=string_append::suppressions=${PROJECT_SOURCE_DIR}/tools/tsan-suppressions.txt")
  endif()
  if(LUMETRA_TEST_PER_SUITE AND NOT T_PER_TEST)
    # One CTest test per test suite, registered when CTest starts (cmake/LumetraSuiteTests.cmake).
    set(suite_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake)
    file(GENERATE OUTPUT ${suite_file} CONTENT
"set(exe [==[$<TARGET_FILE:${name}>]==])
set(workdir [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(label [==[${label}]==])
set(environment [==[${variables}]==])
set(environment_modification [==[${modification}]==])
set(fixtures [==[${T_FIXTURES}]==])
set(skip [==[${skip}]==])
set(timeout ${suite_timeout})
set(one_process ${T_ONE_PROCESS})
set(opencl ${cl_environment})
set(resource_lock [==[${T_RESOURCE_LOCK}]==])
include([==[${PROJECT_SOURCE_DIR}/cmake/LumetraSuiteTests.cmake]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${suite_file})
  else()
    # One CTest test per test, registered when CTest starts from the list the executable gives.
    # Only single values go through the discovery's PROPERTIES, which it passes on as separate
    # arguments: a list there (several variables, fixtures or locks) would lose all but its first
    # element to the property and give the others as property names. The list-valued properties
    # are set afterwards, from a file CTest reads after the discovered tests, on every test the
    # discovery listed.
    set(filter "")
    if(skip)
      set(filter TEST_FILTER "-${skip}")
    endif()
    gtest_discover_tests(${name} ${filter}
      WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      DISCOVERY_TIMEOUT 60
      TEST_LIST lumetra_${name}_tests
      PROPERTIES LABELS "${label}" ${timeout_property})
    set(properties "")
    lumetra_append_list_property(properties ENVIRONMENT "${variables}")
    lumetra_append_list_property(properties ENVIRONMENT_MODIFICATION "${modification}")
    lumetra_append_list_property(properties FIXTURES_REQUIRED "${T_FIXTURES}")
    lumetra_append_list_property(properties RESOURCE_LOCK "${T_RESOURCE_LOCK}")
    if(properties)
      set(properties_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_properties.cmake)
      file(GENERATE OUTPUT ${properties_file} CONTENT
"# The list-valued properties of the tests of ${name} (see lumetra_add_test).
if(lumetra_${name}_tests)
  set_tests_properties(\${lumetra_${name}_tests} PROPERTIES${properties})
endif()
")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${properties_file})
    endif()
  endif()
  foreach(group concurrency sanitize)
    if(group IN_LIST T_LABELS)
      if(NOT TARGET ${group}_tests)
        add_custom_target(${group}_tests)
      endif()
      add_dependencies(${group}_tests ${name})
    endif()
  endforeach()
endfunction()
