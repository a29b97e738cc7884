#!/usr/bin/env bash
# Monitor benchmarks, printed as figures (not a test):
#  - idle cost: CPU time and resident memory of a monitor whose application is connected
#    and does nothing, over IDLE_SECONDS (60 by default; pass fewer for a quick run);
#  - crash request to acknowledgement: a small application asks for a dump of itself and
#    times the monitor's answer (dump written, report published, window started), ROUNDS
#    times with a fresh monitor each; and, on the same road, the time from the request to
#    the application's stop and how long it stayed stopped.
# Usage: monitor_bench.sh [BUILD_DIR] [IDLE_SECONDS] [ROUNDS]
set -euo pipefail

build=${1:-build}
idle=${2:-60}
rounds=${3:-10}
reporter="$build/vamu-reporter/src/main/vamu-reporter"
hanging_app="$build/test_support/crashing_program"
bench_app="$build/vamu-reporter/src/monitor/monitor_bench_app"
for exe in "$reporter" "$hanging_app" "$bench_app"; do
  [ -x "$exe" ] || { echo "monitor_bench: $exe is not built" >&2; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/data" "$work/tmp" "$work/home" "$work/xdg"

# Starts the monitor for application pid $2 on socket $1; its pid goes into $monitor_pid.
start_monitor() {
  env -i PATH=/usr/bin:/bin HOME="$work/home" TMPDIR="$work/tmp" XDG_DATA_HOME="$work/xdg" \
    VAMU_APP_DATA_DIR="$work/data" LANG=en_US.UTF-8 \
    "$reporter" --monitor --ipc "$1" --app-pid "$2" --app-path /bin/true --telemetry false \
    --dsn "http://key@127.0.0.1:9/1" --release 1.0.0 --machine-id bench 2>>"$work/monitor.err" &
  monitor_pid=$!
  pids+=("$monitor_pid")
}

# The application waits for socket $1, then becomes the given program (same pid), its
# output going to $2.
start_app() {
  local sock=$1 out=$2
  shift 2
  (
    while [ ! -S "$sock" ]; do sleep 0.005; done
    exec "$@" >"$out"
  ) &
  app_pid=$!
  pids+=("$app_pid")
}

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
status_kb() { awk -v k="$2:" '$1 == k {print $2}' "/proc/$1/status"; }

# --- idle cost ---------------------------------------------------------------------------
sock="$work/idle.sock"
start_app "$sock" /dev/null "$hanging_app" "$sock" hang
start_monitor "$sock" "$app_pid"
while [ ! -S "$sock" ]; do sleep 0.01; done
sleep 1  # connected, past start-up
ticks_before=$(cpu_ticks "$monitor_pid")
sleep "$idle"
ticks_after=$(cpu_ticks "$monitor_pid")
rss=$(status_kb "$monitor_pid" VmRSS)
hwm=$(status_kb "$monitor_pid" VmHWM)
threads=$(status_kb "$monitor_pid" Threads)
kill -9 "$app_pid"
wait "$app_pid" 2>/dev/null || true
wait "$monitor_pid" || true
hz=$(getconf CLK_TCK)
awk -v t=$((ticks_after - ticks_before)) -v hz="$hz" -v s="$idle" \
  'BEGIN { printf "monitor idle over %d s: CPU %.3f s (%.4f%% of one core)\n", s, t / hz, 100 * t / hz / s }'
echo "monitor idle: resident ${rss} kB (peak ${hwm} kB), ${threads} threads"

# --- crash request to acknowledgement -----------------------------------------------------
times=()
to_stop=()
stopped=()
for i in $(seq 1 "$rounds"); do
  sock="$work/crash-$i.sock"
  out="$work/bench-$i.out"
  start_app "$sock" "$out" "$bench_app" "$sock"
  start_monitor "$sock" "$app_pid"
  wait "$app_pid" || true
  wait "$monitor_pid" || true
  us=$(awk '$1 == "request-to-ack-us" {print $2}' "$out" 2>/dev/null || true)
  [ -n "$us" ] && times+=("$us")
  us=$(awk '$1 == "request-to-stop-us" {print $2}' "$out" 2>/dev/null || true)
  [ -n "$us" ] && to_stop+=("$us")
  us=$(awk '$1 == "stopped-us" {print $2}' "$out" 2>/dev/null || true)
  [ -n "$us" ] && stopped+=("$us")
done
dump_kb=$(du -k "$work"/data/crashes/*.dmp 2>/dev/null | awk '{s += $1; n++} END {if (n) printf "%d", s / n}')
if [ ${#times[@]} -eq 0 ]; then
  echo "crash request to ack: no round succeeded (see below)" >&2
  tail -n 20 "$work/monitor.err" >&2
  exit 1
fi
printf '%s\n' "${times[@]}" | sort -n | awk -v n="${#times[@]}" -v kb="${dump_kb:-0}" '
  { v[NR] = $1 }
  END { printf "crash request to ack (%d rounds, dump %d kB): min %.1f ms, median %.1f ms, max %.1f ms\n",
        n, kb, v[1] / 1000, v[int((n + 1) / 2)] / 1000, v[n] / 1000 }'
for pair in "crash request to the application's stop:to_stop" "application stopped for:stopped"; do
  label=${pair%%:*}
  declare -n values=${pair##*:}
  printf '%s\n' "${values[@]}" | sort -n | awk -v n="${#values[@]}" -v l="$label" '
    { v[NR] = $1 }
    END { printf "%s (%d rounds): min %.2f ms, median %.2f ms, max %.2f ms\n",
          l, n, v[1] / 1000, v[int((n + 1) / 2)] / 1000, v[n] / 1000 }'
  unset -n values
done
