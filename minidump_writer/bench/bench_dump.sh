#!/usr/bin/env bash
# The dump benchmark, printed as figures (not a test). Each target (a process of N threads,
# stopped in its dump signal's handler) is dumped ROUNDS times by a fresh writer process and,
# in turn with it (each round swaps who goes first), by the floor program (dump_limit), which
# does only what every dump must do while the target is stopped. Both are timed the same two
# ways, and each is compared only with its own kind:
#   stopped: from the first thread seen stopped to the last one let go (the target's freeze);
#   whole:   the writer's write_minidump call; the floor from opening the memory map and
#            listing the threads to the end of its write. Both leave out creating and closing
#            the (fresh) output file.
# Figures are medians; a ratio is the median of the rounds' writer/floor ratios.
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

printf 'minidump writer against the floor: one cold dump of a target stopped in its handler, %d rounds\n' \
  "$rounds"
printf '  floor:   list the threads, stop them, read /proc/PID/maps, every thread'"'"'s registers and\n'
printf '           stack, let them go, write what was read in one call; nothing else\n'
printf '  stopped: first thread seen stopped to last one let go (how long the target is frozen)\n'
printf '  whole:   the writer'"'"'s write_minidump call; the floor'"'"'s run from opening the memory map\n'
printf '           and listing the threads to the end of its write (neither creates or closes the file)\n'
printf '  medians; "x" is the median of the rounds'"'"' writer/floor ratios, stopped to stopped and\n'
printf '  whole to whole\n'
printf '%-33s %26s   %26s   %20s\n' "" "---------- stopped ---------" \
  "----------- whole ----------" "---- bytes written ---"
printf '%-33s %10s %10s %6s   %10s %10s %6s   %10s %10s\n' "target" "writer" "floor" "x" \
  "writer" "floor" "x" "writer" "floor"

# run LABEL THREADS REGIONS FILE_MAPS
run() {
  local label=$1 threads=$2 regions=$3 file_maps=$4
  local body="$work/body" rows="$work/rows"
  rm -f "$body" "$rows"
  "$dir/minidump_bench_target" "$body" "$threads" "$regions" "$file_maps" &
  target=$!
  for _ in $(seq 1 1000); do [ -f "$body" ] && break; sleep 0.01; done
  [ -f "$body" ] || { echo "bench_dump: the target did not start" >&2; exit 1; }
  local round floor dump
  # Round 0 is not counted: it only brings the programs and the target's pages in.
  for round in $(seq 0 "$rounds"); do
    if ((round % 2)); then
      floor=$("$dir/minidump_dump_limit" --pid "$target" --tid "$target" --out "$work/floor.bin")
      dump=$("$dir/minidump_writer_bench" --pid "$target" --tid "$target" --out "$work/dump.dmp" \
        --request "$body")
    else
      dump=$("$dir/minidump_writer_bench" --pid "$target" --tid "$target" --out "$work/dump.dmp" \
        --request "$body")
      floor=$("$dir/minidump_dump_limit" --pid "$target" --tid "$target" --out "$work/floor.bin")
    fi
    [ "$(field threads "$dump")" = "$threads" ] || { echo "bench_dump: $dump" >&2; exit 1; }
    [ "$(field threads "$floor")" = "$threads" ] || { echo "bench_dump: $floor" >&2; exit 1; }
    ((round > 0)) || continue
    echo "$(field stopped_ms "$dump") $(field stopped_ms "$floor") $(field whole_ms "$dump")" \
      "$(field whole_ms "$floor") $(field bytes "$dump") $(field bytes "$floor")" >>"$rows"
  done
  kill -9 "$target"
  wait "$target" 2>/dev/null || true
  target=0
  awk -v l="$label" '
    function median(a, n,   i, j, t) {
      for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
        t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
      }
      return a[int((n + 1) / 2)]
    }
    { ds[NR] = $1; fs[NR] = $2; dw[NR] = $3; fw[NR] = $4; rs[NR] = $1 / $2; rw[NR] = $3 / $4
      db = $5; fb = $6 }
    END {
      printf "%-33s %7.3f ms %7.3f ms %5.1fx   %7.3f ms %7.3f ms %5.1fx   %10d %10d\n", l,
        median(ds, NR), median(fs, NR), median(rs, NR), median(dw, NR), median(fw, NR),
        median(rw, NR), db, fb
    }' "$rows"
}

run "1 thread" 1 0 0
run "64 threads" 64 0 0
run "512 threads" 512 0 0
run "1 thread, 1,000 memory regions" 1 1000 0
run "1 thread, one file mapped 4,000x" 1 0 4000
