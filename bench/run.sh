#!/usr/bin/env bash
# Whole-process benchmark of dorvaxel against its floors and other ways of
# writing CR LF after every ">", all on this machine in one run, and the
# transform alone in each of its forms.
#
#   bench/run.sh                 # 256 MiB corpora, 7 rounds
#   RUNS=5 SIZE=67108864 bench/run.sh
#
# Builds the Release programs it needs (the `bench` preset, and, where
# MinGW and Wine are installed, dorvaxel.exe with the `windows-cross`
# preset), writes its corpora and outputs into bench/out/ (ignored by
# git), checks that every command writes the same bytes as dorvaxel, and
# times whole processes (wall time, processor time and peak resident
# memory of each).
#
# The floors write as many bytes as dorvaxel writes (bench/grown_copy.cpp):
# the copy with dorvaxel's promise makes a new file beside the write file
# and renames it over it, as dorvaxel does when it replaces a write file;
# the in-place copy overwrites the write file, as `dd` does. dorvaxel and
# the two floors run in rounds, one after the other on the same existing
# write file, and each ratio is the median of the ratios taken round by
# round (paired runs), which stands up to a busy machine better than a
# ratio of medians. The other commands run RUNS times in a row.
#
# Prints a Markdown table, the transform's speed in each form on dense XML
# (bench/break_lines_perftest.cpp, when Google Benchmark is installed) and
# the goals; with gnuplot installed it also draws the speeds as a bar
# chart, bench/out/chart.svg. Needs GNU sed, perl, dd and sha256sum.
# Prints how long the run took, the builds included, on how many cores.
# Ends with status 1 when a goal is missed
# or could not be measured, after printing everything, and 0 when all are
# met. Not part of CI: its figures mean something only on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."

RUNS=${RUNS:-7}
SIZE=${SIZE:-268435456}
TINY=1024
export LC_ALL=C

cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
BIN=build/bench
DORVAXEL=$BIN/dorvaxel
BASELINE=$BIN/bench/line_by_line_baseline
GROWN=$BIN/bench/grown_copy
MEASURE=$BIN/bench/run_measured
PERFTEST=$BIN/bench/break_lines_perftest
OUT=bench/out
mkdir -p "$OUT"
# Every command writes here, on the file system of the input.
RESULT=$OUT/result.out

# The corpora are made once and kept while size and generator stay.
make_corpus() {  # KIND SIZE FILE
  if [[ ! -f $3 || $(stat -c %s "$3") != "$2" ||
        $BIN/bench/make_corpus -nt $3 ]]; then
    "$BIN/bench/make_corpus" "$1" "$2" "$3" >/dev/null
  fi
}
make_corpus dense "$SIZE" "$OUT/dense.in"
make_corpus text "$SIZE" "$OUT/text.in"
make_corpus line "$SIZE" "$OUT/line.in"
make_corpus dense "$TINY" "$OUT/tiny.in"
# Nothing of the corpora may still be on its way to the disk while timing.
sync

# The commands, by name. Each is given as run_measured options, "--" and
# the command line, with IN and OUT standing for the files and BYTES for
# the size of dorvaxel's output. cat is shown as well, but GNU cat copies
# inside the kernel (copy_file_range) and never sees the bytes.
PAIRED=(dorvaxel promise inplace)
OTHERS=(cat baseline sed perl)
declare -A LABEL=(
  [promise]="floor: new file + rename, as many bytes"
  [inplace]="floor: in place, as many bytes"
  [cat]="cat (copies in the kernel)"
  [dorvaxel]="dorvaxel -r=IN -w=OUT"
  [baseline]="line-by-line baseline"
  [sed]="sed 's/>/>\\\\r\\\\n/g'"
  [perl]="perl -pe 's/>/>\\\\r\\\\n/g'"
)
command_of() {  # NAME IN BYTES -> the run_measured arguments
  case $1 in
    promise) echo "-- $GROWN -r $2 $RESULT $3" ;;
    inplace) echo "-- $GROWN $2 $RESULT $3" ;;
    cat) echo "-d $RESULT -o $RESULT -- cat $2" ;;
    dorvaxel) echo "-- $DORVAXEL -r=$2 -w=$RESULT" ;;
    baseline) echo "-d $RESULT -- $BASELINE $2 $RESULT" ;;
    sed) echo "-d $RESULT -i $2 -o $RESULT -- sed s/>/>\\r\\n/g" ;;
    perl) echo "-d $RESULT -i $2 -o $RESULT -- perl -pe s/>/>\\r\\n/g" ;;
  esac
}
arguments_of() {  # NAME IN BYTES -> ARGS array
  read -r -a ARGS <<<"$(command_of "$1" "$2" "$3")"
}

