#!/usr/bin/env bash
# Times answer rendering in headless Chromium: the whole commit of the answer
# row and the block splitter alone, per piece of a streamed answer, and the
# incremental Markdown against re-parsing the whole answer on every piece.
# With a baseline revision the same rows are measured for that revision's
# front-end source in the same run.
#   bench/run-answer-bench.sh [runs] [baseline revision]
set -euo pipefail
cd "$(dirname "$0")/.."
[[ -d webapp/node_modules ]] || (cd webapp && npm ci --no-audit --no-fund >/dev/null)
exec node bench/answer/answer_bench.mjs "${1:-3}" ${2:+"$2"}
