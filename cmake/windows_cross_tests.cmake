# The Windows side of the tests, run from a Linux build: dorvaxel.exe is
# cross-built with MinGW-w64 into <build>/windows-cross and started in Wine's
# command prompt by tests/windows_cmd_test.cpp. Without the cross compiler or
# Wine the tests are listed as skipped, so a run never looks as if it had
# covered Windows when it did not.
include(ExternalProject)

option(DORVAXEL_WINDOWS_TESTS
  "Cross-build dorvaxel.exe and test it in Wine's cmd (needs x86_64-w64-mingw32-g++ and wine)"
  ON)

set(DORVAXEL_MINGW_CXX_NAME x86_64-w64-mingw32-g++)
find_program(DORVAXEL_MINGW_CXX ${DORVAXEL_MINGW_CXX_NAME})
find_program(DORVAXEL_WINE wine)

set(reason "")
if(NOT DORVAXEL_WINDOWS_TESTS)
  set(reason "DORVAXEL_WINDOWS_TESTS is OFF")
elseif(NOT DORVAXEL_MINGW_CXX)
  set(reason "${DORVAXEL_MINGW_CXX_NAME} not found (apt-get install g++-mingw-w64-x86-64)")
elseif(NOT DORVAXEL_WINE)
  set(reason "wine not found (apt-get install wine)")
endif()

if(NOT reason STREQUAL "")
  message(STATUS "Windows tests skipped: ${reason}")
  add_test(NAME windows.cmd_tests
    COMMAND ${CMAKE_COMMAND} -E echo "Windows tests skipped: ${reason}")
  set_tests_properties(windows.cmd_tests PROPERTIES
    SKIP_REGULAR_EXPRESSION "Windows tests skipped")
  return()
endif()

set(windows_build_dir ${CMAKE_BINARY_DIR}/windows-cross)
set(windows_exe ${windows_build_dir}/dorvaxel.exe)
set(wide_launcher_exe ${windows_build_dir}/wide_launcher.exe)
set(file_holder_exe ${windows_build_dir}/file_holder.exe)
set(concurrent_runs_exe ${windows_build_dir}/concurrent_runs.exe)
set(pipe_writer_exe ${windows_build_dir}/pipe_writer.exe)
set(pipe_reader_exe ${windows_build_dir}/pipe_reader.exe)
set(faults_exe ${windows_build_dir}/dorvaxel_faults.exe)
set(file_layer_tests_exe ${windows_build_dir}/file_layer_tests.exe)
set(replacement_guards_tests_exe
  ${windows_build_dir}/replacement_guards_tests.exe)
set(every_call_tests_exe ${windows_build_dir}/every_call_tests.exe)

