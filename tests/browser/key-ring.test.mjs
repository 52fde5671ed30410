// A site kept with a key ring by the real veilmark-cli (lock --keyring, readers, rekey, relock),
// read in Chromium over http on loopback as its readers would over the years: each reader with
// a password of their own, a remembered key that outlives rebuilds and dies with a rekey, and a
// reader's link.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { cli, launchChromium, scratchFolder, serveFolder } from './support.mjs';

const OWNER = 'owner password 1';
const BOB = 'bob password 22';

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// veilmark-cli with `password` on standard input and `newPassword` (readers add) in a file;
// fails the test unless it succeeds. Returns its standard output.
function run(t, args, { password = OWNER, newPassword } = {}) {
  const extra = [];
  if (newPassword !== undefined) {
    const file = join(scratchFolder(t), 'new-password');
    writeFileSync(file, `${newPassword}\n`);
    extra.push('--new-password-file', file);
  }
  const result = spawnSync(cli, [...args, ...extra, '--password-stdin'], { input: `${password}\n` });
  assert.equal(result.status, 0, `veilmark-cli ${args.join(' ')}: ${result.stderr}`);
  return result.stdout.toString();
}

// A site of two pages (index.html links to guide.html and has a log-out link), locked into a
// served folder with a new key ring whose first reader is the owner. `heading` is index.html's.
async function keptSite(t, { remember = true, heading = 'Home' } = {}) {
  const work = scratchFolder(t);
  const site = { source: join(work, 'src'), out: join(work, 'out'), ring: join(work, 'site.vmkeys') };
  site.write = (heading) => {
    mkdirSync(site.source, { recursive: true });
    writeFileSync(join(site.source, 'index.html'), `<!DOCTYPE html><html><head><title>Home</title></head><body><h1>${heading}</h1>\n` +
      '<a id="guide" href="guide.html">Guide</a> <a id="out" href="#veilmark-lock">Log out</a></body></html>\n');
    writeFileSync(join(site.source, 'guide.html'), '<!DOCTYPE html><html><head><title>Guide</title></head><body><h1>Guide</h1></body></html>\n');
  };
  // Builds the site from its sources; `keyRing` false builds it the way a site without a ring is.
  site.build = ({ keyRing = true } = {}) => run(t, ['lock', site.source, '-o', site.out, '-r', '--force',
    ...(keyRing ? ['--keyring', site.ring] : []), ...(remember ? ['--remember-days', '30'] : []), '--iterations', '100000']);
  site.relock = () => assert.match(run(t, ['relock', site.out, '-r', '--keyring', site.ring]), /^relocked 2, unchanged 0, left alone 0, failed 0\n$/);
  site.id = () => /data-site="([^"]*)"/.exec(readFileSync(join(site.out, 'index.html'), 'latin1'))[1];
  site.write(heading);
  site.build();
  site.base = await serveFolder(t, site.out);
  return site;
}

