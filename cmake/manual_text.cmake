# Renders the manual page as plain UTF-8 text for the Windows ZIP, where no
# man command reads it (windows_text.cmake then gives it CR LF line ends
# and a byte order mark). No bold or underline by overstriking, no
# hyphenation, and ASCII hyphens where groff would print U+2010 or U+2212,
# so that an option copied from the text works in the Command Prompt. Any
# groff warning fails the build. Run at build time:
#   cmake -DGROFF=groff -DINPUT=dorvaxel.1 -DOUTPUT=MANUAL.utf8 -P manual_text.cmake
foreach(variable GROFF INPUT OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "manual_text.cmake: ${variable} is not set")
  endif()
endforeach()

execute_process(
  COMMAND ${GROFF} -k -Tutf8 -man -rHY=0 -P-cbou -ww ${INPUT}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE text
  ERROR_VARIABLE warnings)
if(NOT result EQUAL 0 OR NOT warnings STREQUAL "")
  message(FATAL_ERROR "groff could not render ${INPUT} (${result}):\n${warnings}")
endif()

string(ASCII 226 128 144 hyphen)      # U+2010
string(ASCII 226 136 146 minus_sign)  # U+2212
string(REPLACE "${hyphen}" "-" text "${text}")
string(REPLACE "${minus_sign}" "-" text "${text}")
file(WRITE ${OUTPUT} "${text}")
