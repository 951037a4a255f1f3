# Shared by bench/psf_calibration.sh and bench/psf_calibration_pool.sh (sourced, not run):
# matching repaired stars to the simulator's truth, and the summary of their errors.

# require_programs PROGRAM...: each must be an executable (built in BUILD_DIR).
require_programs() {
    local program
    for program in "$@"; do
        [ -x "$program" ] || { echo "missing $program" >&2; exit 1; }
    done
}

# bench_work NAME: WORK as given (created when missing), or a new temporary folder
# named after NAME that is removed when the bench ends.
bench_work() {
    if [ -n "${WORK:-}" ]; then
        mkdir -p "$WORK"
    else
        WORK="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
        trap 'rm -rf "$WORK"' EXIT
    fi
}

# psf_file_options KIND: the simulator's options that give the repair a PSF file of
# KIND, as users have them: "whole" (the simulator's own, light out to 64 pixels),
# "box30" / "box20" (cut to a 30" or 20" square, no light beyond), "peak" (normalised
# to a peak of 1), "shift2" (its light 2 PSF pixels off the centre its header states),
# "over4" (sampled 4 PSF pixels per image pixel instead of 5, as some published files
# are; the parameter file says so).
psf_file_options() {
    case "$1" in
        whole) ;;
        box30) echo "--psf-file-box 30" ;;
        box20) echo "--psf-file-box 20" ;;
        peak) echo "--psf-file-peak" ;;
        shift2) echo "--psf-file-shift 2" ;;
        over4) echo "--psf-file-oversampling 4" ;;
        *) echo "unknown PSF file kind '$1' (whole, box30, box20, peak, shift2, over4)" >&2; exit 1 ;;
    esac
}

# psf_mode MODE KIND: the summary's mode column: MODE alone for the whole file,
# MODE@KIND otherwise.
psf_mode() {
    if [ "$2" = whole ]; then echo "$1"; else echo "$1@$2"; fi
}

# psf_errors TRUTH PHOT: "x y truth rectify error" for each star of the photometry
# table PHOT, matched to the nearest saturated star of the truth table TRUTH within 2
# pixels; error is the rectified flux over the truth's flux in the same aperture, - 1.
psf_errors() {
    local truth="$1" phot="$2"
    [ -f "$phot" ] || return 0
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
        }' "$truth" "$phot"
}

# psf_error_summary < STARS: STARS holds one line per star, "band radial run mode
# cal_stars x y truth rectify error"; prints per band, radial and mode the stars, the
# median and worst |error|, the median signed error and the mean calibration stars.
psf_error_summary() {
    echo "band radial mode               stars  median|err|  worst|err|  median_err  cal_stars"
    sort -k1,1n -k2,2n -k4,4 | awk '
        function sort(v, k,   i, j, t) {
            for (i = 2; i <= k; i++) { t = v[i]; for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]; v[j + 1] = t }
        }
        function flush() {
            if (!n) return
            sort(a, n); sort(s, n)
            med = n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
            meds = n % 2 ? s[(n + 1) / 2] : (s[n / 2] + s[n / 2 + 1]) / 2
            printf "%4d %6d %-17s %6d %11.1f%% %10.1f%% %10.1f%% %10.1f\n", b, r, m, n,
                100 * med, 100 * a[n], 100 * meds, cal / n
            n = 0; cal = 0; split("", a); split("", s)
        }
        { key = $1 " " $2 " " $4
          if (key != last) { flush(); last = key; b = $1; r = $2; m = $4 }
          n++; e = $10; s[n] = e; a[n] = e < 0 ? -e : e; cal += $5 }
        END { flush() }'
}
