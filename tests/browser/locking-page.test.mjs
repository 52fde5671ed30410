// The locking page, extracted from the built executable, in real Chromium: choosing a page,
// locking it, the page's messages, and saving (downloading) the locked page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync } from 'node:fs';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { cli, cliLock, cliLockStrong, fixtures, launchChromium, openLockingPage, scratchFolder } from './support.mjs';

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

async function lock(page, file, password = null) {
  if (file) await page.setInputFiles('#inputfile', file);
  if (password !== null) await page.fill('#userpassword', password);
  await page.evaluate(() => { document.getElementById('_ta_').value = ''; });
  await page.click('input[value="Veilmark!"]');
}

const textArea = (page) => page.$eval('#_ta_', (area) => area.value);
const message = (page) => page.$eval('#_msg_', (line) => line.textContent);

async function lockedText(page) {
  await page.waitForFunction(() => document.getElementById('_ta_').value.startsWith('<HTML>'));
  return textArea(page);
}

test('the page starts as it is laid out', async (t) => {
  const page = await openLockingPage(browser, t);
  assert.equal(await page.title(), 'Veilmark');
  assert.equal(await textArea(page), 'Your locked page contents will appear here.\n');
  assert.equal(await page.$eval('#userpassword', (box) => [box.type, box.value].join(' ')), 'password Kingfish');
  assert.deepEqual(await page.$eval('img', (img) => [img.getAttribute('src'), img.naturalWidth, img.naturalHeight]),
                   ['Header.jpg', 778, 124]);
});

for (const name of ['simple.html', 'emoji-utf8.html', 'windows-1252.html', 'structure.html']) {
  test(`${name}: the text area holds exactly what veilmark-cli makes`, async (t) => {
    const page = await openLockingPage(browser, t);
    const file = join(fixtures, name);
    await lock(page, file);
    const first = await lockedText(page);
    assert.equal(first, cliLock(file, 'Kingfish'));
    await lock(page, file);
    assert.equal(await lockedText(page), first, 'locking twice gives the same text');
  });
}

test('a page with another password, and the messages for what is missing', async (t) => {
  const page = await openLockingPage(browser, t);
  await page.click('input[value="Save Locked Page"]');
  assert.equal(await message(page), 'There is nothing to save yet: lock a page first.');

  await lock(page, null);
  assert.equal(await message(page), 'Choose the page to lock first.');
  assert.equal(await textArea(page), '', 'nothing was produced');

  const file = join(fixtures, 'simple.html');
  await lock(page, file, '');
  assert.equal(await message(page), 'Type a password first: a locked page needs one.');
  assert.equal(await textArea(page), '');

  await lock(page, file, 'p\u00e4ss \u20ac');
  assert.equal(await lockedText(page), cliLock(file, 'p\u00e4ss \u20ac'));
  assert.equal(await message(page), '');
});

test('"Save Locked Page" downloads the locked page', async (t) => {
  const page = await openLockingPage(browser, t);
  const file = join(fixtures, 'emoji-utf8.html');
  await lock(page, file);
  const expected = await lockedText(page);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('input[value="Save Locked Page"]')]);
  assert.equal(download.suggestedFilename(), 'emoji-utf8-locked.html');
  assert.equal(readFileSync(await download.path(), 'latin1'), expected);
});

test('a page too long to show is locked in slices and saved whole', async (t) => {
  const folder = scratchFolder(t);
  const file = join(folder, 'long.html');
  const row = '<p>Row with caf\u00e9, \u20ac and \ud83d\udd12 &amp; <b>markup</b></p>\n';
  writeFileSync(file, `<html><body>${row.repeat(40000)}</body></html>`);
  const page = await openLockingPage(browser, t);
  await lock(page, file, 'pass');
  await page.waitForFunction(() => document.getElementById('_ta_').value.startsWith('The locked page is'));
  assert.match(await textArea(page), /^The locked page is \d+\.\d MB long, too long to show here\. Use "Save Locked Page" to save it\.$/);
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('input[value="Save Locked Page"]')]);
  assert.ok(readFileSync(await download.path(), 'latin1') === cliLock(file, 'pass'), 'the saved page differs from veilmark-cli\'s');
});

