// The Transcribe and Dictionary pages in Chromium against the fake back end: paging and
// search, row texts and actions with their flashes on the page clock, one player at a time,
// the audio banner, the start-up retries; the dictionary's words, fixes, import and export.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { answered, drawn, pauseClock, watchTimers, until } from '../harness/browser.js';
import { keptSettings, mainAnswers } from '../harness/fixtures.js';
import { backend, calls, fakeSuite, openMain, reset, shot, streamOpen } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { history_limit: 5000 },
  dictation: { hotkey: 'Ctrl+Space' },
  speech: { custom: [] },
  updates: { channel: 'stable' },
  recordings: { save: false, notice_pending: false },
  dictionary: { vocabulary: ['PostgreSQL'], replacements: [{ heard: 'cue vera', write: 'Quevra' }] },
  notes: {},
  search: { dictations: true },
};

// A real Ogg Opus take for the player: the fixture tool writes one with the program's encoder.
const OGG = (() => {
  try {
    return [...readFileSync(path.join(process.env.QVR_UI_FIXTURE ?? '', 'take.ogg'))];
  } catch {
    return null;
  }
})();

const TODAY = new Date().toISOString();

function row(id, over = {}) {
  return {
    id,
    created_at: TODAY,
    status: 'ok',
    text: `Dictation ${id}`,
    unenhanced_text: null,
    target_app: 'editor',
    inserted_via: 'paste',
    provider: 'groq',
    model: 'whisper',
    fallback_from: null,
    enhance_status: null,
    enhance_ms: null,
    stop_ms: 100,
    encode_ms: 20,
    request_ms: 400,
    insert_ms: 30,
    total_ms: 550,
    has_audio: false,
    ...over,
  };
}

function answers({ settings = SETTINGS, ...over } = {}) {
  return mainAnswers({
    ...keptSettings(settings),
    registration: { dictate_error: null },
    key_status: [{ provider: 'groq', set: true }],
    model_chips: {},
    history_list: [row(1)],
    history_stats: { today: 1, typical_ms: 820, words_this_week: 12345 },
    home_stats: undefined,
    notes_list: undefined,
    update_status: undefined,
    ...over,
  });
}

fakeSuite(answers);

// Opens the main window on a page; with `clock`, under Playwright's clock paused at its start.
async function openOn(pageId, { clock = false } = {}) {
  const clocked = clock ? { clock: (page) => pauseClock(page, new Date('2026-12-16T10:00:01Z')), timers: watchTimers, clipboard: true } : null;
  const opened = await openMain({ clocked });
  await opened.page.getByRole('button', { name: pageId === 'history' ? 'Transcribe' : 'Dictionary', exact: true }).click();
  return { timers: null, ...opened };
}

const rowsShown = (page) => page.locator('[data-row]').count();

