#!/usr/bin/env bash
# The dump benchmark, printed as figures (not a test): each target (a process of N threads,
# stopped in its dump signal's handler) is dumped ROUNDS times by a fresh writer process and,
# interleaved with it, by the floor program (dump_limit); the medians and their ratios are
# printed. stopped: from the first thread seen stopped to the last let go; whole: the write
# call (the writer) or everything (the floor).
# Usage: bench_dump.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail

build=${1:-build}
rounds=${2:-15}
dir="$build/minidump_writer"
for exe in minidump_writer_bench minidump_dump_limit minidump_bench_target; do
  [ -x "$dir/$exe" ] || { echo "bench_dump: $dir/$exe is not built" >&2; exit 1; }
done

work=$(mktemp -d)
target=0
cleanup() {
  [ "$target" -gt 0 ] && kill -9 "$target" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# field NAME LINE: the value of NAME=... in LINE.
field() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$2"; }
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf 'minidump writer: one cold dump in a fresh process vs the floor, medians of %d\n' "$rounds"
printf '%-34s %10s %10s %10s %10s %10s %12s\n' "target" "stopped" "whole" "floor" \
  "stopped/fl" "whole/fl" "dump bytes"

# run LABEL THREADS REGIONS FILE_MAPS
run() {
  local label=$1 threads=$2 regions=$3 file_maps=$4
  local body="$work/body"
  rm -f "$body"
  "$dir/minidump_bench_target" "$body" "$threads" "$regions" "$file_maps" &
  target=$!
  for _ in $(seq 1 1000); do [ -f "$body" ] && break; sleep 0.01; done
  [ -f "$body" ] || { echo "bench_dump: the target did not start" >&2; exit 1; }
  local stopped=() whole=() floor=() bytes=0
  for _ in $(seq 1 "$rounds"); do
    local line
    line=$("$dir/minidump_dump_limit" --pid "$target" --out "$work/floor.bin")
    floor+=("$(field total_ms "$line")")
    line=$("$dir/minidump_writer_bench" --pid "$target" --tid "$target" --out "$work/dump.dmp" \
      --request "$body")
    [ "$(field threads "$line")" = "$threads" ] || { echo "bench_dump: $line" >&2; exit 1; }
    stopped+=("$(field stopped_ms "$line")")
    whole+=("$(field total_ms "$line")")
    bytes=$(field bytes "$line")
  done
  kill -9 "$target"
  wait "$target" 2>/dev/null || true
  target=0
  local s w f
  s=$(printf '%s\n' "${stopped[@]}" | median)
  w=$(printf '%s\n' "${whole[@]}" | median)
  f=$(printf '%s\n' "${floor[@]}" | median)
  awk -v l="$label" -v s="$s" -v w="$w" -v f="$f" -v b="$bytes" 'BEGIN {
    printf "%-34s %7.2f ms %7.2f ms %7.2f ms %9.2fx %9.2fx %12d\n", l, s, w, f, s / f, w / f, b }'
}

run "1 thread" 1 0 0
run "64 threads" 64 0 0
run "512 threads" 512 0 0
run "1 thread, 1,000 memory regions" 1 1000 0
run "1 thread, one file mapped 4,000x" 1 0 4000
