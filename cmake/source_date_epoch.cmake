# The one moment every package takes its file times from, so that the same
# sources give the same package bytes: SOURCE_DATE_EPOCH when the builder
# sets it (the variable reproducible builds agree on), else the time of the
# last commit of the source tree, else, in a tree without git history (an
# unpacked source archive), midnight UTC of the date of the newest release
# in CHANGELOG.md. The moment is put into the environment as
# SOURCE_DATE_EPOCH: CPack's archive writer then gives every member that
# time (also its access and change times), and writes no time into the
# gzip headers and the ar members of the .deb.
#
# One of CPack's install scripts, which run before the project's install
# rules: strip, run by those rules, writes the moment into the PE header
# of the dorvaxel.exe it strips, in place of the time of the packaging.
# Each packaging reads the commit of the moment rather than one cached when
# the build folder was made. Also runs alone:
#   cmake -DCPACK_DORVAXEL_SOURCE_DIR=<source> [-DCPACK_DORVAXEL_GIT=git]
#         -P source_date_epoch.cmake
if(NOT CPACK_DORVAXEL_SOURCE_DIR)
  message(FATAL_ERROR "source_date_epoch.cmake: CPACK_DORVAXEL_SOURCE_DIR is not set")
endif()
set(source_dir ${CPACK_DORVAXEL_SOURCE_DIR})

set(epoch "")
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  # CPack would quietly use the file times for anything but a plain number.
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH is \"${epoch}\", not a number of "
      "seconds since 1970-01-01 00:00:00 UTC")
  endif()
  # Set by this script for an earlier package of the same cpack run.
  if(DEFINED ENV{DORVAXEL_SOURCE_DATE_ORIGIN})
    set(origin "$ENV{DORVAXEL_SOURCE_DATE_ORIGIN}")
  else()
    set(origin "SOURCE_DATE_EPOCH")
  endif()
endif()

if(epoch STREQUAL "" AND CPACK_DORVAXEL_GIT)
  # Only the history of this source tree: one unpacked inside the work tree
  # of another project must not take that project's last commit.
  execute_process(
    COMMAND ${CPACK_DORVAXEL_GIT} -C ${source_dir} rev-parse --show-toplevel
    OUTPUT_VARIABLE top OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE result ERROR_QUIET)
  if(result EQUAL 0)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${source_dir}" real_source_dir)
  endif()
  if(result EQUAL 0 AND top STREQUAL real_source_dir)
    execute_process(
      COMMAND ${CPACK_DORVAXEL_GIT} -C ${source_dir} log -1 --format=%ct
      OUTPUT_VARIABLE commit_time OUTPUT_STRIP_TRAILING_WHITESPACE
      RESULT_VARIABLE result ERROR_QUIET)
    if(result EQUAL 0 AND commit_time MATCHES "^[0-9]+$")
      set(epoch ${commit_time})
      set(origin "the last commit")
    endif()
  endif()
endif()

if(epoch STREQUAL "")
  include(${CMAKE_CURRENT_LIST_DIR}/days_from_civil.cmake)
  file(STRINGS ${source_dir}/CHANGELOG.md releases
    REGEX "^## [0-9][0-9.]* \\([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]\\)$"
    LIMIT_COUNT 1)
  if(NOT releases MATCHES "\\(([0-9]+)-([0-9]+)-([0-9]+)\\)$")
    message(FATAL_ERROR "${source_dir}: no git history and no release "
      "(## VERSION (YYYY-MM-DD)) in CHANGELOG.md to take the package time "
      "from; set SOURCE_DATE_EPOCH")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(month ${CMAKE_MATCH_2})
  set(day ${CMAKE_MATCH_3})
  # Leading zeros would be read as octal.
  string(REGEX REPLACE "^0" "" month "${month}")
  string(REGEX REPLACE "^0" "" day "${day}")
  days_from_civil(${year} ${month} ${day} days)
  math(EXPR epoch "${days} * 86400")
  set(origin "the newest release in CHANGELOG.md")
endif()

set(ENV{SOURCE_DATE_EPOCH} ${epoch})
set(ENV{DORVAXEL_SOURCE_DATE_ORIGIN} "${origin}")
message(STATUS "Package file times: ${epoch} seconds after 1970, from ${origin}")
