// The settings kit's hotkey field in Chromium on the test host page, against the fake back end.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openHost } from '../harness/hosts.js';
import { answered, pauseClock, until } from '../harness/browser.js';
import { backend, browser, fakeSuite } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

let page;

fakeSuite(
  () => ({
    set_accept_dictation: null,
    suspend_keys: null,
    validate_shortcut: (args) => (args.text.includes('+') ? args.text : { status: 400, json: 'Add Ctrl, Alt, Shift or Win to the key.' }),
  }),
  {
    hosts: 'qvr-kit-',
    async ready() {
      ({ page } = await openHost(browser.context));
    },
  },
);

const sent = (command) => backend.requests.filter((r) => r.command === command).map((r) => r.args);
const calls = () => page.evaluate(() => window.__calls.slice());

test('hotkey field: modifiers alone keep listening, a combination is checked and recorded', async () => {
  await page.evaluate(() => window.__host.clear());
  backend.requests.length = 0;
  await page.evaluate(() => window.__host.hotkey());
  const field = page.getByRole('button', { name: 'Shortcut' });
  assert.equal((await field.textContent()).trim(), 'Ctrl + Space');
  await field.click();
  assert.equal((await field.textContent()).trim(), 'Press keys…');
  await page.keyboard.down('Control');
  await page.keyboard.down('Shift');
  await page.keyboard.press('Escape'); // Ctrl+Shift+Esc: Escape has no name, still listening
  assert.equal((await field.textContent()).trim(), 'Press keys…');
  await page.keyboard.press('KeyK');
  await page.keyboard.up('Shift');
  await page.keyboard.up('Control');
  await page.waitForFunction(() => window.__calls.length > 0);
  assert.deepEqual(sent('validate_shortcut'), [{ text: 'Ctrl+Shift+K' }]);
  assert.deepEqual(await calls(), [['change', 'Ctrl+Shift+K']]);
  assert.deepEqual(sent('suspend_keys'), [{ on: true }, { on: false }]);
});

test('hotkey field: a bare Backspace is sent and its refusal shown; blur stops listening', async () => {
  await page.evaluate(() => window.__host.clear());
  backend.requests.length = 0;
  await page.evaluate(() => window.__host.hotkey());
  const field = page.getByRole('button', { name: 'Shortcut' });
  await field.click();
  await page.keyboard.press('Backspace');
  await page.getByRole('alert').filter({ hasText: 'Add Ctrl, Alt, Shift or Win to the key.' }).waitFor();
  assert.deepEqual(sent('validate_shortcut'), [{ text: 'Backspace' }]);
  assert.deepEqual(await calls(), []);
  assert.equal((await field.textContent()).trim(), 'Ctrl + Space');

  backend.requests.length = 0;
  await field.click();
  await page.locator('#text').focus();
  await page.waitForFunction(() => document.querySelector('[aria-label=Shortcut]').textContent.trim() === 'Ctrl + Space');
  assert.deepEqual(sent('suspend_keys'), [{ on: true }, { on: false }]);
  assert.equal(await page.getByText('Add Ctrl, Alt, Shift or Win to the key.').count(), 0, 'a new listening period clears the error');
});

test('hotkey field with unbinding: Backspace clears, Escape cancels', async () => {
  await page.evaluate(() => window.__host.clear());
  await page.evaluate(() => window.__host.hotkey({ allowUnbind: true }));
  const field = page.getByRole('button', { name: 'Shortcut' });
  await field.click();
  await page.getByText('Esc cancels · Backspace clears').waitFor();
  await page.keyboard.press('Escape');
  assert.equal((await field.textContent()).trim(), 'Ctrl + Space');
  await field.click();
  await page.keyboard.press('Backspace');
  assert.deepEqual(await calls(), [['change', null]]);
});

