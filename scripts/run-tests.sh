#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; non-zero on failure.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
. "$top/scripts/mpi-env.sh"
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
