#!/usr/bin/env bash
# Prints how long the strong format takes on a generated 8 MB page: veilmark-cli lock and unlock
# (wall time and peak memory, best of 3) next to the key derivation's own time, and the time a
# strong page takes to open in Chromium after the password is entered, next to the key
# derivation's time in Chromium.  Usage: bench/strong_bench.sh [BUILD_DIR]
# Needs what scripts/test.sh installs (Chromium, tests/browser/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli="$build/bin/veilmark-cli"
[ -x "$cli" ] || { echo "build first: cmake --build $build"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/make_page.sh 8192 "$work/large.html"
printf '<p>x</p>' > "$work/tiny.html"
echo Kingfish > "$work/pw"

# Runs the command 3 times; prints "best_seconds peak_kilobytes".
best_of_3() {
  local best=999 peak=0 seconds kb
  for _ in 1 2 3; do
    /usr/bin/time -o "$work/time" -f '%e %M' "$@" >/dev/null 2>&1
    read -r seconds kb < "$work/time"
    if awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$peak" ] && peak=$kb
  done
  echo "$best $peak"
}
ms() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

read -r kdf _ < <(best_of_3 "$cli" lock "$work/tiny.html" -o "$work/tiny-locked.html" --force --password-file "$work/pw")
read -r lock lock_kb < <(best_of_3 "$cli" lock "$work/large.html" -o "$work/large-locked.html" --force --password-file "$work/pw")
read -r unlock unlock_kb < <(best_of_3 "$cli" unlock "$work/large-locked.html" -o "$work/large-unlocked.html" --force --password-file "$work/pw")
cmp -s "$work/large.html" "$work/large-unlocked.html" || { echo "the unlocked page differs from the source"; exit 1; }

echo "veilmark-cli, strong format, 600000 PBKDF2 iterations, $(($(stat -c %s "$work/large.html") / 1024)) KB page" \
     "($(($(stat -c %s "$work/large-locked.html") / 1024)) KB locked):"
printf '  key derivation (lock of a 7-byte page):  %5s ms\n' "$(ms "$kdf")"
printf '  lock:    %5s ms wall (%s ms beyond the key derivation), peak memory %s MiB\n' \
  "$(ms "$lock")" "$(ms "$(awk -v a="$lock" -v b="$kdf" 'BEGIN { print a - b }')")" "$(mib "$lock_kb")"
printf '  unlock:  %5s ms wall (%s ms beyond the key derivation), peak memory %s MiB\n' \
  "$(ms "$unlock")" "$(ms "$(awk -v a="$unlock" -v b="$kdf" 'BEGIN { print a - b }')")" "$(mib "$unlock_kb")"

# Chromium: from submitting the password to the document being handed to the parser
# (document.open), which is the unlocking's own cost, and on to the unlocked page being complete;
# next to opening the same 8 MB page directly (the browser's own parsing and layout).
(cd tests/browser && LOCKED="$work/large-locked.html" SOURCE="$work/large.html" node --input-type=module -e '
import { chromium } from "playwright-core";
import { pathToFileURL } from "node:url";
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run"] });
const page = await browser.newPage();
page.setDefaultTimeout(600000);
let start = Date.now();
await page.goto(pathToFileURL(process.env.SOURCE).href);
const direct = Date.now() - start;
const best = { kdf: Infinity, opened: Infinity, complete: Infinity };
for (let run = 0; run < 3; run++) {
  await page.goto(pathToFileURL(process.env.LOCKED).href);
  await page.waitForSelector("#veilmark-password", { state: "visible" });
  const kdf = await page.evaluate(async () => {
    const salt = new Uint8Array(16), start = performance.now();
    const base = await crypto.subtle.importKey("raw", new TextEncoder().encode("Kingfish"), "PBKDF2", false, ["deriveBits"]);
    await crypto.subtle.deriveBits({ name: "PBKDF2", hash: "SHA-256", salt, iterations: 600000 }, base, 256);
    return performance.now() - start;
  });
  await page.fill("#veilmark-password", "Kingfish");
  await page.evaluate(() => {
    const open = document.open.bind(document);
    document.open = () => { window.benchOpened = performance.now(); return open(); };
    window.benchStart = performance.now();
    document.getElementById("veilmark-form").requestSubmit();
  });
  start = Date.now();
  await page.waitForFunction(() => window.benchOpened !== undefined, null, { polling: 10 });
  const opened = await page.evaluate(() => window.benchOpened - window.benchStart);
  await page.waitForFunction(() => !document.getElementById("veilmark-locked") && document.readyState === "complete",
                             null, { polling: 50 });
  best.kdf = Math.min(best.kdf, kdf);
  best.opened = Math.min(best.opened, opened);
  best.complete = Math.min(best.complete, Date.now() - start);
}
console.log("Chromium (best of 3):");
console.log(`  key derivation alone:                              ${best.kdf.toFixed(0)} ms`);
console.log(`  password submitted to the page handed to document.open:  ${best.opened.toFixed(0)} ms ` +
            `(${(best.opened - best.kdf).toFixed(0)} ms beyond the key derivation)`);
console.log(`  ... to the unlocked 8 MB page complete:            ${best.complete} ms`);
console.log(`  the same 8 MB page opened directly, to its load event:  ${direct} ms`);
await browser.close();
')
