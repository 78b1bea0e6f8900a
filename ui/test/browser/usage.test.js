// Settings › Usage & cost in Chromium against the fake back end: amounts, bars, the sort, price
// edits and the reset.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { screenshot, texts, until } from '../harness/browser.js';
import { PRICES, REPORT, moneyAnswers } from '../harness/fixtures.js';
import { backend, calls, fakeSuite, openSettings as openOn, reset } from '../harness/suite.js';

fakeSuite((over = {}) =>
  moneyAnswers({
    // a row's note opens the note page, which shows its failure view here
    notes_get: { status: 400, json: 'Not available yet: notes_get' },
    ...over,
  }));

test('usage: tiles, bars and rows; the sort by each head; a row opens its note', async () => {
  reset();
  const { page, problems, violations } = await openOn('Usage & cost');
  await page.locator('[data-tile=month] .figure').waitFor();
  assert.equal(await page.locator('[data-tile=month] .figure').textContent(), '<$0.01');
  assert.equal(await page.locator('[data-tile=month] .line').textContent(), 'December 2026 · 1.5 h of meetings · 3 min of dictation');
  assert.equal(await page.locator('[data-tile=hour] .figure').textContent(), '—');
  assert.equal(await page.locator('[data-tile=hour] .line').textContent(), 'Transcript and summary · 1 meeting');
  assert.equal(await page.locator('[data-tile=dictation] .figure').textContent(), '$0.00');
  assert.equal(await page.locator('[data-tile=dictation] .line').textContent(), '1 dictation · 3 min');
  // the tiny provider's bar is 2 % of the track
  const fill = await page.locator('[data-provider=Groq] .fill').evaluate((el) => el.getBoundingClientRect().width / el.parentElement.getBoundingClientRect().width);
  assert.ok(Math.abs(fill - 0.02) < 0.005, `bar ${fill}`);
  assert.deepEqual(await texts(page.locator('.bar-row .amount')), ['$5.000', '$0.000']);

  const dates = () => texts(page.locator('table.rows tbody tr td:first-child'));
  assert.deepEqual(await dates(), ['2026-12-10', '2026-12-05', '2026-12-02']);
  assert.deepEqual(await texts(page.locator('table.rows tbody tr td:nth-child(4)')), ['1m', '60m', '1h 30m']);
  assert.deepEqual(await texts(page.locator('table.rows tbody tr td:nth-child(5)')), ['$2.000', '$0.500', '$0.004']);
  assert.equal(await page.getByText('Budget <b>sync</b>').count(), 1, 'markup in a label is text');
  const head = (name) => page.locator('table.rows thead button', { hasText: name });
  assert.equal(await head('Date').textContent(), 'Date ↓');
  await head('Note').click();
  assert.equal(await head('Note').textContent(), 'Note ↑');
  assert.deepEqual(await dates(), ['2026-12-05', '2026-12-10', '2026-12-02']);
  await head('Note').click();
  assert.equal(await head('Note').textContent(), 'Note ↓');
  await head('Cost').click();
  assert.deepEqual(await dates(), ['2026-12-10', '2026-12-05', '2026-12-02']);
  await head('Length').click();
  assert.deepEqual(await dates(), ['2026-12-02', '2026-12-05', '2026-12-10']);
  await head('Providers').click();
  assert.equal(await head('Providers').textContent(), 'Providers ↑');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'usage-page');

  // Tab reaches the heads with the focus outline; a row with a note opens it, one without does nothing.
  await head('Date').focus();
  await page.keyboard.press('Shift+Tab');
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => getComputedStyle(document.activeElement).outlineWidth), '2px');
  await page.getByRole('cell', { name: 'Dictation', exact: true }).click();
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'usage');
  await page.getByRole('cell', { name: 'Budget <b>sync</b>' }).click();
  await page.locator('[data-note="9"]').waitFor();
  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('usage: price edits save with the UTC day and reload the report; bad prices save nothing; reset; a failed report', async () => {
  reset();
  // 23:30 in UTC−5 is already the 17th in UTC.
  const { page, problems } = await openOn('Usage & cost', { clock: new Date('2026-12-17T04:30:00Z') });
  await page.locator('[data-tile=month] .figure').waitFor();
  const toggle = page.getByRole('button', { name: /Price table \(USD\)/ });
  assert.equal(await toggle.getAttribute('aria-expanded'), 'false');
  await page.getByText('Set 2026-11-01').waitFor();
  await toggle.click();
  assert.equal(await toggle.textContent(), '▾ Price table (USD)');
  const input = (name) => page.getByRole('textbox', { name });
  assert.equal(await input('Groq price per audio hour').inputValue(), '0.04');
  assert.equal(await input('Deepgram price per 1M tokens in').inputValue(), '');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'usage-prices');

  for (const bad of ['abc', '-1', 'NaN', '1e999', '  -0.5']) {
    await input('Groq price per audio hour').fill(bad);
    await input('Groq price per audio hour').press('Tab');
  }
  const reports = calls('usage_report').length;
  assert.equal(calls('save_settings').length, 0);
  assert.equal(await input('Groq price per audio hour').inputValue(), '  -0.5', 'the typed text stays');

  await input('Groq price per audio hour').fill('0');
  await input('Groq price per audio hour').press('Tab');
  await until(() => calls('usage_report').length > reports, 'the report asked again');
  await input('Deepgram price per audio hour').fill('');
  await input('Deepgram price per audio hour').press('Tab');
  await until(() => calls('save_settings').length === 2, 'two saves');
  const saved = calls('save_settings').map((r) => r.args.settings.usage);
  assert.deepEqual(saved[0], { prices: { ...PRICES, groq: { ...PRICES.groq, per_hour: 0 } }, prices_set: '2026-12-17' });
  assert.equal(saved[1].prices.deepgram.per_hour, null);
  assert.equal(saved[1].prices.groq.per_hour, 0);

  await page.getByRole('button', { name: 'Reset to defaults' }).click();
  await page.getByText('Set 2026-01-01').waitFor();
  assert.equal(await input('Groq price per audio hour').inputValue(), '0.111');
  assert.equal(await input('Deepgram price per audio hour').count(), 0);
  assert.equal(calls('usage_reset_prices').length, 1);
  assert.deepEqual(problems.errors, []);
  await page.close();

  reset({ usage_report: { status: 400, json: 'Still starting; try again in a moment' } });
  const failed = await openOn('Usage & cost');
  await failed.page.getByRole('button', { name: /Price table \(USD\)/ }).waitFor();
  await backend.waitFor('usage_report');
  await failed.page.getByText("Estimates from your usage and the prices above.", { exact: false }).waitFor();
  assert.equal(await failed.page.locator('.tile').count(), 0);
  assert.equal(await failed.page.locator('table.rows').count(), 0);
  await failed.page.close();
});

test('usage: no rows, no providers', async () => {
  reset({ usage_report: { ...REPORT, by_provider: [], rows: [], meetings: 2 } });
  const { page } = await openOn('Usage & cost', { width: 740 });
  await page.getByText('Nothing used yet this month.').waitFor();
  assert.equal(await page.getByText('By provider, this month').count(), 0);
  assert.equal(await page.locator('[data-tile=hour] .line').textContent(), 'Transcript and summary · 2 meetings');
  // one column of tiles at 760 px and below
  const xs = await page.locator('.tile').evaluateAll((els) => els.map((e) => Math.round(e.getBoundingClientRect().left)));
  assert.equal(new Set(xs).size, 1);
  await page.close();
});
