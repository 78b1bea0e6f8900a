// The note page's parts in Chromium: the audio player (waveform, handle, who-to-hear mix, the
// removed-audio notice), the export dialog (parts, formats, options, previews, export, mail) and
// the export builder's DOM-dependent parts (the e-mail inlining, logos, the e-mail copy), on the
// test-only host page served by the fake back end. The recordings are the fixture tool's
// (QVR_UI_FIXTURE/audio): 20 s, 440 Hz on the left and 1 kHz on the right, and a mono one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, rmSync } from 'node:fs';
import path from 'node:path';
import { buildHosts, openHost } from '../harness/hosts.js';
import { held, startFakeBackend } from '../harness/fake-backend.js';
import { launch, screenshot, tabThrough } from '../harness/browser.js';
import { startPulse } from '../harness/pulse.js';

const fixtureAudio = (name) => path.join(process.env.QVR_UI_FIXTURE ?? '', 'audio', name);
const NO_FIXTURE = existsSync(fixtureAudio('two-channel.ogg')) ? false : "needs the fixture tool's recordings (QVR_UI_FIXTURE)";

let out;
let backend;
let browser;
let pulse;
let host; // {page, problems, violations}
let stereo = [];
let mono = [];

before(async () => {
  if (!NO_FIXTURE) {
    stereo = [...readFileSync(fixtureAudio('two-channel.ogg'))];
    mono = [...readFileSync(fixtureAudio('mono.ogg'))];
  }
  out = await buildHosts();
  // The page's audio element plays into a private sound server's null sink.
  pulse = await startPulse();
  if (pulse) process.env.PULSE_SERVER = pulse.env.PULSE_SERVER;
  backend = await startFakeBackend({ dist: out, answers: { notes_audio: () => ({ bytes: stereo }) } });
  browser = await launch(backend);
  host = await openHost(browser.context);
});

after(async () => {
  await browser?.close();
  await backend?.close();
  pulse?.stop();
  if (out) rmSync(out, { recursive: true, force: true });
});

const page = () => host.page;
const calls = () => page().evaluate(() => window.__calls.slice());
const clear = async () => {
  await page().evaluate(() => window.__note.clear());
  backend.requests.length = 0;
};
// Waits until `fn` (evaluated in the page) is true, or fails after `ms`.
const until = (fn, arg, ms = 10000) => page().waitForFunction(fn, arg, { timeout: ms });

async function mountPlayer(props = {}, bytes = stereo) {
  await clear();
  backend.answers.notes_audio = () => ({ bytes });
  await page().evaluate((p) => window.__note.player(p), props);
}

const waitBars = () => until(() => document.querySelectorAll('.wave .wbar').length === 160);
const positionMs = () => page().evaluate(() => window.__note.handle.position());

test("player: waveform of 160 bars, the who-to-hear group and a range played on the user's side", { skip: NO_FIXTURE }, async () => {
  await page().evaluate(() => localStorage.removeItem('qvr.playback.mix'));
  await mountPlayer();
  await waitBars();
  const modes = page().getByRole('radiogroup', { name: 'Who to hear' });
  assert.deepEqual(await modes.getByRole('radio').allTextContents(), ['Others', 'Everyone', 'Me']);
  assert.equal(await modes.getByRole('radio', { name: 'Others' }).getAttribute('aria-checked'), 'true');
  assert.equal(await page().getByRole('slider', { name: 'Position' }).getAttribute('aria-valuemax'), '20');
  assert.match(await page().locator('.time').textContent(), /^00:00 \/ 00:20$/);

  await page().evaluate(() => window.__note.handle.playRange(10000, 12500, 'me'));
  await until(() => window.__calls.some((c) => c[0] === 'playing' && c[1] === true));
  await until(() => window.__calls.filter((c) => c[0] === 'playing').at(-1)[1] === false);
  const at = await positionMs();
  assert.ok(at >= 12500 && at <= 12800, `paused at ${at} ms`);
  assert.equal(await modes.getByRole('radio', { name: 'Me' }).evaluate((b) => b.classList.contains('side')), true);
  assert.equal(await modes.getByRole('radio', { name: 'Others' }).getAttribute('aria-checked'), 'true');
  await screenshot(page(), 'note-player');
  await modes.getByRole('radio', { name: 'Everyone' }).click();
  assert.equal(await page().locator('.mode.side').count(), 0);
  assert.equal(await modes.getByRole('radio', { name: 'Everyone' }).getAttribute('aria-checked'), 'true');
  assert.equal(await page().evaluate(() => localStorage.getItem('qvr.playback.mix')), 'everyone');
});

