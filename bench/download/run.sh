#!/usr/bin/env bash
# Download benchmark: nginx on loopback serves a 1 GiB file and 2,000 files of
# 64 KiB; our download step (bench_download) and the curl program fetch both in the
# same run: `curl -o FILE` for the big one, one curl process for all small ones
# (with its connection reuse), and the worker-pool engine the big one. Each side runs
# ROUNDS times (default 5), alternating, and the best time of each counts. The last
# line is
#   ratio ours/curl: big X.XX small Y.YY pool Z.ZZ
# Usage: bench/download/run.sh (BENCH_BUILD_DIR names the build folder; scripts/bench
# sets it). The test files are kept in VQ_BENCH_DATA (default
# /tmp/vq-bench-download) for later runs.
#
# With BENCH_WINDOWS_BUILD_DIR (scripts/bench download --windows) the Windows build's
# bench_download.exe makes the same three downloads under wine in every round, and
# the last line is its time against ours, each as the program measures itself (wine's
# start is not counted):
#   windows/linux: big X.XX small Y.YY pool Z.ZZ
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${BENCH_BUILD_DIR:-$here/../../build-bench}
ours="$build/bench/bench_download"
data=${VQ_BENCH_DATA:-/tmp/vq-bench-download}
rounds=${ROUNDS:-5}
small_count=2000

if [[ ! -x "$ours" ]]; then
  echo "download bench: $ours is missing; run scripts/bench download" >&2
  exit 1
fi
windows=
if [[ -n ${BENCH_WINDOWS_BUILD_DIR:-} ]]; then
  windows="$BENCH_WINDOWS_BUILD_DIR/bench/bench_download.exe"
  wine_run="$here/../../scripts/wine-run"
  if [[ ! -f "$windows" ]]; then
    echo "download bench: $windows is missing; run scripts/bench download --windows" >&2
    exit 1
  fi
fi
# How the Windows program names a Linux path: wine's drive Z: is the root.
windows_path() {
  local p="Z:$1"
  echo "${p//\//\\}"
}

# ---- test files (made once)
mkdir -p "$data/www/small"
python3 - "$data/www" "$small_count" <<'EOF'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
big = os.path.join(root, "big.bin")
if not os.path.exists(big) or os.path.getsize(big) != 1 << 30:
    with open(big + ".part", "wb") as f:
        for _ in range(256):
            f.write(os.urandom(4 << 20))
    os.replace(big + ".part", big)
for i in range(count):
    p = os.path.join(root, "small", "f%d.bin" % i)
    if not os.path.exists(p) or os.path.getsize(p) != 65536:
        with open(p, "wb") as f:
            f.write(os.urandom(65536))
EOF

# ---- nginx on a free port, everything in a folder of its own
work=$(mktemp -d "$data/run.XXXXXX")
nginx_pid=
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

port=
for attempt in 1 2 3 4 5; do
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()')
  mkdir -p "$work/nginx"
  cat > "$work/nginx/nginx.conf" <<EOF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush off;
  keepalive_requests 100000;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx;
  proxy_temp_path $work/nginx;
  fastcgi_temp_path $work/nginx;
  uwsgi_temp_path $work/nginx;
  scgi_temp_path $work/nginx;
  server {
    listen 127.0.0.1:$port;
    root $data/www;
    location / { }
  }
}
EOF
  /usr/sbin/nginx -e "$work/nginx/error.log" -p "$work/nginx/" -c "$work/nginx/nginx.conf" &
  nginx_pid=$!
  up=
  for _ in $(seq 1 100); do
    if curl -s -o /dev/null "http://127.0.0.1:$port/small/f0.bin"; then up=1; break; fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.05
  done
  [[ -n "$up" ]] && break
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=
done
if [[ -z "$nginx_pid" ]]; then
  echo "download bench: nginx did not start" >&2
  cat "$work/nginx/error.log" >&2 || true
  exit 1
fi
base="http://127.0.0.1:$port"

# The curl list for the small files: one process, one connection reused.
for ((i = 0; i < small_count; i++)); do
  printf 'url = "%s/small/f%d.bin"\noutput = "%s/curl-small/f%d.bin"\n' "$base" "$i" "$work" "$i"
done > "$work/small.curl"

now() { date +%s%N; }
elapsed() { python3 -c "print('%.3f' % (($2 - $1) / 1e9))"; }

best_curl_big= best_ours_big= best_curl_small= best_ours_small= best_pool_big= peak_kib=0
# The programs' own times (RESULT seconds=), ours and the Windows one's.
in_big= in_small= in_pool= win_big= win_small= win_pool= win_peak_kib=0
seconds_of() { sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<< "$1"; }
keep_best() { # name value
  local cur=${!1}
  if [[ -z "$cur" ]] || python3 -c "import sys; sys.exit(0 if $2 < $cur else 1)"; then
    printf -v "$1" '%s' "$2"
  fi
}

