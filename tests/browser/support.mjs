// Shared helpers for the browser tests: Debian's Chromium through Playwright, and the built
// veilmark-cli and veilmark executables that CTest names in the environment.
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

export const cli = process.env.VEILMARK_CLI;
export const fixtures = process.env.VEILMARK_FIXTURES;
if (!cli || !fixtures) throw new Error('run through ctest: VEILMARK_CLI and VEILMARK_FIXTURES are not set');

// `extraArgs`: more command-line switches (e.g. --host-resolver-rules).
export function launchChromium(extraArgs = []) {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking',
           '--disable-component-update', '--disable-sync', '--no-first-run', ...extraArgs],
  });
}

// Serves the files of `folder` over http on a free loopback port until the test ends; returns
// the address of the folder ("http://127.0.0.1:PORT/").
export async function serveFolder(t, folder) {
  const server = createServer((request, response) => {
    const path = join(folder, decodeURIComponent(new URL(request.url, 'http://localhost').pathname));
    let body;
    try {
      if (relative(folder, path).startsWith('..')) throw new Error('outside');
      body = readFileSync(path);
    } catch {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, { 'Content-Type': path.endsWith('.html') ? 'text/html' : 'application/octet-stream' }).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  t.after(() => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }));
  return `http://127.0.0.1:${server.address().port}/`;
}

// A scratch folder removed at the end of the test file.
export function scratchFolder(t) {
  const folder = mkdtempSync(join(tmpdir(), 'veilmark-browser-'));
  t.after(() => rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// A page in a browser context of its own (downloads allowed), closed at the end of the test; a
// script error in the page fails the test.
export async function newPage(browser, t) {
  const context = await browser.newContext({ acceptDownloads: true });
  t.after(() => context.close());
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  t.after(() => assert.deepEqual(errors, [], 'script errors in the page'));
  return page;
}

// The locking page, extracted from the built executable, open in a new page (see newPage).
export async function openLockingPage(browser, t) {
  const page = await newPage(browser, t);
  await page.goto(pathToFileURL(extractPage(scratchFolder(t))).href);
  return page;
}

// veilmark-cli lock --classic, with the password on standard input; returns the locked page's text.
export function cliLock(input, password) {
  return execFileSync(cli, ['lock', input, '-o', '-', '--classic', '--password-stdin'],
                      { input: `${password}\n`, maxBuffer: 1 << 28 }).toString('latin1');
}

// The body's markup without the locked page's own script (its first child).
export function bodyWithoutLockScript() {
  const body = document.body.cloneNode(true);
  if (body.firstElementChild && body.firstElementChild.tagName === 'SCRIPT') body.firstElementChild.remove();
  return body.innerHTML;
}

// Writes the page and banner blocks of the built veilmark executable into the folder, as the
// program does ("Veilmark.html" and "Header.jpg" side by side); returns the page's path. The
// packer reads them back, so the block format stays defined in one place.
export function extractPage(folder) {
  const block = (name) => execFileSync(process.env.VEILMARK_APPENDBLOCKS,
                                       ['--print', process.env.VEILMARK_EXE, name], { maxBuffer: 1 << 28 });
  writeFileSync(join(folder, 'Header.jpg'), block('INDEX.GIF'));
  writeFileSync(join(folder, 'Veilmark.html'), block('INDEX.HTML'));
  return join(folder, 'Veilmark.html');
}

// veilmark-cli lock (the strong format), with the password on standard input.
export function cliLockStrong(input, password, extra = []) {
  return execFileSync(cli, ['lock', input, '-o', '-', ...extra, '--password-stdin'],
                      { input: `${password}\n`, maxBuffer: 1 << 28 }).toString('latin1');
}

// veilmark-cli unlock, with the password on standard input: { code, out (a Buffer), err }.
export function cliUnlock(locked, password) {
  const run = spawnSync(cli, ['unlock', locked, '-o', '-', '--password-stdin'],
                        { input: `${password}\n`, maxBuffer: 1 << 28 });
  return { code: run.status, out: run.stdout, err: run.stderr.toString() };
}

// The strong page the test tool writes for `source`, re-using the random values and options of the
// strong locked page `locked` (a file) and the password; a version 2 page with a link slot needs
// the link's token too.
export function relock(source, locked, password, linkToken) {
  return execFileSync(process.env.VEILMARK_RELOCK, [source, locked, ...(linkToken ? [linkToken] : [])],
                      { input: `${password}\n`, maxBuffer: 1 << 28 }).toString('latin1');
}

// A page of the first strong version, as earlier Veilmarks wrote it (100000 iterations): the
// test tool writes it, since no writer of this one does any more.
export function lockVersion1(source, password, { remember = false, shareLink = false } = {}) {
  return execFileSync(process.env.VEILMARK_RELOCK, ['--version1', source, remember ? '1' : '0', shareLink ? '1' : '0'],
                      { input: `${password}\n`, maxBuffer: 1 << 28 }).toString('latin1');
}

// Opens a strong locked page, types the password and presses Enter like a person; returns
// { html: documentElement.outerHTML after unlocking } or { alert: the alert's text } when it
// stays locked.
export async function unlockStrong(page, url, password) {
  await page.goto(url);
  const field = page.locator('#veilmark-password');
  await field.waitFor({ state: 'visible' });
  await field.fill(password);
  await field.press('Enter');
  // A version 2 page writes a large document a chunk at a time: wait until it is complete.
  await page.waitForFunction(() => (!document.getElementById('veilmark-locked') && document.readyState === 'complete')
    || (document.getElementById('veilmark-wrong') && document.getElementById('veilmark-wrong').textContent !== ''));
  return page.evaluate(() => document.getElementById('veilmark-locked')
    ? { alert: document.getElementById('veilmark-wrong').textContent,
        kept: document.getElementById('veilmark-password').value }
    : { html: document.documentElement.outerHTML });
}

// documentElement.outerHTML of a page opened as it is.
export async function parsedDocument(page, path) {
  await page.goto(pathToFileURL(path).href);
  return page.evaluate(() => document.documentElement.outerHTML);
}

// The locking page's own version 2 writer (StrongLockedPageV2), run in `lockingPage` (see
// openLockingPage) on the text of the file `source`: { page: the locked page's text, linkToken }.
// `options` as the writer takes them (the fewest iterations allowed unless given; random values
// as arrays of bytes).
export async function writeStrongPage(lockingPage, source, options) {
  return lockingPage.evaluate(async ([base64, options]) => {
    const random = {};
    for (const [name, value] of Object.entries(options.random || {})) random[name] = Uint8Array.from(value);
    const text = DecodePage(Uint8Array.from(atob(base64), (c) => c.charCodeAt(0)));
    return StrongLockedPageV2(text, { iterations: StrongFormat.kMinIterations, remember: 'off', ...options, random });
  }, [readFileSync(source).toString('base64'), options]);
}
