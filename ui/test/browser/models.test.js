// The Models page's provider lists, tiles and dialogs in Chromium against the fake back end:
// catalogue tiles and their states, the provider dialog's key, test, save and disconnect, custom
// servers, local models with their live events, the local model dialog and the graphics-card
// section.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answered, openPage, screenshot, until } from '../harness/browser.js';
import { keptSettings, mainAnswers } from '../harness/fixtures.js';
import { backend, browser, calls, fakeSuite, navigate, reset, saves, tabReaches } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

const MB = 1024 * 1024;
const GB = 1024 * MB;

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  audio: { input_device: null },
  enhance: { enabled: true, style: 'light', instructions: '', timeout_ms: 1500 },
  llm: { active: 'groq', providers: { groq: { model: 'llama-3.1-8b-instant' } }, custom: [] },
  speech: {
    primary: 'groq',
    fallback: 'deepgram',
    timeout_ms: 4000,
    providers: { groq: { model: 'whisper-large-v3' } },
    custom: [{ id: 'custom-7', name: 'Office <b>box</b>', base_url: 'http://127.0.0.1:8000/v1', model: '', header: '' }],
  },
  notes: { llm: 'groq', llm_model: '', engine: 'local:whisper-small.en', engine_model: '', mic_device: null },
  search: { dictations: true, deep_llm: 'groq', deep_model: '', quick_llm: 'groq', quick_model: 'x' },
  updates: { channel: 'stable' },
};

const SPEECH = [
  { id: 'groq', name: 'Groq', tagline: 'Whisper Large v3 Turbo', description: 'Whisper on fast chips.', models: [['whisper-large-v3-turbo', 'Whisper Large v3 Turbo'], ['whisper-large-v3', 'Whisper Large v3']], key_url: 'https://example.org/groq-keys', languages: 'Multilingual', streaming: false, diarization: false },
  { id: 'deepgram', name: 'Deepgram', tagline: 'Nova 3', description: 'Streaming with speakers.', models: [['nova-3', 'Nova 3']], key_url: 'https://example.org/dg', languages: '36 languages', streaming: true, diarization: true },
  { id: 'elevenlabs', name: 'ElevenLabs', description: 'Scribe.', models: [], key_url: '' },
];
const LLM = [
  { id: 'groq', name: 'Groq', models: [['llama-3.1-8b-instant', 'Llama 3.1 8B Instant']], key_url: 'https://example.org/groq-keys' },
  { id: 'openai', name: 'OpenAI', models: [['gpt-4o-mini', 'GPT-4o mini'], ['gpt-4o', 'GPT-4o']], key_url: 'https://example.org/openai' },
];

const local = (id, over = {}) => ({
  id,
  provider: `local:${id}`,
  name: id.startsWith('parakeet') ? 'Parakeet V2' : 'Small',
  label: id.startsWith('parakeet') ? 'Parakeet V2' : 'Whisper Small (English)',
  maker: id.startsWith('parakeet') ? 'NVIDIA' : 'Whisper',
  english_only: id.endsWith('.en') || id === 'parakeet-v2',
  needs_gpu: false,
  description: 'A model.',
  languages: 'English',
  license: 'MIT',
  size: 120 * MB,
  download_size: 150 * MB,
  state: 'none',
  done: 0,
  total: 0,
  error: null,
  speed_ms: null,
  clip_ms: null,
  live_ok: false,
  blocked: null,
  blocked_kind: null,
  card: null,
  on_card: false,
  gpu_size: 0,
  gpu_ready: false,
  downloading_gpu: false,
  gpu_memory: 0,
  ...over,
});

const RUNTIME = { state: 'none', size: 25111930, done: 0, total: 0, error: null, version: '1.24.4' };
const NO_GPU = { enabled: true, supported: false, cards: [], card: null, memory: 0, shared: false, runtime: RUNTIME, notice: null };
const TWO_CARDS = {
  enabled: true,
  supported: true,
  cards: [
    { id: 'a1', name: 'Card Alpha', memory: 8 * GB, shared: false, usable: true, problem: null, used: true },
    { id: 'b2', name: 'Card Beta', memory: 512 * MB, shared: true, usable: true, problem: null, used: false },
  ],
  card: 'Card Alpha',
  memory: 8 * GB,
  shared: false,
  runtime: RUNTIME,
  notice: null,
};

