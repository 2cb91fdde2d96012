# What `cmake --install` puts beside the executable, and the packages CPack
# makes of it: a ZIP for Windows (from the windows-cross build) with
# dorvaxel.exe and the README, licence and release notes in CR LF text
# files; a .tar.gz and a .deb for Linux. Every package holds the licence
# and the release notes. The .deb is laid out as Debian's lintian wants it
# (tools/check_packages.sh runs lintian on it): a copyright file in Debian's
# machine-readable format and a changelog in Debian's form, both made from
# LICENSE and CHANGELOG.md, and the manual page compressed.

# The Maintainer of the .deb and the signature of its changelog must be a
# name with an e-mail address. The project has no address of its own, so
# the default is a name under .invalid, a domain that can never exist.
set(DORVAXEL_PACKAGE_CONTACT
  "The DORVAXEL developers <maintainers@dorvaxel.invalid>"
  CACHE STRING "Maintainer of the .deb: \"Name <address>\"")

if(NOT DORVAXEL_PACKAGE_CONTACT MATCHES "^[^<>@]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "DORVAXEL_PACKAGE_CONTACT is \"${DORVAXEL_PACKAGE_CONTACT}\", "
    "not \"Name <address>\"")
endif()

set(package_text_dir ${PROJECT_BINARY_DIR}/package)

if(WIN32)
  # README.txt (the Windows user's own, not the README.md of the source),
  # MANUAL.txt, LICENSE.txt and CHANGELOG.txt: a .txt name opens with a
  # double click, and windows_text.cmake writes them as any Notepad reads
  # them. MANUAL.txt is the manual page rendered as text by groff, so that
  # Windows users have the whole reference too.
  if(NOT DORVAXEL_GROFF)
    message(FATAL_ERROR "groff not found (apt-get install groff-base): "
      "the ZIP's MANUAL.txt is made from the manual page")
  endif()
  add_custom_command(
    OUTPUT ${package_text_dir}/MANUAL.utf8
    COMMAND ${CMAKE_COMMAND}
      -DGROFF=${DORVAXEL_GROFF}
      -DINPUT=${DORVAXEL_MANUAL_PAGE}
      -DOUTPUT=${package_text_dir}/MANUAL.utf8
      -P ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
    DEPENDS ${DORVAXEL_MANUAL_PAGE}
      ${PROJECT_SOURCE_DIR}/cmake/manual_text.cmake
    VERBATIM)
  set(windows_texts "")
  foreach(pair "docs/windows/README.txt;README.txt"
      "${package_text_dir}/MANUAL.utf8;MANUAL.txt"
      "LICENSE;LICENSE.txt" "CHANGELOG.md;CHANGELOG.txt")
    list(GET pair 0 source_name)
    list(GET pair 1 zip_name)
    cmake_path(ABSOLUTE_PATH source_name BASE_DIRECTORY ${PROJECT_SOURCE_DIR})
    add_custom_command(
      OUTPUT ${package_text_dir}/${zip_name}
      COMMAND ${CMAKE_COMMAND}
        -DINPUT=${source_name}
        -DOUTPUT=${package_text_dir}/${zip_name}
        -P ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      DEPENDS ${source_name}
        ${PROJECT_SOURCE_DIR}/cmake/windows_text.cmake
      VERBATIM)
    list(APPEND windows_texts ${package_text_dir}/${zip_name})
  endforeach()
  add_custom_target(package_texts ALL DEPENDS ${windows_texts})
  # Beside the exe in the ZIP, where a Windows user looks for them.
  install(FILES ${windows_texts} DESTINATION .)
