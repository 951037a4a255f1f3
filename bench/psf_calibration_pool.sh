#!/usr/bin/env bash
# The pooled PSF calibration's effect on the repaired stars' fluxes: per IRAC channel,
# FRAMES frames (seeds 1 to FRAMES, few stars each) drawn with the stars' real split of
# light between core and wings (--psf-radial 1) and with the PSF file's own
# (--psf-radial 0) are put in one folder and repaired twice by pixelsalvager-batch,
# faithfully and with --psf-calibration (the calibration stars of all the frames pooled
# into one curve per channel). For every repaired star the photometry table's rectified
# flux ("rectify", the repaired cut-out in the run's aperture) is compared with the
# truth table's flux in the same aperture (ap_mjy) of the saturated star it matches.
#
#   bench/psf_calibration_pool.sh [FRAMES [STARS [SIZE]]]     (defaults 8, 200, 512)
#
# Prints one line per repaired star (WORK/stars.txt) and a summary per channel, mismatch
# and mode: stars repaired, median and worst |error|, median signed error, and the
# calibration stars pooled (0 when no pooled curve was made; the batch's reason is
# printed below the table). Needs pixelsalvager, pixelsalvager-batch and
# pixelsalvager-sim built in BUILD_DIR (default build/). WORK (default a temporary
# directory) keeps the frames; BANDS (default "1 2 3 4") and RADIALS (default "0 1")
# choose the channels and the mismatch amounts; JOBS (default 2) the batch's workers;
# PSF_FILES (default "whole") the kinds of PSF file the repair is given (whole, box30,
# box20, peak, shift2, over4: see psf_file_options), each a mode of its own in the summary;
# STRUCTURE (default 0) the stars' --psf-structure (1: as real stars show them).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
FRAMES="${1:-8}"
STARS="${2:-200}"
SIZE="${3:-512}"
BATCH="$BUILD_DIR/pixelsalvager-batch"
SIM="$BUILD_DIR/pixelsalvager-sim"
# psf_errors, psf_error_summary and the set-up below.
source "$ROOT/bench/psf_errors.sh"
require_programs "$BATCH" "$SIM" "$BUILD_DIR/pixelsalvager"
bench_work pixelsalvager-psfpool

: >"$WORK/stars.txt"
: >"$WORK/notes.txt"
for kind in ${PSF_FILES:-whole}; do
for band in ${BANDS:-1 2 3 4}; do
    for radial in ${RADIALS:-0 1}; do
        base="$WORK/${kind}_b${band}_r${radial}"
        rm -rf "$base"
        mkdir -p "$base"
        for ((seed = 1; seed <= FRAMES; seed++)); do
            # shellcheck disable=SC2046 # the kind's options are words
            "$SIM" --seed "$seed" --band "$band" --size "$SIZE" --stars "$STARS" \
                --psf-radial "$radial" --psf-structure "${STRUCTURE:-0}" \
                $(psf_file_options "$kind") --name "F$seed" \
                "$base/frames" >/dev/null
            echo "frames/F${seed}_bcd.fits" >>"$base/list"
        done
        # One template for every frame: the frame and its star list are filled in by
        # the batch, the PSF and colour-correction images lie beside the frames.
        sed -e '15s|.*|frames/{stem}_2mass.tbl|' -e '19s|.*|frames/|' -e '20s|.*|frames/|' \
            "$base/frames/F1.param" >"$base/template.param"
        (cd "$base" && "$BATCH" template.param --list list --out faithful \
            --jobs "${JOBS:-2}" >faithful.txt 2>&1) || true
        (cd "$base" && "$BATCH" template.param --list list --out calibrated \
            --jobs "${JOBS:-2}" --psf-calibration >calibrated.txt 2>&1) || true
        ncal=$(sed -n 's/^PSF calibration psfcal_.*: \([0-9]*\) calibration stars from.*/\1/p' \
            "$base/calibrated.txt" | head -1)
        sed -n "s/^PSF calibration psfcal_.*: not made/$kind band $band radial $radial: not made/p" \
            "$base/calibrated.txt" >>"$WORK/notes.txt"
        for ((seed = 1; seed <= FRAMES; seed++)); do
            for mode in faithful calibrated; do
                psf_errors "$base/frames/F${seed}_truth.tbl" \
                    "$base/$mode/F$seed/F${seed}_bcd.phot.tbl" |
                    sed "s/^/$band $radial $seed $(psf_mode $mode "$kind") ${ncal:-0} /" \
                        >>"$WORK/stars.txt"
            done
        done
    done
done
done

psf_error_summary <"$WORK/stars.txt"
cat "$WORK/notes.txt"
