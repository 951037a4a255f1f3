#!/usr/bin/env bash
# The Slurm job array on a real single-node cluster: start a throw-away cluster,
# submit scripts/slurm/pixelsalvager-array.sbatch over a few simulated frames in three
# tasks, wait for the array and its merge job, check that every frame was repaired
# exactly once and that the merged record is complete, and stop the daemons.
#
#   slurm_array_test.sh PIXELSALVAGER_BATCH PIXELSALVAGER_SIM
#
# No mock: when the cluster cannot start, the test fails and says why.
set -euo pipefail
BATCH=$(realpath "$1")
SIM=$(realpath "$2")
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
FRAMES=5
TASKS=3

fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "the Slurm test needs root (munged, slurmctld and slurmd run as root)"

T=$(mktemp -d /tmp/pixelsalvager-slurm-XXXXXX)
CLUSTER=$T/cluster
stop_cluster() {
    local status=$?
    if [ -f "$CLUSTER/slurm.conf" ]; then
        local t0=$SECONDS
        "$ROOT/scripts/slurm/local-cluster" stop "$CLUSTER" || status=1
        echo "cluster stopped in $((SECONDS - t0)) s"
    fi
    if ((status != 0)); then
        echo "--- logs kept in $T" >&2
        tail -n 20 "$CLUSTER"/log/*.log "$T"/work/logs/* 2>/dev/null >&2 || true
    else
        rm -rf "$T"
    fi
    exit $status
}
trap stop_cluster EXIT

t0=$SECONDS
"$ROOT/scripts/slurm/local-cluster" start "$CLUSTER" || fail "the local Slurm cluster did not start (see above)"
export SLURM_CONF=$CLUSTER/slurm.conf
echo "cluster started in $((SECONDS - t0)) s"

mkdir -p "$T/work/logs"
cd "$T/work"
for ((k = 0; k < FRAMES; k++)); do
    "$SIM" --seed $((k + 1)) --size 128 --saturated 1 --name "S$k" frames >/dev/null
    echo "frames/S${k}_bcd.fits" >>list
done
# The template: the first frame's parameter file, reading each frame's own star list.
sed -e '15s|.*|frames/{stem}_2mass.tbl|' -e '19s|.*|frames/|' -e '20s|.*|frames/|' \
    frames/S0.param >template.param

t0=$SECONDS
export PIXELSALVAGER_BATCH=$BATCH
sbatch --wait --array=0-$((TASKS - 1)) --output="$T/work/logs/task-%a.out" \
    "$ROOT/scripts/slurm/pixelsalvager-array.sbatch" template.param list out >logs/sbatch.out ||
    fail "sbatch --wait returned $? ($(cat logs/sbatch.out))"
# The merge job runs after the array: wait (bounded) for it to leave the queue.
deadline=$((SECONDS + 120))
while [ -n "$(squeue -h -o %i)" ]; do
    ((SECONDS < deadline)) || fail "jobs still queued after 120 s: $(squeue)"
    sleep 0.5
done
echo "array of $TASKS tasks and the merge over $FRAMES frames took $((SECONDS - t0)) s"

# sbatch --wait returns 0 even when every launch failed: check the outputs themselves.
for ((k = 0; k < TASKS; k++)); do
    [ -s "out/pixelsalvager-batch.$k-of-$TASKS.ecsv" ] ||
        fail "task $k left no shard record; its output: $(cat out/pixelsalvager-task-*_$k.out logs/task-$k.out 2>/dev/null)"
done
merge_out=$(cat out/pixelsalvager-merge-*.out 2>/dev/null) || fail "the merge job left no output"
grep -qx "$FRAMES frames: $FRAMES ok" <<<"$merge_out" || fail "merge output: $merge_out"
[ -s out/pixelsalvager-batch.ecsv ] || fail "no merged record"

# The merged record: every frame of the list once, in list order, ok.
mapfile -t rows < <(grep -v '^#' out/pixelsalvager-batch.ecsv | tail -n +2)
((${#rows[@]} == FRAMES)) || fail "the merged record has ${#rows[@]} rows, not $FRAMES"
mapfile -t listed <list
for ((k = 0; k < FRAMES; k++)); do
    read -r frame status code _ <<<"${rows[$k]}"
    [ "$frame" = "${listed[$k]}" ] || fail "row $k is $frame, not ${listed[$k]}"
    [ "$status $code" = "ok 0" ] || fail "row $k: ${rows[$k]}"
done
[ -z "$("$BATCH" --failed out/pixelsalvager-batch.ecsv)" ] || fail "--failed lists frames"

# Every frame repaired exactly once: its products are there, and its own run summary
# table (each run works in its own folder and appends one row) holds one row.
for ((k = 0; k < FRAMES; k++)); do
    d=out/S$k
    for product in "S${k}_bcd_SatFixed.fits" "S${k}_bunc_SatFixed.fits" "S${k}_bcd.modpix.tbl" \
        pixelsalvager-batch.done; do
        [ -s "$d/$product" ] || fail "$d/$product is missing"
    done
    runs=$(grep -cv '^[\\|]' "$d/Pixelsalvager.meta.tbl" || true)
    ((runs == 1)) || fail "frame S$k was run $runs times"
done
echo "PASS: $FRAMES frames repaired once each by $TASKS array tasks; merged record complete"
