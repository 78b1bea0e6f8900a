// The Account, General (with Updates and About) and Privacy settings pages and the sidebar's
// version chip in Chromium against the fake back end; timers on Playwright's clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answered, pauseClock, until } from '../harness/browser.js';
import { mainAnswers } from '../harness/fixtures.js';
import { backend, calls, fakeSuite, openMain, openSettings, reset, saves, shot, streamOpen } from '../harness/suite.js';

const T0 = new Date('2026-12-16T10:00:00Z');

const SETTINGS = {
  onboarding: { completed: true, step: 5 },
  profile: { name: 'Ada', aliases: [], role: '', org: '' },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  speech: { custom: [] },
  notes: {},
  search: { dictations: true },
  updates: { channel: 'stable', channel_chosen: false, last_checked: null },
  privacy: { usage_counts: true, install_id: '7f3a9c21-aaaa-bbbb' },
};

let stored;

function answers(over = {}) {
  stored = structuredClone(over.settings ?? SETTINGS);
  const out = mainAnswers({
    app_info: { version: over.version ?? '1.4.2', data_dir: '/tmp/data', windows_name: 'Ada Lovelace' },
    get_settings: () => stored,
    save_settings: (args) => (stored = args.settings),
    registration: { dictate_error: null },
    key_status: [{ provider: 'groq', set: true }],
    model_chips: {},
    model_licenses: [
      { name: 'Parakeet V2', license: 'CC-BY-4.0', note: 'NVIDIA' },
      { name: 'sherpa-onnx', license: 'Apache-2.0', note: 'the engine' },
    ],
    diagnostics: 'Quevra Voice 1.4.2\nSystem: Linux',
    third_party_notices: '# Third-party notices\n\nGeist, under the SIL Open Font License.',
    open_logs_folder: null,
    open_url: null,
    ...over,
  });
  delete out.settings;
  delete out.version;
  return out;
}

fakeSuite(answers, { clipboard: true });

// The main window, optionally under a paused page clock at `clock`, on a settings page.
async function openOn(pageId, { clock = null, width = 1280 } = {}) {
  if (pageId) return openSettings(pageId === 'account' ? null : pageId, { clock, width });
  const clocked = clock ? { clock: (page) => pauseClock(page, new Date(clock.getTime() + 1000)), clipboard: true } : null;
  return openMain({ clocked, width });
}

