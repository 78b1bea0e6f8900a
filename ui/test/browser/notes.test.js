// The Notes list, the older-meetings offer and the note from an added folder
// in Chromium against the fake back end: day groups and row texts, the query sent, tag chips and
// menu, answers out of order, the 500 ms retry on the page clock, events, the empty card, rename,
// delete and reveal, keyboard selection; the offer's adds; the external note's transcript, target
// line and copy question.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { answered, pauseClock, screenshot, tabThrough, texts, watchTimers, until } from '../harness/browser.js';
import { keptSettings, mainAnswers } from '../harness/fixtures.js';
import { backend, browser, calls, fakeSuite, openMain, reset } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { history_limit: 5000 },
  dictation: { hotkey: 'Ctrl+Space' },
  speech: { custom: [] },
  updates: { channel: 'stable' },
  recordings: { notes_keep_days: 30 },
  dictionary: { vocabulary: [], replacements: [] },
  notes: {
    hotkey: 'Ctrl+Alt+R',
    auto_teams: true,
    template: 'meeting-notes',
    templates: [
      { id: 'meeting-notes', name: 'Meeting notes' },
      { id: 'sales', name: 'Sales call' },
    ],
  },
  search: { dictations: true, folders: [], folders_hint_done: false },
};

const OGG = (() => {
  try {
    return [...readFileSync(path.join(process.env.QVR_UI_FIXTURE ?? '', 'take.ogg'))];
  } catch {
    return null;
  }
})();

const day = (offset, hm) => {
  const d = new Date();
  d.setUTCDate(d.getUTCDate() + offset);
  return `${d.toISOString().slice(0, 10)}T${hm}:00Z`;
};

const note = (id, over = {}) => ({
  id,
  created_at: day(0, '09:00'),
  duration_ms: 600000,
  title: `Note ${id}`,
  status: 'done',
  stage: null,
  source: 'manual',
  app: null,
  channels: 'mic',
  participants: [],
  images: 0,
  tags: [],
  topic: null,
  title_source: 'default',
  ...over,
});

const LIST = [
  note(6, {
    created_at: day(0, '10:30'),
    title: 'Pipeline sync',
    status: 'processing',
    stage: 'local 40',
    source: 'auto',
    app: 'slack',
    channels: 'both',
    participants: ['Ana Ruiz', 'Ben Ode'],
    images: 2,
    tags: ['sales', 'q3', 'extra'],
    duration_ms: 1805000,
  }),
  note(5, { created_at: day(0, '09:00'), title: 'Budget review', status: 'processing', stage: 'local', channels: 'mic+system', images: 1, duration_ms: 0 }),
  note(4, { created_at: day(-1, '16:00'), title: 'Design crit', status: 'processing', stage: 'summarizing', source: 'import' }),
  note(3, { created_at: day(-1, '11:00'), title: 'Vendor call', status: 'failed', source: 'auto', app: 'zoom', topic: 'Renewal terms', title_source: 'app' }),
  note(2, {
    created_at: '2026-11-02T09:30:00Z',
    title: `Long ${'title '.repeat(200)}`.slice(0, 1000),
    duration_ms: 0,
    app: 'meetly',
    channels: 'odd',
    tags: Array.from({ length: 300 }, (_, i) => `t${i}`),
  }),
  note(1, { created_at: 'garbage time', title: 'Odd date' }),
];

const TAGS = ['sales', 'q3', 'planning', 'finance', 'hiring', 'people', 'travel'].map((tag, i) => ({ tag, count: 9 - i }));

function answers({ settings = SETTINGS, ...over } = {}) {
  return mainAnswers({
    ...keptSettings(settings),
    registration: { dictate_error: null },
    key_status: [{ provider: 'groq', set: true }],
    model_chips: {},
    notes_list: LIST,
    notes_tags: TAGS,
    notes_rename: null,
    notes_delete: null,
    notes_reveal: null,
    search_folders: { folders: [], suggestions: [] },
    ...over,
  });
}

const lastArgs = (command) => calls(command).at(-1)?.args;

fakeSuite(answers);

// Opens the main window and goes to the Notes page.
async function openNotes() {
  const opened = await openMain();
  await opened.page.getByRole('button', { name: 'Notes', exact: true }).click();
  await opened.page.getByRole('heading', { name: 'Notes', exact: true }).waitFor();
  return opened;
}

