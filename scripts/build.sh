#!/usr/bin/env bash
# Configures and builds optcond in build/ (Release; pass extra CMake options
# as arguments, e.g. -DOPTCOND_NATIVE=OFF for a portable binary).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" > build.log 2>&1 || { cat build.log; exit 1; }
cmake --build build -j "$(nproc)" >> build.log 2>&1 || { tail -50 build.log; exit 1; }
rm -f build.log
