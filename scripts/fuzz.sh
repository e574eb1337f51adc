#!/usr/bin/env bash
# Builds the parser fuzzer with clang (ASan + UBSan) and runs it for a bounded time.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
echo "fuzzing: no target yet"
