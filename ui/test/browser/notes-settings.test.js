// The meeting-notes settings pages (Recording, Live window, Transcript & summary, Storage),
// Search and Voices in Chromium against the fake back end: what each control saves, the
// failures, the dialogs and the timers (Playwright's clock).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answered, pauseClock, until } from '../harness/browser.js';
import { notesAnswers } from '../harness/fixtures.js';
import { backend, calls, fakeSuite, openMain, reset, saves, shot, tabReaches, toSettings } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

const T0 = new Date('2026-12-16T10:00:00Z');
const LONG = 'x'.repeat(200);

const SETTINGS = {
  onboarding: { completed: true, step: 5 },
  profile: { name: 'Ada', aliases: [], role: '', org: '' },
  general: { start_with_windows: false },
  dictation: { hotkey: 'Ctrl+Space' },
  audio: { input_device: null },
  speech: { custom: [] },
  llm: { custom: [], providers: {} },
  notes: {
    auto_teams: true,
    auto_zoom: false,
    other_apps: [],
    hotkey: 'Ctrl+Alt+R',
    snip_hotkey: '',
    bar_hotkey: null,
    silence_prompt_min: 15,
    ended_countdown_secs: 10,
    system_audio: true,
    mic_device: 'alsa_input.gone',
    system_device: null,
    engine: 'whisper-local',
    diarize: true,
    meeting_names: 'on',
    llm: null,
    llm_model: '',
    template: 'meeting-notes',
    templates: [
      { id: 'meeting-notes', name: 'Meeting notes' },
      { id: 'one-on-one', name: '<b>One-on-one</b>' },
    ],
    auto_tag: false,
    folder: '/home/ada/Notes',
  },
  recordings: { notes_keep_days: 30 },
  search: { dictations: true, default_answer: 'quick' },
  voices: { enabled: false },
};

const MODELS = {
  providers: [{ id: 'openai', name: 'OpenAI', count: 1, from_cache: false, at: Math.floor(T0.getTime() / 1000), error: null }],
  models: [{ provider: 'openai', id: 'gpt-4o', name: 'GPT-4o', context: 128000, in_per_m: 2.5, out_per_m: 10, good_for_deep: true }],
  deep_in: 20000,
  deep_out: 1500,
  deep_from_history: false,
};

const PEOPLE = [
  { id: 1, name: 'Ana', samples: 4, meetings: 2, last_heard: '2026-12-01T10:00:00Z', created_at: '2026-01-01', stale: false },
  { id: 2, name: 'Ben', samples: 3, meetings: 1, last_heard: '2026-08-01T10:00:00Z', created_at: '2026-01-01', stale: true },
  { id: 3, name: 'Anna', samples: 2, meetings: 1, last_heard: null, created_at: '2026-01-01', stale: true },
  { id: 4, name: 'Cleo', samples: 1, meetings: 1, last_heard: '2025-05-01T10:00:00Z', created_at: '2025-01-01', stale: true },
];
const MODEL = { id: 'voice', state: 'ready', done: 0, total: 0, size: 28 * 1024 * 1024, error: null };

let stored;

function answers(over = {}) {
  stored = structuredClone(over.settings ?? SETTINGS);
  const out = notesAnswers({
    get_settings: () => stored,
    save_settings: (args) => (stored = args.settings),
    set_accept_dictation: undefined,
    ui_font: undefined,
    notes_list: undefined,
    notes_folder: { folder: '/home/ada/Notes', default: '/home/ada/Notes' },
    notes_engines: [{ id: 'whisper-local', name: 'Whisper on this PC', diarize: false, configured: true }],
    list_inputs: { default_name: 'Mic A', devices: [{ id: 'mica', name: 'Mic A' }] },
    notes_outputs: { default_name: 'Null Output', devices: [{ id: 'sink', name: 'Null Output' }] },
    llm_choices: { options: [{ value: 'openai|gpt-4o', label: 'GPT-4o' }], auto: { value: 'openai|gpt-4o', label: 'GPT-4o' } },
    llm_models: MODELS,
    llm_models_refresh: MODELS,
    notes_tags: [],
    suspend_keys: null,
    validate_shortcut: (a) => a.text,
    ...over,
  });
  delete out.settings;
  return out;
}

fakeSuite(answers, { emitted: true });

// The main window on a settings page, optionally under a paused clock.
async function openOn(label, { clock = null } = {}) {
  const clocked = clock ? { clock: (page) => pauseClock(page, clock), console: true } : null;
  const opened = await openMain({ clocked, width: 1280 });
  await toSettings(opened.page, label);
  return opened;
}

