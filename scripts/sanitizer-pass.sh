#!/usr/bin/env bash
# The sanitizer pass of the test command, also runnable alone after a build
# (scripts/sanitizer-pass.sh): BUILD_DIR, KAVO_JOBS, KAVO_FUZZ_SECONDS and
# KAVO_FUZZ_OPTIMIZATION as in scripts/test.sh.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
    set -euo pipefail
    cd "$(dirname "$0")/.."
    source scripts/phase-times.sh
    trap phase_summary EXIT
    BUILD_DIR=${BUILD_DIR:-build}
    JOBS=${KAVO_JOBS:-$(nproc)}
fi

# Sanitizer pass: one clang build with -DKAVO_FUZZ=ON, where every target is
# compiled with AddressSanitizer and UndefinedBehaviorSanitizer, and all but
# the test sources with libFuzzer's coverage instrumentation. It builds the tests of the code that parses outside
# input and owns raw memory (core utilities, settings, configurator framing,
# messages and its TLS server and client, mDNS, the link layer, the tunnel,
# the P2P messages, the LLTP transport and frames, the audio datagrams) and every fuzz target (the CMake
# target kavo_fuzz_targets, so new ones join by themselves); runs those tests,
# then fuzzes each target for KAVO_FUZZ_SECONDS from its seed corpus (CTest
# label "fuzz").
SAN_DIR="$BUILD_DIR-fuzz"
# The programs it builds and runs (san_tests): scripts/sanitized-tests.sh.
source scripts/sanitized-tests.sh
# Fuzzing time per target: 10 s, 3 s when CI is set. Every target still runs
# each seed of its corpus (libFuzzer reads and runs the seeds before it looks
# at the clock) and mutates from them for that long; on CI these seconds are
# a check of every parser, and a longer search belongs in a fuzzing build
# configured by hand. The fuzzing phase costs these seconds times the targets
# in CPU time (50 targets: 500 CPU-s at 10 s).
if [ -z "${KAVO_FUZZ_SECONDS:-}" ]; then
    KAVO_FUZZ_SECONDS=10
    if [ -n "${CI:-}" ] && [ "${CI:-}" != "false" ]; then
        KAVO_FUZZ_SECONDS=3
    fi
fi
phase sanitizer-build "$JOBS"
# Compiled at -O0: half the compile time of -O1, which fuzzes three to four
# times as many inputs a second; the few seconds each target fuzzes here are a
# check of every parser over its seeds and their near neighbours, not a search.
CC=clang CXX=clang++ cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVO_FUZZ=ON \
    -DKAVO_FUZZ_SECONDS="$KAVO_FUZZ_SECONDS" -DKAVO_FUZZ_OPTIMIZATION="${KAVO_FUZZ_OPTIMIZATION:--O0}"
cmake --build "$SAN_DIR" -j "$JOBS" --target "${san_tests[@]}" kavo_fuzz_targets

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libconfig 1.5 leaks a scanner buffer on every malformed text.
export LSAN_OPTIONS=suppressions=$PWD/tests/config/fuzz/lsan.supp

phase sanitizer-tests "$JOBS"
failed=0
# The sanitized programs run side by side, each into its own log; a failing
# program's log is printed whole.
SAN_LOGS="$SAN_DIR/sanitizer-logs"
rm -rf "$SAN_LOGS" && mkdir -p "$SAN_LOGS"
run_sanitized() {
    local t=$1 exe
    exe=$(find "$SAN_DIR_ABS" -type f -name "$t" -perm -u+x | head -n 1)
    if [ -z "$exe" ]; then
        echo "sanitizer pass: $t was not built"
        return 1
    fi
    # As CTest runs a program of unit tests: no display, bounded at 900 s.
    if (cd "$(dirname "$exe")" && env -u DISPLAY timeout 900 "$exe" --gtest_brief=1) > "$SAN_LOGS/$t.log" 2>&1; then
        echo "sanitizer pass: $t passed"
        return 0
    fi
    echo "sanitizer pass: $t FAILED"
    cat "$SAN_LOGS/$t.log"
    return 1
}
export -f run_sanitized
export SAN_LOGS SAN_DIR_ABS=$(realpath "$SAN_DIR")
printf '%s\n' "${san_tests[@]}" | xargs -P "$JOBS" -I{} bash -c 'run_sanitized {}' || failed=1
phase fuzz "$JOBS"
echo "sanitizer pass: fuzzing each target for $KAVO_FUZZ_SECONDS s"
ctest --test-dir "$SAN_DIR" --output-on-failure -j "$JOBS" -L '^fuzz$' || failed=1
phase_end
if [ "$failed" -ne 0 ]; then
    echo "sanitizer pass: FAILED"
    exit 1
fi
echo "sanitizer pass: all passed"
