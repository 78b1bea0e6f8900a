// The Notes list, the older-meetings offer and the folder-copy box against the real program,
// headless, on copies of the fixture tool's data folder (QVR_UI_FIXTURE: three notes with seven
// tags among them): what the page sends and what lands in notes.db and the notes folder. A row
// whose command still answers "Not available yet" is skipped with that sentence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { drawn, openPage, screenshot, texts, until, callCommand } from '../harness/browser.js';
import { atEnd, fixture, noFixture, startWithBrowser, tempDir } from '../harness/app-suite.js';
import { fakeDesktop } from '../harness/desktop.js';

const skip = noFixture;

const start = (env = {}, folder = fixture) => startWithBrowser(folder, { env });

// The sentence to skip a row with while one of its commands has no body yet, or null.
async function unbuilt(page, commands) {
  for (const [command, args] of commands) {
    const answer = await callCommand(page, command, args);
    if (typeof answer?.refused === 'string' && answer.refused.startsWith('Not available yet')) return answer.refused;
  }
  return null;
}

// Reads notes.db with Python's SQLite module: [[id, title, folder], ...] by id.
function noteRows(dataDir) {
  const script = 'import json,sqlite3,sys; c=sqlite3.connect(sys.argv[1]); print(json.dumps(c.execute("SELECT id, title, folder FROM notes ORDER BY id").fetchall()))';
  return JSON.parse(execFileSync('python3', ['-c', script, path.join(dataDir, 'notes.db')], { encoding: 'utf8' }));
}

// The main window on the Notes page, its clock fixed at `now` (timers keep running), recording
// every "notes_list" request's arguments.
async function openNotes(r, now) {
  const context = await r.browser.isolated();
  const page = await context.newPage();
  page.on('close', () => context.close());
  if (now) await page.clock.setFixedTime(now);
  const lists = [];
  page.on('request', (q) => {
    if (q.url().endsWith('/ipc/notes_list')) lists.push(q.postDataJSON());
  });
  const problems = { errors: [] };
  page.on('pageerror', (e) => problems.errors.push(String(e)));
  await page.goto('http://ipc.localhost/index.html');
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.getByRole('button', { name: 'Notes', exact: true }).click();
  await page.locator('[data-note]').first().waitFor();
  return { page, lists, problems };
}

const titles = (page) => texts(page.locator('[data-note] .title'));

