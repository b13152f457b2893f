#!/bin/sh
# Builds the update benchmark and runs it: 200 files of a generated game of
# about 1 GB, published with b2-make-mirror and served by nginx on 127.0.0.1.
# Usage: bench/update/run.sh [BUILD_FOLDER] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build-bench-update}
rounds=${2:-2}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" b2-make-game b2-make-mirror b2-bench-update >/dev/null

work=$(mktemp -d /tmp/b2-bench-update.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/tools/make-game/b2-make-game" --files 200 --size 1000000000 --seed 7 "$work/game" >/dev/null
"$build/tools/make-mirror/b2-make-mirror" "$work/game" "$work/mirror" >/dev/null
rm -rf "$work/game"
"$build/bench/update/b2-bench-update" "$work/mirror" "$work/run" "$rounds"