// Sends the main window a route through the "navigate" event, once its stream is open.
async function routeTo(page, route, pageId) {
  await until(() => backend.streamCount() > 0, 'the event stream');
  backend.push({ event: 'navigate', payload: route });
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === pageId, `the page ${route}`);
}

const rowOf = (page, title) => page.locator('[data-note]').filter({ hasText: title });
const classes = async (loc) => ((await loc.getAttribute('class')) ?? '').split(/\s+/);

// ---- the list ----

test('rows in day groups with their states, meta lines, images, tags and lengths', async () => {
  reset();
  const { page, problems, violations } = await openNotes();
  await rowOf(page, 'Pipeline sync').waitFor();
  const labels = await texts(page.locator('.day'));
  assert.deepEqual(labels, ['TODAY', 'YESTERDAY', 'MONDAY, NOV 2', 'GARBAGE TI']);
  const row = (id) => page.locator(`[data-note="${id}"]`);
  assert.equal(await row(6).locator('.state').textContent(), 'Transcribing… 40%');
  assert.equal(await row(5).locator('.state').textContent(), 'Transcribing… 0%');
  assert.equal(await row(4).locator('.state').textContent(), 'Summarizing…');
  assert.equal(await row(3).locator('.state').textContent(), 'Needs a look');
  assert.equal(await row(6).locator('.meta').textContent(), 'Slack huddle · auto-recorded · Ana Ruiz & Ben Ode');
  assert.equal(await row(5).locator('.meta').textContent(), 'Mic + computer audio · manual');
  assert.equal(await row(4).locator('.meta').textContent(), 'Editable copy');
  assert.equal(await row(2).locator('.meta').textContent(), 'Call · manual');
  assert.equal(await row(3).locator('.title').textContent(), 'Vendor call · Renewal terms');
  assert.equal(await row(3).locator('.title').getAttribute('title'), 'Vendor call · Renewal terms');
  assert.equal(await row(6).locator('.images').textContent(), '2 images');
  assert.equal(await row(5).locator('.images').textContent(), '1 image');
  assert.deepEqual(await texts(row(6).locator('.chip')), ['#sales', '#q3']);
  assert.equal(await row(2).locator('.chip').count(), 2); // of its 300 tags
  assert.equal(await row(6).locator('.length').textContent(), '30:05');
  assert.equal(await row(5).locator('.length').textContent(), '');
  // The failed state is amber, the stages in the signal colour.
  const colours = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.className = 'warn';
    document.body.append(probe);
    const amber = getComputedStyle(probe).color;
    probe.remove();
    const of = (id) => getComputedStyle(document.querySelector(`[data-note="${id}"] .state`)).color;
    return { failed: of(3), amber, stage: of(6) };
  });
  assert.equal(colours.failed, colours.amber);
  assert.notEqual(colours.stage, colours.amber);
  // The 1,000-character title stays on one line inside the row.
  const box = await row(2).boundingBox();
  assert.ok(box && box.height < 80, `row height ${box?.height}`);
  assert.equal(await page.locator('.help').textContent(), 'Audio is kept 30 days (Settings › Audio recordings). Summaries, transcripts and images stay until you delete the note.');
  await screenshot(page, 'notes-list');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('search words and tag chips make the query; the source chips toggle; the tags menu adds a chip', async () => {
  reset();
  const { page, problems } = await openNotes();
  await rowOf(page, 'Pipeline sync').waitFor();
  assert.deepEqual(lastArgs('notes_list'), { query: '', source: null });
  await page.getByRole('searchbox', { name: 'Search notes' }).fill('budget');
  const toolbar = page.getByRole('toolbar', { name: 'Filter notes' });
  await toolbar.getByRole('button', { name: '#sales', exact: true }).click();
  await until(() => lastArgs('notes_list')?.query === 'budget #sales', 'the tag in the query');
  assert.deepEqual(lastArgs('notes_list'), { query: 'budget #sales', source: null });
  assert.equal(await toolbar.getByRole('button', { name: '#sales', exact: true }).getAttribute('aria-pressed'), 'true');
  assert.equal(await toolbar.getByRole('button', { name: 'All', exact: true }).getAttribute('aria-pressed'), 'false');

  await toolbar.getByRole('button', { name: 'Auto-recorded' }).click();
  await until(() => lastArgs('notes_list')?.source === 'auto', 'the source filter');
  await toolbar.getByRole('button', { name: 'Auto-recorded' }).click();
  await until(() => lastArgs('notes_list')?.source === null, 'the source filter off');
  await page.getByRole('searchbox', { name: 'Search notes' }).fill('');

  // Five tag chips, and the menu of all seven with their counts.
  assert.deepEqual(await texts(toolbar.locator('.chip')), ['All', 'Auto-recorded', 'Manual', '#sales', '#q3', '#planning', '#finance', '#hiring', 'All tags ▾']);
  // An open row menu stays open while the tags menu opens (its clicks stay its own).
  await rowOf(page, 'Budget review').getByRole('button', { name: 'More actions' }).click();
  await toolbar.getByRole('button', { name: 'All tags ▾' }).click();
  assert.equal(await page.locator('[data-note="5"] [role=menu]').count(), 1);
  const menu = page.getByRole('menu', { name: 'All tags' });
  assert.deepEqual(await texts(menu.getByRole('menuitem')), ['#sales 9', '#q3 8', '#planning 7', '#finance 6', '#hiring 5', '#people 4', '#travel 3']);
  await menu.getByRole('menuitem', { name: '#travel' }).click();
  await until(() => lastArgs('notes_list')?.query === '#travel', 'the picked tag');
  assert.equal(await menu.count(), 0);
  const extra = toolbar.getByRole('button', { name: '#travel ×' });
  assert.equal(await extra.getAttribute('aria-pressed'), 'true');
  await extra.click();
  await until(() => lastArgs('notes_list')?.query === '', 'the tag cleared');
  assert.equal(await extra.count(), 0);
  // A tag chip on a row filters without opening the note.
  await rowOf(page, 'Pipeline sync').getByRole('button', { name: '#q3' }).click();
  await until(() => lastArgs('notes_list')?.query === '#q3', 'the row tag');
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'notes');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('a late answer to an older query does not replace the newer list', async () => {
  let releaseOld;
  const oldAnswer = new Promise((r) => (releaseOld = r));
  reset({
    notes_list: (args) => {
      if (args.query === 'a') return oldAnswer.then(() => [note(1, { title: 'Answer to a' })]);
      if (args.query === 'ab') return [note(2, { title: 'Answer to ab' })];
      return LIST;
    },
  });
  const { page } = await openNotes();
  await rowOf(page, 'Pipeline sync').waitFor();
  const search = page.getByRole('searchbox', { name: 'Search notes' });
  await search.pressSequentially('a');
  await until(() => calls('notes_list').some((c) => c.args.query === 'a'), 'the first query');
  await search.pressSequentially('b');
  await rowOf(page, 'Answer to ab').waitFor();
  const late = page.waitForResponse((r) => r.url().endsWith('/ipc/notes_list') && r.request().postDataJSON().query === 'a');
  releaseOld();
  await (await late).finished();
  await page.evaluate(() => new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f))));
  assert.deepEqual(await texts(page.locator('[data-note] .title')), ['Answer to ab']);
  await page.close();
});

