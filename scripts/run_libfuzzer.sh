#!/usr/bin/env bash
# Builds one of the readers' libFuzzer targets with clang and runs it in a scratch corpus
# seeded with the kept one; inputs that widen coverage are merged back into the kept corpus,
# which the ordinary tests replay.
#   scripts/run_libfuzzer.sh NAME KEPT_CORPUS SECONDS SOURCE...
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
name="$1" corpus="$2" seconds="$3"
shift 3
out="$root/build-fuzz/$name"
mkdir -p "$out/work"

clang++-14 -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
  -I"$root" "$root"/base/{error,utf8}.cpp "$root"/json/{messages,reader,value,writer}.cpp \
  "$@" -o "$out/$name"

cp -n "$corpus"/* "$out/work/" 2>/dev/null || true
"$out/$name" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 "$out/work"
"$out/$name" -merge=1 "$corpus" "$out/work"
