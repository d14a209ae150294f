# Sourced by the timing scripts: machine_line prints the machine a figure was
# taken on (CPU model, cores, load average, date), to go beside it; run_case
# runs one case of a study.
machine_line() {
  local cpu
  cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
  echo "# ${cpu:-unknown CPU}, $(getconf _NPROCESSORS_ONLN) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
}

# run_case <dir> <param lines...>: optcond ($bin, on $threads threads) in
# $work/<dir> with a param.dat of those lines; its error, and a stop, if it fails.
run_case() {
  local d="$work/$1"; shift
  mkdir -p "$d"
  printf '%s\n' "$@" > "$d/param.dat"
  (cd "$d" && OMP_NUM_THREADS=$threads "$bin" > stdout.txt 2> stderr.txt) || { cat "$d/stderr.txt"; exit 1; }
}
