// The strong page's prompt in real Chromium: its texts in the reader's language, picked from
// navigator.languages (English otherwise), with Arabic laid out right to left (the texts come
// from data/prompt-texts.tsv, which the build puts into the page); axe-core's WCAG 2.1 AA rules;
// the form as a password manager reads it; going back and forward to an unlocked page; the
// owner's words, look and templates (veilmark-cli lock --title ... --template).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { cliLockStrong, extractPage, launchChromium, scratchFolder, serveFolder, writeStrongPage } from './support.mjs';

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

// A page locked by veilmark-cli with `options` (its words and look), served over http; returns
// its address.
async function ownersPage(t, options) {
  const folder = scratchFolder(t);
  writeFileSync(join(folder, 'source.html'), '<!DOCTYPE html><html><head><title>Home</title></head><body><h1>Home</h1></body></html>\n');
  writeFileSync(join(folder, 'index.html'),
                cliLockStrong(join(folder, 'source.html'), PASSWORD, ['--iterations', '100000', ...options]), 'latin1');
  return `${await serveFolder(t, folder)}index.html`;
}

const MARKUP = '<b>Members</b> <img src=x onerror="window.injected=1">';

test('the owner\'s words win over the built-in ones in every language, as text, never markup', async (t) => {
  const address = await ownersPage(t, ['--title', MARKUP, '--instructions', 'Club password:', '--button', 'Come in',
                                       '--wrong-password', 'Not that one <i>sorry</i>', '--hint', 'Ask Anna & co']);
  const fixed = await ownersPage(t, ['--button', 'Come in', '--lang', 'sv']);
  const texts = promptTexts();
  const cases = [
    { address, languages: ['de-DE'], lang: 'de', show: texts.de.show },
    { address, languages: ['ar'], lang: 'ar', dir: 'rtl', show: texts.ar.show },
    { address, languages: ['ja'], lang: 'ja', show: texts.ja.show },
    { address, languages: [], lang: 'en', show: texts.en.show },
    // A language the owner fixed wins over the reader's; the texts not given come from it.
    { address: fixed, languages: ['de-DE'], lang: 'sv', show: texts.sv.show, title: texts.sv.title,
      password: texts.sv.password, wrong: texts.sv.wrong, hint: null },
  ];
  for (const { address: at, languages, lang, dir = 'ltr', show, title = MARKUP, password = 'Club password:',
               wrong = 'Not that one <i>sorry</i>', hint = 'Ask Anna & co' } of cases) {
    const page = await reader(t, at, languages);
    const shown = await page.evaluate(() => ({
      lang: document.documentElement.lang, dir: document.documentElement.dir, title: document.title,
      heading: document.getElementById('veilmark-title')?.textContent ?? document.title,
      password: document.getElementById('veilmark-password-label').textContent,
      unlock: document.getElementById('veilmark-unlock').textContent,
      show: document.getElementById('veilmark-show').textContent,
      hint: document.getElementById('veilmark-hint')?.textContent ?? null,
      described: document.getElementById('veilmark-password').getAttribute('aria-describedby'),
      markup: document.querySelectorAll('#veilmark-form b, #veilmark-form i, #veilmark-form img:not(#veilmark-logo)').length,
    }));
    await wrongPassword(page);
    shown.wrong = await page.textContent('#veilmark-wrong');
    shown.injected = await page.evaluate(() => window.injected === 1);
    assert.deepEqual(shown, {
      lang, dir, title, heading: title, password, unlock: 'Come in', show, hint,
      described: hint ? 'veilmark-hint veilmark-wrong' : 'veilmark-wrong', markup: 0, wrong, injected: false,
    }, `languages ${JSON.stringify(languages)}`);
  }
});

// A small SVG logo, as an owner would give it.
function logoFile(t) {
  const path = join(scratchFolder(t), 'logo.svg');
  writeFileSync(path, '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40" viewBox="0 0 120 40">' +
    '<rect width="120" height="40" rx="6" fill="#1d4d2b"/><text x="60" y="27" font-size="18" fill="#fff" ' +
    'text-anchor="middle" font-family="sans-serif">CLUB</text><script>window.injected=1</script></svg>');
  return path;
}

test('axe-core finds nothing in an owner\'s look, light and dark, nor after a wrong password; the colours hold', async (t) => {
  const address = await ownersPage(t, ['--title', 'Harbour Rowing Club', '--hint', 'Ask the secretary for the password',
                                       '--color-accent', '#1D4D2B', '--color-background', '#EEF3EE', '--logo', logoFile(t)]);
  for (const scheme of ['light', 'dark']) {
    const page = await reader(t, address, ['en-US'], scheme);
    const look = await page.evaluate(() => ({
      body: getComputedStyle(document.body).backgroundColor,
      border: getComputedStyle(document.querySelector('main')).borderTopColor,
      heading: getComputedStyle(document.getElementById('veilmark-title')).color,
      logo: document.getElementById('veilmark-logo').naturalWidth,
      injected: window.injected === 1,
    }));
    assert.deepEqual(look, { body: 'rgb(238, 243, 238)', border: 'rgb(29, 77, 43)', heading: 'rgb(29, 77, 43)', logo: 120,
                             injected: false }, `${scheme}: the owner's colours, whatever the reader's system prefers`);
    assert.deepEqual(await axeViolations(page), [], `${scheme}: the prompt`);
    await wrongPassword(page);
    assert.deepEqual(await axeViolations(page), [], `${scheme}: after a wrong password`);
  }
  // The right password still opens it.
  const page = await reader(t, address);
  await page.fill('#veilmark-password', PASSWORD);
  await page.press('#veilmark-password', 'Enter');
  await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Home' && document.readyState === 'complete');
});

test('the templates in docs/templates open in Chromium, with the prompt where they put it', async (t) => {
  for (const name of ['club.html', 'minimal.html']) {
    const template = new URL(`../../docs/templates/${name}`, import.meta.url).pathname;
    const address = await ownersPage(t, ['--template', template, '--title', 'Members <only>', '--hint', 'Ask the secretary']);
    const page = await reader(t, address);
    const shown = await page.evaluate(() => ({
      title: document.title, focused: document.activeElement.id,
      hint: [...document.querySelectorAll('#veilmark-hint, .club-footer')].map((element) => element.textContent),
    }));
    assert.equal(shown.title, 'Members <only>', name);
    assert.equal(shown.focused, 'veilmark-password', name);
    assert.equal(shown.hint[0], 'Ask the secretary', name);
    assert.deepEqual(await axeViolations(page), [], `${name}: the prompt`);
    await wrongPassword(page);
    assert.equal(await page.textContent('#veilmark-wrong'), 'Wrong password.', name);
    await page.fill('#veilmark-password', PASSWORD);
    await page.press('#veilmark-password', 'Enter');
    await page.waitForFunction(() => document.querySelector('h1')?.textContent === 'Home' && document.readyState === 'complete');
  }
});
