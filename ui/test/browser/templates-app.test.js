// Settings › Templates against the real program: what the page stores is read back from
// settings.json. Logo rows run once the logo commands have bodies; until then they skip with the
// program's refusal as their reason.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, readFileSync, readdirSync, writeFileSync, mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launch, openPage, screenshot, until } from '../harness/browser.js';
import { startApp } from '../harness/app.js';
import { fixture, noFixture } from '../harness/app-suite.js';
import { DEFAULT_BRANDING } from '../harness/fixtures.js';

const skip = noFixture;

let app = null;
let browser = null;
let scratch = null;
after(async () => {
  await browser?.close();
  await app?.stop();
  if (scratch) rmSync(scratch, { recursive: true, force: true });
});

// The program on a copy of the fixture, its file dialogs answered from `dialogs` (a JSON file).
async function start() {
  if (app) return app;
  scratch = mkdtempSync(path.join(os.tmpdir(), 'qvr-logos-'));
  writeFileSync(path.join(scratch, 'dialogs.json'), '[]');
  app = await startApp({ fixture, env: { MONDREL_FAKE_DIALOGS: path.join(scratch, 'dialogs.json') } });
  assert.ok(app, 'the program serves its pages headless');
  browser = await launch(app);
  return app;
}

const stored = () => JSON.parse(readFileSync(path.join(app.dataDir, 'settings.json'), 'utf8'));
const noteTemplates = () => stored().notes.templates;

async function openTemplates() {
  const opened = await openPage(browser.context, '/index.html');
  const { page } = opened;
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'Templates', exact: true }).click();
  return opened;
}

