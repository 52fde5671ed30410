// A whole site locked by veilmark-cli's folder job, opened in real Chromium: every page unlocks
// to the text it had (strong and classic), one unlock remembered opens the other pages, and with
// --inline-assets a locked page keeps its look away from its site.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { cli, launchChromium, scratchFolder, serveFolder } from './support.mjs';

const site = process.env.VEILMARK_SITE;
const screenshots = process.env.SCREENSHOT_DIR;
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// Strong pages take the fewest iterations allowed, to keep the test quick; --classic has none.
function lockSite(output, ...options) {
  const iterations = options.includes('--classic') ? [] : ['--iterations', '100000'];
  return execFileSync(cli, ['lock', site, '-o', output, '-r', '--password-stdin', ...iterations, ...options],
                      { input: 'Kingfish\n', stdio: ['pipe', 'pipe', 'pipe'] }).toString();
}

// What a reader sees of the page: its text, and the computed styles the fixture's sheet sets.
function seen(page) {
  return page.evaluate(() => {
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
}

// Opens a page as it is (password null), or unlocks it: a classic page's prompt is answered; a
// strong page's field is filled (and "Remember on this device" ticked when asked), unless the
// page opens by itself from a remembered key (password undefined).
async function open(context, path, password, { remember = false } = {}) {
  const page = await context.newPage();
  page.on('dialog', (dialog) => dialog.accept(password ?? ''));
  await page.goto(path.startsWith('http:') ? path : pathToFileURL(path).href);
  await page.waitForLoadState('load');
  if (typeof password === 'string' && await page.$('#veilmark-locked')) {
    const field = page.locator('#veilmark-password');
    await field.waitFor({ state: 'visible' });
    if (remember) await page.check('#veilmark-remember');
    await field.fill(password);
    await field.press('Enter');
  }
  await page.waitForFunction(() => !document.getElementById('veilmark-locked'));
  // A strong page writes the unlocked document in place: its load state was reached before, so
  // wait until the written document (and the scripts it loads) is complete.
  await page.waitForFunction(() => document.readyState === 'complete');
  return { page, seen: await seen(page) };
}

const pages = ['index.html', 'docs/guide.html', 'docs/deep/legacy.htm'];

for (const format of ['strong', 'classic']) {
  test(`every page of the site locked ${format} unlocks to the text it had`, async (t) => {
    const out = join(scratchFolder(t), 'out');
    lockSite(out, ...(format === 'classic' ? ['--classic'] : []));
    const context = await browser.newContext();
    t.after(() => context.close());
    for (const name of pages) {
      const original = await open(context, join(site, name), null);
      const unlocked = await open(context, join(out, name), 'Kingfish');
      assert.equal(unlocked.seen.text, original.seen.text, name);
    }
  });
}

test('one unlock remembered on this device opens the other pages of the site', async (t) => {
  const out = join(scratchFolder(t), 'out');
  lockSite(out, '--remember');
  // Served as a site is (from files, a remembered key serves one tab only).
  const address = await serveFolder(t, out);
  const context = await browser.newContext();
  t.after(() => context.close());
  const first = await open(context, `${address}index.html`, 'Kingfish', { remember: true });
  assert.match(first.seen.text, /Welcome to the fixture site/);
  // No password this time, in another tab: the key kept for the first page opens the second.
  const second = await open(context, `${address}docs/guide.html`, undefined);
  assert.match(second.seen.text, /A nested page/);
  // A fresh context remembers nothing.
  const other = await browser.newContext();
  t.after(() => other.close());
  const page = await other.newPage();
  await page.goto(`${address}docs/guide.html`);
  await page.locator('#veilmark-password').waitFor({ state: 'visible' });
});

for (const format of ['strong', 'classic']) {
  test(`with --inline-assets a page locked ${format} and moved elsewhere keeps its look`, async (t) => {
    const scratch = scratchFolder(t);
    const formatOption = format === 'classic' ? ['--classic'] : [];
    const out = join(scratch, 'out');
    lockSite(out, '--inline-assets', ...formatOption);
    const alone = join(scratch, 'alone');
    mkdirSync(alone);
    copyFileSync(join(out, 'index.html'), join(alone, 'index.html'));

    const context = await browser.newContext({ viewport: { width: 800, height: 500 } });
    t.after(() => context.close());
    const original = await open(context, join(site, 'index.html'), null);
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
      await unlocked.page.screenshot({ path: join(screenshots, `site-inlined-${format}-unlocked.png`) });
    }

    // Without inlining, the same page alone loses its style sheet: the comparison above means something.
    const plainOut = join(scratch, 'plain');
    lockSite(plainOut, ...formatOption);
    copyFileSync(join(plainOut, 'index.html'), join(alone, 'plain.html'));
    const plain = await open(context, join(alone, 'plain.html'), 'Kingfish');
    assert.notDeepEqual(plain.seen.h1, original.seen.h1);
  });
}
