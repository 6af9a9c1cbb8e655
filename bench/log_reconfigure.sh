#!/usr/bin/env bash
# Runs copies of log_reconfigure_bench at once, with a busy loop on every
# processor, and prints each copy's longest and median round.
#   bench/log_reconfigure.sh [binary] [copies] [rounds]   # defaults: build-bench, 8, 25
set -euo pipefail
cd "$(dirname "$0")/.."
bench=${1:-}
copies=${2:-8}
rounds=${3:-25}
if [ -z "$bench" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DUNFRAG_BENCH=ON >/dev/null
  cmake --build build-bench --target log_reconfigure_bench >/dev/null
  bench=build-bench/bin/log_reconfigure_bench
fi
busy=()
trap 'kill "${busy[@]}" 2>/dev/null || true' EXIT
for _ in $(seq "$(nproc)"); do
  (while :; do :; done) &
  busy+=($!)
done
runs=()
for i in $(seq "$copies"); do
  "$bench" "$rounds" >"/tmp/log_reconfigure.$$.$i" &
  runs+=($!)
done
wait "${runs[@]}"
for i in $(seq "$copies"); do
  cat "/tmp/log_reconfigure.$$.$i"
  rm -f "/tmp/log_reconfigure.$$.$i"
done
