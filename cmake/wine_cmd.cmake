# Runs a batch file in Wine's command prompt, for the scripts that test
# what the documents show on Windows. Reads WINE and WINE_PREFIX.
#
#   run_batch_in_wine(folder batch done result output): runs `batch` in
#   `folder` with `cmd /c`. Wine now and then fails to start cmd on a
#   loaded machine; then nothing ran, which the batch file's own file
#   `done` (in `folder`) being missing shows, and it is tried once more.
#   `result` gets the last try's exit code, `output` Wine's own output.
function(run_batch_in_wine folder batch done result output)
  foreach(attempt 1 2)
    file(REMOVE ${folder}/${done})
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${WINE_PREFIX} WINEDEBUG=-all
        ${WINE} cmd /c ${batch}
      WORKING_DIRECTORY ${folder}
      RESULT_VARIABLE exit_code
      OUTPUT_VARIABLE wine_output
      ERROR_VARIABLE wine_output)
    if(EXISTS ${folder}/${done})
      break()
    endif()
  endforeach()
  set(${result} "${exit_code}" PARENT_SCOPE)
  set(${output} "${wine_output}" PARENT_SCOPE)
endfunction()
