# What a figure script does first, sourced with the script's arguments once it
# has set `top` (the source tree), `fail` (its error exit) and `figures` (what
# --docs draws), and `build_missing=1` to build a missing program: sets `docs`
# (1 with --docs), `optcond` (the program, OPTCOND, default build/optcond),
# the MPI environment and PYTHON (a python3 with matplotlib), each checked.
docs=0
for arg in "$@"; do
  case $arg in
    --docs) docs=1 ;;
    *) fail "unknown argument \"$arg\"; the only one is --docs (draw $figures)" ;;
  esac
done
optcond=${OPTCOND:-$top/build/optcond}
[ -x "$optcond" ] || [ "${build_missing:-0}" = 0 ] || "$top/scripts/build.sh"
[ -x "$optcond" ] || fail "no program at $optcond (OPTCOND); build it with scripts/build.sh"
. "$top/scripts/mpi-env.sh"
. "$top/scripts/python.sh"
[ -n "$PYTHON" ] || fail "no python3 with matplotlib to draw with; install python3-matplotlib, or set PYTHON"
