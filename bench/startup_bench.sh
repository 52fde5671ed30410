#!/usr/bin/env bash
# Prints, over several runs under Xvfb, the time from starting veilmark until its page has
# loaded, and the peak memory of the program with its WebKit processes.
# The page's document-complete event deletes the unpacked files and their private folder, so
# the folder's disappearance marks the moment the page has loaded (looked for every 2 ms).
# Usage: bench/startup_bench.sh [RUNS]   (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
exe=$PWD/build/bin/veilmark
[ -x "$exe" ] || { echo "build veilmark first (cmake --build build)"; exit 1; }
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
export GSETTINGS_BACKEND=memory NO_AT_BRIDGE=1 EXE=$exe WORK=$work RUNS=$runs
xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" bash -c '
shopt -s nullglob
peak_kb() {  # the sum of the peak resident sizes of a process and its children
  local total=0 pid
  for pid in "$1" $(pgrep -P "$1"); do
    total=$(( total + $(awk "/^VmHWM/ { print \$2 }" /proc/$pid/status 2>/dev/null || echo 0) ))
  done
  echo "$total"
}
# Waits 2 ms without a process of its own: a read with a time limit on a pipe nothing writes
# to. (A busy loop here took one of the two cores the program starts on.)
exec 9<> <(:)
pause() { read -r -t 0.002 -u 9 || true; }
for run in $(seq "$RUNS"); do
  tmp="$WORK/tmp$run"; mkdir -p "$tmp"
  start=$(date +%s%N)
  TMPDIR="$tmp" "$EXE" 2>/dev/null & pid=$!
  until folders=("$tmp"/veilmark-*); [ ${#folders[@]} -gt 0 ]; do pause; done   # unpacked
  until folders=("$tmp"/veilmark-*); [ ${#folders[@]} -eq 0 ]; do pause; done  # loaded
  loaded=$(date +%s%N)
  sleep 1
  printf "run %d: page loaded %4d ms after start; peak memory %.0f MiB (program and WebKit processes)\n" \
    "$run" $(( (loaded - start) / 1000000 )) "$(awk -v k="$(peak_kb "$pid")" "BEGIN { print k / 1024 }")"
  kill "$pid"; wait "$pid" 2>/dev/null || true
done'