// The refusals a test scripts show in the console as failed requests; anything else counts.
async function clean(opened) {
  assert.deepEqual(opened.problems.errors, []);
  assert.deepEqual(
    opened.problems.console.filter((m) => !m.includes('status of 400')),
    [],
  );
  assert.deepEqual(await opened.violations(), []);
}

const focusRing = (page, names) => tabReaches(page, names, /^solid [12]px$/);

test('recording: apps, the mic-apps picker, keys, lists and sources', async () => {
  const picks = [[], { status: 400, json: 'Not used' }];
  let mic = () => picks.shift();
  reset({
    registration: { dictate_error: null, record_error: 'Ctrl+Alt+R is <b>taken</b> by another app' },
    notes_mic_apps: () => mic(),
    settings: {
      ...SETTINGS,
      notes: {
        ...SETTINGS.notes,
        other_apps: [
          { exe: 'alpha', name: 'Alpha' },
          { exe: 'beta', name: 'Beta' },
          { exe: 'alpha', name: 'Alpha 2' },
        ],
      },
    },
  });
  const opened = await openOn('Recording');
  const { page } = opened;
  await page.getByRole('heading', { name: 'Recording', exact: true, level: 1 }).waitFor();
  assert.equal(calls('notes_folder').length + calls('notes_engines').length, 2, 'the notes lists load in turn');

  await page.getByRole('checkbox', { name: 'Zoom' }).click();
  await until(() => saves().length === 1, 'the Zoom save');
  assert.equal(saves()[0].notes.auto_zoom, true);
  assert.equal(saves()[0].notes.auto_teams, true, 'only that key changed');

  const noApps = page.getByText('No app is using the microphone right now. Start or join a call, then try again.');
  assert.equal(await noApps.count(), 0, 'no picker before the button');
  const choose = page.getByRole('button', { name: 'Choose from apps using your mic now…' });
  await choose.click();
  await noApps.waitFor();
  await choose.click();
  await until(() => calls('notes_mic_apps').length === 2, 'the failing ask');
  await noApps.waitFor();
  mic = () => [
    { exe: 'ms-teams', name: 'Microsoft Teams', covered_by: 'Teams' },
    { exe: 'parecord', name: 'parecord', covered_by: null },
    { exe: 'alpha', name: 'Alpha', covered_by: null },
    { exe: '<b>odd</b>', name: `<b>${LONG}</b>`, covered_by: null },
  ];
  await choose.click();
  const picker = page.getByRole('group', { name: 'Apps using your mic now' });
  await picker.getByText('Covered by Microsoft Teams above').waitFor();
  assert.equal(await picker.getByRole('button', { name: 'Add Microsoft Teams' }).count(), 0);
  await picker.getByText(`<b>${LONG}</b>`).waitFor();
  assert.equal(await picker.getByText('Added').count(), 1, 'Alpha is added already');
  await picker.getByRole('button', { name: 'Add parecord' }).click();
  await until(() => saves().length === 2, 'the add');
  assert.deepEqual(saves()[1].notes.other_apps.at(-1), { exe: 'parecord', name: 'parecord' });
  await until(async () => (await picker.getByText('Added').count()) === 2, 'parecord shown as added');

  await page.getByRole('button', { name: 'Remove Alpha', exact: true }).click();
  await until(() => saves().length === 3, 'the remove');
  assert.deepEqual(
    saves()[2].notes.other_apps.map((a) => a.exe),
    ['beta', 'parecord'],
  );

  const recordRow = page.getByText('Ctrl+Alt+R is <b>taken</b> by another app');
  await recordRow.waitFor();
  assert.equal(await page.getByText('Starts and stops a recording from anywhere (works with a Stream Deck).').count(), 0);
  await page.getByText('Opens the snipping overlay while recording. A screenshot copied to the clipboard always works too.').waitFor();

  const micSelect = page.getByRole('combobox', { name: 'Microphone for notes' });
  assert.equal(await micSelect.evaluate((s) => s.selectedIndex), -1, 'a device that is gone shows no choice');
  await micSelect.selectOption({ label: 'Same as Transcribe' });
  await until(() => saves().length === 4, 'the mic save');
  assert.equal(saves()[3].notes.mic_device, null);

  await page.getByRole('combobox', { name: 'Meeting ended countdown' }).selectOption({ label: 'Off' });
  await until(() => saves().length === 5, 'the countdown save');
  assert.equal(saves()[4].notes.ended_countdown_secs, 0);

  const output = page.getByRole('combobox', { name: 'Output device' });
  assert.equal(await output.locator('option').first().textContent(), 'System default (Null Output)');
  await page.getByText('Follows the system default unless you pick one.').waitFor();
  await shot(page, 'settings-notes-recording');
  await focusRing(page, ['Zoom', 'Choose from apps using your mic now…', 'Microphone for notes', 'Output device']);
  await page.getByRole('checkbox', { name: 'Record computer audio' }).click();
  await output.waitFor({ state: 'detached' });
  assert.equal(saves().at(-1).notes.system_audio, false);
  await clean(opened);
  await page.close();
});

