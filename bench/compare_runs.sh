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
    local bad=0
    if [ "$status_old" != "$status_new" ]; then
        echo "$name: exit status $status_old (old) vs $status_new (new)"
        bad=1
    fi
    if ! diff <(cd "$base.old" && find . -type f | sort) <(cd "$base.new" && find . -type f | sort) >/dev/null; then
        echo "$name: the runs leave different files"
        bad=1
    fi
    local file count=0 provenance=0 why
    while IFS= read -r file; do
        count=$((count + 1))
        if cmp -s "$base.old/$file" "$base.new/$file"; then
            continue
        elif [[ $file == *.fits ]] && why=$("$ROOT/bench/same_image.py" "$base.old/$file" "$base.new/$file" 2>&1); then
            provenance=$((provenance + 1))
        else
            echo "$name: $file differs${why:+ ($why)}"
            bad=1
        fi
        why=
    done < <(cd "$base.old" && find . -type f | sort)
    frames=$((frames + 1))
    if [ "$bad" = 0 ]; then
        local note=""
        if ((provenance > 0)); then note=", $provenance of them images apart from their HISTORY cards"; fi
        echo "$name: $count files identical (exit status $status_old)$note"
    else
        failures=$((failures + 1))
    fi
    rm -rf "$base.in" "$base.old" "$base.new"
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
