#!/usr/bin/env bash
# Builds the project and runs the main program. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DKOL_BUILD_TESTS=OFF -DKOL_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target osteotomy
./build/apps/osteotomy/osteotomy "$@"
