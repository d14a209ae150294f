# Sourced by the scripts: sets PYTHON to a Python 3 that has matplotlib.
# $PYTHON when set (it wins); else Debian's /usr/bin/python3 if it has
# matplotlib; else the first python3 on PATH that has it. Leaves PYTHON empty
# (and says so) when there is none.
optcond_has_matplotlib() { "$1" -c 'import matplotlib' >/dev/null 2>&1; }
if [ -z "${PYTHON:-}" ]; then
  if [ -x /usr/bin/python3 ] && optcond_has_matplotlib /usr/bin/python3; then
    PYTHON=/usr/bin/python3
  else
    IFS=: read -r -a _optcond_path <<< "$PATH"
    for _d in "${_optcond_path[@]}"; do
      if [ -x "$_d/python3" ] && optcond_has_matplotlib "$_d/python3"; then PYTHON="$_d/python3"; break; fi
    done
    unset _d _optcond_path
  fi
fi
if [ -z "${PYTHON:-}" ]; then
  echo "note: no python3 with matplotlib found (install python3-matplotlib, or set PYTHON)" >&2
fi
export PYTHON="${PYTHON:-}"
