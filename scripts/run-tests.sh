#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test; non-zero on failure.
# OPTCOND_SKIP_INSTALL=1 skips the installer (no root or apt needed then).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ "${OPTCOND_SKIP_INSTALL:-0}" != 1 ]; then "$top/scripts/install-deps.sh"; fi
"$top/scripts/build.sh"
cd "$top/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
