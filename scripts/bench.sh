#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (benchmarks are never part of ctest).
# Each component appends its own command below. Usage: bash scripts/bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bash vamu-reporter/src/upload/bench/bench_upload.sh "$build"
# Minidump writer: one cold dump of targets of 1, 64 and 512 threads (and many mappings), in
# turn with the floor program (only what every dump must do while the target is stopped); the
# time the target is stopped and the whole run of each, stopped to stopped and whole to whole.
bash minidump_writer/bench/bench_dump.sh "$build"
# JSON reader and writer; crash-context texts and files.
"$build/json/json_bench"
"$build/crash_context/crash_context_bench"
# Monitor: idle cost while it waits for the application, crash request to acknowledgement.
bash vamu-reporter/src/monitor/bench/monitor_bench.sh "$build"
# Report window: start-up time, peak memory and idle CPU under Xvfb.
bash vamu-reporter/src/ui/bench/bench_window.sh "$build"
