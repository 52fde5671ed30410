// The version 2 strong page's reader in real Chromium, over http on loopback and from files:
// "Remember on this device" (a non-extractable key in IndexedDB under the site id, with an
// expiry read from the page's clock, per browser session or per tab), logging out through
// #veilmark-lock, #k= links, and the messages where a page cannot be unlocked.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { extractPage, launchChromium, scratchFolder, serveFolder, writeStrongPage } from './support.mjs';

const DAY = 86400000;
const T0 = Date.parse('2026-12-16T12:00:00Z');
const PASSWORD = 'correct horse';

let browser, locking, lockingFolder;
before(async () => {
  browser = await launchChromium();
  // One locking page writes every test's pages.
  lockingFolder = mkdtempSync(join(tmpdir(), 'veilmark-browser-'));
  locking = await (await browser.newContext()).newPage();
  await locking.goto(pathToFileURL(extractPage(lockingFolder)).href);
});
after(async () => {
  await browser?.close();
  if (lockingFolder) rmSync(lockingFolder, { recursive: true, force: true });
});

const bytes = (count, fill) => Array.from({ length: count }, (_, i) => (fill * 31 + i * 7) & 0xff);

// Two pages of one site (one site id, salt, content key and slots; a page salt each): index.html
// with a log-out link and a link to guide.html, and guide.html with a log-out link to index.html.
// `options` go to the writer (remember, shareLink, random); returns { folder, linkToken, site }.
async function lockSite(t, options = {}) {
  const folder = scratchFolder(t), sources = scratchFolder(t);
  writeFileSync(join(sources, 'index.html'), '<!DOCTYPE html><html><head><title>Home</title></head><body><h1>Home</h1>\n' +
    '<a id="out" href="#veilmark-lock">Log out</a> <a id="guide" href="guide.html">Guide</a></body></html>\n');
  writeFileSync(join(sources, 'guide.html'), '<!DOCTYPE html><html><head><title>Guide</title></head><body><h1>Guide</h1>\n' +
    '<a id="out" href="index.html#veilmark-lock">Log out</a></body></html>\n');
  const random = { site: bytes(16, 1), salt: bytes(16, 2), contentKey: bytes(32, 3), passwordNonce: bytes(12, 4),
                   linkToken: bytes(16, 5), linkNonce: bytes(12, 6), ...options.random };
  let written;
  for (const name of ['index.html', 'guide.html']) {
    written = await writeStrongPage(locking, join(sources, name), { password: PASSWORD, ...options, random });
    writeFileSync(join(folder, name), written.page, 'latin1');
  }
  return { folder, linkToken: written.linkToken, site: /data-site="([^"]*)"/.exec(written.page)[1] };
}

