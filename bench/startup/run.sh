#!/usr/bin/env bash
# Start-up of the shell against a minimal WebKitGTK program, in the same run
# under one Xvfb: time from exec to the page's first script and to its first
# contentful paint, and resident memory after load, median of RUNS runs each
# (default 7), alternating. When the build packed the page of ui/ (its
# build/ui-dist folder exists), the minimal program also shows that same page
# from disk ("minimal_page"), which sets the shell's own cost apart from the
# page's.
# Usage: bench/startup/run.sh <build folder>
set -euo pipefail
build=${1:-build}
runs=${RUNS:-7}
here=$(cd "$(dirname "$0")" && pwd)
export B2_BENCH_BUILD=$(cd "$build" && pwd) B2_BENCH_RUNS=$runs
export B2_BENCH_PAGE=""
[ -f "$B2_BENCH_BUILD/ui-dist/index.html" ] && B2_BENCH_PAGE="$B2_BENCH_BUILD/ui-dist"
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  for i in $(seq "$B2_BENCH_RUNS"); do
    B2_BENCH_T0_NS=$(date +%s%N) "$B2_BENCH_BUILD/bench/startup/bench_startup_minimal" 2>/dev/null | grep "^{" || true
    if [ -n "$B2_BENCH_PAGE" ]; then
      B2_BENCH_T0_NS=$(date +%s%N) "$B2_BENCH_BUILD/bench/startup/bench_startup_minimal" "$B2_BENCH_PAGE" 2>/dev/null | grep "^{" || true
    fi
    B2_BENCH_T0_NS=$(date +%s%N) "$B2_BENCH_BUILD/bench/startup/bench_startup_shell" 2>/dev/null | grep "^{" || true
  done' 2>/dev/null | python3 "$here/median.py"
