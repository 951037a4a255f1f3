#!/usr/bin/env bash
# Throughput of pixelsalvager-batch: 64 simulated 256 x 256 frames with saturated
# stars, repaired with 1 and with 2 workers. For each: frames per second, seconds per
# frame, the processor time per frame (the batch and its runs, user + system: the
# figure for core-hours, which other load on the machine does not inflate), and the
# batch's overhead per frame (its time times its workers, minus the runs' own times
# from the record, per frame: what the batch adds to the runs).
#
#   bench/batch_throughput.sh [BUILD_DIR] [FRAMES] [WORKERS...]   (default: build 64 1 2)
#
# Run it on an otherwise idle machine: other load on the cores shows as overhead and
# as lost scaling.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD=$(realpath "${1:-$ROOT/build}")
FRAMES=${2:-64}
shift $(($# > 2 ? 2 : $#))
WORKERS=("${@:-1}")
(($# > 0)) || WORKERS=(1 2)
BATCH=$BUILD/pixelsalvager-batch
SIM=$BUILD/pixelsalvager-sim
[ -x "$BATCH" ] && [ -x "$SIM" ] || { echo "build pixelsalvager-batch and pixelsalvager-sim in $BUILD first" >&2; exit 2; }

T=$(mktemp -d /tmp/pixelsalvager-bench-XXXXXX)
trap 'rm -rf "$T"' EXIT
cd "$T"
for ((k = 0; k < FRAMES; k++)); do
    "$SIM" --seed $((k + 1)) --size 256 --name "B$k" frames >/dev/null
    echo "frames/B${k}_bcd.fits" >>list
done
sed -e '15s|.*|frames/{stem}_2mass.tbl|' -e '19s|.*|frames/|' -e '20s|.*|frames/|' \
    frames/B0.param >template.param

echo "pixelsalvager-batch: $FRAMES simulated 256 x 256 frames, $(nproc) cores"
printf '%8s %10s %10s %10s %12s %14s %8s\n' workers wall_s frames/s s/frame cpu_s/frame \
    overhead_ms ok
TIMEFORMAT='%R %U %S'
for jobs in "${WORKERS[@]}"; do
    # bash's time counts the processor time of the batch and of every run it waited for.
    read -r wall user sys < <({ time "$BATCH" template.param --list list --out "out-$jobs" \
        --jobs "$jobs" --force >/dev/null 2>&1; } 2>&1)
    # Sum of the runs' own seconds (column 6 of the record's body) and the ok count.
    read -r runs ok < <(grep -v '^#' "out-$jobs/pixelsalvager-batch.ecsv" | tail -n +2 |
        awk '{s += $6; if ($2 == "ok") n++} END {printf "%.3f %d\n", s, n}')
    awk -v w="$wall" -v c="$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}')" \
        -v n="$FRAMES" -v j="$jobs" -v r="$runs" -v ok="$ok" 'BEGIN {
        printf "%8d %10.2f %10.2f %10.3f %12.3f %14.1f %8d\n", j, w, n / w, w / n, c / n,
            1000 * (w * j - r) / n, ok
    }'
done
