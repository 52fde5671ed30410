#!/usr/bin/env bash
# Locks a generated page in Veilmark's own window (under Xvfb, driven with xdotool) and prints
# how long it takes from Ctrl+S ("Save Locked Page") until the Save dialog shows, for the strong
# and the classic format: the page is locked first, then the dialog opens with the locked text.
# The page is driven through its own controls, not by counting Tabs: Ctrl+O opens the file
# input's chooser (and leaves the focus on the file input), the password box is the control
# after it, Ctrl+S saves. The format comes from the window's settings file, in a config folder
# of the benchmark's own.
# Usage: bench/page_bench.sh [KILOBYTES] [RUNS]   (default 8192 KB, 3 runs of each format)
#   FORMATS="strong"  limits the formats (strong classic)
set -euo pipefail
cd "$(dirname "$0")/.."
kilobytes=${1:-8192} runs=${2:-3}
exe=build/bin/veilmark
[ -x "$exe" ] || { echo "build veilmark first (cmake --build build)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
bench/make_page.sh "$kilobytes" "$work/page.html"
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 EXE=$exe WORK=$work RUNS=$runs FORMATS=${FORMATS:-strong classic}
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
set -u
now() { date +%s%N; }
# The id of a visible window titled exactly $1 (of process $2 if given), waited for up to
# $TRIES * 20 ms (30 s).
wait_window() {
  for _ in $(seq ${TRIES:-1500}); do
    id=$(xdotool search --all --onlyvisible ${2:+--pid $2} --name "^$1\$" 2>/dev/null | head -1)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.02
  done
  return 1
}
gone() { for _ in $(seq 1500); do xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0; sleep 0.02; done; return 1; }
for format in $FORMATS; do
  for run in $(seq "$RUNS"); do
    home="$WORK/$format$run"; mkdir -p "$home/config/veilmark" "$home/tmp"
    printf "[window]\nformat=%s\n" "$format" > "$home/config/veilmark/veilmark.ini"
    XDG_CONFIG_HOME="$home/config" TMPDIR="$home/tmp" "$EXE" 2>/dev/null & pid=$!
    window=$(wait_window Veilmark $pid) || { echo "$format run $run: no window"; kill $pid; continue; }
    # The page loads behind the window: Ctrl+O is pressed until its chooser shows.
    dialog=
    for _ in $(seq 30); do
      xdotool windowfocus --sync "$window" key ctrl+o
      dialog=$(TRIES=50 wait_window "Select File") && break
    done
    [ -n "$dialog" ] || { echo "$format run $run: no file chooser"; kill $pid; continue; }
    xdotool windowfocus --sync "$dialog" key ctrl+l; sleep 0.2
    xdotool type --delay 2 "$WORK/page.html"; sleep 0.3; xdotool key Return
    gone "Select File" || xdotool key Return
    gone "Select File"
    xdotool windowfocus --sync "$window" key Tab; sleep 0.2
    xdotool type --delay 2 "a long bench password"; sleep 0.3
    start=$(now); xdotool key ctrl+s
    if wait_window "Save Locked Page" >/dev/null; then
      echo "$format run $run: Save dialog after $(( ($(now) - start) / 1000000 )) ms"
    else
      echo "$format run $run: no Save dialog after 30 s"
      import -window root "$WORK/../page_bench-$format$run.png" 2>/dev/null || true
    fi
    kill "$pid"; wait "$pid" 2>/dev/null || true; sleep 0.3
  done
done'
echo "(page: $kilobytes KB)"
