// The meeting-notes settings pages and the Voices page against the real program, headless, on
// copies of the fixture data folder: what the rows store is read back from settings.json, tags
// are renamed and deleted on the fixture's notes, the apps holding the microphone come from a
// private PulseAudio server, and voices come from voiceprints files picked through
// MONDREL_FAKE_DIALOGS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { screenshot, until, callCommand } from '../harness/browser.js';
import { atEnd, fixtureWith as copyWith, noFixture, onDisk, openAppSettings, startWithBrowser, tempDir } from '../harness/app-suite.js';
import { startPulse } from '../harness/pulse.js';

const skip = noFixture;

// A copy of the fixture whose settings.json is changed by `edit`.
const fixtureWith = (edit) => copyWith(edit, 'qvr-notes-set-');

// A file of scripted dialog answers, for MONDREL_FAKE_DIALOGS.
function dialogs(answers) {
  const file = path.join(tempDir('qvr-dialogs-'), 'dialogs.json');
  writeFileSync(file, JSON.stringify(answers));
  return file;
}

const start = (t, folder, env = {}) => startWithBrowser(folder, { t, env });

async function openSettings(browser, label) {
  const opened = await openAppSettings(browser, null, { width: 1280 });
  await goTo(opened.page, label);
  return opened;
}

const goTo = (page, label) => page.locator('nav[aria-label=Settings]').getByRole('button', { name: label, exact: true }).click();

// How many notes carry each tag, read from notes.db with Python's SQLite module.
function tagCounts(app) {
  const script =
    'import json,sqlite3,sys; c=sqlite3.connect(sys.argv[1]); print(json.dumps(dict(c.execute("SELECT t.name, count(*) FROM note_tags nt JOIN tags t ON t.id = nt.tag_id GROUP BY t.name").fetchall())))';
  return JSON.parse(execFileSync('python3', ['-c', script, path.join(app.dataDir, 'notes.db')], { encoding: 'utf8' }));
}

// Every Markdown file of the notes folder, read together.
function notesText(folder) {
  let all = '';
  const walk = (d) => {
    for (const e of readdirSync(d, { withFileTypes: true })) {
      const p = path.join(d, e.name);
      if (e.isDirectory()) walk(p);
      else if (e.name.endsWith('.md')) all += readFileSync(p, 'utf8');
    }
  };
  walk(folder);
  return all;
}

test('real program: the settings rows land in settings.json; #planning is renamed, then a tag deleted', { skip }, async (t) => {
  const folder = fixtureWith((s) => {
    s.notes.mic_device = 'alsa_input.gone';
    s.notes.auto_zoom = false;
  });
  const { app, browser } = await start(t, folder);
  const opened = await openSettings(browser, 'Recording');
  const { page, problems } = opened;

  await page.getByRole('checkbox', { name: 'Zoom' }).click();
  await until(() => onDisk(app).notes.auto_zoom === true, 'notes.auto_zoom');
  await page.getByRole('combobox', { name: 'Microphone for notes' }).selectOption({ label: 'Same as Transcribe' });
  await until(() => onDisk(app).notes.mic_device === null, 'notes.mic_device null');
  await page.getByRole('combobox', { name: 'Meeting ended countdown' }).selectOption({ label: 'Off' });
  await until(() => onDisk(app).notes.ended_countdown_secs === 0, 'the countdown off');

  await goTo(page, 'Storage');
  await page.getByRole('combobox', { name: 'Keep notes audio' }).selectOption({ label: 'Forever' });
  await until(() => onDisk(app).recordings.notes_keep_days === 0, 'notes audio kept forever');
  const notesFolder = onDisk(app).notes.folder;
  await page.locator(`[title="${notesFolder}"]`).waitFor();

  await goTo(page, 'Search');
  await page.getByRole('combobox', { name: 'Default answer' }).selectOption({ label: 'Deep' });
  await until(() => onDisk(app).search.default_answer === 'deep', 'search.default_answer');

  await goTo(page, 'Transcript & summary');
  await page.getByText('#planning').waitFor();
  await page.getByText('3 notes').waitFor();
  assert.equal(tagCounts(app).planning, 3, 'the fixture tags every note #planning');
  await page.getByRole('button', { name: 'Rename or merge #planning' }).click();
  const input = page.getByRole('textbox', { name: 'New name for #planning' });
  await input.fill('#Hiring');
  await page.getByRole('button', { name: 'Merge', exact: true }).waitFor();
  await input.fill('customers');
  await page.getByRole('button', { name: 'Rename', exact: true }).waitFor();
  await input.press('Enter');
  await page.getByText('#planning → #customers on 3 notes').waitFor();
  await page.getByText('#customers', { exact: true }).waitFor();
  const counts = tagCounts(app);
  assert.equal(counts.customers, 3);
  assert.equal(counts.planning, undefined, 'notes.db holds #planning no more');
  const md = notesText(notesFolder);
  // The tag as the notes' front matter lists it (a note's title may hold the word).
  assert.equal(/"planning"/.test(md), false, 'no note file names #planning any more');
  assert.ok((md.match(/\bcustomers\b/g) ?? []).length >= 3);

  await page.getByRole('button', { name: 'Delete #travel' }).click();
  await page.getByRole('button', { name: 'Delete', exact: true }).click();
  await page.getByText('#travel removed from 1 note').waitFor();
  assert.equal(tagCounts(app).travel, undefined);
  await page.getByRole('button', { name: 'Delete #travel' }).waitFor({ state: 'detached' });
  await screenshot(page, 'settings-notes-transcript-app');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await opened.violations(), []);
  assert.deepEqual(problems.console, []);
});

