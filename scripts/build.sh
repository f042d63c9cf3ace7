#!/usr/bin/env bash
# Installs the dependencies, configures and builds everything (programs, tests,
# benchmarks). Sourced by test.sh and run.sh, which use BUILD_DIR and JOBS after it.
#   BUILD_DIR   build folder (default: build)
#   KAVO_JOBS   parallel build jobs (default: nproc)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

source scripts/phase-times.sh

phase install
bash scripts/install-deps.sh

BUILD_DIR=${BUILD_DIR:-build}
JOBS=${KAVO_JOBS:-$(nproc)}
# Paths relative to the checkout, so a fresh clone elsewhere reuses the cache.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true

phase configure
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
phase build
cmake --build "$BUILD_DIR" -j "$JOBS"
phase_end