else()
  # gzip is part of every Debian system; the .deb needs it for the manual
  # page and the changelog.
  find_program(DORVAXEL_GZIP gzip REQUIRED)
  add_custom_command(
    OUTPUT ${package_text_dir}/dorvaxel.1.gz
    COMMAND ${CMAKE_COMMAND}
      -DINPUT=${DORVAXEL_MANUAL_PAGE}
      -DOUTPUT=${package_text_dir}/dorvaxel.1.gz
      -DGZIP=${DORVAXEL_GZIP}
      -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${DORVAXEL_MANUAL_PAGE}
      ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    VERBATIM)
  add_custom_command(
    OUTPUT ${package_text_dir}/changelog.gz
    COMMAND ${CMAKE_COMMAND}
      -DINPUT=${PROJECT_SOURCE_DIR}/CHANGELOG.md
      -DOUTPUT=${package_text_dir}/changelog
      -DPACKAGE=dorvaxel
      -DMAINTAINER=${DORVAXEL_PACKAGE_CONTACT}
      -P ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
    COMMAND ${CMAKE_COMMAND}
      -DINPUT=${package_text_dir}/changelog
      -DOUTPUT=${package_text_dir}/changelog.gz
      -DGZIP=${DORVAXEL_GZIP}
      -P ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
      ${PROJECT_SOURCE_DIR}/cmake/debian_changelog.cmake
      ${PROJECT_SOURCE_DIR}/cmake/days_from_civil.cmake
      ${PROJECT_SOURCE_DIR}/cmake/gzip_file.cmake
    VERBATIM)
  add_custom_command(
    OUTPUT ${package_text_dir}/copyright
    COMMAND ${CMAKE_COMMAND}
      -DINPUT=${PROJECT_SOURCE_DIR}/LICENSE
      -DOUTPUT=${package_text_dir}/copyright
      -DPACKAGE=dorvaxel
      -P ${PROJECT_SOURCE_DIR}/cmake/debian_copyright.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE
      ${PROJECT_SOURCE_DIR}/cmake/debian_copyright.cmake
    VERBATIM)
  # The user's README: README.md without its parts for whoever builds the
  # source (tools/try.sh, tools/test.sh), which a package's user has no use
  # for.
  add_custom_command(
    OUTPUT ${package_text_dir}/README.md
    COMMAND ${CMAKE_COMMAND}
      -DINPUT=${PROJECT_SOURCE_DIR}/README.md
      -DOUTPUT=${package_text_dir}/README.md
      -P ${PROJECT_SOURCE_DIR}/cmake/user_readme.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/README.md
      ${PROJECT_SOURCE_DIR}/cmake/user_readme.cmake
      ${PROJECT_SOURCE_DIR}/cmake/next_line.cmake
    VERBATIM)
  add_custom_target(package_texts ALL DEPENDS
    ${package_text_dir}/dorvaxel.1.gz
    ${package_text_dir}/changelog.gz
    ${package_text_dir}/copyright
    ${package_text_dir}/README.md)

  # Stripped for the packages as Debian strips its programs: also without
  # the compilers' version notes, which lintian points out otherwise.
  if(CMAKE_STRIP)
    install(CODE "
      if(CMAKE_INSTALL_DO_STRIP)
        execute_process(
          COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
            \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:dorvaxel>\"
          COMMAND_ERROR_IS_FATAL ANY)
      endif()")
  endif()
  # Debian's hardening of the dynamic linking: every symbol bound at start,
  # then the tables of relocations made read-only.
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux")
    target_link_options(dorvaxel PRIVATE LINKER:-z,relro LINKER:-z,now)
  endif()

  install(FILES ${package_text_dir}/README.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${package_text_dir}/dorvaxel.1.gz
    DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # A plain install (`cmake --install`, the .tar.gz) has the licence and the
  # release notes as they are in the source; the .deb has them in Debian's
  # forms instead, where lintian wants the licence in the copyright file
  # alone.
  install(FILES LICENSE CHANGELOG.md
    DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT plain_docs)
  install(FILES ${package_text_dir}/copyright ${package_text_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DOCDIR}
    COMPONENT debian_docs
    EXCLUDE_FROM_ALL)
endif()

set(CPACK_PACKAGE_NAME dorvaxel)
set(CPACK_PACKAGE_VENDOR "The DORVAXEL developers")
set(CPACK_PACKAGE_CONTACT "${DORVAXEL_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Removes or adds a byte order mark and breaks lines after every >")
# The .deb's extended description, in lines short enough for lintian; CPack
# indents them and marks the blank line between the paragraphs. Double
# quotes would not survive CPack's config file.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "dorvaxel rewrites one file into another in a single pass: it removes a"
  "byte order mark (BOM) from the head of the data, or writes one in front"
  "of it, and writes a line break, CR LF, right after every > sign, which"
  "makes one-line XML or HTML readable and editable."
  ""
  "The output is byte-exact, memory use stays the same for files of any"
  "size, and every failure ends with a message and a non-zero exit status."
  "Options, messages and exit statuses are those of its Windows build.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
# The same sources give the same package bytes (tools/check_packages.sh
# builds twice and compares): each packaging takes one moment from the
# sources for all times before anything is installed (strip writes it into
# dorvaxel.exe's header), sets the modes of the installed files whatever
# the umask, and packs the .tar.gz and the ZIP again in name order with
# root as owner. CPack's own variables carry what the scripts need.
find_program(DORVAXEL_GIT git)
find_program(DORVAXEL_TAR tar)
find_program(DORVAXEL_ZIP zip)
set(CPACK_DORVAXEL_SOURCE_DIR ${PROJECT_SOURCE_DIR})
set(CPACK_DORVAXEL_GIT ${DORVAXEL_GIT})
set(CPACK_DORVAXEL_TAR ${DORVAXEL_TAR})
set(CPACK_DORVAXEL_GZIP ${DORVAXEL_GZIP})
set(CPACK_DORVAXEL_ZIP ${DORVAXEL_ZIP})
set(CPACK_INSTALL_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/source_date_epoch.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_file_modes.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/reproducible_archive.cmake)
# Read by cpack for each generator: picks what goes into the .deb.
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/package/project_config.cmake)
file(CONFIGURE OUTPUT ${CPACK_PROJECT_CONFIG_FILE} @ONLY CONTENT [[
# Made by cmake/packaging.cmake. The .deb takes the Debian copyright and
# changelog in place of LICENSE and CHANGELOG.md; the other packages take
# what `cmake --install` installs. An install rule of another component
# reaches the .deb only once it is named here.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "@PROJECT_BINARY_DIR@;@PROJECT_NAME@;Unspecified;/"
    "@PROJECT_BINARY_DIR@;@PROJECT_NAME@;debian_docs;/")
endif()
]])

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME
    "dorvaxel-${PROJECT_VERSION}-windows-${CMAKE_SYSTEM_PROCESSOR}")
else()
  set(CPACK_GENERATOR TGZ DEB)
  set(CPACK_PACKAGE_FILE_NAME
    "dorvaxel-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  # dpkg-shlibdeps (package dpkg-dev) finds the exact library versions;
  # without it the package names the same libraries unversioned.
  find_program(DORVAXEL_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(DORVAXEL_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libgcc-s1, libstdc++6")
  endif()
endif()

include(CPack)
