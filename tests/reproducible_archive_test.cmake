# The .tar.gz and ZIP packed again from CPack's: two packages of the same
# files that differ in everything else (the order the files were made in,
# their times, modes under another umask, their owner where this runs as
# root) come out as the same bytes; the .tar.gz lists its members in name
# order, owned by root, at SOURCE_DATE_EPOCH with modes 755 and 644, and
# the ZIP its files in name order with no extra fields; the members of a
# .deb get the same mode whatever the umask. Run by ctest as
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DTAR=... -DGZIP=... -DZIP=...
#         -DAR=... -P reproducible_archive_test.cmake
set(script ${SOURCE_DIR}/cmake/reproducible_archive.cmake)
foreach(tool TAR GZIP ZIP AR)
  if(NOT ${tool})
    string(TOLOWER ${tool} name)
    message(STATUS "Skipped: ${name} not found (apt-get install ${name})")
    return()
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK_DIR})
set(epoch 1700000000)

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result
    OUTPUT_VARIABLE output ERROR_VARIABLE error)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${result}): ${error}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

# make_package(NAME ORDER): WORK_DIR/NAME.tar.gz and NAME.zip of the folder
# pkg/ with the same three files, made in ORDER; "second" also as another
# umask and owner would leave them.
function(make_package name order)
  set(top ${WORK_DIR}/${name}/pkg)
  foreach(file IN LISTS order)
    get_filename_component(folder ${top}/${file} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(WRITE ${top}/${file} "the text of ${file}\n")
  endforeach()
  run(chmod 755 ${top}/bin/tool)
  if(name STREQUAL "second")
    run(chmod -R go-rwx ${top})
    run(touch --date=@1000000000 ${top}/bin/tool)
    execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(uid STREQUAL "0")
      run(chown -R nobody: ${top})
    endif()
  endif()
  foreach(kind tar.gz zip)
    set(flags cfz)
    set(format)
    if(kind STREQUAL "zip")
      set(flags cf)
      set(format --format=zip)
    endif()
    run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/${name}
      ${CMAKE_COMMAND} -E tar ${flags} ${WORK_DIR}/${name}.${kind} ${format} pkg)
  endforeach()
endfunction()

make_package(first "bin/tool;doc/README;doc/LICENSE")
make_package(second "doc/LICENSE;doc/README;bin/tool")

# A .deb is an ar archive; its members as CPack writes them under the
# umasks 022 and 077 (U: ar keeps the modes). The odd size of the first
# member pads it.
foreach(name first second)
  file(MAKE_DIRECTORY ${WORK_DIR}/${name}/deb)
  file(WRITE ${WORK_DIR}/${name}/deb/debian-binary "2.0\n")
  file(WRITE ${WORK_DIR}/${name}/deb/data.tar.gz "odd\n\n")
  if(name STREQUAL "first")
    run(chmod 644 ${WORK_DIR}/${name}/deb/debian-binary ${WORK_DIR}/${name}/deb/data.tar.gz)
  else()
    run(chmod 600 ${WORK_DIR}/${name}/deb/debian-binary ${WORK_DIR}/${name}/deb/data.tar.gz)
  endif()
  run(${CMAKE_COMMAND} -E chdir ${WORK_DIR}/${name}/deb
    ${AR} rcU ${WORK_DIR}/${name}.deb debian-binary data.tar.gz)
endforeach()

foreach(name first second)
  run(${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
    ${CMAKE_COMMAND} "-DCPACK_PACKAGE_FILES=${WORK_DIR}/${name}.tar.gz\\;${WORK_DIR}/${name}.zip\\;${WORK_DIR}/${name}.deb"
      -DCPACK_DORVAXEL_TAR=${TAR} -DCPACK_DORVAXEL_GZIP=${GZIP}
      -DCPACK_DORVAXEL_ZIP=${ZIP} -P ${script})
endforeach()

run(${AR} tv ${WORK_DIR}/second.deb)
if(NOT output MATCHES "^rw-r--r-- [^\n]* debian-binary\nrw-r--r-- [^\n]* data.tar.gz\n$")
  message(FATAL_ERROR "the .deb's members:\n${output}")
endif()
foreach(kind tar.gz zip)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files
    ${WORK_DIR}/first.${kind} ${WORK_DIR}/second.${kind} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "the two ${kind} packages differ")
  endif()
endforeach()

run(${TAR} --list --verbose --full-time --numeric-owner --utc --file=${WORK_DIR}/first.tar.gz)
set(time "2023-11-14 22:13:20")
string(JOIN "\n" expected
  "drwxr-xr-x 0/0 0 ${time} pkg/"
  "drwxr-xr-x 0/0 0 ${time} pkg/bin/"
  "-rwxr-xr-x 0/0 21 ${time} pkg/bin/tool"
  "drwxr-xr-x 0/0 0 ${time} pkg/doc/"
  "-rw-r--r-- 0/0 24 ${time} pkg/doc/LICENSE"
  "-rw-r--r-- 0/0 23 ${time} pkg/doc/README"
  "")
string(REGEX REPLACE " +" " " output "${output}")
if(NOT output STREQUAL expected)
  message(FATAL_ERROR "the .tar.gz lists\n${output}\nnot\n${expected}")
endif()
run(${TAR} --list --verbose --file=${WORK_DIR}/first.tar.gz)
if(NOT output MATCHES "^drwxr-xr-x root/root ")
  message(FATAL_ERROR "the .tar.gz's owner has no name root:\n${output}")
endif()

run(${CMAKE_COMMAND} -E tar tf ${WORK_DIR}/first.zip)
if(NOT output STREQUAL "pkg/bin/tool\npkg/doc/LICENSE\npkg/doc/README\n")
  message(FATAL_ERROR "the ZIP lists\n${output}")
endif()
# No extra fields (the builder's uid and gid, times of the build): the
# extra field length of each central directory entry, at its byte 30, is 0.
file(READ ${WORK_DIR}/first.zip zip HEX)
string(REGEX MATCHALL "504b0102[0-9a-f]*" central "${zip}")
string(REGEX MATCHALL "504b0102(....................................................)(....)"
  entries "${central}")
list(LENGTH entries entry_count)
string(REGEX MATCHALL "504b0102....................................................0000"
  plain_entries "${central}")
list(LENGTH plain_entries plain_count)
if(NOT entry_count EQUAL 3 OR NOT plain_count EQUAL 3)
  message(FATAL_ERROR "of ${entry_count} ZIP entries, ${plain_count} have no extra field")
endif()
message(STATUS "Packages packed again checked")
