#!/usr/bin/env bash
# Locks a generated page in Veilmark's own window (under Xvfb, driven with xdotool) and prints
# how long it takes from pressing "Veilmark!" until the locked page is in the text area.
# "Save Locked Page" opens its dialog only once the locked page is there, so it is pressed every
# 100 ms: the dialog's appearance marks the end (to within that).
# Usage: bench/page_bench.sh [KILOBYTES] [RUNS]   (default 8192 KB, 3 runs)
set -euo pipefail
cd "$(dirname "$0")/.."
kilobytes=${1:-8192} runs=${2:-3}
exe=build/bin/veilmark
[ -x "$exe" ] || { echo "build veilmark first (cmake --build build)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
bench/make_page.sh "$kilobytes" "$work/page.html"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 EXE=$exe WORK=$work RUNS=$runs
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
now() { date +%s%N; }
wait_window() { for _ in $(seq 600); do id=$(xdotool search --all --onlyvisible ${2:+--pid $2} --name "^$1\$" 2>/dev/null | head -1); [ -n "$id" ] && { echo "$id"; return; }; sleep 0.02; done; }
for run in $(seq "$RUNS"); do
  mkdir -p "$WORK/tmp$run"; TMPDIR="$WORK/tmp$run" "$EXE" 2>/dev/null & pid=$!
  window=$(wait_window Veilmark $pid); sleep 1.5
  xdotool windowfocus --sync "$window" key space  # the file input has the first focus
  dialog=$(wait_window "Select File"); sleep 0.3
  xdotool windowfocus --sync "$dialog" key ctrl+l; sleep 0.2; xdotool type --delay 2 "$WORK/page.html"; sleep 0.5; xdotool key Return
  sleep 0.5; xdotool search --onlyvisible --name "^Select File$" >/dev/null 2>&1 && xdotool key Return
  sleep 0.5
  xdotool windowfocus --sync "$window" key Tab key Tab; start=$(now); xdotool key space key Tab
  until xdotool search --onlyvisible --name "^Save Locked Page\$" >/dev/null 2>&1; do
    xdotool key space; sleep 0.1
    [ $(( ($(now) - start) / 1000000000 )) -gt 120 ] && { echo "no locked page after 120 s"; break; }
  done; end=$(now)
  echo "run $run: text area filled after $(( (end - start) / 1000000 )) ms"
  kill "$pid"; wait "$pid" 2>/dev/null || true; sleep 0.5
done'
echo "(page: $kilobytes KB)"
