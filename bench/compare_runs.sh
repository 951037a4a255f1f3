#!/usr/bin/env bash
# Bit-identity check of two builds of the repair program: runs both on the same
# simulated frames and compares every file each run leaves behind (images, tables, log,
# residual images, run summary) byte for byte with cmp. A speed-up must leave every
# product exactly as it was. The runs' date is pinned (SOURCE_DATE_EPOCH), so that the
# provenance the images carry as HISTORY cards compares too; an image of a build that
# writes no provenance (or another version) may differ in those closing HISTORY cards
# only (bench/same_image.py), its other header cards and its data byte for byte.
#
#   bench/compare_runs.sh OLD_PROGRAM NEW_PROGRAM [SIM_PROGRAM] [--large]
#
# SIM_PROGRAM defaults to build/pixelsalvager-sim. The frames: several seeds of the
# 256 x 256 frame with five saturated stars, verbose and quiet, every band, a crowded
# frame, a frame with blank patches and blank cores, a star at the edge, one without
# saturated stars; --large adds a 4096 x 4096 frame with 50 saturated stars.
#
# Exit status 0 when every run's files are identical, 1 otherwise.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OLD="$(realpath "$1")"
NEW="$(realpath "$2")"
SIM="$(realpath "${3:-$ROOT/build/pixelsalvager-sim}")"
LARGE=0
for arg in "$@"; do [ "$arg" = --large ] && LARGE=1; done

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pixelsalvager-compare.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT
# Any fixed moment will do: the same for both programs.
export SOURCE_DATE_EPOCH=1800000000

failures=0
frames=0
# compare_dirs NAME STATUS_OLD STATUS_NEW
source "$ROOT/bench/compare_dirs.sh"
# check NAME SIM_OPTIONS...: simulates a frame set, runs both programs on copies of it
# and compares the two directories file by file.
check() {
    local name="$1"
    shift
    local base="$WORK/$name"
    "$SIM" "$@" "$base.in" >/dev/null
    cp -r "$base.in" "$base.old"
    cp -r "$base.in" "$base.new"
    local status_old=0 status_new=0
    (cd "$base.old" && "$OLD" SIM_0000.param >stdout 2>stderr) || status_old=$?
    (cd "$base.new" && "$NEW" SIM_0000.param >stdout 2>stderr) || status_new=$?
    compare_dirs "$name" "$status_old" "$status_new"
    rm -rf "$base.in"
}

for seed in 1 2 3 6 11 17; do
    check "seed$seed" --seed "$seed" --saturated 5
done
check quiet6 --seed 6 --saturated 5 --quiet
for band in 1 2 3 4; do
    check "band$band" --seed 21 --saturated 5 --band "$band"
done
check crowded --seed 5 --saturated 5 --crowded
check crowded_band4 --seed 8 --saturated 5 --crowded --band 4
check nan --seed 9 --saturated 5 --nan-patches --nan-cores
check edge --seed 12 --saturated 3 --edge-star
check none --seed 13 --no-saturated
check size1024 --seed 14 --size 1024 --saturated 20
if [ "$LARGE" = 1 ]; then
    check large --seed 6 --size 4096 --saturated 50
    check large_quiet --seed 7 --size 4096 --saturated 50 --quiet
fi

echo "$frames frame sets, $failures with differences"
[ "$failures" = 0 ]