// A page in a context of its own whose page clock stands at `time`; `promptSeen` in the page tells
// whether the password form was ever shown there.
async function newReader(t, { time = T0, b = browser, init } = {}) {
  const context = await b.newContext();
  t.after(() => context.close());
  await context.clock.setFixedTime(time);
  await context.addInitScript(() => {
    window.promptSeen = false;
    new MutationObserver(() => {
      const form = document.getElementById('veilmark-form');
      if (form && !form.hidden) window.promptSeen = true;
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
  });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  t.after(() => assert.deepEqual(errors, [], 'script errors in the page'));
  return page;
}

// Waits until the page shows the unlocked document (returns its heading) or asks and is not busy
// (returns 'asks').
async function settled(page) {
  await page.waitForFunction(() => {
    const form = document.getElementById('veilmark-form');
    return form ? !form.hidden && !document.getElementById('veilmark-unlock').disabled : document.readyState === 'complete';
  });
  return page.evaluate(() => document.getElementById('veilmark-form') ? 'asks' : document.querySelector('h1').textContent);
}

// After a log-out on an unlocked page: the page asks again once its script has forgotten the
// key, which takes a turn of IndexedDB, so wait for the prompt to be back before settling.
async function asksAgain(page) {
  await page.waitForFunction(() => document.getElementById('veilmark-form') !== null);
  return settled(page);
}

async function visit(page, url) {
  await page.goto(url);
  return settled(page);
}

async function unlock(page, { remember = false, password = PASSWORD } = {}) {
  await page.fill('#veilmark-password', password);
  if (remember) await page.check('#veilmark-remember');
  await page.press('#veilmark-password', 'Enter');
  return settled(page);
}

// The key remembered for the site in this origin's IndexedDB, described, or null.
function storedKey(page, site) {
  return page.evaluate((site) => new Promise((resolve, reject) => {
    const request = indexedDB.open('veilmark');
    request.onupgradeneeded = () => request.transaction.abort();  // no database: none made here
    request.onerror = () => resolve(null);
    request.onsuccess = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('keys')) return resolve(null);
      const get = db.transaction('keys').objectStore('keys').get(site);
      get.onsuccess = () => {
        const record = get.result;
        db.close();
        resolve(record ? { expires: record.expires, session: record.session, type: record.key.type,
                           extractable: record.key.extractable, algorithm: record.key.algorithm.name,
                           usages: [...record.key.usages].sort() } : null);
      };
      get.onerror = () => reject(get.error);
    };
  }), site);
}

test('a remembered key opens every page of the site without the prompt until it expires on the page clock', async (t) => {
  const site = await lockSite(t, { remember: 2 });
  const base = await serveFolder(t, site.folder);
  const page = await newReader(t);

  assert.equal(await visit(page, `${base}index.html`), 'asks');
  assert.equal(await page.textContent('#veilmark-remember-row'), ' Remember on this device (for 2 days)');
  assert.equal(await page.isChecked('#veilmark-remember'), false);
  assert.equal(await unlock(page, { remember: true }), 'Home');
  assert.deepEqual(await storedKey(page, site.site), { expires: T0 + 2 * DAY, session: null, type: 'secret', extractable: false,
                                                        algorithm: 'HKDF', usages: ['deriveBits', 'deriveKey'] });

  // Another page of the site, later: no prompt at all, not even for a moment.
  await page.clock.setFixedTime(T0 + 2 * DAY - 60000);
  assert.equal(await visit(page, `${base}guide.html`), 'Guide');
  assert.equal(await page.evaluate(() => window.promptSeen), false);

  // Expired: asked again, and the key is gone.
  await page.clock.setFixedTime(T0 + 2 * DAY);
  assert.equal(await visit(page, `${base}index.html`), 'asks');
  assert.equal(await storedKey(page, site.site), null);
  assert.equal(await unlock(page), 'Home');
  assert.equal(await storedKey(page, site.site), null, 'not remembered with the box left unticked');
});

test('remember for 0 days: for this browser session only', async (t) => {
  const site = await lockSite(t, { remember: 0 });
  const base = await serveFolder(t, site.folder);
  const page = await newReader(t);
  await visit(page, `${base}index.html`);
  assert.equal(await page.textContent('#veilmark-remember-note'), '(until the browser is closed)');
  assert.equal(await unlock(page, { remember: true }), 'Home');
  assert.match((await storedKey(page, site.site)).session, /^browser:[A-Za-z0-9_-]{22}$/);
  assert.equal(await visit(page, `${base}guide.html`), 'Guide');

  // A new browser session has none of the last one's session cookies.
  await page.context().clearCookies();
  assert.equal(await visit(page, `${base}guide.html`), 'asks');
  assert.equal(await storedKey(page, site.site), null);
});

