#!/usr/bin/env bash
# Fails every call that puts an output of a forced 4-chunk split over an
# earlier set in place, or takes one back, one after another (strace), on a
# file system that exchanges names and on one that cannot, alone and with
# every removal after it failing too; each run must leave the earlier set or
# the new one and name every other file it leaves. The suite tries a few of
# these cases on every run; this runs them all.
# Usage: tools/placement_faults.sh [build directory, default build]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
cmake --build "$build" --target unfrag engine_damaged_tests
UNFRAG_FAULT_SWEEP=1 "$build/tests/engine_damaged_tests" \
  --gtest_filter='PlacementFallbacks.EveryFailedMoveCallLeavesOneSetAndNamesTheRest'
