# Takes the first line off a text, for scripts that read a file line by
# line: a CMake list would split the lines at ";" as well.
#
#   next_line(rest line): `line` gets the text of `rest` up to its first
#   line feed (all of it when there is none), and `rest` what follows that
#   line feed.
macro(next_line rest line)
  string(FIND "${${rest}}" "\n" _next_line_end)
  if(_next_line_end EQUAL -1)
    set(${line} "${${rest}}")
    set(${rest} "")
  else()
    string(SUBSTRING "${${rest}}" 0 ${_next_line_end} ${line})
    math(EXPR _next_line_end "${_next_line_end} + 1")
    string(SUBSTRING "${${rest}}" ${_next_line_end} -1 ${rest})
  endif()
endmacro()
