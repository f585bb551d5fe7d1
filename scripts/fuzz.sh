#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer, replays every input of their corpora in
# fuzz/corpus/ (the regression cases among them), then fuzzes each harness
# for a fixed time (seconds, default 30) from a fixed seed.  New inputs go to
# a scratch directory, so the repository's corpus is only read; a finding
# is written to build/fuzz/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
build=build/fuzz

CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
for target in zavok samplers; do
  scratch=$(mktemp -d)
  echo "fuzzing $target for ${seconds}s"
  set +e
  "$build/fuzz_$target" -seed=1 -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$build/$target-" "$scratch" "fuzz/corpus/$target" \
    > "$build/$target.log" 2>&1
  status=$?
  set -e
  grep -E '^(#[0-9]+ +(INITED|DONE)|stat::number_of_executed_units|SUMMARY|zavok:)' \
    "$build/$target.log" || true
  rm -rf "$scratch"
  if [ "$status" -ne 0 ]; then
    tail -n 60 "$build/$target.log" >&2
    echo "fuzz_$target: finding, see $build/$target-* and $build/$target.log" >&2
    exit 1
  fi
done
echo "fuzzing: no finding"
