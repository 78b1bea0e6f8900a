// The note page's parts against the real program, headless, on a copy of the fixture tool's data
// folder (QVR_UI_FIXTURE): the print page and the e-mail file written into the program's own
// /print.html under its policy; the player and the export dialog on the test-only host page with
// the notes commands passed through to the program. A row whose command still answers
// "Not available yet" is skipped with that sentence.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { buildHosts, openHost } from '../harness/hosts.js';
import { startFakeBackend } from '../harness/fake-backend.js';
import { launch, openPage, screenshot } from '../harness/browser.js';
import { startApp } from '../harness/app.js';
import { fixture, noFixture } from '../harness/app-suite.js';
import { fakeDesktop } from '../harness/desktop.js';

const skip = noFixture;

let out;
let work;
let app;
let desktop;
let backend; // the host page's back end: notes commands go on to the program
let hostBrowser;
let appBrowser;
let host;
let dialogs; // the save dialog's scripted answers

// One command sent to the program as a page would: {status, body} with body the parsed JSON, or
// the bytes of a byte answer.
function send(command, args) {
  return new Promise((resolve, reject) => {
    const body = JSON.stringify(args ?? {});
    const req = http.request(
      {
        host: '127.0.0.1',
        port: app.port,
        method: 'POST',
        path: `/ipc/${command}`,
        headers: {
          Host: 'ipc.localhost',
          [app.header ?? 'x-qvr-secret']: app.secret,
          'Content-Type': 'application/json',
          'X-Quevra-Window': 'main',
          'Content-Length': Buffer.byteLength(body),
        },
      },
      (res) => {
        const chunks = [];
        res.on('data', (c) => chunks.push(c));
        res.on('end', () => {
          const bytes = Buffer.concat(chunks);
          const binary = (res.headers['content-type'] ?? '').startsWith('application/octet-stream');
          resolve({ status: res.statusCode, body: binary ? bytes : bytes.length === 0 ? null : JSON.parse(bytes.toString('utf8')), binary });
        });
      },
    );
    req.on('error', reject);
    req.end(body);
  });
}

const forward = (command) => async (args) => {
  const r = await send(command, args);
  if (r.status < 200 || r.status > 299) return { status: r.status, json: r.body };
  return r.binary ? { bytes: r.body } : r.body;
};

const refusal = (r) => (r.status >= 300 && typeof r.body === 'string' && r.body.startsWith('Not available yet') ? r.body : null);

before(async () => {
  if (skip) return;
  work = mkdtempSync(path.join(os.tmpdir(), 'qvr-export-'));
  dialogs = path.join(work, 'dialogs.json');
  writeFileSync(dialogs, '[]');
  desktop = fakeDesktop();
  app = await startApp({ fixture, env: { MONDREL_FAKE_DIALOGS: dialogs, ...desktop.env } });
  assert.ok(app, 'the program serves its pages headless');
  out = await buildHosts();
  const commands = [
    'notes_get',
    'notes_list',
    'notes_audio',
    'notes_image_bytes',
    'notes_export_preview',
    'notes_export',
    'notes_reveal_file',
    'notes_branded',
    'notes_copy_email',
    'notes_open_mail',
  ];
  backend = await startFakeBackend({ dist: out, answers: Object.fromEntries(commands.map((c) => [c, forward(c)])) });
  hostBrowser = await launch(backend);
  host = await openHost(hostBrowser.context);
  appBrowser = await launch(app);
});

after(async () => {
  await hostBrowser?.close();
  await appBrowser?.close();
  await backend?.close();
  await app?.stop();
  desktop?.remove();
  for (const d of [out, work]) if (d) rmSync(d, { recursive: true, force: true });
});

async function fixtureNote(title) {
  const list = await send('notes_list', { query: '' });
  assert.equal(list.status, 200, JSON.stringify(list.body));
  const item = (Array.isArray(list.body) ? list.body : (list.body?.notes ?? list.body?.items ?? [])).find((n) => n.title === title);
  assert.ok(item, `the fixture note "${title}"`);
  const note = await send('notes_get', { id: item.id });
  assert.equal(note.status, 200, JSON.stringify(note.body));
  return note.body;
}

const clear = () => host.page.evaluate(() => window.__note.clear());