mkdir -p "$work/ours" && cd "$work/ours"
for ((r = 1; r <= rounds; r++)); do
  rm -rf "$work/curl-small" "$work/ours-small" "$work/curl-big.bin" "$work/ours-big.bin"
  mkdir -p "$work/curl-small" "$work/ours-small"
  sync

  t0=$(now); curl -s -f -o "$work/curl-big.bin" "$base/big.bin"; t1=$(now)
  cb=$(elapsed "$t0" "$t1"); rm -f "$work/curl-big.bin"; sync

  t0=$(now)
  result=$("$ours" big "$base/big.bin" "$work/ours-big.bin" 2>&1 >/dev/null | grep '^RESULT' || true)
  t1=$(now)
  ob=$(elapsed "$t0" "$t1")
  [[ "$result" == *" ok=1 "* ]] || { echo "download bench: our big download failed: $result" >&2; exit 1; }
  if [[ $r -eq 1 ]] && ! cmp -s "$work/ours-big.bin" "$data/www/big.bin"; then
    echo "download bench: our big file differs from the served one" >&2
    exit 1
  fi
  kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<< "$result")
  (( kib > peak_kib )) && peak_kib=$kib
  keep_best in_big "$(seconds_of "$result")"
  rm -f "$work/ours-big.bin"; sync

  t0=$(now)
  result=$("$ours" pool "$base/big.bin" "$work/pool-big.bin" 2>&1 >/dev/null | grep '^RESULT' || true)
  t1=$(now)
  pb=$(elapsed "$t0" "$t1")
  [[ "$result" == *" ok=1 "* ]] || { echo "download bench: the pool engine's download failed: $result" >&2; exit 1; }
  if [[ $r -eq 1 ]] && ! cmp -s "$work/pool-big.bin" "$data/www/big.bin"; then
    echo "download bench: the pool engine's file differs from the served one" >&2
    exit 1
  fi
  keep_best in_pool "$(seconds_of "$result")"
  rm -f "$work/pool-big.bin"; sync

  t0=$(now); curl -s -f -K "$work/small.curl"; t1=$(now)
  cs=$(elapsed "$t0" "$t1")

  t0=$(now)
  result=$("$ours" small "$base/small" "$work/ours-small" "$small_count" 2>&1 >/dev/null | grep '^RESULT' || true)
  t1=$(now)
  os_=$(elapsed "$t0" "$t1")
  [[ "$result" == *" ok=$small_count "* ]] || { echo "download bench: our small downloads failed: $result" >&2; exit 1; }
  keep_best in_small "$(seconds_of "$result")"

  if [[ -n $windows ]]; then
    rm -rf "$work/win-small" "$work/win-big.bin" "$work/win-pool.bin"
    mkdir -p "$work/win-small"
    sync
    for mode in big pool small; do
      case $mode in
        big) args=(big "$base/big.bin" "$(windows_path "$work/win-big.bin")"); want=1 ;;
        pool) args=(pool "$base/big.bin" "$(windows_path "$work/win-pool.bin")"); want=1 ;;
        small) args=(small "$base/small" "$(windows_path "$work/win-small")" "$small_count"); want=$small_count ;;
      esac
      result=$("$wine_run" "$windows" "${args[@]}" 2>&1 >/dev/null | tr -d '\r' | grep '^RESULT' || true)
      [[ "$result" == *" ok=$want "* ]] || { echo "download bench: the Windows $mode download failed: $result" >&2; exit 1; }
      if [[ $r -eq 1 && $mode != small ]] && ! cmp -s "$work/win-$mode.bin" "$data/www/big.bin"; then
        echo "download bench: the Windows $mode file differs from the served one" >&2
        exit 1
      fi
      if [[ $mode == big ]]; then
        kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<< "$result")
        (( kib > win_peak_kib )) && win_peak_kib=$kib
      fi
      keep_best "win_$mode" "$(seconds_of "$result")"
      rm -f "$work/win-$mode.bin"; sync
    done
    echo "round $r: windows big ${win_big}s pool ${win_pool}s small ${win_small}s (best so far, as it measures itself)"
  fi

  echo "round $r: big curl ${cb}s ours ${ob}s pool ${pb}s; small curl ${cs}s ours ${os_}s"
  keep_best best_curl_big "$cb"; keep_best best_ours_big "$ob"; keep_best best_pool_big "$pb"
  keep_best best_curl_small "$cs"; keep_best best_ours_small "$os_"
done

echo "best: big curl ${best_curl_big}s ours ${best_ours_big}s pool ${best_pool_big}s; small curl ${best_curl_small}s ours ${best_ours_small}s"
echo "peak memory of our big download: $((peak_kib / 1024)) MiB (limit 32 MiB)"
python3 -c "print('ratio ours/curl: big %.2f small %.2f pool %.2f' % ($best_ours_big / $best_curl_big, $best_ours_small / $best_curl_small, $best_pool_big / $best_curl_big))"
if [[ -n $windows ]]; then
  echo "as the programs measure themselves: big ours ${in_big}s windows ${win_big}s; pool ours ${in_pool}s windows ${win_pool}s; small ours ${in_small}s windows ${win_small}s"
  echo "peak memory of the Windows big download: $((win_peak_kib / 1024)) MiB (limit 32 MiB)"
  python3 -c "print('windows/linux: big %.2f small %.2f pool %.2f' % ($win_big / $in_big, $win_small / $in_small, $win_pool / $in_pool))"
fi
