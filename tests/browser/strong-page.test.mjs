// The strong locked page in real Chromium: pages the locking page makes with WebCrypto are
// byte for byte what lockcore makes for the same salt and nonce, and veilmark-cli unlocks them;
// pages veilmark-cli makes open here. Both open to the source document with the right password,
// and say "Wrong password." otherwise or when a byte has changed.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { spawnSync } from 'node:child_process';
import { cli, cliLockStrong, cliUnlock, fixtures, launchChromium, lockVersion1, newPage, openLockingPage, parsedDocument, relock,
         scratchFolder, serveFolder, unlockStrong, writeStrongPage } from './support.mjs';

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// Locks `file` in the locking page with the Strong choice; returns the locked page's text.
async function lockStrongInPage(t, file, password, options = {}) {
  const page = await openLockingPage(browser, t);
  await page.check('#_strong_');
  if (options.remember) await page.check('#_remember_');
  if (options.shareLink) await page.check('#_sharelink_');
  await page.setInputFiles('#inputfile', file);
  await page.fill('#userpassword', password);
  await page.click('input[value="Veilmark!"]');
  await page.waitForFunction(() => document.getElementById('_ta_').value.startsWith('<!DOCTYPE html>'));
  return page.$eval('#_ta_', (area) => area.value);
}

test('the locking page offers Classic by default and explains both choices', async (t) => {
  const page = await openLockingPage(browser, t);
  assert.equal(await page.isChecked('#_classic_'), true);
  assert.match(await page.textContent('#_formatnote_'), /^Classic: keeps casual readers out/);
  assert.equal(await page.isVisible('#_remember_'), false);
  await page.check('#_strong_');
  assert.match(await page.textContent('#_formatnote_'), /^Strong: AES-256/);
  assert.equal(await page.isVisible('#_remember_'), true);
});

for (const name of ['simple.html', 'emoji-utf8.html', 'windows-1252.html', 'structure.html']) {
  test(`${name}: the locking page writes lockcore's strong page, which opens to the source document`, async (t) => {
    const folder = scratchFolder(t);
    const source = join(fixtures, name), locked = join(folder, 'locked.html');
    const text = await lockStrongInPage(t, source, 'p\u00e4ss \u20ac');
    writeFileSync(locked, text, 'latin1');
    assert.ok(relock(source, locked, 'p\u00e4ss \u20ac') === text, 'the page differs from lockcore\'s for the same salt and nonce');

    const page = await newPage(browser, t);
    const expected = await parsedDocument(page, source);
    assert.deepEqual(await unlockStrong(page, pathToFileURL(locked).href, 'p\u00e4ss \u20ac'), { html: expected });

    // veilmark-cli unlocks it to the source's very bytes: the windows-1252 page in the encoding
    // it declares, which holds every character of its text.
    const unlocked = cliUnlock(locked, 'p\u00e4ss \u20ac');
    assert.equal(unlocked.code, 0, unlocked.err);
    assert.ok(unlocked.out.equals(readFileSync(source)), 'veilmark-cli unlock gives back the source page');
  });

  test(`${name}: veilmark-cli's strong page opens here to the source document`, async (t) => {
    const folder = scratchFolder(t);
    const source = join(fixtures, name), locked = join(folder, 'locked.html');
    writeFileSync(locked, cliLockStrong(source, 'Kingfish'), 'latin1');
    const page = await newPage(browser, t);
    const expected = await parsedDocument(page, source);
    assert.deepEqual(await unlockStrong(page, pathToFileURL(locked).href, 'Kingfish'), { html: expected });
  });
}

test('a changed byte in the sealed text, site id, salts, slot or iteration count: refused by the page and by veilmark-cli', async (t) => {
  const folder = scratchFolder(t);
  const text = cliLockStrong(join(fixtures, 'simple.html'), 'Kingfish', ['--iterations', '100000']);
  const marker = text.indexOf('id="veilmark-locked"');
  const page = await newPage(browser, t);
  for (const field of ['data-site="', 'data-salt="', 'data-page-salt="', 'data-slots="p.', 'data-iterations="', '">']) {
    const at = text.indexOf(field, marker) + field.length + 1;
    const damaged = text.slice(0, at) + (text[at] === '7' ? '8' : '7') + text.slice(at + 1);
    const locked = join(folder, 'damaged.html');
    writeFileSync(locked, damaged, 'latin1');
    assert.deepEqual(await unlockStrong(page, pathToFileURL(locked).href, 'Kingfish'),
                     { alert: 'Wrong password.', kept: 'Kingfish' }, field);
    const cli = cliUnlock(locked, 'Kingfish');
    assert.deepEqual([cli.code, cli.err, cli.out.length], [1, 'veilmark-cli: wrong password, or the locked page is damaged\n', 0], field);
  }
});