test('a failing fetch is tried again every 500 ms until it answers, with no message', async () => {
  let failures = 0;
  reset({
    notes_list: () => (failures-- > 0 ? { status: 400, json: 'Still starting; try again in a moment' } : LIST),
  });
  const context = await browser.isolated();
  const page = await context.newPage();
  await pauseClock(page, new Date('2026-12-16T10:00:01Z'));
  const timers = await watchTimers(page);
  await page.goto('http://ipc.localhost/index.html');
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  // The Home page reads the list once on its own; the Notes page's reads come after it.
  await until(() => calls('notes_list').length === 1, "the Home page's read");
  failures = 2;
  await page.getByRole('button', { name: 'Notes', exact: true }).click();
  const retries = async () => (await timers()).filter((ms) => ms === 500).length;
  for (let round = 1; round <= 2; round++) {
    await until(async () => (await retries()) === round, `retry timer ${round}`);
    assert.equal(calls('notes_list').length, 1 + round);
    await page.clock.runFor(499);
    assert.equal(calls('notes_list').length, 1 + round);
    await page.clock.runFor(1);
    await until(() => calls('notes_list').length === 2 + round, `fetch ${round + 1}`);
  }
  await rowOf(page, 'Pipeline sync').waitFor();
  assert.equal(await retries(), 2);
  assert.equal(await page.getByText('Still starting').count(), 0);
  await context.close();
});

