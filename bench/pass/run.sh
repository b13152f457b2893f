#!/usr/bin/env bash
# Patch-pass benchmarks with b2-patch against the tools a user could script:
#  1. fresh install of a generated game (2,000 files, about 3 GB) from nginx
#     serving the three default mirror bases, against aria2c -j3 of the
#     compressed copies, zstd -d and xxhsum -H3 -c;
#  2. the same folder up to date (check only), against xxhsum -H3 -c split
#     over every core;
#  3. repair of 1% corrupted (same size) and 1% truncated files, counting the
#     requests nginx received.
# b2-patch knows only its built-in mirrors, so nginx listens on the default
# build's 127.0.0.1:18080 (the demo's port: do not run both at once).
#
# Usage: bench/pass/run.sh [BUILD_FOLDER] [FILES] [BYTES]
# The generated data lives in a temporary folder (B2_BENCH_TMP, default /tmp)
# and is removed at the end.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build-bench-pass}
nfiles=${2:-2000}
nbytes=${3:-3000000000}
port=18080

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" b2-make-game b2-make-mirror b2-patch >/dev/null
patch=$build/tools/patch/b2-patch

source "$src/bench/lib.sh"
bench_name=bench/pass
bench_require_free_port

work=$(mktemp -d "${B2_BENCH_TMP:-/tmp}/b2-bench-pass.XXXXXX")
bench_use_work

say "generating $nfiles files, $nbytes bytes"
bench_publish "$work/game" "$work/www" "$nfiles" "$nbytes" "$work/sums.txt"

bench_start_nginx "$work/nginx/logs/access.log"

# Runs a command; "SECONDS PEAK_KB" of it go to $work/time.txt (wall time
# from the clock in nanoseconds, peak resident memory from time(1)).
measure() {
  local t0 t1
  t0=$(date +%s%N)
  /usr/bin/time -f '%M' -o "$work/mem.txt" "$@"
  t1=$(date +%s%N)
  printf '%s %s\n' "$(python3 -c "import sys; print(f'{(int(sys.argv[2]) - int(sys.argv[1])) / 1e9:.3f}')" "$t0" "$t1")" \
    "$(tail -1 "$work/mem.txt")" >"$work/time.txt"
}
timing() { cat "$work/time.txt"; }
ratio() { python3 -c "import sys; a, b = float(sys.argv[1]), float(sys.argv[2]); print(f'{a / b:.2f}' if b > 0 else 'n/a')" "$1" "$2"; }

# The URL list for aria2c: every compressed copy, each path segment
# percent-encoded as b2-patch encodes it, with the output name beside it.
python3 - "$work/www/m1/files.json" "http://127.0.0.1:$port/m1/files/" >"$work/urls.txt" <<'PY'
import json, sys, urllib.parse
base = sys.argv[2]
for e in json.load(open(sys.argv[1])):
    name = e["fileName"].replace("\\", "/")
    url = base + "/".join(urllib.parse.quote(s, safe="-._~") for s in name.split("/"))
    print(url + ".zst")
    print("  out=" + name + ".zst")
PY

pipeline() {
  local dir=$1
  aria2c -q -j3 -x1 --file-allocation=none --auto-file-renaming=false --allow-overwrite=true \
    -d "$dir" -i "$work/urls.txt"
  find "$dir" -name '*.zst' -print0 | xargs -0 zstd -d -q --rm
  (cd "$dir" && xxhsum -H3 -q -c "$work/sums.txt")
}
export -f pipeline
export work

requests() { wc -l <"$work/nginx/logs/access.log"; }

say "1. fresh install: b2-patch"
measure "$patch" "$work/client" >"$work/fresh.out" 2>"$work/patch.log"
read -r t_patch m_patch < <(timing)
tail -1 "$work/fresh.out" >&2
say "1. fresh install: aria2c -j3 + zstd -d + xxhsum -H3 -c"
measure bash -c 'pipeline "$0"' "$work/pipeline"
read -r t_pipe m_pipe < <(timing)
rm -rf "$work/pipeline"
(cd "$work/client" && xxhsum -H3 -q -c "$work/sums.txt") || { say "b2-patch left a wrong file"; exit 1; }

