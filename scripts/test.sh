#!/usr/bin/env bash
# Installs the dependencies, configures, builds (tests and benchmarks included)
# and runs every test; then the sanitizer pass: one clang build with ASan,
# UBSan and libFuzzer instrumentation of the core, settings and network tests
# and every fuzz target, which runs those tests and fuzzes each target for a
# bounded time. Exits non-zero on any failure.
#   BUILD_DIR        build folder (default: build)
#   KAVO_JOBS        parallel build and test jobs (default: nproc)
#   KAVO_SANITIZE    0 skips the sanitizer pass (default: 1)
#   KAVO_BENCHMARKS  0 builds no benchmarks (default: 1; no test runs them)
#   KAVO_FUZZ_SECONDS  time each fuzz target runs in the sanitizer pass (default: 10; 3 when CI is set)
#   KAVO_FUZZ_OPTIMIZATION  optimisation of the sanitizer build (default: -O0)
set -euo pipefail
cd "$(dirname "$0")/.."

# Each phase's wall and CPU time is printed at the end (scripts/phase-times.sh).
source scripts/phase-times.sh
trap phase_summary EXIT
# Under the test command a test that lacks root, a tool or a display fails by
# name instead of skipping (tests/support/requirement.h).
export KAVO_TEST_COMMAND=1
# Everything: programs, tests, benchmarks and fuzz targets. The fuzz targets
# are built and run once: in the sanitizer pass when it runs (each over its
# seeds, then fuzzing), else here over their seeds.
# The test programs the sanitizer pass runs are built and run there only
# (but for those the ordinary build keeps, scripts/sanitized-tests.sh).
KAVO_BUILD_TARGETS=
KAVO_TESTS_RUN_SANITIZED=
if [ "${KAVO_SANITIZE:-1}" != "0" ]; then
    KAVO_FUZZ_SEED_RUNS=0
    source scripts/sanitized-tests.sh
    for t in "${san_tests[@]}"; do
        case " ${san_tests_kept[*]} " in
        *" $t "*) ;;
        *) KAVO_TESTS_RUN_SANITIZED+="${KAVO_TESTS_RUN_SANITIZED:+;}$t" ;;
        esac
    done
fi
source scripts/build.sh

# No source includes a header of a project library its target does not link.
phase include-check
python3 scripts/check-includes.py "$BUILD_DIR"

# Tests of windows (label "display") get an X display; the rest run without one.
phase tests "$JOBS"
bash scripts/with-display.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

if [ "${KAVO_SANITIZE:-1}" = "0" ]; then
    exit 0
fi

source scripts/sanitizer-pass.sh
