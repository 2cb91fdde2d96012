#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checks in .clang-tidy on
# every source file, the Windows ones with the MinGW headers, and
# cppcheck. Each must report nothing; any finding fails the script.
# clang-tidy compiles with the compile_commands.json of the default build
# and of the Windows cross build, configured here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/default/compile_commands.json ]; then
  cmake --preset default >/dev/null
fi

# The POSIX build's sources, as the default build compiles them.
mapfile -t tidy_sources < <(find src -name '*.cpp' ! -name '*_windows.cpp' | sort)
tidy_status=0
printf '%s\n' "${tidy_sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p build/default \
  >build/clang-tidy.log 2>&1 || tidy_status=$?

# The Windows sources (and the Windows entry of main.cpp), as the MinGW
# cross build compiles them, against the MinGW headers: clang takes the
# C++ library and the Windows headers of MinGW, and its own intrinsics
# rather than GCC's, which it cannot read.
if [ ! -f build/windows-cross/compile_commands.json ]; then
  cmake --preset windows-cross >/dev/null
fi
mingw_includes=()
while read -r folder; do
  case "$folder" in
    */include | */include-fixed) ;;  # GCC's own intrinsics
    *) mingw_includes+=("--extra-arg-before=-isystem$folder") ;;
  esac
done < <(x86_64-w64-mingw32-g++ -E -x c++ - -v </dev/null 2>&1 |
  sed -n '/#include <...> search starts here/,/End of search/p' |
  sed -n 's/^ //p')
mingw_includes+=("--extra-arg-before=-isystem/usr/x86_64-w64-mingw32/include")
mapfile -t windows_sources < <(find src -name '*_windows.cpp' | sort)
windows_sources+=(src/main.cpp)
printf '%s\n' "${windows_sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p build/windows-cross \
  --extra-arg-before=--target=x86_64-w64-mingw32 "${mingw_includes[@]}" \
  >>build/clang-tidy.log 2>&1 || tidy_status=$?
# Counts of warnings in system headers, which are not shown, are noise.
grep -v -E '^[0-9]+ warnings? generated\.$' build/clang-tidy.log || true
if [ "$tidy_status" -ne 0 ] || grep -q -E '(warning|error):' build/clang-tidy.log; then
  echo "lint: clang-tidy found problems (see above)" >&2
  exit 1
fi

# useStlAlgorithm is off: a loop that stops at the first failing write says
# so more plainly than std::any_of with a side-effecting predicate.
cppcheck --enable=warning,style,performance,portability --std=c++20 \
  --language=c++ --inline-suppr --error-exitcode=1 --quiet \
  --suppress=missingIncludeSystem --suppress=useStlAlgorithm \
  --template='{file}:{line}: {severity}: {message} [{id}]' \
  -I src src

echo "lint: clang-tidy (${#tidy_sources[@]} POSIX and ${#windows_sources[@]} Windows files) and cppcheck (src/): 0 warnings"
