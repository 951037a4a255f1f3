#!/usr/bin/env bash
# The speed table: CPU time of whole runs as a user makes them (one process per frame),
# beside the figures this project started from and the ones it aims at.
#
#   bench/speed_targets.sh [RUNS_SMALL [RUNS_LARGE]]      (defaults 30 and 3)
#
# CPU time is the task clock of the process (perf stat -e task-clock, the minimum over
# the runs: the run least disturbed by other work on the machine), or user + system time
# from GNU time where perf cannot count on this machine. Peak resident memory comes
# from GNU time. The per-star fit time is the demo frame's CPU time less that of the
# same frame without saturated stars, over the stars repaired; build/psf_fit_bench
# measures the fit of one star alone.
#
# Needs the programs in BUILD_DIR (default build/), GNU time (Debian: time) and, for the
# task clock, perf (Debian: linux-perf).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS_SMALL="${1:-30}"
RUNS_LARGE="${2:-3}"
REPAIR="$BUILD_DIR/pixelsalvager"
SIM="${SIM:-$BUILD_DIR/pixelsalvager-sim}"
for program in "$REPAIR" "$SIM" /usr/bin/time; do
    [ -x "$program" ] || { echo "missing $program (build with scripts/demo; GNU time: apt-get install time)" >&2; exit 1; }
done
USE_PERF=0
perf stat -x, -e task-clock true >/dev/null 2>&1 && USE_PERF=1

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pixelsalvager-speed.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# cpu_ms DIR ARGS...: CPU milliseconds of one run of the repair in DIR.
cpu_ms() {
    local dir="$1"
    shift
    if [ "$USE_PERF" = 1 ]; then
        (cd "$dir" && perf stat -x, -e task-clock -o perf.out "$REPAIR" "$@" >/dev/null 2>&1) || true
        awk -F, '$3 == "task-clock" { printf "%.2f\n", $1 }' "$dir/perf.out"
    else
        (cd "$dir" && /usr/bin/time -f '%U %S' -o rusage "$REPAIR" "$@" >/dev/null 2>&1) || true
        awk '{ printf "%.2f\n", ($1 + $2) * 1000 }' "$dir/rusage"
    fi
}

# best_ms DIR RUNS ARGS...: the least CPU time over RUNS runs.
best_ms() {
    local dir="$1" runs="$2" k
    shift 2
    for ((k = 0; k < runs; k++)); do cpu_ms "$dir" "$@"; done | sort -g | head -n 1
}

# peak_mb DIR ARGS...: peak resident memory of one run, MB.
peak_mb() {
    local dir="$1"
    shift
    (cd "$dir" && /usr/bin/time -f '%M' -o rss "$REPAIR" "$@" >/dev/null 2>&1) || true
    awk '{ printf "%.1f\n", $1 / 1024 }' "$dir/rss"
}

# stars DIR: stars repaired in the frame's last run (its photometry table's rows).
stars() {
    grep -v -e '^\\' -e '^|' "$1/SIM_0000_bcd.phot.tbl" | grep -c . || true
}

echo "simulating the frames in $WORK"
"$SIM" --seed 6 --saturated 5 "$WORK/demo" >/dev/null
"$SIM" --seed 6 --no-saturated "$WORK/none" >/dev/null
"$SIM" --seed 6 --size 4096 --saturated 50 "$WORK/large" >/dev/null
mkdir -p "$WORK/version"

version=$(best_ms "$WORK/version" "$RUNS_SMALL" --version)
none=$(best_ms "$WORK/none" "$RUNS_SMALL" SIM_0000.param)
demo=$(best_ms "$WORK/demo" "$RUNS_SMALL" SIM_0000.param)
demo_stars=$(stars "$WORK/demo")
large=$(best_ms "$WORK/large" "$RUNS_LARGE" SIM_0000.param)
rss=$(peak_mb "$WORK/demo" SIM_0000.param)
fit=$(awk -v d="$demo" -v n="$none" -v s="$demo_stars" 'BEGIN { printf "%.1f", (s > 0 ? (d - n) / s : 0) }')

clock="task clock (perf)"
[ "$USE_PERF" = 1 ] || clock="user + system (GNU time, 10 ms steps)"
echo
echo "CPU time, least of $RUNS_SMALL runs ($RUNS_LARGE for 4096 x 4096), $clock"
printf '| %-40s | %12s | %10s | %10s |\n' frame "start (ms)" "target" "now"
printf '|%s|%s|%s|%s|\n' "$(printf -- '-%.0s' {1..42})" "$(printf -- '-%.0s' {1..14})" \
    "$(printf -- '-%.0s' {1..12})" "$(printf -- '-%.0s' {1..12})"
printf '| %-40s | %12s | %10s | %10s |\n' "pixelsalvager --version" 16 "<= 4" "$version"
printf '| %-40s | %12s | %10s | %10s |\n' "256 x 256, no saturated star" 65 "<= 10" "$none"
printf '| %-40s | %12s | %10s | %10s |\n' "256 x 256, 5 saturated (the demo)" 125 "<= 40" "$demo"
printf '| %-40s | %12s | %10s | %10s |\n' "fit of one saturated star (demo average)" 13 "<= 5" "$fit"
printf '| %-40s | %12s | %10s | %10s |\n' "4096 x 4096, 50 saturated" 2600 "<= 1200" "$large"
printf '| %-40s | %12s | %10s | %10s |\n' "peak RSS, 256 x 256 (MB)" 23 "<= 12" "$rss"
