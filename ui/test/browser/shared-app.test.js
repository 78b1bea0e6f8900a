// Settings › Usage & cost and Settings › Connectors against the real program, headless, on copies
// of the fixture tool's data folder (QVR_UI_FIXTURE): price edits and the reset land in
// settings.json; Claude Desktop's settings file lives under a private XDG_CONFIG_HOME. A row whose
// command still answers "Not available yet" is skipped with that sentence.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { screenshot, until, callCommand } from '../harness/browser.js';
import { fixtureWith, noFixture, openAppSettings, startWithBrowser, tempDir } from '../harness/app-suite.js';

const skip = noFixture;

const folderWith = (edit) => fixtureWith(edit, 'qvr-usage-');
const start = (folder, env = {}) => startWithBrowser(folder, { env, clipboard: true });
const stop = (r) => r.stop();

const refusal = (v) => (typeof v?.refused === 'string' ? v.refused : null);

const openSettings = (r, pageName) => openAppSettings(r.browser, pageName);

test('real program: Usage & cost shows the month; a price edit and the reset land in settings.json', { skip }, async (t) => {
  const r = await start(folderWith((s) => (s.usage = { ...s.usage, prices_set: '2026-01-01' })));
  const { page, problems, violations } = await openSettings(r, 'Usage & cost');
  const report = await callCommand(page, 'usage_report', { month: '' });
  if (refusal(report)) {
    await stop(r);
    t.skip(refusal(report));
    return;
  }
  await page.locator('[data-tile=month] .line').waitFor();
  const [y, m] = report.month.split('-').map(Number);
  const label = new Date(y, m - 1, 15).toLocaleDateString('en-US', { month: 'long', year: 'numeric' });
  assert.ok((await page.locator('[data-tile=month] .line').textContent()).startsWith(`${label} · `));
  assert.equal(await page.locator('table.rows tbody tr').count(), Math.max(1, report.rows.length));
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'app-usage');

  await page.getByRole('button', { name: /Price table \(USD\)/ }).click();
  const first = Object.keys(r.settings().usage.prices)[0];
  const name = await page.locator('table.price-table tbody tr td:first-child').first().textContent();
  const box = page.getByRole('textbox', { name: `${name} price per audio hour` });
  await box.fill('abc');
  await box.press('Tab');
  await box.fill('1.25');
  await box.press('Tab');
  await until(() => r.settings().usage.prices[first].per_hour === 1.25, 'the edited price in settings.json');
  assert.equal(r.settings().usage.prices_set, new Date().toISOString().slice(0, 10));

  await page.getByRole('button', { name: 'Reset to defaults' }).click();
  await until(() => r.settings().usage.prices[first].per_hour !== 1.25, 'the default prices in settings.json');
  const defaults = await callCommand(page, 'usage_reset_prices');
  assert.deepEqual(r.settings().usage.prices, defaults.usage.prices);
  await page.getByRole('textbox', { name: `${name} price per audio hour` }).waitFor();
  assert.equal(await box.inputValue(), String(defaults.usage.prices[first].per_hour ?? ''));
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.console, []);
  await stop(r);
});

test('real program: Connectors turns the connector on and connects Claude Desktop through its settings file', { skip }, async (t) => {
  const config = tempDir('qvr-xdg-');
  mkdirSync(path.join(config, 'Claude'));
  const file = path.join(config, 'Claude', 'claude_desktop_config.json');
  writeFileSync(file, JSON.stringify({ mcpServers: { other: { command: 'x' } }, theme: 'dark' }));
  const r = await start(folderWith((s) => (s.connectors = { ...s.connectors, mcp: false })), { XDG_CONFIG_HOME: config });
  const { page, problems } = await openSettings(r, 'Connectors');
  await page.getByRole('checkbox', { name: 'Connector for AI apps' }).waitFor();
  let status = await callCommand(page, 'connectors_status');
  for (let i = 0; i < 200 && refusal(status) === 'Still starting'; i++) {
    await new Promise((f) => setTimeout(f, 50));
    status = await callCommand(page, 'connectors_status');
  }
  if (refusal(status)) {
    // Without a status the page shows only the switch.
    assert.equal(await page.getByRole('heading', { name: 'Claude Desktop' }).count(), 0);
    await stop(r);
    t.skip(refusal(status));
    return;
  }
  await page.reload();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'Connectors', exact: true }).click();
  await page.getByRole('button', { name: 'Turn on & connect to Claude Desktop…' }).click();
  await page.getByText('This also turns on the connector for AI apps.', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Turn on & connect' }).click();
  await page.getByText('Connected, and the connector is on. Quit and reopen Claude Desktop to load it.').waitFor();
  const written = JSON.parse(readFileSync(file, 'utf8'));
  assert.ok(written.mcpServers['quevra-voice']);
  assert.deepEqual(written.mcpServers.other, { command: 'x' });
  await until(() => r.settings().connectors.mcp === true, 'connectors.mcp in settings.json');
  await page.getByRole('button', { name: 'Copy command' }).click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), status.command);
  assert.deepEqual(problems.errors, []);
  await stop(r);
});
