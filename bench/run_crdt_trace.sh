#!/usr/bin/env bash
# Runs the four phases of the CRDT trace benchmark, each in its own process.
# Usage: bench/run_crdt_trace.sh [runs] [trace: a path, or a name in bench/data/editing-traces]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-3}
trace=${2:-automerge-paper.json.gz}
bin="$root/build/release/bench/crdt_trace_bench"
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export KELP_SOURCE_DIR="$root"
"$bin" --phase prepare --dir "$dir" --trace "$trace"
for phase in writer reader save load; do
  "$bin" --phase "$phase" --dir "$dir" --trace "$trace" --runs "$runs"
done
