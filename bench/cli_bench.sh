#!/usr/bin/env bash
# Prints wall time and peak memory of `veilmark-cli lock` on a generated 8 MB page and on a
# 650 KB page (best of 5 runs each).  Usage: bench/cli_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$build/bin/veilmark-cli
[ -x "$cli" ] || { echo "build veilmark-cli first (cmake --build $build)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
bench/make_page.sh 8192 "$work/large.html"
bench/make_page.sh 650 "$work/medium.html"
for page in large medium; do
  best_time=999 best_kb=0
  for run in 1 2 3 4 5; do
    stats=$( { echo Kingfish | /usr/bin/time -f '%e %M' "$cli" lock "$work/$page.html" -o "$work/out.html" --classic \
               --force --password-stdin; } 2>&1 | tail -1)
    read -r seconds kb <<<"$stats"
    if awk -v a="$seconds" -v b="$best_time" 'BEGIN { exit !(a < b) }'; then best_time=$seconds; fi
    [ "$kb" -gt "$best_kb" ] && best_kb=$kb
  done
  printf '%-7s %6.1f KB input: best wall time %5.0f ms, peak memory %6.1f MiB\n' "$page" \
    "$(($(stat -c %s "$work/$page.html") / 1024))" "$(awk -v s="$best_time" 'BEGIN { print s * 1000 }')" \
    "$(awk -v k="$best_kb" 'BEGIN { print k / 1024 }')"
done
