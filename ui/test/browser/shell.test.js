// The main window's shell in Chromium against the fake back end: onboarding or the frame,
// routes and the "navigate" event, the sidebar modes, the settings navigation, the record
// button and the bar poll on the page clock, Ctrl+K, outside links and the setup banner.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answered, screenshot, pauseClock, until } from '../harness/browser.js';
import { mainAnswers } from '../harness/fixtures.js';
import { backend, browser, calls, fakeSuite, openWindow, reset, shot } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { start_with_windows: true, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  updates: { channel: 'stable' },
  speech: { custom: [] },
  notes: { llm: 'groq', llm_model: 'a', engine: 'deepgram', engine_model: '' },
  search: { default_answer: 'quick', dictations: true },
};

const CHIPS = {
  speech: { label: 'Groq · Whisper', value: 'groq|whisper', options: [{ value: 'groq|whisper', label: 'Groq · Whisper' }, { value: 'deepgram|nova-3', label: 'Deepgram · Nova 3' }] },
  notes: { label: 'Groq · Whisper', value: 'groq|whisper', options: [], warn: "Can't tell speakers apart", problem: { what: 'Deepgram failed', ago_s: 150, answered_by: 'Groq' } },
  ai: { label: 'GPT', value: 'openai|gpt', apart: ['Enhance', 'Ask'] },
};

function answers(over = {}) {
  return mainAnswers({
    get_settings: SETTINGS,
    registration: { dictate_error: null, paste_last_error: null, hands_free_error: null, a: 1, b: 2, c: 3 },
    save_settings: (args) => args.settings,
    open_url: null,
    // the notes page's tag chips and older-meetings offer
    notes_tags: [],
    search_folders: { folders: [], suggestions: [] },
    model_chips: CHIPS,
    // the first-run setup's own reads
    list_inputs: { default_name: null, devices: [] },
    llm_choices: { options: [] },
    mic_monitor: null,
    mic_level: 0,
    mic_muted: false,
    setup_step: null,
    model_licenses: [],
    // the note routes: the note page shows its failure view
    notes_get: { status: 400, json: 'Not available yet: notes_get' },
    ...over,
  });
}

fakeSuite(answers);

const openMain = ({ width = 1280 } = {}) => openWindow({ width });

