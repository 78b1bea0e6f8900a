// The Dictation, Microphone and Dictation audio pages and the language-model picker against the
// real program, headless, on copies of the fixture data folder: what each control stores is read
// back from settings.json; the microphones come from a private PulseAudio server; the audio
// folder dialog is answered through MONDREL_FAKE_DIALOGS; a move of three recordings runs for real.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { openByClicking, screenshot, until } from '../harness/browser.js';
import { atEnd, fixture, fixtureWith as copyWith, noFixture, onDisk, openAppSettings, startWithBrowser, tempDir } from '../harness/app-suite.js';

const skip = noFixture;

// A copy of the fixture whose settings.json is changed by `edit`.
const fixtureWith = (edit) => copyWith(edit, 'qvr-dict-');

// The program and its browser for one test, stopped when the test ends.
const start = (t, folder, env = {}) => startWithBrowser(folder, { t, env });

async function openSettings(browser, label) {
  const opened = await openAppSettings(browser, label);
  const { page } = opened;
  const saves = [];
  page.on('request', (r) => {
    if (r.url().endsWith('/ipc/save_settings')) saves.push(JSON.parse(r.postData() ?? '{}'));
  });
  return { ...opened, saves };
}

test('real program: the Dictation page stores each row in settings.json', { skip }, async (t) => {
  const folder = fixtureWith((s) => {
    s.dictation.hands_free = 'key';
    s.audio.input_device = 'alsa_input.gone';
    s.enhance.timeout_ms = 3000;
    s.enhance.instructions = 'Write Contoso';
  });
  const { app, browser } = await start(t, folder);
  const { page, problems, violations, saves } = await openSettings(browser, 'Dictation');
  await page.getByRole('heading', { name: 'Dictation', exact: true }).waitFor();
  const card = page.locator('.card').nth(1);
  assert.deepEqual(await card.locator('.name').allTextContents(), ['Hands-free mode', 'Hands-free key', 'Hands-free limit']);

  await page.getByRole('radio', { name: 'Off' }).click();
  await until(() => onDisk(app).dictation.hands_free === 'off', 'hands-free off on disk');
  await until(async () => (await card.locator('.name').count()) === 1, 'the key and limit rows hidden');
  await page.getByRole('radio', { name: 'Tap the dictation key' }).click();
  await until(() => onDisk(app).dictation.hands_free === 'tap', 'tap on disk');
  await until(async () => (await card.locator('.name').allTextContents()).join() === 'Hands-free mode,Hands-free limit', 'the limit only');

  await page.getByRole('combobox', { name: 'Hands-free limit' }).selectOption({ label: '5 min' });
  await until(() => onDisk(app).dictation.hands_free_cap_secs === 300, 'the limit as a number');

  await page.getByRole('checkbox', { name: 'Enhance with AI' }).click();
  await until(() => onDisk(app).enhance.enabled === true, 'Enhance on');
  await page.getByRole('combobox', { name: 'Wait at most' }).selectOption({ label: '1.5 s' });
  await until(() => onDisk(app).enhance.timeout_ms === 1500, 'the wait as a number');

  // The stored microphone is not in the (empty) list; choosing the first option stores null.
  const mic = page.getByRole('combobox', { name: 'Dictation microphone' });
  assert.equal(await mic.locator('option').first().textContent(), 'Same as meetings · System default');
  await mic.selectOption({ index: 0 });
  await until(() => onDisk(app).audio.input_device === null, 'the default microphone');
  // The browser reports a request on its own channel, which may trail the file on disk.
  await until(() => saves.at(-1)?.settings?.audio?.input_device === null, 'the microphone save seen');

  const area = page.getByRole('textbox', { name: 'Custom instructions' });
  const before = saves.length;
  await area.click();
  await area.press('End');
  await area.press('Backspace');
  await area.type('o');
  await page.getByRole('heading', { name: 'Dictation', exact: true }).click();
  await page.getByRole('checkbox', { name: 'Add a space after' }).click();
  await until(() => onDisk(app).dictation.trailing_space === false, 'the space toggle');
  assert.equal(saves.length, before + 1, 'the unchanged instructions were not saved');
  await area.fill('');
  await page.getByRole('heading', { name: 'Dictation', exact: true }).click();
  await until(() => onDisk(app).enhance.instructions === '', 'cleared instructions');

  const s = onDisk(app);
  assert.equal(s.dictation.hotkey, 'Ctrl+Space', 'the rest stays');
  assert.equal(typeof s.dictation.hands_free_cap_secs, 'number');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-dictation-page');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: the Enhance model picked from the program\'s lists lands in settings.json', { skip }, async (t) => {
  const folder = fixtureWith((s) => {
    s.enhance.enabled = true;
    s.llm.custom = [{ id: 'llm-custom-1', name: 'Office box', base_url: 'http://127.0.0.1:9/v1', model: 'llama-office', header: '' }];
  });
  const { app, browser } = await start(t, folder);
  const { page, problems } = await openSettings(browser, 'Dictation');
  const field = page.getByRole('button', { name: 'Enhance model' });
  await field.waitFor();
  assert.equal((await field.textContent()).trim(), 'Same as Summaries');
  const dialog = page.getByRole('dialog', { name: 'Model for Enhance' });
  await openByClicking(field, dialog, 'the lists');
  await dialog.getByRole('option', { name: /llama-office/ }).click();
  await until(() => onDisk(app).llm.active === 'llm-custom-1', 'the pick on disk');
  const s = onDisk(app);
  assert.equal(s.llm.custom[0].model, 'llama-office');
  assert.deepEqual(s.llm.providers, {}, 'a custom server keeps its model on its own entry');
  await until(async () => (await field.textContent()).trim() === 'llama-office · llm-custom-1', 'the label');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

// A private PulseAudio server with a null sink and two null sources, reached through PULSE_SERVER.
async function pulseServer() {
  const dir = tempDir('qvr-pulse-');
  const socket = path.join(dir, 'native');
  const env = { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir };
  delete env.PULSE_SERVER;
  const child = spawn(
    'pulseaudio',
    ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no', '--disable-shm=yes', '--log-target=stderr', '--log-level=error', '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`],
    { env, stdio: 'ignore' },
  );
  atEnd(async () => {
    if (child.exitCode === null) {
      const gone = new Promise((f) => child.on('exit', f));
      child.kill('SIGTERM');
      await gone;
    }
  });
  const server = `unix:${socket}`;
  const pactl = (...args) => spawnSync('pactl', args, { env: { ...env, PULSE_SERVER: server }, encoding: 'utf8' });
  await until(() => pactl('info').status === 0, 'pulseaudio', 10000);
  for (const args of [['module-null-sink', 'sink_name=nullsink'], ['module-null-source', 'source_name=mica'], ['module-null-source', 'source_name=micb']]) {
    assert.equal(pactl('load-module', ...args).status, 0, args.join(' '));
  }
  assert.equal(pactl('set-default-source', 'mica').status, 0);
  return server;
}

test('real program: the Microphone page lists the sound server\'s sources and tests one', { skip }, async (t) => {
  const server = await pulseServer();
  const { app, browser } = await start(t, fixture, { PULSE_SERVER: server });
  const { page, problems, violations } = await openSettings(browser, 'Microphone');
  const select = page.getByRole('combobox', { name: 'Microphone' });
  await until(async () => (await select.locator('option').count()) >= 3, 'the sources');
  const values = await select.locator('option').evaluateAll((os) => os.map((o) => o.value));
  assert.ok(values.includes('pulse:mica') && values.includes('pulse:micb'), values.join());
  assert.match(await select.locator('option').first().textContent(), /^System default( · .+)?$/);
  await select.selectOption('pulse:micb');
  await until(() => onDisk(app).audio.input_device === 'pulse:micb', 'the device on disk');
  await page.getByRole('button', { name: 'Test' }).click();
  await page.locator('.track').waitFor();
  await page.getByRole('button', { name: 'Stop' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-microphone-page');
  await page.getByRole('button', { name: 'Stop' }).click();
  await page.getByRole('checkbox', { name: 'Sounds' }).click();
  await until(() => onDisk(app).audio.sounds === false, 'sounds off');
  await until(() => page.getByRole('slider', { name: 'Sound volume' }).isDisabled(), 'the slider disabled');
  assert.equal(onDisk(app).audio.sound_volume, 0.5);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: Dictation audio moves three recordings to a picked folder', { skip }, async (t) => {
  const audio = tempDir('qvr-audio-');
  const oldRoot = path.join(audio, 'Old');
  const newRoot = path.join(audio, 'New place');
  mkdirSync(path.join(oldRoot, 'Transcribe'), { recursive: true });
  mkdirSync(newRoot);
  const names = ['qvr-2026-12-11-take-a.ogg', 'qvr-2026-12-12-take-b.ogg', 'qvr-2026-12-13-take-c.ogg'];
  for (const n of names) writeFileSync(path.join(oldRoot, 'Transcribe', n), Buffer.alloc(2048, 1));
  const dialogs = path.join(audio, 'dialogs.json');
  writeFileSync(dialogs, JSON.stringify([oldRoot, newRoot]));
  const folder = fixtureWith((s) => {
    s.recordings.folder = oldRoot;
    s.recordings.notice_pending = true;
  });
  const { app, browser } = await start(t, folder, { MONDREL_FAKE_DIALOGS: dialogs });
  const { page, problems, violations } = await openSettings(browser, 'Dictation audio');
  const status = page.getByTestId('audio-status');
  await until(async () => (await status.textContent()).trim().startsWith('3 recordings · 6 KB'), 'the counts');
  assert.equal(await page.getByTestId('audio-folder').getAttribute('title'), oldRoot);

  // The current folder again: nothing to confirm.
  const answered = page.waitForResponse((r) => r.url().endsWith('/ipc/recordings_pick_folder'));
  await page.getByRole('button', { name: 'Change…' }).click();
  await answered;
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal(readFileSync(`${dialogs}.log`, 'utf8').trim().split('\n').length, 1, 'one dialog asked');
  assert.equal(await page.getByRole('button', { name: 'Move existing recordings' }).count(), 0);

  await page.getByRole('button', { name: 'Change…' }).click();
  // Every status text and progress bar the move shows, however briefly.
  await page.evaluate(() => {
    window.__seen = [];
    const status = document.querySelector('[data-testid=audio-status]');
    new MutationObserver(() => {
      const bar = document.querySelector('[role=progressbar]');
      window.__seen.push([status.textContent.trim(), bar ? bar.getAttribute('aria-valuenow') : null]);
    }).observe(status.closest('.folder'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.getByRole('button', { name: 'Move existing recordings' }).click();
  await until(async () => (await page.getByTestId('audio-folder').getAttribute('title')) === newRoot, 'the new folder', 10000);
  await until(async () => (await status.textContent()).trim().startsWith('3 recordings'), 'the new counts');
  assert.deepEqual(readdirSync(path.join(newRoot, 'Transcribe')).sort(), names);
  assert.deepEqual(readdirSync(path.join(oldRoot, 'Transcribe')), []);
  assert.equal(onDisk(app).recordings.folder, newRoot);
  const seen = await page.evaluate(() => window.__seen);
  assert.ok(seen.some(([t, bar]) => t === 'Moving 0 of 3…' && bar === '0'), JSON.stringify(seen));
  assert.ok(seen.some(([t]) => t === 'Counting…'), JSON.stringify(seen));

  await page.getByRole('combobox', { name: 'Keep dictation audio' }).selectOption({ label: '30 days' });
  await until(() => onDisk(app).recordings.keep_days === 30, 'the keep period');
  assert.equal(onDisk(app).recordings.notice_pending, false);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-dictation-audio-page');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
