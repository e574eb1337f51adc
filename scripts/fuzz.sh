#!/usr/bin/env bash
# Builds the fuzz targets with clang (ASan + UBSan) and runs each for a bounded time over a
# copy of its committed seed corpus: the MQTT parser for the given seconds, the settings
# reader and the credential decoder for a quarter of that each (at least 5 s). Fails on any
# crash, leak, sanitizer report or broken invariant.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"
short=$((secs / 4))
[ "$short" -ge 5 ] || short=5

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/install_deps.sh)" >&2; exit 1; }
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVENTARO_MQTT_ONLY=ON -DVENTARO_FUZZ=ON \
  -DBUILD_TESTING=OFF -DVENTARO_BENCH=OFF >/dev/null
cmake --build build-fuzz --target parse_fuzzer ini_fuzzer credential_fuzzer

# run <target> <seed folder> <seconds>
run() {
  local target="$1" seeds="$2" time="$3"
  # The run may add inputs to its corpus; the committed seeds stay untouched.
  local run_corpus="$seeds-run"
  rm -rf "$run_corpus"
  mkdir -p "$run_corpus"
  cp "$seeds"/* "$run_corpus"/
  local log="build-fuzz/$target.log"
  set +e
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build-fuzz/fuzz/$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 -artifact_prefix="build-fuzz/$target-" "$run_corpus" >"$log" 2>&1
  local rc=$?
  set -e
  tail -n 15 "$log"
  if [ "$rc" -ne 0 ] || grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|deadly signal|SUMMARY:" "$log"; then
    echo "fuzz: $target FAILED (exit $rc), see $log and build-fuzz/$target-crash-*" >&2
    exit 1
  fi
  echo "fuzz: $target, no reports in ${time} s"
}

run parse_fuzzer fuzz/corpus "$secs"
run ini_fuzzer fuzz/corpus_ini "$short"
run credential_fuzzer fuzz/corpus_credentials "$short"
