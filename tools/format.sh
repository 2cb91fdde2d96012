#!/usr/bin/env bash
# The layout of the C++ sources of src/, tests/ and bench/, as
# .clang-format describes it:
#   tools/format.sh          rewrites every file that differs, in place;
#   tools/format.sh --check  changes nothing, shows each place that
#                            differs and fails if there is one (CI).
set -euo pipefail
cd "$(dirname "$0")/.."

mode=apply
case "${1-}" in
  "") ;;
  --check) mode=check ;;
  *) echo "usage: tools/format.sh [--check]" >&2; exit 2 ;;
esac

mapfile -t files < <(find src tests bench -type f \
  \( -name '*.cpp' -o -name '*.h' \) | sort)
if [ "$mode" = check ]; then
  if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "format: the files above differ from .clang-format;" \
      "tools/format.sh rewrites them" >&2
    exit 1
  fi
  echo "format: ${#files[@]} files as .clang-format lays them out"
else
  clang-format -i "${files[@]}"
fi
