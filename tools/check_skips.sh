#!/usr/bin/env bash
# CI's check that a test run was whole: reads the JUnit report ctest wrote
# for a test preset (build/PRESET/test-report.xml) and fails on each test
# that did not run, skipped or disabled, unless the list below names it
# with the reason no machine of CI can run it. On a contributor's machine
# a test that lacks its tools says why it skips; on CI, which installs
# every package and runs as root, such a skip is a case nobody ran.
#   tools/check_skips.sh PRESET
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:?usage: tools/check_skips.sh PRESET}
report=build/$preset/test-report.xml

declare -A allowed=()
case "$preset" in
  default)
    allowed[windows.FileLayer.AReplacedFileKeepsItsAccessRights]="Wine makes a file's access rights up from its Unix mode and keeps no DACL"
    ;;
  asan)
    allowed[windows.cmd_tests]="the MinGW-built exe cannot carry the sanitizers; the default preset runs the Windows tests"
    allowed[Replacement.WithoutProcTheNamedTemporaryFileIsUsed]="the sanitizer's runtime reads /proc, which this test takes away"
    allowed[EachBuild/ReplacementEachBuild.WithoutProcTheCallersDescriptorsAreNoted/usual]="the sanitizer's runtime reads /proc, which this test takes away"
    allowed[EachBuild/ReplacementEachBuild.WithoutProcTheCallersDescriptorsAreNoted/named]="the sanitizer's runtime reads /proc, which this test takes away"
    allowed[ReplacementFaults.WithoutProcAKeptResultsMovedFolderIsSaid]="the sanitizer's runtime reads /proc, which this test takes away"
    ;;
esac

if ! grep -q '<testcase ' "$report" 2>/dev/null; then
  echo "skips: no test in $report (run the $preset tests first)" >&2
  exit 1
fi

status=0
expected=0
while read -r name; do
  if [ -n "${allowed[$name]+set}" ]; then
    echo "skips: $name did not run, as expected: ${allowed[$name]}"
    expected=$((expected + 1))
  else
    echo "skips: $name did not run (skipped or disabled); see its output" \
      "in $report" >&2
    status=1
  fi
done < <(sed -n \
  's/.*<testcase name="\([^"]*\)".* status="\(notrun\|disabled\)".*/\1/p' \
  "$report")
if [ "$status" -ne 0 ]; then
  echo "skips: a test that CI must run did not run" >&2
  exit 1
fi
echo "skips: every test of the $preset preset ran but the $expected named" \
  "above"