test('transcript: speakers, summary model and template, the way to Models, tags', async () => {
  let failRetag = false;
  const tagAnswers = [
    [
      { tag: 'sales', count: 2 },
      { tag: 'customers', count: 1 },
      { tag: `<i>${LONG}</i>`, count: 1 },
    ],
    [{ tag: 'customers', count: 3 }],
  ];
  reset({
    llm_choices: { options: [], auto: null },
    notes_tags: () => (tagAnswers.length > 1 ? tagAnswers.shift() : tagAnswers[0]),
    notes_retag: (a) => (failRetag ? { status: 400, json: 'The notes are busy' } : a.to === null ? 1 : 2),
  });
  const opened = await openOn('Transcript & summary', { clock: T0 });
  const { page } = opened;
  await page.getByText('Add a key in Settings › Models to get summaries.').waitFor();
  const speakers = page.getByRole('checkbox', { name: 'Identify speakers' });
  assert.equal(await speakers.isChecked(), false, 'an engine without speakers shows off');
  await speakers.click();
  await until(() => saves().length === 1, 'the diarize save');
  assert.equal(saves()[0].notes.diarize, true);

  await page.getByRole('button', { name: 'Summary model' }).click();
  const dialog = page.getByRole('dialog', { name: 'Model for summaries' });
  await dialog.getByRole('option', { name: /GPT-4o/ }).click();
  await until(() => saves().length === 2, 'the model save');
  assert.equal(saves()[1].notes.llm, 'openai');
  assert.equal(saves()[1].notes.llm_model, 'gpt-4o');

  await page.getByRole('combobox', { name: 'Summary template' }).selectOption({ label: '<b>One-on-one</b>' });
  await until(() => saves().length === 3, 'the template save');
  assert.equal(saves()[2].notes.template, 'one-on-one');

  await page.getByText(`#<i>${LONG}</i>`).waitFor();
  await page.getByRole('button', { name: 'Rename or merge #sales' }).click();
  const input = page.getByRole('textbox', { name: 'New name for #sales' });
  assert.equal(await input.inputValue(), 'sales');
  for (const [typed, label] of [
    ['Customers', 'Merge'],
    ['#customers', 'Merge'],
    ['clients', 'Rename'],
  ]) {
    await input.fill(typed);
    await page.getByRole('button', { name: label, exact: true }).waitFor();
  }
  await input.press('Escape');
  await input.waitFor({ state: 'detached' });
  assert.equal(calls('notes_retag').length, 0, 'Escape cancels');

  await page.getByRole('button', { name: 'Rename or merge #sales' }).click();
  failRetag = true;
  await input.fill('customers');
  const refused = answered(page, 'notes_retag');
  await input.press('Enter');
  await until(() => calls('notes_retag').length === 1, 'the failing retag');
  await refused;
  assert.equal(await input.inputValue(), 'customers', 'a failed retag keeps the input');
  failRetag = false;
  await shot(page, 'settings-notes-transcript');
  await input.press('Enter');
  const notice = page.getByText('#sales → #customers on 2 notes');
  await notice.waitFor();
  assert.deepEqual(calls('notes_retag')[1].args, { from: 'sales', to: 'customers' });
  await page.getByText('3 notes').waitFor();
  await page.clock.runFor(3900);
  assert.equal(await notice.count(), 1);
  await page.clock.runFor(200);
  await notice.waitFor({ state: 'detached' });

  await page.getByRole('button', { name: 'Delete #customers' }).click();
  await page.getByText('Remove from every note?').waitFor();
  await page.getByRole('button', { name: 'Keep' }).click();
  await page.getByRole('button', { name: 'Delete #customers' }).click();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await page.getByText('#customers removed from 1 note').waitFor();
  assert.deepEqual(calls('notes_retag')[2].args, { from: 'customers', to: null });
  await page.getByRole('button', { name: 'Change in Models' }).click();
  await until(() => backend.emitted.some((e) => e.event === 'navigate' && e.payload === 'models'), 'the navigate event');
  await page.locator('.page[data-page=models]').waitFor();
  await clean(opened);
  await page.close();
});

