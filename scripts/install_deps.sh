#!/usr/bin/env bash
# Installs the Debian packages (and npm packages) that building and running the program need,
# and with "all" (the default) also what the tests, the fuzzing and the benchmarks need.
# Usage: scripts/install_deps.sh [run|all]
# Idempotent: does nothing slow when everything is already there.
set -euo pipefail
cd "$(dirname "$0")/.."
set_name="${1:-all}"
case "$set_name" in run | all) ;; *) echo "usage: $0 [run|all]" >&2; exit 2 ;; esac

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

# Building and running the program (xvfb and xauth: run.sh starts it on a virtual X server
# when there is no display).
RUN_PKGS=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev qt6-httpserver-dev qt6-websockets-dev libjs-chart.js
  libcurl4-openssl-dev libssl-dev openssl ca-certificates
  fonts-wine tzdata
  xvfb xauth
)
# Tests, fuzzing, benchmarks, screenshots and the package test.
TEST_PKGS=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  mosquitto mosquitto-clients libmosquitto-dev time
  nodejs npm python3 chromium
  x11-utils imagemagick xdotool
  desktop-file-utils dpkg-dev file
  systemd
)
PKGS=("${RUN_PKGS[@]}")
if [ "$set_name" = all ]; then PKGS+=("${TEST_PKGS[@]}"); fi

missing=()
for p in "${PKGS[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# Node and npm may come from elsewhere than Debian; accept any working copy.
if command -v node >/dev/null && command -v npm >/dev/null; then
  tmp=()
  for p in "${missing[@]+"${missing[@]}"}"; do [[ "$p" == nodejs || "$p" == npm ]] || tmp+=("$p"); done
  missing=("${tmp[@]+"${tmp[@]}"}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

[ "$set_name" = all ] || exit 0
# npm packages used by the differential tests, the codec comparison and the page's browser test
if [ -f tests/node/package.json ]; then
  if [ ! -d tests/node/node_modules ] || [ tests/node/package.json -nt tests/node/node_modules ]; then
    (cd tests/node && npm install --no-audit --no-fund --silent && touch node_modules)
  fi
fi
