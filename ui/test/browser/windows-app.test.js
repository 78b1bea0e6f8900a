// The small windows' pages against the real program, headless, on the fixture's data folder:
// the font report of the pill and the bar, the pill's commands, the live window's drag region,
// and a recording started through the program driving the bar.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, openPage, until, callCommand } from '../harness/browser.js';
import { startApp } from '../harness/app.js';
import { fixture, noFixture } from '../harness/app-suite.js';
import { startPulse } from '../harness/pulse.js';

const skip = noFixture;

const running = [];
after(async () => {
  for (const r of running) {
    await r.browser?.close();
    await r.app?.stop();
    r.pulse?.stop();
  }
});

async function start(pulse = null) {
  const app = await startApp({ fixture, env: pulse ? pulse.env : {} });
  if (!app) return null;
  const browser = await launch(app);
  running.push({ app, browser, pulse });
  return { app, browser };
}

const unavailable = (v) => typeof v?.refused === 'string' && v.refused.startsWith('Not available yet: ');

test('real program: the pill and the bar report their fonts; the pill\'s commands answer', { skip }, async () => {
  const r = await start();
  assert.ok(r, 'the program serves its pages headless');
  const pill = await openPage(r.browser.context, '/pill.html');
  const bar = await openPage(r.browser.context, '/recbar.html');
  let report = '';
  await until(async () => /Font: bar Geist \+ Geist Mono, pill Geist \+ Geist Mono/.test((report = String(await callCommand(pill.page, 'diagnostics')))), `the font line in ${report}`);
  assert.equal(await callCommand(pill.page, 'pill_resize', { width: 130, height: 64 }, 'pill'), null);
  assert.equal(await callCommand(pill.page, 'pill_action', { action: 'cancel' }, 'pill'), null);
  for (const opened of [pill, bar]) {
    assert.deepEqual(await opened.violations(), []);
    assert.deepEqual(opened.problems.console, []);
    assert.deepEqual(opened.problems.errors, []);
  }
});

test('real program: a press on the live window\'s heading starts a drag the shell allows', { skip }, async () => {
  const r = await start();
  assert.ok(r, 'the program serves its pages headless');
  const { page, problems } = await openPage(r.browser.context, '/live.html');
  await page.locator('.heading').waitFor();
  const answer = page.waitForResponse((res) => res.url().includes('/ipc/plugin:window%7Cstart_dragging') || res.url().includes('/ipc/plugin:window|start_dragging'));
  await page.locator('.heading .kind').click();
  const res = await answer;
  assert.equal(res.status(), 200);
  assert.equal(await res.text(), 'null');
  assert.deepEqual(problems.errors, []);
});

test('real program: a recording started by the program shows on the bar; its pause and stop reach the recording', { skip }, async (t) => {
  const pulse = await startPulse();
  if (!pulse) return t.skip('no PulseAudio server could be started');
  const r = await start(pulse);
  assert.ok(r, 'the program serves its pages headless');
  const first = await openPage(r.browser.context, '/recbar.html');
  const started = await callCommand(first.page, 'notes_record', {}, 'recbar');
  if (unavailable(started)) return t.skip(started.refused);
  assert.ok(!started?.refused, `the recording starts: ${JSON.stringify(started)}`);
  // The bar reads the program's state when it loads.
  const { page, problems, violations } = await openPage(r.browser.context, '/recbar.html');
  await page.locator('.state', { hasText: 'Recording' }).waitFor({ timeout: 20000 });
  const bar = () => callCommand(page, 'notes_bar', {}, 'recbar');
  await page.getByRole('button', { name: 'Pause' }).click();
  await until(async () => (await bar()).paused === true, 'the paused recording');
  await page.reload();
  await page.locator('.state', { hasText: 'Paused' }).waitFor({ timeout: 20000 });
  await page.getByRole('button', { name: 'Stop recording' }).click();
  await page.getByRole('button', { name: 'Stop', exact: true }).click();
  await until(async () => (await bar()).state !== 'recording', 'the stopped recording', 20000);
  await page.reload();
  await until(async () => (await page.locator('.row').count()) === 0, 'no bar row after the stop');
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
});

test('real program: the live window shows the running recording and adds markers and typed notes to it', { skip }, async (t) => {
  const pulse = await startPulse();
  if (!pulse) return t.skip('no PulseAudio server could be started');
  const r = await start(pulse);
  assert.ok(r, 'the program serves its pages headless');
  const { page, problems, violations } = await openPage(r.browser.context, '/live.html');
  await page.locator('.empty', { hasText: 'Nothing is recording.' }).waitFor();
  const started = await callCommand(page, 'notes_record', {}, 'live');
  assert.ok(!started?.refused, `the recording starts: ${JSON.stringify(started)}`);
  await page.reload();
  await page.locator('.transcript').waitFor({ timeout: 20000 });
  await page.getByRole('button', { name: 'Decision', exact: true }).click();
  await page.locator('.flash', { hasText: /^Decision marked at \d\d:\d\d$/ }).waitFor();
  await page.getByRole('button', { name: 'Notes', exact: true }).click();
  const field = page.getByRole('textbox', { name: 'Type a note' });
  await field.fill('Check the budget with Orla');
  await field.press('Enter');
  await page.locator('.typed', { hasText: 'Check the budget with Orla' }).waitFor();
  await page.locator('.typed .badge.decision').waitFor();
  // The program holds both, in order, for a window opened later.
  const state = await callCommand(page, 'live_state', {}, 'live');
  assert.deepEqual(
    (state?.typed ?? []).map((e) => [e.kind, e.text]),
    [
      ['decision', ''],
      ['', 'Check the budget with Orla'],
    ],
  );
  const stopped = await callCommand(page, 'notes_stop', {}, 'live');
  assert.ok(!stopped?.refused, `the recording stops: ${JSON.stringify(stopped)}`);
  await page.reload();
  await page.locator('.empty', { hasText: 'Nothing is recording.' }).waitFor({ timeout: 20000 });
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
});
