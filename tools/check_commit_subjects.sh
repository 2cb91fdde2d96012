#!/usr/bin/env bash
# Every commit after BASE (merge commits too) has a subject of at most 72
# characters, as CONTRIBUTING.md asks: what `git log --oneline`, a rebase
# list and a mail subject show whole. BASE is the last commit before the
# rule; CI, on a full clone, checks the commits since.
#   tools/check_commit_subjects.sh [BASE]
set -euo pipefail
cd "$(dirname "$0")/.."

base=${1:-78ccba1}
limit=72
if ! git rev-parse --quiet --verify "$base^{commit}" >/dev/null; then
  # A shallow clone holds too little history to tell which commits came
  # after the rule: said, not failed. A full clone without BASE is wrong.
  if [ "$(git rev-parse --is-shallow-repository)" = true ]; then
    echo "commits: a shallow clone; $base and what followed it are not" \
      "all here, so no subject was checked"
    exit 0
  fi
  echo "commits: $base is not in this clone's history" >&2
  exit 1
fi

# Characters, not bytes: a subject may hold a name in any script.
export LC_ALL=C.UTF-8
long=0
checked=0
while IFS=' ' read -r hash subject; do
  checked=$((checked + 1))
  if ((${#subject} > limit)); then
    echo "commits: $hash has a subject of ${#subject} characters:" \
      "$subject" >&2
    long=$((long + 1))
  fi
done < <(git log --format='%h %s' "$base..HEAD")
if ((long > 0)); then
  echo "commits: $long of $checked subjects are longer than $limit" \
    "characters" >&2
  exit 1
fi
echo "commits: the $checked subjects after $base are at most $limit characters"