test('tags: a retag answered late leaves the rename or delete opened on another tag meanwhile', async () => {
  for (const open of ['rename', 'delete']) {
    let list = [
      { tag: 'alpha', count: 2 },
      { tag: 'beta', count: 1 },
    ];
    const first = held(() => ((list = [{ tag: 'first', count: 2 }, list[1]]), 2));
    reset({
      notes_tags: () => list,
      // The first retag (of #alpha) is held until the test lets it go.
      notes_retag: (a) => (a.from === 'alpha' ? first.answer() : 1),
    });
    const opened = await openOn('Transcript & summary');
    const { page } = opened;
    await page.getByRole('button', { name: 'Rename or merge #alpha' }).click();
    await page.getByRole('textbox', { name: 'New name for #alpha' }).fill('first');
    await page.getByRole('textbox', { name: 'New name for #alpha' }).press('Enter');
    await until(() => calls('notes_retag').length === 1, `${open}: the held retag`);
    const input = page.getByRole('textbox', { name: 'New name for #beta' });
    const ask = page.getByText('Remove from every note?');
    if (open === 'rename') {
      await page.getByRole('button', { name: 'Rename or merge #beta' }).click();
      await input.fill('second');
    } else {
      await page.getByRole('button', { name: 'Delete #beta' }).click();
      await ask.waitFor();
    }
    first.release();
    await page.getByText('#alpha → #first on 2 notes').waitFor();
    await page.getByText('#first', { exact: true }).waitFor();
    if (open === 'rename') {
      assert.equal(await input.count(), 1, 'the input stays open');
      assert.equal(await input.inputValue(), 'second', 'the typed name stays');
      await input.press('Enter');
    } else {
      assert.equal(await ask.count(), 1, 'the delete stays armed');
      await page.getByRole('button', { name: 'Delete', exact: true }).click();
    }
    await until(() => calls('notes_retag').length === 2, `${open}: the second retag`);
    assert.deepEqual(calls('notes_retag')[1].args, { from: 'beta', to: open === 'rename' ? 'second' : null });
    await clean(opened);
    await page.close();
  }
});

test('tags: a refused rename, merge or delete says why and keeps the input or the question open', async () => {
  const cases = [
    ['rename', 'clients', 'Renaming the tag failed: The notes are busy'],
    ['merge', 'customers', 'Renaming the tag failed: The notes are busy'],
    ['delete', null, 'Deleting the tag failed: The notes are busy'],
  ];
  for (const [action, to, text] of cases) {
    reset({
      notes_tags: [
        { tag: 'sales', count: 2 },
        { tag: 'customers', count: 1 },
      ],
      notes_retag: { status: 400, json: 'The notes are busy' },
    });
    const opened = await openOn('Transcript & summary');
    const { page } = opened;
    const input = page.getByRole('textbox', { name: 'New name for #sales' });
    const ask = page.getByText('Remove from every note?');
    const refused = answered(page, 'notes_retag');
    if (to !== null) {
      await page.getByRole('button', { name: 'Rename or merge #sales' }).click();
      await input.fill(to);
      await page.getByRole('button', { name: action === 'merge' ? 'Merge' : 'Rename', exact: true }).click();
    } else {
      await page.getByRole('button', { name: 'Delete #sales' }).click();
      await page.getByRole('button', { name: 'Delete', exact: true }).click();
    }
    await refused;
    await page.getByTestId('notices').getByText(text, { exact: true }).waitFor();
    assert.deepEqual(calls('notes_retag')[0].args, { from: 'sales', to });
    if (to !== null) assert.equal(await input.inputValue(), to, `${action}: the input stays with the typed name`);
    else assert.equal(await ask.count(), 1, 'delete: the question stays');
    await clean(opened);
    await page.close();
  }
});

