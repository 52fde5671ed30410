// Locked pages made by veilmark-cli, opened in real Chromium: the prompt, the right password,
// cancelling and an empty answer.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { bodyWithoutLockScript, cliLock, fixtures, launchChromium, scratchFolder } from './support.mjs';

const PROMPT = 'Enter password to decrypt or press cancel (no) to open the ecrypted page:';
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// Opens the file; the prompt is answered with `answer`, or dismissed when it is null.
async function open(path, answer) {
  const page = await browser.newPage();
  const dialogs = [];
  page.on('dialog', async (dialog) => {
    dialogs.push({ type: dialog.type(), message: dialog.message(), defaultValue: dialog.defaultValue() });
    if (answer === null) await dialog.dismiss(); else await dialog.accept(answer);
  });
  await page.goto(pathToFileURL(path).href);
  const body = await page.evaluate(bodyWithoutLockScript);
  await page.close();
  return { body, dialogs };
}

for (const name of ['simple.html', 'emoji-utf8.html', 'windows-1252.html', 'structure.html']) {
  test(`${name}: the right password gives back the page's body`, async (t) => {
    const folder = scratchFolder(t);
    const locked = join(folder, 'locked.html');
    writeFileSync(locked, cliLock(join(fixtures, name), 'Kingfish'), 'latin1');

    const source = await open(join(fixtures, name), '');
    const unlocked = await open(locked, 'Kingfish');
    assert.deepEqual(unlocked.dialogs, [{ type: 'prompt', message: PROMPT, defaultValue: ' ' }]);
    assert.equal(unlocked.body, source.body);
  });
}

test('cancelling, or answering nothing, shows "Locked page."', async (t) => {
  const folder = scratchFolder(t);
  const locked = join(folder, 'locked.html');
  writeFileSync(locked, cliLock(join(fixtures, 'simple.html'), 'Kingfish'), 'latin1');
  for (const answer of [null, '']) {
    const { body } = await open(locked, answer);
    assert.equal(body, 'Locked page.', `answer ${JSON.stringify(answer)}`);
  }
  const wrong = await open(locked, 'Kingfisj');
  assert.notEqual(wrong.body, 'Locked page.');
  assert.doesNotMatch(wrong.body, /Our plans/);
});
