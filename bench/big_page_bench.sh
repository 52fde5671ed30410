#!/usr/bin/env bash
# A big page from end to end: veilmark-cli locks a generated page (50 MB by default; wall and CPU
# time, peak memory), the locked file's size against the page's (at most 1.37), and the page
# opened in Chromium over http: from navigation, with the password typed as soon as the prompt
# shows, to the first text on screen and to the whole page, whether the progress bar showed, and
# how responsive the tab stayed meanwhile (the longest gap between animation frames, and the
# longest round trip of a script sent to the tab, while the page was being opened).
# Usage: bench/big_page_bench.sh [BUILD_DIR] [KILOBYTES] [RUNS]   (default build 51200 3; PLAIN=0 leaves
# out opening the plain page for comparison, which takes long: the browser reading so large a page)
# Needs what scripts/test.sh installs (Chromium, tests/browser/node_modules).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build} kilobytes=${2:-51200} runs=${3:-3}
cli="$build/bin/veilmark-cli"
[ -x "$cli" ] || { echo "build first: cmake --build $build"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench/make_page.sh "$kilobytes" "$work/big.html"
echo Kingfish > "$work/pw"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc) cores)"

# veilmark-cli lock, RUNS times: wall and CPU seconds and peak memory of each run.
echo "veilmark-cli lock, strong format, 600000 PBKDF2 iterations:"
for run in $(seq "$runs"); do
  /usr/bin/time -o "$work/time" -f '%e %U %S %M' "$cli" lock "$work/big.html" -o "$work/big-locked.html" --force \
    --password-file "$work/pw" >/dev/null 2>&1
  read -r wall user system kb < "$work/time"
  awk -v w="$wall" -v u="$user" -v s="$system" -v k="$kb" -v r="$run" \
    'BEGIN { printf "  run %d: %5.0f ms wall, %5.0f ms CPU, peak memory %.1f MiB\n", r, w * 1000, (u + s) * 1000, k / 1024 }'
done
page=$(stat -c %s "$work/big.html") locked=$(stat -c %s "$work/big-locked.html")
awk -v p="$page" -v l="$locked" 'BEGIN {
  r = l / p
  printf "size: page %d bytes (%.1f MB), locked %d bytes: ratio %.4f (%s)\n", p, p / 1e6, l, r,
         r <= 1.37 ? "within 1.37" : "OVER 1.37" }'

