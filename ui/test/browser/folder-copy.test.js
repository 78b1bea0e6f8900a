// The folder-copy box in Chromium, mounted on the test-only host page (test/hosts/) and served by
// the fake back end: the preview, the progress events while the copy runs, the copies, the cost
// and the regeneration of their summaries, and the failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openHost as openHostPage } from '../harness/hosts.js';
import { screenshot, until } from '../harness/browser.js';
import { backend as host, browser as hostBrowser, fakeSuite } from '../harness/suite.js';

const SETTINGS = {
  notes: {
    template: 'meeting-notes',
    templates: [
      { id: 'meeting-notes', name: 'Meeting notes' },
      { id: 'sales', name: 'Sales call' },
    ],
  },
};

fakeSuite(() => ({ set_accept_dictation: null }), { hosts: true });

const classes = async (loc) => ((await loc.getAttribute('class')) ?? '').split(/\s+/);

async function openHost() {
  const opened = await openHostPage(hostBrowser.context, '/index.html', host);
  return { ...opened, host, close: () => opened.page.close() };
}

test('the copy box: preview, progress events, the copies, the cost and the regeneration', async () => {
  const { page, host, problems, close } = await openHost();
  const hostCalls = (c) => host.requests.filter((r) => r.command === c);
  const box = page.locator('.copybox');
  const mountBox = () => page.evaluate((settings) => window.__host.copyBox({ settings }), SETTINGS);
  const idleLink = box.getByRole('button', { name: 'Make editable copies of all notes in this folder…' });

  // Everything copied already.
  host.answers.search_folder_copy_preview = { total: 10, copied: 10, with_audio: 2 };
  await mountBox();
  await idleLink.click();
  await box.getByText('Every note here already has an editable copy.').waitFor();
  assert.deepEqual(hostCalls('search_folder_copy_preview')[0].args, { root: '/data/Old notes' });
  await box.getByRole('button', { name: 'Close' }).click();
  await idleLink.waitFor();

  // 25 to copy, progress while the copy runs.
  host.answers.search_folder_copy_preview = { total: 27, copied: 2, with_audio: 3 };
  let finish;
  host.answers.search_folder_copy = () => new Promise((r) => (finish = r));
  await idleLink.click();
  assert.equal(
    (await box.locator('p').first().textContent()).replace(/\s+/g, ' ').trim(),
    "25 notes to copy (3 with a recording); 2 already copied. Copies go to your Notes folder; the originals stay untouched. Summaries aren't rewritten, so no AI is used.",
  );
  await box.getByRole('button', { name: 'Make copies' }).click();
  await until(() => hostCalls('search_folder_copy').length === 1, 'the copy');
  assert.deepEqual(hostCalls('search_folder_copy')[0].args, { root: '/data/Old notes', limit: null });
  const status = box.getByRole('status');
  const fill = () => box.locator('.fill').evaluate((el) => el.style.width);
  await until(async () => {
    host.push({ event: 'folder-copy', payload: { done: 0, total: 25, title: '' } });
    return (await status.textContent()) === 'Copying 1 of 25';
  }, 'the first event');
  assert.equal(await fill(), '0%');
  host.push({ event: 'folder-copy', payload: { done: 24, total: 25, title: 'x' } });
  await until(async () => (await status.textContent()) === 'Copying 25 of 25: x', 'the last event');
  assert.equal(await fill(), '96%');
  await screenshot(page, 'folder-copy-running');
  // Odd events draw an empty or a full bar.
  host.push({ event: 'folder-copy', payload: { done: 3, total: 0, title: '' } });
  await until(async () => (await status.textContent()) === 'Copying 0 of 0', 'total 0');
  assert.equal(await fill(), '0%');
  host.push({ event: 'folder-copy', payload: { done: 40, total: 25, title: '' } });
  await until(async () => (await fill()) === '100%', 'done above total');
  finish({ status: 200, json: [101, 102, 103] });
  await box.getByText("Made 3 editable copies. They're in Notes with their original dates.").waitFor();
  assert.deepEqual(await page.evaluate(() => window.__calls), [['done']]);

  // The cost, dropped by a change of template, then the regeneration.
  host.answers.notes_resummary_estimate = { usd: 0.004, model: 'gpt-4o-mini', notes: 3 };
  assert.equal(await box.getByRole('combobox', { name: 'Template' }).inputValue(), 'meeting-notes');
  await box.getByRole('button', { name: 'Show the cost…' }).click();
  await box.getByText('under $0.01 with gpt-4o-mini for 3 notes.').waitFor();
  assert.deepEqual(hostCalls('notes_resummary_estimate')[0].args, { ids: [101, 102, 103] });
  await box.getByRole('combobox', { name: 'Template' }).selectOption('sales');
  await box.getByRole('button', { name: 'Show the cost…' }).waitFor();
  host.answers.notes_resummary_estimate = { usd: 1.234, model: 'gpt-4o', notes: 3 };
  await box.getByRole('button', { name: 'Show the cost…' }).click();
  await box.getByText('about $1.23 with gpt-4o for 3 notes.').waitFor();
  await screenshot(page, 'folder-copy-done');
  host.answers.notes_resummary = null;
  await box.getByRole('button', { name: 'Regenerate summaries' }).click();
  const green = box.getByText("Regenerating 3 summaries, one at a time. Each note updates when it's done.");
  await green.waitFor();
  assert.ok((await classes(green)).includes('ok'));
  assert.deepEqual(hostCalls('notes_resummary')[0].args, { ids: [101, 102, 103], template: 'sales' });
  // The listener ended with the copy: a late event changes nothing.
  host.push({ event: 'folder-copy', payload: { done: 1, total: 9, title: 'late' } });
  await page.evaluate(() => new Promise((f) => setTimeout(f, 0)));
  assert.equal(await box.getByText('late').count(), 0);
  assert.deepEqual(problems.errors, []);

  // "Not now" goes back to the link; a failed copy returns to it with the sentence.
  await page.evaluate(() => window.__host.clear());
  await mountBox();
  host.answers.search_folder_copy = { status: 400, json: "The folder can't be read" };
  host.answers.notes_resummary_estimate = { status: 400, json: 'No language model set up' };
  await idleLink.click();
  await box.getByRole('button', { name: 'Make copies' }).click();
  const failed = box.getByRole('alert').filter({ hasText: "The folder can't be read" });
  await failed.waitFor();
  assert.ok((await classes(failed)).includes('warn'));
  await idleLink.waitFor();
  host.answers.search_folder_copy = [201];
  await idleLink.click();
  await box.getByRole('button', { name: 'Make copies' }).click();
  await box.getByText("Made 1 editable copy. They're in Notes with their original dates.").waitFor();
  await box.getByRole('button', { name: 'Show the cost…' }).click();
  await box.getByRole('alert').filter({ hasText: 'No language model set up' }).waitFor();
  host.answers.notes_resummary_estimate = { usd: 0.02, model: 'm', notes: 1 };
  await box.getByRole('button', { name: 'Show the cost…' }).click();
  await box.getByRole('button', { name: 'Not now' }).click();
  await idleLink.waitFor();
  await close();
});
