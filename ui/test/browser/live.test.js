// The live window in Chromium against the fake back end: the transcript and its updates,
// following and jumping to a moment, questions, markers and notes, the sources, the drag
// regions, and naming the speakers (chips, lines, suggestions, the tag row, conflicts, undo).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answersFrom, held } from '../harness/fake-backend.js';
import { answered, openPage, screenshot, tabThrough, until } from '../harness/browser.js';
import { backend, browser, calls, fakeSuite } from '../harness/suite.js';

const T0 = new Date('2026-12-16T10:00:00Z');

const line = (id, start_ms, speaker, text, extra = {}) => ({ id, start_ms, end_ms: start_ms + 4000, speaker, text, final: true, who: null, ...extra });

const LINES = [
  line(1, 0, 'me', 'Morning, shall we start with the roadmap?'),
  line(2, 12_000, 's1', 'Sure. The beta slipped a week.'),
  line(3, 29_500, 's2', 'Budget is the open question.'),
  line(4, 41_000, 's1', 'Then we ask finance.'),
];

const STATE = {
  id: 9,
  kind: 'Manual recording',
  user: 'Ada Quill',
  lines: LINES,
  names: {},
  suggest: { s2: 'Brannigan' },
  talking: ['s1', 'Speaker 1'],
  talking_prev: ['s2', 'Speaker 2'],
  error: null,
  images: 2,
  typed: [],
  pin: false,
};

const BAR = { state: 'recording', id: 9, elapsed_ms: 65_000, paused: false, me: 0.5, them: 1.4, mic: true, system: true, back: null, ending: null, still: null, notice: null, toast: null };

let table = {};

// Every command the page calls answers from `table`, which each test sets.
const NAMES = [
  'live_state', 'live_ask', 'live_marker', 'live_pin', 'live_docked', 'live_dock', 'live_show', 'notes_open_settings', 'notes_bar', 'llm_choices',
  'notes_open', 'notes_back', 'notes_stop', 'notes_next', 'notes_keep', 'notes_pause', 'notes_snip', 'notes_set_sources', 'list_inputs',
  'notes_outputs', 'live_name', 'live_fix', 'live_merge', 'live_undo', 'live_lock', 'live_people', 'set_accept_dictation', 'open_url',
  'plugin:window|start_dragging',
];

fakeSuite(() => answersFrom(NAMES, () => table));

// A live page in a context of its own, the clock paused, showing `state`, its stream open; with
// `ready` false, not waiting for the page to finish setting up.
async function openLive({ state = STATE, answers = {}, height = 720, ready = true } = {}) {
  backend.requests.length = 0;
  table = {
    live_state: state,
    notes_bar: BAR,
    live_docked: true,
    llm_choices: { options: [{ value: 'openai|gpt-4.1', label: 'GPT-4.1' }, { value: 'abc', label: 'Local abc' }], default: 'openai|gpt-4.1' },
    list_inputs: { default_name: 'Built-in Audio', devices: [{ id: 'usb-k7', name: 'Kestrel K7' }] },
    notes_outputs: { default_name: 'Speakers', devices: [] },
    live_people: { recent: ['Brannigan'], known: ['Corvina', 'Delphine'] },
    ...answers,
  };
  const context = await browser.isolated();
  const streams = backend.streamsOpened();
  const opened = await openPage(context, '/live.html', { pausedAt: T0 });
  await opened.page.setViewportSize({ width: 560, height });
  if (ready) await until(() => calls('live_docked').length === 1, 'the page set up');
  await until(() => backend.streamsOpened() > streams, 'the event stream');
  const { page } = opened;
  // Events arrive in order on one stream: a talking pair with a fresh label after each event
  // shows once the page took both.
  let probe = 0;
  const send = async (payload) => {
    backend.push({ event: 'live', target: 'live', payload });
    probe += 1;
    const mark = `Probe ${probe}`;
    backend.push({ event: 'live', target: 'live', payload: { talking: ['s1', mark], talking_prev: null } });
    await page.locator('.now-line', { hasText: mark }).waitFor({ state: 'attached' });
  };
  return { ...opened, context, send };
}

const lineTexts = (page) => page.$$eval('.line .text', (all) => all.map((e) => e.textContent));

