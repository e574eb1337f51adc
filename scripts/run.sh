#!/usr/bin/env bash
# Installs what building and running the program need, builds the program alone (no tests,
# no benchmarks) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh run
scripts/build.sh build --target ventaro -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVENTARO_BENCH=OFF
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "no display found: starting on a virtual X server (xvfb-run)"
  exec xvfb-run -a build/ventaro
fi
exec build/ventaro
