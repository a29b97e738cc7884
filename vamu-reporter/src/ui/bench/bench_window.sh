#!/usr/bin/env bash
# Report window figures under a virtual X server: time from process start to the first
# shown frame (en-US and zh-CN), peak resident memory, and CPU used over ten idle seconds,
# each beside a bare SDL2 + Dear ImGui + OpenGL window with the same font files (the median
# of five starts for the times), as ratios. Usage: bench_window.sh [build-dir] [driver]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build="${1:-build}"
driver="${2:-$build/vamu-reporter/src/ui/report_window_driver}"
bare="$build/vamu-reporter/src/ui/bare_window"
runs=5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
head -c 4096 /dev/urandom > "$work/crash.dmp"
cat > "$work/crash-1.json" <<JSON
{
  "mode": "crash",
  "message": "Vamu closed unexpectedly.",
  "location": null,
  "backtrace": "frame 0\nframe 1",
  "event_id": null,
  "app_pid": null,
  "trace_id": null,
  "span_id": null,
  "operation": null,
  "release_channel": null,
  "machine_id": "0123456789abcdef0123456789abcdef",
  "app_path": "/opt/vamu/vamu",
  "app_version": "1.2.3",
  "telemetry_enabled": true,
  "dump_path": "$work/crash.dmp",
  "dsn": "http://key@127.0.0.1:9/1",
  "timestamp": "2024-05-01T10:00:00Z",
  "state": "ready",
  "failure_reason": null
}
JSON
# One start of a program (with its arguments) in a fresh X server; with "idle", also the CPU
# it uses over ten idle seconds after its first frame.
cat > "$work/session.sh" <<'SH'
log="$1"; idle="$2"; shift 2
"$@" > "$log" 2>/dev/null &
pid=$!
for i in $(seq 300); do grep -q '^first-frame-ms' "$log" && break; sleep 0.05; done
if [ "$idle" = idle ]; then
  sleep 1
  ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
  before=$(ticks)
  sleep 10
  after=$(ticks)
  echo "idle-cpu-ms $(( (after - before) * 1000 / $(getconf CLK_TCK) ))" > "$log.idle"
fi
kill $pid; wait $pid 2>/dev/null
SH
# Median of a column of numbers.
median() { sort -n | awk '{v[NR]=$1} END{print v[int((NR+1)/2)]}'; }
figure() { awk -v k="$1" '$1==k{print $2}' "$2"; }
for lang in en_US.UTF-8 zh_CN.UTF-8; do
  for program in window bare; do
    : > "$work/$program.first"
    : > "$work/$program.rss"
    for run in $(seq $runs); do
      idle=-
      [ "$run" = 1 ] && idle=idle
      if [ $program = window ]; then cmd=("$driver" "$work/crash-1.json"); else cmd=("$bare"); fi
      env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=$lang \
        bash "$here/../testing/with_xvfb.sh" "-screen 0 1280x1024x24" bash "$work/session.sh" "$work/run.log" $idle \
        "${cmd[@]}"
      figure first-frame-ms "$work/run.log" >> "$work/$program.first"
      figure peak-rss-kb "$work/run.log" >> "$work/$program.rss"
      [ "$run" = 1 ] && figure idle-cpu-ms "$work/run.log.idle" > "$work/$program.idle"
    done
  done
  wf=$(median < "$work/window.first"); bf=$(median < "$work/bare.first")
  wr=$(median < "$work/window.rss"); br=$(median < "$work/bare.rss")
  echo "window $lang: first frame $wf ms (bare $bf ms, $(awk -v a="$wf" -v b="$bf" 'BEGIN{printf "%.2f", a/b}')x)," \
       "peak RSS $wr KB (bare $br KB, $(awk -v a="$wr" -v b="$br" 'BEGIN{printf "%.2f", a/b}')x)," \
       "CPU over 10 idle s $(cat "$work/window.idle") ms (bare $(cat "$work/bare.idle") ms)"
done
