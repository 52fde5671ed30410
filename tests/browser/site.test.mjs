// A whole site locked by veilmark-cli's folder job, opened in real Chromium: every page unlocks
// to the text it had, and with --inline-assets a locked page keeps its look away from its site.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { cli, launchChromium, scratchFolder } from './support.mjs';

const site = process.env.VEILMARK_SITE;
const screenshots = process.env.SCREENSHOT_DIR;
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

function lockSite(output, ...options) {
  return execFileSync(cli, ['lock', site, '-o', output, '-r', '--password-stdin', ...options],
                      { input: 'Kingfish\n', stdio: ['pipe', 'pipe', 'pipe'] }).toString();
}

// Opens a page, answering a password prompt with `answer`; gives what a reader sees of it.
async function open(context, path, answer) {
  const page = await context.newPage();
  page.on('dialog', (dialog) => dialog.accept(answer));
  await page.goto(pathToFileURL(path).href);
  await page.waitForLoadState('load');
  const seen = await page.evaluate(() => {
    const style = (selector) => {
      const element = document.querySelector(selector);
      if (!element) return null;
      const s = getComputedStyle(element);
      return { color: s.color, fontSize: s.fontSize, letterSpacing: s.letterSpacing, border: s.borderTop,
               background: s.backgroundImage.startsWith('url(') ? 'an image' : s.backgroundImage };
    };
    const logo = document.getElementById('logo');
    return { text: document.body.innerText.trim(), h1: style('h1'), note: style('.note'), body: style('body'),
             logo: logo ? { width: logo.naturalWidth, complete: logo.complete } : null };
  });
  return { page, seen };
}

const pages = ['index.html', 'docs/guide.html', 'docs/deep/legacy.htm'];

test('every page of the locked site unlocks to the text it had', async (t) => {
  const out = join(scratchFolder(t), 'out');
  lockSite(out);
  const context = await browser.newContext();
  for (const name of pages) {
    const original = await open(context, join(site, name), '');
    const unlocked = await open(context, join(out, name), 'Kingfish');
    assert.equal(unlocked.seen.text, original.seen.text, name);
    await original.page.close();
    await unlocked.page.close();
  }
  await context.close();
});

test('with --inline-assets a locked page moved elsewhere keeps its look', async (t) => {
  const scratch = scratchFolder(t);
  const out = join(scratch, 'out');
  lockSite(out, '--inline-assets');
  const alone = join(scratch, 'alone');
  mkdirSync(alone);
  copyFileSync(join(out, 'index.html'), join(alone, 'index.html'));

  const context = await browser.newContext({ viewport: { width: 800, height: 500 } });
  const original = await open(context, join(site, 'index.html'), '');
  const unlocked = await open(context, join(alone, 'index.html'), 'Kingfish');
  assert.equal(unlocked.seen.text, original.seen.text);
  assert.match(unlocked.seen.text, /script ran/);
  for (const part of ['h1', 'note', 'body', 'logo']) assert.deepEqual(unlocked.seen[part], original.seen[part], part);
  assert.equal(original.seen.h1.color, 'rgb(200, 40, 60)');
  assert.equal(original.seen.body.background, 'an image');
  assert.equal(original.seen.logo.width, 40);
  if (screenshots) {
    mkdirSync(screenshots, { recursive: true });
    await original.page.screenshot({ path: join(screenshots, 'site-original.png') });
    await unlocked.page.screenshot({ path: join(screenshots, 'site-inlined-unlocked.png') });
  }

  // Without inlining, the same page alone loses its style sheet: the comparison above means something.
  const plainOut = join(scratch, 'plain');
  lockSite(plainOut);
  copyFileSync(join(plainOut, 'index.html'), join(alone, 'plain.html'));
  const plain = await open(context, join(alone, 'plain.html'), 'Kingfish');
  assert.notDeepEqual(plain.seen.h1, original.seen.h1);
  await context.close();
});
