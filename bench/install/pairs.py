#!/usr/bin/env python3
"""Paired, alternating timings of b2-patch against the scripted pipelines.

Called by run.sh with the prepared work folder; prints one line per pair of
commands: the median ratio b2-patch / other and the range over the rounds.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

work, rounds_install, rounds_check = sys.argv[1], int(sys.argv[3]), int(sys.argv[4])
# One b2-patch, or several separated by ",": each is paired with the same
# pipelines in turn (to compare a build with an earlier one on the same data).
patches = sys.argv[2].split(",")
cores = os.cpu_count() or 1
# B2_BENCH_PHASES=1,3 runs only some of the three parts (the check needs the
# install of part 1).
phases = set(os.environ.get("B2_BENCH_PHASES", "1,2,3").split(","))


def sh(cmd, **kw):
    subprocess.run(cmd, shell=True, check=True, executable="/bin/bash", **kw)


def timed(cmd, cwd=None):
    t0 = time.monotonic()
    subprocess.run(cmd, shell=True, check=True, executable="/bin/bash", cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - t0


def serve(dataset):
    # nginx serves $work/www, a link to the dataset of the phase.
    link = os.path.join(work, "www")
    if os.path.lexists(link):
        os.unlink(link)
    os.symlink(os.path.join(work, "www-" + dataset), link)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    sh("sync")  # the previous run's dirty pages are not the next run's cost


def verify(path, sums):
    sh(f"cd {path} && xxhsum -H3 -q -c {sums}")


results = []


tag = ""


def pairs(name, ours, others, rounds, setup=None):
    """ours/others: command texts; others: {label: command}. Alternates the
    order of the commands in every round."""
    t = {label: [] for label in others}
    mine = []
    for r in range(rounds):
        order = [("b2", ours)] + list(others.items())
        if r % 2:
            order.reverse()
        for label, cmd in order:
            if setup:
                setup()
            dt = timed(cmd)
            (mine if label == "b2" else t[label]).append(dt)
    for label, times in t.items():
        ratios = [a / b for a, b in zip(mine, times)]
        results.append((name if len(patches) == 1 else f"{name} {tag}", label, statistics.median(mine), statistics.median(times),
                        statistics.median(ratios), min(ratios), max(ratios)))
        print(f"{name}: b2-patch{tag} / {label}: {statistics.median(ratios):.2f} "
              f"(range {min(ratios):.2f}-{max(ratios):.2f}; medians {statistics.median(mine):.3f} s "
              f"against {statistics.median(times):.3f} s, {rounds} rounds)", file=sys.stderr, flush=True)


out = os.path.join(work, "out")

# 1. Fresh install of the large set.
serve("big")
big_sums = os.path.join(work, "big.sums")
for i, patch in enumerate(patches if "1" in phases else []):
    tag = f"[{i}]" if len(patches) > 1 else ""
    pairs("1. fresh install", f"{patch} {out}",
          {"curl -> zstd -d x3 + xxhsum -c": f"bash {work}/pipe.sh {work}/big.list {out} 0 && cd {out} && xxhsum -H3 -q -c {big_sums}",
           "curl -> zstd -d -> fsync x3 + xxhsum -c": f"bash {work}/pipe.sh {work}/big.list {out} 1 && cd {out} && xxhsum -H3 -q -c {big_sums}"},
          rounds_install, setup=lambda: fresh(out))
    fresh(out)
    sh(f"{patch} {out} >/dev/null 2>&1")
    verify(out, big_sums)
fresh(out)
if "2" in phases:
    sh(f"{patches[-1]} {out} >/dev/null 2>&1")
    verify(out, big_sums)

# 2. The up-to-date check of that folder.
parts = os.path.join(work, "big.sums.part.")
if "2" in phases:
    sh(f"split -n l/{cores} -d {big_sums} {parts}")
    sh(f"cd {out} && find . -type f -print0 > {work}/big.files0")
for i, patch in enumerate(patches if "2" in phases else []):
    tag = f"[{i}]" if len(patches) > 1 else ""
    pairs("2. up-to-date check", f"{patch} {out}",
          {f"xxhsum -H3 -c x {cores}": f"cd {out} && ls {parts}* | xargs -P {cores} -I{{}} xxhsum -H3 -q -c {{}}",
           f"cat x {cores}": f"cd {out} && xargs -0 -P {cores} -n $(( ($(tr -cd '\\0' < {work}/big.files0 | wc -c) + {cores} - 1) / {cores} )) cat < {work}/big.files0 > /dev/null"},
          rounds_check)

# 3. Fresh install of the small-file set.
serve("small")
small_sums = os.path.join(work, "small.sums")
for i, patch in enumerate(patches if "3" in phases else []):
    tag = f"[{i}]" if len(patches) > 1 else ""
    pairs("3. small files", f"{patch} {out}",
          {"curl --parallel x3 + xxhsum -c": f"mkdir -p {out} && cd {out} && curl -sf --parallel --parallel-max 3 --create-dirs -K {work}/small.curl && xxhsum -H3 -q -c {small_sums}",
           # The same with every file flushed to the disk, as b2-patch does.
           "curl --parallel x3 + sync FILE + xxhsum -c": f"mkdir -p {out} && cd {out} && curl -sf --parallel --parallel-max 3 --create-dirs -K {work}/small.curl && find . -type f -print0 | xargs -0 -P 3 -n 64 sync && xxhsum -H3 -q -c {small_sums}"},
          rounds_install, setup=lambda: fresh(out))
    fresh(out)
    sh(f"{patch} {out} >/dev/null 2>&1")
    verify(out, small_sums)
    fresh(out)

print()
print(f"{'pair':<22} {'against':<40} {'b2 s':>8} {'other s':>8} {'ratio':>6} {'range':>11}")
for name, label, a, b, r, lo, hi in results:
    print(f"{name:<22} {label:<40} {a:8.3f} {b:8.3f} {r:6.2f} {lo:5.2f}-{hi:<5.2f}")