# Rebuilt on every build (a no-op when nothing changed), so the tests always
# run the exe of the sources at hand. Always Release: it is the shipped form.
ExternalProject_Add(dorvaxel_windows
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${windows_build_dir}
  CMAKE_ARGS
    -DCMAKE_TOOLCHAIN_FILE=${PROJECT_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
    -DCMAKE_BUILD_TYPE=Release
    -DDORVAXEL_BUILD_TESTS=OFF
    -DDORVAXEL_BUILD_WINDOWS_TEST_HELPERS=ON
  BUILD_ALWAYS ON
  INSTALL_COMMAND ""
  BUILD_BYPRODUCTS ${windows_exe} ${wide_launcher_exe} ${file_holder_exe}
    ${concurrent_runs_exe} ${pipe_writer_exe} ${pipe_reader_exe} ${faults_exe}
    ${file_layer_tests_exe} ${replacement_guards_tests_exe}
    ${every_call_tests_exe})

# One Wine prefix for all cases, made once per build folder: its first
# initialisation is the slow part of these tests.
set(wine_prefix ${CMAKE_BINARY_DIR}/wine-prefix)

# The Japanese locale some cases run Wine under, made with localedef.
set(locales_dir ${CMAKE_BINARY_DIR}/locales)

add_executable(dorvaxel_windows_cmd_tests
  windows/cmd_harness.cpp
  windows_cmd_test.cpp
  windows_names_cmd_test.cpp
  windows_console_test.cpp
  windows_replacement_cmd_test.cpp
  windows_replacement_guards_cmd_test.cpp)
target_compile_definitions(dorvaxel_windows_cmd_tests PRIVATE
  DORVAXEL_WINDOWS_EXE="${windows_exe}"
  DORVAXEL_WIDE_LAUNCHER="${wide_launcher_exe}"
  DORVAXEL_FILE_HOLDER="${file_holder_exe}"
  DORVAXEL_CONCURRENT_RUNS="${concurrent_runs_exe}"
  DORVAXEL_PIPE_WRITER="${pipe_writer_exe}"
  DORVAXEL_PIPE_READER="${pipe_reader_exe}"
  DORVAXEL_FAULTS_EXE="${faults_exe}"
  DORVAXEL_FILE_LAYER_TESTS="${file_layer_tests_exe}"
  DORVAXEL_REPLACEMENT_GUARDS_TESTS="${replacement_guards_tests_exe}"
  DORVAXEL_EVERY_CALL_TESTS="${every_call_tests_exe}"
  DORVAXEL_WINE="${DORVAXEL_WINE}"
  DORVAXEL_WINE_PREFIX="${wine_prefix}"
  DORVAXEL_CASES_DIR="${CMAKE_CURRENT_BINARY_DIR}/windows-cases"
  DORVAXEL_LOCALES_DIR="${locales_dir}"
  DORVAXEL_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
target_link_libraries(dorvaxel_windows_cmd_tests PRIVATE
  dorvaxel_child_process dorvaxel_warnings GTest::gtest GTest::gtest_main)
add_dependencies(dorvaxel_windows_cmd_tests dorvaxel_windows)

add_test(NAME windows.wine_prefix
  COMMAND ${CMAKE_COMMAND}
    -DWINE=${DORVAXEL_WINE} -DWINE_PREFIX=${wine_prefix}
    -P ${PROJECT_SOURCE_DIR}/cmake/wine_prefix.cmake)
set_tests_properties(windows.wine_prefix PROPERTIES
  FIXTURES_SETUP dorvaxel_wine
  TIMEOUT 300)

find_program(DORVAXEL_LOCALEDEF localedef)
if(DORVAXEL_LOCALEDEF)
  add_test(NAME windows.japanese_locale
    COMMAND ${CMAKE_COMMAND}
      -DLOCALEDEF=${DORVAXEL_LOCALEDEF} -DLOCALES_DIR=${locales_dir}
      -P ${PROJECT_SOURCE_DIR}/cmake/japanese_locale.cmake)
  set_tests_properties(windows.japanese_locale PROPERTIES
    FIXTURES_SETUP dorvaxel_wine
    TIMEOUT 120)
endif()

# The version resource, the manifest and the imports of the exe, read back
# with the MinGW-w64 binutils that came with the cross compiler.
find_program(DORVAXEL_MINGW_WINDRES x86_64-w64-mingw32-windres)
find_program(DORVAXEL_MINGW_OBJDUMP x86_64-w64-mingw32-objdump)
if(DORVAXEL_MINGW_WINDRES AND DORVAXEL_MINGW_OBJDUMP)
  add_test(NAME windows.exe_resources_and_imports
    COMMAND ${CMAKE_COMMAND}
      -DEXE=${windows_exe} -DWINDRES=${DORVAXEL_MINGW_WINDRES}
      -DOBJDUMP=${DORVAXEL_MINGW_OBJDUMP} -DVERSION=${PROJECT_VERSION}
      -P ${PROJECT_SOURCE_DIR}/cmake/check_windows_exe.cmake)
endif()

# The example of the ZIP's README.txt, typed into Wine's cmd in a folder
# that holds dorvaxel.exe, as after unpacking the ZIP.
add_test(NAME windows.readme_example
  COMMAND ${CMAKE_COMMAND}
    -DDOCUMENT=${PROJECT_SOURCE_DIR}/docs/windows/README.txt
    -DFORM=windows
    -DEXE=${windows_exe}
    -DWINE=${DORVAXEL_WINE}
    -DWINE_PREFIX=${wine_prefix}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/windows-readme-example
    -P ${PROJECT_SOURCE_DIR}/tests/documented_example_test.cmake)
set_tests_properties(windows.readme_example PROPERTIES
  FIXTURES_REQUIRED dorvaxel_wine
  TIMEOUT 120)

# The batch recipes of README.md and of the ZIP's README.txt, in Wine's cmd
# as written there.
add_test(NAME windows.batch_recipes
  COMMAND ${CMAKE_COMMAND}
    -DREADME=${PROJECT_SOURCE_DIR}/README.md
    -DREADME_TXT=${PROJECT_SOURCE_DIR}/docs/windows/README.txt
    -DEXE=${windows_exe}
    -DWINE=${DORVAXEL_WINE}
    -DWINE_PREFIX=${wine_prefix}
    -DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/windows-batch-recipes
    -P ${PROJECT_SOURCE_DIR}/tests/documented_batch_recipes_test.cmake)
set_tests_properties(windows.batch_recipes PROPERTIES
  FIXTURES_REQUIRED dorvaxel_wine
  TIMEOUT 300)

# Waits for the Wine server of the prefix to end by itself (a few seconds
# after the last case), so that no Wine process outlives the test run.
find_program(DORVAXEL_WINESERVER wineserver)
if(DORVAXEL_WINESERVER)
  add_test(NAME windows.wine_server_end
    COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${wine_prefix}
      ${DORVAXEL_WINESERVER} -w)
  set_tests_properties(windows.wine_server_end PROPERTIES
    FIXTURES_CLEANUP dorvaxel_wine
    TIMEOUT 60)
endif()

gtest_discover_tests(dorvaxel_windows_cmd_tests
  TEST_PREFIX "windows."
  NO_PRETTY_VALUES
  PROPERTIES FIXTURES_REQUIRED dorvaxel_wine TIMEOUT 120)
