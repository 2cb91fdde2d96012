#!/usr/bin/env bash
# Static analysis of src/: clang-tidy with the checks in .clang-tidy, and
# cppcheck. Each must report nothing; any finding fails the script.
# clang-tidy compiles with the default build's compile_commands.json,
# configured here when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -f build/default/compile_commands.json ]; then
  cmake --preset default >/dev/null
fi

# The Windows file system needs <windows.h>, which clang-tidy cannot find
# here; cppcheck reads it without the system headers.
mapfile -t tidy_sources < <(find src -name '*.cpp' ! -name '*_windows.cpp' | sort)
tidy_status=0
printf '%s\n' "${tidy_sources[@]}" |
  xargs -P "$(nproc)" -n 1 clang-tidy --quiet -p build/default \
  >build/clang-tidy.log 2>&1 || tidy_status=$?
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

echo "lint: clang-tidy (${#tidy_sources[@]} files) and cppcheck (src/): 0 warnings"
