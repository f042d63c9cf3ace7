#!/usr/bin/env bash
# Installs the dependencies, configures, builds (tests and benchmarks included)
# and runs every test. Exits non-zero on any failure.
#   BUILD_DIR   build folder (default: build)
#   KAVO_JOBS   parallel build and test jobs (default: nproc)
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${KAVO_JOBS:-$(nproc)}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true

cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$BUILD_DIR" -j "$JOBS"

# GL tests need a display: use the one we have, or a virtual one.
run_ctest() {
    ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" "$@"
}
if [ -n "${DISPLAY:-}" ]; then
    run_ctest
else
    export -f run_ctest
    export BUILD_DIR JOBS
    xvfb-run -a -s "-screen 0 1920x1080x24" bash -c run_ctest
fi
