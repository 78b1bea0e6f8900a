// The first-run setup, the Transcribe and Dictionary pages and the Account, General, About and
// Privacy pages against the real program, headless, on copies of the fixture tool's data folder
// (QVR_UI_FIXTURE): what the pages change lands in settings.json and in files; a row whose
// command still answers "Not available yet" is skipped with that sentence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync, cpSync } from 'node:fs';
import path from 'node:path';
import { answered, openPage, screenshot, until, callCommand } from '../harness/browser.js';
import { atEnd, fixture, fixtureWith, noFixture, openAppSettings, startWithBrowser, tempDir } from '../harness/app-suite.js';
import { fakeDesktop } from '../harness/desktop.js';
import { startPulse } from '../harness/pulse.js';

const skip = noFixture;

// A copy of the fixture with its settings changed by `edit`.
const folderWith = (edit) => fixtureWith(edit, 'qvr-pages-');

const start = (folder, env = {}) => startWithBrowser(folder, { env, clipboard: true });
const stop = (r) => r.stop();

const unavailable = (v) => typeof v?.refused === 'string' && v.refused.startsWith('Not available yet: ');

const fresh = (step) => () => folderWith((s) => {
  s.onboarding = { completed: false, step };
});

test('real program: the setup resumes its stored step (0 → 1, 4 → 4, 9 → 5)', { skip }, async () => {
  for (const [stored, shown] of [[0, 1], [4, 4], [9, 5]]) {
    const r = await start(fresh(stored)());
    const { page, problems } = await openPage(r.browser.context, '/index.html');
    await page.getByText(`Step ${shown} of 5`).waitFor();
    assert.deepEqual(problems.errors, []);
    await stop(r);
  }
});

test('real program: the name and microphone steps write settings.json; a restart resumes; Skip setup finishes', { skip }, async () => {
  const folder = fresh(0)();
  // A sound server with two microphones of its own, for the microphone step.
  const pulse = await startPulse();
  assert.ok(pulse, 'a private PulseAudio server starts');
  atEnd(pulse.stop);
  let r = await start(folder, pulse.env);
  let opened = await openPage(r.browser.context, '/index.html');
  let page = opened.page;
  const name = page.getByRole('textbox', { name: 'Your name' });
  const account = await callCommand(page, 'app_info');
  assert.equal(await name.inputValue(), account.windows_name, 'the account name is offered');
  await name.fill('  Ada Lovelace ');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Step 2 of 5').waitFor();
  await until(() => r.settings().profile.name === 'Ada Lovelace', 'profile.name in settings.json');
  // The microphone list of this machine; the first option stores null.
  const select = page.getByRole('combobox', { name: 'Microphone' });
  await page.waitForFunction(() => document.querySelector('select')?.options[0]?.textContent.startsWith('System default'));
  await until(async () => (await select.locator('option').count()) === 3, 'the two microphones');
  const options = await select.locator('option').evaluateAll((os) => os.map((o) => [o.value, o.textContent]));
  const mic = options.find(([value]) => value.endsWith('mica'));
  assert.ok(mic, JSON.stringify(options));
  await select.selectOption(mic[0]);
  await until(() => r.settings().audio.input_device === mic[0], 'the device id');
  await screenshot(page, 'app-wizard-step-2');
  await select.selectOption('');
  await until(() => r.settings().audio.input_device === null, 'input_device null');
  await page.getByRole('button', { name: 'Skip this step' }).click();
  await page.getByText('Step 3 of 5').waitFor();
  await page.getByRole('button', { name: 'Skip this step' }).click();
  await page.getByText('Step 4 of 5').waitFor();
  await until(() => r.settings().onboarding.step === 4, 'onboarding.step 4 stored');
  // Started again on what the program stored: step 4.
  const again = tempDir('qvr-again-');
  cpSync(folder, again, { recursive: true });
  writeFileSync(path.join(again, 'settings.json'), readFileSync(path.join(r.app.dataDir, 'settings.json')));
  await stop(r);
  r = await start(again);
  opened = await openPage(r.browser.context, '/index.html');
  page = opened.page;
  await page.getByText('Step 4 of 5').waitFor();
  await screenshot(page, 'app-wizard-step-4');
  await page.getByRole('button', { name: 'Skip setup' }).click();
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await until(() => r.settings().onboarding.completed === true, 'onboarding.completed');
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'home');
  assert.deepEqual(opened.problems.errors, []);
  await stop(r);
});

