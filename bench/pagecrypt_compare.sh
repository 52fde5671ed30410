#!/usr/bin/env bash
# Side by side with PageCrypt (npm pagecrypt@7, installed into a scratch folder, never into the
# project): both lock the same pages, alternately, 3 rounds; prints each one's median wall time
# and peak memory, and how many times faster veilmark-cli is. Target: 10x on the 8 MB pages.
# Usage: bench/pagecrypt_compare.sh [BUILD_DIR]   (needs npm and the npm registry)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$(realpath "$build/bin/veilmark-cli")
[ -x "$cli" ] || { echo "build veilmark-cli first (cmake --build $build)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
(cd "$work" && npm install --no-audit --no-fund --loglevel=error --prefix "$work/pagecrypt" pagecrypt@7 >/dev/null)
pagecrypt="$work/pagecrypt/node_modules/.bin/pagecrypt"
echo "PageCrypt $(node "$pagecrypt" --version 2>/dev/null | tail -1), $(node --version); veilmark-cli from $build"
echo Kingfish > "$work/pw"
bench/make_page.sh 8192 "$work/generated-8M.html"
bench/make_page.sh 650 "$work/generated-650K.html"
pages=("$work/generated-8M.html")
[ -f /usr/share/doc/nodejs/api/all.html ] && pages+=(/usr/share/doc/nodejs/api/all.html)
pages+=("$work/generated-650K.html")

# Runs the command under /usr/bin/time; prints "wall-seconds peak-KB".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
  cat "$work/time"
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf '%-22s %14s %14s %14s %14s %8s\n' page ours-ms ours-MiB pagecrypt-ms pagecrypt-MiB ratio
for page in "${pages[@]}"; do
  : > "$work/ours" ; : > "$work/theirs"
  for _ in 1 2 3; do
    measure "$cli" lock "$page" -o "$work/ours.html" --classic --force --password-file "$work/pw" >> "$work/ours"
    measure node "$pagecrypt" "$page" "$work/theirs.html" Kingfish >> "$work/theirs"
  done
  ours_s=$(cut -d' ' -f1 "$work/ours" | median); ours_kb=$(cut -d' ' -f2 "$work/ours" | sort -n | tail -1)
  theirs_s=$(cut -d' ' -f1 "$work/theirs" | median); theirs_kb=$(cut -d' ' -f2 "$work/theirs" | sort -n | tail -1)
  printf '%-22s %14.0f %14.1f %14.0f %14.1f %7.1fx\n' "$(basename "$page")" \
    "$(awk -v s="$ours_s" 'BEGIN { print s * 1000 }')" "$(awk -v k="$ours_kb" 'BEGIN { print k / 1024 }')" \
    "$(awk -v s="$theirs_s" 'BEGIN { print s * 1000 }')" "$(awk -v k="$theirs_kb" 'BEGIN { print k / 1024 }')" \
    "$(awk -v a="$theirs_s" -v b="$ours_s" 'BEGIN { print (b > 0) ? a / b : 0 }')"
done
