#!/usr/bin/env bash
# The demo: a real crash of the demo application, the monitor, the report window and a local
# crash receiver (called by `make demo` after the build).
set -euo pipefail
cd "$(dirname "$0")/.."
exec python3 demo_app/e2e/demo.py build out/demo "$@"
