#!/usr/bin/env bash
# Installs what is missing, then builds and tests three times: an optimised
# build, a debug build under AddressSanitizer and UndefinedBehaviorSanitizer,
# and a debug build of the concurrent code's tests under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh

jobs=$(nproc)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Any report fails its test.
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

# The test binaries of threads, the thread pool, fibers, process locks,
# process-wide locks across a fork, asynchronous and plug-in file I/O, the
# server-log writer and log server, server logs reconfigured while in use,
# logging at exit, the name cache and the temporary-file registry. Every case
# of these binaries runs under ThreadSanitizer, new ones included.
tsan_binaries=(
  core_tls_tests core_runtime_tests core_memory_tests core_pool_tests
  core_threads_conditions_tests core_threads_fibers_tests core_threads_pool_tests
  core_threads_threads_tests core_process_tests core_fork_tests
  files_async_tests files_filesystem_tests files_plugin_tests files_temporaries_tests
  logging_writer_tests logging_files_tests logging_logger_tests logging_teardown_tests
  logging_reconfigure_tests
  net_hosts_tests
)
# Cases that misuse a lock on purpose, which ThreadSanitizer rightly reports.
tsan_excluded='\.LockCount\.UnlockWithoutLockIsReportedAndNotApplied$'

# build <dir> <cmake options...> [-- <targets...>]
build() {
  local dir=$1; shift
  local options=() targets=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do options+=("$1"); shift; done
  [ $# -gt 0 ] && shift
  for t in "$@"; do targets+=(--target "$t"); done
  echo "== build $dir"
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
}

run_tests() {
  local dir=$1; shift
  echo "== test $dir"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600 "$@"
}

build build -DCMAKE_BUILD_TYPE=Release
run_tests build
build build-asan -DCMAKE_BUILD_TYPE=Debug -DUNFRAG_SANITIZE=ON
run_tests build-asan

# A binary core_threads_pool_tests registers its cases as core.threads.pool.*
tsan_selected=$(printf '%s\n' "${tsan_binaries[@]}" | sed 's/_tests$//; s/_/\\./g' | paste -sd'|')
build build-tsan -DCMAKE_BUILD_TYPE=Debug -DUNFRAG_TSAN=ON -- "${tsan_binaries[@]}"
run_tests build-tsan -R "^($tsan_selected)\." -E "$tsan_excluded"

if [ -x tools/fuzz.sh ]; then
  ./tools/fuzz.sh --brief
fi
echo "All tests passed."
