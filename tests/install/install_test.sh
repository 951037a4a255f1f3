#!/usr/bin/env bash
# The installation as a user gets it: cmake --install into a temporary prefix, then,
# from a folder outside the build, the installed simulator writes a frame, the
# installed pixelsalvager repairs it, the installed pixelsalvager-batch repairs it
# again (finding the installed pixelsalvager beside itself), and each installed man
# page renders with man -l, naming its program, without a warning from groff.
#
#   install_test.sh BUILD_DIR HELP2MAN
#
# HELP2MAN is the help2man the build found (empty or HELP2MAN_PROGRAM-NOTFOUND when it
# found none: then the man pages are missing and the test fails saying so).
set -euo pipefail
BUILD=$(realpath "$1")
HELP2MAN=${2:-}
PROGRAMS=(pixelsalvager pixelsalvager-batch pixelsalvager-sim)
SAME_IMAGE=$(realpath "$(dirname "$0")/../../bench/same_image.py")

fail() { echo "FAIL: $*" >&2; exit 1; }

T=$(mktemp -d /tmp/pixelsalvager-install-XXXXXX)
trap 'status=$?; if ((status == 0)); then rm -rf "$T"; else echo "--- kept in $T" >&2; fi' EXIT
PREFIX=$T/prefix
cmake --install "$BUILD" --prefix "$PREFIX" >"$T/install.log" || fail "cmake --install: $(tail -n 3 "$T/install.log")"

for program in "${PROGRAMS[@]}"; do
    [ -x "$PREFIX/bin/$program" ] || fail "$program is not installed in $PREFIX/bin"
done
[ -x "$PREFIX/share/pixelsalvager/slurm/pixelsalvager-array.sbatch" ] ||
    fail "the Slurm script is not installed (executable) in share/pixelsalvager/slurm"
[ -s "$PREFIX/share/doc/pixelsalvager/README.md" ] || fail "the README is not installed in share/doc/pixelsalvager"
# Every page the README links to is installed beside it, so its links work in the prefix.
for page in $(grep -o '(docs/[a-z-]*\.md)' "$PREFIX/share/doc/pixelsalvager/README.md" | tr -d '()'); do
    [ -s "$PREFIX/share/doc/pixelsalvager/$page" ] || fail "$page, linked from the README, is not installed"
done

# A run of the installed programs only: PATH holds the prefix and the system, not the build.
export PATH=$PREFIX/bin:/usr/bin:/bin
mkdir "$T/work"
cd "$T/work"
pixelsalvager-sim --seed 4 --size 128 --saturated 2 --name S frames >sim.out 2>&1 ||
    fail "the installed pixelsalvager-sim exited with $? ($(tail -n 2 sim.out))"
(cd frames && pixelsalvager S.param >../run.out 2>&1) ||
    fail "the installed pixelsalvager exited with $? ($(tail -n 2 run.out))"
[ -s frames/S_bcd_SatFixed.fits ] || fail "the installed pixelsalvager wrote no repaired image"
cmp -s frames/S_bcd.fits frames/S_bcd_SatFixed.fits && fail "the repaired image is the frame unchanged"
grep -q . frames/S_bcd.modpix.tbl || fail "the installed pixelsalvager wrote no modified-pixel table"

# The batch finds the pixelsalvager installed beside it; its run gives the same image.
sed -e '19s|.*|frames/|' -e '20s|.*|frames/|' -e '15s|.*|frames/S_2mass.tbl|' frames/S.param >template.param
pixelsalvager-batch template.param frames/S_bcd.fits --out out --jobs 1 >batch.out 2>&1 ||
    fail "the installed pixelsalvager-batch exited with $? ($(tail -n 3 batch.out))"
# Their HISTORY cards name the files as each run was given them; all else is the same.
"$SAME_IMAGE" frames/S_bcd_SatFixed.fits out/S/S_bcd_SatFixed.fits ||
    fail "the batch's repaired image differs from the single run's"

# The Python module, when the build made it: installed into the prefix's site-packages
# folder, it imports from there (not from the build) and repairs the frame of the
# parameter file as the installed program did.
core=$(find "$PREFIX" -path '*/pixelsalvager/_core*.so' -print -quit)
if [ -n "$core" ]; then
    (cd frames && PYTHONPATH=$(dirname "$(dirname "$core")") /usr/bin/python3 -c '
import os, sys, numpy as np, pixelsalvager
from astropy.io import fits
assert os.path.dirname(pixelsalvager.__file__).startswith(sys.argv[1]), pixelsalvager.__file__
r = pixelsalvager.repair_files("S.param")
assert np.array_equal(r.image, fits.getdata("S_bcd_SatFixed.fits")), "images differ"
' "$PREFIX" >../python.out 2>&1) || fail "the installed Python module: $(tail -n 3 python.out)"
fi

# The man pages: each renders, names its program in NAME, and draws no groff warning.
[[ -n $HELP2MAN && $HELP2MAN != *-NOTFOUND ]] || fail "help2man was not found when the build was configured: no man pages (apt-get install help2man)"
for program in "${PROGRAMS[@]}"; do
    page=$PREFIX/share/man/man1/$program.1
    [ -s "$page" ] || fail "$page is not installed"
    MANWIDTH=80 MANPAGER=cat man --warnings -l "$page" >"$T/$program.txt" 2>"$T/$program.err" ||
        fail "man -l $page exited with $?"
    [ -s "$T/$program.err" ] && fail "man -l $page warned: $(head -n 3 "$T/$program.err")"
    grep -A1 "^NAME" "$T/$program.txt" | grep -Eq "^ *$program +- " ||
        fail "the NAME section of $program.1 does not name $program"
    grep -q -e '--help' "$T/$program.txt" || fail "$program.1 does not hold the options of --help"
done
echo "installed into $PREFIX: programs run, man pages render"
