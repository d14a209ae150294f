# Sourced by the timing scripts: machine_line prints the machine a figure was
# taken on (CPU model, cores, load average, date), to go beside it.
machine_line() {
  local cpu
  cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -1)
  echo "# ${cpu:-unknown CPU}, $(getconf _NPROCESSORS_ONLN) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
}
