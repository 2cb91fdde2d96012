#!/usr/bin/env bash
# Whole-process benchmark of dorvaxel against a plain copy and other ways
# of writing CR LF after every ">", all on this machine in one run.
#
#   bench/run.sh                 # 256 MiB corpora, median of 7 runs
#   RUNS=5 SIZE=67108864 bench/run.sh
#
# Builds the Release programs it needs (the `bench` preset), writes its
# corpora and outputs into bench/out/ (ignored by git), checks that every
# command writes the same bytes as dorvaxel, times whole processes (wall
# time, processor time and peak resident memory of each) and prints a
# Markdown table and the goals. With gnuplot installed it also draws the
# speeds as a bar chart, bench/out/chart.svg (bench/README.md shows the
# one of the run whose table stands there). Needs GNU sed, perl, dd and
# sha256sum. A run with the defaults takes about ten minutes on a
# two-core machine, the build included. Ends with status 1 when a goal is
# missed, after printing everything, and 0 when all are met.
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
OUT=bench/out
mkdir -p "$OUT"
# Every command writes here, on the file system of the input.
RESULT=$OUT/result.out

# The corpora are made once and kept while size and generator stay.
make_corpus() {  # KIND SIZE FILE
  if [[ ! -f $3 || $(stat -c %s "$3") != "$2" ||
        $BIN/bench/make_corpus -nt $3 ]]; then
    "$BIN/bench/make_corpus" "$1" "$2" "$3"
  fi
}
make_corpus dense "$SIZE" "$OUT/dense.in"
make_corpus text "$SIZE" "$OUT/text.in"
make_corpus line "$SIZE" "$OUT/line.in"
make_corpus dense "$TINY" "$OUT/tiny.in"
# Nothing of the corpora may still be on its way to the disk while timing.
sync

# The commands, by name. Each is given as run_measured options, "--" and
# the command line, with IN and OUT standing for the files. The floor is a
# copy through user space in 1 MiB blocks; the grown floor the same, but
# writing 1.2 times what it reads, as much as dorvaxel writes on dense XML;
# cat is shown as well, but GNU cat copies inside the kernel
# (copy_file_range) and never sees the bytes.
NAMES=(dorvaxel floor grown cat baseline sed perl)
declare -A LABEL=(
  [floor]="floor: dd bs=1M"
  [grown]="grown floor: copy writing 1.2 times what it reads"
  [cat]="cat (copies in the kernel)"
  [dorvaxel]="dorvaxel -r=IN -w=OUT"
  [baseline]="line-by-line baseline"
  [sed]="sed 's/>/>\\\\r\\\\n/g'"
  [perl]="perl -pe 's/>/>\\\\r\\\\n/g'"
)
command_of() {  # NAME IN -> the run_measured arguments
  case $1 in
    floor) echo "-- dd if=$2 of=$RESULT bs=1M status=none" ;;
    grown) echo "-- $GROWN $2 $RESULT" ;;
    cat) echo "-o $RESULT -- cat $2" ;;
    dorvaxel) echo "-- $DORVAXEL -r=$2 -w=$RESULT" ;;
    baseline) echo "-- $BASELINE $2 $RESULT" ;;
    sed) echo "-i $2 -o $RESULT -- sed s/>/>\\r\\n/g" ;;
    perl) echo "-i $2 -o $RESULT -- perl -pe s/>/>\\r\\n/g" ;;
  esac
}
arguments_of() {  # NAME IN -> ARGS array
  read -r -a ARGS <<<"$(command_of "$1" "$2")"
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
check_output() {  # NAME IN REFERENCE_DIGEST
  local skip=0
  if [[ $(head -c 3 "$2" | od -An -tx1 | tr -d ' \n') == "$BOM" ]]; then
    if [[ $(head -c 3 "$RESULT" | od -An -tx1 | tr -d ' \n') != "$BOM" ]]; then
      echo "MISMATCH: $1 on $2 did not keep the BOM" >&2
      exit 1
    fi
    skip=3
  fi
  if [[ $(digest "$RESULT" "$skip") != "$3" ]]; then
    echo "MISMATCH: $1 on $2 does not write what dorvaxel writes" >&2
    exit 1
  fi
}

# Each command runs once to warm up (that output is checked), then RUNS
# times in a row, timed; run_measured removes the output before each run.
# In a row, because on this kind of virtual machine the cost of the file
# cache depends on what ran just before (a command that frees much memory
# makes the next one's page allocations slower), and so every command
# then runs after itself.
declare -A WALL CPU RSS
run_corpus() {  # CORPUS FILE
  local corpus=$1 in=$2 name reference result
  for name in "${NAMES[@]}"; do
    arguments_of "$name" "$in"
    "$MEASURE" -n 1 -d "$RESULT" "${ARGS[@]}" >/dev/null
    if [[ $name == dorvaxel ]]; then
      reference=$(digest "$RESULT" 0)
    elif [[ $name != floor && $name != grown && $name != cat ]]; then
      check_output "$name" "$in" "$reference"
    fi
    result=$("$MEASURE" -n "$RUNS" -d "$RESULT" "${ARGS[@]}")
    read -r "WALL[$corpus/$name]" "CPU[$corpus/$name]" \
      "RSS[$corpus/$name]" <<<"$result"
  done
  rm -f "$RESULT"
}

model=$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)
echo "Benchmark, $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores," \
  "${model# }, Linux $(uname -r); median of $RUNS runs after a warm-up run"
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
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
echo

