// The strong page's prompt in real Chromium: its texts in the reader's language, picked from
// navigator.languages (English otherwise), with Arabic laid out right to left (the texts come
// from data/prompt-texts.tsv, which the build puts into the page); axe-core's WCAG 2.1 AA rules;
// the form as a password manager reads it; going back and forward to an unlocked page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { extractPage, launchChromium, scratchFolder, serveFolder, writeStrongPage } from './support.mjs';

const AXE = new URL('./node_modules/axe-core/axe.min.js', import.meta.url).pathname;

const PASSWORD = 'correct horse';

let browser, locking, lockingFolder;
before(async () => {
  browser = await launchChromium();
  lockingFolder = mkdtempSync(join(tmpdir(), 'veilmark-browser-'));
  locking = await (await browser.newContext()).newPage();
  await locking.goto(pathToFileURL(extractPage(lockingFolder)).href);
});
after(async () => {
  await browser?.close();
  if (lockingFolder) rmSync(lockingFolder, { recursive: true, force: true });
});

// The data file as { language: { key: text } }.
function promptTexts() {
  const [head, ...rows] = readFileSync(new URL('../../data/prompt-texts.tsv', import.meta.url), 'utf8')
    .split('\n').filter((line) => line !== '').map((line) => line.split('\t'));
  const texts = {};
  head.slice(1).forEach((language, column) => {
    texts[language] = Object.fromEntries(rows.map((row) => [row[0], row[column + 1]]));
  });
  return texts;
}

// A locked page (remembering for 3 days offered) served over http, beside an unlocked
// other.html; returns the locked page's address.
async function lockedPage(t) {
  const folder = scratchFolder(t);
  writeFileSync(join(folder, 'source.html'), '<!DOCTYPE html><html><head><title>Home</title></head><body><h1>Home</h1>\n' +
    '<a id="other" href="other.html">Other</a></body></html>\n');
  writeFileSync(join(folder, 'other.html'), '<!DOCTYPE html><html><head><title>Other</title></head><body><h1>Other</h1></body></html>\n');
  const written = await writeStrongPage(locking, join(folder, 'source.html'), { password: PASSWORD, remember: 3 });
  writeFileSync(join(folder, 'index.html'), written.page, 'latin1');
  return `${await serveFolder(t, folder)}index.html`;
}

// A page in a context of its own whose browser prefers `languages`, at the prompt of `address`.
async function reader(t, address, languages = ['en-US'], colorScheme = 'light') {
  const context = await browser.newContext({ locale: languages[0] || 'en-US', colorScheme });
  t.after(() => context.close());
  await context.addInitScript((languages) => {
    Object.defineProperty(Navigator.prototype, 'languages', { get: () => languages });
  }, languages);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  t.after(() => assert.deepEqual(errors, [], 'script errors in the page'));
  await page.goto(address);
  await page.waitForSelector('#veilmark-form:not([hidden])');
  return page;
}

async function wrongPassword(page) {
  await page.fill('#veilmark-password', 'not it');
  await page.press('#veilmark-password', 'Enter');
  await page.waitForFunction(() => document.getElementById('veilmark-wrong').textContent !== '');
}

// The prompt as a reader whose browser prefers `languages` sees it, after one wrong password.
async function promptSeenWith(t, address, languages) {
  const page = await reader(t, address, languages);
  const shown = await page.evaluate(() => ({
    lang: document.documentElement.lang, dir: document.documentElement.dir, title: document.title,
    password: document.getElementById('veilmark-password-label').textContent,
    unlock: document.getElementById('veilmark-unlock').textContent,
    show: document.getElementById('veilmark-show').textContent,
    remember: document.getElementById('veilmark-remember-row').textContent,
  }));
  await wrongPassword(page);
  shown.wrong = await page.textContent('#veilmark-wrong');
  return shown;
}

test('the browser\'s languages pick the prompt\'s language, English otherwise', async (t) => {
  const address = await lockedPage(t);
  const cases = [
    { languages: ['de-DE', 'en'], lang: 'de', unlock: 'Entsperren', wrong: 'Falsches Passwort.' },
    { languages: ['fr-CA'], lang: 'fr', unlock: 'D\u00e9verrouiller', wrong: 'Mot de passe incorrect.' },
    { languages: ['pt-BR', 'es'], lang: 'pt', unlock: 'Desbloquear', wrong: 'Palavra-passe incorreta.' },
    { languages: ['ja'], lang: 'ja', unlock: '\u30ed\u30c3\u30af\u89e3\u9664', wrong: '\u30d1\u30b9\u30ef\u30fc\u30c9\u304c\u9055\u3044\u307e\u3059\u3002' },
    { languages: ['zh-CN'], lang: 'zh-Hans', unlock: '\u89e3\u9501', wrong: '\u5bc6\u7801\u9519\u8bef\u3002' },
    // Traditional Chinese is not Simplified: the next language the reader reads is taken.
    { languages: ['zh-TW', 'nl'], lang: 'nl', unlock: 'Ontgrendelen', wrong: 'Onjuist wachtwoord.' },
    { languages: ['ar-EG'], lang: 'ar', dir: 'rtl', unlock: '\u0641\u062a\u062d \u0627\u0644\u0642\u0641\u0644',
      wrong: '\u0643\u0644\u0645\u0629 \u0627\u0644\u0645\u0631\u0648\u0631 \u063a\u064a\u0631 \u0635\u062d\u064a\u062d\u0629.' },
    { languages: ['ko-KR', 'fi'], lang: 'en', unlock: 'Unlock', wrong: 'Wrong password.' },
    { languages: [], lang: 'en', unlock: 'Unlock', wrong: 'Wrong password.' },
  ];
  for (const { languages, lang, dir = 'ltr', unlock, wrong } of cases) {
    const shown = await promptSeenWith(t, address, languages);
    assert.deepEqual({ lang: shown.lang, dir: shown.dir, unlock: shown.unlock, wrong: shown.wrong },
                     { lang, dir, unlock, wrong }, `languages ${JSON.stringify(languages)}`);
  }
});