test('live window: three toggles, each its own key', async () => {
  reset();
  const opened = await openOn('Live window');
  const { page } = opened;
  const names = ['Live transcript', 'Open the Live window when a meeting starts', 'Keep dictation out of notes'];
  const keys = ['live_transcript', 'live_window', 'keep_dictation_out'];
  for (const [i, name] of names.entries()) {
    await page.getByRole('checkbox', { name }).click();
    await until(() => saves().length === i + 1, name);
    assert.equal(saves()[i].notes[keys[i]], true, name);
  }
  await shot(page, 'settings-notes-live');
  await focusRing(page, names);
  await clean(opened);
  await page.close();
});

test('storage: the folder, keeping audio, and the tidy dialog', async () => {
  const long = '/home/ada/' + 'n'.repeat(80) + '/Notes/x1';
  const rows = [
    { id: 11, from: 'Roadmap review', to: '2026-12-10 Roadmap review' },
    { id: 12, from: `<b>${LONG}</b>`, to: '2026-12-14 Hiring sync' },
    { id: 13, from: 'Budget', to: '2026-12-16 Budget check-in' },
  ];
  const previews = [[], { status: 400, json: 'The notes folder is <b>gone</b>' }];
  const picks = [null, '/home/ada/Meeting notes'];
  const tidy = held(3);
  reset({
    notes_folder: { folder: long, default: long },
    notes_pick_folder: () => picks.shift(),
    notes_open_folder: null,
    notes_tidy_preview: () => (previews.length > 0 ? previews.shift() : rows),
    notes_tidy_apply: tidy.answer,
  });
  const opened = await openOn('Storage');
  const { page } = opened;
  const path = page.locator(`[title="${long}"]`);
  await path.waitFor();
  assert.equal(await path.textContent(), long.slice(0, 29) + '…' + long.slice(-34));
  await page.getByRole('button', { name: 'Change…' }).click();
  await until(() => calls('notes_pick_folder').length === 1, 'the cancelled pick');
  assert.equal(saves().length, 0, 'cancelling changes nothing');
  await page.getByRole('button', { name: 'Change…' }).click();
  await page.getByText('/home/ada/Meeting notes', { exact: true }).waitFor();
  await until(() => saves().length === 1, 'the folder save');
  assert.equal(saves()[0].notes.folder, '/home/ada/Meeting notes');
  await page.getByRole('button', { name: 'Open', exact: true }).click();
  await until(() => calls('notes_open_folder').length === 1, 'open');

  await page.getByRole('combobox', { name: 'Keep notes audio' }).selectOption({ label: 'Forever' });
  await until(() => saves().length === 2, 'the keep save');
  assert.equal(saves()[1].recordings.notes_keep_days, 0);

  const preview = page.getByRole('button', { name: 'Preview…' });
  await preview.click();
  await page.getByText('Every note folder already has a date-and-name folder.').waitFor();
  const dialog = page.getByRole('dialog', { name: 'Tidy folder names' });
  assert.equal(await dialog.count(), 0);
  await preview.click();
  await page.getByText('The notes folder is <b>gone</b>').waitFor();
  assert.equal(await dialog.count(), 0);

  for (const close of [
    () => page.keyboard.press('Escape'),
    () => dialog.getByRole('button', { name: 'Close' }).click(),
    () => dialog.getByRole('button', { name: 'Cancel' }).click(),
    () => page.mouse.click(5, 5),
  ]) {
    await preview.click();
    await dialog.waitFor();
    await close();
    await dialog.waitFor({ state: 'detached' });
  }
  await preview.click();
  await dialog.getByText('3 folders will be renamed. Files, images and links inside stay as they are.').waitFor();
  await dialog.getByText(`<b>${LONG}</b>`).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Close' }).getAttribute('title'), 'Close (Esc)');
  await shot(page, 'settings-notes-tidy');
  await dialog.getByRole('button', { name: 'Rename 3' }).click();
  await dialog.getByRole('button', { name: 'Renaming…' }).waitFor();
  await page.keyboard.press('Escape');
  await page.mouse.click(5, 5);
  assert.equal(await dialog.getByRole('button', { name: 'Cancel' }).isDisabled(), true);
  assert.equal(await dialog.getByRole('button', { name: 'Close' }).isDisabled(), true);
  assert.equal(await dialog.count(), 1, 'nothing closes it while renaming');
  assert.deepEqual(calls('notes_tidy_apply')[0].args, { ids: [11, 12, 13] });
  tidy.release();
  await page.getByText('Renamed 3 folders.').waitFor();
  await dialog.waitFor({ state: 'detached' });
  await shot(page, 'settings-notes-storage');
  await focusRing(page, ['Change…', 'Open', 'Keep notes audio', 'Preview…']);
  await clean(opened);
  await page.close();
});

