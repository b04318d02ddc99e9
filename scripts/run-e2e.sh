#!/usr/bin/env bash
# The end-to-end tests (tests/e2e/), one file at a time in each of GROUPS
# groups (default: the number of cores) that run side by side. The stand-in
# service listens on the app's fixed port, so each group runs in a network
# namespace of its own, which also keeps the runs of other clones apart.
# Prints each group's report, then the totals as "# pass N" and "# fail N".
#
#   scripts/run-e2e.sh [GROUPS]
set -uo pipefail
cd "$(dirname "$0")/.."
groups=${1:-$(nproc)}
files=(tests/e2e/*.test.mjs)
((groups > ${#files[@]})) && groups=${#files[@]}

if ! unshare -n true 2>/dev/null; then
  echo "no network namespace can be made here: the files run one at a time"
  exec node --test --test-concurrency=1 "${files[@]}"
fi

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for ((g = 0; g < groups; g++)); do
  group=()
  for ((i = g; i < ${#files[@]}; i += groups)); do group+=("${files[i]}"); done
  unshare -n bash -c 'ip link set lo up && exec node --test --test-concurrency=1 "$@"' _ "${group[@]}" \
    >"$logs/$g.log" 2>&1 &
  pids+=($!)
done

status=0 passed=0 failed=0
for ((g = 0; g < groups; g++)); do
  wait "${pids[g]}" || status=1
  echo "=== group $((g + 1)) of $groups"
  cat "$logs/$g.log"
  # The runner's last summary lines ("# pass N" or "ℹ pass N").
  p=$(grep -E '^(# |ℹ )pass [0-9]+' "$logs/$g.log" | tail -1 | grep -oE '[0-9]+$')
  f=$(grep -E '^(# |ℹ )fail [0-9]+' "$logs/$g.log" | tail -1 | grep -oE '[0-9]+$')
  [[ -n $p ]] || status=1
  passed=$((passed + ${p:-0})) failed=$((failed + ${f:-0}))
done
echo "# pass $passed"
echo "# fail $failed"
exit "$status"
