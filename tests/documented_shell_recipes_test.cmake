# Runs the shell recipes of README.md (the ```sh block under "In batch
# files and scripts") as written there, each in a folder of its own, and
# checks that each does what it is there for:
# - "dorvaxel ... || exit 1" goes on after a conversion and ends the script
#   with status 1 after a failure;
# - the loop converts every XML file into out/ and names the one that
#   failed;
# - the log recipe, run on a missing read file whose name holds "~", "\",
#   "é" and an emoji, leaves the tool's status (253) and logs one line:
#   the message's code page 932 bytes, then the name's own bytes and the
#   system's reason;
# - the reader of that log shows the line with the message in UTF-8 and
#   the name exactly as it was typed, "~", "\", "é" and the emoji
#   included (code page 932 has no emoji, and SHIFT_JIS would make "~"
#   and "\" "‾" and "¥"), and leaves a line that is not a message as it
#   is.
# The recipes are the block's paragraphs (separated by empty lines), told
# apart by what they hold.
#   cmake -DDOCUMENT=README.md -DTOOL_DIR=... -DWORK_DIR=... -DBASH=...
#         -P documented_shell_recipes_test.cmake
foreach(variable DOCUMENT TOOL_DIR WORK_DIR BASH)
  if(NOT ${variable})
    message(FATAL_ERROR "documented_shell_recipes_test.cmake: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/recipe_paragraphs.cmake)

file(READ ${DOCUMENT} text)
recipe_paragraphs("${text}" "In batch files and scripts" "```sh" recipes)

set(exit_recipe "")
set(loop_recipe "")
set(log_recipe "")
set(reader_recipe "")
foreach(item IN LISTS recipes)
  string(REPLACE "<SEMICOLON>" ";" item "${item}")
  string(REPLACE "<LF>" "\n" item "${item}")
  if(item MATCHES "iconv")
    set(reader_recipe "${item}")
  elseif(item MATCHES "2>>convert\\.log")
    set(log_recipe "${item}")
  elseif(item MATCHES "^for ")
    set(loop_recipe "${item}")
  elseif(item MATCHES "\\|\\| exit 1")
    set(exit_recipe "${item}")
  else()
    message(FATAL_ERROR "${DOCUMENT}: a shell recipe this test does not "
      "know, so nothing runs it:\n${item}")
  endif()
endforeach()
foreach(name exit_recipe loop_recipe log_recipe reader_recipe)
  if(${name} STREQUAL "")
    message(FATAL_ERROR "${DOCUMENT}: no ${name} in the sh block of "
      "\"In batch files and scripts\"")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
set(failures "")

# run(FOLDER SCRIPT): runs SCRIPT with bash in FOLDER, with the built tool
# first on PATH; sets result, output and errors.
function(run folder script)
  file(MAKE_DIRECTORY ${folder})
  file(WRITE ${folder}/recipe.sh "${script}")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PATH=${TOOL_DIR}:$ENV{PATH}" LC_ALL=C
      ${BASH} recipe.sh
    WORKING_DIRECTORY ${folder}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  foreach(variable result output errors)
    set(${variable} "${${variable}}" PARENT_SCOPE)
  endforeach()
endfunction()

# "|| exit 1": on after a conversion, out with 1 after a failure.
set(folder ${WORK_DIR}/exit-converted)
file(WRITE ${folder}/in.xml "<a><b>x</b></a>")
run(${folder} "${exit_recipe}echo went on\n")
if(NOT result EQUAL 0 OR NOT output STREQUAL "went on\n"
    OR NOT EXISTS ${folder}/out.xml)
  string(APPEND failures "  after a conversion, the || exit 1 recipe "
    "ended with ${result} and printed \"${output}\"${errors}\n")
endif()
set(folder ${WORK_DIR}/exit-failed)
run(${folder} "${exit_recipe}echo went on\n")
if(NOT result EQUAL 1 OR NOT output STREQUAL "")
  string(APPEND failures "  after a failure, the || exit 1 recipe ended "
    "with ${result} and printed \"${output}\"\n")
endif()

# The loop: b.xml cannot be written, as out/b.xml is a folder.
set(folder ${WORK_DIR}/loop)
foreach(name a b c)
  file(WRITE ${folder}/${name}.xml "<${name}/>")
endforeach()
file(MAKE_DIRECTORY ${folder}/out/b.xml)
run(${folder} "${loop_recipe}")
# As hex: file(READ) as text would drop the CR.
file(READ ${folder}/out/a.xml converted_a HEX)
if(NOT output STREQUAL "failed: b.xml\n" OR NOT EXISTS ${folder}/out/c.xml
    OR NOT converted_a STREQUAL "3c612f3e0d0a")  # <a/> CR LF
  string(APPEND failures "  the loop printed \"${output}\" and wrote "
    "out/a.xml as \"${converted_a}\"\n")
endif()

# The log recipe on a name that code page 932 could damage in every way.
set(folder ${WORK_DIR}/log)
set(name "notes~a\\b-données-😀.xml")
string(REPLACE "in.xml" "'${name}'" script "${log_recipe}")
if(script STREQUAL log_recipe)
  message(FATAL_ERROR "the log recipe reads no in.xml:\n${log_recipe}")
endif()
run(${folder} "${script}")
# Compared as hex: file(READ) as text would drop the CR.
if(EXISTS ${folder}/convert.log)
  file(READ ${folder}/convert.log log HEX)
else()
  set(log "")
endif()
# 読込みファイルを開けません。 in code page 932.
set(message_bytes "93c78d9e82dd837483408343838b82f08a4a82af82dc82b982f18142")
string(HEX " ${name}: No such file or directory\r\n" line_tail)
if(NOT result EQUAL 253)
  string(APPEND failures "  the log recipe ended with ${result}, not the "
    "tool's 253\n")
endif()
if(NOT log STREQUAL "${message_bytes}${line_tail}")
  string(APPEND failures "  the log recipe logged the bytes ${log}, where "
    "one line belongs: the message in code page 932, then the name's bytes "
    "and \"No such file or directory\" with CR LF\n")
endif()

# The reader on that log, with one more line that is not a message. (The
# output comes without the CR: execute_process drops it.)
file(APPEND ${folder}/convert.log "a line of another program\n")
run(${folder} "${reader_recipe}")
string(HEX "読込みファイルを開けません。 ${name}: No such file or directory\n"
  expected)
string(HEX "a line of another program\n" other_line)
string(HEX "${output}" shown)
if(NOT result EQUAL 0 OR NOT shown STREQUAL "${expected}${other_line}")
  string(APPEND failures "  the log reader ended with ${result} and showed "
    "\"${output}\"${errors}, where the message belongs in UTF-8 with the "
    "name \"${name}\" as typed, and the other line as it is\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${DOCUMENT}: the shell recipes do not work as "
    "written:\n${failures}")
endif()
message(STATUS "${DOCUMENT}: the shell recipes work as written")
