#!/usr/bin/env bash
# Checks that an example (or any run directory with a param.dat) is converged
# in its momentum grid and its energy integral: runs it as it is, with the
# grid times FACTOR (Nk; Nt, the mesh, on the continuum road) and with the
# energy integral refined (Nw times FACTOR; tol / 100 with the adaptive
# integral), and prints the largest relative difference of each from the
# first, relative to max(|sigma(w)|, 1e-3 max |sigma|) as the accuracy
# warnings are. The differences are those of the run records' unrounded
# sigma (test.json), not of the six digits test.dat prints. The clean limit
# (eta 0 on Method continuum) has no energy integral: only its grid is checked.
#   scripts/check-convergence.sh [EXAMPLE_DIR] [NPROCS] [FACTOR]   (default: examples/free, 2, 2)
# The runs go to run/converge-<example>-<date>/{base,nk,nw}; a plot of the
# runs with their differences (--diff) is drawn beside them.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
# fail TEXT: the one line that says what is wrong, on standard error.
fail() { echo "check-convergence.sh: $*" >&2; exit 1; }

dir=${1:-$top/examples/free}
np=${2:-2}
factor=${3:-2}
[ -d "$dir" ] || fail "EXAMPLE_DIR \"$dir\" is not a directory; give the directory of a param.dat"
example=$(cd "$dir" && pwd)
[ -f "$example/param.dat" ] || fail "no param.dat in $example; give the directory of a param.dat"
[ -r "$example/param.dat" ] || fail "cannot read $example/param.dat"
[[ $np =~ ^[1-9][0-9]{0,6}$ ]] ||
  fail "NPROCS is \"$np\"; give the number of MPI processes, a whole number of at least 1"
awk -v f="$factor" 'BEGIN { exit !(f ~ /^([0-9]+\.?[0-9]*|\.[0-9]+)([eE][-+]?[0-9]+)?$/ && f + 0 > 1) }' ||
  fail "FACTOR is \"$factor\"; give the factor the grid and Nw are refined by, a number above 1"
# OPTCOND: the program (default build/optcond, built when missing);
# OPTCOND_RUN_DIR: where the runs go (default run/).
optcond=${OPTCOND:-$top/build/optcond}
[ -x "$optcond" ] || "$top/scripts/build.sh"
[ -x "$optcond" ] || fail "no program at $optcond (OPTCOND); build it with scripts/build.sh"
optcond="$(cd "$(dirname "$optcond")" && pwd)/$(basename "$optcond")"  # the runs start elsewhere
. "$top/scripts/mpi-env.sh"
. "$top/scripts/python.sh"

out="${OPTCOND_RUN_DIR:-$top/run}/converge-$(basename "$example")-$(date +%Y%m%d-%H%M%S)"
# field RECORD KEY...: the value at the path KEY... of a run record
# (test.json as the program writes it: one member a line, indented one space
# a level), its string quotes dropped; empty when absent.
field() {
  local record=$1; shift
  awk -v path="$*" '
    BEGIN { n = split(path, want, " ") }
    match($0, /^ *"[^"]*": /) {
      d = index($0, "\"") - 1; k = substr($0, d + 2); key[d] = substr(k, 1, index(k, "\"") - 1)
      if (d != n) next
      for (i = 1; i <= n; i++) if (key[i] != want[i]) next
      v = substr($0, RLENGTH + 1); sub(/,$/, "", v); gsub(/^"|"$/, "", v); print v; exit
    }' "$record"
}
# results RECORD: "w sigma" of every frequency of the record, unrounded.
results() {
  awk '
    /^ "results": \[/ { inside = 1; next }
    inside && /^ \]/ { exit }
    inside && /^   "w": / { w = $2; sub(/,$/, "", w) }
    inside && /^   "sigma": / { s = $2; sub(/,$/, "", s); print w, s }' "$1"
}
# adaptive RECORD: whether its run's energy integral was the adaptive one
# (Quadrature adaptive, or the continuum road's default).
adaptive() {
  local q; q=$(field "$1" inputs parameters Quadrature)
  [ "$q" = adaptive ] || { [ -z "$q" ] && [ "$(field "$1" inputs method)" = continuum ]; }
}
# refined KEY VALUE [EVEN]: VALUE times FACTOR, to the nearest integer (the
# nearest even one with EVEN 2); an error where that leaves it as it was.
refined() {
  local v; v=$(awk -v v="$2" -v f="$factor" -v even="${3:-1}" 'BEGIN { printf "%d", even * int(v * f / even + 0.5) }')
  [ "$v" != "$2" ] || fail "FACTOR $factor leaves $1 at $2, the base run's; give a larger FACTOR"
  echo "$v"
}

