#!/usr/bin/env bash
# Runs the benchmarks and prints their figures (benchmarks are never part of ctest).
# Each component appends its own command below. Usage: bash scripts/bench.sh [build-dir]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
bash vamu-reporter/src/upload/bench_upload.sh "$build"
