#!/usr/bin/env bash
# Configures and builds optcond in build/ (Release; pass extra CMake options
# as arguments, e.g. -DOPTCOND_NATIVE=OFF for a portable binary). The log goes
# to a temporary file, shown only when a step fails.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp "${TMPDIR:-/tmp}/optcond-build.XXXXXX")
trap 'rm -f "$log"' EXIT
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" > "$log" 2>&1 || { cat "$log"; exit 1; }
cmake --build build -j "$(nproc)" >> "$log" 2>&1 || { tail -50 "$log"; exit 1; }