# run VARIANT [KEY VALUE]: the example run in $out/VARIANT, KEY set to VALUE on
# a line of its own at the end (the last value counts), and its row.
run() {
  local variant=$1 at="$out/$1"
  mkdir -p "$at"
  cp "$example"/param.dat "$at"/
  [ -f "$example/Region1_SelfEnRA.dat" ] && cp "$example/Region1_SelfEnRA.dat" "$at"/
  [ $# -lt 3 ] || printf '\n%s %s\n' "$2" "$3" >> "$at/param.dat"
  local start status=0 ms
  start=$(date +%s%N)
  (cd "$at" && mpirun --oversubscribe --bind-to none -np "$np" "$optcond" > optcond.log 2> warnings.txt) || status=$?
  ms=$(( ($(date +%s%N) - start) / 1000000 ))
  if [ "$status" != 0 ] || [ ! -s "$at/test.json" ]; then
    # The program's own message: the first line on standard error outside
    # the launcher's boxes, else the last line of its output, else the
    # first line of the launcher's own.
    local why
    why=$(awk '/^-+$/ { box = !box; next } !box && NF && !/^warning: / { print; exit }' "$at/warnings.txt")
    [ -n "$why" ] || why=$(tail -n 1 "$at/optcond.log")
    [ -n "$why" ] || why=$(awk '!/^-+$/ && NF { print; exit }' "$at/warnings.txt")
    [ -n "$why" ] || why="no message (see optcond.log and warnings.txt there)"
    if [ "$variant" = base ]; then
      fail "the run of $example/param.dat failed (status $status, in $at): $why"
    else
      fail "the $variant run (param.dat with $2 $3) failed (status $status, in $at): $why"
    fi
  fi
  local record="$at/test.json" road grid integral
  road=$(field "$record" inputs method)
  if [ "$road" = continuum ]; then grid="Nt $(field "$record" continuum densities mesh)"
  else grid="Nk $(field "$record" inputs parameters Nk)"; fi
  if [ -n "$(field "$record" continuum drude_weight)" ]; then integral="clean limit"
  elif adaptive "$record"; then
    # The default tolerance where the key is unset.
    integral="tol $(field "$record" inputs parameters tol)"; [ "$integral" != "tol " ] || integral="tol 1e-06"
  else integral="Nw $(field "$record" inputs parameters Nw)"; fi
  printf '%-4s %-9s %-11s %4d.%03d s on %s processes%s\n' "$variant" "$grid" "$integral" \
    $((ms / 1000)) $((ms % 1000)) "$np" "$([ -s "$at/warnings.txt" ] && echo ', with warnings:' || true)"
  [ -s "$at/warnings.txt" ] && sed 's/^/     /' "$at/warnings.txt"
  return 0
}

# The base run first: the road, the quadrature and the mesh the others refine
# are the ones it used (its record).
run base
record="$out/base/test.json"
adaptive=0; adaptive "$record" && adaptive=1
clean=0; [ -n "$(field "$record" continuum drude_weight)" ] && clean=1
if [ "$(field "$record" inputs method)" = continuum ]; then
  grid=Nt; nk=$(refined Nt "$(field "$record" continuum densities mesh)" 2)
else
  grid=Nk; nk=$(refined Nk "$(field "$record" inputs parameters Nk)")
fi
run nk "$grid" "$nk"
variants="base nk"
if [ "$clean" = 0 ]; then
  variants="base nk nw"
  if [ "$adaptive" = 1 ]; then
    tol=$(field "$record" inputs parameters tol)
    run nw tol "$(awk -v t="${tol:-1e-6}" 'BEGIN { printf "%g", t / 100 }')"
  else
    nw=$(refined Nw "$(field "$record" inputs parameters Nw)")
    run nw Nw "$nw"
  fi
fi

for v in $variants; do
  n=$(results "$out/$v/test.json" | wc -l)
  [ "$n" = "$(wc -l < "$out/$v/test.dat")" ] ||
    fail "$out/$v/test.json holds $n results for the $(wc -l < "$out/$v/test.dat") lines of test.dat beside it"
done
for v in $variants; do results "$out/$v/test.json"; echo; done |
  awk -v grid="$grid x $factor" -v refined="$([ $adaptive = 1 ] && echo 'tol / 100' || echo "Nw x $factor")" '
  NF == 0 { file++; i = 0; next }
  { i++; s[file, i] = $2; n = i
    if ($2 == "null") { printf "check-convergence.sh: no sigma at w = %.6g in the %s run\n", $1, name[file] > "/dev/stderr"; bad = 1; exit 1 }
    if (file == 0) w[i] = $1
    else if ($1 != w[i]) { printf "check-convergence.sh: frequency %d of the %s run is w = %.6g, the base run'"'"'s %.6g\n", i, name[file], $1, w[i] > "/dev/stderr"; bad = 1; exit 1 } }
  BEGIN { file = 0; name[0] = "base"; name[1] = "nk"; name[2] = "nw" }
  END {
    if (bad) exit 1
    for (i = 1; i <= n; i++) { a = s[0, i] < 0 ? -s[0, i] : s[0, i]; if (a > big) big = a }
    for (f = 1; f < file; f++) {
      worst = 0; at = 0
      for (i = 1; i <= n; i++) {
        a = s[0, i] < 0 ? -s[0, i] : s[0, i]; scale = a > 1e-3 * big ? a : 1e-3 * big
        d = s[f, i] - s[0, i]; d = d < 0 ? -d : d
        if (scale > 0 && d / scale > worst) { worst = d / scale; at = w[i] }
      }
      what = f == 1 ? grid : refined
      if (worst == 0) printf "max relative difference, %s: 0 (the same sigma at every frequency)\n", what
      else printf "max relative difference, %s: %.2e at w = %.6g\n", what, worst, at
    }
  }'
[ "$clean" = 1 ] &&
  echo "energy integral: not checked: eta 0 on Method continuum is the clean limit, which has none"
echo "runs: $out"
if [ -n "$PYTHON" ]; then
  files=(); for v in $variants; do files+=("$out/$v/test.dat"); done
  "$PYTHON" "$top/scripts/plot_spectrum.py" --diff -o "$out/convergence.png" "${files[@]}" > /dev/null
  echo "plot: $out/convergence.png"
fi
