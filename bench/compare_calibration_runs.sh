#!/usr/bin/env bash
# Bit-identity check of two builds on runs with the PSF calibration, which
# compare_runs.sh does not make: per IRAC channel, frames whose stars carry the PSF
# file's own split of light between core and wings (--psf-radial 0) and a different
# one (--psf-radial 1), each repaired with --psf-calibration by both builds (the curve
# file "*.psfcal.ecsv", the log's curve, the record, every image and table), then a set
# of frames per channel pooled by both builds' pixelsalvager-batch --psf-calibration
# (the calibration star tables and the pooled curves). Every file each run leaves
# behind is compared byte for byte with cmp.
#
#   bench/compare_calibration_runs.sh OLD_DIR NEW_DIR [SIM_PROGRAM]
#
# OLD_DIR and NEW_DIR hold pixelsalvager and pixelsalvager-batch (the batch runs the
# pixelsalvager beside it). SIM_PROGRAM defaults to build/pixelsalvager-sim. SEEDS
# (default "1 2") and FRAMES (default 6, the pooled frames per channel) set the size.
# The run's date in the record and the report, and the batch's timings, are left out
# of the comparison.
#
# Exit status 0 when every run's files are identical, 1 otherwise.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OLD="$(realpath "$1")"
NEW="$(realpath "$2")"
SIM="$(realpath "${3:-$ROOT/build/pixelsalvager-sim}")"

WORK="$(mktemp -d "${TMPDIR:-/tmp}/pixelsalvager-compare-cal.XXXXXX")"
trap 'rm -rf "$WORK"' EXIT

failures=0
frames=0
# compare_dirs NAME STATUS_OLD STATUS_NEW; dates and timings left out.
source "$ROOT/bench/compare_dirs.sh"
TIMELESS=1
# Curves the old build made, so that the summary shows the comparison reached them.
curves=0
count_curves() {
    curves=$((curves + $(find "$WORK/$1.old" -name '*psfcal*.ecsv' | wc -l)))
}

# One frame, repaired with the calibration made on it.
for band in 1 2 3 4; do
    for radial in 0 1; do
        for seed in ${SEEDS:-1 2}; do
            name="b${band}_r${radial}_s${seed}"
            "$SIM" --seed "$seed" --band "$band" --size 512 --stars 2000 --psf-radial "$radial" \
                "$WORK/$name.in" >/dev/null
            status_old=0 status_new=0
            # Each build runs in the same folder, so that the paths the products name match.
            cp -r "$WORK/$name.in" "$WORK/run"
            (cd "$WORK/run" && "$OLD/pixelsalvager" SIM_0000.param --psf-calibration \
                --record record.ecsv --report report.html >stdout 2>stderr) || status_old=$?
            mv "$WORK/run" "$WORK/$name.old"
            mv "$WORK/$name.in" "$WORK/run"
            (cd "$WORK/run" && "$NEW/pixelsalvager" SIM_0000.param --psf-calibration \
                --record record.ecsv --report report.html >stdout 2>stderr) || status_new=$?
            mv "$WORK/run" "$WORK/$name.new"
            count_curves "$name"
            compare_dirs "$name" "$status_old" "$status_new"
        done
    done
done

# Frames of one channel pooled into one curve by the batch.
for band in 1 2 3 4; do
    name="pool_b${band}"
    mkdir -p "$WORK/$name.in"
    for ((seed = 1; seed <= ${FRAMES:-6}; seed++)); do
        "$SIM" --seed "$seed" --band "$band" --size 384 --stars 1000 --psf-radial 1 \
            --name "F$seed" "$WORK/$name.in/frames" >/dev/null
        echo "frames/F${seed}_bcd.fits" >>"$WORK/$name.in/list"
    done
    sed -e '15s|.*|frames/{stem}_2mass.tbl|' -e '19s|.*|frames/|' -e '20s|.*|frames/|' \
        "$WORK/$name.in/frames/F1.param" >"$WORK/$name.in/template.param"
    status_old=0 status_new=0
    cp -r "$WORK/$name.in" "$WORK/run"
    (cd "$WORK/run" && "$OLD/pixelsalvager-batch" template.param --list list --out out \
        --jobs 1 --psf-calibration >stdout 2>stderr) || status_old=$?
    mv "$WORK/run" "$WORK/$name.old"
    mv "$WORK/$name.in" "$WORK/run"
    (cd "$WORK/run" && "$NEW/pixelsalvager-batch" template.param --list list --out out \
        --jobs 1 --psf-calibration >stdout 2>stderr) || status_new=$?
    mv "$WORK/run" "$WORK/$name.new"
    count_curves "$name"
    compare_dirs "$name" "$status_old" "$status_new"
done

echo "$frames run sets ($curves curve files among them), $failures with differences"
[ "$failures" = 0 ]