test('player: speed cycle, a click at a quarter of the waveform, arrow keys and the stored choice', { skip: NO_FIXTURE }, async () => {
  await page().evaluate(() => localStorage.setItem('qvr.playback.mix', 'junk'));
  await mountPlayer();
  await waitBars();
  assert.equal(await page().getByRole('radio', { name: 'Others' }).getAttribute('aria-checked'), 'true', 'a junk stored value means "others"');
  const speed = page().getByRole('button', { name: 'Playback speed' });
  const seen = [await speed.textContent()];
  for (let i = 0; i < 4; i++) {
    await speed.click();
    seen.push(await speed.textContent());
  }
  assert.deepEqual(seen, ['1×', '1.25×', '1.5×', '2×', '1×']);

  const wave = page().getByRole('slider', { name: 'Position' });
  const box = await wave.boundingBox();
  await wave.click({ position: { x: box.width / 4, y: box.height / 2 } });
  const at = await positionMs();
  assert.ok(Math.abs(at - 5000) < 200, `a click at a quarter lands at ${at} ms`);
  assert.equal((await calls()).filter((c) => c[0] === 'seek').length, 1);
  assert.equal(
    (await calls()).some((c) => c[0] === 'playing'),
    false,
    'a click while paused stays paused',
  );
  await wave.focus();
  await page().keyboard.press('ArrowRight');
  assert.ok(Math.abs((await positionMs()) - 10000) < 200);
  await page().keyboard.press('ArrowLeft');
  await page().keyboard.press('ArrowLeft');
  assert.ok(Math.abs((await positionMs()) - 0) < 200, 'never below 0');
  await until(() => document.querySelector('.wave').getAttribute('aria-valuenow') === '0');

  const { reached, outlines } = await tabThrough(page(), ['Back 10 seconds', 'Play', 'Forward 10 seconds', 'Position', 'Playback speed', 'Others', 'Everyone', 'Me']);
  assert.equal(reached.length, 8, JSON.stringify(reached));
  for (const [name, outline] of Object.entries(outlines)) assert.equal(outline, 'solid 2px', name);
});

test('player: starting it pauses another playing element; a one-channel recording has no who-to-hear group', { skip: NO_FIXTURE }, async () => {
  await mountPlayer({}, mono);
  await until(() => document.querySelectorAll('.wave .wbar').length === 160);
  assert.equal(await page().getByRole('radiogroup', { name: 'Who to hear' }).count(), 0);
  // Another element of the window plays (a dictation in the history, say).
  await page().evaluate(async (bytes) => {
    const el = new Audio(URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: 'audio/ogg' })));
    window.__other = el;
    window.__note.claim(el);
    await el.play();
  }, mono);
  await page().getByRole('button', { name: 'Play', exact: true }).click();
  await until(() => window.__other.paused === true);
  await until(() => window.__calls.some((c) => c[0] === 'playing' && c[1] === true));
  await page().getByRole('button', { name: 'Pause' }).click();
  await until(() => window.__calls.filter((c) => c[0] === 'playing').at(-1)[1] === false);
});

test('player: the removed-audio notice and a failing load', async () => {
  for (const [keepDays, want] of [
    [0, 'Audio removed. The summary, transcript and images stay.'],
    [7, 'Audio removed after 7 days. The summary, transcript and images stay.'],
  ]) {
    await clear();
    await page().evaluate((k) => window.__note.player({ hasAudio: false, keepDays: k }), keepDays);
    assert.equal((await page().getByRole('status').textContent()).trim(), want);
    if (keepDays === 0) await screenshot(page(), 'note-player-removed');
  }
  assert.equal(backend.requests.filter((r) => r.command === 'notes_audio').length, 0, 'no audio is asked for');

  await clear();
  backend.answers.notes_audio = { status: 400, json: 'The recording file is missing.' };
  await page().evaluate(() => window.__note.player({}));
  const alert = page().getByRole('alert');
  await alert.waitFor();
  assert.equal(await alert.textContent(), 'The recording file is missing.');
  assert.equal(await alert.evaluate((el) => getComputedStyle(el).color), 'rgb(232, 196, 138)');
  await page().getByRole('button', { name: 'Play', exact: true }).click();
  await page().getByRole('button', { name: 'Forward 10 seconds' }).click();
  assert.deepEqual(await calls(), [], 'the controls do nothing');
  assert.equal(await page().locator('.time').textContent(), '00:00 / 00:20', "the note's length stands in for the file's");
});

test('player: audio that does not decode shows the plain progress line; an empty file says so', async () => {
  await mountPlayer({}, [...Buffer.from('OggS not really a recording')]);
  await until(() => document.querySelector('.wave .line') !== null);
  assert.equal(await page().locator('.wave .wbar').count(), 0);
  assert.equal(await page().locator('.time').textContent(), '00:00 / 00:20', "the note's length stands in");
  assert.equal(await page().getByRole('alert').count(), 0, 'no error sentence for a waveform that could not be drawn');

  await mountPlayer({}, []);
  assert.equal(await page().getByRole('alert').textContent(), 'The recording is empty.');
  await page().getByRole('button', { name: 'Play', exact: true }).click();
  assert.deepEqual(await calls(), []);
});

