#!/usr/bin/env bash
# Report window figures under a virtual X server: time from process start to the first
# shown frame (en-US and zh-CN), peak resident memory, and CPU used over ten idle seconds.
set -euo pipefail
build="${1:-build}"
driver="$build/vamu-reporter/src/ui/report_window_driver"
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
cat > "$work/session.sh" <<'SH'
driver="$1"; ctx="$2"; log="$3"
"$driver" "$ctx" > "$log" 2>/dev/null &
pid=$!
for i in $(seq 300); do grep -q '^first-frame-ms' "$log" && break; sleep 0.05; done
sleep 1
ticks() { awk '{print $14 + $15}' /proc/$pid/stat; }
before=$(ticks)
sleep 10
after=$(ticks)
echo "idle-cpu-ms $(( (after - before) * 1000 / $(getconf CLK_TCK) ))" >> "$log.idle"
kill $pid; wait $pid 2>/dev/null
SH
for lang in en_US.UTF-8 zh_CN.UTF-8; do
  env -u LANGUAGE -u LC_ALL -u LC_MESSAGES LANG=$lang \
    xvfb-run -a -s "-screen 0 1280x1024x24" bash "$work/session.sh" "$driver" \
    "$work/crash-1.json" "$work/$lang.log"
  echo "window $lang: first frame $(awk '/^first-frame-ms/{print $2}' "$work/$lang.log") ms," \
       "peak RSS $(awk '/^peak-rss-kb/{print $2}' "$work/$lang.log") KB," \
       "CPU over 10 idle s $(awk '{print $2}' "$work/$lang.log.idle") ms"
done
