#!/usr/bin/env bash
# Valgrind memcheck on a short run of every branch: the whole estimations of
# the guard-zone test (dichotomous and graded items, testlets, randomized and
# missing responses, 0, 1 and 2 random coefficients, plug-in totals) and
# every exported sampler once.  Any error or leak fails the script.
# Usage: scripts/memcheck.sh [build directory, default build/release]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
valgrind --tool=memcheck --error-exitcode=1 --leak-check=full \
  --errors-for-leak-kinds=definite,indirect,possible --show-leak-kinds=definite,indirect,possible \
  --track-origins=yes --quiet \
  "$build/tests/zavok_tests" --gtest_brief=1 \
  --gtest_filter='EveryBranch/ZavokGuardZones.*:SamplerGuardZones.*:ParallelChains.*'
echo "memcheck: no error, no leak"