test('transcript: upserts in place or by start time, removals, odd lines, and following', async () => {
  const { page, context, problems, send } = await openLive({ height: 420 });
  assert.equal(await page.locator('.kind').textContent(), 'Manual recording');
  // A known id keeps its place even when its start moved past the next line's.
  await send({ update: { remove: [], upsert: [{ ...LINES[1], start_ms: 35_000, text: 'The beta slipped two weeks.' }] } });
  assert.deepEqual((await lineTexts(page))[1], 'The beta slipped two weeks.');
  await send({ update: { remove: [2, 99], upsert: [line(5, 29_500, 's3', 'Same moment, later line.')] } });
  assert.deepEqual(await lineTexts(page), ['Morning, shall we start with the roadmap?', 'Budget is the open question.', 'Same moment, later line.', 'Then we ask finance.']);
  await send({ update: { remove: [5], upsert: [line(6, 60_000, 'guest-x', 'x'.repeat(5000))] } });
  assert.equal((await lineTexts(page)).length, 4);
  assert.equal(await page.locator('.line .who').last().textContent(), 'guest-x');
  for (let i = 0; i < 12; i++) await send({ update: { upsert: [line(100 + i, 70_000 + i * 1000, 's1', `Line ${i} of the long tail.`)] } });
  const follow = page.locator('.follow');
  const atEnd = () => page.evaluate(() => {
    const s = document.querySelector('.transcript');
    return s.scrollHeight - s.scrollTop - s.clientHeight < 2;
  });
  await until(atEnd, 'the view at the end');
  assert.equal(await follow.textContent(), 'Live · following');
  await page.evaluate(() => {
    const s = document.querySelector('.transcript');
    s.scrollTop = s.scrollHeight - s.clientHeight - 40;
  });
  await until(async () => (await follow.textContent()) === 'Jump to live', 'following off');
  const top = await page.evaluate(() => document.querySelector('.transcript').scrollTop);
  await send({ update: { upsert: [line(200, 200_000, 's2', 'Nobody sees this move the view.')] } });
  assert.equal(await page.evaluate(() => document.querySelector('.transcript').scrollTop), top);
  await follow.click();
  await until(atEnd, 'back at the end');
  assert.equal(await follow.textContent(), 'Live · following');
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('updates sent while the window sets up, or reads its transcript again, are shown', async () => {
  // The model list can wait on the keyring after the transcript is in: a line sent meanwhile shows.
  const choices = held({ options: [], default: '' });
  const { page, context, problems } = await openLive({ answers: { llm_choices: choices.answer }, ready: false });
  await until(() => calls('llm_choices').length === 1, 'the model list asked');
  const later = line(7, 50_000, 's1', 'Said while the models were read.');
  backend.push({ event: 'live', target: 'live', payload: { update: { upsert: [later] } } });
  await page.locator('.line .text', { hasText: later.text }).waitFor();
  choices.release();
  await until(() => calls('live_docked').length === 1, 'the page set up');

  // "live-open" reads the transcript again; a line sent while that read travels outlives the
  // older snapshot it answers with. (The dock button shows once the page took the event after it.)
  const snapshot = held({ ...STATE, lines: [...LINES, later] });
  table.live_state = snapshot.answer;
  const reads = calls('live_state').length;
  backend.push({ event: 'live-open', target: 'live' });
  await until(() => calls('live_state').length > reads, 'the second read');
  const last = line(8, 52_000, 's2', 'Said while the transcript was read again.');
  backend.push({ event: 'live', target: 'live', payload: { update: { upsert: [last] } } });
  backend.push({ event: 'live-docked', target: 'live', payload: false });
  await page.getByText('Dock under bar').waitFor();
  const reread = answered(page, 'live_state');
  snapshot.release();
  await reread;
  assert.deepEqual(await lineTexts(page), [...LINES, later, last].map((l) => l.text));
  assert.deepEqual(problems.errors, []);
  await context.close();
});

// A meeting long enough for the transcript to be drawn in several blocks: the rows show in the
// rules' order across the blocks' edges, a change leaves every other row's element alone, the view
// follows the newest line while at the end (a size change right after the page scrolled there
// included) and stays put once scrolled up.
test('a long transcript: order across blocks, rows kept, following and staying put', async () => {
  const long = Array.from({ length: 230 }, (_, i) => line(1000 + i, i * 2000, `s${(i % 3) + 1}`, `Long line ${i}.`));
  const { page, context, problems, send } = await openLive({ height: 420, state: { ...STATE, lines: long } });
  const rows = page.locator('.line');
  await until(async () => (await rows.count()) === 230, 'every line drawn');
  const atEnd = () => page.evaluate(() => {
    const s = document.querySelector('.transcript');
    return s.scrollHeight - s.scrollTop - s.clientHeight < 2;
  });
  // Opened at the browser's first size and made smaller right after (openLive): still at the end.
  await until(atEnd, 'the view at the end');
  assert.equal(await page.locator('.follow').textContent(), 'Live · following');
  // Every row's element marked, to see which ones a change draws again.
  await page.$$eval('.line', (all) => all.forEach((e) => (e.__kept = true)));
  const redrawn = () => page.$$eval('.line', (all) => all.filter((e) => !e.__kept).map((e) => Number(e.getAttribute('data-line'))));
  let want = long.map((l) => l.id);
  // At the end, between two lines of a block and at a block's first line (same start: after it);
  // a line corrected in place; removals across blocks.
  await send({ update: { remove: [], upsert: [line(1, 460_000, 's2', 'Newest.'), line(2, 101_000, 's1', 'Between.'), line(3, 100_000, 's3', 'Same start.')] } });
  want = [...want.slice(0, 51), 3, 2, ...want.slice(51), 1];
  await send({ update: { remove: [1010, 1120, 1229], upsert: [{ ...long[70], text: 'Corrected.' }] } });
  want = want.filter((id) => ![1010, 1120, 1229].includes(id));
  assert.deepEqual(await page.$$eval('.line', (all) => all.map((e) => Number(e.getAttribute('data-line')))), want);
  assert.equal(await rows.filter({ hasText: 'Corrected.' }).count(), 1);
  assert.deepEqual(await redrawn(), [3, 2, 1], 'only the new lines are new elements');
  await until(atEnd, 'the view following the newest line');
  assert.equal(await page.locator('.line .text').last().textContent(), 'Newest.');
  // Scrolled up: new lines and changes don't move the view.
  await page.evaluate(() => {
    const s = document.querySelector('.transcript');
    s.scrollTop = s.scrollHeight / 2;
  });
  await until(async () => (await page.locator('.follow').textContent()) === 'Jump to live', 'following off');
  const top = await page.evaluate(() => document.querySelector('.transcript').scrollTop);
  for (let i = 0; i < 60; i++) await send({ update: { upsert: [line(5000 + i, 470_000 + i * 1000, 's1', `Tail ${i}.`)] } });
  assert.equal(await page.evaluate(() => document.querySelector('.transcript').scrollTop), top);
  await page.locator('.follow').click();
  await until(atEnd, 'back at the end');
  assert.equal(await page.locator('.line .text').last().textContent(), 'Tail 59.');
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('ask: the model split, the byline, a rejection; a time chip jumps to its moment', async () => {
  const answers = [
    { text: 'The budget came up at [0:30].', by: 'GPT-4.1', after: '4 s' },
    { status: 400, json: 'The language model refused the request' },
  ];
  const tail = Array.from({ length: 30 }, (_, i) => line(300 + i, 60_000 + i * 5000, 's1', `Later line ${i}.`));
  const { page, context } = await openLive({ height: 420, state: { ...STATE, lines: [...LINES, ...tail] }, answers: { live_ask: () => answers.shift() } });
  const field = page.getByRole('textbox', { name: 'Ask about this meeting' });
  const send = page.locator('button.send');
  assert.equal(await send.isDisabled(), true);
  await field.fill('  What about the budget?  ');
  await field.press('Enter');
  await page.locator('.byline').waitFor();
  assert.equal(await page.locator('.byline').textContent(), 'GPT-4.1 answered (4 s)');
  assert.equal(await field.inputValue(), '');
  await screenshot(page, 'live-ask');
  await page.getByRole('combobox', { name: 'Language model' }).selectOption('abc');
  await field.fill('And the beta?');
  await send.click();
  await page.locator('.answer.error').waitFor();
  assert.equal(await page.locator('.answer.error').textContent(), 'The language model refused the request');
  assert.equal(await page.locator('.answer.error').evaluate((e) => getComputedStyle(e).color), 'rgb(232, 196, 138)');
  assert.deepEqual(await page.$$eval('.bubble', (b) => b.map((e) => e.textContent)), ['What about the budget?', 'And the beta?']);
  assert.deepEqual(calls('live_ask').map((r) => r.args), [
    { question: 'What about the budget?', llm: 'openai', model: 'gpt-4.1' },
    { question: 'And the beta?', llm: null, model: '' },
  ]);
  // 0:30 → the first line starting at 29,000 ms or later, in the middle of the view.
  await page.locator('.answer button.tchip').first().click();
  await page.locator('.transcript').waitFor();
  assert.equal(await page.locator('.follow').textContent(), 'Jump to live');
  const centre = await page.evaluate(() => {
    const s = document.querySelector('.transcript').getBoundingClientRect();
    const l = document.querySelector('[data-line="3"]').getBoundingClientRect();
    return Math.abs((l.top + l.bottom) / 2 - (s.top + s.bottom) / 2);
  });
  assert.ok(centre < 30, `the line is centred (${centre} px off)`);
  await context.close();
});

test('markers, notes and their flash; one device-list load for two openings; snips flash a refusal', async () => {
  const items = [{ offset_ms: 5000, kind: 'decision', text: '' }, { offset_ms: 9000, kind: '', text: 'Ask finance' }, { status: 400, json: 'Nothing is recording.' }];
  const { page, context } = await openLive({ answers: { live_marker: () => items.shift(), notes_snip: { status: 400, json: 'No screenshot tool found' } } });
  await page.getByRole('button', { name: 'Decision' }).click();
  await page.locator('.flash', { hasText: 'Decision marked at 00:05' }).waitFor();
  await page.getByRole('button', { name: 'Notes', exact: true }).click();
  const note = page.getByRole('textbox', { name: 'Type a note' });
  await note.fill('  Ask finance ');
  await note.press('Enter');
  await page.locator('.typed', { hasText: 'Ask finance' }).waitFor();
  assert.deepEqual(await page.$$eval('.typed', (t) => t.map((e) => e.textContent.replace(/\s+/g, ' ').trim())), ['00:05 Decision', '00:09 Ask finance']);
  await note.fill('Lost one');
  await note.press('Enter');
  await page.locator('.flash', { hasText: 'Nothing is recording.' }).waitFor();
  assert.equal(await note.inputValue(), '', 'the typed note is cleared already');
  assert.deepEqual(calls('live_marker').map((r) => r.args), [
    { kind: 'decision', text: '' },
    { kind: '', text: 'Ask finance' },
    { kind: '', text: 'Lost one' },
  ]);
  await screenshot(page, 'live-notes');
  await page.clock.runFor(2500);
  assert.equal(await page.locator('.flash').count(), 0);
  await page.getByRole('button', { name: 'Snip' }).click();
  await page.locator('.flash', { hasText: 'No screenshot tool found' }).waitFor();

  const mic = page.getByRole('button', { name: 'Microphone' });
  await mic.click();
  await page.getByRole('menuitemradio', { name: 'Kestrel K7' }).waitFor();
  await mic.click();
  await mic.click();
  await page.getByRole('menuitemradio', { name: 'Off' }).click();
  await page.getByRole('button', { name: 'Computer audio' }).click();
  await page.getByRole('menuitemradio', { name: 'System default (Speakers)' }).waitFor();
  assert.equal(calls('list_inputs').length, 1);
  assert.deepEqual(calls('notes_set_sources').map((r) => r.args), [{ mic: 'off', system: 'default' }]);
  await context.close();
});

test('a refused source choice goes back to the one the recording keeps, and says why', async () => {
  const { page, context } = await openLive({ answers: { notes_set_sources: { status: 400, json: "The notes core isn't running." } } });
  const mic = page.getByRole('button', { name: 'Microphone' });
  await mic.click();
  await page.getByRole('menuitemradio', { name: 'Off' }).click();
  await page.locator('.flash', { hasText: "The notes core isn't running." }).waitFor();
  await mic.click();
  assert.equal(await page.getByRole('menuitemradio', { name: 'Off' }).getAttribute('aria-checked'), 'false');
  assert.equal(await page.getByRole('menuitemradio', { name: 'Same as Transcribe / default' }).getAttribute('aria-checked'), 'true');
  await context.close();
});

test('drag regions: a press on the heading starts a drag, a press on a button does not', async () => {
  const { page, context } = await openLive();
  await page.locator('.heading .grow').click();
  await until(() => calls('plugin:window|start_dragging').length === 1, 'the drag');
  await page.getByRole('button', { name: 'Pin on top' }).click();
  await page.locator('.footer .fsep').click();
  await until(() => calls('plugin:window|start_dragging').length === 2, 'the footer drag');
  await until(() => calls('live_pin').length === 1, 'the pin');
  assert.deepEqual(calls('live_pin')[0].args, { on: true });
  assert.equal(await page.getByRole('button', { name: 'Unpin (stop staying on top)' }).getAttribute('title'), 'Pinned on top');
  assert.equal(calls('plugin:window|start_dragging').length, 2);
  const { reached, outlines } = await tabThrough(page, ['Ask about this meeting', 'Microphone', 'Name the person talking']);
  assert.deepEqual(reached, ['Ask about this meeting', 'Microphone', 'Name the person talking']);
  assert.equal(outlines['Microphone'], 'solid 2px');
  await context.close();
});

test('naming: "Same person?" merges or insists; only the latest undo stays', async () => {
  let named = 0;
  const { page, context, problems, violations } = await openLive({
    answers: {
      live_name: (args) => {
        named += 1;
        if (!args.force && args.name === 'Corvina') return { status: 'conflict', name: 'Corvina', other: 's1', other_label: 'Speaker 1', token: null, text: null };
        return { status: 'named', token: named, text: `Named ${args.key} ${args.name}`, name: args.name };
      },
      live_merge: { status: 'named', token: 50, text: 'Merged into Speaker 1' },
      live_undo: { status: 400, json: 'Too late to undo that one.' },
    },
  });
  const pick = async (chip, name) => {
    await page.locator('.strip button.chip', { hasText: chip }).click();
    await page.locator('.np-field').fill(name);
    await page.locator('.np-field').press('Enter');
  };
  await pick('Brannigan?', 'Corvina');
  await until(() => calls('live_name').length === 1, `the naming ${JSON.stringify(backend.requests.map((r) => r.command))}`);
  await page.getByRole('dialog', { name: 'Same person?' }).waitFor();
  await screenshot(page, 'live-conflict');
  await page.getByRole('button', { name: 'Merge' }).click();
  await until(() => calls('live_merge').length === 1, 'the merge');
  assert.deepEqual(calls('live_merge')[0].args, { from: 's2', into: 's1' });
  await page.locator('.undo', { hasText: 'Merged into Speaker 1' }).waitFor();
  await pick('Brannigan?', 'Corvina');
  await page.getByRole('button', { name: 'No, different person' }).click();
  await until(() => calls('live_name').length === 3, 'the forced naming');
  assert.deepEqual(calls('live_name').map((r) => r.args), [
    { key: 's2', name: 'Corvina', atMs: null, force: false },
    { key: 's2', name: 'Corvina', atMs: null, force: false },
    { key: 's2', name: 'Corvina', atMs: null, force: true },
  ]);
  await page.locator('.undo', { hasText: 'Named s2 Corvina' }).waitFor();
  // A second naming 4 s later: its offer replaces the first, and the first timer leaves it.
  await page.clock.runFor(4000);
  await page.locator('button.yes').first().click();
  await page.locator('.undo', { hasText: 'Named s2 Brannigan' }).waitFor();
  await page.clock.runFor(6500);
  assert.equal(await page.locator('.undo').count(), 1, 'the first offer\'s timer left the second');
  await page.clock.runFor(4000);
  assert.equal(await page.locator('.undo').count(), 0);
  await pick('Brannigan?', 'Delphine');
  await page.locator('.undo', { hasText: 'Delphine' }).waitFor();
  await page.getByRole('button', { name: 'Undo' }).click();
  await page.locator('.flash', { hasText: 'Too late to undo that one.' }).waitFor();
  // Escape drops the bar without a call.
  await pick('Brannigan?', 'Corvina');
  await page.getByRole('dialog', { name: 'Same person?' }).waitFor();
  await page.keyboard.press('Escape');
  assert.equal(await page.getByRole('dialog', { name: 'Same person?' }).count(), 0);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
  await context.close();
});

test('correcting a line: the scope rules and what "whole" sends', async () => {
  const { page, context } = await openLive({ answers: { live_fix: (a) => ({ status: 'named', token: 1, text: `Fixed line ${a.line}` }) } });
  const openOn = async (id) => {
    await page.locator(`[data-line="${id}"] .who`).click();
    await page.locator('.np-popup').waitFor();
  };
  const scope = () => page.$$eval('.scope input', (r) => r.map((i) => [i.value, i.checked, i.disabled]));
  await openOn(1);
  assert.deepEqual(await scope(), [['line', true, false], ['speaker', false, true]]);
  assert.equal(await page.locator('.mini-chip', { hasText: 'Ada Quill' }).getAttribute('title'), 'This line is already theirs');
  await page.keyboard.press('Escape');
  await openOn(3);
  assert.deepEqual(await scope(), [['line', false, false], ['speaker', true, false]]);
  await page.locator('.mini-chip', { hasText: 'Ada Quill' }).click();
  await openOn(3);
  await page.locator('.np-field').fill('Delphine');
  await page.locator('.np-field').press('Enter');
  await until(() => calls('live_fix').length === 2, 'two fixes');
  assert.deepEqual(calls('live_fix').map((r) => r.args), [
    { line: 3, whole: false, kind: 'speaker', value: 'me', force: false },
    { line: 3, whole: true, kind: 'name', value: 'Delphine', force: false },
  ]);
  await context.close();
});

test('tag row: no lock flashes and keeps the text; a lock via "change"; "Tagged" in a short window', async () => {
  let locks = 0;
  const { page, context, send } = await openLive({
    height: 400,
    state: { ...STATE, lines: [...LINES, line(7, 50_000, 's3', 'Hello from three.')] },
    answers: { live_lock: () => (locks++ === 0 ? null : { key: 's1', label: 'Speaker 1', at_ms: 45_000 }), live_name: { status: 'named', token: 3, text: 'Named' } },
  });
  const field = page.getByRole('textbox', { name: 'Name the person talking' });
  await field.fill('Corvina');
  await until(() => calls('live_lock').length === 1, 'the lock');
  await field.press('Enter');
  await page.locator('.flash', { hasText: "Nobody else has talked yet. Click a speaker's chip to name them." }).waitFor();
  assert.equal(await field.inputValue(), 'Corvina');
  await field.press('Escape');
  await field.fill('Corvina');
  await page.locator('.status-line', { hasText: 'Naming Speaker 1 (locked)' }).waitFor();
  await page.getByRole('button', { name: 'change' }).click();
  const list = page.getByRole('menu', { name: 'Name someone else' });
  assert.equal(await list.getByRole('menuitem', { name: 'Speaker 1' }).isDisabled(), true);
  await list.getByRole('menuitem', { name: 'Speaker 3' }).click();
  await field.press('Enter');
  await page.locator('.tagged', { hasText: 'Tagged Corvina ✓' }).waitFor();
  await screenshot(page, 'live-short');
  assert.equal(await field.inputValue(), '');
  // Speaker 3's lines end at 54,000 ms.
  assert.deepEqual(calls('live_name').at(-1).args, { key: 's3', name: 'Corvina', atMs: 54_000, force: false });
  await page.clock.runFor(10_000);
  assert.equal(await page.locator('.tagged').count(), 1, 'a short window keeps it');
  await send({ talking: ['s2', 'Speaker 2'], talking_prev: null });
  assert.equal(await page.locator('.tagged').count(), 0, 'a new talker ends it');
  await context.close();
});

test('tag row: a lock on a speaker without lines sends no moment; "Tagged" goes after 3 s', async () => {
  const { page, context } = await openLive({
    state: { ...STATE, lines: LINES.slice(0, 2), talking: null, talking_prev: null },
    answers: { live_lock: { key: 's1', label: 'Speaker 1', at_ms: 0 }, live_name: { status: 'named', token: 3, text: 'Named' } },
  });
  const field = page.getByRole('textbox', { name: 'Name the person talking' });
  await field.fill('Delphine');
  await page.locator('.status-line', { hasText: 'Naming Speaker 1 (locked)' }).waitFor();
  await page.getByRole('button', { name: 'Tag', exact: true }).click();
  await page.locator('.tagged').waitFor();
  assert.deepEqual(calls('live_name')[0].args, { key: 's1', name: 'Delphine', atMs: null, force: false });
  await page.clock.runFor(2999);
  assert.equal(await page.locator('.tagged').count(), 1);
  await page.clock.runFor(1);
  assert.equal(await page.locator('.tagged').count(), 0);
  await context.close();
});

test('nothing recording: live_state null says so', async () => {
  const { page, context, problems } = await openLive({ state: null });
  await page.locator('.empty', { hasText: 'Nothing is recording.' }).waitFor();
  await screenshot(page, 'live-nothing');
  assert.deepEqual(problems.errors, []);
  await context.close();
});
