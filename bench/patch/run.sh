#!/usr/bin/env bash
# Patch benchmark: a step over a 1 GiB game of 2,000 files, 5 % of them changed
# (binary deltas), 20 new and 20 removed, built with `vqpublish patch`. In the same
# run, the patch engine (bench_patch: VqPatchUser::UpdatePatchFile, with all its
# checks) and the same work done by peer tools apply it to a fresh copy of the old
# game: `bsdtar -xf` of each package, `xdelta3 -d` per delta, and moving the results
# into place. Each side runs ROUNDS times (default 5),
# alternating, and the best time of each counts. The last line is
#   ratio ours/peer: X.XX
# Usage: bench/patch/run.sh (BENCH_BUILD_DIR names the build folder; scripts/bench
# sets it). The game folders and the step are kept in VQ_BENCH_DATA (default
# /tmp/vq-bench-patch) for later runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${BENCH_BUILD_DIR:-$here/../../build-bench}
data=${VQ_BENCH_DATA:-/tmp/vq-bench-patch}
rounds=${ROUNDS:-5}

cmake --build "$build" --target bench_patch vqpublish -j2 >/dev/null
ours="$build/bench/bench_patch"
publish="$build/tools/publish/vqpublish"
for tool in bsdtar xdelta3 tail; do
  command -v "$tool" >/dev/null || { echo "patch bench: $tool is missing (scripts/install-deps)" >&2; exit 1; }
done

# ---- the two game folders and the step (made once)
if [[ ! -f "$data/ready" ]]; then
  rm -rf "$data"
  mkdir -p "$data"
  python3 - "$data" <<'PYEOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(20240611)
count, total = 2000, 1 << 30
weights = [rng.uniform(0.25, 1.75) for _ in range(count)]
scale = total / sum(weights)
sizes = [int(w * scale) for w in weights]
sizes[-1] += total - sum(sizes)
old = os.path.join(root, "old")
paths = ["data%02d/file%04d.pak" % (i % 20, i) for i in range(count)]
for p, size in zip(paths, sizes):
    full = os.path.join(old, p)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(os.urandom(size))
# The new game: hard links to the old files, except what the step changes.
new = os.path.join(root, "new")
for p in paths:
    full = os.path.join(new, p)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    os.link(os.path.join(old, p), full)
picked = rng.sample(range(count), 140)
changed, removed = picked[:100], picked[100:120]
for i in changed:
    full = os.path.join(new, paths[i])
    data = bytearray(open(full, "rb").read())
    for _ in range(3):
        at = rng.randrange(0, max(1, len(data) - 4096))
        data[at:at + 4096] = os.urandom(4096)
    os.unlink(full)
    with open(full, "wb") as f:
        f.write(data)
for i in removed:
    os.unlink(os.path.join(new, paths[i]))
for n in range(20):
    full = os.path.join(new, "added", "new%02d.pak" % n)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, "wb") as f:
        f.write(os.urandom(rng.randint(256 << 10, 768 << 10)))
PYEOF
  "$publish" manifest --version 1.0 "$data/old" >/dev/null
  "$publish" manifest --version 1.1 "$data/new" >/dev/null
  "$publish" patch --from 1.0 --to 1.1 --out "$data/step" "$data/old" "$data/new"
  touch "$data/ready"
fi

