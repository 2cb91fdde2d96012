#!/usr/bin/env bash
# Builds the packages as a user would (the package and windows-cross
# workflows) and checks what they hold:
# - the .deb passes lintian with no error and no warning, and holds the
#   program, the compressed manual page, the copyright file with the text
#   of LICENSE, and a changelog whose latest entry is the package's version;
# - the .tar.gz holds the program, LICENSE and CHANGELOG.md as in the source;
# - both hold the user's README.md: README.md without its source-only parts,
#   which name the contributors' commands;
# - the Windows ZIP holds dorvaxel.exe and README.txt (docs/windows/),
#   LICENSE.txt and CHANGELOG.txt: the text of the source files with CR LF
#   line ends after a UTF-8 byte order mark; and MANUAL.txt, the manual
#   page as text, in the same form; no line of README.txt or MANUAL.txt is
#   wider than 80 columns, so Notepad shows it whole.
# Then it builds all again twice, from two clean trees in two folders of
# different paths, and fails when the two dorvaxel, dorvaxel.exe, .deb,
# .tar.gz or ZIP differ in a single byte, naming the first file that does
# (same sources, same bytes: anyone can rebuild a release and check it).
# The second build runs under another umask and time zone and, when this
# script runs as root, as an unprivileged user, so that the builder's
# account and settings show too. Both build the Linux side without the
# tests, which are not in any package, to keep the run short.
# Needs lintian, dpkg-dev, the MinGW-w64 cross compiler, groff, git and zip
# (.ci/run installs them). Prints "Packages checked" and ends with 0 when
# all is well.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

for tool in lintian dpkg-deb x86_64-w64-mingw32-g++ zip; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool not found (apt-get install lintian dpkg-dev g++-mingw-w64-x86-64 zip)" >&2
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
# The user's README in both: README.md without its source-only parts, so
# with the example and without the contributors' commands.
expect_same "$top/share/doc/dorvaxel/README.md" \
  "$source_dir/build/default/package/README.md"
for readme in "$top/share/doc/dorvaxel/README.md" "$doc/README.md"; do
  [[ -f $readme ]] || continue
  if grep -q -e 'tools/' -e 'source only' "$readme"; then
    fail "${readme#"$scratch"/} names the source's tools or markers:" \
      "$(grep -n -m 3 -e 'tools/' -e 'source only' "$readme")"
  fi
  grep -qx '## Example' "$readme" ||
    fail "${readme#"$scratch"/} lacks the example"
done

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

echo "== two clean builds give the same bytes"
# The clean trees are clones of the commit at hand (git's times and all), or
# copies of the tree where there is no git history.
repro=$scratch/reproducible
trees=("$repro/one/dorvaxel" "$repro/second/at/a/deeper/path/dorvaxel")
if git -C "$source_dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  if [[ -n $(git -C "$source_dir" status --porcelain --untracked-files=no) ]]; then
    echo "note: uncommitted changes are not built here: the trees are clones of HEAD"
  fi
  for tree in "${trees[@]}"; do
    mkdir -p "$(dirname "$tree")"
    git clone --quiet "$source_dir" "$tree"
  done
else
  for tree in "${trees[@]}"; do
    mkdir -p "$tree"
    tar -C "$source_dir" --exclude=./build -cf - . | tar -C "$tree" -xf -
  done
fi

# The second build as nobody when this runs as root: the packages must not
# take the builder's account as owner.
as_other_user=()
if ((EUID == 0)) && command -v setpriv >/dev/null && id nobody >/dev/null 2>&1; then
  as_other_user=(setpriv "--reuid=$(id -u nobody)" "--regid=$(id -g nobody)"
    --clear-groups env "HOME=$repro/second")
  chmod 755 "$scratch" "$repro"
  chown -R nobody: "$repro/second"
fi

# build_tree INDEX: the packages and the executables of trees[INDEX], as
# the package and windows-cross workflows make them, tests aside.
build_tree() {
  local tree=${trees[$1]} log=$repro/build$1.log
  local -a run=()
  local mask=0022 zone=UTC0
  if (($1 == 1)); then
    run=("${as_other_user[@]}")
    mask=0077
    zone=JST-9
  fi
  echo "building in $tree${run:+ as nobody} (umask $mask, TZ=$zone)"
  if ! (cd "$tree" && umask "$mask" && export TZ=$zone &&
      "${run[@]}" cmake --preset default -DDORVAXEL_BUILD_TESTS=OFF &&
      "${run[@]}" cmake --build --preset default &&
      "${run[@]}" cpack --preset default &&
      "${run[@]}" cmake --workflow --preset windows-cross) >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    echo "the clean build in $tree failed (log above)" >&2
    exit 1
  fi
}
build_tree 0
build_tree 1

# explain_difference A B: which member of two differing packages differs:
# first their listings (names, order, modes, owners, times), then, when
# those agree, the contents.
explain_difference() {
  local a=$1 b=$2 list=(tar -tvzf)
  case $a in
    *.deb) list=(dpkg-deb --contents) ;;
    *.zip) list=(unzip -Zl) ;;
  esac
  # unzip heads its listing with the archive's path.
  if ! diff <("${list[@]}" "$a" 2>&1 | grep -v '^Archive:') \
      <("${list[@]}" "$b" 2>&1 | grep -v '^Archive:') >"$scratch/listing_diff"; then
    echo "their listings differ:" >&2
    head -n 20 "$scratch/listing_diff" >&2
    return
  fi
  mkdir -p "$scratch/diff/a" "$scratch/diff/b"
  (cd "$scratch/diff/a" && cmake -E tar xf "$a")
  (cd "$scratch/diff/b" && cmake -E tar xf "$b")
  echo "their listings agree; members that differ:" >&2
  diff -rq "$scratch/diff/a" "$scratch/diff/b" | head -n 10 >&2 || true
  rm -rf "$scratch/diff"
}

artefacts=(build/default/dorvaxel build/windows-cross/dorvaxel.exe
  "$deb" "$tgz" "$zip")
differing=0
for artefact in "${artefacts[@]}"; do
  first=${trees[0]}/$artefact second=${trees[1]}/$artefact
  if [[ ! -f $first || ! -f $second ]]; then
    fail "a clean build did not make $artefact"
  elif ! cmp "$first" "$second" >&2; then
    ((differing == 0)) && echo "first differing file: $artefact" >&2
    differing=$((differing + 1))
    fail "$artefact differs between two clean builds of the same sources"
    [[ $artefact == *.* && $artefact != *.exe ]] && explain_difference "$first" "$second"
  fi
done
# No build folder in a program: each names only its own tree, so one leak
# shows in either.
for tree in "${trees[@]}"; do
  for program in build/default/dorvaxel build/windows-cross/dorvaxel.exe; do
    if [[ -f $tree/$program ]] && strings -a "$tree/$program" | grep -qF "$repro"; then
      fail "$program names its build folder: $(strings -a "$tree/$program" | grep -F -m1 "$repro")"
    fi
  done
done
if ((differing == 0)); then
  echo "identical in both builds:"
  (cd "${trees[0]}" && sha256sum "${artefacts[@]}")
fi

if ((failures > 0)); then
  echo "$failures package check(s) failed" >&2
  exit 1
fi
echo "Packages checked: $deb (lintian clean), $tgz, $zip; the same bytes from two clean builds"
