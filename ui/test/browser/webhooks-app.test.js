// Settings › Integrations against the real program in a keyring of its own (run by
// tests/ui/keyring_session.sh): a webhook saved through the page keeps its URL and secret in the
// keyring and nothing secret in settings.json; its test reaches a receiver this test runs on
// 127.0.0.1, signed; refusals show in the form.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { createServer } from 'node:http';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { launch, openPage, screenshot, until } from '../harness/browser.js';
import { startApp } from '../harness/app.js';
import { fixture, noFixture } from '../harness/app-suite.js';

const inKeyring = Boolean(process.env.MONDREL_KEYS_SERVICE && process.env.DBUS_SESSION_BUS_ADDRESS);
const skip = noFixture || (inKeyring ? false : 'not in a keyring session');

const REPLY = 'ok '.repeat(100);
const SECRET = 'shh-test-secret-4411';

let app = null;
let browser = null;
let receiver = null;
after(async () => {
  await browser?.close();
  await app?.stop();
  await new Promise((r) => (receiver ? receiver.close(r) : r()));
});

// A receiver on 127.0.0.1 that records each request and answers 200 with REPLY.
async function startReceiver() {
  const seen = [];
  const server = createServer((req, res) => {
    let body = '';
    req.on('data', (d) => (body += d));
    req.on('end', () => {
      seen.push({ path: req.url, headers: req.headers, body });
      res.writeHead(200, { 'content-type': 'text/plain' });
      res.end(REPLY);
    });
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  return { server, seen, url: `http://127.0.0.1:${/** @type {any} */ (server.address()).port}/hook` };
}

test('real program: add, test, edit and refuse webhooks through the page', { skip }, async () => {
  const hook = await startReceiver();
  receiver = hook.server;
  app = await startApp({ fixture });
  assert.ok(app, 'the program serves its pages headless');
  browser = await launch(app);
  const file = path.join(app.dataDir, 'settings.json');
  const stored = () => JSON.parse(readFileSync(file, 'utf8'));
  const hooks = () => stored().integrations?.webhooks ?? [];
  const { page, problems, violations } = await openPage(browser.context, '/index.html');
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'Integrations', exact: true }).click();

  // A refusal: a plain-http address elsewhere than this computer.
  await page.getByRole('button', { name: '+ Add webhook' }).click();
  const sendTest = page.getByRole('button', { name: 'Send a test' });
  assert.equal(await sendTest.isDisabled(), true);
  const url = page.getByRole('textbox', { name: 'URL' });
  await url.fill('http://receiver.example.test/hook');
  assert.equal(await sendTest.isDisabled(), false);
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const error = page.getByRole('alert');
  await error.waitFor();
  assert.equal(await error.textContent(), 'Use an https:// URL');
  assert.equal(await error.evaluate((el) => getComputedStyle(el).color), 'rgb(232, 196, 138)');
  assert.equal(hooks().length, 0, 'nothing saved');
  assert.equal(await url.inputValue(), 'http://receiver.example.test/hook');

  // The good one, with an empty name, a secret and typed tags.
  await url.fill(hook.url);
  await page.getByRole('textbox', { name: 'Signing secret' }).fill(SECRET);
  await page.getByRole('combobox', { name: 'Only notes with these tags' }).fill('#Customer, vip  #Beta');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => hooks().length === 1, 'the webhook in settings.json');
  const saved = hooks()[0];
  assert.equal(saved.name, 'Generic JSON');
  assert.deepEqual(saved.tags, ['customer', 'vip', 'beta']);
  const text = readFileSync(file, 'utf8');
  assert.ok(!text.includes(hook.url) && !text.includes(SECRET), 'neither the URL nor the secret is in settings.json');
  const status = await page.evaluate(() => fetch('http://ipc.localhost/ipc/webhooks_status', { method: 'POST', body: '{}' }).then((r) => r.json()));
  assert.deepEqual([status[0].has_url, status[0].has_secret, status[0].has_header], [true, true, false]);
  const row = page.locator(`[data-webhook="${saved.id}"]`);
  await row.getByText('When a note finishes · Nothing sent yet').waitFor();

  // The row's test goes to the receiver, signed with the stored secret.
  await row.getByRole('button', { name: 'Test' }).click();
  const result = row.getByRole('status');
  await result.waitFor({ timeout: 15000 });
  assert.equal(await result.textContent(), `Delivered (200) · reply: ${REPLY.slice(0, 200)}`);
  assert.equal(hook.seen.length, 1);
  assert.match(String(hook.seen[0].headers['x-quevra-signature']), /^sha256=[0-9a-f]{64}$/);
  assert.ok(hook.seen[0].headers['x-quevra-timestamp']);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-integrations');

  // Editing without typing a URL keeps the stored one; "again when it changes" is stored.
  await row.getByRole('button', { name: 'Edit' }).click();
  assert.equal(await url.getAttribute('placeholder'), 'Saved · paste a new one to replace it');
  await page.getByRole('radio', { name: /again when it changes/ }).check();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => hooks()[0]?.on_update === true, 'on_update stored');
  // Switched to Slack: the option goes and on_update is stored false; the stored URL is kept.
  await row.getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('combobox', { name: 'Type' }).selectOption('slack');
  assert.equal(await page.getByRole('radio', { name: /again when it changes/ }).count(), 0);
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => hooks()[0]?.kind === 'slack', 'the kind stored');
  assert.equal(hooks()[0].on_update, false);
  const after = await page.evaluate(() => fetch('http://ipc.localhost/ipc/webhooks_status', { method: 'POST', body: '{}' }).then((r) => r.json()));
  assert.equal(after[0].has_url, true, 'the URL stays in the keyring');
  await row.getByText('When a note finishes · Nothing sent yet').waitFor();

  // A header name with a blank is refused; the typed values stay.
  await page.getByRole('button', { name: '+ Add webhook' }).click();
  await url.fill(hook.url);
  await page.getByRole('textbox', { name: 'Header', exact: true }).fill('X Token');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await page.getByRole('alert').filter({ hasText: 'A header name has only letters, digits and dashes' }).waitFor();
  assert.equal(hooks().length, 1);
  assert.equal(await url.inputValue(), hook.url);
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});