test('a wrong password says "Wrong password." and keeps the field', async (t) => {
  const folder = scratchFolder(t);
  const locked = join(folder, 'locked.html');
  writeFileSync(locked, await lockStrongInPage(t, join(fixtures, 'simple.html'), 'Kingfish'), 'latin1');
  const page = await newPage(browser, t);
  assert.deepEqual(await unlockStrong(page, pathToFileURL(locked).href, 'Kingfisj'),
                   { alert: 'Wrong password.', kept: 'Kingfisj' });
  assert.equal(await page.getAttribute('#veilmark-wrong', 'role'), 'alert');
  // The right one still opens it from there.
  await page.fill('#veilmark-password', 'Kingfish');
  await page.press('#veilmark-password', 'Enter');
  await page.waitForFunction(() => !document.getElementById('veilmark-locked'));
});

test('"Save Locked Page" pressed while the page is still being locked saves it once it is done', async (t) => {
  const page = await openLockingPage(browser, t);
  await page.check('#_strong_');
  await page.setInputFiles('#inputfile', join(fixtures, 'emoji-utf8.html'));
  const [download] = await Promise.all([page.waitForEvent('download'), page.evaluate(() => { Encrypt(); Test(); })]);
  const saved = readFileSync(await download.path(), 'latin1');
  assert.equal(saved, await page.$eval('#_ta_', (area) => area.value));
  assert.match(saved, /^<!DOCTYPE html>/);
});

test('the locking page\'s "Remember on this device" and "Share link": lockcore\'s page with a link slot; the link opens it', async (t) => {
  const folder = scratchFolder(t);
  const source = join(fixtures, 'structure.html'), locked = join(folder, 'locked.html');
  const locking = await openLockingPage(browser, t);
  await locking.check('#_strong_');
  await locking.check('#_remember_');
  await locking.check('#_sharelink_');
  await locking.setInputFiles('#inputfile', source);
  await locking.fill('#userpassword', 'a&b #c');
  await locking.click('input[value="Veilmark!"]');
  await locking.waitForFunction(() => document.getElementById('_ta_').value.startsWith('<!DOCTYPE html>'));
  const text = await locking.$eval('#_ta_', (area) => area.value);
  const message = await locking.textContent('#_sharetext_');
  const token = /^Share link \(opens the page without the password\): structure-locked\.html#k=([A-Za-z0-9_-]{22})$/.exec(message)?.[1];
  assert.ok(token, message);
  assert.match(text, / data-remember="30">/);
  writeFileSync(locked, text, 'latin1');
  assert.ok(relock(source, locked, 'a&b #c', token) === text, 'the page differs from lockcore\'s for the same random values');

  // The link opens the page, offering to remember it; the address keeps no token.
  const page = await newPage(browser, t);
  const expected = await parsedDocument(page, source);
  const url = pathToFileURL(locked).href;
  await page.goto(`${url}#k=${token}`);
  await page.locator('#veilmark-unlock').waitFor({ state: 'visible' });
  assert.equal(page.url(), url);
  await page.click('#veilmark-unlock');
  await page.waitForFunction(() => !document.getElementById('veilmark-locked') && document.readyState === 'complete');
  assert.equal(await page.evaluate(() => document.documentElement.outerHTML), expected);
});