test('mix: rendered offline, each mode puts the right channels in both ears', { skip: NO_FIXTURE }, async () => {
  const result = await page().evaluate(async (bytes) => {
    const { buildMixGraph, MIX_GAINS } = window.__note.noteAudio;
    const rate = 48000;
    const decoded = await new OfflineAudioContext(2, 1, rate).decodeAudioData(new Uint8Array(bytes).buffer);
    const L = decoded.getChannelData(0);
    const R = decoded.getChannelData(1);
    const out = {};
    for (const mode of ['me', 'others', 'everyone']) {
      const ctx = new OfflineAudioContext(2, decoded.length, rate);
      const src = ctx.createBufferSource();
      src.buffer = decoded;
      buildMixGraph(ctx, src, 2).setMode(mode);
      src.start();
      const rendered = await ctx.startRendering();
      const g = MIX_GAINS[mode];
      // The largest difference from gL·L + gR·R over both ears, relative to that signal's RMS.
      let err = 0;
      let energy = 0;
      for (let ear = 0; ear < 2; ear++) {
        const data = rendered.getChannelData(ear);
        for (let i = 0; i < data.length; i++) {
          const want = g.left * L[i] + g.right * R[i];
          err += (data[i] - want) ** 2;
          energy += want * want;
        }
      }
      out[mode] = Math.sqrt(err / energy);
    }
    return out;
  }, stereo);
  for (const [mode, relative] of Object.entries(result)) assert.ok(relative < 0.01, `${mode}: ${relative}`);
});

// ---- the export dialog and the builder ----

const SUMMARY = '# Plan\n- [ ] Call Vela [00:12]\n- [x] Book the room\n\n## Notes\n- Budget holds\n- [ ] Mixed with a task';
const NOTE = {
  id: 42,
  title: 'Orbit sync',
  summary: SUMMARY,
  has_audio: true,
  duration_ms: 1_860_000,
  segments: [
    { start_ms: 1000, end_ms: 3000, speaker: 'me', text: `Hello <all> & "you", it's me` },
    { start_ms: 65000, end_ms: 67000, speaker: 's2', text: 'Agreed.' },
    { start_ms: 70000, end_ms: 71000, speaker: 'ghost', text: 'Who?' },
  ],
  speakers: [
    { key: 'me', number: 1, name: 'Ann Vell' },
    { key: 's2', number: 2, name: '' },
  ],
  images: [
    { file: 'board.png', offset_ms: 42000, caption: 'Whiteboard', source: 'screen' },
    { file: 'broken.png', offset_ms: 50000, caption: '', source: 'camera' },
  ],
  typed: [],
};

let logos; // data URLs drawn in the page: a 100 × 20 red PNG, its dark twin
async function makeLogos() {
  if (logos) return logos;
  logos = await page().evaluate(() => {
    const draw = (colour) => {
      const c = document.createElement('canvas');
      c.width = 100;
      c.height = 20;
      const ctx = c.getContext('2d');
      ctx.fillStyle = colour;
      ctx.fillRect(10, 5, 80, 10);
      return c.toDataURL('image/png');
    };
    return { light: draw('#c03030'), dark: draw('#f0f0f0') };
  });
  return logos;
}

function brandedAnswer(over = {}) {
  return ({ opts }) => ({
    title: `Orbit <sync> & "co" 's`,
    meta: 'Dec 10, 2026 · 31 min · Ann Vell, Speaker 2',
    markdown: opts?.summary === false ? '' : SUMMARY,
    branding: {
      logo: 'light.png',
      logo_dark: 'dark.png',
      placement: 'center',
      height: 32,
      header: 'Ivel & Sons',
      header_line: 'Field office',
      accent: '#2B5BD7',
      footer: true,
      footer_text: 'Prepared by "Ivel"',
      ...over.branding,
    },
    logos: over.logos ?? {
      light: { mime: 'image/png', data_url: logos.light, width: 100, height: 20 },
      light_raster: { mime: 'image/png', data_url: logos.light, width: 100, height: 20 },
      dark_raster: { mime: 'image/png', data_url: logos.dark, width: 100, height: 20 },
    },
  });
}

function dialogAnswers(over = {}) {
  Object.assign(backend.answers, {
    notes_branded: brandedAnswer(),
    notes_image_bytes: ({ file }) =>
      file === 'broken.png' ? { status: 400, json: 'The image file is missing.' } : { bytes: [...Buffer.from(logos.light.split(',')[1], 'base64')] },
    notes_export_preview: ({ what, format }) => `preview of ${what} as ${format}`,
    notes_export: null,
    notes_reveal_file: null,
    notes_copy_email: null,
    notes_open_mail: null,
    ...over,
  });
}

