#!/usr/bin/env bash
# Builds the project with its tests and benchmarks and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
build=${KOL_BUILD_DIR:-build}
cmake -S . -B "$build" -DKOL_BUILD_TESTS=ON -DKOL_BUILD_BENCH=ON ${KOL_CMAKE_ARGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