test('search: folders with their state, add, remove, read again, the 3 s poll, the Ask rows', async () => {
  const at = (s) => new Date(T0.getTime() - s * 1000).toISOString();
  let folders = [
    { path: '/home/ada/Vault', notes: 12, copied: 3, includes: ['/home/ada/Vault/Daily'], error: null, unreadable: 2, scanned_at: at(20) },
    { path: '/home/ada/One', notes: 1, copied: 0, includes: [], error: null, unreadable: 0, scanned_at: at(40) },
    { path: '/home/ada/Late', notes: 5, copied: 0, includes: [], error: null, unreadable: 0, scanned_at: at(59 * 60 + 30) },
    { path: `/home/ada/<b>${LONG}</b>`, notes: 0, copied: 0, includes: [], error: "That folder isn't there.", unreadable: 0, scanned_at: null },
  ];
  const picked = ['/home/ada/Exports', '/home/ada/Exports', null];
  const rescan = held(null);
  reset({
    search_folders: () => ({ folders }),
    search_folders_pick: () => picked.shift(),
    search_folders_add: (a) => {
      if (folders.some((f) => f.path === a.paths[0])) return { status: 400, json: 'That folder is already added.' };
      folders = [...folders, { path: a.paths[0], notes: 4, copied: 0, includes: [], error: null, unreadable: 0, scanned_at: null }];
      return stored;
    },
    search_folders_remove: (a) => {
      folders = folders.filter((f) => f.path !== a.path);
      return stored;
    },
    search_folders_rescan: rescan.answer,
    open_logs_folder: null,
  });
  const opened = await openOn('Search', { clock: T0 });
  const { page } = opened;
  await page.getByText('12 notes in this folder · 3 already copied into Quevra · includes Daily ·').waitFor();
  await page.getByText('read just now').waitFor();
  await page.getByText('1 note in this folder · read 1 min ago').waitFor();
  const late = page.getByText(/^5 notes in this folder · read /);
  assert.ok(!(await late.textContent()).includes('min ago'), 'an hour on shows the date and time');
  await page.getByText("That folder isn't there.").waitFor();
  const copyBoxes = page.getByRole('button', { name: 'Make editable copies of all notes in this folder…' });
  assert.equal(await copyBoxes.count(), 3, 'a copy box under each folder without an error');
  await page.getByText(`/home/ada/<b>${LONG.slice(0, 10)}`, { exact: false }).waitFor();

  await page.getByRole('button', { name: "2 couldn't be read" }).click();
  await until(() => calls('open_logs_folder').length === 1, 'the logs folder');

  const polls = () => calls('search_folders').length;
  const before = polls();
  await page.clock.runFor(3000);
  await until(() => polls() === before + 1, 'the poll');
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  });
  await page.clock.runFor(9000);
  assert.equal(polls(), before + 1, 'no poll while hidden');
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'visible' });
  });

  const add = page.getByRole('button', { name: 'Add folder…' });
  await add.click();
  await page.getByText('/home/ada/Exports', { exact: true }).waitFor();
  assert.deepEqual(calls('search_folders_add')[0].args, { paths: ['/home/ada/Exports'] });
  await add.click();
  const already = page.getByText('That folder is already added.');
  await already.waitFor();
  assert.equal(
    await already.evaluate((el) => getComputedStyle(el).color),
    await page
      .locator('.warn')
      .first()
      .evaluate((el) => getComputedStyle(el).color),
  );
  await add.click();
  await until(() => calls('search_folders_pick').length === 3, 'the cancelled pick');
  await already.waitFor({ state: 'detached' });
  assert.equal(calls('search_folders_add').length, 2, 'cancelling adds nothing');

  await page.getByRole('button', { name: 'Remove One' }).click();
  await page.getByText('1 note in this folder', { exact: false }).waitFor({ state: 'detached' });
  assert.deepEqual(calls('search_folders_remove')[0].args, { path: '/home/ada/One' });

  await page.getByRole('button', { name: 'Read again now' }).click();
  const readingBtn = page.getByRole('button', { name: 'Reading…' });
  await readingBtn.waitFor();
  assert.equal(await readingBtn.isDisabled(), true);
  rescan.release();
  await page.getByRole('button', { name: 'Read again now' }).waitFor();

  await page.getByRole('combobox', { name: 'Default answer' }).selectOption({ label: 'Deep' });
  await until(() => saves().length === 1, 'the default answer save');
  assert.equal(saves()[0].search.default_answer, 'deep');
  await shot(page, 'settings-notes-search');
  await page.getByRole('button', { name: 'Choose on Models' }).click();
  await until(() => backend.emitted.some((e) => e.event === 'navigate' && e.payload === 'models'), 'the navigate event');
  await clean(opened);
  await page.close();
});

