# Compresses a file as Debian wants its documentation: gzip -9n, best
# compression and no name or time stamp in the header, so that the same
# input gives the same bytes. Run at build time:
#   cmake -DINPUT=dorvaxel.1 -DOUTPUT=dorvaxel.1.gz -DGZIP=/bin/gzip -P gzip_file.cmake
foreach(variable INPUT OUTPUT GZIP)
  if(NOT ${variable})
    message(FATAL_ERROR "gzip_file.cmake: ${variable} is not set")
  endif()
endforeach()

execute_process(COMMAND ${GZIP} -9n -c ${INPUT}
  OUTPUT_FILE ${OUTPUT}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(REMOVE ${OUTPUT})
  message(FATAL_ERROR "${GZIP} -9n ${INPUT} failed (${result})")
endif()
