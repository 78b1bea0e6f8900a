// What the suites against the real program share: the fixture tool's data folder they copy
// (QVR_UI_FIXTURE), temporary folders and programs that the suite's end removes and stops, copies
// of the fixture with their settings changed, and the program started on a copy with Chromium on
// its pages.
import { after } from 'node:test';
import assert from 'node:assert/strict';
import { cpSync, existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startApp } from './app.js';
import { grantClipboard, launch, openPage } from './browser.js';

export const fixture = process.env.QVR_UI_FIXTURE;
export const fixtureReady = Boolean(fixture && existsSync(path.join(fixture, 'settings.json')));
// A test's `skip` option: the reason when there is no fixture to copy.
export const noFixture = fixtureReady ? false : 'no fixture data folder (QVR_UI_FIXTURE)';

// Run at the suite's end, the latest first: a program stops before its folder is removed.
const cleanup = [];
after(async () => {
  for (const f of cleanup.splice(0).reverse()) await f();
});
export const atEnd = (f) => cleanup.push(f);

// A temporary folder, removed at the suite's end.
export function tempDir(prefix) {
  const d = mkdtempSync(path.join(os.tmpdir(), prefix));
  atEnd(() => rmSync(d, { recursive: true, force: true }));
  return d;
}

// A copy of the fixture (in a temporary folder named from `prefix`) whose settings.json is changed
// by `edit`.
export function fixtureWith(edit = () => {}, prefix = 'qvr-app-') {
  const d = tempDir(prefix);
  cpSync(fixture, d, { recursive: true });
  const file = path.join(d, 'settings.json');
  const s = JSON.parse(readFileSync(file, 'utf8'));
  edit(s);
  writeFileSync(file, JSON.stringify(s, null, 2));
  return d;
}

// The settings the program has written to its data folder.
export const onDisk = (app) => JSON.parse(readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));

// The program on `folder` with Chromium on its pages: {app, browser, settings(), stop()}. Both end
// at `stop()`, at the end of test `t` when given, else at the suite's end. `clipboard`: the pages
// may read and write the clipboard.
export async function startWithBrowser(folder, { env = {}, t = null, clipboard = false } = {}) {
  const app = await startApp({ fixture: folder, env });
  assert.ok(app, 'the program serves its pages headless');
  const browser = await launch(app);
  if (clipboard) await grantClipboard(browser.context);
  let stopped = false;
  const stop = async () => {
    if (stopped) return;
    stopped = true;
    await browser.close();
    await app.stop();
  };
  if (t) t.after(stop);
  else atEnd(stop);
  return { app, browser, stop, settings: () => onDisk(app) };
}

// The main window on Settings › `label` (null: the first page). `width` sizes the window first.
export async function openAppSettings(browser, label, { width = null } = {}) {
  const opened = await openPage(browser.context, '/index.html');
  const { page } = opened;
  if (width) await page.setViewportSize({ width, height: 820 });
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  if (label) await page.locator('nav[aria-label=Settings]').getByRole('button', { name: label, exact: true }).click();
  return opened;
}
