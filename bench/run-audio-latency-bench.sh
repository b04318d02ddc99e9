#!/usr/bin/env bash
# End-to-end latency of the system-audio session: a private PulseAudio daemon
# with a null sink as the default output, the stand-in service, and about
# 20 s of synthesised speech played into the sink while the real session
# streams its monitor. Prints the benchmark's figures and what the service
# counted.
# Usage: bench/run-audio-latency-bench.sh [build-dir]   (default: build/audio-latency)
# Needs: pulseaudio, pactl, paplay, espeak-ng, node (devservice's npm packages installed), curl.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build/audio-latency}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELKARO_BUILD_TESTS=OFF >/dev/null
cmake --build "$build_dir" --target velkaro_audio_latency_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/velkaro-latency-XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits up to $2 seconds for file $1 to hold a line matching $3.
wait_for_line() {
  local deadline=$((SECONDS + $2))
  until grep -q "$3" "$1" 2>/dev/null; do
    if ((SECONDS > deadline)); then
      echo "timed out waiting for '$3' in $1" >&2
      cat "$1" >&2 || true
      return 1
    fi
    sleep 0.1
  done
}

# PulseAudio of our own; children reach it through these variables.
mkdir -p "$work/pulse"
export HOME=$work XDG_RUNTIME_DIR=$work PULSE_RUNTIME_PATH=$work/pulse
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no --system=false \
  -L module-native-protocol-unix \
  -L "module-null-sink sink_name=speakers rate=48000 channels=2" >"$work/pulse.log" 2>&1 &
pids+=($!)
deadline=$((SECONDS + 15))
until pactl info >/dev/null 2>&1; do
  ((SECONDS < deadline)) || { echo "PulseAudio did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
  sleep 0.1
done
pactl set-default-sink speakers

node devservice/server.mjs --port 0 --control-port 0 --state-dir "$work/devservice" >"$work/devservice.log" 2>&1 &
pids+=($!)
wait_for_line "$work/devservice.log" 30 '^devservice listening'
line=$(grep '^devservice listening' "$work/devservice.log")
port=$(sed -E 's/.* port=([0-9]+).*/\1/' <<<"$line")
control_port=$(sed -E 's/.*control_port=([0-9]+).*/\1/' <<<"$line")
ca=$(sed -E 's/.* ca=(.*)$/\1/' <<<"$line")
control="http://127.0.0.1:$control_port/control"

token=latency-bench-token
curl -fsS -H 'Content-Type: application/json' -d "{\"token\":\"$token\",\"state\":\"valid\"}" \
  "$control/tokens" >/dev/null

speech="Thank you for coming in today. Tell me about yourself and the work you have done so far. \
What made you apply for this position, and what do you know about our team? \
Describe a project you are proud of, the problems you ran into, and how you solved them. \
How do you handle disagreements with colleagues about technical decisions? \
Where do you see yourself in a few years, and what would you like to learn next? \
Do you have any questions for us before we finish?"
espeak-ng -w "$work/speech.wav" "$speech"
speech_bytes=$(stat -c %s "$work/speech.wav")
# espeak-ng writes 22050 Hz 16-bit mono after a 44-byte header.
echo "speech: $(awk -v b="$speech_bytes" 'BEGIN { printf "%.1f", (b - 44) / 44100 }') s played into the null sink (48000 Hz, 2 channels)"
echo "capture period requested from PulseAudio by the capture backend: 20 ms fragments"

VELKARO_API_HOST="127.0.0.1:$port" VELKARO_EXTRA_CA_FILE="$ca" \
  "$build_dir/velkaro_audio_latency_bench" --token "$token" -- paplay --device speakers "$work/speech.wav" \
  2>"$work/bench.log" || { echo "benchmark failed:" >&2; cat "$work/bench.log" >&2; exit 1; }

curl -fsS "$control/state" | node -e '
  let text = ""; process.stdin.on("data", (d) => (text += d)).on("end", () => {
    for (const c of JSON.parse(text).audio) {
      console.log(`service counted (connection ${c.id}, ${c.path}): ${c.pcmBytes} PCM bytes in ${c.binaryMessages} binary messages, ` +
        `client close ${c.clientClose ? c.clientClose.code : "none"}, errors ${c.errors.length}`);
    }
  });'
