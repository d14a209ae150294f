# Sourced by the scripts: Open MPI refuses to start as root unless told to,
# and without a binding policy pins the ranks of a small job to cores 0 and 1
# whatever cores the script was given (taskset, a batch system's share).
export OMPI_MCA_hwloc_base_binding_policy=none
if [ "$(id -u)" -eq 0 ]; then
  export OMPI_ALLOW_RUN_AS_ROOT=1 OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1
fi
