#!/usr/bin/env bash
# Builds the crash-dump server's libFuzzer target with clang in build-fuzz/ and runs it.
#   crash_server/fuzz/run_fuzzer.sh [SECONDS] [extra libFuzzer flags...]
# New inputs go to build-fuzz/crash_server_corpus; the kept corpus (replayed by the
# tests) is only read. To keep a finding: copy it into crash_server/fuzz/corpus/.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
seconds="${1:-300}"
shift || true
build="$root/build-fuzz"
CC=clang-14 CXX=clang++-14 cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVAMU_FUZZ=ON -DVAMU_WERROR=OFF -DVAMU_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --target crash_server_fuzzer
work="$build/crash_server_corpus"
mkdir -p "$work"
# Few descriptors, so that a leaked one soon fails a case; small inputs, no large allocation
# anywhere (a trusted header would ask for up to 4 GiB).
ulimit -n 256
"$build/crash_server/crash_server_fuzzer" "$work" "$root/crash_server/fuzz/corpus" \
  -max_total_time="$seconds" -max_len=4096 -malloc_limit_mb=64 -rss_limit_mb=1024 \
  -timeout=20 -print_final_stats=1 "$@"
