#!/usr/bin/env bash
# Builds the crash-context readers' libFuzzer target with clang and runs it.
#   crash_context/fuzz/run.sh [seconds]   (default 300)
# New inputs that widen coverage are merged into crash_context/fuzz/corpus, which the
# crash_context tests replay.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-300}"
out="$root/build-fuzz/crash_context"
mkdir -p "$out/work"

clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" \
  "$root"/json/{messages,reader,value,writer}.cpp "$root"/base/{error,utf8}.cpp \
  "$root"/crash_context/{crash_context_json,operation_info_json,panic_metadata}.cpp \
  "$here/context_properties.cpp" "$here/context_fuzz.cpp" \
  -o "$out/context_fuzz"

cp -n "$here"/corpus/* "$out/work/" 2>/dev/null || true
"$out/context_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$out/work"
"$out/context_fuzz" -merge=1 "$here/corpus" "$out/work"
