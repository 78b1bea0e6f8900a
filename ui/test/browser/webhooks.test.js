// Settings › Integrations in Chromium against the fake back end: the webhook list with its status
// lines, tests and delivery log, and the form's refusals; timers on Playwright's clock.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { answered, pauseClock, screenshot, tabThrough, until } from '../harness/browser.js';
import { notesAnswers } from '../harness/fixtures.js';
import { backend, calls, fakeSuite, openWindow, reset, toSettings } from '../harness/suite.js';
import { held } from '../harness/fake-backend.js';

const T0 = new Date('2026-12-16T10:00:00Z');
const INCLUDE = { summary: true, action_items: true, decisions: false, transcript: false, notes: false, images: false };
const HOOK = {
  id: 'webhook-1765000000001',
  name: 'Garden CRM',
  kind: 'generic',
  auto: true,
  on_update: false,
  include: INCLUDE,
  tags: ['customer'],
  templates: [],
  header: 'X-Token',
};
const CHAT = { id: 'webhook-1765000000002', name: 'Team room', kind: 'slack', auto: false, on_update: false, include: INCLUDE, tags: [], templates: [], header: '' };

const SETTINGS = {
  onboarding: { completed: true, step: 5 },
  profile: { name: 'Ada', aliases: [], role: '', org: '' },
  general: { start_with_windows: false, start_minimized: false, show_idle_pill: false, pill_position: 'bottom', history_limit: 1000 },
  dictation: { hotkey: 'Ctrl+Space' },
  speech: { custom: [] },
  notes: { template: 'meeting-notes', templates: [{ id: 'meeting-notes', name: 'Meeting Notes', sections: [] }] },
  search: { dictations: true },
  integrations: { webhooks: [HOOK, CHAT] },
  updates: { channel: 'stable', channel_chosen: false, last_checked: null },
  privacy: { usage_counts: true, install_id: '7f3a9c21-aaaa-bbbb' },
};

const FAILED = {
  note_id: 7,
  webhook_id: HOOK.id,
  at: '2026-12-15T09:30:00Z',
  ok: false,
  auto: true,
  detail: 'HTTP 500 from the receiver',
  event: 'note.completed',
  status: 500,
  bytes: 1572864,
  title: 'Quarterly planning',
};
const LOG = [
  FAILED,
  { ...FAILED, note_id: 8, ok: true, detail: 'delivered', event: 'note.updated', status: 200, bytes: 2048, title: '' },
  { ...FAILED, note_id: 9, ok: false, detail: 'No connection', status: null, bytes: 512, title: '<b>Retro</b>' },
];

let stored;

function answers(over = {}) {
  stored = structuredClone(SETTINGS);
  return notesAnswers({
    get_settings: () => stored,
    save_settings: (args) => (stored = args.settings),
    open_url: null,
    notes_tags: [{ tag: 'customer', count: 3 }],
    webhooks_status: [
      { id: HOOK.id, has_url: true, has_secret: true, has_header: true, waiting: 2, last: FAILED },
      { id: CHAT.id, has_url: false, has_secret: false, has_header: false, waiting: 0, last: null },
    ],
    webhook_log: LOG,
    webhook_resend: null,
    // A scripted answer: the reply itself has a numeric status.
    webhook_test: { status: 200, json: { status: 200, body: 'r'.repeat(300) } },
    webhook_save: (args) => {
      stored = { ...stored, integrations: { webhooks: [...stored.integrations.webhooks.filter((w) => w.id !== args.webhook.id), args.webhook] } };
      return stored;
    },
    webhook_delete: (args) => {
      stored = { ...stored, integrations: { webhooks: stored.integrations.webhooks.filter((w) => w.id !== args.id) } };
      return stored;
    },
    ...over,
  });
}

fakeSuite(answers);

// The main window on Settings › Integrations; with `clock`, in a context of its own under a
// paused page clock.
async function openIntegrations({ clock = null } = {}) {
  const opened = await openWindow({ clocked: clock ? { clock: (page) => pauseClock(page, clock) } : null });
  const { page } = opened;
  await page.setViewportSize({ width: 1280, height: 900 });
  await page.locator('nav[aria-label="Quevra Voice sections"]').waitFor();
  await toSettings(page, 'Integrations');
  await page.getByRole('heading', { name: 'Integrations' }).waitFor();
  return opened;
}

const row = (page, id) => page.locator(`[data-webhook="${id}"]`);
const AMBER = 'rgb(232, 196, 138)';
const colour = (l) => l.evaluate((el) => getComputedStyle(el).color);

