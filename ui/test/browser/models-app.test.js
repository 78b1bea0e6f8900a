// Providers and keys against the real program, headless, inside a private keyring session
// (tests/ui/keyring_session.sh; each test names its own MONDREL_KEYS_SERVICE): a key saved
// from the Groq tile, a custom speech server tested against a fake transcription server on
// 127.0.0.1, and disconnecting a language-model provider that every job uses. What is stored
// is read back from settings.json and through the program's own key status and tests.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { openPage, screenshot, until } from '../harness/browser.js';
import { atEnd, fixture, fixtureWith as copyWith, noFixture, onDisk, openAppSettings, startWithBrowser } from '../harness/app-suite.js';

const skip = noFixture || (process.env.QVR_KEYRING !== '1' ? 'no private keyring session' : false);

const fixtureWith = (edit) => copyWith(edit, 'qvr-models-');

let services = 0;
// The program and its browser for one test, stopped when the test ends.
function start(t, folder) {
  services += 1;
  return startWithBrowser(folder, { t, env: { MONDREL_KEYS_SERVICE: `qvr-ui-test-${process.pid}-${services}` } });
}

async function openModels(browser) {
  const opened = await openAppSettings(browser, 'Models');
  const { page } = opened;
  await page.getByRole('heading', { name: 'Providers and keys' }).waitFor();
  return opened;
}

