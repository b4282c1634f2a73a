# Runs the Cornell box program at a small size and checks what it produced:
#   cmake -DPROGRAM=... -DCHECKER=... -DOUTPUT=... -DSIZE=... -DITERATIONS=... [-DEXPECT="a;b"] -P RunCornellBox.cmake
# A rendered image must hold only finite values and pass the image checks. An engine that refuses
# to render must have said so cleanly: the program's own exit status for it (3), the status by name
# and no image left behind.
foreach(var PROGRAM CHECKER OUTPUT SIZE ITERATIONS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunCornellBox.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${PROGRAM}" --size "${SIZE}" --iterations "${ITERATIONS}" --output "${OUTPUT}"
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")

if(NOT out MATCHES "scene: Cornell box, 6 shapes, ${SIZE} pixels, ${ITERATIONS} iterations")
  message(FATAL_ERROR "the program did not build the scene (exit ${rc})")
endif()

if(rc STREQUAL "0")
  if(NOT out MATCHES "non-finite values: 0\n" OR NOT out MATCHES "saved ")
    message(FATAL_ERROR "the program succeeded without a clean image report")
  endif()
  if(NOT out MATCHES "iteration ${ITERATIONS}/${ITERATIONS}: ")
    message(FATAL_ERROR "no progress line for the last iteration")
  endif()
  if(NOT EXISTS "${OUTPUT}")
    message(FATAL_ERROR "the program reported success but wrote no ${OUTPUT}")
  endif()
  execute_process(COMMAND "${CHECKER}" "${OUTPUT}" ${EXPECT} RESULT_VARIABLE crc)
  if(NOT crc STREQUAL "0")
    message(FATAL_ERROR "the image checks failed")
  endif()
elseif(rc STREQUAL "3")
  if(NOT err MATCHES "render failed: VLM_ERROR_[A-Z_]+ \\(-[0-9]+\\)")
    message(FATAL_ERROR "the engine's refusal was not reported by name")
  endif()
  if(EXISTS "${OUTPUT}")
    message(FATAL_ERROR "an image was written although the render failed")
  endif()
  message("NOTE: the engine refused to render, as reported above; the image was not checked")
else()
  message(FATAL_ERROR "the program failed with exit status ${rc}")
endif()
