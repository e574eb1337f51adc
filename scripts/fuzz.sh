#!/usr/bin/env bash
# Builds the parser fuzzer with clang (ASan + UBSan) and runs it for a bounded time over a copy
# of the committed seed corpus. Fails on any crash, leak, sanitizer report or broken invariant.
# Usage: scripts/fuzz.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-60}"

command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/install_deps.sh)" >&2; exit 1; }
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DVENTARO_MQTT_ONLY=ON -DVENTARO_FUZZ=ON \
  -DBUILD_TESTING=OFF -DVENTARO_BENCH=OFF >/dev/null
cmake --build build-fuzz --target parse_fuzzer

# The run may add inputs to its corpus; the committed seeds stay untouched.
run_corpus=fuzz/corpus-run
rm -rf "$run_corpus"
mkdir -p "$run_corpus"
cp fuzz/corpus/* "$run_corpus"/

log=build-fuzz/parse_fuzzer.log
set +e
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  build-fuzz/fuzz/parse_fuzzer -max_total_time="$secs" -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix=build-fuzz/ "$run_corpus" >"$log" 2>&1
rc=$?
set -e
tail -n 15 "$log"
if [ "$rc" -ne 0 ] || grep -qE "ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:|deadly signal|SUMMARY:" "$log"; then
  echo "fuzz: FAILED (exit $rc), see $log and build-fuzz/crash-*" >&2
  exit 1
fi
echo "fuzz: no reports in ${secs} s"
