# What `cmake --install` puts beside the executable, and the packages CPack
# makes of it: a ZIP with dorvaxel.exe and the README for Windows (from the
# windows-cross build), a .tar.gz and a .deb for Linux.
if(WIN32)
  # Beside the exe in the ZIP, where a Windows user looks for it.
  install(FILES README.md DESTINATION .)
else()
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES docs/dorvaxel.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

set(CPACK_PACKAGE_NAME dorvaxel)
set(CPACK_PACKAGE_VENDOR "The DORVAXEL developers")
set(CPACK_PACKAGE_CONTACT "The DORVAXEL developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Removes or adds a byte order mark and breaks lines after every >")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)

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