test('a local file: remembered in this tab only, as the page says next to the box', async (t) => {
  const site = await lockSite(t, { remember: 30 });
  const page = await newReader(t);
  const url = (name) => pathToFileURL(join(site.folder, name)).href;
  await visit(page, url('index.html'));
  assert.equal(await page.textContent('#veilmark-remember-note'), '(in this tab only, until it is closed: this page is a local file)');
  assert.equal(await unlock(page, { remember: true }), 'Home');
  assert.match((await storedKey(page, site.site)).session, /^tab:/);
  assert.equal(await visit(page, url('guide.html')), 'Guide');
  assert.equal(await page.evaluate(() => window.promptSeen), false);

  // Another tab (every local file shares its origin and storage) asks, and deletes the key.
  const other = await page.context().newPage();
  assert.equal(await visit(other, url('guide.html')), 'asks');
  assert.equal(await storedKey(other, site.site), null);
});

test('#veilmark-lock logs out: a link on the unlocked page, a link to another page, the address', async (t) => {
  const site = await lockSite(t, { remember: 30 });
  const base = await serveFolder(t, site.folder);
  const page = await newReader(t);
  const rememberAgain = async () => {
    await visit(page, `${base}index.html`);
    assert.equal(await unlock(page, { remember: true }), 'Home');
    assert.notEqual(await storedKey(page, site.site), null);
  };

  await rememberAgain();
  await page.click('#out');
  assert.equal(await asksAgain(page), 'asks');
  assert.equal(page.url(), `${base}index.html`);
  assert.equal(await storedKey(page, site.site), null);

  await rememberAgain();
  await page.click('#guide');
  assert.equal(await settled(page), 'Guide');
  await page.click('#out');  // index.html#veilmark-lock
  assert.equal(await asksAgain(page), 'asks');
  assert.equal(page.url(), `${base}index.html`);
  assert.equal(await storedKey(page, site.site), null);

  await rememberAgain();
  assert.equal(await visit(page, `${base}guide.html#veilmark-lock`), 'asks');
  assert.equal(page.url(), `${base}guide.html`);
  assert.equal(await storedKey(page, site.site), null);

  // Typed into the address of an unlocked page.
  await rememberAgain();
  await page.evaluate(() => { location.hash = 'veilmark-lock'; });
  await page.waitForURL(`${base}index.html`);
  assert.equal(await asksAgain(page), 'asks');
  assert.equal(await storedKey(page, site.site), null);
});

test('a #k= link opens the page, leaves neither the address nor the history, and is remembered only when ticked', async (t) => {
  const site = await lockSite(t, { remember: 30, shareLink: true });
  const base = await serveFolder(t, site.folder);
  assert.match(site.linkToken, /^[A-Za-z0-9_-]{22}$/);

  for (const remember of [false, true]) {
    const page = await newReader(t);
    await page.goto(`${base}index.html#k=${site.linkToken}`);
    await page.locator('#veilmark-unlock').waitFor({ state: 'visible' });
    assert.equal(page.url(), `${base}index.html`);
    assert.deepEqual({
      button: await page.textContent('#veilmark-unlock'), note: await page.isVisible('#veilmark-link-note'),
      field: await page.isVisible('#veilmark-password'), box: await page.isVisible('#veilmark-remember'),
      ticked: await page.isChecked('#veilmark-remember'),
    }, { button: 'Open', note: true, field: false, box: true, ticked: false });
    assert.equal(await page.textContent('#veilmark-link-note'), 'Your link opens this page.');
    if (remember) await page.check('#veilmark-remember');
    await page.click('#veilmark-unlock');
    assert.equal(await settled(page), 'Home');
    assert.equal((await storedKey(page, site.site)) !== null, remember);

    // Back through the history: no address there holds the token.
    await page.click('#guide');
    await settled(page);
    await page.goBack();
    assert.equal(page.url(), `${base}index.html`);
  }
});

