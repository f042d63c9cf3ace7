#!/usr/bin/env bash
# Installs the dependencies, configures, builds (tests and benchmarks included)
# and runs every test; then builds the core and network tests again with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them.
# Exits non-zero on any failure.
#   BUILD_DIR        build folder (default: build)
#   KAVO_JOBS        parallel build and test jobs (default: nproc)
#   KAVO_SANITIZE    0 skips the sanitizer pass (default: 1)
set -euo pipefail
cd "$(dirname "$0")/.."

source scripts/build.sh

# Tests of windows (label "display") get an X display; the rest run without one.
bash scripts/with-display.sh ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS"

if [ "${KAVO_SANITIZE:-1}" = "0" ]; then
    exit 0
fi

# Sanitizer pass over the code that parses outside input and owns raw memory:
# core utilities, settings, the link layer and the LLTP transport.
SAN_DIR="$BUILD_DIR-sanitize"
san_tests=(utils_tests math_tests platform_tests configurator_framing_tests config_tests
           kavo_net_link_tests net_lltp_tests)
san_fuzz=(utils_decoders_fuzz configurator_framing_fuzz config_load_fuzz kavo_net_link_receiver_fuzz
          net_lltp_packet_parser_fuzz net_lltp_reassembly_fuzz net_lltp_feedback_decoder_fuzz)
cmake -S . -B "$SAN_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVO_SANITIZE=address,undefined
cmake --build "$SAN_DIR" -j "$JOBS" --target "${san_tests[@]}" "${san_fuzz[@]}"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# libconfig 1.5 leaks a scanner buffer on every malformed text.
export LSAN_OPTIONS=suppressions=$PWD/tests/config/fuzz/lsan.supp

failed=0
for t in "${san_tests[@]}"; do
    exe=$(find "$(realpath "$SAN_DIR")" -type f -name "$t" -perm -u+x | head -n 1)
    echo "sanitizer pass: $t"
    if [ -z "$exe" ]; then
        echo "sanitizer pass: $t was not built"
        failed=1
        continue
    fi
    (cd "$(dirname "$exe")" && "$exe" --gtest_brief=1) || failed=1
done
fuzz_regex=$(printf '%s|' "${san_fuzz[@]}")
ctest --test-dir "$SAN_DIR" --output-on-failure -j "$JOBS" -R "^(${fuzz_regex%|})\$" || failed=1
if [ "$failed" -ne 0 ]; then
    echo "sanitizer pass: FAILED"
    exit 1
fi
echo "sanitizer pass: all passed"
