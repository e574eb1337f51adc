#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test: the normal build,
# the sanitizer build (ASan + UBSan), a bounded fuzzing run of the MQTT parser, and the
# Debian package installed and started as an ordinary user.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install_deps.sh all
export QT_QPA_PLATFORM=offscreen

# House style: every C and C++ source as clang-format lays it out.
git ls-files -z '*.cpp' '*.h' '*.c' | xargs -0 clang-format --dry-run -Werror
jobs="$(nproc)"

# Tests and benchmarks named explicitly: a tree configured by run.sh has them off.
scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVENTARO_WERROR=ON -DBUILD_TESTING=ON -DVENTARO_BENCH=ON
(cd build && ctest --output-on-failure -j"$jobs")

# The program's libraries as unity units here, as run.sh builds them, so that a name two of
# their files share in an anonymous namespace fails in CI and not on a first start.
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DVENTARO_WERROR=ON -DVENTARO_SANITIZE=ON -DBUILD_TESTING=ON -DVENTARO_BENCH=OFF -DVENTARO_UNITY=ON
(cd build-asan && ctest --output-on-failure -j"$jobs")

scripts/fuzz.sh 60
scripts/test_package.sh build
echo "all tests passed"