test('mic meter: smoothed readings, capped at 100 %, a failed level read ends the loop; a failed mute read is not muted', async () => {
  backend.requests.length = 0;
  const readings = [0.5, 0.5, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0, 2.0];
  let n = 0;
  backend.answers.mic_monitor = null;
  let mutedReads = 0;
  backend.answers.mic_muted = () => (mutedReads++ === 0 ? true : { status: 400, json: 'no device' });
  backend.answers.mic_level = () => (n < readings.length ? readings[n++] : { status: 400, json: 'gone' });
  // A page of its own under Playwright's clock, paused: the meter's loops move only when the test
  // runs the clock (33 ms between level reads, 1 s between mute reads).
  const context = await browser.isolated();
  const meter = await context.newPage();
  const T0 = new Date('2026-12-16T10:00:00Z');
  await pauseClock(meter, new Date(T0.getTime() + 1000));
  await meter.goto('http://ipc.localhost/index.html');
  await meter.waitForFunction(() => window.__hostReady === true);
  const got = () => meter.evaluate(() => window.__calls.slice());
  const levelCalls = () => backend.requests.filter((r) => r.command === 'mic_level').length;
  await meter.evaluate(() => window.__host.meter());
  await meter.getByText('This mic is muted (in Teams or the system). Unmute it there, or pick another mic.').waitFor();
  // Each reading reaches onlevel smoothed, and the next read waits for the clock.
  for (let k = 1; k <= readings.length; k++) {
    await until(async () => (await got()).length >= k, `reading ${k}`);
    assert.equal(levelCalls(), k);
    await meter.clock.runFor(33);
  }
  const levels = (await got()).map((c) => Math.round(c[1] * 100));
  assert.deepEqual(levels.slice(0, 2), [20, 32]);
  await until(async () => (await meter.locator('.fill').getAttribute('data-level')) === '100', 'a full bar');
  // The read after the last reading fails; no read follows it.
  await until(async () => levelCalls() === readings.length + 1, 'the failed read');
  await meter.clock.runFor(1000);
  // The second mute read fails: not muted.
  await meter.getByText('This mic is muted').waitFor({ state: 'detached' });
  assert.equal(levelCalls(), readings.length + 1, 'no level read after the failed one');
  assert.equal((await got()).length, readings.length);
  assert.deepEqual(sent('mic_monitor'), [{ on: true }]);
  await meter.evaluate(() => window.__host.clear());
  await until(async () => sent('mic_monitor').length === 2, 'the monitor turned off');
  assert.deepEqual(sent('mic_monitor'), [{ on: true }, { on: false }]);
  await context.close();
});

test('key steps: typed only marks steps 1 and 2 done and 3 next; the button opens the key page', async () => {
  await page.evaluate(() => window.__host.clear());
  backend.requests.length = 0;
  backend.answers.open_url = { status: 400, json: 'Not an allowed link' };
  await page.evaluate(() => window.__host.steps({ typed: true }));
  const list = page.getByRole('list', { name: 'How to add the key' });
  assert.deepEqual(await list.locator('[data-step]').evaluateAll((els) => els.map((e) => e.dataset.step)), ['done', 'done', 'next']);
  await page.getByText('Free tier, no card needed.').waitFor();
  await page.getByRole('button', { name: 'Get your free Groq key →' }).click();
  await backend.waitFor('open_url');
  assert.deepEqual(sent('open_url'), [{ url: 'https://example.org/keys' }]);
  assert.deepEqual(await calls(), [['opened']]);

  await page.evaluate(() => window.__host.clear());
  await page.evaluate(() => window.__host.steps({ id: 'openai', name: 'OpenAI' }));
  await page.getByRole('button', { name: 'Get your OpenAI key →' }).waitFor();
  assert.deepEqual(await page.locator('[data-step]').evaluateAll((els) => els.map((e) => e.dataset.step)), ['next', 'todo', 'todo']);
});