test('onboarding not completed shows the setup; skipping finishes it', async () => {
  let done = false;
  reset({
    get_settings: () => (done ? SETTINGS : { ...SETTINGS, onboarding: { completed: false, step: 0 } }),
    finish_onboarding: () => {
      done = true;
      return null;
    },
  });
  const { page, problems } = await openMain();
  await page.getByRole('button', { name: 'Skip setup' }).waitFor();
  assert.equal(await page.locator('nav[aria-label="Quevra Voice sections"]').count(), 0);
  // Ctrl+K does nothing before onboarding completes.
  await page.keyboard.press('Control+k');
  assert.equal(await page.locator('[data-placeholder=SearchPalette]').count(), 0);
  await page.getByRole('button', { name: 'Skip setup' }).click();
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  assert.equal(calls('finish_onboarding').length, 1);
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('routes: navigate events, aliases, notes and the tag filter', async () => {
  reset();
  const { page, problems, violations } = await openMain();
  const shown = () => page.locator('.page').getAttribute('data-page');
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid=version]')?.textContent === 'v0.7.8');
  // The event stream is open once a pushed route arrives.
  for (let i = 0; i < 100 && (await shown()) !== 'dictionary'; i++) {
    backend.push({ event: 'navigate', payload: 'dictionary' });
    await page.waitForTimeout(20);
  }
  assert.equal(await shown(), 'dictionary');

  backend.push({ event: 'navigate', payload: 'note:7@65000' });
  await page.locator('[data-note="7"]').waitFor();
  const first = await page.locator('[data-note="7"]').elementHandle();
  backend.push({ event: 'navigate', payload: 'note:7@1000' });
  await page.waitForFunction((el) => !el.isConnected, first);

  for (const junk of [5, '', 'note:', 'note:abc', 'settingz', 'notes-list']) backend.push({ event: 'navigate', payload: junk });
  // The notes list shows its tag filter as a chip that clears it.
  const tagChip = page.getByRole('toolbar', { name: 'Filter notes' }).getByRole('button', { name: '#design ×' });
  backend.push({ event: 'navigate', payload: 'tag:design' });
  await tagChip.waitFor();
  backend.push({ event: 'navigate', payload: 'note:9' });
  await page.locator('[data-note="9"]').waitFor();
  backend.push({ event: 'navigate', payload: 'notes' });
  await tagChip.waitFor();
  await page.getByRole('button', { name: 'Notes', exact: true }).click();
  await tagChip.waitFor({ state: 'detached' });
  assert.equal(await shown(), 'notes');

  backend.push({ event: 'navigate', payload: 'updates' });
  await page.locator('#updates').waitFor();
  assert.equal(await shown(), 'general');
  await page.waitForFunction(() => Math.abs(document.getElementById('updates').getBoundingClientRect().top) < 2 || window.scrollY + innerHeight >= document.body.scrollHeight - 2);

  // An outside link opens in the browser through open_url; the page stays.
  await page.evaluate(() => {
    const a = document.createElement('a');
    a.href = 'https://example.org/x';
    a.textContent = 'out';
    a.id = 'out';
    document.body.appendChild(a);
  });
  await page.click('#out');
  await backend.waitFor('open_url');
  assert.deepEqual(calls('open_url').map((r) => r.args), [{ url: 'https://example.org/x' }]);
  assert.equal(new URL(page.url()).pathname, '/index.html');

  assert.deepEqual(await violations(), []);
  assert.deepEqual(problems.console, []);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('sidebar: slim below 1150 px, the toggle writes "qvr.rail", settings column or dropdown', async () => {
  reset();
  const { page } = await openMain({ width: 1000 });
  const rail = page.locator('nav[aria-label="Quevra Voice sections"]');
  await rail.waitFor();
  assert.equal((await rail.boundingBox()).width, 68);
  await shot(page, 'shell-home-slim');
  await page.setViewportSize({ width: 1150, height: 820 });
  await page.waitForFunction(() => document.querySelector('nav[aria-label="Quevra Voice sections"]').getBoundingClientRect().width === 220);

  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').waitFor();
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'account');
  await page.getByRole('button', { name: 'Usage & cost' }).click();
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'usage');
  await shot(page, 'shell-settings-column');

  await page.getByRole('button', { name: 'Shrink the sidebar to icons' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('qvr.rail')), 'icons');
  await page.setViewportSize({ width: 1017, height: 820 });
  await page.getByRole('button', { name: 'Keep the sidebar open' }).click();
  assert.equal(await page.evaluate(() => localStorage.getItem('qvr.rail')), 'open');
  const select = page.getByRole('combobox', { name: 'Settings page' });
  await select.waitFor();
  await select.selectOption('voices');
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'voices');
  await shot(page, 'shell-settings-dropdown');
  await page.evaluate(() => localStorage.removeItem('qvr.rail'));
  await page.close();
});

