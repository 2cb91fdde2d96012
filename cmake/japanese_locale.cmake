# Makes the ja_JP.UTF-8 locale in LOCALES_DIR (cmake -P, with LOCALEDEF and
# LOCALES_DIR set), for the Windows tests that run Wine under the Japanese
# locale (ANSI code page 932) through LOCPATH, whatever locales the machine
# has. Without the locale sources (Debian package "locales") it says so and
# those tests are skipped.
if(NOT LOCALEDEF OR NOT LOCALES_DIR)
  message(FATAL_ERROR "usage: cmake -DLOCALEDEF=... -DLOCALES_DIR=... -P japanese_locale.cmake")
endif()
if(EXISTS ${LOCALES_DIR}/ja_JP.UTF-8/LC_CTYPE)
  message(STATUS "ja_JP.UTF-8 already made in ${LOCALES_DIR}")
  return()
endif()
file(MAKE_DIRECTORY ${LOCALES_DIR})
execute_process(
  COMMAND ${LOCALEDEF} -i ja_JP -f UTF-8 ${LOCALES_DIR}/ja_JP.UTF-8
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(EXISTS ${LOCALES_DIR}/ja_JP.UTF-8/LC_CTYPE)
  message(STATUS "ja_JP.UTF-8 made in ${LOCALES_DIR}")
else()
  message(STATUS "Japanese locale not made, its cases will be skipped (${result}): ${output}")
endif()
