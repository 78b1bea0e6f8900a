// The first-run setup's speech step against the real program with a keyring of its own (run by
// tests/ui/keyring_session.sh): the catalogue's tiles, a key stored through the page, and the
// primary speech service moved to the service that has a key.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { openPage, screenshot, until } from '../harness/browser.js';
import { fixtureWith, noFixture, startWithBrowser } from '../harness/app-suite.js';

const inKeyring = Boolean(process.env.MONDREL_KEYS_SERVICE && process.env.DBUS_SESSION_BUS_ADDRESS);
const skip = noFixture || (inKeyring ? false : 'not in a keyring session');

// The step as a user first sees it: its tiles, and the first one opened once the keys are read
// (with no key, "On this PC"). A click before that opening can land on a tile it pushed down.
async function stepDrawn(page) {
  await page.getByText('Step 3 of 5').waitFor();
  for (const name of ['Groq', 'Deepgram', 'OpenAI', 'ElevenLabs']) await page.getByRole('button', { name: new RegExp(`^${name}`) }).waitFor();
  await page.locator('[data-tile=here] > button[aria-expanded=true]').waitFor();
}

test('real program: step 3 stores an OpenAI key in the keyring and makes it the primary service', { skip }, async () => {
  const folder = fixtureWith((s) => {
    s.onboarding = { completed: false, step: 3 };
    s.speech.primary = 'groq';
    s.speech.fallback = 'openai';
  }, 'qvr-keys-');
  const { app, browser } = await startWithBrowser(folder);
  const stored = () => JSON.parse(readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
  const { page, problems } = await openPage(browser.context, '/index.html');
  await stepDrawn(page);
  await page.getByRole('button', { name: /^OpenAI/ }).click();
  const field = page.getByLabel('OpenAI API key');
  await field.fill('sk-test-not-a-real-key');
  await field.press('Enter');
  await page.getByText('Key saved.').waitFor();
  await until(() => stored().speech.primary === 'openai', 'openai as the primary in settings.json');
  assert.equal(stored().speech.fallback, null);
  assert.ok(!readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8').includes('sk-test-not-a-real-key'), 'the key is not in the file');
  const keys = await page.evaluate(() => fetch('http://ipc.localhost/ipc/key_status', { method: 'POST', body: '{}' }).then((r) => r.json()));
  assert.equal(keys.find((k) => k.provider === 'openai')?.set, true);
  await screenshot(page, 'app-wizard-step-3-key');
  assert.deepEqual(problems.errors, []);
});

// A speech service of our own on 127.0.0.1 that the program reaches for every cloud provider
// (MONDREL_TEST_PROVIDERS_URL): OpenAI's transcription path accepts one key and refuses the rest.
async function fakeSpeechService(goodKey) {
  const { createServer } = await import('node:http');
  const seen = [];
  const server = createServer((req, res) => {
    req.resume();
    req.on('end', () => {
      if (req.url !== '/v1/audio/transcriptions') {
        res.writeHead(404).end();
        return;
      }
      const auth = String(req.headers.authorization ?? '');
      seen.push(auth);
      const ok = auth === `Bearer ${goodKey}`;
      res.writeHead(ok ? 200 : 401, { 'content-type': 'application/json' });
      res.end(JSON.stringify(ok ? { text: 'testing one two three' } : { error: { message: 'Incorrect API key provided' } }));
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { url: `http://127.0.0.1:${server.address().port}`, seen, close: () => new Promise((r) => server.close(r)) };
}

test('real program: step 3 shows a refused key test in the tile and keeps the primary; an accepted one saves it', { skip }, async (t) => {
  const service = await fakeSpeechService('sk-good-key');
  t.after(() => service.close());
  const dir = fixtureWith((s) => {
    s.onboarding = { completed: false, step: 3 };
    s.speech.primary = 'groq';
    s.speech.fallback = null;
  }, 'qvr-keytest-');
  const { app: own, browser: b } = await startWithBrowser(dir, {
    t,
    env: { MONDREL_TEST_PROVIDERS_URL: service.url, MONDREL_KEYS_SERVICE: `${process.env.MONDREL_KEYS_SERVICE}-tested-${process.pid}` },
  });
  const ipc = (command) => page.evaluate((c) => fetch(`http://ipc.localhost/ipc/${c}`, { method: 'POST', body: '{}' }).then((r) => r.json()), command);
  const { page, problems } = await openPage(b.context, '/index.html');
  await stepDrawn(page);
  await page.getByRole('button', { name: /^OpenAI/ }).click();
  const tile = page.locator('[data-tile=openai]');
  await until(async () => (await tile.getByRole('button', { name: /^OpenAI/ }).getAttribute('aria-expanded')) === 'true', 'the OpenAI tile open');

  // Refused: the key is stored (Test saves it first), the tile says why the test failed and
  // never "Key saved", and the primary stays where it was.
  await page.getByLabel('OpenAI API key').fill('sk-wrong-key');
  await tile.getByRole('button', { name: 'Test' }).click();
  const failure = tile.getByTestId('key-test-failed');
  await failure.waitFor();
  assert.match(await failure.textContent(), /rejected/i);
  assert.deepEqual(service.seen, ['Bearer sk-wrong-key']);
  assert.equal((await ipc('key_status')).find((k) => k.provider === 'openai')?.set, true);
  assert.equal(await tile.getByText('Key saved').count(), 0);
  assert.equal((await ipc('get_settings')).speech.primary, 'groq');
  await screenshot(page, 'app-wizard-step-3-key-refused');

  // Accepted: "Key saved" as before, and the service becomes the primary.
  await page.getByLabel('OpenAI API key').fill('sk-good-key');
  await tile.getByRole('button', { name: 'Test' }).click();
  await tile.getByText('Key saved.').waitFor();
  assert.equal(await tile.getByTestId('key-test-failed').count(), 0);
  await until(() => JSON.parse(readFileSync(path.join(own.dataDir, 'settings.json'), 'utf8')).speech.primary === 'openai', 'openai as the primary');
  assert.deepEqual(service.seen, ['Bearer sk-wrong-key', 'Bearer sk-good-key']);
  assert.deepEqual(problems.errors, []);
});
