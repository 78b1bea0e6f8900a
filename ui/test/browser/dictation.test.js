// The language-model picker and the Dictation, Microphone and Dictation audio pages in
// Chromium against the fake back end: what each control saves, the dialog's list and tools,
// the microphone test's restarts on the page clock, and the audio folder move.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, screenshot, until } from '../harness/browser.js';
import { keptSettings, mainAnswers } from '../harness/fixtures.js';
import { backend, browser, calls, fakeSuite, navigate, reset, saves, tabReaches } from '../harness/suite.js';

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: {
    hotkey: 'Ctrl+Space',
    paste_last_hotkey: 'Alt+Shift+V',
    hands_free: 'key',
    hands_free_hotkey: 'Ctrl+Shift+Space',
    insert_method: 'paste',
    paste_keys: 'ctrl_v',
    restore_clipboard: true,
    restore_delay_ms: 400,
    trailing_space: true,
    hands_free_cap_secs: 600,
    language: 'en',
  },
  audio: { input_device: null, keep_mic_ready: false, sounds: true, sound_volume: 0.5 },
  enhance: { enabled: true, style: 'light', instructions: 'Keep it short', timeout_ms: 1500 },
  llm: { active: null, providers: {}, custom: [] },
  recordings: { save: false, folder: '', keep_days: 7, notes_keep_days: 30, notice_pending: true },
  speech: { primary: 'groq', fallback: null, custom: [], providers: {} },
  notes: { llm: 'openai', llm_model: 'gpt-4o', engine: 'groq', engine_model: '', mic_device: null },
  search: { dictations: true, deep_llm: null, deep_model: '', quick_llm: null, quick_model: '' },
  updates: { channel: 'stable' },
};

const NOW_S = Date.parse('2026-12-16T10:00:00Z') / 1000;
const MODELS = {
  providers: [
    { id: 'openai', name: 'OpenAI', count: 2, from_cache: false, at: NOW_S, error: null },
    { id: 'groq', name: 'Groq', count: 2, from_cache: true, at: NOW_S - 300, error: 'HTTP 503 <b>busy</b>' },
  ],
  models: [
    { provider: 'openai', id: 'gpt-4o', name: 'GPT-4o', context: 128000, in_per_m: 2.5, out_per_m: 10, good_for_deep: true },
    { provider: 'openai', id: 'gpt-4o-mini', name: 'GPT-4o mini', context: 128000, in_per_m: 0.15, out_per_m: 0.6, good_for_deep: false },
    { provider: 'groq', id: 'llama-3.1-8b', name: 'Llama 3.1 8B', context: null, in_per_m: 0.05, out_per_m: null, good_for_deep: false },
    { provider: 'groq', id: 'mixtral', name: '<i>Mixtral</i>', in_per_m: 0.24, out_per_m: 0.24, good_for_deep: true },
  ],
  deep_in: 20000,
  deep_out: 1500,
  deep_from_history: false,
};

// Audio stats carry a "bytes" field, which the fake would take for a raw answer: wrap them.
const stats = (v) => ({ status: 200, json: v });

function answers({ settings = SETTINGS, ...rest } = {}) {
  return mainAnswers({
    ...keptSettings(settings),
    model_chips: { speech: { label: 'x', value: 'x', options: [] }, notes: { label: 'x', value: 'x', options: [] }, ai: { label: 'x', value: 'x' } },
    list_inputs: { default_name: 'Built-in Mic', devices: [{ id: 'alsa_input.usb-desk', name: 'Desk USB Mic' }, { id: 'alsa_input.headset', name: 'Headset' }] },
    llm_choices: { options: [{ value: 'openai|gpt-4o', label: 'GPT-4o · OpenAI' }], auto: { value: 'openai|gpt-4o', label: 'GPT-4o' } },
    llm_models: MODELS,
    llm_models_refresh: MODELS,
    suspend_keys: null,
    validate_shortcut: (a) => a.text,
    mic_monitor: null,
    mic_level: 0.5,
    mic_muted: false,
    recordings_folder: { root: '/home/ada/Audio', transcribe: '/home/ada/Audio/Transcribe', default_root: '/home/ada/Audio' },
    recordings_stats: stats({ folder: '/home/ada/Audio/Transcribe', count: 3, bytes: 3 * 40960, exists: true }),
    notes_audio_stats: stats({ folder: '/home/ada/Notes', count: 1234, bytes: 5 * 1024 * 1024, exists: true }),
    recordings_pick_folder: '/mnt/big/Dictation audio',
    recordings_change: null,
    recordings_open: null,
    ...rest,
  });
}