function localAnswer(models, gpu = NO_GPU, free = 50 * GB) {
  return { models, free, folder: '/home/ada/models', gpus: [], gpu };
}

function answers({ settings = SETTINGS, ...rest } = {}) {
  return mainAnswers({
    ...keptSettings(settings),
    key_status: [
      { provider: 'groq', set: true, header_set: false },
      { provider: 'deepgram', set: false, header_set: false },
      { provider: 'openai', set: false, header_set: false },
    ],
    providers: SPEECH,
    llm_providers: LLM,
    llm_choices: { options: [{ value: 'groq|llama-3.1-8b-instant', label: 'Llama' }], auto: { value: 'groq|llama-3.1-8b-instant', label: 'Llama' } },
    notes_engines: [{ id: 'groq', name: 'Groq' }],
    local_models: () => localAnswer([local('parakeet-v2'), local('whisper-small.en', { state: 'ready', speed_ms: 600, clip_ms: 6000, live_ok: true }), local('whisper-small', { english_only: false })]),
    model_chips: { speech: { label: 'x', value: 'x', options: [] }, notes: { label: 'x', value: 'x', options: [] }, ai: { label: 'x', value: 'x' } },
    llm_models: { providers: [], models: [], newer: null, deep_in: 20000, deep_out: 1500, deep_from_history: false },
    llm_models_refresh: { providers: [], models: [], newer: null, deep_in: 20000, deep_out: 1500, deep_from_history: false },
    set_key: null,
    set_header: null,
    open_url: null,
    test_provider: { ok: true, ms: 412, text: 'Testing one two', error: null },
    test_llm: { ok: true, ms: 1234, text: 'Hello there.', error: null },
    ...rest,
  });
}

fakeSuite(answers);

async function openModels() {
  const opened = await openPage(browser.context, '/index.html');
  const { page } = opened;
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await navigate(page, 'models');
  await page.getByRole('heading', { name: 'Providers and keys' }).waitFor();
  return opened;
}

// Pushes an event until the page has reacted (the event stream may still be opening).
async function pushUntil(page, message, predicate, what) {
  for (let i = 0; i < 100; i++) {
    backend.push(message);
    await page.waitForTimeout(20);
    if (await predicate()) return;
  }
  assert.fail(`timed out waiting for ${what}`);
}

