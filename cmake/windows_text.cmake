# Copies a UTF-8 text file for the Windows ZIP as Notepad reads it on every
# Windows: CR LF line ends (before Windows 10 1809 Notepad shows LF lines as
# one long line) and a UTF-8 byte order mark (before Windows 10 1903 it
# takes text without one for the ANSI code page, so the README's Japanese
# messages would be garbled). Run at build time:
#   cmake -DINPUT=README.md -DOUTPUT=README.txt -P windows_text.cmake
foreach(variable INPUT OUTPUT)
  if(NOT ${variable})
    message(FATAL_ERROR "windows_text.cmake: ${variable} is not set")
  endif()
endforeach()

string(ASCII 239 187 191 utf8_bom)
file(READ ${INPUT} text)
# A file that has CR LF or a byte order mark already keeps one of each.
string(REGEX REPLACE "^${utf8_bom}" "" text "${text}")
string(REPLACE "\r\n" "\n" text "${text}")
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${OUTPUT} "${utf8_bom}${text}")
