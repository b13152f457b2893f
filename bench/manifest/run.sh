#!/bin/sh
# Builds the manifest benchmark and runs it: a generated manifest of 100,000
# entries (about 10 MB), decoded by the streaming decoder and parsed by
# nlohmann/json's DOM parser in the same process.
# Usage: bench/manifest/run.sh [BUILD_FOLDER] [ENTRIES] [ROUNDS]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
build=${1:-$src/build-bench-manifest}
entries=${2:-100000}
rounds=${3:-5}

cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" b2-bench-manifest >/dev/null
"$build/bench/manifest/b2-bench-manifest" "$entries" "$rounds"