// A reader: a browser context of their own (their device), whose pages record whether the
// password form was ever shown in them (`promptSeen`).
async function reader(t) {
  const context = await browser.newContext();
  t.after(() => context.close());
  await context.addInitScript(() => {
    window.promptSeen = false;
    new MutationObserver(() => {
      const form = document.getElementById('veilmark-form');
      if (form && !form.hidden) window.promptSeen = true;
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ['hidden'] });
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  t.after(() => assert.deepEqual(errors, [], 'script errors in the page'));
  return page;
}

// Waits until the page shows its document (returns its heading) or asks and is not busy
// (returns 'asks', or 'refused' when it says why the last try failed).
async function settled(page) {
  await page.waitForFunction(() => {
    const form = document.getElementById('veilmark-form');
    return form ? !form.hidden && !document.getElementById('veilmark-unlock').disabled : document.readyState === 'complete';
  }, null, { timeout: 60000 });
  return page.evaluate(() => {
    if (!document.getElementById('veilmark-form')) return document.querySelector('h1').textContent;
    return document.getElementById('veilmark-wrong').textContent === '' ? 'asks' : 'refused';
  });
}

async function visit(page, url) {
  await page.goto(url);
  return settled(page);
}

async function type(page, password, { remember = false } = {}) {
  await page.fill('#veilmark-password', password);
  if (remember) await page.check('#veilmark-remember');
  await page.press('#veilmark-password', 'Enter');
  return settled(page);
}

// Whether this origin's IndexedDB holds a remembered key for the site.
function remembers(page, site) {
  return page.evaluate((site) => new Promise((resolve) => {
    const request = indexedDB.open('veilmark');
    request.onupgradeneeded = () => request.transaction.abort();
    request.onerror = () => resolve(false);
    request.onsuccess = () => {
      const db = request.result;
      if (!db.objectStoreNames.contains('keys')) return resolve(false);
      const get = db.transaction('keys').objectStore('keys').get(site);
      get.onsuccess = () => { db.close(); resolve(get.result !== undefined); };
      get.onerror = () => resolve(false);
    };
  }), site);
}

test('two readers each open the site with their own password; once removed and relocked, a reader\'s password is refused', async (t) => {
  const site = await keptSite(t, { remember: false });
  run(t, ['readers', 'add', site.ring, 'bob'], { newPassword: BOB });
  site.relock();

  for (const [name, password] of [['owner', OWNER], ['bob', BOB]]) {
    const page = await reader(t);
    assert.equal(await visit(page, `${site.base}index.html`), 'asks', name);
    assert.equal(await type(page, password), 'Home', name);
    assert.equal(await visit(page, `${site.base}guide.html`), 'asks', `${name}: nothing remembered`);
    assert.equal(await type(page, password), 'Guide', name);
  }

  run(t, ['readers', 'remove', site.ring, 'bob']);
  site.relock();
  const bob = await reader(t), owner = await reader(t);
  for (const [url, heading] of [['index.html', 'Home'], ['guide.html', 'Guide']]) {
    assert.equal(await visit(bob, site.base + url), 'asks', url);
    assert.equal(await type(bob, BOB), 'refused', url);
    assert.equal(await bob.inputValue('#veilmark-password'), BOB, 'the field keeps what was typed');
    assert.equal(await visit(owner, site.base + url), 'asks', url);
    assert.equal(await type(owner, OWNER), heading, url);
  }
});

test('a key remembered by a removed reader opens the site until a rekey and a relock, then is forgotten; the owner types and reads on', async (t) => {
  const site = await keptSite(t);
  run(t, ['readers', 'add', site.ring, 'bob'], { newPassword: BOB });
  site.relock();
  const id = site.id();
  const bob = await reader(t), owner = await reader(t);
  for (const [page, password] of [[bob, BOB], [owner, OWNER]]) {
    assert.equal(await visit(page, `${site.base}index.html`), 'asks');
    assert.equal(await type(page, password, { remember: true }), 'Home');
    assert.equal(await remembers(page, id), true);
  }

  // Removed and relocked: his password no longer opens a page, but the key he kept does, as
  // the CLI warns.
  run(t, ['readers', 'remove', site.ring, 'bob']);
  site.relock();
  assert.equal(await visit(bob, `${site.base}guide.html`), 'Guide');
  assert.equal(await bob.evaluate(() => window.promptSeen), false);

  run(t, ['rekey', site.ring]);
  site.relock();
  assert.equal(site.id(), id, 'a rekey keeps the site');
  for (const url of ['index.html', 'guide.html']) {
    assert.equal(await visit(bob, site.base + url), 'asks', url);
    assert.equal(await remembers(bob, id), false, `${url}: the dead key is deleted`);
    assert.equal(await type(bob, BOB), 'refused', url);
  }
  // The owner's remembered key went the same way; typing the password opens and remembers anew.
  assert.equal(await visit(owner, `${site.base}index.html`), 'asks');
  assert.equal(await type(owner, OWNER, { remember: true }), 'Home');
  assert.equal(await visit(owner, `${site.base}guide.html`), 'Guide');
  assert.equal(await owner.evaluate(() => window.promptSeen), false);
});

test('a remembered key outlives a rebuild with the same key ring; a build without it asks again', async (t) => {
  const site = await keptSite(t, { heading: 'Home, first edition' });
  const page = await reader(t);
  assert.equal(await visit(page, `${site.base}index.html`), 'asks');
  assert.equal(await type(page, OWNER, { remember: true }), 'Home, first edition');

  site.write('Home, second edition');
  site.build();
  assert.equal(await visit(page, `${site.base}index.html`), 'Home, second edition');
  assert.equal(await visit(page, `${site.base}guide.html`), 'Guide');
  assert.equal(await page.evaluate(() => window.promptSeen), false);

  site.write('Home, third edition');
  site.build({ keyRing: false });
  assert.equal(await visit(page, `${site.base}index.html`), 'asks');
  assert.equal(await type(page, OWNER), 'Home, third edition');
});

test('a reader\'s link opens every page and leaves neither the address nor the history; removed and relocked, it opens nothing', async (t) => {
  const site = await keptSite(t, { remember: false });
  const fragment = run(t, ['readers', 'link', site.ring, 'phone']).trim();
  assert.match(fragment, /^#k=[A-Za-z0-9_-]{22}$/);
  site.relock();

  const page = await reader(t);
  assert.equal(await visit(page, `${site.base}guide.html${fragment}`), 'Guide');
  assert.equal(page.url(), `${site.base}guide.html`);
  assert.equal(await visit(page, `${site.base}index.html${fragment}`), 'Home');
  assert.equal(page.url(), `${site.base}index.html`);
  assert.equal(await page.evaluate(() => window.promptSeen), false);
  await page.click('#guide');
  assert.equal(await settled(page), 'asks');
  await page.goBack();
  assert.equal(page.url(), `${site.base}index.html`, 'no address in the history holds the token');
  await settled(page);

  run(t, ['readers', 'remove', site.ring, 'phone']);
  site.relock();
  await page.goto('about:blank');  // else the link would go to the page already loaded, slots and all
  assert.equal(await visit(page, `${site.base}index.html${fragment}`), 'refused');
  assert.equal(await page.textContent('#veilmark-wrong'), 'This link does not open this page.');
  assert.equal(page.url(), `${site.base}index.html`);
});
