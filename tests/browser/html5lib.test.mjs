// The html5lib tree-construction documents (tests/third_party/html5lib-tests): every
// non-fragment document that does not need scripting, parsed by our BodyInnerHtml and by
// Chromium's DOMParser (which never runs scripts), must give the same body markup, except for
// the documents in html5lib-allow-list.json, each with the reason the two differ.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium } from './support.mjs';

const folder = process.env.VEILMARK_HTML5LIB_TESTS;
const tool = process.env.VEILMARK_BODY_MARKUP_TOOL;

// The documents of one .dat file, each with its name "file.dat#n" (n counts from 1).
function documentsOf(file) {
  const documents = [];
  const lines = readFileSync(join(folder, file), 'utf8').split('\n');
  let current = null, section = null, count = 0;
  for (const line of lines) {
    if (line === '#data' && (section === null || section === '#document' || section === '#document-fragment')) {
      current = { name: `${file}#${++count}`, data: [], fragment: false, scriptOn: false };
      documents.push(current);
      section = '#data';
    } else if (current && /^#(errors|new-errors|document-fragment|script-off|script-on|document)$/.test(line)) {
      section = line;
      if (line === '#document-fragment') current.fragment = true;
      if (line === '#script-on') current.scriptOn = true;
    } else if (section === '#data') {
      current.data.push(line);
    }
  }
  return documents.map((d) => ({ ...d, data: d.data.join('\n') }));
}

// Our body markup for each page, through the helper (records are "<bytes>\n<text>"), parsed
// in pieces of the given size.
function ourBodies(pages, pieceBytes) {
  const input = Buffer.concat(pages.flatMap((page) => {
    const bytes = Buffer.from(page, 'utf8');
    return [Buffer.from(`${bytes.length}\n`), bytes];
  }));
  const output = execFileSync(tool, [String(pieceBytes)], { input, maxBuffer: 1 << 28 });
  const bodies = [];
  for (let at = 0; at < output.length;) {
    const newline = output.indexOf(0x0a, at);
    const length = Number(output.subarray(at, newline).toString());
    bodies.push(output.subarray(newline + 1, newline + 1 + length).toString('utf8'));
    at = newline + 1 + length;
  }
  return bodies;
}

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

test('html5lib tree-construction documents: our body markup is Chromium\'s', async () => {
  const files = readdirSync(folder).filter((name) => name.endsWith('.dat')).sort();
  const documents = files.flatMap(documentsOf).filter((d) => !d.fragment && !d.scriptOn);
  const allowed = JSON.parse(readFileSync(new URL('./html5lib-allow-list.json', import.meta.url), 'utf8'));

  const ours = ourBodies(documents.map((d) => d.data), 65536);
  const page = await browser.newPage();
  const theirs = await page.evaluate((pages) => pages.map((text) => {
    const body = new DOMParser().parseFromString(text, 'text/html').body;
    return body ? body.innerHTML : '';
  }), documents.map((d) => d.data));
  await page.close();

  const differing = documents.filter((d, k) => ours[k] !== theirs[k]);
  const unexplained = differing.filter((d) => !(d.name in allowed)).map((d, k) => {
    const index = documents.indexOf(d);
    return { name: d.name, data: d.data, ours: ours[index], chromium: theirs[index] };
  });
  const agreed = documents.length - differing.length;
  console.log(`html5lib: ${agreed} of ${documents.length} documents give Chromium's body markup; ` +
              `${differing.length - unexplained.length} differ as the allow-list explains`);
  assert.deepEqual(unexplained, [], 'documents whose body markup differs from Chromium\'s');
  // Written out between pieces of a byte, the body must come out the same.
  const byBytes = ourBodies(documents.map((d) => d.data), 1);
  assert.deepEqual(documents.filter((d, k) => byBytes[k] !== ours[k]).map((d) => d.name), [],
                   'documents whose body differs when parsed a byte at a time');
  const stale = Object.keys(allowed).filter((name) => !differing.some((d) => d.name === name));
  assert.deepEqual(stale, [], 'allow-list entries that no longer differ');
});