# dorvaxel removes the BOM at the head of the dense corpus (delete mode,
# its default), while sed, perl and the baseline copy it like any other
# bytes. All commands read the very same file, so that all do the same
# work; the check makes sure the others wrote the BOM first and then
# exactly dorvaxel's bytes. Outputs are compared by their SHA-256 sums, so
# that no 300 MB reference file lingers and gets written to the disk while
# other commands are timed.
BOM=efbbbf
digest() {  # FILE SKIP
  tail -c "+$(($2 + 1))" "$1" | sha256sum | cut -d' ' -f1
}
check_output() {  # NAME IN REFERENCE_DIGEST [FILE]
  local skip=0 file=${4:-$RESULT}
  if [[ $(head -c 3 "$2" | od -An -tx1 | tr -d ' \n') == "$BOM" &&
        $1 != dorvaxel* ]]; then
    if [[ $(head -c 3 "$file" | od -An -tx1 | tr -d ' \n') != "$BOM" ]]; then
      echo "MISMATCH: $1 on $2 did not keep the BOM" >&2
      exit 1
    fi
    skip=3
  fi
  if [[ $(digest "$file" "$skip") != "$3" ]]; then
    echo "MISMATCH: $1 on $2 does not write what dorvaxel writes" >&2
    exit 1
  fi
}

median() {  # NUMBERS... -> their median
  printf '%s\n' "$@" | sort -g |
    awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2];
                               else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
two_places() { awk -v v="$1" 'BEGIN { printf "%.2f", v }'; }

# One run of a command: its "SECONDS CPU_SECONDS KIB".
measure_once() {  # NAME IN BYTES
  arguments_of "$1" "$2" "$3"
  "$MEASURE" -n 1 "${ARGS[@]}"
}

declare -A WALL CPU RSS BYTES PAIR REFERENCE
run_corpus() {  # CORPUS FILE
  local corpus=$1 in=$2 name reference round result
  local -A walls cpus peaks
  local -a promise_ratios inplace_ratios
  # dorvaxel first, for the reference and the number of bytes it writes;
  # the floors' output is checked for its size.
  rm -f "$RESULT"
  arguments_of dorvaxel "$in" 0
  "$MEASURE" -n 1 "${ARGS[@]}" >/dev/null
  reference=$(digest "$RESULT" 0)
  REFERENCE[$corpus]=$reference
  BYTES[$corpus]=$(stat -c %s "$RESULT")
  for name in promise inplace; do
    measure_once "$name" "$in" "${BYTES[$corpus]}" >/dev/null
    if [[ $(stat -c %s "$RESULT") != "${BYTES[$corpus]}" ]]; then
      echo "MISMATCH: the $name floor did not write as much as dorvaxel" >&2
      exit 1
    fi
  done
  # Rounds of dorvaxel and its floors, the write file always there.
  for ((round = 0; round < RUNS; round++)); do
    for name in "${PAIRED[@]}"; do
      read -r "walls[$name/$round]" "cpus[$name/$round]" \
        "peaks[$name/$round]" \
        <<<"$(measure_once "$name" "$in" "${BYTES[$corpus]}")"
    done
    promise_ratios+=("$(ratio "${walls[dorvaxel/$round]}" \
      "${walls[promise/$round]}")")
    inplace_ratios+=("$(ratio "${walls[dorvaxel/$round]}" \
      "${walls[inplace/$round]}")")
  done
  arguments_of dorvaxel "$in" 0
  "$MEASURE" -n 1 "${ARGS[@]}" >/dev/null
  check_output dorvaxel "$in" "$reference"
  for name in "${PAIRED[@]}"; do
    local w=() c=() k=0
    for ((round = 0; round < RUNS; round++)); do
      w+=("${walls[$name/$round]}")
      c+=("${cpus[$name/$round]}")
      ((peaks[$name/$round] > k)) && k=${peaks[$name/$round]}
    done
    WALL[$corpus/$name]=$(median "${w[@]}")
    CPU[$corpus/$name]=$(median "${c[@]}")
    RSS[$corpus/$name]=$k
  done
  PAIR[$corpus/promise]=$(two_places "$(median "${promise_ratios[@]}")")
  PAIR[$corpus/inplace]=$(two_places "$(median "${inplace_ratios[@]}")")
  # The others: a warm-up run (whose output is checked), then RUNS runs in
  # a row, each after itself: on this kind of virtual machine the cost of
  # the file cache depends on what ran just before (a command that frees
  # much memory makes the next one's page allocations slower).
  for name in "${OTHERS[@]}"; do
    arguments_of "$name" "$in" 0
    "$MEASURE" -n 1 "${ARGS[@]}" >/dev/null
    [[ $name == cat ]] || check_output "$name" "$in" "$reference"
    result=$("$MEASURE" -n "$RUNS" "${ARGS[@]}")
    read -r "WALL[$corpus/$name]" "CPU[$corpus/$name]" \
      "RSS[$corpus/$name]" <<<"$result"
  done
  rm -f "$RESULT"
}

