// Settings › Connectors in Chromium against the fake back end: the connector switch, the Claude
// Desktop preview and apply, the copy buttons on the page clock and the request list.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startFakeBackend } from '../harness/fake-backend.js';
import { launch, openPage, screenshot, pauseClock, until } from '../harness/browser.js';

const PRICES = {
  groq: { per_hour: 0.04, in_per_m: 0.59, out_per_m: 0.79 },
  deepgram: { per_hour: 0.46, in_per_m: null, out_per_m: null },
};

const SETTINGS = {
  onboarding: { completed: true, step: 0 },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  updates: { channel: 'stable' },
  speech: { custom: [] },
  notes: { llm: 'groq', llm_model: 'a', engine: 'deepgram', engine_model: '' },
  search: { default_answer: 'quick', dictations: true },
  usage: { prices: PRICES, prices_set: '2026-11-01' },
  connectors: { mcp: false },
};

const REPORT = {
  month: '2026-12',
  total_usd: 0.004,
  meeting_ms: 5_400_000,
  meetings: 1,
  per_meeting_hour: null,
  dictation_usd: 0,
  dictation_ms: 150_000,
  dictations: 1,
  by_provider: [['Deepgram', 5], ['Groq', 0.0001]],
  rows: [
    { date: '2026-12-02', note_id: 7, label: 'Roadmap review with a very long title that goes on and on past the column', providers: 'Deepgram · Groq', length_ms: 5_400_000, usd: 0.004 },
    { date: '2026-12-10', note_id: null, label: 'Dictation', providers: 'Groq', length_ms: 20_000, usd: 2 },
    { date: '2026-12-05', note_id: 9, label: 'Budget <b>sync</b>', providers: 'Deepgram', length_ms: 3_580_000, usd: 0.5 },
  ],
};

const STATUS = {
  claude_installed: true,
  claude_connected: false,
  command: '/opt/quevra/mondrel --mcp',
  entry: '{"command":"/opt/quevra/mondrel","args":["--mcp"]}',
  calls: [
    { at: '2026-12-16T14:05:00Z', tool: 'search_notes', what: 'budget' },
    { at: '2026-12-16T14:01:00Z', tool: 'summon_pony', what: null },
    { at: '2026-12-16T13:00:00Z', tool: 'read_note', what: '<img src=x onerror=alert(1)>' },
  ],
};

let backend;
let browser;

function answers(over = {}) {
  return {
    app_info: { version: '0.7.8', data_dir: '/tmp/data', windows_name: 'Ada' },
    get_settings: SETTINGS,
    registration: { dictate_error: null, paste_last_error: null, hands_free_error: null },
    key_status: [{ provider: 'groq', set: true, header_set: false }],
    providers: [{ id: 'groq', name: 'Groq' }],
    local_models: [],
    notes_bar: { state: 'hidden' },
    save_settings: (args) => args.settings,
    model_chips: { speech: { label: 'Groq · Whisper', value: 'groq|whisper', options: [] }, notes: { label: 'Groq', value: 'groq|w', options: [] }, ai: { label: 'GPT', value: 'openai|gpt' } },
    update_status: { state: 'idle' },
    open_url: null,
    set_accept_dictation: null,
    ui_font: null,
    home_stats: { dictation: {}, notes: {} },
    notes_list: [],
    usage_report: REPORT,
    usage_reset_prices: { ...SETTINGS, usage: { prices: { groq: { per_hour: 0.111, in_per_m: null, out_per_m: null } }, prices_set: '2026-01-01' } },
    connectors_status: STATUS,
    connectors_set: (args) => ({ ...SETTINGS, connectors: { mcp: args.on } }),
    connectors_claude_preview: { replaces: false, exists: true },
    connectors_claude_apply: { ...SETTINGS, connectors: { mcp: true } },
    ...over,
  };
}

before(async () => {
  backend = await startFakeBackend({ answers: answers() });
  browser = await launch(backend);
});

after(async () => {
  await browser?.close();
  await backend?.close();
});

function reset(over = {}) {
  for (const k of Object.keys(backend.answers)) delete backend.answers[k];
  Object.assign(backend.answers, answers(over));
  backend.requests.length = 0;
}

const calls = (command) => backend.requests.filter((r) => r.command === command);

// The main window on a settings page; with `clock`, in a context of its own under Playwright's
// clock, paused.
async function openOn(label, { clock = null, width = 1280 } = {}) {
  let opened;
  if (clock) {
    const context = await browser.isolated();
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], { origin: 'http://ipc.localhost' });
    const page = await context.newPage();
    page.on('close', () => context.close());
    await pauseClock(page, new Date(clock.getTime() + 1000));
    opened = { page, problems: { console: [], errors: [] }, violations: () => page.evaluate(() => []) };
    page.on('pageerror', (e) => opened.problems.errors.push(String(e)));
    await page.setViewportSize({ width, height: 820 });
    await page.goto('http://ipc.localhost/index.html');
  } else {
    opened = await openPage(browser.context, '/index.html');
    await opened.page.setViewportSize({ width, height: 820 });
  }
  const { page } = opened;
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  const column = page.locator('nav[aria-label=Settings]');
  await page.locator('nav[aria-label=Settings], select[aria-label="Settings page"]').first().waitFor();
  if (await column.count()) await column.getByRole('button', { name: label, exact: true }).click();
  else await page.getByRole('combobox', { name: 'Settings page' }).selectOption({ label });
  return opened;
}

const texts = (loc) => loc.evaluateAll((els) => els.map((e) => e.textContent.replace(/\s+/g, ' ').trim()));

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
