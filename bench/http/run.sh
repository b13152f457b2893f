#!/bin/sh
# Builds and runs the HTTP benchmark against nginx and curl on loopback.
set -eu
repo=$(cd "$(dirname "$0")/../.." && pwd)
build=${B2_BENCH_BUILD:-"$repo/build-bench-http"}
cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
ninja -C "$build" bench-http >/dev/null
exec "$build/bench/http/bench-http"
