// What each job uses on the Models page, in Chromium against the fake back end: the meeting-notes
// speaker check and its fixes, the speech model picker for dictation, its fallback and notes,
// the language job rows and their picker, and the newer-model banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drawn, openPage, screenshot, tabThrough, until } from '../harness/browser.js';
import { keptSettings, mainAnswers } from '../harness/fixtures.js';
import { backend, browser, calls, fakeSuite, navigate, reset, saves } from '../harness/suite.js';

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  audio: { input_device: null },
  enhance: { enabled: true, style: 'light', instructions: '', timeout_ms: 1500 },
  llm: { active: null, providers: {}, custom: [] },
  speech: { primary: 'groq', fallback: 'deepgram', timeout_ms: 4000, providers: { groq: { model: 'whisper-large-v3' } }, custom: [] },
  notes: { llm: null, llm_model: '', engine: 'deepgram', engine_model: '', diarize: false, mic_device: null },
  search: { dictations: true, deep_llm: null, deep_model: '', quick_llm: null, quick_model: '' },
  updates: { channel: 'stable' },
};

const CHIPS = {
  speech: {
    label: 'Whisper Large v3 · Groq',
    value: 'groq|whisper-large-v3',
    options: [
      { value: 'groq|whisper-large-v3', label: 'Whisper Large v3 · Groq' },
      { value: 'deepgram|nova-3', label: 'Nova 3 · Deepgram' },
      { value: 'openai|whisper-1', label: 'Whisper · OpenAI' },
    ],
  },
  notes: {
    label: 'Nova 3 · Deepgram',
    value: 'deepgram|nova-3',
    options: [
      { value: 'groq|whisper-large-v3', label: 'Whisper Large v3 · Groq' },
      { value: 'openai|whisper-1', label: 'Whisper · OpenAI' },
      { value: 'deepgram|nova-3', label: 'Nova 3 · Deepgram' },
      { value: 'local:whisper-small.en|', label: 'Whisper Small · this PC' },
    ],
  },
  ai: { label: 'Llama 3.1 8B', value: 'groq|llama-3.1-8b-instant', options: [{ value: '', label: 'Automatic (Llama 3.1 8B)' }] },
};

const LISTS = {
  providers: [
    { id: 'groq', name: 'Groq', count: 1, from_cache: false, at: null, error: null },
    { id: 'openai', name: 'OpenAI', count: 2, from_cache: false, at: null, error: null },
  ],
  models: [
    { provider: 'groq', id: 'llama-3.1-8b-instant', name: 'Llama 3.1 8B', context: 131072, in_per_m: 0.05, out_per_m: 0.08, good_for_deep: false },
    { provider: 'openai', id: 'gpt-4o', name: 'GPT-4o', context: 128000, in_per_m: 2.5, out_per_m: 10, good_for_deep: true },
    { provider: 'openai', id: 'gpt-5', name: 'GPT-5', context: 400000, in_per_m: 1.25, out_per_m: 10, good_for_deep: true },
  ],
  newer: null,
  deep_in: 20000,
  deep_out: 1500,
  deep_from_history: false,
};

function answers({ settings = SETTINGS, ...rest } = {}) {
  return mainAnswers({
    ...keptSettings(settings),
    providers: [],
    llm_providers: [],
    llm_choices: { options: [], auto: null },
    llm_models: LISTS,
    llm_models_refresh: LISTS,
    notes_engines: [],
    local_models: { models: [], free: 0, folder: '/home/ada/models', gpus: [], gpu: null },
    model_chips: CHIPS,
    set_model_chip: (args) => {
      const chips = structuredClone(CHIPS);
      const kind = args.kind === 'notes' ? 'notes' : 'speech';
      chips[kind].value = args.value;
      chips[kind].label = chips[kind].options.find((o) => o.value === args.value)?.label ?? args.value;
      return chips;
    },
    ...rest,
  });
}

fakeSuite(answers);

function withSettings(edit) {
  const s = structuredClone(SETTINGS);
  edit(s);
  return s;
}

