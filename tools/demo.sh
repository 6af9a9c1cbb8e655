#!/usr/bin/env bash
# Installs what is missing, builds the tool and flattens a bundled fragmented
# sample, once into one file and once split into chunks with a playlist.
set -euo pipefail
cd "$(dirname "$0")/.."

./tools/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" --target unfrag

unfrag=$PWD/build/bin/unfrag
sample=$PWD/tests/fixtures/h264_high_bframes_aac.mp4
out=$(mktemp -d "${TMPDIR:-/tmp}/unfrag-demo-XXXXXX")

streams() {
  if command -v ffprobe >/dev/null 2>&1; then
    ffprobe -v error -show_entries format=format_name,duration:stream=index,codec_type,codec_name,profile,width,height,sample_rate,nb_frames \
      -of compact=p=0 "$1" | sed 's/^/    /'
  fi
}

boxes() {
  # The top-level boxes: a flattened file has no moof.
  python3 - "$1" <<'PY' 2>/dev/null || true
import struct, sys
data = open(sys.argv[1], 'rb').read()
pos, names = 0, []
while pos + 8 <= len(data):
    size, kind = struct.unpack('>I4s', data[pos:pos + 8])
    if size == 1:
        size = struct.unpack('>Q', data[pos + 8:pos + 16])[0]
    names.append(kind.decode('latin-1'))
    if size < 8:
        break
    pos += size
print('    top-level boxes:', ' '.join(names))
PY
}

echo
echo "== input: $sample ($(stat -c %s "$sample") bytes)"
boxes "$sample"
streams "$sample"

echo
echo "== $unfrag -v -i <input> -o $out/flat.mp4"
"$unfrag" -v -i "$sample" -o "$out/flat.mp4" || echo "(exit status $?)"
if [ -f "$out/flat.mp4" ]; then
  echo "== output: $out/flat.mp4 ($(stat -c %s "$out/flat.mp4") bytes)"
  boxes "$out/flat.mp4"
  streams "$out/flat.mp4"
fi

echo
echo "== $unfrag -v -s -i <input> -o $out/chunk.mp4"
"$unfrag" -v -s -i "$sample" -o "$out/chunk.mp4" || echo "(exit status $?)"
for f in "$out"/chunk_*.mp4; do
  [ -f "$f" ] && echo "    $(basename "$f"): $(stat -c %s "$f") bytes"
done
if [ -f "$out/chunk.smil" ]; then
  echo "== playlist $out/chunk.smil:"
  cat "$out/chunk.smil"
  echo
fi

echo
echo "Results are in $out"