test('"note-changed" and "note-deleted" fetch the list again', async () => {
  reset();
  const { page } = await openNotes();
  await rowOf(page, 'Pipeline sync').waitFor();
  // This page's event stream is open once a pushed route reaches it.
  await until(() => {
    backend.push({ event: 'navigate', payload: 'tag:planning' });
    return calls('notes_list').some((c) => c.args.query === '#planning');
  }, 'the event stream');
  await until(() => lastArgs('notes_tags') !== undefined && calls('notes_tags').length === calls('notes_list').length - 1, 'the tags read');
  for (const event of ['note-changed', 'note-deleted']) {
    const before_ = calls('notes_list').length;
    const tagsBefore = calls('notes_tags').length;
    backend.push({ event, payload: 6 });
    await until(
      () => calls('notes_list').length === before_ + 1 && calls('notes_tags').length === tagsBefore + 1,
      `${event}: ${calls('notes_list').length - before_} lists, ${calls('notes_tags').length - tagsBefore} tag reads`,
    );
  }
  await page.close();
});

test('the empty card: first use by settings, "Nothing matches." under a filter, "forever"', async () => {
  for (const [notes, keep, want] of [
    [{ hotkey: 'Ctrl+Alt+R', auto_teams: true, auto_zoom: true }, 0, 'No notes yet. Press Record or Ctrl+Alt+R, or join a Teams or Zoom call and it records by itself.'],
    [{ hotkey: null }, 14, 'No notes yet. Press Record.'],
  ]) {
    reset({ settings: { ...SETTINGS, notes, recordings: { notes_keep_days: keep } }, notes_list: [], notes_tags: [] });
    const { page, problems } = await openNotes();
    const card = page.locator('.empty');
    await card.waitFor();
    assert.equal((await card.textContent()).trim(), want);
    assert.equal(await card.locator('b').textContent(), 'Record');
    assert.match(await page.locator('.help').textContent(), keep === 0 ? /^Audio is kept forever \(/ : /^Audio is kept 14 days \(/);
    if (keep === 0) {
      await screenshot(page, 'notes-empty');
      await page.getByRole('searchbox', { name: 'Search notes' }).fill('zzz');
      await until(() => lastArgs('notes_list')?.query === 'zzz', 'the search');
      await page.getByText('Nothing matches.').waitFor();
    }
    assert.deepEqual(problems.errors, []);
    await page.close();
  }
});

test('rename by F2 and by the menu, blank rename, two-step delete, show in folder', async () => {
  reset();
  const { page, problems } = await openNotes();
  await rowOf(page, 'Pipeline sync').waitFor();
  // Arrow Up with nothing selected takes the first note; F2 renames it.
  await page.locator('h1').click();
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-note')), '6');
  await page.keyboard.press('F2');
  const input = page.getByRole('textbox', { name: 'Note title' });
  await input.waitFor();
  assert.equal(await input.inputValue(), 'Pipeline sync');
  assert.deepEqual(await input.evaluate((el) => [el.selectionStart, el.selectionEnd]), [0, 'Pipeline sync'.length]);
  const fetched = calls('notes_list').length;
  await input.fill('  Pipeline sync, EMEA  ');
  await input.press('Enter');
  await until(() => calls('notes_rename').length === 1, 'the rename');
  assert.deepEqual(lastArgs('notes_rename'), { id: 6, title: 'Pipeline sync, EMEA' });
  await until(() => calls('notes_list').length === fetched + 1, 'the list again');
  // A blank title sends nothing and keeps the old one; so does Escape.
  await rowOf(page, 'Budget review').getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'Rename F2' }).click();
  await input.fill('   ');
  await input.press('Enter');
  await rowOf(page, 'Budget review').locator('.title').waitFor();
  await page.keyboard.press('F2');
  await input.fill('Other');
  await input.press('Escape');
  assert.equal(calls('notes_rename').length, 1);
  assert.equal(await rowOf(page, 'Budget review').count(), 1);

  // Show in folder; then delete in two steps; a click elsewhere closes the menu.
  const more = rowOf(page, 'Design crit').getByRole('button', { name: 'More actions' });
  await more.click();
  await page.getByRole('menuitem', { name: 'Show in folder' }).click();
  await until(() => calls('notes_reveal').length === 1, 'the reveal');
  assert.deepEqual(lastArgs('notes_reveal'), { id: 4 });
  await more.click();
  await page.getByRole('menuitem', { name: 'Delete…' }).click();
  assert.equal(calls('notes_delete').length, 0);
  await page.locator('h1').click();
  assert.equal(await page.getByRole('menu').count(), 0);
  await more.click();
  await page.getByRole('menuitem', { name: 'Delete…' }).click();
  const deleted = answered(page, 'notes_delete');
  await page.getByRole('menuitem', { name: 'Delete audio, files and note' }).click();
  await until(() => calls('notes_delete').length === 1, 'the delete');
  assert.deepEqual(lastArgs('notes_delete'), { id: 4 });
  await deleted;
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'notes');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('a refused rename, delete or show in folder says why on the notice line; the row stays', async () => {
  const cases = [
    ['rename', 'notes_rename', 'Renaming the note failed: That title is in use'],
    ['delete', 'notes_delete', 'Deleting the note failed: The note is still being summarised'],
    ['reveal', 'notes_reveal', "Showing the note folder failed: The note's folder is gone"],
  ];
  for (const [action, command, text] of cases) {
    reset({ [command]: { status: 400, json: text.slice(text.indexOf(': ') + 2) } });
    const { page, problems } = await openNotes();
    const row = rowOf(page, 'Design crit');
    await row.waitFor();
    await row.getByRole('button', { name: 'More actions' }).click();
    const refused = answered(page, command);
    if (action === 'rename') {
      await page.getByRole('menuitem', { name: 'Rename F2' }).click();
      await page.getByRole('textbox', { name: 'Note title' }).fill('Design review');
      await page.getByRole('textbox', { name: 'Note title' }).press('Enter');
    } else if (action === 'delete') {
      await page.getByRole('menuitem', { name: 'Delete…' }).click();
      await page.getByRole('menuitem', { name: 'Delete audio, files and note' }).click();
    } else {
      await page.getByRole('menuitem', { name: 'Show in folder' }).click();
    }
    await refused;
    await page.getByTestId('notices').getByText(text, { exact: true }).waitFor();
    assert.equal(await row.locator('.title').textContent(), 'Design crit', `${action}: the row keeps its title`);
    assert.equal(await page.locator('[data-note]').count(), LIST.length, `${action}: every row stays`);
    assert.deepEqual(problems.errors, []);
    await page.close();
  }
});

test('keyboard: arrows stop at the ends, Enter opens, every control shows the focus outline', async () => {
  reset();
  const { page } = await openNotes();
  await rowOf(page, 'Pipeline sync').waitFor();
  const { reached, outlines } = await tabThrough(page, ['Search notes', 'Record', 'All', 'Manual', '#sales', 'All tags ▾', 'More actions']);
  assert.deepEqual(reached, ['#sales', 'All', 'All tags ▾', 'Manual', 'More actions', 'Record', 'Search notes']);
  for (const [name, outline] of Object.entries(outlines)) assert.equal(outline, 'solid 2px', name);
  const rowOutline = await page.locator('[data-note="6"]').evaluate((el) => {
    el.focus();
    return getComputedStyle(el).outlineStyle;
  });
  assert.equal(rowOutline, 'solid');
  for (let i = 0; i < 8; i++) await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-note')), '1');
  await page.keyboard.press('ArrowUp');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('data-note')), '2');
  // A menu opened by keyboard, closed by a click elsewhere.
  await page.locator('[data-note="2"]').getByRole('button', { name: 'More actions' }).press('Enter');
  await page.getByRole('menuitem', { name: 'Show in folder' }).waitFor();
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'notes');
  await page.locator('[data-note="2"]').focus();
  await page.keyboard.press('Enter');
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'note', 'the note page');
  await page.close();
});

