#!/usr/bin/env bash
# Codec throughput against mqtt-packet (node) and against a plain memcpy of the same bytes,
# in one run: parse and build of 1,000,000 small QoS 0 PUBLISH packets and of 100,000 QoS 1
# packets with 1 KiB payload, parse fed in 1460-byte chunks. Ratios use CPU time, so other
# load on the machine distorts them less; wall times are shown beside.
# Usage: bench/compare_codec.sh [build-dir]   (default: build-bench, configured as Release)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
fi
cmake --build "$build" --target bench_codec >/dev/null
command -v node >/dev/null || { echo "node is missing (scripts/install_deps.sh)" >&2; exit 1; }
[ -d tests/node/node_modules/mqtt-packet ] || { echo "mqtt-packet is missing (scripts/install_deps.sh)" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
"$build/bench/bench_codec" --benchmark_min_time=1 --benchmark_format=json >"$work/ours.json"
node bench/compare_codec.js 3 >"$work/theirs.json"

python3 - "$work/ours.json" "$work/theirs.json" <<'PY'
import json, sys
ours = {b["name"]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
theirs = json.load(open(sys.argv[2]))

def mine(op, arg):
    b = ours[f"BM_{op}/{arg}/real_time"]
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}[b.get("time_unit", "ns")]
    return b["cpu_time"] * scale, b["real_time"] * scale

streams = {"small": (0, 1000000), "large": (1, 100000)}
rows, times = [], {}
print(f"{'measurement':<22}{'M packets/s':>12}{'GB/s':>8}{'CPU s':>9}{'wall s':>9}")
for name, (arg, count) in streams.items():
    nbytes = theirs["parse_" + name]["bytes"]
    for op in ("Parse", "Build", "Memcpy"):
        cpu, wall = mine(op, arg)
        times[(op.lower(), name, "ours")] = cpu
        print(f"{'ours ' + op.lower() + ' ' + name:<22}{count / cpu / 1e6:>12.2f}{nbytes / cpu / 1e9:>8.2f}{cpu:>9.4f}{wall:>9.4f}")
    for op in ("parse", "build"):
        t = theirs[f"{op}_{name}"]
        times[(op, name, "theirs")] = t["cpu_s"]
        print(f"{'mqtt-packet ' + op + ' ' + name:<22}{count / t['cpu_s'] / 1e6:>12.2f}{t['bytes'] / t['cpu_s'] / 1e9:>8.2f}{t['cpu_s']:>9.4f}{t['wall_s']:>9.4f}")

def ratio(op, name):
    return times[(op, name, "theirs")] / times[(op, name, "ours")]

print()
print("ratios (mqtt-packet CPU time / ours):")
for name in streams:
    for op in ("parse", "build"):
        print(f"  {op} {name}: {ratio(op, name):.1f}x")
print(f"  ours parse large / memcpy large: {times[('parse', 'large', 'ours')] / times[('memcpy', 'large', 'ours')]:.2f}x the memcpy time")

targets = [
    ("parse_small_vs_mqtt_packet", ratio("parse", "small"), 10, ">="),
    ("build_small_vs_mqtt_packet", ratio("build", "small"), 10, ">="),
    ("parse_1k_vs_mqtt_packet", ratio("parse", "large"), 5, ">="),
    ("build_1k_vs_mqtt_packet", ratio("build", "large"), 5, ">="),
    ("parse_1k_time_vs_memcpy", times[("parse", "large", "ours")] / times[("memcpy", "large", "ours")], 3, "<="),
]
failed = False
for name, measured, target, how in targets:
    ok = measured >= target if how == ">=" else measured <= target
    failed |= not ok
    print(f"TARGET {name} {measured:.2f}x {how}{target}x {'PASS' if ok else 'FAIL'}")
sys.exit(1 if failed else 0)
PY
