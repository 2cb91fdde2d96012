# Checks what dorvaxel.exe carries besides its code (cmake -P, with EXE,
# WINDRES, OBJDUMP and VERSION, the project version, set): the version
# resource and the manifest, read back from the file by the resource
# compiler, imports that take no file name or text through an ANSI code
# page, and no link time.
if(NOT EXE OR NOT WINDRES OR NOT OBJDUMP OR NOT VERSION)
  message(FATAL_ERROR "usage: cmake -DEXE=... -DWINDRES=... -DOBJDUMP=... -DVERSION=... -P check_windows_exe.cmake")
endif()
# The resource's numeric form: 1.01 is 1, 1, 0, 0.
if(NOT VERSION MATCHES "^([0-9]+)\\.([0-9]+)$")
  message(FATAL_ERROR "VERSION \"${VERSION}\" is not MAJOR.MINOR")
endif()
set(major ${CMAKE_MATCH_1})
math(EXPR minor "${CMAKE_MATCH_2}")

execute_process(COMMAND ${WINDRES} -i ${EXE} -O rc
  RESULT_VARIABLE result OUTPUT_VARIABLE resources ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${WINDRES} could not read the resources of ${EXE}: ${error}")
endif()
set(failures "")
foreach(expected
    "VALUE \"ProductName\", \"DORVAXEL\""
    "VALUE \"ProductVersion\", \"${VERSION}\""
    "VALUE \"FileVersion\", \"${VERSION}\""
    "FILEVERSION ${major}, ${minor}, 0, 0"
    "VALUE \"FileDescription\", \"Removes or adds a byte order mark"
    "VALUE \"LegalCopyright\", \"Copyright (C) the DORVAXEL developers\""
    "1 24 /* RT_MANIFEST */"
    "WindowsSettings\"\">true</longPathAware>"
    "requestedExecutionLevel level=\"\"asInvoker\"\""
    "supportedOS Id=\"\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"\"")
  string(FIND "${resources}" "${expected}" at)
  if(at EQUAL -1)
    string(APPEND failures "  resources lack: ${expected}\n")
  endif()
endforeach()

# In UTC, as objdump shows the header's time stamp in local time.
execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC0 ${OBJDUMP} -p ${EXE}
  RESULT_VARIABLE result OUTPUT_VARIABLE headers ERROR_VARIABLE error)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}: ${error}")
endif()
# An import table line is "<hint> <name>"; a Windows call that takes or
# gives text through the ANSI code page ends in a capital A after a
# lowercase letter (CreateFileA, FormatMessageA, MoveFileExA, ...).
string(REGEX MATCHALL "\n\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_0-9]+" imports "${headers}")
set(ansi "")
foreach(line IN LISTS imports)
  string(REGEX REPLACE ".* " "" name "${line}")
  if(name MATCHES "[a-z]A$")
    list(APPEND ansi ${name})
  endif()
endforeach()
if(ansi)
  string(APPEND failures "  ANSI imports: ${ansi}\n")
endif()
foreach(wide CreateFileW GetFileAttributesW FormatMessageW WriteConsoleW)
  if(NOT "${imports}" MATCHES " ${wide}(\n|;|$)")
    string(APPEND failures "  import missing: ${wide}\n")
  endif()
endforeach()

# No link time in the PE header, so that the same sources give the same
# exe: objdump shows a zero time stamp as the start of 1970.
if(NOT headers MATCHES "\nTime/Date\t+Thu Jan  1 00:00:00 1970\n")
  string(REGEX MATCH "\nTime/Date[^\n]*" stamp "${headers}")
  string(APPEND failures "  a link time stamp:${stamp}\n")
endif()

if(NOT failures STREQUAL "")
  message(FATAL_ERROR "${EXE}:\n${failures}")
endif()
list(LENGTH imports count)
message(STATUS "${EXE}: version resource and manifest present, ${count} imports, none ANSI")
