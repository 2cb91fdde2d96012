# Installs a build into a scratch prefix, as `cmake --install` does for a
# user, checks that the installed README.md links to no file, and has man
# read the installed manual page (cmake -P, with BUILD_DIR and PREFIX set).
# Fails on any groff warning ("w", not "all", which leaves out undefined
# macros) or a missing section; prints "Manual page check skipped" when man
# is not installed.
if(NOT BUILD_DIR OR NOT PREFIX)
  message(FATAL_ERROR "usage: cmake -DBUILD_DIR=... -DPREFIX=... -P check_manual_page.cmake")
endif()

find_program(MAN man)
if(NOT MAN)
  message("Manual page check skipped: man not found (apt-get install man-db)")
  return()
endif()

file(REMOVE_RECURSE ${PREFIX})
execute_process(
  COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${result}):\n${output}")
endif()

set(page ${PREFIX}/share/man/man1/dorvaxel.1.gz)
foreach(installed bin/dorvaxel share/man/man1/dorvaxel.1.gz
    share/doc/dorvaxel/README.md share/doc/dorvaxel/LICENSE
    share/doc/dorvaxel/CHANGELOG.md)
  if(NOT EXISTS ${PREFIX}/${installed})
    message(FATAL_ERROR "not installed: ${installed}\n${output}")
  endif()
endforeach()

# The installed README has no link that leads nowhere: it lies in
# share/doc/dorvaxel/ (in the .deb beside a copyright file and a
# changelog.gz, not LICENSE and CHANGELOG.md), away from the source, so a
# link may lead only to the web or within itself.
file(READ ${PREFIX}/share/doc/dorvaxel/README.md readme)
string(REGEX MATCHALL "\\]\\([^)]*\\)" links "${readme}")
foreach(link IN LISTS links)
  if(NOT link MATCHES "^\\]\\((https?://|#)")
    message(FATAL_ERROR "the installed README.md links to a file it does "
      "not have beside it: ${link}")
  endif()
endforeach()

# The page holds the Japanese messages, which only a UTF-8 locale can show.
set(ENV{LC_ALL} C.UTF-8)
set(ENV{MANWIDTH} 80)
execute_process(
  COMMAND ${MAN} --warnings=w --nh --nj -l ${page}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "man -l ${page} failed (${result}):\n${warnings}")
endif()

# Line breaks fall anywhere; only the words and their order are checked.
string(REGEX REPLACE "[ \n]+" " " text "${text}")
foreach(expected
    "dorvaxel - remove or add a byte order mark"
    "SYNOPSIS" "Bytes, not characters" "OPTIONS" "HOW ARGUMENTS ARE READ"
    "FILE NAMES" "THE WRITE FILE" "EXIT STATUS"
    "MESSAGES" "if not errorlevel 0"
    "EXAMPLES" "-r=name" "-w=name" "-b=hex" "-t=n" "-1 / 255" "-2 / 254"
    "-3 / 253" "-4 / 252" "-5 / 251"
    "読込みファイルが指定されていません。 オプション -R=<Read nile name>")
  string(FIND "${text}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the rendered page lacks \"${expected}\":\n${text}")
  endif()
endforeach()
message(STATUS "man -l ${page}: rendered without warnings")
