#!/usr/bin/env bash
# Runs every test stage, prints each stage's summary, and ends with one line
# "N passed, N failed". Exits non-zero if any stage failed.
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
LOGS=$ROOT/build/test-logs
mkdir -p "$LOGS"

total_passed=0
total_failed=0
failed_stages=()

# count_* read a stage's log and print "passed failed".
count_ctest() {
  local line
  line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$1" | tail -1)
  [[ -n $line ]] || { echo "0 0"; return; }
  local failed total
  failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<< "$line")
  total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<< "$line")
  echo "$((total - failed)) $failed"
}
count_vitest() {
  local line passed=0 failed=0
  line=$(sed 's/\x1b\[[0-9;]*m//g' "$1" | grep -E '^\s*Tests\s+' | tail -1)
  [[ $line =~ ([0-9]+)\ passed ]] && passed=${BASH_REMATCH[1]}
  [[ $line =~ ([0-9]+)\ failed ]] && failed=${BASH_REMATCH[1]}
  echo "$passed $failed"
}
count_node() {
  local passed failed
  passed=$(grep -E '^(# |ℹ )pass [0-9]+' "$1" | tail -1 | grep -oE '[0-9]+$')
  failed=$(grep -E '^(# |ℹ )fail [0-9]+' "$1" | tail -1 | grep -oE '[0-9]+$')
  echo "${passed:-0} ${failed:-0}"
}
count_plain() {
  local line
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$1" | tail -1)
  [[ -n $line ]] || { echo "0 0"; return; }
  echo "${line%% passed*} $(sed -E 's/.*, ([0-9]+) failed/\1/' <<< "$line")"
}
count_none() { echo "0 0"; }

# stage NAME COUNTER COMMAND...
stage() {
  local name=$1 counter=$2
  shift 2
  local log=$LOGS/$name.log
  echo "=== $name"
  local start=$SECONDS
  "$@" > "$log" 2>&1
  local rc=$?
  read -r passed failed < <("$counter" "$log")
  if ((rc != 0 && failed == 0)); then failed=1; fi
  total_passed=$((total_passed + passed))
  total_failed=$((total_failed + failed))
  if ((rc != 0)); then
    failed_stages+=("$name")
    echo "--- $name failed (exit $rc); last lines of its log:"
    tail -40 "$log"
  fi
  echo "--- $name: $passed passed, $failed failed ($((SECONDS - start)) s)"
}

stage deps count_none scripts/install-deps.sh
# After deps: that is what installs ccache.
. scripts/compiler-cache.sh
stage webapp-build count_none bash -c 'cd webapp && npm run --silent build'
stage linux-build count_none bash -c 'cmake --preset linux && cmake --build --preset linux'
# The tests mostly wait (on sockets, timers, Xvfb and PulseAudio): three per core.
stage linux-tests count_ctest ctest --preset linux --output-on-failure -j "$(($(nproc) * 3))"
# One file per core and one more (the runner's default leaves a core free).
stage devservice-tests count_node bash -c "cd devservice && node --test --test-concurrency=$(($(nproc) + 1)) test/*.test.mjs"
# The type check and the lint side by side: each keeps one core busy.
stage webapp-checks count_none bash -c 'cd webapp && { npx tsc --noEmit -p . & npx eslint src; lint=$?; wait $!; } && ((lint == 0))'
# One worker per core and one more: a file's set-up waits on its imports.
stage webapp-tests count_vitest bash -c "cd webapp && NO_COLOR=1 npx vitest run --maxWorkers=$(($(nproc) + 1))"
# A page-test file keeps about half a core busy (its dev server and its
# browser take turns): two more files than cores, the longest first (a
# minute or two each, against seconds for most), so that none starts last.
. scripts/longest-first.sh
page_tests() (
  cd webapp || exit
  local listed files
  listed=$(longest_first pagetests mainwindow session presentation) || exit
  mapfile -t files <<<"$listed"
  node --test --test-concurrency=$(($(nproc) + 2)) "${files[@]}"
)
stage page-tests count_node page_tests
stage e2e count_node scripts/run-e2e.sh
# Each fuzz harness for a short while; scripts/run-fuzz.sh SECONDS runs longer.
stage fuzz count_plain scripts/run-fuzz.sh 30
stage windows-cross count_ctest scripts/windows-tests.sh

# What failed, last, where a report cut to its end still shows it: the
# node runners' "not ok" lines (under the file the end-to-end stage named),
# Vitest's FAIL lines and ctest's list of failed tests.
failures() {
  awk '/^=== /{file=$2}
       /^[[:space:]]*not ok /{print "  " (file ? file ": " : "") $0}
       /^[[:space:]]*(×|FAIL) /{print "  " $0}
       /tests FAILED:$/{listed=1; next}
       listed && /^[[:space:]]+[0-9]+ - /{print "  " $0}' "$1" | head -30
}
if ((${#failed_stages[@]})); then
  for name in "${failed_stages[@]}"; do
    echo "failed in $name:"
    failures "$LOGS/$name.log"
  done
  echo "failed stages: ${failed_stages[*]}"
fi
echo "$total_passed passed, $total_failed failed"
((${#failed_stages[@]} == 0))
