#!/usr/bin/env bash
# Side by side: veilmark-cli (strong at its default 600,000 iterations, strong at PageCrypt's
# 2,000,000, classic), PageCrypt and StatiCrypt lock the same pages (tiny, 1 MB, the Node.js API
# reference in one page or a generated page of its size, 50 MB) and a 2,000-page folder.
# Rounds are rotated (each round runs every tool once, starting one further along), and for each
# tool and input it prints the minimum and median wall time, the median CPU time (user + sys),
# the peak memory, the page work (median CPU beyond the same tool's tiny page, whose time is
# its start-up and key derivation) and the ratio of the tool's median wall time to ours
# (strong, default). A shared machine makes wall times noisy: read the CPU columns then.
#
# The folder job runs with --no-audit, as the others have no leak audit to run.
#
# PageCrypt and StatiCrypt come from npm at the pinned versions below, installed into a folder
# of the benchmark's own ($VEILMARK_BENCH_TOOLS, default ~/.cache/veilmark-bench), never into
# the project and never in CI. PageCrypt locks one page per run, so it has no folder row.
#
# Usage: bench/compare.sh [BUILD_DIR] [ROUNDS]   (default build, 3 rounds; PageCrypt and StatiCrypt
# take minutes on the 50 MB page, so a whole run takes about half an hour on two busy cores)
#   OTHER_CLI=/path/to/veilmark-cli adds rows for another build (before/after in the same minutes)
#   ONLY="tiny 1MB"  limits the inputs (tiny 1MB 8.4MB 50MB folder)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build} rounds=${2:-3}
cli=$(realpath "$build/bin/veilmark-cli")
[ -x "$cli" ] || { echo "build veilmark-cli first (cmake --build $build)"; exit 1; }
pagecrypt_version=7.1.0 staticrypt_version=3.5.4
tools=${VEILMARK_BENCH_TOOLS:-${XDG_CACHE_HOME:-$HOME/.cache}/veilmark-bench}
if [ ! -x "$tools/node_modules/.bin/staticrypt" ] || [ ! -x "$tools/node_modules/.bin/pagecrypt" ] ||
   ! grep -q "\"version\": \"$pagecrypt_version\"" "$tools/node_modules/pagecrypt/package.json" ||
   ! grep -q "\"version\": \"$staticrypt_version\"" "$tools/node_modules/staticrypt/package.json"; then
  mkdir -p "$tools"
  npm install --no-audit --no-fund --loglevel=error --prefix "$tools" \
    "pagecrypt@$pagecrypt_version" "staticrypt@$staticrypt_version" >/dev/null
fi
pagecrypt=$tools/node_modules/.bin/pagecrypt staticrypt=$tools/node_modules/.bin/staticrypt

work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
echo Kingfish > "$work/pw"
printf '<!DOCTYPE html><title>t</title><p>x</p>\n' > "$work/tiny.html"
bench/make_page.sh 1024 "$work/1MB.html"
if [ -f /usr/share/doc/nodejs/api/all.html ]; then
  cp /usr/share/doc/nodejs/api/all.html "$work/8.4MB.html"
else
  bench/make_page.sh 8600 "$work/8.4MB.html"