test('account: the name falls back to the account name, aliases are split, the zip messages last 5 s', async () => {
  const exportAnswers = [true, false, { status: 400, json: "Couldn't write the zip: disk full" }];
  const importAnswers = [null, { ...SETTINGS, profile: { ...SETTINGS.profile, name: 'Imported Ada' } }, { status: 400, json: 'This zip is not a Quevra Voice settings export' }];
  reset({ account_export: () => exportAnswers.shift(), account_import: () => importAnswers.shift() });
  const { page, problems, violations } = await openOn('account', { clock: T0 });
  const name = page.getByRole('textbox', { name: /^Your name/ });
  assert.equal(await name.inputValue(), 'Ada');
  assert.equal(await page.getByLabel('Your name', { exact: true }).inputValue(), 'Ada');
  await name.fill('');
  await name.press('Tab');
  await until(() => saves().length === 1, 'the name save');
  assert.equal(saves()[0].profile.name, 'Ada Lovelace');
  assert.equal(await name.inputValue(), 'Ada Lovelace');
  const aliases = page.getByRole('textbox', { name: /^Other names people use/ });
  await aliases.fill(' , Sam ,, S.E. , ');
  await aliases.press('Tab');
  await until(() => saves().length === 2, 'the aliases save');
  assert.deepEqual(saves()[1].profile.aliases, ['Sam', 'S.E.']);
  assert.equal(await aliases.inputValue(), 'Sam, S.E.');
  const role = page.getByRole('textbox', { name: /^Role or title/ });
  await role.fill('  Delivery manager ');
  await role.press('Tab');
  await until(() => saves().length === 3, 'the role save');
  assert.deepEqual(saves()[2].profile, { name: 'Ada Lovelace', aliases: ['Sam', 'S.E.'], role: 'Delivery manager', org: '' });

  const status = page.getByRole('status');
  await page.getByRole('button', { name: 'Export…' }).click();
  await status.filter({ hasText: 'Exported.' }).waitFor();
  await shot(page, 'settings-account');
  await page.clock.runFor(4900);
  assert.equal(await status.count(), 1);
  await page.clock.runFor(200);
  await status.waitFor({ state: 'detached' });
  const exportCancelled = answered(page, 'account_export');
  await page.getByRole('button', { name: 'Export…' }).click();
  await until(() => calls('account_export').length === 2, 'the cancelled export');
  await exportCancelled;
  const importCancelled = answered(page, 'account_import');
  await page.getByRole('button', { name: 'Import…' }).click();
  await until(() => calls('account_import').length === 1, 'the cancelled import');
  await importCancelled;
  assert.equal(await status.count(), 0, 'cancelling says nothing');
  await page.getByRole('button', { name: 'Export…' }).click();
  await status.filter({ hasText: "Couldn't write the zip: disk full" }).waitFor();
  await page.getByRole('button', { name: 'Import…' }).click();
  await status.filter({ hasText: 'Imported. Your devices and folders on this PC were kept.' }).waitFor();
  assert.equal(await name.inputValue(), 'Imported Ada', 'the imported settings are the shell\'s');
  assert.equal(saves().length, 3, 'an import is not saved again');
  await page.getByRole('button', { name: 'Import…' }).click();
  await status.filter({ hasText: 'This zip is not a Quevra Voice settings export' }).waitFor();
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('general: Start at login and the reset question: done, gone when asked again, kept and said on a failure', async () => {
  let fail = false;
  reset({ home_reset_counts: () => (fail ? { status: 400, json: 'Still starting; try again in a moment' } : null) });
  const { page, problems, violations } = await openOn('General');
  await page.getByRole('checkbox', { name: 'Start at login' }).click();
  await until(() => saves().length === 1, 'the save');
  assert.equal(saves()[0].general.start_with_windows, true);
  await page.getByRole('button', { name: 'Reset counts' }).click();
  await page.getByText("Start Home's counts from zero?").waitFor();
  await page.getByRole('button', { name: 'Reset counts' }).click();
  await page.getByText('Counts reset.').waitFor();
  const size = (l) => l.evaluate((el) => getComputedStyle(el).fontSize);
  assert.equal(await size(page.getByText('Counts reset.')), await size(page.getByRole('button', { name: 'Reset counts' })), 'set at its row\'s size');
  assert.equal(await page.getByRole('button', { name: 'Keep' }).count(), 0, 'the question closed');
  await page.getByRole('button', { name: 'Reset counts' }).click();
  assert.equal(await page.getByText('Counts reset.').count(), 0, 'gone when the question opens again');
  fail = true;
  const refused = answered(page, 'home_reset_counts');
  await page.getByRole('button', { name: 'Reset counts' }).click();
  await until(() => calls('home_reset_counts').length === 2, 'the failing reset');
  await refused;
  await page.getByRole('button', { name: 'Keep' }).waitFor();
  const problem = page.getByRole('alert').filter({ hasText: 'Resetting the counts failed: Still starting; try again in a moment' });
  await problem.waitFor();
  await shot(page, 'settings-general');
  fail = false;
  await page.getByRole('button', { name: 'Reset counts' }).click();
  await page.getByText('Counts reset.').waitFor();
  assert.equal(await problem.count(), 0, 'gone once a reset is done');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('updates: the last check ages on the page clock, renewed every 30 s', async () => {
  const cases = [
    [30, 'Last checked just now'],
    [90, 'Last checked 2 minutes ago'],
    [47 * 3600, 'Last checked 47 hours ago'],
    [48 * 3600, 'Last checked 12/14/26'],
  ];
  for (const [ago, text] of cases) {
    const at = new Date(T0.getTime() + 1000 - ago * 1000).toISOString();
    reset({ settings: { ...SETTINGS, updates: { ...SETTINGS.updates, last_checked: at } } });
    const { page } = await openOn('General', { clock: T0 });
    const row = page.locator('#updates');
    await row.getByText(text).waitFor();
    if (ago === 30) {
      await page.clock.runFor(30_000);
      await row.getByText('Last checked 1 minute ago').waitFor();
    }
    await page.close();
  }
  reset({ settings: { ...SETTINGS, updates: { ...SETTINGS.updates, last_checked: 'yesterday-ish' } } });
  const { page } = await openOn('General');
  await page.locator('#updates').getByText('Not checked yet').waitFor();
  await page.close();
});

test('updates: restart when idle defaults by channel; the channel saves as chosen; Check now, downloads, the banner and install refusals', async () => {
  for (const [channel, on] of [['dev', 'On'], ['stable', 'Off']]) {
    reset({ settings: { ...SETTINGS, updates: { channel, channel_chosen: false, last_checked: null } } });
    const { page } = await openOn('General');
    const toggle = page.getByRole('checkbox', { name: 'Restart automatically when idle' });
    await toggle.waitFor();
    assert.equal((await toggle.locator('..').textContent()).trim(), on, channel);
    await page.close();
  }
  let release;
  const checked = new Promise((r) => (release = r));
  reset({
    check_updates: async () => {
      await checked;
      return { state: 'up_to_date' };
    },
    get_settings: () => stored,
    install_update: { status: 400, json: 'Busy dictating; try again in a moment' },
  });
  const { page, problems } = await openOn('General');
  const updates = page.locator('#updates');
  await updates.getByRole('radio', { name: 'Dev' }).click();
  await until(() => saves().length === 1, 'the channel save');
  assert.deepEqual([saves()[0].updates.channel, saves()[0].updates.channel_chosen], ['dev', true]);
  const check = updates.getByRole('button', { name: 'Check now' });
  await check.click();
  await updates.getByText('Checking…').waitFor();
  assert.equal(await check.isDisabled(), true);
  stored = { ...stored, updates: { ...stored.updates, last_checked: new Date().toISOString() } };
  release();
  await updates.getByText("You're up to date").waitFor();
  await until(() => saves().length === 2, 'the settings read back handed to the save');
  assert.equal(saves()[1].updates.last_checked, stored.updates.last_checked);
  assert.equal(await check.isDisabled(), false);

  await streamOpen();
  backend.push({ event: 'update-status', payload: { state: 'downloading', version: '1.5.0', done: 10, total: 100 } });
  await updates.getByText('Downloading 1.5.0…').waitFor();
  assert.equal(await check.isDisabled(), true, 'disabled while downloading');
  backend.push({ event: 'update-status', payload: { state: 'ready', version: '1.5.0', queued: true } });
  await updates.getByText('Update ready — Quevra Voice 1.5.0').waitFor();
  await updates.getByText('Downloaded and verified. Installs after this recording.').waitFor();
  backend.push({ event: 'update-status', payload: { state: 'ready', version: '1.5.0', queued: false } });
  await updates.getByText('Downloaded and verified. Restarts in a second; nothing is lost.').waitFor();
  await shot(page, 'settings-updates-ready');
  const refused = answered(page, 'install_update');
  await updates.getByRole('button', { name: 'Restart Quevra Voice' }).click();
  await until(() => calls('install_update').length === 1, 'the install');
  await refused;
  assert.equal(await updates.getByText('Update ready — Quevra Voice 1.5.0').count(), 1, 'the banner stays');
  await page.getByRole('alert').filter({ hasText: 'Installing the update failed: Busy dictating; try again in a moment' }).waitFor();
  backend.push({ event: 'update-status', payload: { state: 'error', message: "Couldn't reach the update server" } });
  await updates.getByText("Couldn't reach the update server").waitFor();
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('updates: a refused check shows the updater\'s status, or the refusal when that is unreadable too', async () => {
  let statusFails = false;
  reset({
    check_updates: { status: 400, json: 'Still starting; try again in a moment' },
    update_status: () => (statusFails ? { status: 400, json: 'Still starting; try again in a moment' } : { state: 'up_to_date' }),
  });
  const { page } = await openOn('General');
  const updates = page.locator('#updates');
  const check = updates.getByRole('button', { name: 'Check now' });
  await check.click();
  await updates.getByText("You're up to date").waitFor();
  assert.equal(await check.isDisabled(), false);
  statusFails = true;
  await check.click();
  await updates.getByText('Still starting; try again in a moment').waitFor();
  assert.equal(await check.isDisabled(), false, 'Check now is usable again');
  await page.close();
});

test('about: diagnostics, the logs folder, notices twice, setup again, licences; a failed copy is said', async () => {
  reset({ setup_restart: null });
  const { page, problems, violations } = await openOn('General');
  await page.getByText('Dictation and meeting notes for Linux.').waitFor();
  assert.equal(await page.getByTestId('about-version').textContent(), '1.4.2');
  await page.getByText('Parakeet V2').waitFor();
  assert.deepEqual(await page.locator('.licence b').allTextContents(), ['Parakeet V2', 'sherpa-onnx']);
  await page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await page.getByText('Copied: version, system, microphone, graphics card, provider names and recent log lines. No keys.', { exact: false }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Quevra Voice 1.4.2\nSystem: Linux');
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('Write permission denied.', 'NotAllowedError'));
  });
  await page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await page.locator('.about [role=status]').filter({ hasText: 'Copying the diagnostics failed: Write permission denied.' }).waitFor();
  assert.equal(await page.getByText('Copied:', { exact: false }).count(), 0, 'the earlier copy is not told again');
  await page.getByRole('button', { name: 'Open logs folder' }).click();
  await until(() => calls('open_logs_folder').length === 1, 'the logs folder');
  await page.getByRole('button', { name: 'Third-party notices' }).click();
  await page.getByTestId('notices').waitFor();
  // The notices are Markdown, shown as HTML: headings, not "#" lines.
  await page.getByTestId('notices').getByRole('heading', { name: 'Third-party notices' }).waitFor();
  assert.doesNotMatch(await page.getByTestId('notices').textContent(), /#/);
  await shot(page, 'settings-about');
  await page.getByRole('button', { name: 'Hide notices' }).click();
  await page.getByTestId('notices').waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Third-party notices' }).waitFor();
  await page.getByRole('button', { name: 'Run setup again' }).click();
  await page.getByText(/^Step \d of 5$/).waitFor();
  assert.equal(calls('setup_restart').length, 1);
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();

  reset({ model_licenses: { status: 400, json: 'x' }, diagnostics: { status: 400, json: 'Still starting; try again in a moment' }, update_status: { status: 400, json: 'x' } });
  const second = await openOn('General');
  await second.page.getByRole('button', { name: 'Copy diagnostics' }).click();
  await second.page.locator('.about [role=status]').filter({ hasText: 'Copying the diagnostics failed: Still starting; try again in a moment' }).waitFor();
  assert.equal(await second.page.locator('.licence').count(), 0);
  await second.page.getByRole('button', { name: 'Third-party notices' }).click();
  await second.page.getByTestId('notices').waitFor();
  await second.page.close();
});

test('privacy: the id, Copy ID and its refusal, counts clear the message, Reset ID, the manual link', async () => {
  reset({ reset_install_id: () => ({ ...stored, privacy: { ...stored.privacy, install_id: 'b41d0000-new' } }) });
  const { page, problems, violations } = await openOn('Privacy');
  await page.getByText('Starts with 7f3a9c21. Copy it to mark this PC as yours when you read the counts.').waitFor();
  await page.getByText('your Linux version', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Copy ID' }).click();
  await page.getByRole('status').filter({ hasText: 'ID copied.' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '7f3a9c21-aaaa-bbbb');
  await page.getByRole('checkbox', { name: 'Send anonymous usage counts' }).click();
  await page.getByRole('status').waitFor({ state: 'detached' });
  await until(() => saves().length === 1, 'the counts save');
  assert.equal(saves()[0].privacy.usage_counts, false);
  await page.evaluate(() => {
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('denied', 'NotAllowedError'));
  });
  await page.getByRole('button', { name: 'Copy ID' }).click();
  await page.getByRole('status').filter({ hasText: "Couldn't copy the ID." }).waitFor();
  await page.getByRole('button', { name: 'Reset ID' }).click();
  await page.getByRole('status').filter({ hasText: 'Done. This copy now counts as a new, unrelated install.' }).waitFor();
  await page.getByText('Starts with b41d0000.', { exact: false }).waitFor();
  await shot(page, 'settings-privacy');
  await page.getByRole('button', { name: 'What is counted, in full' }).click();
  await until(() => calls('open_url').length === 1, 'the link');
  assert.match(calls('open_url')[0].args.url, /\/docs\/privacy\/#what-is-counted$/);
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();

  for (const [id, text] of [['', 'Made at the next start.'], ['abc', 'Starts with abc. Copy it to mark this PC as yours when you read the counts.']]) {
    reset({ settings: { ...SETTINGS, privacy: { usage_counts: true, install_id: id } }, reset_install_id: { status: 400, json: 'Still starting; try again in a moment' } });
    const p = await openOn('Privacy');
    await p.page.getByText(text).waitFor();
    assert.equal(await p.page.getByRole('button', { name: 'Copy ID' }).isDisabled(), id === '');
    await p.page.getByRole('button', { name: 'Reset ID' }).click();
    await p.page.getByRole('status').filter({ hasText: 'Resetting the ID failed: Still starting; try again in a moment' }).waitFor();
    await p.page.getByText(text).waitFor();
    await p.page.close();
  }
});

test('version chip: the version, slim, the check notes, downloads, ready chips and install refusals', async () => {
  reset({ check_updates: { state: 'error', message: 'x' }, install_update: { status: 400, json: 'No update is ready' } });
  const { page, problems, violations } = await openOn(null, { clock: T0 });
  const chip = page.locator('.chip-box');
  assert.equal(await page.getByTestId('version').textContent(), 'v1.4.2');
  assert.equal(await page.getByTestId('version').getAttribute('title'), 'Updates');
  await chip.getByRole('button', { name: 'Check for updates' }).click();
  await chip.getByText("Couldn't check").waitFor();
  await page.clock.runFor(2900);
  assert.equal(await chip.getByText("Couldn't check").count(), 1);
  await page.clock.runFor(200);
  await chip.getByRole('button', { name: 'Check for updates' }).waitFor();
  backend.answers.check_updates = { status: 400, json: 'Still starting' };
  await chip.getByRole('button', { name: 'Check for updates' }).click();
  await chip.getByText("Couldn't check").waitFor();
  assert.equal(calls('check_updates').length, 2, 'the refused check');
  await page.clock.runFor(3100);
  await chip.getByRole('button', { name: 'Check for updates' }).waitFor();
  backend.answers.check_updates = { state: 'up_to_date' };
  await chip.getByRole('button', { name: 'Check for updates' }).click();
  await chip.getByText('Up to date').waitFor();

  await streamOpen();
  const share = () => chip.locator('.fill').getAttribute('data-share');
  backend.push({ event: 'update-status', payload: { state: 'downloading', version: '1.5.0', done: 0, total: 0 } });
  await chip.getByRole('status').filter({ hasText: 'Downloading 1.5.0' }).waitFor();
  assert.equal(await share(), 'sweep');
  backend.push({ event: 'update-status', payload: { state: 'downloading', version: '1.5.0', done: 50, total: 100 } });
  await until(async () => (await share()) === '50', 'half');
  assert.equal(await chip.locator('.fill').evaluate((el) => el.style.width), '50%');
  backend.push({ event: 'update-status', payload: { state: 'downloading', version: '1.5.0', done: 150, total: 100 } });
  await until(async () => (await share()) === '100', 'at most 100 %');
  backend.push({ event: 'update-status', payload: { state: 'ready', version: '1.5.0', queued: false } });
  const restart = chip.getByRole('button', { name: 'Restart to update' });
  await restart.waitFor();
  assert.equal(await restart.getAttribute('title'), 'Update to 1.5.0');
  await shot(page, 'version-chip-ready');
  await restart.click();
  await chip.getByText('No update is ready').waitFor();
  await page.clock.runFor(3900);
  assert.equal(await chip.getByText('No update is ready').count(), 1);
  await page.clock.runFor(200);
  await chip.getByText('No update is ready').waitFor({ state: 'detached' });
  backend.push({ event: 'update-status', payload: { state: 'ready', version: '1.5.0', queued: true } });
  await chip.getByText('Updates after this recording').waitFor();
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('version chip: slim sidebar, dev channel, recording, and a version without dots', async () => {
  reset({ settings: { ...SETTINGS, updates: { ...SETTINGS.updates, channel: 'dev' } }, notes_bar: { state: 'recording', elapsed_ms: 1000 } });
  const wide = await openOn(null);
  const chip = wide.page.locator('.chip-box');
  await chip.getByText('Dev').waitFor();
  // With the Dev tag, "Check for updates" stays one line, on the version's line.
  const box = (name) => chip.getByRole('button', { name, exact: true }).boundingBox();
  const [shown, check] = [await box('v1.4.2'), await box('Check for updates')];
  assert.ok(Math.abs(check.height - shown.height) < 2 && Math.abs(check.y - shown.y) < 2, `${JSON.stringify(check)} beside ${JSON.stringify(shown)}`);
  await streamOpen();
  backend.push({ event: 'update-status', payload: { state: 'ready', version: '1.5.0', queued: false } });
  const later = chip.getByRole('button', { name: 'Update after this recording' });
  await later.waitFor();
  assert.equal(await later.getAttribute('title'), 'Quevra Voice restarts to update when the recording and its note are done');
  await wide.page.close();

  reset({ settings: { ...SETTINGS, updates: { ...SETTINGS.updates, channel: 'dev' } }, update_status: { state: 'ready', version: '1.5.0', queued: false } });
  const slim = await openOn(null, { width: 1000 });
  const version = slim.page.getByTestId('version');
  await until(async () => (await version.textContent()) === 'v1.4', 'the slim version');
  assert.equal(await version.getAttribute('title'), 'v1.4.2 · Dev · Updates');
  const schip = slim.page.locator('.chip-box');
  assert.equal(await schip.getByText('Dev').count(), 0);
  assert.equal(await schip.getByRole('button', { name: 'Check for updates' }).count(), 0);
  const sign = schip.getByRole('button', { name: 'Restart to update' });
  await sign.waitFor();
  assert.equal((await sign.textContent()).trim(), '↻');
  assert.equal(await sign.getAttribute('title'), 'Restart to update to 1.5.0');
  await shot(slim.page, 'version-chip-slim');
  // Tab reaches the chip with the signal focus ring.
  await version.focus();
  await slim.page.keyboard.press('Tab');
  await slim.page.keyboard.press('Shift+Tab');
  const ring = await slim.page.evaluate(() => {
    const cs = getComputedStyle(document.activeElement);
    return [document.activeElement.dataset.testid, `${cs.outlineStyle} ${cs.outlineColor}`];
  });
  assert.deepEqual(ring, ['version', 'solid rgb(122, 162, 247)']);
  await slim.page.close();

  reset({ version: '7' });
  const nodots = await openOn(null, { width: 1000 });
  await until(async () => (await nodots.page.getByTestId('version').textContent()) === 'v7', 'a version without dots');
  await nodots.page.close();
});

test('keyboard: Tab reaches each page\'s controls with the signal focus ring', async () => {
  reset();
  const { page } = await openOn('account');
  const ring = () =>
    page.evaluate(() => {
      const el = document.activeElement;
      const cs = getComputedStyle(el);
      return { name: el.getAttribute('aria-label') || el.textContent.trim() || el.closest('label')?.textContent.trim().split('\n')[0], ring: `${cs.outlineStyle} ${cs.outlineColor}` };
    });
  const tabTo = async (pattern) => {
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press('Tab');
      const r = await ring();
      if (pattern.test(r.name ?? '')) return r;
    }
    throw new Error(`Tab never reached ${pattern}`);
  };
  for (const [settingsPage, target] of [
    ['Account', /^Export…$/],
    ['General', /^Start at login$/],
    ['General', /^Check now$/],
    ['General', /^Third-party notices$/],
    ['Privacy', /^Copy ID$/],
  ]) {
    await page.locator('nav[aria-label=Settings]').getByRole('button', { name: settingsPage, exact: true }).click();
    const r = await tabTo(target);
    assert.equal(r.ring, 'solid rgb(122, 162, 247)', `${settingsPage}: ${r.name}`);
  }
  await page.close();
});
