#!/usr/bin/env bash
# How unfrag scales, on inputs written by bench/genfrag.py:
#   1. time against the number of fragments (1k, 10k, 100k; more on request),
#      plain and with --split: 10 chunk files, and a chunk file per 100
#      fragments (description switches), so that their number grows with
#      the input;
#   2. sample data past 4 GiB (a sparse input): every packet is found by
#      ffprobe where 64-bit chunk offsets put it;
#   3. a recording longer than 32 bits of its timescale: version 1 mvhd,
#      tkhd and mdhd, and the duration ffprobe reports.
#
#   bench/scaling.sh [work-dir] [fragment counts...]
#
# Uses UNFRAG, or builds a release unfrag in build-bench.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/unfrag-scaling}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000 100000)
. "$root/bench/unfrag.sh"
mkdir -p "$work"
gen=$root/bench/genfrag.py

# Wall seconds of the command (best of five), with a finer clock than time(1).
# The first argument is the output (a file, or a directory of outputs), removed
# before each run: every run writes new files, as a first run does (on ext4 a
# rename over an existing file also starts writing the new one to disk).
seconds() {
  python3 - "$@" <<'PY'
import os, shutil, subprocess, sys, time
out, command = sys.argv[1], sys.argv[2:]
best = None
for _ in range(5):
    if os.path.isdir(out):
        shutil.rmtree(out)
        os.mkdir(out)
    elif os.path.exists(out):
        os.unlink(out)
    t = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    spent = time.perf_counter() - t
    best = spent if best is None else min(best, spent)
print(f"{best:.3f}")
PY
}

# Total bytes of the files under a directory (or of one file).
bytes_of() { find "$@" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }'; }

# row N NAME SECONDS FILES BYTES PLAIN_SECONDS PLAIN_BYTES: one line of the table.
row() {
  printf '%10d %-24s %8s %11.2f %6d %14d %8.2f %8.3f\n' "$1" "$2" "$3" "$(echo "$3 * 1000000 / $1" | bc -l)" \
    "$4" "$5" "$(echo "$3 / $6" | bc -l)" "$(echo "$5 / $7" | bc -l)"
}

# compare N NAME INPUT: the plain run and the --split run of one input, side by side.
compare() {
  local n=$1 what=$2 input=$3
  local plain_s plain_b split_s split_b chunks
  plain_s=$(seconds "$work/out.mp4" "$unfrag" -f -i "$input" -o "$work/out.mp4")
  plain_b=$(bytes_of "$work/out.mp4")
  rm -f "$work/out.mp4"
  row "$n" "plain" "$plain_s" 1 "$plain_b" "$plain_s" "$plain_b"
  rm -rf "$work/split" && mkdir "$work/split"
  split_s=$(seconds "$work/split" "$unfrag" -f -s -i "$input" -o "$work/split/out.mp4")
  split_b=$(bytes_of "$work/split")
  chunks=$(find "$work/split" -name 'out_*.mp4' | wc -l)
  row "$n" "$what" "$split_s" "$((chunks + 1))" "$split_b" "$plain_s" "$plain_b"
  rm -rf "$work/split"
}

echo "== time and bytes against fragments (one 1000-byte sample each), --split beside the plain run"
echo "   (files: outputs written, the playlist included; x time, x bytes: against the plain run of"
echo "   the same input)"
printf '%10s %-24s %8s %11s %6s %14s %8s %8s\n' fragments run "wall s" "us/fragment" files "bytes written" \
  "x time" "x bytes"
for n in "${counts[@]}"; do
  input=$work/frag-$n.mp4
  [ -s "$input" ] || "$gen" "$input" --fragments "$n" --switch-every $((n / 10))
  compare "$n" "split, 10 chunks" "$input"
  many=$work/frag-$n-switching.mp4
  [ -s "$many" ] || "$gen" "$many" --fragments "$n" --switch-every 100
  # Each chunk reserves table room for its own samples only, so the bytes
  # written stay close to the plain output's however many chunks there are.
  compare "$n" "split, a chunk per 100" "$many"
done

echo "== sample data past 4 GiB (sparse input, 70 fragments of 64 samples of 1 MiB)"
big=$work/big-in.mp4
"$gen" "$big" --fragments 70 --samples 64 --sample-size 1048576 --sparse
ls -ls "$big"
start=$(date +%s.%N)
"$unfrag" -f -i "$big" -o "$work/big-out.mp4" >/dev/null
echo "flattened in $(echo "$(date +%s.%N) - $start" | bc) s"
ls -l "$work/big-out.mp4"
ffprobe -v quiet -select_streams v:0 -show_entries packet=pos,size -of csv=p=0 "$work/big-out.mp4" \
  | python3 -c '
import sys
rows = [tuple(map(int, line.split(",")[::-1])) for line in sys.stdin if line.strip()]
# each row: (pos, size); the samples lie back to back from the first one on
first = rows[0][0]
bad = [i for i, (pos, size) in enumerate(rows) if pos != first + i * 1048576 or size != 1048576]
print(f"packets: {len(rows)}, last at {rows[-1][0]} (past 4 GiB: {rows[-1][0] > 0xFFFFFFFF}), misplaced: {len(bad)}")
sys.exit(1 if bad or len(rows) != 70 * 64 else 0)'
python3 "$root/bench/boxes.py" "$work/big-out.mp4" | grep -E 'co64|stco'
rm -f "$big" "$work/big-out.mp4"

echo "== a recording longer than 32 bits of its timescale (40 samples of 2^31 ticks at 12800/s)"
long=$work/long-in.mp4
"$gen" "$long" --fragments 40 --duration 2147483648
"$unfrag" -f -i "$long" -o "$work/long-out.mp4" >/dev/null
python3 "$root/bench/boxes.py" "$work/long-out.mp4" | grep -E 'mvhd|tkhd|mdhd|elst'
echo "ffprobe duration: $(ffprobe -v quiet -show_entries format=duration -of csv=p=0 "$work/long-out.mp4")" \
  "(expected $(echo "40 * 2147483648 / 12800" | bc -l | cut -c1-12))"
rm -f "$long" "$work/long-out.mp4"
