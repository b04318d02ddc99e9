#!/usr/bin/env bash
# Times answer rendering in headless Chromium: the incremental Markdown of
# the answer row against re-parsing the whole answer on every piece.
#   bench/run-answer-bench.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d webapp/node_modules ]] || (cd webapp && npm ci --no-audit --no-fund >/dev/null)
exec node bench/answer/answer_bench.mjs "${1:-3}"
