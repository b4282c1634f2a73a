# Runs the Cornell box program at a small size and checks what it produced:
#   cmake -DPROGRAM=... -DCHECKER=... -DOUTPUT=... -DSIZE=... -DITERATIONS=... [-DEXPECT="a;b"]
#         [-DCHECK_IMAGE=ON] [-DDEVICE=cpu|opencl] [-DACCELERATION=...] -P RunCornellBox.cmake
# The program must render every iteration and write an image holding only finite values; with
# CHECK_IMAGE the image must also pass the image checks. DEVICE picks the render path (the program
# must report that path), ACCELERATION the ray cast of the OpenCL path.
foreach(var PROGRAM CHECKER OUTPUT SIZE ITERATIONS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "RunCornellBox.cmake: ${var} is not set")
  endif()
endforeach()

set(options "")
if(DEFINED DEVICE)
  list(APPEND options --device "${DEVICE}")
endif()
if(DEFINED ACCELERATION)
  list(APPEND options --acceleration "${ACCELERATION}")
endif()

file(REMOVE "${OUTPUT}")
execute_process(
  COMMAND "${PROGRAM}" --size "${SIZE}" --iterations "${ITERATIONS}" --output "${OUTPUT}" ${options}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
message("${out}${err}")

if(DEFINED DEVICE)
  set(path_names_cpu "CPU")
  set(path_names_opencl "OpenCL")
  if(NOT out MATCHES "device: ${path_names_${DEVICE}} path on ")
    message(FATAL_ERROR "the program did not report rendering on the ${DEVICE} path (exit ${rc})")
  endif()
endif()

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
  if(CHECK_IMAGE)
    execute_process(COMMAND "${CHECKER}" "${OUTPUT}" ${EXPECT} RESULT_VARIABLE crc)
    if(NOT crc STREQUAL "0")
      message(FATAL_ERROR "the image checks failed")
    endif()
  endif()
else()
  message(FATAL_ERROR "the program failed with exit status ${rc}")
endif()
