#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs the whole test
# suite three times: on the release build, on a build with AddressSanitizer
# and UndefinedBehaviorSanitizer, and on a build of the portable code alone
# (the SSE2 fast paths left out, so the plain paths beside them stay exact);
# then the threaded tests (those whose names hold "Thread") on a build with
# ThreadSanitizer; then a minute of fuzzing the parameter document's text
# loader.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/build.sh
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -DCMAKE_BUILD_TYPE=Release -DMORV_SANITIZE=ON -DMORV_BENCH=OFF
cmake --build build-sanitize -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

cmake -S . -B build-portable -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS=-U__SSE2__ -DMORV_BENCH=OFF
cmake --build build-portable -j"$jobs"
ctest --test-dir build-portable --output-on-failure -j"$jobs"

cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Release -DMORV_TSAN=ON -DMORV_BENCH=OFF
cmake --build build-tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
    ctest --test-dir build-tsan --output-on-failure -j"$jobs" -R Thread

bash tests/fuzz/run.sh