test('every language of the data file shows all its texts, as written there', async (t) => {
  const address = await lockedPage(t);
  const texts = promptTexts();
  assert.ok(Object.keys(texts).length >= 12, 'twelve languages or more');
  for (const [language, text] of Object.entries(texts)) {
    const shown = await promptSeenWith(t, address, [language]);
    assert.deepEqual(shown, {
      lang: language, dir: text.dir, title: text.title, password: text.password, unlock: text.unlock, show: text.show,
      remember: ` ${text.remember} ${text['remember-days'].replace('{N}', '3')}`, wrong: text.wrong,
    }, language);
  }
});

// axe-core's findings under the WCAG 2.0 and 2.1 A and AA rules, as "rule: element" lines.
async function axeViolations(page) {
  await page.addScriptTag({ path: AXE });
  return page.evaluate(async () => {
    const results = await axe.run(document, { runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] } });
    return results.violations.flatMap((v) => v.nodes.map((node) => `${v.id}: ${node.target.join(' ')}`));
  });
}

test('axe-core finds nothing at WCAG 2.1 AA: the prompt, a wrong password, the password shown, dark, right to left', async (t) => {
  const address = await lockedPage(t);
  const english = await reader(t, address);
  assert.deepEqual(await axeViolations(english), [], 'the prompt');
  await wrongPassword(english);
  assert.deepEqual(await axeViolations(english), [], 'after a wrong password');
  await english.click('#veilmark-show');
  assert.deepEqual(await axeViolations(english), [], 'the password shown');
  const dark = await reader(t, address, ['en-US'], 'dark');
  assert.equal(await dark.evaluate(() => getComputedStyle(document.body).backgroundColor), 'rgb(24, 23, 26)', 'dark');
  assert.deepEqual(await axeViolations(dark), [], 'dark');
  await wrongPassword(dark);
  assert.deepEqual(await axeViolations(dark), [], 'dark after a wrong password');
  const arabic = await reader(t, address, ['ar']);
  assert.deepEqual(await axeViolations(arabic), [], 'Arabic');
  await wrongPassword(arabic);
  assert.deepEqual(await axeViolations(arabic), [], 'Arabic after a wrong password');
});

test('a password manager finds a sign-in form for this site; show/hide is a button; the field has the focus', async (t) => {
  const address = await lockedPage(t);
  const page = await reader(t, address);
  assert.deepEqual(await page.evaluate(() => {
    const form = document.getElementById('veilmark-form');
    const user = document.getElementById('veilmark-username'), password = document.getElementById('veilmark-password');
    return {
      focused: document.activeElement.id,
      user: { form: user.form === form, type: user.type, autocomplete: user.autocomplete, value: user.value, hidden: user.offsetParent === null },
      password: { form: password.form === form, type: password.type, autocomplete: password.autocomplete, name: password.name },
      submit: form.querySelector('button[type=submit]').id,
      alert: document.getElementById('veilmark-wrong').getAttribute('role'),
    };
  }), {
    focused: 'veilmark-password',
    user: { form: true, type: 'text', autocomplete: 'username', value: '127.0.0.1', hidden: true },
    password: { form: true, type: 'password', autocomplete: 'current-password', name: 'password' },
    submit: 'veilmark-unlock',
    alert: 'alert',
  });

  // Shown and hidden again by keyboard, the typed text kept and the focus back in the field.
  await page.fill('#veilmark-password', 'typed');
  await page.focus('#veilmark-show');
  await page.keyboard.press('Space');
  const state = () => page.evaluate(() => [document.getElementById('veilmark-password').type,
    document.getElementById('veilmark-show').getAttribute('aria-pressed'), document.activeElement.id,
    document.getElementById('veilmark-password').value]);
  assert.deepEqual(await state(), ['text', 'true', 'veilmark-password', 'typed']);
  await page.click('#veilmark-show');
  assert.deepEqual(await state(), ['password', 'false', 'veilmark-password', 'typed']);
});

test('back and forward to an unlocked page show the page or the prompt, never a blank page', async (t) => {
  const address = await lockedPage(t);
  const page = await reader(t, address);
  const showing = () => page.waitForFunction(() => {
    const form = document.getElementById('veilmark-form');
    if (form) return !form.hidden && !document.getElementById('veilmark-unlock').disabled ? 'prompt' : false;
    const heading = document.querySelector('h1');
    return heading && document.readyState === 'complete' ? heading.textContent : false;
  }).then((handle) => handle.jsonValue());

  await page.fill('#veilmark-password', PASSWORD);
  await page.press('#veilmark-password', 'Enter');
  assert.equal(await showing(), 'Home');
  await page.click('#other');
  assert.equal(await showing(), 'Other');
  await page.goBack();
  assert.ok(['Home', 'prompt'].includes(await showing()), 'back');
  await page.goForward();
  assert.equal(await showing(), 'Other');
  await page.goBack();
  assert.ok(['Home', 'prompt'].includes(await showing()), 'back again');
});
