# The manual page as it is installed and packaged: the template
# docs/dorvaxel.1.in with the project version (the one place it is typed is
# project() in CMakeLists.txt) and the date of the top entry of CHANGELOG.md
# filled in.
# Sets DORVAXEL_MANUAL_PAGE to the page in the build folder, and
# DORVAXEL_GROFF to groff where it is installed (the Windows ZIP's text
# form of the page and the page's own check need it).

file(STRINGS ${PROJECT_SOURCE_DIR}/CHANGELOG.md release_headings
  REGEX "^## [0-9]")
list(GET release_headings 0 latest_release)
if(NOT latest_release MATCHES "^## ([^ ]+) \\(([0-9]+-[0-9]+-[0-9]+)\\)$")
  message(FATAL_ERROR "CHANGELOG.md: the top entry \"${latest_release}\" "
    "is not \"## VERSION (YYYY-MM-DD)\"")
endif()
set(DORVAXEL_RELEASE_DATE ${CMAKE_MATCH_2})

set(DORVAXEL_MANUAL_PAGE ${PROJECT_BINARY_DIR}/dorvaxel.1)
configure_file(${PROJECT_SOURCE_DIR}/docs/dorvaxel.1.in ${DORVAXEL_MANUAL_PAGE}
  @ONLY)

find_program(DORVAXEL_GROFF groff)
