# Writes the README that the packages hold: README.md without the parts
# for whoever has the source (building it, testing it, its files), which
# README.md marks as lines between "<!-- source only -->" and
# "<!-- end source only -->". A marker left open, or one without its
# pair, fails the build. Run at build time:
#   cmake -DINPUT=README.md -DOUTPUT=.../README.md -P user_readme.cmake
foreach(variable INPUT OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "user_readme.cmake: ${variable} is not set")
  endif()
endforeach()

include(${CMAKE_CURRENT_LIST_DIR}/next_line.cmake)

file(READ ${INPUT} rest)
set(text "")
set(inside FALSE)
set(number 0)
while(NOT rest STREQUAL "")
  next_line(rest line)
  math(EXPR number "${number} + 1")
  if(line STREQUAL "<!-- source only -->")
    if(inside)
      message(FATAL_ERROR "${INPUT}:${number}: a source-only part opened "
        "inside another")
    endif()
    set(inside TRUE)
  elseif(line STREQUAL "<!-- end source only -->")
    if(NOT inside)
      message(FATAL_ERROR "${INPUT}:${number}: the end of a source-only "
        "part that was never opened")
    endif()
    set(inside FALSE)
  elseif(NOT inside)
    string(APPEND text "${line}\n")
  endif()
endwhile()
if(inside)
  message(FATAL_ERROR "${INPUT}: a source-only part is never closed")
endif()
file(WRITE ${OUTPUT} "${text}")
