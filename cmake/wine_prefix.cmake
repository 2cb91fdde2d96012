# Makes the Wine prefix the Windows tests run in (cmake -P, with WINE and
# WINE_PREFIX set). Output goes to a log file, not to CTest's pipe: the Wine
# server and its helper processes outlive wineboot, and a pipe they inherited
# would keep the test open until they end.
if(NOT WINE OR NOT WINE_PREFIX)
  message(FATAL_ERROR "usage: cmake -DWINE=... -DWINE_PREFIX=... -P wine_prefix.cmake")
endif()

file(MAKE_DIRECTORY ${WINE_PREFIX})
set(ENV{WINEPREFIX} ${WINE_PREFIX})
set(ENV{WINEDEBUG} -all)
# No .NET or HTML engine is needed; without this wineboot looks for them.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")

execute_process(
  COMMAND ${WINE} wineboot.exe --init
  INPUT_FILE /dev/null
  OUTPUT_FILE ${WINE_PREFIX}.log
  ERROR_FILE ${WINE_PREFIX}.log
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  file(READ ${WINE_PREFIX}.log log)
  message(FATAL_ERROR "wineboot --init failed (${result}):\n${log}")
endif()
message(STATUS "Wine prefix ready: ${WINE_PREFIX}")
