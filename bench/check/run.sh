#!/bin/sh
# Builds the check benchmark and runs it on a generated, up-to-date game
# folder of 2,000 files and about 3 GB, which is deleted afterwards.
# Usage: bench/check/run.sh [BUILD_FOLDER] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build-bench-check}
rounds=${2:-3}

command -v xxhsum >/dev/null || { echo "xxhsum is needed (Debian package xxhash)" >&2; exit 1; }
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" b2-make-game b2-bench-check >/dev/null

work=$(mktemp -d /tmp/b2-bench-check.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/tools/make-game/b2-make-game" --files 2000 --size 3000000000 --seed 11 "$work/game" >/dev/null
"$build/bench/check/b2-bench-check" "$work/game" "$work/lists" "$rounds"
