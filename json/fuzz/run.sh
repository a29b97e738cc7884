#!/usr/bin/env bash
# Builds the JSON reader's libFuzzer target with clang and runs it.
#   json/fuzz/run.sh [seconds]   (default 300)
# New inputs that widen coverage are merged into json/fuzz/corpus, which the json tests replay.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
seconds="${1:-300}"
out="$root/build-fuzz"
mkdir -p "$out/work"

clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" \
  "$root"/json/{messages,reader,value,writer}.cpp "$root"/base/{error,utf8}.cpp \
  "$here/reader_properties.cpp" "$here/reader_fuzz.cpp" \
  -o "$out/json_reader_fuzz"

# Fuzz in a scratch corpus seeded with the kept one, then keep only what adds coverage.
cp -n "$here"/corpus/* "$out/work/" 2>/dev/null || true
"$out/json_reader_fuzz" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$out/work"
"$out/json_reader_fuzz" -merge=1 "$here/corpus" "$out/work"
