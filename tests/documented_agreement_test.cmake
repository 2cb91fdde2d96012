# The three texts a user reads, README.md, the ZIP's README.txt and the
# manual page, each give the exit statuses with their messages and warn of
# the same traps; this fails when they disagree, naming what differs:
# - every message the tool has (the texts in src/convert/messages.h) is in
#   each document, with the same status in all three; README.md's Linux
#   statuses are the low 8 bits of its Windows ones; and the statuses are
#   the same set in README.md's table, README.txt's list and the manual
#   page's EXIT STATUS;
# - each trap below is named in every document, by the example it is
#   known by.
#   cmake -DREADME=... -DREADME_TXT=... -DMANUAL_PAGE=... -DMESSAGES=...
#         -P documented_agreement_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable README README_TXT MANUAL_PAGE MESSAGES)
  if(NOT ${variable})
    message(FATAL_ERROR "documented_agreement_test.cmake: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/next_line.cmake)

set(failures "")
set(name_readme README.md)
set(name_readme_txt README.txt)
set(name_manual "the manual page")

# The tool's messages: the text in the comment above each one.
file(READ ${MESSAGES} rest)
set(tool_messages "")
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line MATCHES "^// (.*。.*)$")
    string(REGEX REPLACE " \\(.*$" "" message "${CMAKE_MATCH_1}")
    list(APPEND tool_messages "${message}")
  endif()
endwhile()
list(SORT tool_messages)

# pair(DOCUMENT STATUS MESSAGE): records that DOCUMENT gives MESSAGE with
# STATUS, in the lists <document>_messages and <document>_pairs.
macro(pair document status message)
  list(APPEND ${document}_messages "${message}")
  list(APPEND ${document}_pairs "${status}=${message}")
endmacro()

# README.md: "| WINDOWS | LINUX | MESSAGE | MEANING |".
file(READ ${README} rest)
set(readme_messages "")
set(readme_pairs "")
set(readme_statuses "")
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line MATCHES "^\\| *(-?[0-9]+) *\\| *([0-9]*) *\\|([^|]*)\\|[^|]*\\|$")
    set(windows ${CMAKE_MATCH_1})
    set(linux "${CMAKE_MATCH_2}")
    string(STRIP "${CMAKE_MATCH_3}" message)
    if(NOT linux STREQUAL "")
      math(EXPR low_bits "${windows} & 255")
      if(NOT low_bits EQUAL linux)
        string(APPEND failures "  README.md: Windows ${windows} is Linux "
          "${low_bits}, not ${linux}\n")
      endif()
    endif()
    list(APPEND readme_statuses ${windows})
    if(NOT message STREQUAL "")
      pair(readme ${windows} "${message}")
    endif()
  endif()
endwhile()

# README.txt, "ERRORLEVEL and messages": "    -N  MESSAGE" (0 without one).
file(READ ${README_TXT} rest)
string(REPLACE "\r\n" "\n" rest "${rest}")
set(readme_txt_messages "")
set(readme_txt_pairs "")
set(readme_txt_statuses "")
set(inside FALSE)
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line STREQUAL "ERRORLEVEL and messages")
    set(inside TRUE)
  elseif(inside AND line MATCHES "^In a batch file")
    break()
  elseif(inside AND line MATCHES "^ +(-?[0-9]+)  (.*)$")
    set(status ${CMAKE_MATCH_1})
    set(text "${CMAKE_MATCH_2}")
    list(APPEND readme_txt_statuses ${status})
    if(text MATCHES "。")
      pair(readme_txt ${status} "${text}")
    endif()
  endif()
endwhile()

# The manual page: under MESSAGES, ".TP", the message, then its meaning
# with "(status -N)"; under EXIT STATUS, ".B "-N / M"" for each status.
file(READ ${MANUAL_PAGE} rest)
set(manual_messages "")
set(manual_pairs "")
set(manual_statuses "")
set(section "")
set(message "")
while(NOT rest STREQUAL "")
  next_line(rest line)
  string(REPLACE "\\-" "-" line "${line}")
  if(line MATCHES "^\\.SH (.*)$")
    set(section "${CMAKE_MATCH_1}")
  elseif(section STREQUAL "EXIT STATUS")
    if(line MATCHES "^\\.B \"(-?[0-9]+) / [0-9]+\"$")
      list(APPEND manual_statuses ${CMAKE_MATCH_1})
    endif()
  elseif(section STREQUAL "MESSAGES")
    if(line MATCHES "。" AND NOT line MATCHES "^\\.")
      set(message "${line}")
    elseif(NOT message STREQUAL "" AND line MATCHES "status (-[0-9]+)")
      pair(manual ${CMAKE_MATCH_1} "${message}")
      set(message "")
    endif()
  endif()
endwhile()

