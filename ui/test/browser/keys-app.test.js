// The first-run setup's speech step against the real program with a keyring of its own (run by
// tests/ui/keyring_session.sh): the catalogue's tiles, a key stored through the page, and the
// primary speech service moved to the service that has a key.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, openPage, screenshot } from '../harness/browser.js';
import { startApp } from '../harness/app.js';

const fixture = process.env.QVR_UI_FIXTURE;
const inKeyring = Boolean(process.env.MONDREL_KEYS_SERVICE && process.env.DBUS_SESSION_BUS_ADDRESS);
const skip = !fixture || !existsSync(path.join(fixture, 'settings.json')) ? 'no fixture data folder (QVR_UI_FIXTURE)' : inKeyring ? false : 'not in a keyring session';

let folder = null;
let app = null;
let browser = null;
after(async () => {
  await browser?.close();
  await app?.stop();
  if (folder) rmSync(folder, { recursive: true, force: true });
});

async function until(fn, what, ms = 8000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((f) => setTimeout(f, 25));
  }
}

test('real program: step 3 stores an OpenAI key in the keyring and makes it the primary service', { skip }, async () => {
  folder = mkdtempSync(path.join(os.tmpdir(), 'qvr-keys-'));
  cpSync(fixture, folder, { recursive: true });
  const file = path.join(folder, 'settings.json');
  const s = JSON.parse(readFileSync(file, 'utf8'));
  s.onboarding = { completed: false, step: 3 };
  s.speech.primary = 'groq';
  s.speech.fallback = 'openai';
  writeFileSync(file, JSON.stringify(s, null, 2));
  app = await startApp({ fixture: folder });
  assert.ok(app, 'the program serves its pages headless');
  browser = await launch(app);
  const stored = () => JSON.parse(readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
  const { page, problems } = await openPage(browser.context, '/index.html');
  await page.getByText('Step 3 of 5').waitFor();
  for (const name of ['Groq', 'Deepgram', 'OpenAI', 'ElevenLabs']) await page.getByRole('button', { name: new RegExp(`^${name}`) }).waitFor();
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
