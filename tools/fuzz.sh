#!/usr/bin/env bash
# Builds the whole-conversion fuzzer with clang (build-fuzz) and runs it.
#   tools/fuzz.sh --brief             about 60 s on the seeds, one process
#   tools/fuzz.sh [JOBS] [SECONDS]    JOBS parallel processes (default: nproc)
#                                     for SECONDS of wall time (default: 300)
# The corpus grows in build-fuzz/corpus; crash, timeout and out-of-memory
# reproducers land in build-fuzz/findings. FUZZ_FLAGS adds libFuzzer options
# to the long run (e.g. FUZZ_FLAGS="-use_value_profile=1 -max_len=8192").
set -euo pipefail
cd "$(dirname "$0")/.."

brief=0
if [ "${1:-}" = "--brief" ]; then brief=1; shift; fi
jobs=${1:-$(nproc)}
seconds=${2:-300}

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is not installed; skipping the fuzzer."
  exit 0
fi

dir=build-fuzz
echo "== build $dir (fuzzer)"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DUNFRAG_FUZZ=ON -DUNFRAG_TESTS=OFF >/dev/null
cmake --build "$dir" --target flatten_fuzzer make_fuzz_seeds

seeds="$dir/seeds"
corpus="$dir/corpus"
findings="$dir/findings"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus" "$findings"
cp tests/fixtures/*.mp4 tests/fixtures/*.f4v "$seeds"/ 2>/dev/null || true
"$dir/bin/make_fuzz_seeds" "$seeds"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# stdout carries the engine's own assertion reports; stderr keeps the fuzzer's.
common=(-rss_limit_mb=2048 -timeout=10 -max_len=1048576 -close_fd_mask=1 -artifact_prefix="$findings/")
fuzzer="$dir/bin/flatten_fuzzer"

if [ $brief -eq 1 ]; then
  echo "== fuzz 60 s on the seeds"
  # A scratch corpus keeps the brief run repeatable from the seeds alone.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  "$fuzzer" "${common[@]}" -max_total_time=60 -print_final_stats=1 "$scratch" "$seeds"
  echo "fuzz: clean"
  exit 0
fi

echo "== fuzz $jobs workers for $seconds s (logs in $dir/logs)"
mkdir -p "$dir/logs"
corpus=$(realpath "$corpus"); seeds=$(realpath "$seeds"); fuzzer=$(realpath "$fuzzer")
common[4]=-artifact_prefix="$(realpath "$findings")/"
cd "$dir/logs"
# Fork mode keeps going after a finding, so one run collects them all.
"$fuzzer" "${common[@]}" -max_total_time="$seconds" -fork="$jobs" \
  -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 ${FUZZ_FLAGS:-} "$corpus" "$seeds" 2>&1 | tee fuzz.log | grep -v '^#' || true
findings=$(realpath "../findings")
echo "findings: $(ls "$findings" | wc -l) in $findings"
