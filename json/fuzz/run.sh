#!/usr/bin/env bash
# Fuzzes the JSON reader; new finds are merged into json/fuzz/corpus.
#   json/fuzz/run.sh [seconds]   (default 300)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
exec "$here/../../scripts/run_libfuzzer.sh" json_reader_fuzz "$here/corpus" "${1:-300}" \
  "$here/reader_properties.cpp" "$here/reader_fuzz.cpp"
