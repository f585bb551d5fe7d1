#!/usr/bin/env bash
# Builds the library and runs the test suite twice: an optimised build, and a
# build with AddressSanitizer and UndefinedBehaviorSanitizer.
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