test('version 1, from a file: "remember on this device" keeps the key for this tab only and says so', async (t) => {
  const folder = scratchFolder(t);
  const locked = join(folder, 'locked.html');
  writeFileSync(locked, lockVersion1(join(fixtures, 'simple.html'), 'Kingfish', { remember: true }), 'latin1');
  const url = pathToFileURL(locked).href;
  const page = await newPage(browser, t);
  // A key an earlier page kept where every local file can read it is taken away.
  await page.goto(url);
  const name = await page.evaluate(() => 'veilmark-key:' + document.getElementById('veilmark-locked').dataset.salt);
  await page.evaluate((key) => localStorage.setItem(key, 'AAAA'), name);
  await page.reload();
  await page.locator('#veilmark-password').waitFor({ state: 'visible' });
  assert.equal(await page.textContent('#veilmark-remember-row'),
               ' Remember on this device (in this tab only, until it is closed: this page is a local file)');
  await page.check('#veilmark-remember');
  await page.fill('#veilmark-password', 'Kingfish');
  await page.press('#veilmark-password', 'Enter');
  await page.waitForFunction(() => !document.getElementById('veilmark-locked'));
  assert.deepEqual(await page.evaluate((key) => [localStorage.getItem(key), sessionStorage.getItem(key)?.length], name), [null, 44]);

  // This tab opens it again at once; another tab asks.
  await page.goto('about:blank');
  await page.goto(url);
  await page.waitForFunction(() => !document.getElementById('veilmark-locked'));
  const other = await page.context().newPage();
  await other.goto(url);
  await other.locator('#veilmark-password').waitFor({ state: 'visible' });
});

test('version 1: where a page cannot be unlocked it says why: plain http (the password taken out of the address first), no TextEncoder', async (t) => {
  const folder = scratchFolder(t);
  writeFileSync(join(folder, 'index.html'),
                lockVersion1(join(fixtures, 'simple.html'), 'a&b #c', { shareLink: true, remember: true }), 'latin1');
  const base = await serveFolder(t, folder);
  const port = new URL(base).port;
  // A name that is not loopback: plain http to it is not a secure context.
  const remote = await launchChromium(['--host-resolver-rules=MAP veilmark.test 127.0.0.1']);
  t.after(() => remote.close());
  const link = `#password=${encodeURIComponent('a&b #c')}`;
  const plainHttp = 'This page cannot be unlocked here: the browser offers no WebCrypto to pages served over plain http. ' +
                    'Open it over https, or save it and open the saved file.';
  const rows = [
    { name: 'plain http', b: remote, url: `http://veilmark.test:${port}/index.html${link}`, message: plainHttp },
    { name: 'plain http, a browser without isSecureContext', b: remote, url: `http://veilmark.test:${port}/index.html${link}`,
      init: () => Object.defineProperty(window, 'isSecureContext', { value: undefined }), message: plainHttp },
    { name: 'no TextEncoder', url: `${base}index.html${link}`, init: () => { delete window.TextEncoder; },
      message: 'This page cannot be unlocked in this browser: it lacks WebCrypto or text encoding. Open it in a current browser.' },
    { name: 'loopback http, a browser without isSecureContext', url: `${base}index.html${link}`,
      init: () => Object.defineProperty(window, 'isSecureContext', { value: undefined }), message: null },
  ];
  for (const row of rows) {
    const context = await (row.b || browser).newContext();
    t.after(() => context.close());
    if (row.init) await context.addInitScript(row.init);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(error.message));
    await page.goto(row.url);
    if (row.message === null) {
      // The link opens it.
      await page.waitForFunction(() => !document.getElementById('veilmark-locked'));
    } else {
      await page.locator('#veilmark-nocrypto').waitFor({ state: 'visible' });
      assert.equal(await page.textContent('#veilmark-nocrypto'), row.message, row.name);
      assert.equal(await page.getAttribute('#veilmark-nocrypto', 'role'), 'alert', row.name);
      assert.equal(await page.isVisible('#veilmark-form'), false, row.name);
    }
    assert.equal(page.url(), row.url.split('#')[0], row.name);
    assert.deepEqual(errors, [], row.name);
  }
});

// A page of a few chunks: text that takes every code point width, in pieces cut across chunks.
function multiChunkSource(folder) {
  const path = join(folder, 'big.html');
  const line = '<p>caf\u00e9 \u20ac \ud83d\ude00 text</p>\n';
  writeFileSync(path, `<!DOCTYPE html><html><head><meta charset="utf-8"><title>Big</title></head><body>\n${line.repeat(80000)}</body></html>\n`);
  return path;
}