test('search: a failing list leaves the page as it was', async () => {
  reset({ search_folders: { status: 400, json: 'Still starting; try again in a moment' } });
  const opened = await openOn('Search');
  const { page } = opened;
  await page.getByText('No folders yet.').waitFor();
  assert.equal(await page.getByText('Still starting', { exact: false }).count(), 0);
  await focusRing(page, ['Add folder…', 'Default answer', 'Choose on Models']);
  await page.close();
});

test('search: a refused remove says why on the page and the folder stays', async () => {
  reset({
    search_folders: { folders: [{ path: '/home/ada/One', notes: 1, copied: 0, includes: [], error: null, unreadable: 0, scanned_at: null }] },
    search_folders_remove: { status: 400, json: 'The search index is busy; try again in a moment' },
  });
  const opened = await openOn('Search');
  const { page } = opened;
  const refused = answered(page, 'search_folders_remove');
  await page.getByRole('button', { name: 'Remove One' }).click();
  await refused;
  await page.getByRole('alert').getByText('The search index is busy; try again in a moment', { exact: true }).waitFor();
  assert.deepEqual(calls('search_folders_remove')[0].args, { path: '/home/ada/One' });
  assert.equal(await page.getByText('1 note in this folder', { exact: false }).count(), 1, 'the folder stays');
  await clean(opened);
  await page.close();
});

test('voices: consent, rename and merge, the 60-day filter, import and delete all', async () => {
  let people = structuredClone(PEOPLE);
  let enabled = false;
  reset({
    voices_status: () => ({ enabled, model: MODEL, people }),
    voices_enable: (a) => {
      enabled = a.on;
      return stored;
    },
    voices_history: () => [{ at: '2026-12-01', kind: 'learned', detail: `Learned in <b>${LONG}</b>` }],
    voices_rename: (a) => ({ status: 400, json: `${a.name} is already a saved voice` }),
    voices_merge: (a) => {
      people = people.filter((p) => p.id !== a.from);
      return null;
    },
    voices_forget: (a) => {
      people = people.filter((p) => !a.ids.includes(p.id));
      return null;
    },
    voices_check: [{ a: 'Ana', b: 'Anna', score: 0.873 }],
    voices_import_pick: {
      path: '/home/ada/voices.json',
      people: [
        { name: 'Ana', exists: true },
        { name: 'Dana', exists: false },
        { name: 'Eli', exists: false },
      ],
    },
    voices_import: (a) => a.names.length,
    voices_delete_all: (a) => (a.confirm.trim() === 'DELETE' ? ((people = []), null) : { status: 400, json: 'Type DELETE to confirm' }),
  });
  const opened = await openOn('Voices');
  const { page } = opened;
  const toggle = page.getByRole('checkbox', { name: 'Recognize people by voice' });
  await toggle.click();
  const consent = page.getByRole('dialog', { name: 'Before you turn this on' });
  await consent.getByText('Turning it on downloads the speaker model (28.0 MB) once.').waitFor();
  assert.equal(await toggle.isChecked(), false, 'the switch stays off until the user agrees');
  await shot(page, 'settings-voices-consent');
  await page.keyboard.press('Escape');
  await consent.waitFor({ state: 'detached' });
  assert.equal(calls('voices_enable').length, 0);
  await toggle.click();
  await consent.getByRole('button', { name: 'Turn on' }).click();
  await until(() => calls('voices_enable').length === 1, 'the switch');
  assert.deepEqual(calls('voices_enable')[0].args, { on: true });
  await until(() => toggle.isChecked(), 'the switch on');

  const table = page.getByRole('table', { name: 'People' });
  await table.getByRole('button', { name: 'Ben', exact: true }).click();
  await page.getByText(`Learned in <b>${LONG}</b>`).waitFor();
  await table.getByRole('button', { name: 'Rename Ben' }).click();
  const field = page.getByRole('combobox', { name: 'Name' });
  await field.fill('Anna');
  await field.press('Enter');
  await page.getByText('is already saved. Same person?').waitFor();
  await page.getByRole('button', { name: 'No, different person' }).click();
  await page.getByText('Anna is already a saved voice').waitFor();
  assert.deepEqual(calls('voices_rename')[0].args, { id: 2, name: 'Anna' });

  await table.getByRole('button', { name: 'Rename Ana' }).click();
  await field.fill(' Ana ');
  await field.press('Enter');
  await field.waitFor({ state: 'detached' });
  assert.equal(calls('voices_rename').length, 1, 'the same name with blanks does nothing');

  await page.getByRole('button', { name: 'Check voiceprints' }).click();
  await page.getByText('Ana and Anna · 87% alike').waitFor();

  await page.getByRole('checkbox', { name: 'Not heard in 60+ days (3)' }).check();
  await page.getByRole('button', { name: 'Forget all 3 shown' }).click();
  await page.getByText("Forget these 3 voices now? This can't be undone.").waitFor();
  await page.getByRole('button', { name: 'Forget 3' }).click();
  await page.getByText('Forgotten.', { exact: true }).waitFor();
  assert.deepEqual(calls('voices_forget')[0].args, { ids: [2, 3, 4] });
  assert.equal(await table.getByRole('button', { name: 'Merge Ana' }).count(), 0, 'one person: no Merge');

  await page.getByRole('button', { name: 'Import voices from a file…' }).click();
  const boxes = page.getByRole('checkbox', { name: /Ana · already here|Dana|Eli/ });
  await until(async () => (await boxes.count()) === 3, 'the import list');
  assert.equal(await page.getByRole('checkbox', { name: 'Ana · already here' }).isDisabled(), true);
  assert.equal(await page.getByRole('checkbox', { name: 'Dana' }).isChecked(), true);
  await page.getByRole('button', { name: 'Import 2' }).click();
  await page.getByText('Imported 2 voices.').waitFor();
  assert.deepEqual(calls('voices_import')[0].args, { path: '/home/ada/voices.json', names: ['Dana', 'Eli'] });

  const confirm = page.getByRole('textbox', { name: 'Type DELETE to confirm' });
  const del = page.getByRole('button', { name: 'Delete all voices' });
  await confirm.fill('delete');
  assert.equal(await del.isDisabled(), true);
  await confirm.fill(' DELETE ');
  await shot(page, 'settings-voices');
  await focusRing(page, ['Recognize people by voice', 'Check voiceprints', 'Import voices from a file…', 'Type DELETE to confirm']);
  await del.click();
  await page.getByText('All voices deleted.').waitFor();
  assert.deepEqual(calls('voices_delete_all')[0].args, { confirm: ' DELETE ' });
  await page.getByText('No voices yet.').waitFor();
  await clean(opened);
  await page.close();
});

