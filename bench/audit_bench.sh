#!/usr/bin/env bash
# The leak audit's speed and what it finds, on real generators' output: Debian's Node.js API docs
# (65 pages, package nodejs) and the Sphinx-built docs of click-doc (and python3-doc's, when
# installed). Each site is locked by veilmark-cli as a folder (strong, the fewest rounds, no audit),
# then `veilmark-cli audit` is timed on the output (best of RUNS, default 3), with the password
# and with --source. Linear in size: the Node.js output is audited again as 2 and 4 copies side by
# side, and the time per MB printed. Then the findings: how many, of which kind, a few examples.
# Usage: bench/audit_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$(realpath "$build/bin/veilmark-cli")
[ -x "$cli" ] || { echo "build veilmark-cli first (cmake --build $build --target veilmark-cli)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
echo "Kestrel Point 1987" >"$work/pw"
echo "$(nproc) cores; load average $(cut -d' ' -f1-3 /proc/loadavg)"

# Prints "wall W s  CPU C s  peak M MB" for the best of $RUNS runs of the command (exit 0 or 1),
# and keeps the best run's CPU seconds in $work/cpu. On a busy machine the wall time waits for
# other processes; the CPU time is the audit's own work.
measure() {
  local best=999999 line="" code
  for ((run = 0; run < ${RUNS:-3}; ++run)); do
    code=0
    /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$@" >"$work/findings" 2>"$work/stderr" || code=$?
    [ "$code" -le 1 ] || { echo "failed ($code):"; tail -3 "$work/stderr"; exit 1; }
    read -r seconds user system kb < <(tail -1 "$work/time")
    if awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$seconds
      awk -v u="$user" -v s="$system" 'BEGIN { print u + s }' >"$work/cpu"
      line=$(awk -v w="$seconds" -v u="$user" -v s="$system" -v k="$kb" \
             'BEGIN { printf "wall %6.2f s   CPU %6.2f s   peak %4.0f MB", w, u + s, k / 1024 }')
    fi
  done
  echo "$line"
}

# Kinds of findings, the files they are in by extension, and a few examples.
describe() {
  local findings=$1
  echo "  findings: $(grep -c '^{' "$findings" || true) in $(grep -o '^{"file":"[^"]*"' "$findings" | sort -u | wc -l) files"
  echo "  by kind:  $(grep -o '"kind":"[a-z]*"' "$findings" | sort | uniq -c | awk '{ printf "%s %s  ", $1, $2 }')"
  echo "  by file:  $(grep -o '^{"file":"[^"]*"' "$findings" | sort -u | sed 's/.*"\(.*\)"/\1/' |
                    sed -E 's/.*(\.[a-z]+(\.(gz|br))?)$/\1/; t; s/.*/(no extension)/' | sort | uniq -c | sort -rn |
                    awk '{ printf "%s %s  ", $1, $2 }')"
}

audit_site() {
  local name=$1 site=$2
  [ -d "$site" ] || { echo "== $name: $site missing (install its package), skipped"; return; }
  local out="$work/$name"
  "$cli" lock "$site" -o "$out" -r --password-file "$work/pw" --iterations 100000 --no-audit >/dev/null 2>&1
  echo "== $name: $site"
  echo "  $(find "$out" -name '*.html' | wc -l) pages, $(find "$out" -type f | wc -l) files, $(du -sm "$out" | cut -f1) MB locked"
  echo "  audit, password:  $(measure "$cli" audit "$out" --password-file "$work/pw")"
  echo "  audit, --source:  $(measure "$cli" audit "$out" --source "$site")"
  "$cli" audit "$out" --password-file "$work/pw" >"$work/$name.lines" 2>/dev/null || true
  "$cli" audit "$out" --password-file "$work/pw" --json >"$work/$name.json" 2>/dev/null || true
  describe "$work/$name.json"
  echo "  $(tail -1 "$work/$name.lines")"
  echo "  examples:"
  # The first finding of a few different kinds of file.
  grep -v '^[0-9]* files\? show' "$work/$name.lines" |
    awk -F: '{ kind = $1; sub(/^.*\//, "", kind); sub(/^[^.]*/, "", kind) } !seen[kind]++' | head -6 | sed 's/^/    /'
}

audit_site nodejs-api /usr/share/doc/nodejs/api
audit_site sphinx-click /usr/share/doc/click/html
audit_site sphinx-python /usr/share/doc/python3/html

# Linear: the Node.js output 1, 2 and 4 times side by side in one folder.
if [ -d "$work/nodejs-api" ]; then
  echo "== linear: the Node.js output, copies side by side"
  for copies in 1 2 4; do
    rm -rf "$work/copies"; mkdir "$work/copies"
    for ((k = 0; k < copies; ++k)); do cp -r "$work/nodejs-api" "$work/copies/site$k"; done
    megabytes=$(du -sm "$work/copies" | cut -f1)
    line=$(measure "$cli" audit "$work/copies" --password-file "$work/pw")
    printf '  %d x (%4d MB): %s   CPU %.1f ms per MB\n' "$copies" "$megabytes" "$line" \
      "$(awk -v c="$(cat "$work/cpu")" -v m="$megabytes" 'BEGIN { print 1000 * c / m }')"
  done
fi
