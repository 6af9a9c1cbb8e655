#!/usr/bin/env bash
# Builds the fuzzers of fuzz/ with clang (build-fuzz) and runs them: the whole
# conversion (flatten) and one harness per parser of the library (utf8, url,
# hostport, cron, config, loggerxml, recordfield) and one for the path
# functions (path).
#   tools/fuzz.sh --brief                    about 60 s of the conversion and
#                                            15 s of each library harness, on
#                                            the seeds, one process each
#   tools/fuzz.sh [JOBS] [SECONDS] [NAME...] the named fuzzers (default: all),
#                                            one after another, each with JOBS
#                                            parallel processes (default:
#                                            nproc) for SECONDS of wall time
#                                            (default: 300)
# Each fuzzer's corpus grows in build-fuzz/corpus/NAME; crash, timeout and
# out-of-memory reproducers land in build-fuzz/findings as NAME-crash-... etc.
# FUZZ_FLAGS adds libFuzzer options to the long run (e.g.
# FUZZ_FLAGS="-use_value_profile=1 -max_len=8192").
set -euo pipefail
cd "$(dirname "$0")/.."

library=(utf8 url hostport cron config loggerxml recordfield path)
all=(flatten "${library[@]}")

brief=0
if [ "${1:-}" = "--brief" ]; then brief=1; shift; fi
jobs=${1:-$(nproc)}
seconds=${2:-300}
shift $(( $# < 2 ? $# : 2 ))
names=("$@")
[ ${#names[@]} -eq 0 ] && names=("${all[@]}")
for name in "${names[@]}"; do
  if [ ! -f "fuzz/${name}_fuzzer.cpp" ]; then
    echo "fuzz: no fuzzer named $name (${all[*]})" >&2
    exit 2
  fi
done

if ! command -v clang++ >/dev/null 2>&1 || ! command -v clang >/dev/null 2>&1; then
  echo "fuzz: clang is not installed; skipping the fuzzer."
  exit 0
fi

dir=build-fuzz
echo "== build $dir (fuzzers)"
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DUNFRAG_FUZZ=ON -DUNFRAG_TESTS=OFF >/dev/null
cmake --build "$dir" --target make_fuzz_seeds $(printf '%s_fuzzer ' "${all[@]}")

seeds="$dir/seeds"
corpus="$dir/corpus"
findings="$dir/findings"
rm -rf "$seeds"
mkdir -p "$seeds/flatten" "$findings"
cp tests/fixtures/*.mp4 tests/fixtures/*.f4v "$seeds/flatten"/ 2>/dev/null || true
"$dir/bin/make_fuzz_seeds" "$seeds/flatten"
for name in "${library[@]}"; do
  cp -r "fuzz/seeds/$name" "$seeds/$name"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# stdout carries the library's own reports (an XML parse error, the engine's
# assertions); stderr keeps the fuzzer's.
common=(-rss_limit_mb=2048 -timeout=10 -close_fd_mask=1)
# A whole file for the conversion; the library's texts keep libFuzzer's
# default (the longest seed, at least 4096 bytes).
max_len() { [ "$1" = flatten ] && echo -max_len=1048576 || true; }

if [ $brief -eq 1 ]; then
  # A scratch corpus keeps the brief run repeatable from the seeds alone.
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  for name in "${all[@]}"; do
    time=15
    [ "$name" = flatten ] && time=60
    echo "== fuzz $name $time s on the seeds"
    mkdir -p "$scratch/$name"
    "$dir/bin/${name}_fuzzer" "${common[@]}" $(max_len "$name") -artifact_prefix="$findings/$name-" \
      -max_total_time=$time -print_final_stats=1 "$scratch/$name" "$seeds/$name"
  done
  echo "fuzz: clean"
  exit 0
fi

mkdir -p "$dir/logs"
seeds=$(realpath "$seeds"); corpus=$(realpath -m "$corpus"); findings=$(realpath "$findings")
cd "$dir/logs"
for name in "${names[@]}"; do
  echo "== fuzz $name: $jobs workers for $seconds s (log in $dir/logs/$name.log)"
  mkdir -p "$corpus/$name"
  # Fork mode keeps going after a finding, so one run collects them all.
  "../bin/${name}_fuzzer" "${common[@]}" $(max_len "$name") -artifact_prefix="$findings/$name-" \
    -max_total_time="$seconds" -fork="$jobs" -ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1 \
    ${FUZZ_FLAGS:-} "$corpus/$name" "$seeds/$name" 2>&1 | tee "$name.log" | grep -v '^#' || true
done
echo "findings: $(ls "$findings" | wc -l) in $findings"
