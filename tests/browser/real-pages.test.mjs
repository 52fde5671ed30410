// Real pages nobody here wrote, and deeply nested ones (as deep as the engines agree on):
// veilmark-cli and the locking page in Chromium must make the same locked page, byte for byte.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { cliLock, launchChromium, openLockingPage, scratchFolder } from './support.mjs';

// The Node.js API reference that Debian's nodejs package installs (a dependency of the tests).
const nodeDocs = '/usr/share/doc/nodejs/api';
const nodePages = ['assert', 'buffer', 'child_process', 'crypto', 'dns', 'events', 'fs', 'http', 'index',
                   'path', 'stream', 'url', 'util', 'zlib'].map((name) => join(nodeDocs, `${name}.html`))
  .filter((file) => existsSync(file));

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// The locking page's locked page for the file: from the text area, or saved when too long to show.
async function lockInLockingPage(t, file, password) {
  const page = await openLockingPage(browser, t);
  await page.setInputFiles('#inputfile', file);
  await page.fill('#userpassword', password);
  await page.evaluate(() => { document.getElementById('_ta_').value = ''; });
  await page.click('input[value="Veilmark!"]');
  await page.waitForFunction(() => /^(<HTML>|The locked page is)/.test(document.getElementById('_ta_').value),
                             null, { timeout: 120000 });
  const shown = await page.$eval('#_ta_', (area) => area.value);
  if (shown.startsWith('<HTML>')) return shown;
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('input[value="Save Locked Page"]')]);
  return readFileSync(await download.path(), 'latin1');
}

test('there are enough of the Node.js pages to try', () => {
  assert.ok(nodePages.length >= 10, `only ${nodePages.length} pages under ${nodeDocs}`);
});

for (const file of nodePages) {
  test(`${file}: veilmark-cli locks it as the locking page does`, async (t) => {
    const locked = await lockInLockingPage(t, file, 'Kingfish');
    assert.ok(locked === cliLock(file, 'Kingfish'), 'the locked pages differ');
  });
}

// 509 levels, with elements at the bottom, are the deepest both engines leave as they are.
// Deeper, each attaches further elements one level up, but Chromium starts one element later and
// keeps the current one open; veilmark-cli follows WebKitGTK, the window's engine
// (tests/window/MainFormWindowTest.cpp locks 600 levels in the window and compares deeper shapes
// with WebKitGTK's parser).
for (const depth of [509]) {
  test(`${depth} nested divs lock as the locking page locks them`, async (t) => {
    const file = join(scratchFolder(t), `nested-${depth}.html`);
    writeFileSync(file, `${'<div>'.repeat(depth)}deep<!--note--><p>para${'</div>'.repeat(depth)}after`);
    const locked = await lockInLockingPage(t, file, 'pw');
    assert.ok(locked === cliLock(file, 'pw'), 'the locked pages differ');
  });
}