work=$(mktemp -d "$data/run.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The peer: bsdtar for the packages, xdelta3 for each delta (reading it from just
# behind its 5-byte tag), the results renamed into place; one driver process, so
# that only the tools themselves are started per file.
cat > "$work/peer.py" <<'PYEOF'
import configparser, os, shutil, subprocess, sys
info, game, unzip = sys.argv[1], sys.argv[2], sys.argv[3]
step = os.path.dirname(info)
ini = configparser.RawConfigParser(strict=False, interpolation=None)
ini.optionxform = str
ini.read(info)
os.makedirs(unzip, exist_ok=True)
files = []
for i in range(int(ini["Packages"]["PackageNum"])):
    line = ini["Packages"]["Package%d" % i].split(",")
    subprocess.run(["bsdtar", "-xf", os.path.join(step, line[0]), "-C", unzip], check=True)
    for j in range(int(line[1])):
        fields = [f for f in ini["Package%d" % i]["File%d" % j].split(",") if f]
        files.append((fields[1], fields[0].replace("\\", "/")))
for op, path in files:
    target = os.path.join(game, path)
    packed = os.path.join(unzip, path)
    if op == "3":
        os.remove(target)
        continue
    out = packed + ".out"
    with open(packed, "rb", buffering=0) as f:
        tag = f.read(5)
        if tag == b"VQXD\0":
            with open(out, "wb") as o:
                subprocess.run(["xdelta3", "-d", "-c", "-s", target], stdin=f, stdout=o, check=True)
        else:
            with open(out, "wb") as o:
                shutil.copyfileobj(f, o, 1 << 20)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    os.replace(out, target)
PYEOF
packages=("$data"/step/patch_*.zip)

now() { date +%s%N; }
elapsed() { python3 -c "print('%.3f' % (($2 - $1) / 1e9))"; }
best_ours= best_peer= peak_kib=0
keep_best() { # name value
  local cur=${!1}
  if [[ -z "$cur" ]] || python3 -c "import sys; sys.exit(0 if $2 < $cur else 1)"; then
    printf -v "$1" '%s' "$2"
  fi
}
# A fresh copy of the old game: hard links, safe because both sides replace files
# by renaming and never write into an existing one.
fresh_game() { rm -rf "$1"; cp -al "$data/old" "$1"; }
same_as_new() { # folder
  diff -r -q "$data/new" "$1" >/dev/null
}

peer() { # game unzip
  python3 "$work/peer.py" "$data/step/patchinfo_1.0_1.1.ini" "$1" "$2"
}

for ((r = 1; r <= rounds; r++)); do
  fresh_game "$work/peer-game"; rm -rf "$work/peer-unzip"; sync
  t0=$(now); peer "$work/peer-game" "$work/peer-unzip"; t1=$(now)
  tp=$(elapsed "$t0" "$t1")
  if [[ $r -eq 1 ]] && ! same_as_new "$work/peer-game"; then
    echo "patch bench: the peer tools' result differs from the new game" >&2; exit 1
  fi

  fresh_game "$work/game"; rm -rf "$work/launcher"; mkdir -p "$work/launcher/temp_patch"
  cp -al "$data/step" "$work/launcher/temp_patch/AutoPatch_1.0_1.1"; sync
  t0=$(now)
  result=$(cd "$work/launcher" && "$ours" "..\\game" patchinfo_1.0_1.1.ini 'temp_patch\AutoPatch_1.0_1.1' 2>&1 >/dev/null | grep '^RESULT' || true)
  t1=$(now)
  to=$(elapsed "$t0" "$t1")
  [[ "$result" == *" code=0 "* ]] || { echo "patch bench: our run failed: $result" >&2; tail -20 "$work/launcher/Launch.log" >&2; exit 1; }
  if [[ $r -eq 1 ]] && ! same_as_new "$work/game"; then
    echo "patch bench: our result differs from the new game" >&2; exit 1
  fi
  kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' <<< "$result")
  (( kib > peak_kib )) && peak_kib=$kib

  echo "round $r: peer ${tp}s ours ${to}s"
  keep_best best_peer "$tp"; keep_best best_ours "$to"
done

echo "step: ${#packages[@]} package(s) over a game of 2000 files (1 GiB)"
echo "best: peer ${best_peer}s ours ${best_ours}s"
echo "peak memory of our run: $((peak_kib / 1024)) MiB (limit 128 MiB)"
python3 -c "print('ratio ours/peer: %.2f' % ($best_ours / $best_peer))"
