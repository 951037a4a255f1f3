#!/usr/bin/env bash
# Whole-run benchmark: wall time, CPU time and peak resident memory of the program,
# run as a user runs it (one process per image), on
#   - the demo frame: 256 x 256 pixels, five saturated stars (scripts/demo's frame);
#   - a 4096 x 4096 frame with 50 saturated stars (the simulator's most), and the same
#     frame size without any saturated star, whose run is the fixed cost of a frame
#     that large (reading, statistics, writing): the difference, divided by the stars
#     repaired, is the time per repaired star.
# Each run is repeated; the table gives the fastest and the median wall time (the
# fastest is the least disturbed by other work on the machine) and the largest peak
# resident set.
#
#   bench/whole_run.sh [RUNS_SMALL [RUNS_LARGE]]      (defaults 20 and 3)
#
# Needs the two programs built in BUILD_DIR (default build/: scripts/demo builds
# them) and GNU time (/usr/bin/time, Debian package "time").
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS_SMALL="${1:-20}"
RUNS_LARGE="${2:-3}"
REPAIR="$BUILD_DIR/pixelsalvager"
SIM="$BUILD_DIR/pixelsalvager-sim"
for program in "$REPAIR" "$SIM" /usr/bin/time; do
    [ -x "$program" ] || { echo "missing $program (build with scripts/demo; GNU time: apt-get install time)" >&2; exit 1; }
done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pixelsalvager-whole-run.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

# simulate DIR OPTIONS...: a frame set in $WORK/DIR.
simulate() {
    local dir="$WORK/$1"
    shift
    "$SIM" "$@" "$dir" >/dev/null
}

# measure DIR RUNS: runs the repair RUNS times in $WORK/DIR; prints
# "fastest_ms median_ms peak_rss_MB user_s sys_s repaired modified" (CPU times of the
# fastest run; repaired and modified stars from the modified-pixel and photometry
# tables of the last run; repaired is "-" in quiet mode, which has no photometry table).
measure() {
    local dir="$WORK/$1" runs="$2" k start end
    : >"$dir/times"
    for ((k = 0; k < runs; k++)); do
        start=$(date +%s%N)
        (cd "$dir" && /usr/bin/time -f '%M %U %S' -o rusage "$REPAIR" SIM_0000.param >/dev/null)
        end=$(date +%s%N)
        echo "$(((end - start) / 1000)) $(cat "$dir/rusage")" >>"$dir/times"
    done
    local pixels stars=-
    pixels=$(grep -v -e '^\\' -e '^|' "$dir/SIM_0000_bcd.modpix.tbl" | grep -c . || true)
    [ -f "$dir/SIM_0000_bcd.phot.tbl" ] &&
        stars=$(grep -v -e '^\\' -e '^|' "$dir/SIM_0000_bcd.phot.tbl" | grep -c . || true)
    sort -n "$dir/times" | awk -v n="$runs" -v stars="$stars" -v pixels="$pixels" '
        { wall[NR] = $1; if ($2 > rss) rss = $2; if (NR == 1) { user = $3; sys = $4 } }
        END { printf "%.1f %.1f %.1f %.2f %.2f %s %d\n", wall[1] / 1000, wall[int((n + 1) / 2)] / 1000,
                     rss / 1024, user, sys, stars, pixels }'
}

echo "simulating the frames in $WORK"
simulate small --seed 6 --saturated 5
simulate small_quiet --seed 6 --saturated 5 --quiet
simulate large --seed 6 --size 4096 --saturated 50
simulate large_none --seed 6 --size 4096 --no-saturated
simulate large_quiet --seed 6 --size 4096 --saturated 50 --quiet

printf '\n%-34s %9s %9s %8s %6s %6s %6s %7s\n' frame "best ms" "median ms" "RSS MB" user_s sys_s stars pixels
row() {
    local label="$1" result
    result=$(measure "$2" "$3")
    read -r best median rss user sys stars pixels <<<"$result"
    printf '%-34s %9s %9s %8s %6s %6s %6s %7s\n' "$label" "$best" "$median" "$rss" "$user" "$sys" \
        "$stars" "$pixels"
    echo "$best" >"$WORK/$2.best"
    echo "$user $sys" >"$WORK/$2.cpu"
    echo "$stars" >"$WORK/$2.stars"
}
row "256 x 256, 5 saturated, verbose" small "$RUNS_SMALL"
row "256 x 256, 5 saturated, quiet" small_quiet "$RUNS_SMALL"
row "4096 x 4096, 50 saturated, verbose" large "$RUNS_LARGE"
row "4096 x 4096, 50 saturated, quiet" large_quiet "$RUNS_LARGE"
row "4096 x 4096, none saturated" large_none "$RUNS_LARGE"

# Per repaired star: wall time, and CPU time (user + system), which a busy machine
# disturbs less.
awk -v full="$(cat "$WORK/large.best")" -v none="$(cat "$WORK/large_none.best")" \
    -v cpu_full="$(cat "$WORK/large.cpu")" -v cpu_none="$(cat "$WORK/large_none.cpu")" \
    -v stars="$(cat "$WORK/large.stars")" 'BEGIN {
        split(cpu_full, f, " "); split(cpu_none, z, " ")
        if (stars > 0)
            printf "\n4096 x 4096, verbose, per repaired star: %.1f ms wall ((%.1f - %.1f) ms / %d), %.1f ms CPU\n",
                   (full - none) / stars, full, none, stars, 1000 * (f[1] + f[2] - z[1] - z[2]) / stars }'
