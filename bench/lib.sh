# Shell pieces the nginx-backed benchmarks share (bash; sourced, not run).
# The caller sets `build` (the build folder), `work` (the data folder),
# `port` and `bench_name` before using them.

bench_scripts=$(cd "$(dirname "${BASH_SOURCE[0]}")/../scripts" && pwd)

say() { printf '%s: %s\n' "$bench_name" "$*" >&2; }

bench_require_free_port() {
  if curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/"; then
    echo "something already answers on 127.0.0.1:$port; stop it first" >&2
    exit 1
  fi
}

# Stops nginx and removes $work at the end (B2_BENCH_KEEP=1 keeps it).
nginx_pid=
bench_cleanup() {
  if [ -n "$nginx_pid" ]; then
    kill -QUIT "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  [ -n "${B2_BENCH_KEEP:-}" ] || rm -rf "$work"
}
bench_use_work() {
  chmod 755 "$work"  # nginx workers may run as another user
  trap bench_cleanup EXIT
  trap 'exit 130' INT
}

# bench_publish GAME WWW FILES BYTES SUMS: a generated game published as
# three mirror bases of one tree under WWW, its reference checksums (made
# once, outside every timing) in SUMS; the game folder goes afterwards.
bench_publish() {
  local game=$1 www=$2 files=$3 bytes=$4 sums=$5
  "$build/tools/make-game/b2-make-game" --files "$files" --size "$bytes" --seed 11 "$game" >/dev/null 2>&1
  "$build/tools/make-mirror/b2-make-mirror" "$game" "$www/m1" >/dev/null 2>&1
  ln -s m1 "$www/m2"
  ln -s m1 "$www/m3"
  (cd "$game" && find . -type f -printf '%P\0' | LC_ALL=C sort -z | xargs -0 xxhsum -H3) >"$sums"
  rm -rf "$game"
}

# bench_start_nginx ACCESS_LOG: nginx on 127.0.0.1:$port serving $work/www,
# waited for until it answers; ACCESS_LOG is a path or "off".
bench_start_nginx() {
  mkdir -p "$work/nginx/logs"
  "$bench_scripts/nginx-conf" "$work/nginx" 4 "$1" >"$work/nginx/nginx.conf" <<CONF
  server {
    listen 127.0.0.1:$port;
    root $work/www;
  }
CONF
  nginx -p "$work/nginx/" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
  nginx_pid=$!
  for _ in $(seq 50); do
    curl -s -o /dev/null --max-time 1 "http://127.0.0.1:$port/m1/files.json" && break
    sleep 0.1
  done
}
