#!/usr/bin/env bash
# Prints the peak memory of veilmark and its WebKit processes while a large page is handed to
# the locking page the way a dropped page is (the page named on the command line takes the same
# path: read in pieces, each handed over once the page has taken the last), against the page's
# size. The hand-over is over once the processes stand idle for two seconds.
# Usage: bench/dropped_page_bench.sh [MB]   (default 200)
set -euo pipefail
cd "$(dirname "$0")/.."
mb=${1:-200}
exe=$PWD/build/bin/veilmark
[ -x "$exe" ] || { echo "build veilmark first (cmake --build build)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
python3 - "$work/big.html" "$mb" <<'PY'
import sys
line = b"<p>A paragraph of a long page, with some words in it to lock.</p>\n"
with open(sys.argv[1], "wb") as out:
    out.write(b"<html><body>\n")
    out.write(line * (int(sys.argv[2]) * 1048576 // len(line)))
    out.write(b"</body></html>\n")
PY
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 EXE=$exe WORK=$work
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
tree() { echo "$1"; for child in $(pgrep -P "$1"); do tree "$child"; done; }
cpu() { local total=0 pid; for pid in $(tree "$1"); do
  total=$(( total + $(awk "{ print \$14 + \$15 }" /proc/$pid/stat 2>/dev/null || echo 0) )); done; echo $total; }
peak_kb() { local total=0 pid; for pid in $(tree "$1"); do
  total=$(( total + $(awk "/^VmHWM/ { print \$2 }" /proc/$pid/status 2>/dev/null || echo 0) )); done; echo $total; }
largest_kb() { local most=0 pid kb; for pid in $(tree "$1"); do
  kb=$(awk "/^VmHWM/ { print \$2 }" /proc/$pid/status 2>/dev/null || echo 0); [ "$kb" -gt "$most" ] && most=$kb; done; echo $most; }
mkdir -p "$WORK/tmp" "$WORK/config"
TMPDIR="$WORK/tmp" XDG_CONFIG_HOME="$WORK/config" /usr/bin/time -v -o "$WORK/time.txt" "$EXE" "$WORK/big.html" 2>/dev/null &
timer=$!
until pid=$(pgrep -P "$timer"); do sleep 0.1; done
last=-1 still=0
while [ $still -lt 4 ]; do sleep 0.5; now=$(cpu "$pid"); if [ "$now" = "$last" ]; then still=$((still + 1)); else still=0; fi; last=$now; done
size=$(stat -c %s "$WORK/big.html")
printf "page %.0f MiB; peak memory %.0f MiB (program and WebKit processes, summed), %.0f MiB (the largest one)\n" \
  "$(awk -v b=$size "BEGIN { print b / 1048576 }")" \
  "$(awk -v k="$(peak_kb "$pid")" "BEGIN { print k / 1024 }")" "$(awk -v k="$(largest_kb "$pid")" "BEGIN { print k / 1024 }")"
kill "$pid"; wait "$timer" 2>/dev/null || true
sed -n "s/^\t*Maximum resident set size (kbytes): \(.*\)/\/usr\/bin\/time -v: maximum resident set size \1 KiB/p" "$WORK/time.txt"'
