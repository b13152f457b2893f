#!/usr/bin/env bash
# Start-up of the shell against a minimal WebKitGTK program, in the same run
# under one Xvfb: time from exec to the page's first script and resident
# memory after load, median of RUNS runs each (default 7), alternating.
# Usage: bench/startup/run.sh <build folder>
set -euo pipefail
build=${1:-build}
runs=${RUNS:-7}
here=$(cd "$(dirname "$0")" && pwd)
export B2_BENCH_BUILD=$(cd "$build" && pwd) B2_BENCH_RUNS=$runs
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  for i in $(seq "$B2_BENCH_RUNS"); do
    for p in minimal shell; do
      B2_BENCH_T0_NS=$(date +%s%N) "$B2_BENCH_BUILD/bench/startup/bench_startup_$p" 2>/dev/null | grep "^{"
    done
  done' | python3 "$here/median.py"
