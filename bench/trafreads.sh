#!/usr/bin/env bash
# Bytes read per byte of input (the kernel's read count, rchar) where the
# tables are most of the input, at three sizes each, so the growth shows:
#   - one track fragment of R one-sample track runs, its decode time (tfdt)
#     before them ("runs-tfdt") or none ("runs");
#   - F fragments of one one-sample run each.
# The walk's two passes read each byte about once each: about 2.
#
#   bench/trafreads.sh UNFRAG [work-dir] [sizes...]   # defaults: /tmp/unfrag-trafreads, 10000 100000 1000000
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
unfrag=$1
work=${2:-/tmp/unfrag-trafreads}
shift $(($# < 2 ? $# : 2))
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(10000 100000 1000000)
mkdir -p "$work"
gen=$root/bench/genfrag.py
for n in "${sizes[@]}"; do
  [ -f "$work/runs-tfdt-$n.mp4" ] || python3 "$gen" "$work/runs-tfdt-$n.mp4" --fragments 1 --runs "$n" --sample-size 1 \
    --decode-times
  [ -f "$work/runs-$n.mp4" ] || python3 "$gen" "$work/runs-$n.mp4" --fragments 1 --runs "$n" --sample-size 1
  [ -f "$work/frags-$n.mp4" ] || python3 "$gen" "$work/frags-$n.mp4" --fragments "$n" --sample-size 1
done

python3 - "$work" "$unfrag" "${sizes[@]}" <<'PY'
import os, subprocess, sys
work, unfrag, sizes = sys.argv[1], sys.argv[2], sys.argv[3:]

def bytes_read(name):
    """rchar of one run, read from the zombie before it is reaped."""
    out = os.path.join(work, "out.mp4")
    child = subprocess.Popen([unfrag, "-f", "-i", os.path.join(work, name), "-o", out],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    with open(f"/proc/{child.pid}/io") as io:
        read = int(next(line for line in io if line.startswith("rchar:")).split()[1])
    child.wait()
    return read

print(f"{'input':<22}{'size MB':>10}{'read MB':>10}{'read/size':>11}")
for kind in ("runs-tfdt", "runs", "frags"):
    for n in sizes:
        name = f"{kind}-{n}.mp4"
        size = os.path.getsize(os.path.join(work, name))
        read = bytes_read(name)
        print(f"{name:<22}{size / 1e6:>10.2f}{read / 1e6:>10.2f}{read / size:>11.2f}")
PY
