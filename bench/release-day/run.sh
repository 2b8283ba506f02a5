#!/usr/bin/env bash
# Release-day benchmark: PLAYERS launchers (default 20), started at once from empty
# folders, each installing the game and patching it along a two-step chain (about
# 200 MB for one player) through a caching edge (nginx with proxy_cache, its default
# cache key, proxy_cache_lock on) in front of the origin (nginx serving a tree made by
# vqpublish). One player alone against the origin first gives one player's bytes and
# time. Every player's folder is compared with the published newest version. The last
# line is
#   release-day: origin bytes / one player's bytes X, edge hit ratio H, slowest player S s, one player alone A s
# Usage: bench/release-day/run.sh [PLAYERS] (BENCH_BUILD_DIR names the build folder;
# scripts/bench sets it). CACHE_BUST=all gives every player launcher.ini [download]
# cacheBust=all, for a comparison with launchers whose every request passes caches.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
player="$build/bench/bench_release-day"
publish="$build/tools/publish/vqpublish"
players=${1:-20}
nginx=$(command -v nginx || echo /usr/sbin/nginx)

if ! [[ "$players" =~ ^[1-9][0-9]*$ ]] || ((players > 200)); then
  echo "release-day bench: PLAYERS must be a count from 1 to 200" >&2
  exit 2
fi
for program in "$player" "$publish" "$nginx"; do
  if [[ ! -x "$program" ]]; then
    echo "release-day bench: $program is missing; run scripts/bench release-day" >&2
    exit 1
  fi
done

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-release-day.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the releases: 1.0 holds 180 MiB of data that does not compress; 1.1 and 1.2
# each add a file of 10 MiB and change a few small files.
python3 - "$work/src" <<'PY'
import os, shutil, sys
src = sys.argv[1]
def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
v10 = os.path.join(src, "1.0")
for i in range(9):
    write(os.path.join(v10, "data", "pack%02d.pak" % i), os.urandom(20 << 20))
write(os.path.join(v10, "client", "QUORVENTIDE.exe"), b"game 1.0")
write(os.path.join(v10, "readme.txt"), b"version 1.0")
previous = v10
for step, version in enumerate(["1.1", "1.2"], 1):
    folder = os.path.join(src, version)
    shutil.copytree(previous, folder, copy_function=os.link)
    for name in ("client/QUORVENTIDE.exe", "readme.txt"):
        os.unlink(os.path.join(folder, name))
    write(os.path.join(folder, "client", "QUORVENTIDE.exe"), b"game " + version.encode())
    write(os.path.join(folder, "readme.txt"), b"version " + version.encode())
    write(os.path.join(folder, "data", "step%d.pak" % step), os.urandom(10 << 20))
    previous = folder
PY
tree="$work/tree"
"$publish" tree --out "$tree" --install-version 1.0 \
  1.0="$work/src/1.0" 1.1="$work/src/1.1" 1.2="$work/src/1.2" >/dev/null
rm -rf "$work/src"

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# Starts nginx with the http block of $2 in folder $1; waits until port $3 answers.
start_nginx() {
  local dir=$1 http=$2 port=$3
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 4096; }
http {
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 100000;
  client_body_temp_path $dir/tmp/body;
  proxy_temp_path $dir/tmp/proxy;
  fastcgi_temp_path $dir/tmp/fastcgi;
  uwsgi_temp_path $dir/tmp/uwsgi;
  scgi_temp_path $dir/tmp/scgi;
$http
}
CONF
  "$nginx" -e "$dir/error.log" -p "$dir/" -c "$dir/nginx.conf" &
  pids+=($!)
  for _ in $(seq 100); do
    if python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' "$port" 2>/dev/null; then
      return 0
    fi
    sleep 0.1
  done
  echo "release-day bench: nginx in $dir did not start: $(cat "$dir/error.log")" >&2
  exit 1
}

origin_port=$(free_port)
start_nginx "$work/origin" "  log_format bytes '\$request_uri \$status \$body_bytes_sent';
  access_log $work/origin/access.log bytes;
  server {
    listen 127.0.0.1:$origin_port;
    root $tree;
    location / { }
  }" "$origin_port"

