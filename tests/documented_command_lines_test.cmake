# Every command line that README.md, the ZIP's README.txt and
# CONTRIBUTING.md show is run, by CI or by a test, or is on the short list
# below of lines that cannot be, with the reason. A command line is a line
# of a ```sh, ```bat or ```console block ("$ " lines) in Markdown, a command
# of README.md's table of mistakes, and an indented line of README.txt that
# starts with a command. One is run when it is:
# - a line of .ci/run, or of a script .ci/run runs, exactly;
# - in a block that a test runs as written (the table below, by the
#   document's section); that test must exist (the Windows ones only where
#   Wine is: else ctest lists windows.cmd_tests as skipped);
# - a ctest or a unit test selection that selects at least one test here.
# Prints each line with what runs it.
#   cmake -DSOURCE_DIR=... -DBUILD_DIR=... -DCTEST=... -DUNIT_TESTS=...
#         -P documented_command_lines_test.cmake
cmake_minimum_required(VERSION 3.25)
foreach(variable SOURCE_DIR BUILD_DIR CTEST UNIT_TESTS)
  if(NOT ${variable})
    message(FATAL_ERROR "documented_command_lines_test.cmake: ${variable} is not set")
  endif()
endforeach()

include(${SOURCE_DIR}/cmake/next_line.cmake)

# Sections whose command lines a test runs: "DOCUMENT|SECTION|TEST".
set(run_by_tests
  "README.md|Example/console|docs.readme_example"
  "README.md|Pipes, and names with ~/console|docs.readme_example"
  "README.md|Four mistakes that bite most/table|docs.readme_mistakes"
  "README.md|Options/table|docs.readme_mistakes"
  "README.md|In batch files and scripts/sh|docs.readme_shell_recipes"
  "README.md|In batch files and scripts/bat|windows.batch_recipes"
  "README.txt|Example/prompt|windows.readme_example"
  "README.txt|Options|docs.readme_mistakes"
  "README.txt|In a batch file|windows.batch_recipes")
# Lines no test or CI run can run as written: "DOCUMENT|LINE|REASON".
set(not_run
  "README.txt|Get-Content -Encoding Unicode in.xml ||PowerShell, which Wine does not have"
  "README.txt|Set-Content -Encoding UTF8 in-utf8.xml|PowerShell, which Wine does not have"
  "README.txt|dorvaxel.exe -r=\"D:\\data\\my file.xml\" -w=\"D:\\data\\out.xml\"|a drive of the user's machine, while quoted names with blanks are a case of the Windows end-to-end tests (windows.Cmd/Conversions, quoted_names_with_blanks)"
  "CONTRIBUTING.md|bench/run.sh        # or: RUNS=5 SIZE=67108864 bench/run.sh|the benchmark wants a quiet machine and minutes of it"
  "CONTRIBUTING.md|tools/format.sh|rewrites the files it lays out, while CI runs tools/format.sh --check"
  "CONTRIBUTING.md|tools/lint.sh src/cli/option_scan.cpp tests/option_scan_test.cpp|an example of the files a change touches, while CI runs tools/lint.sh on all of them"
  "CONTRIBUTING.md|cmake --build --preset default && ctest --preset default -R OptionScan|the build and the test selection that CI and the line ctest --preset default -R OptionScan run"
  "CONTRIBUTING.md|git clone <repository> dorvaxel && cd dorvaxel && git checkout vVERSION|a release's placeholders, and tools/check_packages.sh builds clones of the commit at hand"
  "CONTRIBUTING.md|sha256sum build/default/dorvaxel build/windows-cross/dorvaxel.exe build/default/dorvaxel_*_amd64.deb build/default/dorvaxel-*-linux-x86_64.tar.gz build/windows-cross/dorvaxel-*-windows-x86_64.zip|the sums of a release, and tools/check_packages.sh prints those of its two clean builds")