test('the locking page and veilmark-cli agree on which files are locked already', async (t) => {
  const page = await openLockingPage(browser, t);
  const folder = scratchFolder(t);
  const strong = cliLockStrong(join(fixtures, 'simple.html'), 'Kingfish', ['--iterations', '100000']);
  const classic = cliLock(join(fixtures, 'emoji-utf8.html'), 'Kingfish');
  const marker = '<script type="application/x-veilmark-locked" id="veilmark-locked"';
  const escapedStart = '_content_ = unescape ( "';
  const replaced = (text, from, to) => { assert.ok(text.includes(from), from); return text.replace(from, to); };
  // A page of the first version of the strong format, written by an earlier Veilmark.
  const v1 = readFileSync(join(fixtures, '..', 'locked', 'simple-strong-v1.html'), 'latin1');
  // The same, in the first-version text an earlier Veilmark wrote before today's.
  const v1Earlier = readFileSync(join(fixtures, '..', 'locked', 'simple-strong-v1-earlier-text.html'), 'latin1');
  const v1EarlierEnd = v1Earlier.slice(v1Earlier.indexOf('</script>', v1Earlier.indexOf(marker)));
  // Version 2 pages as the build before sealed files wrote them: plain, with the owner's look, in
  // an owner's template; and today's with the look and in a template.
  const v2Earlier = (name) => readFileSync(join(fixtures, '..', 'locked', `simple-strong-v2-earlier-${name}.html`), 'latin1');
  const [v2Text, v2Look, v2Template] = ['text', 'look', 'template'].map(v2Earlier);
  const lookFields = ' data-title="Club%20pages" data-hint="Ask%20Anna" data-accent="#1F4E79"';
  const simple = join(fixtures, 'simple.html');
  const todayLook = cliLockStrong(simple, 'Kingfish', ['--iterations', '100000', '--title', 'Club pages', '--color-accent', '#1F4E79']);
  const todayTemplate = cliLockStrong(simple, 'Kingfish',
                                      ['--iterations', '100000', '--template', join(fixtures, '..', '..', '..', 'docs', 'templates', 'club.html')]);
  const salt = /data-salt="([^"]*)"/.exec(strong)[1];
  const elementEnd = strong.indexOf('</script>', strong.indexOf(marker));
  const chunk = 'A'.repeat(20) + '==';
  const rows = [
    ['strong page as written', strong, true],
    ['strong page of the first version', v1, true],
    ['first version, version missing', replaced(v1, ' data-version="1"', ''), false],
    ['first version in an earlier text', v1Earlier, true],
    ['first version, earlier text, plain text added after it', v1Earlier + '<p>secret</p>', false],
    ['first version, today\'s start with an earlier text\'s end',
     v1.slice(0, v1.indexOf('</script>', v1.indexOf(marker))) + v1EarlierEnd, false],
    ['classic page as written', classic, true],
    ['classic page, one final CR LF', classic + '\r\n', true],
    ['classic page, two final line breaks', classic + '\n\n', false],
    ['classic page, a byte-order mark first', '\xEF\xBB\xBF' + classic, false],
    ['classic page, a kept character escaped', replaced(classic, escapedStart, escapedStart + '%41'), false],
    ['classic page, lower-case hex', replaced(classic, escapedStart, escapedStart + '%e9'), false],
    ['plain page naming the strong marker in a script string',
     `<html><body><p>secret</p><script>var s = '${marker}';</script></body></html>`, false],
    ['plain page holding a whole strong page\'s element', '<p>secret</p>\n' + strong.slice(strong.indexOf(marker)), false],
    ['strong page, plain text added after it', strong + '<p>secret</p>', false],
    ['strong page, version missing', replaced(strong, ' data-version="2"', ''), false],
    ['strong page, salt not canonical', replaced(strong, salt, salt.slice(0, 21) + 'B=='), false],
    ['strong page, cipher text not base64', replaced(strong, 'data-remember="off">', 'data-remember="off"><p>secret</p>'), false],
    ['strong page, an empty last chunk added', strong.slice(0, elementEnd) + '\n' + chunk + strong.slice(elementEnd), false],
    ['strong page, no password slot', replaced(strong, 'data-slots="p.', 'data-slots="k.'), false],
    ['strong page, remembered too long', replaced(strong, 'data-remember="off"', 'data-remember="3651"'), false],
    ['strong page, remembered for a session', replaced(strong, 'data-remember="off"', 'data-remember="0"'), true],
    ['strong page written before sealed files', v2Text, true],
    ['the same with the owner\'s look', v2Look, true],
    ['the same in an owner\'s template', v2Template, true],
    ['today\'s page with the owner\'s look', todayLook, true],
    ['today\'s page in an owner\'s template', todayTemplate, true],
    ['owner\'s look, its fields taken out', replaced(v2Look, lookFields, ''), false],
    ['owner\'s look, a colour in lower case', replaced(v2Look, '#1F4E79', '#1f4e79'), false],
    ['owner\'s look, a text not as encodeURIComponent writes it', replaced(v2Look, 'Club%20pages', 'Club pages'), false],
    ['owner\'s look on the shorter text', replaced(v2Text, 'data-remember="off"', 'data-remember="off"' + lookFields), false],
    ['owner\'s template, not said so', replaced(v2Template, ' data-template="1"', ''), false],
    ['owner\'s template, the element twice', replaced(v2Template, '</body>', v2Template.slice(v2Template.indexOf(marker), v2Template.indexOf('</script>', v2Template.indexOf(marker)) + 9) + '</body>'), false],
  ];
  for (const [name, text, locked] of rows) {
    const file = join(folder, 'row.html');
    writeFileSync(file, text, 'latin1');
    const run = spawnSync(cli, ['lock', file, '-o', '-', '--classic', '--password-stdin'], { input: 'pw\n' });
    assert.equal(run.stderr.toString().includes('This page is already locked.'), locked, `veilmark-cli: ${name}`);
    assert.equal(run.status, locked ? 1 : 0, `veilmark-cli: ${name}`);
    const seen = await page.evaluate((base64) => IsLockedPage(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0))),
                                     readFileSync(file).toString('base64'));
    assert.equal(seen, locked, `the locking page: ${name}`);
  }
});
