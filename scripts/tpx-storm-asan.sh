#!/usr/bin/env bash
# Runs the control link's storm through the whole program built with GCC's
# AddressSanitizer (streamer, player, plug-in host and tpx.so, every target
# instrumented) in a folder of its own: the tpx program tests (records
# streamed to the fake control unit while the player's render thread is held
# up, a stranger forging records, then 300 connect/close cycles on the client
# port and on the control unit's port, a control unit connecting after them)
# KAVO_REPEAT times. The first report of a bad access or a heap corruption
# ends the program that made it; the reports (one file per process, under
# $BUILD_DIR/asan-reports/) and the test's output of a failed run are kept. Not part of scripts/test.sh: the sanitized build of the
# whole program costs far more than the test suite allows.
#   scripts/tpx-storm-asan.sh               10 runs in build-asan
#   KAVO_REPEAT=30 scripts/tpx-storm-asan.sh
#   BUILD_DIR   sanitized build folder (default: build-asan; configured here when new)
#   KAVO_REPEAT runs (default: 10)
#   KAVO_JOBS   parallel build jobs (default: nproc)
#   KAVO_STORM_FILTER  the gtest cases to run (default: every tpx program case)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-asan}
RUNS=${KAVO_REPEAT:-10}
FILTER=${KAVO_STORM_FILTER:-TpxProgram.*}

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    # One form of asio's aligned allocation in every unit (units apart may
    # pair aligned_alloc with operator delete: one allocator on glibc, a
    # mismatch to the sanitizer).
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DKAVO_SANITIZE="address" -DCMAKE_CXX_FLAGS="-DASIO_DISABLE_STD_ALIGNED_ALLOC"
fi
cmake --build "$BUILD_DIR" -j "${KAVO_JOBS:-$(nproc)}" --target kavo_zirodava tpx probe_plugin kavo_zirodava_tpx_tests

exe=$(find "$BUILD_DIR/tests/kavo_zirodava" -type f -name kavo_zirodava_tpx_tests -perm -u+x | head -n 1)
# The programs the test starts inherit these: the first report ends the
# process that made it and goes to a file of its own.
reports="$PWD/$BUILD_DIR/asan-reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=0:halt_on_error=1:log_path=$reports/report"
failed=0
for run in $(seq 1 "$RUNS"); do
    log="$BUILD_DIR/tpx-storm-$run.log"
    before=$(find "$reports" -type f | wc -l)
    status=0
    bash scripts/with-display.sh "$exe" --gtest_filter="$FILTER" >"$log" 2>&1 || status=$?
    after=$(find "$reports" -type f | wc -l)
    if [ "$status" -eq 0 ] && [ "$after" -eq "$before" ]; then
        echo "storm run $run of $RUNS: passed"
        rm -f "$log"
    else
        echo "storm run $run of $RUNS: FAILED (status $status, $((after - before)) sanitizer reports; output in $log)"
        grep -m 5 -E "malloc\(\)|Failure" "$log" || true
        find "$reports" -type f -newer "$BUILD_DIR/CMakeCache.txt" -exec grep -m 3 -H "ERROR: AddressSanitizer" {} + || true
        failed=$((failed + 1))
    fi
done
echo "tpx storms under AddressSanitizer: $failed of $RUNS runs failed"
[ "$failed" -eq 0 ]