model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)
echo "Benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
  "${model# }, Linux $(uname -r); $RUNS rounds after a warm-up run"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
CORPORA=(dense text line tiny)
MIB=$((SIZE / 1048576))
declare -A TITLE=(
  [dense]="dense one-line XML ($MIB MiB, BOM, a \">\" every ~10 bytes)"
  [text]="plain text ($MIB MiB, CR LF lines, few \">\")"
  [line]="one line ($MIB MiB, no line end, no \">\")"
  [tiny]="dense one-line XML, 1 KiB"
)
for corpus in "${CORPORA[@]}"; do
  echo "running: ${TITLE[$corpus]}" >&2
  run_corpus "$corpus" "$OUT/$corpus.in"
done

# The Windows build in Wine, against the same copy with Win32 calls
# (bench/win32_copy.cpp): the same promise, as many bytes. Both run in a
# Wine prefix of their own, whose server stays up for the run, so that
# neither pays for starting it.
WINDOWS=missing
WINDOWS_WHY="needs wine and x86_64-w64-mingw32-g++"
MINGW=x86_64-w64-mingw32-g++
# windows_failed WHAT: the Windows part cannot go on; says so now and in
# the goals.
windows_failed() {
  WINDOWS=failed
  WINDOWS_WHY=$1
  echo "bench: the Windows part stopped: $1" >&2
  return 1
}
measure_windows() {
  cmake --preset windows-cross >/dev/null ||
    windows_failed "cmake --preset windows-cross" || return 1
  cmake --build --preset windows-cross >/dev/null ||
    windows_failed "cmake --build --preset windows-cross" || return 1
  EXE=build/windows-cross/dorvaxel.exe
  FLOOR_EXE=$BIN/bench/win32_copy.exe
  if [[ ! -f $FLOOR_EXE || bench/win32_copy.cpp -nt $FLOOR_EXE ]]; then
    "$MINGW" -std=c++20 -O2 -Wall -Wextra -Wpedantic -Werror -static \
      -municode -o "$FLOOR_EXE" bench/win32_copy.cpp ||
      windows_failed "building $FLOOR_EXE" || return 1
  fi
  # BENCH_WINE_PREFIX puts the prefix elsewhere (a fresh one, say).
  export WINEPREFIX=${BENCH_WINE_PREFIX:-$PWD/$OUT/wine} WINEDEBUG=-all
  export WINEDLLOVERRIDES=mscoree,mshtml=
  # A new prefix is made by wineboot, whose processes go on after it
  # returns: the first run would meet a prefix still being made. Wait
  # until its server has ended, that is until all of them are done.
  if [[ ! -f $WINEPREFIX/system.reg ]]; then
    echo "running: making the Wine prefix $WINEPREFIX" >&2
    { wineboot -i && wineserver -w; } >"$OUT/wineboot.log" 2>&1 ||
      windows_failed "making the Wine prefix (see $OUT/wineboot.log)" ||
      return 1
  fi
  wineserver -p || windows_failed "starting a Wine server that stays" ||
    return 1
  trap 'wineserver -k 2>/dev/null || true' EXIT
  windows_path() { echo "${1//\//\\}"; }
  local corpus in out w f round
  for corpus in dense text; do
    in=$(windows_path "$OUT/$corpus.in")
    out=$(windows_path "$RESULT")
    wine "$EXE" "-r=$in" "-w=$out" >/dev/null ||
      windows_failed "wine $EXE -r=$in -w=$out ended with status $?" ||
      return 1
    BYTES[win/$corpus]=$(stat -c %s "$RESULT")
    check_output "dorvaxel.exe" "$OUT/$corpus.in" "${REFERENCE[$corpus]}"
    exe_ratios=()
    exe_walls=()
    floor_walls=()
    for ((round = 0; round < RUNS; round++)); do
      read -r w _ _ <<<"$("$MEASURE" -n 1 -- wine "$EXE" "-r=$in" "-w=$out")"
      read -r f _ _ <<<"$("$MEASURE" -n 1 -- wine "$FLOOR_EXE" "$in" "$out" \
        "${BYTES[win/$corpus]}")"
      [[ -n $w && -n $f ]] ||
        windows_failed "a timed run in Wine failed (round $round, $corpus)" ||
        return 1
      exe_walls+=("$w")
      floor_walls+=("$f")
      exe_ratios+=("$(ratio "$w" "$f")")
    done
    WALL[win/$corpus/exe]=$(median "${exe_walls[@]}")
    WALL[win/$corpus/floor]=$(median "${floor_walls[@]}")
    PAIR[win/$corpus]=$(two_places "$(median "${exe_ratios[@]}")")
  done
  rm -f "$RESULT"
  WINDOWS=measured
}
if command -v wine >/dev/null && command -v "$MINGW" >/dev/null; then
  echo "running: dorvaxel.exe in Wine" >&2
  measure_windows || true
