# Runs the usual mistakes that README.md (the table under "Options") and
# the ZIP's README.txt (the TRAPS list) warn of, as typed there, and checks
# that each does what the document says: its status, and what it writes.
# The option scan is the same code on both systems, so the Windows lines
# run here too, with Windows' ERRORLEVEL taken as POSIX keeps it (-1 is
# 255). Each case runs in a folder of its own, whose in.xml begins with a
# UTF-8 byte order mark as the documents say. A name such as /tmp/in.xml
# in a line is never opened: the run ends before that, or it would not be
# a mistake the documents could show. A mistake that overwrites "an
# unrelated NAME" finds NAME there beforehand, and the line the document
# gives to "type instead" runs too, in a folder of its own, and must write
# the file it names and nothing else.
#   cmake -DREADME=... -DREADME_TXT=... -DEXE=... -DWORK_DIR=...
#         -P documented_mistakes_test.cmake
foreach(variable README README_TXT EXE WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "documented_mistakes_test.cmake: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/next_line.cmake)

# The cases: for each, the command, the status a POSIX system reports and
# what the document says it does, each a list item (with "|" for ";").
set(commands "")
set(statuses "")
set(effects "")
function(add_case command status effect)
  string(REPLACE ";" "|" effect "${effect}")
  list(APPEND commands "${command}")
  list(APPEND statuses "${status}")
  list(APPEND effects "${effect}")
  foreach(list commands statuses effects)
    set(${list} "${${list}}" PARENT_SCOPE)
  endforeach()
endfunction()

# README.md: "> | `COMMAND` | WHAT | STATUS |", the status "**0**" or
# "255 / -1" (Linux first).
file(READ ${README} rest)
set(readme_cases 0)
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line MATCHES "^> \\| `(dorvaxel [^`]*)` \\| (.*) \\| ([^|]*) \\|$")
    set(command "${CMAKE_MATCH_1}")
    set(effect "${CMAKE_MATCH_2}")
    set(status_text "${CMAKE_MATCH_3}")
    if(NOT status_text MATCHES "^(\\*\\*)?([0-9]+)")
      message(FATAL_ERROR "README.md: no status in the row of ${command}")
    endif()
    add_case("${command}" ${CMAKE_MATCH_2} "${effect}")
    math(EXPR readme_cases "${readme_cases} + 1")
  endif()
endwhile()

# README.txt, between "TRAPS" and "Always write": "      dorvaxel.exe
# COMMAND" and below it, indented further, "ERRORLEVEL N: WHAT" over one or
# more lines.
file(READ ${README_TXT} rest)
string(REPLACE "\r\n" "\n" rest "${rest}")
set(readme_txt_cases 0)
set(command "")
macro(finish_txt_case)
  if(NOT command STREQUAL "")
    if(NOT effect MATCHES "^ERRORLEVEL (-?[0-9]+)")
      message(FATAL_ERROR "README.txt: no ERRORLEVEL below ${command}")
    endif()
    set(status ${CMAKE_MATCH_1})
    if(status LESS 0)
      math(EXPR status "256 + ${status}")
    endif()
    add_case("${command}" ${status} "${effect}")
    math(EXPR readme_txt_cases "${readme_txt_cases} + 1")
    set(command "")
  endif()
endmacro()
set(inside FALSE)
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line MATCHES "^TRAPS")
    set(inside TRUE)
  elseif(line MATCHES "^Always write")
    break()
  endif()
  if(NOT inside)
    continue()
  endif()
  if(line MATCHES "^      dorvaxel\\.exe (.*)$")
    set(next_command "dorvaxel ${CMAKE_MATCH_1}")
    finish_txt_case()
    set(command "${next_command}")
    set(effect "")
  elseif(NOT command STREQUAL "" AND line MATCHES "^          +(.*)$")
    string(APPEND effect "${CMAKE_MATCH_1} ")
  else()
    finish_txt_case()
  endif()
endwhile()
finish_txt_case()

if(readme_cases EQUAL 0 OR readme_txt_cases EQUAL 0)
  message(FATAL_ERROR "found ${readme_cases} mistakes in README.md and "
    "${readme_txt_cases} in README.txt; each document should list some")
endif()

# The in.xml of every case, and the head of the "no read file name" message
# in its Shift_JIS bytes.
set(bom "efbbbf")
string(ASCII 239 187 191 bom_bytes)
set(no_read_file_name_head "93c78d9e82dd")  # 読込み

set(converted_head "3c613e0d0a")  # <a> CR LF: the BOM taken away

# run_as_typed(COMMAND FOLDER RESULT): runs COMMAND in FOLDER as typed,
# split at blanks (no line quotes a word), its output in FOLDER/stdout and
# FOLDER/stderr.
function(run_as_typed command folder result_variable)
  string(REGEX REPLACE "^dorvaxel " "" arguments "${command}")
  string(REPLACE " " ";" arguments "${arguments}")
  execute_process(COMMAND ${EXE} ${arguments}
    WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE result
    OUTPUT_FILE ${folder}/stdout
    ERROR_FILE ${folder}/stderr)
  set(${result_variable} ${result} PARENT_SCOPE)