test('record: a new note opens, a refusal shows for 6 s; the bar is polled each second while visible', async () => {
  let bar = { state: 'hidden' };
  reset({
    notes_record: () => {
      bar = { state: 'recording', id: 12, elapsed_ms: 65000 };
      return 12;
    },
    notes_bar: () => bar,
    notes_stop: { status: 400, json: 'No recording to stop' },
  });
  // A context of its own, its clock paused: the page's timers move only as the test runs the
  // clock, however slow the machine.
  const context = await browser.isolated();
  const page = await context.newPage();
  page.on('close', () => context.close());
  await pauseClock(page, new Date('2026-12-16T10:00:00Z'));
  await page.goto('http://ipc.localhost/index.html');
  await page.locator('[data-testid=record]').waitFor();
  await page.getByRole('button', { name: 'Record' }).click();
  await page.locator('[data-note="12"]').waitFor();
  await page.getByRole('button', { name: 'Stop recording' }).waitFor();
  assert.equal((await page.locator('[data-testid=record]').textContent()).trim(), 'Stop · 01:05');

  const before = calls('notes_bar').length;
  await page.clock.runFor(3000);
  await page.waitForFunction(() => true);
  assert.ok(calls('notes_bar').length >= before + 3, `polled ${calls('notes_bar').length - before} times`);

  backend.answers.notes_bar = { status: 400, json: 'gone' };
  await page.clock.runFor(1000);
  assert.equal((await page.locator('[data-testid=record]').textContent()).trim(), 'Stop · 01:05');

  await page.getByRole('button', { name: 'Stop recording' }).click();
  await page.getByRole('alert').filter({ hasText: 'No recording to stop' }).waitFor();
  // Inside the 6 s, then past it.
  await page.clock.runFor(5000);
  assert.equal(await page.getByRole('alert').filter({ hasText: 'No recording to stop' }).count(), 1);
  await page.clock.runFor(1200);
  await page.getByRole('alert').filter({ hasText: 'No recording to stop' }).waitFor({ state: 'detached' });

  // Hidden: no polls.
  await page.evaluate(() => {
    Object.defineProperty(document, 'visibilityState', { value: 'hidden', configurable: true });
  });
  const hiddenFrom = calls('notes_bar').length;
  await page.clock.runFor(3000);
  assert.equal(calls('notes_bar').length, hiddenFrom);
  await page.close();
});

test('Ctrl+K toggles the palette; the setup banner shows without a way to hear', async () => {
  reset({ key_status: [{ provider: 'groq', set: false, header_set: false }] });
  const { page, problems } = await openMain();
  await page.getByText('Pick how Quevra Voice hears you.').waitFor();
  await shot(page, 'shell-setup-banner');
  await page.keyboard.press('Control+k');
  await page.locator('[data-placeholder=SearchPalette]').waitFor();
  await page.keyboard.press('Control+k');
  await page.locator('[data-placeholder=SearchPalette]').waitFor({ state: 'detached' });
  // A ready local model clears the banner once "local-model" runs the check again.
  backend.answers.local_models = [{ id: 'local:base', state: 'ready' }];
  const before = calls('local_models').length;
  backend.push({ event: 'local-model', payload: { state: 'ready' } });
  await page.getByText('Pick how Quevra Voice hears you.').waitFor({ state: 'detached' });
  assert.ok(calls('local_models').length > before);
  assert.deepEqual(problems.console, []);
  await page.close();
});

test('the setup banner follows the newest check, not an older one answering last', async () => {
  reset({ key_status: [{ provider: 'groq', set: false, header_set: false }] });
  const { page } = await openMain();
  const banner = page.getByText('Pick how Quevra Voice hears you.');
  await banner.waitFor();
  const older = held([]);
  backend.answers.local_models = older.answer;
  const before = calls('local_models').length;
  backend.push({ event: 'local-model', payload: { state: 'none' } });
  await until(() => calls('local_models').length > before, 'the held check');
  backend.answers.local_models = [{ id: 'local:base', state: 'ready' }];
  backend.push({ event: 'local-model', payload: { state: 'ready' } });
  await banner.waitFor({ state: 'detached' });
  const late = answered(page, 'local_models');
  older.release();
  await late;
  assert.equal(await banner.count(), 0, 'the older answer shows no banner again');
  await page.close();
});

