#!/usr/bin/env bash
# Installs the dependencies, configures and builds everything (programs, tests,
# benchmarks), or the targets named in KAVO_BUILD_TARGETS. Sourced by test.sh
# and run.sh, which use BUILD_DIR and JOBS after it.
#   BUILD_DIR   build folder (default: build)
#   KAVO_JOBS   parallel build jobs (default: nproc)
#   KAVO_BUILD_TARGETS  targets to build (default: all; run.sh builds the
#               program and its plug-ins only: kavo_programs)
#   KAVO_DEBUG_INFO  full or lines (default: lines when CI is set, else full;
#               see cmake/KavoOptions.cmake)
#   KAVO_TEST_DEBUG_INFO  none, or empty for KAVO_DEBUG_INFO's, for test and
#               benchmark sources (default: none when CI is set, else empty;
#               see cmake/KavoTargets.cmake)
#   KAVO_BENCH_OPTIMIZATION  optimisation option of benchmark sources, or
#               empty for the build type's (default: -O0 when CI is set, which
#               compiles but never runs them, else empty)
#   KAVO_BENCH_CHECK_ONLY  1 checks that the benchmarks' sources compile
#               (-fsyntax-only) without generating code or linking the
#               programs, 0 builds the programs (default: 1 when CI is set,
#               which never runs them, and KAVO_BENCH_OPTIMIZATION is not:
#               a build that names the benchmarks' level, even empty, builds
#               them to run; else 0; see cmake/KavoTargets.cmake)
#   KAVO_LIB_OPTIMIZATION  optimisation option of the libraries and programs,
#               or empty for the build type's (default: -Og when CI is set,
#               whose build is tested and never shipped, else empty; see
#               cmake/KavoOptions.cmake)
#   KAVO_TEST_SUPPORT_OPTIMIZATION  optimisation option of the tests' own
#               static libraries, or empty for the libraries' (default: -O1
#               when CI is set, else empty; see cmake/KavoTargets.cmake)
#   KAVO_BENCHMARKS  0 leaves the benchmarks out of the build (default: 1)
#   KAVO_TESTS_RUN_SANITIZED  test programs left out of this build, which the
#               sanitizer pass after it builds and runs (a ;-list; test.sh
#               sets it; default: none)
#   KAVO_FUZZ_SEED_RUNS  0 leaves the seed driver's fuzz targets out of the
#               build and its tests, 1 builds and runs them (default: the
#               folder's choice, 1 in a new one; test.sh uses 0 when its
#               sanitizer pass builds and runs them)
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
DEBUG_INFO=${KAVO_DEBUG_INFO:-full}
TEST_DEBUG_INFO=${KAVO_TEST_DEBUG_INFO:-}
BENCH_OPTIMIZATION=${KAVO_BENCH_OPTIMIZATION:-}
BENCH_CHECK_ONLY=${KAVO_BENCH_CHECK_ONLY:-0}
LIB_OPTIMIZATION=${KAVO_LIB_OPTIMIZATION:-}
TEST_SUPPORT_OPTIMIZATION=${KAVO_TEST_SUPPORT_OPTIMIZATION:-}
if [ -n "${CI:-}" ] && [ "${CI:-}" != "false" ]; then
    if [ -z "${KAVO_DEBUG_INFO:-}" ]; then
        DEBUG_INFO=lines
    fi
    if [ -z "${KAVO_TEST_DEBUG_INFO+set}" ]; then
        TEST_DEBUG_INFO=none
    fi
    if [ -z "${KAVO_BENCH_OPTIMIZATION+set}" ]; then
        BENCH_OPTIMIZATION=-O0
        if [ -z "${KAVO_BENCH_CHECK_ONLY:-}" ]; then
            BENCH_CHECK_ONLY=1
        fi
    fi
    if [ -z "${KAVO_LIB_OPTIMIZATION+set}" ]; then
        LIB_OPTIMIZATION=-Og
    fi
    if [ -z "${KAVO_TEST_SUPPORT_OPTIMIZATION+set}" ]; then
        TEST_SUPPORT_OPTIMIZATION=-O1
    fi
fi
BENCH_CHECK=OFF
if [ "$BENCH_CHECK_ONLY" = "1" ]; then
    BENCH_CHECK=ON
fi
BENCHMARKS=ON
if [ "${KAVO_BENCHMARKS:-1}" = "0" ]; then
    BENCHMARKS=OFF
fi
# Passed only when set, so a build that does not say (run.sh's) keeps the
# folder's choice.
FUZZ_SEED_RUNS=()
if [ -n "${KAVO_FUZZ_SEED_RUNS:-}" ]; then
    FUZZ_SEED_RUNS=(-DKAVO_FUZZ_SEED_RUNS=ON)
    if [ "$KAVO_FUZZ_SEED_RUNS" = "0" ]; then
        FUZZ_SEED_RUNS=(-DKAVO_FUZZ_SEED_RUNS=OFF)
    fi
fi
# CMake's file API describes the targets to scripts/check-includes.py.
mkdir -p "$BUILD_DIR/.cmake/api/v1/query"
touch "$BUILD_DIR/.cmake/api/v1/query/codemodel-v2"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKAVO_DEBUG_INFO="$DEBUG_INFO" \
    -DKAVO_TEST_DEBUG_INFO="$TEST_DEBUG_INFO" -DKAVO_BENCH_OPTIMIZATION="$BENCH_OPTIMIZATION" \
    -DKAVO_LIB_OPTIMIZATION="$LIB_OPTIMIZATION" -DKAVO_TEST_SUPPORT_OPTIMIZATION="$TEST_SUPPORT_OPTIMIZATION" \
    -DKAVO_BENCH_CHECK_ONLY="$BENCH_CHECK" -DKAVO_BENCHMARKS="$BENCHMARKS" -DKAVO_TESTS_RUN_SANITIZED="${KAVO_TESTS_RUN_SANITIZED:-}" "${FUZZ_SEED_RUNS[@]}"
phase build "$JOBS"
# Word splitting of KAVO_BUILD_TARGETS is meant: one target per word.
# shellcheck disable=SC2086
cmake --build "$BUILD_DIR" -j "$JOBS" ${KAVO_BUILD_TARGETS:+--target $KAVO_BUILD_TARGETS}
phase_end
