# Packs CPack's .tar.gz and ZIP once more so that the same files give the
# same bytes on any machine. CPack 3.25's archive generators, unlike its
# .deb generator, add the files in the order the file system lists them
# (on ext4 a hash order that differs between file systems), take owner and
# group from the builder's account, and the ZIP's MS-DOS times are local
# time. What it does right is kept: the files it chose, and one time for
# all (source_date_epoch.cmake). GNU tar (--sort, --owner, --mtime) and
# gzip -n, and Info-ZIP's zip (-X: no owner or extra time fields; times in
# UTC through TZ) have the settings CPack lacks, so they write the
# archives; the files are taken from CPack's own package.
#
# A CPack post-build script: CPACK_PACKAGE_FILES names the packages just
# made, still in CPack's folder, before CPack copies them out. Of a .deb
# only the modes of the ar members are set (see set_deb_member_modes). Also
# runs alone:
#   cmake -DCPACK_PACKAGE_FILES=<a.tar.gz;b.zip;c.deb> -DCPACK_DORVAXEL_TAR=tar
#         -DCPACK_DORVAXEL_GZIP=gzip -DCPACK_DORVAXEL_ZIP=zip
#         -P reproducible_archive.cmake    (with SOURCE_DATE_EPOCH set)
if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
  message(FATAL_ERROR "reproducible_archive.cmake: SOURCE_DATE_EPOCH is not "
    "set (source_date_epoch.cmake sets it before the packages are made)")
endif()
set(epoch $ENV{SOURCE_DATE_EPOCH})

# Each tool reads default options from the environment, which would make the
# bytes depend on the builder's settings.
foreach(variable TAR_OPTIONS GZIP ZIPOPT ZIP)
  unset(ENV{${variable}})
endforeach()

# need(VARIABLE TOOL DEBIAN_PACKAGE): stops the packaging, rather than
# leaving a package that differs from build to build, when TOOL is missing.
function(need variable tool debian_package)
  if(NOT ${variable})
    message(FATAL_ERROR "${tool} not found (apt-get install ${debian_package}); "
      "it packs the archives so that every build gives the same bytes")
  endif()
endfunction()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    string(JOIN " " command ${ARGN})
    message(FATAL_ERROR "${command} failed (${result})")
  endif()
endfunction()

# set_deb_member_modes(DEB): CPack's .deb generator writes the members of
# the ar archive (debian-binary, control.tar.gz, data.tar.gz) as files
# first and takes their modes from those, so under a umask other than 022
# the .deb differs, and it has no setting for them. An ar archive is
# "!<arch>\n", then for each member a 60-byte text header (name 16, date
# 12, owner 6, group 6, mode 8, size 10, "`\n") and the member's data,
# padded to an even length: the mode is written over in place, the rest of
# what CPack wrote (the times among it) is kept.
function(set_deb_member_modes deb)
  file(SIZE ${deb} size)
  get_filename_component(folder ${deb} DIRECTORY)
  set(mode_file ${folder}/ar_member_mode)
  file(WRITE ${mode_file} "100644  ")
  file(READ ${deb} magic LIMIT 8)
  if(NOT magic STREQUAL "!<arch>\n")
    message(FATAL_ERROR "${deb} is no ar archive")
  endif()
  set(offset 8)
  while(offset LESS size)
    file(READ ${deb} header OFFSET ${offset} LIMIT 60)
    string(LENGTH "${header}" length)
    if(length EQUAL 60)
      string(SUBSTRING "${header}" 40 20 mode_size_end)
    else()
      set(mode_size_end "")
    endif()
    if(NOT mode_size_end MATCHES "^[0-7]+ *([0-9]+) *`\n$")
      message(FATAL_ERROR "${deb}: no ar member header at byte ${offset}")
    endif()
    set(member_size ${CMAKE_MATCH_1})
    math(EXPR mode_offset "${offset} + 40")
    run(dd if=${mode_file} of=${deb} bs=1 seek=${mode_offset} conv=notrunc
      status=none)
    math(EXPR offset "${offset} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
  file(REMOVE ${mode_file})
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(package MATCHES "\\.deb$")
    set_deb_member_modes(${package})
    continue()
  elseif(package MATCHES "\\.tar\\.gz$")
    set(kind tar.gz)
    need(CPACK_DORVAXEL_TAR tar tar)
    need(CPACK_DORVAXEL_GZIP gzip gzip)
  elseif(package MATCHES "\\.zip$")
    set(kind zip)
    need(CPACK_DORVAXEL_ZIP zip zip)
  else()
    continue()
  endif()

  get_filename_component(package_dir ${package} DIRECTORY)
  set(work ${package_dir}/reproducible)
  file(REMOVE_RECURSE ${work})
  file(MAKE_DIRECTORY ${work}/files)
  file(ARCHIVE_EXTRACT INPUT ${package} DESTINATION ${work}/files)
  # Read and write for the owner, read for all, and execute for all where
  # the owner had it, whatever umask the files were installed under.
  run(chmod -R u=rwX,go=rX ${work}/files)

  file(GLOB members RELATIVE ${work}/files ${work}/files/*)
  if(kind STREQUAL "tar.gz")
    execute_process(
      COMMAND ${CPACK_DORVAXEL_TAR} --create --file=- --format=gnu
        --sort=name --owner=root:0 --group=root:0 --mtime=@${epoch}
        --directory=${work}/files -- ${members}
      COMMAND ${CPACK_DORVAXEL_GZIP} -9 --no-name
      OUTPUT_FILE ${work}/package.tar.gz
      RESULTS_VARIABLE results)
    if(NOT results MATCHES "^0;0$")
      message(FATAL_ERROR "tar | gzip for ${package} failed (${results})")
    endif()
  else()
    # Files only, as CPack's ZIP has them: a folder entry would carry a time
    # and an order of its own.
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${work}/files
      ${work}/files/*)
    list(SORT files)
    list(JOIN files "\n" file_list)
    file(WRITE ${work}/file_list "${file_list}\n")
    list(TRANSFORM files PREPEND ${work}/files/ OUTPUT_VARIABLE paths)
    run(touch --no-dereference --date=@${epoch} ${paths})
    if(DEFINED ENV{TZ})
      set(saved_tz "$ENV{TZ}")
    else()
      unset(saved_tz)
    endif()
    set(ENV{TZ} UTC0)
    execute_process(
      COMMAND ${CPACK_DORVAXEL_ZIP} -X -D -9 -q ${work}/package.zip -@
      WORKING_DIRECTORY ${work}/files
      INPUT_FILE ${work}/file_list
      RESULT_VARIABLE result)
    if(DEFINED saved_tz)
      set(ENV{TZ} "${saved_tz}")
    else()
      unset(ENV{TZ})
    endif()
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "zip for ${package} failed (${result})")
    endif()
  endif()
  file(RENAME ${work}/package.${kind} ${package})
  file(REMOVE_RECURSE ${work})
endforeach()
