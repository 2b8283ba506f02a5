#!/usr/bin/env bash
# Start-up benchmark: how long the launcher takes to show its window, against the
# smallest Qt Widgets program that shows a frameless 1280 x 720 window. On a fresh
# Xvfb display, the launcher as the package ships it (a release build, stripped, its
# web view's module beside it) is started as Launcher.exe, relaunch included, in a
# folder whose launcher.ini names servers that do not answer (a closed port on this
# machine); the peer is built here too. RUNS (default 15) alternating runs of each,
# after one of each that is not counted; each is timed from the start of its process
# to its 1280 x 720 window mapped on the display. The last line is
#   startup ratio launcher/minimal: X (launcher median A ms, minimal median B ms)
# Usage: bench/startup/run.sh (BENCH_BUILD_DIR names the build folder; scripts/bench
# sets it).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${BENCH_BUILD_DIR:-$root/build-bench}
timer="$build/bench/bench_startup"
minimal="$build/bench/startup_minimal_window"
runs=${RUNS:-15}

for program in "$timer" "$minimal"; do
  if [[ ! -x "$program" ]]; then
    echo "startup bench: $program is missing; run scripts/bench startup" >&2
    exit 1
  fi
done
if ! command -v Xvfb >/dev/null; then
  echo "startup bench: Xvfb is missing; run scripts/install-deps" >&2
  exit 1
fi

# The package's files, from a release build of their own.
app="$root/build-bench-app"
cmake -S "$root" -B "$app" -DCMAKE_BUILD_TYPE=Release -DVQ_SANITIZE=OFF -DVQ_BUILD_TESTS=OFF \
  -DVQ_BUILD_BENCH=OFF >/dev/null
cmake --build "$app" --target vqpackagefiles -j2 >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/vq-bench-startup.XXXXXX")
xvfb_pid=
cleanup() {
  if [[ -n "$xvfb_pid" ]]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Qt's per-user runtime folder, private to this run.
mkdir -m 700 "$work/runtime"
folder="$work/launcher"
mkdir -p "$folder"
cp "$app/packaging/Launcher.exe" "$app/packaging/libvqwebview.so" "$folder/"
url=http://127.0.0.1:9/REZUZI
printf '%s\r\n' "[launcher]" "launcherUrl=$url" "launcherback1Url=$url" "launcherback2Url=$url" \
  "[update]" "updateUrl=$url" "[repaire]" "repaireUrl=$url" "[install]" "installUrl=$url" \
  "[game]" "gameUrl=$url" "[link]" "community=http://127.0.0.1:9/c" "forum=http://127.0.0.1:9/f" \
  "video=http://127.0.0.1:9/v" >"$folder/launcher.ini"

# A display of this run's own; Xvfb writes its number once it takes connections.
Xvfb -displayfd 3 -screen 0 1600x900x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [[ -s "$work/display" ]] && break
  sleep 0.1
done
[[ -s "$work/display" ]] || { echo "startup bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }

env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$work/runtime" DISPLAY=":$(head -n 1 "$work/display")" \
  VQ_ANALYTICS_BASE_URL=http://127.0.0.1:9 VQ_REGISTRY_FILE="$folder/registry.store" \
  "$timer" --runs "$runs" --launcher "$folder" --minimal "$minimal"
