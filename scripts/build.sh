#!/usr/bin/env bash
# Configures and builds optcond in build/ (Release; pass extra CMake options
# as arguments, e.g. -DOPTCOND_NATIVE=OFF for a portable binary). The log goes
# to a temporary file, shown only when a step fails. A first build takes
# minutes: its progress (the build tool's percentage) goes to standard error,
# in place on a terminal, a line per tenth elsewhere.
set -euo pipefail
cd "$(dirname "$0")/.."
log=$(mktemp "${TMPDIR:-/tmp}/optcond-build.XXXXXX")
trap 'rm -f "$log"' EXIT
start=$(date +%s)
echo "building optcond in $(pwd)/build (a first build takes a few minutes)" >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@" > "$log" 2>&1 || { cat "$log"; exit 1; }
status=0
cmake --build build -j "$(nproc)" 2>&1 | tee -a "$log" |
  awk -v tty="$([ -t 2 ] && echo 1 || echo 0)" '
    # Make prints "[ 45%] ...", Ninja "[12/80] ...".
    { p = "" }
    match($0, /^\[ *[0-9]+%\]/) { p = substr($0, 2, RLENGTH - 3) + 0 }
    match($0, /^\[[0-9]+\/[0-9]+\]/) { split(substr($0, 2, RLENGTH - 2), f, "/"); p = int(100 * f[1] / f[2]) }
    p == "" { next }
    tty && p != last { printf "\rbuilding: %3d %%", p > "/dev/stderr"; last = p }
    !tty && (p >= shown + 10 || (p == 100 && shown < 100)) { printf "building: %d %%\n", p > "/dev/stderr"; shown = p - p % 10 }
    END { if (tty && last != "") printf "\r\033[K" > "/dev/stderr" }' || status=$?
[ "$status" = 0 ] || { tail -50 "$log"; exit 1; }
echo "built build/optcond in $(( $(date +%s) - start )) s" >&2
