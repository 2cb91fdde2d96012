# Reads the recipes of a Markdown document, for the scripts that run them:
# the paragraphs of the first fenced block of a given language under a
# given "## " heading.
#
#   recipe_paragraphs(TEXT SECTION FENCE OUT): OUT gets a list whose items
#   are the paragraphs (separated by empty lines) of the first block opened
#   by FENCE (such as "```sh") under the heading "## SECTION", with "\n"
#   written as "<LF>" and ";" as "<SEMICOLON>", since a CMake list would
#   split them at ";". A block that is never found gives an empty list.
include(${CMAKE_CURRENT_LIST_DIR}/next_line.cmake)

function(recipe_paragraphs text section fence out)
  set(rest "${text}")
  set(paragraphs "")
  set(paragraph "")
  set(heading "")
  set(inside FALSE)
  while(NOT rest STREQUAL "")
    next_line(rest line)
    if(NOT inside)
      if(line MATCHES "^## (.*)$")
        set(heading "${CMAKE_MATCH_1}")
      elseif(heading STREQUAL "${section}" AND line STREQUAL "${fence}")
        set(inside TRUE)
      endif()
    elseif(line MATCHES "^```" OR line STREQUAL "")
      if(NOT paragraph STREQUAL "")
        string(REPLACE ";" "<SEMICOLON>" paragraph "${paragraph}")
        list(APPEND paragraphs "${paragraph}")
        set(paragraph "")
      endif()
      if(line MATCHES "^```")
        break()
      endif()
    else()
      string(APPEND paragraph "${line}<LF>")
    endif()
  endwhile()
  set(${out} "${paragraphs}" PARENT_SCOPE)
endfunction()
