#!/usr/bin/env bash
# The second command of README.md: installs what the build, the tests and
# the checks use where it is missing (through sudo unless it runs as root),
# then runs the whole test suite, the default workflow: configure, build
# (the tool, the tests, and dorvaxel.exe cross-built for Wine) and every
# test, as many at a time as the machine has cores (CTEST_PARALLEL_LEVEL,
# when set, says otherwise). This is the one list of the packages; .ci/run
# calls this script, first with --packages-only, which installs them and
# stops there. Prints how long it took.
#   tools/test.sh [--packages-only]
set -euo pipefail
cd "$(dirname "$0")/.."

# cmake, ninja-build, g++, libgtest-dev: the build and the unit tests.
# g++-mingw-w64-x86-64 and wine: dorvaxel.exe is cross-built and tested in
# Wine's cmd. man-db: the manual page test reads the installed page;
# groff-base: the manual page's own check and the ZIP's MANUAL.txt.
# locales: the sources of the Japanese locale some Windows tests run under.
# acl, attr: setfacl and setfattr, with which the replacement tests give a
# write file an ACL and an extended attribute that the result must keep.
# e2fsprogs: mkfs.ext4 and chattr, with which a replacement test makes a
# small ext4 file system of its own and an append-only folder on it.
# btrfs-progs: mkfs.btrfs, with which a copy-in test makes a small full
# btrfs of its own, a file system that writes every block anew.
# clang (with its sanitizer and libFuzzer runtime), clang-tidy,
# clang-format, cppcheck: the checks of CONTRIBUTING.md. lintian: the
# package check; dpkg-dev: the .deb's library dependencies with their
# versions. zip: packs the ZIP in a fixed order without owner fields;
# git: the package time is the last commit's, and the package check builds
# two clones of it.
packages=(
  cmake ninja-build g++ libgtest-dev
  g++-mingw-w64-x86-64 wine man-db groff-base locales acl attr e2fsprogs
  btrfs-progs
  clang libclang-rt-14-dev clang-tidy clang-format cppcheck
  lintian dpkg-dev zip git
)

. tools/install_missing.sh
install_missing "${packages[@]}"
[[ ${1-} == --packages-only ]] && exit 0

export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
cmake --workflow --preset default
echo "== tools/test.sh took $SECONDS s on $(nproc) cores"