test('version 2 with a link slot and several chunks: the locking page\'s writer and lockcore write the same bytes, and veilmark-cli unlocks it', async (t) => {
  const folder = scratchFolder(t);
  const source = multiChunkSource(folder), locked = join(folder, 'locked.html');
  const locking = await openLockingPage(browser, t);
  const random = { site: Array(16).fill(1), salt: Array(16).fill(2), contentKey: Array(32).fill(3), passwordNonce: Array(12).fill(4),
                   linkToken: Array(16).fill(5), linkNonce: Array(12).fill(6), pageSalt: Array(16).fill(7) };
  const written = await writeStrongPage(locking, source, { password: 'p\u00e4ss', remember: '0', shareLink: true, random });
  assert.ok((written.page.match(/\n/g) || []).length >= 3, 'several chunks');
  writeFileSync(locked, written.page, 'latin1');
  assert.ok(relock(source, locked, 'p\u00e4ss', written.linkToken) === written.page, 'the page differs from lockcore\'s');
  const unlocked = cliUnlock(locked, 'p\u00e4ss');
  assert.equal(unlocked.code, 0, unlocked.err);
  assert.ok(unlocked.out.equals(readFileSync(source)), 'veilmark-cli unlock gives back the source');
});

test('the owner\'s words, look and template: the locking page\'s writer and lockcore write the same bytes', async (t) => {
  const folder = scratchFolder(t);
  const source = join(fixtures, 'simple.html'), locked = join(folder, 'locked.html');
  const locking = await openLockingPage(browser, t);
  const random = { site: Array(16).fill(9), salt: Array(16).fill(8), contentKey: Array(32).fill(7), passwordNonce: Array(12).fill(6),
                   pageSalt: Array(16).fill(5) };
  // An owner's template as lockcore fills it: the text around the element and its unlock script.
  const templated = cliLockStrong(source, 'Kingfish', ['--iterations', '100000', '--title', 'Club', '--template',
                                                       join(fixtures, '..', '..', '..', 'docs', 'templates', 'club.html')]);
  const start = templated.indexOf('<script type="application/x-veilmark-locked" id="veilmark-locked"');
  const scriptEnd = templated.indexOf('</script>\n', templated.indexOf('\n<script>', start)) + '</script>\n'.length;
  assert.ok(start > 0 && scriptEnd > start);
  const frame = { before: templated.slice(0, start), after: templated.slice(scriptEnd) };
  const rows = [
    { name: 'every text, a language, colours and a logo',
      look: { title: 'Caf\u00e9 <b>members</b> & "friends"', instructions: 'Type it: !~*\'()-_.', button: '\u958b\u304f',
              wrongPassword: 'Nope \u{1F600}', hint: 'Ask Anna', lang: 'ar', accent: '#1f4e79', background: '#F5F5F0',
              logo: 'data:image/svg+xml;base64,PHN2ZyB4bWxucz0iaHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmciLz4=' } },
    { name: 'a hint alone', look: { hint: 'Ask Anna for the password' } },
    { name: 'an owner\'s template with a title', look: { title: 'Club' }, frame },
    { name: 'an owner\'s template without a look', look: {}, frame },
  ];
  for (const row of rows) {
    const written = await writeStrongPage(locking, source, { password: 'Kingfish', remember: '30', random, look: row.look, frame: row.frame });
    writeFileSync(locked, written.page, 'latin1');
    assert.ok(relock(source, locked, 'Kingfish') === written.page, `${row.name}: the page differs from lockcore's`);
    const unlocked = cliUnlock(locked, 'Kingfish');
    assert.equal(unlocked.code, 0, `${row.name}: ${unlocked.err}`);
  }
});

test('veilmark-cli\'s version 2 pages open here: by password, by a #k= link, and a page of several chunks', async (t) => {
  const folder = scratchFolder(t);
  const source = multiChunkSource(folder), locked = join(folder, 'locked.html');
  const run = spawnSync(cli, ['lock', source, '-o', locked, '--share-link', '--iterations', '100000', '--password-stdin'],
                        { input: 'Kingfish\n' });
  assert.equal(run.status, 0, run.stderr.toString());
  const token = /locked\.html#k=([A-Za-z0-9_-]{22})\n$/.exec(run.stderr.toString())?.[1];
  assert.ok(token, run.stderr.toString());
  const page = await newPage(browser, t);
  const expected = await parsedDocument(page, source);
  assert.deepEqual(await unlockStrong(page, pathToFileURL(locked).href, 'Kingfish'), { html: expected });

  // The link (the page does not offer remembering): open at once, no password asked.
  const reader = await newPage(browser, t);
  await reader.goto(`${pathToFileURL(locked).href}#k=${token}`);
  await reader.waitForFunction(() => !document.getElementById('veilmark-locked') && document.readyState === 'complete');
  assert.equal(await reader.evaluate(() => document.documentElement.outerHTML), expected);
});
