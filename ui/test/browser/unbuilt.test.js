// A back end whose meeting-notes commands have no body yet answers them with its developer's
// sentence "Not available yet: <command>". No page may show that sentence: every route is opened
// and the record button pressed, and the window's text is read each time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { backend, browser, fakeSuite } from '../harness/suite.js';
import { openPage, screenshot, until } from '../harness/browser.js';
import { commandNames } from '../../src/lib/api.js';
import { PAGES } from '../../src/lib/shell/nav.js';

const unbuilt = Object.fromEntries(
  commandNames.filter((n) => n.startsWith('notes_')).map((n) => [n, { status: 400, json: `Not available yet: ${n}` }]),
);

fakeSuite(() => ({
  ...unbuilt,
  app_info: { version: '0.7.8', data_dir: '/tmp/data', windows_name: 'Ada' },
  ui_font: null,
  get_settings: {
    onboarding: { completed: true },
    general: { home_range: 'all', history_limit: 500 },
    dictation: { hotkey: 'Ctrl+Space', hands_free: 'off' },
    speech: { primary: 'groq', custom: [], timeout_ms: 4000 },
    notes: { engine: 'groq', hotkey: 'Ctrl+Alt+N' },
    search: { dictations: true },
    updates: { channel: 'stable' },
    recordings: {},
    profile: {},
    privacy: {},
    usage: { prices: {} },
    enhance: { enabled: false },
    audio: {},
    llm: { providers: {}, custom: [] },
    dictionary: { vocabulary: [], replacements: [] },
    connectors: {},
  },
  registration: { dictate_error: null, paste_last_error: null, hands_free_error: null },
  key_status: [],
  providers: [],
  llm_providers: [],
  local_models: { models: [] },
  set_accept_dictation: null,
  suspend_keys: null,
  home_stats: { dictation: {}, notes: {} },
  update_status: { state: 'idle' },
  model_chips: { speech: { label: 'Groq', value: 'groq|w', options: [] }, notes: { label: 'Groq', value: 'groq|w', options: [] }, ai: { label: 'Automatic', value: '' } },
}));

test('no route shows "Not available yet:" while the notes commands have no body', async () => {
  const { page, problems } = await openPage(browser.context, '/index.html');
  await page.getByRole('navigation', { name: 'Quevra Voice sections' }).waitFor();
  await page.waitForFunction(() => document.querySelector('[data-testid=version]') !== null);
  const onPage = () => page.locator('.page').getAttribute('data-page');
  const text = () => page.evaluate(() => document.body.innerText);
  // Any text the window shows at any moment, not only when the test looks.
  await page.evaluate(() => {
    window.__sawUnbuilt = [];
    new MutationObserver(() => {
      if (document.body.textContent.includes('Not available yet')) window.__sawUnbuilt.push(document.body.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });

  // The record button's refusal, in the user's words.
  await page.getByTestId('record').click();
  await page.getByText("Meeting notes aren't available in this version yet.").waitFor();

  // The event stream is open once a pushed route arrives.
  await until(async () => {
    backend.push({ event: 'navigate', payload: 'dictionary' });
    return (await onPage()) === 'dictionary';
  }, 'the event stream');
  const routes = [...PAGES.map((p) => p.id).filter((id) => id !== 'note' && id !== 'ext'), 'note:3', 'ext:4@1000', 'tag:work'];
  const seen = [];
  for (const route of routes) {
    backend.push({ event: 'navigate', payload: route });
    const page_ = route.startsWith('tag:') ? 'notes' : route.split(':')[0];
    await until(async () => (await onPage()) === page_, `the page ${route}`);
    // The fake answers each request as it comes: once a request of ours made now has its answer,
    // the page's own first reads have theirs, and the next frame draws them.
    await page.evaluate(async () => {
      await fetch('http://ipc.localhost/ipc/ui_font', { method: 'POST', body: '{}' });
      await new Promise((f) => requestAnimationFrame(f));
    });
    seen.push([route, (await text()).includes('Not available yet')]);
    await page.getByTestId('record').click();
  }
  assert.deepEqual(
    seen.filter(([, bad]) => bad),
    [],
  );
  assert.deepEqual(await page.evaluate(() => window.__sawUnbuilt), []);
  await screenshot(page, 'unbuilt-routes');
  assert.deepEqual(problems.errors, []);
  await page.close();
});
