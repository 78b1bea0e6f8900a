// Quick edits and the states that follow a change, against the real program headless, on copies
// of the fixture data folder. The quick edits are made while the program's answer to the first
// save is held back, so every later edit is made before that save comes back: each must still
// reach settings.json. Then the pages after a change: the setup banner, the chips and the job rows
// agree with what is set up, without a reload.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { drawn, openByClicking, openPage, screenshot, until } from '../harness/browser.js';
import { fixtureWith as copyWith, noFixture, onDisk, openAppSettings as openSettings, startWithBrowser } from '../harness/app-suite.js';

const skip = noFixture;

// A copy of the fixture whose settings.json is changed by `edit`.
const fixtureWith = (edit) => copyWith(edit, 'qvr-edits-');

const start = (t, folder) => startWithBrowser(folder, { t });

// Holds every save_settings request until `release()`; later ones pass at once. Returns how many
// were held, so a test can wait until the first save is on its way.
async function holdSaves(page) {
  const held = [];
  let holding = true;
  await page.route('**/ipc/save_settings', (route) => (holding ? held.push(route) : route.continue()));
  return {
    count: () => held.length,
    release: async () => {
      holding = false;
      for (const r of held.splice(0)) await r.continue();
    },
  };
}

test('real program: quick edits of every Dictation row, each made before the last save came back, all land in settings.json', { skip }, async (t) => {
  const { app, browser } = await start(
    t,
    fixtureWith((s) => {
      s.dictation.hands_free = 'key';
      s.audio.input_device = 'alsa_input.gone';
      s.enhance.enabled = true;
      s.llm.custom = [{ id: 'llm-custom-1', name: 'Desk box', base_url: 'http://127.0.0.1:9/v1', model: 'llama-desk', header: '' }];
    }),
  );
  const { page, problems } = await openSettings(browser, 'Dictation');
  await page.getByRole('heading', { name: 'Dictation', exact: true }).waitFor();
  await page.getByRole('button', { name: 'Show advanced' }).click();
  // The Enhance model's picker opens once the model lists are in.
  const modelField = page.getByRole('button', { name: 'Enhance model' });
  const modelDialog = page.getByRole('dialog', { name: 'Model for Enhance' });
  await openByClicking(modelField, modelDialog, 'the model lists');
  await modelDialog.getByRole('button', { name: 'Close' }).click();
  const saves = await holdSaves(page);

  const hotkey = async (label, keys) => {
    await page.getByRole('button', { name: label, exact: true }).click();
    await page.keyboard.press(keys);
  };
  const select = (name, option) => page.getByRole('combobox', { name, exact: true }).selectOption(option);
  const edits = [
    () => page.getByRole('radio', { name: 'Type', exact: true }).click(),
    () => page.getByRole('checkbox', { name: 'Restore clipboard' }).click(),
    () => page.getByRole('checkbox', { name: 'Add a space after' }).click(),
    () => select('Language', { label: 'French' }),
    () => select('Hands-free limit', { label: '5 min' }),
    () => page.getByRole('radio', { name: 'Formal' }).click(),
    () => select('Wait at most', { label: '3.0 s' }),
    () => page.getByRole('radio', { name: 'Shift+Insert' }).click(),
    () => select('Clipboard restore delay', { label: '1500 ms' }),
    () => select('Dictation microphone', { index: 0 }),
    async () => {
      await page.getByRole('textbox', { name: 'Custom instructions' }).fill('Write Fenwick');
      await page.getByRole('heading', { name: 'Dictation', exact: true }).click();
    },
    () => hotkey('Dictation key', 'Control+Alt+KeyD'),
    () => hotkey('Paste last transcription key', 'Control+Alt+KeyP'),
    () => hotkey('Hands-free key', 'Control+Alt+KeyH'),
    () => page.getByRole('radio', { name: 'Tap the dictation key' }).click(),
    async () => {
      await modelField.click();
      await modelDialog.getByRole('option', { name: /^llama-desk/ }).click();
    },
    () => page.getByRole('checkbox', { name: 'Enhance with AI' }).click(),
  ];
  await edits[0]();
  await until(() => saves.count() === 1, 'the first save on its way');
  for (const edit of edits.slice(1)) await edit();
  // Every control shows its edit at once, before any save came back.
  assert.equal(await page.getByRole('checkbox', { name: 'Enhance with AI' }).isChecked(), false);
  await saves.release();

  const want = {
    'dictation.insert_method': 'type',
    'dictation.restore_clipboard': false,
    'dictation.trailing_space': false,
    'dictation.language': 'fr',
    'dictation.hands_free_cap_secs': 300,
    'enhance.style': 'formal',
    'enhance.timeout_ms': 3000,
    'dictation.paste_keys': 'shift_insert',
    'dictation.restore_delay_ms': 1500,
    'audio.input_device': null,
    'enhance.instructions': 'Write Fenwick',
    'dictation.hotkey': 'Ctrl+Alt+D',
    'dictation.paste_last_hotkey': 'Ctrl+Alt+P',
    'dictation.hands_free_hotkey': 'Ctrl+Alt+H',
    'dictation.hands_free': 'tap',
    'llm.active': 'llm-custom-1',
    'enhance.enabled': false,
  };
  assert.equal(Object.keys(want).length, edits.length);
  const stored = () => {
    const s = onDisk(app);
    return Object.fromEntries(Object.keys(want).map((k) => [k, k.split('.').reduce((o, p) => o?.[p], s)]));
  };
  await until(() => JSON.stringify(stored()) === JSON.stringify(want), 'every edit in settings.json').catch(() =>
    assert.deepEqual(stored(), want),
  );
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: quick picks on the Models job rows, each made before the last save came back, all land in settings.json', { skip }, async (t) => {
  const { app, browser } = await start(
    t,
    fixtureWith((s) => {
      s.speech.custom = [
        { id: 'custom-1', name: 'Office box', base_url: 'http://127.0.0.1:9/v1', model: 'office-1', header: '' },
        { id: 'custom-2', name: 'Lab box', base_url: 'http://127.0.0.1:9/v1', model: 'lab-1', header: '' },
      ];
      s.speech.primary = 'custom-1';
      s.speech.fallback = null;
      s.llm.custom = [{ id: 'llm-custom-1', name: 'Desk box', base_url: 'http://127.0.0.1:9/v1', model: 'llama-desk', header: '' }];
    }),
  );
  const { page, problems } = await openSettings(browser, 'Models');
  await page.getByTestId('jobs').waitFor();
  // The language pickers open once the model lists are in.
  const open = async (row, title) => {
    const dialog = page.getByRole('dialog', { name: title });
    await openByClicking(page.getByTestId(row).getByRole('button', { name: 'Change' }), dialog, `the ${title} picker`);
    return dialog;
  };
  const pick = async (row, title) => (await open(row, title)).getByRole('option', { name: /^llama-desk/ }).click();
  await open('job-summaries', 'Model for summaries').then((d) => d.getByRole('button', { name: 'Close' }).click());

  const saves = await holdSaves(page);
  await (await open('job-fallback', 'Fallback speech model')).getByRole('option', { name: /Lab box/ }).click();
  await until(() => saves.count() === 1, 'the first save on its way');
  await pick('job-summaries', 'Model for summaries');
  await pick('job-askQuick', 'Model for Quick answers');
  await pick('job-askDeep', 'Model for Deep answers');
  await pick('job-enhance', 'Model for Enhance');
  await saves.release();

  const want = { fallback: 'custom-2', summaries: 'llm-custom-1', quick: 'llm-custom-1', deep: 'llm-custom-1', enhance: 'llm-custom-1' };
  const stored = () => {
    const s = onDisk(app);
    return { fallback: s.speech.fallback, summaries: s.notes.llm, quick: s.search.quick_llm, deep: s.search.deep_llm, enhance: s.llm.active };
  };
  await until(() => JSON.stringify(stored()) === JSON.stringify(want), 'every pick in settings.json').catch(() => assert.deepEqual(stored(), want));
  // The row names the model from the chips, read again once the saves are stored.
  await drawn(() => page.getByTestId('job-fallback').locator('.current').textContent(), 'Lab box · lab-1');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: a custom server saved and picked for dictation ends the setup banner at once; chips and rows name only what is set up', { skip }, async (t) => {
  // No key in this copy's keyring and no custom server: nothing turns speech into text.
  const { app, browser } = await start(
    t,
    fixtureWith((s) => {
      s.speech.custom = [];
      s.speech.primary = 'groq';
      s.speech.fallback = 'deepgram';
      s.notes.engine = 'deepgram';
      s.notes.diarize = true;
    }),
  );
  const { page, problems } = await openPage(browser.context, '/index.html');
  const banner = page.getByText('Pick how Quevra Voice hears you.');
  await banner.waitFor();
  const chip = (kind) => page.locator(`[data-chip=${kind}]`);
  await chip('speech').waitFor();
  // The chip names no model its menu says isn't set up.
  assert.equal((await chip('speech').locator('.label').textContent()).trim(), 'Not set up');
  await chip('speech').click();
  await page.getByRole('menu', { name: 'Dictation' }).getByText('No speech model is set up yet.').waitFor();
  await chip('speech').click();

  await page.getByRole('button', { name: 'Models', exact: true }).click();
  const jobs = page.getByTestId('jobs');
  await jobs.waitFor();
  // The fallback names its service, not its id; notes on a service without a key identify no one.
  await until(async () => (await page.getByTestId('job-fallback').locator('.current').textContent()) === 'Deepgram', 'the fallback by name');
  const caption = page.getByTestId('job-notes').getByTestId('notes-caption');
  const noKey = "Can't tell the other people apart. Everyone on the call except you will show as one speaker. Choose an engine that identifies speakers.";
  await until(async () => (await caption.textContent()) === noKey, 'the notes caption for a service without a key');
  assert.equal(await page.getByTestId('job-notes').getByRole('checkbox', { name: 'Identify speakers' }).count(), 0);

  // A custom server without a model, then picked for dictation.
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Add custom API' }).click();
  const dialog = page.getByRole('dialog', { name: 'Custom API' });
  await dialog.getByLabel('Base URL').fill('http://127.0.0.1:9/v1');
  await dialog.getByLabel('Name').fill('Office box');
  await page.getByRole('dialog', { name: 'Office box' }).getByRole('button', { name: 'Save' }).click();
  await until(() => (onDisk(app).speech.custom ?? []).length === 1, 'the server in settings.json');
  await page.getByTestId('job-dictation').getByRole('button', { name: 'Change' }).click();
  const option = page.getByRole('dialog', { name: 'Speech model for dictation' }).getByRole('option', { name: /Office box/ });
  assert.equal(await option.locator('.name').textContent(), 'Office box', 'the option without a separator');
  await option.click();
  await until(() => onDisk(app).speech.primary === 'custom-1', 'the server picked for dictation');
  await until(async () => (await jobs.getByTestId('job-dictation').locator('.current').textContent()) === 'Office box', 'the dictation row without a separator');
  await until(async () => (await chip('speech').locator('.label').textContent()).trim() === 'Office box', 'the chip without a separator');

  await page.getByRole('button', { name: 'Home', exact: true }).click();
  await page.getByRole('heading', { name: /^Hi, / }).waitFor();
  await until(async () => (await banner.count()) === 0, 'the banner gone without a reload');
  await screenshot(page, 'edits-app-home-after-custom-server');
  assert.deepEqual(problems.errors, []);
  await page.close();
});