# The table: medians of the runs; MB are 10^6 bytes of input; peak RSS is
# the largest of the runs.
echo "| corpus | command | seconds | CPU seconds | MB/s | × floor |" \
  "peak RSS (KiB) |"
echo "|---|---|---:|---:|---:|---:|---:|"
for corpus in "${CORPORA[@]}"; do
  bytes=$(stat -c %s "$OUT/$corpus.in")
  for name in floor grown cat dorvaxel baseline sed perl; do
    awk -v c="${TITLE[$corpus]}" -v n="${LABEL[$name]}" \
      -v w="${WALL[$corpus/$name]}" -v u="${CPU[$corpus/$name]}" \
      -v b="$bytes" -v f="${WALL[$corpus/floor]}" \
      -v k="${RSS[$corpus/$name]}" \
      'BEGIN { printf "| %s | %s | %.3f | %.3f | %.0f | %.2f | %d |\n",
               c, n, w, u, b / 1e6 / w, w / f, k }'
  done
done
echo

# The goals, as measured in this run.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() {
  awk -v v="$1" -v op="$2" -v g="$3" \
    'BEGIN { ok = (op == "<=") ? v <= g : v >= g
             print ok ? "met" : "NOT met" }'
}
d=${WALL[dense/dorvaxel]}
missed=0
goal() {  # TEXT VALUE OP GOAL
  local result
  result=$(verdict "$2" "$3" "$4")
  [[ $result == met ]] || missed=$((missed + 1))
  echo "- $1: $2 (goal $3 $4): $result"
}
goal "dense XML, dorvaxel / grown floor (writing as many bytes)" \
  "$(ratio "$d" "${WALL[dense/grown]}")" "<=" 1.45
goal "plain text, dorvaxel / floor" \
  "$(ratio "${WALL[text/dorvaxel]}" "${WALL[text/floor]}")" "<=" 1.1
goal "one line, dorvaxel / floor" \
  "$(ratio "${WALL[line/dorvaxel]}" "${WALL[line/floor]}")" "<=" 1.1
goal "dense XML, baseline / dorvaxel" \
  "$(ratio "${WALL[dense/baseline]}" "$d")" ">=" 7
goal "dense XML, sed / dorvaxel" "$(ratio "${WALL[dense/sed]}" "$d")" ">=" 20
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
    for name in floor grown cat dorvaxel baseline sed perl; do
      printf ' "%s"' "$name"
    done
    echo
    for corpus in dense text line; do
      bytes=$(stat -c %s "$OUT/$corpus.in")
      printf '"%s"' "${SHORT[$corpus]}"
      for name in floor grown cat dorvaxel baseline sed perl; do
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

if ((missed > 0)); then
  echo "$missed goal(s) NOT met" >&2
  exit 1
fi