fi
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# The table: medians of the runs; MB are 10^6 bytes of input; the ratios
# are those of the medians (the goals below take the paired ones); peak
# RSS is the largest of the runs.
echo "| corpus | command | seconds | CPU seconds | MB/s |" \
  "× floor with the promise | × floor in place | peak RSS (KiB) |"
echo "|---|---|---:|---:|---:|---:|---:|---:|"
for corpus in "${CORPORA[@]}"; do
  bytes=$(stat -c %s "$OUT/$corpus.in")
  for name in promise inplace dorvaxel cat baseline sed perl; do
    awk -v c="${TITLE[$corpus]}" -v n="${LABEL[$name]}" \
      -v w="${WALL[$corpus/$name]}" -v u="${CPU[$corpus/$name]}" \
      -v b="$bytes" -v p="${WALL[$corpus/promise]}" \
      -v f="${WALL[$corpus/inplace]}" -v k="${RSS[$corpus/$name]}" \
      'BEGIN { printf "| %s | %s | %.3f | %.3f | %.0f | %.2f | %.2f | %d |\n",
               c, n, w, u, b / 1e6 / w, w / p, w / f, k }'
  done
done
if [[ $WINDOWS == measured ]]; then
  for corpus in dense text; do
    bytes=$(stat -c %s "$OUT/$corpus.in")
    for name in floor exe; do
      label="Win32 copy in Wine: new file + rename, as many bytes"
      [[ $name == exe ]] && label="dorvaxel.exe in Wine"
      awk -v c="${TITLE[$corpus]}" -v n="$label" \
        -v w="${WALL[win/$corpus/$name]}" -v b="$bytes" \
        -v p="${WALL[win/$corpus/floor]}" \
        'BEGIN { printf "| %s | %s | %.3f | | %.0f | %.2f | | |\n",
                 c, n, w, b / 1e6 / w, w / p }'
    done
  done
fi
echo

