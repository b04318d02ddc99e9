#!/usr/bin/env bash
# The end-to-end tests (tests/e2e/), in WORKERS workers (default: one more
# than the cores, as the outage file mostly waits out its outages) that run
# side by side, each taking the next file from one queue
# when its last one ends. The stand-in service listens on the app's fixed
# port, so each worker runs in a network namespace of its own, which also
# keeps the runs of other clones apart.
# Prints each file's report, then the totals as "# pass N" and "# fail N".
#
#   scripts/run-e2e.sh [WORKERS]
set -uo pipefail
cd "$(dirname "$0")/.."
workers=${1:-$(($(nproc) + 1))}

# The longest files first: minutes, against seconds for most others.
. scripts/longest-first.sh
listed=$(longest_first tests/e2e outage settings caret mainwindow) || exit 1
mapfile -t files <<<"$listed"
((workers > ${#files[@]})) && workers=${#files[@]}

if ! unshare -n true 2>/dev/null; then
  echo "no network namespace can be made here: the files run one at a time"
  exec node --test --test-concurrency=1 "${files[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "${files[@]}" >"$work/queue"
echo 0 >"$work/next"

# Prints the next file of the queue after its place in it ("3 tests/e2e/…"),
# or fails when the queue is empty.
take() {
  local n file
  exec 9>"$work/lock"
  flock 9
  n=$(($(<"$work/next") + 1))
  echo "$n" >"$work/next"
  flock -u 9
  file=$(sed -n "${n}p" "$work/queue")
  [[ -n $file ]] && echo "$n $file"
}
export -f take
export work

for ((w = 0; w < workers; w++)); do
  # Each file's report goes to a log of its own, named by its place in the queue.
  unshare -n bash -c '
    ip link set lo up || exit 1
    while entry=$(take); do
      n=${entry%% *} file=${entry#* }
      node --test --test-concurrency=1 "$file" >"$work/$n.log" 2>&1
      echo $? >"$work/$n.status"
    done' &
done
wait

status=0 passed=0 failed=0 n=0
for file in "${files[@]}"; do
  n=$((n + 1))
  echo "=== $file"
  cat "$work/$n.log" 2>/dev/null
  # The runner's last summary lines ("# pass N" or "ℹ pass N").
  p=$(grep -E '^(# |ℹ )pass [0-9]+' "$work/$n.log" 2>/dev/null | tail -1 | grep -oE '[0-9]+$')
  f=$(grep -E '^(# |ℹ )fail [0-9]+' "$work/$n.log" 2>/dev/null | tail -1 | grep -oE '[0-9]+$')
  if [[ -z $p || $(cat "$work/$n.status" 2>/dev/null) != 0 ]]; then
    status=1
    [[ -n $p ]] || echo "--- $file gave no report"
  fi
  passed=$((passed + ${p:-0})) failed=$((failed + ${f:-0}))
done
echo "# pass $passed"
echo "# fail $failed"
exit "$status"