test('General: toggles, the pill position and the history limit save at once; a refusal shows its sentence', async () => {
  reset({ home_reset_counts: null });
  const { page, problems } = await openMain();
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'General' }).click();
  await page.getByRole('checkbox', { name: 'Pill at the top of the screen' }).click();
  await backend.waitFor('save_settings');
  assert.equal(calls('save_settings')[0].args.settings.general.pill_position, 'top');
  const saves = async (n) => {
    for (let i = 0; i < 250 && calls('save_settings').length < n; i++) await page.waitForTimeout(20);
  };
  await page.waitForFunction(() => document.querySelector('input[aria-label="Pill at the top of the screen"]').parentElement.textContent.trim() === 'On');
  await page.getByRole('checkbox', { name: 'Pill at the top of the screen' }).click();
  await saves(2);
  await page.getByRole('combobox', { name: 'History kept' }).selectOption({ label: 'Last 20,000' });
  await saves(3);
  await page.getByRole('checkbox', { name: 'Search dictations too' }).click();
  await page.waitForFunction(() => document.querySelector('input[aria-label="Search dictations too"]').parentElement.textContent.trim() === 'Off');
  const saved = calls('save_settings').map((r) => r.args.settings);
  assert.deepEqual(saved.map((s) => [s.general.pill_position, s.general.history_limit, s.search.dictations]), [
    ['top', 1000, true],
    ['bottom', 1000, true],
    ['bottom', 20000, true],
    ['bottom', 20000, false],
  ]);
  // Reset counts asks first, Keep closes the question.
  await page.getByRole('button', { name: 'Reset counts' }).click();
  await page.getByText("Start Home's counts from zero?").waitFor();
  await page.getByRole('button', { name: 'Keep' }).click();
  assert.equal(calls('home_reset_counts').length, 0);
  await page.getByRole('button', { name: 'Reset counts' }).click();
  await page.locator('.danger').click();
  await page.getByText('Counts reset.').waitFor();
  assert.equal(calls('home_reset_counts').length, 1);

  backend.answers.save_settings = { status: 400, json: 'The settings could not be saved (os error 28)' };
  await page.getByRole('checkbox', { name: 'Start minimized' }).click();
  await page.getByRole('alert').filter({ hasText: 'The settings could not be saved (os error 28)' }).waitFor();
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('Home: greeting, counters with pills, shortcuts and recent notes; failures leave dashes', async () => {
  const day = (words, dictations, spoken_ms) => ({ words, dictations, spoken_ms });
  reset({
    home_stats: {
      dictation: { since: '2026-03-05', '7d': { now: day(50, 2, 0), prev: day(100, 3, 0) }, '30d': { now: day(6000, 20, 1800000) }, all: { now: day(9000, 40, 0) } },
      notes: { '7d': { now: { count: 2, ms: 8280000 }, prev: { count: 2, ms: 1 } }, '30d': { now: { count: 3, ms: 1 } }, all: { now: { count: 5, ms: 1 } } },
    },
    notes_list: [
      { id: 3, title: 'Budget check-in', created_at: '2026-12-16T11:15:00Z', duration_ms: 20000 },
      { id: 2, title: 'Hiring sync', created_at: '2026-12-14T14:00:00Z', duration_ms: 1200000 },
      { id: 1, title: 'Roadmap review', created_at: '2026-12-10T09:30:00Z', duration_ms: 1860000 },
      { id: 0, title: 'Old', created_at: 'not a date', duration_ms: 1 },
    ],
    get_settings: { ...SETTINGS, general: { ...SETTINGS.general, home_range: '7d' }, profile: { name: '' } },
  });
  const { page, problems } = await openMain();
  await page.getByRole('heading', { name: 'Hi, Ada' }).waitFor();
  const tile = (label) => page.locator(`[data-tile="${label}"]`);
  await page.waitForFunction(() => document.querySelector('[data-tile="Words dictated"] .value')?.textContent === '50');
  assert.equal(await tile('Words dictated').locator('.pill').textContent(), '▼ 50% vs prior 7 days');
  assert.equal(await tile('Words dictated').locator('.pill.down').count(), 1);
  assert.equal(await tile('Notes recorded').locator('.pill').textContent(), 'No change vs prior 7 days');
  assert.equal(await tile('Notes recorded').locator('.sub').textContent(), '2.3 hours');
  assert.deepEqual(await page.locator('.note .title').allTextContents(), ['Budget check-in', 'Hiring sync', 'Roadmap review']);
  assert.match(await page.locator('.note .when').first().textContent(), /^Wed, Dec 16, 11:15 AM · 1 min$/);
  assert.deepEqual((await page.locator('.key-row').allTextContents()).map((t) => t.replace(/\s+/g, ' ').trim()), ['Ctrl+Space Hold to dictate']);
  await screenshot(page, 'shell-home');

  await page.getByRole('radio', { name: '30 days' }).click();
  await backend.waitFor('save_settings');
  assert.equal(calls('save_settings')[0].args.settings.general.home_range, '30d');
  await page.waitForFunction(() => document.querySelector('[data-tile="Time saved"] .value')?.textContent === '2.0 h');
  assert.equal(await tile('Words dictated').locator('.pill').textContent(), 'First month');
  await page.getByRole('radio', { name: 'All time' }).click();
  await page.waitForFunction(() => document.querySelector('[data-tile="Words dictated"] .pill')?.textContent === '+50 last 7 days');
  await page.getByText('Counted on this PC since Mar 5;').waitFor();

  await page.getByRole('button', { name: 'Hiring sync' }).click();
  await page.locator('[data-note="2"]').waitFor();
  assert.deepEqual(problems.errors, []);
  await page.close();

  reset({ home_stats: { status: 400, json: 'Still starting' }, notes_list: { status: 400, json: 'Still starting' } });
  const failed = await openMain();
  await failed.page.getByText('No notes yet. Press Record, or the record key, to start one.').waitFor();
  assert.deepEqual(await failed.page.locator('.tile .value').allTextContents(), ['—', '—', '—', '—']);
  assert.equal(await failed.page.locator('.tile .pill').count(), 0);
  await failed.page.close();
});