endfunction()

# written_files(FOLDER LIST): the files of FOLDER that hold a conversion
# of in.xml.
function(written_files folder list_variable)
  file(GLOB names RELATIVE ${folder} ${folder}/*)
  set(written "")
  foreach(name IN LISTS names)
    file(READ ${folder}/${name} head LIMIT 5 HEX)
    if(head STREQUAL converted_head)
      list(APPEND written ${name})
    endif()
  endforeach()
  set(${list_variable} "${written}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(failures "")
list(LENGTH commands count)
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET commands ${i} command)
  list(GET statuses ${i} status)
  list(GET effects ${i} effect)
  set(folder ${WORK_DIR}/case${i})
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/in.xml "${bom_bytes}<a><b>x</b></a>")
  set(victim "")
  if(effect MATCHES "unrelated `?([^` ]+)`? is overwritten")
    set(victim "${CMAKE_MATCH_1}")
    file(WRITE ${folder}/${victim} "unrelated")
  endif()
  run_as_typed("${command}" ${folder} result)
  set(problems "")
  if(NOT result EQUAL status)
    string(APPEND problems " status ${result}, not ${status};")
  endif()

  set(checked FALSE)
  if(NOT victim STREQUAL "")
    set(checked TRUE)
    file(READ ${folder}/${victim} victim_head LIMIT 5 HEX)
    if(NOT victim_head STREQUAL converted_head)
      string(APPEND problems " ${victim} begins with ${victim_head}, not "
        "the converted in.xml;")
    endif()
    written_files(${folder} written)
    list(REMOVE_ITEM written ${victim})
    if(NOT written STREQUAL "")
      string(APPEND problems " also wrote [${written}];")
    endif()
  endif()
  if(effect MATCHES "[Tt]ype instead:? `?(dorvaxel(\\.exe)? [^`]*[^` ])")
    set(checked TRUE)
    string(REGEX REPLACE "^dorvaxel\\.exe " "dorvaxel " instead
      "${CMAKE_MATCH_1}")
    set(instead_folder ${folder}-instead)
    file(MAKE_DIRECTORY ${instead_folder})
    file(WRITE ${instead_folder}/in.xml "${bom_bytes}<a><b>x</b></a>")
    if(NOT victim STREQUAL "")
      file(WRITE ${instead_folder}/${victim} "unrelated")
    endif()
    run_as_typed("${instead}" ${instead_folder} instead_result)
    written_files(${instead_folder} written)
    set(named "")
    if(instead MATCHES " -w=([^ ]+)")
      set(named "${CMAKE_MATCH_1}")
    endif()
    if(NOT instead_result EQUAL 0 OR NOT written STREQUAL "${named}")
      string(APPEND problems " \"${instead}\" gave status "
        "${instead_result} and wrote [${written}], not 0 and [${named}];")
    elseif(NOT victim STREQUAL "")
      file(READ ${instead_folder}/${victim} untouched)
      if(NOT untouched STREQUAL "unrelated")
        string(APPEND problems " \"${instead}\" changed ${victim};")
      endif()
    endif()
  endif()
  file(READ ${folder}/stdout stdout_head LIMIT 6 HEX)
  if(EXISTS ${folder}/out.xml)
    file(READ ${folder}/out.xml out_head LIMIT 7 HEX)
  else()
    set(out_head "")
  endif()
  if(effect MATCHES "help screen")
    set(checked TRUE)
    file(READ ${folder}/stdout help_head LIMIT 9 HEX)
    if(NOT help_head STREQUAL "444f52564158454c20")  # "DORVAXEL "
      string(APPEND problems " no help screen;")
    endif()
  endif()
  if(effect MATCHES "no read file name")
    set(checked TRUE)
    if(NOT stdout_head STREQUAL no_read_file_name_head)
      string(APPEND problems " no \"no read file name\" message;")
    endif()
  endif()
  if(effect MATCHES "nothing (is )?written")
    set(checked TRUE)
    if(EXISTS ${folder}/out.xml)
      string(APPEND problems " out.xml was written;")
    endif()
  endif()
  if(effect MATCHES "second BOM")
    set(checked TRUE)
    if(NOT out_head STREQUAL "${bom}${bom}3c")
      string(APPEND problems " out.xml begins with ${out_head}, not two BOMs;")
    endif()
  endif()
  if(effect MATCHES "stays")
    set(checked TRUE)
    if(NOT out_head MATCHES "^${bom}3c")
      string(APPEND problems " out.xml begins with ${out_head}, not the one BOM;")
    endif()
  endif()
  if(NOT checked)
    string(APPEND problems " the text says nothing this test can check "
      "(help screen, no read file name, nothing written, second BOM, "
      "the BOM stays);")
  endif()
  if(NOT problems STREQUAL "")
    string(APPEND failures "  ${command}:${problems}\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The documented mistakes do not do what the "
    "documents say:\n${failures}")
endif()
message(STATUS "${readme_cases} mistakes of README.md and "
  "${readme_txt_cases} of README.txt do what the documents say")
