# Writes the copyright file of the Debian package from LICENSE, in Debian's
# machine-readable format, so that the licence text has one source. Run at
# build time:
#   cmake -DINPUT=LICENSE -DOUTPUT=copyright -DPACKAGE=dorvaxel
#         -P debian_copyright.cmake
foreach(variable INPUT OUTPUT PACKAGE)
  if(NOT ${variable})
    message(FATAL_ERROR "debian_copyright.cmake: ${variable} is not set")
  endif()
endforeach()

file(READ ${INPUT} licence)
string(REPLACE "\r\n" "\n" licence "${licence}")

# LICENSE: a title line, the copyright line, then the licence text.
if(NOT licence MATCHES "^MIT License\n\nCopyright \\(C\\) ([^\n]+)\n\n(.+)$")
  message(FATAL_ERROR "${INPUT}: not \"MIT License\", a blank line, "
    "\"Copyright (C) YEAR HOLDER\", a blank line and the licence text")
endif()
set(holder "${CMAKE_MATCH_1}")
set(text "${CMAKE_MATCH_2}")

# In this format a licence text is a continuation: each line starts with a
# space and a blank line is written " .".
string(REGEX REPLACE "\n+$" "" text "${text}")
string(REPLACE "\n" "\n " text " ${text}")
string(REPLACE "\n \n" "\n .\n" text "${text}")
string(REPLACE "\n \n" "\n .\n" text "${text}")

file(WRITE ${OUTPUT}
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PACKAGE}

Files: *
Copyright: ${holder}
License: Expat
Comment: The MIT licence of the LICENSE file; Expat is its name in this
 format.

License: Expat
${text}
")
