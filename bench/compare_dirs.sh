# Shared by compare_runs.sh and compare_calibration_runs.sh (sourced, not run):
# compare_dirs NAME STATUS_OLD STATUS_NEW compares the folders $WORK/NAME.old and
# $WORK/NAME.new, which two builds' runs left behind, file by file with cmp, prints one
# line for the set, counts it in `frames` (and in `failures` when anything differs) and
# removes both folders. An image that differs only in its closing HISTORY cards (the
# run's provenance: the program's version, the date) counts as identical, and is counted
# apart. With TIMELESS=1 a file that differs only in the run's date (the record, the
# report) or in the batch's timings counts as identical.

# A product without what differs between any two runs: the run's date and the batch's
# timings (the seconds each frame took, the wall time).
timeless() {
    sed -E -e 's/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z/DATE/g' \
        -e 's/^([^ ]+ [^ ]+ [^ ]+ [^ ]+ [^ ]+) [0-9.]+ "/\1 SECONDS "/' \
        -e 's/[0-9]+\.[0-9]+ s\b/SECONDS s/g' "$1"
}

compare_dirs() {
    local name="$1" status_old="$2" status_new="$3" base="$WORK/$1" bad=0 file count=0
    local provenance=0 why=""
    local here
    here="$(dirname "${BASH_SOURCE[0]}")"
    if [ "$status_old" != "$status_new" ]; then
        echo "$name: exit status $status_old (old) vs $status_new (new)"
        bad=1
    fi
    if ! diff <(cd "$base.old" && find . -type f | sort) <(cd "$base.new" && find . -type f | sort) >/dev/null; then
        echo "$name: the runs leave different files"
        bad=1
    fi
    while IFS= read -r file; do
        count=$((count + 1))
        if cmp -s "$base.old/$file" "$base.new/$file"; then
            continue
        elif [[ $file == *.fits ]] && why=$("$here/same_image.py" "$base.old/$file" "$base.new/$file" 2>&1); then
            provenance=$((provenance + 1))
        elif ! { [ "${TIMELESS:-0}" = 1 ] &&
            cmp -s <(timeless "$base.old/$file") <(timeless "$base.new/$file"); }; then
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
    rm -rf "$base.old" "$base.new"
}