# The lines CI runs: .ci/run's, and those of the scripts it calls (.ci/run
# runs some side by side, inside its functions: indented).
file(STRINGS ${SOURCE_DIR}/.ci/run ci_lines)
list(TRANSFORM ci_lines STRIP)
set(ci_scripts "")
foreach(line IN LISTS ci_lines)
  if(line MATCHES "^([a-z/_]+\\.sh)( |$)" AND EXISTS ${SOURCE_DIR}/${CMAKE_MATCH_1})
    list(APPEND ci_scripts ${CMAKE_MATCH_1})
  endif()
endforeach()
set(script_lines "")
foreach(script IN LISTS ci_scripts)
  file(STRINGS ${SOURCE_DIR}/${script} lines)
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    list(APPEND script_lines "${line}")
  endforeach()
endforeach()

# The tests there are here.
execute_process(COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N
  OUTPUT_VARIABLE test_listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "ctest -N failed in ${BUILD_DIR}:\n${test_listing}")
endif()

set(lines "")   # "DOCUMENT|SECTION|LINE", ";" as "<SEMICOLON>"
function(add_line document section line)
  string(REPLACE ";" "<SEMICOLON>" line "${line}")
  list(APPEND lines "${document}|${section}|${line}")
  set(lines "${lines}" PARENT_SCOPE)
endfunction()

# The Markdown documents.
foreach(document README.md CONTRIBUTING.md)
  file(READ ${SOURCE_DIR}/${document} rest)
  set(section "")
  set(block "")
  set(pending "")
  while(NOT rest STREQUAL "")
    next_line(rest line)
    if(block STREQUAL "")
      if(line MATCHES "^## (.*)$")
        set(section "${CMAKE_MATCH_1}")
      elseif(line MATCHES "^```(sh|bat|console)$")
        set(block ${CMAKE_MATCH_1})
      elseif(line MATCHES "^> \\| `(dorvaxel [^`]*)` \\|")
        add_line(${document} "${section}/table" "${CMAKE_MATCH_1}")
      endif()
    elseif(line MATCHES "^```")
      set(block "")
    elseif(block STREQUAL "console")
      if(line MATCHES "^\\$ (.*)$")
        add_line(${document} "${section}/console" "${CMAKE_MATCH_1}")
      endif()
    elseif(NOT line MATCHES "^ *(#|$)")
      # A line that goes on in the next is one command.
      string(STRIP "${line}" line)
      if(line MATCHES "^(.*[^ ]) *\\\\$")
        string(APPEND pending "${CMAKE_MATCH_1} ")
      else()
        add_line(${document} "${section}/${block}" "${pending}${line}")
        set(pending "")
      endif()
    endif()
  endwhile()
endforeach()

# README.txt: its sections are the lines underlined with "-".
file(READ ${SOURCE_DIR}/docs/windows/README.txt rest)
string(REPLACE "\r\n" "\n" rest "${rest}")
set(section "")
set(previous "")
while(NOT rest STREQUAL "")
  next_line(rest line)
  if(line MATCHES "^-+$" AND NOT previous STREQUAL "")
    set(section "${previous}")
  elseif(line MATCHES "^    +((C:\\\\dorvaxel>)?(dorvaxel\\.exe -|for %%|if |echo |exit /|Get-Content |Set-Content |\\)$).*)$")
    string(STRIP "${CMAKE_MATCH_1}" command)
    if(command MATCHES "^C:\\\\dorvaxel>(.*)$")
      add_line(README.txt "${section}/prompt" "${CMAKE_MATCH_1}")
    else()
      add_line(README.txt "${section}" "${command}")
    endif()
  endif()
  set(previous "${line}")
endwhile()