test('the list: status lines (amber for a failed delivery), a long test reply, a refused test', async () => {
  reset();
  const { page, problems, violations } = await openIntegrations();
  const day = new Date(FAILED.at).toLocaleString('en-US', { weekday: 'short', hour: 'numeric', minute: '2-digit' });
  const failed = row(page, HOOK.id).getByText(`When a note finishes · Last: ${day} · HTTP 500 from the receiver · 2 waiting`);
  await failed.waitFor();
  assert.equal(await colour(failed), AMBER);
  await row(page, CHAT.id).getByText('Manual only · No URL saved').waitFor();
  await row(page, CHAT.id).getByText('SLACK').waitFor();

  await row(page, HOOK.id).getByRole('button', { name: 'Test' }).click();
  const result = row(page, HOOK.id).getByRole('status');
  await result.waitFor();
  assert.equal(await result.textContent(), `Delivered (200) · reply: ${'r'.repeat(200)}`);
  assert.deepEqual(calls('webhook_test')[0].args, { webhook: HOOK, url: null, secret: null, headerValue: null });
  backend.answers.webhook_test = { status: 400, json: 'Use an https:// URL' };
  await row(page, CHAT.id).getByRole('button', { name: 'Test' }).click();
  const refused = row(page, CHAT.id).getByRole('status');
  await refused.filter({ hasText: 'Use an https:// URL' }).waitFor();
  assert.equal(await colour(refused), AMBER);
  assert.equal(await result.count(), 0, 'one result at a time');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'integrations-list');
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('the log: rows with their sizes, "Resend", then the log and the status again after 3 s', async () => {
  reset();
  const { page, problems } = await openIntegrations({ clock: T0 });
  await row(page, HOOK.id).getByRole('button', { name: 'Log' }).click();
  const log = page.getByRole('table', { name: 'Deliveries of Garden CRM' });
  await log.getByText('1.5 MB').waitFor();
  await log.getByText('2 KB').waitFor();
  await log.getByText('512 B').waitFor();
  await log.getByText('Note 8').waitFor();
  await log.getByText('<b>Retro</b>').waitFor();
  await log.getByText('—').waitFor();
  assert.equal(await colour(log.getByText('500')), AMBER);
  assert.equal(await log.getByText('Quarterly planning').getAttribute('title'), 'HTTP 500 from the receiver');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'integrations-log');
  const logsBefore = calls('webhook_log').length;
  const statusBefore = calls('webhooks_status').length;
  await log.getByRole('button', { name: 'Resend' }).first().click();
  await until(() => calls('webhook_resend').length === 1, 'the resend');
  assert.deepEqual(calls('webhook_resend')[0].args, { note: 7, webhook: HOOK.id, event: 'note.completed' });
  await page.clock.runFor(2900);
  assert.equal(calls('webhook_log').length, logsBefore);
  await page.clock.runFor(200);
  await until(() => calls('webhook_log').length === logsBefore + 1 && calls('webhooks_status').length === statusBefore + 1, 'the reads after 3 s');
  await row(page, HOOK.id).getByRole('button', { name: 'Hide log' }).click();
  assert.equal(await log.count(), 0);
  backend.answers.webhook_log = [];
  await row(page, CHAT.id).getByRole('button', { name: 'Log' }).click();
  await page.getByText('Nothing sent yet.').waitFor();
  assert.deepEqual(problems.errors, []);
  await page.close();
});

