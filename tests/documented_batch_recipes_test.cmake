# Runs the batch recipes of README.md (the ```bat block under "In batch
# files and scripts") and of the ZIP's README.txt (the indented blocks
# under "In a batch file") in Wine's cmd, as written there, each in a
# folder of its own that holds dorvaxel.exe, and checks that each does what
# it is there for:
# - the recipe that ends with "exit /b 1" goes on after a conversion and
#   ends the batch file with ERRORLEVEL 1 after a failure;
# - the loop converts every XML file into out\ and names the one that
#   failed (out\b.xml is a folder there, so b.xml cannot be written).
# A recipe is a paragraph of the block (README.md) or a block (README.txt).
# Each is called from a batch file with echo off that writes ERRORLEVEL
# afterwards, so that only what the recipe prints is in its transcript.
#   cmake -DREADME=... -DREADME_TXT=... -DEXE=... -DWINE=... -DWINE_PREFIX=...
#         -DWORK_DIR=... -P documented_batch_recipes_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable README README_TXT EXE WINE WINE_PREFIX WORK_DIR)
  if(NOT ${variable})
    message(FATAL_ERROR "documented_batch_recipes_test.cmake: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/../cmake/next_line.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/recipe_paragraphs.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/wine_cmd.cmake)

# The recipes of both documents, as a list of "DOCUMENT|RECIPE" with "\n"
# written as "<LF>" and ";" as "<SEMICOLON>".
set(recipes "")
macro(finish_recipe document)
  if(NOT recipe STREQUAL "")
    string(REPLACE ";" "<SEMICOLON>" recipe "${recipe}")
    list(APPEND recipes "${document}|${recipe}")
    set(recipe "")
  endif()
endmacro()

file(READ ${README} text)
recipe_paragraphs("${text}" "In batch files and scripts" "```bat" paragraphs)
foreach(paragraph IN LISTS paragraphs)
  list(APPEND recipes "README.md|${paragraph}")
endforeach()

file(READ ${README_TXT} rest)
string(REPLACE "\r\n" "\n" rest "${rest}")
set(recipe "")
set(inside FALSE)
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line STREQUAL "In a batch file")
    set(inside TRUE)
  elseif(inside AND line MATCHES "^[A-Z]")
    finish_recipe(README.txt)
    if(line STREQUAL "More")
      break()
    endif()
  elseif(inside AND line MATCHES "^    (.*)$")
    string(APPEND recipe "${CMAKE_MATCH_1}<LF>")
  elseif(inside)
    finish_recipe(README.txt)
  endif()
endwhile()

file(REMOVE_RECURSE ${WORK_DIR})
set(failures "")
set(found "")

# run(FOLDER RECIPE): runs RECIPE as recipe.bat in FOLDER, beside a copy of
# dorvaxel.exe; sets errorlevel and transcript (empty when cmd did not
# run).
function(run folder recipe)
  file(MAKE_DIRECTORY ${folder})
  file(COPY ${EXE} DESTINATION ${folder})
  string(REPLACE "\n" "\r\n" recipe "${recipe}")
  file(WRITE ${folder}/recipe.bat "${recipe}")
  file(WRITE ${folder}/run.bat "@echo off\r\ncall recipe.bat >transcript.out 2>&1\r\n>errorlevel.txt echo %ERRORLEVEL%\r\n")
  run_batch_in_wine(${folder} run.bat errorlevel.txt result wine_output)
  set(errorlevel "(cmd did not run: ${result} ${wine_output})")
  set(transcript "")
  if(EXISTS ${folder}/errorlevel.txt)
    file(READ ${folder}/errorlevel.txt errorlevel)
    string(STRIP "${errorlevel}" errorlevel)
    file(READ ${folder}/transcript.out transcript)
  endif()
  set(errorlevel "${errorlevel}" PARENT_SCOPE)
  set(transcript "${transcript}" PARENT_SCOPE)
endfunction()

set(index 0)
foreach(item IN LISTS recipes)
  string(REGEX MATCH "^([^|]*)\\|(.*)$" item "${item}")
  set(document "${CMAKE_MATCH_1}")
  set(recipe "${CMAKE_MATCH_2}")
  string(REPLACE "<SEMICOLON>" ";" recipe "${recipe}")
  string(REPLACE "<LF>" "\n" recipe "${recipe}")
  math(EXPR index "${index} + 1")
  set(folder ${WORK_DIR}/recipe${index})
  if(recipe MATCHES "exit /b 1")
    list(APPEND found "${document} exit")
    file(MAKE_DIRECTORY ${folder}/converted)
    file(WRITE ${folder}/converted/in.xml "<a><b>x</b></a>")
    run(${folder}/converted "${recipe}echo went on\n")
    if(NOT errorlevel STREQUAL "0" OR NOT transcript MATCHES "went on"
        OR NOT EXISTS ${folder}/converted/out.xml)
      string(APPEND failures "  ${document}, after a conversion: ERRORLEVEL "
        "${errorlevel}, printed \"${transcript}\"\n")
    endif()
    run(${folder}/failed "${recipe}echo went on\n")
    if(NOT errorlevel STREQUAL "1" OR transcript MATCHES "went on")
      string(APPEND failures "  ${document}, after a failure: ERRORLEVEL "
        "${errorlevel}, printed \"${transcript}\"\n")
    endif()
  elseif(recipe MATCHES "^for ")
    list(APPEND found "${document} loop")
    foreach(name a b c)
      file(WRITE ${folder}/${name}.xml "<${name}/>")
    endforeach()
    file(MAKE_DIRECTORY ${folder}/out/b.xml)
    run(${folder} "${recipe}")
    string(REGEX MATCHALL "failed: [a-z.]+" named "${transcript}")
    if(NOT named STREQUAL "failed: b.xml" OR NOT EXISTS ${folder}/out/a.xml
        OR NOT EXISTS ${folder}/out/c.xml)
      string(APPEND failures "  ${document}, the loop: ERRORLEVEL "
        "${errorlevel}, printed \"${transcript}\"\n")
    endif()
  else()
    message(FATAL_ERROR "${document}: a batch recipe this test does not "
      "know, so nothing runs it:\n${recipe}")
  endif()
endforeach()
foreach(expected "README.md exit" "README.md loop" "README.txt exit"
    "README.txt loop")
  if(NOT expected IN_LIST found)
    string(APPEND failures "  no ${expected} recipe found\n")
  endif()
endforeach()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "The batch recipes do not work as written:\n${failures}")
endif()
list(LENGTH found count)
message(STATUS "${count} batch recipes of README.md and README.txt work as written")
