// The first-run setup in Chromium against the fake back end: the five steps, keys and the
// primary speech service, the Deepgram-for-notes offer, the local model's download, the try-it
// watch on the page clock, the diagnostics copy and the keyboard.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { until } from '../harness/browser.js';
import { mainAnswers } from '../harness/fixtures.js';
import { backend, calls, fakeSuite, openWindow, reset, saves, shot } from '../harness/suite.js';

const SETTINGS = {
  onboarding: { completed: false, step: 0 },
  profile: { name: '', aliases: [], role: '', org: '' },
  audio: { input_device: null },
  general: { history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space', hands_free: 'key', hands_free_hotkey: 'Ctrl+Shift+Space' },
  speech: { primary: 'groq', fallback: 'openai', custom: [] },
  notes: { engine: 'groq', engine_model: 'whisper', hotkey: 'Ctrl+Alt+N' },
  updates: { channel: 'stable' },
  search: { dictations: true },
};

const CATALOGUE = ['groq', 'deepgram', 'openai', 'elevenlabs'].map((id) => ({
  id,
  name: { groq: 'Groq', deepgram: 'Deepgram', openai: 'OpenAI', elevenlabs: 'ElevenLabs' }[id],
  key_url: `https://keys.example.test/${id}`,
}));

const PARAKEET = { id: 'parakeet-v2', name: 'Parakeet V2', state: 'none', done: 0, total: 0, download_size: 661_000_000, error: null };

let stored;
let keys;

function answers(over = {}) {
  stored = structuredClone(over.settings ?? SETTINGS);
  keys = new Set(over.keys ?? []);
  const base = mainAnswers({
    app_info: { version: '0.7.8', data_dir: '/tmp/data', windows_name: 'Ada Lovelace' },
    get_settings: () => stored,
    save_settings: (args) => (stored = args.settings),
    registration: { dictate_error: null },
    key_status: () => ['groq', 'deepgram', 'openai', 'elevenlabs'].map((p) => ({ provider: p, set: keys.has(p), header_set: false })),
    set_key: (args) => {
      if (args.key) keys.add(args.provider);
      else keys.delete(args.provider);
      return null;
    },
    providers: CATALOGUE,
    local_models: { models: [PARAKEET] },
    llm_choices: { options: [], auto: null, default: null },
    list_inputs: { default_name: 'Built-in Audio', devices: [{ id: 'usb-1', name: 'USB Mic' }] },
    mic_monitor: null,
    mic_level: 0,
    mic_muted: false,
    setup_step: null,
    finish_onboarding: () => {
      stored = { ...stored, onboarding: { completed: true, step: 0 } };
      return null;
    },
    dictation_cancel: null,
    diagnostics: 'Quevra Voice 0.7.8\nMicrophone: USB Mic',
    suspend_keys: null,
    model_chips: {},
    open_url: null,
  });
  const out = { ...base, ...over };
  delete out.settings;
  delete out.keys;
  return out;
}

// The page shows its answer before its request has reached the fake back end: wait for the request.
async function callsSoon(command, n) {
  for (let i = 0; i < 400 && calls(command).length < n; i++) await new Promise((r) => setTimeout(r, 25));
  return calls(command).length;
}

fakeSuite(answers, { clipboard: true });

async function openWizard({ clock = false } = {}) {
  // The clock runs from here until the test pauses it at 10:00:05; it starts well before that,
  // so a slow page load can't carry it past the pause.
  const clocked = clock ? { clock: (page) => page.clock.install({ time: new Date('2026-12-16T09:59:35Z') }), clipboard: true } : null;
  const opened = await openWindow({ clocked });
  await opened.page.getByText(/^Step \d of 5$/).waitFor();
  return opened;
}

async function streamOpen(page) {
  await page.waitForFunction(() => true);
  const until = Date.now() + 5000;
  while (backend.streamCount() === 0 && Date.now() < until) await new Promise((r) => setTimeout(r, 10));
}

test('step 1 saves the typed name, or the account name when the field is empty; Skip this step saves nothing', async () => {
  reset();
  const { page, problems, violations } = await openWizard();
  const name = page.getByRole('textbox', { name: 'Your name' });
  assert.equal(await name.inputValue(), 'Ada Lovelace');
  // The label names the field alone; the help line only describes it.
  assert.equal(await page.getByLabel('Your name', { exact: true }).inputValue(), 'Ada Lovelace');
  await shot(page, 'wizard-step-1');
  await name.fill('  Grace  ');
  await page.getByRole('button', { name: 'Skip this step' }).click();
  await page.getByText('Step 2 of 5').waitFor();
  assert.equal(saves().length, 0, 'skipping does not save the name');
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('textbox', { name: 'Your name' }).fill('  Grace  ');
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Step 2 of 5').waitFor();
  await until(() => saves().length === 1, 'the save');
  assert.equal(saves()[0].profile.name, 'Grace');
  await page.getByRole('button', { name: 'Back' }).click();
  await page.getByRole('textbox', { name: 'Your name' }).fill('   ');
  await page.getByRole('button', { name: 'Continue' }).click();
  await until(() => saves().length === 2, 'the second save');
  assert.equal(saves()[1].profile.name, 'Ada Lovelace');
  await until(() => calls('setup_step').length === 5, 'the step reports');
  assert.deepEqual(calls('setup_step').map((r) => r.args.step), [2, 1, 2, 1, 2]);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('step 2: the system default and the devices; choosing saves the id or null; the meter marks the user heard', async () => {
  let level = 0;
  reset({ settings: { ...SETTINGS, onboarding: { completed: false, step: 2 } }, mic_level: () => level });
  const { page, problems } = await openWizard();
  const select = page.getByRole('combobox', { name: 'Microphone' });
  assert.deepEqual(await select.locator('option').allTextContents(), ['System default · Built-in Audio', 'USB Mic']);
  assert.equal(await select.getAttribute('title'), 'System default · Built-in Audio');
  await page.getByText('Waiting to hear you…', { exact: false }).waitFor();
  await select.selectOption('usb-1');
  await until(() => saves().length === 1, 'the save');
  assert.equal(saves()[0].audio.input_device, 'usb-1');
  await page.waitForFunction(() => document.querySelector('select').title === 'USB Mic');
  await select.selectOption('');
  await until(() => saves().length === 2, 'the second save');
  assert.equal(saves()[1].audio.input_device, null);
  level = 0.9;
  await page.getByText('Hearing you clearly.').waitFor();
  level = 0;
  await shot(page, 'wizard-step-2');
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('step 3: an OpenAI key while groq has none makes openai primary and clears the openai fallback', async () => {
  reset({ settings: { ...SETTINGS, onboarding: { completed: false, step: 3 } } });
  const { page, problems } = await openWizard();
  // Nothing stored: On this PC is open, and nothing is ready yet.
  await page.getByText('Download Parakeet V2 · 630.4 MB').waitFor();
  await page.getByText('Nothing picked yet?', { exact: false }).waitFor();
  await shot(page, 'wizard-step-3');
  await page.getByRole('button', { name: /^OpenAI/ }).click();
  assert.equal(await page.getByRole('button', { name: /^OpenAI/ }).getAttribute('aria-expanded'), 'true');
  assert.equal(await page.getByRole('button', { name: /^On this PC/ }).getAttribute('aria-expanded'), 'false');
  await page.getByText('Stored in the keyring, never in a file.').waitFor();
  await page.getByRole('button', { name: 'Get your OpenAI key →' }).click();
  await backend.waitFor('open_url');
  const field = page.getByLabel('OpenAI API key');
  await field.fill('sk-test');
  await field.press('Enter');
  await until(() => saves().length === 1, 'the save');
  assert.equal(saves()[0].speech.primary, 'openai');
  assert.equal(saves()[0].speech.fallback, null);
  await page.getByText('Key saved.').waitFor();
  assert.equal(await page.getByText('Nothing picked yet?', { exact: false }).count(), 0);
  await page.getByRole('button', { name: 'Manage key' }).click();
  await page.getByRole('button', { name: 'Remove' }).waitFor();
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('step 3: a key stored as Test is clicked becomes the primary once the test passes, whichever answer comes first', async () => {
  for (const first of ['key list', 'test']) {
    // The one answer waits until the other is given.
    let release;
    const gate = new Promise((r) => (release = r));
    let listed = false;
    let tested = false;
    reset({
      settings: { ...SETTINGS, onboarding: { completed: false, step: 3 } },
      test_provider: async () => {
        if (first === 'key list') await gate;
        tested = true;
        return { ok: true, ms: 840, text: 'hello', error: null };
      },
    });
    const list = backend.answers.key_status;
    backend.answers.key_status = async () => {
      if (keys.has('openai')) {
        if (first === 'test') await gate;
        listed = true;
      }
      return list();
    };
    const { page, problems } = await openWizard();
    // The first tile opens once the keys are read; a click before that can land on a tile it moved.
    await page.locator('[data-tile=here] > button[aria-expanded=true]').waitFor();
    await page.getByRole('button', { name: /^OpenAI/ }).click();
    const tile = page.locator('[data-tile=openai]');
    await page.getByLabel('OpenAI API key').fill('sk-test');
    await tile.getByRole('button', { name: 'Test' }).click();
    await until(() => (first === 'test' ? tested : listed), `the ${first} answered`);
    if (first === 'test') await tile.getByText('Connected · heard “hello” in 0.84 s').waitFor();
    assert.equal(saves().length, 0, `${first} first: nothing saved while the other answer waits`);
    release();
    await until(() => saves().length === 1, `${first} first: the save`);
    assert.equal(saves()[0].speech.primary, 'openai', `${first} first`);
    await tile.getByText('Key saved.').waitFor();
    assert.deepEqual(problems.console, []);
    await page.close();
  }
});

test('step 3: the Deepgram offer: ticked applies on Continue, unticked or skipped leaves notes alone, absent for speaker-aware engines', async () => {
  const cases = [
    { engine: 'groq', act: 'continue', offer: true, expect: { engine: 'deepgram', engine_model: '' } },
    { engine: 'groq', act: 'untick', offer: true, expect: null },
    { engine: 'groq', act: 'skip', offer: true, expect: null },
    { engine: 'elevenlabs', act: 'continue', offer: false, expect: null },
    { engine: 'local:parakeet-v2', act: 'continue', offer: false, expect: null },
  ];
  for (const c of cases) {
    reset({ settings: { ...SETTINGS, onboarding: { completed: false, step: 3 }, notes: { ...SETTINGS.notes, engine: c.engine } }, keys: ['groq'] });
    const { page, problems } = await openWizard();
    // groq's key is stored: its tile is the open one.
    await page.getByText('Key saved.').waitFor();
    await page.getByRole('button', { name: /^Deepgram/ }).click();
    const field = page.getByLabel('Deepgram API key');
    await field.fill('dg-test');
    await field.press('Enter');
    await until(() => calls('key_status').length >= 2, 'the key status reload');
    await page.getByText('Key saved.').nth(0).waitFor();
    const offer = page.getByRole('checkbox', { name: 'Also use Deepgram for Meeting notes' });
    if (c.offer) {
      await offer.waitFor();
      assert.equal(await offer.isChecked(), true, `${c.engine}: ticked`);
      if (c.engine === 'groq' && c.act === 'continue') await shot(page, 'wizard-step-3-deepgram-offer');
    } else {
      await page.waitForTimeout(100);
      assert.equal(await offer.count(), 0, `${c.engine}: no offer`);
    }
    if (c.act === 'untick') await offer.uncheck();
    const before = saves().length;
    await page.getByRole('button', { name: c.act === 'skip' ? 'Skip this step' : 'Continue' }).click();
    await page.getByText('Step 4 of 5').waitFor();
    const after = saves().slice(before);
    if (c.expect) {
      assert.equal(after.length, 1, `${c.engine}/${c.act}: one save`);
      assert.equal(after[0].notes.engine, c.expect.engine);
      assert.equal(after[0].notes.engine_model, c.expect.engine_model);
    } else {
      assert.ok(after.every((s) => s.notes.engine === c.engine), `${c.engine}/${c.act}: notes engine unchanged`);
    }
    assert.deepEqual(problems.console, []);
    await page.close();
  }
});

test('step 3: Download, then "local-model" ready uses the model for dictation and notes and saves the second answer', async () => {
  const used = [];
  reset({
    settings: { ...SETTINGS, onboarding: { completed: false, step: 3 } },
    local_download: null,
    local_use: (args) => {
      used.push(args);
      return { ...stored, speech: { ...stored.speech, primary: 'local:parakeet-v2' }, notes: { ...stored.notes, engine: args.purpose === 'notes' ? 'local:parakeet-v2' : stored.notes.engine } };
    },
  });
  const { page, problems } = await openWizard();
  await streamOpen(page);
  await page.getByRole('button', { name: /^Download Parakeet V2/ }).click();
  assert.deepEqual((await backend.waitFor('local_download')).args, { id: 'parakeet-v2' });
  backend.push({ event: 'local-model', payload: { ...PARAKEET, state: 'downloading', done: 50_000_000, total: 200_000_000 } });
  const bar = page.getByRole('progressbar');
  await bar.waitFor();
  assert.equal(await bar.getAttribute('aria-valuenow'), '25');
  await page.getByText('Downloading Parakeet V2… 47.7 MB of 190.7 MB').waitFor();
  backend.push({ event: 'local-model', payload: { ...PARAKEET, state: 'testing' } });
  await page.getByText('Checking its speed on this PC…').waitFor();
  backend.push({ event: 'local-model', payload: { ...PARAKEET, state: 'ready' } });
  await until(() => used.length === 2 && saves().length === 1, 'both uses and the save');
  assert.deepEqual(used, [{ id: 'parakeet-v2', purpose: 'dictation' }, { id: 'parakeet-v2', purpose: 'notes' }]);
  assert.equal(saves()[0].notes.engine, 'local:parakeet-v2');
  await page.getByText('Parakeet V2 is ready. Nothing you say leaves this PC.').waitFor();
  assert.equal(await page.getByRole('button', { name: 'Use it for dictation' }).count(), 0);
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('bad input: a refused download, a catalogue without a service, failing local_models and llm_choices', async () => {
  reset({
    settings: { ...SETTINGS, onboarding: { completed: false, step: 3 } },
    providers: CATALOGUE.filter((p) => p.id !== 'elevenlabs'),
    local_models: { status: 400, json: 'Still starting; try again in a moment' },
    llm_choices: { status: 400, json: 'Still starting; try again in a moment' },
  });
  const { page } = await openWizard();
  await page.getByText('Loading…').waitFor();
  assert.equal(await page.getByRole('button', { name: /^ElevenLabs/ }).count(), 0);
  assert.equal(await page.getByRole('button', { name: /^Deepgram/ }).count(), 1);
  // Step 5 without a language-model answer says nothing about keys.
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('No speech service is set up yet, so dictation can’t work.').waitFor();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Step 5 of 5').waitFor();
  assert.equal(await page.getByText('Summaries and Ask need a language model key.', { exact: false }).count(), 0);
  await page.close();

  reset({ settings: { ...SETTINGS, onboarding: { completed: false, step: 3 } }, local_download: { status: 400, json: 'Not enough free space for the model' } });
  const second = await openWizard();
  await second.page.getByRole('button', { name: /^Download Parakeet V2/ }).click();
  await second.page.getByText('Not enough free space for the model').waitFor();
  await second.page.close();
});

test('steps 4 and 5 without a service: the alert, Pick one, then Finish ends the setup', async () => {
  reset({
    settings: { ...SETTINGS, onboarding: { completed: false, step: 4 }, notes: { ...SETTINGS.notes, engine: 'local:parakeet-v2', hotkey: null } },
    registration: { dictate_error: 'Ctrl+Space is in use by another app.' },
    llm_choices: { options: [{ value: 'openai|gpt', label: 'GPT' }] },
  });
  const { page, problems } = await openWizard();
  await page.getByText('No speech service is set up yet, so dictation can’t work.').waitFor();
  await page.getByText('Ctrl+Space is in use by another app.').waitFor();
  await page.getByRole('button', { name: 'Dictation key' }).waitFor();
  await page.getByRole('button', { name: 'Pick one' }).click();
  await page.getByText('Step 3 of 5').waitFor();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Step 5 of 5').waitFor();
  const lede = await page.locator('.lede').first().textContent();
  assert.match(lede, /Press Ctrl \+ Alt \+ N or click Record on the Notes page\. It’s transcribed on this PC after the call\.$/);
  assert.equal(await page.getByText('Summaries and Ask need a language model key.', { exact: false }).count(), 0);
  await shot(page, 'wizard-step-5');
  await page.getByRole('button', { name: 'Finish' }).click();
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  assert.equal(calls('finish_onboarding').length, 1);
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('try it: the countdown from the fourth second, the cancel at 15 s, the pill sentences, a row, the in-app text, diagnostics', async () => {
  reset({ settings: { ...SETTINGS, onboarding: { completed: false, step: 4 } }, keys: ['groq'] });
  const { page, problems } = await openWizard({ clock: true });
  await page.clock.pauseAt(new Date('2026-12-16T10:00:05Z'));
  await streamOpen(page);
  const status = page.getByRole('status').filter({ hasText: /Turning|Listening|Hands-free/ });

  backend.push({ event: 'pill-state', target: 'main', payload: { state: 'recording', hands_free: false, elapsed_ms: 800 } });
  await page.getByText('Listening… let go of the keys to finish.').waitFor();
  backend.push({ event: 'pill-state', target: 'main', payload: { state: 'transcribing' } });
  await page.getByText('Turning speech into text…').waitFor();
  await page.clock.runFor(3000);
  assert.equal((await status.textContent()).replace(/\s+/g, ' ').trim(), 'Turning speech into text… Cancel');
  await page.clock.runFor(1000);
  await page.getByText('Turning speech into text… 11 s').waitFor();
  await shot(page, 'wizard-step-4-countdown');
  await page.clock.runFor(10_000);
  assert.equal(calls('dictation_cancel').length, 0);
  await page.clock.runFor(1000);
  await page.getByText('Timed out after 15 s. Nothing came back from the speech model.').waitFor();
  assert.equal(await callsSoon('dictation_cancel', 1), 1);
  await page.clock.runFor(5000);
  assert.equal(calls('dictation_cancel').length, 1, 'one cancel only');
  await shot(page, 'wizard-step-4-error');

  // Copy diagnostics: the report on the clipboard, the note for 6 s.
  await page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await page.getByText('Copied. Paste it into an email to support@quevra.invalid').waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Quevra Voice 0.7.8\nMicrophone: USB Mic');
  await page.clock.runFor(5900);
  assert.equal(await page.getByTestId('diag-note').count(), 1);
  await page.clock.runFor(200);
  await page.getByTestId('diag-note').waitFor({ state: 'detached' });

  const sentences = [
    [{ state: 'mic_muted', other: null }, 'Your mic is muted (in Teams or the system). Unmute it, or pick another mic, then try again.'],
    [{ state: 'nothing_heard' }, 'No speech was heard. Check that the right microphone is picked and not muted, then try again.'],
    [{ state: 'error', message: 'Groq rejected the key', section: 'models' }, 'Groq rejected the key'],
  ];
  for (const [payload, text] of sentences) {
    await page.getByRole('button', { name: 'Try again' }).click();
    await page.getByRole('alert').filter({ hasText: 'That didn’t work' }).waitFor({ state: 'detached' });
    backend.push({ event: 'pill-state', target: 'main', payload });
    await page.getByText(text).waitFor();
  }

  // Try again puts the focus in the box; dictated text lands there.
  await page.getByRole('button', { name: 'Try again' }).click();
  await page.waitForFunction(() => document.activeElement?.id === 'try-area');
  backend.push({ event: 'dictation-text', target: 'main', payload: 'hello' });
  await page.waitForFunction(() => document.getElementById('try-area').value === 'hello');

  // Hands-free recording, then a finished row.
  backend.push({ event: 'pill-state', target: 'main', payload: { state: 'recording', hands_free: true, elapsed_ms: 7400, finish_key: 'Ctrl+Shift+Space' } });
  await page.getByText('Hands-free is on · 7 s. Press Ctrl+Shift+Space again to finish.').waitFor();
  backend.push({ event: 'pill-state', target: 'main', payload: { state: 'transcribing' } });
  backend.push({ event: 'dictation', payload: { id: 9, text: 'hello', total_ms: 1240, status: 'ok' } });
  backend.push({ event: 'pill-state', target: 'main', payload: { state: 'done', via: 'paste', total_ms: 1240, note: null } });
  await page.getByText('Quevra Voice now lives in your tray.', { exact: false }).waitFor();
  assert.match(await page.locator('.success').textContent(), /Done in 1\.24 s\. Quevra Voice now lives in your tray\./);
  await page.getByText('Tip for longer dictation: press Ctrl + Shift + Space once', { exact: false }).waitFor();
  await shot(page, 'wizard-step-4-done');

  // Cancel during a recording sends dictation_cancel.
  backend.push({ event: 'pill-state', target: 'main', payload: { state: 'recording', hands_free: false, elapsed_ms: 100 } });
  await page.getByRole('button', { name: 'Cancel' }).click();
  await until(() => calls('dictation_cancel').length === 2, 'the cancel');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('try it: a refused diagnostics report or clipboard says so, and the clipboard keeps what it had', async () => {
  const denyClipboard = (page) =>
    page.evaluate(() => {
      navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
    });
  for (const [what, over, setUp, sentence] of [
    ['the report', { diagnostics: { status: 400, json: 'Still starting; try again in a moment' } }, null, 'Copying the diagnostics failed: Still starting; try again in a moment'],
    ['the clipboard', {}, denyClipboard, 'Copying the diagnostics failed: Write permission denied.'],
  ]) {
    reset({ settings: { ...SETTINGS, onboarding: { completed: false, step: 4 } }, keys: ['groq'], ...over });
    const { page } = await openWizard();
    await streamOpen(page);
    backend.push({ event: 'pill-state', target: 'main', payload: { state: 'error', message: 'Groq rejected the key', section: 'models' } });
    await page.getByText('Groq rejected the key').waitFor();
    await page.evaluate(() => navigator.clipboard.writeText('Notes from Tuesday'));
    await setUp?.(page);
    await page.getByRole('button', { name: 'Copy diagnostics' }).click();
    await page.getByTestId('diag-note').waitFor();
    assert.equal(await page.getByTestId('diag-note').textContent(), sentence, what);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Notes from Tuesday', what);
    await page.close();
  }
});

test('a "dictation" event away from step 4 is ignored', async () => {
  reset({ settings: { ...SETTINGS, onboarding: { completed: false, step: 3 } }, keys: ['groq'] });
  const { page } = await openWizard();
  await streamOpen(page);
  backend.push({ event: 'dictation', payload: { id: 9, text: 'x', total_ms: 1000, status: 'ok' } });
  await page.waitForTimeout(100);
  await page.getByRole('button', { name: 'Continue' }).click();
  await page.getByText('Step 4 of 5').waitFor();
  await page.waitForTimeout(100);
  assert.equal(await page.locator('.success').count(), 0);
  await page.close();
});

test('keyboard: Tab and Enter walk the whole setup, tile headers carry aria-expanded, the focus ring is the signal colour', async () => {
  reset({ keys: [] });
  const { page, problems } = await openWizard();
  // Step 1: the name field takes Enter as Continue.
  await page.getByRole('textbox', { name: 'Your name' }).focus();
  await page.keyboard.press('Enter');
  await page.getByText('Step 2 of 5').waitFor();
  const tabTo = async (name) => {
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab');
      const label = await page.evaluate(() => document.activeElement?.textContent?.trim() || document.activeElement?.getAttribute('aria-label') || '');
      if (label.startsWith(name)) return;
    }
    throw new Error(`no focus reached ${name}`);
  };
  await tabTo('Continue');
  const outline = await page.evaluate(() => {
    const cs = getComputedStyle(document.activeElement);
    return `${cs.outlineStyle} ${cs.outlineColor}`;
  });
  assert.equal(outline, 'solid rgb(122, 162, 247)');
  await page.keyboard.press('Enter');
  await page.getByText('Step 3 of 5').waitFor();
  await tabTo('Groq');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-expanded')), 'false');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-expanded')), 'true');
  await tabTo('Continue');
  await page.keyboard.press('Enter');
  await page.getByText('Step 4 of 5').waitFor();
  await tabTo('Continue');
  await page.keyboard.press('Enter');
  await page.getByText('Step 5 of 5').waitFor();
  await tabTo('Finish');
  await page.keyboard.press('Enter');
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  assert.deepEqual(calls('setup_step').map((r) => r.args.step), [2, 3, 4, 5]);
  assert.deepEqual(problems.console, []);
  await page.close();
});