test('the form: a refused save keeps the typed values, a fixed one sends the finished copy; delete', async () => {
  reset();
  const { page, problems, violations } = await openIntegrations();
  await page.getByRole('button', { name: '+ Add webhook' }).click();
  await page.getByRole('heading', { name: 'Add a webhook' }).waitFor();
  const test = page.getByRole('button', { name: 'Send a test' });
  assert.equal(await test.isDisabled(), true, 'no URL typed, none stored');
  const url = page.getByRole('textbox', { name: 'URL' });
  assert.equal(await url.getAttribute('placeholder'), 'https://…');
  assert.equal(await url.getAttribute('type'), 'password');
  await url.fill('  https://hooks.example.test/in  ');
  assert.equal(await test.isDisabled(), false);
  await page.getByRole('combobox', { name: 'Only notes with these tags' }).fill('#Customer, vip  #Beta');
  await page.getByRole('textbox', { name: 'Header', exact: true }).fill('X Token');
  await page.getByRole('checkbox', { name: 'Transcript' }).check();
  await page.getByText('This sends the full conversation to this address.').waitFor();
  backend.answers.webhook_save = { status: 400, json: 'A header name has only letters, digits and dashes' };
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  const error = page.getByRole('alert');
  await error.filter({ hasText: 'A header name has only letters, digits and dashes' }).waitFor();
  assert.equal(await colour(error), AMBER);
  assert.equal(await url.inputValue(), '  https://hooks.example.test/in  ', 'typed values are kept');
  await page.evaluate(() => document.fonts.ready);
  await screenshot(page, 'integrations-form');
  const { reached, outlines } = await tabThrough(page, ['Type', 'URL', 'Send a test', 'Save']);
  assert.deepEqual(reached, ['Save', 'Send a test', 'Type', 'URL']);
  for (const o of Object.values(outlines)) assert.equal(o, 'solid 2px');

  reset();
  await page.getByRole('textbox', { name: 'Header', exact: true }).fill('X-Token');
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => calls('webhook_save').length === 1, 'the save');
  const sent = calls('webhook_save')[0].args;
  assert.equal(sent.webhook.name, 'Generic JSON');
  assert.deepEqual(sent.webhook.tags, ['customer', 'vip', 'beta']);
  assert.equal(sent.webhook.include.transcript, true);
  assert.deepEqual([sent.url, sent.secret, sent.headerValue], ['https://hooks.example.test/in', null, null]);
  await page.getByRole('button', { name: '+ Add webhook' }).waitFor();
  await until(() => calls('webhooks_status').length === 1, 'the status after the save');

  await row(page, CHAT.id).getByRole('button', { name: 'Delete…' }).click();
  await row(page, CHAT.id).getByRole('button', { name: 'Delete', exact: true }).click();
  await until(() => calls('webhook_delete').length === 1, 'the delete');
  assert.deepEqual(calls('webhook_delete')[0].args, { id: CHAT.id });
  await row(page, CHAT.id).waitFor({ state: 'detached' });
  assert.deepEqual(problems.errors, []);
  assert.deepEqual(await violations(), []);
  await page.close();
});

test('refusals: a resend or a delete the back end turns down says why on the notice line', async () => {
  for (const [what, over, act, sentence] of [
    [
      'resend',
      { webhook_resend: { status: 400, json: 'Note not found' } },
      async (page) => {
        await row(page, HOOK.id).getByRole('button', { name: 'Log' }).click();
        await page.getByRole('table', { name: 'Deliveries of Garden CRM' }).getByRole('button', { name: 'Resend' }).first().click();
      },
      'Resending the webhook failed: Note not found',
    ],
    [
      'delete',
      { webhook_delete: { status: 400, json: 'Still starting; try again in a moment' } },
      async (page) => {
        await row(page, CHAT.id).getByRole('button', { name: 'Delete…' }).click();
        await row(page, CHAT.id).getByRole('button', { name: 'Delete', exact: true }).click();
      },
      'Deleting the webhook failed: Still starting; try again in a moment',
    ],
  ]) {
    reset(over);
    const { page } = await openIntegrations();
    await act(page);
    await page.getByTestId('notices').getByText(sentence).waitFor();
    assert.equal(await row(page, CHAT.id).count(), 1, `${what}: the row stays`);
    await page.close();
  }
});

test('editing: stored values show as saved, chat kinds hide the JSON options, a failing status reads "No URL saved"', async () => {
  reset({ webhooks_status: { status: 400, json: 'Still starting; try again in a moment' }, notes_tags: { status: 400, json: 'no' } });
  const { page, problems } = await openIntegrations();
  await row(page, HOOK.id).getByText('When a note finishes · No URL saved').waitFor();
  await row(page, CHAT.id).getByText('Manual only · No URL saved').waitFor();
  reset();
  await page.reload();
  await page.getByRole('button', { name: 'Settings', exact: true }).click();
  await page.locator('nav[aria-label=Settings]').getByRole('button', { name: 'Integrations', exact: true }).click();
  await row(page, HOOK.id).getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('heading', { name: 'Edit Garden CRM' }).waitFor();
  assert.equal(await page.getByRole('textbox', { name: 'URL' }).getAttribute('placeholder'), 'Saved · paste a new one to replace it');
  assert.equal(await page.getByRole('textbox', { name: 'Signing secret' }).getAttribute('placeholder'), 'Saved · paste a new one to replace it');
  assert.equal(await page.getByRole('textbox', { name: 'Header value' }).getAttribute('placeholder'), 'Saved value');
  assert.equal(await page.getByRole('combobox', { name: 'Only notes with these tags' }).inputValue(), '#customer');
  assert.equal(await page.getByRole('button', { name: 'Send a test' }).isDisabled(), false, 'a stored URL is enough');
  await page.getByRole('radio', { name: /again when it changes/ }).check();
  await page.getByRole('combobox', { name: 'Type' }).selectOption('slack');
  assert.equal(await page.getByRole('radio', { name: /again when it changes/ }).count(), 0);
  assert.equal(await page.getByRole('textbox', { name: 'Signing secret' }).count(), 0);
  assert.equal(await page.getByText('What to send').count(), 0);
  await page.getByText('Create an incoming webhook for a channel and paste its URL. Summary only.').waitFor();
  await page.getByRole('button', { name: 'Save', exact: true }).click();
  await until(() => calls('webhook_save').length === 1, 'the save');
  const sent = calls('webhook_save')[0].args;
  assert.deepEqual([sent.webhook.kind, sent.webhook.on_update, sent.webhook.auto, sent.url], ['slack', false, true, null]);
  await row(page, HOOK.id).getByRole('button', { name: 'Edit' }).click();
  await page.getByRole('combobox', { name: 'Type' }).selectOption('zapier');
  await page.getByText('https://help.zapier.com/', { exact: false }).waitFor();
  await page.getByRole('button', { name: 'Cancel' }).click();
  await page.getByRole('button', { name: 'Quevra Voice README' }).click();
  await until(() => calls('open_url').length === 1, 'the README link');
  assert.match(calls('open_url')[0].args.url, /\/docs\/webhooks\/$/);
  assert.deepEqual(problems.errors, []);
  await page.close();
});

