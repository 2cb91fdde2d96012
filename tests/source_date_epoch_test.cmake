# The moment every package takes its file times from, in each of the ways
# it can be found: SOURCE_DATE_EPOCH, then the last commit of the source
# tree (not of a work tree that merely holds the sources), then the newest
# release in CHANGELOG.md (a leap day at midnight UTC); and the two ways it
# cannot (a SOURCE_DATE_EPOCH that is no number, a tree with neither git
# history nor a dated release) stop the packaging. Run by ctest as
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... [-DGIT=git] -P source_date_epoch_test.cmake
set(script ${SOURCE_DIR}/cmake/source_date_epoch.cmake)
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

if(NOT GIT)
  message(STATUS "Skipped: git not found (apt-get install git)")
  return()
endif()

function(git)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env
      GIT_AUTHOR_DATE=@1700000000 GIT_COMMITTER_DATE=@1700000000
      ${GIT} -c user.name=Tester -c user.email=tester@example.invalid
      -C ${WORK_DIR}/repo ${ARGN}
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "git ${ARGN} failed: ${error}")
  endif()
endfunction()

# repo: a git work tree with one commit at 1700000000 (2023-11-14).
# repo/unpacked: sources without history inside it, as an unpacked source
# archive would be. bare: sources with no release in CHANGELOG.md.
file(MAKE_DIRECTORY ${WORK_DIR}/repo/unpacked ${WORK_DIR}/bare)
file(WRITE ${WORK_DIR}/repo/CHANGELOG.md "# Changelog\n\n## 1.00 (2020-01-01)\n")
git(init --quiet)
git(add CHANGELOG.md)
git(commit --quiet -m "One commit")
file(WRITE ${WORK_DIR}/repo/unpacked/CHANGELOG.md
  "# Changelog\n\nSee `## VERSION (YYYY-MM-DD)`.\n\n## 1.02 (2024-02-29)\n\n- Newer.\n\n## 1.01 (2023-03-01)\n")
file(WRITE ${WORK_DIR}/bare/CHANGELOG.md "# Changelog\n\nNothing released yet.\n")

# Each case: source folder | SOURCE_DATE_EPOCH ("-": unset) | expected
# output ("!" before it: the run fails with it).
set(cases
  "repo|1234567890|1234567890 seconds after 1970, from SOURCE_DATE_EPOCH"
  "repo|-|1700000000 seconds after 1970, from the last commit"
  "repo/unpacked|-|1709164800 seconds after 1970, from the newest release in CHANGELOG.md"
  "repo|2026-12-13|!SOURCE_DATE_EPOCH is \"2026-12-13\", not a number"
  "bare|-|!no git history and no release")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 folder)
  list(GET fields 1 epoch)
  list(GET fields 2 expected)
  # The caller's own SOURCE_DATE_EPOCH (a Debian build sets one) stays out.
  set(environment --unset=SOURCE_DATE_EPOCH --unset=DORVAXEL_SOURCE_DATE_ORIGIN)
  if(NOT epoch STREQUAL "-")
    list(APPEND environment SOURCE_DATE_EPOCH=${epoch})
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${environment}
      ${CMAKE_COMMAND} -DCPACK_DORVAXEL_SOURCE_DIR=${WORK_DIR}/${folder}
        -DCPACK_DORVAXEL_GIT=${GIT} -P ${script}
    RESULT_VARIABLE result
    OUTPUT_VARIABLE output
    ERROR_VARIABLE error)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  if(expected MATCHES "^!(.*)")
    set(expected "${CMAKE_MATCH_1}")
    if(result EQUAL 0)
      message(FATAL_ERROR "${case}: accepted, printed ${output}")
    endif()
    string(FIND "${error}" "${expected}" found)
    if(found EQUAL -1)
      message(FATAL_ERROR "${case}: failed without \"${expected}\":\n${error}")
    endif()
  elseif(NOT result EQUAL 0)
    message(FATAL_ERROR "${case}: failed (${result}):\n${error}")
  elseif(NOT output STREQUAL "-- Package file times: ${expected}\n")
    message(FATAL_ERROR "${case}: printed \"${output}\"")
  endif()
endforeach()
message(STATUS "Package time sources checked")
