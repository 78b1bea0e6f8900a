// The main window's shell against the real program, headless, on data folders written by the
// fixture tool (QVR_UI_FIXTURE): onboarding or the frame from settings.json, and the main
// window's shell operations allowed for the page's label.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, openPage, screenshot } from '../harness/browser.js';
import { startApp } from '../harness/app.js';
import { fixture, fixtureReady, noFixture } from '../harness/app-suite.js';

// The same data folder with the first-run setup still to do.
let fresh = null;
if (fixtureReady) {
  fresh = mkdtempSync(path.join(os.tmpdir(), 'qvr-fresh-'));
  const s = JSON.parse(readFileSync(path.join(fixture, 'settings.json'), 'utf8'));
  s.onboarding.completed = false;
  writeFileSync(path.join(fresh, 'settings.json'), JSON.stringify(s, null, 2));
}

const running = [];
after(async () => {
  for (const r of running) {
    await r.browser?.close();
    await r.app?.stop();
  }
  if (fresh) rmSync(fresh, { recursive: true, force: true });
});

async function start(folder) {
  const app = await startApp({ fixture: folder });
  if (!app) return null;
  const browser = await launch(app);
  running.push({ app, browser });
  return { app, browser };
}

const skip = noFixture;

test('real program: onboarding not completed shows the setup', { skip }, async () => {
  const r = await start(fresh);
  assert.ok(r, 'the program serves its pages headless');
  const { page, problems, violations } = await openPage(r.browser.context, '/index.html');
  await page.getByRole('button', { name: 'Skip setup' }).waitFor();
  assert.equal(await page.locator('nav[aria-label="Quevra Voice sections"]').count(), 0);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: the fixture shows the frame; the main window may run its shell operations', { skip }, async () => {
  const r = await start(fixture);
  assert.ok(r, 'the program serves its pages headless');
  const { page, problems, violations } = await openPage(r.browser.context, '/index.html');
  const rail = page.locator('nav[aria-label="Quevra Voice sections"]');
  await rail.waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid=version]')?.textContent === 'v0.7.8');
  assert.equal(await page.getByRole('button', { name: 'Skip setup' }).count(), 0);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-shell-home');
  await page.setViewportSize({ width: 1000, height: 820 });
  await page.waitForFunction(() => document.querySelector('nav[aria-label="Quevra Voice sections"]').getBoundingClientRect().width === 68);
  await screenshot(page, 'app-shell-home-slim');

  // The page's client carries the window's label, so "main" may minimise its window.
  const client = readFileSync(new URL('../../src/lib/ipc.js', import.meta.url), 'utf8');
  const at = 'http://ipc.localhost/qvr-test/ipc.js';
  await r.browser.context.route(at, (route) => route.fulfill({ status: 200, contentType: 'text/javascript', body: client }));
  const answer = await page.evaluate(async () => {
    const ipc = await import('/qvr-test/ipc.js');
    return ipc.invoke('plugin:window|minimize', {}).then((v) => ({ value: v }), (e) => ({ refused: String(e) }));
  });
  assert.deepEqual(answer, { value: null });
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('real program: a toggle on the General page is saved to settings.json', { skip }, async () => {
  const r = await start(fixture);
  assert.ok(r, 'the program serves its pages headless');
  const file = path.join(r.app.dataDir, 'settings.json');
  const onDisk = () => JSON.parse(readFileSync(file, 'utf8'));
  assert.equal(onDisk().general.show_idle_pill, false);
  const { page, problems } = await openPage(r.browser.context, '/index.html');
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'General' }).click();
  const toggle = page.getByRole('checkbox', { name: 'Show the pill when idle' });
  await toggle.click();
  await page.waitForFunction(() => document.querySelector('input[aria-label="Show the pill when idle"]')?.parentElement.textContent.trim() === 'On');
  const until = Date.now() + 5000;
  while (onDisk().general.show_idle_pill !== true && Date.now() < until) await new Promise((f) => setTimeout(f, 25));
  assert.equal(onDisk().general.show_idle_pill, true);
  assert.equal(onDisk().general.start_minimized, true, 'the other settings stay');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-shell-settings-column');
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

// Home on the fixture: its three notes, and its dictation totals once the program counts them.
test('real program: Home shows the fixture\'s notes and counters', { skip }, async (t) => {
  const r = await start(fixture);
  assert.ok(r, 'the program serves its pages headless');
  const { page, problems } = await openPage(r.browser.context, '/index.html');
  await page.getByRole('heading', { name: /^Hi, / }).waitFor();
  const answers = await page.evaluate(async () => {
    const out = {};
    for (const c of ['home_stats', 'notes_list']) {
      const res = await fetch(`http://ipc.localhost/ipc/${c}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ query: '', source: null }) });
      out[c] = res.ok ? null : JSON.parse(await res.text());
    }
    return out;
  });
  const unavailable = (v) => typeof v === 'string' && v.startsWith('Not available yet: ');
  if (unavailable(answers.home_stats)) {
    t.skip(answers.home_stats);
    await page.close();
    return;
  }
  // The fixture's totals: four days of six dictations, plus its three history rows.
  await page.waitForFunction(() => document.querySelector('[data-tile="Dictations"] .value')?.textContent === '27');
  await page.locator('[data-chip=ai]').waitFor();
  await screenshot(page, 'app-shell-home-counters');
  if (unavailable(answers.notes_list)) {
    t.diagnostic(`recent notes not checked: ${answers.notes_list}`);
  } else {
    assert.deepEqual(await page.locator('.note .title').allTextContents(), ['Budget check-in', 'Hiring sync', 'Roadmap review']);
  }
  assert.deepEqual(problems.errors, []);
  await page.close();
});
