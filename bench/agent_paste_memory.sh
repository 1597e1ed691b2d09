#!/usr/bin/env bash
# What a long paste costs the agent: a reference room with the agent, a person pastes one
# paragraph of MB megabytes (default 10; Latin letters with a few accented ones), and the agent's
# peak resident memory is read from /proc once it has taken the paste in and settled.
# Prints the agent's memory before the paste, at its peak and at the end, then the same as one
# JSON line: {"phase", "megabytes", "baseline_rss_mb", "peak_rss_mb", "rss_mb"}.
#
#   bench/agent_paste_memory.sh [MB]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
megabytes=${1:-10}
bin="$root/build/release"
dir=$(mktemp -d)
room_pid=""
cleanup() {
  [[ -n "$room_pid" ]] && kill "$room_pid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT

unit='lorem ipsum dolor sit amet café naïve über straße '
unit_bytes=$(printf '%s' "$unit" | wc -c)
# `yes` ends on a closed pipe, which pipefail would count as a failure.
{ yes "$unit" || true; } | head -n $((megabytes * 1000000 / unit_bytes)) | tr -d '\n' > "$dir/paste.txt"
echo >> "$dir/paste.txt"

mkfifo "$dir/input"
room=$(cat /proc/sys/kernel/random/uuid)
SPDLOG_LEVEL=warn "$bin/tools/kelp-room" --room "$room" --markdown "$root/tools/sample/draft.md" \
  --run-for-ms 120000 -- "$bin/apps/agent/kelp-agent" --workspace "$room" --no-model \
  < "$dir/input" > "$dir/room.log" 2>&1 &
room_pid=$!
exec 3> "$dir/input"

memory_kb() { awk -v key="$2:" '$1 == key { print $2 }' "/proc/$1/status" 2>/dev/null; }
wait_for() {  # a condition, for up to 30 s
  for _ in $(seq 1 300); do
    if eval "$1"; then return 0; fi
    sleep 0.1
  done
  echo "agent_paste_memory: timed out waiting for: $1" >&2
  exit 1
}

agent=""
wait_for 'agent=$(pgrep -P "$room_pid" -x kelp-agent) && grep -q "blocks" "$dir/room.log"'
sleep 2  # the agent joins and takes the document in
baseline=$(memory_kb "$agent" VmRSS)
cat "$dir/paste.txt" >&3
wait_for 'grep -q "1 new" "$dir/room.log"'
# Settled: the peak has not moved for two seconds and the agent holds at least the text.
last=-1
stable=0
while ((stable < 20)); do
  peak=$(memory_kb "$agent" VmHWM)
  [[ -z "$peak" ]] && { echo "agent_paste_memory: the agent has gone" >&2; exit 1; }
  rss=$(memory_kb "$agent" VmRSS)
  if [[ "$peak" == "$last" ]] && ((rss - baseline > megabytes * 500)); then
    stable=$((stable + 1))
  else
    stable=0
  fi
  last=$peak
  sleep 0.1
done
mb() { awk -v kb="$1" 'BEGIN { printf "%.1f", kb / 1024 }'; }
printf 'agent, %s MB paste: before %s MB, peak %s MB, after %s MB (resident)\n' \
  "$megabytes" "$(mb "$baseline")" "$(mb "$peak")" "$(mb "$rss")"
printf '{"phase":"agent_paste","megabytes":%s,"baseline_rss_mb":%s,"peak_rss_mb":%s,"rss_mb":%s}\n' \
  "$megabytes" "$(mb "$baseline")" "$(mb "$peak")" "$(mb "$rss")"