test('voices: the speaker model follows its events; a failed status hides the people', async () => {
  let model = { ...MODEL, state: 'missing', error: 'Download failed: <b>404</b>' };
  reset({
    voices_status: () => ({ enabled: true, model, people: [] }),
    voices_download: () => {
      model = { ...MODEL, state: 'downloading', done: 0, total: 28 * 1024 * 1024 };
      return null;
    },
  });
  const opened = await openOn('Voices');
  const { page } = opened;
  await page.getByText('Needed to tell voices apart · 28.0 MB').waitFor();
  await page.getByText('Download failed: <b>404</b>').waitFor();
  await page.getByRole('button', { name: 'Try again' }).click();
  await until(() => calls('voices_download').length === 1, 'the download');
  await page.getByText('Downloading… 0 KB of 28.0 MB (0%)').waitFor();
  await until(() => backend.streamCount() > 0, 'the event stream');
  backend.push({ event: 'local-model', payload: { ...MODEL, state: 'downloading', done: 7 * 1024 * 1024, total: 28 * 1024 * 1024 } });
  await page.getByText('Downloading… 7.0 MB of 28.0 MB (25%)').waitFor();
  assert.equal(await page.getByRole('progressbar').getAttribute('aria-valuenow'), '25');
  backend.push({ event: 'local-model', payload: { ...MODEL } });
  await page.getByRole('progressbar').waitFor({ state: 'detached' });
  await page.getByText('Tag someone in the Live window, or name a speaker in a note, and Quevra Voice learns their voice.').waitFor();
  await page.close();

  reset({ voices_status: { status: 400, json: 'No speaker model' } });
  const second = await openOn('Voices');
  await second.page.getByText('No speaker model').waitFor();
  assert.equal(await second.page.getByRole('heading', { name: 'People' }).count(), 0);
  await second.page.close();
});
