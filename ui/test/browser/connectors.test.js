// Settings › Connectors in Chromium against the fake back end: the connector switch, the Claude
// Desktop preview and apply, the copy buttons on the page clock and the request list.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, texts, until } from '../harness/browser.js';
import { CONNECTORS_STATUS as STATUS, MONEY_SETTINGS as SETTINGS, moneyAnswers } from '../harness/fixtures.js';
import { backend, calls, fakeSuite, openSettings as openOn, reset } from '../harness/suite.js';

fakeSuite(moneyAnswers);

test('connectors: the switch, the preview and apply, a failing apply, copies on the page clock, the requests', async () => {
  let applyFails = true;
  reset({
    connectors_claude_apply: () => (applyFails ? { status: 400, json: 'The file could not be written (os error 13)' } : { ...SETTINGS, connectors: { mcp: true } }),
  });
  const { page, problems } = await openOn('Connectors', { clock: new Date('2026-12-16T15:00:00Z') });
  const claude = page.locator('.claude');
  const connect = page.getByRole('button', { name: 'Turn on & connect to Claude Desktop…' });
  await connect.waitFor();
  assert.deepEqual(await texts(page.locator('.call')), ['Dec 16, 2:05 PM Searched: budget', 'Dec 16, 2:01 PM summon_pony', 'Dec 16, 1:00 PM Read: <img src=x onerror=alert(1)>']);

  await connect.click();
  const preview = page.getByTestId('preview');
  await preview.waitFor();
  assert.equal((await preview.locator('.change').textContent()).replace(/\s+/g, ' ').trim(), '+ Adds: quevra-voice → Quevra Voice notes connector');
  await preview.getByText('The rest of the file stays as it is. A backup copy of the file is made first. This also turns on the connector for AI apps.').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'connectors-preview');
  await preview.getByRole('button', { name: 'Turn on & connect' }).click();
  await claude.getByRole('alert').filter({ hasText: 'The file could not be written (os error 13)' }).waitFor();
  assert.equal(await preview.count(), 1, 'a failed apply keeps the preview');
  applyFails = false;
  backend.answers.connectors_status = { ...STATUS, claude_connected: true };
  await preview.getByRole('button', { name: 'Turn on & connect' }).click();
  await claude.getByText('Connected, and the connector is on. Quit and reopen Claude Desktop to load it.').waitFor();
  await claude.getByText('Connected. Restart Claude Desktop if you just connected it, then ask it about your meetings.').waitFor();
  assert.equal(await preview.count(), 0);
  await until(() => calls('save_settings').some((r) => r.args.settings.connectors.mcp === true), 'the apply answer saved');
  assert.equal(await page.getByRole('checkbox', { name: 'Connector for AI apps' }).isChecked(), true);

  // The switch: connectors_set's answer is saved and the status read again.
  const statuses = calls('connectors_status').length;
  await page.getByRole('checkbox', { name: 'Connector for AI apps' }).click();
  await until(() => calls('connectors_status').length > statuses, 'the status read again');
  assert.deepEqual(calls('connectors_set').map((r) => r.args), [{ on: false }]);
  assert.equal(calls('save_settings').at(-1).args.settings.connectors.mcp, false);

  // Copy command: the clipboard holds it, the button reads "Copied" for 2.5 s.
  await page.getByRole('button', { name: 'Copy command' }).click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), STATUS.command);
  await page.clock.runFor(2400);
  assert.equal(await page.getByRole('button', { name: 'Copied' }).count(), 1);
  await page.clock.runFor(200);
  await page.getByRole('button', { name: 'Copy command' }).waitFor();
  await page.getByRole('button', { name: 'Copy settings (JSON)' }).click();
  await page.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), STATUS.entry);
  await page.getByText('~/.cursor/mcp.json').waitFor();
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'connectors-page');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('connectors: an existing entry, not installed, a refused file, no calls, a failing first status', async () => {
  reset({
    get_settings: { ...SETTINGS, connectors: { mcp: true } },
    connectors_status: { ...STATUS, claude_installed: false, calls: [] },
    connectors_claude_preview: { replaces: true, exists: true },
  });
  const { page, problems, violations } = await openOn('Connectors');
  await page.getByText("Claude Desktop isn't installed on this PC. You can connect it later, or use the steps for other apps below.").waitFor();
  await page.getByText('No app has asked yet.').waitFor();
  await page.getByRole('button', { name: 'Connect to Claude Desktop…' }).click();
  const preview = page.getByTestId('preview');
  assert.equal((await preview.locator('.change').textContent()).replace(/\s+/g, ' ').trim(), '~ Updates: quevra-voice → Quevra Voice notes connector');
  await preview.getByText('The rest of the file stays as it is. A backup copy of the file is made first.', { exact: true }).waitFor();
  await preview.getByRole('button', { name: 'Cancel' }).click();
  await preview.waitFor({ state: 'detached' });

  backend.answers.connectors_claude_preview = { status: 400, json: "Claude Desktop's settings file isn't a JSON object" };
  await page.getByRole('button', { name: 'Connect to Claude Desktop…' }).click();
  await page.locator('.claude .warn').filter({ hasText: "Claude Desktop's settings file isn't a JSON object" }).waitFor();
  assert.equal(await preview.count(), 0);
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.errors, []);
  await page.close();

  reset({ connectors_status: { status: 400, json: 'Still starting' } });
  const failed = await openOn('Connectors');
  await failed.page.getByRole('checkbox', { name: 'Connector for AI apps' }).waitFor();
  await backend.waitFor('connectors_status');
  assert.equal(await failed.page.getByRole('heading', { name: 'Claude Desktop' }).count(), 0);
  assert.equal(await failed.page.getByText('Still starting').count(), 0);
  await failed.page.close();
});