test('real program: an app holding the microphone is listed and added', { skip }, async (t) => {
  const pulse = await startPulse();
  assert.ok(pulse, 'a private PulseAudio server starts');
  atEnd(() => pulse.stop());
  const holder = spawn('parecord', ['--device=mica', '--raw', '/dev/null'], { env: { ...process.env, ...pulse.env }, stdio: 'ignore' });
  atEnd(() => holder.kill('SIGTERM'));
  const { app, browser } = await start(t, fixtureWith(), pulse.env);
  const { page, problems } = await openSettings(browser, 'Recording');
  // The program names a process by its executable (parecord is a link to pacat on Debian).
  const exe = path.basename(realpathSync(spawnSync('sh', ['-c', 'command -v parecord'], { encoding: 'utf8' }).stdout.trim()));
  const picker = page.getByRole('group', { name: 'Apps using your mic now' });
  const add = picker.getByRole('button', { name: `Add ${exe}`, exact: true });
  await until(
    async () => {
      await page.getByRole('button', { name: 'Choose from apps using your mic now…' }).click();
      await picker.waitFor();
      return (await add.count()) === 1;
    },
    'parecord in the list',
    15000,
  );
  await add.click();
  await until(() => (onDisk(app).notes.other_apps ?? []).some((a) => a.exe === exe && a.name === exe), 'the app stored');
  await picker.getByText('Added').waitFor();
  await page.getByRole('button', { name: `Remove ${exe}`, exact: true }).click();
  await until(() => (onDisk(app).notes.other_apps ?? []).length === 0, 'the app removed');
  assert.deepEqual(problems.errors, []);
});

test('real program: voices imported from files, renamed, and all deleted', { skip }, async (t) => {
  const print = (k) => Array.from({ length: 192 }, (_, i) => Math.sin(i * (k + 1)) / 10);
  const dir = tempDir('qvr-prints-');
  const first = path.join(dir, 'first.json');
  const second = path.join(dir, 'second.json');
  writeFileSync(first, JSON.stringify({ voiceprints: { Anna: print(1) } }));
  writeFileSync(second, JSON.stringify({ voiceprints: { Anna: print(1), Ben: print(2), Ana: print(3) } }));
  const { app, browser } = await start(t, fixtureWith(), { MONDREL_FAKE_DIALOGS: dialogs([first, second]) });
  const opened = await openSettings(browser, 'Voices');
  const { page, problems } = opened;
  await page.getByText('No voices yet.').waitFor();

  const pick = page.getByRole('button', { name: 'Import voices from a file…' });
  await pick.click();
  await page.getByRole('button', { name: 'Import 1' }).click();
  await page.getByText('Imported 1 voice.').waitFor();
  await pick.click();
  const known = page.getByRole('checkbox', { name: 'Anna · already here' });
  await known.waitFor();
  assert.equal(await known.isDisabled(), true);
  assert.equal(await page.getByRole('checkbox', { name: 'Ben' }).isChecked(), true);
  assert.equal(await page.getByRole('checkbox', { name: 'Ana', exact: true }).isChecked(), true);
  await page.getByRole('button', { name: 'Import 2' }).click();
  await page.getByText('Imported 2 voices.').waitFor();
  assert.ok(existsSync(path.join(app.dataDir, 'voices.db')));

  const table = page.getByRole('table', { name: 'People' });
  await table.getByRole('button', { name: 'Rename Ben' }).click();
  const field = page.getByRole('combobox', { name: 'Name' });
  await field.fill('Anna');
  await field.press('Enter');
  await page.getByText('is already saved. Same person?').waitFor();
  await page.getByRole('button', { name: 'No, different person' }).click();
  await page.getByText('Anna already exists; use Merge').waitFor();

  await table.getByRole('button', { name: 'Rename Ana' }).click();
  await field.fill('ana');
  await field.press('Enter');
  await page.getByText('Renamed.').waitFor();
  const names = (await callCommand(page, 'voices_status')).people.map((p) => p.name).sort();
  assert.deepEqual(names, ['Anna', 'Ben', 'ana']);

  const confirm = page.getByRole('textbox', { name: 'Type DELETE to confirm' });
  const del = page.getByRole('button', { name: 'Delete all voices' });
  await confirm.fill('delete');
  assert.equal(await del.isDisabled(), true);
  await confirm.fill(' DELETE ');
  await del.click();
  await page.getByText('All voices deleted.').waitFor();
  await page.getByText('No voices yet.').waitFor();
  // The status read after the delete opens a new, empty database.
  const db = path.join(app.dataDir, 'voices.db');
  assert.equal(existsSync(db) && readFileSync(db).includes('Anna'), false, 'no voice is left in voices.db');
  await screenshot(page, 'settings-voices-app');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await opened.violations(), []);
});
