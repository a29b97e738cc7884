#!/usr/bin/env bash
# Upload benchmarks: `gzip -6` on the sample dumps as the reference, then building the
# upload body (read, gzip, event, multipart) and posting it to a local server.
# Usage: bench_upload.sh [build-dir]
set -euo pipefail
root="$(cd "$(dirname "$0")/../../../.." && pwd)"
build="${1:-$root/build}"
bench="$build/vamu-reporter/src/upload/upload_bench"
if [ ! -x "$bench" ]; then
  echo "bench_upload: $bench not built (configure with -DVAMU_BENCHMARKS=ON)" >&2
  exit 1
fi

dir="$(mktemp -d)"
trap 'rm -rf "$dir"' EXIT
"$bench" --write-dumps "$dir" >/dev/null

echo "== gzip -6 on the same sample dumps (reference) =="
for mib in 16 64 256; do
  file="$dir/dump-${mib}m.dmp"
  start=$(date +%s.%N)
  gzip -6 -c "$file" >"$dir/out.gz"
  end=$(date +%s.%N)
  size=$(stat -c %s "$dir/out.gz")
  awk -v mib="$mib" -v s="$start" -v e="$end" -v z="$size" 'BEGIN {
    t = e - s; printf "gzip -6  %4d MiB: %8.1f ms  %7.1f MiB/s  ratio %.2f\n",
      mib, t * 1000, mib / t, mib * 1048576 / z }'
  rm -f "$dir/out.gz"
done

echo "== upload body and post (bytes_per_second: MiB of dump per second) =="
"$bench" --benchmark_counters_tabular=true