test('model chips: overrides, problems, a pick by keyboard, the empty AI menu', async () => {
  reset({
    set_model_chip: (args) => ({ ...CHIPS, speech: { ...CHIPS.speech, label: 'Deepgram · Nova 3', value: args.value } }),
  });
  const { page, problems } = await openMain();
  const chip = (kind) => page.locator(`[data-chip=${kind}]`);
  await chip('ai').waitFor();
  assert.match(await chip('ai').textContent(), /\+2 overrides/);
  assert.equal(await chip('ai').getAttribute('title'), 'AI: GPT. Enhance and Ask use a different model.');
  assert.equal(await chip('notes').getByRole('img', { name: 'Recent problem' }).count(), 1);

  await chip('notes').click();
  await page.getByRole('menu', { name: 'Meeting notes' }).getByText('Deepgram failed 3 min ago. Groq answered instead.').waitFor();
  assert.equal(await page.getByText('No speech model is set up yet.').count(), 1);
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'shell-chip-menu-problem');
  await page.mouse.click(5, 600);
  await page.getByRole('menu').waitFor({ state: 'detached' });

  await chip('ai').click();
  const ai = page.getByRole('menu', { name: 'AI' });
  await ai.getByText('No language model is set up yet.').waitFor();
  assert.deepEqual(await ai.getByRole('menuitem').allTextContents(), ['Settings…']);
  await ai.getByRole('menuitem', { name: 'Settings…' }).click();
  assert.equal(await page.locator('.page').getAttribute('data-page'), 'models');

  // By keyboard: open the Dictation chip, move to the other option, choose it.
  const before = calls('get_settings').length;
  await chip('speech').focus();
  await page.keyboard.press('Enter');
  await page.getByRole('menu', { name: 'Dictation' }).waitFor();
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await backend.waitFor('set_model_chip');
  assert.deepEqual(calls('set_model_chip').map((r) => r.args), [{ kind: 'speech', value: 'deepgram|nova-3' }]);
  await page.waitForFunction(() => document.querySelector('[data-chip=speech]').textContent.includes('Deepgram · Nova 3'));
  for (let i = 0; i < 250 && calls('get_settings').length === before; i++) await page.waitForTimeout(20);
  assert.ok(calls('get_settings').length > before, 'the settings are read again after a pick');
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('Home with no names and a short dictation; chips polled every 15 s on the page clock; Tab shows the focus outline', async () => {
  reset({
    app_info: { version: '0.7.8', data_dir: '/tmp/data', windows_name: null },
    get_settings: { ...SETTINGS, general: { ...SETTINGS.general, home_range: '7d' }, profile: { name: '' } },
    home_stats: { dictation: { '7d': { now: { words: 100, dictations: 1, spoken_ms: 120000 } } }, notes: {} },
    notes_list: [{ id: 4, title: 'Garden plan', created_at: '2026-12-16T09:00:00Z', duration_ms: 600000 }],
  });
  const context = await browser.isolated();
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const T0 = new Date('2026-12-16T10:00:00Z');
  await pauseClock(page, new Date(T0.getTime() + 1000));
  await page.goto('http://ipc.localhost/index.html');
  await page.getByRole('heading', { name: 'Hi, there' }).waitFor();
  await page.waitForFunction(() => document.querySelector('[data-tile="Time saved"] .value')?.textContent === '1 min');
  await page.locator('[data-chip=ai]').waitFor();

  // The chips read their state again every 15 s and not between.
  const chipReads = () => calls('model_chips').length;
  const first = chipReads();
  await page.clock.runFor(14_000);
  assert.equal(chipReads(), first);
  await page.clock.runFor(1_100);
  await until(() => chipReads() === first + 1, 'the chips read at 15 s');
  await page.clock.runFor(15_000);
  await until(() => chipReads() === first + 2, 'the chips read at 30 s');

  // Tab walks the sidebar, the chips and Home; each focused control wears the 2 px signal outline.
  const seen = new Set();
  for (let i = 0; i < 40 && seen.size < 3; i++) {
    await page.keyboard.press('Tab');
    const where = await page.evaluate(() => {
      const el = document.activeElement;
      const st = getComputedStyle(el);
      const area = el.closest('nav.rail') ? 'sidebar' : el.closest('[data-chip]') || el.matches('[data-chip]') ? 'chips' : el.closest('[data-page=home]') ? 'home' : null;
      return { area, outline: `${st.outlineStyle} ${st.outlineWidth} ${st.outlineColor}` };
    });
    if (!where.area) continue;
    assert.equal(where.outline, 'solid 2px rgb(122, 162, 247)', `focus outline in the ${where.area}`);
    seen.add(where.area);
  }
  assert.deepEqual([...seen].sort(), ['chips', 'home', 'sidebar']);
  assert.deepEqual(errors, []);
  await context.close();
});

test('a failed start-up read says so with Try again; a failed save shows on the notice line', async () => {
  let fail = true;
  reset({
    get_settings: () => (fail ? { status: 400, json: 'The settings file is locked' } : SETTINGS),
    save_settings: { status: 400, json: 'The disk is full' },
  });
  const first = await openMain();
  const { problems } = first;
  const alert = first.page.getByRole('alert').filter({ hasText: "Quevra Voice couldn't load this window: The settings file is locked" });
  await alert.waitFor();
  assert.equal(await first.page.locator('nav[aria-label="Quevra Voice sections"]').count(), 0);
  fail = false;
  await alert.getByRole('button', { name: 'Try again' }).click();
  await first.page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await first.page.close();

  // A core still starting is waited for, without a word.
  let starting = 2;
  backend.answers.get_settings = () => (starting-- > 0 ? { status: 400, json: 'Still starting; try again in a moment' } : SETTINGS);
  const second = await openMain();
  await second.page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  assert.ok(starting < 0, 'asked again after "Still starting"');
  assert.equal(await second.page.getByText("couldn't load").count(), 0);
  const { page } = second;

  // Home's period: the refused save is said on the notice line, and the choice goes back.
  await page.getByRole('radio', { name: '30 days' }).click();
  const notice = page.getByTestId('notices');
  await notice.getByText('Saving the period failed: The disk is full').waitFor();
  await until(async () => (await page.getByRole('radio', { name: 'All time' }).isChecked()) === true, 'the stored period shown again');
  await notice.getByRole('button', { name: 'Dismiss' }).click();
  assert.equal(await notice.count(), 0);
  assert.deepEqual(problems.errors, []);
  await page.close();
});
