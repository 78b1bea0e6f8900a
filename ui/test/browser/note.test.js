// The note page in Chromium against the fake back end: the replace offer after a one-word edit,
// the line popover's scopes and what each choice sends, naming with "Same person?", the summary
// with current names, failures as flashes, the jump to a time, pasted images, the status cards
// and the rail's webhooks, the page's events, and screenshots of its states.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { screenshot, pauseClock, tabThrough, until } from '../harness/browser.js';
import { mainAnswers } from '../harness/fixtures.js';
import { backend, calls as requests, fakeSuite, openMain, reset } from '../harness/suite.js';

// A real Ogg Opus take for the player: the fixture tool writes one with the program's encoder.
const OGG = (() => {
  try {
    return [...readFileSync(path.join(process.env.QVR_UI_FIXTURE ?? '', 'take.ogg'))];
  } catch {
    return null;
  }
})();

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { history_limit: 5000 },
  dictation: { hotkey: 'Ctrl+Space' },
  speech: { custom: [] },
  updates: { channel: 'stable' },
  recordings: { notes_keep_days: 0 },
  dictionary: { vocabulary: [], replacements: [] },
  notes: { engine: 'groq', engine_model: 'whisper-x', diarize: true, templates: [{ id: 'meeting-notes', name: 'Meeting notes' }] },
  integrations: { webhooks: [] },
  search: { dictations: true },
  llm: { providers: {}, custom: [] },
};

const line = (start, speaker, text, original = null) => ({ start_ms: start, end_ms: start + 4000, speaker, text, original });

function baseNote(over = {}) {
  return {
    id: 7,
    title: 'Launch planning',
    title_source: 'user',
    topic: null,
    created_at: '2026-12-17T15:00:00+00:00',
    duration_ms: 20_000,
    status: 'done',
    stage: null,
    error: null,
    template: 'meeting-notes',
    summary: 'Speaker 2 sends the deck; Speaker 20 was not invited. Jon writes the press note.',
    summary_names: { s2: 'Speaker 2' },
    summary_stale: false,
    summary_edited: false,
    tags: ['launch'],
    suggested_tag: null,
    images: [],
    exclusions: { items: [], pending: null, notice: null },
    imported: null,
    audio_path: null,
    has_audio: false,
    stt: 'groq',
    llm: 'openai',
    typed: [],
    left_out: [],
    speakers: [
      { key: 'me', number: 1, name: 'Ines Varga', mic: false, suggested: '', by_voice: false },
      { key: 's2', number: 2, name: '', mic: false, suggested: '', by_voice: false },
      { key: 's3', number: 3, name: 'Oskar Lind', mic: false, suggested: '', by_voice: false },
    ],
    segments: [
      line(1000, 'me', 'we meet on tuesday.'),
      line(6000, 's2', 'Jon writes it.'),
      line(11_000, 's3', 'See you on Tuesday then.'),
      line(16_000, 's2', 'I book the room.'),
      line(65_000, 'me', 'Anything else?'),
      line(70_000, 's3', 'No.'),
    ],
    ...over,
  };
}

let current;

function answers(over = {}) {
  current = baseNote(over.note ?? {});
  const out = mainAnswers({
    get_settings: over.settings ?? SETTINGS,
    save_settings: (a) => a.settings,
    registration: { dictate_error: null },
    key_status: [],
    providers: [],
    notes_bar: over.bar ?? { state: 'hidden' },
    model_chips: {},
    notes_get: () => current,
    notes_series: [],
    notes_deliveries: [],
    notes_people: { recent: ['Ana Ruiz'], known: ['Bea Holm'] },
    notes_engines: [
      { id: 'groq', name: 'Groq', diarize: false, configured: true, models: [] },
      { id: 'local', name: 'On this PC', diarize: true, configured: true, models: [] },
    ],
    llm_choices: { options: [{ value: 'openai|gpt-x', label: 'GPT X' }], default: 'openai|gpt-x' },
    llm_models: { models: [], providers: [] },
    llm_models_refresh: { models: [], providers: [] },
    notes_edit_line: (a) => {
      current = { ...current, segments: current.segments.map((s, i) => (i === a.index ? { ...s, text: a.text, original: s.text } : s)) };
      return current;
    },
    notes_replace_all: () => ({ note: current, count: 2 }),
    dictionary_add: null,
    notes_reassign: () => current,
    notes_merge_speakers: () => current,
    notes_speaker: (a) => {
      current = { ...current, speakers: current.speakers.map((s) => (s.key === a.key ? { ...s, name: a.name } : s)) };
      return current;
    },
    notes_undo: () => current,
    notes_regen_transcript: null,
    notes_regen_summary: null,
    ...(over.answers ?? {}),
  });
  return out;
}

