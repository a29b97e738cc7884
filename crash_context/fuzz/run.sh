#!/usr/bin/env bash
# Fuzzes the crash-context and panic-metadata readers; new finds are merged into
# crash_context/fuzz/corpus.
#   crash_context/fuzz/run.sh [seconds]   (default 300)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
exec "$root/scripts/run_libfuzzer.sh" context_fuzz "$here/corpus" "${1:-300}" \
  "$root"/crash_context/{crash_context_json,operation_info_json,panic_metadata}.cpp \
  "$here/context_properties.cpp" "$here/context_fuzz.cpp"