test('real program: the print page and the e-mail file keep its /print.html policy and draw their data: logos', { skip }, async () => {
  // Both documents are built on the host page (the builder needs a DOM), with a logo drawn there.
  const docs = await host.page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 120;
    c.height = 40;
    c.getContext('2d').fillRect(0, 0, 120, 40);
    const logo = { mime: 'image/png', data_url: c.toDataURL('image/png'), width: 120, height: 40 };
    const input = {
      b: {
        title: 'Orbit sync',
        meta: 'Dec 10, 2026 · 31 min',
        markdown: '# Plan\n- [ ] Call Vela [00:12]\n- [x] Book the room',
        branding: { placement: 'center', height: 48, header: 'Ivel & Sons', header_line: '', accent: '#2b5bd7', footer: true, footer_text: 'Prepared by "Ivel" </style>' },
        logos: { light: logo, light_raster: logo, dark_raster: logo },
      },
      showTitle: true,
      images: [{ src: logo.data_url, caption: '00:42 Whiteboard' }],
      transcript: [{ t: '00:01', who: 'Ann', text: 'Hello' }],
    };
    const { buildPrintPage, buildEmailFile } = window.__note.builder;
    return { print: buildPrintPage(input), file: buildEmailFile(input) };
  });
  for (const [name, html] of Object.entries(docs)) {
    const opened = await openPage(appBrowser.context, '/print.html');
    const { page } = opened;
    await page.evaluate((h) => {
      document.open();
      document.write(h);
      document.close();
    }, html);
    await page.waitForFunction(() => [...document.images].every((img) => img.complete));
    const drawn = await page.evaluate(() => [...document.images].filter((img) => getComputedStyle(img).display !== 'none').map((img) => img.naturalWidth));
    assert.ok(drawn.length >= 2 && drawn.every((w) => w === 120), `${name}: ${JSON.stringify(drawn)}`);
    assert.equal(await page.locator('style').count(), 1, name);
    assert.deepEqual(await opened.violations(), [], name);
    assert.deepEqual(opened.problems.errors, [], name);
    await screenshot(page, `export-${name}-page`);
    await page.close();
  }
});

test("real program: the player plays the first fixture note's recording", { skip }, async (t) => {
  const note = await fixtureNote('Roadmap review');
  const audio = await send('notes_audio', { id: note.id });
  if (refusal(audio)) return t.skip(refusal(audio));
  assert.equal(note.has_audio, true);
  await clear();
  await host.page.evaluate((n) => window.__note.player({ id: n.id, hasAudio: n.has_audio, durationMs: n.duration_ms }), note);
  await host.page.waitForFunction(() => document.querySelectorAll('.wave .wbar').length === 160, null, { timeout: 15000 });
  assert.equal(await host.page.getByRole('radiogroup', { name: 'Who to hear' }).count(), 1);
  await host.page.waitForFunction(() => document.querySelector('.time')?.textContent === '00:00 / 00:20');
});

test('real program: Export md writes the file the save dialog named, bytes equal to the preview', { skip }, async (t) => {
  const note = await fixtureNote('Roadmap review');
  const preview = await send('notes_export_preview', {
    id: note.id,
    what: 'summary',
    format: 'md',
    opts: { title: true, images: true, summary: true, actions: true, decisions: true, notes: true, transcript: false },
  });
  if (refusal(preview)) return t.skip(refusal(preview));
  const target = path.join(work, 'Roadmap review.md');
  writeFileSync(dialogs, JSON.stringify([target]));
  await clear();
  await host.page.evaluate((n) => window.__note.dialog(n), note);
  const paper = host.page.locator('pre.paper');
  await host.page.waitForFunction(() => (document.querySelector('pre.paper')?.textContent ?? '') !== '');
  const shown = await paper.textContent();
  assert.equal(shown, preview.body);
  await host.page.getByRole('button', { name: 'Export Markdown' }).click();
  const exported = backend.requests.filter((r) => r.command === 'notes_export').at(-1);
  await host.page.getByText('Saved.').waitFor();
  assert.equal(exported?.args.html, null);
  assert.equal(readFileSync(target, 'utf8'), shown);
  await screenshot(host.page, 'export-dialog-real-saved');
  desktop.clear();
  await host.page.getByRole('button', { name: 'Show in folder' }).click();
  const opened = await desktop.args();
  assert.ok(opened && opened.some((a) => a.startsWith(work)), JSON.stringify(opened));
});

test('real program: "Copy for email" hands the branded summary to the clipboard', { skip }, async (t) => {
  const note = await fixtureNote('Roadmap review');
  const branded = await send('notes_branded', { id: note.id, opts: { title: true, images: true, summary: true, actions: true, decisions: true, notes: true, transcript: false } });
  if (refusal(branded)) return t.skip(refusal(branded));
  await clear();
  await host.page.evaluate((n) => window.__note.dialog(n), note);
  await host.page.getByRole('button', { name: 'Copy for email' }).click();
  await host.page.getByText('Copied. Paste it into a new email.').waitFor();
  const copied = backend.requests.filter((r) => r.command === 'notes_copy_email').at(-1);
  assert.match(copied.args.html, /^<table role="presentation" class="quevra-body"/);
  assert.match(copied.args.text, /Agreed to ship the export first\./);
});