test('key field: Enter saves the trimmed key once and clears; Test saves first, then tests', async () => {
  await page.evaluate(() => window.__host.clear());
  backend.requests.length = 0;
  backend.answers.set_key = null;
  backend.answers.test_provider = { ok: true, ms: 840, text: 'hello', error: null };
  await page.evaluate(() => window.__host.keyfield());
  const input = page.getByLabel('Groq API key');
  assert.equal(await input.getAttribute('placeholder'), 'Paste API key');
  assert.equal(await page.getByRole('button', { name: 'Test' }).isDisabled(), true);
  await input.fill('  gsk-one  ');
  await input.press('Enter');
  await page.waitForFunction(() => window.__calls.length === 1);
  assert.equal(await input.inputValue(), '');
  await input.blur();
  assert.deepEqual(sent('set_key'), [{ provider: 'groq', key: 'gsk-one' }]);

  await input.fill('gsk-two');
  await page.getByRole('button', { name: 'Test' }).click();
  await page.getByText('Connected · heard “hello” in 0.84 s').waitFor();
  assert.deepEqual(backend.requests.filter((r) => ['set_key', 'test_provider'].includes(r.command)).map((r) => [r.command, r.args]), [
    ['set_key', { provider: 'groq', key: 'gsk-one' }],
    ['set_key', { provider: 'groq', key: 'gsk-two' }],
    ['test_provider', { provider: 'groq', draft: null }],
  ]);

  backend.answers.set_key = { status: 400, json: 'The keyring is locked' };
  await input.fill('gsk-three');
  await input.press('Enter');
  await page.getByRole('alert').filter({ hasText: 'The keyring is locked' }).waitFor();
  assert.equal(await input.inputValue(), 'gsk-three');
});

// The first answer to `command` waits until the returned function is called; later ones come at once.
function holdFirst(command, answer) {
  const first = held(answer);
  let asked = false;
  backend.answers[command] = (args) => (asked ? answer : ((asked = true), first.answer(args)));
  return first.release;
}

test('key field: a key pasted while the save of another waits is kept and saved; a test answered after Remove shows nothing', async () => {
  for (const how of ['Enter', 'Test']) {
    await page.evaluate(() => window.__host.clear());
    backend.requests.length = 0;
    const release = holdFirst('set_key', null);
    backend.answers.test_provider = { ok: true, ms: 840, text: 'hello', error: null };
    await page.evaluate(() => window.__host.keyfield());
    const input = page.getByLabel('Groq API key');
    await input.fill('gsk-wrong');
    await input.press('Enter');
    await until(() => sent('set_key').length === 1, `${how}: the first save asked`);
    await input.fill('gsk-right');
    if (how === 'Enter') await input.press('Enter');
    else await page.getByRole('button', { name: 'Test' }).click();
    release();
    await until(() => sent('set_key').length === 2, `${how}: the second key saved`);
    assert.deepEqual(sent('set_key'), [
      { provider: 'groq', key: 'gsk-wrong' },
      { provider: 'groq', key: 'gsk-right' },
    ]);
    await until(async () => (await calls()).filter((c) => c[0] === 'changed').length === 2, `${how}: both saves heard`);
    assert.equal(await input.inputValue(), '', `${how}: cleared once the key in it is saved`);
    if (how === 'Test') {
      await page.getByText('Connected · heard “hello” in 0.84 s').waitFor();
      assert.deepEqual(sent('test_provider'), [{ provider: 'groq', draft: null }], 'the right key tested, after its save');
    }
  }

  await page.evaluate(() => window.__host.clear());
  backend.requests.length = 0;
  backend.answers.set_key = null;
  const release = holdFirst('test_provider', { ok: true, ms: 840, text: 'hello', error: null });
  await page.evaluate(() => window.__host.keyfield({ saved: true }));
  await page.getByRole('button', { name: 'Test' }).click();
  await until(() => sent('test_provider').length === 1, 'the test asked');
  await page.getByRole('button', { name: 'Remove' }).click();
  await until(async () => (await calls()).some((c) => c[0] === 'changed'), 'the key removed');
  const had = answered(page, 'test_provider');
  release();
  await had;
  assert.deepEqual(sent('set_key'), [{ provider: 'groq', key: '' }]);
  assert.equal(await page.getByText('Connected', { exact: false }).count(), 0, 'no result for a removed key');
  assert.deepEqual(await calls(), [
    ['test', 'running'],
    ['test', null],
    ['changed', false],
  ]);
  assert.equal(await page.getByRole('button', { name: 'Test' }).isDisabled(), false, 'the test is over');
});