// Holds the fake's answer to `command` until the returned function is called.
function hold(command) {
  const answer = held(backend.answers[command]);
  backend.answers[command] = answer.answer;
  return answer.release;
}

test('answers that come late: a form edited or opened meanwhile stays, and so does another webhook’s delete question', async () => {
  const cases = [
    {
      what: 'another webhook edited',
      act: async (page) => {
        await row(page, CHAT.id).getByRole('button', { name: 'Edit' }).click();
        await page.getByRole('heading', { name: 'Edit Team room' }).waitFor();
        await page.getByRole('textbox', { name: 'URL' }).fill('https://chat.example.test/room');
      },
      heading: 'Edit Team room',
      next: { id: CHAT.id, url: 'https://chat.example.test/room', decisions: false },
    },
    {
      what: 'a box ticked',
      act: (page) => page.getByRole('checkbox', { name: 'Decisions' }).check(),
      heading: 'Edit Garden CRM',
      next: { id: HOOK.id, url: 'https://crm.example.test/in', decisions: true },
    },
  ];
  for (const c of cases) {
    reset();
    const release = hold('webhook_save');
    const { page, problems } = await openIntegrations();
    await row(page, HOOK.id).getByRole('button', { name: 'Edit' }).click();
    await page.getByRole('textbox', { name: 'URL' }).fill('https://crm.example.test/in');
    const had = answered(page, 'webhook_save');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await until(() => calls('webhook_save').length === 1, `${c.what}: the save asked`);
    await c.act(page);
    release();
    await had;
    assert.equal(await page.getByRole('heading', { name: c.heading }).count(), 1, `${c.what}: the form stays open`);
    assert.equal(await page.getByRole('textbox', { name: 'URL' }).inputValue(), c.next.url, `${c.what}: the typed URL stays`);
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await until(() => calls('webhook_save').length === 2, `${c.what}: the second save`);
    const [first, second] = calls('webhook_save').map((r) => r.args);
    assert.deepEqual([first.webhook.id, first.url], [HOOK.id, 'https://crm.example.test/in']);
    assert.deepEqual({ id: second.webhook.id, url: second.url, decisions: second.webhook.include.decisions }, c.next, c.what);
    await page.getByRole('button', { name: '+ Add webhook' }).waitFor();
    assert.deepEqual(problems.errors, []);
    await page.close();
  }

  reset();
  const release = hold('webhook_delete');
  const { page, problems } = await openIntegrations();
  await row(page, HOOK.id).getByRole('button', { name: 'Delete…' }).click();
  const had = answered(page, 'webhook_delete');
  await row(page, HOOK.id).getByRole('button', { name: 'Delete', exact: true }).click();
  await until(() => calls('webhook_delete').length === 1, 'the delete asked');
  await row(page, CHAT.id).getByRole('button', { name: 'Delete…' }).click();
  release();
  await had;
  await row(page, HOOK.id).waitFor({ state: 'detached' });
  assert.equal(await row(page, CHAT.id).getByRole('button', { name: 'Delete', exact: true }).count(), 1, 'the other question stays');
  await row(page, CHAT.id).getByRole('button', { name: 'Delete', exact: true }).click();
  await until(() => calls('webhook_delete').length === 2, 'the second delete');
  assert.deepEqual(calls('webhook_delete')[1].args, { id: CHAT.id });
  assert.deepEqual(problems.errors, []);
  await page.close();
});