test('real program: note templates created, added, saved, tagged and starred land in settings.json', { skip }, async () => {
  await start();
  const { page, problems, violations } = await openTemplates();
  await page.getByRole('heading', { name: 'Summary templates' }).waitFor();
  const before = noteTemplates().length;
  for (let i = 1; i <= 3; i++) {
    await page.getByRole('button', { name: '+ Create template' }).click();
    await until(() => noteTemplates().length === before + i, `template ${i} in settings.json`);
  }
  const made = noteTemplates().slice(before);
  assert.deepEqual(
    made.map((t) => t.id),
    ['custom', 'custom-2', 'custom-3'],
  );
  for (const t of made) assert.deepEqual(t.branding, DEFAULT_BRANDING, t.id);
  const tiles = page.getByRole('group', { name: 'Logo preview' });
  await tiles.getByText('No logo').waitFor();
  await tiles.getByText('Dark').waitFor();

  for (let i = 1; i <= 2; i++) {
    await page.getByRole('button', { name: 'Add from library' }).click();
    await page.getByRole('menuitem', { name: /^Stand-up/ }).click();
    await until(() => noteTemplates().length === before + 3 + i, `library copy ${i}`);
  }
  const copies = noteTemplates().slice(before + 3);
  assert.deepEqual(
    copies.map((t) => t.id),
    ['stand-up', 'stand-up-2'],
  );
  for (const t of copies) assert.deepEqual(t.branding, DEFAULT_BRANDING, t.id);

  await page
    .getByRole('button', { name: /^New template/ })
    .first()
    .click();
  await page.getByRole('textbox', { name: 'Template name' }).fill('  ');
  await page.getByRole('textbox', { name: 'Section heading' }).first().fill(' ');
  const tag = page.getByRole('textbox', { name: 'Add tag' });
  await tag.fill('#Sales Team ');
  await tag.press('Enter');
  await tag.fill('sales team');
  await tag.press('Enter');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => noteTemplates().find((t) => t.id === 'custom')?.name === 'Untitled', 'the saved template');
  const saved = noteTemplates().find((t) => t.id === 'custom');
  assert.deepEqual(
    saved.sections.map((s) => s.heading),
    ['Action items'],
  );
  assert.deepEqual(saved.tags, ['sales-team']);

  await page.getByRole('button', { name: /View full prompt/ }).click();
  const prompt = page.getByLabel('Full prompt');
  await prompt.waitFor();
  assert.match(String(await prompt.textContent()), /Action items/, "the prompt holds the template's section");

  await page.getByRole('button', { name: 'Make Untitled the default' }).click();
  await until(() => stored().notes.template === 'custom', 'the star in settings.json');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-templates');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('real program: "Duplicate" of deep twice stores deep-copy and deep-copy-2', { skip }, async () => {
  await start();
  const { page, problems } = await openTemplates();
  await page.getByRole('radio', { name: 'Ask templates' }).click();
  await page.getByRole('heading', { name: 'Ask templates' }).waitFor();
  for (let i = 0; i < 2; i++) {
    await page
      .getByRole('button', { name: /^Deep\s/ })
      .first()
      .click();
    await page.getByRole('button', { name: 'Duplicate' }).click();
    const id = i === 0 ? 'deep-copy' : 'deep-copy-2';
    await until(() => stored().search.templates.some((t) => t.id === id), `copy ${i + 1}`);
    // The page picks the copy once the save's answer is back, which may trail the file on disk.
    await until(async () => (await page.evaluate(() => localStorage.getItem('qvr.ask.template'))) === id, `copy ${i + 1} picked`);
  }
  const copies = stored().search.templates.filter((t) => t.id.startsWith('deep-copy'));
  assert.deepEqual(
    copies.map((t) => [t.id, t.name, t.builtin]),
    [
      ['deep-copy', 'Deep copy', false],
      ['deep-copy-2', 'Deep copy', false],
    ],
  );
  assert.equal(await page.evaluate(() => localStorage.getItem('qvr.ask.template')), 'deep-copy-2');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

const SVG = '<svg xmlns="http://www.w3.org/2000/svg" width="120" height="40"><rect width="120" height="40" fill="#1a7f37"/></svg>';

test('real program: an SVG logo is stored with its PNG copy, a PNG without one', { skip }, async (t) => {
  await start();
  const { page, problems } = await openTemplates();
  await page.getByRole('radio', { name: 'Summary templates' }).click();
  await page.getByRole('heading', { name: 'Summary templates' }).waitFor();
  const probe = await page.evaluate(() =>
    fetch('http://ipc.localhost/ipc/brand_logos', { method: 'POST', body: JSON.stringify({ template: 'meeting-notes' }) }).then((r) => r.text()),
  );
  if (probe.startsWith('"Not available yet:')) {
    await page.close();
    t.skip(JSON.parse(probe));
    return;
  }
  // A PNG drawn by the browser, and a small SVG, for the file dialog to answer with.
  const png = await page.evaluate(() => {
    const c = document.createElement('canvas');
    c.width = 90;
    c.height = 30;
    c.getContext('2d')?.fillRect(0, 0, 90, 30);
    return c.toDataURL('image/png').split(',')[1];
  });
  writeFileSync(path.join(scratch, 'logo.svg'), SVG);
  writeFileSync(path.join(scratch, 'logo.png'), Buffer.from(png, 'base64'));
  writeFileSync(path.join(scratch, 'dialogs.json'), JSON.stringify([path.join(scratch, 'logo.svg'), path.join(scratch, 'logo.png')]));
  const brandFiles = () => {
    const root = path.join(app.dataDir, 'templates');
    return existsSync(root) ? readdirSync(root).flatMap((d) => readdirSync(path.join(root, d))) : [];
  };
  await page.getByRole('button', { name: /^(Upload|Replace) logo…$/ }).click();
  await until(() => brandFiles().includes('logo.raster.png'), 'logo.raster.png in the brand folder');
  await page.getByRole('button', { name: 'Replace logo…' }).click();
  await until(() => brandFiles().includes('logo.png'), 'the PNG logo');
  assert.ok(!brandFiles().includes('logo.raster.png'), 'a PNG has no raster copy');
  assert.deepEqual(problems.errors, []);
  await page.close();
});
