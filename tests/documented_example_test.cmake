# Runs the example of a user document as a user would type it and checks
# that it prints what the document shows. The example is read from the
# document itself, so the document cannot drift from the tool:
# - FORM=markdown (README.md): every ```console block, in order, as one
#   session in one folder; "$ " starts a command, run by sh with the built
#   program first on PATH (TOOL_DIR);
# - FORM=windows (the ZIP's README.txt): the first block of lines indented
#   by four blanks that holds a "C:\dorvaxel>" prompt; each command runs in
#   Wine's cmd, in a folder that holds dorvaxel.exe (EXE), as after
#   unpacking the ZIP.
# Every other line of the block is output the command before it prints. A
# `cat NAME` or `type NAME` before the first dorvaxel command shows an input
# the user already has: the test writes NAME with the lines shown.
# Line ends are compared without CR; cmd's lines also without trailing
# blanks, and its empty lines are left out.
#   cmake -DDOCUMENT=... -DFORM=markdown|windows -DWORK_DIR=...
#         [-DTOOL_DIR=...] [-DEXE=... -DWINE=... -DWINE_PREFIX=...]
#         -P documented_example_test.cmake
foreach(variable DOCUMENT FORM WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "documented_example_test.cmake: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/next_line.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/wine_cmd.cmake)

if(FORM STREQUAL "markdown")
  set(prompt "$ ")
  set(show_command "cat")
elseif(FORM STREQUAL "windows")
  set(prompt "C:\\dorvaxel>")
  set(show_command "type")
else()
  message(FATAL_ERROR "FORM is \"${FORM}\", not markdown or windows")
endif()
string(LENGTH "${prompt}" prompt_length)

# The example, one line at a time, without splitting at ";" as a CMake
# list would.
file(READ ${DOCUMENT} rest)
string(REPLACE "\r\n" "\n" rest "${rest}")
set(block "")
set(inside FALSE)
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(FORM STREQUAL "markdown")
    if(NOT inside)
      if(line STREQUAL "```console")
        set(inside TRUE)
      endif()
    elseif(line MATCHES "^```")
      set(inside FALSE)
    else()
      string(APPEND block "${line}\n")
    endif()
  else()
    if(NOT inside)
      if(line MATCHES "^    C:\\\\dorvaxel>")
        set(inside TRUE)
      endif()
    endif()
    if(inside)
      if(line MATCHES "^    ")
        string(SUBSTRING "${line}" 4 -1 line)
        string(APPEND block "${line}\n")
      elseif(NOT line STREQUAL "")
        break()
      endif()
    endif()
  endif()
endwhile()
if(block STREQUAL "")
  message(FATAL_ERROR "${DOCUMENT}: no example found")
endif()

# Commands, the output they are to print, and inputs to lay out.
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(commands "")
set(command_count 0)
set(expected "")
set(input_name "")
set(input_text "")
set(tool_ran FALSE)
macro(write_input)
  if(NOT input_name STREQUAL "")
    # The last line shown is the file's last; a one-line XML file often
    # has no line end.
    string(REGEX REPLACE "\n$" "" input_text "${input_text}")
    if(FORM STREQUAL "windows")
      string(REPLACE "\n" "\r\n" input_text "${input_text}")
    endif()
    file(WRITE ${WORK_DIR}/${input_name} "${input_text}")
    set(input_name "")
  endif()
endmacro()
while(NOT block STREQUAL "")
  next_line(block line)
  string(FIND "${line}" "${prompt}" at)
  if(at EQUAL 0)
    write_input()
    string(SUBSTRING "${line}" ${prompt_length} -1 command)
    math(EXPR command_count "${command_count} + 1")
    if(command MATCHES "^dorvaxel")
      set(tool_ran TRUE)
    elseif(NOT tool_ran AND command MATCHES "^${show_command} ([^ ]+)$")
      if(NOT EXISTS ${WORK_DIR}/${CMAKE_MATCH_1})
        set(input_name ${CMAKE_MATCH_1})
        set(input_text "")
      endif()
    endif()
    if(FORM STREQUAL "markdown")
      string(APPEND commands "${command}\n")
    else()
      # Each command's output, then an empty line as cmd shows it.
      string(APPEND commands
        "${command} >>transcript.out 2>&1\r\n>>transcript.out echo.\r\n")
    endif()
  else()
    if(NOT input_name STREQUAL "")
      string(APPEND input_text "${line}\n")
    endif()
    string(APPEND expected "${line}\n")
  endif()
endwhile()
write_input()
if(NOT tool_ran)
  message(FATAL_ERROR "${DOCUMENT}: the example runs no dorvaxel command")
endif()

if(FORM STREQUAL "markdown")
  if(NOT TOOL_DIR)
    message(FATAL_ERROR "TOOL_DIR is not set")
  endif()
  file(WRITE ${WORK_DIR}/example.sh "${commands}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${TOOL_DIR}:$ENV{PATH}"
      sh example.sh
    WORKING_DIRECTORY ${WORK_DIR}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE actual
    ERROR_VARIABLE errors)
  string(REPLACE "\r" "" actual "${actual}")
else()
  foreach(variable EXE WINE WINE_PREFIX)
    if(NOT ${variable})
      message(FATAL_ERROR "${variable} is not set")
    endif()
  endforeach()
  file(COPY ${EXE} DESTINATION ${WORK_DIR})
  file(WRITE ${WORK_DIR}/example.bat "@echo off\r\n${commands}")
  run_batch_in_wine(${WORK_DIR} example.bat transcript.out result wine_output)
  if(NOT EXISTS ${WORK_DIR}/transcript.out)
    message(FATAL_ERROR "cmd did not run the example (${result}):\n${wine_output}")
  endif()
  file(READ ${WORK_DIR}/transcript.out actual)
  set(errors "${wine_output}")
  # cmd's empty lines and trailing blanks are its layout, not output.
  foreach(text actual expected)
    string(REPLACE "\r" "" ${text} "${${text}}")
    string(REGEX REPLACE "[ \t]+\n" "\n" ${text} "${${text}}")
    string(REGEX REPLACE "\n\n+" "\n" ${text} "${${text}}")
    string(REGEX REPLACE "^\n" "" ${text} "${${text}}")
  endforeach()
endif()

if(NOT actual STREQUAL expected)
  message(FATAL_ERROR "${DOCUMENT}: the example printed\n${actual}\n"
    "where the document shows\n${expected}\n${errors}")
endif()
message(STATUS "${DOCUMENT}: ${command_count} commands printed what it shows")
