# Gives the files CPack has installed for a package the same modes whatever
# the builder's umask: 755 for folders and programs, 644 for the rest.
# CMake makes the folders of an install with the umask applied (a umask of
# 077 would put folders only root may enter into the .deb), and CPack has
# no setting for the modes of the folders it packs.
#
# A CPack pre-build script: it runs after the install into CPack's folder
# (CPACK_TEMPORARY_DIRECTORY), before the package is made of it.
if(NOT CPACK_TEMPORARY_DIRECTORY)
  message(FATAL_ERROR "package_file_modes.cmake: CPACK_TEMPORARY_DIRECTORY is not set")
endif()
# Execute for all where the owner has it: the programs.
execute_process(COMMAND chmod -R u=rwX,go=rX ${CPACK_TEMPORARY_DIRECTORY}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "chmod -R ${CPACK_TEMPORARY_DIRECTORY} failed (${result})")
endif()