test('a #k= link on a page that does not offer remembering opens it at once; a wrong link asks for the password', async (t) => {
  const site = await lockSite(t, { shareLink: true });
  const base = await serveFolder(t, site.folder);
  const page = await newReader(t);
  assert.equal(await visit(page, `${base}guide.html#k=${site.linkToken}`), 'Guide');
  assert.equal(await page.evaluate(() => window.promptSeen), false);
  assert.equal(page.url(), `${base}guide.html`);

  for (const [name, token] of [['another token', 'AAAAAAAAAAAAAAAAAAAAAA'], ['not base64url', 'a+b'], ['too short', 'AAAA']]) {
    assert.equal(await visit(page, `${base}index.html#k=${token}`), 'asks', name);
    assert.equal(page.url(), `${base}index.html`, name);
    assert.equal(await page.textContent('#veilmark-wrong'), 'This link does not open this page.', name);
    assert.equal(await page.isVisible('#veilmark-password'), true, name);
    assert.equal(await page.isVisible('#veilmark-remember-row'), false, name);
  }
  assert.equal(await unlock(page), 'Home');
});

test('a remembered key that no longer opens the site (a new content key) is deleted and the prompt shown', async (t) => {
  const site = await lockSite(t, { remember: 30 });
  const base = await serveFolder(t, site.folder);
  const page = await newReader(t);
  await visit(page, `${base}index.html`);
  assert.equal(await unlock(page, { remember: true }), 'Home');

  // Locked again with the same site id and password but a new content key.
  const rekeyed = await lockSite(t, { remember: 30, random: { contentKey: bytes(32, 9) } });
  writeFileSync(join(site.folder, 'index.html'), readFileSync(join(rekeyed.folder, 'index.html')));
  assert.equal(await visit(page, `${base}index.html`), 'asks');
  assert.equal(await storedKey(page, site.site), null);
  assert.equal(await unlock(page), 'Home');
});

test('where a page cannot be unlocked it says why: plain http (the link taken out of the address first), no TextEncoder', async (t) => {
  const site = await lockSite(t, { shareLink: true, remember: 30 });
  const base = await serveFolder(t, site.folder);
  const port = new URL(base).port;
  // A name that is not loopback: plain http to it is not a secure context.
  const remote = await launchChromium(['--host-resolver-rules=MAP veilmark.test 127.0.0.1']);
  t.after(() => remote.close());
  const plainHttp = 'This page cannot be unlocked here: the browser offers no WebCrypto to pages served over plain http. ' +
                    'Open it over https, or save it and open the saved file.';
  const rows = [
    { name: 'plain http', b: remote, url: `http://veilmark.test:${port}/index.html#k=${site.linkToken}`, message: plainHttp },
    { name: 'plain http, a browser without isSecureContext', b: remote, url: `http://veilmark.test:${port}/index.html`,
      init: () => Object.defineProperty(window, 'isSecureContext', { value: undefined }), message: plainHttp },
    { name: 'no TextEncoder', url: `${base}index.html`, init: () => { delete window.TextEncoder; },
      message: 'This page cannot be unlocked in this browser: it lacks WebCrypto or text encoding. Open it in a current browser.' },
    { name: 'loopback http, a browser without isSecureContext', url: `${base}index.html`,
      init: () => Object.defineProperty(window, 'isSecureContext', { value: undefined }), message: null },
  ];
  for (const row of rows) {
    const page = await newReader(t, { b: row.b, init: row.init });
    await page.goto(row.url);
    await page.waitForFunction(() => !document.getElementById('veilmark-nocrypto').hidden || !document.getElementById('veilmark-form').hidden);
    assert.equal(page.url(), row.url.split('#')[0], row.name);
    if (row.message === null) {
      assert.equal(await page.isVisible('#veilmark-nocrypto'), false, row.name);
      assert.equal(await unlock(page), 'Home', row.name);
    } else {
      assert.equal(await page.textContent('#veilmark-nocrypto'), row.message, row.name);
      assert.equal(await page.getAttribute('#veilmark-nocrypto', 'role'), 'alert', row.name);
      assert.equal(await page.isVisible('#veilmark-form'), false, row.name);
    }
  }
});