test('real program: "Copy diagnostics" on the try-it error card puts the program\'s report on the clipboard', { skip }, async () => {
  const r = await start(fresh(4)());
  const { page } = await openPage(r.browser.context, '/index.html');
  await page.getByText('Step 4 of 5').waitFor();
  // The pill reports a take with no speech to the main window.
  for (let i = 0; i < 200 && (await page.getByText('No speech was heard.', { exact: false }).count()) === 0; i++) {
    await page.evaluate(() =>
      fetch('http://ipc.localhost/emit', { method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Quevra-Window': 'main' }, body: JSON.stringify({ event: 'pill-state', target: 'main', payload: { state: 'nothing_heard' } }) }),
    );
    await page.waitForTimeout(25);
  }
  await page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await page.getByText('Copied. Paste it into an email to', { exact: false }).waitFor();
  const report = await callCommand(page, 'diagnostics');
  const clip = await page.evaluate(() => navigator.clipboard.readText());
  assert.equal(clip, report);
  assert.match(clip, /^Quevra Voice \d+\.\d+\.\d+\n/);
  await stop(r);
});

test('real program: Transcribe lists the fixture\'s dictations and plays the saved take', { skip }, async () => {
  const r = await start(fixture);
  const { page, problems } = await openPage(r.browser.context, '/index.html');
  await page.getByRole('button', { name: 'Transcribe', exact: true }).click();
  await page.locator('[data-row]').nth(2).waitFor();
  assert.deepEqual(
    (await page.locator('[data-row] .text').allTextContents()).map((t) => t.trim()),
    ['Fixture dictation number 3.', 'Fixture dictation number 2.', 'Fixture dictation number 1.'],
  );
  const newest = page.locator('[data-row]').first();
  await newest.getByRole('button', { name: 'Play recording' }).click();
  await newest.getByRole('button', { name: 'Stop' }).waitFor();
  // The one-second take ends by itself and the button comes back.
  await newest.getByRole('button', { name: 'Play recording' }).waitFor({ timeout: 10000 });
  await page.getByRole('searchbox', { name: 'Search history' }).fill('number 2');
  await until(async () => (await page.locator('[data-row]').count()) === 1, 'one match');
  await page.getByRole('searchbox', { name: 'Search history' }).fill('100%_x');
  await page.getByText('Nothing matches “100%_x”.').waitFor();
  await screenshot(page, 'app-transcribe');
  assert.deepEqual(problems.errors, []);
  await stop(r);
});

test('real program: the Dictionary saves words to settings.json, imports and exports through the dialogs', { skip }, async () => {
  const dir = tempDir('qvr-dict-');
  const words = path.join(dir, 'words.txt');
  writeFileSync(words, 'Kubernetes\nPostgreSQL\ncue vera => Quevra\n');
  const out = path.join(dir, 'out.txt');
  const answers = path.join(dir, 'dialogs.json');
  writeFileSync(answers, JSON.stringify([words, words, out, null, 'file:///remote/words.txt']));
  const r = await start(fixture, { MONDREL_FAKE_DIALOGS: answers });
  const { page, problems } = await openPage(r.browser.context, '/index.html');
  await page.getByRole('button', { name: 'Dictionary', exact: true }).click();
  const add = page.getByRole('textbox', { name: 'Add a word' });
  await add.fill('Quevra');
  await add.press('Enter');
  await until(() => r.settings().dictionary.vocabulary.includes('Quevra'), 'the word saved');
  // The set-up banner is a status too, now that the models screen answers; the page's own line is the other.
  const status = page.getByRole('status').filter({ hasNotText: 'Add a speech service' });
  await page.getByRole('button', { name: 'Import' }).click();
  await status.filter({ hasText: 'Added or updated 3 entries.' }).waitFor();
  assert.deepEqual(r.settings().dictionary.vocabulary, ['Quevra', 'Kubernetes', 'PostgreSQL']);
  assert.deepEqual(r.settings().dictionary.replacements, [{ heard: 'cue vera', write: 'Quevra' }]);
  await page.getByRole('textbox', { name: 'Write' }).waitFor();
  await page.getByRole('button', { name: 'Import' }).click();
  await status.filter({ hasText: 'Nothing new in that file.' }).waitFor();
  await page.getByRole('button', { name: 'Export' }).click();
  await status.filter({ hasText: 'Exported.' }).waitFor();
  assert.match(readFileSync(out, 'utf8'), /Kubernetes/);
  const exportCancelled = answered(page, 'dictionary_export_file');
  await page.getByRole('button', { name: 'Export' }).click();
  await until(() => readFileSync(`${answers}.log`, 'utf8').trim().split('\n').length === 4, 'the cancelled export');
  await exportCancelled;
  assert.equal(await status.textContent(), 'Exported.');
  await page.getByRole('button', { name: 'Import' }).click();
  await status.filter({ hasText: 'Not a local file' }).waitFor();
  assert.deepEqual(r.settings().dictionary.vocabulary, ['Quevra', 'Kubernetes', 'PostgreSQL'], 'unchanged');
  await screenshot(page, 'app-dictionary');
  assert.deepEqual(problems.errors, []);
  await stop(r);
});

// ---- settings pages ----

const openSettings = (r, pageName) => openAppSettings(r.browser, pageName === 'Account' ? null : pageName);

test('real program: Account saves the profile and backs the setup up to a zip and back', { skip }, async () => {
  const dir = tempDir('qvr-zip-');
  const zip = path.join(dir, 'backup.zip');
  const junk = path.join(dir, 'junk.zip');
  writeFileSync(junk, 'not a zip at all');
  const answers = path.join(dir, 'dialogs.json');
  writeFileSync(answers, JSON.stringify([null, null, zip, zip, junk]));
  const r = await start(folderWith((s) => (s.profile.name = 'Someone')), { MONDREL_FAKE_DIALOGS: answers });
  const { page, problems } = await openSettings(r, 'Account');
  const account = (await callCommand(page, 'app_info')).windows_name;
  const name = page.getByRole('textbox', { name: /^Your name/ });
  await name.fill('');
  await name.press('Tab');
  await until(() => r.settings().profile.name === account, 'the account name saved');
  assert.equal(await name.inputValue(), account);
  const aliases = page.getByRole('textbox', { name: /^Other names people use/ });
  await aliases.fill(', Sam ,, S.E. ,');
  await aliases.press('Tab');
  await until(() => JSON.stringify(r.settings().profile.aliases) === '["Sam","S.E."]', 'the aliases saved');
  assert.equal(await aliases.inputValue(), 'Sam, S.E.');

  const status = page.getByRole('status');
  const log = () => (existsSync(`${answers}.log`) ? readFileSync(`${answers}.log`, 'utf8').trim().split('\n').length : 0);
  const importCancelled = answered(page, 'account_import');
  await page.getByRole('button', { name: 'Import…' }).click();
  await until(() => log() === 1, 'the cancelled import');
  await importCancelled;
  const exportCancelled = answered(page, 'account_export');
  await page.getByRole('button', { name: 'Export…' }).click();
  await until(() => log() === 2, 'the cancelled export');
  await exportCancelled;
  assert.equal(await status.count(), 0, 'cancelling either dialog says nothing');
  await page.getByRole('button', { name: 'Export…' }).click();
  await status.filter({ hasText: 'Exported.' }).waitFor();
  assert.equal(readFileSync(zip).subarray(0, 2).toString(), 'PK');
  await aliases.fill('Changed');
  await aliases.press('Tab');
  await until(() => JSON.stringify(r.settings().profile.aliases) === '["Changed"]', 'a later change');
  await page.getByRole('button', { name: 'Import…' }).click();
  await status.filter({ hasText: 'Imported. Your devices and folders on this PC were kept.' }).waitFor();
  await until(async () => (await aliases.inputValue()) === 'Sam, S.E.', 'the imported profile shown');
  assert.deepEqual(r.settings().profile.aliases, ['Sam', 'S.E.']);
  await page.getByRole('button', { name: 'Import…' }).click();
  await until(() => log() === 5, 'the junk import');
  await status.filter({ hasText: "That isn't an Quevra Voice export" }).waitFor();
  await screenshot(page, 'app-account');
  assert.deepEqual(problems.errors, []);
  await stop(r);
});

test('real program: General writes settings.json; Check now against the build\'s feed hosts', { skip }, async () => {
  const r = await start(folderWith((s) => (s.general.start_with_windows = false)));
  const { page, problems } = await openSettings(r, 'General');
  await page.getByRole('checkbox', { name: 'Start at login' }).click();
  await until(() => r.settings().general.start_with_windows === true, 'start_with_windows');
  await page.getByRole('checkbox', { name: 'Pill at the top of the screen' }).click();
  await until(() => r.settings().general.pill_position === 'top', 'top');
  await page.getByRole('checkbox', { name: 'Pill at the top of the screen' }).click();
  await until(() => r.settings().general.pill_position === 'bottom', 'bottom');
  await page.getByRole('combobox', { name: 'History kept' }).selectOption({ label: 'Last 20,000' });
  await until(() => r.settings().general.history_limit === 20000, 'history_limit 20000');
  assert.equal(typeof r.settings().general.history_limit, 'number');

  const updates = page.locator('#updates');
  const check = updates.getByRole('button', { name: 'Check now' });
  assert.equal(r.settings().updates.last_checked, null);
  await check.click();
  // The feed hosts are on .invalid: the check fails without any network and says so.
  await until(async () => r.settings().updates.last_checked !== null, 'updates.last_checked', 30000);
  const status = await callCommand(page, 'update_status');
  await until(async () => !(await check.isDisabled()), 'Check now enabled again', 30000);
  if (status.state === 'error') await updates.getByText(status.message).waitFor();
  await screenshot(page, 'app-general');
  assert.deepEqual(problems.errors, []);
  await stop(r);
});

test('real program: the version chip opens General with Updates at the top, once About\'s list is in', { skip }, async () => {
  const r = await start(fixture);
  const { page, problems } = await openPage(r.browser.context, '/index.html');
  await page.getByTestId('version').click();
  await page.locator('.licence').first().waitFor();
  await until(() => page.evaluate(() => Math.abs(document.getElementById('updates').getBoundingClientRect().top) < 2), 'Updates at the top of the window');
  assert.deepEqual(problems.errors, []);
  await stop(r);
});

test('real program: About copies the report, opens the logs folder, shows the notices; Privacy resets the id', { skip }, async () => {
  const desktop = fakeDesktop();
  atEnd(desktop.remove);
  const r = await start(fixture, desktop.env);
  let opened = await openSettings(r, 'General');
  let page = opened.page;
  await page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await page.getByText('Copied: version, system, microphone', { exact: false }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), await callCommand(page, 'diagnostics'));
  await page.getByRole('button', { name: 'Open logs folder' }).click();
  assert.deepEqual(await desktop.args(), [path.join(r.app.dataDir, 'logs')]);
  await page.getByRole('button', { name: 'Third-party notices' }).click();
  await page.getByTestId('notices').waitFor();
  // Rendered from the program's Markdown: its headings become heading elements, in order.
  const raw = await callCommand(page, 'third_party_notices');
  const headings = raw.split('\n').filter((l) => /^#{1,4} /.test(l)).map((l) => l.replace(/^#+ /, ''));
  assert.ok(headings.length > 3);
  assert.deepEqual(await page.getByTestId('notices').getByRole('heading').allTextContents(), headings);
  // The Windows-only graphics runtime is not listed on Linux.
  await page.locator('.licence').first().waitFor();
  const licences = await page.locator('.licence b').allTextContents();
  assert.ok(licences.includes('ONNX Runtime') && !licences.some((n) => /DirectML/.test(n)), licences.join(', '));
  await page.getByRole('button', { name: 'Hide notices' }).click();
  await page.getByRole('button', { name: 'Third-party notices' }).waitFor();
  assert.equal(await page.getByTestId('notices').count(), 0);
  assert.deepEqual(opened.problems.errors, []);
  await page.close();

  opened = await openSettings(r, 'Privacy');
  page = opened.page;
  const before = r.settings().privacy.install_id;
  await page.getByRole('button', { name: 'Reset ID' }).click();
  await page.getByText('Done. This copy now counts as a new, unrelated install.').waitFor();
  await until(() => r.settings().privacy.install_id !== before && r.settings().privacy.install_id !== '', 'a new id in settings.json');
  await page.getByText(`Starts with ${r.settings().privacy.install_id.slice(0, 8)}.`, { exact: false }).waitFor();
  desktop.clear();
  await page.getByRole('button', { name: 'What is counted, in full' }).click();
  const link = await desktop.args();
  assert.ok(link && /\/docs\/privacy\/#what-is-counted$/.test(link[0]), `the manual's privacy page: ${link}`);
  await screenshot(page, 'app-privacy');
  assert.deepEqual(opened.problems.errors, []);
  await stop(r);
});
