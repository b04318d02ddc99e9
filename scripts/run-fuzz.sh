#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the `fuzz` preset: clang, ASan, UBSan) and
# runs them all side by side on their seed corpora in fuzz/corpus/, each for
# SECONDS (default 30) of one core's time: with more harnesses than cores,
# they share the cores for longer.
# New inputs collect under build/fuzz/corpus/; a crash leaves its input in
# build/fuzz/crashes/ and the run fails.
#
#   scripts/run-fuzz.sh [SECONDS] [HARNESS...]
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true

. scripts/compiler-cache.sh
mkdir -p build
cmake --preset fuzz >build/fuzz-configure.log 2>&1 || { cat build/fuzz-configure.log; exit 1; }
cmake --build --preset fuzz || exit 1

harnesses=("$@")
if ((${#harnesses[@]} == 0)); then
  for dir in fuzz/corpus/*/; do harnesses+=("$(basename "$dir")"); done
fi

mkdir -p build/fuzz/crashes
cores=$(nproc)
wall=$seconds
((${#harnesses[@]} > cores)) && wall=$(((seconds * ${#harnesses[@]} + cores - 1) / cores))
# One harness: its verdict goes to build/fuzz/<name>.result.
fuzz_one() {
  local name=$1 log=build/fuzz/$1.log result=build/fuzz/$1.result
  mkdir -p "build/fuzz/corpus/$name"
  # -timeout: one input taking longer than this is a hang, reported as a failure.
  if "build/fuzz/fuzz/$name" -max_total_time="$wall" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/crashes/$name-" "build/fuzz/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
    echo "ok   $name: ${runs:-?} inputs in ${wall}s, no crash" >"$result"
  else
    { echo "FAIL $name (log: $log)"; grep -E 'ERROR|SUMMARY|runtime error' "$log" | head -5; } >"$result"
  fi
}

for name in "${harnesses[@]}"; do
  rm -f "build/fuzz/$name.result"
  fuzz_one "$name" &
done
wait

passed=0 failed=0
for name in "${harnesses[@]}"; do
  result=build/fuzz/$name.result
  [[ -f $result ]] || echo "FAIL $name (no result)" >"$result"
  cat "$result"
  if [[ $(head -c4 "$result") == "ok  " ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "$passed passed, $failed failed"
((failed == 0))
