# The Debian changelog made from CHANGELOG.md: a fixture of two releases
# (a leap day, a January date, continued items, ";" and "[") gives exactly
# the expected text, and a line that fits no form stops the conversion with
# its line number rather than being dropped. Run by ctest as
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P debian_changelog_test.cmake
set(converter ${SOURCE_DIR}/cmake/debian_changelog.cmake)
set(fixtures ${SOURCE_DIR}/tests/data/changelog)
file(MAKE_DIRECTORY ${WORK_DIR})

function(convert input output result_var error_var)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output}
      -DPACKAGE=dorvaxel "-DMAINTAINER=A Maintainer <someone@example.invalid>"
      -P ${converter}
    RESULT_VARIABLE result
    ERROR_VARIABLE error)
  set(${result_var} ${result} PARENT_SCOPE)
  set(${error_var} "${error}" PARENT_SCOPE)
endfunction()

convert(${fixtures}/CHANGELOG.md ${WORK_DIR}/changelog result error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "conversion failed (${result}):\n${error}")
endif()
file(READ ${WORK_DIR}/changelog actual)
file(READ ${fixtures}/changelog expected)
if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "expected:\n${expected}\ngot:\n${actual}")
endif()

# Each bad line is the fourth line of its input, after a good release head.
foreach(bad_line
    "A paragraph instead of an item."
    "   - an item indented by three spaces"
    "### A heading that is no release"
    "## 1.02 (2026-13-01)")
  file(WRITE ${WORK_DIR}/bad.md "## 1.01 (2026-12-13)\n\n- a good item\n${bad_line}\n")
  convert(${WORK_DIR}/bad.md ${WORK_DIR}/bad_changelog result error)
  if(result EQUAL 0)
    message(FATAL_ERROR "\"${bad_line}\" was accepted")
  endif()
  if(NOT error MATCHES "CHANGELOG.md:4: ")
    message(FATAL_ERROR "\"${bad_line}\" failed without naming its line:\n${error}")
  endif()
endforeach()
message(STATUS "Debian changelog conversion checked")
