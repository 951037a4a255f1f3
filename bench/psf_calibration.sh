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
# mismatch amounts.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
SEEDS="${1:-4}"
STARS="${2:-400}"
SIZE="${3:-256}"
REPAIR="$BUILD_DIR/pixelsalvager"
SIM="$BUILD_DIR/pixelsalvager-sim"
for program in "$REPAIR" "$SIM"; do
    [ -x "$program" ] || { echo "missing $program" >&2; exit 1; }
done
if [ -n "${WORK:-}" ]; then
    mkdir -p "$WORK"
else
    WORK="$(mktemp -d "${TMPDIR:-/tmp}/pixelsalvager-psfcal.XXXXXX")"
    trap 'rm -rf "$WORK"' EXIT
fi

# errors DIR: "x y truth rectify error" for each star of DIR's photometry table,
# matched to the nearest saturated truth star within 2 pixels.
errors() {
    local dir="$1"
    [ -f "$dir/SIM_0000_bcd.phot.tbl" ] || return 0
    awk '
        FNR == 1 { file++ }
        file == 1 && /^\|/ && !named {
            n = split($0, h, "|")
            for (k = 2; k < n; k++) { name = h[k]; gsub(/ /, "", name); col[name] = k - 1 }
            named = 1; next
        }
        file == 1 && /^[\\|]/ { next }
        file == 1 && NF > 0 && $(col["saturated"]) == 1 {
            ns++; tx[ns] = $(col["x"]); ty[ns] = $(col["y"]); tf[ns] = $(col["ap_mjy"]); next
        }
        file == 2 && !/^[\\|]/ && NF > 0 {
            x = substr($0, 1, 8) + 0; y = substr($0, 9, 8) + 0; f = substr($0, 120, 10) + 0
            best = 0; bd = 2
            for (s = 1; s <= ns; s++) {
                d = sqrt((tx[s] - x) ^ 2 + (ty[s] - y) ^ 2)
                if (d < bd) { bd = d; best = s }
            }
            if (best) printf "%.2f %.2f %.4g %.4g %.4f\n", x, y, tf[best], f, f / tf[best] - 1
        }' "$dir/SIM_0000_truth.tbl" "$dir/SIM_0000_bcd.phot.tbl"
}

: >"$WORK/stars.txt"
for band in ${BANDS:-1 2 3 4}; do
    for radial in ${RADIALS:-0 1}; do
        for ((seed = 1; seed <= SEEDS; seed++)); do
            base="$WORK/b${band}_r${radial}_s${seed}"
            rm -rf "$base"
            "$SIM" --seed "$seed" --band "$band" --size "$SIZE" --stars "$STARS" \
                --psf-radial "$radial" "$base/faithful" >/dev/null
            cp -r "$base/faithful" "$base/calibrated"
            (cd "$base/faithful" && "$REPAIR" SIM_0000.param >console.txt 2>&1) || true
            (cd "$base/calibrated" && "$REPAIR" SIM_0000.param --psf-calibration \
                >console.txt 2>&1) || true
            ncal=$(sed -n 's/^PSF calibration: \([0-9]*\) calibration star.*/\1/p' \
                "$base/calibrated/console.txt" | head -1)
            for mode in faithful calibrated; do
                errors "$base/$mode" | sed "s/^/$band $radial $seed $mode ${ncal:-0} /" \
                    >>"$WORK/stars.txt"
            done
        done
    done
done

echo "band radial mode         stars  median|err|  worst|err|  median_err  cal_stars"
sort -k1,1n -k2,2n -k4,4 "$WORK/stars.txt" | awk '
    function sort(v, k,   i, j, t) {
        for (i = 2; i <= k; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
    }
    function flush() {
        if (!n) return
        sort(a, n); sort(s, n)
        med = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        meds = n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
        printf "%4d %6d %-11s %6d %11.1f%% %10.1f%% %10.1f%% %10.1f\n", b, r, m, n,
            100 * med, 100 * a[n], 100 * meds, cal / n
        n = 0; cal = 0; split("", a); split("", s)
    }
    { key = $1 " " $2 " " $4
      if (key != last) { flush(); last = key; b = $1; r = $2; m = $4 }
      n++; e = $10; s[n] = e; a[n] = e < 0 ? -e : e; cal += $5 }
    END { flush() }'
