# Turns CHANGELOG.md into the changelog of the Debian package, in the form
# Debian's tools parse (gzip_file.cmake then compresses it). Run at build
# time:
#   cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DPACKAGE=dorvaxel
#         "-DMAINTAINER=Name <address>" -P debian_changelog.cmake
# A line of a release that is neither an item, its continuation nor blank
# stops the build, so nothing written in CHANGELOG.md is silently lost.
foreach(variable INPUT OUTPUT PACKAGE MAINTAINER)
  if(NOT ${variable})
    message(FATAL_ERROR "debian_changelog.cmake: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/days_from_civil.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/next_line.cmake)

set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
set(day_names Thu Fri Sat Sun Mon Tue Wed)

# "2026-12-13" -> "Sun, 13 Dec 2026 00:00:00 +0000". The day of the week
# comes from the day count since 1970-01-01, a Thursday.
function(rfc2822_date iso_date out_var)
  if(NOT iso_date MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
    message(FATAL_ERROR
      "CHANGELOG.md:${line_number}: not a YYYY-MM-DD date: ${iso_date}")
  endif()
  set(year ${CMAKE_MATCH_1})
  set(day_text ${CMAKE_MATCH_3})
  # Leading zeros would be read as octal.
  string(REGEX REPLACE "^0" "" month "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "^0" "" day "${day_text}")
  if(month LESS 1 OR month GREATER 12 OR day LESS 1 OR day GREATER 31
      OR year LESS 1970)
    message(FATAL_ERROR
      "CHANGELOG.md:${line_number}: no such date: ${iso_date}")
  endif()
  days_from_civil(${year} ${month} ${day} days)
  math(EXPR weekday "${days} % 7")
  list(GET day_names ${weekday} day_name)
  math(EXPR month_index "${month} - 1")
  list(GET month_names ${month_index} month_name)
  set(${out_var} "${day_name}, ${day_text} ${month_name} ${year} 00:00:00 +0000"
    PARENT_SCOPE)
endfunction()

# Read line by line rather than as a CMake list, which would split at ";"
# and treat "[" specially.
file(READ ${INPUT} rest)
string(REPLACE "\r\n" "\n" rest "${rest}")

set(text "")
set(in_release FALSE)
set(in_item FALSE)
set(release_count 0)
set(line_number 0)
while(NOT rest STREQUAL "")
  next_line(rest line)
  math(EXPR line_number "${line_number} + 1")
  if(line MATCHES "^## ([0-9][0-9.]*) \\(([0-9-]+)\\)$")
    set(version ${CMAKE_MATCH_1})
    rfc2822_date(${CMAKE_MATCH_2} date)
    if(in_release)
      string(APPEND text "\n${trailer}\n\n")
    endif()
    string(APPEND text "${PACKAGE} (${version}) unstable; urgency=medium\n\n")
    set(trailer " -- ${MAINTAINER}  ${date}")
    set(in_release TRUE)
    set(in_item FALSE)
    math(EXPR release_count "${release_count} + 1")
  elseif(NOT in_release)
    # The introduction above the first release is for readers of the file.
    continue()
  elseif(line MATCHES "^#")
    message(FATAL_ERROR "CHANGELOG.md:${line_number}: a heading that is no "
      "release (## VERSION (YYYY-MM-DD)): ${line}")
  elseif(line MATCHES "^- (.+)$")
    string(APPEND text "  * ${CMAKE_MATCH_1}\n")
    set(in_item TRUE)
  elseif(in_item AND line MATCHES "^  ([^ ].*)$")
    string(APPEND text "    ${CMAKE_MATCH_1}\n")
  elseif(line STREQUAL "")
    set(in_item FALSE)
  else()
    message(FATAL_ERROR "CHANGELOG.md:${line_number}: neither an item "
      "(\"- \"), its continuation (two spaces) nor blank: ${line}")
  endif()
endwhile()

if(release_count EQUAL 0)
  message(FATAL_ERROR "CHANGELOG.md: no release (## VERSION (YYYY-MM-DD))")
endif()
string(APPEND text "\n${trailer}\n")

file(WRITE ${OUTPUT} "${text}")
