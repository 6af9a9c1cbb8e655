#!/usr/bin/env bash
# What the walk over the top of an input reads and costs, for two binaries
# run interleaved (an old and a new one; or one alone), on inputs written by
# bench/genfrag.py:
#   1. bytes read (the kernel's read count, rchar) against the input's size:
#      a last media data with 300 MiB of zeros after its last sample, alone
#      and with a box of an unknown type before it;
#   2. wall time of 10,000 one-frame fragments with 5 bytes that are no box
#      before each, against the same without them;
#   3. wall time of a plain run on a 1 GB input (100,000 fragments);
#   4. bytes read against the size where 5 bytes that are no box after the
#      movie box are followed by 2,000 (19 MB) or 100,000 (23 MB) fake
#      fragment headers that each claim 9 to 16 MiB.
# Each time is the median of RUNS (default 5) runs, binaries interleaved.
#
#   bench/walk.sh NEW_UNFRAG [OLD_UNFRAG] [work-dir] [runs]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
new=$1
old=${2:-}
work=${3:-/tmp/unfrag-walk}
runs=${4:-5}
mkdir -p "$work"
gen=$root/bench/genfrag.py
[ -f "$work/tail.mp4" ] || python3 "$gen" "$work/tail.mp4" --fragments 1000 --sample-size 15000 --zero-tail $((300 << 20))
[ -f "$work/tail-box.mp4" ] || python3 "$gen" "$work/tail-box.mp4" --fragments 1000 --sample-size 15000 \
  --zero-tail $((300 << 20)) --box-before-last
[ -f "$work/frag.mp4" ] || python3 "$gen" "$work/frag.mp4" --fragments 10000 --sample-size 300
[ -f "$work/frag-nobox.mp4" ] || python3 "$gen" "$work/frag-nobox.mp4" --fragments 10000 --sample-size 300 \
  --no-box-bytes 5
[ -f "$work/fake-2k.mp4" ] || python3 "$gen" "$work/fake-2k.mp4" --fragments 100 --sample-size 190000 \
  --fake-fragments 2000
[ -f "$work/fake-100k.mp4" ] || python3 "$gen" "$work/fake-100k.mp4" --fragments 100 --sample-size 10000 \
  --fake-fragments 100000
[ -f "$work/big.mp4" ] || python3 "$gen" "$work/big.mp4" --fragments 100000 --sample-size 10000

python3 - "$work" "$runs" "$new" $old <<'PY'
import os, statistics, subprocess, sys, time
work, runs, binaries = sys.argv[1], int(sys.argv[2]), sys.argv[3:]

def run(binary, name):
    """Wall seconds and bytes read (rchar, read from the zombie before it is reaped)."""
    out = os.path.join(work, "out.mp4")
    if os.path.exists(out):
        os.unlink(out)
    started = time.perf_counter()
    child = subprocess.Popen([binary, "-f", "-i", os.path.join(work, name), "-o", out],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    spent = time.perf_counter() - started
    with open(f"/proc/{child.pid}/io") as io:
        read = int(next(line for line in io if line.startswith("rchar:")).split()[1])
    child.wait()
    return spent, read

def medians(name):
    times = {b: [] for b in binaries}
    reads = {}
    for _ in range(runs):
        for binary in binaries:
            spent, reads[binary] = run(binary, name)
            times[binary].append(spent)
    return {b: (statistics.median(times[b]), reads[b]) for b in binaries}

labels = ["new", "old"][:len(binaries)]
print(f"{'input':<16}{'size MB':>10}" + "".join(f"{l + ' s':>10}{l + ' read/size':>16}" for l in labels))
results = {}
for name in ("tail.mp4", "tail-box.mp4", "frag.mp4", "frag-nobox.mp4", "fake-2k.mp4", "fake-100k.mp4", "big.mp4"):
    size = os.path.getsize(os.path.join(work, name))
    results[name] = medians(name)
    row = "".join(f"{results[name][b][0]:>10.3f}{results[name][b][1] / size:>16.3f}" for b in binaries)
    print(f"{name:<16}{size / 1e6:>10.1f}{row}")
for label, binary in zip(labels, binaries):
    ratio = results["frag-nobox.mp4"][binary][0] / results["frag.mp4"][binary][0]
    print(f"{label}: 5 bytes that are no box before each fragment cost {ratio:.2f} x the time without them")
if len(binaries) == 2:
    print(f"1 GB plain run, new/old: {results['big.mp4'][binaries[0]][0] / results['big.mp4'][binaries[1]][0]:.3f}")
PY
