#!/usr/bin/env bash
# Repair-latency benchmark: a game repair that must fetch 2,000 damaged files of
# 64 KiB (same size, one byte changed: only the CRC tells) from a loopback server that
# answers every request after 50 ms, as a distant server would. The peer is aria2c
# with four downloads at once (-j 4) fetching the same 2,000 URLs from the same
# server. Each side runs ROUNDS times (default 3), alternating; the best time of each
# counts. The last line is
#   ratio ours/aria2: X.XX
# Usage: bench/repair-latency/run.sh (BENCH_BUILD_DIR names the build folder;
# scripts/bench sets it).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
ours="$build/bench/bench_repair-latency"
publish="$build/tools/publish/vqpublish"
rounds=${ROUNDS:-3}
count=2000
delay=0.05

for program in "$ours" "$publish"; do
  if [[ ! -x "$program" ]]; then
    echo "repair-latency bench: $program is missing; run scripts/bench repair-latency" >&2
    exit 1
  fi
done
if ! command -v aria2c >/dev/null; then
  echo "repair-latency bench: aria2c is missing; run scripts/install-deps" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-repair-latency.XXXXXX")
server_pid=
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the published tree: every file holds the scripted server's 64 KiB pattern,
# which the server sends for any path it has no route for.
version=1.0
tree="$work/server/main/GameVersion"
python3 - "$tree/Game_$version" "$count" <<'PY'
import os, sys
folder, count = sys.argv[1], int(sys.argv[2])
body = bytes(range(256)) * 256
for i in range(count):
    p = os.path.join(folder, "d%02d" % (i % 20), "f%04d.pak" % i)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, "wb") as f:
        f.write(body)
PY
"$publish" manifest --version "$version" "$tree/Game_$version" >/dev/null
"$publish" version "$version" "$tree/version" >/dev/null

# ---- the server: the version file and the manifest as routes, the pattern for
# everything else; every response after the delay.
python3 - "$work" "$tree" "$version" "$delay" <<'PY'
import base64, json, os, sys
work, tree, version, delay = sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4])
def route(path):
    with open(path, "rb") as f:
        return {"body_base64": base64.b64encode(f.read()).decode(), "delay": delay}
routes = {
    "/main/GameVersion/version": route(os.path.join(tree, "version")),
    "/main/GameVersion/Game_%s/GameInfo.ini" % version: route(os.path.join(tree, "Game_" + version, "GameInfo.ini")),
    "*": {"body_size": 65536, "delay": delay},
}
with open(os.path.join(work, "routes.json"), "w") as f:
    json.dump(routes, f)
PY
python3 "$root/tests/support/scripted_server.py" "$work/routes.json" /dev/null >"$work/server.out" &
server_pid=$!
for _ in $(seq 100); do
  grep -q '^PORT ' "$work/server.out" 2>/dev/null && break
  sleep 0.1
done
port=$(sed -n 's/^PORT //p' "$work/server.out")
if [[ -z "$port" ]]; then
  echo "repair-latency bench: the scripted server did not start" >&2
  exit 1
fi
base="http://127.0.0.1:$port/main"

# The URLs of the 2,000 files, for the peer.
(cd "$tree/Game_$version" && find . -name '*.pak' | sort | sed "s|^\./|$base/GameVersion/Game_$version/|") >"$work/urls.txt"

# ---- the damaged game folder: every file of the manifest with one byte changed.
game="$work/game"
damage() {
  rm -rf "$game"
  mkdir -p "$game/launcher"
  printf '[game]\ngameUrl=%s\n[download]\nparallel=4\n' "$base" >"$game/launcher/launcher.ini"
  python3 - "$tree/Game_$version" "$game" <<'PY'
import os, shutil, sys
source, game = sys.argv[1], sys.argv[2]
for d, _, names in os.walk(source):
    for n in names:
        if not n.endswith(".pak"):
            continue
        rel = os.path.relpath(os.path.join(d, n), source)
        p = os.path.join(game, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(os.path.join(d, n), "rb") as f:
            body = bytearray(f.read())
        body[len(body) // 2] ^= 0xFF
        with open(p, "wb") as f:
            f.write(body)
PY
}

best() { sort -n | head -1; }
ours_times=()
peer_times=()
for round in $(seq "$rounds"); do
  damage
  result=$("$ours" "$game" "$base" 2>&1 >/dev/null | sed -n 's/^RESULT //p')
  seconds=$(sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' <<<"$result")
  replaced=$(sed -n 's/.*replaced=\([0-9]*\).*/\1/p' <<<"$result")
  if [[ "$replaced" != "$count" ]]; then
    echo "repair-latency bench: our repair replaced '${replaced}' of $count files ($result)" >&2
    tail -5 "$game/launcher/Launch.log" >&2 || true
    exit 1
  fi
  ours_times+=("$seconds")

  rm -rf "$work/aria2"
  start=$(date +%s.%N)
  aria2c -j 4 -i "$work/urls.txt" -d "$work/aria2" --allow-overwrite=true --auto-file-renaming=false \
    --console-log-level=error --summary-interval=0 --download-result=hide -q
  end=$(date +%s.%N)
  got=$(find "$work/aria2" -type f | wc -l)
  if [[ "$got" != "$count" ]]; then
    echo "repair-latency bench: aria2c fetched $got of $count files" >&2
    exit 1
  fi
  peer_times+=("$(python3 -c "print('%.3f' % ($end - $start))")")
  echo "round $round: ours ${ours_times[-1]} s, aria2c ${peer_times[-1]} s"
done

ours_best=$(printf '%s\n' "${ours_times[@]}" | best)
peer_best=$(printf '%s\n' "${peer_times[@]}" | best)
echo "best of $rounds: ours $ours_best s, aria2c -j 4 $peer_best s ($count files of 64 KiB, ${delay} s per response)"
python3 -c "print('ratio ours/aria2: %.2f' % ($ours_best / $peer_best))"
