#!/usr/bin/env bash
# Configures and builds one build tree, all of it or only the targets named.
# Usage: scripts/build.sh <dir> [--target <name>]... [cmake options...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"; shift || true
targets=()
while [ "${1:-}" = --target ]; do
  targets+=(--target "$2"); shift 2
done
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"$(nproc)" "${targets[@]+"${targets[@]}"}"
