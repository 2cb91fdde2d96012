#!/usr/bin/env bash
# Builds the packages as a user would (the package and windows-cross
# workflows) and checks what they hold:
# - the .deb passes lintian with no error and no warning, and holds the
#   program, the compressed manual page, the copyright file with the text
#   of LICENSE, and a changelog whose latest entry is the package's version;
# - the .tar.gz holds the program, LICENSE and CHANGELOG.md as in the source;
# - the Windows ZIP holds dorvaxel.exe and README.txt (docs/windows/),
#   LICENSE.txt and CHANGELOG.txt: the text of the source files with CR LF
#   line ends after a UTF-8 byte order mark; and MANUAL.txt, the manual
#   page as text, in the same form; no line of README.txt or MANUAL.txt is
#   wider than 80 columns, so Notepad shows it whole.
# Needs lintian, dpkg-dev and the MinGW-w64 cross compiler (.ci/run installs
# them). Prints "Packages checked" and ends with 0 when all is well.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

for tool in lintian dpkg-deb x86_64-w64-mingw32-g++; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found (apt-get install lintian dpkg-dev g++-mingw-w64-x86-64)" >&2
    exit 2
  fi
done

cmake --workflow --preset package
cmake --workflow --preset windows-cross

version=$(sed -n 's/^project(dorvaxel VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
[[ -n $version ]] || { echo "no version in CMakeLists.txt's project()" >&2; exit 1; }
deb=build/default/dorvaxel_${version}_amd64.deb
tgz=build/default/dorvaxel-${version}-linux-x86_64.tar.gz
zip=build/windows-cross/dorvaxel-${version}-windows-x86_64.zip
for package in "$deb" "$tgz" "$zip"; do
  [[ -f $package ]] || { echo "not built: $package" >&2; exit 1; }
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# expect_same FILE SOURCE: FILE is an unchanged copy of SOURCE.
expect_same() {
  if [[ ! -f $1 ]]; then
    fail "missing: ${1#"$scratch"/}"
  elif ! cmp -s "$1" "$2"; then
    fail "${1#"$scratch"/} differs from ${2#"$source_dir"/}"
  fi
}

echo "== lintian $deb"
# Info-level hints are shown but pass. One stays, hardening-no-fortify-
# functions: lintian reports it even for a build with -D_FORTIFY_SOURCE=2,
# as some calls (snprintf into a buffer passed in, read) have no checked
# form the compiler can choose, so that flag is not set for it.
if ! lintian --fail-on error,warning --display-info "$deb"; then
  fail "lintian found errors or warnings in $deb"
fi

echo "== contents of $deb"
dpkg-deb -x "$deb" "$scratch/deb"
doc=$scratch/deb/usr/share/doc/dorvaxel
for installed in usr/bin/dorvaxel usr/share/man/man1/dorvaxel.1.gz \
    usr/share/doc/dorvaxel/README.md; do
  [[ -f $scratch/deb/$installed ]] || fail "$deb lacks /$installed"
done
if [[ ! -f $doc/copyright ]]; then
  fail "$deb lacks /usr/share/doc/dorvaxel/copyright"
else
  # The licence text, after LICENSE's title and copyright line, is in the
  # copyright file with one space before each line and " ." for a blank one.
  tail -n +5 LICENSE | sed -e 's/^$/./' -e 's/^/ /' >"$scratch/licence_text"
  # Compared as one line each, since grep matches within lines.
  tr '\n' '|' <"$doc/copyright" |
    grep -qF -- "$(tr '\n' '|' <"$scratch/licence_text")" ||
    fail "$deb: copyright lacks the licence text of LICENSE"
  grep -qx "Copyright: $(sed -n 's/^Copyright (C) //p' LICENSE)" "$doc/copyright" ||
    fail "$deb: copyright lacks the copyright line of LICENSE"
fi
if [[ ! -f $doc/changelog.gz ]]; then
  fail "$deb lacks /usr/share/doc/dorvaxel/changelog.gz"
else
  latest=$(gzip -dc "$doc/changelog.gz" | head -1)
  [[ $latest == "dorvaxel ($version) "* ]] ||
    fail "$deb: the changelog's latest entry is \"$latest\", not version $version (add it to CHANGELOG.md)"
fi

echo "== contents of $tgz"
mkdir "$scratch/tgz"
(cd "$scratch/tgz" && cmake -E tar xf "$source_dir/$tgz")
top=$scratch/tgz/dorvaxel-${version}-linux-x86_64
[[ -x $top/bin/dorvaxel ]] || fail "$tgz lacks bin/dorvaxel"
[[ -f $top/share/man/man1/dorvaxel.1.gz ]] || fail "$tgz lacks the manual page"
expect_same "$top/share/doc/dorvaxel/LICENSE" "$source_dir/LICENSE"
expect_same "$top/share/doc/dorvaxel/CHANGELOG.md" "$source_dir/CHANGELOG.md"
expect_same "$top/share/doc/dorvaxel/README.md" "$source_dir/README.md"

echo "== contents of $zip"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$source_dir/$zip")
top=$scratch/zip/dorvaxel-${version}-windows-x86_64
[[ -f $top/dorvaxel.exe ]] || fail "$zip lacks dorvaxel.exe"
for pair in docs/windows/README.txt:README.txt LICENSE:LICENSE.txt CHANGELOG.md:CHANGELOG.txt \
    build/windows-cross/package/MANUAL.utf8:MANUAL.txt; do
  source_name=${pair%%:*}
  text=$top/${pair#*:}
  if [[ ! -f $text ]]; then
    fail "$zip lacks ${pair#*:}"
    continue
  fi
  [[ $(head -c 3 "$text" | od -An -tx1 | tr -d ' \n') == efbbbf ]] ||
    fail "${pair#*:} does not begin with a UTF-8 byte order mark"
  # Every line ends in CR LF: as many CR LF as LF, and no other CR.
  lines=$(tr -cd '\n' <"$text" | wc -c)
  crlf_lines=$(grep -c $'\r$' "$text" || true)
  crs=$(tr -cd '\r' <"$text" | wc -c)
  [[ $lines -gt 0 && $crlf_lines -eq $lines && $crs -eq $lines ]] ||
    fail "${pair#*:}: $lines lines, $crlf_lines ending in CR LF, $crs CR in all"
  tail -c +4 "$text" | tr -d '\r' >"$scratch/zip_text"
  cmp -s "$scratch/zip_text" "$source_name" ||
    fail "${pair#*:} is not the text of $source_name"
done
manual=$top/MANUAL.txt
if [[ -f $manual ]]; then
  for expected in "DORVAXEL(1)" "EXIT STATUS" "dorvaxel $version"; do
    grep -qF "$expected" "$manual" || fail "MANUAL.txt lacks \"$expected\""
  done
fi
for text in "$top/README.txt" "$manual"; do
  [[ -f $text ]] || continue
  width=$(tr -d '\r' <"$text" | LC_ALL=C.UTF-8 wc -L)
  ((width <= 80)) || fail "${text##*/}: a line is $width columns wide"
done

if ((failures > 0)); then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "Packages checked: $deb (lintian clean), $tgz, $zip"