// The arguments of every `command` request so far.
const calls = (command) => requests(command).map((r) => r.args);

fakeSuite(answers);

// Opens the main window and routes it to `route` through a "navigate" event.
async function openNote(route = 'note:7', { clock = false } = {}) {
  const clocked = clock ? { clock: (page) => pauseClock(page, new Date('2026-12-17T16:00:00Z')) } : null;
  const opened = await openMain({ clocked });
  const { page } = opened;
  await until(async () => {
    backend.push({ event: 'navigate', payload: route });
    return (await page.locator('.page').getAttribute('data-page')) === route.split(':')[0];
  }, 'the note route');
  return opened;
}

const lineRow = (page, i) => page.locator(`[data-line="${i}"]`);

async function editLine(page, i, text) {
  await lineRow(page, i).getByRole('button', { name: 'Edit this line' }).click();
  const area = page.locator('#edit-line');
  await area.fill(text);
  await area.press('Enter');
}

test('replace offer: one changed word offers it; Apply sends the replace and the Dictionary word; two words or an added word offer nothing', async () => {
  reset();
  const { page, problems, violations } = await openNote();
  await page.getByRole('tab', { name: 'Transcript' }).click();
  await editLine(page, 0, 'we meet on Tuesday!');
  await until(() => calls('notes_edit_line').length === 1, 'the edit');
  assert.deepEqual(calls('notes_edit_line')[0], { id: 7, index: 0, text: 'we meet on Tuesday!' });
  const offer = page.getByRole('group', { name: 'Replace everywhere' });
  await offer.waitFor();
  assert.match(await offer.innerText(), /tuesday → Tuesday/);
  // "Tuesday!" and "Tuesday then" both hold the word now: counted as the back end counts.
  await offer.getByText('Replace all 2 in this note').waitFor();
  assert.equal(await offer.getByText('and in the summary').count(), 0);
  await screenshot(page, 'note-offer');
  await offer.getByLabel('Add to Dictionary').check();
  await offer.getByRole('button', { name: 'Apply' }).click();
  await page.getByText('“tuesday” → “Tuesday”: replaced 2, added to Dictionary').waitFor();
  assert.deepEqual(calls('notes_replace_all'), [{ id: 7, from: 'tuesday', to: 'Tuesday', inSummary: false }]);
  assert.deepEqual(calls('dictionary_add'), [{ heard: 'tuesday', write: 'Tuesday' }]);
  await page.locator('.toast').getByRole('button', { name: 'Undo' }).click();
  await until(() => calls('notes_undo').length === 1, 'the undo');

  for (const [i, text] of [
    [3, 'You book the hall.'],
    [3, 'I book the big room.'],
  ]) {
    await editLine(page, i, text);
    await until(() => calls('notes_edit_line').some((a) => a.text === text), `the edit ${text}`);
    await page.getByText('Line edited').waitFor();
    assert.equal(await offer.count(), 0, text);
  }
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.console, [], [...new Set(backend.requests.map((r) => r.command))].filter((c) => !(c in backend.answers)).join(' '));
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('replace offer: a word only the summary still has shows no "Replace all"; Apply replaces in the summary, unticked nothing', async () => {
  for (const tick of [true, false]) {
    reset({ answers: { notes_replace_all: () => ({ note: current, count: 0 }) } });
    const { page } = await openNote();
    await page.getByRole('tab', { name: 'Transcript' }).click();
    await editLine(page, 1, 'John writes it.');
    const offer = page.getByRole('group', { name: 'Replace everywhere' });
    await offer.waitFor();
    assert.equal(await offer.getByText(/Replace all/).count(), 0);
    const box = offer.getByLabel('and in the summary');
    assert.equal(await box.isChecked(), true);
    if (!tick) await box.uncheck();
    await offer.getByRole('button', { name: 'Apply' }).click();
    if (tick) {
      await until(() => calls('notes_replace_all').length === 1, 'the replace');
      assert.deepEqual(calls('notes_replace_all'), [{ id: 7, from: 'Jon', to: 'John', inSummary: true }]);
    } else {
      await offer.waitFor({ state: 'detached' });
      assert.deepEqual(calls('notes_replace_all'), []);
    }
    await page.close();
  }
});

test('line popover: scopes by speaker; a chip merges for the whole speaker; a typed name moves the line; following says lines', async () => {
  reset();
  const { page, problems } = await openNote();
  await page.getByRole('tab', { name: 'Transcript' }).click();
  await lineRow(page, 0).getByTitle('Change who said this').click();
  const popup = page.getByRole('dialog', { name: 'This is →' });
  await popup.waitFor();
  assert.equal(await popup.getByLabel('Just this line').isChecked(), true);
  assert.equal(await popup.getByLabel('Everything from Ines Varga').isDisabled(), true);
  await lineRow(page, 0).getByTitle('Change who said this').click();
  await popup.waitFor({ state: 'detached' });

  await lineRow(page, 1).getByTitle('Change who said this').click();
  await popup.waitFor();
  assert.equal(await popup.getByLabel('Everything from Speaker 2').isChecked(), true);
  await screenshot(page, 'note-line-popover');
  await popup.locator('.pop-chip', { hasText: 'Oskar Lind' }).click();
  await until(() => calls('notes_merge_speakers').length === 1, 'the merge');
  assert.deepEqual(calls('notes_merge_speakers'), [{ id: 7, from: 's2', into: 's3' }]);
  await page.getByText('Merged Speaker 2 into Oskar Lind').waitFor();

  await lineRow(page, 3).getByTitle('Change who said this').click();
  await popup.waitFor();
  await popup.getByLabel('Just this line').check();
  await popup.getByRole('combobox', { name: 'Name' }).fill('Cleo Marsh');
  await popup.getByRole('combobox', { name: 'Name' }).press('Enter');
  await until(() => calls('notes_reassign').length === 1, 'the move');
  assert.deepEqual(calls('notes_reassign')[0], { id: 7, index: 3, key: null, newName: 'Cleo Marsh', following: false });
  await page.getByText('Line moved to another speaker').waitFor();

  await lineRow(page, 3).getByTitle('Change who said this').click();
  await popup.getByLabel('This and the lines after it, until the speaker changes').check();
  await popup.getByRole('combobox', { name: 'Name' }).fill('oskar lind');
  await popup.getByRole('combobox', { name: 'Name' }).press('Enter');
  await until(() => calls('notes_reassign').length === 2, 'the second move');
  assert.deepEqual(calls('notes_reassign')[1], { id: 7, index: 3, key: 's3', newName: null, following: true });
  await page.getByText('Lines moved to another speaker').waitFor();
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('naming: the summary shows the new name, "Speaker 20" stays; another speaker\'s name asks "Same person?" and merges', async () => {
  reset();
  const { page, problems } = await openNote();
  const summary = page.locator('.markdown');
  await summary.getByText('Speaker 2 sends the deck').waitFor();
  await page.locator('[data-speaker="s2"]').getByRole('button', { name: 'Speaker 2', exact: true }).click();
  const picker = page.getByRole('dialog', { name: 'Who is Speaker 2?' });
  await picker.getByRole('combobox', { name: 'Name' }).fill('$1 Ana (c)+');
  await picker.getByRole('combobox', { name: 'Name' }).press('Enter');
  await until(() => calls('notes_speaker').length === 1, 'the rename');
  assert.deepEqual(calls('notes_speaker')[0], { id: 7, key: 's2', name: '$1 Ana (c)+' });
  await page.getByText('Renamed to $1 Ana (c)+').waitFor();
  assert.equal((await summary.innerText()).trim(), '$1 Ana (c)+ sends the deck; Speaker 20 was not invited. Jon writes the press note.');

  await page.locator('[data-speaker="s2"]').getByRole('button', { name: '$1 Ana (c)+' }).click();
  await page.getByRole('dialog', { name: 'Rename Speaker 2' }).getByRole('combobox', { name: 'Name' }).fill('oskar lind');
  await page.getByRole('dialog', { name: 'Rename Speaker 2' }).getByRole('combobox', { name: 'Name' }).press('Enter');
  const bar = page.getByRole('dialog', { name: 'Same person?' });
  await bar.waitFor();
  await screenshot(page, 'note-merge-bar');
  await bar.getByRole('button', { name: 'Merge' }).click();
  await until(() => calls('notes_merge_speakers').length === 1, 'the merge');
  assert.deepEqual(calls('notes_merge_speakers'), [{ id: 7, from: 's2', into: 's3' }]);
  assert.equal(calls('notes_speaker').length, 1);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('failures: an edit refused flashes its sentence and keeps the line; an unreadable note shows the deleted card', async () => {
  reset({ answers: { notes_edit_line: { status: 400, json: "That line isn't there" } } });
  const { page } = await openNote();
  await page.getByRole('tab', { name: 'Transcript' }).click();
  await editLine(page, 2, 'Something else entirely.');
  await page.locator('.flash').getByText("That line isn't there").waitFor();
  assert.equal(await lineRow(page, 2).locator('.said').innerText(), 'See you on Tuesday then.');
  assert.equal(await page.getByText('Line edited').count(), 0);
  await page.close();

  reset({ answers: { notes_get: { status: 400, json: 'Note not found' } } });
  const gone = await openNote('note:9');
  await gone.page.getByText('This note was deleted.').waitFor();
  await gone.page.getByRole('button', { name: '← Notes' }).click();
  await until(async () => (await gone.page.locator('.page').getAttribute('data-page')) === 'notes', 'the notes list');
  assert.deepEqual(gone.problems.errors, []);
  await gone.page.close();
});

test('events: "note-changed" for another note reloads nothing; "note-deleted" for this one goes back', async () => {
  reset();
  const { page } = await openNote();
  await page.getByRole('button', { name: 'Launch planning' }).waitFor();
  const loads = () => calls('notes_get').length;
  const before_ = loads();
  backend.push({ event: 'note-changed', payload: 8 });
  backend.push({ event: 'note-changed', payload: 7 });
  await until(() => loads() === before_ + 1, `the reload (${backend.requests.map((r) => r.command).join(' ')})`);
  backend.push({ event: 'note-deleted', payload: 7 });
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'notes', 'the notes list');
  assert.equal(loads(), before_ + 1);
  await page.close();
});

test('jump: note:7@65000 opens the Transcript with the line at 65 s marked; a time before every line marks the first', async () => {
  for (const [route, marked] of [
    ['note:7@65000', '65000'],
    ['note:7@65999', '65000'],
    ['note:7@10', '1000'],
  ]) {
    reset();
    const { page } = await openNote(route);
    await page.locator('.found').waitFor();
    assert.equal(await page.getByRole('tab', { name: 'Transcript' }).getAttribute('aria-selected'), 'true');
    assert.deepEqual(await page.locator('.found').evaluateAll((els) => els.map((e) => e.getAttribute('data-time'))), [marked], route);
    await page.close();
  }
});

// Puts a generated PNG on a paste event aimed at `selector`.
async function pasteImage(page, selector) {
  await page.evaluate(async (sel) => {
    const canvas = document.createElement('canvas');
    canvas.width = 4;
    canvas.height = 3;
    canvas.getContext('2d').fillRect(0, 0, 4, 3);
    const blob = await new Promise((r) => canvas.toBlob(r, 'image/png'));
    const data = new DataTransfer();
    data.items.add(new File([blob], 'x.png', { type: 'image/png' }));
    const target = sel ? document.querySelector(sel) : document.body;
    target.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }));
  }, selector);
}

test('images: a paste outside inputs adds the PNG at the time; while this note records, at the recording time; not from the ask input', async () => {
  reset({ answers: { notes_image_add: 'img.png' } });
  const { page } = await openNote();
  await page.getByRole('button', { name: 'Launch planning' }).waitFor();
  await pasteImage(page, '#ask');
  await pasteImage(page, null);
  await until(() => calls('notes_image_add').length === 1, 'the image');
  const [sent] = calls('notes_image_add');
  assert.equal(sent.source, 'paste');
  assert.equal(sent.offsetMs, 0);
  assert.deepEqual(sent.bytes.slice(0, 4), [0x89, 0x50, 0x4e, 0x47]);
  await page.getByText('Image added at 00:00').waitFor();
  await page.close();

  for (const [bar, offset] of [
    [{ state: 'recording', id: 7, elapsed_ms: 42_300, paused: false }, 42_300],
    [{ state: 'recording', id: 8, elapsed_ms: 42_300, paused: false }, 0],
  ]) {
    reset({ bar, answers: { notes_image_add: { status: 400, json: 'Only PNG and JPEG images can be added.' } } });
    const rec = await openNote();
    if (bar.id === 7) await rec.page.locator('[data-card="live"]').waitFor();
    else await rec.page.getByRole('button', { name: 'Launch planning' }).waitFor();
    await pasteImage(rec.page, null);
    await until(() => calls('notes_image_add').length === 1, 'the image');
    assert.equal(calls('notes_image_add')[0].offsetMs, offset);
    await rec.page.getByText("Couldn't add the image: Only PNG and JPEG images can be added.").waitFor();
    if (bar.id === 7) {
      assert.match(await rec.page.locator('[data-card="live"]').innerText(), /Recording · 00:42/);
      await screenshot(rec.page, 'note-live-card');
    }
    await rec.page.close();
  }
});

test('status cards and rail: stages, prompts, failed card, webhooks and deliveries, regenerate sends the model only for the notes engine', async () => {
  const cards = [
    [{ status: 'processing', stage: 'local 35' }, 'processing', 'Transcribing on this PC… 35%'],
    [{ status: 'processing', stage: 'waiting' }, 'processing', 'Waiting for the note before it…'],
    [
      { status: 'processing', stage: 'summarizing', exclusions: { items: [{ whole: true, name: 'Bo' }], pending: 'excluded', notice: null } },
      'processing',
      'Re-summarizing without Bo…',
    ],
    [
      { exclusions: { items: [{ whole: true, name: 'Bo' }], pending: 'excluded', notice: null }, summary_edited: true },
      'prompt',
      'Speaker excluded · Re-summarize? (replaces your edits)',
    ],
    [{ summary_stale: true }, 'stale', 'Transcript edited · the summary was written from the earlier text.'],
    [{ status: 'failed', error: 'The speech service refused the key.' }, 'failed', 'The speech service refused the key.'],
  ];
  for (const [over, card, text] of cards) {
    reset({ note: over });
    const { page } = await openNote();
    const el = page.locator(`[data-card="${card}"]`);
    await el.waitFor();
    assert.match(await el.innerText(), new RegExp(text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')));
    if (card === 'failed') await screenshot(page, 'note-failed-card');
    await page.getByRole('button', { name: 'More actions' }).click();
    assert.equal(await page.getByRole('menuitem', { name: /^Send to/ }).count(), 0, 'no webhook, no "Send to"');
    await page.close();
  }

  const webhooks = [
    { id: 'w1', name: 'Team room', kind: 'slack' },
    { id: 'w2', name: '', kind: 'discord' },
    { id: 'w3', name: '', kind: 'custom' },
  ];
  const at = '2026-12-17T16:05:00+00:00';
  reset({
    settings: { ...SETTINGS, integrations: { webhooks } },
    note: { has_audio: true },
    answers: {
      notes_audio: OGG ? { bytes: OGG } : { status: 400, json: 'This note has no recording.' },
      notes_deliveries: [
        { webhook_id: 'w1', at, ok: true, auto: true, detail: '' },
        { webhook_id: 'w2', at, ok: false, auto: false, detail: 'HTTP 500' },
      ],
    },
  });
  const { page } = await openNote();
  const rail = page.locator('aside.rail');
  await rail.getByText(/^Sent automatically at \d{1,2}:\d\d( [AP]M)? · delivered$/).waitFor();
  assert.deepEqual(await rail.locator('h3').allInnerTexts(), ['SPEAKERS', 'Regenerate transcript', 'Regenerate summary', 'TEAM ROOM', 'DISCORD', 'WEBHOOK']);
  assert.match(await rail.getByText(/^Sent at \d{1,2}:\d\d( [AP]M)? · HTTP 500$/).getAttribute('class'), /\bwarn\b/);
  assert.doesNotMatch(await rail.getByText(/^Sent automatically at/).getAttribute('class'), /\bwarn\b/);
  await rail.getByText('Not sent yet').waitFor();

  await rail.getByRole('button', { name: 'Regenerate transcript' }).click();
  await rail.getByLabel('Speech model').selectOption('local');
  await rail.getByRole('button', { name: 'Regenerate transcript' }).click();
  await until(() => calls('notes_regen_transcript').length === 2, 'two regenerations');
  assert.deepEqual(calls('notes_regen_transcript'), [
    { id: 7, engine: 'groq', model: 'whisper-x', diarize: false },
    { id: 7, engine: 'local', model: '', diarize: true },
  ]);
  await rail.getByRole('button', { name: 'Regenerate summary' }).click();
  await until(() => calls('notes_regen_summary').length === 1, 'the summary');
  assert.deepEqual(calls('notes_regen_summary'), [{ id: 7, template: 'meeting-notes', llm: 'openai', model: 'gpt-x' }]);
  await page.getByRole('tab', { name: 'Summary' }).click();
  await screenshot(page, 'note-summary');
  await page.close();
});

test('left out: the excluded group counts the speaker, "Include again" sends it; the flash and toast run on the page clock', async () => {
  const out = baseNote();
  const leftNote = {
    ...out,
    segments: out.segments.filter((s) => s.speaker !== 's2'),
    left_out: out.segments.filter((s) => s.speaker === 's2'),
  };
  reset({
    answers: {
      notes_leave_out: () => (current = leftNote),
      notes_include_again: () => (current = baseNote()),
    },
  });
  const { page, problems } = await openNote('note:7', { clock: true });
  await page.locator('[data-speaker="s2"]').getByRole('button', { name: 'Speaker actions' }).click();
  await page.getByRole('menuitem', { name: 'Not part of the meeting' }).click();
  await until(() => calls('notes_leave_out').length === 1, 'the leave-out');
  assert.deepEqual(calls('notes_leave_out'), [{ id: 7, speaker: 's2', index: null, following: null }]);
  const toast = page.locator('.toast');
  await toast.getByText('Speaker 2 left out of this note').waitFor();
  const group = page.getByRole('button', { name: /Excluded \(1\)/ });
  await group.click();
  await page.getByRole('tab', { name: 'Transcript' }).click();
  // Speaker 2's two lines have a kept line between them: two runs of one line.
  const runs = page.getByRole('button', { name: /Not part of the meeting · Show 1 excluded line$/ });
  await until(async () => (await runs.count()) === 2, 'two runs');
  await runs.first().click();
  await page.getByRole('button', { name: /Hide 1 excluded line$/ }).waitFor();
  await screenshot(page, 'note-excluded-group');
  await page.clock.runFor(9_999);
  assert.equal(await toast.count(), 1);
  await page.clock.runFor(2);
  await toast.waitFor({ state: 'detached' });
  await page.locator('aside.rail').getByRole('button', { name: 'Include again' }).click();
  await until(() => calls('notes_include_again').length === 1, 'the include');
  assert.deepEqual(calls('notes_include_again'), [{ id: 7, speaker: 's2', index: null }]);
  await page.getByText('Part of the meeting again').waitFor();
  await page.clock.runFor(7_001);
  await page.getByText('Part of the meeting again').waitFor({ state: 'detached' });
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('keyboard: tabs, line and speaker buttons and the menu take the focus with the outline; Enter opens and Escape closes a popover', async () => {
  reset();
  const { page, problems } = await openNote();
  await page.getByRole('tab', { name: 'Transcript' }).click();
  await page.locator('[data-line="0"]').waitFor();
  const names = ['Summary', 'Ask AI', 'More actions', 'Edit this line', 'Speaker actions', '+ add tag'];
  const { reached, outlines } = await tabThrough(page, names, 200);
  assert.deepEqual(reached, [...names].sort());
  for (const n of names) assert.match(outlines[n], /^solid [12]px$/, n);
  await lineRow(page, 1).getByTitle('Change who said this').focus();
  await page.keyboard.press('Enter');
  const popup = page.getByRole('dialog', { name: 'This is →' });
  await popup.waitFor();
  await page.keyboard.press('Escape');
  await popup.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'More actions' }).focus();
  await page.keyboard.press('Enter');
  await page.getByRole('menuitem', { name: 'Show in folder' }).waitFor();
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('Ask AI: the question goes with the split model choice; the answer and its "by" line show, a failure in amber', async () => {
  let fail = false;
  reset({
    answers: {
      notes_ask: () => (fail ? { status: 400, json: 'No language model answered.' } : { text: 'You promised the **deck**.', by: 'GPT X', after: 'Claude failed' }),
    },
  });
  const { page } = await openNote();
  await page.getByRole('tab', { name: 'Ask AI' }).click();
  await page.getByText('Ask anything about this note: "What did I promise?", "What was decided about the release?" Answers cite the moment, and a click plays it.').waitFor();
  const input = page.getByRole('textbox', { name: 'Ask about this note' });
  const send = page.getByRole('button', { name: 'Send question' });
  assert.equal(await send.isDisabled(), true);
  await input.fill('  What did I promise?  ');
  await input.press('Enter');
  await page.locator('.answer').getByText('deck').waitFor();
  assert.deepEqual(calls('notes_ask'), [{ id: 7, question: 'What did I promise?', llm: 'openai', model: 'gpt-x' }]);
  assert.equal(await page.getByRole('tab', { name: 'Ask AI' }).getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('.by').innerText(), 'GPT X answered (Claude failed)');
  assert.equal(await input.inputValue(), '');
  fail = true;
  await input.fill('And the budget?');
  await send.click();
  await page.locator('.answer.warn').getByText('No language model answered.').waitFor();
  await page.close();
});