async function openDialog(note = NOTE, answers = {}) {
  await clear();
  await makeLogos();
  dialogAnswers(answers);
  await page().evaluate((n) => window.__note.dialog(n), note);
  return page().getByRole('dialog', { name: 'Export' });
}

const card = (name) => page().getByRole('dialog').locator('.card', { hasText: name });
const formatRow = (label) => page().getByRole('radiogroup', { name: 'Format' }).getByRole('radio', { name: label });
const lastRequest = (command) => backend.requests.filter((r) => r.command === command).at(-1);
const paperText = () => page().locator('pre.paper').textContent();

test('dialog: the parts a note has, the preview of a text format and the format fallbacks', async () => {
  await openDialog({ ...NOTE, summary: null, has_audio: false });
  assert.equal(await card('Summary').isDisabled(), true);
  assert.match(await card('Summary').textContent(), /Not available yet/);
  assert.match(await card('Audio recording').textContent(), /Audio removed/);
  assert.equal(await card('Transcript').getAttribute('aria-pressed'), 'true');
  await until(() => document.querySelector('pre.paper')?.textContent === 'preview of transcript as md');
  await screenshot(page(), 'export-dialog-transcript-md');
  await card('Summary').click({ force: true });
  assert.equal(await card('Transcript').getAttribute('aria-pressed'), 'true', 'an unavailable part cannot be picked');

  await openDialog();
  assert.equal(await card('Summary').getAttribute('aria-pressed'), 'true');
  await until(() => document.querySelector('pre.paper')?.textContent === 'preview of summary as md');
  assert.deepEqual(lastRequest('notes_export_preview').args, {
    id: 42,
    what: 'summary',
    format: 'md',
    opts: { title: true, images: true, summary: true, actions: true, decisions: true, notes: true, transcript: false },
  });
  const moves = [
    ['HTML email (.html)', 'Transcript', 'Markdown (.md)'],
    ['WebVTT (.vtt)', 'Summary', 'Markdown (.md)'],
    ['PDF document', 'Transcript', 'PDF document'],
  ];
  for (const [format, part, want] of moves) {
    await formatRow(format).click();
    await card(part).click();
    assert.equal(await formatRow(want).getAttribute('aria-checked'), 'true', `${format} → ${part}`);
  }
});

test('dialog: option rows per part and format', async () => {
  await openDialog();
  const shown = async () => ({
    title: await page().getByLabel('Include title & date').count(),
    include: await page().getByText('Include', { exact: true }).count(),
    images: await page().getByLabel('Include images').count(),
  });
  await formatRow('Plain text (.txt)').click();
  assert.deepEqual(await shown(), { title: 1, include: 0, images: 0 });
  await formatRow('PDF document').click();
  assert.deepEqual(await shown(), { title: 1, include: 1, images: 0 });
  assert.equal(await page().getByLabel('Notes', { exact: true }).isDisabled(), true, 'no typed notes');
  assert.equal(await page().getByLabel('Images', { exact: true }).isDisabled(), false);
  await card('Transcript').click();
  for (const f of ['WebVTT (.vtt)', 'SubRip (.srt)']) {
    await formatRow(f).click();
    assert.deepEqual(await shown(), { title: 1, include: 0, images: 0 }, f);
  }
  await formatRow('Plain text (.txt)').click();
  assert.deepEqual(await shown(), { title: 1, include: 0, images: 1 });
  await card('Audio recording').click();
  assert.deepEqual(await shown(), { title: 0, include: 0, images: 0 });
  assert.deepEqual(await page().locator('.paper.audio p').allTextContents(), [
    'MP3 of the full recording (31 min).',
    'Encoded by FFmpeg at 128 kbit/s, 48 kHz. Both channels are kept.',
  ]);
  await formatRow('Original (.ogg Opus)').click();
  assert.deepEqual(await page().locator('.paper.audio p').allTextContents(), [
    'Original of the full recording (31 min).',
    'The original file: two channels (you on the left, the others on the right), about 200 KB a minute.',
  ]);
  await screenshot(page(), 'export-dialog-audio');
});

