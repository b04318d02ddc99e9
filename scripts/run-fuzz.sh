#!/usr/bin/env bash
# Builds the libFuzzer harnesses (the `fuzz` preset: clang, ASan, UBSan) and
# runs each for SECONDS (default 30) on its seed corpus in fuzz/corpus/, as
# many side by side as there are cores.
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
# One harness: its verdict goes to build/fuzz/<name>.result.
fuzz_one() {
  local name=$1 log=build/fuzz/$1.log result=build/fuzz/$1.result
  mkdir -p "build/fuzz/corpus/$name"
  # -timeout: one input taking longer than this is a hang, reported as a failure.
  if "build/fuzz/fuzz/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="build/fuzz/crashes/$name-" "build/fuzz/corpus/$name" "fuzz/corpus/$name" >"$log" 2>&1; then
    runs=$(grep -oE 'stat::number_of_executed_units: *[0-9]+' "$log" | grep -oE '[0-9]+$')
    echo "ok   $name: ${runs:-?} inputs in ${seconds}s, no crash" >"$result"
  else
    { echo "FAIL $name (log: $log)"; grep -E 'ERROR|SUMMARY|runtime error' "$log" | head -5; } >"$result"
  fi
}

# The harnesses run side by side, one per core, each for the full SECONDS.
jobs=$(nproc)
for name in "${harnesses[@]}"; do
  rm -f "build/fuzz/$name.result"
  while (($(jobs -rp | wc -l) >= jobs)); do wait -n; done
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
