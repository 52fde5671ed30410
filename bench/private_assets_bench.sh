#!/bin/bash
# A page with 20 assets (a style sheet, a script, 18 images of ~100 KB), original and locked with
# --private-assets, each served by python3 -m http.server on loopback and opened in Chromium:
# the time to the first full view (every image decoded, the sheet applied, the script run) from
# navigation for the original and from pressing Enter on the prompt for the locked site (the
# password's key derivation shown apart), medians of ROUNDS; then the bytes each sealed file adds.
# Usage: bench/private_assets_bench.sh [ROUNDS]   (after a build; needs tests/browser's npm ci)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cli="$root/build/bin/veilmark-cli"
rounds=${1:-7}
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null; rm -rf "$work"' EXIT

site="$work/site"
mkdir -p "$site/img" "$site/css" "$site/js"
python3 - "$site" <<'EOF'
import os, struct, sys, zlib
site = sys.argv[1]
def png(path, w, h, seed):
    rows = b''.join(b'\x00' + os.urandom(w * 3) for _ in range(h))  # noise: does not compress
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
    open(path, 'wb').write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 8, 2, 0, 0, 0)) +
                           chunk(b'IDAT', zlib.compress(rows, 1)) + chunk(b'IEND', b''))
imgs = ''.join(f'<img src="img/p{k}.png" width="90" height="60">' for k in range(18))
for k in range(18): png(f'{site}/img/p{k}.png', 190, 180, k)
open(f'{site}/css/site.css', 'w').write('body { color: rgb(1, 2, 3); }\n' + '.x { margin: 0 }\n' * 2000)
open(f'{site}/js/app.js', 'w').write('document.body.dataset.ran = "yes";\n' + '// filler\n' * 2000)
open(f'{site}/index.html', 'w').write('<!DOCTYPE html><html><head><meta charset="utf-8"><title>Bench</title>'
    '<link rel="stylesheet" href="css/site.css"></head><body><h1>Twenty assets</h1>' + imgs +
    '<script src="js/app.js"></script></body></html>\n')
EOF
echo "bench password 2026" > "$work/pw"
"$cli" lock "$site" -o "$work/out" -r --private-assets --no-audit --password-file "$work/pw" >/dev/null

serve() {  # folder -> prints the port
  python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$1" > "$work/server-$2.log" 2>&1 &
  until grep -q "port" "$work/server-$2.log" 2>/dev/null; do sleep 0.1; done
  sed -n 's/.*port \([0-9]*\).*/\1/p' "$work/server-$2.log" | head -1
}
plain_port=$(serve "$site" plain)
locked_port=$(serve "$work/out" locked)

cd "$root/tests/browser"
node --input-type=module - "$plain_port" "$locked_port" "$rounds" <<'EOF'
import { chromium } from 'playwright-core';
const [plainPort, lockedPort, rounds] = process.argv.slice(2).map(Number);
const browser = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true,
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'] });
const full = () => document.body && document.body.dataset.ran === 'yes' && getComputedStyle(document.body).color === 'rgb(1, 2, 3)' &&
  [...document.images].length === 18 && [...document.images].every((image) => image.complete && image.naturalWidth > 0);
const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const plain = [], locked = [], derive = [];
for (let round = 0; round < rounds; round++) {
  let context = await browser.newContext(), page = await context.newPage();
  let start = performance.now();
  await page.goto(`http://127.0.0.1:${plainPort}/index.html`);
  await page.waitForFunction(full, null, { polling: 5, timeout: 60000 });
  plain.push(performance.now() - start);
  await context.close();

  context = await browser.newContext();
  page = await context.newPage();
  await page.goto(`http://127.0.0.1:${lockedPort}/index.html`);
  await page.locator('#veilmark-password').fill('bench password 2026');
  start = performance.now();
  await page.locator('#veilmark-password').press('Enter');
  await page.waitForFunction(full, null, { polling: 5, timeout: 60000 });
  locked.push(performance.now() - start);
  // The password's key derivation alone, in the same browser (part of every unlock).
  derive.push(await page.evaluate(async () => {
    const t = performance.now();
    const base = await crypto.subtle.importKey('raw', new TextEncoder().encode('x'), 'PBKDF2', false, ['deriveBits']);
    await crypto.subtle.deriveBits({ name: 'PBKDF2', hash: 'SHA-256', salt: new Uint8Array(16), iterations: 600000 }, base, 256);
    return performance.now() - t;
  }));
  await context.close();
}
await browser.close();
console.log(`first full view, median of ${rounds}: original ${median(plain).toFixed(0)} ms; locked (Enter to full view) ${median(locked).toFixed(0)} ms, of which PBKDF2 600000 ~${median(derive).toFixed(0)} ms`);
EOF

python3 - "$site" "$work/out" <<'EOF'
import os, sys
site, out = sys.argv[1:]
rows = []
for folder, _, names in os.walk(site):
    for name in names:
        path = os.path.relpath(os.path.join(folder, name), site)
        if path.endswith('.html'): continue
        rows.append((path, os.path.getsize(os.path.join(site, path)), os.path.getsize(os.path.join(out, path))))
extra = {b - a for _, a, b in rows}
print(f"{len(rows)} sealed files: {sum(a for _, a, _ in rows)} bytes -> {sum(b for _, _, b in rows)} bytes; "
      f"each file grows by {', '.join(str(e) for e in sorted(extra))} bytes (41-byte header + 16 per MiB chunk)")
print(f"veilmark-sw.js: {os.path.getsize(os.path.join(out, 'veilmark-sw.js'))} bytes, once per site")
EOF
