#!/usr/bin/env bash
# The PSF calibration's effect on the repaired stars' fluxes: per IRAC channel, frames
# drawn with the stars' real split of light between core and wings (--psf-radial 1)
# and with the PSF file's own (--psf-radial 0), each repaired twice, faithfully and
# with --psf-calibration. For every repaired star the photometry table's rectified
# flux ("rectify", the repaired cut-out in the run's aperture) is compared with the
# truth table's flux in the same aperture (ap_mjy) of the saturated star it matches.
#
#   bench/psf_calibration.sh [SEEDS [STARS [SIZE]]]     (defaults 4, 400, 256)
#
# Prints one line per repaired star (OUT/stars.txt) and a summary per channel, mismatch
# and mode: stars repaired, median and worst |error|, median signed error, and the
# calibration stars used (the mean over the frames). Needs the two programs built in
# BUILD_DIR (default build/). WORK (default a temporary directory) keeps the frames;
# BANDS (default "1 2 3 4") and RADIALS (default "0 1") choose the channels and the
# mismatch amounts; PSF_FILES (default "whole") the kinds of PSF file the repair is
# given (whole, box30, box20, peak, shift2, over4: see psf_file_options), each a mode of its
# own in the summary ("calibrated@box30"); STRUCTURE (default 0) the stars'
# --psf-structure (1: cores and lumps as real stars show them).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
SEEDS="${1:-4}"
STARS="${2:-400}"
SIZE="${3:-256}"
REPAIR="$BUILD_DIR/pixelsalvager"
SIM="$BUILD_DIR/pixelsalvager-sim"
# psf_errors, psf_error_summary and the set-up below.
source "$ROOT/bench/psf_errors.sh"
require_programs "$REPAIR" "$SIM"
bench_work pixelsalvager-psfcal

: >"$WORK/stars.txt"
: >"$WORK/notes.txt"
for kind in ${PSF_FILES:-whole}; do
for band in ${BANDS:-1 2 3 4}; do
    for radial in ${RADIALS:-0 1}; do
        for ((seed = 1; seed <= SEEDS; seed++)); do
            base="$WORK/${kind}_b${band}_r${radial}_s${seed}"
            rm -rf "$base"
            # shellcheck disable=SC2046 # the kind's options are words
            "$SIM" --seed "$seed" --band "$band" --size "$SIZE" --stars "$STARS" \
                --psf-radial "$radial" --psf-structure "${STRUCTURE:-0}" \
                $(psf_file_options "$kind") "$base/faithful" >/dev/null
            cp -r "$base/faithful" "$base/calibrated"
            (cd "$base/faithful" && "$REPAIR" SIM_0000.param >console.txt 2>&1) || true
            (cd "$base/calibrated" && "$REPAIR" SIM_0000.param --psf-calibration \
                >console.txt 2>&1) || true
            ncal=$(sed -n 's/^PSF calibration: \([0-9]*\) calibration star.*/\1/p' \
                "$base/calibrated/console.txt" | head -1)
            for mode in faithful calibrated; do
                psf_errors "$base/$mode/SIM_0000_truth.tbl" "$base/$mode/SIM_0000_bcd.phot.tbl" |
                    sed "s/^/$band $radial $seed $(psf_mode $mode "$kind") ${ncal:-0} /" \
                        >>"$WORK/stars.txt"
            done
            # A refused curve says why.
            sed -n "s/^PSF calibration refused (\(.*\)): .*/$kind band $band radial $radial seed $seed: refused (\1)/p" \
                "$base/calibrated/console.txt" >>"$WORK/notes.txt"
        done
    done
done
done

psf_error_summary <"$WORK/stars.txt"
cat "$WORK/notes.txt"
