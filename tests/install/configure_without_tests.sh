#!/usr/bin/env bash
# The programs configure on a machine without GoogleTest or Google Benchmark (a cluster
# login node): BUILD_TESTING=OFF and PIXELSALVAGER_BENCH=OFF with both packages hidden
# from CMake configure, and the build made offers the three programs and no tests.
#
#   configure_without_tests.sh SOURCE_DIR
set -euo pipefail
SOURCE=$(realpath "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }

T=$(mktemp -d /tmp/pixelsalvager-notest-XXXXXX)
trap 'rm -rf "$T"' EXIT
cmake -S "$SOURCE" -B "$T" -DBUILD_TESTING=OFF -DPIXELSALVAGER_BENCH=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$T/configure.log" 2>&1 ||
    fail "configure without GoogleTest failed: $(tail -n 5 "$T/configure.log")"
cmake --build "$T" --target help >"$T/targets" || fail "the configured build lists no targets"
for target in pixelsalvager pixelsalvager-batch pixelsalvager-sim install; do
    grep -q -x "\.\.\. $target" "$T/targets" || fail "the build without tests has no target $target"
done
grep -q 'pixelsalvager_tests' "$T/targets" && fail "the build without tests still builds pixelsalvager_tests"
[ -f "$T/CTestTestfile.cmake" ] && grep -q add_test "$T/CTestTestfile.cmake" &&
    fail "the build without tests still registers tests"
echo "configured without GoogleTest and Google Benchmark"
