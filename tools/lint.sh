#!/usr/bin/env bash
# Static analysis of src/ and tests/: clang-tidy with the checks in
# .clang-tidy (tests/.clang-tidy for the tests: the same, less the checks
# that argue with what a test does on purpose, each with its reason) on
# every source file, each as the build that compiles it compiles it, and
# cppcheck on src/. Each must report nothing; any finding fails the
# script. The compile commands come from three builds, configured here
# when missing: the default build (the POSIX sources and tests), a MinGW
# cross build with the Windows test programs (build/lint-windows, never
# built, only configured) and the fuzz build (the fuzz targets).
#
#   tools/lint.sh                 # every file, then cppcheck on src/
#   tools/lint.sh FILE...         # those files only, each as the build
#                                 # that compiles it (cppcheck on those
#                                 # of src/)
set -euo pipefail
# The files named, as paths from the top of the source, before the cd.
requested=()
for file in "$@"; do
  requested+=("$(realpath -m --relative-to="$(dirname "$0")/.." "$file")")
done
cd "$(dirname "$0")/.."

# only_requested: the lines of standard input that were named, or all of
# them when none were.
only_requested() {
  if ((${#requested[@]} == 0)); then
    cat
  else
    grep -xF -f <(printf '%s\n' "${requested[@]}") || true
  fi
}

# The files of a compile_commands.json under src/ and tests/, each once.
sources_of() {
  sed -n 's#^ *"file": "'"$PWD"'/\(\(src\|tests\)/[^"]*\.cpp\)",\?$#\1#p' \
    "$1/compile_commands.json" | sort -u
}

# run_tidy BUILD FILE...: clang-tidy on each FILE with BUILD's compile
# commands and the extra arguments in tidy_arguments, into the log.
tidy_status=0
run_tidy() {
  local build=$1
  shift
  (($# > 0)) || return 0
  printf '%s\n' "$@" |
    xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p "$build" \
      "${tidy_arguments[@]}" >>build/clang-tidy.log 2>&1 || tidy_status=$?
}
mkdir -p build
: >build/clang-tidy.log

# The POSIX sources and tests, as the default build compiles them.
if [ ! -f build/default/compile_commands.json ]; then
  cmake --preset default >/dev/null
fi
mapfile -t all_posix_sources < <(sources_of build/default)
mapfile -t posix_sources < <(printf '%s\n' "${all_posix_sources[@]}" |
  only_requested)
tidy_arguments=()
run_tidy build/default "${posix_sources[@]}"

# The Windows sources (and the Windows entry of main.cpp) and the Windows
# test programs, as the MinGW cross build compiles them, against the
# MinGW headers: clang takes the C++ library and the Windows headers of
# MinGW, and its own intrinsics rather than GCC's, which it cannot read.
if [ ! -f build/lint-windows/compile_commands.json ]; then
  cmake -S . -B build/lint-windows -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DDORVAXEL_BUILD_TESTS=OFF \
    -DDORVAXEL_BUILD_WINDOWS_TEST_HELPERS=ON >/dev/null
fi
tidy_arguments=(--extra-arg-before=--target=x86_64-w64-mingw32)
while read -r folder; do
  case "$folder" in
    */include | */include-fixed) ;;  # GCC's own intrinsics
    *) tidy_arguments+=("--extra-arg-before=-isystem$folder") ;;
  esac
done < <(x86_64-w64-mingw32-g++ -E -x c++ - -v </dev/null 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search/p' |
  sed -n 's/^ //p')
tidy_arguments+=("--extra-arg-before=-isystem/usr/x86_64-w64-mingw32/include")
# Those the POSIX pass did not see, and main.cpp again for its Windows side.
mapfile -t all_windows_sources < <(sources_of build/lint-windows |
  grep -vxF -f <(printf '%s\n' "${all_posix_sources[@]}" |
    grep -vx src/main.cpp))
mapfile -t windows_sources < <(printf '%s\n' "${all_windows_sources[@]}" |
  only_requested)
run_tidy build/lint-windows "${windows_sources[@]}"

# The fuzz targets, as the fuzz build compiles them (with clang++).
if [ ! -f build/fuzz/compile_commands.json ]; then
  cmake --preset fuzz >/dev/null
fi
mapfile -t all_fuzz_sources < <(sources_of build/fuzz | grep '^tests/fuzz/')
mapfile -t fuzz_sources < <(printf '%s\n' "${all_fuzz_sources[@]}" |
  only_requested)
tidy_arguments=()
run_tidy build/fuzz "${fuzz_sources[@]}"

# A file named that no build compiles (a header, a file outside src/ and
# tests/) was not linted: say so rather than pass it.
unlinted=0
for file in "${requested[@]}"; do
  if ! printf '%s\n' "${all_posix_sources[@]}" "${all_windows_sources[@]}" \
      "${all_fuzz_sources[@]}" | grep -qxF "$file"; then
    echo "lint: no build compiles $file (lint a .cpp file that includes it)" >&2
    unlinted=1
  fi
done

# Counts of warnings in system headers, which are not shown, are noise.
grep -v -E '^[0-9]+ warnings? generated\.$' build/clang-tidy.log || true
if [ "$tidy_status" -ne 0 ] || grep -q -E '(warning|error):' build/clang-tidy.log; then
  echo "lint: clang-tidy found problems (see above)" >&2
  exit 1
fi
if [ "$unlinted" -ne 0 ]; then
  exit 1
fi

# cppcheck on src/, or on the files of it that were named.
cppcheck_targets=(src)
if ((${#requested[@]} > 0)); then
  mapfile -t cppcheck_targets < <(printf '%s\n' "${requested[@]}" |
    grep '^src/.*\.cpp$' || true)
fi
# useStlAlgorithm is off: a loop that stops at the first failing write says
# so more plainly than std::any_of with a side-effecting predicate.
if ((${#cppcheck_targets[@]} > 0)); then
  cppcheck --enable=warning,style,performance,portability --std=c++20 \
    --language=c++ --inline-suppr --error-exitcode=1 --quiet \
    --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
    --template='{file}:{line}: {severity}: {message} [{id}]' \
    -I src "${cppcheck_targets[@]}"
fi

echo "lint: clang-tidy (${#posix_sources[@]} POSIX, ${#windows_sources[@]}" \
  "Windows and ${#fuzz_sources[@]} fuzz files of src/ and tests/) and" \
  "cppcheck (${cppcheck_targets[*]:-no file}): 0 warnings"