set(failures "")
set(report "")
set(missing_tests "")
set(used_exceptions "")
foreach(entry IN LISTS lines)
  string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" entry "${entry}")
  set(document "${CMAKE_MATCH_1}")
  set(section "${CMAKE_MATCH_2}")
  set(line "${CMAKE_MATCH_3}")
  string(REPLACE "<SEMICOLON>" ";" line "${line}")
  set(how "")
  foreach(mapping IN LISTS run_by_tests)
    string(REGEX MATCH "^([^|]*)\\|([^|]*)\\|(.*)$" mapping "${mapping}")
    set(mapped_document "${CMAKE_MATCH_1}")
    set(mapped_section "${CMAKE_MATCH_2}")
    set(test "${CMAKE_MATCH_3}")
    if(mapped_document STREQUAL document AND mapped_section STREQUAL section)
      string(FIND "${test_listing}" ": ${test}\n" at)
      if(at EQUAL -1 AND test MATCHES "^windows\\.")
        string(FIND "${test_listing}" ": windows.cmd_tests\n" at)
      endif()
      if(at EQUAL -1 AND NOT test IN_LIST missing_tests)
        list(APPEND missing_tests ${test})
        string(APPEND failures "  ${document} (${section}): the lines are "
          "to be run by ${test}, which is not a test here\n")
      endif()
      set(how "${test}")
      break()
    endif()
  endforeach()
  if(how STREQUAL "" AND line IN_LIST ci_lines)
    set(how ".ci/run")
  elseif(how STREQUAL "" AND line IN_LIST script_lines)
    set(how "a script of .ci/run")
  endif()
  if(how STREQUAL "" AND line MATCHES "^ctest --preset default -R ([^ ]+)$")
    execute_process(
      COMMAND ${CTEST} --test-dir ${BUILD_DIR} -N -R ${CMAKE_MATCH_1}
      OUTPUT_VARIABLE listing)
    if(listing MATCHES "Total Tests: ([1-9][0-9]*)")
      set(how "selects ${CMAKE_MATCH_1} tests here")
    else()
      string(APPEND failures "  ${document}: ${line}\n    selects no test\n")
      set(how "(selects nothing)")
    endif()
  endif()
  if(how STREQUAL "" AND
      line MATCHES "^build/default/tests/dorvaxel_unit_tests --gtest_filter='([^']+)'$")
    execute_process(
      COMMAND ${UNIT_TESTS} --gtest_list_tests --gtest_filter=${CMAKE_MATCH_1}
      OUTPUT_VARIABLE listing)
    string(REGEX MATCHALL "\n  [A-Za-z]" selected "${listing}")
    list(LENGTH selected count)
    if(count GREATER 0)
      set(how "selects ${count} unit tests here")
    else()
      string(APPEND failures "  ${document}: ${line}\n    selects no test\n")
      set(how "(selects nothing)")
    endif()
  endif()
  if(how STREQUAL "")
    foreach(exception IN LISTS not_run)
      string(FIND "${exception}" "${document}|${line}|" at)
      if(at EQUAL 0)
        string(LENGTH "${document}|${line}|" length)
        string(SUBSTRING "${exception}" ${length} -1 reason)
        set(how "not run: ${reason}")
        list(APPEND used_exceptions "${exception}")
        break()
      endif()
    endforeach()
  endif()
  if(how STREQUAL "")
    string(APPEND failures "  ${document} (${section}): ${line}\n")
    set(how "NOTHING")
  endif()
  string(APPEND report "  ${document}: ${line}\n    -> ${how}\n")
endforeach()

foreach(exception IN LISTS not_run)
  if(NOT exception IN_LIST used_exceptions)
    string(APPEND failures "  no longer in the documents, so no longer to "
      "be excused: ${exception}\n")
  endif()
endforeach()

message(STATUS "The command lines of the documents and what runs them:\n${report}")
if(NOT failures STREQUAL "")
  message(FATAL_ERROR "Command lines that nothing runs (run them in a test "
    "or in .ci/run, or say in ${CMAKE_CURRENT_LIST_FILE} why they cannot "
    "be):\n${failures}")
endif()
list(LENGTH lines count)
message(STATUS "${count} command lines, each run or accounted for")