test('lists: tiles, states, roles and notes, coming services, anchors', async () => {
  reset();
  const { page, problems, violations } = await openModels();
  const speech = page.getByTestId('speech-tiles');
  await speech.getByRole('button', { name: 'Groq, in use' }).waitFor();
  assert.match(await speech.getByRole('button', { name: 'Groq, in use' }).textContent(), /Whisper Large v3/);
  await speech.getByRole('button', { name: 'Deepgram, fallback, not set up' }).waitFor();
  assert.match(await speech.getByRole('button', { name: 'Deepgram, fallback, not set up' }).textContent(), /Best at telling speakers apart.*Add key/s);
  assert.equal(await speech.getByRole('button', { name: 'ElevenLabs, not set up' }).count(), 1);
  assert.equal(await speech.getByRole('button', { name: 'Office <b>box</b>' }).count(), 1);
  for (const n of ['AssemblyAI', 'Speechmatics', 'Gladia', 'Mistral']) {
    assert.equal(await speech.getByRole('button', { name: `${n}, coming soon` }).isDisabled(), true, n);
  }
  await page.getByText('Keys are kept in the keyring.', { exact: false }).waitFor();
  await page.getByText('takes longer than 4 s.', { exact: false }).waitFor();
  assert.deepEqual(await page.evaluate(() => ['providers', 'speech-part', 'on-this-pc', 'language-part'].map((id) => Boolean(document.getElementById(id)))), [true, true, true, true]);

  // Local models: grouped, the notes engine that tells speakers apart, no graphics card here.
  await page.getByRole('heading', { name: 'ENGLISH ONLY' }).waitFor();
  const small = page.getByRole('button', { name: 'Small, notes' }).first();
  assert.match(await small.textContent(), /Whisper · ready/);
  await page.getByText('No supported graphics card found. Whisper models run on the processor.').waitFor();
  assert.equal(await page.getByRole('checkbox', { name: 'Use graphics card' }).isDisabled(), true);

  const llm = page.getByTestId('llm-tiles');
  await llm.getByRole('button', { name: 'Groq, in use' }).waitFor();
  assert.match(await llm.getByRole('button', { name: 'OpenAI, not set up' }).textContent(), /GPT-4o mini/);
  await page.getByText('http://localhost:11434/v1', { exact: false }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'models-lists');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('provider dialog: key steps, a test with the typed key, save with trimmed key and model', async () => {
  reset({ key_status: [{ provider: 'groq', set: false, header_set: false }] });
  const { page, problems, violations } = await openModels();
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Groq, in use, not set up' }).click();
  const dialog = page.getByRole('dialog', { name: 'Groq' });
  await dialog.getByRole('list', { name: 'How to add the key' }).waitFor();
  await dialog.getByText('Streaming', { exact: true }).waitFor();
  await dialog.getByRole('button', { name: 'Get your free Groq key →' }).click();
  await until(() => calls('open_url').length === 1, 'the key page');
  const key = dialog.getByLabel('API key');
  assert.equal(await key.getAttribute('type'), 'password');
  assert.equal(await key.getAttribute('autocomplete'), 'off');
  await key.fill('  gsk-typed-key  ');
  await dialog.getByRole('combobox').selectOption('whisper-large-v3-turbo');
  await dialog.getByRole('button', { name: 'Test' }).click();
  await dialog.getByText('Heard “Testing one two” · 0.41 s').waitFor();
  assert.deepEqual(calls('test_provider')[0].args, { provider: 'groq', draft: { model: 'whisper-large-v3-turbo', key: 'gsk-typed-key' } });
  assert.equal(await dialog.getByTestId('test-result').evaluate((e) => getComputedStyle(e).color), 'rgb(127, 216, 174)');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'models-provider-dialog');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(calls('set_key').map((r) => r.args), [{ provider: 'groq', key: 'gsk-typed-key' }]);
  assert.deepEqual(saves()[0].speech.providers.groq, { model: 'whisper-large-v3-turbo' });
  assert.equal(JSON.stringify(saves()).includes('gsk-typed-key'), false, 'the key is not in the settings');
  assert.equal(await page.evaluate(() => JSON.stringify(localStorage)).then((t) => t.includes('gsk')), false);
  assert.ok(calls('key_status').length >= 2, 'the key status is read again');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('provider dialog: a stored key, a failed test, set_key refused, closing without saving, Disconnect rules', async () => {
  reset({ test_provider: { ok: false, ms: 0, text: '', error: 'The key was refused (401)' } });
  const { page, problems } = await openModels();
  const tiles = page.getByTestId('speech-tiles');
  await tiles.getByRole('button', { name: 'Groq, in use' }).click();
  const dialog = page.getByRole('dialog', { name: 'Groq' });
  await dialog.getByText('Key saved').waitFor();
  assert.equal(await dialog.getByRole('list', { name: 'How to add the key' }).count(), 0);
  const disconnect = dialog.getByRole('button', { name: 'Disconnect' });
  assert.equal(await disconnect.isDisabled(), true, 'the dictation provider');
  assert.equal(await disconnect.locator('..').getAttribute('title'), 'Choose another dictation model first, under What each job uses');
  await dialog.getByRole('button', { name: 'Test' }).click();
  await dialog.getByText('The key was refused (401)').waitFor();
  assert.equal(await dialog.getByTestId('test-result').evaluate((e) => getComputedStyle(e).color), 'rgb(232, 196, 138)');
  await dialog.getByLabel('API key').waitFor();
  // Escape, × and the backdrop close without saving.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  assert.ok(await tiles.getByRole('button', { name: 'Groq, in use' }).evaluate((el) => el === document.activeElement), 'the focus is back on the tile');
  await tiles.getByRole('button', { name: 'Groq, in use' }).click();
  // Tab and Shift+Tab go round the open dialog's controls and never reach the page behind it.
  const inside = () => dialog.evaluate((d) => d.contains(document.activeElement) && document.activeElement !== d);
  for (const key of ['Tab', 'Shift+Tab']) {
    for (let i = 1; i <= 12; i++) {
      await page.keyboard.press(key);
      assert.ok(await inside(), `${key} ${i} stays in the dialog`);
    }
  }
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await tiles.getByRole('button', { name: 'Groq, in use' }).click();
  await dialog.getByRole('button', { name: 'Manage key' }).click();
  await dialog.getByLabel('API key').fill('typed');
  await page.mouse.click(5, 5);
  await dialog.waitFor({ state: 'detached' });
  assert.equal(calls('save_settings').length + calls('set_key').length, 0);

  // set_key refused: its sentence, nothing passed on.
  backend.answers.set_key = { status: 400, json: 'The keyring is locked' };
  await tiles.getByRole('button', { name: 'Groq, in use' }).click();
  await dialog.getByRole('button', { name: 'Manage key' }).click();
  await dialog.getByLabel('API key').fill('k2');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'The keyring is locked' }).waitFor();
  assert.equal(calls('save_settings').length, 0);
  await dialog.getByRole('button', { name: 'Cancel' }).click();

  // The fallback's Disconnect also clears speech.fallback.
  backend.answers.set_key = null;
  backend.answers.key_status = [{ provider: 'deepgram', set: true, header_set: false }, { provider: 'groq', set: true, header_set: false }];
  await page.close();
  backend.requests.length = 0;
  const again = await openModels();
  await again.page.getByTestId('speech-tiles').getByRole('button', { name: 'Deepgram, fallback' }).click();
  const dg = again.page.getByRole('dialog', { name: 'Deepgram' });
  assert.equal(await dg.getByRole('button', { name: 'Disconnect' }).locator('..').getAttribute('title'), 'Remove the saved key');
  await dg.getByRole('button', { name: 'Disconnect' }).click();
  await dg.waitFor({ state: 'detached' });
  assert.deepEqual(calls('set_key').map((r) => r.args), [{ provider: 'deepgram', key: '' }]);
  assert.equal(saves()[0].speech.fallback, null);
  assert.equal(saves()[0].speech.primary, 'groq');
  assert.deepEqual(problems.errors, []);
  await again.page.close();
});

test('provider dialog: Deepgram for notes is offered with a new key and saves the notes engine', async () => {
  reset({ settings: { ...SETTINGS, notes: { ...SETTINGS.notes, engine: 'groq' } } });
  const { page } = await openModels();
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Deepgram, fallback, not set up' }).click();
  const dialog = page.getByRole('dialog', { name: 'Deepgram' });
  const offer = dialog.getByRole('checkbox', { name: /Also use Deepgram for Meeting notes/ });
  assert.equal(await offer.isChecked(), true);
  assert.equal(await dialog.getByRole('combobox').count() + (await dialog.locator('input.mono:not([type=password])').count()), 0, 'one model: no model field');
  await dialog.getByLabel('API key').fill('dg-key');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  assert.deepEqual(saves()[0].notes.engine, 'deepgram');
  assert.deepEqual(saves()[0].speech.providers.deepgram, { model: 'nova-3' });
  await page.close();
});

test('custom speech server: new id, header value disabled until named, draft test, save and rename', async () => {
  reset();
  const { page, problems, violations } = await openModels();
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Add custom API' }).click();
  const dialog = page.getByRole('dialog', { name: 'Custom API' });
  await dialog.getByText('Any server with an OpenAI-compatible /audio/transcriptions endpoint, such as faster-whisper or LM Studio.').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Disconnect' }).count(), 0);
  assert.equal(await dialog.getByRole('button', { name: 'Save' }).isDisabled(), true, 'needs a base URL');
  assert.equal(await dialog.getByLabel('Header value').isDisabled(), true);
  await dialog.getByLabel('Extra header (optional)').fill('X-Org');
  assert.equal(await dialog.getByLabel('Header value').isDisabled(), false);
  await dialog.getByLabel('Name').fill('  Desk box ');
  await page.getByRole('dialog', { name: 'Desk box' }).waitFor();
  const d = page.getByRole('dialog', { name: 'Desk box' });
  await d.getByLabel('Base URL').fill(' http://127.0.0.1:8000/v1 ');
  await d.getByLabel('Model').fill('whisper-1');
  await d.getByLabel('API key (optional)').fill(' sk-custom ');
  await d.getByLabel('Header value').fill(' team-7 ');
  await d.getByRole('button', { name: 'Test' }).click();
  await d.getByText('Heard “Testing one two” · 0.41 s').waitFor();
  assert.deepEqual(calls('test_provider')[0].args, {
    provider: 'custom-8',
    draft: {
      model: 'whisper-1',
      key: 'sk-custom',
      header_value: 'team-7',
      custom: { id: 'custom-8', name: 'Desk box', base_url: 'http://127.0.0.1:8000/v1', model: 'whisper-1', header: 'X-Org' },
    },
  });
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'models-custom-dialog');
  await d.getByRole('button', { name: 'Save' }).click();
  await d.waitFor({ state: 'detached' });
  assert.deepEqual(calls('set_key').map((r) => r.args), [{ provider: 'custom-8', key: 'sk-custom' }]);
  assert.deepEqual(calls('set_header').map((r) => r.args), [{ provider: 'custom-8', value: 'team-7' }]);
  assert.deepEqual(saves()[0].speech.custom.map((c) => c.id), ['custom-7', 'custom-8']);
  assert.deepEqual(saves()[0].speech.custom[1], { id: 'custom-8', name: 'Desk box', base_url: 'http://127.0.0.1:8000/v1', model: 'whisper-1', header: 'X-Org' });

  // Renamed: same id, moved to the end.
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Office <b>box</b>' }).click();
  const office = page.getByRole('dialog', { name: 'Office <b>box</b>' });
  await office.getByLabel('Name').fill('Lab');
  await page.getByRole('dialog', { name: 'Lab' }).getByRole('button', { name: 'Save' }).click();
  await until(() => calls('save_settings').length === 2, 'the second save');
  assert.deepEqual(saves()[1].speech.custom.map((c) => [c.id, c.name]), [['custom-8', 'Desk box'], ['custom-7', 'Lab']]);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('language provider: Disconnect of a provider used by all four jobs empties them', async () => {
  reset();
  const { page } = await openModels();
  await page.getByTestId('llm-tiles').getByRole('button', { name: 'Groq, in use' }).click();
  const dialog = page.getByRole('dialog', { name: 'Groq' });
  await dialog.getByText('Cleans up a short test phrase.').waitFor();
  await dialog.getByText('The same key is used for Groq speech and language models.').waitFor({ state: 'detached' }).catch(() => {});
  await dialog.getByRole('button', { name: 'Test' }).click();
  await dialog.getByText('“Hello there.” · 1.23 s').waitFor();
  await dialog.getByRole('button', { name: 'Disconnect' }).click();
  await dialog.waitFor({ state: 'detached' });
  const s = saves()[0];
  assert.equal(s.llm.active, null);
  assert.deepEqual([s.notes.llm, s.notes.llm_model], [null, '']);
  assert.deepEqual([s.search.deep_llm, s.search.deep_model, s.search.quick_llm, s.search.quick_model], [null, '', null, '']);
  assert.deepEqual(calls('set_key').map((r) => r.args), [{ provider: 'groq', key: '' }]);
  await until(() => calls('llm_choices').length >= 2, 'the choices read again');
  await page.close();
});

test('local models: events, the dialog\'s download, progress, speed, delete and discard', async () => {
  let models = [local('parakeet-v2', { speed_ms: null }), local('whisper-small.en', { state: 'ready', speed_ms: null }), local('whisper-base.en', { state: 'none', error: 'Connection reset' })];
  reset({
    settings: { ...SETTINGS, speech: { ...SETTINGS.speech, primary: 'local:whisper-small.en' }, notes: { ...SETTINGS.notes, engine: 'local:whisper-small.en' } },
    local_models: () => localAnswer(models, NO_GPU, null),
    local_download: null,
    local_speed_test: 600,
    local_delete: (a) => (a.id === 'whisper-small.en' ? { status: 400, json: 'The model is in use for dictation' } : null),
  });
  const { page, problems, violations } = await openModels();
  await page.getByRole('button', { name: 'Parakeet V2' }).click();
  const dialog = page.getByRole('dialog', { name: 'Parakeet V2' });
  await dialog.getByText('Downloaded from Hugging Face and checked before use, with 30.0 MB of shared tools for finding speech and telling voices apart. Nothing you say leaves this PC.').waitFor();
  assert.equal(await dialog.getByText('free on this drive').count(), 0, 'free space unknown');
  await dialog.getByRole('button', { name: 'Download', exact: true }).click();
  await until(() => calls('local_download').length === 1, 'the download');
  assert.deepEqual(calls('local_download')[0].args, { id: 'parakeet-v2' });
  const tile = page.getByRole('button', { name: /^Parakeet V2/ });
  await pushUntil(page, { event: 'local-model', payload: local('parakeet-v2', { state: 'downloading', done: 40 * MB, total: 120 * MB }) }, async () => (await dialog.getByRole('progressbar').count()) === 1, 'the progress');
  await dialog.getByText('Downloading… 40.0 MB of 120.0 MB (33%)').waitFor();
  assert.equal(await dialog.getByRole('progressbar').getAttribute('aria-valuenow'), '33');
  assert.match(await tile.textContent(), /33%/);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'models-local-downloading');
  const freshBefore = calls('local_models').filter((r) => r.args.fresh === false).length;
  models = [local('parakeet-v2', { state: 'ready' }), models[1], models[2]];
  backend.push({ event: 'local-model', payload: models[0] });
  await until(async () => /NVIDIA · ready/.test(await tile.textContent()), 'ready');
  await until(() => calls('local_models').filter((r) => r.args.fresh === false).length > freshBefore, 'free space asked');
  // Events for unknown ids or with total 0 are no crash.
  backend.push({ event: 'local-model', payload: local('nope', { state: 'downloading', total: 0 }) });
  backend.push({ event: 'local-model', payload: local('whisper-base.en', { name: 'Base', state: 'downloading', done: 5, total: 0 }) });
  const base = page.getByRole('button', { name: /^Base/ });
  await until(async () => /Downloading… 0 KB\s*0%/.test(await base.textContent()), 'the zero total');
  backend.push({ event: 'local-model', payload: local('whisper-base.en', { name: 'Base', state: 'none', error: 'Connection reset' }) });
  await until(async () => /Retry/.test(await base.textContent()), 'the retry badge');
  await dialog.getByRole('button', { name: 'Close' }).first().click();
  await dialog.waitFor({ state: 'detached' });

  // A downloaded model in use: speed test, the armed delete and its refusal.
  await page.getByRole('button', { name: /^Small, in use, notes/ }).click();
  const ready = page.getByRole('dialog', { name: 'Whisper Small (English)' });
  await ready.getByText('Not measured yet').waitFor();
  await ready.getByText('In use for dictation and meeting notes. Choose what uses it on the Models page, under What each job uses.').waitFor();
  await ready.getByRole('button', { name: 'Test speed' }).click();
  await until(() => calls('local_speed_test').length === 1, 'the test');
  backend.push({ event: 'local-model', payload: local('whisper-small.en', { state: 'ready', speed_ms: 600, clip_ms: 6000, live_ok: true }) });
  await ready.getByText('0.6 s for 6 s of speech (10× faster than speaking)').waitFor();
  await ready.getByText('Fast enough for the live transcript.').waitFor();
  await ready.getByRole('button', { name: 'Delete' }).click();
  await ready.getByRole('button', { name: 'Delete (used for dictation and meeting notes)' }).click();
  await ready.getByRole('alert').filter({ hasText: 'The model is in use for dictation' }).waitFor();
  await screenshot(page, 'models-local-ready');
  await page.keyboard.press('Escape');
  await ready.waitFor({ state: 'detached' });

  // A failed download offers the discard.
  await base.click();
  const failed = page.getByRole('dialog', { name: 'Whisper Small (English)' });
  await failed.getByText('Connection reset. You can try again; it picks up where it stopped.').waitFor();
  await failed.getByRole('button', { name: 'Discard partial download' }).click();
  await until(() => calls('local_delete').some((r) => r.args.id === 'whisper-base.en'), 'the discard');
  // (the refused delete is in the console as a failed request; nothing else is)
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('graphics card: two cards, runtime commands, a notice, a model that does not fit, refreshes on events', async () => {
  let gpu = TWO_CARDS;
  reset({
    local_models: () =>
      localAnswer(
        [
          local('whisper-large-v3', { english_only: false, blocked: 'Needs 10 GB of graphics memory', blocked_kind: 'no_fit', gpu_memory: 10 * GB, needs_gpu: true }),
          local('whisper-small', { english_only: false, gpu_size: 300 * MB, gpu_memory: 1 * GB, card: 'Card Alpha' }),
        ],
        gpu,
      ),
    gpu_set_card: null,
    gpu_download_runtime: null,
    gpu_delete_runtime: { status: 400, json: 'Graphics-card support is in use' },
    local_cancel: null,
    gpu_set_enabled: null,
  });
  const { page, problems, violations } = await openModels();
  const section = page.getByRole('group', { name: 'Graphics card' });
  await section.getByText('Card Alpha · 8.0 GB of memory').waitFor();
  const select = section.getByRole('combobox', { name: 'Graphics card' });
  assert.deepEqual(await select.locator('option').allTextContents(), ['Card Alpha (8.0 GB)', 'Card Beta (shared memory)']);
  await select.selectOption({ label: 'Card Beta (shared memory)' });
  await until(() => calls('gpu_set_card').length === 1, 'the card');
  assert.deepEqual(calls('gpu_set_card')[0].args, { luid: 'b2', name: 'Card Beta' });
  await section.getByRole('button', { name: 'Download' }).click();
  await until(() => calls('gpu_download_runtime').length === 1, 'the runtime');

  const big = page.getByRole('button', { name: /^Small/ }).filter({ hasText: 'Needs 10.0 GB of graphics memory' });
  await big.waitFor();
  assert.match(await big.textContent(), /Needs GPU/);
  assert.equal(await big.evaluate((e) => getComputedStyle(e).opacity), '0.6');

  // Events: "gpu-runtime" ready, "gpu-failed" and "local-models-changed" read the lists afresh.
  const fresh = () => calls('local_models').filter((r) => r.args.fresh === true).length;
  gpu = { ...TWO_CARDS, runtime: { ...RUNTIME, state: 'downloading', done: 5 * MB, total: 25111930 } };
  let n = fresh();
  await pushUntil(page, { event: 'gpu-runtime', payload: gpu.runtime }, async () => (await section.getByRole('button', { name: 'Cancel' }).count()) === 1, 'the runtime downloading');
  await section.getByText('Downloading… 5.0 MB of 23.9 MB (20%)').waitFor();
  await section.getByRole('button', { name: 'Cancel' }).click();
  await until(() => calls('local_cancel').length === 1, 'the cancel');
  assert.deepEqual(calls('local_cancel')[0].args, { id: 'graphics-runtime' });
  gpu = { ...TWO_CARDS, runtime: { ...RUNTIME, state: 'ready' }, notice: 'The graphics card failed, so Small ran on the processor.' };
  n = fresh();
  backend.push({ event: 'gpu-runtime', payload: gpu.runtime });
  await until(() => fresh() > n, 'fresh after ready');
  await section.getByText('The graphics card failed, so Small ran on the processor.').waitFor();
  await section.getByRole('button', { name: 'Remove' }).click();
  await section.getByRole('alert').filter({ hasText: 'Graphics-card support is in use' }).waitFor();
  n = fresh();
  backend.push({ event: 'gpu-failed', payload: null });
  await until(() => fresh() > n, 'fresh after a failure');
  n = fresh();
  backend.push({ event: 'local-models-changed', payload: null });
  await until(() => fresh() > n, 'fresh after a change');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'models-gpu-section');

  // One usable card: no select.
  gpu = { ...TWO_CARDS, cards: [TWO_CARDS.cards[0], { ...TWO_CARDS.cards[1], usable: false, problem: 'The driver is too old for DirectX 12. Update the graphics driver.' }] };
  backend.push({ event: 'local-models-changed', payload: null });
  await until(async () => (await section.getByRole('combobox', { name: 'Graphics card' }).count()) === 0, 'the select hidden');
  // (the refused removal is in the console as a failed request; nothing else is)
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('local models: a list read earlier that answers last leaves the newer one shown', async () => {
  let answer = () => localAnswer([local('parakeet-v2')]);
  reset({ local_models: (a) => answer(a) });
  const { page, problems } = await openModels();
  const tile = page.getByRole('button', { name: /^Parakeet V2/ });
  await tile.waitFor();
  const fresh = () => calls('local_models').filter((r) => r.args.fresh === true).length;
  const older = held(localAnswer([local('parakeet-v2', { state: 'downloading', done: 40 * MB, total: 120 * MB })]));
  answer = older.answer;
  const reads = fresh();
  backend.push({ event: 'local-models-changed', payload: null });
  await until(() => fresh() > reads, 'the older read');
  answer = () => localAnswer([local('parakeet-v2', { state: 'ready' })]);
  backend.push({ event: 'local-models-changed', payload: null });
  await until(async () => /NVIDIA · ready/.test(await tile.textContent()), 'the newer list');
  const late = answered(page, 'local_models');
  older.release();
  await late;
  assert.match(await tile.textContent(), /NVIDIA · ready/, 'the older list is not shown');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('failures keep the previous lists; markup and missing fields are text', async () => {
  let fail = false;
  reset({
    providers: [{ id: 'x', name: '<img src=x>' }, { id: 'y' }],
    local_models: () => (fail ? { status: 400, json: 'Still starting' } : localAnswer([local('whisper-tiny', { size: 0, english_only: false })])),
    notes_engines: { status: 400, json: 'Not available yet: notes_engines' },
  });
  const { page, problems } = await openModels();
  await page.getByRole('button', { name: '<img src=x>, not set up' }).waitFor();
  await page.getByRole('button', { name: 'y, not set up' }).waitFor();
  await page.getByText('Whisper · 0 KB').waitFor();
  fail = true;
  backend.push({ event: 'local-models-changed', payload: null });
  await until(() => calls('local_models').length >= 2, 'the second read');
  await page.getByText('Whisper · 0 KB').waitFor();
  assert.equal(await page.locator('img[src="x"]').count(), 0);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('Tab reaches the tiles, the section and each dialog control with the focus outline', async () => {
  reset({ key_status: [{ provider: 'groq', set: false, header_set: false }] });
  const { page } = await openModels();
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Groq, in use, not set up' }).waitFor();
  await tabReaches(page, ['Groq, in use, not set up', '+ Add custom API', 'Parakeet V2, not set up', 'OpenAI, not set up', 'the models folder']);
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Add custom API' }).click();
  const dialog = page.getByRole('dialog', { name: 'Custom API' });
  await dialog.waitFor();
  await tabReaches(page, ['Close', 'Name', 'Base URL', 'Model', 'API key (optional)', 'Extra header (optional)', 'Cancel']);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Parakeet V2' }).click();
  const local = page.getByRole('dialog', { name: 'Parakeet V2' });
  await local.waitFor();
  await tabReaches(page, ['Close', 'Download']);
  await page.close();
});
