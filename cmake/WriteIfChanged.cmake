# Writes a generated file only when its text changes, so that a re-run of the generator does not
# rebuild what depends on it. For generator scripts run with cmake -P.
function(lumetra_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()