test('the fixture notes by day, the tags from the program, and the query of a search with a tag', { skip }, async () => {
  const r = await start();
  // The last note's day, then the day after it.
  let { page, lists, problems } = await openNotes(r, new Date('2026-12-16T15:00:00Z'));
  assert.deepEqual(await texts(page.locator('.day')), ['TODAY', 'MONDAY, DEC 14', 'THURSDAY, DEC 10', 'TUESDAY, DEC 8']);
  assert.deepEqual(await titles(page), ['Budget check-in', 'Hiring sync', 'Roadmap review', 'Launch planning']);
  assert.equal(await page.locator('[data-note]').first().locator('.length').textContent(), '15:00');
  await page.close();
  ({ page, lists, problems } = await openNotes(r, new Date('2026-12-17T09:00:00Z')));
  assert.deepEqual(await texts(page.locator('.day')), ['YESTERDAY', 'MONDAY, DEC 14', 'THURSDAY, DEC 10', 'TUESDAY, DEC 8']);

  // The tags menu lists what notes_tags counts: "planning" on all three, the rest by name.
  const toolbar = page.getByRole('toolbar', { name: 'Filter notes' });
  // The tags are asked once the list is in, so their chips may come after the rows.
  await drawn(() => texts(toolbar.locator('.chip')), ['All', 'Auto-recorded', 'Manual', '#planning', '#finance', '#hiring', '#people', '#product', 'All tags ▾']);
  await toolbar.getByRole('button', { name: 'All tags ▾' }).click();
  const menu = page.getByRole('menu', { name: 'All tags' });
  assert.deepEqual(await texts(menu.getByRole('menuitem')), ['#planning 3', '#finance 1', '#hiring 1', '#people 1', '#product 1', '#sales 1', '#travel 1']);
  await menu.getByRole('menuitem', { name: '#sales' }).click();
  await toolbar.getByRole('button', { name: '#sales ×' }).waitFor();
  await page.getByRole('searchbox', { name: 'Search notes' }).fill('budget');
  await until(() => lists.at(-1)?.query === 'budget #sales', 'the query');
  assert.deepEqual(lists.at(-1), { query: 'budget #sales', source: null });
  await until(async () => JSON.stringify(await titles(page)) === '["Budget check-in"]', 'the filtered list');
  await page.getByRole('searchbox', { name: 'Search notes' }).fill('nothing like this');
  await page.getByText('Nothing matches.').waitFor();
  await toolbar.getByRole('button', { name: '#sales ×' }).click();
  await page.getByRole('searchbox', { name: 'Search notes' }).fill('');
  await until(async () => (await titles(page)).length === 4, 'the whole list');
  await toolbar.getByRole('button', { name: 'Auto-recorded' }).click();
  await page.getByText('Nothing matches.').waitFor();
  assert.deepEqual(lists.at(-1), { query: '', source: 'auto' });
  await screenshot(page, 'notes-app-filtered');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('rename with F2, a blank rename, keyboard moves, show in folder and a two-step delete', { skip }, async () => {
  const desktop = fakeDesktop();
  atEnd(desktop.remove);
  const r = await start(desktop.env);
  const { page, problems } = await openNotes(r, new Date('2026-12-16T15:00:00Z'));
  const dataDir = r.app.dataDir;
  const before = noteRows(dataDir);
  assert.equal(before.length, 4);
  const renames = [];
  page.on('request', (q) => {
    if (q.url().endsWith('/ipc/notes_rename')) renames.push(q.postDataJSON());
  });

  // Arrow Up with nothing selected takes the first (newest) note.
  await page.locator('h1').first().click();
  await page.keyboard.press('ArrowUp');
  const budgetId = Number(await page.evaluate(() => document.activeElement?.getAttribute('data-note')));
  assert.equal(before.find((n) => n[0] === budgetId)?.[1], 'Budget check-in');
  await page.keyboard.press('F2');
  const input = page.getByRole('textbox', { name: 'Note title' });
  await input.fill('Budget check-in, Q1');
  await input.press('Enter');
  await until(async () => (await titles(page)).includes('Budget check-in, Q1'), 'the renamed row');
  await until(() => noteRows(dataDir).find((n) => n[0] === budgetId)?.[1] === 'Budget check-in, Q1', 'the renamed row in notes.db');
  // A blank title sends nothing.
  await page.locator(`[data-note="${budgetId}"]`).focus();
  await page.keyboard.press('F2');
  await input.fill('  ');
  await input.press('Enter');
  assert.equal(renames.length, 1);
  assert.equal(noteRows(dataDir).find((n) => n[0] === budgetId)?.[1], 'Budget check-in, Q1');

  // Arrow Down stops on the last note.
  for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowDown');
  const lastId = Number(await page.evaluate(() => document.activeElement?.getAttribute('data-note')));
  assert.equal(before.find((n) => n[0] === lastId)?.[1], 'Launch planning');

  // Show in folder opens the note's own folder.
  const oldest = page.locator(`[data-note="${lastId}"]`);
  const folder = before.find((n) => n[0] === lastId)[2];
  await oldest.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'Show in folder' }).click();
  const opened = await desktop.args();
  assert.ok(opened && opened.length === 1 && path.resolve(opened[0]).startsWith(path.resolve(folder)), JSON.stringify(opened));

  // Delete in two steps: the row, the notes.db row and the folder go.
  assert.ok(existsSync(folder));
  await oldest.getByRole('button', { name: 'More actions' }).click();
  await page.getByRole('menuitem', { name: 'Delete…' }).click();
  await page.getByRole('menuitem', { name: 'Delete audio, files and note' }).click();
  await until(async () => (await titles(page)).length === 3, 'the row gone');
  assert.deepEqual(
    noteRows(dataDir).map((n) => n[0]),
    before.map((n) => n[0]).filter((id) => id !== lastId),
  );
  await until(() => !existsSync(folder), 'the folder gone');

  // Enter opens the selected note.
  await page.locator(`[data-note="${budgetId}"]`).focus();
  await page.keyboard.press('Enter');
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'note', 'the note page');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

// A folder of another note taker's notes: three meetings, each with its summary and transcript,
// the first with its recording.
function otherNotes() {
  const root = tempDir('qvr-other-');
  const meetings = [
    ['2026-03-02 Kickoff', '## Summary\nWe set the goals.', '[00:05] Ana Ruiz: Welcome\n[00:20] Ben: Thanks'],
    ['2026-03-09 Review', '## Summary\nThe plan holds.', '**Ana** [00:10]: Looks good'],
    ['2026-03-16 Retro', '## Summary\nShip smaller.', 'Cleo Park: Fewer meetings'],
  ];
  meetings.forEach(([name, summary, transcript], i) => {
    const d = path.join(root, 'Otterly', name);
    mkdirSync(d, { recursive: true });
    writeFileSync(path.join(d, 'summary.md'), `# ${name.slice(11)}\n\n${summary}\n`);
    writeFileSync(path.join(d, 'transcript.md'), `${transcript}\n`);
    if (i === 0) cpSync(path.join(fixture, 'take.ogg'), path.join(d, 'audio.ogg'));
  });
  return path.join(root, 'Otterly');
}

test('the offer: the link picks a folder through the dialog and adds it', { skip }, async (t) => {
  const folder = otherNotes();
  const dialogs = path.join(tempDir('qvr-dialogs-'), 'answers.json');
  writeFileSync(dialogs, JSON.stringify([folder]));
  const r = await start({ MONDREL_FAKE_DIALOGS: dialogs });
  const opened = await openPage(r.browser.context, '/index.html');
  const { page } = opened;
  const missing = await unbuilt(page, [['search_folders', {}]]);
  if (missing) return t.skip(missing);
  await page.getByRole('button', { name: 'Notes', exact: true }).click();
  await page.getByRole('button', { name: 'Add a folder of past notes' }).click();
  await until(() => {
    const s = JSON.parse(readFileSync(path.join(r.app.dataDir, 'settings.json'), 'utf8'));
    return (s.search?.folders ?? []).some((f) => (typeof f === 'string' ? f : f?.path) === folder);
  }, 'the folder in settings.json');
  await until(async () => (await page.getByRole('button', { name: 'Add a folder of past notes' }).count()) === 0, 'the link gone');
  await page.close();
});

test('the copy box copies the added folder into three notes', { skip }, async (t) => {
  const folder = otherNotes();
  const r = await start();
  const opened = await openPage(r.browser.context, '/index.html');
  const { page } = opened;
  const missing = await unbuilt(page, [
    ['search_folders_add', { paths: [folder] }],
    ['search_folder_copy', { root: '/nonexistent', limit: 0 }],
  ]);
  if (missing) return t.skip(missing);
  // The box stands under each added folder on the Search settings page.
  await page.evaluate(() =>
    fetch('http://ipc.localhost/emit', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ event: 'navigate', target: null, payload: 'notes-search' }),
    }),
  );
  await until(async () => (await page.locator('.page').getAttribute('data-page')) === 'notes-search', 'the Search settings page');
  const link = page.getByRole('button', { name: 'Make editable copies of all notes in this folder…' });
  if ((await page.locator('[data-placeholder]').count()) > 0 && (await link.count()) === 0) return t.skip('the Search settings page is not built yet');
  await link.click();
  await page.getByRole('button', { name: 'Make copies' }).click();
  await page.getByText("Made 3 editable copies. They're in Notes with their original dates.").waitFor({ timeout: 30000 });
  assert.equal(noteRows(r.app.dataDir).length, 6);
  await page.close();
});
