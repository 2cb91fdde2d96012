# One version everywhere. The project version in CMakeLists.txt is the only
# place it is typed; the manual page, the exe's resource and the packages
# take it from there. Two texts name it on their own and are held to it
# here: the first line of the help screen, which is fixed text (scripts
# compare it byte for byte), and the top entry of CHANGELOG.md, the release
# notes of that version. The configured manual page is checked too, so a
# version typed into docs/dorvaxel.1.in is found. Run by ctest as
#   cmake -DEXE=... -DVERSION=... -DCHANGELOG=... -DMANUAL_PAGE=...
#         -P version_test.cmake
foreach(variable EXE VERSION CHANGELOG MANUAL_PAGE)
  if(NOT ${variable})
    message(FATAL_ERROR "version_test.cmake: ${variable} is not set")
  endif()
endforeach()

set(failures "")

execute_process(COMMAND ${EXE} -h
  RESULT_VARIABLE result OUTPUT_VARIABLE help)
if(NOT result EQUAL 0 OR NOT help MATCHES "^DORVAXEL ([^ ]+) for ")
  message(FATAL_ERROR "${EXE} -h gave no version line (${result}):\n${help}")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND failures "  the help screen names ${CMAKE_MATCH_1} "
    "(src/cli/help_screen.cpp and tests/data/help.stdout)\n")
endif()

file(STRINGS ${CHANGELOG} releases REGEX "^## ")
list(GET releases 0 latest)
if(NOT latest MATCHES "^## ([^ ]+) \\(")
  message(FATAL_ERROR "${CHANGELOG}: the top entry \"${latest}\" names no version")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND failures "  the top entry of CHANGELOG.md is ${CMAKE_MATCH_1}\n")
endif()

file(STRINGS ${MANUAL_PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"dorvaxel ([^\"]+)\"")
  string(APPEND failures "  the manual page's .TH line names no version: ${title}\n")
elseif(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND failures "  the manual page names ${CMAKE_MATCH_1}\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The project version is ${VERSION} (CMakeLists.txt), but\n"
    "${failures}")
endif()
message(STATUS "Version ${VERSION} in the help screen, CHANGELOG.md and the manual page")
