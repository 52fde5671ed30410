// A site locked with --private-assets, served by `python3 -m http.server` on loopback, in real
// Chromium: once a page is unlocked its service worker opens the sealed style sheet (with its
// font and background image), srcset images, the JSON a script fetches, a PDF and a video
// (played and sought), each as on the original site; before unlocking every sealed address gives
// only sealed bytes; a sealed file moved to another path is refused; the public files stay as
// they were; and a page opened from a file shows its text and says why its images do not show.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, readdirSync, readFileSync, renameSync, statSync } from 'node:fs';
import { join, relative } from 'node:path';
import { pathToFileURL } from 'node:url';
import { cli, fixtures, launchChromium, scratchFolder } from './support.mjs';

const PASSWORD = 'harbour winter plans';
const SITE = join(fixtures, '..', 'private-site');
const PUBLIC = ['robots.txt', '.well-known/security.txt', 'files/hours.txt'];

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

function filesUnder(folder) {
  const files = [];
  const walk = (at) => {
    for (const name of readdirSync(at)) {
      const path = join(at, name);
      if (statSync(path).isDirectory()) walk(path);
      else files.push(relative(folder, path));
    }
  };
  walk(folder);
  return files.sort();
}

// The fixture site locked into a scratch folder: { out, source }.
function lockSite(t) {
  const scratch = scratchFolder(t), source = join(scratch, 'site'), out = join(scratch, 'out');
  cpSync(SITE, source, { recursive: true });
  execFileSync(cli, ['lock', source, '-o', out, '-r', '--private-assets', '--public', 'files/hours.txt', '--iterations', '100000',
                     '--no-audit', '--password-stdin'], { input: `${PASSWORD}\n` });
  return { out, source };
}

// `python3 -m http.server` serving `folder` on a free loopback port until the test ends.
async function pythonServer(t, folder) {
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', folder],
                       { stdio: ['ignore', 'pipe', 'pipe'] });
  t.after(() => server.kill());
  const port = await new Promise((resolve, reject) => {
    let text = '';
    server.stdout.on('data', (data) => {
      text += data;
      const found = /port (\d+)/.exec(text);
      if (found) resolve(Number(found[1]));
    });
    server.on('exit', (code) => reject(new Error(`http.server ended (${code})`)));
  });
  return `http://127.0.0.1:${port}/`;
}

async function newReader(t) {
  const context = await browser.newContext();
  t.after(() => context.close());
  return context.newPage();
}

async function unlock(page, url) {
  await page.goto(url);
  const field = page.locator('#veilmark-password');
  await field.waitFor({ state: 'visible' });
  await field.fill(PASSWORD);
  await field.press('Enter');
  await page.waitForFunction(() => !document.getElementById('veilmark-locked') && document.readyState === 'complete',
                             null, { timeout: 60000 });
}

// What a reader of the index page gets from its files, once they have all loaded.
async function whatShows(page) {
  await page.waitForFunction(() => {
    const clip = document.getElementById('clip'), photo = document.getElementById('photo');
    return photo.complete && clip.readyState >= 2 && document.getElementById('schedule').textContent !== 'loading';
  }, null, { timeout: 60000 });
  return page.evaluate(async () => {
    await document.fonts.ready;
    const clip = document.getElementById('clip');
    const duration = clip.duration;
    const seeked = new Promise((resolve) => clip.addEventListener('seeked', resolve, { once: true }));
    clip.currentTime = duration / 2;
    await seeked;
    const background = await new Promise((resolve) => {
      const image = new Image();
      image.onload = () => resolve(image.naturalWidth);
      image.onerror = () => resolve('failed');
      image.src = getComputedStyle(document.body).backgroundImage.slice(5, -2);
    });
    const pdf = await fetch(document.getElementById('minutes').href);
    return {
      color: getComputedStyle(document.body).color,
      background,
      font: document.fonts.check('16px "Harbour Code"') && [...document.fonts].some((f) => f.family.includes('Harbour Code') && f.status === 'loaded'),
      photo: document.getElementById('photo').naturalWidth,
      schedule: document.getElementById('schedule').textContent,
      pdf: { type: pdf.headers.get('Content-Type'), bytes: Array.from(new Uint8Array(await pdf.arrayBuffer())) },
      video: { width: clip.videoWidth, duration, seekedTo: Math.round(clip.currentTime * 10), ready: clip.readyState >= 2 },
    };
  });
}

