# Sorting, sampling, sample patterns, the in-place hierarchy and its interfaces: sources of orvellcommon
# and their tests. Included from orvellcommon/CMakeLists.txt.
target_sources(orvellcommon PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/acc/AccBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acc/tree/AabbKernel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/acc/tree/InplaceBVH.cpp
  ${CMAKE_CURRENT_LIST_DIR}/randomnumber/RandomNumberCmj.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sampling/Distribution.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sort/RadixSort.cpp
)

lumetra_add_test(orvellcommon_prims_sort_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sort/tests/RadixSortTest.cpp
  LIBS orvellcommon
  LABELS orvellcommon)
lumetra_add_test(orvellcommon_prims_distribution_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/sampling/tests/DistributionTest.cpp
  LIBS orvellcommon
  LABELS orvellcommon)
lumetra_add_test(orvellcommon_prims_cmj_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/randomnumber/tests/RandomNumberCmjTest.cpp
  LIBS orvellcommon
  LABELS orvellcommon)
lumetra_add_test(orvellcommon_prims_split_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acc/tree/tests/InplaceBVHSplitTest.cpp
  LIBS orvellcommon
  LABELS orvellcommon)
lumetra_add_test(orvellcommon_acc_bvh_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/acc/tree/tests/InplaceBVHTest.cpp
  LIBS orvellcommon
  LABELS orvellcommon)
