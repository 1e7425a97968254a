#!/bin/bash
# Slurm array job: every task converts its own share of one batch with
# vantorel-convert, so N tasks split the files with no coordination and no
# file converted twice.
#
#   sbatch --array=0-15 contrib/slurm/vantorel-array.sh -u -d /shared/jpeg -p /shared/renders
#
# The arguments are those of `vantorel-convert [OPTION]... INPUT...` (see its
# --help); every task must see the same inputs (a shared file system). Each
# task adds --shard K/N with K its place in the array and N the array's size.
# Use a plain range (0-15 or 1-16; a %limit is fine, a :step is not). With -u a
# requeued or resubmitted array only converts what is still missing.
# VANTOREL_CONVERT names the program when it is not on PATH. Worker threads
# default to the CPUs Slurm gives the task (ask for them with
# --cpus-per-task).
#
#SBATCH --job-name=vantorel-convert
#SBATCH --array=0-3
#SBATCH --cpus-per-task=1
#SBATCH --output=vantorel-convert-%A_%a.log
set -euo pipefail

if [ -z "${SLURM_ARRAY_TASK_ID:-}" ] || [ -z "${SLURM_ARRAY_TASK_COUNT:-}" ]; then
  echo "vantorel-array.sh: run as a Slurm array job (sbatch --array=0-N ...)" >&2
  exit 2
fi
count=$SLURM_ARRAY_TASK_COUNT
index=$((SLURM_ARRAY_TASK_ID - ${SLURM_ARRAY_TASK_MIN:-0}))
if [ "$index" -lt 0 ] || [ "$index" -ge "$count" ]; then
  echo "vantorel-array.sh: task $SLURM_ARRAY_TASK_ID is outside 0..$((count - 1)) after the array's first id;" \
       "use a plain range such as --array=0-$((count - 1))" >&2
  exit 2
fi
jobs=()
[ -n "${SLURM_CPUS_PER_TASK:-}" ] && jobs=(--jobs "$SLURM_CPUS_PER_TASK")
exec "${VANTOREL_CONVERT:-vantorel-convert}" --shard "$index/$count" "${jobs[@]}" --no-progress "$@"