fakeSuite(answers);

const savedCount = (n) => until(() => calls('save_settings').length >= n, `${n} saves`);

async function openSettings(id, { clock = false } = {}) {
  // A paused clock holds every page of its context: such a page gets a context of its own.
  const context = clock ? await browser.isolated() : browser.context;
  const opened = await openPage(context, '/index.html', { pausedAt: clock ? new Date('2026-12-16T10:00:00Z') : null });
  const { page } = opened;
  if (clock) page.on('close', () => context.close());
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.evaluate(() => document.fonts.ready);
  backend.push({ event: 'navigate', payload: id });
  await navigate(page, id);
  return opened;
}

test('Dictation page: hands-free rows, numbers saved as numbers, the microphone and instructions', async () => {
  reset();
  const { page, problems, violations } = await openSettings('dictation');
  await page.getByRole('heading', { name: 'Dictation', exact: true }).waitFor();
  const rowNames = () => page.locator('.card').nth(1).locator('.name').allTextContents();
  assert.deepEqual(await rowNames(), ['Hands-free mode', 'Hands-free key', 'Hands-free limit']);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'dictation-page');

  const mic = page.getByRole('combobox', { name: 'Dictation microphone' });
  await until(async () => (await mic.locator('option').count()) === 3, 'the microphone list');
  assert.deepEqual(await mic.locator('option').allTextContents(), ['Same as meetings · System default · Built-in Mic', 'Desk USB Mic', 'Headset']);
  assert.equal(await mic.getAttribute('title'), 'Same as meetings · System default · Built-in Mic');

  await page.getByRole('radio', { name: 'Off' }).click();
  await savedCount(1);
  await until(async () => (await rowNames()).length === 1, 'the mode row alone');
  assert.equal(await page.locator('.card').nth(1).locator('.row.last .name').textContent(), 'Hands-free mode');
  await page.getByRole('radio', { name: 'Tap the dictation key' }).click();
  await savedCount(2);
  await until(async () => (await rowNames()).join() === 'Hands-free mode,Hands-free limit', 'tap rows');
  await page.getByText('Hold to talk, or tap once for hands-free. Esc cancels.').waitFor();

  await page.getByRole('combobox', { name: 'Hands-free limit' }).selectOption({ label: '5 min' });
  await savedCount(3);
  await page.getByRole('combobox', { name: 'Wait at most' }).selectOption({ label: '2.0 s' });
  await savedCount(4);
  await mic.selectOption({ label: 'Headset' });
  await savedCount(5);
  await mic.selectOption({ index: 0 });
  await savedCount(6);
  const s = saves();
  assert.deepEqual(s.map((x) => x.dictation.hands_free), ['off', 'tap', 'tap', 'tap', 'tap', 'tap']);
  assert.equal(s[2].dictation.hands_free_cap_secs, 300);
  assert.equal(s[3].enhance.timeout_ms, 2000);
  assert.equal(s[4].audio.input_device, 'alsa_input.headset');
  assert.equal(s[5].audio.input_device, null);

  // Instructions: blurred unchanged saves nothing; cleared saves "".
  const area = page.getByRole('textbox', { name: 'Custom instructions' });
  await area.click();
  await area.press('End');
  await area.type('x');
  await area.press('Backspace');
  await page.getByRole('heading', { name: 'Dictation', exact: true }).click();
  // The next save is the toggle's: the unchanged instructions saved nothing.
  await page.getByRole('checkbox', { name: 'Add a space after' }).click();
  await savedCount(7);
  assert.equal(saves()[6].dictation.trailing_space, false);
  assert.equal(saves()[6].enhance.instructions, 'Keep it short');
  await area.fill('');
  await page.getByRole('heading', { name: 'Dictation', exact: true }).click();
  await savedCount(8);
  assert.equal(saves()[7].enhance.instructions, '');

  // Advanced rows.
  await page.getByRole('button', { name: 'Show advanced' }).click();
  await page.getByRole('combobox', { name: 'Clipboard restore delay' }).selectOption({ label: '1500 ms' });
  await savedCount(9);
  assert.equal(saves()[8].dictation.restore_delay_ms, 1500);
  assert.equal(calls('save_settings').length, 9);
  await tabReaches(page, ['Dictation key', 'Dictation microphone', 'Language', 'Enhance with AI', 'Enhance model', 'Wait at most', 'Clipboard restore delay']);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('Dictation page: a meeting mic of its own, the key alert, Enhance off, values outside the lists', async () => {
  reset({
    settings: {
      ...SETTINGS,
      dictation: { ...SETTINGS.dictation, language: 'xx', hands_free_cap_secs: 45 },
      enhance: { ...SETTINGS.enhance, enabled: false },
      notes: { ...SETTINGS.notes, mic_device: 'alsa_input.headset' },
    },
    registration: { dictate_error: 'Ctrl+Space is <b>taken</b> by another app', paste_last_error: null, hands_free_error: 'Taken too' },
    list_inputs: { default_name: null, devices: [{ id: 'a', name: 'N'.repeat(300) }] },
    llm_choices: { options: [], auto: null },
  });
  const { page, problems } = await openSettings('dictation');
  await page.getByRole('alert').filter({ hasText: 'Ctrl+Space is <b>taken</b> by another app' }).waitFor();
  const mic = page.getByRole('combobox', { name: 'Dictation microphone' });
  await until(async () => (await mic.locator('option').count()) === 2, 'the microphone list');
  assert.equal(await mic.locator('option').first().textContent(), 'System default');
  const box = await mic.boundingBox();
  assert.ok(box.width <= 320, `the long name is cut: ${box.width}`);
  assert.equal(await page.getByText('Taken too').count(), 1);
  assert.equal(await page.getByRole('combobox', { name: 'Language' }).evaluate((s) => s.selectedIndex), -1);
  assert.equal(await page.getByRole('combobox', { name: 'Hands-free limit' }).evaluate((s) => s.selectedIndex), -1);
  // Enhance off: its card has only the switch.
  const enhanceCard = page.locator('.card').nth(2);
  assert.deepEqual(await enhanceCard.locator('.name').allTextContents(), ['Enhance with AI']);
  await page.getByRole('checkbox', { name: 'Enhance with AI' }).click();
  await savedCount(1);
  await page.getByText('Add a key in Settings › Models first. Until then, text is pasted as heard.').waitFor();
  // The first save is the switch's: the values outside the lists were not stored on their own.
  assert.equal(saves()[0].enhance.enabled, true);
  assert.equal(saves()[0].dictation.language, 'xx');
  assert.equal(saves()[0].dictation.hands_free_cap_secs, 45);
  await screenshot(page, 'dictation-page-problems');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('picker: the Enhance field, search, filters, order, picks and closing', async () => {
  reset();
  const { page, problems, violations } = await openSettings('dictation', { clock: true });
  const field = page.getByRole('button', { name: 'Enhance model' });
  await field.waitFor();
  assert.equal((await field.textContent()).trim(), 'Same as Summaries');
  await until(() => calls('llm_models').length === 1 && calls('llm_models_refresh').length === 1, 'both loads');
  assert.deepEqual(calls('llm_models_refresh')[0].args, { force: false });

  await field.click();
  const dialog = page.getByRole('dialog', { name: 'Model for Enhance' });
  await dialog.waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search models');
  const entries = () => dialog.getByRole('option').locator('.name').allTextContents();
  assert.deepEqual(await entries(), ['Same as Summaries', '<i>Mixtral</i>', 'GPT-4o', 'GPT-4o mini', 'Llama 3.1 8B']);
  assert.equal(await dialog.getByRole('option', { selected: true }).locator('.name').textContent(), 'Same as Summaries');
  const llama = dialog.getByRole('option').filter({ hasText: 'Llama 3.1 8B' });
  assert.match(await llama.textContent(), /price unknown/);
  assert.doesNotMatch(await llama.textContent(), /context/);
  assert.match(await dialog.getByRole('option').filter({ hasText: 'GPT-4o mini' }).textContent(), /128K context\s*\$0\.15 in · \$0\.6 out per M/);
  assert.equal(await dialog.locator('.counts').textContent(), 'OpenAI 2 · Groq 2');
  assert.equal(await dialog.locator('.stale').textContent(), 'Groq: HTTP 503 <b>busy</b>, showing the list from 5 min ago');
  assert.equal(await dialog.locator('.stale').evaluate((e) => getComputedStyle(e).color), 'rgb(232, 196, 138)');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'picker-dialog');

  await page.keyboard.type('gpt mini');
  assert.deepEqual(await entries(), ['Same as Summaries', 'GPT-4o mini']);
  await page.keyboard.type(' nothing');
  await dialog.getByText('No model matches.').waitFor();
  await dialog.getByRole('searchbox', { name: 'Search models' }).fill('');
  await dialog.getByRole('checkbox', { name: 'Good for Deep only' }).check();
  assert.deepEqual(await entries(), ['Same as Summaries', '<i>Mixtral</i>', 'GPT-4o']);
  assert.equal(await dialog.getByText('Good for Deep', { exact: true }).first().getAttribute('title'), "Room for a Deep answer's passages and a stronger model");

  // Refresh lists: "Refreshing…" while the back end is slow.
  let release;
  backend.answers.llm_models_refresh = () => new Promise((f) => (release = () => f(MODELS)));
  await dialog.getByRole('button', { name: 'Refresh lists' }).click();
  await dialog.getByRole('button', { name: 'Refreshing…' }).waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Refreshing…' }).isDisabled(), true);
  await until(() => Boolean(release), 'the refresh request');
  assert.deepEqual(calls('llm_models_refresh').at(-1).args, { force: true });
  release();
  await dialog.getByRole('button', { name: 'Refresh lists' }).waitFor();

  // Escape, × and the backdrop close without a pick.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await field.click();
  await dialog.getByRole('checkbox', { name: 'Good for Deep only' }).waitFor();
  assert.equal(await dialog.getByRole('checkbox', { name: 'Good for Deep only' }).isChecked(), false, 'a fresh dialog');
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await field.click();
  await page.mouse.click(10, 10);
  await dialog.waitFor({ state: 'detached' });
  assert.equal(calls('save_settings').length, 0);

  // Enter picks the first row shown.
  await field.click();
  await page.keyboard.type('mini');
  await page.keyboard.press('Enter');
  await dialog.waitFor({ state: 'detached' });
  await savedCount(1);
  assert.equal(saves()[0].llm.active, 'openai');
  assert.deepEqual(saves()[0].llm.providers.openai, { model: 'gpt-4o-mini' });
  await until(async () => (await field.textContent()).trim() === 'GPT-4o mini · OpenAI', 'the new label');

  // The same-as entry empties llm.active only.
  await field.click();
  await dialog.getByRole('option', { name: 'Same as Summaries' }).click();
  await savedCount(2);
  assert.equal(saves()[1].llm.active, null);
  assert.deepEqual(saves()[1].llm.providers.openai, { model: 'gpt-4o-mini' });
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('picker: 300 models, the empty list, and both loads failing', async () => {
  const many = Array.from({ length: 300 }, (_, i) => ({ provider: 'openai', id: `m${i}`, name: `Model ${String(i).padStart(3, '0')}`, context: 1000, in_per_m: 1, out_per_m: 1, good_for_deep: false }));
  reset({ llm_models: { ...MODELS, models: many }, llm_models_refresh: { ...MODELS, models: many } });
  let { page } = await openSettings('dictation');
  const field = page.getByRole('button', { name: 'Enhance model' });
  await until(() => calls('llm_models_refresh').length === 1, 'the lists');
  await field.click();
  const dialog = page.getByRole('dialog', { name: 'Model for Enhance' });
  await dialog.getByText('50 more. Type to narrow the list.').waitFor();
  assert.equal(await dialog.getByRole('option').count(), 251);
  await page.close();

  reset({ llm_models: { ...MODELS, models: [], providers: [] }, llm_models_refresh: { status: 400, json: 'offline' } });
  ({ page } = await openSettings('dictation'));
  await until(() => calls('llm_models_refresh').length === 1 && calls('llm_models').length === 1, 'the lists');
  await page.getByRole('button', { name: 'Enhance model' }).click();
  await page.getByText('No language model is set up yet. Add a key under Providers and keys.').waitFor();
  assert.equal(await page.locator('.counts').textContent(), 'No providers');
  await page.close();

  reset({ llm_models: { status: 400, json: 'x' }, llm_models_refresh: { status: 400, json: 'y' }, settings: { ...SETTINGS, llm: { active: 'groq', providers: { groq: { model: 'llama' } }, custom: [] } } });
  ({ page } = await openSettings('dictation'));
  await until(() => calls('llm_models_refresh').length === 1 && calls('llm_models').length === 1, 'the lists');
  const failed = page.getByRole('button', { name: 'Enhance model' });
  assert.equal((await failed.textContent()).trim(), 'llama · groq');
  await failed.click();
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal(await page.getByRole('dialog').count(), 0);
  await page.close();
});

test('Microphone page: the test, a device change during it, sounds off keeps the volume', async () => {
  reset();
  const { page, problems, violations } = await openSettings('audio', { clock: true });
  await page.getByRole('heading', { name: 'Audio', exact: true }).waitFor();
  const select = page.getByRole('combobox', { name: 'Microphone' });
  await until(async () => (await select.locator('option').count()) === 3, 'the list');
  assert.equal(await select.locator('option').first().textContent(), 'System default · Built-in Mic');

  // Without a test a device change starts nothing.
  await select.selectOption({ label: 'Desk USB Mic' });
  await savedCount(1);
  await page.clock.runFor(200);
  assert.equal(calls('mic_monitor').length, 0);

  await page.getByRole('button', { name: 'Test' }).click();
  await until(() => calls('mic_monitor').length === 1, 'the monitor');
  await page.clock.runFor(500);
  await page.getByText('Say a few words. The bar should move when you talk and rest when you don\'t.').waitFor();
  await until(async () => Number(await page.locator('.fill[data-level]').getAttribute('data-level')) > 30, 'the level');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'microphone-page-test');

  await select.selectOption({ label: 'Headset' });
  await until(() => calls('mic_monitor').length === 2, 'the stop');
  assert.deepEqual(calls('mic_monitor').map((r) => r.args), [{ on: true }, { on: false }]);
  await page.clock.runFor(49);
  assert.equal(calls('mic_monitor').length, 2);
  await page.clock.runFor(2);
  await until(() => calls('mic_monitor').length === 3, 'the restart');
  assert.deepEqual(calls('mic_monitor')[2].args, { on: true });
  assert.equal(saves().at(-1).audio.input_device, 'alsa_input.headset');

  await page.getByRole('button', { name: 'Stop' }).click();
  await until(() => calls('mic_monitor').length === 4, 'the stop');

  await page.getByRole('checkbox', { name: 'Sounds' }).click();
  await until(() => calls('save_settings').length === 3, 'the save');
  const slider = page.getByRole('slider', { name: 'Sound volume' });
  await until(() => slider.isDisabled(), 'a disabled slider');
  assert.equal(await slider.inputValue(), '0.5');
  assert.equal(saves().at(-1).audio.sounds, false);
  assert.equal(saves().at(-1).audio.sound_volume, 0.5);
  await page.getByText('Starts a little faster. The system will show the mic as in use.').waitFor();
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();

  reset({ list_inputs: { status: 400, json: 'No sound server' } });
  const failed = await openSettings('audio');
  const only = failed.page.getByRole('combobox', { name: 'Microphone' });
  await until(() => calls('list_inputs').length === 1, 'the list');
  assert.deepEqual(await only.locator('option').allTextContents(), ['System default']);
  await failed.page.close();
});

test('Dictation audio page: counts, a fresh folder, a move with progress and its error', async () => {
  reset();
  const { page } = await openSettings('recordings');
  const status = page.getByTestId('audio-status');
  await until(async () => (await status.textContent()).replace(/\s+/g, ' ').trim() === '3 recordings · 120 KB in Transcribe · 1,234 · 5.0 MB in Notes', 'the counts');
  assert.equal(await page.getByTestId('audio-folder').textContent(), '/home/ada/Audio');
  await page.getByText('Settings, history and logs stay in the data folder; only audio goes here.').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'dictation-audio-page');

  // The current folder picked again: nothing.
  backend.answers.recordings_pick_folder = '/home/ada/Audio';
  const picked = page.waitForResponse((r) => r.url().endsWith('/ipc/recordings_pick_folder'));
  await page.getByRole('button', { name: 'Change…' }).click();
  await picked;
  await page.evaluate(() => new Promise(requestAnimationFrame));
  assert.equal(await page.getByText('Use ').count(), 0);

  await page.close();

  // A move of 1,500 recordings (the fake's count) shows its progress at once.
  reset({ recordings_stats: stats({ folder: '/x', count: 1500, bytes: 1, exists: true }), recordings_change: () => new Promise(() => {}) });
  const moving = await openSettings('recordings');
  const mstatus = moving.page.getByTestId('audio-status');
  await until(async () => (await mstatus.textContent()).includes('1,500 recordings'), 'the counts');
  await moving.page.getByRole('button', { name: 'Change…' }).click();
  await moving.page.getByRole('button', { name: 'Move existing recordings' }).click();
  await until(async () => (await mstatus.textContent()).trim() === 'Moving 0 of 1500…', 'the progress');
  // The page shows its progress before its request has reached the fake back end.
  await until(() => calls('recordings_change').length === 1, 'the move asked');
  assert.deepEqual(calls('recordings_change')[0].args, { folder: '/mnt/big/Dictation audio', mode: 'move' });
  assert.equal(await moving.page.getByRole('button', { name: 'Change…' }).isDisabled(), true);
  backend.push({ event: 'recordings-move', payload: { done: 750, total: 1500, finished: false, error: null } });
  await until(async () => (await mstatus.textContent()).trim() === 'Moving 750 of 1500…', 'the event');
  assert.equal(await moving.page.getByRole('progressbar').getAttribute('aria-valuenow'), '50');
  const reads = calls('get_settings').length;
  backend.answers.recordings_folder = { root: '/mnt/big/Dictation audio', transcribe: '/mnt/big/Dictation audio/Transcribe', default_root: '/home/ada/Audio' };
  backend.push({ event: 'recordings-move', payload: { done: 900, total: 1500, finished: true, error: 'The disk is <b>full</b>' } });
  await moving.page.getByRole('alert').filter({ hasText: 'The disk is <b>full</b>' }).waitFor();
  assert.equal(await moving.page.getByRole('progressbar').count(), 0);
  await until(() => calls('get_settings').length > reads, 'the settings read again');
  await until(async () => (await moving.page.getByTestId('audio-folder').textContent()) === '/mnt/big/Dictation audio', 'the new folder');
  await moving.page.close();

  // No recordings: only "Use this folder", mode fresh, "Counting…" until the new counts.
  let statsRelease = null;
  reset({ recordings_stats: stats({ folder: '/x', count: 0, bytes: 0, exists: false }) });
  const fresh = await openSettings('recordings');
  const fstatus = fresh.page.getByTestId('audio-status');
  await until(async () => (await fstatus.textContent()).includes('0 recordings'), 'the counts');
  await fresh.page.getByRole('button', { name: 'Change…' }).click();
  await fresh.page.getByRole('button', { name: 'Use this folder' }).waitFor();
  assert.equal(await fresh.page.getByRole('button', { name: 'Move existing recordings' }).count(), 0);
  backend.answers.recordings_folder = { root: '/mnt/big/Dictation audio', transcribe: '/t', default_root: '/home/ada/Audio' };
  backend.answers.recordings_stats = () => new Promise((f) => (statsRelease = () => f(stats({ count: 0, bytes: 0 }))));
  await fresh.page.getByRole('button', { name: 'Use this folder' }).click();
  await until(() => statsRelease !== null, 'the new counts asked');
  assert.equal((await fstatus.textContent()).trim(), 'Counting…');
  assert.deepEqual(calls('recordings_change')[0].args, { folder: '/mnt/big/Dictation audio', mode: 'fresh' });
  statsRelease();
  await until(async () => (await fresh.page.getByTestId('audio-folder').textContent()) === '/mnt/big/Dictation audio', 'the new path');

  // Each edit stores notice_pending false.
  await fresh.page.getByRole('checkbox', { name: 'Save audio recordings' }).click();
  await savedCount(1);
  await fresh.page.getByRole('combobox', { name: 'Keep dictation audio' }).selectOption({ label: 'Forever' });
  await savedCount(2);
  assert.deepEqual(saves().map((s) => [s.recordings.save, s.recordings.keep_days, s.recordings.notice_pending]), [
    [true, 7, false],
    [true, 0, false],
  ]);
  await tabReaches(fresh.page, ['Save audio recordings', 'Change…', 'Open', 'Keep dictation audio']);
  assert.deepEqual(await fresh.violations(), []);
  assert.deepEqual(fresh.problems.console, []);
  assert.deepEqual(fresh.problems.errors, []);
  await fresh.page.close();
});
