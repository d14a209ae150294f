#!/bin/bash
# The Slurm job script of examples/slurm with stand-ins for srun, sbatch,
# scontrol and scancel: warned of the time limit it submits its continuation
# with Restart T; cut at the limit, the continuation finishes test.dat as an
# uninterrupted run would; finished after the warning, it cancels it.
# Arguments: the job script, the optcond binary.
set -u
script=$(realpath "$1") optcond=$(realpath "$2")
work=$(mktemp -d /tmp/optcond-slurm-XXXXXX)
fail() { echo "FAIL: $*"; echo "kept: $work"; exit 1; }

mkdir "$work/bin"
cat > "$work/bin/srun" <<'STUB'
#!/bin/bash
echo "$@" > srun.args
echo $$ > srun.pid
exec "${@: -1}"
STUB
cat > "$work/bin/sbatch" <<'STUB'
#!/bin/bash
echo "$@" >> sbatch.calls
if [ -n "${SBATCH_REFUSES:-}" ]; then echo "sbatch: error: Batch job submission failed" >&2; exit 1; fi
echo 4242
STUB
cat > "$work/bin/scontrol" <<STUB
#!/bin/bash
echo "   Command=$script"
STUB
cat > "$work/bin/scancel" <<'STUB'
#!/bin/bash
echo "$@" >> scancel.calls
STUB
chmod +x "$work/bin"/*

# The run is sized from a measured one, so that on any machine it lasts some
# seconds: the record is written at most once a second, and the job must be
# warned and cut while the run is still going.
params() { printf 'emin 0\nemax 3\nNe %s\nNw 61\nNk 320\nbeta 4\neta 0.1\nmu 0.2\nInteraction F' "$1"; }
mkdir "$work/measure"
start=$(date +%s%N)
(cd "$work/measure" && params 40 > param.dat && OMP_NUM_THREADS=1 "$optcond" > out.txt) ||
    fail "the measuring run failed"
ms=$(( ($(date +%s%N) - start) / 1000000 + 1 ))
Ne=$(( 40 * 3000 / ms )); [ "$Ne" -ge 40 ] || Ne=40; [ "$Ne" -le 4000 ] || Ne=4000

# The uninterrupted run, for comparison.
mkdir "$work/whole"
(cd "$work/whole" && params "$Ne" > param.dat && OMP_NUM_THREADS=1 "$optcond" > out.txt) ||
    fail "the uninterrupted run failed"

lines() { if [ -f "$1" ]; then wc -l < "$1"; else echo 0; fi; }
# The results in the record in directory $1 (one "sigma" per result).
results() { if [ -f "$1/test.json" ]; then grep -c '"sigma"' "$1/test.json"; else echo 0; fi; }

# Starts the job script in directory $1 as job $2, segment $3; waits until the
# record holds two results (it is written at most once a second) and sends
# the time-limit warning.
start_job() {
    mkdir -p "$1"
    (cd "$1" && PATH="$work/bin:$PATH" SLURM_JOB_ID=$2 SLURM_SUBMIT_DIR="$1" \
        SLURM_CPUS_PER_TASK=1 OPTCOND="$optcond" OPTCOND_SEGMENT=$3 \
        exec bash "$script" > job-$2.out 2>&1) &
    job=$!
    for _ in $(seq 3000); do
        [ "$(results "$1")" -ge 2 ] && break
        sleep 0.01
    done
    [ "$(results "$1")" -ge 2 ] || fail "no two results in $1/test.json"
    kill -USR1 "$job"
    for _ in $(seq 500); do [ -f "$1/sbatch.calls" ] && break; sleep 0.01; done
}

# Cut at the limit: the run is killed after the warning. Its param.dat has
# no final newline: Restart T must still go on a line of its own.
cut="$work/cut"
mkdir "$cut" && params "$Ne" > "$cut/param.dat"
start_job "$cut" 1000 1
kill -KILL "$(cat "$cut/srun.pid")"
wait "$job"
[ "$(lines "$cut/test.dat")" -lt "$Ne" ] || fail "the run ended before it was cut"
grep -q -- "--dependency=afterany:1000" "$cut/sbatch.calls" || fail "no continuation: $(cat "$cut/sbatch.calls")"
grep -q "OPTCOND_SEGMENT=2" "$cut/sbatch.calls" || fail "continuation is not segment 2"
grep -q -- "$script" "$cut/sbatch.calls" || fail "continuation is not this script"
[ "$(tail -n 1 "$cut/param.dat")" = "Restart T" ] || fail "param.dat does not end with Restart T"
[ "$(tail -n 2 "$cut/param.dat" | head -n 1)" = "Interaction F" ] ||
    fail "Restart T is not on a line of its own: $(tail -n 2 "$cut/param.dat")"
grep -q -- "--cpus-per-task=1" "$cut/srun.args" || fail "srun not given the threads: $(cat "$cut/srun.args")"
[ ! -f "$cut/scancel.calls" ] || fail "a cut run cancelled its continuation"

# The continuation, as Slurm would start it.
(cd "$cut" && PATH="$work/bin:$PATH" SLURM_JOB_ID=4242 SLURM_SUBMIT_DIR="$cut" \
    SLURM_CPUS_PER_TASK=1 OPTCOND="$optcond" OPTCOND_SEGMENT=2 bash "$script" > job-4242.out 2>&1) ||
    fail "the continuation failed: $(cat "$cut/job-4242.out")"
grep -Eq "^Restart: ([2-9]|[1-9][0-9]+) of $Ne frequencies kept" "$cut/job-4242.out" ||
    fail "the continuation did not keep the finished lines: $(grep Restart "$cut/job-4242.out")"
cmp -s "$cut/test.dat" "$work/whole/test.dat" || fail "continued test.dat differs from the uninterrupted one"
[ "$(grep -c "^Restart T" "$cut/param.dat")" = 1 ] || fail "Restart T added twice"

# Warned, but finished within the time left: the continuation is cancelled.
done_dir="$work/finished"
mkdir "$done_dir" && params "$Ne" > "$done_dir/param.dat"
start_job "$done_dir" 2000 1
wait "$job" || fail "the warned run failed: $(cat "$done_dir/job-2000.out")"
grep -qx 4242 "$done_dir/scancel.calls" || fail "the continuation was not cancelled"
[ "$(lines "$done_dir/test.dat")" -eq "$Ne" ] || fail "the warned run did not finish test.dat"

# sbatch refuses the continuation: said, and nothing is cancelled later.
refused="$work/refused"
mkdir "$refused" && params "$Ne" > "$refused/param.dat"
export SBATCH_REFUSES=1
start_job "$refused" 3000 1
wait "$job" || fail "the run whose continuation was refused failed"
unset SBATCH_REFUSES
grep -q "sbatch did not submit the continuation" "$refused/job-3000.out" ||
    fail "a refused continuation was not said: $(cat "$refused/job-3000.out")"
! grep -q "continuation submitted" "$refused/job-3000.out" || fail "a refused continuation was announced"
[ ! -f "$refused/scancel.calls" ] || fail "a refused continuation was cancelled"

# Outside a Slurm job the script stops at once, saying why.
out=$(cd "$work" && env -u SLURM_JOB_ID OPTCOND="$optcond" bash "$script" 2>&1) &&
    fail "ran without SLURM_JOB_ID"
[[ $out == *"SLURM_JOB_ID is not set"* ]] || fail "no word of SLURM_JOB_ID: $out"

rm -rf "$work"
echo "ok"
