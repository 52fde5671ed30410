#!/usr/bin/env bash
# Prints wall time, CPU time and peak memory of `veilmark-cli lock` (best of 5 runs) on a
# generated 8 MB page, on the Node.js API reference in one page that Debian's nodejs package
# installs (api/all.html, 8.4 MB), on a generated 650 KB page, and on 100,000 nested <div>s;
# then the peak memory of locking a generated 200 MB page, as a multiple of its size.
# Targets: the 8 MB pages under 100 MiB; the 650 KB page under 30 ms; 200 MB under 6x.
# Usage: bench/cli_bench.sh [BUILD_DIR]   (SKIP_HUGE=1 leaves out the 200 MB page)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$build/bin/veilmark-cli
[ -x "$cli" ] || { echo "build veilmark-cli first (cmake --build $build)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
echo Kingfish > "$work/pw"
bench/make_page.sh 8192 "$work/generated-8M.html"
bench/make_page.sh 650 "$work/generated-650K.html"
python3 -c "print('<div>' * 100000)" > "$work/nested-100000.html"
pages=("$work/generated-8M.html")
nodejs_page=/usr/share/doc/nodejs/api/all.html
if [ -f "$nodejs_page" ]; then pages+=("$nodejs_page"); else echo "($nodejs_page missing: apt-get install nodejs)"; fi
pages+=("$work/generated-650K.html" "$work/nested-100000.html")

# One run: "wall-seconds cpu-seconds peak-KB".
run() {
  /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$cli" lock "$1" -o "$work/out.html" --classic --force \
    --password-file "$work/pw" >/dev/null
  awk '{ printf "%s %.3f %s\n", $1, $2 + $3, $4 }' "$work/time"
}

printf '%-22s %9s %12s %12s %12s\n' page size wall-ms cpu-ms peak-MiB
for page in "${pages[@]}"; do
  best_wall=999 best_cpu=999 peak=0
  for _ in 1 2 3 4 5; do
    read -r wall cpu kb < <(run "$page")
    best_wall=$(awk -v a="$wall" -v b="$best_wall" 'BEGIN { print (a < b) ? a : b }')
    best_cpu=$(awk -v a="$cpu" -v b="$best_cpu" 'BEGIN { print (a < b) ? a : b }')
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  printf '%-22s %8.1fM %12.0f %12.0f %12.1f\n' "$(basename "$page")" \
    "$(awk -v s="$(stat -c %s "$page")" 'BEGIN { print s / 1048576 }')" \
    "$(awk -v s="$best_wall" 'BEGIN { print s * 1000 }')" "$(awk -v s="$best_cpu" 'BEGIN { print s * 1000 }')" \
    "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
done

if [ "${SKIP_HUGE:-0}" != 1 ]; then
  bench/make_page.sh $((200 * 1024)) "$work/generated-200M.html"
  read -r wall cpu kb < <(run "$work/generated-200M.html")
  size=$(stat -c %s "$work/generated-200M.html")
  printf '200 MB page: wall %.1f s, cpu %.1f s, peak %.0f MiB = %.2f x the input (limit 6 x)\n' "$wall" "$cpu" \
    "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" "$(awk -v k="$kb" -v s="$size" 'BEGIN { print k * 1024 / s }')"
fi
