#!/usr/bin/env bash
# Locks the Node.js API docs that Debian's nodejs package installs (65 pages plus assets) as a
# folder with veilmark-cli, in the strong and the classic format, and with StatiCrypt 3's -r on
# the same folder in the same run; prints wall time, CPU use per core and the speed-ups.
# StatiCrypt is installed from npm into a scratch folder that is removed at the end.
# Usage: bench/site_bench.sh [BUILD_DIR] [SITE_DIR]    (RUNS=N: best of N runs, default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
site=${2:-/usr/share/doc/nodejs/api}
cli=$(realpath "$build/bin/veilmark-cli")
[ -x "$cli" ] || { echo "build veilmark-cli first (cmake --build $build)"; exit 1; }
[ -d "$site" ] || { echo "no $site: install Debian's nodejs package"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cores=$(nproc)
pages=$(find "$site" -name '*.html' | wc -l)
echo "$site: $pages pages, $(find "$site" -type f | wc -l) files, $(du -sh "$site" | cut -f1); $cores cores"

echo "installing staticrypt@3 into a scratch folder..."
npm install --prefix "$work/staticrypt" staticrypt@3 --no-audit --no-fund --loglevel=error >/dev/null
staticrypt=$work/staticrypt/node_modules/.bin/staticrypt

# Runs a command (best of $RUNS) and prints its figures; sets $wall to the best wall time.
measure() {
  local label=$1; shift
  local best=999999 line=""
  for ((run = 0; run < ${RUNS:-3}; ++run)); do
    rm -rf "$work/out"
    /usr/bin/time -o "$work/time" -f '%e %U %S' "$@" >/dev/null 2>"$work/stderr" ||
      { echo "$label failed:"; tail -3 "$work/stderr"; exit 1; }
    read -r seconds user system <"$work/time"
    if awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$seconds
      line=$(awk -v w="$seconds" -v u="$user" -v s="$system" -v c="$cores" -v l="$label" \
             'BEGIN { printf "%-26s wall %7.2f s   CPU %7.2f s   CPU per core %5.0f %%", l, w, u + s, 100 * (u + s) / (w * c) }')
    fi
  done
  echo "$line"
  wall=$best
}

cd "$work"
measure "veilmark-cli (strong)" sh -c "echo Kingfish | '$cli' lock '$site' -o '$work/out' -r --password-stdin --quiet"
strong=$wall
measure "veilmark-cli (classic)" sh -c "echo Kingfish | '$cli' lock '$site' -o '$work/out' -r --password-stdin --quiet --classic"
classic=$wall
measure "staticrypt@3 -r" "$staticrypt" "$site" -r -d "$work/out" -p Kingfish --short -c false
peer=$wall
awk -v p="$peer" -v s="$strong" -v c="$classic" \
  'BEGIN { printf "speed-up over StatiCrypt: strong %.1fx (target 3x), classic %.1fx (target 10x)\n", p / s, p / c }'
