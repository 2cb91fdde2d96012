#!/usr/bin/env bash
# The first command of README.md: builds dorvaxel and its manual page
# alone (the preset "tool": no tests, no Windows build) in build/tool, then
# converts examples/sample.xml and shows it before and after. Installs
# cmake, ninja-build and g++ first where they are missing, through sudo
# unless it runs as root. Prints how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."

. tools/install_missing.sh
install_missing cmake ninja-build g++

echo "== building build/tool/dorvaxel"
cmake --preset tool >/dev/null
cmake --build --preset tool

# describe FILE: its size, lines and whether it begins with the UTF-8 BOM.
describe() {
  local bom="no byte order mark"
  [[ $(head -c 3 "$1" | od -An -tx1 | tr -d ' \n') == efbbbf ]] &&
    bom="begins with the UTF-8 byte order mark EF BB BF"
  echo "$(wc -c <"$1") bytes, $(grep -c '' "$1") line(s), $bom"
}

in=examples/sample.xml
out=build/tool/sample.converted.xml
echo
echo "== before: $in ($(describe "$in"))"
cat "$in"
echo
echo
echo "== build/tool/dorvaxel -r=$in -w=$out"
build/tool/dorvaxel -r="$in" -w="$out"
echo "status $?"
echo
echo "== after: $out ($(describe "$out"), each line ending in CR LF)"
cat "$out"
echo
echo "== tools/try.sh took $SECONDS s on $(nproc) cores"
