#!/usr/bin/env bash
# Builds the library and runs the test suite three times: an optimised build,
# a build with AddressSanitizer and UndefinedBehaviorSanitizer, and a build
# with ThreadSanitizer (parallel chains among the tests); between them,
# valgrind memcheck on a short run of every branch and a short fixed-time run
# of the fuzz harnesses on their corpora.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc)

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$jobs"
ctest --test-dir build/release -j"$jobs" --output-on-failure

cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVOK_SANITIZE=address,undefined \
      -DZAVOK_BUILD_BENCH=OFF -DZAVOK_BUILD_EXAMPLES=OFF
cmake --build build/asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan -j"$jobs" --output-on-failure

scripts/memcheck.sh build/release
scripts/fuzz.sh 30

# ThreadSanitizer: the whole suite but the one test that measures time.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZAVOK_SANITIZE=thread \
      -DZAVOK_BUILD_BENCH=OFF -DZAVOK_BUILD_EXAMPLES=OFF
cmake --build build/tsan -j"$jobs"
TSAN_OPTIONS=halt_on_error=1 \
  ctest --test-dir build/tsan -j"$jobs" --output-on-failure -E '^Hpd\.LongChainSortsQuickly$'

