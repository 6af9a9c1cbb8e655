#!/usr/bin/env bash
# Compares unfrag with a plain copy and with an ffmpeg remux of the same
# fragmented input. The input (>= 1 GiB) is made once, outside the repository.
#
#   bench/bench.sh [work-dir] [runs]
#
# Prints median wall time, CPU time and peak memory of each command, and the
# ratios unfrag/cp and unfrag/ffmpeg. "replace" is unfrag -f over an
# existing output, which it forces to disk before taking its name. A fourth
# reference, "shifted", copies the input in the kernel to an offset that is
# not a multiple of the page size (bench/shiftcopy.py): the floor for any
# output whose bytes sit at new offsets, which cp's whole-page copy is not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=${1:-/tmp/unfrag-bench}
runs=${2:-3}
. "$root/bench/unfrag.sh"
mkdir -p "$work"
input=$work/input.mp4


if [ ! -s "$input" ]; then
  echo "Making the input (about 1.2 GiB) in $work ..."
  # Noise keeps the encoder from compressing the pattern away, so the bitrate
  # stays high. Written under another name first: an interrupted run must
  # not leave a short input behind that later runs would take as made.
  ffmpeg -v error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=30,noise=alls=30:allf=t" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000" \
    -t 200 -map 0:v -map 1:a \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -b:v 48M -maxrate 48M -bufsize 96M -g 60 \
    -c:a aac -b:a 128k \
    -movflags frag_keyframe+empty_moov -f mp4 "$input.part"
  mv "$input.part" "$input"
fi
ls -l "$input"

# Only a correct conversion is worth timing: the output must carry every
# packet of the input.
packets() {
  ffprobe -v error -count_packets -show_entries stream=index,nb_read_packets -of csv=p=0 "$1"
}
rm -f "$work/check.mp4"
"$unfrag" -f -i "$input" -o "$work/check.mp4" >/dev/null
if [ "$(packets "$input")" != "$(packets "$work/check.mp4")" ]; then
  echo "unfrag's output does not carry the input's packets" >&2
  exit 1
fi
rm -f "$work/check.mp4"

measure() {  # name, command...
  local name=$1; shift
  local out=$work/out-$name.mp4
  rm -f "$out"
  # "replace" finds a file under the output name, as a run with --force over
  # the outputs of an earlier one does: it is on disk before the timing.
  if [ "$name" = replace ]; then cp "$input" "$out"; fi
  sync
  /usr/bin/time -f "%e %U %S %M" -o "$work/time-$name" "$@" "$out" >/dev/null 2>&1 || {
    echo "$name failed" >&2; exit 1; }
  echo "$name $(cat "$work/time-$name")" >>"$work/results"
  rm -f "$out"
}

rm -f "$work/results"
for ((i = 1; i <= runs; i++)); do
  measure unfrag "$unfrag" -f -i "$input" -o
  measure replace "$unfrag" -f -i "$input" -o
  measure ffmpeg ffmpeg -v error -y -i "$input" -map 0 -c copy
  measure cp cp "$input"
  measure shifted python3 "$root/bench/shiftcopy.py" "$input"
done

echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) CPUs (a busy machine makes the figures noisy)"
python3 - "$work/results" <<'PY'
import statistics, sys
rows = {}
for line in open(sys.argv[1]):
    name, wall, user, sys_, rss = line.split()
    rows.setdefault(name, []).append((float(wall), float(user) + float(sys_), int(rss)))
med = {n: tuple(statistics.median(v[i] for v in r) for i in range(3)) for n, r in rows.items()}
print(f"medians of {len(rows['unfrag'])} runs each")
print(f"{'command':8} {'wall s':>8} {'cpu s':>8} {'peak MiB':>9} {'best wall s':>12}")
for n in ("unfrag", "replace", "ffmpeg", "cp", "shifted"):
    w, c, m = med[n]
    best = min(v[0] for v in rows[n])
    print(f"{n:8} {w:8.2f} {c:8.2f} {m/1024:9.1f} {best:12.2f}")
print(f"unfrag/cp wall:     {med['unfrag'][0]/med['cp'][0]:.2f}")
print(f"unfrag/ffmpeg wall: {med['unfrag'][0]/med['ffmpeg'][0]:.2f}")
print(f"unfrag/ffmpeg peak memory: {med['unfrag'][2]/med['ffmpeg'][2]:.2f}")
print(f"unfrag/shifted copy wall: {med['unfrag'][0]/med['shifted'][0]:.2f}")
print(f"replace/unfrag wall (the sync of a file --force replaces): {med['replace'][0]/med['unfrag'][0]:.2f}")
PY