# The check is short: the median of several rounds, the two alternating.
rounds=${B2_BENCH_ROUNDS:-7}
cores=$(nproc)
split -n "l/$cores" -d "$work/sums.txt" "$work/sums.part."
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
say "2. up-to-date check: b2-patch against xxhsum -H3 -c over $cores processes, $rounds rounds"
ts_check=() ms_check=() ts_xxh=() ms_xxh=()
for _ in $(seq "$rounds"); do
  measure "$patch" "$work/client" >"$work/check.out" 2>/dev/null
  read -r t m < <(timing); ts_check+=("$t"); ms_check+=("$m")
  measure bash -c 'cd "$0" && ls "$1"/sums.part.* | xargs -P "$2" -I{} xxhsum -H3 -q -c {}' \
    "$work/client" "$work" "$cores"
  read -r t m < <(timing); ts_xxh+=("$t"); ms_xxh+=("$m")
done
tail -1 "$work/check.out" >&2
t_check=$(median "${ts_check[@]}"); m_check=$(median "${ms_check[@]}")
t_xxh=$(median "${ts_xxh[@]}"); m_xxh=$(median "${ms_xxh[@]}")

say "3. repair: 1% corrupted in place, 1% truncated"
total=$(wc -l <"$work/sums.txt")
k=$(( total / 100 > 0 ? total / 100 : 1 ))
# Files long enough to be damaged in the middle.
mapfile -t all < <(cd "$work/client" && find . -type f -size +64c -printf '%P\n' | LC_ALL=C sort)
n=${#all[@]}
for i in $(seq 0 $((k - 1))); do
  f=$work/client/${all[$((i * 97 % n))]}
  size=$(stat -c %s "$f")
  printf 'XXXXXXXX' | dd of="$f" bs=1 seek=$((size / 2)) conv=notrunc status=none
done
for i in $(seq 0 $((k - 1))); do
  f=$work/client/${all[$(((i * 97 + 50) % n))]}
  truncate -s $(( $(stat -c %s "$f") / 3 )) "$f"
done
before=$(requests)
measure "$patch" "$work/client" >"$work/repair.out" 2>/dev/null
read -r t_repair m_repair < <(timing)
after=$(requests)
tail -1 "$work/repair.out" >&2
file_requests=$(tail -n +$((before + 1)) "$work/nginx/logs/access.log" | grep -c '/files/' || true)
(cd "$work/client" && xxhsum -H3 -q -c "$work/sums.txt") || { say "repair left a wrong file"; exit 1; }

echo
echo "bench/pass: $(wc -l <"$work/sums.txt") files, $(du -sh --apparent-size "$work/client" | cut -f1) game, $(du -sh --apparent-size "$work/www/m1/files" | cut -f1) mirror"
printf '%-44s %9s %11s\n' "run" "seconds" "peak MiB"
row() { printf '%-44s %9s %11s\n' "$1" "$2" "$(( $3 / 1024 ))"; }
row "1. b2-patch fresh install" "$t_patch" "$m_patch"
row "1. aria2c -j3 + zstd -d + xxhsum -c" "$t_pipe" "$m_pipe"
row "2. b2-patch up-to-date check (median)" "$t_check" "$m_check"
row "2. xxhsum -H3 -c x $cores (median)" "$t_xxh" "$m_xxh"
row "3. b2-patch repair ($k corrupted, $k truncated)" "$t_repair" "$m_repair"
echo "fresh install ratio b2-patch / pipeline: $(ratio "$t_patch" "$t_pipe") (target <= 1)"
echo "check ratio b2-patch / xxhsum x $cores:   $(ratio "$t_check" "$t_xxh") (target <= 1)"
echo "repair: $file_requests file requests for $((2 * k)) damaged files ($((after - before)) requests in all)"