# The same messages everywhere, each with the same status.
foreach(document readme readme_txt manual)
  list(SORT ${document}_messages)
  list(REMOVE_DUPLICATES ${document}_messages)
  if(NOT ${document}_messages STREQUAL tool_messages)
    set(missing ${tool_messages})
    list(REMOVE_ITEM missing ${${document}_messages})
    set(extra ${${document}_messages})
    list(REMOVE_ITEM extra ${tool_messages})
    string(APPEND failures "  ${name_${document}}: lacks [${missing}], has "
      "[${extra}] that the tool does not\n")
  endif()
endforeach()
foreach(document readme_txt manual)
  foreach(entry IN LISTS ${document}_pairs)
    if(NOT entry IN_LIST readme_pairs)
      string(APPEND failures "  ${name_${document}} gives ${entry}, README.md not\n")
    endif()
  endforeach()
  foreach(entry IN LISTS readme_pairs)
    if(NOT entry IN_LIST ${document}_pairs)
      string(APPEND failures "  README.md gives ${entry}, ${name_${document}} not\n")
    endif()
  endforeach()
endforeach()
foreach(document readme readme_txt manual)
  list(SORT ${document}_statuses)
  list(REMOVE_DUPLICATES ${document}_statuses)
endforeach()
foreach(document readme_txt manual)
  if(NOT ${document}_statuses STREQUAL readme_statuses)
    string(APPEND failures "  the statuses of ${name_${document}} are "
      "[${${document}_statuses}], of README.md [${readme_statuses}]\n")
  endif()
endforeach()

# The traps, as the texts read them: without Markdown's marks, roff's
# requests and escapes, quotes and line breaks.
file(READ ${README} readme_text)
string(REGEX REPLACE "[`*]" "" readme_text "${readme_text}")
file(READ ${README_TXT} readme_txt_text)
file(READ ${MANUAL_PAGE} manual_text)
string(REGEX REPLACE "\n\\.[A-Za-z]+ ?" "\n" manual_text "${manual_text}")
string(REPLACE "\\-" "-" manual_text "${manual_text}")
string(REPLACE "\\e" "\\" manual_text "${manual_text}")
string(REGEX REPLACE "\\\\f[BIPR]|\\\\&|\\\\\\(lq|\\\\\\(rq" "" manual_text
  "${manual_text}")
string(REPLACE "\\(aq" "'" manual_text "${manual_text}")
foreach(document readme readme_txt manual)
  string(REPLACE "\"" "" ${document}_text "${${document}_text}")
  string(REGEX REPLACE "[ \r\n]+" " " ${document}_text "${${document}_text}")
endforeach()
# Each trap: what it is, and the words every document names it by; after
# a second "|", the documents it concerns, when not all three (a Windows
# prompt expands no pattern, and passes quotes on to the tool).
set(traps
  "a value typed apart overwrites an unrelated file|-w swap.xml"
  "-? is a pattern of the shell, to be quoted|'-?'|readme manual"
  "zero bytes are copied as they are|zero bytes|readme manual"
  "UTF-16 files come out damaged with status 0|UTF-16"
  "a break after every >, also inside text|<title>Rain"
  "an indented file gets blank lines|blank lines"
  "a second run doubles every break|second run"
  "a value typed apart from its option|-r in.xml"
  "-t 1 selects add mode|-t 1"
  "-t1 selects add mode|-t1"
  "-t alone selects add mode|-t alone"
  "a typo in -b goes unnoticed|-b=efbbf"
  "a bare name with t second selects add mode|o2.svg"
  "a bare name with h second shows the help with status 0|shop.xml"
  "--help is no help option|--help"
  "if errorlevel 1 misses every failure|if errorlevel 1"
  "the messages are Japanese|Japanese"
  "the version is on the help screen, there is no --version|no --version")
foreach(trap IN LISTS traps)
  if(NOT trap MATCHES "^([^|]+)\\|([^|]+)(\\|(.+))?$")
    message(FATAL_ERROR "a trap without its words: ${trap}")
  endif()
  set(what "${CMAKE_MATCH_1}")
  set(words "${CMAKE_MATCH_2}")
  set(documents readme readme_txt manual)
  if(NOT "${CMAKE_MATCH_4}" STREQUAL "")
    string(REPLACE " " ";" documents "${CMAKE_MATCH_4}")
  endif()
  foreach(document IN LISTS documents)
    string(TOLOWER "${${document}_text}" text)
    string(TOLOWER "${words}" lower_words)
    string(FIND "${text}" "${lower_words}" at)
    if(at EQUAL -1)
      string(APPEND failures "  ${name_${document}} does not say that ${what} "
        "(no \"${words}\")\n")
    endif()
  endforeach()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "README.md, README.txt and the manual page disagree:\n"
    "${failures}")
endif()
list(LENGTH tool_messages message_count)
list(LENGTH traps trap_count)
message(STATUS "README.md, README.txt and the manual page agree on "
  "${message_count} messages, their statuses and ${trap_count} traps")
