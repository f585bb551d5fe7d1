#!/usr/bin/env bash
# Builds the library and runs the benchmark of whole estimations.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release
cmake --build build/release -j"$(nproc)" --target zavok_bench
build/release/bench/zavok_bench "$@"