# The edge: the working example of the README's operators' guide.
edge_port=$(free_port)
start_nginx "$work/edge" "  log_format edge '\$request_uri \$status \$upstream_cache_status \$body_bytes_sent';
  access_log $work/edge/access.log edge;
  upstream origin {
    server 127.0.0.1:$origin_port;
    keepalive 32;
  }
  proxy_cache_path $work/edge/cache levels=1:2 keys_zone=release:16m max_size=8g inactive=30d use_temp_path=off;
  server {
    listen 127.0.0.1:$edge_port;
    proxy_http_version 1.1;
    proxy_set_header Connection \"\";
    # The files that change in place: always from the origin.
    location ~ ^/(.*/)?((LauncherVersion|GameVersion|InstallVersion)/version|AutoPatch/AutoPatch\\.ini)(\\.sig|\\.fresh|\\.fresh\\.sig)?\$ {
      proxy_pass http://origin;
      proxy_cache off;
    }
    # Everything else lies in version folders and never changes once published.
    location / {
      proxy_pass http://origin;
      proxy_cache release;
      proxy_cache_valid 200 30d;
      proxy_cache_lock on;
      proxy_cache_lock_timeout 10m;
      proxy_cache_lock_age 10m;
    }
  }" "$edge_port"

sum_bytes() { awk -v col="$2" '{ s += $col } END { printf "%d\n", s }' "$1"; }

# Runs player folder $1 against base URL $2; its line RESULT goes to $1.result. Each
# player has a private temporary folder and settings store of its own, as players on
# machines of their own have.
run_player() {
  mkdir -p "$1/launcher" "$1.home/run" "$1.home/cache"
  chmod 700 "$1.home/run"
  if [[ -n "${CACHE_BUST:-}" ]]; then
    printf '[download]\ncacheBust=%s\n' "$CACHE_BUST" >"$1/launcher/launcher.ini"
  fi
  XDG_RUNTIME_DIR="$1.home/run" XDG_CACHE_HOME="$1.home/cache" VQ_REGISTRY_FILE="$1.home/registry" \
    timeout 1800 "$player" "$1" "$2" 2>"$1.result" >/dev/null || true
}

# Compares a player's folder (but its launcher folder) with the published newest version.
check_player() {
  if ! diff -r -q --exclude=launcher "$tree/GameVersion/Game_1.2" "$1" >"$1.diff" 2>&1; then
    echo "release-day bench: $(basename "$1") differs from the published version:" >&2
    head -5 "$1.diff" >&2
    sed -n 's/^RESULT //p' "$1.result" >&2
    tail -5 "$1/launcher/Launch.log" >&2 || true
    exit 1
  fi
}
seconds_of() { sed -n 's/^RESULT seconds=\([0-9.]*\).*/\1/p' "$1.result"; }

# ---- one player alone, straight from the origin.
run_player "$work/alone" "http://127.0.0.1:$origin_port"
check_player "$work/alone"
alone=$(seconds_of "$work/alone")
one_bytes=$(sum_bytes "$work/origin/access.log" 3)
rm -rf "$work/alone" "$work/alone.home"
: >"$work/origin/access.log"
echo "one player alone: $one_bytes bytes from the origin in $alone s"

# ---- the crowd, at once, through the edge.
crowd=()
for i in $(seq "$players"); do
  run_player "$work/players/p$i" "http://127.0.0.1:$edge_port" &
  crowd+=($!)
done
for pid in "${crowd[@]}"; do wait "$pid"; done
slowest=0
for i in $(seq "$players"); do
  check_player "$work/players/p$i"
  slowest=$(python3 -c 'import sys; print(max(float(sys.argv[1]), float(sys.argv[2])))' "$slowest" \
    "$(seconds_of "$work/players/p$i")")
done
origin_bytes=$(sum_bytes "$work/origin/access.log" 3)
read -r hits requests < <(awk '{ n++; if ($3 == "HIT") h++ } END { printf "%d %d\n", h, n }' "$work/edge/access.log")
echo "$players players: every folder holds the published version; origin sent $origin_bytes bytes," \
  "the edge answered $hits of $requests requests from its cache"
python3 - "$origin_bytes" "$one_bytes" "$hits" "$requests" "$slowest" "$alone" <<'PY'
import sys
origin, one, hits, requests, slowest, alone = (float(v) for v in sys.argv[1:])
print("release-day: origin bytes / one player's bytes %.2f, edge hit ratio %.2f, slowest player %.1f s, "
      "one player alone %.1f s" % (origin / one, hits / requests, slowest, alone))
PY
