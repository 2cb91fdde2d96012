# Runs the shell recipes of README.md (the ```sh block under "In batch
# files and scripts") as written there, each in a folder of its own, and
# checks that each does what it is there for:
# - "dorvaxel ... || exit 1" goes on after a conversion and ends the script
#   with status 1 after a failure;
# - the loop converts every XML file into out/ and names the one that
#   failed;
# - the log recipe, run on a missing read file whose name holds "~", "\",
#   "é" and an emoji, leaves the tool's status (253, not iconv's 0) and
#   logs one whole line: the message in UTF-8, "~" and "\" as typed (code
#   page 932, not SHIFT_JIS, whose are "‾" and "¥"), the system's reason
#   and the line end after the emoji (where iconv without -c stops).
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
foreach(item IN LISTS recipes)
  string(REPLACE "<SEMICOLON>" ";" item "${item}")
  string(REPLACE "<LF>" "\n" item "${item}")
  if(item MATCHES "iconv")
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
foreach(name exit_recipe loop_recipe log_recipe)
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

# The log recipe on a name that iconv could damage in every way.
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
string(HEX "読込みファイルを開けません。 notes~a\\b-donn" head)
string(HEX ".xml: No such file or directory\r\n" tail)
string(LENGTH "${log}" log_length)
string(FIND "${log}" "${head}" head_at)
string(FIND "${log}" "${tail}" tail_at REVERSE)
string(LENGTH "${tail}" tail_length)
math(EXPR tail_end "${tail_at} + ${tail_length}")
set(line_count 0)
if(EXISTS ${folder}/convert.log)
  file(READ ${folder}/convert.log text)
  string(REGEX MATCHALL "\n" line_ends "${text}")
  list(LENGTH line_ends line_count)
endif()
if(NOT result EQUAL 253)
  string(APPEND failures "  the log recipe ended with ${result}, not the "
    "tool's 253\n")
endif()
if(NOT head_at EQUAL 0 OR tail_at EQUAL -1 OR NOT tail_end EQUAL log_length
    OR NOT line_count EQUAL 1)
  string(APPEND failures "  the log recipe logged \"${text}\" where one "
    "line belongs that begins with the message in UTF-8 and the name's "
    "\"notes~a\\b-donn\" and ends with \".xml: No such file or "
    "directory\" and CR LF\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${DOCUMENT}: the shell recipes do not work as "
    "written:\n${failures}")
endif()
message(STATUS "${DOCUMENT}: the shell recipes work as written")
