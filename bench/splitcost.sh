#!/usr/bin/env bash
# What --split costs against what the input states, at three sizes each, on
# small inputs from bench/gensplit.py:
#   pauses K    K edit-list pauses (K + 1 chunks): bytes written and peak
#               memory per chunk;
#   switches K  a description change at every sample of one fragment (K
#               chunks): bytes and peak memory per chunk, and the run within
#               a 4 GiB address space;
#   jumps K     K one-sample fragments, each decoded 2^31 ticks after the
#               last (K chunks): the same;
#   edits K     K one-tick media edits over K one-byte samples: time per
#               edit, --split beside the plain run.
#
#   bench/splitcost.sh [work-dir] [sizes...]   # defaults: /tmp/unfrag-splitcost, 1000 3000 10000
#
# Uses UNFRAG, or builds a release unfrag in build-bench. A split holds a
# descriptor for every chunk: the hard limit of open files must allow the
# largest size.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/unfrag-splitcost}
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000 3000 10000)
. "$root/bench/unfrag.sh"
mkdir -p "$work"
gen=$root/bench/gensplit.py

# run INPUT SPLIT(0/1): one run into a fresh directory within a 4 GiB address
# space; prints "exit seconds peak-KiB files bytes".
run() {
  local input=$1 split=$2 out=$work/out
  rm -rf "$out" && mkdir "$out"
  local flag=()
  [ "$split" = 1 ] && flag=(-s)
  local status=0
  ( ulimit -v 4194304; /usr/bin/time -o "$work/time" -f '%e %M' "$unfrag" -f "${flag[@]}" -i "$input" \
      -o "$out/out.mp4" >/dev/null 2>&1 ) || status=$?
  local stats
  stats=$(tail -1 "$work/time")
  local files bytes
  files=$(find "$out" -type f | wc -l)
  bytes=$(find "$out" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
  rm -rf "$out"
  echo "$status $stats $files $bytes"
}

printf '%-9s %7s %6s %5s %8s %9s %7s %12s %10s %11s\n' kind K mode exit seconds "us/unit" MiB "bytes" "B/chunk" "KiB/chunk"
for kind in pauses switches jumps edits; do
  for k in "${sizes[@]}"; do
    input=$work/$kind-$k.mp4
    [ -f "$input" ] || python3 "$gen" "$input" "$kind" "$k"
    modes=(1)
    [ "$kind" = edits ] && modes=(0 1)
    for split in "${modes[@]}"; do
      read -r status seconds kib files bytes < <(run "$input" "$split")
      chunks=$((files > 1 ? files - 1 : 1))
      printf '%-9s %7d %6s %5s %8s %9.2f %7.1f %12d %10d %11.2f\n' "$kind" "$k" "$([ "$split" = 1 ] && echo split || echo flat)" \
        "$status" "$seconds" "$(echo "$seconds * 1000000 / $k" | bc -l)" "$(echo "$kib / 1024" | bc -l)" "$bytes" \
        "$((bytes / chunks))" "$(echo "$kib / $chunks" | bc -l)"
    done
  done
done