test('dialog: a slow preview answered after a newer one is dropped', async () => {
  let release;
  const held = new Promise((r) => (release = r));
  await openDialog(NOTE, {
    notes_export_preview: async ({ format }) => {
      if (format === 'md') await held;
      return `preview as ${format}`;
    },
  });
  await formatRow('Plain text (.txt)').click();
  await until(() => document.querySelector('pre.paper')?.textContent === 'preview as txt');
  const heldAnswer = page().waitForResponse((r) => r.url().endsWith('/ipc/notes_export_preview') && r.request().postDataJSON().format === 'md');
  release();
  await (await heldAnswer).finished();
  // One more round trip through the page's client, after the held answer was read.
  await page().evaluate(() => fetch('http://ipc.localhost/ipc/notes_export_preview', { method: 'POST', body: '{"format":"probe"}' }).then((r) => r.text()));
  assert.equal(await paperText(), 'preview as txt');
});

test('dialog: export, the saved notice and "Show in folder"', async () => {
  const dialog = await openDialog();
  await until(() => document.querySelector('pre.paper')?.textContent === 'preview of summary as md');
  // Markdown: no HTML; a cancelled save dialog shows nothing.
  await page().getByRole('button', { name: 'Export Markdown' }).click();
  await backend.waitFor('notes_export');
  assert.deepEqual(lastRequest('notes_export').args, {
    id: 42,
    what: 'summary',
    format: 'md',
    opts: { title: true, images: true, summary: true, actions: true, decisions: true, notes: true, transcript: false },
    html: null,
    to: null,
  });
  await until(() => document.querySelector('.primary')?.textContent === 'Export Markdown');
  assert.equal(await dialog.getByText('Saved.').count(), 0);
  assert.equal(await dialog.getByRole('alert').count(), 0);

  // PDF: the print page goes along.
  await formatRow('PDF document').click();
  const frame = page().frameLocator('iframe[title="PDF preview"]');
  await frame.locator('h1').waitFor();
  assert.equal(await page().locator('iframe').getAttribute('sandbox'), '');
  backend.answers.notes_export = '/tmp/Orbit sync.pdf';
  await page().getByRole('button', { name: 'Export PDF' }).click();
  await dialog.getByText('Saved.').waitFor();
  const sent = lastRequest('notes_export').args;
  assert.equal(sent.format, 'pdf');
  assert.match(sent.html, /^<!doctype html>/);
  assert.match(sent.html, /<h1>Orbit &lt;sync&gt; &amp; &quot;co&quot; 's<\/h1>/);
  assert.equal(await page().getByRole('button', { name: 'Close', exact: true }).count(), 2, 'the × and "Close"');
  await screenshot(page(), 'export-dialog-saved');
  await page().getByRole('button', { name: 'Show in folder' }).click();
  await backend.waitFor('notes_reveal_file');
  assert.deepEqual(lastRequest('notes_reveal_file').args, { path: '/tmp/Orbit sync.pdf' });
  await page().getByLabel('Include title & date').uncheck();
  assert.equal(await dialog.getByText('Saved.').count(), 0);
  assert.equal(await page().getByRole('button', { name: 'Show in folder' }).count(), 0);

  // A failing export shows its sentence in amber.
  backend.answers.notes_export = { status: 400, json: "Couldn't write the file." };
  await page().getByRole('button', { name: 'Export PDF' }).click();
  assert.equal(await dialog.getByRole('alert').textContent(), "Couldn't write the file.");
});

// Holds every image read until `release()`: a rich preview reads them one by one before it shows.
function heldImages() {
  const images = held(backend.answers.notes_image_bytes);
  backend.answers.notes_image_bytes = images.answer;
  return images.release;
}

test('dialog: export and the mail app send the current choices while the preview is still building', async () => {
  const transcriptBox = () => page().getByRole('checkbox', { name: 'Transcript' });
  // Each case: the format and the option the dialog shows first, then a change made while the
  // preview of it waits on the images, and the button pressed at once.
  const cases = [
    {
      what: 'an option',
      format: 'PDF document',
      first: () => transcriptBox().check(),
      change: () => transcriptBox().uncheck(),
      button: 'Export PDF',
      has: /Call Vela/,
      lacks: /Agreed\./,
    },
    { what: 'the part', format: 'PDF document', change: () => card('Transcript').click(), button: 'Export PDF', has: /Agreed\./, lacks: /Call Vela/ },
    { what: 'the format', format: 'HTML email (.html)', change: () => formatRow('PDF document').click(), button: 'Export PDF', has: /<h1>/, lacks: /quevra-body/ },
    { what: 'mail, the format', format: 'PDF document', change: () => formatRow('HTML email (.html)').click(), button: 'Open in mail app', has: /quevra-body/, lacks: /<h1>/ },
    { what: 'mail, an option', format: 'HTML email (.html)', change: () => transcriptBox().check(), button: 'Open in mail app', has: /Agreed\./ },
  ];
  for (const { what, format, first, change, button, has, lacks } of cases) {
    await openDialog();
    await formatRow(format).click();
    await first?.();
    await until((t) => document.querySelector('iframe')?.srcdoc.includes(t), first ? 'Agreed.' : 'Call Vela');
    const release = heldImages();
    await change();
    await page().getByRole('button', { name: button }).click();
    release();
    const command = button === 'Export PDF' ? 'notes_export' : 'notes_open_mail';
    await backend.waitFor(command);
    const { html } = lastRequest(command).args;
    assert.match(html, has, what);
    if (lacks) assert.doesNotMatch(html, lacks, what);
  }
});

test('dialog: rich previews, a failing branded summary, mail copy and the mail app', async () => {
  await openDialog();
  await formatRow('PDF document').click();
  const frame = page().frameLocator('iframe[title="PDF preview"]');
  await frame.locator('.brand img').waitFor();
  assert.equal(await frame.locator('.brand img').evaluate((img) => img.naturalWidth), 100, 'the data: logo is drawn');
  assert.deepEqual(await frame.locator('figcaption').allTextContents(), ['00:42 Whiteboard'], 'the unreadable image is left out');
  await screenshot(page(), 'export-dialog-summary-pdf');

  await formatRow('HTML email (.html)').click();
  const mail = page().frameLocator('iframe[title="HTML email preview"]');
  await mail.locator('table.quevra-body').waitFor();
  await page().getByRole('button', { name: 'Open in mail app' }).click();
  await backend.waitFor('notes_open_mail');
  const opened = lastRequest('notes_open_mail').args;
  assert.equal(opened.id, 42);
  assert.match(opened.html, /<meta name="color-scheme" content="light dark">/);
  assert.match(opened.html, /<!--\[if !mso\]><!--><img class="quevra-dark"/);

  await page().getByRole('button', { name: 'Copy for email' }).click();
  await backend.waitFor('notes_copy_email');
  const { html, text } = lastRequest('notes_copy_email').args;
  assert.match(html, /^<table role="presentation" class="quevra-body"/);
  const src = html.match(/<img class="quevra-light" src="([^"]+)"/)[1];
  assert.match(src, /^data:image\/png;base64,/);
  assert.notEqual(src, logos.light, 'the logo is flattened on white');
  assert.doesNotMatch(html, /quevra-dark/, 'the clipboard fragment holds no dark logo');
  assert.match(text, /^Ivel & Sons\n\nOrbit <sync> & "co" 's\nDec 10, 2026/);
  assert.match(text, /☐ Call Vela \[00:12\]/);
  assert.match(text, /\n\nPrepared by "Ivel"\n$/);
  await page().getByText('Copied. Paste it into a new email.').waitFor();

  // A failing branded summary: its sentence in the preview paper.
  backend.answers.notes_branded = { status: 400, json: 'The template is missing.' };
  await formatRow('PDF document').click();
  await until(() => document.querySelector('pre.paper')?.textContent === 'The template is missing.');
  await page().getByRole('button', { name: 'Copy for email' }).click();
  assert.equal(await page().getByRole('alert').textContent(), 'The template is missing.');
});

test('dialog: keyboard, Escape and a scrim click close it', async () => {
  await openDialog();
  await until(() => document.querySelector('pre.paper')?.textContent === 'preview of summary as md');
  const { reached, outlines } = await tabThrough(page(), ['Close', 'Summary', 'Transcript', 'Audio recording', 'Markdown (.md)', 'PDF document', 'Export Markdown']);
  assert.equal(reached.length, 7, JSON.stringify(reached));
  for (const [name, outline] of Object.entries(outlines)) assert.equal(outline, 'solid 2px', name);
  await page().keyboard.press('Escape');
  await page()
    .locator('.scrim')
    .click({ position: { x: 5, y: 5 } });
  await page()
    .getByRole('dialog')
    .click({ position: { x: 400, y: 20 } });
  assert.deepEqual(
    (await calls()).map((c) => c[0]),
    ['close', 'close'],
  );
  assert.deepEqual(host.problems.errors, []);
  // The scripted rejections of this suite are the browser's 400 lines; nothing else is logged.
  assert.deepEqual(
    host.problems.console.filter((t) => !t.startsWith('Failed to load resource: the server responded with a status of 400')),
    [],
  );
  assert.deepEqual(await host.violations(), []);
});

test('builder: the e-mail inlining of tasks, chips and tables', async () => {
  const html = await page().evaluate(() => {
    const { inlineForEmail } = window.__note.builder;
    const md = '# Tasks\n- [ ] Call Vela [00:12]\n- [x] Book the room\n\n## Mixed\n- [ ] One task\n- A plain item\n  - nested\n\n| A | B |\n|---|---|\n| 1 | `x` |';
    return inlineForEmail(window.__note.renderMarkdown(md), '#2b5bd7');
  });
  const doc = await page().evaluate((h) => {
    const d = new DOMParser().parseFromString(`<div>${h}</div>`, 'text/html').body.firstChild;
    return {
      uls: d.querySelectorAll('ul').length,
      taskParas: [...d.querySelectorAll('div > p')].map((p) => [p.textContent, p.getAttribute('style'), p.getAttribute('class')]),
      mixedItems: [...d.querySelectorAll('ul > li')].map((li) => li.textContent.trim()),
      h2: d.querySelector('h2').getAttribute('style'),
      h3: d.querySelector('h3').getAttribute('style'),
      chip: d.querySelector('span[style*="Consolas"]')?.textContent,
      buttons: d.querySelectorAll('button, .box, [class]').length,
      table: [d.querySelector('table').getAttribute('cellpadding'), d.querySelector('table').getAttribute('cellspacing')],
      th: d.querySelector('th').getAttribute('style'),
      code: d.querySelector('code').getAttribute('style'),
    };
  }, html);
  assert.deepEqual(doc.taskParas, [
    ['☐ Call Vela 00:12', 'margin:2px 0', null],
    ['☑ Book the room', 'margin:2px 0', null],
  ]);
  assert.equal(doc.uls, 1, 'the mixed list keeps its bullets');
  assert.equal(doc.mixedItems[0], '☐ One task');
  assert.match(doc.mixedItems[1], /^A plain item/);
  assert.equal(doc.h2, 'margin:18px 0 6px;font-size:18px;font-weight:600;color:#2b5bd7');
  assert.equal(doc.h3, 'margin:18px 0 6px;font-size:16px;font-weight:600;color:#2b5bd7');
  assert.equal(doc.chip, '00:12');
  assert.equal(doc.buttons, 0, 'no buttons, task boxes or classes are left');
  assert.deepEqual(doc.table, ['0', '0']);
  assert.equal(doc.th, 'border:1px solid #d0d3d9;padding:5px 8px;text-align:left;vertical-align:top;background:#f2f3f5;font-weight:600');
  assert.equal(doc.code, 'font-family:Consolas,monospace;font-size:12px');
});

test('builder: e-mail table branding, accent fallbacks and escaping in every mode', async () => {
  await makeLogos();
  const got = await page().evaluate((logo) => {
    const { buildEmailBody, buildEmailFile, buildPrintPage } = window.__note.builder;
    const base = (branding, logos = {}) => ({
      b: {
        title: `Q&A <1> "x" 'y'`,
        meta: 'm & m',
        markdown: '',
        branding: { placement: '', height: 48, footer: false, footer_text: '', header: '', header_line: '', accent: '', ...branding },
        logos,
      },
      showTitle: true,
      images: [{ src: 'data:image/png;base64,AA==', caption: `00:01 <cap> & "q" 'a'` }],
      transcript: [{ t: '00:02', who: `Bo <b> & "c"`, text: `it's <fine>` }],
    });
    const accentOnly = buildEmailBody(base({ accent: '#2B5BD7 ' }));
    const invalid = buildEmailBody(base({ accent: 'blue', header: 'Ivel' }));
    const plain = buildEmailBody(base({}));
    const raster = { mime: 'image/png', data_url: logo, width: 1000, height: 100 };
    const file = buildEmailFile(base({ header: 'Ivel & Sons', placement: 'right', footer: true, footer_text: ' Bye ' }, { light_raster: raster }));
    const print = buildPrintPage(base({}));
    return { accentOnly, invalid, plain, file, print };
  }, logos.light);
  assert.match(got.accentOnly, /<tr><td align="left" style="padding:0 0 10px;text-align:left;border-bottom:2px solid #2b5bd7"><\/td><\/tr>/);
  assert.match(got.invalid, /border-bottom:2px solid #d0d3d9/);
  assert.match(got.invalid, /<h2 style="margin:18px 0 6px;font-size:18px;font-weight:600;color:#1a1b1e">Images<\/h2>/);
  assert.doesNotMatch(got.plain, /border-bottom:2px/, 'no brand row without logo, header, line or accent');
  assert.match(
    got.file,
    /<img class="quevra-light" src="data:image\/png;base64,[^"]+" width="320" height="32" alt="Ivel &amp; Sons" style="display:inline-block;border:0;width:320px;height:32px">/,
  );
  assert.match(got.file, /\.quevra-light \{ background: #ffffff !important; padding: 4px 6px !important; border-radius: 4px !important; \}/);
  assert.match(got.file, /<td align="center" style="padding:18px 0 0;color:#6b6e75;font-size:12px;text-align:center;border-top:1px solid #d0d3d9">Bye<\/td>/);
  assert.match(got.file, /<body style="margin:0;padding:24px;background:#ffffff"><table role="presentation" class="quevra-body" width="640"/);
  for (const html of [got.plain, got.file, got.print]) {
    assert.match(html, /Q&amp;A &lt;1&gt; &quot;x&quot; 'y'/);
    assert.match(html, /00:01 &lt;cap&gt; &amp; &quot;q&quot; 'a'/);
    assert.match(html, /Bo &lt;b&gt; &amp; &quot;c&quot;/);
    assert.match(html, /it's &lt;fine&gt;/);
    assert.doesNotMatch(html, /<cap>|<fine>|<1>/);
  }
  assert.match(
    got.plain,
    /<div style="margin:3px 0"><span style="font-family:Consolas,monospace;font-size:12px;color:#6b6e75">00:02<\/span>&nbsp; <b>Bo &lt;b&gt; &amp; &quot;c&quot;:<\/b> it's &lt;fine&gt;<\/div>/,
  );
});

test('builder: what each part gathers, large and missing images', async () => {
  await openDialog();
  await clear();
  const big = Buffer.alloc(4 * 1024 * 1024, 7);
  dialogAnswers({ notes_image_bytes: ({ file }) => (file === 'broken.png' ? { status: 400, json: 'The image file is missing.' } : { bytes: [...big] }) });
  const got = await page().evaluate(async (note) => {
    const { buildExportDocument, gatherInput } = window.__note.builder;
    const opts = { title: true, images: true, summary: true, actions: true, decisions: true, notes: true, transcript: false };
    const transcriptPart = await buildExportDocument(note, 'transcript', opts, 'print');
    const summaryPart = await buildExportDocument(note, 'summary', { ...opts, images: false }, 'print');
    const withLines = await gatherInput(note, 'summary', { ...opts, images: false, transcript: true });
    const input = await gatherInput(note, 'summary', opts);
    return {
      transcriptHasSummary: transcriptPart.includes('Call Vela'),
      transcriptLines: (transcriptPart.match(/class="line"/g) ?? []).length,
      summaryLines: (summaryPart.match(/class="line"/g) ?? []).length,
      summaryHasPlan: summaryPart.includes('<h2>Plan</h2>'),
      lines: withLines.transcript,
      images: input.images.map((i) => [i.caption, i.src]),
    };
  }, NOTE);
  assert.equal(got.transcriptHasSummary, false);
  assert.equal(got.transcriptLines, 3);
  assert.equal(got.summaryLines, 0);
  assert.equal(got.summaryHasPlan, true);
  assert.deepEqual(got.lines, [
    { t: '00:01', who: 'Ann Vell', text: `Hello <all> & "you", it's me` },
    { t: '01:05', who: 'Speaker 2', text: 'Agreed.' },
    { t: '01:10', who: 'ghost', text: 'Who?' },
  ]);
  assert.equal(got.images.length, 1, 'the image that cannot be read is left out');
  assert.equal(got.images[0][0], '00:42 Whiteboard');
  assert.ok(got.images[0][1] === `data:image/png;base64,${big.toString('base64')}`, 'the 4 MB image in Base64');
});

test('builder: logos rastered, flattened, and refused when they do not decode', async () => {
  const got = await page().evaluate(async () => {
    const { rasterLogo, readLogo, flattenLogo } = window.__note.branding;
    const svg = 'data:image/svg+xml;base64,' + btoa('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 300 150"><rect width="300" height="150" fill="#2b5bd7"/></svg>');
    const png = await rasterLogo(svg);
    const size = (bytes) => {
      const v = new DataView(new Uint8Array(bytes).buffer);
      return [v.getUint32(16), v.getUint32(20)];
    };
    const failures = [];
    for (const run of [() => readLogo('data:image/png;base64,AAAA'), () => rasterLogo('data:image/png;base64,AAAA'), () => flattenLogo('data:text/plain,hello')]) {
      try {
        await run();
        failures.push('decoded');
      } catch (e) {
        failures.push(String(e));
      }
    }
    // A transparent logo flattened: its corners are white.
    const c = document.createElement('canvas');
    c.width = 4;
    c.height = 4;
    const flat = await flattenLogo(c.toDataURL('image/png'));
    const img = await readLogo(flat);
    const d = document.createElement('canvas').getContext('2d');
    d.drawImage(img, 0, 0);
    return {
      isList: Array.isArray(png),
      signature: png.slice(1, 4),
      size: size(png),
      small: size(await rasterLogo(svg, 16)),
      failures,
      corner: [...d.getImageData(0, 0, 1, 1).data],
    };
  });
  assert.equal(got.isList, true);
  assert.equal(String.fromCharCode(...got.signature), 'PNG');
  assert.deepEqual(got.size, [512, 256]);
  assert.deepEqual(got.small, [32, 16]);
  assert.deepEqual(got.failures, ["The logo couldn't be read", "The logo couldn't be read", "The logo couldn't be read"]);
  assert.deepEqual(got.corner, [255, 255, 255, 255]);
});