test('paging: 100 rows show "Show more"; 37 more hide it; searching waits 150 ms and starts at offset 0', async () => {
  const pages = { 0: Array.from({ length: 100 }, (_, i) => row(1000 - i)), 100: Array.from({ length: 37 }, (_, i) => row(900 - i)) };
  reset({ history_list: (a) => (a.query === '' ? pages[a.offset] : [row(5, { text: '50% of my_file' })]) });
  const { page, problems, violations } = await openOn('history', { clock: true });
  await until(async () => (await rowsShown(page)) === 100, '100 rows');
  await page.getByRole('button', { name: 'Show more' }).click();
  await until(async () => (await rowsShown(page)) === 137, '137 rows');
  assert.equal(await page.getByRole('button', { name: 'Show more' }).count(), 0);
  assert.deepEqual(calls('history_list').map((r) => r.args), [
    { query: '', limit: 100, offset: 0 },
    { query: '', limit: 100, offset: 100 },
  ]);
  assert.ok(calls('history_stats').length >= 2, 'stats follow each load');
  await page.getByText('Keeps the last 5,000.', { exact: false }).waitFor();

  const box = page.getByRole('searchbox', { name: 'Search history' });
  await box.pressSequentially('50% of my_');
  await page.clock.runFor(140);
  assert.equal(calls('history_list').length, 2, 'no load while typing');
  await page.clock.runFor(20);
  await until(() => calls('history_list').length === 3, 'the search');
  assert.deepEqual(calls('history_list')[2].args, { query: '50% of my_', limit: 100, offset: 0 });
  await until(async () => (await rowsShown(page)) === 1, 'one match');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('rows: meta line, tooltip, failed rows, original text, stats; "dictation" and "core-ready" reload page one with the search kept', async () => {
  const rows = [
    row(3, { target_app: 'notepad.EXE', inserted_via: 'type', provider: 'openai', fallback_from: 'groq', enhance_status: 'unchanged', total_ms: 1240 }),
    row(2, { status: 'failed', has_audio: false, text: '', total_ms: null }),
    row(1, { text: 'Enhanced words.', unenhanced_text: 'enhanced words uh', enhance_status: 'ok', enhance_ms: 300, stop_ms: null, encode_ms: null, request_ms: null, insert_ms: null, inserted_via: 'teleport', created_at: 'not a date', text_long: null }),
    row(4, { text: 'x'.repeat(20000), enhance_status: 'mystery' }),
  ];
  reset({ history_list: rows, history_stats: { today: 1, typical_ms: null, words_this_week: 1234567 } });
  const { page, problems, violations } = await openOn('history');
  await until(async () => (await rowsShown(page)) === 4, 'rows');
  const r3 = page.locator('[data-row="3"]');
  assert.match(await r3.locator('.meta-text').textContent(), /^\d\d:\d\d [AP]M · notepad · typed · via OpenAI · AI: no changes$/);
  assert.equal(await r3.getByTestId('time').textContent(), '1.24 s');
  assert.equal(await r3.getByTestId('time').getAttribute('title'), 'stop→sent 0.12 s · groq failed · openai 0.40 s · type 0.03 s  (openai whisper)');
  const r2 = page.locator('[data-row="2"]');
  assert.equal((await r2.locator('.text').textContent()).trim(), 'Transcription failed. The audio is gone.');
  assert.deepEqual(await r2.getByRole('button').evaluateAll((bs) => bs.map((b) => b.getAttribute('aria-label') ?? b.textContent.trim())), ['Delete']);
  assert.equal(await r2.getByTestId('time').getAttribute('title'), null);
  const r1 = page.locator('[data-row="1"]');
  assert.equal(await r1.getByTestId('time').getAttribute('title'), 'stop→sent 0.00 s · model – · AI 0.30 s · paste –  (groq whisper)');
  assert.equal(await r1.locator('.meta-text').textContent(), 'editor · AI 0.30 s');
  await r1.getByRole('button', { name: 'Show original' }).click();
  assert.equal((await r1.locator('.text').textContent()).trim(), 'enhanced words uh');
  await r1.getByRole('button', { name: 'Show enhanced' }).click();
  assert.equal((await r1.locator('.text').textContent()).trim(), 'Enhanced words.');
  // The counts are asked once the rows are in, so they may come after them.
  await drawn(() => page.locator('[data-tile=words] .value').textContent(), '1,234,567');
  assert.equal(await page.locator('[data-tile=today] .value').textContent(), '1 dictation');
  assert.equal(await page.locator('[data-tile=speed] .value').textContent(), '–');
  const wide = await page.locator('[data-row="4"] .text').evaluate((el) => el.scrollWidth <= el.clientWidth + 1);
  assert.ok(wide, 'a 20,000-character text wraps inside its row');

  await page.getByRole('searchbox', { name: 'Search history' }).fill('note');
  await until(() => calls('history_list').some((r) => r.args.query === 'note'), `the search ${JSON.stringify(calls('history_list'))}`);
  await streamOpen();
  const before = calls('history_list').length;
  backend.push({ event: 'dictation', payload: row(9) });
  await until(() => calls('history_list').length === before + 1, 'the reload on "dictation"');
  backend.push({ event: 'core-ready', payload: null });
  await until(() => calls('history_list').length === before + 2, 'the reload on "core-ready"');
  assert.ok(calls('history_list').slice(before).every((r) => r.args.query === 'note' && r.args.offset === 0));
  await shot(page, 'transcribe-rows');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('actions: copy, paste again, reveal, retry and delete with their flashes on the page clock', async () => {
  let retried = false;
  reset({
    history_list: [row(2), row(1, { status: 'failed', has_audio: true, text: '' })],
    history_copy: null,
    history_reinsert: { status: 400, json: 'Nothing to paste into' },
    history_reveal: { status: 400, json: 'The recording is gone' },
    history_retry: () => {
      if (!retried) {
        retried = true;
        return { status: 400, json: "Couldn't reach Groq" };
      }
      return row(1, { text: 'Retried text', has_audio: true });
    },
    history_delete: null,
    history_audio: { status: 400, json: 'The recording is gone' },
  });
  const { page, problems } = await openOn('history', { clock: true });
  await until(async () => (await rowsShown(page)) === 2, 'rows');
  const time = (id) => page.locator(`[data-row="${id}"]`).getByTestId('time');
  const flashes = [
    [2, 'Copy', 'Copied', 1500],
    [2, 'Paste again', 'Nothing to paste into', 1500],
    [1, 'Show in folder', 'The recording is gone', 2000],
    [1, 'Play recording', 'The recording is gone', 2000],
    [1, 'Retry', "Couldn't reach Groq", 3000],
  ];
  for (const [id, button, text, ms] of flashes) {
    await page.locator(`[data-row="${id}"]`).getByRole('button', { name: button, exact: true }).click();
    await until(async () => (await time(id).textContent()) === text, `${button}: ${text}`);
    await page.clock.runFor(ms - 50);
    assert.equal(await time(id).textContent(), text, `${button}: still shown`);
    await page.clock.runFor(100);
    await until(async () => (await time(id).textContent()) !== text, `${button}: gone after ${ms} ms`);
  }
  await shot(page, 'transcribe-flash');
  await page.locator('[data-row="1"]').getByRole('button', { name: 'Retry' }).click();
  await until(async () => (await page.locator('[data-row="1"] .text').textContent()).trim() === 'Retried text', 'the retried row');
  assert.equal(await page.locator('[data-row="1"]').getByRole('button', { name: 'Copy' }).count(), 1);
  const statsBefore = calls('history_stats').length;
  await page.locator('[data-row="2"]').getByRole('button', { name: 'Delete' }).click();
  await until(async () => (await rowsShown(page)) === 1, 'the row removed');
  await until(() => calls('history_stats').length > statsBefore, 'stats after delete');
  assert.deepEqual(calls('history_delete').map((r) => r.args), [{ id: 2 }]);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('retry: two rows retried at once each stay busy until their own answer', async () => {
  const retries = { 1: held(row(1, { text: 'Retried 1', has_audio: true })), 2: held(row(2, { text: 'Retried 2', has_audio: true })) };
  reset({
    history_list: [row(2, { status: 'failed', has_audio: true, text: '' }), row(1, { status: 'failed', has_audio: true, text: '' })],
    history_retry: (a) => retries[a.id].answer(),
  });
  const { page, problems } = await openOn('history');
  await until(async () => (await rowsShown(page)) === 2, 'rows');
  const retry = (id) => page.locator(`[data-row="${id}"]`).getByRole('button', { name: /^Retry/ });
  const text = async (id) => (await page.locator(`[data-row="${id}"] .text`).textContent()).trim();
  await retry(1).click();
  await until(() => calls('history_retry').length === 1, 'the first retry');
  await retry(2).click();
  await until(() => calls('history_retry').length === 2, 'the second retry');
  retries[1].release();
  await drawn(() => text(1), 'Retried 1', 'the first row is done');
  assert.equal(await retry(2).textContent(), 'Retrying…', 'the second row is still busy');
  assert.equal(await retry(2).isDisabled(), true);
  await retry(2).click({ force: true });
  retries[2].release();
  await drawn(() => text(2), 'Retried 2', 'the second row is done once its answer comes');
  assert.deepEqual(
    calls('history_retry').map((r) => r.args),
    [{ id: 1 }, { id: 2 }],
    'no second retry of the busy row',
  );
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the first load retries every 500 ms while the core starts; clear all asks, deletes and reloads', async () => {
  let failures = 3;
  reset({
    history_list: () => (failures-- > 0 ? { status: 400, json: 'Still starting; try again in a moment' } : [row(1)]),
    history_clear: null,
  });
  const { page, timers } = await openOn('history', { clock: true });
  await until(() => calls('history_list').length === 1, `the first try ${JSON.stringify(backend.requests.map((r) => r.command))}`);
  // After each failure the page sets its retry timer; the clock moves only once that timer is
  // set, so a slow machine can't make the page see the failure late in page time.
  const retriesSet = async () => (await timers()).filter((ms) => ms === 500).length;
  for (let n = 2; n <= 4; n++) {
    await until(async () => (await retriesSet()) === n - 1, `the timer for try ${n}`);
    await page.clock.runFor(499);
    await new Promise((f) => setTimeout(f, 100));
    assert.equal(calls('history_list').length, n - 1, `try ${n} before 500 ms`);
    await page.clock.runFor(1);
    await until(() => calls('history_list').length === n, `try ${n} at 500 ms`);
  }
  await until(async () => (await rowsShown(page)) === 1, 'the row after the retries');
  await page.getByRole('button', { name: 'Clear all' }).click();
  await page.getByText('Delete all history? Your Home totals keep counting. Reset them in Settings › General.').waitFor();
  await page.getByRole('button', { name: 'Keep' }).click();
  await page.getByRole('button', { name: 'Clear all' }).click();
  backend.answers.history_list = [];
  await page.getByRole('button', { name: 'Delete all' }).click();
  await page.getByText('Nothing yet. Hold Ctrl+Space anywhere and talk.').waitFor();
  assert.equal(calls('history_clear').length, 1);
  await page.close();
});

test('clear all refused: the notice says why, the rows stay', async () => {
  reset({ history_list: [row(2), row(1)], history_clear: { status: 400, json: 'The history database is busy' } });
  const { page } = await openOn('history');
  await until(async () => (await rowsShown(page)) === 2, 'the rows');
  await page.getByRole('button', { name: 'Clear all' }).click();
  await page.getByRole('button', { name: 'Delete all' }).click();
  await page.getByTestId('notices').getByText('Clearing the history failed: The history database is busy').waitFor();
  await until(() => calls('history_list').length === 2, 'the reload');
  await drawn(() => rowsShown(page), 2, 'the rows after the reload');
  await page.close();
});

test('playback: one player at a time; deleting the playing row stops it; bytes that do not decode flash', { skip: OGG ? false : 'no Ogg fixture' }, async () => {
  reset({
    history_list: [row(2, { has_audio: true }), row(1, { has_audio: true })],
    history_audio: (a) => (a.id === 2 ? { bytes: [1, 2, 3, 4] } : { bytes: OGG }),
    history_delete: null,
  });
  const { page, problems } = await openOn('history');
  await until(async () => (await rowsShown(page)) === 2, 'rows');
  // Track the page's audio elements.
  await page.evaluate(() => {
    window.__played = [];
    const play = HTMLMediaElement.prototype.play;
    HTMLMediaElement.prototype.play = function () {
      window.__played.push(this);
      return play.call(this);
    };
  });
  const r1 = page.locator('[data-row="1"]');
  await r1.getByRole('button', { name: 'Play recording' }).click();
  await r1.getByRole('button', { name: 'Stop' }).waitFor();
  // A second start: the first stops (a row that doesn't decode flashes and holds nothing).
  await page.locator('[data-row="2"]').getByRole('button', { name: 'Play recording' }).click();
  await until(async () => (await page.locator('[data-row="2"]').getByTestId('time').textContent()) === "Couldn't play the recording.", 'the decode flash');
  assert.equal(await page.locator('[data-row="2"]').getByRole('button', { name: 'Play recording' }).count(), 1, 'no stuck play state');
  await r1.getByRole('button', { name: 'Play recording' }).waitFor();
  assert.equal(await page.evaluate(() => window.__played[0].paused), true, 'the first player was paused');

  await r1.getByRole('button', { name: 'Play recording' }).click();
  await r1.getByRole('button', { name: 'Stop' }).waitFor();
  await r1.getByRole('button', { name: 'Delete' }).click();
  await until(async () => (await rowsShown(page)) === 1, 'the row removed');
  assert.equal(await page.evaluate(() => window.__played.at(-1).paused), true, 'deleting stops the playing row');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the audio banner: Turn on, Settings and No thanks', async () => {
  for (const [button, save, page] of [['Turn on', true, 'history'], ['No thanks', false, 'history'], ['Settings', false, 'recordings']]) {
    reset({ settings: { ...SETTINGS, recordings: { save: false, notice_pending: true } } });
    const opened = await openOn('history');
    await opened.page.getByText('Quevra Voice can keep the audio of each dictation for 7 days', { exact: false }).waitFor();
    if (button === 'Turn on') await shot(opened.page, 'transcribe-banner');
    await opened.page.getByRole('region', { name: 'Dictation audio' }).getByRole('button', { name: button, exact: true }).click();
    await until(() => calls('save_settings').length === 1, 'the save');
    assert.deepEqual(calls('save_settings')[0].args.settings.recordings, { save, notice_pending: false }, button);
    await opened.page.waitForFunction((p) => document.querySelector('.page')?.dataset.page === p, page);
    await opened.page.close();
  }
});

test('dictionary: words, fixes, import and export', async () => {
  const imports = [null, [{ ...SETTINGS }, 0], [{ ...SETTINGS }, 1], [{ ...SETTINGS }, 3], { status: 400, json: 'Not a local file' }];
  const exports = [true, false];
  reset({ dictionary_import_file: () => imports.shift(), dictionary_export_file: () => exports.shift() });
  const { page, problems, violations } = await openOn('dictionary');
  const saves = () => calls('save_settings').map((r) => r.args.settings.dictionary);
  const add = page.getByRole('textbox', { name: 'Add a word' });
  await add.fill('postgres');
  await add.press('Enter');
  await until(() => saves().length === 1, 'the save');
  assert.deepEqual(saves()[0].vocabulary, ['PostgreSQL', 'postgres']);
  assert.deepEqual(saves()[0].replacements, [{ heard: 'cue vera', write: 'Quevra' }], 'both lists are written');
  await add.fill('POSTGRESQL');
  await add.press('Enter');
  await add.fill('   ');
  await add.press('Tab');
  assert.equal(await add.inputValue(), '');
  assert.equal(saves().length, 1, 'a duplicate and blanks save nothing');
  await page.getByRole('button', { name: 'Remove PostgreSQL' }).click();
  await until(() => saves().length === 2, 'the removal');
  assert.deepEqual(saves()[1].vocabulary, ['postgres']);

  const write = page.getByRole('textbox', { name: 'Write' }).first();
  await write.fill('Quevra Voice');
  await write.press('Tab');
  await until(() => saves().length === 3, 'the fix edit');
  assert.deepEqual(saves()[2], { vocabulary: ['postgres'], replacements: [{ heard: 'cue vera', write: 'Quevra Voice' }] });
  const pairSaved = answered(page, 'save_settings');
  await page.getByRole('button', { name: '+ Add a fix' }).click();
  await until(() => saves().length === 4, 'the new pair');
  assert.deepEqual(saves()[3].replacements.at(-1), { heard: '', write: '' });
  await pairSaved;
  assert.equal(await page.getByRole('textbox', { name: 'Heard' }).count(), 2, 'the empty pair stays');
  await shot(page, 'dictionary');

  const status = page.getByRole('status');
  const importCancelled = answered(page, 'dictionary_import_file');
  await page.getByRole('button', { name: 'Import' }).click();
  await until(() => calls('dictionary_import_file').length === 1, 'the cancelled import');
  await importCancelled;
  assert.equal(await status.count(), 0, 'a cancel says nothing');
  for (const text of ['Nothing new in that file.', 'Added or updated 1 entry.', 'Added or updated 3 entries.', 'Not a local file']) {
    await page.getByRole('button', { name: 'Import' }).click();
    await page.getByRole('status').filter({ hasText: text }).waitFor();
  }
  await page.getByRole('button', { name: 'Export' }).click();
  await page.getByRole('status').filter({ hasText: 'Exported.' }).waitFor();
  const exportCancelled = answered(page, 'dictionary_export_file');
  await page.getByRole('button', { name: 'Export' }).click();
  await until(() => calls('dictionary_export_file').length === 2, 'the cancelled export');
  await exportCancelled;
  assert.equal(await page.getByRole('status').textContent(), 'Exported.', 'a cancel leaves the status');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
