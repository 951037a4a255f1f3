#!/usr/bin/env bash
# Repairs a list of BCD frames as a Slurm job array, one shard of the list per task,
# then merges the shards' records in a job that waits for the whole array:
#
#   sbatch --array=0-63 scripts/slurm/pixelsalvager-array.sbatch TEMPLATE.param LIST OUTDIR [OPTION...]
#   sbatch --array=0-63 scripts/slurm/pixelsalvager-array.sbatch --config=run.cfg LIST OUTDIR [OPTION...]
#
# The first argument is a template parameter file, or --config=FILE for a keyword file
# of named entries (the batch's --config).
# Task K of N runs "pixelsalvager-batch TEMPLATE.param --list LIST --out OUTDIR
# --shard K/N", so the N tasks repair every frame of LIST exactly once with no
# coordination; each writes OUTDIR/pixelsalvager-batch.K-of-N.ecsv. The lowest task of
# the array submits the merge job (--dependency=afterany on the array: it runs however
# the tasks ended), which writes OUTDIR/pixelsalvager-batch.ecsv and lists the frames
# that failed in its output file; each task's own output goes beside it, into
# OUTDIR/pixelsalvager-task-JOB_K.out. Relative paths are taken from the folder sbatch was
# called in. Frames already complete are skipped, so submitting the same command again
# repairs only what is missing or failed.
#
# Environment (optional): PIXELSALVAGER_BATCH, the pixelsalvager-batch to run (default:
# the one on PATH); PIXELSALVAGER_SHARDS, the number of shards (default: the array's
# task count; set it when resubmitting a subset of the tasks, e.g. --array=3,17).
#SBATCH --job-name=pixelsalvager
#SBATCH --cpus-per-task=1
#SBATCH --output=pixelsalvager-%A_%a.out
set -euo pipefail

if (($# < 3)); then
    echo "usage: sbatch --array=0-N scripts/slurm/pixelsalvager-array.sbatch TEMPLATE.param LIST OUTDIR [OPTION...]" >&2
    exit 2
fi
if [ -z "${SLURM_ARRAY_TASK_ID:-}" ]; then
    echo "pixelsalvager-array.sbatch: not an array task; submit it with sbatch --array=0-N" >&2
    exit 2
fi
TEMPLATE=$1 LIST=$2 OUT=$3
shift 3
BATCH=${PIXELSALVAGER_BATCH:-pixelsalvager-batch}
SHARDS=${PIXELSALVAGER_SHARDS:-$SLURM_ARRAY_TASK_COUNT}
cd "${SLURM_SUBMIT_DIR:-.}"
mkdir -p "$OUT"
# The task's log in the output folder, beside the merge log (Slurm's own output file,
# fixed before the folder is known, keeps only what went wrong before this line).
exec >>"$OUT/pixelsalvager-task-${SLURM_ARRAY_JOB_ID:-0}_${SLURM_ARRAY_TASK_ID}.out" 2>&1

if [ "$SLURM_ARRAY_TASK_ID" = "${SLURM_ARRAY_TASK_MIN:-0}" ]; then
    # The merge waits for every task of the array, whatever their exit.
    merge_id=$(sbatch --parsable --job-name=pixelsalvager-merge --ntasks=1 --cpus-per-task=1 \
        --dependency="afterany:$SLURM_ARRAY_JOB_ID" \
        --output="$OUT/pixelsalvager-merge-%j.out" \
        --wrap="$(printf '%q ' "$BATCH" --merge --out "$OUT")")
    echo "merge job $merge_id submitted (after array job $SLURM_ARRAY_JOB_ID)"
fi

# One core per task: the array gives the parallelism.
exec "$BATCH" "$TEMPLATE" --list "$LIST" --out "$OUT" \
    --shard "$SLURM_ARRAY_TASK_ID/$SHARDS" --jobs "${SLURM_CPUS_PER_TASK:-1}" "$@"
