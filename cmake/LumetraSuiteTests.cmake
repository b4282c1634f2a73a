# Read by CTest for one test executable (see lumetra_add_test): lists the executable's tests and
# registers one CTest test per test suite, named <executable>:<suite>, which runs every test of
# the suite in one process, or with one_process a single test <executable> running them all.
# Input variables: exe, workdir, label, environment (NAME=VALUE or empty), environment_modification
# (NAME=op:value or empty), fixtures (CTest fixtures required, or empty), skip (tests left out,
# "Suite.Test:Suite.Test", or empty), timeout (seconds per suite),
# one_process (TRUE or FALSE),
# opencl (ON when the executable links the OpenCL test set-up), resource_lock (a CTest resource
# lock every suite holds, or empty).
execute_process(COMMAND "${exe}" --gtest_list_tests
  OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
get_filename_component(exe_name "${exe}" NAME)
if(NOT status EQUAL 0)
  # Registered so that the run reports it: the executable does not start or list its tests.
  add_test("${exe_name}:listing" "${exe}" --gtest_list_tests)
  return()
endif()
function(lumetra_suite_test_properties test_name)
  # A suite runs many tests one after the other: it gets the time of many (CTest's --timeout
  # is meant for one test; the heaviest suite builds several large kernel programs).
  set_tests_properties("${test_name}" PROPERTIES WORKING_DIRECTORY "${workdir}" LABELS "${label}"
    TIMEOUT ${timeout})
  if(environment)
    set_tests_properties("${test_name}" PROPERTIES ENVIRONMENT "${environment}")
  endif()
  if(environment_modification)
    set_tests_properties("${test_name}" PROPERTIES ENVIRONMENT_MODIFICATION "${environment_modification}")
  endif()
  if(fixtures)
    set_tests_properties("${test_name}" PROPERTIES FIXTURES_REQUIRED "${fixtures}")
  endif()
  set(locks "")
  if(opencl)
    # The suites of an OpenCL test executable run one after the other: a kernel program that one
    # suite built then comes from the tree's kernel cache to the next, instead of each suite
    # building it side by side with the others.
    list(APPEND locks "${exe_name}")
  endif()
  if(resource_lock)
    list(APPEND locks "${resource_lock}")
  endif()
  if(locks)
    set_tests_properties("${test_name}" PROPERTIES RESOURCE_LOCK "${locks}")
  endif()
endfunction()
if(one_process)
  if(skip)
    add_test("${exe_name}" "${exe}" "--gtest_filter=-${skip}" --gtest_also_run_disabled_tests)
  else()
    add_test("${exe_name}" "${exe}" --gtest_also_run_disabled_tests)
  endif()
  lumetra_suite_test_properties("${exe_name}")
  return()
endif()
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...");
  # test lines are indented.
  if(line MATCHES "^([^ #][^ ]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    set(test_name "${exe_name}:${suite}")
    set(filter "${suite}.*")
    if(skip)
      string(APPEND filter ":-${skip}")
    endif()
    add_test("${test_name}" "${exe}" "--gtest_filter=${filter}" --gtest_also_run_disabled_tests)
    lumetra_suite_test_properties("${test_name}")
  endif()
endforeach()
