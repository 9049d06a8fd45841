#!/usr/bin/env bash
# Builds the project and runs the main program: `osteotomy demo --force` without arguments (the
# demo makes its files in ./osteotomy-demo again on every run), otherwise `osteotomy` with the
# arguments given.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DKOL_BUILD_TESTS=OFF -DKOL_BUILD_BENCH=OFF >/dev/null
cmake --build build -j"$(nproc)" --target osteotomy
if [ $# -eq 0 ]; then set -- demo --force; fi
exec ./build/apps/osteotomy/osteotomy "$@"
