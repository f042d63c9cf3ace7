#!/usr/bin/env bash
# Runs the GL, camera and window test suites many times in a row at several
# parallel job counts, registered as scripts/test.sh runs them (a program as
# one CTest test, or a process per case for programs marked EACH_CASE), to
# show that they do not fail at random. Every run gets its own X display
# for the window tests, as a test command would (scripts/with-display.sh).
# Exits non-zero when any run failed; the output of failed tests is kept.
#   scripts/repeat-gl-tests.sh                     20 runs at 2 jobs, then 20 at 8
#   KAVO_REPEAT=5 KAVO_REPEAT_JOBS="3" scripts/repeat-gl-tests.sh
#   BUILD_DIR          configured build folder (default: build)
#   KAVO_REPEAT        runs per job count (default: 20)
#   KAVO_REPEAT_JOBS   parallel test jobs, one pass of runs each (default: "2 8")
#   KAVO_REPEAT_CPUS   CPUs to pin the runs to, e.g. 0,1 for a 2-core machine (default: all)
#   KAVO_JOBS          parallel build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build}
RUNS=${KAVO_REPEAT:-20}
JOBS_LIST=${KAVO_REPEAT_JOBS:-"2 8"}
suites=(graphics_tests graphics_window_test window_tests camera_test im_draw_tests)

if [ ! -f "$BUILD_DIR/CMakeCache.txt" ]; then
    echo "repeat: $BUILD_DIR is not configured (run scripts/build.sh first)" >&2
    exit 2
fi
cmake --build "$BUILD_DIR" -j "${KAVO_JOBS:-$(nproc)}" --target "${suites[@]}"

# The suites' CTest tests: the programs themselves, or, for a program with a
# process per case, every case as "Suite.Case" (a parameterised case is
# matched by its name before "/", since CTest names it after the parameter's
# value).
names=("${suites[@]}")
for suite in "${suites[@]}"; do
    exe=$(find "$BUILD_DIR" -type f -name "$suite" -perm -u+x | head -n 1)
    if [ -z "$exe" ]; then
        echo "repeat: $suite was not built" >&2
        exit 2
    fi
    while IFS= read -r line; do
        case "$line" in
        "  "*)
            case_name=$(echo "${line%%#*}" | tr -d ' ')
            names+=("$prefix${case_name%%/*}")
            ;;
        *) prefix=$(echo "${line%%#*}" | tr -d ' ') ;;
        esac
    done < <(env -u DISPLAY "$exe" --gtest_list_tests)
done
mapfile -t names < <(printf '%s\n' "${names[@]}" | sort -u)
regex="^($(IFS='|'; echo "${names[*]}"))(/.*)?\$"
count=$(ctest --test-dir "$BUILD_DIR" -N -R "$regex" | sed -n 's/^Total Tests: //p')
echo "repeat: $count tests of ${suites[*]}"

pin=()
if [ -n "${KAVO_REPEAT_CPUS:-}" ]; then
    pin=(taskset -c "$KAVO_REPEAT_CPUS")
fi

logs=$(mktemp -d -t kavo-repeat.XXXXXX)
failed=0
for jobs in $JOBS_LIST; do
    passed=0
    for run in $(seq 1 "$RUNS"); do
        log="$logs/jobs$jobs-run$run.log"
        start=$(date +%s)
        if "${pin[@]}" bash scripts/with-display.sh \
            ctest --test-dir "$BUILD_DIR" -R "$regex" -j "$jobs" --output-on-failure >"$log" 2>&1; then
            passed=$((passed + 1))
            echo "repeat: jobs $jobs run $run/$RUNS passed in $(($(date +%s) - start)) s"
        else
            failed=1
            echo "repeat: jobs $jobs run $run/$RUNS FAILED in $(($(date +%s) - start)) s (output: $log)"
            grep -E "^\s+[0-9]+ - " "$log" || true
        fi
    done
    echo "repeat: jobs $jobs: $passed of $RUNS runs passed${pin:+ (CPUs ${KAVO_REPEAT_CPUS:-})}"
done
if [ "$failed" -eq 0 ]; then
    rm -r "$logs"
fi
exit "$failed"