# The transform alone, in memory, in each form on the dense corpus.
if [[ -x $PERFTEST ]]; then
  echo "The transform alone on dense XML, 512 KiB blocks (GB/s):"
  echo
  echo "| form | GB/s |"
  echo "|---|---:|"
  "$PERFTEST" --benchmark_filter='(/dense$|^memcpy$)' \
    --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
    awk -F, 'NR > 1 {
      name = $1; gsub(/"/, "", name); sub(/\/dense$/, "", name)
      if ($NF != "" && $NF != "\"\"") {
        error = $NF; gsub(/"/, "", error); print "| " name " | " error " |"
      } else {
        printf "| %s | %.2f |\n", name, $6 / 1e9
      }
    }'
  echo
  echo "(the tool runs the first form this processor has; memcpy is the"
  echo "copy of the same bytes, the ceiling)"
  echo
fi

# The goals, as measured in this run: medians of the ratios of paired
# runs, dorvaxel over the floor with its promise.
verdict() {
  awk -v v="$1" -v op="$2" -v g="$3" \
    'BEGIN { ok = (op == "<=") ? v <= g : v >= g
             print ok ? "met" : "NOT met" }'
}
missed=0
goal() {  # TEXT VALUE OP GOAL
  local result
  result=$(verdict "$2" "$3" "$4")
  [[ $result == met ]] || missed=$((missed + 1))
  echo "- $1: $2 (goal $3 $4): $result"
}
echo "The goals (ratios: medians of $RUNS paired runs):"
echo
goal "dense XML, dorvaxel / floor with the promise" "${PAIR[dense/promise]}" \
  "<=" 1.1
goal "plain text, dorvaxel / floor with the promise" \
  "${PAIR[text/promise]}" "<=" 1.02
goal "one line, dorvaxel / floor with the promise" "${PAIR[line/promise]}" \
  "<=" 1.02
echo "- (against the floor in place: dense ${PAIR[dense/inplace]}," \
  "plain text ${PAIR[text/inplace]}, one line ${PAIR[line/inplace]})"
if [[ $WINDOWS == measured ]]; then
  goal "dense XML, dorvaxel.exe / Win32 floor with the promise, in Wine" \
    "${PAIR[win/dense]}" "<=" 1.15
  goal "plain text, dorvaxel.exe / Win32 floor with the promise, in Wine" \
    "${PAIR[win/text]}" "<=" 1.15
else
  missed=$((missed + 1))
  echo "- dorvaxel.exe / Win32 floor in Wine: NOT measured ($WINDOWS_WHY)"
fi
d=${WALL[dense/dorvaxel]}
goal "dense XML, baseline / dorvaxel" \
  "$(two_places "$(ratio "${WALL[dense/baseline]}" "$d")")" ">=" 7
goal "dense XML, sed / dorvaxel" \
  "$(two_places "$(ratio "${WALL[dense/sed]}" "$d")")" ">=" 20
for corpus in dense text line; do
  growth=$((RSS[$corpus/dorvaxel] - RSS[tiny/dorvaxel]))
  goal "dorvaxel peak RSS on $corpus over the 1 KiB run, KiB" \
    "$growth" "<=" 2048
done

# The speeds on the large corpora as a bar chart, when gnuplot is there.
if command -v gnuplot >/dev/null; then
  declare -A SHORT=([dense]="dense XML" [text]="plain text" [line]="one line")
  {
    printf '"corpus"'
    for name in promise inplace dorvaxel cat baseline sed perl; do
      printf ' "%s"' "$name"
    done
    echo
    for corpus in dense text line; do
      bytes=$(stat -c %s "$OUT/$corpus.in")
      printf '"%s"' "${SHORT[$corpus]}"
      for name in promise inplace dorvaxel cat baseline sed perl; do
        awk -v b="$bytes" -v w="${WALL[$corpus/$name]}" \
          'BEGIN { printf " %.0f", b / 1e6 / w }'
      done
      echo
    done
  } >"$OUT/chart.dat"
  gnuplot <<GNUPLOT
set terminal svg size 720,380 font "sans,12" background "white"
set output "$OUT/chart.svg"
set title "MB/s on $MIB MiB, median of $RUNS runs (higher is faster)"
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.85 border -1
set yrange [0:*]
set grid ytics
set key outside right top
set ylabel "MB/s"
plot for [i=2:8] "$OUT/chart.dat" using i:xtic(1) title columnheader(i)
GNUPLOT
  echo
  echo "chart: $OUT/chart.svg"
fi

echo
echo "bench: the run took $SECONDS s on $(nproc) cores"
if ((missed > 0)); then
  echo "$missed goal(s) NOT met" >&2
  exit 1
fi