test('after unlocking, the sealed files show as on the original site; before, their addresses give sealed bytes', async (t) => {
  const { out, source } = lockSite(t);
  const original = await pythonServer(t, source), locked = await pythonServer(t, out);

  const plain = await newReader(t);
  await plain.goto(original);
  const expected = await whatShows(plain);
  assert.equal(expected.color, 'rgb(12, 34, 56)');
  assert.equal(expected.photo, 30);
  assert.equal(expected.font, true);
  assert.ok(expected.video.duration > 0 && expected.video.width > 0);

  // On disk: every file but the pages and the public ones is sealed, with none of its text.
  for (const file of filesUnder(source)) {
    const before = readFileSync(join(source, file)), written = readFileSync(join(out, file));
    if (file.endsWith('.html')) continue;
    if (PUBLIC.includes(file)) {
      assert.deepEqual(written, before, `${file} stays public`);
      continue;
    }
    assert.equal(written.subarray(0, 8).toString('latin1'), 'VMSEALED', file);
    for (let at = 0; at + 12 <= before.length; at += 53)
      assert.equal(written.indexOf(before.subarray(at, at + 12)), -1, `${file} shows its bytes at ${at}`);
  }

  // A stranger (no key, no worker) gets sealed bytes at every sealed address.
  const stranger = await newReader(t);
  await stranger.goto(`${locked}robots.txt`);
  const seen = await stranger.evaluate(async () => {
    const first = async (path) => new TextDecoder('latin1').decode((await (await fetch(path)).arrayBuffer()).slice(0, 8));
    return { css: await first('css/site.css'), json: await first('data/schedule.json'), robots: await first('robots.txt') };
  });
  assert.deepEqual(seen, { css: 'VMSEALED', json: 'VMSEALED', robots: 'User-age' });

  const reader = await newReader(t);
  await unlock(reader, locked);
  assert.equal(await reader.evaluate(() => !!navigator.serviceWorker.controller), true, 'written once the worker controls the page');
  // python's server answers no ranges, so the original's video cannot seek; the worker answers
  // them from the opened file, so the locked one can.
  const shows = await whatShows(reader);
  assert.equal(shows.video.seekedTo, Math.round(shows.video.duration * 5));
  assert.deepEqual({ ...shows, video: { ...shows.video, seekedTo: 0 } }, { ...expected, video: { ...expected.video, seekedTo: 0 } });

  // A range of the video, answered from the opened file.
  const range = await reader.evaluate(async () => {
    const response = await fetch('media/clip.webm', { headers: { Range: 'bytes=100-199' } });
    return { status: response.status, range: response.headers.get('Content-Range'), bytes: Array.from(new Uint8Array(await response.arrayBuffer())) };
  });
  const clip = readFileSync(join(source, 'media/clip.webm'));
  assert.deepEqual(range, { status: 206, range: `bytes 100-199/${clip.length}`, bytes: Array.from(clip.subarray(100, 200)) });

  // The public files come as they are, through the worker too.
  for (const file of PUBLIC) {
    const bytes = await reader.evaluate(async (path) => {
      try { return Array.from(new Uint8Array(await (await fetch(path)).arrayBuffer())); } catch (e) { return `${path}: ${e}`; }
    }, file);
    assert.deepEqual(bytes, Array.from(readFileSync(join(source, file))), file);
  }

  // Another page of the site, one folder down, opens its files through the same worker.
  await unlock(reader, `${locked}docs/notes.html`);
  await reader.waitForFunction(() => document.getElementById('photo').complete, null, { timeout: 60000 });
  assert.equal(await reader.evaluate(() => document.getElementById('photo').naturalWidth), 30);

  // Two sealed files swapped on the server: each is refused at its new address.
  renameSync(join(out, 'img/photo.png'), join(out, 'img/swap'));
  renameSync(join(out, 'img/photo-2x.png'), join(out, 'img/photo.png'));
  renameSync(join(out, 'img/swap'), join(out, 'img/photo-2x.png'));
  const swapped = await reader.evaluate(async () => {
    try {
      await (await fetch('../img/photo.png', { cache: 'no-store' })).arrayBuffer();
      return 'opened';
    } catch (error) {
      return 'refused';
    }
  });
  assert.equal(swapped, 'refused');
});

test('a page opened from a file shows its text and says once that its files need https', async (t) => {
  const { out } = lockSite(t);
  const reader = await newReader(t);
  await unlock(reader, pathToFileURL(join(out, 'index.html')).href);
  const shown = await reader.evaluate(() => ({
    title: document.getElementById('title').textContent,
    notice: document.getElementById('veilmark-files-notice')?.textContent,
  }));
  assert.deepEqual(shown, {
    title: 'Harbour plans for the winter',
    notice: 'This page shows its text, but its images and files need the site to be served over https.',
  });
  // Once: the next page of the site in the same tab shows its text alone.
  await unlock(reader, pathToFileURL(join(out, 'docs/notes.html')).href);
  assert.equal(await reader.evaluate(() => document.getElementById('veilmark-files-notice')), null);
  assert.equal(await reader.evaluate(() => document.querySelector('h1').textContent), 'Notes on the quay');
});