// ---- the offer ----

test('the offer: three suggestions, add them all, or not now; the link picks then adds', async () => {
  const suggestions = [
    { name: 'A', path: '/home/u/A' },
    { name: 'B', path: '/home/u/B' },
    { name: 'C', path: '/home/u/C' },
  ];
  const added = { ...SETTINGS, search: { ...SETTINGS.search, folders: ['/home/u/A', '/home/u/B', '/home/u/C'] } };
  reset({
    search_folders: { folders: [], suggestions },
    search_folders_add: added,
    search_folders_hint_done: { ...SETTINGS, search: { ...SETTINGS.search, folders_hint_done: true } },
  });
  let { page, problems } = await openNotes();
  const offer = page.getByRole('region', { name: 'Bring in your older meetings' });
  await offer.waitFor();
  assert.equal(
    await offer
      .locator('p')
      .first()
      .innerHTML()
      .then((h) =>
        h
          .replace(/<!---->/g, '')
          .replace(/\s+/g, ' ')
          .trim(),
      ),
    'We found notes in <b>A</b>, <b>B</b> and <b>C</b>. Add them so Search and Ask can find them too.',
  );
  await screenshot(page, 'notes-offer');
  await offer.getByRole('button', { name: 'Add folders' }).click();
  await until(() => calls('search_folders_add').length === 1, 'the add');
  assert.deepEqual(lastArgs('search_folders_add'), { paths: ['/home/u/A', '/home/u/B', '/home/u/C'] });
  await until(async () => (await offer.count()) === 0, 'the offer gone');
  // The shell holds the answered settings: with folders added, not even the link shows.
  assert.equal(await page.getByRole('button', { name: 'Add a folder of past notes' }).count(), 0);
  assert.deepEqual(problems.errors, []);
  await page.close();

  reset({
    search_folders: { folders: [], suggestions: suggestions.slice(0, 1) },
    search_folders_hint_done: { ...SETTINGS, search: { ...SETTINGS.search, folders_hint_done: true } },
  });
  ({ page } = await openNotes());
  await page.getByRole('button', { name: 'Add folder', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Not now' }).click();
  await until(() => calls('search_folders_hint_done').length === 1, 'not now');
  await until(async () => (await page.getByRole('region', { name: 'Bring in your older meetings' }).count()) === 0, 'the offer gone');
  await page.close();

  // No suggestions: the link, the pick, then the add with the back end's refusal in amber.
  reset({ search_folders: { folders: [], suggestions: [] }, search_folders_pick: '/home/u/Old', search_folders_add: { status: 400, json: 'That folder is already added.' } });
  ({ page } = await openNotes());
  await page.getByRole('button', { name: 'Add a folder of past notes' }).click();
  await until(() => calls('search_folders_add').length === 1, 'the add');
  assert.deepEqual(lastArgs('search_folders_add'), { paths: ['/home/u/Old'] });
  const refusal = page.getByRole('alert').filter({ hasText: 'That folder is already added.' });
  await refusal.waitFor();
  assert.ok((await classes(refusal)).includes('warn'));
  // A cancelled pick adds nothing.
  backend.answers.search_folders_pick = null;
  await page.getByRole('button', { name: 'Add a folder of past notes' }).click();
  await until(() => calls('search_folders_pick').length === 2, 'the second pick');
  assert.equal(calls('search_folders_add').length, 1);
  await page.close();

  // Once the offer was answered, nothing is drawn and the folders are not even asked.
  reset({ settings: { ...SETTINGS, search: { ...SETTINGS.search, folders_hint_done: true } }, search_folders: { folders: [], suggestions } });
  ({ page } = await openNotes());
  await rowOf(page, 'Pipeline sync').waitFor();
  assert.equal(calls('search_folders').length, 0);
  assert.equal(await page.getByRole('button', { name: 'Add a folder of past notes' }).count(), 0);
  await page.close();
});

// ---- the note from an added folder ----

const TRANSCRIPT = [
  '# Transcript',
  '',
  'Opening words before any time.',
  '[00:05] Ana Ruiz: Hello all',
  '**Ben** [00:20]: Numbers first',
  'Remember to ask our manager: call back',
  '[00:40] Cleo: Agreed',
  '---',
  'Dov Ek: No time on this one',
].join('\r\n');

function extNote(over = {}) {
  return {
    note: {
      title: 'Quarterly planning',
      created_at: '2026-03-04T09:05:00Z',
      badge: 'Otterly',
      people: ['Ana Ruiz', 'Ben', 'Cleo', 'Dov Ek', 'Eli', 'Fay'],
      has_audio: true,
    },
    summary: '## Decisions\n- Ship it',
    transcript: TRANSCRIPT,
    notes: '- typed by hand',
    copy_id: null,
    ...over,
  };
}

test('the external note: transcript lines, the target line, people, audio and tabs', async () => {
  reset({ ext_note_get: extNote(), ext_note_audio: { bytes: OGG ?? [1, 2, 3] } });
  const { page, problems, violations } = await openNotes();
  await routeTo(page, 'ext:11@20500', 'ext');
  assert.deepEqual(lastArgs('ext_note_get'), { id: 11 });
  await page.getByRole('heading', { name: 'Quarterly planning' }).waitFor();
  assert.equal(await page.getByRole('tab', { name: 'Transcript' }).getAttribute('aria-selected'), 'true');
  const lines = page.locator('.lines .line');
  assert.deepEqual(await texts(lines), [
    'Opening words before any time.',
    '00:05 Ana Ruiz Hello all',
    '00:20 Ben Numbers first Remember to ask our manager: call back',
    '00:40 Cleo Agreed',
    'Dov Ek No time on this one',
  ]);
  const target = page.locator('#ext-target');
  assert.equal(await target.count(), 1);
  assert.match(await target.textContent(), /Numbers first/);
  const people = page.locator('.chip').filter({ hasText: 'more' });
  assert.equal(await people.textContent(), 'Ana Ruiz, Ben, Cleo & 3 more');
  assert.equal(await people.getAttribute('title'), 'Ana Ruiz, Ben, Cleo, Dov Ek, Eli, Fay');
  assert.equal(await page.locator('.chip.badge').getAttribute('title'), 'From a folder you added in Settings › Notes › Search. Read only.');
  await page.locator('audio').waitFor({ state: 'attached' });
  assert.equal(await page.locator('audio').getAttribute('preload'), 'metadata');
  await until(async () => (await lines.nth(1).getByRole('button', { name: '00:05' }).isEnabled()) === true, 'the time buttons');
  assert.equal(await lines.nth(1).getByRole('button', { name: '00:05' }).getAttribute('title'), 'Play from here');
  // The target line sits near the middle of the view.
  const mid = await target.evaluate((el) => {
    const r = el.getBoundingClientRect();
    return Math.abs(r.top + r.height / 2 - window.innerHeight / 2) < window.innerHeight / 2;
  });
  assert.ok(mid);
  await screenshot(page, 'ext-note-transcript');
  await page.getByRole('tab', { name: 'Summary' }).click();
  assert.equal(await page.locator('.md h3, .md h2').first().textContent(), 'Decisions');
  await page.getByRole('tab', { name: 'Notes' }).click();
  assert.match(await page.locator('.md').textContent(), /typed by hand/);
  await screenshot(page, 'ext-note-notes');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, [], JSON.stringify(backend.requests.filter((r) => !(r.command in backend.answers)).map((r) => r.command)));
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the external note: opened before the first time, no audio, no summary', async () => {
  reset({ ext_note_get: extNote({ summary: '', notes: '', note: { ...extNote().note, has_audio: false, people: [] } }) });
  const { page } = await openNotes();
  await routeTo(page, 'ext:12@1000', 'ext');
  await page.getByRole('heading', { name: 'Quarterly planning' }).waitFor();
  assert.equal(await page.getByRole('tab', { name: 'Transcript' }).getAttribute('aria-selected'), 'true');
  assert.equal(await page.locator('#ext-target').count(), 0);
  assert.equal(await page.locator('audio').count(), 0);
  assert.equal(calls('ext_note_audio').length, 0);
  assert.equal(await page.getByRole('button', { name: '00:05' }).isDisabled(), true);
  assert.equal(await page.getByRole('tab', { name: 'Notes' }).count(), 0);
  assert.equal(await page.locator('.chip').filter({ hasText: 'more' }).count(), 0);
  await page.getByRole('tab', { name: 'Summary' }).click();
  await page.getByText('This note has no summary.').waitFor();
  await page.close();
});

test('regenerating without a copy asks first, copies, re-summarises the copy and opens it', async () => {
  reset({ ext_note_get: extNote({ note: { ...extNote().note, has_audio: false } }), ext_note_copy: 77, notes_regen_summary: null, notes_get: { status: 400, json: 'x' } });
  const { page, problems } = await openNotes();
  await routeTo(page, 'ext:13', 'ext');
  await page.getByRole('button', { name: 'Regenerate summary' }).click();
  const ask = page.getByRole('alertdialog', { name: 'Make an editable copy' });
  assert.equal((await ask.locator('p').textContent()).trim(), 'Make an editable copy to regenerate the summary? The original stays untouched.');
  await screenshot(page, 'ext-note-question');
  // Cancel closes it without a copy; a speaker click asks with its own words.
  await ask.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await ask.count(), 0);
  await page.getByRole('tab', { name: 'Transcript' }).click();
  await page.getByRole('button', { name: 'Ben', exact: true }).click();
  assert.match(await ask.locator('p').textContent(), /to rename a speaker\?/);
  await ask.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(calls('ext_note_copy').length, 0);
  await page.getByRole('button', { name: 'Regenerate summary' }).click();
  await ask.getByRole('button', { name: 'Make copy' }).click();
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'note', 'the copy opened');
  assert.deepEqual(lastArgs('ext_note_copy'), { id: 13 });
  assert.deepEqual(lastArgs('notes_regen_summary'), { id: 77, template: 'meeting-notes', llm: null, model: '' });
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('a copy that answers after the user has left the page opens nothing', async () => {
  const copy = held(77);
  reset({ ext_note_get: extNote({ note: { ...extNote().note, has_audio: false } }), ext_note_copy: copy.answer, notes_get: { status: 400, json: 'x' } });
  const { page, problems } = await openNotes();
  await routeTo(page, 'ext:13', 'ext');
  await page.getByRole('button', { name: 'Make editable copy' }).click();
  await until(() => calls('ext_note_copy').length === 1, 'the copy asked');
  await routeTo(page, 'notes', 'notes');
  const copied = answered(page, 'ext_note_copy');
  copy.release();
  await copied;
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'notes', 'the page the user went to stays');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('with a copy already made nothing asks; a note gone from the folders shows only the top row', async () => {
  reset({ ext_note_get: extNote({ copy_id: 41, note: { ...extNote().note, has_audio: false } }), notes_regen_summary: null, notes_get: { status: 400, json: 'x' } });
  let { page } = await openNotes();
  await routeTo(page, 'ext:14', 'ext');
  await page.getByText('An editable copy exists.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Make editable copy' }).count(), 0);
  await page.getByRole('button', { name: 'Regenerate summary' }).click();
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'note', 'the copy opened');
  assert.equal(calls('ext_note_copy').length, 0);
  assert.deepEqual(lastArgs('notes_regen_summary'), { id: 41, template: 'meeting-notes', llm: null, model: '' });
  await page.close();

  reset({ ext_note_get: { status: 400, json: 'This note is no longer in the added folders' } });
  ({ page } = await openNotes());
  await routeTo(page, 'ext:15', 'ext');
  const sentence = page.getByRole('alert').filter({ hasText: 'This note is no longer in the added folders' });
  await sentence.waitFor();
  assert.ok((await classes(sentence)).includes('warn'));
  assert.equal(await page.getByRole('button', { name: '← Notes' }).count(), 1);
  assert.equal(await page.getByRole('heading').count(), 0);
  assert.equal(await page.getByRole('tab').count(), 0);
  assert.equal(await page.getByRole('button', { name: 'Open in folder' }).count(), 0);
  await page.getByRole('button', { name: '← Notes' }).click();
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'notes', 'back to the list');
  await page.close();

  // A failed copy shows its sentence and opens nothing.
  reset({ ext_note_get: extNote({ note: { ...extNote().note, has_audio: false } }), ext_note_copy: { status: 400, json: 'The notes folder is full' } });
  ({ page } = await openNotes());
  await routeTo(page, 'ext:16', 'ext');
  await page.getByRole('button', { name: 'Make editable copy' }).click();
  await page.getByRole('alert').filter({ hasText: 'The notes folder is full' }).waitFor();
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'ext');
  assert.equal(await page.getByRole('button', { name: 'Make editable copy' }).isEnabled(), true);
  await page.close();
});