async function openModels(context = browser.context) {
  const opened = await openPage(context, '/index.html');
  const { page } = opened;
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await navigate(page, 'models');
  await page.getByRole('heading', { name: 'What each job uses' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  return opened;
}

// The options' texts, blanks between their parts made single.
const texts = async (loc) => (await loc.allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim());

const row = (page, job) => page.getByTestId(`job-${job}`);

async function clean(opened, expectConsole = 0) {
  assert.deepEqual(await opened.violations(), []);
  assert.equal(opened.problems.console.length, expectConsole, opened.problems.console.join('\n'));
  assert.deepEqual(opened.problems.errors, []);
}

test('notes: diarize off warns, "Turn on" saves it and the caption turns green; Tab shows the outline', async () => {
  reset();
  const opened = await openModels();
  const { page } = opened;
  const notes = row(page, 'notes');
  const caption = notes.getByTestId('notes-caption');
  await until(async () => (await notes.locator('.current').textContent()) === 'Nova 3 · Deepgram', 'the notes chip label');
  assert.equal(await caption.textContent(), 'Identify speakers is off. Everyone on the call except you will show as one speaker.');
  assert.equal(await page.getByRole('checkbox', { name: 'Identify speakers' }).isChecked(), false);
  assert.match(await notes.textContent(), /Identify speakers is off\..*Ana from Ben.*Off\s+Identify speakers/s);
  assert.match(await notes.getAttribute('class'), /amber/);
  assert.equal(await row(page, 'dictation').locator('.current').textContent(), 'Whisper Large v3 · Groq');
  assert.equal(await row(page, 'dictation').locator('.caption').textContent(), 'Cloud service, uses your key');
  assert.equal(await row(page, 'fallback').locator('.current').textContent(), 'Nova 3 · Deepgram');
  assert.equal(await row(page, 'fallback').locator('.caption').textContent(), 'Tried once if the dictation model fails, is rate-limited or takes too long (4 s).');
  await screenshot(page, 'models-jobs');

  const { reached, outlines } = await tabThrough(page, ['Turn on', 'Identify speakers']);
  assert.deepEqual(reached, ['Identify speakers', 'Turn on']);
  assert.equal(outlines['Turn on'], 'solid 2px');

  await notes.getByRole('button', { name: 'Turn on' }).click();
  await until(async () => (await caption.textContent()) === 'Identifies speakers: the other people on a call are told apart.', 'the green caption');
  assert.equal(saves().at(-1).notes.diarize, true);
  const green = await page.evaluate(() => {
    const probe = document.createElement('span');
    probe.style.color = 'var(--green-text)';
    document.body.append(probe);
    const c = getComputedStyle(probe).color;
    probe.remove();
    return c;
  });
  assert.equal(await caption.evaluate((el) => getComputedStyle(el).color), green);
  assert.equal(await notes.getByRole('button', { name: 'Turn on' }).count(), 0);
  assert.doesNotMatch(await notes.getAttribute('class'), /amber/);
  // The toggle turns it off again.
  await page.getByRole('checkbox', { name: 'Identify speakers' }).click();
  await until(async () => saves().at(-1).notes.diarize === false, 'diarize off saved');
  await notes.getByRole('button', { name: 'Turn on' }).waitFor();
  await clean(opened);
  await page.close();
});

test('notes: a local model without speaker models offers "Download", which scrolls to Providers and keys', async () => {
  reset({
    settings: withSettings((s) => Object.assign(s.notes, { engine: 'local:whisper-small.en', diarize: true })),
    local_models: { models: [{ id: 'whisper-small.en', provider: 'local:whisper-small.en', state: 'none', name: 'Small', label: 'Whisper Small', english_only: true }], free: 0, folder: '/m', gpus: [], gpu: null },
  });
  const opened = await openModels();
  const { page } = opened;
  const caption = row(page, 'notes').getByTestId('notes-caption');
  await until(async () => (await caption.textContent()).startsWith("Can't tell the other people apart yet: the models that separate speakers aren't downloaded."), 'the download caption');
  const top = () => page.evaluate(() => Math.round(document.getElementById('providers').getBoundingClientRect().top));
  assert.ok((await top()) > 400);
  await row(page, 'notes').getByRole('button', { name: 'Download' }).click();
  await until(async () => (await top()) < 120, 'the providers heading at the top');

  // Once the model is ready (its event), the row turns green, on this PC.
  backend.push({ event: 'local-model', payload: { id: 'whisper-small.en', provider: 'local:whisper-small.en', state: 'ready', name: 'Small', label: 'Whisper Small', english_only: true } });
  await until(async () => (await caption.textContent()) === 'Identifies speakers: the other people on a call are told apart, on this PC.', 'the ready caption');
  await clean(opened);
  await page.close();
});

test('notes picker: "Fix this" filters to identifying engines; badges, footer, "Use it anyway?" once per provider', async () => {
  reset({ settings: withSettings((s) => Object.assign(s.notes, { engine: 'groq', diarize: true })) });
  const opened = await openModels();
  const { page } = opened;
  const notes = row(page, 'notes');
  await until(async () => (await notes.getByTestId('notes-caption').textContent()).endsWith('Choose an engine that identifies speakers.'), 'the fix caption');
  await notes.getByRole('button', { name: 'Fix this' }).click();
  const dialog = page.getByRole('dialog', { name: 'Speech model for meeting notes' });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('checkbox', { name: 'Only engines that identify speakers' }).isChecked(), true);
  const options = dialog.getByRole('option');
  assert.deepEqual(await texts(options), ['Nova 3 · Deepgram Identifies speakers', 'Whisper Small · this PC Identifies speakers']);
  assert.equal(await dialog.locator('.foot').textContent(), "2 more engines don't identify speakers. Show them");
  await screenshot(page, 'models-speech-picker-notes');
  await dialog.getByRole('button', { name: 'Show them' }).click();
  assert.deepEqual(await texts(options), [
    'Nova 3 · Deepgram Identifies speakers',
    'Whisper Small · this PC Identifies speakers',
    'Whisper Large v3 · Groq One speaker for everyone else',
    'Whisper · OpenAI One speaker for everyone else',
  ]);
  assert.equal(await dialog.getByRole('option', { name: /Nova 3/ }).getAttribute('aria-selected'), 'true');

  // A non-identifying pick asks first; "Choose another" goes back, "Use it anyway" picks.
  await dialog.getByRole('option', { name: /Whisper · OpenAI/ }).click();
  const alert = dialog.getByRole('alert');
  assert.match((await texts(alert))[0], /^Use it anyway\? Whisper · OpenAI can't tell the other people apart\. Everyone on the call except you will show as one speaker\. That is fine for a call with one other person\./);
  await screenshot(page, 'models-speech-picker-confirm');
  await alert.getByRole('button', { name: 'Choose another' }).click();
  await dialog.getByRole('option', { name: /Whisper · OpenAI/ }).click();
  await dialog.getByRole('button', { name: 'Use it anyway' }).click();
  await dialog.waitFor({ state: 'detached' });
  await until(async () => calls('set_model_chip').length === 1, 'set_model_chip');
  assert.deepEqual(calls('set_model_chip')[0].args, { kind: 'notes', value: 'openai|whisper-1' });
  await until(async () => (await notes.locator('.current').textContent()) === 'Whisper · OpenAI', 'the new notes label');
  const chipAt = backend.requests.findIndex((r) => r.command === 'set_model_chip');
  // The read is queued behind the pick's answer, so it may reach the back end after the label changes.
  await until(async () => backend.requests.slice(chipAt).some((r) => r.command === 'get_settings'), 'settings read after the pick');

  // The same provider again goes straight through.
  await notes.getByRole('button', { name: 'Change' }).click();
  await dialog.getByRole('option', { name: /Whisper · OpenAI/ }).click();
  await dialog.waitFor({ state: 'detached' });
  await until(async () => calls('set_model_chip').length === 2, 'the second pick');
  await clean(opened);
  await page.close();
});

test('fallback picker: "No fallback" first, no dictation provider, stores null; dialogs close three ways', async () => {
  reset();
  const opened = await openModels();
  const { page } = opened;
  const dialog = page.getByRole('dialog', { name: 'Fallback speech model' });
  const open = async () => {
    await row(page, 'fallback').getByRole('button', { name: 'Change' }).click();
    await dialog.waitFor();
  };
  await open();
  assert.deepEqual(await texts(dialog.getByRole('option')), ['No fallback', 'Nova 3 · Deepgram', 'Whisper · OpenAI']);
  assert.equal(await dialog.getByText('Tried once if the dictation model fails, is rate-limited or takes too long.').count(), 1);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await open();
  await dialog.getByRole('button', { name: 'Close' }).click();
  await dialog.waitFor({ state: 'detached' });
  await open();
  await page.mouse.click(5, 5);
  await dialog.waitFor({ state: 'detached' });
  await open();
  await dialog.getByRole('option', { name: 'Whisper · OpenAI' }).click();
  await until(async () => saves().at(-1)?.speech.fallback === 'openai', 'fallback openai saved');
  await until(async () => (await row(page, 'fallback').locator('.current').textContent()) === 'Whisper · OpenAI', 'the fallback label');
  await open();
  await dialog.getByRole('option', { name: 'No fallback' }).click();
  await until(async () => saves().at(-1)?.speech.fallback === null, 'no fallback saved');
  await until(async () => (await row(page, 'fallback').locator('.current').textContent()) === 'None', 'the fallback label None');
  assert.equal(calls('set_model_chip').length, 0);
  await clean(opened);
  await page.close();
});

test('dictation picker: a pick goes through set_model_chip; a failing one leaves chips and settings', async () => {
  reset();
  const opened = await openModels();
  const { page } = opened;
  const dictation = row(page, 'dictation');
  const dialog = page.getByRole('dialog', { name: 'Speech model for dictation' });
  await until(async () => (await dictation.locator('.current').textContent()) === 'Whisper Large v3 · Groq', 'the dictation label');
  await dictation.getByRole('button', { name: 'Change' }).click();
  assert.equal(await dialog.getByRole('option', { name: 'Whisper Large v3 · Groq' }).getAttribute('aria-selected'), 'true');
  await dialog.getByRole('option', { name: 'Nova 3 · Deepgram' }).click();
  await until(async () => (await dictation.locator('.current').textContent()) === 'Nova 3 · Deepgram', 'the new dictation label');
  assert.deepEqual(calls('set_model_chip')[0].args, { kind: 'speech', value: 'deepgram|nova-3' });
  // The chips come with the pick's answer; the settings are read after it.
  const chipAt = backend.requests.findIndex((r) => r.command === 'set_model_chip');
  await until(async () => backend.requests.slice(chipAt).some((r) => r.command === 'get_settings'), 'the settings read after the pick');

  backend.answers.set_model_chip = { status: 400, body: 'Add a key for OpenAI first' };
  const reads = calls('get_settings').length;
  const before = calls('save_settings').length;
  await dictation.getByRole('button', { name: 'Change' }).click();
  await dialog.getByRole('option', { name: 'Whisper · OpenAI' }).click();
  await page.getByText('Add a key for OpenAI first').waitFor();
  assert.equal(await dictation.locator('.current').textContent(), 'Nova 3 · Deepgram');
  assert.equal(calls('get_settings').length, reads);
  assert.equal(calls('save_settings').length, before);
  await clean(opened, 1);
  await page.close();
});

test('language jobs: "Same as Summaries", prices the Summaries model, Deep cost from history, a pick saves', async () => {
  reset({
    settings: withSettings((s) => Object.assign(s.search, { deep_llm: 'openai', deep_model: 'gpt-4o' })),
    llm_models: { ...LISTS, deep_in: 8000, deep_out: 1000, deep_from_history: true },
    llm_models_refresh: { ...LISTS, deep_in: 8000, deep_out: 1000, deep_from_history: true },
  });
  const opened = await openModels();
  const { page } = opened;
  await until(async () => (await row(page, 'summaries').locator('.caption').count()) === 1, 'the lists');
  assert.equal(await row(page, 'summaries').locator('.current').textContent(), 'Automatic (Llama 3.1 8B)');
  for (const job of ['askQuick', 'enhance']) {
    assert.equal(await row(page, job).locator('.current').textContent(), 'Same as Summaries', job);
    assert.equal(await row(page, job).locator('.caption').textContent(), '$0.05 in · $0.08 out per M (the model Summaries use)', job);
  }
  assert.equal(await row(page, 'askDeep').locator('.current').textContent(), 'GPT-4o · OpenAI');
  assert.equal(await row(page, 'askDeep').locator('.caption').textContent(), 'GPT-4o: about $0.03 a Deep answer (from your last Deep answers).');

  await row(page, 'askQuick').getByRole('button', { name: 'Change' }).click();
  const dialog = page.getByRole('dialog', { name: 'Model for Quick answers' });
  await dialog.waitFor();
  assert.equal(await dialog.getByRole('option', { name: 'Same as Summaries' }).getAttribute('aria-selected'), 'true');
  await screenshot(page, 'models-language-picker');
  await dialog.getByRole('option', { name: /^GPT-5/ }).click();
  await until(async () => saves().at(-1)?.search.quick_llm === 'openai', 'quick saved');
  assert.equal(saves().at(-1).search.quick_model, 'gpt-5');
  await until(async () => (await row(page, 'askQuick').locator('.current').textContent()) === 'GPT-5 · OpenAI', 'the quick label');
  assert.equal(await row(page, 'askQuick').locator('.caption').textContent(), '$1.25 in · $10 out per M');
  await clean(opened);
  await page.close();
});

test('newer model: cheaper and stronger, "Switch" stores it, "Not now" holds for that model only', async () => {
  const withNewer = (entry) => ({ ...LISTS, newer: { provider: 'openai', current: 'gpt-4o', entry } });
  const gpt5 = withNewer({ id: 'gpt-5', name: 'GPT-5', in_per_m: 1.25 });
  reset({ llm_models: gpt5, llm_models_refresh: gpt5 });
  const context = await browser.isolated();
  try {
    let opened = await openModels(context);
    let page = opened.page;
    const banner = page.getByRole('status').filter({ hasText: 'Newer:' });
    await banner.waitFor();
    assert.equal(await banner.locator('span').first().textContent(), 'Newer: GPT-5 — cheaper and stronger. Switch Summaries to it?');
    await screenshot(page, 'models-newer');
    await banner.getByRole('button', { name: 'Switch' }).click();
    await banner.waitFor({ state: 'detached' });
    await until(async () => saves().at(-1)?.notes.llm === 'openai', 'summaries saved');
    assert.equal(saves().at(-1).notes.llm_model, 'gpt-5');
    await page.close();

    // A newer model without a lower price: no "cheaper" clause; "Not now" keeps it hidden.
    const gpt6 = withNewer({ id: 'gpt-6', name: 'GPT-6', in_per_m: 3 });
    backend.answers.llm_models = gpt6;
    backend.answers.llm_models_refresh = gpt6;
    opened = await openModels(context);
    page = opened.page;
    await page.getByRole('status').filter({ hasText: 'Newer:' }).waitFor();
    assert.equal(await page.getByRole('status').filter({ hasText: 'Newer:' }).locator('span').first().textContent(), 'Newer: GPT-6. Switch Summaries to it?');
    await page.getByRole('button', { name: 'Not now' }).click();
    await page.getByRole('status').filter({ hasText: 'Newer:' }).waitFor({ state: 'detached' });
    await page.close();

    opened = await openModels(context);
    page = opened.page;
    await until(async () => calls('llm_models_refresh').length >= 3, 'the lists read again');
    await until(async () => (await row(page, 'summaries').locator('.caption').count()) === 1, 'the lists shown');
    assert.equal(await page.getByRole('status').filter({ hasText: 'Newer:' }).count(), 0);
    const gpt7 = withNewer({ id: 'gpt-7', name: 'GPT-7' });
    backend.answers.llm_models = gpt7;
    backend.answers.llm_models_refresh = gpt7;
    await page.close();
    opened = await openModels(context);
    page = opened.page;
    await page.getByRole('status').filter({ hasText: 'Newer: GPT-7' }).waitFor();
    await clean(opened);
    await page.close();
  } finally {
    await context.close();
  }
});

test('bad answers: failing chips and lists still show every row; option values without "|" list', async () => {
  reset({
    model_chips: { status: 400, body: 'Still starting; try again in a moment' },
    llm_models: { status: 400, body: 'Still starting; try again in a moment' },
    llm_models_refresh: { status: 400, body: 'Still starting; try again in a moment' },
  });
  const opened = await openModels();
  const { page } = opened;
  await until(async () => calls('model_chips').length > 0 && calls('llm_models').length > 0, 'the reads');
  assert.equal(await row(page, 'dictation').locator('.current').textContent(), 'Not set up');
  assert.equal(await row(page, 'notes').locator('.current').textContent(), 'Not set up');
  assert.equal(await row(page, 'fallback').locator('.current').textContent(), 'deepgram');
  assert.equal(await row(page, 'summaries').locator('.current').textContent(), 'Automatic');
  assert.equal(await row(page, 'enhance').locator('.current').textContent(), 'Same as Summaries');
  await page.close();

  reset({ model_chips: { speech: { label: 'Plain', value: 'plain', options: [{ value: 'plain', label: '<b>Plain</b>' }, { value: 'groq|x', label: 'X' }] }, notes: null, ai: null } });
  const again = await openModels();
  await row(again.page, 'dictation').getByRole('button', { name: 'Change' }).click();
  const dialog = again.page.getByRole('dialog', { name: 'Speech model for dictation' });
  // The options are the chips' answer, which may come after the rows are drawn.
  await drawn(() => texts(dialog.getByRole('option')), ['<b>Plain</b>', 'X']);
  await clean(again);
  await again.page.close();
});