fi
bench/make_page.sh 51200 "$work/50MB.html"
# The folder: 2,000 pages of 4 to 40 KB in 20 sub-folders, each page its own text.
mkdir -p "$work/site"
bench/make_page.sh 40 "$work/part.html"
for folder in $(seq -w 1 20); do
  mkdir -p "$work/site/f$folder"
  for page in $(seq -w 1 100); do
    head -c $(( (10#$page * 367 + 10#$folder * 977) % 36864 + 4096 )) "$work/part.html" > "$work/site/f$folder/p$page.html"
    printf '<p>page %s of folder %s</p></body></html>\n' "$page" "$folder" >> "$work/site/f$folder/p$page.html"
  done
done
inputs=(${ONLY:-tiny 1MB 8.4MB 50MB folder})

# The tools, each "name|how it locks $in into $out".
entries=(
  "ours-strong|\"\$cli\" lock \"\$in\" -o \"\$out\" --force \$folder --password-file \"\$work/pw\""
  "ours-strong-2M|\"\$cli\" lock \"\$in\" -o \"\$out\" --force \$folder --iterations 2000000 --password-file \"\$work/pw\""
  "ours-classic|\"\$cli\" lock \"\$in\" -o \"\$out\" --force \$folder --classic --password-file \"\$work/pw\""
)
if [ -n "${OTHER_CLI:-}" ]; then
  entries+=(
    "other-strong|\"$OTHER_CLI\" lock \"\$in\" -o \"\$out\" --force \$folder --password-file \"\$work/pw\""
    "other-classic|\"$OTHER_CLI\" lock \"\$in\" -o \"\$out\" --force \$folder --classic --password-file \"\$work/pw\""
  )
fi
entries+=(
  "pagecrypt|node \"\$pagecrypt\" \"\$in\" \"\$out\" Kingfish"
  "staticrypt|cd \"\$work\" && node \"\$staticrypt\" \"\$in\" \$rflag -p Kingfish --short -c false --remember false -d \"\$out\""
)

# One run of entry $1 on input $2: appends "wall cpu peak-KB" to $work/results/TOOL.INPUT.
run() {
  local name=${1%%|*} command=${1#*|} in out rflag= folder=
  if [ "$2" = folder ]; then
    [ "$name" = pagecrypt ] && return 0
    in=$work/site out=$work/out-$name rflag=-r folder="-r --no-audit"
  else
    in=$work/$2.html out=$work/out-$name.html
  fi
  [ "$name" = staticrypt ] && out=$work/out-$name
  rm -rf "$out"
  in=$in out=$out rflag=$rflag folder=$folder python3 "$work/measure.py" "$command" >> "$work/results/$name.$2" 2>"$work/err" \
    < /dev/null || { echo "$name on $2 failed:"; cat "$work/err"; exit 1; }
}
# Runs a command: prints its wall seconds, CPU seconds (user + sys, its children's included, to
# the microsecond) and peak memory in KB, as wait4 reports them.
cat > "$work/measure.py" <<'PY'
import os, sys, time
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execvp("bash", ["bash", "-c", sys.argv[1]])
_, status, usage = os.wait4(pid, 0)
wall = time.perf_counter() - start
if status != 0:
    sys.exit(1)
print(f"{wall:.4f} {usage.ru_utime + usage.ru_stime:.4f} {usage.ru_maxrss}")
PY
export cli pagecrypt staticrypt work
mkdir -p "$work/results"
for input in "${inputs[@]}"; do
  for round in $(seq 0 $((rounds - 1))); do
    for k in $(seq 0 $((${#entries[@]} - 1))); do
      run "${entries[(k + round) % ${#entries[@]}]}" "$input"
    done
  done
done

# Column $2 of a results file: min, median; and the largest peak.
stat_of() { awk -v c="$2" '{ print $c }' "$1" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)] }'; }
peak_of() { awk '{ print $3 }' "$1" | sort -n | tail -1; }

echo "veilmark-cli from $build; PageCrypt $pagecrypt_version, StatiCrypt $staticrypt_version, node $(node --version);" \
     "$rounds rotated rounds; load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
printf '%-7s %-15s %9s %9s %9s %9s %11s %9s\n' input tool wall-min wall-med cpu-med peak-MiB page-work ratio
for input in "${inputs[@]}"; do
  read -r _ ours_med < <(stat_of "$work/results/ours-strong.$input" 1)
  for entry in "${entries[@]}"; do
    name=${entry%%|*} file=$work/results/${entry%%|*}.$input
    [ -f "$file" ] || { printf '%-7s %-15s %9s\n' "$input" "$name" "(one page per run: no folder mode)"; continue; }
    read -r wall_min wall_med < <(stat_of "$file" 1)
    read -r _ cpu_med < <(stat_of "$file" 2)
    work_ms=-
    if [ "$input" != tiny ] && [ "$input" != folder ] && [ -f "$work/results/$name.tiny" ]; then
      read -r _ tiny_cpu < <(stat_of "$work/results/$name.tiny" 2)
      work_ms=$(awk -v a="$cpu_med" -v b="$tiny_cpu" 'BEGIN { printf "%.0f", (a - b) * 1000 }')
    fi
    printf '%-7s %-15s %9.0f %9.0f %9.0f %9.1f %11s %8.2fx\n' "$input" "$name" \
      "$(awk -v s="$wall_min" 'BEGIN { print s * 1000 }')" "$(awk -v s="$wall_med" 'BEGIN { print s * 1000 }')" \
      "$(awk -v s="$cpu_med" 'BEGIN { print s * 1000 }')" "$(awk -v k="$(peak_of "$file")" 'BEGIN { print k / 1024 }')" \
      "$work_ms" "$(awk -v a="$wall_med" -v b="$ours_med" 'BEGIN { print (b > 0) ? a / b : 0 }')"
  done
done
echo "(times in ms, peak memory of the largest process; page-work: median CPU beyond the tool's tiny page, i.e. without start-up and key derivation)"
