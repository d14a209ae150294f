#!/bin/bash
# optcond on a Slurm cluster: a hybrid run (one MPI process per socket, one
# thread per core of that socket) that continues itself when the time limit
# cuts it. Submit it from the run directory, which holds param.dat (and
# Region1_SelfEnRA.dat for an interacting run):
#
#     sbatch /path/to/optcond.sbatch
#
# 120 s before the limit Slurm sends USR1 to this script, which then submits
# its own continuation (with "Restart T" in param.dat, so that the new job
# keeps the finished lines of test.dat and computes the rest), to start once
# this job has ended. The run goes on computing until the limit; only the
# frequency in progress is lost. A run that finishes cancels the continuation.
#
# Adapt the resources: the number of nodes, the sockets per node and the
# cores per socket (lscpu shows them), and the time limit. One process per
# node instead: --ntasks-per-node=1 and --cpus-per-task=<cores per node>.
#SBATCH --job-name=optcond
#SBATCH --nodes=2
#SBATCH --ntasks-per-node=2
#SBATCH --cpus-per-task=16
#SBATCH --time=04:00:00
#SBATCH --signal=B:USR1@120
#SBATCH --output=optcond-%j.out

set -uo pipefail

# What Slurm sets: without it this is no Slurm job, and a continuation
# would be submitted wrong.
for v in SLURM_JOB_ID SLURM_SUBMIT_DIR SLURM_CPUS_PER_TASK; do
    if [ -z "${!v:-}" ]; then echo "optcond.sbatch: $v is not set; submit this script with sbatch" >&2; exit 1; fi
done
# The program, and this script as it was submitted (Slurm runs a copy of it).
OPTCOND=${OPTCOND:-$HOME/optcond/build/optcond}
SCRIPT=${OPTCOND_SCRIPT:-$(scontrol show job "$SLURM_JOB_ID" | sed -n 's/^ *Command=//p')}
if [ ! -x "$OPTCOND" ]; then echo "optcond.sbatch: no program at $OPTCOND (set OPTCOND)" >&2; exit 1; fi
if [ ! -f "$SCRIPT" ]; then
    echo "optcond.sbatch: cannot find this script (\"$SCRIPT\") to resubmit; set OPTCOND_SCRIPT" >&2
    exit 1
fi
# A run cut more often than this stops resubmitting itself.
MAX_SEGMENTS=${OPTCOND_MAX_SEGMENTS:-20}
SEGMENT=${OPTCOND_SEGMENT:-1}

cd "$SLURM_SUBMIT_DIR" || exit 1

# One thread per core given to each process, kept on its cores.
export OMP_NUM_THREADS=$SLURM_CPUS_PER_TASK
export OMP_PLACES=cores OMP_PROC_BIND=close

continuation=""
continue_later() {
    if [ -n "$continuation" ]; then return; fi
    if [ "$SEGMENT" -ge "$MAX_SEGMENTS" ]; then
        echo "optcond: segment $SEGMENT of at most $MAX_SEGMENTS cut by the time limit; not resubmitting"
        return
    fi
    # The continuation keeps what this job finishes: Restart T (the last
    # value of a key given twice counts; '#' starts a comment), on a line of
    # its own even when the file has no final newline.
    restart=$(sed 's/#.*//' param.dat | tr -s ' \t\r' '\n' |
              awk 'NF == 0 { next } key == "Restart" { v = $0 } { key = $0 } END { print v }')
    if [ "$restart" != T ]; then
        if [ -s param.dat ] && [ -n "$(tail -c 1 param.dat)" ]; then echo >> param.dat; fi
        echo "Restart T" >> param.dat
    fi
    local id
    if ! id=$(sbatch --parsable --dependency=afterany:"$SLURM_JOB_ID" \
            --export=ALL,OPTCOND_SEGMENT=$((SEGMENT + 1)),OPTCOND_SCRIPT="$SCRIPT" "$SCRIPT") ||
       ! [[ $id =~ ^[0-9]+ ]]; then
        echo "optcond: time limit near, but sbatch did not submit the continuation ($id);" \
             "resubmit this script by hand once the job has ended" >&2
        return
    fi
    continuation=${id%%;*}
    echo "optcond: time limit near; continuation submitted as job $continuation"
}
trap continue_later USR1

# srun places one process per socket (block over sockets) and binds each to
# the cores of its task; the threads follow OMP_PLACES within them. With
# Open MPI's mpirun instead:
#   mpirun --map-by ppr:1:socket:PE=$OMP_NUM_THREADS --bind-to core "$OPTCOND"
srun --cpus-per-task="$SLURM_CPUS_PER_TASK" --cpu-bind=cores \
     --distribution=block:block "$OPTCOND" &
run=$!
# The trap interrupts wait; wait again until the run itself has ended.
status=0
while true; do
    wait "$run"
    status=$?
    kill -0 "$run" 2>/dev/null || break
done

if [ "$status" -eq 0 ] && [ -n "$continuation" ]; then
    # Finished within the last two minutes after all: nothing to continue.
    scancel "$continuation"
    echo "optcond: finished; continuation $continuation cancelled"
fi
exit "$status"