(cd tests/browser && DIR="$work" RUNS="$runs" PLAIN="${PLAIN:-1}" node --input-type=module -e '
import { chromium } from "playwright-core";
import { createServer } from "node:http";
import { readFileSync } from "node:fs";
import { join } from "node:path";

const files = { "/big.html": readFileSync(join(process.env.DIR, "big.html")),
                "/big-locked.html": readFileSync(join(process.env.DIR, "big-locked.html")) };
const server = createServer((request, response) => {
  const body = files[request.url];
  if (!body) return response.writeHead(404).end();
  response.writeHead(200, { "Content-Type": "text/html", "Content-Length": body.length }).end(body);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const base = `http://127.0.0.1:${server.address().port}`;
const browser = await chromium.launch({ executablePath: "/usr/bin/chromium", headless: true,
  args: ["--no-sandbox", "--disable-gpu", "--disable-background-networking", "--disable-component-update",
         "--disable-sync", "--no-first-run"] });
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const rows = [];
for (let run = 0; run < Number(process.env.RUNS); run++) {
  const page = await (await browser.newContext()).newPage();
  page.setDefaultTimeout(1500000);
  const navigation = Date.now();
  await page.goto(`${base}/big-locked.html`, { waitUntil: "commit" });
  const field = page.locator("#veilmark-password");
  await field.waitFor({ state: "visible" });
  const prompt = Date.now() - navigation;
  await field.fill("Kingfish");
  // The heartbeat: every animation frame notes its time, what the progress bar shows, and when
  // the first of the page text is in the document.
  await page.evaluate(() => {
    const bench = window.bench = { frames: [], progress: new Set(), barShown: false, firstText: null, enter: null, opened: null };
    // The page hands its text to the parser through document.open: the end of the unlocking.
    const open = document.open.bind(document);
    document.open = () => { bench.opened = performance.now(); return open(); };
    document.addEventListener("keydown", (event) => { if (event.key === "Enter") bench.enter = performance.now(); }, true);
    (function frame(now) {
      bench.frames.push(now);
      const opening = document.getElementById("veilmark-opening"), bar = document.getElementById("veilmark-progress");
      if (opening && !opening.hidden) bench.barShown = true;
      if (bar && bar.value > 0) bench.progress.add(bar.value);
      if (bench.firstText === null && document.getElementById("s1")) bench.firstText = performance.now();
      if (!bench.complete) requestAnimationFrame(frame);
    })(performance.now());
  });
  // Scripts sent to the tab meanwhile: each waits for the tab to be free.
  let probing = true, probe = 0;
  const prober = (async () => {
    while (probing) {
      const sent = Date.now();
      await page.evaluate(() => 0).catch(() => {});
      probe = Math.max(probe, Date.now() - sent);
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
  })();
  await field.press("Enter");
  await page.waitForFunction(() => window.bench.firstText !== null, null, { polling: 20 });
  const firstText = Date.now() - navigation;
  await page.waitForFunction(() => !document.getElementById("veilmark-locked") && document.readyState === "complete" &&
                                   document.body.lastElementChild !== null, null, { polling: 50 });
  const whole = Date.now() - navigation;
  probing = false;
  await prober;
  const seen = await page.evaluate(() => {
    const bench = window.bench;
    bench.complete = true;
    // The longest gap between frames while the text was being opened (Enter to document.open),
    // and while the browser was reading it (document.open to the last frame).
    const longest = (from, to) => {
      const frames = bench.frames.filter((time) => time >= from && time <= to);
      let gap = 0;
      for (let i = 1; i < frames.length; i++) gap = Math.max(gap, frames[i] - frames[i - 1]);
      return gap;
    };
    const last = bench.frames[bench.frames.length - 1];
    return { gapOpening: longest(bench.enter, bench.opened), gapWriting: longest(bench.opened, last),
             opening: bench.opened - bench.enter, frames: bench.frames.filter((time) => time >= bench.enter).length,
             steps: bench.progress.size, barShown: bench.barShown,
             firstAfterEnter: bench.firstText - bench.enter, text: document.body.innerText.length };
  });
  rows.push({ prompt, firstText, whole, probe, ...seen });
  console.log(`run ${run + 1}: ${JSON.stringify(rows[rows.length - 1])}`);
  await page.context().close();
}
// The plain page, for comparison: navigation to its load event (the browser reading so
// large a document; given up after 15 minutes).
const plain = [];
for (let run = 0; run < (process.env.PLAIN === "0" ? 0 : Number(process.env.RUNS)); run++) {
  const page = await (await browser.newContext()).newPage();
  const start = Date.now();
  try {
    await page.goto(`${base}/big.html`, { timeout: 900000 });
    plain.push(Date.now() - start);
  } catch {
    plain.push(Infinity);
  }
  await page.context().close();
}
await browser.close();
server.close();

console.log(`Chromium over http, ${rows.length} runs (median; each run in a new context):`);
const show = (label, key) => console.log(`  ${label}: ${median(rows.map((r) => r[key])).toFixed(0)} ms  (runs: ${rows.map((r) => r[key].toFixed(0)).join(", ")})`);
show("navigation to the prompt", "prompt");
show("navigation to the first text on screen (password typed at once)", "firstText");
show("  of which Enter to the first text", "firstAfterEnter");
show("navigation to the whole page shown", "whole");
show("  of which Enter to the text decrypted (handed to document.open)", "opening");
show("longest gap between animation frames while decrypting (Enter to document.open)", "gapOpening");
show("longest gap between animation frames while the browser reads the text written", "gapWriting");
show("longest wait of a script sent to the tab meanwhile", "probe");
console.log(`  progress bar shown: ${rows.map((r) => r.barShown ? "yes" : "no").join(", ")}; ` +
            `distinct values it showed: ${rows.map((r) => r.steps).join(", ")}; frames drawn: ${rows.map((r) => r.frames).join(", ")}`);
console.log(`  text shown: ${rows[0].text} characters`);
const shown = (ms) => Number.isFinite(ms) ? `${ms} ms` : "not loaded within 15 minutes";
if (plain.length) console.log(`  for comparison, the plain page: navigation to its load event ${shown(median(plain))} (runs: ${plain.map(shown).join(", ")})`);
')
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
