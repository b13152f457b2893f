#!/usr/bin/env bash
# Fresh-install, up-to-date-check and small-file benchmarks of b2-patch
# against the pipelines a user would script, in paired alternating rounds on
# the same data (see README.md):
#  1. fresh install of a generated game against curl of every compressed
#     copy piped into zstd -d, three at a time, then xxhsum -H3 -c; and
#     against the same pipeline with a flush to disk (sync FILE) per file;
#  2. that folder up to date, against xxhsum -H3 -c and cat, each split
#     over every core;
#  3. a fresh install of many small files against curl --parallel (three at
#     a time) of the plain files, then xxhsum -H3 -c.
# nginx serves the mirrors on 127.0.0.1:$B2_BENCH_PORT (18480), and the
# b2-patch of this benchmark's own build knows only that port.
#
# Usage: bench/install/run.sh [BUILD_FOLDER] [FILES] [BYTES] [SMALL_FILES] [SMALL_BYTES]
# Defaults: build-bench-install, 2000 files, 3200000000 bytes, 5000 files,
# 20480000 bytes. Rounds: B2_BENCH_ROUNDS (3) for the installs,
# B2_BENCH_CHECK_ROUNDS (11) for the check. Data lives in B2_BENCH_TMP (/tmp)
# and is removed at the end (B2_BENCH_KEEP=1 keeps it).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build-bench-install}
nfiles=${2:-2000}
nbytes=${3:-3200000000}
nsmall=${4:-5000}
nsmall_bytes=${5:-20480000}
port=${B2_BENCH_PORT:-18480}
bases="http://127.0.0.1:$port/m1/;http://127.0.0.1:$port/m2/;http://127.0.0.1:$port/m3/"

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DB2_MIRROR_BASES=$bases" >/dev/null
ninja -C "$build" b2-make-game b2-make-mirror b2-patch >/dev/null
patch=${B2_BENCH_PATCH:-$build/tools/patch/b2-patch}

source "$src/bench/lib.sh"
bench_name=bench/install
bench_require_free_port

# B2_BENCH_WORK names the folder of an earlier run kept with B2_BENCH_KEEP=1;
# its data is used again instead of being generated.
if [ -n "${B2_BENCH_WORK:-}" ]; then
  work=$B2_BENCH_WORK
  B2_BENCH_KEEP=1
else
  work=$(mktemp -d "${B2_BENCH_TMP:-/tmp}/b2-bench-install.XXXXXX")
fi
bench_use_work

# One dataset: the game, its mirror (three bases, one tree), its reference
# checksums, and the lists the scripted pipelines read.
dataset() {
  local name=$1 files=$2 bytes=$3
  say "generating $name: $files files, $bytes bytes"
  bench_publish "$work/game-$name" "$work/www-$name" "$files" "$bytes" "$work/$name.sums"
  # NUL-separated url, output pairs (compressed copies, for pipe.sh), a
  # curl config of the plain files, and the folders to make.
  python3 - "$work/www-$name/m1/files.json" "http://127.0.0.1:$port/m1/files/" "$work/$name" <<'PY'
import json, os, sys, urllib.parse
entries, base, stem = json.load(open(sys.argv[1])), sys.argv[2], sys.argv[3]
q = lambda s: '"' + s.replace("\\", "\\\\").replace('"', '\\"') + '"'
with open(stem + ".list", "wb") as zl, open(stem + ".curl", "w") as cfg, open(stem + ".dirs", "wb") as dl:
    dirs = set()
    for e in entries:
        name = e["fileName"].replace("\\", "/")
        url = base + "/".join(urllib.parse.quote(s, safe="-._~") for s in name.split("/"))
        zl.write((url + ".zst").encode() + b"\0" + name.encode() + b"\0")
        cfg.write(f"url = {q(url)}\noutput = {q(name)}\n")
        if os.path.dirname(name):
            dirs.add(os.path.dirname(name))
    for d in sorted(dirs):
        dl.write(d.encode() + b"\0")
PY
}

[ -f "$work/big.sums" ] || dataset big "$nfiles" "$nbytes"
[ -f "$work/small.sums" ] || dataset small "$nsmall" "$nsmall_bytes"

cat >"$work/pipe.sh" <<'SH'
# pipe.sh LIST OUT FLUSH: curl | zstd -d of every compressed copy, three at a
# time; with FLUSH 1 each file is flushed to the disk (sync FILE) as well.
set -euo pipefail
list=$1 out=$2 flush=$3
mkdir -p "$out"
cd "$out"
xargs -0 -r mkdir -p <"${list%.list}.dirs"
F=$flush xargs -0 -n 2 -P 3 sh -c 'curl -sf "$1" | zstd -d -q -f -o "$2" && { [ "$F" = 0 ] || sync "$2"; }' _ <"$list"
SH

rm -rf "$work/out" "$work"/big.sums.part.*
rm -f "$work/www"
ln -s www-big "$work/www"
bench_start_nginx off

say "$(wc -l <"$work/big.sums") large files ($(du -sh --apparent-size "$work/www-big/m1/files" | cut -f1) mirror),"\
" $(wc -l <"$work/small.sums") small files; $(nproc) cores"
python3 "$here/pairs.py" "$work" "$patch" "${B2_BENCH_ROUNDS:-3}" "${B2_BENCH_CHECK_ROUNDS:-11}"