// A command called from the page, as the page's own client would.
function call(page, command, args = {}) {
  return page.evaluate(
    async ([c, a]) => {
      const res = await fetch(`http://ipc.localhost/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(a) });
      const body = await res.json();
      return res.ok ? { value: body } : { error: body };
    },
    [command, args],
  );
}

async function keySet(page, provider) {
  const r = await call(page, 'key_status');
  return r.value.find((k) => k.provider === provider)?.set === true;
}

test('real program: a Groq key saved from its tile goes to the keyring and its model to settings.json', { skip }, async (t) => {
  const { app, browser } = await start(t, fixtureWith((s) => (s.speech.providers = {})));
  const { page, problems, violations } = await openModels(browser);
  const tile = page.getByTestId('speech-tiles').getByRole('button', { name: /^Groq.*not set up$/ });
  await tile.waitFor();
  assert.match(await tile.textContent(), /Add key/);
  await tile.click();
  const dialog = page.getByRole('dialog', { name: 'Groq' });
  await dialog.getByRole('list', { name: 'How to add the key' }).waitFor();
  await dialog.getByLabel('API key').fill('   gsk-ui-test-key   ');
  await dialog.getByRole('button', { name: 'Save' }).click();
  await dialog.waitFor({ state: 'detached' });
  await until(() => onDisk(app).speech.providers?.groq?.model === 'whisper-large-v3-turbo', 'the model on disk');
  assert.equal(await keySet(page, 'groq'), true);
  assert.equal(readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8').includes('gsk-ui-test-key'), false, 'no key in the settings file');
  const done = page.getByTestId('speech-tiles').getByRole('button', { name: /^Groq/ });
  await until(async () => !/Add key/.test(await done.textContent()), 'the gear');
  assert.equal(await done.locator('svg').count(), 1);
  await done.click();
  await dialog.getByText('Key saved').waitFor();
  await dialog.getByRole('button', { name: 'Manage key' }).waitFor();
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-models-key-saved');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

// A fake OpenAI-compatible transcription server: it records each request's authorization.
async function transcriptionServer() {
  const seen = [];
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      seen.push({ url: req.url, auth: req.headers.authorization ?? null, org: req.headers['x-org'] ?? null });
      if (req.headers.authorization === 'Bearer wrong-key') {
        res.writeHead(401, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ error: { message: 'Invalid API key' } }));
        return;
      }
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ text: 'Hello from the desk box' }));
    });
  });
  await new Promise((f) => server.listen(0, '127.0.0.1', f));
  atEnd(() => new Promise((f) => server.close(f)));
  return { base: `http://127.0.0.1:${server.address().port}/v1`, seen };
}

test('real program: a new custom speech server is tested with the typed key, saved and renamed', { skip }, async (t) => {
  const fake = await transcriptionServer();
  const { app, browser } = await start(t, fixtureWith((s) => (s.speech.custom = [])));
  const { page, problems } = await openModels(browser);
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Add custom API' }).click();
  const dialog = page.getByRole('dialog', { name: 'Custom API' });
  assert.equal(await dialog.getByLabel('Header value').isDisabled(), true);
  await dialog.getByLabel('Base URL').fill(` ${fake.base} `);
  await dialog.getByLabel('Model').fill('whisper-1');
  await dialog.getByLabel('Extra header (optional)').fill('X-Org');
  await dialog.getByLabel('Header value').fill(' team-7 ');
  await dialog.getByLabel('API key (optional)').fill(' wrong-key ');
  await dialog.getByRole('button', { name: 'Test' }).click();
  const result = dialog.getByTestId('test-result');
  await until(async () => (await result.count()) === 1, 'the failed test', 20000);
  assert.equal(await result.evaluate((e) => getComputedStyle(e).color), 'rgb(232, 196, 138)');
  await dialog.getByLabel('API key (optional)').fill('  sk-desk-key  ');
  await dialog.getByRole('button', { name: 'Test' }).click();
  await until(async () => /^Heard “Hello from the desk box” · \d+\.\d\d s$/.test((await result.textContent()).trim()), 'the heard text', 20000);
  assert.equal(await result.evaluate((e) => getComputedStyle(e).color), 'rgb(127, 216, 174)');
  assert.deepEqual(
    fake.seen.map((r) => [r.auth, r.org]),
    [
      ['Bearer wrong-key', 'team-7'],
      ['Bearer sk-desk-key', 'team-7'],
    ],
  );
  await dialog.getByLabel('Name').fill('  Desk box  ');
  await page.getByRole('dialog', { name: 'Desk box' }).getByRole('button', { name: 'Save' }).click();
  await until(() => (onDisk(app).speech.custom ?? []).length === 1, 'the server on disk');
  assert.deepEqual(onDisk(app).speech.custom[0], { id: 'custom-1', name: 'Desk box', base_url: fake.base, model: 'whisper-1', header: 'X-Org' });

  // The stored key and header, trimmed, are what a test without a draft sends.
  const stored = await call(page, 'test_provider', { provider: 'custom-1', draft: null });
  assert.equal(stored.value?.ok, true, JSON.stringify(stored));
  assert.deepEqual(fake.seen.at(-1).auth, 'Bearer sk-desk-key');
  assert.deepEqual(fake.seen.at(-1).org, 'team-7');

  // Saved again under a new name: the same id, moved to the end.
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Add custom API' }).click();
  const second = page.getByRole('dialog', { name: 'Custom API' });
  await second.getByLabel('Base URL').fill(fake.base);
  await second.getByRole('button', { name: 'Save' }).click();
  await until(() => (onDisk(app).speech.custom ?? []).length === 2, 'a second server');
  await page.getByTestId('speech-tiles').getByRole('button', { name: 'Desk box' }).click();
  await page.getByRole('dialog', { name: 'Desk box' }).getByLabel('Name').fill('Lab box');
  await page.getByRole('dialog', { name: 'Lab box' }).getByRole('button', { name: 'Save' }).click();
  await until(() => onDisk(app).speech.custom.at(-1)?.name === 'Lab box', 'the renamed server');
  assert.deepEqual(onDisk(app).speech.custom.map((c) => c.id), ['custom-2', 'custom-1']);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: disconnecting a language provider that every job uses empties the four jobs and its key', { skip }, async (t) => {
  const { app, browser } = await start(
    t,
    fixtureWith((s) => {
      s.enhance.enabled = true;
      s.llm.active = 'openai';
      s.llm.providers = { openai: { model: 'gpt-4o-mini' } };
      s.notes.llm = 'openai';
      s.notes.llm_model = 'gpt-4o';
      s.search.deep_llm = 'openai';
      s.search.deep_model = 'gpt-4o';
      s.search.quick_llm = 'openai';
      s.search.quick_model = 'gpt-4o-mini';
    }),
  );
  const first = await openModels(browser);
  assert.deepEqual(await call(first.page, 'set_key', { provider: 'openai', key: 'sk-openai-test' }), { value: null });
  await first.page.close();
  const { page, problems } = await openModels(browser);
  const tile = page.getByTestId('llm-tiles').getByRole('button', { name: 'OpenAI, in use' });
  await tile.click();
  const dialog = page.getByRole('dialog', { name: 'OpenAI' });
  await dialog.getByText('Key saved').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Disconnect' }).locator('..').getAttribute('title'), 'Remove the saved key');
  await dialog.getByRole('button', { name: 'Disconnect' }).click();
  await dialog.waitFor({ state: 'detached' });
  await until(() => onDisk(app).notes.llm === null, 'the summaries emptied');
  const s = onDisk(app);
  assert.equal(s.llm.active, null);
  assert.deepEqual([s.notes.llm, s.notes.llm_model], [null, '']);
  assert.deepEqual([s.search.deep_llm, s.search.deep_model, s.search.quick_llm, s.search.quick_model], [null, '', null, '']);
  assert.deepEqual(s.llm.providers, { openai: { model: 'gpt-4o-mini' } }, 'the provider\'s own model stays');
  assert.equal(await keySet(page, 'openai'), false, 'the keyring entry is gone');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: the graphics-card section reads no card on this machine', { skip: noFixture }, async (t) => {
  const { browser } = await start(t, fixture);
  const { page } = await openModels(browser);
  const answer = await call(page, 'local_models', { fresh: true });
  if (typeof answer.error === 'string' && answer.error.startsWith('Not available yet: ')) {
    t.skip(answer.error);
    await page.close();
    return;
  }
  await page.getByText('No supported graphics card found. Whisper models run on the processor.').waitFor();
  assert.equal(await page.getByRole('checkbox', { name: 'Use graphics card' }).isDisabled(), true);
  await page.close();
});

// Two custom speech servers are ready without a key, so the real chips offer them.
const twoServers = (s) => {
  s.speech.custom = [
    { id: 'custom-1', name: 'Office box', base_url: 'http://127.0.0.1:9/v1', model: 'office-1', header: '' },
    { id: 'custom-2', name: 'Lab box', base_url: 'http://127.0.0.1:9/v1', model: 'lab-1', header: '' },
  ];
  s.speech.primary = 'custom-1';
  s.speech.fallback = 'custom-2';
  s.notes.engine = 'deepgram';
  s.notes.diarize = false;
};

test('real program: "No fallback" stores null, a dictation pick goes through the chips, "Turn on" stores diarize', { skip }, async (t) => {
  const { app, browser } = await start(t, fixtureWith(twoServers));
  // Deepgram, the notes engine, has a key: without one it tells no one apart.
  const first = await openPage(browser.context, '/index.html');
  assert.deepEqual(await call(first.page, 'set_key', { provider: 'deepgram', key: 'dg-test' }), { value: null });
  await first.page.close();
  const { page, problems, violations } = await openModels(browser);
  const jobs = page.getByTestId('jobs');
  await jobs.waitFor();

  // The fallback picker never offers the dictation server.
  await page.getByTestId('job-fallback').getByRole('button', { name: 'Change' }).click();
  const fallback = page.getByRole('dialog', { name: 'Fallback speech model' });
  await fallback.getByRole('option', { name: 'No fallback' }).waitFor();
  await until(async () => (await fallback.getByRole('option').count()) > 1, 'the fallback options');
  const names = (await fallback.getByRole('option').allTextContents()).map((x) => x.trim());
  assert.equal(names[0], 'No fallback');
  assert.ok(names.some((n) => n.includes('Lab box')), names.join(' / '));
  assert.ok(!names.some((n) => n.includes('Office box')), names.join(' / '));
  await fallback.getByRole('option', { name: 'No fallback' }).click();
  await until(() => onDisk(app).speech.fallback === null, 'speech.fallback null in settings.json');
  await until(async () => (await page.getByTestId('job-fallback').locator('.current').textContent()) === 'None', 'the fallback row');

  // Dictation: a pick is stored by set_model_chip and the row follows.
  await page.getByTestId('job-dictation').getByRole('button', { name: 'Change' }).click();
  const dictation = page.getByRole('dialog', { name: 'Speech model for dictation' });
  await dictation.getByRole('option', { name: /Lab box/ }).first().click();
  await until(() => onDisk(app).speech.primary === 'custom-2', 'speech.primary in settings.json');
  await until(async () => /Lab box/.test(await page.getByTestId('job-dictation').locator('.current').textContent()), 'the dictation row');

  // Meeting notes on Deepgram with speakers off: "Turn on" stores it and the caption turns green.
  const caption = page.getByTestId('job-notes').getByTestId('notes-caption');
  assert.equal(await caption.textContent(), 'Identify speakers is off. Everyone on the call except you will show as one speaker.');
  await page.getByTestId('job-notes').getByRole('button', { name: 'Turn on' }).click();
  await until(() => onDisk(app).notes.diarize === true, 'notes.diarize true in settings.json');
  await until(async () => (await caption.textContent()) === 'Identifies speakers: the other people on a call are told apart.', 'the green caption');
  await screenshot(page, 'models-jobs-app');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
