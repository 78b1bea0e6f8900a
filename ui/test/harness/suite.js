// One browser suite against the fake back end: the back end and Chromium start before the suite's
// tests and close after them; each test lays its own answers over the suite's table with
// `reset(over)`, and opens the main window with `openMain`. A suite file runs in a Node.js process
// of its own (`node --test` runs each file apart), so `backend` and `browser`, bound live here, are
// that suite's.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rmSync } from 'node:fs';
import { startFakeBackend } from './fake-backend.js';
import { buildHosts } from './hosts.js';
import { grantClipboard, launch, openPage, pauseClock, screenshot, tabThrough, until } from './browser.js';

export let backend;
export let browser;
let table = () => ({});
let forgetEmits = false;

// answers(over): the suite's answer table with a test's `over` laid on it. clipboard: the shared
// context may read and write the clipboard. emitted: each reset also forgets the pages' emits.
// sources: the back end also serves the client's source modules. hosts: it serves the test-only
// host pages in place of the front end, built for the suite into a temporary folder (named from
// `hosts` when that is a text). ready(): more set-up once the browser runs.
export function fakeSuite(answers, { clipboard = false, emitted = false, sources = false, hosts = false, ready = null } = {}) {
  table = answers;
  forgetEmits = emitted;
  let dist;
  before(async () => {
    if (hosts) dist = await buildHosts(typeof hosts === 'string' ? hosts : undefined);
    backend = await startFakeBackend({ answers: answers(), sources, dist });
    browser = await launch(backend);
    if (clipboard) await grantClipboard(browser.context);
    if (ready) await ready();
  });
  after(async () => {
    await browser?.close();
    await backend?.close();
    if (dist) rmSync(dist, { recursive: true, force: true });
  });
}

// A fresh answer table for the next test, and no requests recorded yet.
export function reset(over = {}) {
  for (const k of Object.keys(backend.answers)) delete backend.answers[k];
  Object.assign(backend.answers, table(over));
  backend.requests.length = 0;
  if (forgetEmits) backend.emitted.length = 0;
}

export const calls = (command) => backend.requests.filter((r) => r.command === command);
export const saves = () => calls('save_settings').map((r) => r.args.settings);

export const streamOpen = () => until(() => backend.streamCount() > 0, 'the event stream');

// A screenshot once the page's fonts are in.
export async function shot(page, name) {
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, name);
}

// The main window, not yet waited on: in the suite's shared context with every collector of
// openPage, or, with `clocked`, in a context of its own whose clock `clocked.clock(page)` sets
// before the page loads (Playwright's clock holds for a whole context). There only uncaught
// exceptions are collected, and console errors with `clocked.console`; `violations()` reports
// none; `clocked.timers` installs a timer watch (browser.js's watchTimers) after the clock, and
// `clocked.clipboard` lets the page use the clipboard. `width` sizes the window: before it loads
// when clocked, after it loads otherwise.
export async function openWindow({ clocked = null, width = null } = {}) {
  if (!clocked) {
    const opened = await openPage(browser.context, '/index.html');
    if (width) await opened.page.setViewportSize({ width, height: 820 });
    return opened;
  }
  const context = await browser.isolated();
  if (clocked.clipboard) await grantClipboard(context);
  const page = await context.newPage();
  page.on('close', () => context.close());
  await clocked.clock(page);
  const timers = clocked.timers ? await clocked.timers(page) : null;
  const opened = { page, problems: { console: [], errors: [] }, violations: async () => [], timers };
  page.on('pageerror', (e) => opened.problems.errors.push(String(e)));
  if (clocked.console) {
    // The browser's own favicon request is not the page's.
    page.on('console', (m) => m.type() === 'error' && !(m.location()?.url ?? '').endsWith('/favicon.ico') && opened.problems.console.push(m.text()));
  }
  if (width) await page.setViewportSize({ width, height: 820 });
  await page.goto('http://ipc.localhost/index.html');
  return opened;
}

// The main window (openWindow's options) once its sections show.
export async function openMain(options = {}) {
  const opened = await openWindow(options);
  await opened.page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  return opened;
}

// Settings, then its page `label` (null: the first page) from the column, or from the page picker
// where the window is too narrow for the column.
export async function toSettings(page, label) {
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  if (!label) return;
  const column = page.locator('nav[aria-label=Settings]');
  await page.locator('nav[aria-label=Settings], select[aria-label="Settings page"]').first().waitFor();
  if (await column.count()) await column.getByRole('button', { name: label, exact: true }).click();
  else await page.getByRole('combobox', { name: 'Settings page' }).selectOption({ label });
}

// The main window on Settings › `label` (null: the first page). With `clock` (a Date), in a context
// of its own that may use the clipboard, its clock paused a second after `clock`.
export async function openSettings(label, { clock = null, width = 1280 } = {}) {
  const clocked = clock ? { clock: (page) => pauseClock(page, new Date(clock.getTime() + 1000)), clipboard: true } : null;
  const opened = await openMain({ clocked, width });
  await toSettings(opened.page, label);
  return opened;
}

// Pushes "navigate" events until the main window shows the page `id` (its event stream may still be
// opening).
export async function navigate(page, id) {
  for (let i = 0; i < 100 && (await page.locator('.page').getAttribute('data-page')) !== id; i++) {
    backend.push({ event: 'navigate', payload: id });
    await page.waitForTimeout(20);
  }
}

// Tab reaches every control in `names`, each showing the focus outline `outline` (a text, or a
// pattern it must match).
export async function tabReaches(page, names, outline = 'solid 2px') {
  const { reached, outlines } = await tabThrough(page, names);
  assert.deepEqual(reached, [...names].sort());
  for (const n of names) {
    if (outline instanceof RegExp) assert.match(outlines[n], outline, n);
    else assert.equal(outlines[n], outline, `focus outline on ${n}`);
  }
}
